// Differential tests: streams that liblzma writes, decoded by this decoder through the glue
// (as the image does) must give back the data byte for byte; hand-made chunk sequences must be
// decoded as liblzma decodes them.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/xz/lzma_reference.h"
#include "tests/xz/stream_builder.h"
#include "tests/xz/stream_corpus.h"
#include "tests/xz/test_data.h"
#include "tests/xz/unpack_host_heap.h"

namespace {

using namespace stream_corpus;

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
