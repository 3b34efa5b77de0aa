#include "xz/lzma2_decoder.h"

#include <stddef.h>

#include "xz/lzma_loop.h"
#include "xz/range_decoder.h"

namespace xz_internal {

namespace {

constexpr uint32_t state_count = 12;
constexpr uint32_t pos_states_max = 16;
constexpr uint32_t literal_states_max = 16;  // lc + lp <= 4 in LZMA2
constexpr uint32_t literal_coder_size = 0x300;
constexpr uint32_t dist_slot_bits = 6;
constexpr uint32_t len_states = 4;
constexpr uint32_t dist_model_end = 14;   // slots below this code their low bits with trees
constexpr uint32_t full_distances = 128;  // 1 << (dist_model_end / 2)
constexpr uint32_t align_bits = 4;
constexpr uint32_t match_len_min = 2;
constexpr uint32_t first_literal_after_match_state = 7;

// Whether eight bytes can move as one unaligned load and store. The image's cores cannot, and
// there a call of memcpy would cost more than it saves: matches are copied byte by byte.
#if defined(__x86_64__) || defined(__aarch64__)
constexpr bool unaligned_copies = true;
#else
constexpr bool unaligned_copies = false;
#endif

// Asks for the cache line of dict[at] ahead of its use, where the hardware has such a hint; a
// hint never faults, so at may lie outside the dictionary (a corrupt distance).
XZ_INLINE void prefetch(const uint8_t* dict, uint32_t at) {
  if (unaligned_copies) __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(dict) + at));
}

struct length_probs {
  probability choice;
  probability choice2;
  probability low[pos_states_max][8];
  probability mid[pos_states_max][8];
  probability high[256];
};

// Every adaptive probability of the LZMA model; the literal coders come last so that a reset
// can stop after the ones that lc and lp use.
struct lzma_probs {
  probability is_match[state_count][pos_states_max];
  probability is_rep[state_count];
  probability is_rep0[state_count];
  probability is_rep1[state_count];
  probability is_rep2[state_count];
  probability is_rep0_long[state_count][pos_states_max];
  probability dist_slot[len_states][1u << dist_slot_bits];
  probability dist_special[full_distances - dist_model_end + 1];
  probability align[1u << align_bits];
  length_probs match_len;
  length_probs rep_len;
  probability literal[literal_states_max][literal_coder_size];
};

// The symbol loop in assembly finds the model by these offsets.
static_assert(offsetof(lzma_probs, is_match) == LZMA_IS_MATCH && offsetof(lzma_probs, is_rep) == LZMA_IS_REP &&
              offsetof(lzma_probs, is_rep0) == LZMA_IS_REP0 && offsetof(lzma_probs, is_rep1) == LZMA_IS_REP1 &&
              offsetof(lzma_probs, is_rep2) == LZMA_IS_REP2 &&
              offsetof(lzma_probs, is_rep0_long) == LZMA_IS_REP0_LONG &&
              offsetof(lzma_probs, dist_slot) == LZMA_DIST_SLOT &&
              offsetof(lzma_probs, dist_special) == LZMA_DIST_SPECIAL && offsetof(lzma_probs, align) == LZMA_ALIGN &&
              offsetof(lzma_probs, match_len) == LZMA_MATCH_LEN && offsetof(lzma_probs, rep_len) == LZMA_REP_LEN &&
              offsetof(lzma_probs, literal) == LZMA_LITERAL);
static_assert(offsetof(length_probs, choice2) == LZMA_LEN_CHOICE2 && offsetof(length_probs, low) == LZMA_LEN_LOW &&
              offsetof(length_probs, mid) == LZMA_LEN_MID && offsetof(length_probs, high) == LZMA_LEN_HIGH);
static_assert(sizeof(probability) == 2 && sizeof(lzma_probs::literal[0]) == 2 * literal_coder_size);

}  // namespace

#ifdef XZ_A32_SYMBOL_LOOP
static_assert(offsetof(lzma_loop_state, range) == LOOP_RANGE && offsetof(lzma_loop_state, code) == LOOP_CODE &&
              offsetof(lzma_loop_state, in) == LOOP_IN && offsetof(lzma_loop_state, in_limit) == LOOP_IN_LIMIT &&
              offsetof(lzma_loop_state, dict) == LOOP_DICT && offsetof(lzma_loop_state, pos) == LOOP_POS &&
              offsetof(lzma_loop_state, end) == LOOP_END && offsetof(lzma_loop_state, state) == LOOP_STATE &&
              offsetof(lzma_loop_state, rep0) == LOOP_REP0 && offsetof(lzma_loop_state, rep1) == LOOP_REP1 &&
              offsetof(lzma_loop_state, rep2) == LOOP_REP2 && offsetof(lzma_loop_state, rep3) == LOOP_REP3 &&
              offsetof(lzma_loop_state, probs) == LOOP_PROBS &&
              offsetof(lzma_loop_state, literal_mask) == LOOP_LITERAL_MASK &&
              offsetof(lzma_loop_state, literal_shift) == LOOP_LITERAL_SHIFT &&
              offsetof(lzma_loop_state, pb_mask) == LOOP_PB_MASK,
              "the assembly's view of the loop state");
#endif

struct lzma2_decoder {
  lzma_probs probs;
  uint32_t state;
  uint32_t rep0, rep1, rep2, rep3;  // distances minus 1
  uint32_t lc;
  uint32_t lp_mask;
  uint32_t pb_mask;
  bool need_dict_reset;
  bool need_props;
};

size_t lzma2_state_size() { return sizeof(lzma2_decoder); }

namespace {

// lc/lp/pb from the properties byte of an LZMA chunk.
bool set_properties(lzma2_decoder* s, uint32_t props) {
  if (props >= 9 * 5 * 5) return false;
  uint32_t pb = 0;
  while (props >= 45) { props -= 45; ++pb; }
  uint32_t lp = 0;
  while (props >= 9) { props -= 9; ++lp; }
  uint32_t lc = props;
  if (lc + lp > 4) return false;
  s->lc = lc;
  s->lp_mask = (1u << lp) - 1;
  s->pb_mask = (1u << pb) - 1;
  return true;
}

void reset_state(lzma2_decoder* s) {
  // Only the literal coders that lc and lp reach need a fresh start.
  static_assert(sizeof(lzma_probs) % sizeof(probability) == 0, "the model is one array of probabilities");
  const size_t literal_states = size_t(s->lp_mask + 1) << s->lc;
  const size_t count = offsetof(lzma_probs, literal) / sizeof(probability) + literal_states * literal_coder_size;
  probability* p = reinterpret_cast<probability*>(&s->probs);
  for (size_t i = 0; i < count; ++i) p[i] = probability_init;
  s->state = 0;
  s->rep0 = s->rep1 = s->rep2 = s->rep3 = 0;
}

template <bool bounded>
XZ_INLINE uint32_t decode_length(basic_range_decoder<bounded>& rc, length_probs& p, uint32_t pos_state) {
  if (!rc.bit(&p.choice)) return rc.template tree<3>(p.low[pos_state]);
  if (!rc.bit(&p.choice2)) return 8 + rc.template tree<3>(p.mid[pos_state]);
  return 16 + rc.template tree<8>(p.high);
}

// What the symbols carry from one to the next besides the position.
struct symbol_state {
  uint32_t state;
  uint32_t rep0, rep1, rep2, rep3;  // distances minus 1
};

// Decodes LZMA symbols from rc into dict[pos, end) while rc.next < in_limit (with bounded
// input, up to end). The dictionary is dict[0, pos): a distance that reaches before dict[0], a
// match that runs past end or an end marker is corruption (false). dict[end, room) belongs to
// the output too and may be scribbled on; nothing at or past room is touched.
template <bool bounded>
XZ_INLINE bool decode_symbols(const lzma2_decoder* s, lzma_probs& p, basic_range_decoder<bounded>& rc,
                              symbol_state& st, uint8_t* dict, uint32_t& pos_io, uint32_t end, uint32_t room,
                              const uint8_t* in_limit) {
  uint32_t pos = pos_io;
  uint32_t state = st.state;
  uint32_t rep0 = st.rep0, rep1 = st.rep1, rep2 = st.rep2, rep3 = st.rep3;
  const uint32_t lc = s->lc;
  const uint32_t lp_mask = s->lp_mask;
  const uint32_t pb_mask = s->pb_mask;
  bool ok = true;

  while (pos < end && (bounded || rc.next < in_limit)) {
    const uint32_t pos_state = pos & pb_mask;
    if (!rc.bit(&p.is_match[state][pos_state])) {
      uint32_t prev = pos != 0 ? dict[pos - 1] : 0;
      probability* coder = p.literal[((pos & lp_mask) << lc) + (prev >> (8 - lc))];
      uint32_t symbol;
      if (state < first_literal_after_match_state) {
        symbol = rc.template tree<8>(coder);
      } else {
        // After a match the byte at rep0 predicts this one until the first differing bit. (A
        // form that selects the probabilities by mask instead of leaving the loop measured
        // slower here: the branch is taken once per literal.)
        uint32_t match_byte = dict[pos - rep0 - 1];
        size_t offset = 0x100 + ((match_byte >> 7) << 8);  // the matched coder of this bit
        size_t m = 1;
        uint32_t prob = coder[offset + 1];
        for (;;) {
          // The next bit's two candidates, as if it stays matched (after the last bit, two
          // unused ones inside the coder).
          match_byte = (match_byte << 1) & 0xff;
          const size_t next_offset = 0x100 + ((match_byte >> 7) << 8);
          const size_t children = next_offset + ((2 * m) & 0xff);
          const uint32_t zero = coder[children], one = coder[children + 1];
          const uint32_t b = rc.tree_bit(&coder[offset + m], prob, zero, one, prob);
          const uint32_t match_bit = uint32_t(offset >> 9);
          m = 2 * m + b;
          if (m >= 0x100) break;
          if (match_bit != b) {
            // The rest without the match byte: the plain coder, its children loaded ahead.
            prob = coder[m];
            do rc.tree_step(coder, m, prob); while (m < 0x100);
            break;
          }
          offset = next_offset;
        }
        symbol = uint32_t(m);
      }
      dict[pos++] = uint8_t(symbol);
      state = state < 4 ? 0 : (state < 10 ? state - 3 : state - 6);
      continue;
    }

    uint32_t len;
    if (!rc.bit(&p.is_rep[state])) {
      len = decode_length(rc, p.match_len, pos_state);
      state = state < 7 ? 7 : 10;
      uint32_t slot = rc.template tree<dist_slot_bits>(p.dist_slot[len < len_states ? len : len_states - 1]);
      uint32_t dist = slot;
      if (slot >= 4) {
        uint32_t direct = (slot >> 1) - 1;
        dist = (2 | (slot & 1)) << direct;
        if (slot < dist_model_end) {
          dist += rc.reverse_tree(p.dist_special + dist - slot, direct);
        } else {
          dist += rc.direct_bits(direct - align_bits) << align_bits;
          // The source lies 1 to 16 bytes before pos - dist now, and far back (this slot's
          // distances reach past the caches): its line loads while the align bits decode.
          prefetch(dict, pos - dist - 16);
          prefetch(dict, pos - dist + 7);
          dist += rc.reverse_tree(p.align, align_bits);
          if (dist == 0xffffffffu) { ok = false; break; }  // end marker: not allowed in LZMA2
        }
      }
      rep3 = rep2;
      rep2 = rep1;
      rep1 = rep0;
      rep0 = dist;
    } else {
      if (!rc.bit(&p.is_rep0[state])) {
        if (!rc.bit(&p.is_rep0_long[state][pos_state])) {
          if (rep0 >= pos) { ok = false; break; }
          state = state < 7 ? 9 : 11;
          dict[pos] = dict[pos - rep0 - 1];
          ++pos;
          continue;
        }
      } else {
        uint32_t dist;
        if (!rc.bit(&p.is_rep1[state])) {
          dist = rep1;
        } else {
          if (!rc.bit(&p.is_rep2[state])) {
            dist = rep2;
          } else {
            dist = rep3;
            rep3 = rep2;
          }
          rep2 = rep1;
        }
        rep1 = rep0;
        rep0 = dist;
        prefetch(dict, pos - dist - 1);  // the source loads while the length decodes
      }
      len = decode_length(rc, p.rep_len, pos_state);
      state = state < 7 ? 8 : 11;
    }

    len += match_len_min;
    if (rep0 >= pos || len > end - pos) { ok = false; break; }
    uint8_t* to = dict + pos;
    const uint8_t* from = to - rep0 - 1;
    pos += len;
    if (unaligned_copies && rep0 >= 7 && room - pos >= 8) {
      // Eight bytes a step; the last step may write up to 7 bytes past the match, inside the
      // output and ahead of the decoding, which overwrites them later.
      for (;;) {
        __builtin_memcpy(to, from, 8);
        if (len <= 8) break;
        len -= 8;
        to += 8;
        from += 8;
      }
    } else {
      do *to++ = *from++; while (--len != 0);
    }
  }

  pos_io = pos;
  st = {state, rep0, rep1, rep2, rep3};
  return ok;
}

// Decodes the LZMA symbols of one chunk from rc into dict[pos, end) (see decode_symbols). The
// bulk goes without an input test per byte (in assembly in the image): up to where a symbol
// might read past the chunk's input, since a symbol takes at most 48 bytes and the
// normalisation behind it one more. The rest is decoded with the test.
__attribute__((hot)) bool decode_chunk(lzma2_decoder* s, range_decoder& rc_in, uint8_t* dict,
                                       uint32_t pos, uint32_t end, uint32_t room) {
  constexpr size_t symbol_input_max = 64;
  range_decoder rc = rc_in;
  lzma_probs& p = s->probs;
  symbol_state st = {s->state, s->rep0, s->rep1, s->rep2, s->rep3};
  bool ok = true;
  if (rc.remaining() > symbol_input_max) {
#ifdef XZ_A32_SYMBOL_LOOP
    lzma_loop_state loop = {rc.range, rc.code, rc.next, rc.end - symbol_input_max, dict, pos, end,
                            st.state, st.rep0, st.rep1, st.rep2, st.rep3, &p, (s->lp_mask << 8) | 0xff,
                            8 - s->lc, s->pb_mask};
    if (!xz_lzma_symbol_loop(&loop)) return false;
    rc.range = loop.range;
    rc.code = loop.code;
    rc.next = loop.in;
    pos = loop.pos;
    st = {loop.state, loop.rep0, loop.rep1, loop.rep2, loop.rep3};
#else
    basic_range_decoder<false> fast = rc.with_bounds<false>();
    ok = decode_symbols(s, p, fast, st, dict, pos, end, room, rc.end - symbol_input_max);
    rc = fast.with_bounds<true>();
#endif
  }
  if (ok) ok = decode_symbols(s, p, rc, st, dict, pos, end, room, nullptr);

  rc_in = rc;
  s->state = st.state;
  s->rep0 = st.rep0;
  s->rep1 = st.rep1;
  s->rep2 = st.rep2;
  s->rep3 = st.rep3;
  return ok;
}

XZ_INLINE uint32_t read_be16(const uint8_t* p) { return (uint32_t(p[0]) << 8) | p[1]; }

}  // namespace

xz_ret lzma2_decode(lzma2_decoder* s, const uint8_t* in, size_t in_size, size_t* in_used,
                    uint8_t* out, size_t out_size, size_t* out_used) {
  size_t ip = 0;
  size_t op = 0;
  size_t dict_start = 0;
  s->need_dict_reset = true;
  s->need_props = true;

  for (;;) {
    if (ip >= in_size) return XZ_BUF_ERROR;
    const uint32_t control = in[ip++];

    if (control == 0x00) {
      *in_used = ip;
      *out_used = op;
      return XZ_STREAM_END;
    }

    if (control < 0x80) {
      // Stored chunk: 1 resets the dictionary first, 2 keeps it.
      if (control > 0x02) return XZ_DATA_ERROR;
      if (in_size - ip < 2) return XZ_BUF_ERROR;
      const size_t size = read_be16(in + ip) + 1;
      ip += 2;
      if (control == 0x01) {
        dict_start = op;
        s->need_dict_reset = false;
        s->need_props = true;
      } else if (s->need_dict_reset) {
        return XZ_DATA_ERROR;
      }
      if (in_size - ip < size || out_size - op < size) return XZ_BUF_ERROR;
      for (size_t i = 0; i < size; ++i) out[op + i] = in[ip + i];
      ip += size;
      op += size;
      continue;
    }

    // LZMA chunk. Bits 6-5: 0 nothing reset, 1 state, 2 state and properties,
    // 3 state, properties and dictionary.
    if (in_size - ip < 4) return XZ_BUF_ERROR;
    const size_t unpacked = ((control & 0x1f) << 16) + read_be16(in + ip) + 1;
    const size_t packed = read_be16(in + ip + 2) + 1;
    ip += 4;
    const uint32_t reset = (control >> 5) & 3;
    if (reset == 3) {
      dict_start = op;
      s->need_dict_reset = false;
    } else if (s->need_dict_reset) {
      return XZ_DATA_ERROR;
    }
    if (reset >= 2) {
      if (ip >= in_size) return XZ_BUF_ERROR;
      if (!set_properties(s, in[ip++])) return XZ_DATA_ERROR;
      s->need_props = false;
    } else if (s->need_props) {
      return XZ_DATA_ERROR;
    }
    if (reset >= 1) reset_state(s);

    if (in_size - ip < packed || out_size - op < unpacked) return XZ_BUF_ERROR;
    range_decoder rc;
    if (!rc.start(in + ip, packed)) return XZ_DATA_ERROR;
    const uint32_t pos = uint32_t(op - dict_start);
    if (!decode_chunk(s, rc, out + dict_start, pos, pos + uint32_t(unpacked),
                      uint32_t(out_size - dict_start)))
      return XZ_DATA_ERROR;
    if (!rc.finished()) return XZ_DATA_ERROR;
    ip += packed;
    op += unpacked;
  }
}

}  // namespace xz_internal
