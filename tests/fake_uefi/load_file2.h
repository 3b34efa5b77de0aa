// A load-file-2 provider of the initial RAM disk, on the handle of the initrd media device
// path. Its size query may answer other than EFI_BUFFER_TOO_SMALL or announce fewer bytes
// than it has, and a load may report another count than it wrote.
#pragma once

#include <cstdint>
#include <vector>

#include "tests/fake_uefi/device_path.h"
#include "uefi_stub/firmware/efi.h"

class fake_firmware;

struct fake_load_file2 {
  EFI_LOAD_FILE2_PROTOCOL protocol{};  // first: the protocol pointer is the object
  fake_firmware* firmware = nullptr;
  EFI_HANDLE handle = nullptr;
  std::vector<uint8_t> bytes;
  EFI_STATUS size_query_status = EFI_BUFFER_TOO_SMALL;  // with the size written
  size_t delivered = SIZE_MAX;  // bytes a load reports; all ones: every byte
  // Bytes the size query reports; all ones: every byte. A provider that announces fewer than
  // it has (the initrd grew between the calls) still answers the load with success: it fills
  // the buffer it got and reports `delivered` bytes as if it had written them all.
  size_t announced = SIZE_MAX;
  std::vector<path_bytes> paths;  // the FilePath of every call
};

fake_load_file2& offer_initrd(fake_firmware& firmware, std::vector<uint8_t> bytes);
