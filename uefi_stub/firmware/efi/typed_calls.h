// The firmware calls that take a GUID, typed by what they ask for: the only code that
// hands a GUID to the firmware. Each passes the address of a copy on its own stack, never
// of the type's `guid` member: that member is a weak object, which position-independent
// code would reach through a GOT.
#pragma once

#include "uefi_stub/firmware/efi/tables.h"

// Protocol lookup through HandleProtocol, typed by the protocol it asks for.
template <typename Protocol>
EFI_STATUS handle_protocol(EFI_BOOT_SERVICES* boot_services, EFI_HANDLE handle,
                           Protocol** interface) {
  constexpr EFI_GUID guid = Protocol::guid;
  void* found = nullptr;
  const EFI_STATUS status = boot_services->HandleProtocol(handle, &guid, &found);
  *interface = static_cast<Protocol*>(found);
  return status;
}

// Protocol lookup through LocateProtocol, typed by the protocol it asks for.
template <typename Protocol>
EFI_STATUS locate_protocol(EFI_BOOT_SERVICES* boot_services, Protocol** interface) {
  constexpr EFI_GUID guid = Protocol::guid;
  void* found = nullptr;
  const EFI_STATUS status = boot_services->LocateProtocol(&guid, nullptr, &found);
  *interface = static_cast<Protocol*>(found);
  return status;
}

// LocateHandle (ByProtocol) for the handles that carry Protocol: a size query with no
// buffer, or the handles into a buffer of *size bytes.
template <typename Protocol>
EFI_STATUS locate_handles(EFI_BOOT_SERVICES* boot_services, UINTN* size, EFI_HANDLE* handles) {
  constexpr EFI_GUID guid = Protocol::guid;
  return boot_services->LocateHandle(ByProtocol, &guid, nullptr, size, handles);
}

// LocateDevicePath for the device nearest the end of *path that carries Protocol.
template <typename Protocol>
EFI_STATUS locate_device_path(EFI_BOOT_SERVICES* boot_services, EFI_DEVICE_PATH_PROTOCOL** path,
                              EFI_HANDLE* device) {
  constexpr EFI_GUID guid = Protocol::guid;
  return boot_services->LocateDevicePath(&guid, path, device);
}

// GetVariable and SetVariable of a variable under Vendor's GUID.
template <typename Vendor>
EFI_STATUS get_variable(EFI_RUNTIME_SERVICES* runtime, const CHAR16* name, UINT32* attributes,
                        UINTN* size, void* data) {
  constexpr EFI_GUID guid = Vendor::guid;
  return runtime->GetVariable(name, &guid, attributes, size, data);
}

template <typename Vendor>
EFI_STATUS set_variable(EFI_RUNTIME_SERVICES* runtime, const CHAR16* name, UINT32 attributes,
                        UINTN size, const void* data) {
  constexpr EFI_GUID guid = Vendor::guid;
  return runtime->SetVariable(name, &guid, attributes, size, data);
}

// Publication of a record that carries its GUID, and its withdrawal. Installing under a GUID
// that already has an entry replaces that entry's pointer.
template <typename Record>
EFI_STATUS install_config_table(EFI_BOOT_SERVICES* boot_services, Record* record) {
  constexpr EFI_GUID guid = Record::guid;
  return boot_services->install_configuration_table(&guid, record);
}

template <typename Record>
EFI_STATUS withdraw_config_table(EFI_BOOT_SERVICES* boot_services) {
  constexpr EFI_GUID guid = Record::guid;
  return boot_services->install_configuration_table(&guid, nullptr);
}
