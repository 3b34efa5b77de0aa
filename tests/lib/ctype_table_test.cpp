/*
 * Checks every one of the 256 entries of ctype_table for its exact class mask. The lower half is
 * compared with masks built from the C library, and the upper half with a hand-written list of
 * ranges. A missing or an extra bit both fail.
 */
#include "lib/ctype_table.h"

#include <gtest/gtest.h>

#include <cctype>
#include <clocale>

namespace {

// The ASCII half against the C library's classification in the "C" locale.
TEST(CtypeTable, AsciiHalfMatchesTheCLocale) {
  std::setlocale(LC_CTYPE, "C");
  for (int byte = 0; byte < 0x80; ++byte) {
    uint8_t expected = 0;
    if (std::isupper(byte)) expected |= ctype_upper;
    if (std::islower(byte)) expected |= ctype_lower;
    if (std::isdigit(byte)) expected |= ctype_digit;
    if (std::iscntrl(byte)) expected |= ctype_control;
    if (std::ispunct(byte)) expected |= ctype_punct;
    if (std::isspace(byte)) expected |= ctype_space;
    // Digits are left out, so '7' expects only ctype_digit while 'A' expects ctype_upper with
    // ctype_hex_letter.
    if (std::isxdigit(byte) && !std::isdigit(byte)) expected |= ctype_hex_letter;
    if (byte == ' ') expected |= ctype_hard_space;
    EXPECT_EQ(expected, ctype_table[byte]) << "byte 0x" << std::hex << byte;
  }
}

// The Latin-1 half, range by range.
TEST(CtypeTable, Latin1HalfHasItsLetterPunctuationAndSpaceRanges) {
  struct range {
    int first, last;
    uint8_t classes;
  };
  const range ranges[] = {
      {0x80, 0x9f, 0},
      {0xa0, 0xa0, ctype_space | ctype_hard_space},
      {0xa1, 0xbf, ctype_punct},
      {0xc0, 0xd6, ctype_upper},
      {0xd7, 0xd7, ctype_punct},
      {0xd8, 0xde, ctype_upper},
      {0xdf, 0xf6, ctype_lower},
      {0xf7, 0xf7, ctype_punct},
      {0xf8, 0xff, ctype_lower},
  };
  // The first byte not yet covered; a gap or overlap in the list stops the test.
  int next = 0x80;
  for (const auto& r : ranges) {
    ASSERT_EQ(next, r.first) << "the ranges must cover 0x80-0xff in order";
    for (int byte = r.first; byte <= r.last; ++byte)
      EXPECT_EQ(r.classes, ctype_table[byte]) << "byte 0x" << std::hex << byte;
    next = r.last + 1;
  }
  // Catches a list that ends before 0xff.
  EXPECT_EQ(0x100, next);
}

}  // namespace
