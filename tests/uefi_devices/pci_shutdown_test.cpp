// PCI bus-master shutdown: which devices lose their drivers, which bridges stop mastering
// the bus, and how a missing or failing PCI I/O layer is reported.
#include "uefi_stub/io/pci_shutdown.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/fake_uefi/fake_firmware.h"
#include "tests/fake_uefi/pci_io.h"

namespace {

// Sets up fake PCI functions, runs pci_bus_master_shutdown once over them and checks the drivers
// disconnected, the command words left behind and the messages printed. The shutdown makes two
// passes over one list of handles: the first disconnects drivers, the second clears bus mastering
// on bridges. The tests hold it to that order, to going on after a device that fails, and to
// returning the handle list to the pool. This helper tells whether a device's handle was
// disconnected at least once.
bool was_disconnected(const fake_firmware& firmware, const fake_pci_device& device) {
  return std::count(firmware.disconnected.begin(), firmware.disconnected.end(), device.handle) > 0;
}

TEST(PciShutdown, DisconnectsDevicesOffBusZeroAndStopsBridges) {
  struct {
    const char* name;
    UINTN bus;
    // class_word holds the base class in its high byte and the subclass in its low byte: 0x0604 is
    // a PCI-to-PCI bridge and 0x0300 a VGA display. In command, bit 2 (0x0004) is bus mastering,
    // so 0x0107 becomes 0x0103 and 0xffff becomes 0xfffb.
    uint16_t class_word, command;
    bool location_fails;
    // Configuration offsets whose reads fail: 0x0a is the class word and 0x04 the command word.
    // Without the class, a device is left alone by both passes.
    std::vector<UINT32> failing_reads;
    bool disconnected;
    uint16_t command_after;
    // Number of configuration writes. A bridge that is not mastering must get none, not a write of
    // the same value.
    size_t writes;
  } cases[] = {
      {"network card on bus 0", 0, 0x0200, 0x0007, false, {}, false, 0x0007, 0},
      {"network card on bus 1", 1, 0x0200, 0x0007, false, {}, true, 0x0007, 0},
      {"VGA display on bus 1", 1, 0x0300, 0x0007, false, {}, false, 0x0007, 0},
      {"other display on bus 1", 1, 0x0380, 0x0007, false, {}, true, 0x0007, 0},
      {"bridge on bus 0 mastering", 0, 0x0604, 0x0107, false, {}, false, 0x0103, 1},
      {"bridge on bus 0 not mastering", 0, 0x0604, 0x0003, false, {}, false, 0x0003, 0},
      {"bridge on bus 2 mastering", 2, 0x0604, 0xffff, false, {}, true, 0xfffb, 1},
      {"device in another segment, bus 3", 3, 0x0c03, 0x0006, false, {}, true, 0x0006, 0},
      {"no location: keeps its driver", 1, 0x0200, 0x0007, true, {}, false, 0x0007, 0},
      {"no location: bridge still stopped", 1, 0x0604, 0x0007, true, {}, false, 0x0003, 1},
      {"class unreadable", 1, 0x0604, 0x0007, false, {0x0a}, false, 0x0007, 0},
      {"command unreadable", 0, 0x0604, 0x0007, false, {0x04}, false, 0x0007, 0},
  };
  fake_firmware firmware;
  // Filled in the order of cases, so index i names the same device in both when the results are
  // checked.
  std::vector<fake_pci_device*> devices;
  for (const auto& c : cases) {
    fake_pci_device& device = add_pci_device(firmware, c.bus, c.class_word, c.command);
    device.location_fails = c.location_fails;
    device.failing_reads.insert(c.failing_reads.begin(), c.failing_reads.end());
    // Only one case uses bus 3, so the bus number serves to pick the device that sits in the other
    // segment.
    if (c.bus == 3) device.segment = 1;
    devices.push_back(&device);
  }
  // A single call handles all the devices together, so one that fails or is skipped must not
  // change the result of its neighbours.
  pci_bus_master_shutdown();

  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    const fake_pci_device& device = *devices[i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(was_disconnected(firmware, device), c.disconnected);
    EXPECT_EQ(device.word(0x04), c.command_after);
    EXPECT_EQ(device.writes.size(), c.writes);
    EXPECT_EQ(device.bad_accesses, 0u);
  }
  // Every disconnection comes before the first bridge is written.
  const std::vector<std::string> calls = firmware.trace_names();
  const auto first_write = std::find(calls.begin(), calls.end(), "PciWrite");
  // Without a write in the trace, the search on the next line would start at the end and pass
  // without proving anything.
  EXPECT_NE(first_write, calls.end());
  EXPECT_TRUE(std::find(first_write, calls.end(), "DisconnectController") == calls.end());
  EXPECT_TRUE(firmware.console_chunks.empty());
  EXPECT_TRUE(firmware.pool.empty());
  EXPECT_EQ(firmware.bad_frees, 0u);
}

TEST(PciShutdown, RefusedBridgeWriteIsReportedPerBridgeAndTheWalkGoesOn) {
  fake_firmware firmware;
  fake_pci_device& first = add_pci_device(firmware, 0, 0x0604, 0x0007);
  fake_pci_device& second = add_pci_device(firmware, 1, 0x0604, 0x0007);
  fake_pci_device& third = add_pci_device(firmware, 0, 0x0604, 0x0006);
  // Two of the three bridges refuse the write, so the message is expected twice, and the third
  // must still go from 0x0006 to 0x0002.
  first.write_status = EFI_DEVICE_ERROR;
  second.write_status = EFI_DEVICE_ERROR;
  pci_bus_master_shutdown();
  EXPECT_EQ(firmware.console_lines(),
            "EFI stub: ERROR: Failed to disable PCI busmastering\n"
            "EFI stub: ERROR: Failed to disable PCI busmastering\n");
  // The refused write is recorded as well: exactly one attempt at offset 0x04, with 0x0007 less
  // the bus-master bit, and no retry.
  EXPECT_EQ(first.writes, (std::vector<std::pair<UINT32, UINT16>>{{0x04, 0x0003}}));
  EXPECT_EQ(third.word(0x04), 0x0002);
  EXPECT_TRUE(firmware.pool.empty());
}

// A handle that claims PCI I/O with a null interface is passed over in both passes.
TEST(PciShutdown, NullInterfaceIsSkipped) {
  fake_firmware firmware;
  // Added before the bridge, so the tests on the bridge below also show that the walk goes on past
  // the null interface.
  EFI_HANDLE empty = firmware.add_handle();
  firmware.install(empty, EFI_PCI_IO_PROTOCOL::guid, nullptr);
  fake_pci_device& bridge = add_pci_device(firmware, 1, 0x0604, 0x0007);
  pci_bus_master_shutdown();
  EXPECT_EQ(firmware.disconnected, std::vector<EFI_HANDLE>{bridge.handle});
  EXPECT_EQ(bridge.word(0x04), 0x0003);
  EXPECT_TRUE(firmware.pool.empty());
}

TEST(PciShutdown, HandleListingFailures) {
  // The size query and the listing are the first and second LocateHandle calls.
  struct {
    const char* name;
    bool with_device;
    // An empty optional leaves the answer to the fake. EFI_SUCCESS therefore has to be a real
    // value here: a size query that succeeds means there is nothing to list, and the shutdown ends
    // silently.
    std::optional<EFI_STATUS> size_answer;
    std::optional<EFI_STATUS> listing_answer;
    bool allocation_refused;
    std::string message;
    // Pool requests made, refused ones included: 0 when the size query already ends the work, 1
    // once room for the handles was asked for.
    size_t allocations;
  } cases[] = {
      {"no PCI I/O handles", false, std::nullopt, std::nullopt, false, "", 0},
      {"size query answers success", true, EFI_SUCCESS, std::nullopt, false, "", 0},
      {"size query refused", true, EFI_DEVICE_ERROR, std::nullopt, false,
       "EFI stub: ERROR: Failed to locate PCI I/O handles'\n", 0},
      {"size query warns", true, 1, std::nullopt, false,
       "EFI stub: ERROR: Failed to locate PCI I/O handles'\n", 0},
      {"no room for the handles", true, std::nullopt, std::nullopt, true,
       "EFI stub: ERROR: Failed to allocate memory for 'pci_handle'\n", 1},
      {"second listing refused", true, std::nullopt, EFI_DEVICE_ERROR, false,
       "EFI stub: ERROR: Failed to locate PCI I/O handles'\n", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_firmware firmware;
    fake_pci_device* device = c.with_device ? &add_pci_device(firmware, 1, 0x0604, 0x0007) : nullptr;
    if (c.size_answer) firmware.fail(service::LocateHandle, 1, *c.size_answer);
    if (c.listing_answer) firmware.fail(service::LocateHandle, 2, *c.listing_answer);
    if (c.allocation_refused) firmware.fail(service::allocate_pool, 1, EFI_OUT_OF_RESOURCES);
    pci_bus_master_shutdown();
    EXPECT_EQ(firmware.console_lines(), c.message);
    EXPECT_EQ(firmware.pool_requests.size(), c.allocations);
    EXPECT_TRUE(firmware.pool.empty());
    EXPECT_TRUE(firmware.disconnected.empty());
    // Whichever step failed, no bridge may have been touched, so the command word keeps its
    // bus-master bit.
    if (device != nullptr) {
      EXPECT_EQ(device->word(0x04), 0x0007);
    }
  }
}

}  // namespace
