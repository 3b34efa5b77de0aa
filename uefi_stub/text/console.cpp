#include "uefi_stub/text/console.h"

#include <stdarg.h>

#include "uefi_stub/firmware/efi/simple_text_output.h"
#include "uefi_stub/firmware/system_table.h"
#include "uefi_stub/text/format.h"
#include "uefi_stub/text/unicode.h"

int32_t message_threshold = default_message_threshold;

namespace {

constexpr unsigned console_chunk_units = 128;    // the zero unit included
constexpr unsigned console_flush_units = 126;    // a chunk goes out once it holds this many
constexpr unsigned message_buffer_size = 256;

}  // namespace

int message_level(const char* format) {
  if (format[0] == '\x01' && format[1] >= '0' && format[1] <= '7') return format[1] - '0';
  return -1;
}

EFI_STATUS console_write_ucs2(const CHAR16* string) {
  if (system_table == nullptr || system_table->ConOut == nullptr) return EFI_UNSUPPORTED;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* console = system_table->ConOut;
  return console->OutputString(console, string);
}

void console_write_utf8(const char* text) {
  CHAR16 chunk[console_chunk_units];
  unsigned used = 0;
  const unsigned char* at = reinterpret_cast<const unsigned char*>(text);

  while (*at != 0) {
    if (*at == '\n') chunk[used++] = u'\r';
    unsigned consumed;
    const uint32_t code = decode_utf8(at, &consumed);
    at += consumed;
    used += write_utf16_character(code, chunk + used);
    if (used >= console_flush_units || *at == 0) {
      chunk[used] = 0;
      console_write_ucs2(chunk);  // a refused chunk is lost; the next one still goes out
      used = 0;
    }
  }
}

int log_message(const char* format, ...) {
  const int level = message_level(format);
  if (!(level < message_threshold)) return 0;
  if (level >= 0) console_write_utf8("EFI stub: ");
  const char* body = format;
  if (format[0] == '\x01' && (level >= 0 || format[1] == 'c')) body += 2;

  char text[message_buffer_size];
  va_list arguments;
  va_start(arguments, format);
  const int length = STUB_FORMAT_ROUTINE(vsnprintf)(text, sizeof text, body, arguments);
  va_end(arguments);

  // The formatter has stored at most 255 bytes and the terminator. A negative result is a
  // full length beyond what an int holds: overlong too.
  console_write_utf8(text);
  if (length >= 0 && length <= static_cast<int>(message_buffer_size) - 1) return length;
  console_write_utf8("[Message truncated]\n");
  return -1;
}
