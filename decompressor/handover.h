// The boot decompressor's entry for the UEFI road (handover.S): the UEFI boot stub calls it as
// its last act, after the exit from boot services, in the mode and MMU state the firmware left.
#pragma once

#include <stdint.h>

// Everything declared here lives in the image itself: reached relative to the PC, not
// through a GOT.
#pragma GCC visibility push(hidden)

// Writes [new_tree, new_tree + new_tree_size) back to memory, unpacks the kernel at
// kernel_destination (making no overlap test: the caller has made room) and enters it with
// r0 = 0, r1 = 0xffffffff and r2 = new_tree. Never returns.
extern "C" [[noreturn]] void enter_from_uefi_stub(uint32_t kernel_destination,
                                                  uint32_t new_tree, uint32_t new_tree_size);

#pragma GCC visibility pop
