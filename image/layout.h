/*
 * The numbers of the image's memory layout: where the kernel goes, what the start-up path
 * keeps around it, and the block in which the UEFI road builds the kernel's device tree.
 * Plain defines, read by the start-up code, the linker script (which is preprocessed),
 * loader_info_table and the UEFI boot stub alike.
 */
#ifndef IMAGE_LAYOUT_H
#define IMAGE_LAYOUT_H

/* kernel_destination = start of RAM + this, on both roads (kernel_placement_offset) */
#define KERNEL_PLACEMENT_OFFSET 0x8000

/* The boot-loader road's RAM-base guess: the running address on a 128 MiB boundary */
#define RAM_BASE_GUESS_MASK     0xf8000000

/* The flat section table of the cache enable: 16 KiB, on a 16 KiB boundary, below the kernel */
#define SECTION_TABLE_SHIFT     14
#define SECTION_TABLE_SIZE      (1 << SECTION_TABLE_SHIFT)

/* image_stack behind the BSS, and the unpack heap behind the stack top (unpack_heap_size) */
#define IMAGE_STACK_SIZE        0x1000
#define UNPACK_HEAP_SIZE        0x10000

/* The pages that the UEFI boot stub builds the kernel's device tree in */
#define NEW_TREE_ROOM           0x200000

#endif
