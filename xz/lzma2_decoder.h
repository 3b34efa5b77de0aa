// The LZMA2 decoder: the chunk sequence of one block, with the output as the dictionary.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "xz/xz.h"

namespace xz_internal {

struct lzma2_decoder;

// Bytes of the state block that lzma2_decode works in.
size_t lzma2_state_size();

// Decodes the LZMA2 data at in[0, in_size) (which may run on past its end marker) into
// out[0, out_size). On XZ_STREAM_END, *in_used is the length up to and including the end
// marker and *out_used the bytes written. Otherwise XZ_DATA_ERROR (corrupt) or XZ_BUF_ERROR
// (input ends early, or out is too small). Nothing before out[0] is ever read: the first chunk
// must reset the dictionary.
xz_ret lzma2_decode(lzma2_decoder* s, const uint8_t* in, size_t in_size, size_t* in_used,
                    uint8_t* out, size_t out_size, size_t* out_used);

}  // namespace xz_internal
