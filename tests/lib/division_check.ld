/* The division check runs from RAM of QEMU's SA-1110 board (collie), which starts at 0xc0000000. */
ENTRY(division_check_start)
SECTIONS
{
  . = 0xc0010000;
  .text : { *(.text.start) *(.text*) *(.rodata*) }
  .data : { *(.data*) }
  .bss : { *(.bss*) *(COMMON) }
}
