// The layout of one .xz stream that a decoder has accepted: its check type and, found through
// the index, every block's header and filter chain. Read independently of both decoders, so
// that the fuzzer can say why they answered differently. Bounds are checked all the same: an
// accepting decoder may be wrong.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include <lzma.h>

struct filter_in_header {
  uint64_t id;
  size_t props_at;  // offset of the properties in the stream
  uint64_t props_size;
};

struct block_in_stream {
  size_t header_at;
  size_t header_size;
  std::vector<filter_in_header> filters;
};

struct stream_layout {
  uint8_t check_type;
  std::vector<block_in_stream> blocks;
};

namespace stream_layout_detail {

inline uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// A variable-length number of at most 9 bytes from s[*pos, end).
inline bool number(const uint8_t* s, size_t* pos, size_t end, uint64_t* value) {
  *value = 0;
  for (int i = 0; i < 9 && *pos < end; ++i) {
    const uint8_t b = s[(*pos)++];
    *value |= uint64_t(b & 0x7f) << (7 * i);
    if ((b & 0x80) == 0) return true;
  }
  return false;
}

}  // namespace stream_layout_detail

// The layout of the stream at s[0, end), end being where the accepting decoder stopped (just
// behind the stream footer). False when the bytes do not hold such a stream.
inline bool read_stream_layout(const uint8_t* s, size_t end, stream_layout* layout) {
  using namespace stream_layout_detail;
  if (end < 24) return false;
  layout->check_type = s[7] & 0x0f;
  layout->blocks.clear();
  const uint64_t index_size = (uint64_t(le32(s + end - 8)) + 1) * 4;
  if (index_size > end - 24) return false;
  const size_t index_end = end - 12;
  size_t pos = size_t(index_end - index_size);
  if (s[pos++] != 0) return false;
  uint64_t count;
  if (!number(s, &pos, index_end, &count)) return false;
  size_t block_at = 12;
  for (uint64_t i = 0; i < count; ++i) {
    uint64_t unpadded, uncompressed;
    if (!number(s, &pos, index_end, &unpadded) || !number(s, &pos, index_end, &uncompressed)) return false;
    if (block_at >= index_end) return false;
    block_in_stream block{block_at, (size_t(s[block_at]) + 1) * 4, {}};
    if (block.header_size > index_end - block_at || unpadded > index_end - block_at) return false;
    const size_t header_end = block_at + block.header_size - 4;
    size_t at = block_at + 2;
    const uint8_t flags = s[block_at + 1];
    uint64_t ignored;
    if ((flags & 0x40) && !number(s, &at, header_end, &ignored)) return false;
    if ((flags & 0x80) && !number(s, &at, header_end, &ignored)) return false;
    for (int f = 0; f <= (flags & 3); ++f) {
      filter_in_header filter;
      if (!number(s, &at, header_end, &filter.id) || !number(s, &at, header_end, &filter.props_size))
        return false;
      if (filter.props_size > header_end - at) return false;
      filter.props_at = at;
      at += size_t(filter.props_size);
      block.filters.push_back(filter);
    }
    layout->blocks.push_back(block);
    block_at += size_t((unpadded + 3) & ~uint64_t(3));
  }
  return true;
}

// Sets every LZMA2 dictionary-size byte of the stream to dictionary_byte and renews the
// block headers' CRC-32 (the index counts header sizes only, which do not change).
inline void set_dictionary_bytes(uint8_t* s, const stream_layout& layout, uint8_t dictionary_byte) {
  for (const block_in_stream& block : layout.blocks) {
    for (const filter_in_header& filter : block.filters)
      if (filter.id == LZMA_FILTER_LZMA2 && filter.props_size == 1) s[filter.props_at] = dictionary_byte;
    const size_t crc_at = block.header_at + block.header_size - 4;
    const uint32_t crc = lzma_crc32(s + block.header_at, block.header_size - 4, 0);
    for (int i = 0; i < 4; ++i) s[crc_at + i] = uint8_t(crc >> (8 * i));
  }
}
