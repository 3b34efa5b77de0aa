// CRC-32 of the XZ format: reflected, polynomial 0xedb88320.
//
// xz_crc32_table is the byte-at-a-time table that the glue has built. Long runs go eight
// bytes a step ("slicing"; sixteen on hosts): seven (fifteen) more tables give the CRC of a
// byte followed by 1 to 7 (15) zero bytes, so that the lookups are independent of each other
// instead of a chain. xz_crc32_init builds them too, into the BSS: in read-only data they
// would be 7 KiB of the image. In the image the eight-byte steps are crc32_a32.S; on x86-64
// hosts xz_crc32 folds by carry-less multiplication where the CPU can (crc32_clmul.cpp).
#include "xz/crc32_paths.h"
#include "xz/xz.h"

namespace {

#ifdef XZ_A32_CRC_BLOCKS
constexpr int slice_bytes = 8;
#else
constexpr int slice_bytes = 16;
#endif

// slices[k - 1][i]: byte i followed by k zero bytes.
uint32_t slices[slice_bytes - 1][256];

constexpr uint32_t byte_crc(uint32_t c) {
  for (int bit = 0; bit < 8; ++bit) c = xz_crc32_times_x(c);
  return c;
}

using aligned_word = uint32_t __attribute__((may_alias));

}  // namespace

#ifdef XZ_A32_CRC_BLOCKS
extern "C" uint32_t xz_crc32_blocks(uint32_t crc, const uint8_t* words, size_t count, const uint32_t* table,
                                    const uint32_t (*slice_tables)[256]);
#endif

extern "C" void xz_crc32_init(void) {
  for (uint32_t i = 0; i < 256; ++i) xz_crc32_table[i] = byte_crc(i);
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = xz_crc32_table[i];
    for (int k = 0; k < slice_bytes - 1; ++k) {
      c = (c >> 8) ^ xz_crc32_table[c & 0xff];
      slices[k][i] = c;
    }
  }
}

extern "C" uint32_t xz_crc32_by_table(const uint8_t* buf, size_t size, uint32_t crc) {
  // One table address for the whole run: the table is reached through the GOT in the image.
  const uint32_t* t0 = xz_crc32_table;
  const uint32_t(*t)[256] = slices;
  crc = ~crc;
  // Bytes one by one up to a word boundary, then aligned words (no unaligned accesses).
  while (size != 0 && (reinterpret_cast<uintptr_t>(buf) & 3) != 0) {
    crc = t0[(crc ^ *buf++) & 0xff] ^ (crc >> 8);
    --size;
  }
#ifdef XZ_A32_CRC_BLOCKS
  if (size >= 8) {
    crc = xz_crc32_blocks(crc, buf, size / 8, t0, t);
    buf += size & ~size_t(7);
    size &= 7;
  }
#else
  // The CRC of 16 bytes: each byte's table is the one for the count of bytes behind it.
  const auto lookups = [t](uint32_t word, int behind) {
    return t[behind + 2][word & 0xff] ^ t[behind + 1][(word >> 8) & 0xff] ^ t[behind][(word >> 16) & 0xff] ^
           (behind == 0 ? xz_crc32_table[word >> 24] : t[behind - 1][word >> 24]);
  };
  while (size >= 16) {
    const uint32_t w0 = crc ^ *reinterpret_cast<const aligned_word*>(buf);
    const uint32_t w1 = *reinterpret_cast<const aligned_word*>(buf + 4);
    const uint32_t w2 = *reinterpret_cast<const aligned_word*>(buf + 8);
    const uint32_t w3 = *reinterpret_cast<const aligned_word*>(buf + 12);
    crc = lookups(w0, 12) ^ lookups(w1, 8) ^ lookups(w2, 4) ^ lookups(w3, 0);
    buf += 16;
    size -= 16;
  }
#endif
  while (size != 0) {
    crc = t0[(crc ^ *buf++) & 0xff] ^ (crc >> 8);
    --size;
  }
  return ~crc;
}

#ifdef XZ_CRC32_CLMUL
// Folding where the CPU has it (asked once, at the first call), the tables elsewhere.
extern "C" uint32_t xz_crc32(const uint8_t* buf, size_t size, uint32_t crc) {
  static const bool folding = xz_crc32_folding_supported();
  return folding ? xz_crc32_by_folding(buf, size, crc) : xz_crc32_by_table(buf, size, crc);
}
#else
extern "C" uint32_t xz_crc32(const uint8_t* buf, size_t size, uint32_t crc)
    __attribute__((alias("xz_crc32_by_table")));
#endif
