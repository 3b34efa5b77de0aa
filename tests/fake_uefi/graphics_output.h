// A graphics output with a list of modes, installed on a handle of its own. QueryMode hands
// out pool blocks; a mode can be made unqueryable; a SetMode that the firmware refuses may
// still have switched. Tests reach the protocol and its Mode directly to take them away.
#pragma once

#include <optional>
#include <set>
#include <vector>

#include "uefi_stub/firmware/efi.h"

class fake_firmware;

struct fake_graphics_output {
  EFI_GRAPHICS_OUTPUT_PROTOCOL protocol{};  // first: the protocol pointer is the object
  fake_firmware* firmware = nullptr;
  EFI_HANDLE handle = nullptr;
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE mode{};
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION current_info{};
  std::vector<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION> modes;
  std::set<UINT32> failing_queries;              // modes whose QueryMode fails
  std::optional<UINT32> mode_after_refused_set;  // where a refused SetMode still left it
  std::vector<UINT32> set_mode_calls;
  std::vector<UINT32> queries;

  static EFI_PHYSICAL_ADDRESS frame_buffer_of(UINT32 mode) {
    return 0x80000000ull + mode * 0x1000000ull;
  }
  void make_current(UINT32 number);
};

// A new output on a handle of its own, which also carries the console-out marker when asked.
fake_graphics_output& add_graphics_output(fake_firmware& firmware,
                                          std::vector<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION> modes,
                                          UINT32 current, bool console_out);

// Mode information in one line.
EFI_GRAPHICS_OUTPUT_MODE_INFORMATION mode_info(UINT32 width, UINT32 height, UINT32 format,
                                               EFI_PIXEL_BITMASK masks = {},
                                               UINT32 pixels_per_line = 0);
