// The firmware's memory map as the stub reads it: one pool block with a 24-byte header and
// the descriptors behind it. The published copy is what the kernel reads to find the final
// map, so the header's layout is part of the format.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "uefi_stub/firmware/efi/base_types.h"

// Everything declared here lives in the image itself: reached relative to the PC, not
// through a GOT.
#pragma GCC visibility push(hidden)

struct memory_map_record {
  UINT32 MemoryMapSize;      // bytes of valid descriptors (offered room in, bytes written out)
  UINT32 DescriptorSize;     // stride from one descriptor to the next, as the firmware says
  UINT32 DescriptorVersion;
  UINT32 MapKey;             // key of this snapshot, for ExitBootServices
  UINT32 buffer_size;        // room for descriptors in this block; never changed
  UINT32 reserved;           // not written: it keeps the descriptors 8-byte aligned

  static constexpr EFI_GUID guid = {
      0x800f683f, 0xd08b, 0x423a, {0xa2, 0x93, 0x96, 0x5c, 0x3c, 0x6f, 0xe2, 0xb4}};

  EFI_MEMORY_DESCRIPTOR* descriptors() {
    return reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(reinterpret_cast<uint8_t*>(this) +
                                                    sizeof(memory_map_record));
  }
  // The descriptor at a byte offset from the first; only offsets that holds() accepts.
  EFI_MEMORY_DESCRIPTOR* descriptor_at(uint32_t offset) {
    return reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(reinterpret_cast<uint8_t*>(descriptors()) +
                                                    offset);
  }
  // True while a whole descriptor starts at offset: the walk ends without a division, and
  // a trailing part of a descriptor is never read.
  bool holds(uint32_t offset) const {
    return offset <= MemoryMapSize && MemoryMapSize - offset >= DescriptorSize;
  }
};

constexpr EFI_GUID memory_map_table_guid = memory_map_record::guid;

// Descriptors kept in room for this many more than the size query reported, so that the
// map may grow a little between the query and the read (and on the exit's re-read).
constexpr uint32_t memory_map_spare_descriptors = 32;

// Reads the memory map into a new pool block. as_table nonzero: the block is
// EfiACPIReclaimMemory and published under memory_map_table_guid before it is filled;
// zero: EfiLoaderData, not published. On success the caller owns the block (and, when it
// gives a published one up, withdraws it before FreePool). Failures leave nothing allocated
// or published and *record untouched: EFI_LOAD_ERROR when the size query does not answer
// EFI_BUFFER_TOO_SMALL or the firmware's answer cannot be walked safely, else the failing
// call's status. A successful record always has a DescriptorSize of at least one
// EFI_MEMORY_DESCRIPTOR, a multiple of 8, and MemoryMapSize within buffer_size.
EFI_STATUS fetch_memory_map(memory_map_record** record, uint32_t as_table);

#pragma GCC visibility pop

static_assert(sizeof(memory_map_record) == 24);
static_assert(offsetof(memory_map_record, MapKey) == 12);
static_assert(offsetof(memory_map_record, buffer_size) == 16);
