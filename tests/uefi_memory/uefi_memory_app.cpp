// An EFI application made of the stub's memory layer, processor checks and Secure Boot
// query, for runs under real firmware: it reads the memory map, reserves the kernel area and
// checks in a fresh map that exactly the kept 32 MiB stayed allocated, gives it back,
// allocates below a ceiling, inspects the processor and asks for the Secure Boot state. Each
// step prints one line; the last line says whether every check held.
#include "uefi_stub/firmware/config_tables.h"
#include "uefi_stub/firmware/efi.h"
#include "uefi_stub/firmware/system_table.h"
#include "uefi_stub/handover/cpu_checks.h"
#include "uefi_stub/io/secure_boot.h"
#include "uefi_stub/memory/kernel_area.h"
#include "uefi_stub/memory/memory_map.h"
#include "uefi_stub/memory/page_allocation.h"
#include "uefi_stub/text/console.h"

namespace {

int failures = 0;

void check(bool holds, const char* what) {
  if (!holds) {
    ++failures;
    log_message("uefi_memory_app: FAILED: %s\n", what);
  }
}

// The type of the descriptor that holds [start, end) whole, or -1 when none does.
int32_t type_holding(uint32_t start, uint64_t end) {
  memory_map_record* map = nullptr;
  if (fetch_memory_map(&map, 0) != EFI_SUCCESS) return -2;
  int32_t type = -1;
  for (uint32_t offset = 0; map->holds(offset); offset += map->DescriptorSize) {
    const EFI_MEMORY_DESCRIPTOR* d = map->descriptor_at(offset);
    if (d->PhysicalStart <= start && d->PhysicalStart + d->NumberOfPages * 4096 >= end) {
      type = static_cast<int32_t>(d->Type);
    }
  }
  system_table->BootServices->FreePool(map);
  return type;
}

}  // namespace

extern "C" EFI_STATUS uefi_memory_app_entry(EFI_HANDLE, EFI_SYSTEM_TABLE* table) {
  system_table = table;
  EFI_BOOT_SERVICES* boot_services = system_table->BootServices;
  message_threshold = debug_message_threshold;

  memory_map_record* map = nullptr;
  EFI_STATUS status = fetch_memory_map(&map, 0);
  check(status == EFI_SUCCESS, "fetch_memory_map");
  if (status == EFI_SUCCESS) {
    uint32_t count = 0;
    uint32_t conventional = 0;
    for (uint32_t offset = 0; map->holds(offset); offset += map->DescriptorSize) {
      ++count;
      if (map->descriptor_at(offset)->Type == EfiConventionalMemory) ++conventional;
    }
    log_message("uefi_memory_app: map descriptor size %u version %u, %u descriptors, %u free\n",
                map->DescriptorSize, map->DescriptorVersion, count, conventional);
    // Room for 32 more descriptors than the size query reported. Firmware that takes pool
    // from fresh pages may grow the map by a split or two for the record itself.
    const uint32_t spare = map->buffer_size - map->MemoryMapSize;
    log_message("uefi_memory_app: spare room %u bytes\n", spare);
    check(map->MemoryMapSize <= map->buffer_size && spare >= 30 * map->DescriptorSize,
          "spare room");
    boot_services->FreePool(map);
  }

  uint32_t kernel_destination = 0, image_size = 1, reserve_addr = 0, reserve_length = 0;
  status = reserve_kernel_area(&kernel_destination, &image_size, &reserve_addr, &reserve_length);
  check(status == EFI_SUCCESS, "reserve_kernel_area");
  if (status == EFI_SUCCESS) {
    log_message("uefi_memory_app: kernel area 0x%x..0x%x, destination 0x%x\n", reserve_addr,
                reserve_addr + reserve_length, kernel_destination);
    check(kernel_destination - reserve_addr == 0x5000 && (kernel_destination & 0x1fffff) == 0x8000,
          "kernel area placement");
    check(image_size == 0 && reserve_length == 0x2000000, "kernel area outputs");
    check(type_holding(reserve_addr, uint64_t{reserve_addr} + reserve_length) == EfiLoaderData,
          "kept area allocated");
    check(type_holding(reserve_addr + reserve_length, uint64_t{reserve_addr} + reserve_length + 0x1000) ==
              EfiConventionalMemory,
          "tail given back");
    free_pages_of_size(reserve_length, reserve_addr);
    check(type_holding(reserve_addr, uint64_t{reserve_addr} + reserve_length) == EfiConventionalMemory,
          "kernel area given back");
  }

  uint32_t below = 0;
  status = alloc_pages_below(0x200000, &below, 0x4fffffff);
  check(status == EFI_SUCCESS && below + 0x1fffff <= 0x4fffffff, "alloc_pages_below");
  if (status == EFI_SUCCESS) free_pages_of_size(0x200000, below);

  uint32_t lowest = 0;
  status = alloc_lowest_pages(0x10000, 0x200000, &lowest, 0x40000000);
  check(status == EFI_SUCCESS && (lowest & 0x1fffff) == 0 && lowest >= 0x40000000,
        "alloc_lowest_pages");
  if (status == EFI_SUCCESS) free_pages_of_size(0x10000, lowest);

  status = inspect_cpu_at_entry();
  check(status == EFI_SUCCESS, "inspect_cpu_at_entry");
  if (status == EFI_SUCCESS) {
    cpu_mode_record* record = cpu_mode_record_pointer;
    check(lookup_config_table(cpu_mode_table_guid) == record, "cpu_mode_record published");
    record_exit_cpu_state();
    log_message("uefi_memory_app: entry cpsr mode 0x%x, exit cpsr mode 0x%x, same control %d\n",
                record->entry_cpsr & 0x1f, record->exit_cpsr & 0x1f,
                record->entry_sctlr == record->exit_sctlr);
    withdraw_config_table<cpu_mode_record>(boot_services);
    boot_services->FreePool(record);
    cpu_mode_record_pointer = nullptr;
  }

  log_message("uefi_memory_app: secure boot state %u\n", query_secure_boot_state());

  log_message(failures == 0 ? "uefi_memory_app: all checks passed\n"
                            : "uefi_memory_app: %d checks failed\n",
              failures);
  log_message("uefi_memory_app: end\n");
  return EFI_SUCCESS;
}
