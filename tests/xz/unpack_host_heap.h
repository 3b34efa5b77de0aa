// A 64 KiB unpack heap in host memory, set up the way unpack_kernel sets up the image's heap.
#pragma once

#include <stdint.h>

#include "decompressor/unpack.h"

constexpr uint32_t unpack_heap_bytes = 0x10000;

// Points the heap words at a fresh region of `bytes` bytes (8-byte aligned) and clears the
// counters, as the start-up path's BSS clear and unpack_kernel leave them.
inline void use_host_heap(uint8_t* region, uint32_t bytes) {
  unpack_heap_base = reinterpret_cast<uintptr_t>(region);
  unpack_heap_limit = unpack_heap_base + bytes;
  unpack_heap_next = 0;
  unpack_heap_live_blocks = 0;
}

struct host_heap {
  alignas(8) uint8_t region[unpack_heap_bytes];
  void use(uint32_t bytes = unpack_heap_bytes) { use_host_heap(region, bytes); }
};
