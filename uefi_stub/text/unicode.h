// UTF-16 as the firmware speaks it and UTF-8 as the stub keeps its text: the one place that
// knows surrogate pairs and the shape of a UTF-8 sequence. Used by the formatter (%ls), the
// load-option reader (measuring the command line) and the console (UTF-8 to UCS-2).
#pragma once

#include <stdint.h>

// Everything declared here lives in the image itself: reached relative to the PC, not
// through a GOT.
#pragma GCC visibility push(hidden)

// What a lone surrogate becomes.
constexpr uint32_t replacement_character = 0xFFFD;

constexpr bool is_high_surrogate(uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
constexpr bool is_low_surrogate(uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The UTF-8 length of a code point below 0x110000: 1, 2, 3 or 4 bytes.
constexpr unsigned utf8_length(uint32_t code) {
  return code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
}

// The character that starts at units[0]: a surrogate pair as its code point (then *taken is
// 2), a lone surrogate as U+FFFD, any other unit as itself. units[1] is read only after a
// high surrogate, so a NUL-terminated text is never read past its terminator.
uint32_t read_utf16_character(const char16_t* units, unsigned* taken);

// Writes code (below 0x110000, no surrogate) as one unit or as a surrogate pair; returns 1
// or 2.
unsigned write_utf16_character(uint32_t code, char16_t* units);

// Writes the UTF-8 encoding of code (below 0x110000) into bytes; returns utf8_length(code).
unsigned encode_utf8(uint32_t code, char* bytes);

// One character of UTF-8 at text: the shortest valid encoding of a scalar value (then
// *consumed is its length), or else the first byte alone as U+0080..U+00FF (*consumed 1).
// Never reads past a NUL, which is no continuation byte.
uint32_t decode_utf8(const unsigned char* text, unsigned* consumed);

#pragma GCC visibility pop
