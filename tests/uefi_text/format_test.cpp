// The formatter on its own terms: the shared case table (its deliberate differences from the
// C library, wide text, early ends), and the storage contract at the edge of the buffer.
#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>
#include <cstdint>
#include <string>

#include "uefi_stub/text/format.h"

namespace {

// The whole output of one call (embedded NULs included) and its return value.
struct formatted {
  std::string text;
  int length;
};

formatted format(const char* format, ...) {
  char buffer[512];
  va_list arguments;
  va_start(arguments, format);
  const int length = boot_vsnprintf(buffer, sizeof buffer, format, arguments);
  va_end(arguments);
  return {std::string(buffer, length >= 0 && length < 512 ? length : 0), length};
}

TEST(Format, SharedCases) {
  struct format_case {
    const char* format;
    formatted got;
    std::string expected;
  };
#define FORMAT_CASE(expected, fmt, ...) \
  format_case{fmt, format(fmt, __VA_ARGS__), std::string(expected, sizeof(expected) - 1)},
  const format_case cases[] = {
#include "tests/uefi_text/format_cases.inc"
  };
#undef FORMAT_CASE
  for (const auto& c : cases) {
    EXPECT_EQ(c.got.text, c.expected) << "format " << ::testing::PrintToString(c.format);
    EXPECT_EQ(c.got.length, static_cast<int>(c.expected.size()))
        << "format " << ::testing::PrintToString(c.format);
  }
}

TEST(Format, FloatingPointEndsTheOutput) {
  EXPECT_EQ(format("a%f", 1.0).text, "a");
}

TEST(Format, FieldNumbersWrapAt32Bits) {
  const char* digits = "4294967301x";  // 2^32 + 5
  va_list* no_arguments = nullptr;
  EXPECT_EQ(read_field_number(&digits, no_arguments), 5);
  EXPECT_EQ(*digits, 'x');
  const char* other = "x";
  EXPECT_EQ(read_field_number(&other, no_arguments), 0);
  EXPECT_EQ(*other, 'x');
}

TEST(Format, FourDigitGroups) {
  char digits[5] = {};
  for (uint32_t v : {0u, 7u, 42u, 999u, 1000u, 9999u}) {
    emit_four_digits(digits + 4, v);
    EXPECT_EQ(std::stoul(digits), v);
  }
  // The largest group values that the decimal conversion produces, and the limit of the
  // multiply-and-shift quotient.
  for (uint32_t x : {0u, 9999u, 10000u, 949536615u, 1125527508u, 1128862040u}) {
    EXPECT_EQ(emit_low_four_digits(digits + 4, x), x / 10000) << x;
    EXPECT_EQ(std::stoul(digits), x % 10000) << x;
  }
}

// Storage at the edge of the buffer, with canaries behind it.
class FormatStorage : public ::testing::Test {
 protected:
  static constexpr char canary = '\x5A';
  char buffer[32];
  void SetUp() override { memset(buffer, canary, sizeof buffer); }
  bool untouched_from(size_t first) const {
    for (size_t i = first; i < sizeof buffer; ++i) {
      if (buffer[i] != canary) return false;
    }
    return true;
  }
};

TEST_F(FormatStorage, SizeZeroStoresNothingAndReturnsTheLength) {
  EXPECT_EQ(boot_snprintf(buffer, 0, "abc%d", 12), 5);
  EXPECT_TRUE(untouched_from(0));
  EXPECT_EQ(boot_snprintf(nullptr, 0, "abc%ls", u"\u20AC"), 6);
}

TEST_F(FormatStorage, SizeOneStoresOnlyTheTerminator) {
  EXPECT_EQ(boot_snprintf(buffer, 1, "abc"), 3);
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_TRUE(untouched_from(1));
}

TEST_F(FormatStorage, WideCharacterThatWouldFillTheLastByteIsNotStored) {
  // "ab" and a two-byte character: with size 4 the character would end on buffer[3], the
  // place of the terminator, so a NUL stands where it would begin.
  EXPECT_EQ(boot_snprintf(buffer, 4, "ab%lc", 0xE9), 4);
  EXPECT_EQ(std::string(buffer, 3), std::string("ab\0", 3));
  EXPECT_EQ(buffer[3], '\0');
  EXPECT_TRUE(untouched_from(4));

  SetUp();
  EXPECT_EQ(boot_snprintf(buffer, 5, "ab%lc", 0xE9), 4);
  EXPECT_STREQ(buffer, "ab\xC3\xA9");
  EXPECT_TRUE(untouched_from(5));

  // Later text is counted but never stored behind a character that did not fit.
  SetUp();
  EXPECT_EQ(boot_snprintf(buffer, 5, "abc%lcd", 0x20AC), 7);
  EXPECT_EQ(std::string(buffer, 4), std::string("abc\0", 4));
  EXPECT_TRUE(untouched_from(5));
}

TEST_F(FormatStorage, WidthNeverStoresBeyondTheBuffer) {
  EXPECT_EQ(boot_snprintf(buffer, 8, "%1000d", 5), 1000);
  EXPECT_EQ(std::string(buffer), std::string(7, ' '));
  EXPECT_TRUE(untouched_from(8));
}

}  // namespace
