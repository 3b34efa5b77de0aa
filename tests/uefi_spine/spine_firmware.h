// A fake UEFI firmware that keeps real state, for the boot sequence, the device-tree step and
// the exit from boot services: memory in the low 4 GiB (the stub passes addresses as 32-bit
// words), pool blocks that end at a guard page, page allocations that change a real memory
// map and its key, configuration tables, variables, ExitBootServices that checks the key and
// afterwards counts every further boot-service call as a fault, SetVirtualAddressMap, a
// console. Any service can be told to fail its Nth call. Creating one installs it as
// system_table; only one exists at a time.
#pragma once

#include "tests/uefi_text/stub_state.h"
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "uefi_stub/efi.h"

// The handle under which the fake knows the stub's image.
inline EFI_HANDLE spine_image_handle = reinterpret_cast<EFI_HANDLE>(uintptr_t(0x1234));

struct spine_firmware {
  spine_firmware();
  ~spine_firmware();
  spine_firmware(const spine_firmware&) = delete;
  spine_firmware& operator=(const spine_firmware&) = delete;

  EFI_SYSTEM_TABLE* table;  // in low memory, so that its address fits the tree's 32 bits
  EFI_BOOT_SERVICES boot_services{};
  EFI_RUNTIME_SERVICES runtime_services{};
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL console{};
  EFI_LOADED_IMAGE_PROTOCOL loaded_image{};
  std::u16string load_options;  // what loaded_image.LoadOptions holds (set_load_options)
  void set_load_options(const std::string& ascii);

  // Every service call by name, in order.
  std::vector<std::string> calls;
  unsigned count(const std::string& name) const;
  // Fails the Nth (1-based) call of a service with a status.
  void fail(const std::string& name, unsigned nth, EFI_STATUS status);

  // Console text, UTF-16 reduced to bytes.
  std::string console_text;

  // Memory: RAM at ram_base (conventional until allocated) and firmware regions outside it.
  uint32_t ram_base = 0;
  uint32_t ram_size = 0;
  struct region {
    uint32_t type;
    uint64_t start;
    uint64_t pages;
    uint64_t attribute;
  };
  std::vector<region> fixed_regions;  // e.g. runtime code and data, listed before RAM
  std::vector<uint8_t> page_types;    // per page of RAM: 0 free, else memory type + 1
  unsigned allocated_pages(uint32_t type) const;
  uint32_t descriptor_size = 48;           // the stride the firmware reports
  // Whether a size query (no buffer, EFI_BUFFER_TOO_SMALL) reports stride and version too;
  // the definition of GetMemoryMap leaves them to the answer that fills a buffer.
  bool size_query_reports_stride = true;
  uint32_t map_key = 1;                    // changes with every allocation and free
  // Before the next this many ExitBootServices calls, a firmware timer changes the map
  // (one more allocated block), so the key the stub holds is stale.
  unsigned map_changes_before_exit = 0;
  bool exited = false;
  unsigned calls_after_exit = 0;  // boot-service or console calls after a successful exit

  // Pool blocks by address, with their type and size.
  struct pool_block {
    EFI_MEMORY_TYPE type;
    uint32_t size;
  };
  std::map<void*, pool_block> pool;
  unsigned bad_frees = 0;

  // Configuration tables, in installation order.
  std::vector<EFI_CONFIGURATION_TABLE> tables;
  void* find_table(const EFI_GUID& guid) const;
  void install_table_directly(const EFI_GUID& guid, void* data);
  void sync_tables();  // the system table's view of `tables`

  // Graphics-output handles that LocateHandle reports.
  unsigned graphics_handles = 0;
  // Variables by name (vendor GUIDs are not told apart): attributes and bytes.
  struct variable {
    uint32_t attributes;
    std::vector<uint8_t> data;
  };
  std::map<std::u16string, variable> variables;

  // SetVirtualAddressMap: its arguments and copies of the descriptors it got. Like the
  // firmware, it refuses a stride below one descriptor or another descriptor version with
  // EFI_INVALID_PARAMETER.
  struct virtual_map_call {
    uint32_t map_size, descriptor_size, descriptor_version;
    std::vector<uint8_t> descriptors;
  };
  std::vector<virtual_map_call> virtual_map_calls;

  // Reads the current memory map as the firmware would report it.
  std::vector<region> memory_map() const;
  // Low memory for a test's own data (a source tree, say): freed with the firmware.
  void* low_memory(uint32_t size);

  static spine_firmware* current;

  // For the fake services.
  bool take_failure(const std::string& name, EFI_STATUS* status);
  std::map<std::string, std::pair<unsigned, EFI_STATUS>> failures;
  std::vector<std::pair<void*, size_t>> mappings;
};

