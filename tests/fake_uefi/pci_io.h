// One PCI function behind PCI I/O: a 64-byte configuration header and its location, on a
// handle of its own. It may not know its location, fail to read chosen offsets, or refuse
// every write; any access other than one 16-bit word is counted as a fault of the caller.
#pragma once

#include <set>
#include <utility>
#include <vector>

#include "uefi_stub/firmware/efi.h"

class fake_firmware;

struct fake_pci_device {
  EFI_PCI_IO_PROTOCOL protocol{};  // first: the protocol pointer is the object
  fake_firmware* firmware = nullptr;
  EFI_HANDLE handle = nullptr;
  UINTN segment = 0, bus = 0, device = 0, function = 0;
  uint8_t config[64] = {};
  bool location_fails = false;
  std::set<UINT32> failing_reads;  // configuration offsets whose reads fail
  EFI_STATUS write_status = EFI_SUCCESS;
  std::vector<std::pair<UINT32, UINT16>> writes;  // offset, value (refused ones too)
  unsigned bad_accesses = 0;

  uint16_t word(UINT32 offset) const {
    return static_cast<uint16_t>(config[offset] | config[offset + 1] << 8);
  }
  void set_word(UINT32 offset, uint16_t value) {
    config[offset] = static_cast<uint8_t>(value);
    config[offset + 1] = static_cast<uint8_t>(value >> 8);
  }
};

// A device with the given class word (offset 0x0a) and command word (0x04); its device
// number counts the devices made so far.
fake_pci_device& add_pci_device(fake_firmware& firmware, UINTN bus, uint16_t class_word,
                                uint16_t command);
