// Load options to command line: the conversion, the cut at 1024 bytes, quotes, and what is
// measured and allocated.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/fake_uefi/fake_firmware.h"
#include "tests/uefi_text/measurement_recorder.h"
#include "uefi_stub/io/load_options.h"
#include "uefi_stub/io/tpm_measure.h"
#include "uefi_stub/text/console.h"

namespace {

class LoadOptionsTest : public ::testing::Test {
 protected:
  // Converts the units with LoadOptionsSize = size_bytes (default: all of them, no NUL),
  // checks the result's block and hands back its text; the block is then given back.
  std::string convert(const std::u16string& units, int64_t size_bytes = -1) {
    options_ = std::vector<char16_t>(units.begin(), units.end());
    image_.LoadOptions = options_.empty() ? nullptr : options_.data();
    image_.LoadOptionsSize =
        static_cast<uint32_t>(size_bytes >= 0 ? size_bytes : 2 * static_cast<int64_t>(units.size()));
    size_ = -7;
    char* command_line = load_options_to_utf8(&image_, &size_);
    EXPECT_NE(command_line, nullptr);
    if (command_line == nullptr) return "<null>";
    const std::string text(command_line);
    EXPECT_EQ(size_, static_cast<int32_t>(text.size()) + 1);
    auto block = firmware_.pool.find(command_line);
    EXPECT_NE(block, firmware_.pool.end());
    if (block != firmware_.pool.end()) {
      EXPECT_EQ(block->second.type, EfiLoaderData);
      EXPECT_EQ(block->second.size, static_cast<UINTN>(size_));
    }
    if (!units.empty()) {
      EXPECT_EQ(memcmp(options_.data(), units.data(), 2 * units.size()), 0) << "options changed";
    }
    firmware_.boot_services.FreePool(command_line);
    return text;
  }

  fake_firmware firmware_;
  measurement_recorder measurements_;
  EFI_LOADED_IMAGE_PROTOCOL image_{};
  std::vector<char16_t> options_;
  int32_t size_ = 0;
};

std::u16string letters_with_blank_every(size_t count, size_t period) {
  std::u16string units;
  for (size_t i = 0; i < count; ++i) units += (period != 0 && i % period == period - 1) ? u' ' : u'a';
  return units;
}

std::string to_ascii(const std::u16string& units) { return std::string(units.begin(), units.end()); }

TEST_F(LoadOptionsTest, ConvertsUpToTheEndOfTheOptions) {
  struct {
    std::u16string units;
    int64_t size_bytes;
    std::string expected;
  } cases[] = {
      {u"", 0, ""},
      {u"abcd", 7, "abc"},                          // an odd last byte is ignored
      {u"a b\nc", -1, "a b"},                       // a line feed ends it silently
      {std::u16string(u"ab\0cd", 5), -1, "ab"},     // so does a zero unit
      {u"\u00E9\u20AC", -1, "\xC3\xA9\xE2\x82\xAC"},
      {u"\U0001F600", -1, "\xF0\x9F\x98\x80"},
      {u"a\xDE00" "b", -1, "a\xEF\xBF\xBD" "b"},    // a lone low surrogate
      {u"a\xD800" "b", -1, "a\xEF\xBF\xBD" "b"},    // a high surrogate without its partner
      {u"ab\xD800", -1, "ab"},                      // a high surrogate as the very last unit
      {u"\"a b\" c", -1, "\"a b\" c"},              // quotes stay in the text
      {u"initrd=\\a.img\tx", -1, "initrd=\\a.img\tx"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(convert(c.units, c.size_bytes), c.expected) << to_ascii(c.units);
  }
  EXPECT_TRUE(firmware_.console_chunks.empty());
  EXPECT_TRUE(firmware_.pool.empty());
}

TEST_F(LoadOptionsTest, HighSurrogateWithExactlyThreeBytesLeftIsDropped) {
  // Counted as 3 bytes, but the conversion wants room for 4 at any high surrogate: the text
  // is x alone while the size still says 5.
  options_ = {u'x', 0xD800, u'\n'};
  image_.LoadOptions = options_.data();
  image_.LoadOptionsSize = 6;
  char* command_line = load_options_to_utf8(&image_, &size_);
  ASSERT_NE(command_line, nullptr);
  EXPECT_STREQ(command_line, "x");
  EXPECT_EQ(size_, 5);
  EXPECT_EQ(firmware_.pool.at(command_line).size, 5u);
  firmware_.boot_services.FreePool(command_line);
}

TEST_F(LoadOptionsTest, MeasuresTheWholeOptionsBeforeCutting) {
  const std::u16string units = letters_with_blank_every(1100, 10) + u"\n";
  convert(units);
  ASSERT_EQ(measurements_.calls.size(), 1u);
  EXPECT_EQ(measurements_.calls[0].address, reinterpret_cast<uintptr_t>(options_.data()));
  EXPECT_EQ(measurements_.calls[0].size, 2 * units.size());
  EXPECT_EQ(measurements_.calls[0].row, measurement_row_load_options);
}

TEST_F(LoadOptionsTest, NoMeasurementWithoutOptions) {
  convert(u"", 0);
  image_.LoadOptions = nullptr;
  image_.LoadOptionsSize = 8;  // a size without options gives the empty command line
  char* command_line = load_options_to_utf8(&image_, &size_);
  ASSERT_NE(command_line, nullptr);
  EXPECT_STREQ(command_line, "");
  EXPECT_EQ(size_, 1);
  firmware_.boot_services.FreePool(command_line);
  EXPECT_TRUE(measurements_.calls.empty());
}

TEST_F(LoadOptionsTest, FailedMeasurementChangesNothing) {
  measurements_.status = EFI_DEVICE_ERROR;
  EXPECT_EQ(convert(u"quiet"), "quiet");
}

TEST_F(LoadOptionsTest, TooLongIsCutAtTheLastUnquotedBlank) {
  struct {
    const char* what;
    std::u16string units;
    size_t expected_length;
  } cases[] = {
      // A blank after every ninth letter: the last one before byte 1024 stands at 1019.
      {"blanks", letters_with_blank_every(1100, 10), 1019},
      {"no blank", std::u16string(1100, u'a'), 0},
      // A quoted stretch with blanks inside that crosses byte 1024: the cut falls at the
      // last unquoted blank, before the opening quote.
      {"quoted", u"aaaa " + std::u16string(995, u'a') + u" \"" +
                     letters_with_blank_every(100, 7) + u"\"",
       1000},
      // A surrogate pair that takes the count from 1022 to 1026.
      {"pair", u"aaaa " + std::u16string(1017, u'a') + u"\U0001F600", 4},
      // A three-byte character from 1022 to 1025.
      {"euro", u"aaaa\t" + std::u16string(1017, u'a') + u"\u20AC", 4},
  };
  for (const auto& c : cases) {
    firmware_.console_chunks.clear();
    const std::string text = convert(c.units);
    EXPECT_EQ(text.size(), c.expected_length) << c.what;
    EXPECT_EQ(text, to_ascii(c.units.substr(0, c.expected_length))) << c.what;
    EXPECT_EQ(firmware_.console_text(),
              utf16("EFI stub: ERROR: Command line is too long: truncated to " +
                    std::to_string(c.expected_length) + " bytes\r\n"))
        << c.what;
  }
}

TEST_F(LoadOptionsTest, ExactlyTheLimitIsKeptWhole) {
  const std::u16string units = letters_with_blank_every(1023, 10);
  EXPECT_EQ(convert(units), to_ascii(units));
  EXPECT_EQ(size_, 1024);
  // 1021 letters and a two-byte character: 1023 bytes.
  EXPECT_EQ(convert(std::u16string(1021, u'a') + u"\u00E9").size(), 1023u);
  EXPECT_TRUE(firmware_.console_chunks.empty());
}

TEST_F(LoadOptionsTest, MessageIsShownEvenWhenQuietWasAskedForLater) {
  // The conversion runs before the options are parsed: only the start threshold counts, and
  // at "quiet" an error is still shown.
  message_threshold = 4;
  convert(std::u16string(1100, u'a'));
  EXPECT_FALSE(firmware_.console_chunks.empty());
}

TEST_F(LoadOptionsTest, FailedAllocationGivesNullAndLeavesTheSize) {
  options_ = {u'a', u'b'};
  image_.LoadOptions = options_.data();
  image_.LoadOptionsSize = 4;
  firmware_.fail(service::allocate_pool, 1, EFI_OUT_OF_RESOURCES);
  size_ = 77;
  EXPECT_EQ(load_options_to_utf8(&image_, &size_), nullptr);
  EXPECT_EQ(size_, 77);
  EXPECT_EQ(firmware_.pool_requests, (std::vector<UINTN>{3}));
  EXPECT_TRUE(firmware_.pool.empty());
  EXPECT_TRUE(firmware_.console_chunks.empty());
}

TEST_F(LoadOptionsTest, AdjustLoadOptionsChangesNothing) {
  char16_t units[] = u"initrd=a";
  void* options = units;
  uint32_t size = sizeof units;
  adjust_load_options(&options, &size);
  EXPECT_EQ(options, units);
  EXPECT_EQ(size, sizeof units);
}

}  // namespace
