// The stub's 32-bit addresses and the memory they name: page allocations, files and the
// hand-over speak in addresses, the code that fills that memory in pointers.
#pragma once

#include <stdint.h>

inline uint8_t* pointer_to(uint32_t address) {
  return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(address));
}

inline uint32_t address_of(const void* pointer) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}
