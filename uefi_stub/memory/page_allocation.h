// Every page allocation of the stub (all EfiLoaderData) and its release. Addresses and
// sizes are the stub's 32-bit values; they reach the firmware with a high word of 0.
#pragma once

#include <stdint.h>

#include "uefi_stub/firmware/efi/base_types.h"

// Everything declared here lives in the image itself: reached relative to the PC, not
// through a GOT.
#pragma GCC visibility push(hidden)

// Whole pages that hold size bytes, without the wrap of (size + 4095) / 4096 near 4 GiB.
constexpr uint32_t pages_for_bytes(uint32_t size) {
  return (size >> EFI_PAGE_SHIFT) + ((size & (EFI_PAGE_SIZE - 1)) != 0 ? 1 : 0);
}

// Pages for size bytes that lie wholly at or below the address max; the firmware chooses
// where. The firmware's status, with *address written only on success; EFI_NOT_FOUND without
// a call when not even one whole page lies at or below max.
EFI_STATUS alloc_pages_below(uint32_t size, uint32_t* address, uint32_t max);

// Frees the pages that hold size bytes at address; a size of 0 makes no firmware call.
void free_pages_of_size(uint32_t size, uint32_t address);

// Pages for size bytes at the first place in memory-map order where a block starting on a
// multiple of align (raised to 4096; a power of two) and not below min fits in conventional,
// not hot-pluggable memory that lies wholly below 4 GiB. A place the firmware refuses is
// passed over. EFI_NOT_FOUND when nothing fits, EFI_INVALID_PARAMETER for an align that is
// not a power of two, or fetch_memory_map's failure.
EFI_STATUS alloc_lowest_pages(uint32_t size, uint32_t align, uint32_t* address, uint32_t min);

// Moves image_size bytes from *image_address into a new block of allocation_size bytes: at
// preferred when the firmware grants it, else where alloc_lowest_pages finds room. On
// success *image_address is the new block; the old pages are kept and no cache maintenance
// is done. EFI_INVALID_PARAMETER (silent) for a null pointer, an empty image or an image
// larger than the allocation.
EFI_STATUS copy_image_to_new_pages(uint32_t* image_address, uint32_t image_size,
                                   uint32_t allocation_size, uint32_t preferred, uint32_t align,
                                   uint32_t min);

#pragma GCC visibility pop
