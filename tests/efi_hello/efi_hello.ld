/* The tests' EFI application: header page, then one section; file offsets equal addresses. */
ENTRY(efi_hello_main)
SECTIONS
{
    . = 0;
    .pe_header : { KEEP(*(.pe_header)) }
    . = ALIGN(0x1000);
    __pe_text_start = .;
    .text : {
        *(.text .text.*) *(.rodata .rodata.*) *(.got.plt) *(.got) *(.data .data.*) *(.bss .bss.*)
        . = ALIGN(0x1000);
    }
    __pe_text_size = . - __pe_text_start;
    __pe_image_size = .;
    ASSERT(__pe_text_size > 0, "empty application")
    /DISCARD/ : { *(.ARM.exidx*) *(.ARM.extab*) *(.comment) *(.note*) }
}
