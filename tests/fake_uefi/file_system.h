// Simple file system volumes with files, each volume on a handle of its own with a device
// path. Open files keep their read position and must be closed. A file may refuse to open,
// to give its information or to be read, claim a size other than its own, deliver its bytes
// a few at a time, or be a directory.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/fake_uefi/device_path.h"
#include "uefi_stub/firmware/efi.h"

class fake_firmware;
struct fake_volume;

struct fake_file_data {
  std::vector<uint8_t> bytes;
  uint64_t reported_size = UINT64_MAX;  // FileSize from GetInfo; all ones: the real size
  UINT64 attribute = 0;                 // EFI_FILE_DIRECTORY (0x10) makes it a directory
  EFI_STATUS open_status = EFI_SUCCESS;
  EFI_STATUS info_status = EFI_SUCCESS;
  EFI_STATUS read_status = EFI_SUCCESS;
  size_t read_chunk = SIZE_MAX;  // most bytes one Read delivers
};

// An open file (or the root directory) of a volume.
struct fake_file_handle {
  EFI_FILE_PROTOCOL protocol{};  // first: the protocol pointer is the handle
  fake_volume* volume = nullptr;
  fake_file_data* data = nullptr;  // null for the root
  size_t position = 0;
  bool open = true;
};

struct fake_volume {
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL protocol{};  // first: the protocol pointer is the volume
  fake_firmware* firmware = nullptr;
  EFI_HANDLE handle = nullptr;
  std::map<std::u16string, fake_file_data> files;
  EFI_STATUS open_volume_status = EFI_SUCCESS;
  unsigned open_volume_calls = 0;
  std::vector<std::u16string> opened_names;  // every name given to Open, in order
  std::vector<std::unique_ptr<fake_file_handle>> handles;
  unsigned open_handles() const;
};

// A volume on a new handle with the given device path.
fake_volume& add_volume(fake_firmware& firmware, path_bytes device_path);
// The volume that the image was loaded from: on a device of its own (hardware node 1),
// which becomes the loaded image's DeviceHandle.
fake_volume& add_image_volume(fake_firmware& firmware);
