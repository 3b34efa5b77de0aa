#include "uefi_stub/text/format.h"

#include "uefi_stub/firmware/string_calls.h"
#include "uefi_stub/text/unicode.h"

const char hex_digit_table[17] = "0123456789ABCDEF";

namespace {

constexpr int32_t no_precision = -1;
constexpr uint32_t unlimited_text = 0x7FFFFFFF;

// Output position and the bounded store: byte i lands in the buffer only when i < size.
struct output_cursor {
  char* buffer;
  size_t size;
  size_t pos;

  void put(char byte) {
    if (pos < size) buffer[pos] = byte;
    ++pos;
  }
  void put_repeated(char byte, int64_t count) {
    for (; count > 0; --count) put(byte);
  }
  // A multi-byte character goes in whole, leaving room for the terminator, or not at all:
  // then only a NUL marks where it would have begun.
  void put_whole(const char* bytes, unsigned length) {
    if (length == 1) {
      put(bytes[0]);
      return;
    }
    if (pos + length < size) {
      for (unsigned i = 0; i < length; ++i) buffer[pos + i] = bytes[i];
    } else if (pos < size) {
      buffer[pos] = '\0';
    }
    pos += length;
  }
};

enum class length_modifier { hh, h, none, l, ll };

struct conversion_fields {
  bool left_justify = false;
  bool zero_fill = false;
  bool plus_sign = false;
  bool space_sign = false;
  bool alternate = false;
  int64_t width = 0;
  int32_t precision = no_precision;
  length_modifier length = length_modifier::none;
};

// Digits of a 64-bit value, least significant first from the end of a local buffer.
struct digit_buffer {
  char bytes[24];
  char* end() { return bytes + sizeof bytes; }
};

// The 20 decimal digits of value, built from four 16-bit parts in groups of four digits:
// 2^16 = 6 5536, 2^32 = 42 9496 7296, 2^48 = 281 4749 7671 0656. Returns the first digit.
char* decimal_digits(digit_buffer& digits, uint64_t value) {
  const uint32_t a0 = static_cast<uint32_t>(value) & 0xFFFF;
  const uint32_t a1 = static_cast<uint32_t>(value) >> 16;
  const uint32_t a2 = static_cast<uint32_t>(value >> 32) & 0xFFFF;
  const uint32_t a3 = static_cast<uint32_t>(value >> 48);
  char* end = digits.end();
  uint32_t q = emit_low_four_digits(end, a0 + 5536 * a1 + 7296 * a2 + 656 * a3);
  q = emit_low_four_digits(end - 4, q + 6 * a1 + 9496 * a2 + 7671 * a3);
  q = emit_low_four_digits(end - 8, q + 42 * a2 + 4749 * a3);
  q = emit_low_four_digits(end - 12, q + 281 * a3);
  emit_four_digits(end - 16, q);
  return end - 20;
}

// Octal (shift 3) or hexadecimal (shift 4) digits, low end first, until the value is 0.
char* power_of_two_digits(digit_buffer& digits, uint64_t value, unsigned shift, char case_bit) {
  char* first = digits.end();
  const unsigned mask = (1u << shift) - 1;
  while (value != 0) {
    *--first = hex_digit_table[static_cast<unsigned>(value) & mask] | case_bit;
    value >>= shift;
  }
  return first;
}

void format_number(output_cursor& out, conversion_fields fields, char conversion, va_list* args) {
  const bool is_signed = conversion == 'd' || conversion == 'i';
  uint64_t magnitude;
  char sign = 0;

  // Fetch the argument in its promoted size, then widen to 64 bits.
  if (conversion == 'p') {
    magnitude = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(va_arg(*args, void*)));
  } else if (fields.length == length_modifier::ll) {
    magnitude = va_arg(*args, unsigned long long);
  } else {
    const uint32_t word = va_arg(*args, unsigned int);
    if (fields.length == length_modifier::hh) {
      magnitude = is_signed ? static_cast<uint64_t>(static_cast<int64_t>(static_cast<int8_t>(word)))
                            : static_cast<uint8_t>(word);
    } else if (fields.length == length_modifier::h) {
      magnitude = is_signed ? static_cast<uint64_t>(static_cast<int64_t>(static_cast<int16_t>(word)))
                            : static_cast<uint16_t>(word);
    } else {
      magnitude = is_signed ? static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(word)))
                            : word;
    }
  }

  if (is_signed) {
    if (static_cast<int64_t>(magnitude) < 0) {
      magnitude = 0 - magnitude;
      sign = '-';
    } else if (fields.plus_sign) {
      sign = '+';
    } else if (fields.space_sign) {
      sign = ' ';
    }
  }
  if (sign) --fields.width;

  digit_buffer digits;
  char* first = digits.end();
  if (magnitude != 0) {
    switch (conversion) {
      case 'd':
      case 'i':
      case 'u': first = decimal_digits(digits, magnitude); break;
      case 'o': first = power_of_two_digits(digits, magnitude, 3, 0); break;
      case 'X': first = power_of_two_digits(digits, magnitude, 4, 0); break;
      default: first = power_of_two_digits(digits, magnitude, 4, 0x20); break;
    }
    while (*first == '0') ++first;  // the decimal groups carry leading zeros
  }
  const int64_t n = digits.end() - first;

  int64_t digit_count = fields.precision >= 0 ? fields.precision : (conversion == 'p' ? 8 : 1);
  if (digit_count < n) digit_count = n;

  const char* prefix = nullptr;
  if (fields.alternate) {
    if (conversion == 'o') {
      if (digit_count == n) ++digit_count;
    } else if (conversion == 'x' || conversion == 'X' || conversion == 'p') {
      if (digit_count > 0) {
        prefix = conversion == 'X' ? "0X" : "0x";
        fields.width -= 2;
      }
    }
  }
  if (fields.zero_fill && digit_count < fields.width) digit_count = fields.width;

  if (!fields.left_justify) out.put_repeated(' ', fields.width - digit_count);
  if (sign) out.put(sign);
  if (prefix) {
    out.put(prefix[0]);
    out.put(prefix[1]);
  }
  out.put_repeated('0', digit_count - n);
  for (const char* digit = first; digit != digits.end(); ++digit) out.put(*digit);
  if (fields.left_justify) out.put_repeated(' ', fields.width - digit_count);
}

void format_narrow(output_cursor& out, const conversion_fields& fields, const char* body,
                   uint32_t length) {
  if (!fields.left_justify) out.put_repeated(' ', fields.width - length);
  for (uint32_t i = 0; i < length; ++i) out.put(body[i]);
  if (fields.left_justify) out.put_repeated(' ', fields.width - length);
}

void format_text(output_cursor& out, const conversion_fields& fields, const char* text) {
  const uint32_t limit = fields.precision >= 0 ? static_cast<uint32_t>(fields.precision)
                                              : unlimited_text;
  if (text == nullptr) text = limit >= 6 ? "(null)" : "";
  format_narrow(out, fields, text, static_cast<uint32_t>(strnlen(text, limit)));
}

// UTF-16 text as UTF-8: measured first (whole characters only, within the limit), then
// padded and written character by character.
void format_wide(output_cursor& out, const conversion_fields& fields, const char16_t* units) {
  const uint32_t limit = fields.precision >= 0 ? static_cast<uint32_t>(fields.precision)
                                              : unlimited_text;
  if (units == nullptr) {
    format_text(out, fields, nullptr);
    return;
  }

  uint32_t length = 0;
  uint32_t unit_count = 0;
  while (length < limit && units[unit_count] != 0) {
    // A high surrogate wants room for a pair before it looks at the next unit; with 3 bytes
    // left or fewer it ends the walk (even where a lone one would still fit).
    if (is_high_surrogate(units[unit_count]) && limit - length <= 3) break;
    unsigned taken;
    const unsigned bytes = utf8_length(read_utf16_character(units + unit_count, &taken));
    if (bytes > limit - length) break;
    length += bytes;
    unit_count += taken;
  }

  if (!fields.left_justify) out.put_repeated(' ', fields.width - length);
  for (uint32_t i = 0; i < unit_count;) {
    char bytes[4];
    unsigned taken;
    const unsigned count = encode_utf8(read_utf16_character(units + i, &taken), bytes);
    out.put_whole(bytes, count);
    i += taken;
  }
  if (fields.left_justify) out.put_repeated(' ', fields.width - length);
}

bool is_digit(char byte) { return byte >= '0' && byte <= '9'; }

}  // namespace

uint32_t emit_low_four_digits(char* end, uint32_t x) {
  const uint32_t quotient = static_cast<uint32_t>((static_cast<uint64_t>(x) * 0x346DC5D7u) >> 43);
  emit_four_digits(end, x - 10000 * quotient);
  return quotient;
}

void emit_four_digits(char* end, uint32_t v) {
  for (int i = 1; i <= 3; ++i) {
    const uint32_t tenth = (v * 0xCCD) >> 15;
    end[-i] = static_cast<char>('0' + (v - 10 * tenth));
    v = tenth;
  }
  end[-4] = static_cast<char>('0' + v);
}

int read_field_number(const char** cursor, va_list* arguments) {
  const char* at = *cursor;
  if (*at == '*') {
    *cursor = at + 1;
    return va_arg(*arguments, int);
  }
  uint32_t value = 0;
  while (is_digit(*at)) {
    value = value * 10 + static_cast<uint32_t>(*at - '0');
    ++at;
  }
  *cursor = at;
  return static_cast<int>(value);
}

extern "C" int STUB_FORMAT_ROUTINE(vsnprintf)(char* buffer, size_t size, const char* format,
                                               va_list arguments) {
  va_list args;
  va_copy(args, arguments);
  output_cursor out{buffer, size, 0};
  const char* at = format;

  while (*at != '\0') {
    if (*at != '%') {
      out.put(*at++);
      continue;
    }
    if (at[1] == '%') {
      out.put('%');
      at += 2;
      continue;
    }
    ++at;

    conversion_fields fields;
    for (;; ++at) {
      if (*at == '-') fields.left_justify = true;
      else if (*at == '0') fields.zero_fill = true;
      else if (*at == '+') fields.plus_sign = true;
      else if (*at == ' ') fields.space_sign = true;
      else if (*at == '#') fields.alternate = true;
      else break;
    }
    const int width = read_field_number(&at, &args);
    if (width < 0) {
      fields.left_justify = true;
      fields.width = -static_cast<int64_t>(width);
    } else {
      fields.width = width;
    }
    if (*at == '.') {
      ++at;
      const int precision = read_field_number(&at, &args);
      fields.precision = precision >= 0 ? precision : no_precision;
    }
    if (*at == 'h' || *at == 'l') {
      const bool doubled = at[1] == at[0];
      if (*at == 'h') {
        fields.length = doubled ? length_modifier::hh : length_modifier::h;
      } else {
        fields.length = doubled ? length_modifier::ll : length_modifier::l;
      }
      at += doubled ? 2 : 1;
    }
    if (fields.left_justify || fields.precision >= 0) fields.zero_fill = false;

    const char conversion = *at;
    switch (conversion) {
      case 'd':
      case 'i':
      case 'u':
      case 'o':
      case 'x':
      case 'X':
      case 'p':
        format_number(out, fields, conversion, &args);
        break;
      case 'c':
        if (fields.length == length_modifier::l) {
          const char16_t unit[2] = {static_cast<char16_t>(va_arg(args, unsigned int)), 0};
          fields.precision = no_precision;
          format_wide(out, fields, unit);
        } else {
          const char byte = static_cast<char>(va_arg(args, unsigned int));
          format_narrow(out, fields, &byte, 1);
        }
        break;
      case 's':
        if (fields.length == length_modifier::l) {
          format_wide(out, fields, va_arg(args, const char16_t*));
        } else {
          format_text(out, fields, va_arg(args, const char*));
        }
        break;
      default:
        // Unknown conversions, a '%' after flags and the format's NUL end the output here.
        goto finish;
    }
    ++at;
  }

finish:
  va_end(args);
  if (size > 0) buffer[out.pos < size - 1 ? out.pos : size - 1] = '\0';
  return static_cast<int>(out.pos);
}

extern "C" int STUB_FORMAT_ROUTINE(snprintf)(char* buffer, size_t size, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const int length = STUB_FORMAT_ROUTINE(vsnprintf)(buffer, size, format, arguments);
  va_end(arguments);
  return length;
}
