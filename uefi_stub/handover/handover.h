// The hand-over to the kernel: the device tree is chosen and built, boot services are left,
// the runtime virtual map is set and the boot decompressor takes over.
#pragma once

#include <stdint.h>

#include "uefi_stub/firmware/efi/base_types.h"
#include "uefi_stub/firmware/efi/loaded_image.h"

// Everything declared here lives in the image itself: reached relative to the PC, not
// through a GOT.
#pragma GCC visibility push(hidden)

// The last step of the boot: builds the tree, leaves boot services, sets the runtime
// virtual map, records the processor state and enters the boot decompressor. Returns only
// when the boot failed, with *exit_boot_services_called telling whether ExitBootServices had
// been called: when not, everything it allocated has been given back; when so, nothing was
// printed or freed after that call, and the caller must not print or free either.
EFI_STATUS hand_over_to_kernel(EFI_HANDLE image, const EFI_LOADED_IMAGE_PROTOCOL* loaded_image,
                               uint32_t kernel_destination, const char* command_line,
                               bool* exit_boot_services_called);

#pragma GCC visibility pop
