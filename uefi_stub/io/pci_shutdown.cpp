#include "uefi_stub/io/pci_shutdown.h"

#include "uefi_stub/firmware/efi/base_types.h"
#include "uefi_stub/firmware/efi/pci_io.h"
#include "uefi_stub/firmware/efi/tables.h"
#include "uefi_stub/firmware/efi/typed_calls.h"
#include "uefi_stub/firmware/system_table.h"
#include "uefi_stub/text/console.h"

namespace {

// Configuration-space words: the class word (base class high, subclass low) and the
// command register with its Bus Master Enable bit.
constexpr UINT32 pci_class_word_offset = 0x0a;
constexpr UINT32 pci_command_offset = 0x04;
constexpr UINT16 pci_class_vga_display = 0x0300;
constexpr UINT16 pci_class_pci_bridge = 0x0604;
constexpr UINT16 pci_command_bus_master = 0x0004;

EFI_PCI_IO_PROTOCOL* pci_io_of(EFI_HANDLE handle) {
  EFI_PCI_IO_PROTOCOL* pci_io = nullptr;
  if (handle_protocol(system_table->BootServices, handle, &pci_io) != EFI_SUCCESS) return nullptr;
  return pci_io;
}

bool read_config_word(EFI_PCI_IO_PROTOCOL* pci_io, UINT32 offset, UINT16* word) {
  return pci_io->Pci.Read(pci_io, EfiPciIoWidthUint16, offset, 1, word) == EFI_SUCCESS;
}

// Every device off bus 0 loses its driver, except a VGA-compatible display controller.
void disconnect_devices_off_bus_zero(const EFI_HANDLE* handles, UINTN count) {
  EFI_BOOT_SERVICES* boot_services = system_table->BootServices;
  for (UINTN i = 0; i < count; ++i) {
    // A null interface reported as found cannot be used either.
    EFI_PCI_IO_PROTOCOL* pci_io = pci_io_of(handles[i]);
    if (pci_io == nullptr) continue;
    UINTN segment, bus, device, function;
    if (pci_io->GetLocation(pci_io, &segment, &bus, &device, &function) != EFI_SUCCESS) continue;
    if (bus == 0) continue;
    UINT16 class_word;
    if (!read_config_word(pci_io, pci_class_word_offset, &class_word)) continue;
    if (class_word == pci_class_vga_display) continue;
    boot_services->DisconnectController(handles[i], nullptr, nullptr);
  }
}

// Every PCI-to-PCI bridge, on any bus, stops mastering the bus.
void stop_bridge_bus_mastering(const EFI_HANDLE* handles, UINTN count) {
  for (UINTN i = 0; i < count; ++i) {
    EFI_PCI_IO_PROTOCOL* pci_io = pci_io_of(handles[i]);
    if (pci_io == nullptr) continue;
    UINT16 class_word;
    if (!read_config_word(pci_io, pci_class_word_offset, &class_word)) continue;
    if (class_word != pci_class_pci_bridge) continue;
    UINT16 command;
    if (!read_config_word(pci_io, pci_command_offset, &command)) continue;
    if ((command & pci_command_bus_master) == 0) continue;
    command = static_cast<UINT16>(command & ~pci_command_bus_master);
    if (pci_io->Pci.Write(pci_io, EfiPciIoWidthUint16, pci_command_offset, 1, &command) !=
        EFI_SUCCESS) {
      log_message(MESSAGE_ERROR "Failed to disable PCI busmastering\n");
    }
  }
}

}  // namespace

void pci_bus_master_shutdown() {
  EFI_BOOT_SERVICES* boot_services = system_table->BootServices;

  UINTN size = 0;
  EFI_STATUS status = locate_handles<EFI_PCI_IO_PROTOCOL>(boot_services, &size, nullptr);
  if (status == EFI_SUCCESS || status == EFI_NOT_FOUND) return;  // no PCI I/O handles
  if (status != EFI_BUFFER_TOO_SMALL) {
    log_message(MESSAGE_ERROR "Failed to locate PCI I/O handles'\n");
    return;
  }

  void* buffer = nullptr;
  if (boot_services->allocate_pool(EfiLoaderData, size, &buffer) != EFI_SUCCESS) {
    log_message(MESSAGE_ERROR "Failed to allocate memory for 'pci_handle'\n");
    return;
  }
  auto* pci_handle = static_cast<EFI_HANDLE*>(buffer);

  status = locate_handles<EFI_PCI_IO_PROTOCOL>(boot_services, &size, pci_handle);
  if (status != EFI_SUCCESS) {
    log_message(MESSAGE_ERROR "Failed to locate PCI I/O handles'\n");
    boot_services->FreePool(pci_handle);
    return;
  }

  const UINTN count = size / sizeof(EFI_HANDLE);
  disconnect_devices_off_bus_zero(pci_handle, count);
  stop_bridge_bus_mastering(pci_handle, count);
  boot_services->FreePool(pci_handle);
}
