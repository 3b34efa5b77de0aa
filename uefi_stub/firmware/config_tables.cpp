#include "uefi_stub/firmware/config_tables.h"

#include "uefi_stub/firmware/efi/tables.h"
#include "uefi_stub/firmware/string_calls.h"
#include "uefi_stub/firmware/system_table.h"

void* lookup_config_table(EFI_GUID guid) {
  const UINTN count = system_table->NumberOfTableEntries;
  const EFI_CONFIGURATION_TABLE* entries = system_table->ConfigurationTable;
  for (UINTN i = 0; i < count; ++i) {
    if (memcmp(&entries[i].VendorGuid, &guid, sizeof guid) == 0) return entries[i].VendorTable;
  }
  return nullptr;
}
