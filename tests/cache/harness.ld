/* Bare-metal cache-routine test harness: one position-independent blob, linked at 0,
   loaded by QEMU anywhere in RAM. No run-time relocations: the link fails if any appear. */
ENTRY(harness_entry)
SECTIONS
{
  . = 0;
  .text : {
    KEEP(*(.text.harness_entry))
    *(.text.cache_enable)
    *(.text.cache_ops)
    *(.text .text.*)
    *(.rodata .rodata.*)
    . = ALIGN(8);
    harness_bss_start = .;
    *(.data .data.[!r]*)
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(8);
    harness_bss_end = .;
    . += 0x4000;
    harness_stack_top = .;
  }
  .got : { *(.got) *(.got.plt) }
  ASSERT(SIZEOF(.got) == 0, "the harness must not need a GOT")
  .data.rel : { *(.data.rel*) }
  ASSERT(SIZEOF(.data.rel) == 0, "the harness must not hold absolute addresses")
  /DISCARD/ : { *(.ARM.exidx*) *(.ARM.attributes) *(.comment) }
}
