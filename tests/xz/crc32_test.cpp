// The CRC-32's ways (the tables, carry-less folding where the CPU has it, and xz_crc32, which
// picks one) against liblzma's, over lengths around every step size at every start alignment,
// and with the CRC carried across split calls.
#include <gtest/gtest.h>
#include <lzma.h>

#include <string>
#include <vector>

#include "xz/crc32_paths.h"
#include "xz/xz.h"

namespace {

using crc_function = uint32_t (*)(const uint8_t*, size_t, uint32_t);

struct crc_way {
  const char* name;
  crc_function compute;
  bool available;
};

void PrintTo(const crc_way& way, std::ostream* os) { *os << way.name; }

std::vector<crc_way> ways() {
  std::vector<crc_way> w = {{"dispatcher", xz_crc32, true}, {"table", xz_crc32_by_table, true}};
#ifdef XZ_CRC32_CLMUL
  w.push_back({"folding", xz_crc32_by_folding, xz_crc32_folding_supported()});
#endif
  return w;
}

// Bytes without a period that a step size could hide in.
std::vector<uint8_t> noise(size_t size) {
  std::vector<uint8_t> b(size);
  uint64_t x = 0x9e3779b97f4a7c15u;
  for (auto& byte : b) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    byte = uint8_t(x >> 32);
  }
  return b;
}

// Every length up to a few folding steps past the shortest folded run, and long runs whose
// tails are of every kind (none, whole 16-byte blocks, odd bytes).
std::vector<size_t> lengths() {
  std::vector<size_t> l;
  for (size_t n = 0; n <= 300; ++n) l.push_back(n);
  for (size_t n : {4096u, 4096u + 48u, 65536u + 63u, (1u << 20) + 13u}) l.push_back(n);
  return l;
}

class XzCrc32 : public ::testing::TestWithParam<crc_way> {
 protected:
  static void SetUpTestSuite() { xz_crc32_init(); }
  void SetUp() override {
    if (!GetParam().available) GTEST_SKIP() << "this CPU has no carry-less multiplication";
  }
};

TEST_P(XzCrc32, MatchesLiblzmaAtEveryLengthAndAlignment) {
  const auto data = noise((1u << 20) + 64);
  for (size_t size : lengths()) {
    for (size_t align = 0; align < 16; ++align) {
      const uint8_t* p = data.data() + align;
      // From the start and continued from a running CRC (which the folding adds to the
      // message's first bytes).
      for (uint32_t running : {0u, 0x12345678u}) {
        const uint32_t crc = GetParam().compute(p, size, running);
        ASSERT_EQ(crc, lzma_crc32(p, size, running))
            << "size " << size << ", alignment " << align << ", running CRC " << std::hex << running;
        ASSERT_EQ(crc, xz_crc32_by_table(p, size, running)) << "size " << size << ", alignment " << align;
      }
    }
  }
}

TEST_P(XzCrc32, CarriesTheCrcAcrossSplitCalls) {
  const auto data = noise(70000);
  const uint32_t whole = lzma_crc32(data.data(), data.size(), 0);
  for (size_t first : {0u, 1u, 15u, 63u, 64u, 65u, 200u, 4099u, 69999u, 70000u}) {
    for (size_t second : {0u, 7u, 64u, 129u, 5000u}) {
      if (first + second > data.size()) continue;
      uint32_t crc = GetParam().compute(data.data(), first, 0);
      crc = GetParam().compute(data.data() + first, second, crc);
      crc = GetParam().compute(data.data() + first + second, data.size() - first - second, crc);
      EXPECT_EQ(crc, whole) << "split at " << first << " and " << first + second;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Ways, XzCrc32, ::testing::ValuesIn(ways()),
                         [](const ::testing::TestParamInfo<crc_way>& info) { return std::string(info.param.name); });

}  // namespace
