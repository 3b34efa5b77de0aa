// Number, list and size readers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "uefi_stub/text/number_readers.h"

namespace {

constexpr int32_t canary = 0x5A5A5A5A;

// Element 0 receives the count and the values follow from element 1. With n 0 only counting takes
// place, so "1-3" gives 3 and no values. The count can exceed what fits: "1-10" with n 4 reports
// 9, stores 1, 2, 3 and stops with the cursor on 10. In "1,,2" the empty second item writes a 0
// that is not counted.
TEST(ReadIntList, CountsValuesAndRanges) {
  struct {
    const char* text;
    int32_t n;
    std::vector<int32_t> expected;  // elements 0 .. n-1 (element 0 alone when n is 0)
    std::string rest;
  } cases[] = {
      {"1,2,3", 10, {3, 1, 2, 3}, ""},
      {"1-3,7", 10, {4, 1, 2, 3, 7}, ""},
      {"1-3-5", 10, {5, 1, 2, 3, 4, 5}, ""},
      {"3-3", 10, {1, 3}, ""},
      {"-2,-1", 10, {2, -2, -1}, ""},
      {"0x10,010,10", 10, {3, 16, 8, 10}, ""},
      {"5-3,9", 10, {0, 5}, "3,9"},
      {"1,2,3,4,5", 3, {2, 1, 2}, "3,4,5"},
      {"1-10", 4, {9, 1, 2, 3}, "10"},
      {"1-3", 0, {3}, ""},
      {"1,2,3", 0, {3}, ""},
      {"1,,2", 5, {1, 1, 0}, ",2"},
      {"", 5, {0}, ""},
      {"x", 5, {0, 0}, "x"},
      {"7 8", 5, {1, 7}, " 8"},
      {"4294967297", 5, {1, 1}, ""},  // 32-bit wrap
  };
  for (const auto& c : cases) {
    // Four canaries follow the usable part. With n 0 that part is still one element, because the
    // count is written there.
    std::vector<int32_t> array(static_cast<size_t>(c.n == 0 ? 1 : c.n) + 4, canary);
    const char* rest = read_int_list(c.text, c.n, array.data());
    const std::string label = std::string(c.text) + " n " + std::to_string(c.n);
    EXPECT_EQ(std::string(rest), c.rest) << label;
    for (size_t i = 0; i < c.expected.size(); ++i) EXPECT_EQ(array[i], c.expected[i]) << label << " [" << i << "]";
    // Nothing is written outside the array.
    const size_t elements = c.n == 0 ? 1 : static_cast<size_t>(c.n);
    for (size_t i = elements; i < array.size(); ++i) EXPECT_EQ(array[i], canary) << label;
  }
}

// A comma is consumed, while the hyphen of a range stays under the cursor. A minus sign is
// consumed even when no digits follow, so "-x" leaves "x".
TEST(ReadIntItem, ResultsAndCursor) {
  struct {
    const char* text;
    int result;
    int32_t value;
    std::string rest;
  } cases[] = {
      {"12", int_item_last, 12, ""},
      {"12,3", int_item_comma, 12, "3"},
      {"12-3", int_item_range, 12, "-3"},
      {"-x", int_item_none, 0, "x"},
      {"x", int_item_none, 0, "x"},
      {"-0x10", int_item_last, -16, ""},
      {"-2147483648", int_item_last, INT32_MIN, ""},
      {"0x", int_item_last, 0, "x"},
  };
  for (const auto& c : cases) {
    const char* cursor = c.text;
    int32_t value = 99;
    EXPECT_EQ(read_int_item(&cursor, &value), c.result) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
    EXPECT_EQ(std::string(cursor), c.rest) << c.text;
  }

  // Empty text returns before the value is written, unlike "x", which stores 0 over the 99.
  const char* at_end = "";
  int32_t untouched = 99;
  EXPECT_EQ(read_int_item(&at_end, &untouched), int_item_none);
  EXPECT_EQ(untouched, 99);
  const char* null_text = nullptr;
  EXPECT_EQ(read_int_item(&null_text, &untouched), int_item_none);
  // With a null output the item is still parsed and classified.
  const char* no_out = "5,";
  EXPECT_EQ(read_int_item(&no_out, nullptr), int_item_comma);
}

// At most one suffix letter is consumed, and each step from K to E adds 10 to the shift. High bits
// are dropped: "16E" is 2^4 times 2^60, which leaves 0 in 64 bits. A lone "K" gives 0 and its
// letter is still consumed.
TEST(ParseSizeWithSuffix, ShiftsByTheSuffix) {
  struct {
    const char* text;
    uint64_t value;
    std::string rest;
  } cases[] = {
      {"4K", 4096, ""},
      {"4k", 4096, ""},
      {"16M", 1ull << 24, ""},
      {"3g", 3ull << 30, ""},
      {"2T", 2ull << 40, ""},
      {"5p", 5ull << 50, ""},
      {"1E", 1ull << 60, ""},
      {"16E", 0, ""},
      {"0x10M", 1ull << 24, ""},
      {"0x1E", 30, ""},  // E is a hexadecimal digit there
      {"010k", 8192, ""},
      {"1kB", 1024, "B"},
      {"10X", 10, "X"},
      {"10", 10, ""},
      {"K", 0, ""},
      {"", 0, ""},
  };
  for (const auto& c : cases) {
    char* end = nullptr;
    EXPECT_EQ(parse_size_with_suffix(c.text, &end), c.value) << c.text;
    EXPECT_EQ(std::string(end), c.rest) << c.text;
  }
  EXPECT_EQ(parse_size_with_suffix("2M", nullptr), 2u << 20);
}

}  // namespace
