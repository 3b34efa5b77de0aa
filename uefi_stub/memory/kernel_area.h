// The room that the kernel is unpacked into after the firmware has been left: reserved
// while boot services still run, since the hand-over entry makes no overlap test.
#pragma once

#include <stdint.h>

#include "image/layout.h"
#include "uefi_stub/firmware/efi/base_types.h"

// Everything declared here lives in the image itself: reached relative to the PC, not
// through a GOT.
#pragma GCC visibility push(hidden)

constexpr uint32_t kernel_area_request = 0x2200000;   // 34 MiB taken first
constexpr uint32_t kernel_base_alignment = 0x200000;  // kernel_base is on a 2 MiB boundary
constexpr uint32_t kernel_reserve_offset = 0x3000;    // reserve_addr - kernel_base
constexpr uint32_t kernel_reserve_length = 0x2000000; // 32 MiB kept for the kernel
// kernel_destination - kernel_base: the offset from the start of RAM on both roads.
constexpr uint32_t kernel_placement_offset = KERNEL_PLACEMENT_OFFSET;
// From kernel_destination to the end of the kept area: the most the unpacked kernel may
// take (32 MiB less 20 KiB). The hand-over unpacks it without an overlap test.
constexpr uint32_t kernel_area_room =
    kernel_reserve_offset + kernel_reserve_length - kernel_placement_offset;

// Takes 34 MiB at the first place in the memory map where they fit, chooses the 2 MiB
// boundary kernel_base from it, keeps 32 MiB from reserve_addr = kernel_base + 0x3000 and
// gives the rest back. Outputs: kernel_destination = kernel_base + 0x8000, image size 0,
// reserve_addr and reserve_length (32 MiB). On failure the error is logged, nothing stays
// allocated and no output is written.
EFI_STATUS reserve_kernel_area(uint32_t* kernel_destination, uint32_t* image_size,
                               uint32_t* reserve_addr, uint32_t* reserve_length);

#pragma GCC visibility pop
