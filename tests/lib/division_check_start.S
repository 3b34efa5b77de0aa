@ Start and restart of the division check: a fresh stack, then division_check_main.

#include "arch/asm_macros.inc"

  .section .text.start, "ax", %progbits

@ Entered by QEMU's loader in SVC mode; also the restart after a zero-divisor halt.
@ The test program is linked at a fixed address, so the literal is its stack top.
@ Never returns.
func division_check_start
func restart_division_check
  ldr sp, =division_check_stack_top
  bl division_check_main
1:
  b 1b
endfunc restart_division_check
endfunc division_check_start

@ semihost_call(r0 = operation, r1 = argument) -> r0 = result. Keeps lr on the stack in case
@ the call is taken as a real supervisor call.
func semihost_call
  stmfd sp!, {lr}
  svc #0x123456
  ldmfd sp!, {pc}
endfunc semihost_call

  .section .bss.stack, "aw", %nobits
  .balign 8
  .space 4096
division_check_stack_top:
