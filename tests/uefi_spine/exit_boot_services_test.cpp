// The exit from boot services against the fake firmware, with the stub's real memory-map
// fetch: the key check and its one retry, the callback's runs and what is left published.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/uefi_spine/spine_machine.h"
#include "tests/uefi_spine/spine_steps.h"
#include "tests/uefi_spine/tree_helpers.h"
#include "uefi_stub/handover/exit_boot_services.h"
#include "uefi_stub/handover/kernel_tree.h"
#include "uefi_stub/text/boot_options.h"

namespace {

// What the callback saw on each run; it fails the runs it is told to.
struct callback_log {
  std::vector<uint32_t> map_keys;
  std::vector<uint32_t> map_sizes;
  std::vector<memory_map_record*> maps;
  unsigned fail_run = 0;  // 1-based, 0: never
  uint32_t stride_after_first_run = 0;  // not 0: the firmware's stride from then on
};
callback_log* log_now = nullptr;

EFI_STATUS recording_callback(memory_map_record* map, handover_context* context) {
  log_now->map_keys.push_back(map->MapKey);
  log_now->map_sizes.push_back(map->MemoryMapSize);
  log_now->maps.push_back(map);
  context->memory_map = map;
  fake_firmware::current->note("callback");
  if (log_now->maps.size() == 1 && log_now->stride_after_first_run != 0) {
    fake_firmware::current->descriptor_size = log_now->stride_after_first_run;
  }
  return log_now->maps.size() == log_now->fail_run ? EFI_LOAD_ERROR : EFI_SUCCESS;
}

class ExitBootServices : public ::testing::Test {
 protected:
  void SetUp() override {
    steps = {};
    log_now = &log;
  }
  void TearDown() override { log_now = nullptr; }
  EFI_STATUS exit() {
    return exit_boot_services_with_retry(firmware.image_handle, &context, recording_callback);
  }
  // The calls from the first GetMemoryMap on (the fetch's size query) must be only memory-map
  // reads, the fetch's own allocation and publication, the callback and ExitBootServices.
  void expect_quiet_exit_window() {
    bool in_window = false;
    for (const auto& call : firmware.trace_names()) {
      if (call == "GetMemoryMap") in_window = true;
      if (!in_window) continue;
      EXPECT_TRUE(call == "GetMemoryMap" || call == "ExitBootServices" || call == "callback" ||
                  call == "allocate_pool" || call == "install_configuration_table")
          << call;
    }
    EXPECT_EQ(firmware.console_bytes(), "");
  }
  spine_machine firmware;
  handover_context context{};
  callback_log log;
};

TEST_F(ExitBootServices, FirstKeyAccepted) {
  EXPECT_EQ(exit(), EFI_SUCCESS);
  EXPECT_TRUE(firmware.exited);
  ASSERT_EQ(log.maps.size(), 1u);
  memory_map_record* map = log.maps[0];
  EXPECT_EQ(firmware.config_table(memory_map_table_guid), map);
  EXPECT_EQ(firmware.pool[map].type, EfiACPIReclaimMemory);
  EXPECT_EQ(map->MemoryMapSize, firmware.regions.size() * firmware.descriptor_size);
  EXPECT_EQ(firmware.traced("ExitBootServices"), 1u);
  EXPECT_TRUE(context.exit_boot_services_called);
  EXPECT_EQ(firmware.calls_after_exit, 0u);
  expect_quiet_exit_window();
}

TEST_F(ExitBootServices, StaleKeyIsAnsweredByOneRereadIntoTheSameRecord) {
  firmware.map_changes_before_exit = 1;
  EXPECT_EQ(exit(), EFI_SUCCESS);
  ASSERT_EQ(log.maps.size(), 2u);
  EXPECT_EQ(log.maps[0], log.maps[1]);
  EXPECT_NE(log.map_keys[0], log.map_keys[1]);
  // The timer's block split a region: the re-read map is one descriptor longer, read into
  // the whole room again.
  EXPECT_EQ(log.map_sizes[1], log.map_sizes[0] + firmware.descriptor_size);
  EXPECT_EQ(log.maps[1]->MapKey, firmware.map_key);
  EXPECT_EQ(firmware.config_table(memory_map_table_guid), log.maps[0]);
  EXPECT_EQ(firmware.traced("ExitBootServices"), 2u);
  EXPECT_TRUE(firmware.exited);
  expect_quiet_exit_window();
}

TEST_F(ExitBootServices, FailuresAndWhatTheyLeave) {
  struct failure_case {
    const char* name;
    std::function<void(spine_machine&, callback_log&)> arrange;
    EFI_STATUS status;
    unsigned exit_calls;
    unsigned callback_runs;
    bool map_left_published;
  };
  const failure_case cases[] = {
      {"the fetch fails", [](spine_machine& f, callback_log&) {
         f.fail(service::allocate_pool, 1, EFI_OUT_OF_RESOURCES);
       }, EFI_OUT_OF_RESOURCES, 0, 0, false},
      {"the callback fails on the first pass", [](spine_machine&, callback_log& l) {
         l.fail_run = 1;
       }, EFI_LOAD_ERROR, 0, 1, false},
      {"refused twice: no third attempt", [](spine_machine& f, callback_log&) {
         f.map_changes_before_exit = 2;
       }, EFI_INVALID_PARAMETER, 2, 2, true},
      {"a refusal other than a stale key is not retried", [](spine_machine& f, callback_log&) {
         f.fail(service::ExitBootServices, 1, EFI_DEVICE_ERROR);
       }, EFI_DEVICE_ERROR, 1, 1, true},
      {"a warning counts as a refusal", [](spine_machine& f, callback_log&) {
         f.fail(service::ExitBootServices, 1, 1);
       }, 1, 1, 1, true},
      {"the re-read fails", [](spine_machine& f, callback_log&) {
         f.map_changes_before_exit = 1;
         f.fail(service::GetMemoryMap, 3, EFI_BUFFER_TOO_SMALL);
       }, EFI_BUFFER_TOO_SMALL, 1, 1, true},
      {"the re-read map has a stride that misaligns its 64-bit fields",
       [](spine_machine& f, callback_log& l) {
         f.map_changes_before_exit = 1;
         l.stride_after_first_run = 52;
       }, EFI_LOAD_ERROR, 1, 1, true},
      {"the callback fails on the retry", [](spine_machine& f, callback_log& l) {
         f.map_changes_before_exit = 1;
         l.fail_run = 2;
       }, EFI_LOAD_ERROR, 1, 2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    spine_machine f;  // replaces the fixture's firmware for this case
    callback_log l;
    log_now = &l;
    handover_context ctx{};
    c.arrange(f, l);
    const size_t blocks = f.pool.size();
    EXPECT_EQ(exit_boot_services_with_retry(f.image_handle, &ctx, recording_callback), c.status);
    EXPECT_EQ(f.traced("ExitBootServices"), c.exit_calls);
    EXPECT_EQ(ctx.exit_boot_services_called, c.exit_calls != 0);
    EXPECT_EQ(l.maps.size(), c.callback_runs);
    EXPECT_EQ(f.config_table(memory_map_table_guid) != nullptr, c.map_left_published);
    EXPECT_EQ(f.pool.size(), blocks + (c.map_left_published ? 1 : 0));
    EXPECT_FALSE(f.exited);
    EXPECT_EQ(f.bad_frees, 0u);
  }
}

TEST_F(ExitBootServices, PciShutdownOnlyWhenAskedAndOnlyOnce) {
  EXPECT_EQ(exit(), EFI_SUCCESS);
  EXPECT_EQ(steps.pci_shutdowns, 0u);

  spine_machine f;
  opt_disable_early_pci_dma = 1;
  f.map_changes_before_exit = 1;
  handover_context ctx{};
  EXPECT_EQ(exit_boot_services_with_retry(f.image_handle, &ctx, recording_callback),
            EFI_SUCCESS);
  EXPECT_EQ(steps.pci_shutdowns, 1u);
  // Before the fetch, so that the shutdown's own firmware calls cannot stale the key.
  EXPECT_EQ(f.trace.front().name, "step:pci_bus_master_shutdown");
}

// The device-tree step's own callback on trees that it cannot patch in place: the first
// pass fails, so the map is withdrawn and freed and ExitBootServices is never called.
TEST_F(ExitBootServices, TheTreeCallbackRefusesATreeItCannotPatch) {
  const placeholder start = {"kavro,uefi-mmap-start", 8};
  const placeholder size = {"kavro,uefi-mmap-size", 4};
  const placeholder descriptor_size = {"kavro,uefi-mmap-desc-size", 4};
  const placeholder descriptor_version = {"kavro,uefi-mmap-desc-ver", 4};
  struct tree_case {
    const char* name;
    std::vector<uint8_t> tree;
    EFI_STATUS status;
  };
  const tree_case cases[] = {
      {"every placeholder", make_placeholder_tree({start, size, descriptor_size,
                                                   descriptor_version}),
       EFI_SUCCESS},
      {"no /chosen", make_placeholder_tree({}, false), EFI_LOAD_ERROR},
      {"a 4-byte mmap-start",
       make_placeholder_tree({{"kavro,uefi-mmap-start", 4}, size, descriptor_size,
                              descriptor_version}),
       EFI_LOAD_ERROR},
      {"no desc-ver", make_placeholder_tree({start, size, descriptor_size}), EFI_LOAD_ERROR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    spine_machine f;
    std::vector<uint8_t> tree = c.tree;
    std::vector<uint8_t> runtime_room(16 * f.descriptor_size);
    handover_context ctx{};
    ctx.new_tree = tree.data();
    ctx.runtime_descriptors = runtime_room.data();
    ctx.runtime_descriptor_room = runtime_room.size();
    const size_t blocks = f.pool.size();
    const bool succeeds = c.status == EFI_SUCCESS;
    EXPECT_EQ(exit_boot_services_with_retry(f.image_handle, &ctx,
                                            patch_memory_map_properties),
              c.status);
    EXPECT_EQ(f.calls(service::ExitBootServices), succeeds ? 1u : 0u);
    EXPECT_EQ(f.exited, succeeds);
    const auto* map = static_cast<const memory_map_record*>(f.config_table(memory_map_table_guid));
    EXPECT_EQ(map != nullptr, succeeds);
    EXPECT_EQ(f.pool.size(), blocks + (succeeds ? 1 : 0));
    EXPECT_EQ(f.bad_frees, 0u);
    if (map != nullptr) {
      EXPECT_EQ(read_u64_property(tree.data(), "/chosen", "kavro,uefi-mmap-start"),
                reinterpret_cast<uintptr_t>(map) + 24);
      EXPECT_EQ(read_u32_property(tree.data(), "/chosen", "kavro,uefi-mmap-size"),
                map->MemoryMapSize);
      EXPECT_EQ(read_u32_property(tree.data(), "/chosen", "kavro,uefi-mmap-desc-size"),
                map->DescriptorSize);
      EXPECT_EQ(read_u32_property(tree.data(), "/chosen", "kavro,uefi-mmap-desc-ver"),
                EFI_MEMORY_DESCRIPTOR_VERSION);
    }
  }
}

}  // namespace
