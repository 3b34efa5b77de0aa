// Fuzzer for the load-options conversion: arbitrary UTF-16 units of any byte size (odd ones
// included), an allocation that may fail. Checks: no access outside the options or the
// result, the options unchanged, a result block of exactly length + 1 bytes holding valid
// UTF-8 of at most 1023 bytes without a line feed, and nothing else left allocated.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tests/fake_uefi/fake_firmware.h"
#include "tests/uefi_text/measurement_recorder.h"
#include "uefi_stub/load_options.h"

namespace {

void require(bool condition) {
  if (!condition) abort();
}

// Strict UTF-8: shortest forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(const unsigned char* text, size_t length) {
  for (size_t i = 0; i < length;) {
    const unsigned char lead = text[i];
    unsigned count = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
    if (count == 0 || i + count > length) return false;
    uint32_t code = count == 1 ? lead : lead & (0x7F >> count);
    for (unsigned k = 1; k < count; ++k) {
      if ((text[i + k] & 0xC0) != 0x80) return false;
      code = (code << 6) | (text[i + k] & 0x3F);
    }
    static const uint32_t shortest[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < shortest[count] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += count;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool fail_allocation = data[0] == 0xFF;
  ++data;
  --size;

  fake_firmware firmware;
  measurement_recorder measurements;
  if (fail_allocation) firmware.fail(service::allocate_pool, 1, EFI_OUT_OF_RESOURCES);

  // The options in a block of exactly their size, so any read beyond them is caught.
  std::vector<uint8_t> reference(data, data + size);
  char16_t* options = static_cast<char16_t*>(malloc(size == 0 ? 1 : size));
  if (size != 0) memcpy(options, data, size);
  EFI_LOADED_IMAGE_PROTOCOL image{};
  image.LoadOptions = size == 0 ? nullptr : options;
  image.LoadOptionsSize = static_cast<uint32_t>(size);

  int32_t reported = -1;
  char* command_line = load_options_to_utf8(&image, &reported);
  require(size == 0 || memcmp(options, reference.data(), size) == 0);

  if (fail_allocation) {
    require(command_line == nullptr && reported == -1);
  } else {
    require(command_line != nullptr);
    require(firmware.pool.size() == 1);
    const pool_block& block = firmware.pool.at(command_line);
    require(reported >= 1 && reported <= 1024);
    require(block.size == static_cast<UINTN>(reported));
    const size_t length = strnlen(command_line, block.size);
    require(length < block.size);
    require(valid_utf8(reinterpret_cast<unsigned char*>(command_line), length));
    require(memchr(command_line, '\n', length) == nullptr);
    require(firmware.boot_services.FreePool(command_line) == EFI_SUCCESS);
  }
  require(firmware.pool.empty());
  require(measurements.calls.size() == (size != 0 ? 1u : 0u));
  free(options);
  return 0;
}
