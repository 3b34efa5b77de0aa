// hand_over_to_kernel end to end against the fake firmware: the tree the kernel gets, the
// exit and the virtual map, and every failure path with what it gives back.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/uefi_spine/spine_machine.h"
#include "tests/uefi_spine/spine_steps.h"
#include "tests/uefi_spine/tree_helpers.h"
#include "uefi_stub/handover/cpu_checks.h"
#include "uefi_stub/handover/cpu_registers.h"
#include "uefi_stub/handover/handover.h"
#include "uefi_stub/handover/handover_cache.h"
#include "uefi_stub/memory/memory_map.h"
#include "uefi_stub/text/boot_options.h"

namespace {

// Drives hand_over_to_kernel against a scripted firmware and checks what it leaves behind on
// success and on failure. Tests plan failures on a spine_firmware and set the outcome of the dtb=
// load in the global steps, then run the handover through runs_into_kernel, which tells an entry
// into the kernel from a return with a status. On entry, steps holds the destination and the
// tree's address and size, and the tree is read back from there. The looping tests build a new
// firmware and clear steps per case, before the case is arranged, so that no case sees another's
// state.
constexpr uint32_t kernel_destination = 0x40208000;

// Device tree numbers are big-endian, so the lowest byte goes to the last index and the loop walks
// backwards: 0x40208000 becomes 00 00 00 00 40 20 80 00.
std::vector<uint8_t> be64(uint64_t value) {
  std::vector<uint8_t> bytes(8);
  for (int i = 7; i >= 0; --i, value >>= 8) bytes[i] = uint8_t(value);
  return bytes;
}

// Cuts the pointer to 32 bits. The way back through at() gives the same pointer only for memory
// below 4 GiB, so objects whose addresses are compared or followed this way must lie there.
uint32_t address_of(const void* p) { return uint32_t(reinterpret_cast<uintptr_t>(p)); }
const void* at(uint32_t address) { return reinterpret_cast<const void*>(uintptr_t(address)); }

class HandOver : public ::testing::Test {
 protected:
  void SetUp() override {
    steps = {};
    host_cpu = {};
    host_cpu.cpsr = 0x600001d3;
    host_cpu.sctlr = 0x00c5187d;
    cpu_mode_record_pointer = &cpu_record;
    cpu_record = {};
  }
  // Publishes a copy of a tree as the firmware's own.
  const void* publish_firmware_tree(const std::vector<uint8_t>& bytes) {
    void* copy = firmware.firmware_memory(bytes.size());
    std::memcpy(copy, bytes.data(), bytes.size());
    firmware.install_table_directly(EFI_DTB_TABLE_GUID, copy);
    return copy;
  }
  bool hand_over(const char* command_line, EFI_STATUS* status) {
    return runs_into_kernel(
        [&] {
          return hand_over_to_kernel(firmware.image_handle, &firmware.loaded_image,
                                     kernel_destination, command_line,
                                     &exit_called);
        },
        status);
  }
  const memory_map_record* published_map() const {
    return static_cast<const memory_map_record*>(firmware.config_table(memory_map_table_guid));
  }
  std::vector<EFI_MEMORY_DESCRIPTOR> published_descriptors() const {
    std::vector<EFI_MEMORY_DESCRIPTOR> list;
    const memory_map_record* map = published_map();
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(map) + sizeof(memory_map_record);
    for (uint32_t offset = 0; offset + map->DescriptorSize <= map->MemoryMapSize;
         offset += map->DescriptorSize) {
      EFI_MEMORY_DESCRIPTOR d;
      std::memcpy(&d, bytes + offset, sizeof d);
      list.push_back(d);
    }
    return list;
  }

  spine_machine firmware;
  cpu_mode_record cpu_record{};
  bool exit_called = true;  // hand_over_to_kernel must always write it
};

TEST_F(HandOver, KernelGetsTheFirmwareTreeWithTheFinalMap) {
  for (unsigned stale_keys : {0u, 1u}) {
    SCOPED_TRACE(stale_keys ? "after one stale key" : "first key accepted");
    spine_machine f;
    steps = {};
    cpu_mode_record_pointer = &cpu_record;  // the new firmware started the stub afresh
    std::vector<uint8_t> source = make_source_tree(3, "from the firmware");
    void* firmware_tree = f.firmware_memory(source.size());
    std::memcpy(firmware_tree, source.data(), source.size());
    f.install_table_directly(EFI_DTB_TABLE_GUID, firmware_tree);
    f.map_changes_before_exit = stale_keys;
    host_data_cache_cleans = 0;

    EFI_STATUS status = 0;
    ASSERT_TRUE(runs_into_kernel(
        [&] {
          return hand_over_to_kernel(f.image_handle, &f.loaded_image, kernel_destination,
                                     "console=ttyAMA0 root=/dev/vda",
                                     &exit_called);
        },
        &status))
        << std::hex << status << f.console_bytes();
    EXPECT_TRUE(f.exited);
    EXPECT_EQ(f.calls_after_exit, 0u);
    EXPECT_EQ(steps.kernel_destination, kernel_destination);

    const void* tree = at(steps.new_tree);
    ASSERT_TRUE(tree_header_ok(tree));
    EXPECT_EQ(steps.new_tree_size, tree_totalsize(tree));
    EXPECT_LT(steps.new_tree_size, 0x2000u);
    EXPECT_EQ(reservation_count(tree), 0);
    EXPECT_EQ(read_string_property(tree, "/chosen", "bootargs"),
              std::string("console=ttyAMA0 root=/dev/vda\0", 30));
    EXPECT_EQ(read_string_property(tree, "/", "model"), std::string("source board\0", 13));
    EXPECT_EQ(read_property(tree, "/chosen", "kavro,uefi-system-table"),
              be64(address_of(f.table)));
    const auto* map = static_cast<const memory_map_record*>(f.config_table(memory_map_table_guid));
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(read_property(tree, "/chosen", "kavro,uefi-mmap-start"),
              be64(address_of(map) + 24));
    EXPECT_EQ(read_u32_property(tree, "/chosen", "kavro,uefi-mmap-size"), map->MemoryMapSize);
    EXPECT_EQ(map->MemoryMapSize, f.regions.size() * f.descriptor_size);
    EXPECT_EQ(read_u32_property(tree, "/chosen", "kavro,uefi-mmap-desc-size"), 48u);
    EXPECT_EQ(read_u32_property(tree, "/chosen", "kavro,uefi-mmap-desc-ver"), 1u);
    // The firmware's own tree and its table are untouched.
    EXPECT_EQ(std::memcmp(firmware_tree, source.data(), source.size()), 0);
    EXPECT_EQ(f.config_table(EFI_DTB_TABLE_GUID), firmware_tree);

    // The runtime regions, as the map says, went to SetVirtualAddressMap with their new
    // addresses: the code region 4 KiB into a frame, the 2 MiB data region on 2 MiB, the
    // register page behind it.
    ASSERT_EQ(f.virtual_map_calls.size(), 1u);
    const auto& call = f.virtual_map_calls[0];
    EXPECT_EQ(call.descriptor_size, 48u);
    EXPECT_EQ(call.descriptor_version, 1u);
    ASSERT_EQ(call.map_size, 3 * 48u);
    const uint64_t expected_virtual[] = {0x20001000, 0x20200000, 0x20400000};
    for (int i = 0; i < 3; ++i) {
      EFI_MEMORY_DESCRIPTOR d;
      std::memcpy(&d, call.descriptors.data() + i * 48, sizeof d);
      EXPECT_EQ(d.VirtualStart, expected_virtual[i]) << i;
      EXPECT_EQ(d.PhysicalStart, f.fixed_regions[i].start);
    }
    EXPECT_EQ(f.trace.back().name, "step:enter_from_uefi_stub");
    // The records the kernel reads with its caches off were written back first, once.
    EXPECT_EQ(steps.cache_cleans_at_entry, 1u);
    // The processor state at exit was recorded after the map was set.
    EXPECT_EQ(cpu_record.exit_cpsr, host_cpu.cpsr);
    EXPECT_EQ(cpu_record.exit_sctlr, host_cpu.sctlr);
    const std::string& text = f.console_bytes();
    EXPECT_NE(text.find("EFI stub: Using DTB from configuration table\r\n"), std::string::npos);
    EXPECT_NE(text.find("EFI stub: Exiting boot services...\r\n"), std::string::npos);
    EXPECT_EQ(text.find("ERROR"), std::string::npos);
  }
}

TEST_F(HandOver, VirtualMapRefusedOrNotWanted) {
  {
    SCOPED_TRACE("SetVirtualAddressMap fails");
    firmware.fail(service::SetVirtualAddressMap, 1, EFI_UNSUPPORTED);
    EFI_STATUS status = 0;
    ASSERT_TRUE(hand_over("", &status));
    for (const auto& d : published_descriptors()) {
      EXPECT_EQ(d.VirtualStart, (d.Attribute & EFI_MEMORY_RUNTIME) ? ~uint64_t(0) : 0u);
    }
  }
  {
    SCOPED_TRACE("novamap");
    spine_machine f;
    steps = {};
    opt_novamap = 1;
    EFI_STATUS status = 0;
    const size_t blocks_before = f.pool.size();
    ASSERT_TRUE(runs_into_kernel(
        [&] {
          return hand_over_to_kernel(f.image_handle, &f.loaded_image, kernel_destination,
                                     "",
                                     &exit_called);
        },
        &status));
    EXPECT_TRUE(f.virtual_map_calls.empty());
    // Only the published map was taken from pool: no runtime descriptor buffer.
    EXPECT_EQ(f.pool.size(), blocks_before + 1);
    const auto* map = static_cast<const memory_map_record*>(f.config_table(memory_map_table_guid));
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(map) + 24;
    for (uint32_t offset = 0; offset < map->MemoryMapSize; offset += map->DescriptorSize) {
      EFI_MEMORY_DESCRIPTOR d;
      std::memcpy(&d, bytes + offset, sizeof d);
      if (d.Attribute & EFI_MEMORY_RUNTIME) EXPECT_EQ(d.VirtualStart, d.PhysicalStart);
    }
  }
}

// A firmware whose size query leaves stride and version unreported (as the definition of
// GetMemoryMap allows): SetVirtualAddressMap still gets the final map's, which the copies
// have, and the kernel keeps its runtime services at the virtual addresses the map shows.
TEST_F(HandOver, TheVirtualMapHasTheFinalMapsStrideAndVersion) {
  firmware.size_query_reports_stride = false;
  firmware.descriptor_size = 56;
  EFI_STATUS status = 0;
  ASSERT_TRUE(hand_over("", &status)) << firmware.console_bytes();
  ASSERT_EQ(firmware.virtual_map_calls.size(), 1u);
  const auto& call = firmware.virtual_map_calls[0];
  EXPECT_EQ(call.descriptor_size, 56u);
  EXPECT_EQ(call.descriptor_version, EFI_MEMORY_DESCRIPTOR_VERSION);
  EXPECT_EQ(call.map_size, 3 * 56u);
  const uint64_t expected_virtual[] = {0x20001000, 0x20200000, 0x20400000};
  for (int i = 0; i < 3; ++i) {
    EFI_MEMORY_DESCRIPTOR d;
    std::memcpy(&d, call.descriptors.data() + i * 56, sizeof d);
    EXPECT_EQ(d.PhysicalStart, firmware.fixed_regions[i].start);
    EXPECT_EQ(d.VirtualStart, expected_virtual[i]) << i;
  }
  unsigned runtime = 0;
  for (const auto& d : published_descriptors()) {
    if ((d.Attribute & EFI_MEMORY_RUNTIME) == 0) continue;
    EXPECT_EQ(d.VirtualStart, expected_virtual[runtime++]);
  }
  EXPECT_EQ(runtime, 3u);
}

TEST_F(HandOver, TreeSources) {
  const std::vector<uint8_t> file_tree = make_source_tree(0, "from the file");
  std::vector<uint8_t> broken = make_source_tree(0, "broken");
  broken[3] = 0;  // magic
  struct source_case {
    const char* name;
    std::function<void(spine_machine&)> arrange;
    const char* command_line;
    const char* expected_model;  // null: a generated tree
    std::vector<std::string> messages;
    bool load_attempted;
    bool file_kept;
  };
  const source_case cases[] = {
      {"a dtb= file with Secure Boot off (no variable)",
       [&](spine_machine&) {
         steps.dtb_status = EFI_SUCCESS;
         steps.dtb_bytes = file_tree;
       },
       "dtb=board.dtb", "source board", {"Using DTB from command line"}, true, true},
      {"Secure Boot on: the file is not read and the firmware tree is used",
       [&](spine_machine& f) {
         steps.dtb_status = EFI_SUCCESS;
         steps.dtb_bytes = file_tree;
         f.set_variable(u"SecureBoot", EFI_GLOBAL_VARIABLE, 6, {1});
         f.set_variable(u"SetupMode", EFI_GLOBAL_VARIABLE, 6, {0});
         std::vector<uint8_t> own = make_source_tree(0, "fw");
         void* copy = f.firmware_memory(own.size());
         std::memcpy(copy, own.data(), own.size());
         f.install_table_directly(EFI_DTB_TABLE_GUID, copy);
       },
       "x dtb=board.dtb", "source board",
       {"ERROR: Ignoring DTB from command line.", "Using DTB from configuration table"}, false,
       false},
      {"Secure Boot state unknown: no file, nothing from the firmware: generated",
       [&](spine_machine& f) {
         steps.dtb_status = EFI_SUCCESS;
         f.set_variable(u"SecureBoot", EFI_GLOBAL_VARIABLE, 6, {1, 1});
       },
       "dtb=board.dtb", nullptr,
       {"ERROR: Could not determine UEFI Secure Boot status.",
        "ERROR: Ignoring DTB from command line.", "Generating empty DTB"},
       false, false},
      {"a firmware tree with a broken header is ignored",
       [&](spine_machine& f) {
         void* copy = f.firmware_memory(broken.size());
         std::memcpy(copy, broken.data(), broken.size());
         f.install_table_directly(EFI_DTB_TABLE_GUID, copy);
       },
       "", nullptr,
       {"ERROR: Invalid header detected on UEFI supplied FDT, ignoring ...",
        "Generating empty DTB"},
       true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    spine_machine f;
    steps = {};
    c.arrange(f);
    EFI_STATUS status = 0;
    ASSERT_TRUE(runs_into_kernel(
        [&] {
          return hand_over_to_kernel(f.image_handle, &f.loaded_image, kernel_destination,
                                     c.command_line,
                                     &exit_called);
        },
        &status))
        << f.console_bytes();
    const void* tree = at(steps.new_tree);
    if (c.expected_model != nullptr) {
      EXPECT_EQ(read_string_property(tree, "/", "model"), std::string(c.expected_model) + '\0');
    } else {
      EXPECT_EQ(read_u32_property(tree, "/", "#address-cells"), 2u);
      EXPECT_EQ(read_u32_property(tree, "/", "#size-cells"), 2u);
    }
    size_t from = 0;
    for (const auto& message : c.messages) {
      const size_t found = f.console_bytes().find("EFI stub: " + message + "\r\n", from);
      EXPECT_NE(found, std::string::npos) << message << " in\n" << f.console_bytes();
      if (found != std::string::npos) from = found;
    }
    EXPECT_EQ(f.traced("step:load_files_from_option"), c.load_attempted ? 1u : 0u);
    // A loaded file stays for the kernel: 1 page of it and 512 of the new tree.
    EXPECT_EQ(f.allocated_pages(EfiLoaderData), c.file_kept ? 513u : 512u);
  }
}

TEST_F(HandOver, FailuresGiveBackWhatTheStepTook) {
  const std::vector<uint8_t> good = make_source_tree(0, "file");
  std::vector<uint8_t> bad_header(64, 0x11);
  const std::vector<uint8_t> truncated(good.begin(), good.end() - 8);
  struct failure_case {
    const char* name;
    std::function<void(spine_machine&)> arrange;
    EFI_STATUS status;
    std::vector<std::string> errors;
  };
  const std::string last = "Failed to update FDT and exit boot services";
  const failure_case cases[] = {
      {"the runtime buffer's size query", [](spine_machine& f) {
         f.fail(service::GetMemoryMap, 1, EFI_SUCCESS);
       }, EFI_LOAD_ERROR, {"Unable to retrieve UEFI memory map.", last}},
      {"the runtime buffer's allocation", [](spine_machine& f) {
         f.fail(service::allocate_pool, 1, EFI_OUT_OF_RESOURCES);
       }, EFI_OUT_OF_RESOURCES, {"Unable to retrieve UEFI memory map.", last}},
      {"loading the dtb= file", [](spine_machine&) { steps.dtb_status = EFI_DEVICE_ERROR; },
       EFI_LOAD_ERROR, {"Failed to load device tree!", last}},
      {"the new tree's pages", [](spine_machine& f) {
         f.fail(service::AllocatePages, 1, EFI_OUT_OF_RESOURCES);
       }, EFI_LOAD_ERROR, {"Unable to allocate memory for new device tree.", last}},
      {"a dtb= file with a bad header", [&](spine_machine&) {
         steps.dtb_status = EFI_SUCCESS;
         steps.dtb_bytes = bad_header;
       }, EFI_LOAD_ERROR,
       {"Device Tree header not valid!", "Unable to construct new device tree.", last}},
      {"a dtb= file shorter than its totalsize", [&](spine_machine&) {
         steps.dtb_status = EFI_SUCCESS;
         steps.dtb_bytes = truncated;
       }, EFI_LOAD_ERROR,
       {"Truncated device tree! foo!", "Unable to construct new device tree.", last}},
      {"the final map cannot be fetched", [&](spine_machine& f) {
         steps.dtb_status = EFI_SUCCESS;
         steps.dtb_bytes = good;
         f.fail(service::allocate_pool, 2, EFI_OUT_OF_RESOURCES);
       }, EFI_LOAD_ERROR, {"Exit boot services failed.", last}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    spine_machine f;
    steps = {};
    void* firmware_tree = f.firmware_memory(good.size());
    std::memcpy(firmware_tree, good.data(), good.size());
    f.install_table_directly(EFI_DTB_TABLE_GUID, firmware_tree);
    c.arrange(f);
    EFI_STATUS status = 0;
    exit_called = true;
    ASSERT_FALSE(runs_into_kernel(
        [&] {
          return hand_over_to_kernel(f.image_handle, &f.loaded_image, kernel_destination,
                                     "dtb=x",
                                     &exit_called);
        },
        &status));
    EXPECT_EQ(status, c.status);
    std::string errors;
    for (size_t at = f.console_bytes().find("ERROR: "); at != std::string::npos;
         at = f.console_bytes().find("ERROR: ", at + 1)) {
      errors += f.console_bytes().substr(at + 7, f.console_bytes().find("\r\n", at) - at - 7) + "|";
    }
    std::string expected;
    for (const auto& e : c.errors) expected += e + "|";
    EXPECT_EQ(errors, expected);
    // Nothing of the step is left: no pool block, no page, no table of its own.
    EXPECT_TRUE(f.pool.empty());
    EXPECT_EQ(f.allocated_pages(EfiLoaderData), 0u);
    EXPECT_EQ(f.config_table(memory_map_table_guid), nullptr);
    EXPECT_EQ(f.config_table(EFI_DTB_TABLE_GUID), firmware_tree);
    EXPECT_EQ(f.bad_frees, 0u);
    EXPECT_FALSE(f.exited);
    EXPECT_FALSE(exit_called);
  }
}

TEST_F(HandOver, FailureAfterExitBootServicesWasCalledTouchesNothing) {
  for (unsigned changes : {2u, 1u}) {
    spine_machine f;
    steps = {};
    f.map_changes_before_exit = changes;
    if (changes == 1) f.fail(service::ExitBootServices, 2, EFI_DEVICE_ERROR);
    SCOPED_TRACE(changes == 2 ? "refused twice" : "retry refused otherwise");
    EFI_STATUS status = 0;
    exit_called = false;
    ASSERT_FALSE(runs_into_kernel(
        [&] {
          return hand_over_to_kernel(f.image_handle, &f.loaded_image, kernel_destination,
                                     "",
                                     &exit_called);
        },
        &status));
    EXPECT_EQ(status, EFI_LOAD_ERROR);
    EXPECT_TRUE(exit_called);
    EXPECT_EQ(f.trace.back().name, "ExitBootServices");
    // No message after the exit attempt, nothing freed or withdrawn.
    const std::string tail = "EFI stub: Exiting boot services...\r\n";
    ASSERT_GE(f.console_bytes().size(), tail.size());
    EXPECT_EQ(f.console_bytes().substr(f.console_bytes().size() - tail.size()), tail);
    EXPECT_EQ(f.console_bytes().find("ERROR"), std::string::npos);
    EXPECT_EQ(f.allocated_pages(EfiLoaderData), 512u);
    EXPECT_NE(f.config_table(memory_map_table_guid), nullptr);
  }
}

}  // namespace
