/*
 * Implements boot and runtime services as plain functions that find their state through one static
 * pointer, since the service signatures carry no context argument. The constructor writes those
 * functions into the tables and publishes them; from then on a call from the stub passes through
 * take_failure, which counts it and may answer in the service's place, and then acts on the page
 * regions, pool blocks, configuration tables or variables. Page allocation and release both end in
 * retype, the one place that splits and rejoins regions. Successful page, pool and configuration
 * table changes move map_key, so a map read before them carries an old key.
 */
#include "tests/uefi_memory/memory_firmware.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "uefi_stub/system_table.h"

// Set by the constructor and cleared by the destructor. A second instance takes over from an
// earlier one and leaves null behind when it dies, not the earlier pointer.
memory_firmware* memory_firmware::current = nullptr;

namespace {

// Needs a living instance, because the pointer is dereferenced unchecked.
memory_firmware& firmware() { return *memory_firmware::current; }

// Lower case without prefix or leading zeros, so 0x800f683f becomes "800f683f" in the trace. The
// 24 bytes hold the 16 digits of the largest value and its terminator.
std::string hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(value));
  return text;
}

EFI_STATUS fake_allocate_pages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memory_type, UINTN pages,
                               EFI_PHYSICAL_ADDRESS* memory) {
  memory_firmware& fw = firmware();
  // The requested address is copied here because a successful search below overwrites *memory.
  page_call call{service::AllocatePages, type, memory_type, *memory, pages, EFI_SUCCESS, 0};
  fw.trace.push_back("AllocatePages");
  EFI_STATUS status = EFI_SUCCESS;
  // Empty on purpose: take_failure has already written the status, and skipping the other branches
  // leaves the regions alone while the call is still recorded below.
  if (fw.take_failure(service::AllocatePages, &status)) {
  } else if (pages == 0 || memory_type == EfiConventionalMemory) {
    status = EFI_INVALID_PARAMETER;
  } else if (type == AllocateAddress) {
    status = (*memory & (EFI_PAGE_SIZE - 1)) != 0
                 ? EFI_INVALID_PARAMETER
                 : fw.retype(*memory, pages, memory_type, true);
    if (status == EFI_SUCCESS) call.result = *memory;
  } else if (type == AllocateMaxAddress || type == AllocateAnyPages) {
    // The highest place that fits, as firmware usually chooses.
    const uint64_t limit = type == AllocateMaxAddress ? *memory : UINT64_MAX;
    const uint64_t bytes = uint64_t{pages} * EFI_PAGE_SIZE;
    uint64_t best = 0;
    bool found = false;
    for (const fake_region& region : fw.regions) {
      if (region.type != EfiConventionalMemory || region.allocated) continue;
      if (region.pages < pages) continue;
      // The limit is the last address that may be used, so one is added to get an exclusive end;
      // UINT64_MAX stays as it is because adding one would wrap to 0. With limit 0x4fffffff, a
      // region ending at 0x41000000 keeps that end, and two pages start at 0x40ffe000.
      uint64_t top = std::min(region.end(), limit == UINT64_MAX ? limit : limit + 1);
      top &= ~uint64_t{EFI_PAGE_SIZE - 1};
      // Compared as a sum so that top - bytes cannot go below zero. This also drops a region that
      // lies wholly above the limit.
      if (top < region.start + bytes) continue;
      const uint64_t start = top - bytes;
      // The regions may be listed in any address order, so the highest start is kept rather than
      // the last one seen.
      if (!found || start > best) best = start;
      found = true;
    }
    status = found ? fw.retype(best, pages, memory_type, true) : EFI_NOT_FOUND;
    if (status == EFI_SUCCESS) {
      *memory = best;
      call.result = best;
    }
  } else {
    status = EFI_INVALID_PARAMETER;
  }
  call.status = status;
  // Refused calls are recorded too, which lets a test look at a request without providing memory
  // for it.
  fw.page_calls.push_back(call);
  return status;
}

EFI_STATUS fake_free_pages(EFI_PHYSICAL_ADDRESS memory, UINTN pages) {
  memory_firmware& fw = firmware();
  fw.trace.push_back("FreePages");
  EFI_STATUS status = EFI_SUCCESS;
  if (!fw.take_failure(service::FreePages, &status)) {
    // The freed pages become conventional memory again and can rejoin free neighbours.
    status = fw.retype(memory, pages, EfiConventionalMemory, false);
  }
  // The two type fields are only fillers here, as a release passes neither.
  fw.page_calls.push_back(
      page_call{service::FreePages, AllocateAnyPages, EfiReservedMemoryType, memory, pages, status, 0});
  return status;
}

EFI_STATUS fake_get_memory_map(UINTN* size, EFI_MEMORY_DESCRIPTOR* map, UINTN* key,
                               UINTN* descriptor_size, UINT32* version) {
  memory_firmware& fw = firmware();
  fw.trace.push_back(map == nullptr ? "GetMemoryMap query" : "GetMemoryMap");
  EFI_STATUS status = EFI_SUCCESS;
  // An injected answer returns before any output is written, so the caller's size and key keep
  // their old values.
  if (fw.take_failure(service::GetMemoryMap, &status)) return status;
  // take_failure has already counted this call, so the hook sees its 1-based number. It runs
  // before the size is worked out, and regions it adds count in this same answer.
  if (fw.on_get_memory_map) fw.on_get_memory_map(fw.calls(service::GetMemoryMap));

  // A DescriptorSize below the structure is a misreport: the descriptors still go out
  // whole, at the structure's stride.
  const size_t stride = std::max<size_t>(fw.descriptor_size, sizeof(EFI_MEMORY_DESCRIPTOR));
  const UINTN needed = static_cast<UINTN>(fw.regions.size() * stride);
  // Tested before the null check, so the usual query with size 0 and no buffer learns the size
  // instead of being rejected. The key is not written on this path.
  if (*size < needed) {
    *size = needed;
    *descriptor_size = fw.query_descriptor_size;
    *version = fw.descriptor_version;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (map == nullptr) return EFI_INVALID_PARAMETER;
  auto* bytes = reinterpret_cast<uint8_t*>(map);
  for (size_t i = 0; i < fw.regions.size(); ++i) {
    EFI_MEMORY_DESCRIPTOR descriptor{};
    descriptor.Type = fw.regions[i].type;
    descriptor.PhysicalStart = fw.regions[i].start;
    descriptor.NumberOfPages = fw.regions[i].pages;
    descriptor.Attribute = fw.regions[i].attribute;
    // The whole stride is filled first, so the bytes past the structure hold 0xa5. A reader that
    // steps by the structure's size instead of the reported stride runs into this filler.
    std::memset(bytes + i * stride, 0xa5, stride);
    std::memcpy(bytes + i * stride, &descriptor, sizeof descriptor);
  }
  *size = needed;
  *key = fw.map_key;
  *descriptor_size = fw.descriptor_size;
  *version = fw.descriptor_version;
  return EFI_SUCCESS;
}

EFI_STATUS fake_allocate_pool(EFI_MEMORY_TYPE type, UINTN size, void** buffer) {
  memory_firmware& fw = firmware();
  fw.trace.push_back("allocate_pool " + std::to_string(size));
  EFI_STATUS status = EFI_SUCCESS;
  if (fw.take_failure(service::allocate_pool, &status)) return status;
  // malloc(0) may return null, which would look like exhaustion; one byte gives even an empty
  // block its own address.
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) return EFI_OUT_OF_RESOURCES;
  std::memset(block, 0x5a, size);  // pool memory holds whatever it held
  fw.pool[block] = fake_pool_block{type, size};
  // Pool blocks do not appear as regions; only the key shows that the map has changed.
  ++fw.map_key;
  *buffer = block;
  return EFI_SUCCESS;
}

EFI_STATUS fake_free_pool(void* buffer) {
  memory_firmware& fw = firmware();
  fw.trace.push_back("FreePool");
  EFI_STATUS status = EFI_SUCCESS;
  // A refused free leaves the block in the pool, where a test sees it as a leak.
  if (fw.take_failure(service::FreePool, &status)) return status;
  // The pointer is only looked up, so a second free or a foreign pointer is counted without
  // reaching std::free.
  auto found = fw.pool.find(buffer);
  if (found == fw.pool.end()) {
    ++fw.bad_frees;
    return EFI_INVALID_PARAMETER;
  }
  // A block still published would leave the firmware pointing at freed memory.
  for (const auto& entry : fw.config_tables) {
    // This only counts the mistake; the block is still released below.
    if (entry.VendorTable == buffer) ++fw.bad_frees;
  }
  fw.pool.erase(found);
  std::free(buffer);
  ++fw.map_key;
  return EFI_SUCCESS;
}

// Must follow each change of the vector, whose storage may move when it grows and leave the system
// table with a stale pointer.
void sync_config_tables(memory_firmware& fw) {
  fw.table.NumberOfTableEntries = static_cast<UINTN>(fw.config_tables.size());
  fw.table.ConfigurationTable = fw.config_tables.empty() ? nullptr : fw.config_tables.data();
}

EFI_STATUS fake_install_configuration_table(const EFI_GUID* guid, void* table) {
  memory_firmware& fw = firmware();
  fw.trace.push_back("install_configuration_table " + hex(guid->Data1) +
                     (table == nullptr ? " null" : ""));
  EFI_STATUS status = EFI_SUCCESS;
  if (fw.take_failure(service::install_configuration_table, &status)) return status;
  auto found = std::find_if(fw.config_tables.begin(), fw.config_tables.end(),
                            [&](const EFI_CONFIGURATION_TABLE& entry) {
                              return entry.VendorGuid == *guid;
                            });
  // A null table means removal. Removing an unknown GUID returns early and leaves the key
  // unchanged.
  if (table == nullptr) {
    if (found == fw.config_tables.end()) return EFI_NOT_FOUND;
    fw.config_tables.erase(found);
  } else if (found != fw.config_tables.end()) {
    // Replacing in place keeps at most one entry per GUID.
    found->VendorTable = table;
  } else {
    fw.config_tables.push_back(EFI_CONFIGURATION_TABLE{*guid, table});
  }
  sync_config_tables(fw);
  ++fw.map_key;
  return EFI_SUCCESS;
}

EFI_STATUS fake_get_variable(const CHAR16* name, const EFI_GUID* vendor, UINT32* attributes,
                             UINTN* size, void* data) {
  memory_firmware& fw = firmware();
  const std::u16string variable_name(name);
  // Noted before the failure check, so refused reads are listed as well.
  fw.variable_reads.push_back(variable_name);
  fw.trace.push_back("GetVariable");
  EFI_STATUS status = EFI_SUCCESS;
  if (fw.take_failure(service::GetVariable, &status)) return status;
  auto found = fw.variables.find({variable_name, guid_key(*vendor)});
  if (found == fw.variables.end()) return EFI_NOT_FOUND;
  const fake_variable& variable = found->second;
  // Sizes are in bytes. Too small a buffer gets the needed size, while data and attributes stay
  // untouched.
  if (*size < variable.data.size()) {
    *size = static_cast<UINTN>(variable.data.size());
    return EFI_BUFFER_TOO_SMALL;
  }
  // An empty variable copies nothing, so data may then be null.
  if (!variable.data.empty()) std::memcpy(data, variable.data.data(), variable.data.size());
  *size = static_cast<UINTN>(variable.data.size());
  if (attributes != nullptr) *attributes = variable.attributes;
  return EFI_SUCCESS;
}

EFI_STATUS fake_output_string(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, const CHAR16* string) {
  for (; *string != 0; ++string) {
    // Dropping CR turns a CR LF line end into a single "\n"; the cast keeps the low byte of each
    // unit.
    if (*string != u'\r') firmware().console += static_cast<char>(*string);
  }
  return EFI_SUCCESS;
}

}  // namespace

std::string guid_key(const EFI_GUID& guid) {
  // The length is passed because a GUID may contain zero bytes, which would otherwise end the
  // string early. std::string also brings the ordering that a map key needs.
  return std::string(reinterpret_cast<const char*>(&guid), sizeof guid);
}

memory_firmware::memory_firmware() {
  table.Hdr.Signature = EFI_SYSTEM_TABLE_SIGNATURE;
  table.BootServices = &boot_services;
  table.RuntimeServices = &runtime_services;
  table.ConOut = &text_output;
  boot_services.Hdr.Signature = EFI_BOOT_SERVICES_SIGNATURE;
  boot_services.AllocatePages = fake_allocate_pages;
  boot_services.FreePages = fake_free_pages;
  boot_services.GetMemoryMap = fake_get_memory_map;
  boot_services.allocate_pool = fake_allocate_pool;
  boot_services.FreePool = fake_free_pool;
  boot_services.install_configuration_table = fake_install_configuration_table;
  runtime_services.Hdr.Signature = EFI_RUNTIME_SERVICES_SIGNATURE;
  runtime_services.GetVariable = fake_get_variable;
  text_output.OutputString = fake_output_string;
  // Both pointers lead into this object, which is one reason it cannot be copied.
  current = this;
  system_table = &table;
}

memory_firmware::~memory_firmware() {
  // FreePool removes a block from the map before freeing it, so only blocks still held at the end
  // are freed here.
  for (auto& [block, info] : pool) std::free(block);
  current = nullptr;
  system_table = nullptr;
}

void memory_firmware::add_region(EFI_MEMORY_TYPE type, uint64_t start, uint64_t pages,
                                 uint64_t attribute) {
  // Appends without checking overlap, joining neighbours or moving the key. Adjacent regions of
  // the same kind stay separate descriptors until a later retype merges them.
  regions.push_back(fake_region{type, start, pages, attribute, false});
}

std::vector<fake_region> memory_firmware::allocated_regions() const {
  std::vector<fake_region> allocated;
  for (const fake_region& region : regions) {
    if (region.allocated) allocated.push_back(region);
  }
  // Sorting is needed because regions keep listing order, while the join below compares only with
  // the last block. Unlike merge_neighbours, the join ignores attributes.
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

void* memory_firmware::config_table(const EFI_GUID& guid) const {
  for (const auto& entry : config_tables) {
    if (entry.VendorGuid == guid) return entry.VendorTable;
  }
  return nullptr;
}

void memory_firmware::set_variable(const std::u16string& name, const EFI_GUID& vendor,
                                   UINT32 attributes, std::vector<uint8_t> data) {
  variables[{name, guid_key(vendor)}] = fake_variable{attributes, std::move(data)};
}

void memory_firmware::fail_call(service kind, unsigned nth, EFI_STATUS status) {
  // Calls are counted from construction, so calls already made are part of nth, and 0 never
  // matches. The status may also be a success or a warning, which makes the service claim success
  // without acting.
  failures[{static_cast<int>(kind), nth}] = status;
}

bool memory_firmware::take_failure(service kind, EFI_STATUS* status) {
  // Counts as well as checks, so a service must call it exactly once per call. The entry is not
  // erased, but the count has moved past it.
  const unsigned call = ++call_counts[static_cast<int>(kind)];
  auto found = failures.find({static_cast<int>(kind), call});
  if (found == failures.end()) return false;
  *status = found->second;
  return true;
}

// Gives [start, start + pages) a new type: allocation takes free conventional memory, a
// release takes back only pages that an allocation handed out. The range must lie in one
// region; the region is split around it and neighbours of the same kind merged again.
EFI_STATUS memory_firmware::retype(uint64_t start, uint64_t pages, EFI_MEMORY_TYPE type,
                                   bool allocate) {
  // The upper bound keeps the multiplication below within 64 bits.
  if (pages == 0 || pages > (UINT64_MAX >> EFI_PAGE_SHIFT)) return EFI_INVALID_PARAMETER;
  const uint64_t end = start + pages * EFI_PAGE_SIZE;
  if (end < start) return EFI_INVALID_PARAMETER;
  for (size_t i = 0; i < regions.size(); ++i) {
    // A copy, because the erase below would invalidate a reference.
    const fake_region region = regions[i];
    if (start < region.start || end > region.end()) continue;
    const bool usable = allocate ? (region.type == EfiConventionalMemory && !region.allocated)
                                 : region.allocated;
    // The first region holding the range decides; the search does not go on to another.
    if (!usable) return EFI_NOT_FOUND;
    // Up to three pieces replace the region. Taking 0x10 pages at 0x40020000 from 0x100 pages at
    // 0x40000000 leaves 0x20 pages before and 0xd0 after.
    std::vector<fake_region> fragments;
    if (start > region.start) {
      fragments.push_back(region);
      fragments.back().pages = (start - region.start) / EFI_PAGE_SIZE;
    }
    fragments.push_back(fake_region{type, start, pages, region.attribute, allocate});
    if (end < region.end()) {
      fragments.push_back(region);
      fragments.back().start = end;
      fragments.back().pages = (region.end() - end) / EFI_PAGE_SIZE;
    }
    regions.erase(regions.begin() + static_cast<long>(i));
    // The pieces go in at the old index, so the listing order of the other regions is kept.
    regions.insert(regions.begin() + static_cast<long>(i), fragments.begin(), fragments.end());
    merge_neighbours();
    ++map_key;
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

void memory_firmware::merge_neighbours() {
  for (size_t i = 0; i + 1 < regions.size();) {
    // Only list neighbours are compared; regions that touch by address but are listed apart stay
    // apart. After a join the index stands still, so the grown region is tried against its next
    // neighbour and a free block between two others joins both.
    fake_region& a = regions[i];
    const fake_region& b = regions[i + 1];
    if (a.end() == b.start && a.type == b.type && a.attribute == b.attribute &&
        a.allocated == b.allocated) {
      a.pages += b.pages;
      regions.erase(regions.begin() + static_cast<long>(i) + 1);
    } else {
      ++i;
    }
  }
}

bool map_fake_ram() {
  // The mapping lasts for the whole process and is shared by its tests. A failed attempt is tried
  // again on the next call.
  static bool mapped = false;
  if (mapped) return true;
  void* want = reinterpret_cast<void*>(uintptr_t{fake_ram_base});
  void* got = mmap(want, fake_ram_size, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
  // MAP_FIXED_NOREPLACE fails instead of replacing an existing mapping, but a kernel that does not
  // know the flag may take the address as a hint and map elsewhere. Comparing the result covers
  // both outcomes.
  mapped = got == want;
  return mapped;
}
