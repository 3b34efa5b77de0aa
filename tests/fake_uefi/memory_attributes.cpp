#include "tests/fake_uefi/memory_attributes.h"

#include "tests/fake_uefi/fake_firmware.h"

namespace {

fake_memory_attributes& memory_of(EFI_MEMORY_ATTRIBUTE_PROTOCOL* protocol) {
  return *reinterpret_cast<fake_memory_attributes*>(protocol);
}

// Records the call; answers true with *status when it goes no further.
bool refused(fake_memory_attributes& memory, service kind, const attribute_call& call,
             EFI_STATUS* status) {
  memory.calls.push_back(call);
  if (memory.firmware->enter(kind, status)) return true;
  if (call.length != 0) return false;
  *status = EFI_INVALID_PARAMETER;
  return true;
}

EFI_STATUS get_memory_attributes(EFI_MEMORY_ATTRIBUTE_PROTOCOL* protocol, EFI_PHYSICAL_ADDRESS base,
                                 UINT64 length, UINT64* attributes) {
  fake_memory_attributes& memory = memory_of(protocol);
  EFI_STATUS status = EFI_SUCCESS;
  if (refused(memory, service::GetMemoryAttributes, {'g', base, length, 0}, &status)) return status;
  if (attributes == nullptr) return EFI_INVALID_PARAMETER;
  const UINT64 first = memory.attributes_at(base);
  for (UINT64 page = base >> 12; page <= (base + length - 1) >> 12; ++page) {
    if (memory.attributes_at(page << 12) != first) return EFI_NO_MAPPING;
  }
  *attributes = first;
  return EFI_SUCCESS;
}

EFI_STATUS change_memory_attributes(EFI_MEMORY_ATTRIBUTE_PROTOCOL* protocol, service kind,
                                    EFI_PHYSICAL_ADDRESS base, UINT64 length, UINT64 attributes) {
  fake_memory_attributes& memory = memory_of(protocol);
  const bool set = kind == service::SetMemoryAttributes;
  EFI_STATUS status = EFI_SUCCESS;
  if (refused(memory, kind, {set ? 's' : 'c', base, length, attributes}, &status)) return status;
  for (UINT64 page = base >> 12; page <= (base + length - 1) >> 12; ++page) {
    UINT64& held = memory.page_attributes[page];
    held = set ? (held | attributes) : (held & ~attributes);
  }
  return EFI_SUCCESS;
}

EFI_STATUS set_memory_attributes(EFI_MEMORY_ATTRIBUTE_PROTOCOL* protocol, EFI_PHYSICAL_ADDRESS base,
                                 UINT64 length, UINT64 attributes) {
  return change_memory_attributes(protocol, service::SetMemoryAttributes, base, length, attributes);
}

EFI_STATUS clear_memory_attributes(EFI_MEMORY_ATTRIBUTE_PROTOCOL* protocol,
                                   EFI_PHYSICAL_ADDRESS base, UINT64 length, UINT64 attributes) {
  return change_memory_attributes(protocol, service::ClearMemoryAttributes, base, length,
                                  attributes);
}

}  // namespace

UINT64 fake_memory_attributes::attributes_at(UINT64 address) const {
  auto found = page_attributes.find(address >> 12);
  return found == page_attributes.end() ? 0 : found->second;
}

void fake_memory_attributes::set_range(UINT64 base, UINT64 length, UINT64 attributes) {
  for (UINT64 page = base >> 12; page <= (base + length - 1) >> 12; ++page) {
    page_attributes[page] = attributes;
  }
}

fake_memory_attributes& add_memory_attributes(fake_firmware& firmware) {
  fake_memory_attributes& memory = firmware.keep(std::make_unique<fake_memory_attributes>());
  memory.firmware = &firmware;
  memory.protocol.GetMemoryAttributes = get_memory_attributes;
  memory.protocol.SetMemoryAttributes = set_memory_attributes;
  memory.protocol.ClearMemoryAttributes = clear_memory_attributes;
  firmware.install(firmware.add_handle(), EFI_MEMORY_ATTRIBUTE_PROTOCOL::guid, &memory.protocol);
  return memory;
}
