// Character classes of the 256 byte values (Latin-1), one class byte each.
#pragma once

#include <stdint.h>

enum ctype_class : uint8_t {
  ctype_upper = 0x01,       // A-Z, 0xc0-0xd6, 0xd8-0xde
  ctype_lower = 0x02,       // a-z, 0xdf-0xf6, 0xf8-0xff
  ctype_digit = 0x04,       // 0-9
  ctype_control = 0x08,     // 0x00-0x1f, 0x7f
  ctype_punct = 0x10,       // printable non-alphanumerics
  ctype_space = 0x20,       // TAB, LF, VT, FF, CR, space, 0xa0
  ctype_hex_letter = 0x40,  // A-F, a-f
  ctype_hard_space = 0x80,  // space and 0xa0
};

// Read-only and hidden: code that runs before the GOT fix-up reaches it relative to the
// program counter, even from files compiled with default visibility.
extern "C" __attribute__((visibility("hidden"))) const uint8_t ctype_table[256];

inline bool ctype_has(unsigned char byte, uint8_t classes) {
  return (ctype_table[byte] & classes) != 0;
}
