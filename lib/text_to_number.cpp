/*
 * Parses the leading digits of a text up to the first byte that is no digit in the base, with the
 * signed parser negating what the unsigned one returns and leading white space left to a separate
 * helper.
 */
#include "lib/text_to_number.h"

#include "lib/ctype_table.h"

namespace {

bool is_hex_digit(unsigned char byte) { return ctype_has(byte, ctype_digit | ctype_hex_letter); }

bool is_x(char byte) { return byte == 'x' || byte == 'X'; }

// Worth of a digit byte: 0-9 for the decimal digits, 10-15 for a-f and A-F.
unsigned int digit_worth(unsigned char byte) {
  if (ctype_has(byte, ctype_digit)) return byte - '0';
  // Setting bit 0x20 folds capitals onto small letters: 'C' (0x43) becomes 'c', worth 12. The byte
  // must already have passed is_hex_digit.
  return (byte | 0x20) - 'a' + 10;
}

}  // namespace

extern "C" uint64_t text_to_u64(const char* text, char** end, unsigned int base) {
  if (base == 0) {
    // Without a hex digit after the "0x", the text is read as octal: "0xg" gives 0 and stops at
    // the 'x'.
    if (text[0] == '0' && is_x(text[1]) && is_hex_digit(static_cast<unsigned char>(text[2]))) {
      base = 16;
      text += 2;
    } else if (text[0] == '0') {
      base = 8;
    } else {
      base = 10;
    }
  } else if (base == 16 && text[0] == '0' && is_x(text[1])) {
    text += 2;
  }

  uint64_t value = 0;
  for (;; ++text) {
    const auto byte = static_cast<unsigned char>(*text);
    if (!is_hex_digit(byte)) break;
    const unsigned int worth = digit_worth(byte);
    if (worth >= base) break;
    // Overflow wraps modulo 2^64 and is not reported.
    value = value * base + worth;
  }
  if (end) *end = const_cast<char*>(text);
  return value;
}

extern "C" int32_t text_to_long(const char* text, char** end, unsigned int base) {
  if (*text == '-') {
    const auto magnitude = static_cast<uint32_t>(text_to_u64(text + 1, end, base));
    // Negating in unsigned arithmetic avoids signed overflow for a magnitude of 0x80000000.
    return static_cast<int32_t>(0u - magnitude);
  }
  return static_cast<int32_t>(static_cast<uint32_t>(text_to_u64(text, end, base)));
}

extern "C" char* skip_whitespace(const char* text) {
  while (ctype_has(static_cast<unsigned char>(*text), ctype_space)) ++text;
  return const_cast<char*>(text);
}
