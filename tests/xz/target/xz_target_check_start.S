@ Start of an on-target check of the decoder: a stack, then xz_target_check_main; and the
@ semihosting call through which a check reads files and reports.

#include "arch/asm_macros.inc"

  .section .text.start, "ax", %progbits

@ Entered by QEMU's loader in SVC mode. Linked at a fixed address, so the literal is the stack
@ top and the GOT already holds the right addresses. Never returns.
func xz_target_check_start
  ldr sp, =xz_target_check_stack_top
  bl xz_target_check_main
1:
  b 1b
endfunc xz_target_check_start

@ semihost_call(r0 = operation, r1 = argument) -> r0 = result.
func semihost_call
  stmfd sp!, {lr}
  svc #0x123456
  ldmfd sp!, {pc}
endfunc semihost_call

  .section .bss.stack, "aw", %nobits
  .balign 8
  .space 8192
xz_target_check_stack_top:
