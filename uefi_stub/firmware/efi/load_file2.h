// A provider of one file behind a device path (the initial RAM disk's).
#pragma once

#include <stddef.h>

#include "uefi_stub/firmware/efi/base_types.h"

struct EFI_LOAD_FILE2_PROTOCOL {
  EFI_STATUS (*LoadFile)(EFI_LOAD_FILE2_PROTOCOL* This, EFI_DEVICE_PATH_PROTOCOL* FilePath,
                         BOOLEAN BootPolicy, UINTN* BufferSize, void* Buffer);
  static constexpr EFI_GUID guid = {
      0x4006c0c1, 0xfcb3, 0x403e, {0x99, 0x6d, 0x4a, 0x6c, 0x87, 0x24, 0xe0, 0x6d}};
};

#if defined(__arm__)
// The layout that the firmware of 32-bit Arm expects.
static_assert(sizeof(EFI_LOAD_FILE2_PROTOCOL) == 4);
#endif
