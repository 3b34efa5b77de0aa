// Text-to-number conversion with base detection, and blank skipping, as the stub's option
// readers use them. Nothing here allocates, fails or touches a global but ctype_table.
#pragma once

#include <stdint.h>

extern "C" {
// Reads an unsigned number: no sign and no leading blanks. Base 0 picks 16 for "0x"/"0X"
// followed by a hexadecimal digit (the prefix is skipped), 8 for another leading 0, else 10;
// base 16 skips a leading "0x"/"0X" unconditionally. Digits are taken while their worth is
// below the base; the value wraps at 64 bits. *end (when end is not null) receives the first
// byte not taken, which is where the digits would begin when there is none.
uint64_t text_to_u64(const char* text, char** end, unsigned int base);

// A leading '-' negates the low 32 bits of text_to_u64 of the rest; otherwise those bits.
int32_t text_to_long(const char* text, char** end, unsigned int base);

// The first byte of text that is not a blank (ctype_space); the NUL ends the walk.
char* skip_whitespace(const char* text);
}
