// Fuzzer for the load-options conversion: arbitrary UTF-16 units of any byte size (odd ones
// included), an allocation that may fail. Checks: no access outside the options or the
// result, the options unchanged, nothing else left allocated, and the command line that
// the options' text gives: a result block of exactly length + 1 bytes holding the text up to
// its first zero unit or line feed, in UTF-8, cut at the last unquoted blank with the error
// message when it needs 1024 bytes or more.
#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/fake_uefi/fake_firmware.h"
#include "tests/uefi_text/measurement_recorder.h"
#include "uefi_stub/io/load_options.h"

namespace {

void require(bool condition, const char* what = "") {
  if (condition) return;
  fprintf(stderr, "load options: %s\n", what);
  abort();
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

// The command line worked out on whole characters, the other way round from the stub
// (the text converted first, then cut): its bytes, the length that the size counts and
// whether it was cut.
struct expected_command_line {
  std::string text;
  int32_t length;  // what the size counts, without the NUL
  bool cut;
};

void append_utf8(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out += char(code);
  } else if (code < 0x800) {
    out += char(0xC0 | (code >> 6));
    out += char(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += char(0xE0 | (code >> 12));
    out += char(0x80 | ((code >> 6) & 0x3F));
    out += char(0x80 | (code & 0x3F));
  } else {
    out += char(0xF0 | (code >> 18));
    out += char(0x80 | ((code >> 12) & 0x3F));
    out += char(0x80 | ((code >> 6) & 0x3F));
    out += char(0x80 | (code & 0x3F));
  }
}

bool blank_for_cut(uint32_t code) { return code == ' ' || (code >= 0x09 && code <= 0x0D); }

expected_command_line expected_from(const uint8_t* bytes, size_t size) {
  const size_t n = size / 2;
  auto unit = [&](size_t i) { return uint32_t(bytes[2 * i]) | (uint32_t(bytes[2 * i + 1]) << 8); };
  // The characters of the text, each with where its UTF-8 bytes end; a high surrogate that is
  // not followed by a low one becomes U+FFFD but, as the last character that fits, needs the
  // room of a pair.
  std::string utf8;
  std::vector<size_t> ends;
  std::vector<bool> lone_high;
  std::vector<uint32_t> codes;
  for (size_t i = 0; i < n; ++i) {
    uint32_t u = unit(i);
    if (u == 0 || u == '\n') break;
    bool high_alone = false;
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 == n) break;  // a high surrogate as the very last unit gives nothing
      const uint32_t next = unit(i + 1);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        u = 0x10000 + ((u - 0xD800) << 10) + (next - 0xDC00);
        ++i;
      } else {
        u = 0xFFFD;
        high_alone = true;
      }
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      u = 0xFFFD;
    }
    append_utf8(utf8, u);
    ends.push_back(utf8.size());
    lone_high.push_back(high_alone);
    codes.push_back(u);
  }

  expected_command_line e{utf8, int32_t(utf8.size()), false};
  size_t kept = codes.size();
  if (utf8.size() >= 1024) {
    // Cut where the last unquoted blank stands among the characters up to the one that
    // reaches byte 1024.
    e.cut = true;
    e.length = 0;
    kept = 0;
    bool quoting = false;
    for (size_t k = 0; k < codes.size(); ++k) {
      if (codes[k] == '"') quoting = !quoting;
      if (!quoting && blank_for_cut(codes[k])) {
        e.length = int32_t(k == 0 ? 0 : ends[k - 1]);
        kept = k;
      }
      if (ends[k] >= 1024) break;
    }
  }
  if (kept > 0 && lone_high[kept - 1]) --kept;
  e.text = utf8.substr(0, kept == 0 ? 0 : ends[kept - 1]);
  return e;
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

  const expected_command_line expected = expected_from(reference.data(), size);
  const std::u16string message =
      utf16("Command line is too long: truncated to " + std::to_string(expected.length) + " bytes");
  require((firmware.console_text().find(message) != std::u16string::npos) == expected.cut,
          "the too-long message and the cut");
  require(expected.cut || firmware.console_chunks.empty(), "a message without a cut");
  if (fail_allocation) {
    require(command_line == nullptr && reported == -1);
  } else {
    require(command_line != nullptr);
    require(firmware.pool.size() == 1);
    const pool_block& block = firmware.pool.at(command_line);
    require(reported == expected.length + 1, "the size");
    require(block.size == static_cast<UINTN>(reported));
    const size_t length = strnlen(command_line, block.size);
    require(length < block.size);
    require(valid_utf8(reinterpret_cast<unsigned char*>(command_line), length));
    require(std::string(command_line, length) == expected.text, "the text");
    require(firmware.boot_services.FreePool(command_line) == EFI_SUCCESS);
  }
  require(firmware.pool.empty());
  require(measurements.calls.size() == (size != 0 ? 1u : 0u));
  free(options);
  return 0;
}
