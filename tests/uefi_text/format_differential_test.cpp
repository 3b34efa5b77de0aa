// The formatter against the host C library's snprintf on generated formats and arguments,
// at every buffer size from 0 to past the full length, with canaries around the buffer.
// Left out here are the deliberate differences (covered by format_test.cpp): '#' with x/X
// of 0, 'l' (32 bits on the target, 64 on the host), p, wide text, NULL strings, and the
// flags that C leaves undefined ('#' with d/i/u/c/s, '0' with c/s).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "uefi_stub/text/format.h"

namespace {

// Builds printf formats and arguments, runs them through boot_snprintf and the host's snprintf,
// and compares the returned length and every byte of both buffers. FormatGenerator supplies the
// random choices, generate_conversion turns them into flags, width and precision, compare() puts
// the '*' arguments in order and same_as_c_library does the checking. The seeds are fixed, so a
// failure comes back on the next run, but an added or removed draw shifts all later cases. The
// last test checks decimal output alone, with its own list of values.
constexpr size_t guard = 16;
// Both buffers are filled with this byte first, so any position that just one formatter writes
// shows up as a difference.
constexpr char canary = '\xA5';

// Runs both formatters at every size from 0 to the full length + 2; reports the first
// difference.
template <typename... Arguments>
::testing::AssertionResult same_as_c_library(const std::string& format, Arguments... arguments) {
  // With size 0 nothing is stored and the full length is returned, which sets the range of sizes
  // below.
  const int expected_length = snprintf(nullptr, 0, format.c_str(), arguments...);
  if (expected_length < 0) return ::testing::AssertionFailure() << "host rejects " << format;

  // For "42" the sizes run from 0 to 4: 0 stores nothing, 1 just the terminator, 2 cuts to "4", 3
  // fits exactly and 4 leaves one byte untouched.
  for (size_t size = 0; size <= static_cast<size_t>(expected_length) + 2; ++size) {
    std::vector<char> ours(size + 2 * guard, canary);
    std::vector<char> theirs(size + 2 * guard, canary);
    const int our_length = boot_snprintf(ours.data() + guard, size, format.c_str(), arguments...);
    snprintf(theirs.data() + guard, size, format.c_str(), arguments...);
    // The length must be that of the uncut text at each size, even 0.
    if (our_length != expected_length) {
      return ::testing::AssertionFailure() << format << " size " << size << ": length "
                                           << our_length << ", C library " << expected_length;
    }
    // Compares the guard bytes on both sides as well, so a write in front of or behind the buffer
    // fails here.
    if (ours != theirs) {
      return ::testing::AssertionFailure()
             << format << " size " << size << ": stored \""
             << std::string(ours.data() + guard, size) << "\", C library \""
             << std::string(theirs.data() + guard, size) << "\"";
    }
  }
  return ::testing::AssertionSuccess();
}

// One generated conversion with its '*' arguments in front of the value.
template <typename Value>
::testing::AssertionResult compare(const std::string& format, bool star_width, int width,
                                   bool star_precision, int precision, Value value) {
  // The formatter takes its arguments from left to right: width, then precision, then the value.
  if (star_width && star_precision) return same_as_c_library(format, width, precision, value);
  if (star_width) return same_as_c_library(format, width, value);
  if (star_precision) return same_as_c_library(format, precision, value);
  return same_as_c_library(format, value);
}

class FormatGenerator {
 public:
  explicit FormatGenerator(uint32_t seed) : random_(seed) {}

  // Returns 0 to count - 1, so count must be at least 1.
  int pick(int count) { return std::uniform_int_distribution<int>(0, count - 1)(random_); }
  uint64_t bits() { return random_(); }

  // A value from the boundaries, or random bits cut to a random width.
  uint64_t integer() {
    static const uint64_t edges[] = {0, 1, 7, 8, 9, 10, 15, 16, 99, 100, 127, 128, 255, 256,
                                     9999, 10000, 32767, 32768, 65535, 65536, 0x7FFFFFFF,
                                     0x80000000, 0xFFFFFFFF, 0x100000000ull,
                                     999999999999ull, 1000000000000ull,
                                     0x7FFFFFFFFFFFFFFFull, 0x8000000000000000ull,
                                     0xFFFFFFFFFFFFFFFFull};
    constexpr int edge_count = sizeof edges / sizeof edges[0];
    // Unsigned arithmetic wraps, which is wanted here: 0 - 1 gives all ones, the -1 of a signed
    // conversion. In the last case the shift of 0 to 63 bits makes short numbers about as frequent
    // as long ones.
    switch (pick(4)) {
      case 0: return edges[pick(edge_count)];
      case 1: return edges[pick(edge_count)] - 1;
      case 2: return 0 - edges[pick(edge_count)];
      default: return bits() >> pick(64);
    }
  }

  std::string literal() {
    // The count passed to pick() below is written out, so it has to change with this list. The two
    // empty strings make "no text" the likeliest choice.
    static const char* chunks[] = {"", "", "a", "xyz ", "%%", "[", "] ", "\xC3\xA9"};
    return chunks[pick(8)];
  }

 private:
  std::mt19937_64 random_;
};

// The text runs from '%' to the precision; length and conversion letter are added by the caller. A
// '*' stands in the text while its number travels in width or precision.
struct generated_conversion {
  std::string text;
  bool star_width = false;
  int width = 0;
  bool star_precision = false;
  int precision = 0;
};

// Flags, width and precision; the flags that C leaves undefined for the conversion are left out.
generated_conversion generate_conversion(FormatGenerator& generator, char conversion) {
  generated_conversion fields;
  const bool numeric = strchr("diuoxX", conversion) != nullptr;
  const bool alternate_defined = strchr("oxX", conversion) != nullptr;
  std::string flags;
  for (char flag : std::string("-0+ #")) {
    // Drawn before the checks below, so each flag uses up one draw whatever the conversion is.
    if (generator.pick(3) != 0) continue;
    if (flag == '#' && !alternate_defined) continue;
    if (flag == '0' && !numeric) continue;
    flags += flag;
  }
  fields.text = "%" + flags;
  switch (generator.pick(4)) {
    case 0: break;
    case 1: fields.text += std::to_string(1 + generator.pick(24)); break;
    case 2:
      fields.text += "*";
      fields.star_width = true;
      // Ranges from -24 to 24; a negative '*' width means left-justified with the positive width.
      fields.width = generator.pick(49) - 24;
      break;
    default: fields.text += std::to_string(generator.pick(3)); break;
  }
  switch (generator.pick(5)) {
    case 0:
    case 1: break;
    // A dot without digits is a precision of 0, not a missing one.
    case 2: fields.text += "."; break;
    case 3: fields.text += "." + std::to_string(generator.pick(25)); break;
    default:
      fields.text += ".*";
      fields.star_precision = true;
      // Ranges from -5 to 24; a negative '*' precision counts as none given.
      fields.precision = generator.pick(30) - 5;
      break;
  }
  return fields;
}

TEST(FormatDifferential, IntegerConversions) {
  FormatGenerator generator(20240501);
  const char* conversions = "diuoxX";
  const char* lengths[] = {"", "hh", "h", "ll"};
  for (int round = 0; round < 6000; ++round) {
    const char conversion = conversions[generator.pick(6)];
    const std::string length = lengths[generator.pick(4)];
    generated_conversion fields = generate_conversion(generator, conversion);
    uint64_t value = generator.integer();
    // The prefix of '#' for x/X of 0 is a deliberate difference.
    const uint64_t width_mask = length == "hh" ? 0xFF : length == "h" ? 0xFFFF
                                : length == "ll" ? ~0ull : 0xFFFFFFFFull;
    // Tests the bits that the length keeps: 0x100 with "hh" is converted as 0 although the value
    // is not 0. Here '#' occurs only with o, x and X, so excluding 'o' leaves the two hex forms.
    if (fields.text.find('#') != std::string::npos && conversion != 'o' && (value & width_mask) == 0) {
      value = 1;
    }
    // For "hh" and "h" the argument is still a whole unsigned int, so the formatter has to drop
    // the upper bits itself.
    const std::string format = generator.literal() + fields.text + length + conversion +
                               generator.literal();
    ::testing::AssertionResult result =
        length == "ll"
            ? compare(format, fields.star_width, fields.width, fields.star_precision, fields.precision,
                      static_cast<unsigned long long>(value))
            : compare(format, fields.star_width, fields.width, fields.star_precision, fields.precision,
                      static_cast<unsigned int>(value));
    ASSERT_TRUE(result);
  }
}

TEST(FormatDifferential, CharacterAndStringConversions) {
  FormatGenerator generator(77);
  // The last text starts with a three-byte character, which a small precision or buffer cuts in
  // the middle; both sides must count bytes.
  const char* texts[] = {"", "a", "hello", "a longer string of text", "\xE2\x82\xAC uro"};
  for (int round = 0; round < 3000; ++round) {
    const bool is_string = generator.pick(2) == 0;
    generated_conversion fields = generate_conversion(generator, is_string ? 's' : 'c');
    // Character values reach 0x1FF, so the formatter must reduce them to one byte: 0x141 prints as
    // "A". A value of 0 puts a NUL inside the output, which the comparison of whole buffers sees
    // past.
    const std::string format = generator.literal() + fields.text + (is_string ? "s" : "c") +
                               generator.literal();
    ::testing::AssertionResult result =
        is_string ? compare(format, fields.star_width, fields.width, fields.star_precision,
                            fields.precision, texts[generator.pick(5)])
                  : compare(format, fields.star_width, fields.width, fields.star_precision,
                            fields.precision, static_cast<int>(generator.bits() & 0x1FF));
    ASSERT_TRUE(result);
  }
}

TEST(FormatDifferential, DecimalDigitsOfSixtyFourBitValues) {
  // The division-free decimal method over every power of two and ten and their neighbours,
  // and over random values.
  std::vector<uint64_t> values;
  for (int shift = 0; shift < 64; ++shift) values.push_back(1ull << shift);
  // The last multiplication gives 10^19, still below 2^64, so the loop ends without wrapping.
  for (uint64_t power = 1; power <= 1000000000000000000ull; power *= 10) values.push_back(power);
  // Taken before the list grows; with values.size() as the bound, the loop would chase its own
  // additions. Zero gets in as 2^0 - 1.
  const size_t edges = values.size();
  for (size_t i = 0; i < edges; ++i) {
    values.push_back(values[i] - 1);
    values.push_back(values[i] + 1);
  }
  std::mt19937_64 random(5);
  for (int i = 0; i < 20000; ++i) values.push_back(random() >> (random() % 64));
  values.push_back(UINT64_MAX);

  for (uint64_t value : values) {
    char ours[32];
    char theirs[32];
    // Prints the same bits unsigned and signed: UINT64_MAX gives "18446744073709551615|-1".
    boot_snprintf(ours, sizeof ours, "%llu|%lld", value, static_cast<long long>(value));
    snprintf(theirs, sizeof theirs, "%llu|%lld", value, static_cast<long long>(value));
    ASSERT_STREQ(ours, theirs) << value;
  }
}

}  // namespace
