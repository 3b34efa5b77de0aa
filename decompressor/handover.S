@ The end of the start-up path and the UEFI hand-over entry: the HYP return vectors
@ through which a HYP start re-enters HYP mode for the kernel, the jump to the kernel,
@ and enter_from_uefi_stub, which joins the boot-loader road at fixup_and_unpack.
@ This stretch lies directly behind the cache routines; the hand-over entry cleans both
@ as one range before it relies on them with the caches going off.

#include "arch/asm_macros.inc"
#include "arch/sysregs.h"
#include "decompressor/boot_registers.inc"
#include "decompressor/startup_macros.inc"

.section .text.handover, "ax"

@ hyp_return_vectors: the HYP vector table for the final hand-over. A hypervisor call
@ from supervisor mode lands in slot 5 (jump_to_kernel, in HYP mode); one executed in
@ HYP mode lands in slot 2 (hyp_paging_off_and_jump). Every other slot spins.
.balign 32
func hyp_return_vectors
  b       .                             @ 0: not used
  b       .                             @ 1: undefined instruction
  b       hyp_paging_off_and_jump       @ 2: hypervisor call in HYP mode
  b       .                             @ 3: prefetch abort
  b       .                             @ 4: data abort
  b       jump_to_kernel                @ 5: HYP trap, a hypervisor call from SVC mode
  b       .                             @ 6: IRQ
  b       .                             @ 7: FIQ
endfunc hyp_return_vectors

@ jump_to_kernel: enters the kernel with r0 = 0, r1 = machine_nr, r2 = tree_addr at
@ kernel_dest (bit 0 clear), in the current mode. Never returns; ARMv4.
func jump_to_kernel
  mov     r0, #0
  mov     r1, machine_nr
  mov     r2, tree_addr
  mov     pc, kernel_dest
endfunc jump_to_kernel

.arch armv7-a
.arch_extension virt

@ hyp_paging_off_and_jump: slot 2 of hyp_return_vectors, in HYP mode. Turns the HYP MMU
@ and data cache off, then enters the kernel in HYP mode. Destroys r0.
func hyp_paging_off_and_jump
  read_sysreg r0, HSCTLR
  bic     r0, r0, #(HSCTLR_M | HSCTLR_C)
  write_sysreg r0, HSCTLR
  isb
  b       jump_to_kernel
endfunc hyp_paging_off_and_jump

@ enter_from_uefi_stub(kernel_destination r0, new_tree r1, new_tree_size r2): called by
@ the UEFI boot stub after the exit from boot services, in the mode and MMU state that
@ the firmware left; the caller's stack is abandoned. Makes no overlap test and no copy.
@ Out: at fixup_and_unpack with sp = top of image_stack, appended_size = 0,
@      machine_nr = 0xffffffff, tree_addr = new_tree, the boot-mode record in the SPSR,
@      kernel_dest with bit 0 set when the caches are off and must be turned on.
@      Firmware outside HYP mode: its mode, masks and (when on) its MMU mapping stay.
@      HYP mode, HYP MMU on: stays in HYP mode with HVBAR = hyp_return_vectors (and
@      HSCTLR.CP15BEN set, which the kernel then finds set too).
@      HYP mode, HYP MMU off: installs the HYP stub and goes on in supervisor mode, with
@      the boot-mode record 0x1a so that the exit returns to HYP mode.
@ ARMv7 only.
func enter_from_uefi_stub
  mov     kernel_dest, r0
  mov     tree_addr, r1
  mov     copy_offset, r2               @ holds new_tree_size on this road
  @ In HYP mode the cache routines' CP15 barrier operations are enabled by HSCTLR.CP15BEN,
  @ not by SCTLR's: the firmware may have left it clear, and they would then be undefined.
  mrs     r0, cpsr
  and     r0, r0, #PSR_MODE_MASK
  cmp     r0, #PSR_MODE_HYP
  bne     4f
  read_sysreg r0, HSCTLR
  orr     r0, r0, #HSCTLR_CP15BEN
  write_sysreg r0, HSCTLR
  isb
4:
  @ Write back and invalidate the code from the cache dispatcher to the end of this
  @ entry: it must be in memory when the caches go off.
  adr_far r0, cpu_cache_dispatch
  adr     r1, handover_stack_top
  bl      cpu_caches_clean_range

  mrs     r0, cpsr
  msr     spsr_cxsf, r0                 @ the boot-mode record
  and     r1, r0, #PSR_MODE_MASK
  cmp     r1, #PSR_MODE_HYP
  beq     1f
  read_sysreg r0, SCTLR                 @ firmware's MMU off: turn the caches on later
  tst     r0, #SCTLR_M
  orreq   kernel_dest, kernel_dest, #1
  b       3f
1:
  read_sysreg r0, HSCTLR
  tst     r0, #HSCTLR_M
  beq     2f
  bic     r0, r0, #HSCTLR_TE            @ exceptions to HYP mode taken in A32 state
  write_sysreg r0, HSCTLR
  adr     r0, hyp_return_vectors
  write_sysreg r0, HVBAR
  isb
  b       3f
2:
  bl      prepare_hyp_mode
  bl      hyp_leave_for_svc             @ continues below in supervisor mode
  mov     r0, #PSR_MODE_HYP
  msr     spsr_cxsf, r0                 @ the exit goes back through HYP mode
  orr     kernel_dest, kernel_dest, #1
3:
  mov     r0, tree_addr                 @ write the device tree back to memory
  add     r1, tree_addr, copy_offset
  bl      cpu_caches_clean_range

  add_distance_word r0, handover_stack_top, r1
  bic     sp, r0, #7
  mov     appended_size, #0
  mvn     machine_nr, #0
  b       fixup_and_unpack
endfunc enter_from_uefi_stub

@ The top of image_stack, as a distance from this word's own address.
object handover_stack_top
  .word   image_stack_top - handover_stack_top
endobject handover_stack_top
