// The machine that the boot sequence, the kernel's tree and the exit run on in these tests:
// the fake firmware with the firmware's runtime code and data, a device register window and
// a reserved range listed first, then 96 MiB of real RAM on a 2 MiB boundary.
#pragma once

#include <cstdint>
#include <vector>

#include "tests/fake_uefi/fake_firmware.h"

struct spine_machine : fake_firmware {
  spine_machine();

  static constexpr uint32_t ram_base = ram_window_base;
  static constexpr uint32_t ram_size = 96u << 20;
  // The regions listed before RAM, runtime code first.
  const std::vector<fake_region> fixed_regions;

  // A handle that offers graphics output (the graphics steps are stand-ins here).
  void add_graphics_handle();
};
