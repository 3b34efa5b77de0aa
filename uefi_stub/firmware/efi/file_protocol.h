// Files: the simple file system, open files and their information.
#pragma once

#include <stddef.h>

#include "uefi_stub/firmware/efi/base_types.h"

constexpr UINT64 EFI_FILE_MODE_READ = 0x1;

struct EFI_FILE_PROTOCOL {
  UINT64 Revision;
  EFI_STATUS (*Open)(EFI_FILE_PROTOCOL* This, EFI_FILE_PROTOCOL** NewHandle,
                     const CHAR16* FileName, UINT64 OpenMode, UINT64 Attributes);
  EFI_STATUS (*Close)(EFI_FILE_PROTOCOL* This);
  EFI_STATUS (*Delete)(EFI_FILE_PROTOCOL* This);
  EFI_STATUS (*Read)(EFI_FILE_PROTOCOL* This, UINTN* BufferSize, void* Buffer);
  EFI_STATUS (*Write)(EFI_FILE_PROTOCOL* This, UINTN* BufferSize, const void* Buffer);
  EFI_STATUS (*GetPosition)(EFI_FILE_PROTOCOL* This, UINT64* Position);
  EFI_STATUS (*SetPosition)(EFI_FILE_PROTOCOL* This, UINT64 Position);
  EFI_STATUS (*GetInfo)(EFI_FILE_PROTOCOL* This, const EFI_GUID* InformationType,
                        UINTN* BufferSize, void* Buffer);
  EFI_STATUS (*SetInfo)(EFI_FILE_PROTOCOL* This, const EFI_GUID* InformationType,
                        UINTN BufferSize, const void* Buffer);
  EFI_STATUS (*Flush)(EFI_FILE_PROTOCOL* This);
};

struct EFI_SIMPLE_FILE_SYSTEM_PROTOCOL {
  UINT64 Revision;
  EFI_STATUS (*OpenVolume)(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* This, EFI_FILE_PROTOCOL** Root);
  static constexpr EFI_GUID guid = {
      0x964e5b22, 0x6459, 0x11d2, {0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};
};

// The fixed part of the file information that GetInfo returns; the UTF-16 FileName follows
// it directly. The guid is the information type to ask GetInfo for.
struct EFI_FILE_INFO {
  UINT64 Size;
  UINT64 FileSize;
  UINT64 PhysicalSize;
  EFI_TIME CreateTime;
  EFI_TIME LastAccessTime;
  EFI_TIME ModificationTime;
  UINT64 Attribute;
  static constexpr EFI_GUID guid = {
      0x09576e92, 0x6d3f, 0x11d2, {0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};
};
static_assert(sizeof(EFI_FILE_INFO) == 80 && offsetof(EFI_FILE_INFO, FileSize) == 8);
constexpr UINT64 EFI_FILE_DIRECTORY = 0x10;  // EFI_FILE_INFO Attribute bit of a directory

// GetInfo for the information type Info into a buffer of *size bytes.
template <typename Info>
EFI_STATUS get_file_info(EFI_FILE_PROTOCOL* file, UINTN* size, void* buffer) {
  constexpr EFI_GUID guid = Info::guid;
  return file->GetInfo(file, &guid, size, buffer);
}

#if defined(__arm__)
// The layout that the firmware of 32-bit Arm expects.
static_assert(sizeof(EFI_FILE_PROTOCOL) == 48);
static_assert(offsetof(EFI_FILE_PROTOCOL, Open) == 8);
static_assert(offsetof(EFI_FILE_PROTOCOL, Close) == 12);
static_assert(offsetof(EFI_FILE_PROTOCOL, Read) == 20);
static_assert(offsetof(EFI_FILE_PROTOCOL, GetInfo) == 36);
static_assert(offsetof(EFI_FILE_PROTOCOL, Flush) == 44);
static_assert(sizeof(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL) == 16);
static_assert(offsetof(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL, OpenVolume) == 8);
static_assert(offsetof(EFI_FILE_INFO, CreateTime) == 24);
static_assert(offsetof(EFI_FILE_INFO, Attribute) == 72);
#endif
