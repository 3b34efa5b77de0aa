/*
 * Registers the four firmware regions in table order and then the RAM window, so a test can match
 * the front of the map against fixed_regions by index.
 */
#include "tests/uefi_spine/spine_machine.h"

namespace {

std::vector<fake_region> firmware_regions() {
  return {
      {EfiRuntimeServicesCode, 0x09001000, 16, EFI_MEMORY_RUNTIME | EFI_MEMORY_WB, false},
      {EfiRuntimeServicesData, 0x09200000, 512, EFI_MEMORY_RUNTIME | EFI_MEMORY_WB, false},
      {EfiMemoryMappedIO, 0x0a000000, 1, EFI_MEMORY_RUNTIME | EFI_MEMORY_UC, false},
      {EfiReservedMemoryType, 0x0b000000, 4, 0, false},
  };
}

}  // namespace

spine_machine::spine_machine() : fixed_regions(firmware_regions()) {
  for (const fake_region& region : fixed_regions) {
    add_region(region.type, region.start, region.pages, region.attribute);
  }
  add_ram(ram_base, ram_size);
}

void spine_machine::add_graphics_handle() {
  // The interface is null: the handle can be found by its protocol, but nothing stands behind it
  // to call.
  install(add_handle(), EFI_GRAPHICS_OUTPUT_PROTOCOL::guid, nullptr);
}
