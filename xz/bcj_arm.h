// The ARM branch-call converter (filter 0x07), decoding direction.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Turns the absolute targets that the encoder wrote into BL instructions back into relative
// offsets, over data[0, size) in place. start_position is the position of data[0] in the
// filter's stream (the block's start offset plus the bytes before data). Words are taken at
// 4-byte steps from data[0]; a tail shorter than 4 bytes stays as it is.
// In the image this is bcj_arm_a32.S.
extern "C" void bcj_arm_decode(uint8_t* data, size_t size, uint32_t start_position);
