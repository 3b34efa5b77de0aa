/*
 * Layout of the boot image. Linked at 0 and run at any address, so link addresses, file
 * offsets and PE relative virtual addresses are the same numbers.
 *
 *   0x0000  .head   header words (0x00-0x3f), PE signature, COFF and PE32 headers, section
 *                   table, zero up to 0x1000 (SizeOfHeaders)
 *   0x1000  .text   start-up code in a fixed order, the other code, loader_info_table,
 *                   read-only data, kernel_payload with unpacked_size_word behind it,
 *                   zero up to the next 4 KiB boundary
 *           .data   the GOT, the other initialised data, zero up to the next 0x200 bytes;
 *                   the file ends here
 *           .bss    zeroed by the start-up code (memory only)
 *           image_stack (4 KiB), then the 64 KiB unpack heap (memory only)
 *
 * The header words, the PE header and the layout words read the symbols defined here; the
 * ASSERTs at the end are the rules that the start-up code relies on. The sizes come from
 * image/layout.h: the build runs this script through the C preprocessor.
 */

#include "image/layout.h"

OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(image_head_words)

image_headers_size   = 0x1000;
pe_file_alignment    = 0x200;
pe_section_alignment = 0x1000;
image_stack_size     = IMAGE_STACK_SIZE;
unpack_heap_size     = UNPACK_HEAP_SIZE;

SECTIONS
{
  . = 0;
  .head : {
    KEEP(*(.image_head))
    . = image_headers_size;
  }

  .text : {
    text_start = .;
    /* The start-up path, in the order that the self-copy and the overlap test rely on. */
    KEEP(*(.text.boot_entry))
    KEEP(*(.text.cache_enable))
    KEEP(*(.text.cache_ops))
    KEEP(*(.text.handover))
    KEEP(*(.text.hyp_stub))
    *(.text .text.*)
    . = ALIGN(4);
    KEEP(*(.loader_info_table))
    *(.rodata .rodata.*)
    . = ALIGN(4);
    KEEP(*(.kernel_payload))
    . = ALIGN(pe_section_alignment);
    text_end = .;
  }

  .data : {
    data_start = .;
    got_start = .;
    *(.got)
    got_end = .;
    *(.got.plt .igot.plt)
    *(.data .data.*)
    . = ALIGN(pe_file_alignment);
    image_file_end = .;
  }

  .bss (NOLOAD) : {
    bss_start = .;
    /* The decompressor's words first, in a fixed order. */
    *(.bss.unpack_heap_limit)
    *(.bss.unpack_heap_base)
    *(.bss.kernel_output)
    *(.bss.machine_number)
    *(.bss.xz_crc32_table)
    *(.bss.unpack_heap_live_blocks)
    *(.bss.unpack_heap_next)
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(8);
    bss_end = .;
  }

  .stack_and_heap (NOLOAD) : {
    image_stack = .;
    . += image_stack_size;
    image_stack_top = .;
    . += unpack_heap_size;
    unpack_heap_end = .;
  }

  /* Words of the PE32 header that follow from the sizes above. */
  pe_text_size         = ABSOLUTE(text_end - text_start);
  pe_data_file_size    = ABSOLUTE(image_file_end - data_start);
  /* The memory part of .data covers the BSS, image_stack and the unpack heap, so that a
     UEFI loader allocates (and zeroes) everything that the start-up path will write behind
     the image; nothing the firmware allocates later can land in the heap. */
  pe_data_memory_size  = ABSOLUTE(ALIGN(unpack_heap_end - data_start, pe_file_alignment));
  pe_size_of_image     = ABSOLUTE(data_start + pe_data_memory_size);

  /* Nothing runs before the start-up code: no static constructors or destructors. */
  .no_constructors (NOLOAD) : {
    KEEP(*(.preinit_array* .init_array* .fini_array* .ctors* .dtors* .init .fini))
  }

  .ARM.attributes 0 : { KEEP(*(.ARM.attributes)) }
  /DISCARD/ : { *(.ARM.exidx*) *(.ARM.extab*) *(.note*) *(.comment) *(.interp) *(.dynamic) }
}

/* Rules that the start-up code, the HYP stub and the loaders rely on. */
ASSERT(ADDR(.text) == image_headers_size, "code must start at SizeOfHeaders")
ASSERT(boot_entry == text_start, "boot_entry must be the first code, the target of the branch at 0x20")
ASSERT(boot_entry < resume_point && resume_point < fixup_and_unpack
       && fixup_and_unpack < image_layout_words, "start-up code out of order")
ASSERT(image_layout_words < cpu_caches_enable && cpu_caches_enable < cpu_cache_dispatch
       && v7_enable_cp15_barriers < cpu_cache_dispatch && armv7_isb_return < cpu_cache_dispatch
       && cpu_cache_dispatch < cpu_cache_ops_table && cpu_cache_ops_table < cpu_caches_disable
       && cpu_caches_disable < cpu_caches_clean_range && cpu_caches_clean_range < cache_clean_code_end
       && cache_clean_code_end <= hyp_return_vectors,
       "cache routines out of order")
/* The self-copy is made when the unpacked kernel would end above the running fixup_and_unpack,
   and goes to (kernel end + self_copy_gap) rounded down to self_copy_align: at least
   1 + self_copy_gap - (self_copy_align - 1) bytes above fixup_and_unpack. After the copy loop the
   original still runs the clean of the copy (the entry point, the dispatcher with its table, a
   clean routine and the barrier routines they call, all below cache_clean_code_end); a copy
   that reached into that code would overwrite it while it runs. */
ASSERT(cache_clean_code_end <= fixup_and_unpack + 1 + self_copy_gap - (self_copy_align - 1),
       "the self-copy could overwrite the clean that runs after it: shorten the code between fixup_and_unpack and the end of the clean routines")
ASSERT(hyp_return_vectors < jump_to_kernel && jump_to_kernel < hyp_paging_off_and_jump
       && hyp_paging_off_and_jump < enter_from_uefi_stub && enter_from_uefi_stub < handover_stack_top
       && handover_stack_top < hyp_trap_vectors, "hand-over code out of order")
ASSERT(hyp_return_vectors % 32 == 0, "hyp_return_vectors must be 32-byte aligned")
ASSERT(hyp_trap_vectors % 32 == 0, "hyp_trap_vectors must be 32-byte aligned")
ASSERT(cpu_caches_disable % 32 == 0, "cpu_caches_disable must be 32-byte aligned")
ASSERT(loader_info_table % 4 == 0, "loader_info_table must be word aligned")
ASSERT(kernel_payload % 4 == 0, "kernel_payload must be word aligned")
ASSERT(unpacked_size_word + 4 <= text_end, "unpacked_size_word must end inside .text")
ASSERT(ADDR(.data) == text_end, ".data must follow .text")
ASSERT(got_start == data_start, "the GOT must open .data")
ASSERT(bss_start == image_file_end, "the BSS must begin at the end of the file")
ASSERT(unpack_heap_limit == bss_start && unpack_heap_next == xz_crc32_table + 0x404,
       "the decompressor's BSS words must open the BSS in their fixed order")
ASSERT(image_stack == bss_end, "image_stack must follow the BSS")
ASSERT(image_stack_top % 8 == 0, "the stack top must be 8-byte aligned")
ASSERT(SIZEOF(.no_constructors) == 0, "static constructors or destructors in the image")
