// The "video=efifb:" request: accepted forms, rejected ones, and token skipping.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "uefi_stub/text/framebuffer_options.h"

namespace {

// A flat copy of the global request record, so that one comparison covers all five values. Mode
// number and width share a slot because the parser stores both in requested_mode.
struct request {
  uint32_t kind, mode_or_width, height;
  int32_t format;
  uint32_t depth;
  bool operator==(const request&) const = default;
};

std::ostream& operator<<(std::ostream& out, const request& r) {
  return out << "{kind " << r.kind << ", " << r.mode_or_width << " x " << r.height
             << ", format " << r.format << ", depth " << r.depth << "}";
}

// Parses from a record whose fields are all set to marker values, so that every field a
// token should leave alone shows up when it is written.
request parse_from_marked(const char* text) {
  // The record is global and keeps its state between calls, so it is cleared first; request_kind
  // then stays 0 unless a token is accepted.
  framebuffer_request = {};
  framebuffer_request.requested_mode = 111;
  framebuffer_request.requested_height = 222;
  framebuffer_request.requested_format = 33;
  framebuffer_request.requested_depth = 44;
  const std::string before = text;
  parse_framebuffer_options(text);
  EXPECT_EQ(before, text);
  const framebuffer_request_record& r = framebuffer_request;
  return {r.request_kind, r.requested_mode, r.requested_height, r.requested_format,
          r.requested_depth};
}

// Repeats the marker values set in parse_from_marked; the two must change together.
constexpr request untouched{0, 111, 222, 33, 44};

TEST(FramebufferOptions, AcceptedAndRejectedTokens) {
  struct {
    const char* text;
    // A later token overwrites only its own fields. For "800x600,mode=2" the resolution stores 2,
    // 800, 600, -1, 0, then the mode token replaces the kind and the first slot, giving 1, 2, 600,
    // -1, 0. A width wraps at 32 bits: 4294967297 is 2^32 + 1 and reads as 1. A rejected token
    // changes nothing, even when its start parses, as in "1024x768-rgbx".
    request expected;
  } cases[] = {
      {"", untouched},
      {"mode=3", {1, 3, 222, 33, 44}},
      {"mode=0x10", {1, 16, 222, 33, 44}},
      {"mode=0X1f", {1, 31, 222, 33, 44}},
      {"mode=010", {1, 8, 222, 33, 44}},
      {"mode=", {1, 0, 222, 33, 44}},
      {"mode=08", untouched},
      {"mode=3x", untouched},
      {"mode=-1", untouched},
      {"Mode=3", untouched},
      {"1024x768", {2, 1024, 768, -1, 0}},
      {"1024x768-rgb", {2, 1024, 768, 0, 0}},
      {"1024x768-bgr", {2, 1024, 768, 1, 0}},
      {"1024x768-32", {2, 1024, 768, -1, 32}},
      {"1024x768-256", {2, 1024, 768, -1, 0}},  // the depth keeps its low 8 bits
      {"1024x768-", untouched},
      {"1024x768-rgb32", untouched},
      {"1024x768-RGB", untouched},
      {"1024X768", untouched},
      {"x768", untouched},
      {"1024x", untouched},
      {"1024x768 ", untouched},
      {"0x600", {2, 0, 600, -1, 0}},  // the width is decimal and stops at the x
      {"4294967297x1", {2, 1, 1, -1, 0}},
      {"auto", {3, 111, 222, 33, 44}},
      {"list", {4, 111, 222, 33, 44}},
      {"auto,list", {4, 111, 222, 33, 44}},
      {"list,bogus", {4, 111, 222, 33, 44}},
      {"autox", untouched},
      {"auto ", untouched},
      {",,auto", {3, 111, 222, 33, 44}},
      {",auto", {3, 111, 222, 33, 44}},
      {"bogus,auto", {3, 111, 222, 33, 44}},
      {"1024x768-rgbx,auto", {3, 111, 222, 33, 44}},
      {"mode=2,800x600-bgr", {2, 800, 600, 1, 0}},
      {"800x600,mode=2", {1, 2, 600, -1, 0}},
      {"auto,", {3, 111, 222, 33, 44}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_from_marked(c.text), c.expected) << "\"" << c.text << "\"";
  }
}

// The record is not cleared between calls: "bogus" leaves kind 1 standing, and "auto" changes the
// kind to 3 but keeps mode 1.
TEST(FramebufferOptions, SeveralCallsActAsOneTokenList) {
  framebuffer_request = {};
  parse_framebuffer_options("mode=1");
  parse_framebuffer_options("bogus");
  EXPECT_EQ(framebuffer_request.request_kind, 1u);
  parse_framebuffer_options("auto");
  EXPECT_EQ(framebuffer_request.request_kind, 3u);
  EXPECT_EQ(framebuffer_request.requested_mode, 1u);
  // Leaves the global record empty for whatever test runs next.
  framebuffer_request = {};
}

TEST(HasPrefix, ComparesThePrefixLength) {
  EXPECT_TRUE(has_prefix("efifb:list", "efifb:"));
  EXPECT_TRUE(has_prefix("efifb:", "efifb:"));
  EXPECT_TRUE(has_prefix("anything", ""));
  // Text shorter than the prefix must fail at its terminating NUL instead of matching on the five
  // shared characters.
  EXPECT_FALSE(has_prefix("efifb", "efifb:"));
  EXPECT_FALSE(has_prefix("Efifb:", "efifb:"));
}

}  // namespace
