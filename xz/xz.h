// The XZ decoder: one .xz stream from one buffer into one buffer, in a single call.
//
// Streams of the ARM branch-call converter (filter 0x07) followed by LZMA2 (filter 0x21), or of
// LZMA2 alone, with the CRC32 check or none. The output buffer is the dictionary, so the only
// memory the decoder takes is its own state: three blocks from the unpack heap (`malloc`/`free`,
// see xz/xz_heap.h), under 30 KiB together. Its globals are `xz_crc32_table` and the CRC's
// seven further tables (7 KiB of BSS, see xz/crc32.cpp).
//
// The decoder never writes outside [out, out + out_size) and never reads outside
// [in, in + in_size), whatever the input. On hosts that copy matches eight bytes at a
// time, up to 7 bytes of out behind the data decoded so far may be overwritten with scratch.
#pragma once

#include <stddef.h>
#include <stdint.h>

extern "C" {

enum xz_mode {
  XZ_SINGLE = 0,    // the whole input and the whole output in one xz_dec_run call
  XZ_PREALLOC = 1,  // not offered: xz_dec_init refuses it
  XZ_DYNALLOC = 2,  // not offered: xz_dec_init refuses it
};

enum xz_ret {
  XZ_OK = 0,
  XZ_STREAM_END = 1,
  XZ_UNSUPPORTED_CHECK = 2,
  XZ_MEM_ERROR = 3,
  XZ_MEMLIMIT_ERROR = 4,
  XZ_FORMAT_ERROR = 5,
  XZ_OPTIONS_ERROR = 6,
  XZ_DATA_ERROR = 7,
  XZ_BUF_ERROR = 8,
};

// The buffer record: six words, in this order.
struct xz_buf {
  const uint8_t* in;
  size_t in_pos;
  size_t in_size;
  uint8_t* out;
  size_t out_pos;
  size_t out_size;
};

struct xz_dec;

// Reflected CRC-32 (polynomial 0xedb88320) lookup table; its storage belongs to the program.
extern uint32_t xz_crc32_table[256];

// Fills xz_crc32_table and the CRC's further tables. Must run before the first xz_dec_run
// and the first xz_crc32.
void xz_crc32_init(void);

// CRC-32 of buf[0, size) continued from crc (0 to start).
uint32_t xz_crc32(const uint8_t* buf, size_t size, uint32_t crc);

// Creates a decoder. Only XZ_SINGLE is offered; dict_max is ignored (the output is the
// dictionary). NULL when the heap refuses a block; what was taken is released again.
struct xz_dec* xz_dec_init(enum xz_mode mode, uint32_t dict_max);

// Decodes the stream at b->in + b->in_pos into b->out + b->out_pos. Returns XZ_STREAM_END when
// the whole stream, footer included, was decoded and checked; it reads nothing behind the footer
// and advances in_pos and out_pos past what it consumed and wrote. Any other result is final:
// XZ_FORMAT_ERROR (not an .xz stream), XZ_OPTIONS_ERROR (filters, check type or flags this
// decoder does not take), XZ_DATA_ERROR (corrupt), XZ_BUF_ERROR (input ends before the stream
// does, or the output has no room for what the stream holds).
enum xz_ret xz_dec_run(struct xz_dec* s, struct xz_buf* b);

// Releases the decoder's blocks (LZMA2 state, branch-converter state, the decoder itself).
// NULL is allowed and does nothing.
void xz_dec_end(struct xz_dec* s);

}  // extern "C"
