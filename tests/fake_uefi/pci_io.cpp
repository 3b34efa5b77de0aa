#include "tests/fake_uefi/pci_io.h"

#include <cstring>

#include "tests/fake_uefi/fake_firmware.h"

namespace {

fake_pci_device& device_of(EFI_PCI_IO_PROTOCOL* protocol) {
  return *reinterpret_cast<fake_pci_device*>(protocol);
}

// The only configuration access the stub makes: one 16-bit word inside the space.
bool one_word_in_config(fake_pci_device& device, EFI_PCI_IO_PROTOCOL_WIDTH width, UINT32 offset,
                        UINTN count) {
  if (width == EfiPciIoWidthUint16 && count == 1 && offset + 2 <= sizeof device.config) {
    return true;
  }
  ++device.bad_accesses;
  return false;
}

EFI_STATUS pci_read(EFI_PCI_IO_PROTOCOL* protocol, EFI_PCI_IO_PROTOCOL_WIDTH width, UINT32 offset,
                    UINTN count, void* buffer) {
  fake_pci_device& device = device_of(protocol);
  EFI_STATUS status = EFI_SUCCESS;
  if (device.firmware->enter(service::PciRead, &status)) return status;
  if (!one_word_in_config(device, width, offset, count)) return EFI_INVALID_PARAMETER;
  if (device.failing_reads.count(offset) != 0) return EFI_DEVICE_ERROR;
  const uint16_t value = device.word(offset);
  std::memcpy(buffer, &value, sizeof value);
  return EFI_SUCCESS;
}

EFI_STATUS pci_write(EFI_PCI_IO_PROTOCOL* protocol, EFI_PCI_IO_PROTOCOL_WIDTH width, UINT32 offset,
                     UINTN count, void* buffer) {
  fake_pci_device& device = device_of(protocol);
  EFI_STATUS status = EFI_SUCCESS;
  if (device.firmware->enter(service::PciWrite, &status)) return status;
  if (!one_word_in_config(device, width, offset, count)) return EFI_INVALID_PARAMETER;
  uint16_t value;
  std::memcpy(&value, buffer, sizeof value);
  device.writes.push_back({offset, value});
  if (device.write_status != EFI_SUCCESS) return device.write_status;
  device.set_word(offset, value);
  return EFI_SUCCESS;
}

EFI_STATUS get_location(EFI_PCI_IO_PROTOCOL* protocol, UINTN* segment, UINTN* bus,
                        UINTN* device_number, UINTN* function) {
  fake_pci_device& device = device_of(protocol);
  EFI_STATUS status = EFI_SUCCESS;
  if (device.firmware->enter(service::GetLocation, &status)) return status;
  if (device.location_fails) return EFI_DEVICE_ERROR;
  *segment = device.segment;
  *bus = device.bus;
  *device_number = device.device;
  *function = device.function;
  return EFI_SUCCESS;
}

}  // namespace

fake_pci_device& add_pci_device(fake_firmware& firmware, UINTN bus, uint16_t class_word,
                                uint16_t command) {
  UINTN earlier = 0;
  for (const auto& entry : firmware.handles) {
    for (const auto& protocol : entry->protocols) earlier += protocol.first == EFI_PCI_IO_PROTOCOL::guid;
  }
  fake_pci_device& device = firmware.keep(std::make_unique<fake_pci_device>());
  device.firmware = &firmware;
  device.bus = bus;
  device.device = earlier + 1;
  device.set_word(0x0a, class_word);
  device.set_word(0x04, command);
  device.protocol.Pci.Read = pci_read;
  device.protocol.Pci.Write = pci_write;
  device.protocol.GetLocation = get_location;
  device.handle = firmware.add_handle();
  firmware.install(device.handle, EFI_PCI_IO_PROTOCOL::guid, &device.protocol);
  return device;
}
