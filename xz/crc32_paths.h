// The CRC-32's two ways of computing the same value, for the dispatcher (xz_crc32) and for
// tests that must drive each one whatever the CPU. Not part of the decoder's interface.
#pragma once

#include <stddef.h>
#include <stdint.h>

// The reflected polynomial: bit i is the coefficient of x^(31 - i), x^32 left out.
constexpr uint32_t xz_crc32_polynomial = 0xedb88320u;

// A remainder modulo the polynomial, in that bit order, multiplied by x: one step of the
// bitwise CRC.
constexpr uint32_t xz_crc32_times_x(uint32_t remainder) {
  return (remainder >> 1) ^ ((remainder & 1) ? xz_crc32_polynomial : 0u);
}

extern "C" {

// By the tables that xz_crc32_init builds (slicing; A32 assembly in the image). Any CPU,
// any length.
uint32_t xz_crc32_by_table(const uint8_t* buf, size_t size, uint32_t crc);

#ifdef XZ_CRC32_CLMUL
// Whether this CPU has the carry-less multiplication and SSE4.1 that xz_crc32_by_folding needs.
bool xz_crc32_folding_supported(void);

// By carry-less multiplication, 64 bytes a step; short runs and the tail by the tables.
// Only on CPUs for which xz_crc32_folding_supported holds.
uint32_t xz_crc32_by_folding(const uint8_t* buf, size_t size, uint32_t crc);
#endif

}  // extern "C"
