#include "uefi_stub/handover/exit_boot_services.h"

#include "uefi_stub/firmware/efi/typed_calls.h"
#include "uefi_stub/firmware/system_table.h"
#include "uefi_stub/io/pci_shutdown.h"
#include "uefi_stub/text/boot_options.h"

namespace {

EFI_STATUS call_exit_boot_services(EFI_HANDLE image, const memory_map_record* map,
                                   handover_context* context) {
  context->exit_boot_services_called = true;
  return system_table->BootServices->ExitBootServices(image, map->MapKey);
}

}  // namespace

EFI_STATUS exit_boot_services_with_retry(EFI_HANDLE image, handover_context* context,
                                         exit_callback callback) {
  if (opt_disable_early_pci_dma) pci_bus_master_shutdown();

  // From the fetch to the last ExitBootServices nothing but GetMemoryMap and ExitBootServices
  // reaches the firmware and nothing is printed, so the stub itself leaves the map unchanged.
  memory_map_record* map = nullptr;
  EFI_STATUS status = fetch_memory_map(&map, 1);
  if (status != EFI_SUCCESS) return status;

  status = callback(map, context);
  if (status != EFI_SUCCESS) {
    withdraw_config_table<memory_map_record>(system_table->BootServices);
    system_table->BootServices->FreePool(map);
    return status;
  }

  status = call_exit_boot_services(image, map, context);
  if (status != EFI_INVALID_PARAMETER) return status;

  // The map changed under its key: read it again into the same record, so that the published
  // table and the callback's map keep pointing at it, and try once more.
  map->MemoryMapSize = map->buffer_size;
  status = system_table->BootServices->GetMemoryMap(&map->MemoryMapSize, map->descriptors(),
                                                    &map->MapKey, &map->DescriptorSize,
                                                    &map->DescriptorVersion);
  if (status != EFI_SUCCESS) return status;
  // The walks over the map rely on what the first fetch made sure of.
  if (map->DescriptorSize < sizeof(EFI_MEMORY_DESCRIPTOR) || (map->DescriptorSize & 7) != 0 ||
      map->MemoryMapSize > map->buffer_size) {
    return EFI_LOAD_ERROR;
  }

  status = callback(map, context);
  if (status != EFI_SUCCESS) return status;
  return call_exit_boot_services(image, map, context);
}
