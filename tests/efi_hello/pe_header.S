@ The PE32 header of the tests' EFI application: one section holding code and data, linked at 0
@ so that a relative virtual address is a link address. Sizes and the entry come from the linker
@ script. The image has no relocations: its code is position independent.

.section .pe_header, "a", %progbits
dos_header:
    .ascii  "MZ"
    .space  0x3a
    .word   pe_signature - dos_header       @ e_lfanew
pe_signature:
    .ascii  "PE\0\0"
coff_header:
    .short  0x01c2                          @ Machine: Arm (A32 and Thumb)
    .short  1                               @ NumberOfSections
    .word   0                               @ TimeDateStamp
    .word   0, 0                            @ symbol table, symbols
    .short  section_table - optional_header @ SizeOfOptionalHeader
    .short  0x0102                          @ executable image, 32-bit machine
optional_header:
    .short  0x010b                          @ PE32
    .byte   0, 0                            @ linker version
    .word   __pe_text_size                  @ SizeOfCode
    .word   0                               @ SizeOfInitializedData
    .word   0                               @ SizeOfUninitializedData
    .word   efi_hello_main                  @ AddressOfEntryPoint
    .word   __pe_text_start                 @ BaseOfCode
    .word   __pe_text_start                 @ BaseOfData
    .word   0                               @ ImageBase
    .word   0x1000                          @ SectionAlignment
    .word   0x1000                          @ FileAlignment
    .short  0, 0, 0, 0, 0, 0                @ OS, image and subsystem versions
    .word   0                               @ Win32VersionValue
    .word   __pe_image_size                 @ SizeOfImage
    .word   __pe_text_start                 @ SizeOfHeaders
    .word   0                               @ CheckSum
    .short  10                              @ Subsystem: EFI application
    .short  0                               @ DllCharacteristics
    .word   0x10000, 0x1000, 0x10000, 0x1000 @ stack and heap reserve and commit
    .word   0                               @ LoaderFlags
    .word   6                               @ NumberOfRvaAndSizes
    .rept   6
    .word   0, 0                            @ no export, import, resource, exception, security, relocation data
    .endr
section_table:
    .ascii  ".text\0\0\0"
    .word   __pe_text_size                  @ VirtualSize
    .word   __pe_text_start                 @ VirtualAddress
    .word   __pe_text_size                  @ SizeOfRawData
    .word   __pe_text_start                 @ PointerToRawData
    .word   0, 0                            @ relocations, line numbers
    .short  0, 0
    .word   0xe0000020                      @ code, execute, read, write
