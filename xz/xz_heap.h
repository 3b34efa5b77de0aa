// Where the decoder's state comes from: the unpack heap's `malloc` and `free`.
//
// In the image these are the decompressor's own entries of those names. Host builds
// (XZ_HOST_HEAP) link the same heap under other symbol names, so that it can stand in for the
// boot heap without taking the place of the host C library's allocator.
#pragma once

#include <stdint.h>

#ifdef XZ_HOST_HEAP
#define XZ_HEAP_SYMBOL(name) "unpack_heap_" name
#else
#define XZ_HEAP_SYMBOL(name) name
#endif

extern "C" {
// An 8-byte-aligned block of size bytes, or NULL.
void* unpack_heap_malloc(int32_t size) __asm__(XZ_HEAP_SYMBOL("malloc"));
// Releases one block.
void unpack_heap_free(void* block) __asm__(XZ_HEAP_SYMBOL("free"));
}
