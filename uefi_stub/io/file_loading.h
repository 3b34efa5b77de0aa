// Files named in the load options ("initrd=...", "dtb=..."), read whole into one block of
// pages.
#pragma once

#include <stdint.h>

#include "uefi_stub/firmware/efi/base_types.h"
#include "uefi_stub/firmware/efi/device_path_from_text.h"
#include "uefi_stub/firmware/efi/loaded_image.h"

// Everything declared here lives in the image itself: reached relative to the PC, not
// through a GOT.
#pragma GCC visibility push(hidden)

// The firmware's text-to-device-path converter: null until a lookup finds it, then kept for
// every later name and call. While null, each name looks it up again.
extern EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL* text_to_path_protocol;

// Reads every file that the UTF-16 load options name after prefix (prefix_length bytes, no
// terminator), in their order, back to back into one block of EfiLoaderData pages at or
// below absolute_ceiling (preferred_ceiling first when it is lower, falling back only on
// EFI_OUT_OF_RESOURCES). A name is tried as a device path in text form first, else as a path
// on the volume the image came from.
// - EFI_SUCCESS: *address = the block, *size = the bytes loaded (at least 1); the caller
//   owns the pages (free_pages_of_size(*size, *address)).
// - EFI_NOT_READY: no name, or only empty files; *address = *size = 0, no pages held.
// - EFI_INVALID_PARAMETER: address or size is null; nothing else happens.
// - EFI_LOAD_ERROR for a name that is a directory (and for a file shorter than its size).
// - otherwise the failing step's status, after its message; outputs untouched, no pages held.
EFI_STATUS load_files_from_option(const EFI_LOADED_IMAGE_PROTOCOL* image, const CHAR16* prefix,
                                  uint32_t prefix_length, uint32_t preferred_ceiling,
                                  uint32_t absolute_ceiling, uint32_t* address, uint32_t* size);

#pragma GCC visibility pop
