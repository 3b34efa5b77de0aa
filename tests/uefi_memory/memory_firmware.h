// A fake firmware with real state for the stub's memory layer, processor checks and Secure
// Boot state: a page allocator over a fake physical range whose memory map splits and merges
// regions as the real one does and changes its key on every allocation; pool blocks of
// exactly the size asked for (so the address checker sees any access beyond them), tracked
// for leaks; configuration tables; variables; a console that keeps the text. Every service
// records its calls and can be told to answer its Nth call with a status, without effect.
// Creating one installs it as system_table.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "uefi_stub/efi.h"

enum class service {
  AllocatePages,
  FreePages,
  GetMemoryMap,
  allocate_pool,
  FreePool,
  install_configuration_table,
  GetVariable,
  count,
};

struct fake_region {
  EFI_MEMORY_TYPE type;
  uint64_t start;
  uint64_t pages;
  uint64_t attribute;
  bool allocated;  // handed out by AllocatePages (only such pages can be freed)
  uint64_t end() const {  // saturated: a page count may exceed what 64 bits of bytes hold
    return pages > ((UINT64_MAX - start) >> EFI_PAGE_SHIFT) ? UINT64_MAX
                                                           : start + pages * EFI_PAGE_SIZE;
  }
};

// One AllocatePages or FreePages call as the stub made it.
struct page_call {
  service kind;
  EFI_ALLOCATE_TYPE type;     // AllocatePages only
  EFI_MEMORY_TYPE memory_type;  // AllocatePages only
  uint64_t address;           // the address passed in
  uint64_t pages;
  EFI_STATUS status;
  uint64_t result;            // the address given out (AllocatePages success)
};

struct fake_pool_block {
  EFI_MEMORY_TYPE type;
  UINTN size;
};

struct fake_variable {
  UINT32 attributes;
  std::vector<uint8_t> data;
};

class memory_firmware {
 public:
  memory_firmware();
  ~memory_firmware();
  memory_firmware(const memory_firmware&) = delete;
  memory_firmware& operator=(const memory_firmware&) = delete;

  EFI_SYSTEM_TABLE table{};
  EFI_BOOT_SERVICES boot_services{};
  EFI_RUNTIME_SERVICES runtime_services{};
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL text_output{};

  // The memory map in the firmware's listing order (not necessarily by address).
  std::vector<fake_region> regions;
  void add_region(EFI_MEMORY_TYPE type, uint64_t start, uint64_t pages,
                  uint64_t attribute = EFI_MEMORY_WB);
  UINTN map_key = 0x100;
  UINTN descriptor_size = 48;  // larger than the structure, as real firmware reports it
  UINT32 descriptor_version = EFI_MEMORY_DESCRIPTOR_VERSION;
  UINTN query_descriptor_size = 48;  // what the size query reports as DescriptorSize
  std::function<void(unsigned call)> on_get_memory_map;  // runs first in every GetMemoryMap

  // Pages handed out and not freed, merged by address.
  std::vector<fake_region> allocated_regions() const;
  std::vector<page_call> page_calls;

  std::map<void*, fake_pool_block> pool;
  unsigned bad_frees = 0;  // FreePool of something that is not a live block

  std::vector<EFI_CONFIGURATION_TABLE> config_tables;
  void* config_table(const EFI_GUID& guid) const;

  std::map<std::pair<std::u16string, std::string>, fake_variable> variables;
  void set_variable(const std::u16string& name, const EFI_GUID& vendor, UINT32 attributes,
                    std::vector<uint8_t> data);
  std::vector<std::u16string> variable_reads;

  // Console text as ASCII (every unit below 0x100 as its byte), CR dropped.
  std::string console;

  // Calls in order, as short texts ("FreePool", "install_configuration_table ef79e4aa null").
  std::vector<std::string> trace;
  unsigned calls(service kind) const { return call_counts[static_cast<int>(kind)]; }
  // The nth call (1-based) of the service answers status and does nothing else.
  void fail_call(service kind, unsigned nth, EFI_STATUS status);

  static memory_firmware* current;

  // Used by the service functions.
  bool take_failure(service kind, EFI_STATUS* status);
  EFI_STATUS retype(uint64_t start, uint64_t pages, EFI_MEMORY_TYPE type, bool allocate);
  void merge_neighbours();

 private:
  unsigned call_counts[static_cast<int>(service::count)] = {};
  std::map<std::pair<int, unsigned>, EFI_STATUS> failures;
};

// Real host memory at [fake_ram_base, fake_ram_base + fake_ram_size), for tests that make the
// stub copy bytes between page addresses. Mapped on first use.
constexpr uint32_t fake_ram_base = 0x40000000;
constexpr uint32_t fake_ram_size = 64u << 20;
bool map_fake_ram();

std::string guid_key(const EFI_GUID& guid);
