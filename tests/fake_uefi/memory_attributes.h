// The memory-attribute protocol on a handle of its own, with attributes kept per 4 KiB
// page. A query over pages that differ answers EFI_NO_MAPPING, and a length of 0 is refused,
// as the protocol's definition says.
#pragma once

#include <map>
#include <vector>

#include "uefi_stub/firmware/efi.h"

class fake_firmware;

struct attribute_call {
  char kind;  // 'g'et, 's'et, 'c'lear
  UINT64 base, length, attributes;
};

struct fake_memory_attributes {
  EFI_MEMORY_ATTRIBUTE_PROTOCOL protocol{};  // first: the protocol pointer is the object
  fake_firmware* firmware = nullptr;
  std::map<UINT64, UINT64> page_attributes;  // page number -> attributes (absent: 0)
  std::vector<attribute_call> calls;
  UINT64 attributes_at(UINT64 address) const;
  void set_range(UINT64 base, UINT64 length, UINT64 attributes);
};

fake_memory_attributes& add_memory_attributes(fake_firmware& firmware);
