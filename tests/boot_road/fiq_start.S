@ A boot loader that enters the image in FIQ mode. FIQ mode has its own r8-r12, so the image
@ must not park the boot loader's values there before it has switched to supervisor mode.
@ Loaded by QEMU's own loader (-kernel), which enters here in supervisor mode with r1 and r2
@ set: puts values into supervisor mode's r8-r12 that would show up as a wrong tree address
@ (0) and as a HYP start (0x1a) if the image read them, switches to FIQ mode with IRQ and FIQ
@ masked and jumps to the image behind it, r1 and r2 untouched.
@ BOOT_IMAGE_FILE names the boot image; it is placed 4 KiB into this file.

#ifndef BOOT_IMAGE_FILE
#error "BOOT_IMAGE_FILE must name the boot image"
#endif

.syntax unified
.arm
.section .text, "ax"

fiq_start:
  mov     r8, #0
  mov     r9, #0x1a
  mov     r10, #0x1a
  mov     r11, #0x1a
  mov     r12, #0x1a
  mrs     r0, cpsr
  bic     r0, r0, #0x1f
  orr     r0, r0, #0xd1                 @ FIQ mode, IRQ and FIQ masked
  msr     cpsr_c, r0
  mov     r0, #0
  b       boot_image

.balign 4096
boot_image:
  .incbin BOOT_IMAGE_FILE
