// The .xz container: stream header, blocks, index and stream footer, read from one buffer.
#include "xz/bcj_arm.h"
#include "xz/lzma2_decoder.h"
#include "xz/xz.h"
#include "xz/xz_heap.h"

using xz_internal::lzma2_decoder;

namespace {

constexpr uint8_t header_magic[6] = {0xfd, '7', 'z', 'X', 'Z', 0x00};
constexpr uint8_t footer_magic[2] = {'Y', 'Z'};
constexpr size_t stream_header_size = 12;
constexpr size_t stream_footer_size = 12;

constexpr uint32_t check_none = 0x00;
constexpr uint32_t check_crc32 = 0x01;

constexpr uint32_t filter_arm = 0x07;
constexpr uint32_t filter_lzma2 = 0x21;

}  // namespace

// The branch-converter state: whether the block in hand uses it, and its start offset.
struct bcj_state {
  bool active;
  uint32_t start_offset;
};

// Owns both sub-states, each a separate heap block that xz_dec_end frees. No stream position is
// kept here, so a decode cannot be resumed halfway.
struct xz_dec {
  bcj_state* bcj;
  lzma2_decoder* lzma2;
};

namespace {

// What the blocks added up to, for the comparison with the index.
struct block_totals {
  uint32_t count;
  // Both sums wrap modulo 2^32. That is harmless, since the decoded blocks and the index records
  // go through the same add_record and wrap alike.
  uint32_t unpadded_sum;
  uint32_t uncompressed_sum;
  uint32_t record_crc;  // CRC-32 over every (unpadded, uncompressed) pair as 8 bytes
};

// Serialises the pair as little-endian bytes and continues the running CRC, so record_crc depends
// on the order of the records as well as their values.
void add_record(block_totals& t, uint32_t unpadded, uint32_t uncompressed) {
  uint8_t record[8];
  for (int i = 0; i < 4; ++i) {
    record[i] = uint8_t(unpadded >> (8 * i));
    record[4 + i] = uint8_t(uncompressed >> (8 * i));
  }
  t.count += 1;
  t.unpadded_sum += unpadded;
  t.uncompressed_sum += uncompressed;
  t.record_crc = xz_crc32(record, sizeof record, t.record_crc);
}

uint32_t read_le32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// too_big is a well-formed number that does not fit 32 bits; bad is a truncated or malformed one.
// Callers map the two to different errors.
enum class number_read { ok, too_big, bad };

// A variable-length integer of the format (7 bits a byte, at most 9 bytes, no needless zero
// byte at its end) from in[*pos, end). Values beyond 32 bits read as too_big: nothing this
// decoder can meet in a 32-bit address space is that large.
number_read read_number(const uint8_t* in, size_t* pos, size_t end, uint32_t* value) {
  // Low groups come first: 0xac 0x02 gives 0x2c + (2 << 7) = 300. A number cut off by the limit
  // leaves *pos at end, which check_index uses to tell short input from corrupt input.
  uint32_t v = 0;
  bool big = false;
  for (uint32_t i = 0; i < 9; ++i) {
    if (*pos >= end) return number_read::bad;
    const uint32_t b = in[(*pos)++];
    const uint32_t bits = b & 0x7f;
    const uint32_t shift = 7 * i;
    if (shift < 32) {
      v |= bits << shift;
      // Only the fifth byte (shift 28) gets past the first test: its low four bits still fit, and
      // any higher bit sets big. The test also keeps the right shift below 32, as a shift by 32
      // would be undefined.
      if (shift > 25 && (bits >> (32 - shift)) != 0) big = true;
    } else if (bits != 0) {
      big = true;
    }
    if ((b & 0x80) == 0) {
      if (i != 0 && b == 0) return number_read::bad;
      *value = v;
      return big ? number_read::too_big : number_read::ok;
    }
  }
  return number_read::bad;
}

// A size field means something only when its has_ flag is set.
struct block_options {
  bool has_compressed_size;
  bool has_uncompressed_size;
  uint32_t compressed_size;
  uint32_t uncompressed_size;
};

// Block header in[0, size) (size known, CRC already checked).
xz_ret parse_block_header(const uint8_t* in, size_t size, bcj_state* bcj, block_options* opt) {
  const uint32_t flags = in[1];
  if (flags & 0x3c) return XZ_OPTIONS_ERROR;
  size_t pos = 2;
  // The last four bytes are the header's CRC, so neither fields nor padding may reach into them.
  const size_t end = size - 4;
  opt->has_compressed_size = (flags & 0x40) != 0;
  opt->has_uncompressed_size = (flags & 0x80) != 0;
  if (opt->has_compressed_size) {
    number_read r = read_number(in, &pos, end, &opt->compressed_size);
    if (r != number_read::ok || opt->compressed_size == 0) return XZ_DATA_ERROR;
  }
  if (opt->has_uncompressed_size) {
    if (read_number(in, &pos, end, &opt->uncompressed_size) != number_read::ok) return XZ_DATA_ERROR;
  }

  // The chains taken: LZMA2 alone, or the ARM converter then LZMA2.
  const uint32_t filter_count = (flags & 3) + 1;
  // Reset for each block, so a converter used by the previous block does not carry over. The zero
  // offset also stands when the ARM filter comes with no properties.
  bcj->active = false;
  bcj->start_offset = 0;
  for (uint32_t i = 0; i < filter_count; ++i) {
    uint32_t id, props_size;
    number_read r = read_number(in, &pos, end, &id);
    if (r == number_read::bad) return XZ_DATA_ERROR;
    if (r == number_read::too_big) return XZ_OPTIONS_ERROR;
    r = read_number(in, &pos, end, &props_size);
    // read_number never moves pos beyond end, so end - pos cannot wrap, and props_size is checked
    // before pos advances by it.
    if (r != number_read::ok || props_size > end - pos) return XZ_DATA_ERROR;
    const uint8_t* props = in + pos;
    pos += props_size;
    const bool last = i + 1 == filter_count;
    if (last) {
      if (id != filter_lzma2 || props_size != 1) return XZ_OPTIONS_ERROR;
      if (props[0] > 40) return XZ_OPTIONS_ERROR;  // dictionary size beyond 4 GiB
    } else {
      // The converter is accepted only as the first of two filters. With three or four, the filter
      // at i = 1 is not the last and is refused here.
      if (id != filter_arm || i != 0) return XZ_OPTIONS_ERROR;
      if (props_size == 4) {
        bcj->start_offset = read_le32(props);
        // The converter steps over whole instructions: a start off the 4-byte grid is invalid.
        if (bcj->start_offset & 3) return XZ_OPTIONS_ERROR;
      } else if (props_size != 0) {
        return XZ_OPTIONS_ERROR;
      }
      bcj->active = true;
    }
  }
  while (pos < end) {
    if (in[pos++] != 0) return XZ_OPTIONS_ERROR;
  }
  return XZ_OK;
}

// pos must stay at or below size, or left() wraps to a huge value. Readers therefore test left()
// before taking bytes.
struct cursor {
  const uint8_t* in;
  size_t pos;
  size_t size;
  size_t left() const { return size - pos; }
};

// One block at c.pos (its header size byte is not 0) into out[*out_pos, out_size).
xz_ret decode_block(xz_dec* s, cursor& c, uint8_t* out, size_t* out_pos, size_t out_size,
                    uint32_t check, block_totals& totals) {
  // The size byte is at least 1 here, so a header has 8 to 1024 bytes: a size byte of 2 means 12.
  // Reading the flags byte and subtracting the CRC's four bytes thus stay in range.
  const size_t header_size = (size_t(c.in[c.pos]) + 1) * 4;
  if (c.left() < header_size) return XZ_BUF_ERROR;
  const uint8_t* header = c.in + c.pos;
  if (xz_crc32(header, header_size - 4, 0) != read_le32(header + header_size - 4)) return XZ_DATA_ERROR;
  block_options opt = {false, false, 0, 0};
  xz_ret ret = parse_block_header(header, header_size, s->bcj, &opt);
  if (ret != XZ_OK) return ret;
  c.pos += header_size;

  // Without a declared size everything left is offered, and the LZMA2 end marker decides where the
  // data stops.
  size_t data_limit = c.left();
  if (opt.has_compressed_size) {
    if (data_limit < opt.compressed_size) return XZ_BUF_ERROR;
    data_limit = opt.compressed_size;
  }
  size_t out_limit = out_size - *out_pos;
  if (opt.has_uncompressed_size && opt.uncompressed_size < out_limit) out_limit = opt.uncompressed_size;

  uint8_t* data = out + *out_pos;
  size_t compressed, uncompressed;
  ret = xz_internal::lzma2_decode(s->lzma2, c.in + c.pos, data_limit, &compressed, data, out_limit,
                                  &uncompressed);
  if (ret == XZ_BUF_ERROR && opt.has_compressed_size && data_limit < c.left()) ret = XZ_DATA_ERROR;
  // Running out of room is corruption when the declared size, not the caller's buffer, set the
  // limit. With 100 bytes declared and 200 free it becomes XZ_DATA_ERROR; with exactly 100 free it
  // stays XZ_BUF_ERROR.
  if (ret == XZ_BUF_ERROR && opt.has_uncompressed_size && out_limit == opt.uncompressed_size &&
      out_limit < out_size - *out_pos)
    ret = XZ_DATA_ERROR;
  if (ret != XZ_STREAM_END) return ret;
  // The limits only stop data that is too long. An end marker that comes early still returns
  // XZ_STREAM_END, so the sizes must also be compared for equality.
  if (opt.has_compressed_size && compressed != opt.compressed_size) return XZ_DATA_ERROR;
  if (opt.has_uncompressed_size && uncompressed != opt.uncompressed_size) return XZ_DATA_ERROR;
  c.pos += compressed;

  // Block padding up to a multiple of four, all zeros.
  for (size_t padded = compressed; padded & 3; ++padded) {
    // 13 compressed bytes, for example, are followed by three padding bytes.
    if (c.left() == 0) return XZ_BUF_ERROR;
    if (c.in[c.pos++] != 0) return XZ_DATA_ERROR;
  }

  // This must wait until the whole block is decoded: the output is the dictionary, and converting
  // it earlier would change bytes that later matches copy. It must precede the CRC, which covers
  // the converted data.
  if (s->bcj->active) bcj_arm_decode(data, uncompressed, s->bcj->start_offset);

  size_t check_size = 0;
  if (check == check_crc32) {
    check_size = 4;
    if (c.left() < 4) return XZ_BUF_ERROR;
    if (xz_crc32(data, uncompressed, 0) != read_le32(c.in + c.pos)) return XZ_DATA_ERROR;
    c.pos += 4;
  }

  *out_pos += uncompressed;
  // The unpadded size leaves out the block padding: a 12-byte header, 13 compressed bytes and a
  // 4-byte check are recorded as 29.
  add_record(totals, uint32_t(header_size + compressed + check_size), uint32_t(uncompressed));
  return XZ_OK;
}

// The index at c.pos (its indicator byte 0 seen) must describe exactly the blocks decoded.
xz_ret check_index(cursor& c, const block_totals& blocks, size_t* index_size) {
  // Padding, CRC and index size are all measured from the indicator byte.
  const size_t start = c.pos;
  c.pos += 1;
  uint32_t count;
  number_read r = read_number(c.in, &c.pos, c.size, &count);
  if (r == number_read::bad && c.pos >= c.size) return XZ_BUF_ERROR;
  // Checking the count first bounds the loop below by the number of blocks really decoded.
  if (r != number_read::ok || count != blocks.count) return XZ_DATA_ERROR;
  block_totals listed = {0, 0, 0, 0};
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t unpadded, uncompressed;
    r = read_number(c.in, &c.pos, c.size, &unpadded);
    // The second number is read only if the first was good, so r keeps the first failure for the
    // tests below.
    if (r == number_read::ok) r = read_number(c.in, &c.pos, c.size, &uncompressed);
    if (r == number_read::bad && c.pos >= c.size) return XZ_BUF_ERROR;
    if (r != number_read::ok) return XZ_DATA_ERROR;
    add_record(listed, unpadded, uncompressed);
  }
  while ((c.pos - start) & 3) {
    if (c.left() == 0) return XZ_BUF_ERROR;
    if (c.in[c.pos++] != 0) return XZ_DATA_ERROR;
  }
  if (c.left() < 4) return XZ_BUF_ERROR;
  if (xz_crc32(c.in + start, c.pos - start, 0) != read_le32(c.in + c.pos)) return XZ_DATA_ERROR;
  c.pos += 4;
  // The sums alone would miss swapped records: (20, 5), (30, 7) and the reverse add up alike but
  // give different CRCs.
  if (listed.unpadded_sum != blocks.unpadded_sum ||
      listed.uncompressed_sum != blocks.uncompressed_sum ||
      listed.record_crc != blocks.record_crc)
    return XZ_DATA_ERROR;
  *index_size = c.pos - start;
  return XZ_OK;
}

// Works on local copies of the positions and stores them back only on XZ_STREAM_END. After an
// error in_pos and out_pos are unchanged, though output bytes may already have been written. Input
// after the footer is left untaken.
xz_ret decode_stream(xz_dec* s, xz_buf* b) {
  cursor c = {b->in, b->in_pos, b->in_size};
  if (c.pos > c.size || b->out_pos > b->out_size) return XZ_BUF_ERROR;

  // Stream header: magic, two flag bytes, their CRC-32.
  const size_t magic_seen = c.left() < sizeof header_magic ? c.left() : sizeof header_magic;
  // Compares as much of the magic as is present, so a short input of another format gives
  // XZ_FORMAT_ERROR rather than XZ_BUF_ERROR.
  for (size_t i = 0; i < magic_seen; ++i) {
    if (c.in[c.pos + i] != header_magic[i]) return XZ_FORMAT_ERROR;
  }
  if (c.left() < stream_header_size) return XZ_BUF_ERROR;
  const uint8_t* header = c.in + c.pos;
  if (xz_crc32(header + 6, 2, 0) != read_le32(header + 8)) return XZ_DATA_ERROR;
  if (header[6] != 0 || (header[7] & 0xf0) != 0) return XZ_OPTIONS_ERROR;
  const uint32_t check = header[7];
  // Other check types must be refused here, because decode_block steps over a check field only for
  // CRC-32.
  if (check != check_none && check != check_crc32) return XZ_OPTIONS_ERROR;
  c.pos += stream_header_size;

  size_t out_pos = b->out_pos;
  block_totals blocks = {0, 0, 0, 0};
  for (;;) {
    if (c.left() == 0) return XZ_BUF_ERROR;
    // A block header never starts with 0, so this byte tells the two apart. A stream without
    // blocks goes straight to its index.
    if (c.in[c.pos] == 0) break;  // index indicator
    xz_ret ret = decode_block(s, c, b->out, &out_pos, b->out_size, check, blocks);
    if (ret != XZ_OK) return ret;
  }
  size_t index_size;
  xz_ret ret = check_index(c, blocks, &index_size);
  if (ret != XZ_OK) return ret;

  // Stream footer: CRC-32 of the next six bytes, the index size, the flags again, "YZ".
  if (c.left() < stream_footer_size) return XZ_BUF_ERROR;
  const uint8_t* footer = c.in + c.pos;
  if (xz_crc32(footer + 4, 6, 0) != read_le32(footer)) return XZ_DATA_ERROR;
  // The footer stores the index size in 4-byte units less one: the smallest index, 8 bytes, is
  // stored as 1.
  if (read_le32(footer + 4) != index_size / 4 - 1) return XZ_DATA_ERROR;
  if (footer[8] != header[6] || footer[9] != header[7]) return XZ_DATA_ERROR;
  if (footer[10] != footer_magic[0] || footer[11] != footer_magic[1]) return XZ_DATA_ERROR;
  c.pos += stream_footer_size;

  b->in_pos = c.pos;
  b->out_pos = out_pos;
  return XZ_STREAM_END;
}

}  // namespace

extern "C" struct xz_dec* xz_dec_init(enum xz_mode mode, uint32_t dict_max) {
  (void)dict_max;  // the output is the dictionary
  if (mode != XZ_SINGLE) return nullptr;
  xz_dec* s = static_cast<xz_dec*>(unpack_heap_malloc(sizeof(xz_dec)));
  if (s == nullptr) return nullptr;
  s->bcj = static_cast<bcj_state*>(unpack_heap_malloc(sizeof(bcj_state)));
  if (s->bcj == nullptr) {
    unpack_heap_free(s);
    return nullptr;
  }
  // lzma2_decoder is an incomplete type here, so its size has to come from a call rather than
  // sizeof.
  s->lzma2 = static_cast<lzma2_decoder*>(unpack_heap_malloc(int32_t(xz_internal::lzma2_state_size())));
  if (s->lzma2 == nullptr) {
    unpack_heap_free(s->bcj);
    unpack_heap_free(s);
    return nullptr;
  }
  return s;
}

// Each call decodes one whole stream from its header, so a retry after XZ_BUF_ERROR needs the full
// input again.
extern "C" enum xz_ret xz_dec_run(struct xz_dec* s, struct xz_buf* b) { return decode_stream(s, b); }

extern "C" void xz_dec_end(struct xz_dec* s) {
  if (s == nullptr) return;
  // The parts go first, since their pointers live in s.
  unpack_heap_free(s->lzma2);
  unpack_heap_free(s->bcj);
  unpack_heap_free(s);
}
