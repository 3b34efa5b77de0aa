// Fuzzer for the scan of the load options for "initrd=" names and the loading of what they
// name: arbitrary UTF-16 options (odd byte counts included) over a volume with a few files,
// with or without the text-to-device-path converter, and a page allocation that may fail.
// Checks: no access outside the options, the block or the fake's buffers; on success the
// block holds exactly the opened files back to back; on every outcome no handle is left
// open and nothing but the returned block is held.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tests/fake_uefi/file_system.h"
#include "tests/uefi_io/io_machine.h"
#include "uefi_stub/io/file_loading.h"

namespace {

void require(bool condition) {
  if (!condition) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t flags = data[0];
  ++data;
  --size;

  io_machine fw;
  fake_volume& volume = add_image_volume(fw);
  volume.files[u"a"].bytes = std::vector<uint8_t>(5000, 0xa1);
  volume.files[u"b"].bytes = std::vector<uint8_t>(10, 0xb2);
  volume.files[u"EFI\\c"].bytes = std::vector<uint8_t>(4096, 0xc3);
  volume.files[u"e"].bytes = {};
  if (flags & 1) offer_text_to_path(fw);
  if (flags & 2) fw.fail(service::AllocatePages, 1 + (flags >> 4), EFI_OUT_OF_RESOURCES);

  // The options in a block of exactly their size, so a read beyond them is caught.
  uint8_t* options = static_cast<uint8_t*>(malloc(size == 0 ? 1 : size));
  if (size != 0) memcpy(options, data, size);
  fw.loaded_image.LoadOptions = size == 0 ? nullptr : options;
  fw.loaded_image.LoadOptionsSize = static_cast<uint32_t>(size);

  uint32_t address = 0x1234, loaded = 0x5678;
  const EFI_STATUS status = load_files_from_option(&fw.loaded_image, u"initrd=", 14, 0xffffffff,
                                                   0xffffffff, &address, &loaded);
  require(memcmp(options, data, size) == 0);
  require(volume.open_handles() == 0);
  require(fw.pool.size() == 0);
  if (status == EFI_SUCCESS) {
    std::vector<uint8_t> expected;
    for (const auto& name : volume.opened_names) {
      const auto& bytes = volume.files.at(name).bytes;
      expected.insert(expected.end(), bytes.begin(), bytes.end());
    }
    require(loaded == expected.size() && loaded != 0);
    require(memcmp(fake_pointer(address), expected.data(), loaded) == 0);
    require(fw.allocated_page_bytes() == ((loaded + 4095u) & ~4095u));
    fw.boot_services.FreePages(address, (loaded + 4095) / 4096);
  } else if (status == EFI_NOT_READY) {
    require(address == 0 && loaded == 0);
  } else {
    require(address == 0x1234 && loaded == 0x5678);
  }
  require(fw.allocated_page_bytes() == 0);
  free(options);
  return 0;
}
