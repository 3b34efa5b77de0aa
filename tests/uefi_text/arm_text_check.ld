/* The Arm run of the text layer: one bare program in virt's RAM. */
ENTRY(_start)
SECTIONS
{
  . = 0x40100000;
  .text : { *(.text.start) *(.text .text.*) }
  .rodata : { *(.rodata .rodata.*) }
  .data : { *(.data .data.*) }
  .bss (NOLOAD) : ALIGN(8) {
    __bss_start = .;
    *(.bss .bss.*) *(COMMON)
    . = ALIGN(8);
    __bss_end = .;
    . += 0x10000;
    arm_text_check_stack_top = .;
  }
  /DISCARD/ : { *(.ARM.exidx*) *(.ARM.extab*) *(.init_array*) }
}
