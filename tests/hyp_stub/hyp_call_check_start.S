@ Start and assembly helpers of the HYP-stub check (hyp_call_check.cpp). QEMU starts it in HYP
@ mode (virt,virtualization=on). The register names are the image's own (arch/sysregs.h): a
@ test of the names themselves is in tests/image_check.

#include "arch/asm_macros.inc"
#include "arch/sysregs.h"

.arch armv7-a
.arch_extension virt

  .section .text.start, "ax", %progbits

@ Entered in HYP mode with the MMU off. The same stack serves HYP and, later, supervisor mode.
@ Exceptions of either mode that the check does not expect end the run with a message.
func hyp_call_check_start
  ldr     sp, =hyp_call_check_stack_top
  msr     sp_svc, sp
  adr     r0, unexpected_hyp_vectors
  write_sysreg r0, HVBAR
  adr     r0, unexpected_svc_vectors
  write_sysreg r0, VBAR
  read_sysreg r0, SCTLR
  bic     r0, r0, #SCTLR_V                @ vectors at VBAR
  write_sysreg r0, SCTLR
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
.macro sysreg_routines name, opc1, crn, crm, opc2
func read_\name
  read_sysreg r0, \opc1, \crn, \crm, \opc2
  mov     pc, lr
endfunc read_\name
func write_\name
  write_sysreg r0, \opc1, \crn, \crm, \opc2
  isb
  mov     pc, lr
endfunc write_\name
.endm
  sysreg_routines midr,     MIDR
  sysreg_routines mpidr,    MPIDR
  sysreg_routines id_pfr1,  ID_PFR1
  sysreg_routines sctlr,    SCTLR
  sysreg_routines vpidr,    VPIDR
  sysreg_routines vmpidr,   VMPIDR
  sysreg_routines hsctlr,   HSCTLR
  sysreg_routines hcr,      HCR
  sysreg_routines hdcr,     HDCR
  sysreg_routines hcptr,    HCPTR
  sysreg_routines hstr,     HSTR
  sysreg_routines hvbar,    HVBAR
  sysreg_routines icc_hsre, ICC_HSRE
  sysreg_routines ich_hcr,  ICH_HCR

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
  read_sysreg r0, HVBAR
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
  read_sysreg r0, HSR
  b       report_unexpected
unexpected_svc_exception:
  mov     r1, lr
  mrs     r0, cpsr
report_unexpected:
  ldr     sp, =hyp_call_check_stack_top
  bl      unexpected_exception            @ does not return
