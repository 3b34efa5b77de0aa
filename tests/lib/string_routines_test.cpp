// The string and memory routines, compiled for the host under their boot_ names.
#include "lib/string_routines.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A buffer whose last byte sits directly in front of an inaccessible page, so that a routine
// that reads one byte too far crashes the test instead of passing by luck.
class guarded_buffer {
 public:
  explicit guarded_buffer(const std::string& bytes) {
    page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    base_ = static_cast<char*>(
        mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (base_ == MAP_FAILED) throw std::runtime_error("mmap failed");
    mprotect(base_ + page_, page_, PROT_NONE);
    data_ = base_ + page_ - bytes.size();
    std::memcpy(data_, bytes.data(), bytes.size());
  }
  ~guarded_buffer() { munmap(base_, 2 * page_); }
  guarded_buffer(const guarded_buffer&) = delete;
  guarded_buffer& operator=(const guarded_buffer&) = delete;
  const char* data() const { return data_; }

 private:
  size_t page_ = 0;
  char* base_ = nullptr;
  char* data_ = nullptr;
};

// Every combination of source and destination alignment and of length around the word and
// 16-byte paths: the copy must match byte for byte and leave the guard bytes around it alone.
TEST(MemoryRoutines, CopyAndFillOverAllAlignmentsAndLengths) {
  constexpr size_t guard = 8, room = 80;
  for (size_t to_offset = 0; to_offset < 4; ++to_offset)
    for (size_t from_offset = 0; from_offset < 4; ++from_offset)
      for (size_t count = 0; count <= 41; ++count) {
        alignas(8) unsigned char source[room], target[room], expected[room];
        for (size_t i = 0; i < room; ++i) {
          source[i] = static_cast<unsigned char>(i * 7 + 1);
          target[i] = expected[i] = 0xee;
        }
        std::memcpy(expected + guard + to_offset, source + from_offset, count);
        void* result = boot_memcpy(target + guard + to_offset, source + from_offset, count);
        EXPECT_EQ(result, target + guard + to_offset);
        ASSERT_EQ(0, std::memcmp(target, expected, room))
            << "memcpy to+" << to_offset << " from+" << from_offset << " count " << count;

        std::memset(expected + guard + to_offset, 0x5a, count);
        result = boot_memset(target + guard + to_offset, 0x15a, count);  // only the low byte counts
        EXPECT_EQ(result, target + guard + to_offset);
        ASSERT_EQ(0, std::memcmp(target, expected, room))
            << "memset at+" << to_offset << " count " << count;
      }
}

int sign(int value) { return (value > 0) - (value < 0); }

TEST(MemoryRoutines, CompareGivesTheSignOfTheFirstDifferingByteAsUnsigned) {
  struct compare_case {
    std::string left, right;
    size_t count;
    int expected_sign;
  };
  const compare_case cases[] = {
      {"", "", 0, 0},
      {"abc", "abd", 0, 0},
      {"abc", "abd", 2, 0},
      {"abc", "abd", 3, -1},
      {"abd", "abc", 3, 1},
      {"\x80", "\x01", 1, 1},                            // bytes are unsigned
      {std::string("a\0b", 3), std::string("a\0c", 3), 3, -1},  // a NUL does not stop it
      {"same bytes here", "same bytes here", 15, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.expected_sign, sign(boot_memcmp(c.left.data(), c.right.data(), c.count)))
        << '"' << c.left << "\" vs \"" << c.right << "\" over " << c.count;
}

TEST(StringRoutines, LengthAndBoundedLengthNeverReadPastTheirLimit) {
  struct length_case {
    std::string bytes;  // placed at the very end of readable memory
    size_t limit;
    size_t length, bounded_length;
  };
  const length_case cases[] = {
      {std::string("\0", 1), 0, 0, 0},
      {std::string("\0", 1), 5, 0, 0},
      {std::string("abc\0", 4), 2, 3, 2},
      {std::string("abc\0", 4), 3, 3, 3},
      {std::string("abc\0", 4), 4, 3, 3},
      {std::string("a\0bc\0", 5), 5, 1, 1},
  };
  for (const auto& c : cases) {
    guarded_buffer buffer(c.bytes);
    EXPECT_EQ(c.length, boot_strlen(buffer.data()));
    EXPECT_EQ(c.bounded_length, boot_strnlen(buffer.data(), c.limit));
  }
  // No NUL at all: strnlen stops at its limit, which is the end of readable memory.
  guarded_buffer unterminated("xyz");
  EXPECT_EQ(3u, boot_strnlen(unterminated.data(), 3));
  EXPECT_EQ(2u, boot_strnlen(unterminated.data(), 2));
}

TEST(StringRoutines, CompareGivesMinusOneZeroOrOneAndStopsAtASharedNul) {
  struct compare_case {
    std::string left, right;  // compared including their bytes after any inner NUL
    size_t limit;
    int strncmp_result;
    int strcmp_sign;
  };
  const compare_case cases[] = {
      {"", "", 5, 0, 0},
      {"abc", "abc", 10, 0, 0},
      {"abc", "abd", 3, -1, -1},
      {"abd", "abc", 3, 1, 1},
      {"abc", "abd", 2, 0, -1},  // the difference lies beyond the limit
      {"abc", "abd", 0, 0, -1},
      {"ab", "abc", 5, -1, -1},  // the shorter string's NUL is the smaller byte
      {"abc", "ab", 5, 1, 1},
      {"\xe9", "e", 1, 1, 1},    // 0xe9 is above 'e' as unsigned
      {"zzzz", "\x80", 4, -1, -1},
      {std::string("ab\0x", 4), std::string("ab\0y", 4), 4, 0, 0},  // shared NUL ends it
  };
  for (const auto& c : cases) {
    guarded_buffer left(c.left + '\0'), right(c.right + '\0');
    EXPECT_EQ(c.strncmp_result, boot_strncmp(left.data(), right.data(), c.limit))
        << '"' << c.left << "\" vs \"" << c.right << "\" limit " << c.limit;
    const int strcmp_result = boot_strcmp(left.data(), right.data());
    EXPECT_EQ(c.strcmp_sign, sign(strcmp_result)) << '"' << c.left << "\" vs \"" << c.right << '"';
  }
}

TEST(StringRoutines, FindGivesTheFirstOccurrenceTheTextForAnEmptyWordOrNull) {
  struct find_case {
    const char* text;
    const char* word;
    long position;  // -1: not found
  };
  const find_case cases[] = {
      {"", "", 0},
      {"abc", "", 0},
      {"", "a", -1},
      {"abc", "abc", 0},
      {"abc", "abcd", -1},
      {"abcabc", "ca", 2},
      {"aaab", "aab", 1},  // a partial match must not skip the real one
      {"xx initrd=a initrd=b", "initrd=", 3},
      {"abc", "c", 2},
      {"abc", "C", -1},
  };
  for (const auto& c : cases) {
    guarded_buffer text(std::string(c.text) + '\0');
    const char* found = boot_strstr(text.data(), c.word);
    if (c.position < 0)
      EXPECT_EQ(nullptr, found) << '"' << c.word << "\" in \"" << c.text << '"';
    else
      EXPECT_EQ(text.data() + c.position, found) << '"' << c.word << "\" in \"" << c.text << '"';
  }
}

}  // namespace
