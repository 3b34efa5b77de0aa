// The machine that file loading, the initial RAM disk and the TPM steps run on in these
// tests: the fake firmware with 32 MiB of real RAM as its only memory.
#pragma once

#include <cstdint>

#include "tests/fake_uefi/fake_firmware.h"

constexpr uint32_t page_region_base = ram_window_base;
constexpr uint32_t page_region_size = 32u << 20;

struct io_machine : fake_firmware {
  io_machine() { add_ram(page_region_base, page_region_size); }
  uint64_t allocated_page_bytes() const { return allocated_pages() * EFI_PAGE_SIZE; }
};
