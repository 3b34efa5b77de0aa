// CRC-32 of the XZ format by carry-less multiplication (x86-64 hosts with pclmulqdq).
//
// Sixteen bytes of the message in a register are a polynomial of degree below 128 in the
// CRC's bit order: bit k of the register (bit 0 = the first byte's lowest bit) is the
// coefficient of x^(127 - k). The message's CRC is the message times x^32 modulo P, so only
// the message modulo P counts: a block d bits ahead of another one may be multiplied by x^d,
// reduced, and added to that one. Four blocks are carried 64 bytes on at a time (four
// independent chains of multiplications), then folded into one, which the table code
// finishes together with the last bytes.
//
// Carrying a block: its first 64-bit half H stands for H * x^64, its second half L for L.
// pclmulqdq of a half (bit i = coefficient of x^(63 - i)) and a remainder modulo P kept in
// the low 32 bits of the other operand (bit j = coefficient of x^(31 - j)) gives bits i + j
// for x^(94 - i - j): read as a block, the product times x^33. So H and L are multiplied by
// x^(d + 64 - 33) and x^(d - 33) modulo P; the products have degree below 128.
#include <immintrin.h>

#include "xz/crc32_paths.h"

namespace {

// x^k modulo P, in the CRC's bit order (x^0 is the top bit).
constexpr uint32_t x_power_mod(unsigned k) {
  uint32_t remainder = 0x80000000u;
  for (; k != 0; --k) remainder = xz_crc32_times_x(remainder);
  return remainder;
}

// The multipliers that carry a block's first and second half `bits` further on.
struct fold_constants {
  uint64_t first_half;
  uint64_t second_half;
};

constexpr fold_constants carried_by(unsigned bits) {
  return {x_power_mod(bits + 64 - 33), x_power_mod(bits - 33)};
}

constexpr fold_constants by_64_bytes = carried_by(512);  // one of four blocks onto its next
constexpr fold_constants by_16_bytes = carried_by(128);  // a block onto the one behind it

#define CLMUL_TARGET __attribute__((target("pclmul,sse4.1")))

CLMUL_TARGET inline __m128i constants_of(fold_constants k) {
  return _mm_set_epi64x(static_cast<long long>(k.second_half), static_cast<long long>(k.first_half));
}

CLMUL_TARGET inline __m128i load(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// block carried on by the constants, added to the block it lands on.
CLMUL_TARGET inline __m128i fold(__m128i block, __m128i constants, __m128i onto) {
  const __m128i first = _mm_clmulepi64_si128(block, constants, 0x00);
  const __m128i second = _mm_clmulepi64_si128(block, constants, 0x11);
  return _mm_xor_si128(_mm_xor_si128(first, second), onto);
}

}  // namespace

extern "C" bool xz_crc32_folding_supported(void) {
  return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
}

extern "C" CLMUL_TARGET uint32_t xz_crc32_by_folding(const uint8_t* buf, size_t size, uint32_t crc) {
  if (size < 64) return xz_crc32_by_table(buf, size, crc);
  // The running CRC (inverted, as the table code keeps it) adds to the message's first 32 bits.
  __m128i b0 = _mm_xor_si128(load(buf), _mm_cvtsi32_si128(static_cast<int>(~crc)));
  __m128i b1 = load(buf + 16);
  __m128i b2 = load(buf + 32);
  __m128i b3 = load(buf + 48);
  buf += 64;
  size -= 64;
  const __m128i four = constants_of(by_64_bytes);
  while (size >= 64) {
    b0 = fold(b0, four, load(buf));
    b1 = fold(b1, four, load(buf + 16));
    b2 = fold(b2, four, load(buf + 32));
    b3 = fold(b3, four, load(buf + 48));
    buf += 64;
    size -= 64;
  }
  const __m128i one = constants_of(by_16_bytes);
  b3 = fold(fold(fold(b0, one, b1), one, b2), one, b3);
  for (; size >= 16; buf += 16, size -= 16) b3 = fold(b3, one, load(buf));
  // The block's remainder is the table code's CRC of its 16 bytes from a zero state (an
  // inverted ~0); the remaining bytes continue from there.
  alignas(16) uint8_t last[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(last), b3);
  return xz_crc32_by_table(buf, size, xz_crc32_by_table(last, sizeof last, ~0u));
}
