// Differential tests: streams that liblzma writes, decoded by this decoder through the glue
// (as the image does) must give back the data byte for byte; hand-made chunk sequences must be
// decoded as liblzma decodes them.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/xz/lzma_reference.h"
#include "tests/xz/stream_builder.h"
#include "tests/xz/test_data.h"
#include "tests/xz/unpack_host_heap.h"

namespace {

std::string last_message;
void record_message(const char* m) { last_message = m; }

// Unpacks payload (a stream, maybe with more bytes behind it) into exactly out_size bytes.
// The buffer has guard bytes on both sides that must stay untouched.
struct unpack_result {
  int32_t status;
  bytes out;
  std::string message;
};

unpack_result unpack(const bytes& stream, size_t out_size) {
  static auto heap = std::make_unique<host_heap>();
  heap->use();
  constexpr size_t guard = 64;
  bytes buffer(out_size + 2 * guard, 0xa5);
  last_message.clear();
  int32_t status = xz_unpack_single_call(stream.data(), uint32_t(stream.size()), buffer.data() + guard,
                                         uint32_t(out_size), record_message);
  for (size_t i = 0; i < guard; ++i) {
    EXPECT_EQ(buffer[i], 0xa5) << "written before the output at " << i;
    EXPECT_EQ(buffer[guard + out_size + i], 0xa5) << "written past the output at " << i;
  }
  EXPECT_EQ(unpack_heap_live_blocks, 0);
  EXPECT_EQ(unpack_heap_next, unpack_heap_base);
  return {status, bytes(buffer.begin() + guard, buffer.end() - guard), last_message};
}

void expect_round_trip(const bytes& data, const bytes& stream) {
  unpack_result r = unpack(with_size_word(stream, uint32_t(data.size())), data.size());
  ASSERT_EQ(r.status, 0) << r.message;
  EXPECT_EQ(r.out, data);
}

struct corpus_case {
  const char* name;
  bytes (*data)();
  encode_options options;
};

bytes empty() { return {}; }
bytes one_byte() { return {0x42}; }
bytes three_bytes() { return {0x01, 0x00, 0xeb}; }
bytes code_1m() { return code_bytes(1 << 20); }
bytes code_odd() { return code_bytes(300001); }
bytes text_1m() { return text_bytes(1 << 20); }
bytes zeros_3m() { return bytes(3 << 20, 0); }
bytes random_200k() { return random_bytes(200000); }
// Stored chunks hold at most 64 KiB: sizes around that boundary.
bytes random_64k_minus() { return random_bytes(65535); }
bytes random_64k() { return random_bytes(65536); }
bytes random_64k_plus() { return random_bytes(65537); }
// LZMA chunks hold at most 2 MiB of output: sizes around that boundary.
bytes text_2m_minus() { return text_bytes((2 << 20) - 1); }
bytes text_2m_plus() { return text_bytes((2 << 20) + 1); }
// Noise between compressible parts: stored chunks, then LZMA chunks with a state reset.
bytes mixed() {
  return concat({text_bytes(100000), random_bytes(150000, 3), code_bytes(200000), random_bytes(70000, 5),
                 bytes(50000, 0), text_bytes(30000)});
}

encode_options opt(uint32_t preset, uint32_t dict = 0, bool arm = true, lzma_check check = LZMA_CHECK_CRC32,
                   uint64_t block = 0) {
  encode_options o;
  o.preset = preset;
  o.dict_size = dict;
  o.arm_filter = arm;
  o.check = check;
  o.block_size = block;
  return o;
}

encode_options lclppb(int lc, int lp, int pb) {
  encode_options o = opt(6);
  o.lc = lc;
  o.lp = lp;
  o.pb = pb;
  return o;
}

constexpr uint32_t extreme = LZMA_PRESET_EXTREME;
constexpr uint32_t KiB = 1024, MiB = 1024 * 1024;

const corpus_case corpus[] = {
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

class XzCorpus : public ::testing::TestWithParam<corpus_case> {};

TEST_P(XzCorpus, DecodesWhatLiblzmaEncodedByteExact) {
  const corpus_case& c = GetParam();
  const bytes data = c.data();
  expect_round_trip(data, lzma_encode(data, c.options));
}

INSTANTIATE_TEST_SUITE_P(Streams, XzCorpus, ::testing::ValuesIn(corpus),
                         [](const auto& info) { return std::string(info.param.name); });

// The converter turns BL targets back at every 4-byte position of the block, counted from the
// block's start, also when earlier blocks end at odd sizes.
TEST(XzDecoder, ConverterPositionsRestartInEveryBlock) {
  const bytes data = concat({code_bytes(4099), code_bytes(12289), code_bytes(50000)});
  expect_round_trip(data, lzma_encode(data, opt(6, 0, true, LZMA_CHECK_CRC32, 4099)));
}

// Hand-made chunk sequences that xz-utils does not write, decoded here as liblzma decodes them.
struct chunk_case {
  const char* name;
  bytes data;
  bytes chunks;
};

std::vector<chunk_case> chunk_cases() {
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

TEST(XzDecoder, ChunkSequencesDecodeAsLiblzmaDecodesThem) {
  for (const chunk_case& c : chunk_cases()) {
    SCOPED_TRACE(c.name);
    stream_plan s;
    s.blocks.push_back(lzma2_block(c.data, c.chunks));
    const bytes stream = build_stream(s);
    bytes reference;
    ASSERT_TRUE(lzma_decode(stream, reference, c.data.size() + 16)) << "liblzma refuses the case itself";
    ASSERT_EQ(reference, c.data);
    expect_round_trip(c.data, stream);
  }
}

// A converter start offset (xz --arm=start=N) shifts every position.
TEST(XzDecoder, ConverterStartOffset) {
  const bytes data = code_bytes(64 * 1024);
  lzma_options_bcj bcj = {0x1000};
  lzma_options_lzma lzma2;
  lzma_lzma_preset(&lzma2, 6);
  lzma_filter filters[3] = {{LZMA_FILTER_ARM, &bcj}, {LZMA_FILTER_LZMA2, &lzma2}, {LZMA_VLI_UNKNOWN, nullptr}};
  bytes stream(data.size() + 4096);
  size_t pos = 0;
  ASSERT_EQ(lzma_stream_buffer_encode(filters, LZMA_CHECK_CRC32, nullptr, data.data(), data.size(),
                                      stream.data(), &pos, stream.size()),
            LZMA_OK);
  stream.resize(pos);
  expect_round_trip(data, stream);
}

// The converter's start offset must lie on the 4-byte instruction grid: on it, the stream
// decodes as liblzma decodes it; off it, both decoders refuse the stream's options.
TEST(XzDecoder, ConverterStartOffsetMustBeAMultipleOfFour) {
  const bytes data = code_bytes(8192);
  const struct {
    uint32_t offset;
    bool on_grid;
  } cases[] = {{0, true},  {4, true},  {0x1000, true}, {0xfffffffc, true}, {1, false},
               {2, false}, {3, false}, {4098, false},  {0xffffffff, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    bytes props;
    put_le32(props, c.offset);
    // No check: the converter's output is what both decoders are compared on.
    stream_plan s;
    s.check_type = 0;
    s.blocks.push_back(block_plan{{{0x07, props}, lzma2_filter()}, raw_lzma2(data), data.size(), {}});
    const bytes stream = build_stream(s);
    bytes reference;
    ASSERT_EQ(lzma_decode(stream, reference, data.size()), c.on_grid) << "liblzma disagrees with the case";
    unpack_result r = unpack(with_size_word(stream, uint32_t(data.size())), data.size());
    if (c.on_grid) {
      EXPECT_EQ(r.status, 0) << r.message;
      EXPECT_EQ(r.out, reference);
    } else {
      EXPECT_EQ(r.status, -1);
      EXPECT_EQ(r.message, "Input was encoded with settings that are not supported by this XZ decoder");
    }
  }
}

}  // namespace
