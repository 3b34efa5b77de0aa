#include "xz/bcj_arm.h"

void bcj_arm_decode(uint8_t* data, size_t size, uint32_t start_position) {
  if (size < 4) return;
  const size_t last = size - 4;
  for (size_t i = 0; i <= last; i += 4) {
    // A BL with condition "always": the top byte of the little-endian word is 0xeb.
    if (data[i + 3] != 0xeb) continue;
    uint32_t target = (uint32_t(data[i + 2]) << 16) | (uint32_t(data[i + 1]) << 8) | data[i];
    // The encoder stored (pc + offset) / 4 with pc = the instruction's position + 8.
    uint32_t offset = (target << 2) - (start_position + uint32_t(i) + 8);
    offset >>= 2;
    data[i] = uint8_t(offset);
    data[i + 1] = uint8_t(offset >> 8);
    data[i + 2] = uint8_t(offset >> 16);
  }
}
