// Variables by name and vendor GUID, and the runtime virtual map.
#include <cstring>

#include "tests/fake_uefi/fake_firmware.h"
#include "tests/fake_uefi/services.h"

namespace {

// Attributes go out with a success and with a size answer alike.
EFI_STATUS get_variable(const CHAR16* name, const EFI_GUID* vendor, UINT32* attributes,
                        UINTN* size, void* data) {
  fake_firmware& fw = firmware_now();
  if (name != nullptr) fw.variable_reads.emplace_back(name);
  EFI_STATUS status = EFI_SUCCESS;
  if (fw.enter(service::GetVariable, &status, {}, vendor)) return status;
  if (name == nullptr || vendor == nullptr || size == nullptr) return EFI_INVALID_PARAMETER;
  auto found = fw.variables.find({std::u16string(name), guid_key(*vendor)});
  if (found == fw.variables.end()) return EFI_NOT_FOUND;
  const fake_variable& variable = found->second;
  if (attributes != nullptr) *attributes = variable.attributes;
  UINTN needed = static_cast<UINTN>(variable.data.size());
  if (data == nullptr && variable.size_query_answer) needed = *variable.size_query_answer;
  if (*size < needed) {
    *size = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (data == nullptr) return EFI_INVALID_PARAMETER;
  if (!variable.data.empty()) std::memcpy(data, variable.data.data(), variable.data.size());
  *size = variable.read_size_answer.value_or(static_cast<UINTN>(variable.data.size()));
  return EFI_SUCCESS;
}

// A size of 0 or no attributes deletes the variable.
EFI_STATUS set_variable(const CHAR16* name, const EFI_GUID* vendor, UINT32 attributes, UINTN size,
                        const void* data) {
  fake_firmware& fw = firmware_now();
  EFI_STATUS status = EFI_SUCCESS;
  if (fw.enter(service::SetVariable, &status, {}, vendor)) return status;
  if (name == nullptr || name[0] == 0 || vendor == nullptr || (size != 0 && data == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  const std::pair<std::u16string, std::string> key{std::u16string(name), guid_key(*vendor)};
  if (size == 0 || attributes == 0) {
    return fw.variables.erase(key) != 0 ? EFI_SUCCESS : EFI_NOT_FOUND;
  }
  const auto* bytes = static_cast<const uint8_t*>(data);
  fw.variables[key] = fake_variable{attributes, std::vector<uint8_t>(bytes, bytes + size),
                                    std::nullopt, std::nullopt};
  return EFI_SUCCESS;
}

// Only at runtime, and only once: before the exit from boot services, or a second time,
// the firmware refuses.
EFI_STATUS set_virtual_address_map(UINTN size, UINTN descriptor_size, UINT32 version,
                                   EFI_MEMORY_DESCRIPTOR* map) {
  fake_firmware& fw = firmware_now();
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(map);
  fw.virtual_map_calls.push_back(
      {size, descriptor_size, version,
       bytes == nullptr ? std::vector<uint8_t>() : std::vector<uint8_t>(bytes, bytes + size)});
  EFI_STATUS status = EFI_SUCCESS;
  if (fw.enter(service::SetVirtualAddressMap, &status)) return status;
  if (!fw.exited || fw.virtual_mode) return EFI_UNSUPPORTED;
  if (descriptor_size < sizeof(EFI_MEMORY_DESCRIPTOR) ||
      version != EFI_MEMORY_DESCRIPTOR_VERSION || (size != 0 && map == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  fw.virtual_mode = true;
  return EFI_SUCCESS;
}

}  // namespace

void install_runtime_services(EFI_RUNTIME_SERVICES& runtime_services) {
  runtime_services.GetVariable = get_variable;
  runtime_services.SetVariable = set_variable;
  runtime_services.SetVirtualAddressMap = set_virtual_address_map;
}
