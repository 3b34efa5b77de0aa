// The LZMA range decoder over one compressed chunk held whole in memory.
//
// Reads never leave [chunk, end): past the end the bounded decoder shifts in zeros and keeps
// counting, so the chunk's caller finds an overrun (or an underrun) by comparing next with
// end once at the end instead of testing for it on every bit. The unbounded one reads without
// that test: its user guarantees that enough input remains (see decode_chunk).
#pragma once

#include <stddef.h>
#include <stdint.h>

#define XZ_INLINE inline __attribute__((always_inline))

namespace xz_internal {

using probability = uint16_t;

constexpr int probability_bits = 11;
constexpr probability probability_init = 1u << (probability_bits - 1);
constexpr int adapt_shift = 5;
constexpr uint32_t range_top = 1u << 24;

template <bool bounded>
struct basic_range_decoder {
  uint32_t range;
  uint32_t code;
  const uint8_t* next;  // the next input byte; one pointer, not base and index, saves a register
  const uint8_t* end;

  // Takes the five start bytes of a chunk; false when the first, always 0, is not.
  XZ_INLINE bool start(const uint8_t* chunk, size_t size) {
    next = chunk;
    end = chunk + size;
    range = 0xffffffffu;
    code = 0;
    if (size < 5 || chunk[0] != 0) return false;
    for (next = chunk + 1; next < chunk + 5; ++next) code = (code << 8) | *next;
    return code != range;
  }

  // Every byte taken and the code back to 0: the encoder's flush ended exactly here.
  XZ_INLINE bool finished() const { return next == end && code == 0; }

  // The input bytes not yet taken (none after an overrun).
  XZ_INLINE size_t remaining() const { return next < end ? size_t(end - next) : 0; }

  // The same decoder with the other input test.
  template <bool other>
  XZ_INLINE basic_range_decoder<other> with_bounds() const {
    return {range, code, next, end};
  }

  XZ_INLINE void normalize() {
    if (range < range_top) {
      range <<= 8;
      code <<= 8;
      if (!bounded || next < end) code |= *next;
      ++next;
    }
  }

  XZ_INLINE uint32_t bit(probability* p) {
    uint32_t prob = *p;
    uint32_t bound = (range >> probability_bits) * prob;
    uint32_t result;
    if (code < bound) {
      range = bound;
      *p = probability(prob + (((1u << probability_bits) - prob) >> adapt_shift));
      result = 0;
    } else {
      range -= bound;
      code -= bound;
      *p = probability(prob - (prob >> adapt_shift));
      result = 1;
    }
    normalize();
    return result;
  }

  // bit() without a branch on the bit, for trees, where the bits do not decide what comes
  // next. For a 0 the probability gains (2048 - prob) >> 5, which is -((prob - 2017) >> 5)
  // with an arithmetic shift.
  XZ_INLINE uint32_t tree_bit(probability* p) { return tree_bit(p, *p); }

  // The same with the probability *p already loaded.
  XZ_INLINE uint32_t tree_bit(probability* p, uint32_t prob) {
    uint32_t unused;
    return tree_bit(p, prob, 0, 0, unused);
  }

  // The same, and chosen = bit ? if_one : if_zero picked without a branch too: the next
  // probability of a tree, from both children loaded ahead.
  XZ_INLINE uint32_t tree_bit(probability* p, uint32_t prob, uint32_t if_zero, uint32_t if_one, uint32_t& chosen) {
    const uint32_t bound = (range >> probability_bits) * prob;
    uint32_t zero_mask;  // all ones for a 0
#if defined(__x86_64__)
    // Conditional moves off the one comparison: compilers make branches of these selections,
    // and a branch on a tree bit mispredicts half the time.
    uint32_t new_range = bound;
    const uint32_t range_after_one = range - bound, code_after_one = code - bound;
    asm("cmpl %[bound], %[code]\n\t"
        "cmovael %[range_after_one], %[new_range]\n\t"
        "cmovael %[code_after_one], %[code]\n\t"
        "cmovael %[if_one], %[if_zero]\n\t"
        "sbbl %[zero_mask], %[zero_mask]"
        : [new_range] "+&r"(new_range), [code] "+&r"(code), [if_zero] "+&r"(if_zero), [zero_mask] "=&r"(zero_mask)
        : [bound] "r"(bound), [range_after_one] "r"(range_after_one), [code_after_one] "r"(code_after_one),
          [if_one] "r"(if_one)
        : "cc");
    range = new_range;
    chosen = if_zero;
#else
    const uint32_t result = code >= bound;
    zero_mask = result - 1u;
    range = result ? range - bound : bound;
    code -= bound & ~zero_mask;
    chosen = if_zero ^ ((if_zero ^ if_one) & ~zero_mask);
#endif
    constexpr uint32_t zero_bias = (1u << probability_bits) - (1u << adapt_shift) + 1;
    *p = probability(prob - uint32_t(int32_t(prob - (zero_bias & zero_mask)) >> adapt_shift));
    normalize();
    return zero_mask + 1u;
  }

  // One step down a tree from node m, whose probability prob holds: decodes its bit, moves m
  // to the child it picks and leaves that child's probability in prob (both children load
  // while the bit decodes, out of the chain of work from one bit to the next). The children
  // must lie inside the tree.
  template <typename node>
  XZ_INLINE uint32_t tree_step(probability* probs, node& m, uint32_t& prob) {
    const uint32_t zero = probs[2 * m], one = probs[2 * m + 1];
    const uint32_t b = tree_bit(&probs[m], prob, zero, one, prob);
    m = 2 * m + b;
    return b;
  }

  // A bit tree of `bits` levels, most significant bit first; probs has 1 << bits entries.
  template <int bits>
  XZ_INLINE uint32_t tree(probability* probs) {
    uint32_t m = 1;
    uint32_t prob = probs[1];
    for (int i = 0; i < bits - 1; ++i) tree_step(probs, m, prob);
    m = (m << 1) | tree_bit(&probs[m], prob);
    return m - (1u << bits);
  }

  // A bit tree of bits (> 0) levels read least significant bit first; its probabilities are
  // walked as tree()'s are, children loaded ahead.
  XZ_INLINE uint32_t reverse_tree(probability* probs, uint32_t bits) {
    uint32_t m = 1;
    uint32_t symbol = 0;
    uint32_t prob = probs[1];
    for (uint32_t i = 0; i < bits - 1; ++i) symbol |= tree_step(probs, m, prob) << i;
    return symbol | (tree_bit(&probs[m], prob) << (bits - 1));
  }

  // count (> 0) bits of equal probability.
  XZ_INLINE uint32_t direct_bits(uint32_t count) {
    uint32_t result = 0;
    do {
      range >>= 1;
      code -= range;
      uint32_t mask = 0u - (code >> 31);
      code += range & mask;
      normalize();
      result = (result << 1) + (mask + 1);
    } while (--count != 0);
    return result;
  }
};

using range_decoder = basic_range_decoder<true>;

}  // namespace xz_internal
