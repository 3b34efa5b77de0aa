// The shared UTF-16/UTF-8 unit: surrogate pairs, the UTF-8 shapes at every length boundary,
// and the sequences that decode as a single Latin-1 byte.
#include <gtest/gtest.h>

#include <string>

#include "uefi_stub/text/unicode.h"

namespace {

struct utf16_case {
  std::u16string units;
  uint32_t code;
  unsigned taken;
};

TEST(Unicode, ReadsPairsAsOneCharacterAndLoneSurrogatesAsReplacement) {
  const utf16_case cases[] = {
      {u"A", 'A', 1},
      {u"\u07FF", 0x7FF, 1},
      {u"\uFFFF", 0xFFFF, 1},
      {std::u16string{0xD800, 0xDC00}, 0x10000, 2},
      {std::u16string{0xDBFF, 0xDFFF}, 0x10FFFF, 2},
      {std::u16string{0xD83D, 0xDE00}, 0x1F600, 2},
      {std::u16string{0xD800}, replacement_character, 1},          // high before the NUL
      {std::u16string{0xDBFF, 'x'}, replacement_character, 1},     // high before a plain unit
      {std::u16string{0xD800, 0xD800}, replacement_character, 1},  // high before a high
      {std::u16string{0xDC00, 0xD800}, replacement_character, 1},  // low first: no pair
      {std::u16string{0xDFFF}, replacement_character, 1},
  };
  for (const utf16_case& c : cases) {
    SCOPED_TRACE(testing::Message() << "first unit 0x" << std::hex << uint32_t{c.units[0]});
    unsigned taken = 99;
    EXPECT_EQ(read_utf16_character(c.units.c_str(), &taken), c.code);
    EXPECT_EQ(taken, c.taken);
  }
}

TEST(Unicode, WritesSupplementaryCharactersAsPairs) {
  const utf16_case cases[] = {
      {std::u16string(1, 0), 0, 1},
      {u"\uFFFD", 0xFFFD, 1},
      {std::u16string{0xD800, 0xDC00}, 0x10000, 2},
      {std::u16string{0xD83D, 0xDE00}, 0x1F600, 2},
      {std::u16string{0xDBFF, 0xDFFF}, 0x10FFFF, 2},
  };
  for (const utf16_case& c : cases) {
    SCOPED_TRACE(testing::Message() << "code 0x" << std::hex << c.code);
    char16_t units[2] = {0x1111, 0x1111};
    ASSERT_EQ(write_utf16_character(c.code, units), c.taken);
    EXPECT_EQ(std::u16string(units, c.taken), c.units.substr(0, c.taken));
  }
}

struct utf8_case {
  uint32_t code;
  std::string bytes;
};

// Every length boundary of UTF-8, with the bytes written out by hand.
const utf8_case utf8_shapes[] = {
    {0x00, std::string(1, '\0')},
    {0x7F, "\x7F"},
    {0x80, "\xC2\x80"},
    {0x7FF, "\xDF\xBF"},
    {0x800, "\xE0\xA0\x80"},
    {0xFFFD, "\xEF\xBF\xBD"},
    {0xFFFF, "\xEF\xBF\xBF"},
    {0x10000, "\xF0\x90\x80\x80"},
    {0x10FFFF, "\xF4\x8F\xBF\xBF"},
};

TEST(Unicode, EncodesEveryLengthBoundary) {
  for (const utf8_case& c : utf8_shapes) {
    SCOPED_TRACE(testing::Message() << "code 0x" << std::hex << c.code);
    char bytes[4] = {};
    const unsigned length = encode_utf8(c.code, bytes);
    EXPECT_EQ(length, c.bytes.size());
    EXPECT_EQ(utf8_length(c.code), c.bytes.size());
    EXPECT_EQ(std::string(bytes, length), c.bytes);
  }
}

TEST(Unicode, DecodesEveryLengthBoundary) {
  for (const utf8_case& c : utf8_shapes) {
    if (c.code == 0) continue;  // a NUL ends the text before it is decoded
    SCOPED_TRACE(testing::Message() << "code 0x" << std::hex << c.code);
    unsigned consumed = 99;
    EXPECT_EQ(decode_utf8(reinterpret_cast<const unsigned char*>(c.bytes.c_str()), &consumed),
              c.code);
    EXPECT_EQ(consumed, c.bytes.size());
  }
}

TEST(Unicode, DecodesAnInvalidSequenceAsItsFirstByteAlone) {
  const char* const invalid[] = {
      "\x80",              // a continuation byte as lead
      "\xBF",
      "\xC0\x80",          // overlong NUL
      "\xC1\xBF",          // overlong 0x7F
      "\xE0\x9F\xBF",      // overlong 0x7FF
      "\xF0\x8F\xBF\xBF",  // overlong 0xFFFF
      "\xED\xA0\x80",      // an encoded surrogate
      "\xED\xBF\xBF",
      "\xF4\x90\x80\x80",  // above 0x10FFFF
      "\xF8\x88\x80\x80",  // five-byte lead
      "\xFF",
      "\xC3",              // lead before the NUL: the NUL is no continuation
      "\xE2\x82",
      "\xE2(\xAC",         // a plain byte where a continuation belongs
  };
  for (const char* text : invalid) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    SCOPED_TRACE(testing::Message() << "lead 0x" << std::hex << unsigned{bytes[0]});
    unsigned consumed = 99;
    EXPECT_EQ(decode_utf8(bytes, &consumed), bytes[0]);
    EXPECT_EQ(consumed, 1u);
  }
}

}  // namespace
