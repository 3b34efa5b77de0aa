// The loaded image's UTF-16 load options turned into the kernel command line.
#pragma once

#include <stdint.h>

#include "uefi_stub/firmware/efi/loaded_image.h"

// Longest command line in UTF-8 bytes; a text that reaches one byte more is cut at its last
// unquoted blank.
constexpr int32_t command_line_limit = 1023;

// Measures the options (when there are any), then converts them: up to the first zero unit
// or line feed, cut at a blank when too long. Returns a pool block of EfiLoaderData of
// exactly length + 1 bytes holding the NUL-terminated UTF-8 text and writes length + 1 to
// *size; returns null, leaving *size alone, only when the allocation fails.
char* load_options_to_utf8(const EFI_LOADED_IMAGE_PROTOCOL* image, int32_t* size);

// Where the UTF-16 options could be replaced before they are scanned for file names; here
// both stay as they are.
void adjust_load_options(void** options, uint32_t* size);
