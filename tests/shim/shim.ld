/* The shim: linked at 0, runs at the address the runner loads it to (PC-relative only). */
ENTRY(shim_start)
SECTIONS
{
    . = 0;
    .text : { KEEP(*(.text.shim_start)) *(.text .text.*) *(.rodata .rodata.*) }
    ASSERT(SIZEOF(.text) <= 0x3000, "the shim must end before its parameter block")
    .data : { *(.data .data.*) *(.bss .bss.*) }
    ASSERT(SIZEOF(.data) == 0, "the shim has no data")
    /DISCARD/ : { *(.ARM.exidx*) *(.ARM.attributes) *(.comment) }
}
