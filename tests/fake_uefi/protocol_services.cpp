// The handle database, device-path lookup, controller disconnection and the configuration
// tables.
#include <algorithm>
#include <cstdio>

#include "tests/fake_uefi/fake_firmware.h"
#include "tests/fake_uefi/services.h"

namespace {

std::string hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(value));
  return text;
}

const std::pair<EFI_GUID, void*>* protocol_on(const fake_firmware::handle_entry& entry,
                                              const EFI_GUID& guid) {
  for (const auto& protocol : entry.protocols) {
    if (protocol.first == guid) return &protocol;
  }
  return nullptr;
}

EFI_STATUS handle_protocol(EFI_HANDLE handle, const EFI_GUID* guid, void** interface) {
  fake_firmware& fw = firmware_now();
  EFI_STATUS status = EFI_SUCCESS;
  if (fw.enter(service::HandleProtocol, &status, {}, guid)) return status;
  if (handle == nullptr || guid == nullptr || interface == nullptr) return EFI_INVALID_PARAMETER;
  const fake_firmware::handle_entry* entry = fw.entry_of(handle);
  if (entry == nullptr) return EFI_INVALID_PARAMETER;  // not a handle the firmware knows
  const auto* protocol = protocol_on(*entry, *guid);
  if (protocol == nullptr) return EFI_UNSUPPORTED;
  *interface = protocol->second;
  return EFI_SUCCESS;
}

EFI_STATUS locate_handle(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* guid, void*, UINTN* size,
                         EFI_HANDLE* buffer) {
  fake_firmware& fw = firmware_now();
  EFI_STATUS status = EFI_SUCCESS;
  if (fw.enter(service::LocateHandle, &status, {}, guid)) return status;
  if (size == nullptr || (type != AllHandles && type != ByProtocol) ||
      (type == ByProtocol && guid == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  std::vector<EFI_HANDLE> matching;
  for (const auto& entry : fw.handles) {
    if (type == AllHandles || protocol_on(*entry, *guid) != nullptr) matching.push_back(entry.get());
  }
  if (matching.empty()) return EFI_NOT_FOUND;
  const UINTN needed = static_cast<UINTN>(matching.size() * sizeof(EFI_HANDLE));
  if (*size < needed) {
    *size = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (buffer == nullptr) return EFI_INVALID_PARAMETER;
  std::copy(matching.begin(), matching.end(), buffer);
  *size = needed;
  return EFI_SUCCESS;
}

EFI_STATUS locate_protocol(const EFI_GUID* guid, void*, void** interface) {
  fake_firmware& fw = firmware_now();
  EFI_STATUS status = EFI_SUCCESS;
  if (fw.enter(service::LocateProtocol, &status, {}, guid)) return status;
  if (guid == nullptr || interface == nullptr) return EFI_INVALID_PARAMETER;
  for (const auto& entry : fw.handles) {
    if (const auto* protocol = protocol_on(*entry, *guid)) {
      *interface = protocol->second;
      return EFI_SUCCESS;
    }
  }
  *interface = nullptr;
  return EFI_NOT_FOUND;
}

// The handle with the protocol whose device path is the longest start of the given one;
// the path is moved on past it.
EFI_STATUS locate_device_path(const EFI_GUID* guid, EFI_DEVICE_PATH_PROTOCOL** path,
                              EFI_HANDLE* device) {
  fake_firmware& fw = firmware_now();
  EFI_STATUS status = EFI_SUCCESS;
  if (fw.enter(service::LocateDevicePath, &status, {}, guid)) return status;
  if (guid == nullptr || path == nullptr || *path == nullptr || device == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const path_bytes wanted = read_path(*path);
  const fake_firmware::handle_entry* best = nullptr;
  for (const auto& entry : fw.handles) {
    if (entry->path.empty() || protocol_on(*entry, *guid) == nullptr) continue;
    if (entry->path.size() > wanted.size() ||
        !std::equal(entry->path.begin(), entry->path.end(), wanted.begin())) {
      continue;
    }
    if (best == nullptr || entry->path.size() > best->path.size()) best = entry.get();
  }
  if (best == nullptr) return EFI_NOT_FOUND;
  *path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(reinterpret_cast<uint8_t*>(*path) +
                                                      best->path.size());
  *device = const_cast<fake_firmware::handle_entry*>(best);
  return EFI_SUCCESS;
}

// The stub only ever takes every driver off a controller: a driver or child handle is a
// fault of the caller here.
EFI_STATUS disconnect_controller(EFI_HANDLE controller, EFI_HANDLE driver, EFI_HANDLE child) {
  fake_firmware& fw = firmware_now();
  EFI_STATUS status = EFI_SUCCESS;
  if (fw.enter(service::DisconnectController, &status)) return status;
  if (fw.entry_of(controller) == nullptr || driver != nullptr || child != nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  fw.disconnected.push_back(controller);
  return EFI_SUCCESS;
}

EFI_STATUS install_configuration_table(const EFI_GUID* guid, void* table) {
  fake_firmware& fw = firmware_now();
  if (guid != nullptr) fw.table_calls.push_back({*guid, table});
  EFI_STATUS status = EFI_SUCCESS;
  const std::string detail =
      guid == nullptr ? "null guid" : hex(guid->Data1) + (table == nullptr ? " null" : "");
  if (fw.enter(service::install_configuration_table, &status, detail, guid)) return status;
  if (guid == nullptr) return EFI_INVALID_PARAMETER;
  auto found = std::find_if(fw.config_tables.begin(), fw.config_tables.end(),
                            [&](const EFI_CONFIGURATION_TABLE& entry) {
                              return entry.VendorGuid == *guid;
                            });
  if (table == nullptr) {
    if (found == fw.config_tables.end()) return EFI_NOT_FOUND;
    fw.config_tables.erase(found);
  } else if (found != fw.config_tables.end()) {
    found->VendorTable = table;
  } else {
    fw.config_tables.push_back(EFI_CONFIGURATION_TABLE{*guid, table});
  }
  fw.sync_config_tables();
  ++fw.map_key;
  return EFI_SUCCESS;
}

}  // namespace

void install_protocol_services(EFI_BOOT_SERVICES& boot_services) {
  boot_services.HandleProtocol = handle_protocol;
  boot_services.LocateHandle = locate_handle;
  boot_services.LocateProtocol = locate_protocol;
  boot_services.LocateDevicePath = locate_device_path;
  boot_services.DisconnectController = disconnect_controller;
  boot_services.install_configuration_table = install_configuration_table;
}
