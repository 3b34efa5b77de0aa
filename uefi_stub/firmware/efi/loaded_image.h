// What the firmware knows about a loaded image: where it came from and its load options.
#pragma once

#include <stddef.h>

#include "uefi_stub/firmware/efi/tables.h"

struct EFI_LOADED_IMAGE_PROTOCOL {
  UINT32 Revision;
  EFI_HANDLE ParentHandle;
  EFI_SYSTEM_TABLE* SystemTable;
  EFI_HANDLE DeviceHandle;
  EFI_DEVICE_PATH_PROTOCOL* FilePath;
  void* Reserved;
  UINT32 LoadOptionsSize;
  void* LoadOptions;
  void* ImageBase;
  UINT64 ImageSize;
  EFI_MEMORY_TYPE ImageCodeType;
  EFI_MEMORY_TYPE ImageDataType;
  EFI_STATUS (*Unload)(EFI_HANDLE ImageHandle);
  static constexpr EFI_GUID guid = {
      0x5b1b31a1, 0x9562, 0x11d2, {0x8e, 0x3f, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};
};

#if defined(__arm__)
// The layout that the firmware of 32-bit Arm expects.
static_assert(sizeof(EFI_LOADED_IMAGE_PROTOCOL) == 64);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, ParentHandle) == 4);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, SystemTable) == 8);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, DeviceHandle) == 12);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, FilePath) == 16);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, Reserved) == 20);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, LoadOptionsSize) == 24);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, LoadOptions) == 28);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, ImageBase) == 32);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, ImageSize) == 40);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, ImageCodeType) == 48);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, ImageDataType) == 52);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, Unload) == 56);
#endif
