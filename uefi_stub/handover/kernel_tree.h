// The device tree that the kernel receives: copied from a "dtb=" file or from the firmware's
// own tree, or made from nothing, and given the command line, the system table and (during
// the exit from boot services) the final memory map under "/chosen".
#pragma once

#include <stdint.h>

#include "image/layout.h"
#include "uefi_stub/firmware/efi/base_types.h"
#include "uefi_stub/handover/exit_boot_services.h"

// Everything declared here lives in the image itself: reached relative to the PC, not
// through a GOT.
#pragma GCC visibility push(hidden)

// Pages that new_tree occupies: room for the copy and every edit made here.
constexpr uint32_t new_tree_room = NEW_TREE_ROOM;

// The firmware's tree (its EFI_DTB_TABLE_GUID configuration table) with *size set to its
// totalsize, or null (size untouched) when there is none or its header is not usable; the
// latter is logged.
const void* find_firmware_device_tree(uint32_t* size);

// Fills the room at new_tree with a copy of source (source_size bytes when not 0), or, with
// no source, with an empty tree whose root has two address and two size cells; removes every
// memory reservation and writes "/chosen": "bootargs" (when the command line is not empty),
// the system table's address and the four memory-map placeholders (all ones). Then packs the
// tree. EFI_LOAD_ERROR for any failure, after logging what was wrong with the source.
EFI_STATUS build_kernel_tree(void* new_tree, const void* source, uint32_t source_size,
                             const char* command_line);

// The exit's callback: assigns the runtime virtual addresses of the map and overwrites the
// memory-map properties of "/chosen" in place (the tree keeps its size and layout, so it can
// run again on a re-read map). EFI_SUCCESS, or EFI_LOAD_ERROR for any failure.
EFI_STATUS patch_memory_map_properties(memory_map_record* map, handover_context* context);

#pragma GCC visibility pop
