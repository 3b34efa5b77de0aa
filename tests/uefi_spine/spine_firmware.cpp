/*
 * Plays the UEFI firmware inside a host process, so that stub code can run against a real-looking
 * system table. The constructor fills the service tables with plain functions, which find their
 * state through the static current pointer, so only one instance can be in use at a time. Boot
 * services first pass through enter, which logs the call and may return a failure planned with
 * fail. Pool and page changes raise map_key, and ExitBootServices accepts only the present key, so
 * the memory map has to be fetched after the last allocation or free.
 */
#include "tests/uefi_spine/spine_firmware.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>

#include "uefi_stub/boot_options.h"
#include "uefi_stub/console.h"
#include "uefi_stub/exit_boot_services.h"
#include "uefi_stub/framebuffer_options.h"
#include "uefi_stub/system_table.h"

spine_firmware* spine_firmware::current = nullptr;

namespace {

// 96 MiB, which makes 24576 entries in page_types.
constexpr uint32_t ram_bytes = 96u << 20;
constexpr uint32_t page = 4096;

// MAP_32BIT places the mapping in the low 2 GiB, so its addresses survive being held in 32 bits. A
// failure aborts the process, so callers need no check.
void* map_low_pages(size_t bytes) {
  void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT | MAP_NORESERVE, -1, 0);
  if (memory == MAP_FAILED) std::abort();
  return memory;
}

spine_firmware& fw() { return *spine_firmware::current; }

// Logs the call; a boot service after a successful exit is a fault of the stub.
bool enter(const char* name, EFI_STATUS* failure) {
  spine_firmware& f = fw();
  f.calls.emplace_back(name);
  if (f.exited) ++f.calls_after_exit;
  // The call is logged before the planned failure is looked up, so a call that was made to fail
  // still counts. failure is written only when this returns true.
  return f.take_failure(name, failure);
}

EFI_STATUS fake_allocate_pool(EFI_MEMORY_TYPE type, UINTN size, void** buffer) {
  EFI_STATUS failure;
  if (enter("allocate_pool", &failure)) return failure;
  // The block ends 0-7 bytes before a guard page: a write past it faults at once.
  const size_t rounded = (size + 7) & ~size_t(7);
  // The extra page is the guard. A size of 100 rounds to 104 and takes two pages, with the block
  // at base + 3992, so four spare bytes lie before the guard. A size of 0 maps the guard alone,
  // and the block points at it.
  const size_t pages = (rounded + page - 1) / page + 1;
  uint8_t* base = static_cast<uint8_t*>(map_low_pages(pages * page));
  fw().mappings.emplace_back(base, pages * page);
  mprotect(base + (pages - 1) * page, page, PROT_NONE);
  void* block = base + (pages - 1) * page - rounded;
  fw().pool[block] = {type, size};
  // An allocation makes earlier memory map keys stale, although pool blocks do not appear as
  // regions in memory_map.
  ++fw().map_key;
  *buffer = block;
  return EFI_SUCCESS;
}

EFI_STATUS fake_free_pool(void* buffer) {
  EFI_STATUS failure;
  if (enter("FreePool", &failure)) return failure;
  auto found = fw().pool.find(buffer);
  if (found == fw().pool.end()) {
    // An unknown pointer, or a second free of the same block, is counted for the tests and leaves
    // map_key as it was.
    ++fw().bad_frees;
    return EFI_INVALID_PARAMETER;
  }
  // Left mapped so that a later read does not crash the test; the entry is gone, which
  // the tests check.
  fw().pool.erase(found);
  ++fw().map_key;
  return EFI_SUCCESS;
}

// An entry of 0 is a free page; a used one holds its memory type plus 1. Both callers have bounded
// the range by the number of pages beforehand, so the 32-bit sum cannot wrap.
bool pages_free(uint32_t first, uint32_t count) {
  if (first + count > fw().page_types.size()) return false;
  for (uint32_t i = first; i < first + count; ++i) {
    if (fw().page_types[i] != 0) return false;
  }
  return true;
}

EFI_STATUS fake_allocate_pages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memory_type, UINTN pages,
                               EFI_PHYSICAL_ADDRESS* memory) {
  EFI_STATUS failure;
  if (enter("AllocatePages", &failure)) return failure;
  spine_firmware& f = fw();
  const uint32_t total = f.page_types.size();
  // Bounding pages here keeps the index sums and the signed subtraction below in range.
  if (pages == 0 || pages > total) return EFI_OUT_OF_RESOURCES;
  int64_t first = -1;
  if (type == AllocateAddress) {
    if (*memory < f.ram_base || (*memory & (page - 1)) != 0) return EFI_NOT_FOUND;
    const uint64_t index = (*memory - f.ram_base) / page;
    if (index + pages > total || !pages_free(index, pages)) return EFI_NOT_FOUND;
    first = index;
  } else {
    // Top down, as firmware commonly hands out pages, below the ceiling when one is given.
    uint64_t limit = total;
    if (type == AllocateMaxAddress) {
      if (*memory < f.ram_base) return EFI_NOT_FOUND;
      // The ceiling is the last address that may be used, hence the + 1: ram_base + 0x3fff allows
      // four pages, ram_base + 0x3ffe only three.
      const uint64_t pages_below = (*memory - f.ram_base + 1) / page;
      if (pages_below < limit) limit = pages_below;
    }
    // Signed, because a request larger than the room below the ceiling gives a negative start; the
    // loop is then skipped and the call ends as out of resources.
    for (int64_t start = int64_t(limit) - int64_t(pages); start >= 0; --start) {
      if (pages_free(start, pages)) {
        first = start;
        break;
      }
    }
    if (first < 0) return EFI_OUT_OF_RESOURCES;
  }
  // The + 1 keeps EfiReservedMemoryType, whose value is 0, distinct from a free page.
  for (uint32_t i = first; i < first + pages; ++i) f.page_types[i] = memory_type + 1;
  ++f.map_key;
  *memory = f.ram_base + uint64_t(first) * page;
  return EFI_SUCCESS;
}

EFI_STATUS fake_free_pages(EFI_PHYSICAL_ADDRESS memory, UINTN pages) {
  EFI_STATUS failure;
  if (enter("FreePages", &failure)) return failure;
  spine_firmware& f = fw();
  if (memory < f.ram_base || (memory & (page - 1)) != 0) return EFI_NOT_FOUND;
  const uint64_t first = (memory - f.ram_base) / page;
  if (first + pages > f.page_types.size()) return EFI_NOT_FOUND;
  // All pages are checked before any is released, so a refused call changes nothing. Only page
  // states matter: part of an earlier allocation can be freed on its own.
  for (uint64_t i = first; i < first + pages; ++i) {
    if (f.page_types[i] == 0) return EFI_NOT_FOUND;
  }
  for (uint64_t i = first; i < first + pages; ++i) f.page_types[i] = 0;
  ++f.map_key;
  return EFI_SUCCESS;
}

EFI_STATUS fake_get_memory_map(UINTN* size, EFI_MEMORY_DESCRIPTOR* map, UINTN* key,
                               UINTN* descriptor_size, UINT32* version) {
  EFI_STATUS failure;
  if (enter("GetMemoryMap", &failure)) return failure;
  spine_firmware& f = fw();
  const std::vector<spine_firmware::region> regions = f.memory_map();
  const uint32_t needed = regions.size() * f.descriptor_size;
  // Like the firmware on this machine, the size query reports the stride and version too,
  // unless told otherwise.
  if (*size < needed || map == nullptr) {
    // With the flag off, the caller's stride and version stay untouched on a size query. The key
    // is not written on this path in either case.
    if (f.size_query_reports_stride) {
      *descriptor_size = f.descriptor_size;
      *version = EFI_MEMORY_DESCRIPTOR_VERSION;
    }
    *size = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  *descriptor_size = f.descriptor_size;
  *version = EFI_MEMORY_DESCRIPTOR_VERSION;
  uint8_t* out = reinterpret_cast<uint8_t*>(map);
  for (const auto& r : regions) {
    EFI_MEMORY_DESCRIPTOR d{};
    d.Type = r.type;
    d.PhysicalStart = r.start;
    d.VirtualStart = 0;
    d.NumberOfPages = r.pages;
    d.Attribute = r.attribute;
    // The stride may be larger than the structure, so the tail of each entry is zeroed. With a
    // stride of 48 and a 40-byte descriptor, the second entry starts at byte 48 and bytes 40 to 47
    // are zero.
    std::memset(out, 0, f.descriptor_size);
    std::memcpy(out, &d, sizeof d);
    out += f.descriptor_size;
  }
  *size = needed;
  *key = f.map_key;
  return EFI_SUCCESS;
}

EFI_STATUS fake_exit_boot_services(EFI_HANDLE, UINTN key) {
  EFI_STATUS failure;
  if (enter("ExitBootServices", &failure)) return failure;
  spine_firmware& f = fw();
  // Runs before the key is compared, so even a fresh key is refused. A count of 1 makes the first
  // exit fail and lets a second one succeed, provided the caller fetched the map again.
  if (f.map_changes_before_exit > 0) {
    // A firmware timer allocates behind the stub's back.
    --f.map_changes_before_exit;
    for (size_t i = f.page_types.size(); i-- > 0;) {
      if (f.page_types[i] == 0) {
        f.page_types[i] = EfiBootServicesData + 1;
        break;
      }
    }
    ++f.map_key;
  }
  // A refusal leaves exited false, so further boot service calls for a retry are not counted as
  // faults.
  if (key != f.map_key) return EFI_INVALID_PARAMETER;
  f.exited = true;
  return EFI_SUCCESS;
}

EFI_STATUS fake_install_configuration_table(const EFI_GUID* guid, void* data) {
  EFI_STATUS failure;
  if (enter("install_configuration_table", &failure)) return failure;
  auto& tables = fw().tables;
  for (auto it = tables.begin(); it != tables.end(); ++it) {
    if (it->VendorGuid == *guid) {
      if (data == nullptr) {
        tables.erase(it);
        // Removing an entry changes the count the system table publishes. Replacing a pointer in
        // place, as below, needs no sync because the table already points at this storage.
        fw().sync_tables();
      } else {
        it->VendorTable = data;
      }
      return EFI_SUCCESS;
    }
  }
  if (data == nullptr) return EFI_NOT_FOUND;
  fw().install_table_directly(*guid, data);
  return EFI_SUCCESS;
}

EFI_STATUS fake_handle_protocol(EFI_HANDLE handle, const EFI_GUID* guid, void** interface) {
  EFI_STATUS failure;
  if (enter("HandleProtocol", &failure)) return failure;
  // Only the loaded image protocol on the stub's own image handle is known; other pairs are
  // unsupported.
  if (handle == spine_image_handle && *guid == EFI_LOADED_IMAGE_PROTOCOL::guid) {
    *interface = &fw().loaded_image;
    return EFI_SUCCESS;
  }
  return EFI_UNSUPPORTED;
}

EFI_STATUS fake_locate_handle(EFI_LOCATE_SEARCH_TYPE, const EFI_GUID* guid, void*, UINTN* size,
                              EFI_HANDLE*) {
  EFI_STATUS failure;
  if (enter("LocateHandle", &failure)) return failure;
  if (!(*guid == EFI_GRAPHICS_OUTPUT_PROTOCOL::guid) || fw().graphics_handles == 0) {
    return EFI_NOT_FOUND;
  }
  *size = fw().graphics_handles * sizeof(EFI_HANDLE);
  // Only the size query is modelled: the answer is the same however large the caller's buffer is,
  // and no handles are written. Two handles report 2 * sizeof(EFI_HANDLE) bytes.
  return EFI_BUFFER_TOO_SMALL;
}

EFI_STATUS fake_get_variable(const CHAR16* name, const EFI_GUID*, UINT32* attributes,
                             UINTN* size, void* data) {
  EFI_STATUS failure;
  // A runtime service stays legal after the exit, so this bypasses enter and its count of late
  // calls. Unlike there, a planned failure returns before the call is logged.
  if (fw().take_failure("GetVariable", &failure)) return failure;
  fw().calls.emplace_back("GetVariable");
  auto found = fw().variables.find(name);
  if (found == fw().variables.end()) return EFI_NOT_FOUND;
  // Written before the size check, so the caller gets the attributes even when its buffer is too
  // small.
  if (attributes != nullptr) *attributes = found->second.attributes;
  if (*size < found->second.data.size()) {
    *size = found->second.data.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  *size = found->second.data.size();
  std::memcpy(data, found->second.data.data(), *size);
  return EFI_SUCCESS;
}

EFI_STATUS fake_set_virtual_address_map(UINTN size, UINTN descriptor_size, UINT32 version,
                                        EFI_MEMORY_DESCRIPTOR* map) {
  fw().calls.emplace_back("SetVirtualAddressMap");
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(map);
  // Recorded before any failure, so tests can inspect the arguments of a refused call too. The map
  // is copied because its buffer belongs to the caller.
  fw().virtual_map_calls.push_back(
      {size, descriptor_size, version,
       bytes == nullptr ? std::vector<uint8_t>() : std::vector<uint8_t>(bytes, bytes + size)});
  EFI_STATUS failure;
  if (fw().take_failure("SetVirtualAddressMap", &failure)) return failure;
  if (descriptor_size < sizeof(EFI_MEMORY_DESCRIPTOR) || version != EFI_MEMORY_DESCRIPTOR_VERSION) {
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

EFI_STATUS fake_output_string(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, const CHAR16* text) {
  // Console output is a boot-time service as well, so late use counts as a fault, but it is not
  // logged in calls and cannot be made to fail.
  if (fw().exited) ++fw().calls_after_exit;
  for (; *text != 0; ++text) fw().console_text += char(*text);
  return EFI_SUCCESS;
}

}  // namespace

spine_firmware::spine_firmware() {
  current = this;
  // RAM on a 2 MiB boundary inside a low mapping.
  uint8_t* raw = static_cast<uint8_t*>(map_low_pages(ram_bytes + 0x200000));
  mappings.emplace_back(raw, ram_bytes + 0x200000);
  // Rounds up to the next 2 MiB boundary: raw 0x40123000 gives 0x40200000. This skips less than 2
  // MiB, which the larger mapping covers, so all of the RAM still fits.
  ram_base = (uint32_t(reinterpret_cast<uintptr_t>(raw)) + 0x1fffff) & ~0x1fffffu;
  ram_size = ram_bytes;
  page_types.assign(ram_size / page, 0);

  // The system table gets its own low mapping because its address is handled as a 32-bit value,
  // while this object may live anywhere.
  void* table_memory = low_memory(sizeof(EFI_SYSTEM_TABLE));
  table = new (table_memory) EFI_SYSTEM_TABLE{};
  table->Hdr.Signature = EFI_SYSTEM_TABLE_SIGNATURE;
  // These pointers lead into this object, so it must stay at its address while the table is in
  // use.
  table->BootServices = &boot_services;
  table->RuntimeServices = &runtime_services;
  table->ConOut = &console;
  boot_services.Hdr.Signature = EFI_BOOT_SERVICES_SIGNATURE;
  boot_services.allocate_pool = fake_allocate_pool;
  boot_services.FreePool = fake_free_pool;
  boot_services.AllocatePages = fake_allocate_pages;
  boot_services.FreePages = fake_free_pages;
  boot_services.GetMemoryMap = fake_get_memory_map;
  boot_services.ExitBootServices = fake_exit_boot_services;
  boot_services.install_configuration_table = fake_install_configuration_table;
  boot_services.HandleProtocol = fake_handle_protocol;
  boot_services.LocateHandle = fake_locate_handle;
  runtime_services.Hdr.Signature = EFI_RUNTIME_SERVICES_SIGNATURE;
  runtime_services.GetVariable = fake_get_variable;
  runtime_services.SetVirtualAddressMap = fake_set_virtual_address_map;
  console.OutputString = fake_output_string;
  set_load_options("");
  // Runtime code and data of the firmware, and a device register window it keeps mapped.
  fixed_regions = {
      {EfiRuntimeServicesCode, 0x09001000, 16, EFI_MEMORY_RUNTIME | EFI_MEMORY_WB},
      {EfiRuntimeServicesData, 0x09200000, 512, EFI_MEMORY_RUNTIME | EFI_MEMORY_WB},
      {EfiMemoryMappedIO, 0x0a000000, 1, EFI_MEMORY_RUNTIME | EFI_MEMORY_UC},
      {EfiReservedMemoryType, 0x0b000000, 4, 0},
  };
  // These outlive the object, so the constructor sets them afresh and the destructor clears them;
  // state from one test would otherwise reach the next.
  system_table = table;
  exit_boot_services_called = 0;
}

spine_firmware::~spine_firmware() {
  // Releases everything at once: the RAM, the system table, low_memory blocks and pool blocks,
  // freed or not. Pointers into them end here.
  for (auto& [memory, bytes] : mappings) munmap(memory, bytes);
  current = nullptr;
  system_table = nullptr;
  exit_boot_services_called = 0;
}

void spine_firmware::set_load_options(const std::string& ascii) {
  load_options.clear();
  // Going through unsigned char avoids sign extension: byte 0xe9 becomes 0x00e9, not 0xffe9.
  for (unsigned char c : ascii) load_options += char16_t(c);
  // Points into load_options, so the pointer holds only until the next call. The size is in bytes
  // without a terminator: "quiet" gives 10.
  loaded_image.LoadOptions = load_options.empty() ? nullptr : load_options.data();
  loaded_image.LoadOptionsSize = load_options.size() * 2;
}

unsigned spine_firmware::count(const std::string& name) const {
  unsigned n = 0;
  for (const auto& call : calls) n += call == name;
  return n;
}

// nth counts from now and starts at 1, the next call; 3 lets two calls pass. A second plan for the
// same name replaces the first. The name must be spelled as the fake passes it, such as
// "allocate_pool" but "FreePool".
void spine_firmware::fail(const std::string& name, unsigned nth, EFI_STATUS status) {
  failures[name] = {nth, status};
}

bool spine_firmware::take_failure(const std::string& name, EFI_STATUS* status) {
  auto found = failures.find(name);
  if (found == failures.end()) return false;
  // Each call uses up one count. The plan is erased when it fires, so later calls work again.
  if (--found->second.first != 0) return false;
  *status = found->second.second;
  failures.erase(found);
  return true;
}

unsigned spine_firmware::allocated_pages(uint32_t type) const {
  unsigned n = 0;
  for (uint8_t t : page_types) n += t == type + 1;
  return n;
}

void* spine_firmware::find_table(const EFI_GUID& guid) const {
  for (const auto& entry : tables) {
    if (entry.VendorGuid == guid) return entry.VendorTable;
  }
  return nullptr;
}

// Bypasses the boot service, so nothing is logged or made to fail. It does not look for an
// existing entry, and find_table returns the first match.
void spine_firmware::install_table_directly(const EFI_GUID& guid, void* data) {
  tables.push_back({guid, data});
  sync_tables();
}

void spine_firmware::sync_tables() {
  // Adding an entry may move the vector's storage, so the pointer has to be refreshed along with
  // the count.
  table->NumberOfTableEntries = tables.size();
  table->ConfigurationTable = tables.data();
}

std::vector<spine_firmware::region> spine_firmware::memory_map() const {
  // The fixed regions come first and the list is not sorted by address. They are map entries only;
  // no memory is mapped for them here.
  std::vector<region> regions = fixed_regions;
  for (size_t i = 0; i < page_types.size();) {
    size_t end = i;
    while (end < page_types.size() && page_types[end] == page_types[i]) ++end;
    // Neighbouring pages with the same entry form one region, even if allocated separately. Ten
    // free pages followed by two entries of 3 give a conventional region of 10 pages and one of
    // type 2 with 2 pages.
    const uint32_t type = page_types[i] == 0 ? EfiConventionalMemory : page_types[i] - 1;
    regions.push_back({type, ram_base + uint64_t(i) * page, end - i, EFI_MEMORY_WB});
    i = end;
  }
  return regions;
}

void* spine_firmware::low_memory(uint32_t size) {
  // Rounds up to whole pages, so 1 byte takes 4096. A size of 0 would make mmap fail and abort.
  // The block stays owned by this object and must not be unmapped by the caller.
  const size_t bytes = (size + page - 1) / page * page;
  void* memory = map_low_pages(bytes);
  mappings.emplace_back(memory, bytes);
  return memory;
}

