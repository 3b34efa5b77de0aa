// Memory attributes (EFI_MEMORY_RO, EFI_MEMORY_XP, ...) of ranges of memory.
#pragma once

#include <stddef.h>

#include "uefi_stub/firmware/efi/base_types.h"

// Memory attributes (EFI_MEMORY_RO, EFI_MEMORY_XP, ...) of ranges of memory.
struct EFI_MEMORY_ATTRIBUTE_PROTOCOL {
  EFI_STATUS (*GetMemoryAttributes)(EFI_MEMORY_ATTRIBUTE_PROTOCOL* This,
                                    EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length,
                                    UINT64* Attributes);
  EFI_STATUS (*SetMemoryAttributes)(EFI_MEMORY_ATTRIBUTE_PROTOCOL* This,
                                    EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length,
                                    UINT64 Attributes);
  EFI_STATUS (*ClearMemoryAttributes)(EFI_MEMORY_ATTRIBUTE_PROTOCOL* This,
                                      EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length,
                                      UINT64 Attributes);
  static constexpr EFI_GUID guid = {
      0xf4560cf6, 0x40ec, 0x4b4a, {0xa1, 0x92, 0xbf, 0x1d, 0x57, 0xd0, 0xb1, 0x89}};
};

#if defined(__arm__)
// The layout that the firmware of 32-bit Arm expects.
static_assert(sizeof(EFI_MEMORY_ATTRIBUTE_PROTOCOL) == 12);
static_assert(offsetof(EFI_MEMORY_ATTRIBUTE_PROTOCOL, SetMemoryAttributes) == 4);
static_assert(offsetof(EFI_MEMORY_ATTRIBUTE_PROTOCOL, ClearMemoryAttributes) == 8);
#endif
