// The RAM-base check of the boot-loader road: corrects the start-up path's RAM-start guess
// (the running address rounded down to 128 MiB) from the flattened device tree that the
// boot loader passed. It runs before the GOT fix-up and the BSS clear, on the image stack:
// no globals, no allocation, the tree only read in place.
#pragma once

#include <stdint.h>

extern "C" {

// The RAM base to place the kernel at (the caller adds 0x8000). Gives `guess` back whenever
// the tree is missing, is no device tree, or says nothing usable.
uint32_t choose_ram_base(uint32_t guess, const void* tree);

// The first cell of the root node's property `name` ("#address-cells" or "#size-cells"),
// or 1 when the root or the property is missing or shorter than one cell.
uint32_t read_root_cell_count(const void* tree, const char* name);

// A number of `count` big-endian cells: two or more give the first as the high word and the
// second as the low word, fewer give the first cell alone.
uint64_t read_dt_cells(const void* cells, uint32_t count);

}
