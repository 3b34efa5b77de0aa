// The fake firmware's service functions, by area; each fills its entries of the tables.
#pragma once

#include "uefi_stub/firmware/efi.h"

class fake_firmware;

void install_memory_services(EFI_BOOT_SERVICES& boot_services);
void install_pool_services(EFI_BOOT_SERVICES& boot_services);
void install_protocol_services(EFI_BOOT_SERVICES& boot_services);
void install_event_services(fake_firmware& firmware);
void install_runtime_services(EFI_RUNTIME_SERVICES& runtime_services);
void install_console(fake_firmware& firmware);

// The current firmware, for service functions that get no protocol pointer.
fake_firmware& firmware_now();

// Whether pages or pool may be of this type: not free memory itself, not the reserved range
// above the defined types, not the kinds that only the platform describes.
bool allocatable_type(EFI_MEMORY_TYPE type);
