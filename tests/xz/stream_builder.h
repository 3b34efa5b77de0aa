// Hand-made .xz streams for the cases that xz-utils never writes: chosen filter chains, check
// types, header flags and LZMA2 chunk sequences, each with correct CRCs so that the decoder
// meets exactly the oddity under test.
#pragma once

#include <lzma.h>

#include "tests/xz/lzma_reference.h"

inline uint32_t crc32_of(const uint8_t* p, size_t n) { return lzma_crc32(p, n, 0); }

inline void put_le32(bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

inline void put_number(bytes& b, uint64_t v) {
  while (v >= 0x80) {
    b.push_back(uint8_t(v | 0x80));
    v >>= 7;
  }
  b.push_back(uint8_t(v));
}

struct filter_entry {
  uint64_t id;
  bytes props;
};

struct block_plan {
  std::vector<filter_entry> filters;  // in stream order (the converter first)
  bytes data;                         // the filter chain's encoded data (LZMA2 chunks)
  uint64_t uncompressed_size;         // for the index (and the header when given)
  bytes check;                        // the check field (4 bytes of CRC32, or none)
  bool sizes_in_header = false;
  uint8_t extra_flags = 0;  // or'ed into the block flags (reserved bits)
};

struct stream_plan {
  uint8_t check_type = 1;
  uint8_t flags_byte0 = 0;
  std::vector<block_plan> blocks;
};

inline bytes block_header(const block_plan& b) {
  bytes h = {0, 0};
  h[1] = uint8_t((b.filters.size() - 1) | b.extra_flags | (b.sizes_in_header ? 0xc0 : 0));
  if (b.sizes_in_header) {
    put_number(h, b.data.size());
    put_number(h, b.uncompressed_size);
  }
  for (const filter_entry& f : b.filters) {
    put_number(h, f.id);
    put_number(h, f.props.size());
    h.insert(h.end(), f.props.begin(), f.props.end());
  }
  while ((h.size() + 4) % 4) h.push_back(0);
  h[0] = uint8_t((h.size() + 4) / 4 - 1);
  put_le32(h, crc32_of(h.data(), h.size()));
  return h;
}

inline bytes build_stream(const stream_plan& s) {
  bytes out = {0xfd, '7', 'z', 'X', 'Z', 0x00, s.flags_byte0, s.check_type};
  put_le32(out, crc32_of(out.data() + 6, 2));
  bytes index = {0x00};
  put_number(index, s.blocks.size());
  for (const block_plan& b : s.blocks) {
    bytes h = block_header(b);
    out.insert(out.end(), h.begin(), h.end());
    out.insert(out.end(), b.data.begin(), b.data.end());
    while (out.size() % 4) out.push_back(0);
    out.insert(out.end(), b.check.begin(), b.check.end());
    put_number(index, h.size() + b.data.size() + b.check.size());
    put_number(index, b.uncompressed_size);
  }
  while (index.size() % 4) index.push_back(0);
  put_le32(index, crc32_of(index.data(), index.size()));
  out.insert(out.end(), index.begin(), index.end());
  bytes footer;
  put_le32(footer, uint32_t(index.size() / 4 - 1));
  footer.push_back(s.flags_byte0);
  footer.push_back(s.check_type);
  bytes whole;
  put_le32(whole, crc32_of(footer.data(), footer.size()));
  whole.insert(whole.end(), footer.begin(), footer.end());
  whole.push_back('Y');
  whole.push_back('Z');
  out.insert(out.end(), whole.begin(), whole.end());
  return out;
}

// Raw LZMA2 chunks of data (ending in the 0x00 end marker) from liblzma's raw encoder.
inline bytes raw_lzma2(const bytes& data, uint32_t preset = 6, uint32_t dict_size = 1u << 20) {
  lzma_options_lzma o;
  lzma_lzma_preset(&o, preset);
  o.dict_size = dict_size;
  lzma_filter f[2] = {{LZMA_FILTER_LZMA2, &o}, {LZMA_VLI_UNKNOWN, nullptr}};
  bytes out(data.size() + data.size() / 8 + 1024);
  size_t pos = 0;
  if (lzma_raw_buffer_encode(f, nullptr, data.data(), data.size(), out.data(), &pos, out.size()) != LZMA_OK)
    throw std::runtime_error("raw LZMA2 encoding failed");
  out.resize(pos);
  return out;
}

inline bytes crc32_check(const bytes& data) {
  bytes c;
  put_le32(c, crc32_of(data.data(), data.size()));
  return c;
}

inline filter_entry lzma2_filter(uint8_t dict_props = 20) { return {0x21, {dict_props}}; }
inline filter_entry arm_filter() { return {0x07, {}}; }

// One block of LZMA2 data holding `data`, CRC32-checked.
inline block_plan lzma2_block(const bytes& data, const bytes& chunks) {
  return block_plan{{lzma2_filter()}, chunks, data.size(), crc32_check(data)};
}
