// Output and exit for bare-metal test programs run under QEMU with -semihosting.
#pragma once

#include <stdint.h>

extern "C" uint32_t semihost_call(uint32_t operation, const void* argument);

inline void semihost_write(const char* text) { semihost_call(0x04, text); }  // SYS_WRITE0

inline void semihost_write_hex(uint32_t value) {
  char text[11] = "0x";
  for (int i = 0; i < 8; ++i) text[2 + i] = "0123456789abcdef"[(value >> (28 - 4 * i)) & 0xf];
  text[10] = 0;
  semihost_write(text);
}

// SYS_EXIT: QEMU exits with status 0 for "application exit", 1 for any other reason.
[[noreturn]] inline void semihost_exit(bool passed) {
  semihost_call(0x18, reinterpret_cast<const void*>(passed ? 0x20026u : 0x20023u));
  for (;;) {
  }
}
