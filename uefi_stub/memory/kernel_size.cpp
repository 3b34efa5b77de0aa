#include "uefi_stub/memory/kernel_size.h"

#pragma GCC visibility push(hidden)
// Laid out by the image right behind the XZ stream, at whatever address the stream ends.
extern "C" const uint8_t unpacked_size_word[4];
#pragma GCC visibility pop

uint32_t unpacked_kernel_size() {
  const uint8_t* word = unpacked_size_word;
  return uint32_t{word[0]} | (uint32_t{word[1]} << 8) | (uint32_t{word[2]} << 16) |
         (uint32_t{word[3]} << 24);
}
