#include "lib/text_to_number.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

struct conversion_case {
  const char* text;
  unsigned int base;
  uint64_t value;
  size_t taken;  // bytes up to the end position
};

TEST(TextToU64, DetectsTheBaseTakesDigitsWhileValidAndWraps) {
  const conversion_case cases[] = {
      {"0", 0, 0, 1},
      {"123", 0, 123, 3},
      {"123abc", 0, 123, 3},
      {"0x1f", 0, 0x1f, 4},
      {"0X1F,", 0, 0x1f, 4},
      {"0xg", 0, 0, 1},  // no hex digit after "0x": octal 0, the x stops it
      {"0x", 0, 0, 1},
      {"017", 0, 017, 3},
      {"08", 0, 0, 1},
      {"", 0, 0, 0},
      {"-5", 0, 0, 0},  // no sign
      {" 5", 0, 0, 0},  // no leading blanks
      {"+5", 10, 0, 0},
      {"0x1f", 16, 0x1f, 4},
      {"0Xg", 16, 0, 2},  // base 16 skips the prefix without looking further
      {"1fZ", 16, 0x1f, 2},
      {"ABCDEFabcdef", 16, 0xabcdefabcdefull, 12},
      {"0x12", 10, 0, 1},
      {"ff", 10, 0, 0},
      {"101201", 2, 5, 3},
      {"777", 8, 0777, 3},
      {"8", 8, 0, 0},
      {"fg", 17, 15, 1},  // letters beyond f are never digits, whatever the base
      {"z", 36, 0, 0},
      {"\xb2", 10, 0, 0},  // Latin-1 superscript two is punctuation, not a digit
      {"18446744073709551615", 10, UINT64_MAX, 20},
      {"18446744073709551616", 10, 0, 20},  // wraps at 64 bits
      {"0x10000000000000001", 0, 1, 19},
      {"01777777777777777777777", 0, UINT64_MAX, 23},
  };
  for (const auto& c : cases) {
    char* end = nullptr;
    EXPECT_EQ(c.value, text_to_u64(c.text, &end, c.base)) << '"' << c.text << "\" base " << c.base;
    EXPECT_EQ(c.text + c.taken, end) << '"' << c.text << "\" base " << c.base;
    EXPECT_EQ(c.value, text_to_u64(c.text, nullptr, c.base)) << "without an end out";
  }
}

TEST(TextToLong, NegatesTheLow32BitsAfterAMinusSign) {
  struct long_case {
    const char* text;
    unsigned int base;
    int32_t value;
    size_t taken;
  };
  const long_case cases[] = {
      {"17", 0, 17, 2},
      {"-1", 0, -1, 2},
      {"-0x10", 0, -16, 5},
      {"-010", 0, -8, 4},
      {"4294967295", 10, -1, 10},  // low 32 bits only
      {"4294967296", 10, 0, 10},
      {"2147483648", 10, INT32_MIN, 10},
      {"-2147483648", 10, INT32_MIN, 11},
      {"-4294967297", 10, -1, 11},
      {"-", 0, 0, 1},  // the end is where the digits would begin
      {"--1", 0, 0, 1},
      {" -1", 0, 0, 0},
  };
  for (const auto& c : cases) {
    char* end = nullptr;
    EXPECT_EQ(c.value, text_to_long(c.text, &end, c.base)) << '"' << c.text << '"';
    EXPECT_EQ(c.text + c.taken, end) << '"' << c.text << '"';
  }
}

TEST(SkipWhitespace, StopsAtTheFirstNonBlankOrTheNul) {
  struct skip_case {
    std::string text;
    size_t skipped;
  };
  const skip_case cases[] = {
      {"x", 0},
      {"", 0},
      {"   ", 3},
      {" \t\n\v\f\rx", 6},
      {"\xa0x", 1},     // the Latin-1 no-break space is a blank
      {"\x85x", 0},     // a C1 control has no class
      {"\x1fx", 0},     // a control that is not a blank
      {" a b", 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.text.c_str() + c.skipped, skip_whitespace(c.text.c_str())) << c.skipped;
}

}  // namespace
