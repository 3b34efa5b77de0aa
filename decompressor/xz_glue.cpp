// One XZ stream, one call of the decoder, and its result as success or one fixed message.
#include "decompressor/unpack.h"
#include "xz/xz.h"

uint32_t xz_crc32_table[256];

namespace {

const char* message_for(xz_ret result) {
  // An if-chain, not a switch: a switch may become a table of text addresses, and the image
  // has no relocations for such a table.
  if (result == XZ_MEM_ERROR) return "XZ decompressor ran out of memory";
  if (result == XZ_FORMAT_ERROR) return "Input is not in the XZ format (wrong magic bytes)";
  if (result == XZ_OPTIONS_ERROR)
    return "Input was encoded with settings that are not supported by this XZ decoder";
  if (result == XZ_DATA_ERROR || result == XZ_BUF_ERROR) return "XZ-compressed data is corrupt";
  return "Bug in the XZ decompressor";
}

}  // namespace

extern "C" int32_t xz_unpack_single_call(const uint8_t* in, uint32_t in_len, uint8_t* out,
                                         uint32_t out_size, void (*on_error)(const char*)) {
  xz_crc32_init();
  xz_dec* decoder = xz_dec_init(XZ_SINGLE, 0);
  if (decoder == nullptr) {
    on_error("XZ decompressor ran out of memory");
    return -1;
  }
  xz_buf buf = {in, 0, in_len, out, 0, out_size};
  xz_ret result = xz_dec_run(decoder, &buf);
  // Released before any message: the heap is empty again when on_error runs.
  xz_dec_end(decoder);
  if (result == XZ_STREAM_END) {
    if (buf.out_pos == out_size) return 0;
    // A sound stream that holds less than the size word says: the image does not fit together.
    result = XZ_DATA_ERROR;
  }
  on_error(message_for(result));
  return -1;
}
