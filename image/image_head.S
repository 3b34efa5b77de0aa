@ The first 0x140 bytes of the image: the header words that a boot loader reads and jumps
@ through, and the PE32 header with its section table that a UEFI loader reads.
@ Sizes and offsets are linker symbols (image/boot_image.ld); the .org lines make the
@ assembler refuse a header whose fields moved.

#include "arch/asm_macros.inc"

.section .image_head, "ax"

object image_head_words
  @ A boot loader jumps to byte 0. The first word's low bytes are "MZ", the MS-DOS magic;
  @ as an instruction it flips bits of r5, and the second copy flips them back.
  eor     r5, r5, #0x4d000
  eor     r5, r5, #0x4d000
  .rept 6
  mov     r0, r0
  .endr
  b       boot_entry
  .word   0x016f2818                @ image_magic
  .word   0                         @ header_load_address: runs at any address
  .word   image_file_end            @ header_end_offset: size of the file
  .word   0x04030201                @ endian_marker
  .word   0x45454545                @ table_magic: the next word is valid
  .word   loader_info_table         @ info_table_offset
  .word   pe_header                 @ e_lfanew
endobject image_head_words

.org 0x40
pe_header:
  .ascii  "PE\0\0"
coff_file_header:
  .hword  0x01c2                    @ Machine: 32-bit Arm as UEFI names it
  .hword  2                         @ NumberOfSections
  .word   0                         @ TimeDateStamp
  .word   0, 0                      @ PointerToSymbolTable, NumberOfSymbols
  .hword  pe_optional_header_end - pe_optional_header
  .hword  0x0306                    @ executable, no line numbers, 32-bit, no debug info

pe_optional_header:
  .hword  0x10b                     @ Magic: PE32
  .byte   2, 0x14                   @ linker version
  .word   pe_text_size              @ SizeOfCode
  .word   pe_data_memory_size       @ SizeOfInitializedData
  .word   0                         @ SizeOfUninitializedData
  .word   uefi_image_entry          @ AddressOfEntryPoint
  .word   text_start                @ BaseOfCode
  .word   data_start                @ BaseOfData
  .word   0                         @ ImageBase
  .word   pe_section_alignment
  .word   pe_file_alignment
  .hword  0, 0                      @ operating-system version
  .hword  3, 0                      @ image version
  .hword  0, 0                      @ subsystem version
  .word   0                         @ Win32VersionValue
  .word   pe_size_of_image
  .word   image_headers_size        @ SizeOfHeaders
  .word   0                         @ CheckSum
  .hword  10                        @ Subsystem: EFI application
  .hword  0                         @ DllCharacteristics
  .word   0, 0, 0, 0                @ stack and heap reserve and commit
  .word   0                         @ LoaderFlags
  .word   (pe_optional_header_end - pe_data_directories) / 8   @ NumberOfRvaAndSizes
pe_data_directories:
  @ export, import, resource, exception, certificate, base relocation: none of them
  .fill   6 * 2, 4, 0
pe_optional_header_end:

.org 0xe8
pe_section_table:
  .ascii  ".text\0\0\0"
  .word   pe_text_size              @ VirtualSize
  .word   text_start                @ VirtualAddress
  .word   pe_text_size              @ SizeOfRawData
  .word   text_start                @ PointerToRawData
  .word   0, 0                      @ relocations, line numbers
  .hword  0, 0
  .word   0x60000020                @ code, executable, readable

  .ascii  ".data\0\0\0"
  .word   pe_data_memory_size       @ VirtualSize: GOT and data, BSS, stack, unpack heap
  .word   data_start                @ VirtualAddress
  .word   pe_data_file_size         @ SizeOfRawData
  .word   data_start                @ PointerToRawData
  .word   0, 0
  .hword  0, 0
  .word   0xc0000040                @ initialised data, readable, writable

.org 0x138
  @ Two no-op words behind the section table; never executed.
  .word   0xe320f000, 0xe320f000
.org 0x140
