// Protection of an image that lies in memory as one region: code first, data behind it.
#pragma once

#include <stdint.h>

// Everything declared here lives in the image itself: reached relative to the PC, not
// through a GOT.
#pragma GCC visibility push(hidden)

// Through the firmware's memory-attribute protocol, makes [base, base + code_size)
// read-only and executable and [base + code_size, base + size) not executable; code_size
// is not above size. Without the protocol nothing happens; each other failure is reported
// as a warning and ends the operation, keeping what was already changed.
void apply_image_memory_protection(uint32_t base, uint32_t size, uint32_t code_size);

#pragma GCC visibility pop
