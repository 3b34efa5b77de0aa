// The decompression driver, its unpack heap and the XZ glue.
//
// These run after the GOT fix-up and reach their globals through the GOT. Addresses are
// uintptr_t, 32 bits in the image (host tests pass host pointers).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "xz/xz_heap.h"

extern "C" {

// Words of the driver and the heap (in the BSS, zero until unpack_kernel stores them).
extern uintptr_t unpack_heap_limit;       // end of the heap, exclusive; 0: the top of memory
extern uintptr_t unpack_heap_base;        // start of the heap: the top of image_stack
extern uintptr_t kernel_output;           // the kernel's destination, as passed
extern uint32_t machine_number;           // the machine number, as passed
extern int32_t unpack_heap_live_blocks;   // blocks handed out and not yet released
extern uintptr_t unpack_heap_next;        // where the next block goes; 0: at the base

// Unpacks kernel_payload (with unpacked_size_word behind it) into kernel_destination, with
// the 64 KiB [heap_base, heap_limit) as the decoder's heap. Returns only on success; every
// failure ends in halt_with_message.
void unpack_kernel(uintptr_t kernel_destination, uintptr_t heap_base, uintptr_t heap_limit,
                   uint32_t machine_number);

// Unpacks the one XZ stream at in[0, in_len) (more bytes may follow it) into out, which has
// room for exactly out_size bytes, the size the stream must unpack to. 0 on success; -1 after
// on_error got the message of the failure (when on_error returns at all).
int32_t xz_unpack_single_call(const uint8_t* in, uint32_t in_len, uint8_t* out, uint32_t out_size,
                              void (*on_error)(const char* message));

// unpack_heap_malloc / unpack_heap_free (symbols `malloc` and `free` in the image) are
// declared in xz/xz_heap.h.
}

// Where a heap request of size bytes lands, in the address arithmetic of the heap; Address is
// uintptr_t in the heap itself and any unsigned type in tests (uint32_t for the image's space).
// A block is 8-byte aligned, starts at next (at base when next is 0) and must end below
// limit - 1 (a limit of 0 stands for the top of the address space). Nothing may wrap: a request
// that would run past the top is refused and leaves next at the top, so that every later
// request is refused too until the heap is rewound.
template <typename Address>
struct heap_placement {
  Address block;
  Address next;
  bool granted;
};

template <typename Address>
constexpr heap_placement<Address> place_heap_block(Address base, Address limit, Address next,
                                                   uint32_t size) {
  const Address top = static_cast<Address>(~Address(0));
  const Address start = next != 0 ? next : base;
  if (start > top - 7) return {0, top, false};
  const Address block = static_cast<Address>((start + 7) & ~Address(7));
  if (size > top - block) return {0, top, false};
  const Address end = static_cast<Address>(block + size);
  const Address last_end = static_cast<Address>(limit - 1);
  return {end > last_end ? Address(0) : block, end, end <= last_end};
}
