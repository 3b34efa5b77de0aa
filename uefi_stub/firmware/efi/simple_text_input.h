// The console's key input.
#pragma once

#include <stddef.h>

#include "uefi_stub/firmware/efi/base_types.h"

// Simple text input.
struct EFI_INPUT_KEY {
  UINT16 ScanCode;
  CHAR16 UnicodeChar;
};

struct EFI_SIMPLE_TEXT_INPUT_PROTOCOL {
  EFI_STATUS (*Reset)(EFI_SIMPLE_TEXT_INPUT_PROTOCOL* This, BOOLEAN ExtendedVerification);
  EFI_STATUS (*ReadKeyStroke)(EFI_SIMPLE_TEXT_INPUT_PROTOCOL* This, EFI_INPUT_KEY* Key);
  EFI_EVENT WaitForKey;
  static constexpr EFI_GUID guid = {
      0x387477c1, 0x69c7, 0x11d2, {0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};
};

#if defined(__arm__)
// The layout that the firmware of 32-bit Arm expects.
static_assert(sizeof(EFI_INPUT_KEY) == 4 && offsetof(EFI_INPUT_KEY, UnicodeChar) == 2);
static_assert(sizeof(EFI_SIMPLE_TEXT_INPUT_PROTOCOL) == 12);
static_assert(offsetof(EFI_SIMPLE_TEXT_INPUT_PROTOCOL, ReadKeyStroke) == 4);
static_assert(offsetof(EFI_SIMPLE_TEXT_INPUT_PROTOCOL, WaitForKey) == 8);
#endif
