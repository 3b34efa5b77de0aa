#include "xz/bcj_arm.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "words are taken as the data's little-endian words");

void bcj_arm_decode(uint8_t* data, size_t size, uint32_t start_position) {
  // Every word is rewritten, a BL with its new offset and anything else as it was: without a
  // branch per word the compiler takes several words a step.
  const size_t words = size / 4;
  for (size_t i = 0; i < words; ++i) {
    uint32_t word;
    __builtin_memcpy(&word, data + 4 * i, 4);
    // A BL with condition "always": the top byte of the little-endian word is 0xeb. The
    // encoder stored (pc + offset) / 4 with pc = the instruction's position + 8.
    const uint32_t position = start_position + uint32_t(4 * i) + 8;
    const uint32_t offset = (((word << 2) - position) >> 2) & 0x00ffffffu;
    const uint32_t converted = (word & 0xff000000u) | offset;
    word = (word >> 24) == 0xeb ? converted : word;
    __builtin_memcpy(data + 4 * i, &word, 4);
  }
}
