// Test builds: characters go to a PL011 UART at BOOT_UART_BASE, polled, no set-up needed
// (the boards and QEMU leave it enabled).
#include <stdint.h>

#include "decompressor/halt.h"

#ifndef BOOT_UART_BASE
#error "BOOT_UART_BASE must give the UART's address"
#endif

namespace {
constexpr uintptr_t uart_data = BOOT_UART_BASE + 0x00;
constexpr uintptr_t uart_flags = BOOT_UART_BASE + 0x18;
constexpr uint32_t transmit_fifo_full = 1u << 5;
}  // namespace

extern "C" void output_char(int c) {
  volatile uint32_t* flags = reinterpret_cast<volatile uint32_t*>(uart_flags);
  volatile uint32_t* data = reinterpret_cast<volatile uint32_t*>(uart_data);
  while (*flags & transmit_fifo_full) {
  }
  *data = static_cast<uint8_t>(c);
}
