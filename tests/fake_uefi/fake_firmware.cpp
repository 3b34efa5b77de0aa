#include "tests/fake_uefi/fake_firmware.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "tests/fake_uefi/services.h"
#include "uefi_stub/firmware/system_table.h"

fake_firmware* fake_firmware::current = nullptr;

namespace {

constexpr const char* service_names[] = {
    "AllocatePages", "FreePages", "GetMemoryMap", "allocate_pool", "FreePool", "CreateEvent",
    "SetTimer", "WaitForEvent", "CloseEvent", "HandleProtocol", "LocateHandle",
    "LocateDevicePath", "install_configuration_table", "ExitBootServices", "Stall",
    "DisconnectController", "LocateProtocol", "GetVariable", "SetVariable",
    "SetVirtualAddressMap", "OutputString", "ReadKeyStroke", "QueryMode", "SetMode", "PciRead",
    "PciWrite", "GetLocation", "GetRNG", "GetMemoryAttributes", "SetMemoryAttributes",
    "ClearMemoryAttributes", "ConvertTextToDevicePath", "OpenVolume", "Open", "Close", "Read",
    "GetInfo", "LoadFile", "GetEventLog", "HashLogExtendEvent",
};
static_assert(std::size(service_names) == static_cast<size_t>(service::count));

// Runtime services stay usable after the exit from boot services; nothing else does.
bool is_runtime_service(service kind) {
  return kind == service::GetVariable || kind == service::SetVariable ||
         kind == service::SetVirtualAddressMap;
}

// Pool, firmware data and the system table: far more than any test takes.
constexpr size_t arena_capacity = 192u << 20;

}  // namespace

const char* service_name(service kind) { return service_names[static_cast<unsigned>(kind)]; }

fake_firmware& firmware_now() { return *fake_firmware::current; }

std::string guid_key(const EFI_GUID& guid) {
  return std::string(reinterpret_cast<const char*>(&guid), sizeof guid);
}

fake_firmware::fake_firmware() : arena(arena_capacity), previous_(current) {
  reset_stub_state();
  current = this;
  table = new (firmware_memory(sizeof(EFI_SYSTEM_TABLE))) EFI_SYSTEM_TABLE{};
  table->Hdr.Signature = EFI_SYSTEM_TABLE_SIGNATURE;
  table->BootServices = &boot_services;
  table->RuntimeServices = &runtime_services;
  boot_services.Hdr.Signature = EFI_BOOT_SERVICES_SIGNATURE;
  runtime_services.Hdr.Signature = EFI_RUNTIME_SERVICES_SIGNATURE;
  install_memory_services(boot_services);
  install_pool_services(boot_services);
  install_protocol_services(boot_services);
  key_event = &key_event_object_;
  install_event_services(*this);
  install_runtime_services(runtime_services);
  install_console(*this);

  image_handle = add_handle();
  install(image_handle, EFI_LOADED_IMAGE_PROTOCOL::guid, &loaded_image);
  loaded_image.SystemTable = table;
  sync_config_tables();
  system_table = table;
}

fake_firmware::~fake_firmware() {
  addons_.clear();
  current = previous_;
  system_table = previous_ != nullptr ? previous_->table : nullptr;
  // The RAM window is shared: it is wiped when the last firmware goes.
  if (previous_ == nullptr) clear_ram_window();
  reset_stub_state();
}

// ---- Failures and the trace ----

void fake_firmware::fail(service kind, unsigned nth, EFI_STATUS status) {
  const unsigned index = static_cast<unsigned>(kind);
  failures_[{index, call_counts_[index] + nth}] = status;
}

bool fake_firmware::enter(service kind, EFI_STATUS* status, std::string detail,
                          const EFI_GUID* guid) {
  const unsigned index = static_cast<unsigned>(kind);
  trace.push_back({service_name(kind), std::move(detail),
                   guid != nullptr ? std::optional<EFI_GUID>(*guid) : std::nullopt});
  if (exited && !is_runtime_service(kind)) ++calls_after_exit;
  auto found = failures_.find({index, ++call_counts_[index]});
  if (found == failures_.end()) return false;
  *status = found->second;
  failures_.erase(found);
  return true;
}

unsigned fake_firmware::calls(service kind) const {
  return call_counts_[static_cast<unsigned>(kind)];
}

unsigned fake_firmware::calls(service kind, const EFI_GUID& guid) const {
  const std::string name = service_name(kind);
  return static_cast<unsigned>(std::count_if(trace.begin(), trace.end(), [&](const call_record& r) {
    return r.name == name && r.guid && *r.guid == guid;
  }));
}

unsigned fake_firmware::traced(const std::string& name) const {
  return static_cast<unsigned>(std::count_if(
      trace.begin(), trace.end(), [&](const call_record& r) { return r.name == name; }));
}

std::vector<std::string> fake_firmware::trace_names() const {
  std::vector<std::string> names;
  for (const call_record& record : trace) names.push_back(record.name);
  return names;
}

std::vector<std::string> fake_firmware::trace_texts() const {
  std::vector<std::string> texts;
  for (const call_record& record : trace) texts.push_back(record.text());
  return texts;
}

std::vector<std::string> fake_firmware::trace_texts_without_console() const {
  const std::string console = service_name(service::OutputString);
  std::vector<std::string> texts;
  for (const call_record& record : trace) {
    if (record.name != console) texts.push_back(record.text());
  }
  return texts;
}

// ---- Memory ----

void fake_firmware::add_region(EFI_MEMORY_TYPE type, uint64_t start, uint64_t pages,
                               uint64_t attribute) {
  const fake_region added{type, start, pages, attribute, false};
  for (const fake_region& region : regions) {
    // A map with overlapping regions is a fault of the test, not a firmware to test against.
    if (added.start < region.end() && region.start < added.end()) std::abort();
  }
  regions.push_back(added);
}

void fake_firmware::add_ram(uint32_t start, uint32_t bytes) {
  if (start < ram_window_base || bytes > ram_window_base + ram_window_size - start ||
      !map_ram_window()) {
    std::abort();
  }
  add_region(EfiConventionalMemory, start, bytes / EFI_PAGE_SIZE);
}

std::vector<fake_region> fake_firmware::allocated_regions() const {
  std::vector<fake_region> allocated;
  for (const fake_region& region : regions) {
    if (region.allocated) allocated.push_back(region);
  }
  std::sort(allocated.begin(), allocated.end(),
            [](const fake_region& a, const fake_region& b) { return a.start < b.start; });
  std::vector<fake_region> merged;
  for (const fake_region& region : allocated) {
    if (!merged.empty() && merged.back().end() == region.start &&
        merged.back().type == region.type) {
      merged.back().pages += region.pages;
    } else {
      merged.push_back(region);
    }
  }
  return merged;
}

uint64_t fake_firmware::allocated_pages() const {
  uint64_t pages = 0;
  for (const fake_region& region : regions) pages += region.allocated ? region.pages : 0;
  return pages;
}

uint64_t fake_firmware::allocated_pages(EFI_MEMORY_TYPE type) const {
  uint64_t pages = 0;
  for (const fake_region& region : regions) {
    pages += region.allocated && region.type == type ? region.pages : 0;
  }
  return pages;
}

void* fake_firmware::firmware_memory(size_t bytes) {
  void* memory = arena.take(bytes);
  if (memory == nullptr) std::abort();
  return memory;
}

uint32_t fake_firmware::place_firmware_data(const std::vector<uint8_t>& bytes) {
  void* memory = firmware_memory(bytes.size());
  if (!bytes.empty()) std::memcpy(memory, bytes.data(), bytes.size());
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(memory));
}

// ---- Configuration tables ----

void* fake_firmware::config_table(const EFI_GUID& guid) const {
  for (const auto& entry : config_tables) {
    if (entry.VendorGuid == guid) return entry.VendorTable;
  }
  return nullptr;
}

void fake_firmware::install_table_directly(const EFI_GUID& guid, void* data) {
  config_tables.push_back({guid, data});
  sync_config_tables();
}

void fake_firmware::sync_config_tables() {
  table->NumberOfTableEntries = static_cast<UINTN>(config_tables.size());
  table->ConfigurationTable = config_tables.empty() ? nullptr : config_tables.data();
}

// ---- Variables ----

fake_variable& fake_firmware::set_variable(const std::u16string& name, const EFI_GUID& vendor,
                                           UINT32 attributes, std::vector<uint8_t> data) {
  fake_variable& variable = variables[{name, guid_key(vendor)}];
  variable = fake_variable{attributes, std::move(data), std::nullopt, std::nullopt};
  return variable;
}

bool fake_firmware::has_variable(const std::u16string& name, const EFI_GUID& vendor) const {
  return variables.count({name, guid_key(vendor)}) != 0;
}

// ---- Handles ----

EFI_HANDLE fake_firmware::add_handle(path_bytes path) {
  handles.push_back(std::make_unique<handle_entry>());
  handles.back()->path = std::move(path);
  return handles.back().get();
}

// A handle carries each protocol once: installing it again replaces its interface.
void fake_firmware::install(EFI_HANDLE handle, const EFI_GUID& guid, void* interface) {
  for (auto& protocol : entry_of(handle)->protocols) {
    if (protocol.first == guid) {
      protocol.second = interface;
      return;
    }
  }
  entry_of(handle)->protocols.push_back({guid, interface});
}

void fake_firmware::uninstall(EFI_HANDLE handle, const EFI_GUID& guid) {
  auto& protocols = entry_of(handle)->protocols;
  protocols.erase(std::remove_if(protocols.begin(), protocols.end(),
                                 [&](const auto& entry) { return entry.first == guid; }),
                  protocols.end());
}

fake_firmware::handle_entry* fake_firmware::entry_of(EFI_HANDLE handle) const {
  for (const auto& entry : handles) {
    if (entry.get() == handle) return entry.get();
  }
  return nullptr;
}

void* fake_firmware::first_interface(const EFI_GUID& guid) const {
  for (const auto& entry : handles) {
    for (const auto& [protocol, interface] : entry->protocols) {
      if (protocol == guid) return interface;
    }
  }
  return nullptr;
}

// ---- The image ----

void fake_firmware::set_load_options(const std::u16string& options) {
  load_options = options;
  loaded_image.LoadOptions = load_options.empty() ? nullptr : load_options.data();
  loaded_image.LoadOptionsSize = static_cast<UINT32>(2 * load_options.size());
}

void fake_firmware::set_load_options(const std::string& ascii) { set_load_options(utf16(ascii)); }

// ---- Console ----

std::u16string fake_firmware::console_text() const {
  std::u16string text;
  for (const auto& chunk : console_chunks) text += chunk;
  return text;
}

std::string fake_firmware::console_lines() const {
  std::string text;
  for (char16_t unit : console_text()) {
    if (unit != u'\r') text += static_cast<char>(unit);
  }
  return text;
}

std::u16string utf16(const std::string& latin1) {
  std::u16string text;
  for (unsigned char byte : latin1) text += static_cast<char16_t>(byte);
  return text;
}

std::string fake_firmware::console_bytes() const {
  std::string text;
  for (char16_t unit : console_text()) text += static_cast<char>(unit);
  return text;
}
