/*
 * Prints text through semihosting calls to the host and keeps the test verdict in one flag. Values
 * and failure lines are put together from put_text and put_hex, which end in the same supervisor
 * call. A check that holds prints nothing; one that does not sets the flag, which is never
 * cleared.
 */
#include "tests/cache/harness_io.h"

namespace {

bool failed = false;

int semihost(int operation, const void* argument) {
  register int r0 asm("r0") = operation;
  register const void* r1 asm("r1") = argument;
  // The host reaches buffers through r1, hence the "memory" clobber; taken in supervisor mode, svc
  // overwrites lr.
  asm volatile("svc 0x123456" : "+r"(r0) : "r"(r1) : "memory", "lr");
  return r0;
}

constexpr int write0 = 0x04;
constexpr int get_cmdline = 0x15;

}  // namespace

void put_text(const char* text) { semihost(write0, text); }

void put_hex(uint32_t value) {
  char text[11] = {'0', 'x'};
  // Highest nibble first: 0x2d ends with shift 4 giving '2' and shift 0 giving 'd'.
  for (int i = 0; i < 8; ++i) {
    uint32_t nibble = (value >> (28 - 4 * i)) & 0xf;
    text[2 + i] = static_cast<char>(nibble < 10 ? '0' + nibble : 'a' + nibble - 10);
  }
  text[10] = 0;
  put_text(text);
}

void put_value(const char* key, uint32_t value) {
  put_text(key);
  put_text("=");
  put_hex(value);
  put_text("\n");
}

int read_command_line(char* buf, int size) {
  struct {
    char* buffer;
    int length;
  } block = {buf, size};
  if (semihost(get_cmdline, &block) != 0) return -1;
  // The host has replaced length with the actual one; a length of 160 in a 160-byte buffer puts
  // the NUL at 159.
  buf[block.length < size ? block.length : size - 1] = 0;
  return block.length;
}

void expect_equal(const char* what, uint32_t got, uint32_t want) {
  if (got == want) return;
  failed = true;
  put_text("FAIL ");
  put_text(what);
  put_text(": got ");
  put_hex(got);
  put_text(", want ");
  put_hex(want);
  put_text("\n");
}

void expect_true(const char* what, bool condition) {
  if (condition) return;
  failed = true;
  put_text("FAIL ");
  put_text(what);
  put_text("\n");
}

bool any_failure() { return failed; }

// The compiler may call these for aggregate copies and clears.
extern "C" void* memset(void* dest, int value, unsigned size) {
  auto* d = static_cast<unsigned char*>(dest);
  while (size--) *d++ = static_cast<unsigned char>(value);
  return dest;
}

extern "C" void* memcpy(void* dest, const void* src, unsigned size) {
  auto* d = static_cast<unsigned char*>(dest);
  auto* s = static_cast<const unsigned char*>(src);
  while (size--) *d++ = *s++;
  return dest;
}
