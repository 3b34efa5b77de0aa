// Differential fuzzer: the string routines and text_to_u64 against the host C library, on
// inputs where both are meant to agree. Sanitizers catch reads past a string or a limit.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/string_routines.h"
#include "lib/text_to_number.h"

namespace {

int sign(int value) { return (value > 0) - (value < 0); }

void check(bool holds) {
  if (!holds) std::abort();
}

// strtoull saturates, accepts signs, blanks and letters beyond f, and reads "0x" without a
// hex digit as a plain 0: compare only where neither rule applies.
void compare_conversion(const std::string& text, unsigned int base) {
  if (base == 1 || base > 16 || text.empty()) return;
  const auto first = static_cast<unsigned char>(text[0]);
  if (!std::isxdigit(first)) return;
  if (base == 16 && text.size() >= 2 && text[0] == '0' && (text[1] | 0x20) == 'x') return;
  errno = 0;
  char* reference_end = nullptr;
  const unsigned long long reference = std::strtoull(text.c_str(), &reference_end, static_cast<int>(base));
  if (errno == ERANGE) return;
  char* end = nullptr;
  check(text_to_u64(text.c_str(), &end, base) == reference);
  check(end == reference_end);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const unsigned int base = data[0] % 18;
  const size_t limit = data[1];
  const std::string rest(reinterpret_cast<const char*>(data + 2), size - 2);
  const size_t split = rest.find('\0');
  const std::string left = rest.substr(0, split);
  const std::string right = split == std::string::npos ? std::string() : rest.substr(split + 1);

  // Exact-size heap copies, so that a read past the NUL or the limit is caught.
  std::vector<char> a(left.begin(), left.end()), b(right.begin(), right.end());
  a.push_back('\0');
  b.push_back('\0');

  check(boot_strlen(a.data()) == std::strlen(a.data()));
  check(boot_strnlen(a.data(), std::min(limit, a.size())) == strnlen(a.data(), std::min(limit, a.size())));
  check(sign(boot_strcmp(a.data(), b.data())) == sign(std::strcmp(a.data(), b.data())));
  check(boot_strncmp(a.data(), b.data(), limit) == sign(std::strncmp(a.data(), b.data(), limit)));
  check(boot_strstr(a.data(), b.data()) == std::strstr(a.data(), b.data()));
  const size_t shorter = std::min(a.size(), b.size());
  check(sign(boot_memcmp(a.data(), b.data(), shorter)) == sign(std::memcmp(a.data(), b.data(), shorter)));

  compare_conversion(left, base);
  return 0;
}
