/*
 * Sends the report out one character at a time. The report functions write a key, a value and a
 * newline through put_text and put_hex, and everything ends in put_char, which serves semihosting
 * first and then the UART if its base is not 0.
 */
#include "tests/kernel/output.h"

namespace {

// Semihosting: SVC 0x123456 with the operation in r0 and its argument in r1.
uint32_t semihost(uint32_t operation, uint32_t argument)
{
    // The register variables pin the values to the registers the call reads. r0 is also an output,
    // as the result comes back in it, and lr is listed because an SVC taken in supervisor mode
    // overwrites it.
    register uint32_t r0 asm("r0") = operation;
    register uint32_t r1 asm("r1") = argument;
    asm volatile("svc 0x123456" : "+r"(r0) : "r"(r1) : "memory", "lr");
    return r0;
}

constexpr uint32_t sys_writec = 0x03;
constexpr uint32_t sys_exit = 0x18;
constexpr uint32_t application_exit = 0x20026;
constexpr uint32_t runtime_error = 0x20023;

constexpr uint32_t pl011_data = 0x00;
constexpr uint32_t pl011_flags = 0x18;
constexpr uint32_t pl011_tx_full = 1u << 5;

void uart_char(uint32_t base, char c)
{
    auto flags = reinterpret_cast<volatile uint32_t*>(base + pl011_flags);
    while (*flags & pl011_tx_full) {
    }
    *reinterpret_cast<volatile uint32_t*>(base + pl011_data) = static_cast<uint8_t>(c);
}

}  // namespace

void put_char(const output& out, char c)
{
    // WRITEC takes the address of the character.
    volatile char held = c;
    semihost(sys_writec, reinterpret_cast<uint32_t>(&held));
    if (out.uart_base)
        uart_char(out.uart_base, c);
}

void put_text(const output& out, const char* text)
{
    while (*text)
        put_char(out, *text++);
}

void put_hex(const output& out, uint32_t value, int digits)
{
    put_text(out, "0x");
    // Starts at the highest wanted digit: 2 digits of 0x1f use shifts 4 and 0.
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
        put_char(out, "0123456789abcdef"[(value >> shift) & 0xf]);
}

static void key(const output& out, const char* name)
{
    put_text(out, name);
    put_char(out, '=');
}

void report_hex(const output& out, const char* name, uint32_t value)
{
    key(out, name);
    put_hex(out, value);
    put_char(out, '\n');
}

void report_hex64(const output& out, const char* name, uint32_t high, uint32_t low)
{
    key(out, name);
    put_hex(out, high);
    // No second "0x", and zeros are kept: high 1 and low 2 give 0x0000000100000002.
    for (int shift = 28; shift >= 0; shift -= 4)
        put_char(out, "0123456789abcdef"[(low >> shift) & 0xf]);
    put_char(out, '\n');
}

void report_text(const output& out, const char* name, const char* value)
{
    key(out, name);
    put_text(out, value);
    put_char(out, '\n');
}

void report_bytes(const output& out, const char* name, const char* bytes, uint32_t length)
{
    key(out, name);
    for (uint32_t i = 0; i < length; ++i) {
        auto c = static_cast<uint8_t>(bytes[i]);
        // The backslash is escaped too, so a \x in the output always begins an escape.
        if (c < 0x20 || c > 0x7e || c == '\\') {
            put_text(out, "\\x");
            put_char(out, "0123456789abcdef"[c >> 4]);
            put_char(out, "0123456789abcdef"[c & 0xf]);
        } else {
            put_char(out, static_cast<char>(c));
        }
    }
    put_char(out, '\n');
}

void exit_qemu(bool passed)
{
    semihost(sys_exit, passed ? application_exit : runtime_error);
    // The function is declared noreturn, so it must not fall through if the call comes back.
    for (;;) {
    }
}
