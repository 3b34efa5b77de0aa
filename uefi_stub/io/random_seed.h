// Seed bytes for the kernel's random-number generator, published as the configuration
// table boot_seed_table under boot_seed_table_guid.
#pragma once

#include <stdint.h>

#include "uefi_stub/firmware/efi/base_types.h"

// Everything declared here lives in the image itself: reached relative to the PC, not
// through a GOT.
#pragma GCC visibility push(hidden)

// The record: seed_length, then that many seed bytes. The same GUID is the vendor of the
// "RandomSeed" variable, and names a table that an earlier boot loader may have left.
struct boot_seed_table {
  UINT32 seed_length;
  static constexpr EFI_GUID guid = {
      0x1ce1e5bc, 0x7ceb, 0x42f2, {0x81, 0xe5, 0x8a, 0xad, 0xf1, 0x80, 0xf5, 0x7b}};
};

constexpr EFI_GUID boot_seed_table_guid = boot_seed_table::guid;
constexpr UINT32 seed_bytes_offset = 4;
constexpr UINT32 rng_seed_request = 32;      // bytes asked of EFI_RNG_PROTOCOL
constexpr UINT32 largest_merged_seed = 512;  // an earlier seed above this stays apart

inline UINT8* seed_bytes(boot_seed_table* table) {
  return reinterpret_cast<UINT8*>(table) + seed_bytes_offset;
}

// Gathers 32 bytes of EFI_RNG_PROTOCOL, the "RandomSeed" variable (deleted once read) and
// an earlier loader's seed of at most 512 bytes, and publishes them as one table.
// EFI_SUCCESS once published; otherwise the failing step's status (the RNG lookup's when
// there is no source at all). Seed bytes are wiped before any block holding them is freed.
EFI_STATUS publish_random_seed();

// Fills buffer with size bytes of the firmware's default random-number algorithm.
EFI_STATUS fill_random_bytes(UINTN size, UINT8* buffer);

#pragma GCC visibility pop
