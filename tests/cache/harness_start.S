@ Entry, register-contract trampoline and fault catcher of the cache test harness.

#include "arch/asm_macros.inc"

  .section .text.harness_entry, "ax", %progbits

@ QEMU enters here (privileged, MMU off) wherever it loaded the blob.
func harness_entry
  ldr r0, 1f
0:
  add r0, pc, r0                 @ harness_bss_start
  ldr r1, 2f
3:
  add r1, pc, r1                 @ harness_bss_end (data and BSS are zeroed: all zero-initialised)
  mov r2, #0
4:
  cmp r0, r1
  strlo r2, [r0], #4
  blo 4b
  ldr r0, 5f
6:
  add sp, pc, r0                 @ harness_stack_top
  bl harness_main
  b harness_exit
1: .word harness_bss_start - (0b + 8)
2: .word harness_bss_end - (3b + 8)
5: .word harness_stack_top - (6b + 8)
endfunc harness_entry

@ void harness_exit(int status): semihosting exit, 0 = pass.
func harness_exit
  cmp r0, #0
  ldreq r1, =0x20026             @ application exit: QEMU exits with status 0
  ldrne r1, =0x20023             @ run-time error: QEMU exits with status 1
  mov r0, #0x18
  svc 0x123456
  b .
endfunc harness_exit

  .text

@ void run_routine(uint32_t entry, const uint32_t* in, uint32_t* out)
@ Loads r0-r12 from in[0..12], calls entry with lr = return address, then stores r0-r12 in
@ out[0..12], sp in out[13], CPSR in out[14], the fault vector (0 = none) in out[15] and
@ the faulting lr in out[16] and the sp of the call in out[17]. sp is restored from a copy, so a routine that breaks it is
@ still reported. No stack use between the load and the store.
func run_routine
  push {r4-r11, lr}
  str r0, scratch_entry
  str r2, scratch_out
  str sp, scratch_sp
  mov r3, #0
  str r3, scratch_fault
  ldmia r1, {r0-r12}
  mov lr, pc
  ldr pc, scratch_entry
resume_after_call:
  str r0, scratch_r0
  ldr r0, scratch_out
  add r0, r0, #4
  stmia r0, {r1-r12}
  str sp, [r0, #48]
  ldr sp, scratch_sp
  ldr r1, scratch_r0
  str r1, [r0, #-4]
  mrs r1, cpsr
  str r1, [r0, #52]
  ldr r1, scratch_fault
  str r1, [r0, #56]
  ldr r1, scratch_fault_lr
  str r1, [r0, #60]
  str sp, [r0, #64]
  pop {r4-r11, pc}
scratch_entry: .word 0
scratch_out: .word 0
scratch_sp: .word 0
scratch_r0: .word 0
scratch_fault: .word 0
scratch_fault_lr: .word 0
endfunc run_routine

@ Faults during a call end the call: record the vector and lr, go back to SVC mode and
@ finish run_routine as if the routine had returned.
.macro fault_entry vector
  str lr, scratch_fault_lr
  mov lr, #\vector
  b fault_common
.endm

  .balign 32
object harness_vectors
  b .                            @ reset
  b undefined_entry
  b swi_entry
  b prefetch_entry
  b data_entry
  b .
  b .
  b .
endobject harness_vectors

undefined_entry: fault_entry 1
swi_entry:       fault_entry 2
prefetch_entry:  fault_entry 3
data_entry:      fault_entry 4

fault_common:
  str lr, scratch_fault
  mrs lr, cpsr
  bic lr, lr, #0x1f
  orr lr, lr, #0xd3              @ SVC, IRQ and FIQ masked
  msr cpsr_c, lr
  b resume_after_call

@ Absolute addresses of the handlers, for a copy of the vectors at address 0 (cores without
@ a vector base register): ldr pc, [pc, #24] in each slot reads the word 32 bytes on.
@ void install_low_vectors(void)
func install_low_vectors
  mov r0, #0
  ldr r1, =0xe59ff018            @ ldr pc, [pc, #24]
  mov r2, #8
1:
  str r1, [r0], #4
  subs r2, r2, #1
  bne 1b
  adr r1, harness_vectors
  mov r2, #8
2:
  str r1, [r0], #4               @ each slot jumps to its own branch in harness_vectors
  add r1, r1, #4
  subs r2, r2, #1
  bne 2b
  mov pc, lr
endfunc install_low_vectors

@ A routine that breaks the register contract (r6 and sp), for the harness's self-test.
func contract_breaking_routine
  mov r6, #0
  mov sp, #0
  mov pc, lr
endfunc contract_breaking_routine
