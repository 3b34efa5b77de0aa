// Output, command line and verdict of the bare-metal cache test harness (semihosting).
#pragma once
#include <stdint.h>

#pragma GCC visibility push(hidden)

void put_text(const char* text);
void put_hex(uint32_t value);
void put_value(const char* key, uint32_t value);     // "key=0x........\n"

// Reads the semihosting command line into buf (NUL-terminated); returns its length or -1.
int read_command_line(char* buf, int size);

// Records a failed expectation (printed at once); the harness ends with status 1.
void expect_equal(const char* what, uint32_t got, uint32_t want);
void expect_true(const char* what, bool condition);
bool any_failure();

extern "C" [[noreturn]] void harness_exit(int status);
#pragma GCC visibility pop
