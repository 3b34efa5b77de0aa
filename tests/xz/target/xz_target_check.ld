/* An on-target check runs from RAM at check_load_address (given at link time): on QEMU's
   SA-1110 board (collie) RAM starts at 0xc0000000, on virt at 0x40000000. The driver check
   runs on collie and unpacks its kernel to 0xc0400000. Data starts on a page of its own: QEMU
   drops the translated code of a page that is written to, and the heap and stack are written
   all the time. */
ENTRY(xz_target_check_start)
SECTIONS
{
  . = check_load_address;
  .text : { *(.text.start) *(.text*) *(.rodata*) }
  . = ALIGN(0x1000);
  .got : { *(.got) *(.got.plt) }
  .data : { *(.data*) }
  .bss : { *(.bss*) *(COMMON) }
}
