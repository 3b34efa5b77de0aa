// The size of the kernel that the image carries, as its layout records it.
#pragma once

#include <stdint.h>

// Everything declared here lives in the image itself: reached relative to the PC, not
// through a GOT.
#pragma GCC visibility push(hidden)

// The unpacked kernel's size in bytes: the little-endian word behind the compressed payload.
uint32_t unpacked_kernel_size();

#pragma GCC visibility pop
