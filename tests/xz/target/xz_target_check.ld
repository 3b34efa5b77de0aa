/* The on-target check runs from RAM of QEMU's SA-1110 board (collie), which starts at
   0xc0000000; the unpacked kernel goes to 0xc0400000. */
ENTRY(xz_target_check_start)
SECTIONS
{
  . = 0xc0010000;
  .text : { *(.text.start) *(.text*) *(.rodata*) }
  .got : { *(.got) *(.got.plt) }
  .data : { *(.data*) }
  .bss : { *(.bss*) *(COMMON) }
}
