#include "uefi_stub/text/framebuffer_options.h"

#include "lib/text_to_number.h"
#include "uefi_stub/firmware/string_calls.h"

framebuffer_request_record framebuffer_request = {};

namespace {

bool is_decimal_digit(char byte) { return byte >= '0' && byte <= '9'; }
bool ends_token(char byte) { return byte == '\0' || byte == ','; }

// The position after an accepted token that ends at end: past its ',', or on the NUL.
const char* after_token(const char* end) { return *end == ',' ? end + 1 : end; }

// "mode=" and a number with base detection.
bool take_mode_number(const char* token, const char** next) {
  if (!has_prefix(token, "mode=")) return false;
  char* end;
  const uint64_t mode = text_to_u64(token + 5, &end, 0);
  if (!ends_token(*end)) return false;
  framebuffer_request.request_kind = framebuffer_mode_number;
  framebuffer_request.requested_mode = static_cast<uint32_t>(mode);
  *next = after_token(end);
  return true;
}

// Width "x" height, then nothing, "-rgb", "-bgr" or "-" depth; all decimal.
bool take_resolution(const char* token, const char** next) {
  if (!is_decimal_digit(token[0])) return false;
  char* end;
  const uint64_t width = text_to_u64(token, &end, 10);
  if (end[0] != 'x' || !is_decimal_digit(end[1])) return false;
  const uint64_t height = text_to_u64(end + 1, &end, 10);

  int32_t format = -1;
  uint64_t depth = 0;
  if (*end == '-') {
    if (has_prefix(end + 1, "rgb")) {
      format = 0;
      end += 4;
    } else if (has_prefix(end + 1, "bgr")) {
      format = 1;
      end += 4;
    } else if (is_decimal_digit(end[1])) {
      depth = text_to_u64(end + 1, &end, 10);
    } else {
      return false;
    }
  }
  if (!ends_token(*end)) return false;

  framebuffer_request.request_kind = framebuffer_resolution;
  framebuffer_request.requested_width = static_cast<uint32_t>(width);
  framebuffer_request.requested_height = static_cast<uint32_t>(height);
  framebuffer_request.requested_format = format;
  framebuffer_request.requested_depth = static_cast<uint8_t>(depth);
  *next = after_token(end);
  return true;
}

bool take_word(const char* token, const char* word, framebuffer_request_kind kind,
               const char** next) {
  const size_t length = strlen(word);
  if (!has_prefix(token, word) || !ends_token(token[length])) return false;
  framebuffer_request.request_kind = kind;
  *next = after_token(token + length);
  return true;
}

}  // namespace

bool has_prefix(const char* text, const char* prefix) {
  return strncmp(text, prefix, strlen(prefix)) == 0;
}

void parse_framebuffer_options(const char* text) {
  const char* position = text;
  while (*position != '\0') {
    const char* token = position;
    if (take_mode_number(token, &position) || take_resolution(token, &position) ||
        take_word(token, "auto", framebuffer_auto, &position) ||
        take_word(token, "list", framebuffer_list, &position)) {
      continue;
    }
    // Skip the token: the search for its ',' starts at the token itself, so an empty token
    // (",auto") costs only its separator.
    const char* end = token;
    while (!ends_token(*end)) ++end;
    position = after_token(end);
  }
}
