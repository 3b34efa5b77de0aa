// The UEFI entry and the boot sequence against the fake firmware, with the stub's real
// command line, options, kernel area, processor checks, Secure Boot state and memory layer;
// the steps of graphics, TPM log, initial RAM disk, seed and file loading are stand-ins.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/uefi_spine/spine_machine.h"
#include "tests/uefi_spine/spine_steps.h"
#include "tests/uefi_spine/tree_helpers.h"
#include "uefi_stub/boot_sequence.h"
#include "uefi_stub/display/display_info.h"
#include "uefi_stub/firmware/system_table.h"
#include "uefi_stub/handover/cpu_checks.h"
#include "uefi_stub/handover/cpu_registers.h"
#include "uefi_stub/memory/memory_map.h"
#include "uefi_stub/text/boot_options.h"
#include "uefi_stub/text/console.h"

namespace {

const void* at(uint32_t address) { return reinterpret_cast<const void*>(uintptr_t(address)); }

// Index of the first call with this name, or calls.size() when there is none, so a missing call
// sorts after those that were made.
size_t position(const std::vector<std::string>& calls, const std::string& name) {
  return std::find(calls.begin(), calls.end(), name) - calls.begin();
}

class BootSequence : public ::testing::Test {
 protected:
  void SetUp() override {
    steps = {};
    host_cpu = {};
    host_cpu.cpsr = 0x600001d3;
    host_cpu.sctlr = 0x00c5187d;
    host_cpu.id_mmfr0 = 0x10201105;  // long descriptors: VMSA field 5
  }
  bool boot(spine_machine& f, EFI_STATUS* status) {
    return runs_into_kernel([&] { return boot_from_uefi(f.image_handle, f.table); }, status);
  }
  bool sequence(spine_machine& f, uint32_t kernel_destination, EFI_STATUS* status) {
    return runs_into_kernel(
        [&] {
          return run_boot_sequence(f.image_handle, &f.loaded_image, kernel_destination, "",
                                   &exit_called);
        },
        status);
  }
  bool exit_called = true;  // run_boot_sequence must always write it
};

TEST_F(BootSequence, WrongSignatureIsRefusedSilently) {
  spine_machine f;
  f.table->Hdr.Signature = (EFI_SYSTEM_TABLE_SIGNATURE << 32) | (EFI_SYSTEM_TABLE_SIGNATURE >> 32);
  system_table = nullptr;
  EFI_STATUS status = 0;
  EXPECT_FALSE(boot(f, &status));
  EXPECT_EQ(status, EFI_INVALID_PARAMETER);
  EXPECT_EQ(system_table, f.table);
  EXPECT_TRUE(f.trace.empty());
  EXPECT_EQ(f.console_bytes(), "");
}

TEST_F(BootSequence, BootReachesTheKernelWithTheOptionsAsBootargs) {
  spine_machine f;
  f.set_load_options("spine.efi console=ttyAMA0 efi=debug");
  f.add_graphics_handle();
  steps.unpacked_kernel_size = 0x1ffb000;  // fills its area to the last byte
  EFI_STATUS status = 0;
  ASSERT_TRUE(boot(f, &status)) << std::hex << status << "\n" << f.console_bytes();

  const void* tree = at(steps.new_tree);
  EXPECT_EQ(read_string_property(tree, "/chosen", "bootargs"),
            std::string("spine.efi console=ttyAMA0 efi=debug\0", 36));
  // The kernel area: 2 MiB boundary + 0x8000 inside RAM, 32 MiB kept from base + 0x3000.
  EXPECT_EQ((steps.kernel_destination - 0x8000) % 0x200000, 0u);
  EXPECT_GE(steps.kernel_destination, f.ram_base);
  EXPECT_EQ(message_threshold, debug_message_threshold);
  EXPECT_NE(f.console_bytes().find("EFI stub: Booting Kavro Kernel...\r\n"), std::string::npos);

  // The steps in their order, the initial RAM disk under its ceilings.
  const char* order[] = {"LocateHandle", "step:request_display_info_table",
                         "step:publish_tpm_event_log", "step:obtain_initrd",
                         "step:publish_random_seed", "ExitBootServices",
                         "step:enter_from_uefi_stub"};
  const std::vector<std::string> calls = f.trace_names();
  for (size_t i = 1; i < std::size(order); ++i) {
    EXPECT_LT(position(calls, order[i - 1]), position(calls, order[i])) << order[i];
  }
  EXPECT_EQ(steps.initrd_preferred_ceiling, 0xffffffffu);
  EXPECT_EQ(steps.initrd_absolute_ceiling, initrd_absolute_ceiling(steps.kernel_destination));

  // What stays published for the kernel.
  const auto* memreserve = static_cast<const memreserve_table*>(f.config_table(memreserve_table_guid));
  ASSERT_NE(memreserve, nullptr);
  EXPECT_EQ(memreserve->entry_room, 0u);
  EXPECT_EQ(memreserve->entry_count, 0u);
  EXPECT_EQ(memreserve->next_table, 0u);
  EXPECT_EQ(f.pool[const_cast<memreserve_table*>(memreserve)].type, EfiLoaderData);
  EXPECT_EQ(f.pool[const_cast<memreserve_table*>(memreserve)].size, 16u);
  EXPECT_NE(f.config_table(display_info_table_guid), nullptr);
  EXPECT_NE(f.config_table(cpu_mode_table_guid), nullptr);
  EXPECT_EQ(f.calls_after_exit, 0u);
}

TEST_F(BootSequence, EmptyLoadOptionsGiveNoBootargs) {
  spine_machine f;
  f.set_load_options("");
  EFI_STATUS status = 0;
  ASSERT_TRUE(boot(f, &status)) << f.console_bytes();
  bool found = true;
  read_property(at(steps.new_tree), "/chosen", "bootargs", &found);
  EXPECT_FALSE(found);
  // No graphics handle: no display record, and nothing said about it.
  EXPECT_EQ(f.traced("step:request_display_info_table"), 0u);
  EXPECT_EQ(f.config_table(display_info_table_guid), nullptr);
}

TEST_F(BootSequence, EntryFailures) {
  struct entry_case {
    const char* name;
    std::function<void(spine_machine&)> arrange;
    EFI_STATUS status;
    const char* error;  // the last error logged
  };
  const entry_case cases[] = {
      {"loaded image", [](spine_machine& f) { f.fail(service::HandleProtocol, 1, EFI_UNSUPPORTED); },
       EFI_UNSUPPORTED, "Failed to get loaded image protocol"},
      {"command line", [](spine_machine& f) { f.fail(service::allocate_pool, 1, EFI_OUT_OF_RESOURCES); },
       EFI_OUT_OF_RESOURCES, "getting command line via LOADED_IMAGE_PROTOCOL"},
      {"option parsing", [](spine_machine& f) { f.fail(service::allocate_pool, 2, EFI_DEVICE_ERROR); },
       EFI_DEVICE_ERROR, "Failed to parse options"},
      {"kernel area", [](spine_machine& f) { f.fail(service::AllocatePages, 1, EFI_NOT_FOUND); },
       EFI_NOT_FOUND, "Failed to relocate kernel"},
      // 32 MiB less 20 KiB fit from kernel_destination to the end of the kept area.
      {"kernel larger than its area", [](spine_machine&) {
         steps.unpacked_kernel_size = 0x1ffb001;
       }, EFI_LOAD_ERROR,
       "The unpacked kernel (0x1ffb001 bytes) does not fit in the 0x1ffb000 bytes reserved for it"},
      {"processor without long descriptors", [](spine_machine&) { host_cpu.id_mmfr0 = 4; },
       EFI_UNSUPPORTED, "This LPAE kernel is not supported by your CPU"},
      {"device tree step", [](spine_machine&) { steps.dtb_status = EFI_DEVICE_ERROR; },
       EFI_LOAD_ERROR, "Failed to update FDT and exit boot services"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    spine_machine f;
    steps = {};
    host_cpu.id_mmfr0 = 0x10201105;
    f.set_load_options("spine.efi root=/dev/vda");
    f.add_graphics_handle();
    c.arrange(f);
    EFI_STATUS status = 0;
    ASSERT_FALSE(boot(f, &status));
    EXPECT_EQ(status, c.status);
    const size_t last_error = f.console_bytes().rfind("ERROR: ");
    ASSERT_NE(last_error, std::string::npos);
    EXPECT_EQ(f.console_bytes().substr(last_error + 7), std::string(c.error) + "\r\n");
    // The kernel area is given back, and the display record before it.
    EXPECT_EQ(f.allocated_pages(EfiLoaderData), 0u);
    EXPECT_EQ(f.config_table(display_info_table_guid), nullptr);
    if (f.traced("step:free_display_info_table") != 0) {
      const std::vector<std::string> calls = f.trace_names();
      size_t last_free_pages = 0;
      for (size_t i = 0; i < calls.size(); ++i) {
        if (calls[i] == "FreePages") last_free_pages = i;
      }
      EXPECT_LT(position(calls, "step:free_display_info_table"), last_free_pages);
    }
    EXPECT_EQ(f.bad_frees, 0u);
    EXPECT_EQ(f.calls(service::ExitBootServices), 0u);
  }
}

TEST_F(BootSequence, ExitRefusedTwiceReturnsWithoutTouchingTheFirmware) {
  spine_machine f;
  f.set_load_options("spine.efi");
  f.add_graphics_handle();
  f.map_changes_before_exit = 2;
  EFI_STATUS status = 0;
  ASSERT_FALSE(boot(f, &status));
  EXPECT_EQ(status, EFI_LOAD_ERROR);
  // From the first ExitBootServices on, only the exit's own memory-map read and retry.
  const std::vector<std::string> calls = f.trace_names();
  const size_t first_exit = position(calls, "ExitBootServices");
  ASSERT_LT(first_exit, calls.size());
  for (size_t i = first_exit; i < calls.size(); ++i) {
    EXPECT_TRUE(calls[i] == "ExitBootServices" || calls[i] == "GetMemoryMap") << calls[i];
  }
  const std::string tail = "EFI stub: Exiting boot services...\r\n";
  EXPECT_EQ(f.console_bytes().substr(f.console_bytes().size() - tail.size()), tail);
  // The kernel area, the new tree and the published records stay as they were.
  EXPECT_EQ(f.allocated_pages(EfiLoaderData), (0x2000000u + 0x200000u) / 4096);
  EXPECT_NE(f.config_table(display_info_table_guid), nullptr);
  EXPECT_NE(f.config_table(memory_map_table_guid), nullptr);
}

TEST_F(BootSequence, OptionalStepsNeverStopTheBoot) {
  struct optional_case {
    const char* name;
    std::function<void(spine_machine&)> arrange;
    bool display_published;
    bool memreserve_published;
    bool memreserve_allocated;
    const char* error;
  };
  // In run_boot_sequence alone: pool block 1 and table 1 are the processor record, then the
  // display record (when graphics exist), then the memory reservation.
  const optional_case cases[] = {
      {"graphics set-up fails",
       [](spine_machine& f) {
         f.add_graphics_handle();
         steps.graphics_status = EFI_NOT_FOUND;
       },
       false, true, true, nullptr},
      {"graphics handle query answers success", [](spine_machine& f) {
         f.add_graphics_handle();
         f.fail(service::LocateHandle, 1, EFI_SUCCESS);
       }, false, true, true, nullptr},
      {"memory reservation cannot be allocated",
       [](spine_machine& f) { f.fail(service::allocate_pool, 2, EFI_OUT_OF_RESOURCES); }, false, false,
       false, "Failed to allocate memreserve entry!"},
      {"memory reservation cannot be published",
       [](spine_machine& f) { f.fail(service::install_configuration_table, 2, EFI_OUT_OF_RESOURCES); },
       false, false, true, "Failed to install memreserve config table!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    spine_machine f;
    steps = {};
    c.arrange(f);
    EFI_STATUS status = 0;
    ASSERT_TRUE(sequence(f, f.ram_base + 0x208000, &status)) << f.console_bytes();
    EXPECT_EQ(f.config_table(display_info_table_guid) != nullptr, c.display_published);
    EXPECT_EQ(f.config_table(memreserve_table_guid) != nullptr, c.memreserve_published);
    bool allocated = false;
    for (const auto& [block, info] : f.pool) allocated |= info.size == 16 && info.type == EfiLoaderData && block != cpu_mode_record_pointer;
    EXPECT_EQ(allocated, c.memreserve_allocated);
    if (c.error != nullptr) {
      EXPECT_NE(f.console_bytes().find(std::string("EFI stub: ERROR: ") + c.error + "\r\n"),
                std::string::npos);
    }
  }
}

TEST_F(BootSequence, RuntimePropertiesDecideTheVirtualMap) {
  struct properties_case {
    const char* name;
    bool table;
    uint32_t supported;
    uint8_t novamap_before;
    uint8_t novamap_after;
  };
  const properties_case cases[] = {
      {"no table: everything supported", false, 0, 0, 0},
      {"every service but SetVirtualAddressMap", true, 0x3fff & ~0x80u, 0, 1},
      {"SetVirtualAddressMap alone", true, 0x80, 0, 0},
      {"bits above the fourteen services do not count", true, 0xffffc000u, 0, 1},
      {"novamap from the command line stays", true, 0x3fff, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    spine_machine f;
    steps = {};
    EFI_RT_PROPERTIES_TABLE properties{1, 8, c.supported};
    if (c.table) f.install_table_directly(EFI_RT_PROPERTIES_TABLE::guid, &properties);
    opt_novamap = c.novamap_before;
    EFI_STATUS status = 0;
    ASSERT_TRUE(sequence(f, f.ram_base + 0x208000, &status));
    EXPECT_EQ(opt_novamap, c.novamap_after);
    EXPECT_EQ(f.virtual_map_calls.size(), c.novamap_after ? 0u : 1u);
  }
}

// From 3.5 GiB on the sum would pass 4 GiB: the ceiling stays at the top of the 32 bits.
TEST(InitrdCeiling, FiveHundredTwelveMegabytesAboveTheFourMegabyteBoundaryAtMostTheTop) {
  const struct {
    uint32_t kernel_destination;
    uint32_t ceiling;
  } cases[] = {
      {0x40008000, 0x60000000}, {0x40000000, 0x60000000}, {0x403fffff, 0x60000000},
      {0x40400000, 0x60400000}, {0xdfc08000, 0xffc00000}, {0xdfffffff, 0xffc00000},
      {0xe0008000, 0xffffffff}, {0xe0408000, 0xffffffff}, {0xffff8000, 0xffffffff},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(initrd_absolute_ceiling(c.kernel_destination), c.ceiling) << std::hex
                                                                        << c.kernel_destination;
  }
}

}  // namespace
