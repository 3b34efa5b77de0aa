// The stub's formatter: vsnprintf and snprintf with the standard storage contract (the
// full length is returned, as much as fits is stored, the stored text is terminated), the
// conversions d i u o x X p c s, %lc and %ls for UTF-16 text converted to UTF-8, and no
// division anywhere. Where it differs from the C library on purpose:
// - %#x, %#X and %#p print the prefix whenever a digit is printed, the value 0 included;
// - %p takes a 32-bit value and prints at least 8 digits;
// - %lc takes one UTF-16 unit; a lone surrogate in %ls/%lc becomes U+FFFD;
// - 'l' means 32 bits, 'll' 64 bits; an unknown conversion ends the output there;
// - a multi-byte character of wide text is stored whole or not at all.
//
// In host tests the two entry points are named boot_vsnprintf and boot_snprintf, so that
// the host C library's routines stay available for comparison.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

// Everything declared here lives in the image itself: reached relative to the PC, not
// through a GOT.
#pragma GCC visibility push(hidden)

#if __STDC_HOSTED__
#define STUB_FORMAT_ROUTINE(name) boot_##name
#else
#define STUB_FORMAT_ROUTINE(name) name
#endif

extern "C" {
int STUB_FORMAT_ROUTINE(vsnprintf)(char* buffer, size_t size, const char* format,
                                    va_list arguments);
int STUB_FORMAT_ROUTINE(snprintf)(char* buffer, size_t size, const char* format, ...);
}

// "0123456789ABCDEF"; bit 0x20 turns an entry into lower case and leaves the digits as they are.
extern const char hex_digit_table[17];

// A field width or precision at the cursor: decimal digits (value * 10 + digit, wrapping at
// 32 bits) or '*' for the next int argument. Anything else gives 0 and leaves the cursor.
int read_field_number(const char** cursor, va_list* arguments);

// Writes the four decimal digits of x mod 10000 into the four bytes before end and returns
// x / 10000, computed as a multiplication and a shift: exact for x below 1128862041, which
// is above every group value that the decimal conversion produces.
uint32_t emit_low_four_digits(char* end, uint32_t x);

// Writes the four decimal digits of v (below 10000), leading zeros included, before end.
void emit_four_digits(char* end, uint32_t v);

#pragma GCC visibility pop
