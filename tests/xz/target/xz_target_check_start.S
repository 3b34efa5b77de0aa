@ Start of the on-target check of the decoder: a stack, then xz_target_check_main.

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

@ The payload as the image stores it, and the kernel it must unpack to.
  .section .rodata.payload, "a", %progbits
  .balign 4
  .global kernel_payload
  .global kernel_payload_end
kernel_payload:
  .incbin PAYLOAD_FILE
kernel_payload_end:
  .balign 4
  .global expected_kernel
  .global expected_kernel_end
expected_kernel:
  .incbin KERNEL_FILE
expected_kernel_end:

  .section .bss.stack, "aw", %nobits
  .balign 8
  .space 8192
xz_target_check_stack_top:
