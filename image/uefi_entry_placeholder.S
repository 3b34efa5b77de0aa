@ Stands in for the UEFI boot stub's entry until the stub provides its own: the weak
@ definition gives the PE header an entry point, and a strong uefi_image_entry replaces it.

#include "decompressor/asm_macros.inc"

.section .text.uefi_image_entry_placeholder, "ax"

@ uefi_image_entry(image_handle in r0, system_table in r1) -> r0 = EFI_UNSUPPORTED.
@ Touches nothing else and uses no stack.
.weak uefi_image_entry
.type uefi_image_entry, %function
.hidden uefi_image_entry
.balign 4
uefi_image_entry:
  mov     r0, #0x80000003           @ EFI_UNSUPPORTED
  mov     pc, lr
.size uefi_image_entry, . - uefi_image_entry
