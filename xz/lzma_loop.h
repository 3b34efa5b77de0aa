// The A32 symbol loop of the LZMA decoder (xz/lzma_loop_a32.S) and what it shares with the C++
// decoder: the byte offsets of the probability model and of the loop's state record. The
// C++ side checks every number here against its own layout (static_assert in
// lzma2_decoder.cpp), so the two cannot drift apart.
#pragma once

// Byte offsets in the probability model (struct lzma_probs).
#define LZMA_IS_MATCH 0
#define LZMA_IS_REP 384
#define LZMA_IS_REP0 408
#define LZMA_IS_REP1 432
#define LZMA_IS_REP2 456
#define LZMA_IS_REP0_LONG 480
#define LZMA_DIST_SLOT 864
#define LZMA_DIST_SPECIAL 1376
#define LZMA_ALIGN 1606
#define LZMA_MATCH_LEN 1638
#define LZMA_REP_LEN 2666
#define LZMA_LITERAL 3694
// Inside a length model (struct length_probs).
#define LZMA_LEN_CHOICE2 2
#define LZMA_LEN_LOW 4
#define LZMA_LEN_MID 260
#define LZMA_LEN_HIGH 516

// Byte offsets in the loop's state record (struct lzma_loop_state).
#define LOOP_RANGE 0
#define LOOP_CODE 4
#define LOOP_IN 8
#define LOOP_IN_LIMIT 12
#define LOOP_DICT 16
#define LOOP_POS 20
#define LOOP_END 24
#define LOOP_STATE 28
#define LOOP_REP0 32
#define LOOP_REP1 36
#define LOOP_REP2 40
#define LOOP_REP3 44
#define LOOP_PROBS 48
#define LOOP_LITERAL_MASK 52
#define LOOP_LITERAL_SHIFT 56
#define LOOP_PB_MASK 60
#define LOOP_SIZE 64

#ifndef __ASSEMBLER__
#include <stdint.h>

namespace xz_internal {

// The decoder between two symbols, as the loop takes and leaves it. The range decoder is
// normalised at both ends, as the C++ decoder keeps it between bits.
struct lzma_loop_state {
  uint32_t range;
  uint32_t code;
  const uint8_t* in;        // next input byte
  const uint8_t* in_limit;  // no symbol starts at or past this: each reads at most 48 bytes
  uint8_t* dict;
  uint32_t pos;
  uint32_t end;  // no symbol starts at or past this position
  uint32_t state;
  uint32_t rep0, rep1, rep2, rep3;
  void* probs;
  uint32_t literal_mask;   // (lp_mask << 8) | 0xff: the bits of (pos << 8) | previous byte used
  uint32_t literal_shift;  // 8 - lc
  uint32_t pb_mask;
};

}  // namespace xz_internal

// Decodes symbols while pos < end and in < in_limit. 1 when it stopped there, 0 on corruption
// (a distance before the dictionary's start, a match past end, an end marker).
extern "C" int xz_lzma_symbol_loop(xz_internal::lzma_loop_state* s);
#endif
