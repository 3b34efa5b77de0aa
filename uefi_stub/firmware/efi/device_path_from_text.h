// The converter of device paths in text form.
#pragma once

#include <stddef.h>

#include "uefi_stub/firmware/efi/base_types.h"

struct EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL {
  EFI_DEVICE_PATH_PROTOCOL* (*ConvertTextToDeviceNode)(const CHAR16* TextDeviceNode);
  EFI_DEVICE_PATH_PROTOCOL* (*ConvertTextToDevicePath)(const CHAR16* TextDevicePath);
  static constexpr EFI_GUID guid = {
      0x05c99a21, 0xc70f, 0x4ad2, {0x8a, 0x5f, 0x35, 0xdf, 0x33, 0x43, 0xf5, 0x1e}};
};

#if defined(__arm__)
// The layout that the firmware of 32-bit Arm expects.
static_assert(sizeof(EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL) == 8);
static_assert(offsetof(EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL, ConvertTextToDevicePath) == 4);
#endif
