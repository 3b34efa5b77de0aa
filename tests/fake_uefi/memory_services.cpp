// Pages, the memory map and the exit from boot services. Allocations take the highest place
// that fits, as firmware commonly does; the map key changes with every change of the map.
#include <algorithm>
#include <cstring>

#include "tests/fake_uefi/fake_firmware.h"
#include "tests/fake_uefi/services.h"

namespace {

// The highest start of `pages` free pages that end at or below limit + 1.
bool highest_fit(const fake_firmware& fw, uint64_t pages, uint64_t limit, uint64_t* start) {
  const uint64_t bytes = pages * EFI_PAGE_SIZE;
  bool found = false;
  for (const fake_region& region : fw.regions) {
    if (region.type != EfiConventionalMemory || region.allocated || region.pages < pages) {
      continue;
    }
    uint64_t top = std::min(region.end(), limit == UINT64_MAX ? limit : limit + 1);
    top &= ~uint64_t{EFI_PAGE_SIZE - 1};
    if (top < region.start + bytes) continue;
    if (!found || top - bytes > *start) *start = top - bytes;
    found = true;
  }
  return found;
}

EFI_STATUS allocate_pages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memory_type, UINTN pages,
                          EFI_PHYSICAL_ADDRESS* memory) {
  fake_firmware& fw = firmware_now();
  page_call call{service::AllocatePages, type, memory_type, memory != nullptr ? *memory : 0,
                 pages, EFI_SUCCESS, 0};
  EFI_STATUS status = EFI_SUCCESS;
  if (fw.enter(service::AllocatePages, &status)) {
  } else if (memory == nullptr || type >= MaxAllocateType || !allocatable_type(memory_type) ||
             pages == 0) {
    status = EFI_INVALID_PARAMETER;
  } else if (type == AllocateAddress) {
    // Pages that are not there, or not free, cannot be found.
    status = (*memory & (EFI_PAGE_SIZE - 1)) != 0
                 ? EFI_NOT_FOUND
                 : fw.retype(*memory, pages, memory_type, true);
    if (status == EFI_SUCCESS) call.result = *memory;
  } else {
    // No room below the ceiling is a shortage of resources.
    uint64_t start = 0;
    const uint64_t limit = type == AllocateMaxAddress ? *memory : UINT64_MAX;
    status = highest_fit(fw, pages, limit, &start) ? fw.retype(start, pages, memory_type, true)
                                                   : EFI_OUT_OF_RESOURCES;
    if (status == EFI_SUCCESS) *memory = call.result = start;
  }
  call.status = status;
  fw.page_calls.push_back(call);
  return status;
}

EFI_STATUS free_pages(EFI_PHYSICAL_ADDRESS memory, UINTN pages) {
  fake_firmware& fw = firmware_now();
  EFI_STATUS status = EFI_SUCCESS;
  if (fw.enter(service::FreePages, &status)) {
  } else if ((memory & (EFI_PAGE_SIZE - 1)) != 0 || pages == 0) {
    status = EFI_INVALID_PARAMETER;
  } else {
    status = fw.retype(memory, pages, EfiConventionalMemory, false);
  }
  fw.page_calls.push_back(
      page_call{service::FreePages, AllocateAnyPages, EfiReservedMemoryType, memory, pages, status, 0});
  return status;
}

EFI_STATUS get_memory_map(UINTN* size, EFI_MEMORY_DESCRIPTOR* map, UINTN* key,
                          UINTN* descriptor_size, UINT32* version) {
  fake_firmware& fw = firmware_now();
  EFI_STATUS status = EFI_SUCCESS;
  if (fw.enter(service::GetMemoryMap, &status, map == nullptr ? "query" : "")) return status;
  if (size == nullptr) return EFI_INVALID_PARAMETER;
  if (fw.on_get_memory_map) fw.on_get_memory_map(fw.calls(service::GetMemoryMap));

  // A DescriptorSize below the structure is a misreport: the descriptors still go out
  // whole, at the structure's stride.
  const size_t stride = std::max<size_t>(fw.descriptor_size, sizeof(EFI_MEMORY_DESCRIPTOR));
  const UINTN needed = static_cast<UINTN>(fw.regions.size() * stride);
  if (*size < needed) {
    *size = needed;
    if (fw.size_query_reports_stride && descriptor_size != nullptr && version != nullptr) {
      *descriptor_size = fw.descriptor_size;
      *version = fw.descriptor_version;
    }
    return EFI_BUFFER_TOO_SMALL;
  }
  if (map == nullptr || key == nullptr || descriptor_size == nullptr || version == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto* bytes = reinterpret_cast<uint8_t*>(map);
  for (size_t i = 0; i < fw.regions.size(); ++i) {
    EFI_MEMORY_DESCRIPTOR descriptor{};
    descriptor.Type = fw.regions[i].type;
    descriptor.PhysicalStart = fw.regions[i].start;
    descriptor.NumberOfPages = fw.regions[i].pages;
    descriptor.Attribute = fw.regions[i].attribute;
    std::memset(bytes + i * stride, 0xa5, stride);  // what lies past the structure is noise
    std::memcpy(bytes + i * stride, &descriptor, sizeof descriptor);
  }
  *size = needed;
  *key = fw.map_key;
  *descriptor_size = fw.descriptor_size;
  *version = fw.descriptor_version;
  return EFI_SUCCESS;
}

EFI_STATUS exit_boot_services(EFI_HANDLE, UINTN key) {
  fake_firmware& fw = firmware_now();
  EFI_STATUS status = EFI_SUCCESS;
  if (fw.enter(service::ExitBootServices, &status)) return status;
  if (fw.map_changes_before_exit > 0) {
    // A firmware timer allocates behind the stub's back.
    --fw.map_changes_before_exit;
    uint64_t start = 0;
    if (highest_fit(fw, 1, UINT64_MAX, &start)) {
      fw.retype(start, 1, EfiBootServicesData, true);
    } else {
      ++fw.map_key;
    }
  }
  if (key != fw.map_key) return EFI_INVALID_PARAMETER;
  fw.exited = true;
  return EFI_SUCCESS;
}

void merge_neighbours(std::vector<fake_region>& regions) {
  for (size_t i = 0; i + 1 < regions.size();) {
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

}  // namespace

// An allocation takes free conventional memory inside one region; a release gives back only
// pages that allocations handed out, and may span several of them. Regions are split around
// the range in place and neighbours of the same kind merged again.
EFI_STATUS fake_firmware::retype(uint64_t start, uint64_t pages, EFI_MEMORY_TYPE type,
                                 bool allocate) {
  if (pages == 0 || pages > (UINT64_MAX >> EFI_PAGE_SHIFT)) return EFI_INVALID_PARAMETER;
  const uint64_t end = start + pages * EFI_PAGE_SIZE;
  if (end < start) return EFI_INVALID_PARAMETER;
  uint64_t covered = 0;
  for (const fake_region& region : regions) {
    const uint64_t from = std::max(start, region.start), to = std::min(end, region.end());
    if (from >= to) continue;
    const bool usable = allocate ? region.type == EfiConventionalMemory && !region.allocated &&
                                       start >= region.start && end <= region.end()
                                 : region.allocated;
    if (!usable) return EFI_NOT_FOUND;
    covered += (to - from) / EFI_PAGE_SIZE;
  }
  if (covered != pages) return EFI_NOT_FOUND;

  std::vector<fake_region> result;
  for (const fake_region& region : regions) {
    const uint64_t from = std::max(start, region.start), to = std::min(end, region.end());
    if (from >= to) {
      result.push_back(region);
      continue;
    }
    const uint64_t before = (from - region.start) / EFI_PAGE_SIZE;
    const uint64_t inside = (to - from) / EFI_PAGE_SIZE;
    if (before != 0) {
      result.push_back(region);
      result.back().pages = before;
    }
    result.push_back(fake_region{allocate ? type : EfiConventionalMemory, from, inside,
                                 region.attribute, allocate});
    if (region.pages > before + inside) {
      result.push_back(region);
      result.back().start = to;
      result.back().pages = region.pages - before - inside;
    }
  }
  merge_neighbours(result);
  regions = std::move(result);
  ++map_key;
  return EFI_SUCCESS;
}

bool allocatable_type(EFI_MEMORY_TYPE type) {
  if (type == EfiConventionalMemory || type == EfiPersistentMemory ||
      type == EfiUnacceptedMemoryType) {
    return false;
  }
  return type < EfiMaxMemoryType || type >= 0x70000000u;
}

void install_memory_services(EFI_BOOT_SERVICES& boot_services) {
  boot_services.AllocatePages = allocate_pages;
  boot_services.FreePages = free_pages;
  boot_services.GetMemoryMap = get_memory_map;
  boot_services.ExitBootServices = exit_boot_services;
}
