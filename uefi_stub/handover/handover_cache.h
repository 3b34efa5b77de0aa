// Writes every dirty data-cache line back before the hand-over. The firmware ran with its
// caches on, so the records the kernel reads with its caches off (the final memory map, the
// configuration tables, the system table that SetVirtualAddressMap rewrote) may still sit
// in the cache; the boot decompressor cleans only the tree and the kernel.
#pragma once

#include <stdint.h>

// Everything declared here lives in the image itself: reached relative to the PC, not
// through a GOT.
#pragma GCC visibility push(hidden)

// Cleans and invalidates the data and unified caches by set and way, every level up to the
// level of coherency, then waits for completion. Calls no firmware service.
void clean_data_cache_to_poc();

#if __STDC_HOSTED__
// Host builds have no cache: tests read how often the clean was asked for.
extern uint32_t host_data_cache_cleans;
#endif

#pragma GCC visibility pop
