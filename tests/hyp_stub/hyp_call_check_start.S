@ Start and assembly helpers of the HYP-stub check (hyp_call_check.cpp). QEMU starts it in HYP
@ mode (virt,virtualization=on). System registers are written as raw numbers on purpose: the
@ check must not share the image's register names, or a wrong name would look right from both
@ sides.

#include "decompressor/asm_macros.inc"

.arch armv7-a
.arch_extension virt

  .section .text.start, "ax", %progbits

@ Entered in HYP mode with the MMU off. The same stack serves HYP and, later, supervisor mode.
@ Exceptions of either mode that the check does not expect end the run with a message.
func hyp_call_check_start
  ldr     sp, =hyp_call_check_stack_top
  msr     sp_svc, sp
  adr     r0, unexpected_hyp_vectors
  mcr     p15, 4, r0, c12, c0, 0          @ HVBAR
  adr     r0, unexpected_svc_vectors
  mcr     p15, 0, r0, c12, c0, 0          @ VBAR
  mrc     p15, 0, r0, c1, c0, 0           @ SCTLR
  bic     r0, r0, #(1 << 13)              @ V = 0: vectors at VBAR
  mcr     p15, 0, r0, c1, c0, 0
  isb
  bl      hyp_call_check_main
1:
  b       1b
endfunc hyp_call_check_start

@ semihost_call(r0 = operation, r1 = argument) -> r0 = result; in HYP and in supervisor mode.
func semihost_call
  push    {lr}
  svc     #0x123456
  pop     {pc}
endfunc semihost_call

@ read_<name>() -> r0 and write_<name>(r0) for each register the check looks at.
.macro sysreg name, opc1, crn, crm, opc2
func read_\name
  mrc     p15, \opc1, r0, \crn, \crm, \opc2
  mov     pc, lr
endfunc read_\name
func write_\name
  mcr     p15, \opc1, r0, \crn, \crm, \opc2
  isb
  mov     pc, lr
endfunc write_\name
.endm
  sysreg midr,     0, c0, c0, 0
  sysreg mpidr,    0, c0, c0, 5
  sysreg id_pfr1,  0, c0, c1, 1
  sysreg sctlr,    0, c1, c0, 0
  sysreg vpidr,    4, c0, c0, 0
  sysreg vmpidr,   4, c0, c0, 5
  sysreg hsctlr,   4, c1, c0, 0
  sysreg hcr,      4, c1, c1, 0
  sysreg hdcr,     4, c1, c1, 1
  sysreg hcptr,    4, c1, c1, 2
  sysreg hstr,     4, c1, c1, 3
  sysreg hvbar,    4, c12, c0, 0
  sysreg icc_hsre, 4, c12, c9, 5
  sysreg ich_hcr,  4, c12, c11, 0

@ current_mode() -> r0 = the CPSR's mode field.
func current_mode
  mrs     r0, cpsr
  and     r0, r0, #0x1f
  mov     pc, lr
endfunc current_mode

@ marked_call(routine r0, first r1, second r2, after r3): calls routine with r0 = first,
@ r1 = second, r2-r11 = 0xa5a50002-0xa5a5000b and r12 = routine, then stores r0-r12 as the
@ routine left them in after[0..12]. Returns nothing; keeps r4-r11 for its caller.
func marked_call
  push    {r4-r11, lr}
  push    {r3}
  mov     r12, r0
  mov     r0, r1
  mov     r1, r2
  ldr     r2, =0xa5a50002
  ldr     r3, =0xa5a50003
  ldr     r4, =0xa5a50004
  ldr     r5, =0xa5a50005
  ldr     r6, =0xa5a50006
  ldr     r7, =0xa5a50007
  ldr     r8, =0xa5a50008
  ldr     r9, =0xa5a50009
  ldr     r10, =0xa5a5000a
  ldr     r11, =0xa5a5000b
  mov     lr, pc
  mov     pc, r12
  push    {r0-r12}
  ldr     r0, [sp, #(13 * 4)]             @ after
  mov     r1, sp
  ldmia   r1!, {r2-r8}
  stmia   r0!, {r2-r8}
  ldmia   r1!, {r2-r7}
  stmia   r0!, {r2-r7}
  add     sp, sp, #(14 * 4)
  pop     {r4-r11, pc}
endfunc marked_call

@ hvc_call: HVC #0 with the caller's r0 and r1, for marked_call.
func hvc_call
  hvc     #0
  mov     pc, lr
endfunc hvc_call

@ leave_hyp(): from HYP to supervisor mode through the stub's own hyp_leave_for_svc, returning
@ to the caller there on the same stack.
func leave_hyp
  msr     sp_svc, sp
  b       hyp_leave_for_svc
endfunc leave_hyp

@ visit_hyp(seen r0): from supervisor mode, hvc_run_in_hyp to a few instructions that store
@ the CPSR and HVBAR in seen[0..1], then go back to supervisor mode and return. An
@ hvc_run_in_hyp that returned would stop in its own loop.
func visit_hyp
  push    {r4-r11, lr}
  mov     r4, r0
  adr     r0, in_hyp
  bl      hvc_run_in_hyp
in_hyp:
  mrs     r0, cpsr
  str     r0, [r4]
  mrc     p15, 4, r0, c12, c0, 0          @ HVBAR
  str     r0, [r4, #4]
  adr     lr, 1f
  b       hyp_leave_for_svc
1:
  pop     {r4-r11, pc}
endfunc visit_hyp

@ check_hyp_vectors: a HYP vector table of the check's own whose slot 5 is the stub's
@ handler, so that hypervisor calls work while it is installed.
  .balign 32
func check_hyp_vectors
  .rept 5
  b       unexpected_hyp_exception
  .endr
  b       handle_hyp_call
  .rept 2
  b       unexpected_hyp_exception
  .endr
endfunc check_hyp_vectors

  .balign 32
unexpected_hyp_vectors:
  .rept 8
  b       unexpected_hyp_exception
  .endr

  .balign 32
unexpected_svc_vectors:
  .rept 8
  b       unexpected_svc_exception
  .endr

unexpected_hyp_exception:
  mrs     r1, elr_hyp
  mrc     p15, 4, r0, c5, c2, 0           @ HSR
  b       report_unexpected
unexpected_svc_exception:
  mov     r1, lr
  mrs     r0, cpsr
report_unexpected:
  ldr     sp, =hyp_call_check_stack_top
  bl      unexpected_exception            @ does not return
