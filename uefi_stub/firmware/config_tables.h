// Lookup of the configuration tables that the firmware lists in the system table.
#pragma once

#include "uefi_stub/firmware/efi/base_types.h"

// The VendorTable of the first entry whose VendorGuid equals guid byte for byte, or null.
// The list is scanned afresh on every call, so a table installed earlier is found.
void* lookup_config_table(EFI_GUID guid);

// The same for a table type that carries its GUID (see efi.h).
template <typename Table>
Table* lookup_config_table() {
  constexpr EFI_GUID guid = Table::guid;
  return static_cast<Table*>(lookup_config_table(guid));
}
