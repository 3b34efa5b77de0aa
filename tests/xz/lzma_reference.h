// Debian's liblzma as the reference: encoding test streams and decoding them independently.
#pragma once

#include <lzma.h>
#include <stdint.h>

#include <stdexcept>
#include <string>
#include <vector>

using bytes = std::vector<uint8_t>;

// How a test stream is made: the filter chain and check of one xz invocation.
struct encode_options {
  uint32_t preset = 6;      // 0-9, with LZMA_PRESET_EXTREME or'ed in for "e"
  uint32_t dict_size = 0;   // 0: the preset's
  int lc = -1, lp = -1, pb = -1;  // -1: the preset's
  bool arm_filter = false;
  lzma_check check = LZMA_CHECK_CRC32;
  uint64_t block_size = 0;  // 0: one block (xz's single-threaded form)
};

inline bytes lzma_encode(const bytes& data, const encode_options& o) {
  lzma_options_lzma lzma2;
  if (lzma_lzma_preset(&lzma2, o.preset)) throw std::runtime_error("bad preset");
  if (o.dict_size) lzma2.dict_size = o.dict_size;
  if (o.lc >= 0) lzma2.lc = uint32_t(o.lc);
  if (o.lp >= 0) lzma2.lp = uint32_t(o.lp);
  if (o.pb >= 0) lzma2.pb = uint32_t(o.pb);
  lzma_filter filters[3];
  int n = 0;
  if (o.arm_filter) filters[n++] = {LZMA_FILTER_ARM, nullptr};
  filters[n++] = {LZMA_FILTER_LZMA2, &lzma2};
  filters[n] = {LZMA_VLI_UNKNOWN, nullptr};

  lzma_stream strm = LZMA_STREAM_INIT;
  lzma_ret ret;
  if (o.block_size) {
    lzma_mt mt = {};
    mt.threads = 1;
    mt.block_size = o.block_size;
    mt.filters = filters;
    mt.check = o.check;
    ret = lzma_stream_encoder_mt(&strm, &mt);
  } else {
    ret = lzma_stream_encoder(&strm, filters, o.check);
  }
  if (ret != LZMA_OK) throw std::runtime_error("encoder init failed: " + std::to_string(ret));
  bytes out(data.size() + data.size() / 2 + 4096);
  strm.next_in = data.data();
  strm.avail_in = data.size();
  strm.next_out = out.data();
  strm.avail_out = out.size();
  ret = lzma_code(&strm, LZMA_FINISH);
  while (ret == LZMA_OK) ret = lzma_code(&strm, LZMA_FINISH);
  if (ret != LZMA_STREAM_END) throw std::runtime_error("encoding failed: " + std::to_string(ret));
  out.resize(strm.total_out);
  lzma_end(&strm);
  return out;
}

// liblzma's single-call buffer decoder over one stream; false when it refuses the input.
inline bool lzma_decode(const bytes& stream, bytes& out, size_t out_capacity) {
  out.assign(out_capacity, 0);
  uint64_t memlimit = UINT64_MAX;
  size_t in_pos = 0, out_pos = 0;
  lzma_ret ret = lzma_stream_buffer_decode(&memlimit, 0, nullptr, stream.data(), &in_pos,
                                           stream.size(), out.data(), &out_pos, out.size());
  out.resize(out_pos);
  return ret == LZMA_OK;
}

// The payload as the image stores it: the stream and the 4-byte little-endian unpacked size.
inline bytes with_size_word(bytes stream, uint32_t size) {
  for (int i = 0; i < 4; ++i) stream.push_back(uint8_t(size >> (8 * i)));
  return stream;
}
