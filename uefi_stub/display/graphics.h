// Graphics output for the kernel: which UEFI graphics output, in which mode, and the
// display information record filled from the mode in force at the end.
#pragma once

#include <stdint.h>

#include "uefi_stub/display/display_info.h"
#include "uefi_stub/firmware/efi/base_types.h"

// Everything declared here lives in the image itself: reached relative to the PC, not
// through a GOT.
#pragma GCC visibility push(hidden)

// Chooses the graphics output (the first usable one whose handle carries the console-out
// device protocol, else the first usable one), carries out framebuffer_request and fills
// the record. EFI_SUCCESS once the record is filled, also when the request could not be
// met (that is reported on the console); otherwise the status of the failed allocation or
// LocateHandle, or EFI_NOT_FOUND without a usable graphics output, and the record is left
// untouched. handle_buffer_size is the byte count of the LocateHandle size query for the
// graphics-output protocol. record is what alloc_display_info_table returned.
EFI_STATUS configure_graphics_output(void* record, UINTN handle_buffer_size);

// Bits per pixel as mode matching and the mode list count them: 32 for every format but
// PixelBitMask, whose four masks together span the count (gaps included; 0 for no mask bit).
uint8_t mode_bits_per_pixel(UINT32 pixel_format, UINT32 red_mask, UINT32 green_mask,
                            UINT32 blue_mask, UINT32 reserved_mask);

#pragma GCC visibility pop
