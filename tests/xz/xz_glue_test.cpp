// The glue's outcome for every kind of bad input: the one message the image would halt with,
// -1, and the heap empty again after every call in which the decoder was created.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/xz/lzma_reference.h"
#include "tests/xz/stream_builder.h"
#include "tests/xz/test_data.h"
#include "tests/xz/unpack_host_heap.h"

namespace {

const std::string not_xz = "Input is not in the XZ format (wrong magic bytes)";
const std::string unsupported = "Input was encoded with settings that are not supported by this XZ decoder";
const std::string corrupt = "XZ-compressed data is corrupt";
const std::string out_of_memory = "XZ decompressor ran out of memory";

std::vector<std::string> messages;
void record_message(const char* m) { messages.push_back(m); }

host_heap& heap() {
  static auto h = std::make_unique<host_heap>();
  return *h;
}

struct outcome {
  int32_t status;
  std::string message;  // empty on success
};

// One glue call over input into out_size bytes; checks that at most one message came and
// that the heap is rewound.
outcome run_glue(const bytes& input, size_t out_size, uint32_t heap_size = unpack_heap_bytes) {
  heap().use(heap_size);
  messages.clear();
  bytes out(out_size + 1);
  int32_t status = xz_unpack_single_call(input.data(), uint32_t(input.size()), out.data(), uint32_t(out_size),
                                         record_message);
  EXPECT_LE(messages.size(), 1u);
  EXPECT_EQ(unpack_heap_live_blocks, 0);
  if (heap_size == unpack_heap_bytes) EXPECT_EQ(unpack_heap_next, unpack_heap_base);
  EXPECT_EQ(status == 0, messages.empty());
  return {status, messages.empty() ? "" : messages[0]};
}

const bytes& small_data() {
  static const bytes d = code_bytes(3000);
  return d;
}

const bytes& small_stream() {
  static const bytes s = [] {
    encode_options o;
    o.arm_filter = true;
    return lzma_encode(small_data(), o);
  }();
  return s;
}

TEST(XzGlue, CorrectStreamWithSizeWordBehindIt) {
  const bytes payload = with_size_word(small_stream(), uint32_t(small_data().size()));
  heap().use();
  bytes out(small_data().size() + 8, 0x5a);
  ASSERT_EQ(xz_unpack_single_call(payload.data(), uint32_t(payload.size()), out.data(),
                                  uint32_t(small_data().size()), record_message),
            0);
  EXPECT_EQ(bytes(out.begin(), out.begin() + small_data().size()), small_data());
  EXPECT_EQ(bytes(out.end() - 8, out.end()), bytes(8, 0x5a)) << "only the stream's data is written";
  EXPECT_EQ(unpack_heap_live_blocks, 0);
  EXPECT_EQ(unpack_heap_next, unpack_heap_base);
}

// Every byte of the stream matters: a flip in the magic is "not XZ", a flip anywhere else in
// the header, block, index or footer is corruption (a CRC or a consistency check catches it).
TEST(XzGlue, EveryFlippedByteIsRefused) {
  const bytes& s = small_stream();
  for (size_t i = 0; i < s.size(); ++i) {
    for (uint8_t flip : {uint8_t(0x01), uint8_t(0x80)}) {
      bytes bad = s;
      bad[i] ^= flip;
      outcome o = run_glue(with_size_word(bad, uint32_t(small_data().size())), small_data().size());
      ASSERT_EQ(o.status, -1) << "byte " << i << " flipped by " << int(flip);
      ASSERT_EQ(o.message, i < 6 ? not_xz : corrupt) << "byte " << i << " flipped by " << int(flip);
    }
  }
}

// Cut at every length short of the whole stream: never success, never a read past the cut.
TEST(XzGlue, EveryTruncationIsCorrupt) {
  const bytes& s = small_stream();
  for (size_t len = 0; len < s.size(); ++len) {
    // The cut input sits at the end of a heap block of its own size, so that ASan sees any
    // read past it.
    std::unique_ptr<uint8_t[]> cut(new uint8_t[len ? len : 1]);
    std::copy(s.begin(), s.begin() + long(len), cut.get());
    heap().use();
    messages.clear();
    bytes out(small_data().size());
    int32_t status = xz_unpack_single_call(cut.get(), uint32_t(len), out.data(), uint32_t(out.size()),
                                           record_message);
    ASSERT_EQ(status, -1) << "cut at " << len;
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], corrupt) << "cut at " << len;
    EXPECT_EQ(unpack_heap_live_blocks, 0);
  }
}

struct bad_input {
  const char* name;
  bytes input;
  size_t out_size;
  std::string message;
};

bytes stream_with(const std::function<void(stream_plan&)>& edit, const bytes& data) {
  stream_plan s;
  block_plan b = lzma2_block(data, raw_lzma2(data));
  s.blocks.push_back(b);
  edit(s);
  return build_stream(s);
}

std::vector<bad_input> bad_inputs() {
  const bytes d = text_bytes(5000);
  encode_options crc64, sha256, x86, delta;
  crc64.check = LZMA_CHECK_CRC64;
  sha256.check = LZMA_CHECK_SHA256;
  const size_t n = d.size();
  auto filters = [&](std::vector<filter_entry> f) {
    return stream_with([f](stream_plan& s) { s.blocks[0].filters = f; }, d);
  };
  return {
      {"empty_input", {}, 0, corrupt},
      {"not_xz_at_all", bytes(64, 'A'), 64, not_xz},
      {"gzip_magic", {0x1f, 0x8b, 0x08, 0, 0, 0, 0, 0, 0, 3}, 16, not_xz},
      {"check_crc64", lzma_encode(d, crc64), n, unsupported},
      {"check_sha256", lzma_encode(d, sha256), n, unsupported},
      {"check_reserved_id", stream_with([](stream_plan& s) { s.check_type = 0x03; s.blocks[0].check = bytes(4, 0); }, d),
       n, unsupported},
      {"stream_flags_reserved", stream_with([](stream_plan& s) { s.flags_byte0 = 0x01; }, d), n, unsupported},
      {"filter_x86", filters({{0x04, {}}, lzma2_filter()}), n, unsupported},
      {"filter_delta", filters({{0x03, {0x00}}, lzma2_filter()}), n, unsupported},
      {"filter_lzma1", filters({{0x01, {0x5d, 0, 0, 0x10, 0}}}), n, unsupported},
      {"arm_after_lzma2", filters({lzma2_filter(), arm_filter()}), n, unsupported},
      {"arm_twice", filters({arm_filter(), arm_filter(), lzma2_filter()}), n, unsupported},
      {"lzma2_dict_props_41", filters({lzma2_filter(41)}), n, unsupported},
      {"arm_props_odd_size", filters({{0x07, {1, 2}}, lzma2_filter()}), n, unsupported},
      {"block_flags_reserved", stream_with([](stream_plan& s) { s.blocks[0].extra_flags = 0x04; }, d), n,
       unsupported},
      // The size word must be the stream's unpacked size: more data than room is refused...
      {"stream_longer_than_size_word", stream_with([](stream_plan&) {}, d), n - 1, corrupt},
      // ...and so is a stream that holds less than the word says.
      {"stream_shorter_than_size_word", stream_with([](stream_plan&) {}, d), n + 1, corrupt},
      {"sizes_in_header_wrong",
       stream_with([](stream_plan& s) { s.blocks[0].sizes_in_header = true; s.blocks[0].uncompressed_size += 1; }, d),
       n + 1, corrupt},
      // An index (with a correct CRC) whose record does not match the block.
      {"index_record_wrong", stream_with([](stream_plan& s) { s.blocks[0].uncompressed_size += 1; }, d), n, corrupt},
      {"two_blocks", stream_with([&](stream_plan& s) { s.blocks.push_back(s.blocks[0]); }, d), 2 * n, ""},
  };
}

TEST(XzGlue, EachBadInputGetsItsMessage) {
  for (const bad_input& c : bad_inputs()) {
    SCOPED_TRACE(c.name);
    outcome o = run_glue(c.input, c.out_size);
    EXPECT_EQ(o.message, c.message);
    EXPECT_EQ(o.status, c.message.empty() ? 0 : -1);
  }
}

// The decoder's three blocks do not fit: the message, -1, and nothing left allocated.
TEST(XzGlue, HeapTooSmallForTheDecoder) {
  const bytes payload = with_size_word(small_stream(), uint32_t(small_data().size()));
  for (uint32_t size : {0u, 16u, 64u, 20000u, 28000u}) {
    SCOPED_TRACE(size);
    outcome o = run_glue(payload, small_data().size(), size);
    EXPECT_EQ(o.message, out_of_memory);
    EXPECT_EQ(o.status, -1);
  }
  // The state stays under 30 KiB: it fits in a 30 KiB heap.
  outcome o = run_glue(payload, small_data().size(), 30 * 1024);
  EXPECT_EQ(o.status, 0) << o.message;
}

}  // namespace
