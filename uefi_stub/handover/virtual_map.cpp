#include "uefi_stub/handover/virtual_map.h"

#include "uefi_stub/firmware/string_calls.h"
#include "uefi_stub/firmware/system_table.h"
#include "uefi_stub/text/boot_options.h"

namespace {

constexpr uint64_t frame_size = 0x10000;        // regions keep their offset in a 64 KiB frame
constexpr uint64_t large_region_size = 0x200000;  // 2 MiB regions keep 2 MiB alignment

uint64_t round_up(uint64_t value, uint64_t alignment) {
  return (value + alignment - 1) & ~(alignment - 1);
}

EFI_MEMORY_DESCRIPTOR* descriptor_at(EFI_MEMORY_DESCRIPTOR* descriptors, uint32_t offset) {
  return reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(reinterpret_cast<uint8_t*>(descriptors) +
                                                  offset);
}

// True while a whole descriptor starts at offset: a trailing fragment of one is never read.
bool holds_descriptor(uint32_t memory_map_size, uint32_t offset, uint32_t descriptor_size) {
  return offset <= memory_map_size && memory_map_size - offset >= descriptor_size;
}

}  // namespace

EFI_STATUS alloc_runtime_descriptor_buffer(void** buffer, uint32_t* room) {
  UINTN size = 0;
  UINTN map_key = 0;
  UINTN descriptor_size = 0;
  UINT32 descriptor_version = 0;
  EFI_STATUS status = system_table->BootServices->GetMemoryMap(
      &size, nullptr, &map_key, &descriptor_size, &descriptor_version);
  if (status != EFI_BUFFER_TOO_SMALL) return EFI_LOAD_ERROR;
  status = system_table->BootServices->allocate_pool(EfiLoaderData, size, buffer);
  if (status != EFI_SUCCESS) return status;
  *room = size;
  return EFI_SUCCESS;
}

bool assign_runtime_virtual_addresses(EFI_MEMORY_DESCRIPTOR* descriptors,
                                      uint32_t memory_map_size, uint32_t descriptor_size,
                                      void* runtime_descriptors, uint32_t room,
                                      uint32_t* count) {
  *count = 0;
  if (descriptor_size == 0) return true;  // no stride: nothing can be walked
  uint64_t cursor = runtime_virtual_base;
  uint32_t copied_bytes = 0;
  bool fits = true;
  for (uint32_t offset = 0; holds_descriptor(memory_map_size, offset, descriptor_size);
       offset += descriptor_size) {
    EFI_MEMORY_DESCRIPTOR* descriptor = descriptor_at(descriptors, offset);
    if ((descriptor->Attribute & EFI_MEMORY_RUNTIME) == 0) continue;
    descriptor->VirtualStart = descriptor->PhysicalStart;
    if (opt_novamap) continue;

    const uint64_t start = descriptor->PhysicalStart;
    const uint64_t frame = start & ~(frame_size - 1);
    const uint64_t size = descriptor->NumberOfPages * EFI_PAGE_SIZE + (start - frame);
    const bool large = (start & (large_region_size - 1)) == 0 && size >= large_region_size;
    cursor = round_up(cursor, large ? large_region_size : frame_size);
    descriptor->VirtualStart = cursor + (start - frame);
    cursor += size;

    // The buffer was sized by the whole map at an earlier size query; a final map with more
    // runtime descriptors than that would run past it.
    if (room - copied_bytes < descriptor_size) {
      fits = false;
      continue;
    }
    memcpy(static_cast<uint8_t*>(runtime_descriptors) + copied_bytes, descriptor,
           descriptor_size);
    copied_bytes += descriptor_size;
    ++*count;
  }
  return fits;
}

void clear_runtime_virtual_addresses(EFI_MEMORY_DESCRIPTOR* descriptors,
                                     uint32_t memory_map_size, uint32_t descriptor_size) {
  if (descriptor_size == 0) return;
  for (uint32_t offset = 0; holds_descriptor(memory_map_size, offset, descriptor_size);
       offset += descriptor_size) {
    EFI_MEMORY_DESCRIPTOR* descriptor = descriptor_at(descriptors, offset);
    if (descriptor->Attribute & EFI_MEMORY_RUNTIME) descriptor->VirtualStart = ~uint64_t(0);
  }
}
