// The marker protocol of a console output device.
#pragma once

#include "uefi_stub/firmware/efi/base_types.h"

// Console-out device: a marker protocol on the handle of a console output device. Only its
// presence on a handle is tested (EFI_CONSOLE_OUT_DEVICE_GUID).
struct EFI_CONSOLE_OUT_DEVICE_PROTOCOL {
  static constexpr EFI_GUID guid = {
      0xd3b36f2c, 0xd551, 0x11d4, {0x9a, 0x46, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d}};
};
