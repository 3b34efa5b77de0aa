#include "decompressor/halt.h"

extern "C" void output_text(const char* text) {
  while (*text != '\0') output_char(static_cast<unsigned char>(*text++));
}

extern "C" void halt_with_message(const char* message) {
  output_text("\n\n");
  output_text(message);
  output_text("\n\n -- System halted");
  // Nothing to return to and nobody to tell: wait for a reset.
  for (;;) asm volatile("");
}

extern "C" void divide_by_zero_halt() { halt_with_message("Attempting division by 0!"); }

extern "C" void buffer_overflow_halt(const char* function_name) {
  (void)function_name;
  halt_with_message("detected buffer overflow");
}
