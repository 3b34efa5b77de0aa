#include "uefi_stub/memory/memory_map.h"

#include "uefi_stub/firmware/efi/tables.h"
#include "uefi_stub/firmware/efi/typed_calls.h"
#include "uefi_stub/firmware/system_table.h"

namespace {

constexpr uint32_t record_header_size = sizeof(memory_map_record);

// The firmware's answer is walked with DescriptorSize as stride and 64-bit fields read at
// each step: a stride below one descriptor (0 would never end the walk), one that is not a
// multiple of 8 (misaligned 64-bit fields) or a size beyond the room is not accepted.
bool map_can_be_walked(const memory_map_record* record) {
  return record->DescriptorSize >= sizeof(EFI_MEMORY_DESCRIPTOR) &&
         (record->DescriptorSize & 7) == 0 && record->MemoryMapSize <= record->buffer_size;
}

}  // namespace

EFI_STATUS fetch_memory_map(memory_map_record** record_out, uint32_t as_table) {
  EFI_BOOT_SERVICES* boot_services = system_table->BootServices;

  UINTN map_size = 0;
  UINTN map_key = 0;
  UINTN descriptor_size = 0;
  UINT32 descriptor_version = 0;
  if (boot_services->GetMemoryMap(&map_size, nullptr, &map_key, &descriptor_size,
                                  &descriptor_version) != EFI_BUFFER_TOO_SMALL) {
    return EFI_LOAD_ERROR;
  }

  // The spare room is counted in the size query's descriptors; a firmware that reports no
  // usable size there gets room counted in the declared structure.
  if (descriptor_size < sizeof(EFI_MEMORY_DESCRIPTOR)) descriptor_size = sizeof(EFI_MEMORY_DESCRIPTOR);
  const uint64_t room = uint64_t{map_size} + uint64_t{memory_map_spare_descriptors} * descriptor_size;
  if (room > UINT32_MAX - record_header_size) return EFI_LOAD_ERROR;

  void* block = nullptr;
  EFI_STATUS status = boot_services->allocate_pool(
      as_table ? EfiACPIReclaimMemory : EfiLoaderData,
      static_cast<UINTN>(room) + record_header_size, &block);
  if (status != EFI_SUCCESS) return status;
  memory_map_record* record = static_cast<memory_map_record*>(block);

  // A published map is installed before it is filled, so that the snapshot already
  // includes whatever the installation changed.
  if (as_table) {
    status = install_config_table(boot_services, record);
    if (status != EFI_SUCCESS) {
      boot_services->FreePool(record);
      return status;
    }
  }

  record->MemoryMapSize = static_cast<UINT32>(room);
  record->buffer_size = static_cast<UINT32>(room);
  status = boot_services->GetMemoryMap(&record->MemoryMapSize, record->descriptors(),
                                       &record->MapKey, &record->DescriptorSize,
                                       &record->DescriptorVersion);
  if (status == EFI_SUCCESS && !map_can_be_walked(record)) status = EFI_LOAD_ERROR;
  if (status != EFI_SUCCESS) {
    if (as_table) withdraw_config_table<memory_map_record>(boot_services);
    boot_services->FreePool(record);
    return status;
  }

  *record_out = record;
  return EFI_SUCCESS;
}
