@ loader_info_table: seven words for outside loaders that want to place the image; the
@ image itself never reads them. Found through header word 0x38.
@ BOOT_KERNEL_BSS_SIZE is the unpacked kernel's BSS size as its build reports it.

#include "arch/asm_macros.inc"
#include "image/layout.h"

#ifndef BOOT_KERNEL_BSS_SIZE
#error "BOOT_KERNEL_BSS_SIZE must be defined by the image's build"
#endif

.section .loader_info_table, "a"
.balign 4
object loader_info_table
  .word   (loader_info_terminator - loader_info_table) / 4   @ info_word_count
  .word   0x5a534c4b                @ info_table_tag
  .word   unpacked_size_word        @ size_word_offset (file offset)
  .word   BOOT_KERNEL_BSS_SIZE      @ unpacked_bss_size
  .word   KERNEL_PLACEMENT_OFFSET   @ kernel_placement_offset
  .word   unpack_heap_size          @ unpack_heap_size
loader_info_terminator:
  .word   0
endobject loader_info_table
