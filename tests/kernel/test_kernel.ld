/* The test kernel: linked at 0, runs wherever it is put (PC-relative code, no absolute data).
   make_kernel.py pads the raw body and patches its size and CRC into the header. */
ENTRY(kernel_start)

SECTIONS
{
    . = 0;
    .text : {
        KEEP(*(.text.entry))
        *(.text .text.*)
    }
    .rodata : { *(.rodata .rodata.*) }
    .got : { *(.got.plt) *(.got) }
    .data : { *(.data .data.*) }
    /* Its BSS lies behind the padded body (see entry_record.h), so nothing may be here. */
    .bss : { *(.bss .bss.* COMMON) }
    ASSERT(SIZEOF(.bss) == 0, "the test kernel keeps its state on its stack, not in .bss")
    ASSERT(SIZEOF(.data) == 0, "the test kernel has no writable data")
    /DISCARD/ : { *(.ARM.exidx*) *(.ARM.extab*) *(.comment) *(.note*) }
}
