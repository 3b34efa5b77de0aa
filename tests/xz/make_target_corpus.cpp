// make_target_corpus OUT FUZZ_SEED_FILE...: the corpus that the on-target check decodes, with
// what the host's decoder makes of every case, so that the image's decoder (with its A32 parts)
// can be proven to decode exactly as the host's does.
//
// Cases: every stream of the differential tests' corpus, streams with a converter start offset
// and every fuzzer seed, each as it is, with single bytes flipped and cut short. The file (little-endian words):
//   "XZC1", stream count; per stream: name length, name, input length, input, output size,
//   variant count; per variant: flip offset (0xffffffff: none), flip mask, input length used,
//   then the host's xz_dec_run result: return value, in_pos, out_pos, CRC-32 of out[0, out_pos).
// Names and inputs are padded to a multiple of 4 bytes.
#include <cstdio>
#include <memory>
#include <string>

#include "tests/xz/lzma_reference.h"
#include "tests/xz/stream_corpus.h"
#include "tests/xz/test_data.h"
#include "tests/xz/unpack_host_heap.h"
#include "xz/xz.h"

namespace {

struct variant {
  uint32_t flip_offset = 0xffffffffu;
  uint32_t flip_mask = 0;
  uint32_t in_len = 0;
};

struct writer {
  bytes out;
  void word(uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
  }
  void padded(const uint8_t* p, size_t n) {
    word(uint32_t(n));
    out.insert(out.end(), p, p + n);
    while (out.size() % 4) out.push_back(0);
  }
};

host_heap& heap() {
  static auto* h = new host_heap;
  return *h;
}

// The host decoder's result for one variant of one stream.
void decode_and_record(writer& w, const bytes& stream, uint32_t out_size, const variant& v) {
  bytes in(stream.begin(), stream.begin() + v.in_len);
  if (v.flip_offset != 0xffffffffu) in[v.flip_offset] ^= uint8_t(v.flip_mask);
  bytes out(out_size + 1);
  heap().use();
  xz_dec* s = xz_dec_init(XZ_SINGLE, 0);
  if (s == nullptr) {
    std::fprintf(stderr, "make_target_corpus: no decoder\n");
    std::exit(1);
  }
  xz_buf b = {in.data(), 0, in.size(), out.data(), 0, out_size};
  const xz_ret ret = xz_dec_run(s, &b);
  xz_dec_end(s);
  w.word(v.flip_offset);
  w.word(v.flip_mask);
  w.word(v.in_len);
  w.word(uint32_t(ret));
  w.word(uint32_t(b.in_pos));
  w.word(uint32_t(b.out_pos));
  w.word(xz_crc32(out.data(), b.out_pos, 0));
}

// The stream whole, then flips and cuts spread over it: `every` flips each byte (small seeds),
// otherwise `flips` positions evenly spaced and a few cut-short lengths.
void add_stream(writer& w, const std::string& name, const bytes& stream, uint32_t out_size, bool every,
                uint32_t flips) {
  std::vector<variant> variants;
  const uint32_t n = uint32_t(stream.size());
  variants.push_back({0xffffffffu, 0, n});
  if (every) {
    for (uint32_t i = 0; i < n; ++i) variants.push_back({i, 0x10u << (i % 4), n});
  } else if (n > 0) {
    for (uint32_t k = 1; k <= flips; ++k) variants.push_back({uint32_t(uint64_t(n) * k / (flips + 1)), 0x04, n});
    for (uint32_t k = 1; k <= 3; ++k) variants.push_back({0xffffffffu, 0, uint32_t(uint64_t(n) * k / 4)});
    if (n > 13) variants.push_back({0xffffffffu, 0, n - 13});  // into the index
  }
  w.padded(reinterpret_cast<const uint8_t*>(name.data()), name.size());
  w.padded(stream.data(), stream.size());
  w.word(out_size);
  w.word(uint32_t(variants.size()));
  for (const variant& v : variants) decode_and_record(w, stream, out_size, v);
}

// A stream whose converter starts at `start` (xz --arm=start=N); empty when liblzma refuses it.
bytes with_converter_start(const bytes& data, uint32_t start) {
  lzma_options_bcj bcj = {start};
  lzma_options_lzma lzma2;
  lzma_lzma_preset(&lzma2, 6);
  lzma_filter filters[3] = {{LZMA_FILTER_ARM, &bcj}, {LZMA_FILTER_LZMA2, &lzma2}, {LZMA_VLI_UNKNOWN, nullptr}};
  bytes stream(data.size() + 4096);
  size_t pos = 0;
  if (lzma_stream_buffer_encode(filters, LZMA_CHECK_CRC32, nullptr, data.data(), data.size(), stream.data(), &pos,
                                stream.size()) != LZMA_OK)
    return {};
  stream.resize(pos);
  return stream;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: make_target_corpus OUT FUZZ_SEED_FILE...\n");
    return 2;
  }
  xz_crc32_init();
  using namespace stream_corpus;
  writer w;
  uint32_t count = 0;
  w.word(0x31435a58);  // "XZC1"
  w.word(0);           // the count, filled in below
  for (const corpus_case& c : corpus) {
    const bytes data = c.data();
    add_stream(w, c.name, lzma_encode(data, c.options), uint32_t(data.size()), false, 6);
    ++count;
  }
  for (const chunk_case& c : chunk_cases()) {
    stream_plan s;
    s.blocks.push_back(lzma2_block(c.data, c.chunks));
    add_stream(w, c.name, build_stream(s), uint32_t(c.data.size()), false, 6);
    ++count;
  }
  for (uint32_t start : {0x1000u, 0x12345674u, 0x1002u}) {
    const bytes data = code_bytes(64 * 1024 + 3);
    const bytes stream = with_converter_start(data, start);
    if (stream.empty()) continue;
    add_stream(w, "converter_start_" + std::to_string(start), stream, uint32_t(data.size()), false, 2);
    ++count;
  }
  for (int i = 2; i < argc; ++i) {
    const bytes seed = read_file(argv[i]);
    if (seed.size() < 3) continue;
    const uint32_t out_size = (uint32_t(seed[0]) | (uint32_t(seed[1]) << 8) | (uint32_t(seed[2]) << 16)) & 0xfffff;
    std::string name = argv[i];
    name = "seed_" + name.substr(name.find_last_of('/') + 1);
    add_stream(w, name, bytes(seed.begin() + 3, seed.end()), out_size, true, 0);
    ++count;
  }
  for (int i = 0; i < 4; ++i) w.out[4 + i] = uint8_t(count >> (8 * i));

  std::FILE* f = std::fopen(argv[1], "wb");
  if (f == nullptr || std::fwrite(w.out.data(), 1, w.out.size(), f) != w.out.size() || std::fclose(f) != 0) {
    std::fprintf(stderr, "make_target_corpus: cannot write %s\n", argv[1]);
    return 1;
  }
  std::printf("make_target_corpus: %u streams, %zu bytes\n", count, w.out.size());
  return 0;
}
