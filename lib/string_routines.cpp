// Built with -fno-builtin and without loop-pattern distribution, so that the compiler cannot
// turn the loops below back into calls of the routines they implement.
#include "lib/string_routines.h"

#include <stdint.h>

namespace {

// Whole-word accesses are only made where both sides are 4-byte aligned: the image must
// never make an unaligned access (caches may still be off, and ARMv4 rotates such loads).
using aligned_word = uint32_t __attribute__((may_alias));

// OR-ing the addresses keeps a low bit that either one has set, so a single test covers both:
// 0x1000 and 0x2002 leave 2, which is not aligned.
bool both_word_aligned(const void* a, const void* b) {
  return ((reinterpret_cast<uintptr_t>(a) | reinterpret_cast<uintptr_t>(b)) & 3) == 0;
}

// Taking the bytes as unsigned makes 0x80 sort above 0x7f, whether or not plain char is signed.
int sign_of_difference(unsigned char left, unsigned char right) {
  return left < right ? -1 : (left > right ? 1 : 0);
}

}  // namespace

extern "C" {

// Copies upwards from the lowest byte, so the ranges must not overlap: a destination inside the
// source would overwrite bytes before they are read.
void* BOOT_STRING_ROUTINE(memcpy)(void* destination, const void* source, size_t count) {
  auto* to = static_cast<unsigned char*>(destination);
  const auto* from = static_cast<const unsigned char*>(source);
  // One check is enough because steps of 16 and 4 keep both pointers aligned. With 23 bytes, one
  // block of 16, one word and three single bytes are copied; unaligned pairs go entirely byte by
  // byte.
  if (both_word_aligned(to, from)) {
    for (; count >= 16; count -= 16, to += 16, from += 16) {
      auto* to_words = reinterpret_cast<aligned_word*>(to);
      const auto* from_words = reinterpret_cast<const aligned_word*>(from);
      to_words[0] = from_words[0];
      to_words[1] = from_words[1];
      to_words[2] = from_words[2];
      to_words[3] = from_words[3];
    }
    for (; count >= 4; count -= 4, to += 4, from += 4)
      *reinterpret_cast<aligned_word*>(to) = *reinterpret_cast<const aligned_word*>(from);
  }
  while (count--) *to++ = *from++;
  return destination;
}

void* BOOT_STRING_ROUTINE(memset)(void* destination, int value, size_t count) {
  auto* to = static_cast<unsigned char*>(destination);
  const auto byte = static_cast<unsigned char>(value);
  // Testing the count as well ends a short fill that never reaches a word boundary.
  while (count > 0 && (reinterpret_cast<uintptr_t>(to) & 3) != 0) {
    *to++ = byte;
    --count;
  }
  // The multiplication repeats the byte in all four positions: 0xab becomes 0xabababab.
  const aligned_word pattern = byte * 0x01010101u;
  for (; count >= 4; count -= 4, to += 4) *reinterpret_cast<aligned_word*>(to) = pattern;
  while (count--) *to++ = byte;
  return destination;
}

int BOOT_STRING_ROUTINE(memcmp)(const void* left, const void* right, size_t count) {
  const auto* a = static_cast<const unsigned char*>(left);
  const auto* b = static_cast<const unsigned char*>(right);
  for (; count > 0; --count, ++a, ++b)
    if (*a != *b) return sign_of_difference(*a, *b);
  return 0;
}

size_t BOOT_STRING_ROUTINE(strlen)(const char* text) {
  const char* end = text;
  while (*end) ++end;
  return static_cast<size_t>(end - text);
}

size_t BOOT_STRING_ROUTINE(strnlen)(const char* text, size_t limit) {
  // The limit is tested before the byte is read, so text without a NUL is never read past the
  // limit, and the result is then the limit itself.
  size_t length = 0;
  while (length < limit && text[length]) ++length;
  return length;
}

int BOOT_STRING_ROUTINE(strcmp)(const char* left, const char* right) {
  for (;; ++left, ++right) {
    const auto a = static_cast<unsigned char>(*left);
    const auto b = static_cast<unsigned char>(*right);
    // The difference is tested first, so a zero in one byte then means both strings ended. A
    // prefix sorts lower: "ab" against "abc" compares 0 with 'c' and gives -1.
    if (a != b) return sign_of_difference(a, b);
    if (a == 0) return 0;
  }
}

int BOOT_STRING_ROUTINE(strncmp)(const char* left, const char* right, size_t limit) {
  for (; limit > 0; --limit, ++left, ++right) {
    const auto a = static_cast<unsigned char>(*left);
    const auto b = static_cast<unsigned char>(*right);
    if (a != b) return sign_of_difference(a, b);
    // Stopping at the shared NUL keeps a large limit from reading beyond the strings.
    if (a == 0) return 0;
  }
  return 0;
}

char* BOOT_STRING_ROUTINE(strstr)(const char* text, const char* word_to_find) {
  const size_t word_length = BOOT_STRING_ROUTINE(strlen)(word_to_find);
  // The loop below never runs for an empty text, so an empty word has to be matched here.
  if (word_length == 0) return const_cast<char*>(text);
  for (; *text; ++text)
    if (BOOT_STRING_ROUTINE(strncmp)(text, word_to_find, word_length) == 0)
      return const_cast<char*>(text);
  return nullptr;
}

}  // extern "C"
