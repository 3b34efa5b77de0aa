// The streams the decoder is proven on: liblzma's output over every kind of data and setting,
// and hand-made chunk sequences. Shared by the host's differential tests and the corpus that
// the on-target check decodes.
#pragma once

#include <vector>

#include "tests/xz/lzma_reference.h"
#include "tests/xz/stream_builder.h"
#include "tests/xz/test_data.h"

namespace stream_corpus {

struct corpus_case {
  const char* name;
  bytes (*data)();
  encode_options options;
};

inline bytes empty() { return {}; }
inline bytes one_byte() { return {0x42}; }
inline bytes three_bytes() { return {0x01, 0x00, 0xeb}; }
inline bytes code_1m() { return code_bytes(1 << 20); }
inline bytes code_odd() { return code_bytes(300001); }
inline bytes text_1m() { return text_bytes(1 << 20); }
inline bytes zeros_3m() { return bytes(3 << 20, 0); }
inline bytes random_200k() { return random_bytes(200000); }
// Stored chunks hold at most 64 KiB: sizes around that boundary.
inline bytes random_64k_minus() { return random_bytes(65535); }
inline bytes random_64k() { return random_bytes(65536); }
inline bytes random_64k_plus() { return random_bytes(65537); }
// LZMA chunks hold at most 2 MiB of output: sizes around that boundary.
inline bytes text_2m_minus() { return text_bytes((2 << 20) - 1); }
inline bytes text_2m_plus() { return text_bytes((2 << 20) + 1); }
// Noise between compressible parts: stored chunks, then LZMA chunks with a state reset.
inline bytes mixed() {
  return concat({text_bytes(100000), random_bytes(150000, 3), code_bytes(200000), random_bytes(70000, 5),
                 bytes(50000, 0), text_bytes(30000)});
}

inline encode_options opt(uint32_t preset, uint32_t dict = 0, bool arm = true, lzma_check check = LZMA_CHECK_CRC32,
                   uint64_t block = 0) {
  encode_options o;
  o.preset = preset;
  o.dict_size = dict;
  o.arm_filter = arm;
  o.check = check;
  o.block_size = block;
  return o;
}

inline encode_options lclppb(int lc, int lp, int pb) {
  encode_options o = opt(6);
  o.lc = lc;
  o.lp = lp;
  o.pb = pb;
  return o;
}

inline constexpr uint32_t extreme = LZMA_PRESET_EXTREME;
inline constexpr uint32_t KiB = 1024, MiB = 1024 * 1024;

inline const corpus_case corpus[] = {
    // The image's own settings over every kind of data.
    {"image_code", code_1m, opt(9 | extreme, 32 * MiB)},
    {"image_text", text_1m, opt(9 | extreme, 32 * MiB)},
    {"image_zeros", zeros_3m, opt(9 | extreme, 32 * MiB)},
    {"image_random", random_200k, opt(9 | extreme, 32 * MiB)},
    {"image_mixed", mixed, opt(9 | extreme, 32 * MiB)},
    {"image_empty", empty, opt(9 | extreme, 32 * MiB)},
    {"image_one_byte", one_byte, opt(9 | extreme, 32 * MiB)},
    {"image_three_bytes", three_bytes, opt(9 | extreme, 32 * MiB)},
    {"image_code_odd_size", code_odd, opt(9 | extreme, 32 * MiB)},
    // Presets.
    {"preset0", code_1m, opt(0)},
    {"preset1", mixed, opt(1)},
    {"preset2", text_1m, opt(2)},
    {"preset3", code_1m, opt(3)},
    {"preset4", mixed, opt(4)},
    {"preset5", code_1m, opt(5)},
    {"preset6", text_1m, opt(6)},
    {"preset7", code_1m, opt(7)},
    {"preset8", mixed, opt(8)},
    {"preset9", code_1m, opt(9)},
    {"preset0e", mixed, opt(0 | extreme)},
    {"preset6e", code_1m, opt(6 | extreme)},
    // Dictionary sizes: small ones make matches reach the dictionary's end.
    {"dict4k", code_1m, opt(6, 4 * KiB)},
    {"dict4k_text", text_1m, opt(1, 4 * KiB)},
    {"dict64k", mixed, opt(6, 64 * KiB)},
    {"dict1m", code_1m, opt(6, 1 * MiB)},
    {"dict64m", mixed, opt(6, 64 * MiB)},
    // Literal and position bits.
    {"lc0_lp0_pb0", code_1m, lclppb(0, 0, 0)},
    {"lc4_lp0_pb4", text_1m, lclppb(4, 0, 4)},
    {"lc0_lp4_pb2", code_1m, lclppb(0, 4, 2)},
    {"lc1_lp3_pb1", mixed, lclppb(1, 3, 1)},
    {"lc2_lp2_pb3", code_1m, lclppb(2, 2, 3)},
    // Chunk boundaries.
    {"stored_64k_minus", random_64k_minus, opt(6)},
    {"stored_64k", random_64k, opt(6)},
    {"stored_64k_plus", random_64k_plus, opt(6)},
    {"lzma_2m_minus", text_2m_minus, opt(6, 0, false)},
    {"lzma_2m_plus", text_2m_plus, opt(6, 0, false)},
    // Without the converter, without a check, in many blocks (sizes then stand in the headers).
    {"no_filter", mixed, opt(6, 0, false)},
    {"check_none", code_1m, opt(6, 0, true, LZMA_CHECK_NONE)},
    {"check_none_no_filter", text_1m, opt(3, 0, false, LZMA_CHECK_NONE)},
    {"blocks_100k", mixed, opt(6, 0, true, LZMA_CHECK_CRC32, 100000)},
    {"blocks_4097", code_odd, opt(1, 0, true, LZMA_CHECK_CRC32, 4097)},
    {"blocks_1_byte_data", one_byte, opt(6, 0, true, LZMA_CHECK_CRC32, 1)},
    {"blocks_random", random_200k, opt(6, 0, false, LZMA_CHECK_NONE, 65536)},
};

// Hand-made chunk sequences that xz-utils does not write, decoded here as liblzma decodes them.
struct chunk_case {
  const char* name;
  bytes data;
  bytes chunks;
};

inline std::vector<chunk_case> chunk_cases() {
  const bytes a = code_bytes(100000), b = text_bytes(80000), r = random_bytes(3000, 9);
  auto strip_end = [](bytes c) {
    c.pop_back();  // the 0x00 end marker
    return c;
  };
  // A stored chunk: control, size - 1 (big-endian), the bytes.
  auto stored = [](uint8_t control, const bytes& d) {
    bytes c = {control, uint8_t((d.size() - 1) >> 8), uint8_t(d.size() - 1)};
    c.insert(c.end(), d.begin(), d.end());
    return c;
  };
  return {
      // Dictionary reset in the middle of the block: later matches must not reach back.
      {"dict_reset_mid_block", concat({a, b}), concat({strip_end(raw_lzma2(a)), raw_lzma2(b)})},
      // A stored chunk with dictionary reset after LZMA chunks, then new properties.
      {"stored_reset_then_lzma", concat({a, r, b}),
       concat({strip_end(raw_lzma2(a)), stored(0x01, r), raw_lzma2(b)})},
      // Stored chunks only, the second keeping the dictionary.
      {"stored_only", concat({r, r}), concat({stored(0x01, r), stored(0x02, r), bytes{0}})},
      // An empty block: the end marker alone.
      {"end_marker_only", {}, bytes{0}},
  };
}

}  // namespace stream_corpus
