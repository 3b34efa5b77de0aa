/* The HYP-stub check: one bare program in virt's RAM, started by QEMU's ELF loader. */
ENTRY(hyp_call_check_start)
SECTIONS
{
  . = 0x40100000;
  .text : { *(.text.start) *(.text .text.*) }
  .rodata : { *(.rodata .rodata.*) }
  .data : { *(.data .data.*) }
  .bss (NOLOAD) : ALIGN(8) {
    *(.bss .bss.*) *(COMMON)
    . = ALIGN(8);
    . += 0x4000;
    hyp_call_check_stack_top = .;
  }
  /DISCARD/ : { *(.ARM.exidx*) *(.ARM.extab*) *(.init_array*) }
}
