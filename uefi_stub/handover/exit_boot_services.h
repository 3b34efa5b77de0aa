// The exit from the firmware's boot services: the final memory map, fetched as a published
// configuration table, a callback that brings the kernel's device tree up to date with it,
// and ExitBootServices with the map's key, retried once when the firmware has changed the
// map under that key.
#pragma once

#include <stdint.h>

#include "uefi_stub/firmware/efi/base_types.h"
#include "uefi_stub/memory/memory_map.h"

// Everything declared here lives in the image itself: reached relative to the PC, not
// through a GOT.
#pragma GCC visibility push(hidden)

// What the device-tree step hands to the exit and gets back filled with the final map.
struct handover_context {
  memory_map_record* memory_map;      // the final map, set by the callback on every run
  void* runtime_descriptors;          // receives the runtime descriptors (none with novamap)
  uint32_t runtime_descriptor_count;  // how many were copied, set by every run
  void* new_tree;                     // the kernel's tree, whose "/chosen" the callback patches
  uint32_t runtime_descriptor_room;   // bytes of room in runtime_descriptors
  // Set once ExitBootServices has been called, whatever it answered. From then on the
  // firmware may have shut down part of its boot services: a failing boot returns its status
  // at once, without console output, frees or table changes.
  bool exit_boot_services_called;
};

using exit_callback = EFI_STATUS (*)(memory_map_record* map, handover_context* context);

// Leaves boot services. EFI_SUCCESS only when ExitBootServices accepted the key of a map on
// which the callback's last run succeeded; then boot services are gone and the context holds
// the final map, published under memory_map_table_guid. A failure before any ExitBootServices
// call leaves nothing of the map allocated or published; after one the map stays, and
// context->exit_boot_services_called says so.
EFI_STATUS exit_boot_services_with_retry(EFI_HANDLE image, handover_context* context,
                                         exit_callback callback);

#pragma GCC visibility pop
