// The boot decompressor's only failure exit, and the character output it writes through.
//
// None of these reach a global through the GOT: they may run before the GOT fix-up.
#pragma once

extern "C" {

// Writes "\n\n", message and "\n\n -- System halted" through output_char, then spins
// forever with the processor state (interrupt masks included) as it is.
[[noreturn]] void halt_with_message(const char* message);

// Halt with "Attempting division by 0!"; the run-time division routines call it.
[[noreturn]] void divide_by_zero_halt();

// Halt with "detected buffer overflow"; function_name is ignored.
[[noreturn]] void buffer_overflow_halt(const char* function_name);

// The character output: the image discards, a test build writes to a UART.
void output_char(int c);

// Every byte of a NUL-terminated text, in order, through output_char.
void output_text(const char* text);
}
