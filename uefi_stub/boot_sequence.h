// The spine of the UEFI road: what the PE entry point does with the firmware's tables, the
// command line from the load options, the kernel area, and the boot sequence of optional and
// required steps that ends in the hand-over to the boot decompressor.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "uefi_stub/firmware/efi/base_types.h"
#include "uefi_stub/firmware/efi/loaded_image.h"
#include "uefi_stub/firmware/efi/tables.h"

// The memory-reservation table that the boot sequence publishes for the kernel, empty: it
// names no reserved range and no further table.
struct memreserve_table {
  UINT32 entry_room;    // room for reservation entries: 0
  UINT32 entry_count;   // entries in use: 0
  UINT64 next_table;    // physical address of a further table: 0, none
  static constexpr EFI_GUID guid = {
      0x888eb0c6, 0x8ede, 0x4ff5, {0xa8, 0xf0, 0x9a, 0xee, 0x5c, 0xb9, 0x77, 0xc2}};
};
constexpr EFI_GUID memreserve_table_guid = memreserve_table::guid;
static_assert(sizeof(memreserve_table) == 16 && offsetof(memreserve_table, next_table) == 8);

// Everything declared here lives in the image itself: reached relative to the PC, not
// through a GOT.
#pragma GCC visibility push(hidden)

// The boot from the PE entry point: stores system_table, checks its signature, gets the
// loaded image and the command line, refuses a kernel larger than its area (EFI_LOAD_ERROR),
// reserves the area, runs the boot sequence. Returns only when the boot failed, after giving
// back the kernel area (EFI_INVALID_PARAMETER at once, silently, for a table whose signature
// is wrong).
EFI_STATUS boot_from_uefi(EFI_HANDLE image, EFI_SYSTEM_TABLE* table);

// The command line from the load options, with the stub's options applied: on success
// *command_line is a pool block that stays allocated for the rest of the boot.
EFI_STATUS obtain_command_line(const EFI_LOADED_IMAGE_PROTOCOL* loaded_image,
                               char** command_line);

// Processor checks, graphics, TPM event log, initial RAM disk, random seed, runtime
// properties, memory reservation, then the device tree and the hand-over. Returns only when
// the boot failed, with the status of the step that stopped it and, as hand_over_to_kernel
// does, *exit_boot_services_called telling whether the caller may still free anything.
EFI_STATUS run_boot_sequence(EFI_HANDLE image, const EFI_LOADED_IMAGE_PROTOCOL* loaded_image,
                             uint32_t kernel_destination, const char* command_line,
                             bool* exit_boot_services_called);

// The highest address for the initial RAM disk: 512 MiB above the 4 MiB boundary at or
// below the kernel, and no higher than 4 GiB - 1. A wrapped sum would read as a ceiling of
// almost nothing (or, at 0, as none at all).
constexpr uint32_t initrd_absolute_ceiling(uint32_t kernel_destination) {
  const uint64_t ceiling = uint64_t{kernel_destination & 0xffc00000u} + 0x20000000u;
  return ceiling > 0xffffffffu ? 0xffffffffu : static_cast<uint32_t>(ceiling);
}

#pragma GCC visibility pop
