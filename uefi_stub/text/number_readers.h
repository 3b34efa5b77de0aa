// Readers of numbers in option text: one list item, a list of integers and ranges, and a
// size with a power-of-two suffix. Numbers use base detection (0x hexadecimal, 0 octal).
#pragma once

#include <stdint.h>

enum int_item_result : int {
  int_item_none = 0,      // no number
  int_item_last = 1,      // a number, and the list ends
  int_item_comma = 2,     // a number followed by ',' (the cursor is past it)
  int_item_range = 3,     // a number followed by '-' (the cursor is on it)
};

// One integer at *cursor, with an optional leading '-'; moves the cursor. The value (0 when
// there is no digit) goes to *value when value is not null.
int read_int_item(const char** cursor, int32_t* value);

// Fills array[1..n-1] with the values of a list such as "1-3,7", array[0] with their count
// (n 0: only array[0] is written, with the count of the whole list). A range that does not
// fit is stored as far as it fits and counted whole. Returns where reading stopped.
const char* read_int_list(const char* text, int32_t n, int32_t* array);

// A number followed by an optional K, M, G, T, P or E (either case): shifted left by 10 to
// 60 bits, losing what passes bit 63. *end (when end is not null) gets the first byte after.
uint64_t parse_size_with_suffix(const char* text, char** end);
