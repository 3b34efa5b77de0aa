// Console output (UTF-8 to UCS-2 chunks) and levelled messages.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "tests/fake_uefi/fake_firmware.h"
#include "uefi_stub/firmware/system_table.h"
#include "uefi_stub/text/console.h"

namespace {

// Sends text through console_write_utf8, console_write_ucs2 and log_message and inspects what
// reaches the fake firmware's OutputString. Each entry of console_chunks is the string of one
// call, so the joined text shows how bytes were decoded and the entry sizes show where output was
// split. The list grows during a test, so tests with several texts clear it in between. Whether a
// levelled message appears depends on the global message_threshold, which the level test sets for
// every row.
class ConsoleTest : public ::testing::Test {
 protected:
  fake_firmware firmware;
};

// Sizes count UTF-16 units, not bytes of the source text, and leave out the terminator.
std::vector<size_t> chunk_sizes(const fake_firmware& firmware) {
  std::vector<size_t> sizes;
  for (const auto& chunk : firmware.console_chunks) sizes.push_back(chunk.size());
  return sizes;
}

TEST_F(ConsoleTest, EmptyTextMakesNoCall) {
  console_write_utf8("");
  EXPECT_TRUE(firmware.console_chunks.empty());
}

TEST_F(ConsoleTest, LineFeedGetsCarriageReturnInTheSameChunk) {
  console_write_utf8("a\nb");
  ASSERT_EQ(firmware.console_chunks.size(), 1u);
  EXPECT_EQ(firmware.console_chunks[0], u"a\r\nb");
}

TEST_F(ConsoleTest, LongTextGoesOutInChunksOf126Units) {
  console_write_utf8(std::string(300, 'x').c_str());
  EXPECT_EQ(chunk_sizes(firmware), (std::vector<size_t>{126, 126, 48}));
  EXPECT_EQ(firmware.console_text(), std::u16string(300, u'x'));
}

TEST_F(ConsoleTest, PairsThatCrossTheFlushPointStayInOneChunk) {
  // A line feed at 125 units: CR and LF fill positions 125 and 126.
  console_write_utf8((std::string(125, 'x') + "\ny").c_str());
  // At 125 units there is still room, so the pair goes in whole and the chunk is flushed at 127;
  // the "y" follows alone. A chunk can therefore take 127 units plus its terminator, which a
  // buffer for it has to allow for.
  EXPECT_EQ(chunk_sizes(firmware), (std::vector<size_t>{127, 1}));
  EXPECT_EQ(firmware.console_chunks[0].substr(125), u"\r\n");

  // Both halves of a surrogate pair likewise.
  firmware.console_chunks.clear();
  console_write_utf8((std::string(125, 'x') + "\xF0\x9F\x98\x80" "y").c_str());
  EXPECT_EQ(chunk_sizes(firmware), (std::vector<size_t>{127, 1}));
  EXPECT_EQ(firmware.console_chunks[0].substr(125), u"\U0001F600");
}

// A valid sequence becomes one code point: E2 82 AC gives 0x2000 + 0x80 + 0x2C = U+20AC, and
// U+1F600 becomes the pair D83D DE00. In an invalid one each byte is shown as the character of the
// same number, and decoding goes on with the next byte. Literals such as "\xE2" "a" are split
// because "a" would otherwise be read as a further hex digit.
TEST_F(ConsoleTest, DecodesValidUtf8AndShowsOtherBytesAsLatin1) {
  struct {
    const char* text;
    std::u16string units;
  } cases[] = {
      {"\xE2\x82\xAC", u"\u20AC"},
      {"\xC3\xA9", u"\u00E9"},
      {"\xDF\xBF", u"\u07FF"},
      {"\xF0\x9F\x98\x80", u"\xD83D\xDE00"},
      {"\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},                 // U+10FFFF, the last code point
      {"\xC0\x80", u"\u00C0\u0080"},                         // over-long 2-byte form
      {"\xE0\x80\x80", u"\u00E0\u0080\u0080"},               // over-long 3-byte form
      {"\xF0\x8F\xBF\xBF", u"\u00F0\u008F\u00BF\u00BF"},     // over-long 4-byte form
      {"\xED\xA0\x80", u"\u00ED\u00A0\u0080"},               // a surrogate code point
      {"\xF4\x90\x80\x80", u"\u00F4\u0090\u0080\u0080"},     // above U+10FFFF
      {"\x80", u"\u0080"},                                   // lone continuation byte
      {"\xF8", u"\u00F8"},                                   // five leading ones
      {"\xFF", u"\u00FF"},
      {"\xE2\x82", u"\u00E2\u0082"},                         // cut by the terminator
      {"\xE2" "a\xAC", u"\u00E2a\u00AC"},                    // interrupted sequence
      {"\xF0\x9F\x98" "a", u"\u00F0\u009F\u0098a"},
  };
  for (const auto& c : cases) {
    firmware.console_chunks.clear();
    console_write_utf8(c.text);
    EXPECT_EQ(firmware.console_text(), c.units) << "input " << ::testing::PrintToString(c.text);
  }
}

TEST_F(ConsoleTest, RefusedChunkIsLostAndTheNextOneStillGoesOut) {
  // The first two failures hit the two chunks of the long text, the third the direct write at the
  // end, which reports the error to its caller.
  for (unsigned call = 1; call <= 3; ++call) {
    firmware.fail(service::OutputString, call, EFI_DEVICE_ERROR);
  }
  console_write_utf8(std::string(200, 'y').c_str());
  // The trace lists refused calls too: 200 units go out as 126 and 74, without a retry of the
  // first.
  EXPECT_EQ(firmware.trace_texts(),
            (std::vector<std::string>{"OutputString 126", "OutputString 74"}));
  EXPECT_EQ(console_write_ucs2(u"z"), EFI_DEVICE_ERROR);
}

TEST_F(ConsoleTest, MissingConsoleWritesNothingAndFailsQuietly) {
  firmware.table->ConOut = nullptr;
  EXPECT_EQ(console_write_ucs2(u"x"), EFI_UNSUPPORTED);
  // The result is the length of the formatted text, "ERROR: x\n" being 9 bytes, whether or not a
  // console took it.
  EXPECT_EQ(log_message(MESSAGE_ERROR "x\n"), 9);
  EXPECT_TRUE(firmware.console_chunks.empty());

  system_table = nullptr;
  EXPECT_EQ(console_write_ucs2(u"x"), EFI_UNSUPPORTED);
  // The global outlives this test body, so the pointer is put back by hand.
  system_table = firmware.table;
}

// A message shows when its level is strictly below the threshold: debug is 7, hidden at 7 and
// shown at 10. The result counts neither the two level bytes, nor "EFI stub: ", nor the added
// carriage return, so a warning "x" gives 11 and a notice 2. A hidden message gives 0, and text
// without a level is shown without the prefix.
TEST_F(ConsoleTest, LevelsAgainstEachThreshold) {
  struct {
    int32_t threshold;
    const char* format;
    std::u16string shown;
    int result;
  } cases[] = {
      {7, MESSAGE_ERROR "x\n", u"EFI stub: ERROR: x\r\n", 9},
      {7, MESSAGE_WARNING "x\n", u"EFI stub: WARNING: x\r\n", 11},
      {7, MESSAGE_NOTICE "x\n", u"EFI stub: x\r\n", 2},
      {7, MESSAGE_DEBUG "x\n", u"", 0},
      {7, "plain\n", u"plain\r\n", 6},
      {7, "\x01" "0" "zero\n", u"EFI stub: zero\r\n", 5},
      {4, MESSAGE_ERROR "x\n", u"EFI stub: ERROR: x\r\n", 9},
      {4, MESSAGE_WARNING "x\n", u"", 0},
      {4, MESSAGE_NOTICE "x\n", u"", 0},
      {4, MESSAGE_DEBUG "x\n", u"", 0},
      {4, "plain\n", u"plain\r\n", 6},
      {10, MESSAGE_DEBUG "x\n", u"EFI stub: DEBUG: x\r\n", 9},
      {10, MESSAGE_NOTICE "x\n", u"EFI stub: x\r\n", 2},
      // Continuation: always shown, never with the prefix, its two bytes dropped.
      {4, MESSAGE_CONTINUATION "more", u"more", 4},
      {10, MESSAGE_CONTINUATION "more", u"more", 4},
      // 0x01 with anything but a level digit or 'c' is shown as it stands.
      {7, "\x01" "8x", u"\u0001" u"8x", 3},
      {7, "\x01" "9x", u"\u0001" u"9x", 3},
      {7, "\x01", u"\u0001", 1},
  };
  for (const auto& c : cases) {
    firmware.console_chunks.clear();
    message_threshold = c.threshold;
    EXPECT_EQ(log_message(c.format), c.result) << ::testing::PrintToString(c.format);
    EXPECT_EQ(firmware.console_text(), c.shown) << ::testing::PrintToString(c.format);
  }
}

// The result is -1 for everything but 0x01 and a digit from 0 to 7. Continuation gives -1 as well,
// so this value alone does not tell it from plain text.
TEST_F(ConsoleTest, MessageLevelReadsOnlyTheFirstTwoBytes) {
  EXPECT_EQ(message_level(MESSAGE_ERROR "x"), 3);
  EXPECT_EQ(message_level("\x01" "7"), 7);
  EXPECT_EQ(message_level("\x01" "c"), -1);
  EXPECT_EQ(message_level("\x01" "8"), -1);
  EXPECT_EQ(message_level("\x01"), -1);
  EXPECT_EQ(message_level("3x"), -1);
  EXPECT_EQ(message_level(""), -1);
}

TEST_F(ConsoleTest, MessagesAreFormatted) {
  // EFI_UNSUPPORTED prints with eight hex digits, as status codes are 32 bits wide here.
  EXPECT_EQ(log_message(MESSAGE_ERROR "Failed to measure data for event %d: 0x%lx\n", 1,
                        EFI_UNSUPPORTED),
            54);
  EXPECT_EQ(firmware.console_text(),
            u"EFI stub: ERROR: Failed to measure data for event 1: 0x80000003\r\n");
}

TEST_F(ConsoleTest, MessagesOf256BytesOrMoreAreCut) {
  // 255 bytes and the terminator just fill 256, so this is the longest message that is not cut.
  const std::string exact(255, 'a');
  EXPECT_EQ(log_message("%s", exact.c_str()), 255);
  EXPECT_EQ(firmware.console_text(), utf16(exact));

  firmware.console_chunks.clear();
  const std::string longer(256, 'b');
  // "ERROR: " takes 7 of the 255 bytes that fit, which leaves 248 letters; the two level bytes use
  // up no room. The marker comes on top of the 255, and -1 reports the cut.
  EXPECT_EQ(log_message(MESSAGE_ERROR "%s", longer.c_str()), -1);
  EXPECT_EQ(firmware.console_text(),
            u"EFI stub: " + utf16("ERROR: " + longer.substr(0, 248)) +
                u"[Message truncated]\r\n");
}

// A field width of INT_MIN (left-justified, 2^31 bytes) or of INT_MAX behind one byte makes
// the full length pass what an int holds, and the formatter's result comes out negative:
// such a message was cut all the same.
TEST_F(ConsoleTest, ALengthPastTheIntRangeIsOverlongToo) {
  struct {
    const char* format;
    int width;
    std::string shown;
  } cases[] = {
      {"%-*d", INT_MIN, "7" + std::string(254, ' ')},
      {"x%*d", INT_MAX, "x" + std::string(254, ' ')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    firmware.console_chunks.clear();
    // Both rows keep 255 bytes, one character and 254 blanks; in the second the 7 lies far behind
    // the cut.
    EXPECT_EQ(log_message(c.format, c.width, 7), -1);
    EXPECT_EQ(firmware.console_text(), utf16(c.shown) + u"[Message truncated]\r\n");
  }
}

TEST_F(ConsoleTest, CutInsideAMultiByteCharacterShowsTheLeftoverByte) {
  // 254 letters and a euro sign: the cut at 255 bytes leaves its first byte.
  const std::string text = std::string(254, 'a') + "\xE2\x82\xAC";
  // The text has 254 + 3 = 257 bytes, of which 255 stay. No continuation byte follows the
  // remaining 0xE2, so it is shown as U+00E2.
  EXPECT_EQ(log_message("%s", text.c_str()), -1);
  EXPECT_EQ(firmware.console_text(),
            utf16(std::string(254, 'a')) + u"\u00E2" + u"[Message truncated]\r\n");
}

}  // namespace
