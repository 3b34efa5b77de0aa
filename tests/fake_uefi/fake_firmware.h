// One fake UEFI firmware for every host test of the stub. It keeps real state: a memory map
// whose regions split and merge as pages are taken and given back, with a key that changes
// with every change; pool blocks of exactly the size asked for in memory below 4 GiB,
// tracked for leaks, for frees of unknown or still published blocks, and kept as they were
// when freed; configuration tables in the system table; variables by name and vendor GUID;
// a console that records every string; a database of handles with their protocols and
// device paths; timer events and a key input; ExitBootServices that checks the key and
// counts every later boot-service call as a fault; SetVirtualAddressMap.
//
// Every service, and every protocol call of the add-ons (graphics, PCI I/O, RNG, memory
// attributes, file systems, load-file-2, TCG2, text to device path), is recorded in a trace
// and can be told to answer its nth call with a status and do nothing else. What a device
// or a file does on its own (a mode that cannot be queried, a file that reads short) is a
// setting of its add-on.
//
// Creating a firmware installs it as system_table and puts the stub's globals back to their
// start values; destroying it restores the firmware created before it and resets them again.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/fake_uefi/device_path.h"
#include "tests/fake_uefi/low_memory.h"
#include "tests/fake_uefi/stub_state.h"
#include "uefi_stub/firmware/efi.h"

enum class service : unsigned {
  // Boot services.
  AllocatePages,
  FreePages,
  GetMemoryMap,
  allocate_pool,
  FreePool,
  CreateEvent,
  SetTimer,
  WaitForEvent,
  CloseEvent,
  HandleProtocol,
  LocateHandle,
  LocateDevicePath,
  install_configuration_table,
  ExitBootServices,
  Stall,
  DisconnectController,
  LocateProtocol,
  // Runtime services.
  GetVariable,
  SetVariable,
  SetVirtualAddressMap,
  // The consoles.
  OutputString,
  ReadKeyStroke,
  // Protocols of the add-ons.
  QueryMode,
  SetMode,
  PciRead,
  PciWrite,
  GetLocation,
  GetRNG,
  GetMemoryAttributes,
  SetMemoryAttributes,
  ClearMemoryAttributes,
  ConvertTextToDevicePath,
  OpenVolume,
  Open,
  Close,
  Read,
  GetInfo,
  LoadFile,
  GetEventLog,
  HashLogExtendEvent,
  count,
};

const char* service_name(service kind);

// One entry of the trace: a call, or a note of the test's own.
struct call_record {
  std::string name;    // the service's name, or the note
  std::string detail;  // what tells calls apart: a size, "query", a GUID's first word
  std::optional<EFI_GUID> guid;  // the GUID the call named
  std::string text() const { return detail.empty() ? name : name + " " + detail; }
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
  EFI_ALLOCATE_TYPE type;       // AllocatePages only
  EFI_MEMORY_TYPE memory_type;  // AllocatePages only
  uint64_t address;             // the address passed in
  uint64_t pages;
  EFI_STATUS status;
  uint64_t result;  // the address given out (AllocatePages success)
};

struct pool_block {
  EFI_MEMORY_TYPE type;
  UINTN size;
};

struct freed_block {
  void* address;
  std::vector<uint8_t> bytes;  // as they were when the block was freed
};

struct table_call {
  EFI_GUID guid;
  void* table;
};

struct fake_variable {
  UINT32 attributes;
  std::vector<uint8_t> data;
  std::optional<UINTN> size_query_answer;  // the size a size query claims instead
  std::optional<UINTN> read_size_answer;   // the size a successful read claims instead
};

// SetVirtualAddressMap's arguments and a copy of the descriptors it got.
struct virtual_map_call {
  uint32_t map_size, descriptor_size, descriptor_version;
  std::vector<uint8_t> descriptors;
};

class fake_firmware {
 public:
  fake_firmware();
  ~fake_firmware();
  fake_firmware(const fake_firmware&) = delete;
  fake_firmware& operator=(const fake_firmware&) = delete;

  static fake_firmware* current;

  EFI_SYSTEM_TABLE* table;  // in low memory, so that its address fits the tree's 32 bits
  EFI_BOOT_SERVICES boot_services{};
  EFI_RUNTIME_SERVICES runtime_services{};
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL console_out{};
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL console_in{};

  // ---- Failures and the trace ----
  // The nth call (1-based, counted from now) of the service answers status, nothing else.
  void fail(service kind, unsigned nth, EFI_STATUS status);
  unsigned calls(service kind) const;
  unsigned calls(service kind, const EFI_GUID& guid) const;  // of those naming this GUID
  unsigned traced(const std::string& name) const;            // trace entries of this name
  std::vector<std::string> trace_names() const;
  std::vector<std::string> trace_texts() const;
  std::vector<std::string> trace_texts_without_console() const;
  void note(std::string name) { trace.push_back({std::move(name), {}, {}}); }
  std::vector<call_record> trace;
  // For the services: records the call and answers true with *status when it is to fail.
  bool enter(service kind, EFI_STATUS* status, std::string detail = {},
             const EFI_GUID* guid = nullptr);

  bool exited = false;             // ExitBootServices has succeeded
  unsigned calls_after_exit = 0;   // boot-service, protocol or console calls after that

  // ---- Memory map and pages ----
  // The map in the firmware's listing order (not necessarily by address).
  std::vector<fake_region> regions;
  void add_region(EFI_MEMORY_TYPE type, uint64_t start, uint64_t pages,
                  uint64_t attribute = EFI_MEMORY_WB);
  // Conventional memory of real host pages inside the RAM window.
  void add_ram(uint32_t start, uint32_t bytes);
  std::vector<fake_region> allocated_regions() const;  // merged by address
  uint64_t allocated_pages() const;
  uint64_t allocated_pages(EFI_MEMORY_TYPE type) const;
  std::vector<page_call> page_calls;
  UINTN map_key = 0x100;
  UINTN descriptor_size = 48;  // larger than the structure, as real firmware reports it
  UINT32 descriptor_version = EFI_MEMORY_DESCRIPTOR_VERSION;
  // Whether a size query (EFI_BUFFER_TOO_SMALL) also reports stride and version, as the
  // firmware on this machine does; GetMemoryMap's definition leaves them to the answer that
  // fills a buffer.
  bool size_query_reports_stride = true;
  std::function<void(unsigned call)> on_get_memory_map;  // runs first in every GetMemoryMap
  // Before each of the next this many ExitBootServices calls a firmware timer takes a page
  // of boot-services data, so the key the stub holds is stale.
  unsigned map_changes_before_exit = 0;
  // Gives [start, start + pages) a new type; used by the page services.
  EFI_STATUS retype(uint64_t start, uint64_t pages, EFI_MEMORY_TYPE type, bool allocate);

  // ---- Pool and firmware memory ----
  std::map<void*, pool_block> pool;  // blocks still allocated
  std::vector<UINTN> pool_requests;  // the size of every allocate_pool call
  std::vector<freed_block> freed;
  // FreePool of something that is not a live block, or of one still published; the
  // latter alone.
  unsigned bad_frees = 0;
  unsigned published_frees = 0;
  UINTN largest_pool_block = 64u << 20;
  // Memory below 4 GiB that the firmware keeps for itself (not pool, not in the map).
  void* firmware_memory(size_t bytes);
  uint32_t place_firmware_data(const std::vector<uint8_t>& bytes);  // its 32-bit address
  low_memory_arena arena;

  // ---- Configuration tables ----
  std::vector<EFI_CONFIGURATION_TABLE> config_tables;
  std::vector<table_call> table_calls;
  void* config_table(const EFI_GUID& guid) const;
  void install_table_directly(const EFI_GUID& guid, void* table);  // as the firmware's own
  void sync_config_tables();

  // ---- Variables, by name and vendor ----
  std::map<std::pair<std::u16string, std::string>, fake_variable> variables;
  fake_variable& set_variable(const std::u16string& name, const EFI_GUID& vendor,
                              UINT32 attributes, std::vector<uint8_t> data);
  bool has_variable(const std::u16string& name, const EFI_GUID& vendor) const;
  std::vector<std::u16string> variable_reads;  // the name of every GetVariable call

  // ---- Handles and protocols ----
  struct handle_entry {
    path_bytes path;  // the device's own path without the end node; empty: none
    std::vector<std::pair<EFI_GUID, void*>> protocols;
  };
  EFI_HANDLE add_handle(path_bytes path = {});
  void install(EFI_HANDLE handle, const EFI_GUID& guid, void* interface);
  void uninstall(EFI_HANDLE handle, const EFI_GUID& guid);
  handle_entry* entry_of(EFI_HANDLE handle) const;
  void* first_interface(const EFI_GUID& guid) const;  // in creation order of the handles
  std::vector<std::unique_ptr<handle_entry>> handles;
  std::vector<EFI_HANDLE> disconnected;  // DisconnectController's controllers

  // ---- The stub's image ----
  EFI_HANDLE image_handle;
  EFI_LOADED_IMAGE_PROTOCOL loaded_image{};
  std::u16string load_options;
  void set_load_options(const std::u16string& options);  // without a terminating NUL
  void set_load_options(const std::string& ascii);

  // ---- Console ----
  std::vector<std::u16string> console_chunks;  // every string OutputString took, in order
  std::u16string console_text() const;
  std::string console_lines() const;  // every unit as a byte, CR dropped
  std::string console_bytes() const;  // every unit as a byte

  // ---- Events, timers and the key ----
  std::set<EFI_EVENT> open_events;
  EFI_EVENT key_event;  // ConIn's WaitForKey, there from the start
  UINT32 created_type = 0;
  EFI_TIMER_DELAY timer_type = TimerCancel;
  UINT64 timer_trigger = 0;
  std::vector<EFI_EVENT> waited_on;
  UINTN signalled_index = 0;  // which of the waited events fires
  EFI_INPUT_KEY pending_key{0, u'y'};
  std::vector<UINTN> stalls;
  EFI_EVENT new_event();  // an open event of the firmware's own

  // ---- Runtime ----
  std::vector<virtual_map_call> virtual_map_calls;
  bool virtual_mode = false;  // SetVirtualAddressMap has succeeded

  // Add-ons live as long as the firmware.
  template <typename Addon>
  Addon& keep(std::unique_ptr<Addon> addon) {
    Addon& kept = *addon;
    addons_.push_back(std::shared_ptr<void>(std::move(addon)));
    return kept;
  }

 private:
  fake_firmware* previous_;
  unsigned call_counts_[static_cast<unsigned>(service::count)] = {};
  std::map<std::pair<unsigned, unsigned>, EFI_STATUS> failures_;  // (service, call) -> status
  std::vector<std::unique_ptr<char>> event_objects_;
  char key_event_object_ = 0;
  std::vector<std::shared_ptr<void>> addons_;
};

// A GUID as bytes, for keys.
std::string guid_key(const EFI_GUID& guid);

// UTF-16 text from Latin-1 bytes, for comparing console output.
std::u16string utf16(const std::string& latin1);
