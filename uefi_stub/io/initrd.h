// The kernel's initial RAM disk: from a load-file-2 provider on a fixed device path, or from
// the files that the load options name after "initrd=".
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "uefi_stub/firmware/efi/base_types.h"
#include "uefi_stub/firmware/efi/loaded_image.h"

// Everything declared here lives in the image itself: reached relative to the PC, not
// through a GOT.
#pragma GCC visibility push(hidden)

// Where the kernel finds the initial RAM disk, published as a configuration table.
struct initrd_table {
  uint32_t initrd_address;
  uint32_t initrd_length;
  static constexpr EFI_GUID guid = {
      0x5568e427, 0x68fc, 0x4f3d, {0xac, 0x74, 0xca, 0x55, 0x52, 0x31, 0xcc, 0x68}};
};
static_assert(sizeof(initrd_table) == 8 && offsetof(initrd_table, initrd_length) == 4);

constexpr EFI_GUID KAVRO_EFI_INITRD_MEDIA_GUID = initrd_table::guid;

// The device path on which an earlier loader offers the RAM disk through load-file-2: a
// vendor media node with KAVRO_EFI_INITRD_MEDIA_GUID, then the end node.
extern const uint8_t initrd_media_device_path[24];

// Loads the initial RAM disk and publishes initrd_table for it. Nothing with opt_noinitrd.
// The provider's RAM disk (pages at or below absolute_ceiling) is measured into PCR 9; only
// when there is no provider (or no pages for it below the ceiling) are the "initrd=" files
// of the image's load options loaded (not measured; none when image is null). EFI_SUCCESS
// also when there is nothing to load; otherwise the failing status after the error
// "Failed to load initrd: 0x<status>", with nothing left allocated. On success the pages and
// the table belong to the kernel; *table_out (when not null) receives the initrd_table.
EFI_STATUS obtain_initrd(const EFI_LOADED_IMAGE_PROTOCOL* image, uint32_t preferred_ceiling,
                         uint32_t absolute_ceiling, void** table_out);

#pragma GCC visibility pop
