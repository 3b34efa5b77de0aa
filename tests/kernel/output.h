// The test kernel's output: every line goes to semihosting and, when one is known, to a PL011 UART.
#pragma once
#include <stdint.h>

struct output {
    uint32_t uart_base;   // 0: no UART
};

void put_text(const output& out, const char* text);
void put_char(const output& out, char c);
void put_hex(const output& out, uint32_t value, int digits = 8);

// One report line: key=0x%08x, key=text.
void report_hex(const output& out, const char* key, uint32_t value);
void report_hex64(const output& out, const char* key, uint32_t high, uint32_t low);
void report_text(const output& out, const char* key, const char* value);
// key=value with the value's control bytes and bytes above 0x7e written as \xNN.
void report_bytes(const output& out, const char* key, const char* bytes, uint32_t length);

// Ends the QEMU run through semihosting: status 0 when passed, else 1.
[[noreturn]] void exit_qemu(bool passed);
