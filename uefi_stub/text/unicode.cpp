/*
 * Converts one character at a time between UTF-16 units, code points and UTF-8 bytes, keeping no
 * state between calls. The readers report through a pointer how many units or bytes they took, at
 * least one even for malformed input, so a loop advancing by that count moves on. The writers
 * return how many they stored and add no terminator.
 */
#include "uefi_stub/text/unicode.h"

namespace {

constexpr uint32_t first_supplementary = 0x10000;

bool is_continuation(unsigned char byte) { return byte >= 0x80 && byte <= 0xBF; }

}  // namespace

uint32_t read_utf16_character(const char16_t* units, unsigned* taken) {
  const uint32_t unit = units[0];
  *taken = 1;
  if (is_high_surrogate(unit) && is_low_surrogate(units[1])) {
    *taken = 2;
    return first_supplementary + ((unit - 0xD800) << 10) + (units[1] - 0xDC00u);
  }
  if (is_high_surrogate(unit) || is_low_surrogate(unit)) return replacement_character;
  return unit;
}

unsigned write_utf16_character(uint32_t code, char16_t* units) {
  if (code < first_supplementary) {
    units[0] = static_cast<char16_t>(code);
    return 1;
  }
  units[0] = static_cast<char16_t>(0xD800 + ((code - first_supplementary) >> 10));
  // The low ten bits need no subtraction, since 0x10000 has none of them set: U+1F600 gives
  // 0xD83D, 0xDE00.
  units[1] = static_cast<char16_t>(0xDC00 + (code & 0x3FF));
  return 2;
}

unsigned encode_utf8(uint32_t code, char* bytes) {
  if (code < 0x80) {
    bytes[0] = static_cast<char>(code);
    return 1;
  }
  if (code < 0x800) {
    bytes[0] = static_cast<char>(0xC0 | (code >> 6));
    bytes[1] = static_cast<char>(0x80 | (code & 0x3F));
    return 2;
  }
  if (code < first_supplementary) {
    bytes[0] = static_cast<char>(0xE0 | (code >> 12));
    bytes[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    bytes[2] = static_cast<char>(0x80 | (code & 0x3F));
    return 3;
  }
  bytes[0] = static_cast<char>(0xF0 | (code >> 18));
  bytes[1] = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
  bytes[2] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
  bytes[3] = static_cast<char>(0x80 | (code & 0x3F));
  return 4;
}

uint32_t decode_utf8(const unsigned char* text, unsigned* consumed) {
  const unsigned char lead = text[0];
  unsigned ones = 0;
  while (ones < 8 && (lead & (0x80u >> ones))) ++ones;

  *consumed = 1;
  if (ones == 0) return lead;
  // One leading 1 bit marks a stray continuation byte; five or more start no valid sequence.
  if (ones < 2 || ones > 4) return lead;

  uint32_t code = lead & (0x7Fu >> ones);
  for (unsigned i = 1; i < ones; ++i) {
    // *consumed is still 1 here, so the bytes after the lead are decoded afresh.
    if (!is_continuation(text[i])) return lead;
    code = (code << 6) | (text[i] & 0x3Fu);
  }
  // Indexed by sequence length, this rejects overlong forms: C0 80 yields 0, below 0x80, so 0xC0
  // is returned alone.
  static constexpr uint32_t shortest_from[5] = {0, 0, 0x80, 0x800, first_supplementary};
  if (code >= 0x110000 || (code >= 0xD800 && code <= 0xDFFF) || code < shortest_from[ones]) {
    return lead;
  }
  *consumed = ones;
  return code;
}
