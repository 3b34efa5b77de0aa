// The unpack heap: a bump allocator over [unpack_heap_base, unpack_heap_limit), rewound as a
// whole when its last live block is released.
#include "decompressor/unpack.h"

uintptr_t unpack_heap_limit;
uintptr_t unpack_heap_base;
int32_t unpack_heap_live_blocks;
uintptr_t unpack_heap_next;

extern "C" void* unpack_heap_malloc(int32_t size) {
  if (size < 0) return nullptr;
  const heap_placement<uintptr_t> placed = place_heap_block<uintptr_t>(
      unpack_heap_base, unpack_heap_limit, unpack_heap_next, static_cast<uint32_t>(size));
  unpack_heap_next = placed.next;
  if (!placed.granted) return nullptr;
  unpack_heap_live_blocks += 1;
  return reinterpret_cast<void*>(placed.block);
}

extern "C" void unpack_heap_free(void* block) {
  // Releasing nothing is no release: counting it could rewind the heap under live blocks.
  if (block == nullptr) return;
  unpack_heap_live_blocks -= 1;
  if (unpack_heap_live_blocks == 0) unpack_heap_next = unpack_heap_base;
}
