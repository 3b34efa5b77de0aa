@ The HYP-mode stub. After a start in HYP mode the start-up path works in supervisor
@ mode but must reach HYP mode again to move the HYP vector base when the image copies
@ itself, and to enter the kernel in HYP mode at the end. Hypervisor calls to the stub:
@ HVC #0 with r0 = function code, r1 = argument; r0 = result on return.
@   0  HVBAR = r1, result 0
@   1  continue at r1 in HYP mode, no return
@   any other: no effect, result 0x0badca11
@ Only prepare_hyp_mode's mode test runs outside HYP mode; everything behind it is
@ reached only after a HYP start (ARMv7 with the virtualization extensions).

#include "arch/asm_macros.inc"
#include "arch/sysregs.h"
#include "decompressor/startup_macros.inc"

#define HVC_CHANGE_VECTOR_BASE  0
#define HVC_RUN_IN_HYP          1
#define HVC_UNKNOWN_FUNCTION    0x0badca11

.section .text.hyp_stub, "ax"

@ prepare_hyp_mode: in HYP mode, puts HYP mode into a neutral state (no traps of PL1
@ and PL0, HYP MMU and caches off, real ID values for supervisor mode) and installs
@ hyp_trap_vectors at their running address. In any other mode, returns at once.
@ Returns in the mode it was called in. Destroys r12 and the flags only; no stack, no
@ memory. The mode test runs on ARMv4.
func prepare_hyp_mode
  mrs     r12, cpsr
  and     r12, r12, #PSR_MODE_MASK
  cmp     r12, #PSR_MODE_HYP
  movne   pc, lr
  b       neutralise_hyp_state
endfunc prepare_hyp_mode

.arch armv7-a
.arch_extension virt

local_func neutralise_hyp_state
  adr     r12, hyp_trap_vectors
  write_sysreg r12, HVBAR
  mov     r12, #0
  write_sysreg r12, HCR
  write_sysreg r12, HCPTR
  write_sysreg r12, HSTR
  write_sysreg r12, HSCTLR
  read_sysreg r12, HDCR
  and     r12, r12, #HDCR_HPMN_MASK     @ keep the counters granted to PL1 and PL0
  write_sysreg r12, HDCR
  read_sysreg r12, SCTLR
  orr     r12, r12, #SCTLR_CP15BEN
  bic     r12, r12, #(SCTLR_ITD | SCTLR_SED)
  bic     r12, r12, #(SCTLR_WXN | SCTLR_UWXN)
  write_sysreg r12, SCTLR
  read_sysreg r12, MIDR
  write_sysreg r12, VPIDR
  read_sysreg r12, MPIDR
  write_sysreg r12, VMPIDR
  read_sysreg r12, ID_PFR1
  tst     r12, #ID_PFR1_GIC_MASK
  beq     1f
  @ GIC CPU interface through system registers: enable it for HYP and lower modes,
  @ and clear the virtual interface control once it is known to be there.
gic_sysreg_interface:
  read_sysreg r12, ICC_HSRE
  orr     r12, r12, #(ICC_HSRE_SRE | ICC_HSRE_ENABLE)
  write_sysreg r12, ICC_HSRE
  isb
  read_sysreg r12, ICC_HSRE
  tst     r12, #ICC_HSRE_SRE
  beq     1f
  mov     r12, #0
  write_sysreg r12, ICH_HCR
1:
  isb
  mov     pc, lr
endfunc neutralise_hyp_state

@ hyp_leave_for_svc: from HYP mode to supervisor mode with IRQ, FIQ and asynchronous
@ aborts masked, continuing at lr (an exception return; HYP mode cannot be left by
@ writing the CPSR). Destroys r12; lr stays usable. No stack.
func hyp_leave_for_svc
  mrs     r12, cpsr
  bic     r12, r12, #PSR_MODE_MASK
  orr     r12, r12, #PSR_SVC_IRQ_FIQ_MASKED
  orr     r12, r12, #PSR_A
  msr     spsr_cxsf, r12            @ in HYP mode the plain SPSR is SPSR_hyp
  msr     elr_hyp, lr
  eret
endfunc hyp_leave_for_svc

@ hyp_trap_vectors: the HYP vector table while the start-up path runs in supervisor
@ mode. Slot 5 takes the stub's hypervisor calls; every other exception spins.
.balign 32
func hyp_trap_vectors
  b       .                             @ 0: not used
  b       .                             @ 1: undefined instruction
  b       .                             @ 2: hypervisor call in HYP mode
  b       .                             @ 3: prefetch abort
  b       .                             @ 4: data abort
  b       handle_hyp_call               @ 5: HYP trap, a hypervisor call from SVC mode
  b       .                             @ 6: IRQ
  b       .                             @ 7: FIQ
endfunc hyp_trap_vectors

@ handle_hyp_call: slot 5 of hyp_trap_vectors, entered by the exception with the caller's
@ r0 (function code) and r1 (argument). Every trap taken here counts as a call.
@ Changes r0 only (and HVBAR for function 0).
func handle_hyp_call
  cmp     r0, #HVC_CHANGE_VECTOR_BASE
  bne     1f
  write_sysreg r1, HVBAR
  mov     r0, #0
  eret
1:
  cmp     r0, #HVC_RUN_IN_HYP
  moveq   pc, r1                        @ stays in HYP mode, no exception return
  movw    r0, #:lower16:HVC_UNKNOWN_FUNCTION
  movt    r0, #:upper16:HVC_UNKNOWN_FUNCTION
  eret
endfunc handle_hyp_call

@ hvc_change_vector_base(new_base r0) -> r0 = 0. From supervisor mode while
@ hyp_trap_vectors is the HYP vector table: HVBAR = new_base. From HYP mode the call is
@ taken at slot 2 of the current table (with hyp_return_vectors: into the kernel).
@ Destroys r0, r1.
func hvc_change_vector_base
  mov     r1, r0
  mov     r0, #HVC_CHANGE_VECTOR_BASE
  hvc     #0
  mov     pc, lr
endfunc hvc_change_vector_base

@ hvc_run_in_hyp(address r0): continues at address in HYP mode; does not return.
func hvc_run_in_hyp
  mov     r1, r0
  mov     r0, #HVC_RUN_IN_HYP
  hvc     #0
  b       .
endfunc hvc_run_in_hyp

@ hvc_enter_kernel: the exit after a HYP start, with hyp_return_vectors installed: the
@ hypervisor call from supervisor mode lands in slot 5, jump_to_kernel, in HYP mode.
func hvc_enter_kernel
  hvc     #0
  b       .
endfunc hvc_enter_kernel
