#include "uefi_stub/text/number_readers.h"

#include "lib/text_to_number.h"

int read_int_item(const char** cursor, int32_t* value) {
  const char* at = *cursor;
  if (at == nullptr || *at == '\0') return int_item_none;

  const bool negative = *at == '-';
  if (negative) ++at;
  char* end;
  const uint32_t low = static_cast<uint32_t>(text_to_u64(at, &end, 0));
  if (value != nullptr) *value = static_cast<int32_t>(negative ? 0u - low : low);
  *cursor = end;

  if (end == at) return int_item_none;
  if (*end == ',') {
    *cursor = end + 1;
    return int_item_comma;
  }
  if (*end == '-') return int_item_range;
  return int_item_last;
}

// A range a-b stores a .. b-1 here; b itself is read again as the next item, which is what
// gives the examples their counts ("1-3,7" is four values: 1, 2, 3, 7).
const char* read_int_list(const char* text, int32_t n, int32_t* array) {
  const char* cursor = text;
  uint32_t i = 1;  // the next element to fill; wraps like the 32-bit count it is

  while (n == 0 || static_cast<int64_t>(i) < n) {
    int32_t* target = n == 0 ? &array[0] : &array[i];
    const int result = read_int_item(&cursor, target);
    if (result == int_item_none) break;

    if (result == int_item_range) {
      ++cursor;  // past the '-'
      const int32_t first = *target;
      const int32_t last = text_to_long(cursor, nullptr, 0);
      if (last < first) break;  // the item a is not counted
      const int64_t span = static_cast<int64_t>(last) - first;
      if (n != 0) {
        const int64_t room = static_cast<int64_t>(n) - i;
        const int64_t stores = span < room ? span : room;
        for (int64_t k = 0; k < stores; ++k) target[k] = static_cast<int32_t>(first + k);
      }
      i += static_cast<uint32_t>(span);
      continue;
    }

    ++i;
    if (result == int_item_last) break;
  }

  array[0] = static_cast<int32_t>(i - 1);
  return cursor;
}

uint64_t parse_size_with_suffix(const char* text, char** end) {
  char* after;
  uint64_t size = text_to_u64(text, &after, 0);

  static constexpr char suffixes[] = "KMGTPE";
  const char letter = static_cast<char>(*after & ~0x20);
  for (unsigned shifts = 1; shifts <= 6 && *after != '\0'; ++shifts) {
    if (letter != suffixes[shifts - 1]) continue;
    // Ten bits at a time: constant shifts need no run-time helper.
    for (unsigned k = 0; k < shifts; ++k) size <<= 10;
    ++after;
    break;
  }
  if (end != nullptr) *end = after;
  return size;
}
