#include "uefi_stub/memory/page_allocation.h"

#include "uefi_stub/firmware/efi/tables.h"
#include "uefi_stub/firmware/string_calls.h"
#include "uefi_stub/firmware/system_table.h"
#include "uefi_stub/memory/address.h"
#include "uefi_stub/memory/memory_map.h"
#include "uefi_stub/text/console.h"

namespace {

constexpr uint64_t four_gib = uint64_t{1} << 32;

// Bytes that a descriptor's pages cover, saturated instead of wrapping.
uint64_t region_bytes(const EFI_MEMORY_DESCRIPTOR* descriptor) {
  if (descriptor->NumberOfPages > (UINT64_MAX >> EFI_PAGE_SHIFT)) return UINT64_MAX;
  return descriptor->NumberOfPages << EFI_PAGE_SHIFT;
}

// The first aligned start in the descriptor at or above min where rounded_size bytes fit,
// or false. The block must lie below 4 GiB: the stub's addresses are 32-bit.
bool aligned_fit(const EFI_MEMORY_DESCRIPTOR* descriptor, uint64_t rounded_size, uint32_t align,
                 uint32_t min, uint64_t* candidate) {
  const uint64_t region_start = descriptor->PhysicalStart;
  const uint64_t start = region_start > min ? region_start : min;
  const uint64_t aligned = start == 0 ? 0 : ((start - 1) | (align - 1)) + 1;
  if (aligned < start) return false;  // rounding up wrapped at 2^64
  const uint64_t offset = aligned - region_start;
  const uint64_t bytes = region_bytes(descriptor);
  if (offset > bytes || rounded_size > bytes - offset) return false;
  if (aligned >= four_gib || rounded_size > four_gib - aligned) return false;
  *candidate = aligned;
  return true;
}

}  // namespace

EFI_STATUS alloc_pages_below(uint32_t size, uint32_t* address, uint32_t max) {
  // The last byte of the last whole page at or below max; max + 1 wraps to 0 for 4 GiB - 1.
  const uint32_t page_end = (max + 1) & ~(EFI_PAGE_SIZE - 1);
  if (page_end == 0 && max != UINT32_MAX) return EFI_NOT_FOUND;
  EFI_PHYSICAL_ADDRESS memory = static_cast<uint32_t>(page_end - 1);
  const EFI_STATUS status = system_table->BootServices->AllocatePages(
      AllocateMaxAddress, EfiLoaderData, pages_for_bytes(size), &memory);
  if (status == EFI_SUCCESS) *address = static_cast<uint32_t>(memory);
  return status;
}

void free_pages_of_size(uint32_t size, uint32_t address) {
  if (size == 0) return;
  system_table->BootServices->FreePages(address, pages_for_bytes(size));
}

EFI_STATUS alloc_lowest_pages(uint32_t size, uint32_t align, uint32_t* address, uint32_t min) {
  if (align < EFI_PAGE_SIZE) align = EFI_PAGE_SIZE;
  if ((align & (align - 1)) != 0) return EFI_INVALID_PARAMETER;

  memory_map_record* map = nullptr;
  const EFI_STATUS fetched = fetch_memory_map(&map, 0);
  if (fetched != EFI_SUCCESS) return fetched;

  const uint32_t pages = pages_for_bytes(size);
  const uint64_t rounded_size = uint64_t{pages} << EFI_PAGE_SHIFT;
  EFI_BOOT_SERVICES* boot_services = system_table->BootServices;
  EFI_STATUS status = EFI_NOT_FOUND;
  for (uint32_t offset = 0; map->holds(offset); offset += map->DescriptorSize) {
    const EFI_MEMORY_DESCRIPTOR* descriptor = map->descriptor_at(offset);
    if (descriptor->Type != EfiConventionalMemory) continue;
    if ((descriptor->Attribute & EFI_MEMORY_HOT_PLUGGABLE) != 0) continue;
    uint64_t candidate = 0;
    if (!aligned_fit(descriptor, rounded_size, align, min, &candidate)) continue;
    EFI_PHYSICAL_ADDRESS memory = candidate;
    if (boot_services->AllocatePages(AllocateAddress, EfiLoaderData, pages, &memory) !=
        EFI_SUCCESS) {
      continue;  // taken after all: the next place may still do
    }
    *address = static_cast<uint32_t>(candidate);
    status = EFI_SUCCESS;
    break;
  }
  boot_services->FreePool(map);
  return status;
}

EFI_STATUS copy_image_to_new_pages(uint32_t* image_address, uint32_t image_size,
                                   uint32_t allocation_size, uint32_t preferred, uint32_t align,
                                   uint32_t min) {
  if (image_address == nullptr || image_size == 0 || image_size > allocation_size) {
    return EFI_INVALID_PARAMETER;
  }

  uint32_t new_address = preferred;
  EFI_PHYSICAL_ADDRESS memory = preferred;
  if (system_table->BootServices->AllocatePages(AllocateAddress, EfiLoaderData,
                                                pages_for_bytes(allocation_size),
                                                &memory) != EFI_SUCCESS) {
    const EFI_STATUS status = alloc_lowest_pages(allocation_size, align, &new_address, min);
    if (status != EFI_SUCCESS) {
      log_message(MESSAGE_ERROR "Failed to allocate usable memory for kernel.\n");
      return status;
    }
  }

  memcpy(pointer_to(new_address), pointer_to(*image_address), image_size);
  *image_address = new_address;
  return EFI_SUCCESS;
}
