// The image's PE32 entry point under UEFI firmware.
#include "uefi_stub/boot_sequence.h"
#include "uefi_stub/firmware/efi/base_types.h"
#include "uefi_stub/firmware/efi/tables.h"

// Called by the firmware with the image's handle and the system table; returns only when
// the boot failed. The GOT still holds link addresses here: everything the stub reaches is
// addressed relative to the PC.
extern "C" __attribute__((visibility("hidden"))) EFI_STATUS uefi_image_entry(
    EFI_HANDLE image_handle, EFI_SYSTEM_TABLE* system_table_in) {
  return boot_from_uefi(image_handle, system_table_in);
}
