// The processor checks: the entry state published for the kernel, the refusal of processors
// without LPAE, and the exit state.
#include <gtest/gtest.h>

#include "tests/fake_uefi/fake_firmware.h"
#include "uefi_stub/handover/cpu_checks.h"
#include "uefi_stub/handover/cpu_registers.h"
#include "uefi_stub/text/console.h"

namespace {

// Runs inspect_cpu_at_entry and record_exit_cpu_state against host_cpu, a global set of register
// values with read counters, and a fake firmware that keeps tables, pool blocks, console text and
// a call trace. The two functions share cpu_mode_record_pointer: the entry check allocates and
// publishes the record and leaves the pointer set, and the exit step fills in the rest of that
// record. Tests therefore set host_cpu first, then run the entry check, and change the registers
// before the exit step.
constexpr uint32_t mode_usr = 0x10, mode_svc = 0x13, mode_hyp = 0x1a, mode_sys = 0x1f;
constexpr uint32_t id_mmfr0_with_lpae = 0x10201105;  // VMSA field 5, other fields set too

class CpuChecksTest : public ::testing::Test {
 protected:
  // host_cpu is global and outlives a test, so it is cleared here; the passing LPAE value lets a
  // test set just the registers it cares about.
  void SetUp() override {
    host_cpu = {};
    host_cpu.id_mmfr0 = id_mmfr0_with_lpae;
  }

  // A refused start must leave no trace in any of four places: the firmware's table list, the
  // pool, the count of wrong frees and the stub's own pointer.
  void expect_nothing_left() {
    EXPECT_EQ(firmware_.config_table(cpu_mode_table_guid), nullptr);
    EXPECT_TRUE(firmware_.pool.empty());
    EXPECT_EQ(firmware_.bad_frees, 0u);
    EXPECT_EQ(cpu_mode_record_pointer, nullptr);
  }

  fake_firmware firmware_;
};

TEST_F(CpuChecksTest, EntryStateIsAnnouncedAndPublished) {
  struct row {
    uint32_t cpsr;
    uint32_t sctlr;
    uint32_t hsctlr;
    const char* notice;
    uint32_t entry_sctlr;
  };
  // The register that must not be read holds a value that would give the wrong answer: in the
  // second row HSCTLR has bit 0 set, so reading it would announce the MMU as enabled, while the
  // SCTLR value 0x30c5187c has bit 0 clear.
  const row rows[] = {
      {0x600001d3, 0x30c5187d, 0x11111111, "Entering in SVC mode with MMU enabled", 0x30c5187d},
      {0x000001d3, 0x30c5187c, 0x11111111, "Entering in SVC mode with MMU disabled", 0x30c5187c},
      {0x000001da, 0x22222222, 0x30c50830, "Entering in HYP mode with MMU disabled", 0x30c50830},
      {0x000001da, 0x22222222, 0x30c50831, "Entering in HYP mode with MMU enabled", 0x30c50831},
      // Every mode other than HYP is named SVC and reads SCTLR.
      {0x000001df, 0x00c50079, 0x11111111, "Entering in SVC mode with MMU enabled", 0x00c50079},
      {0x000001d0, 0x00c50078, 0x11111111, "Entering in SVC mode with MMU disabled", 0x00c50078},
      // HYP is the mode field alone, whatever the bits around it.
      {0xf80003fa, 0x22222222, 0x00000001, "Entering in HYP mode with MMU enabled", 0x00000001},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.notice);
    // A firmware of its own for each row, hiding the fixture's, so that console text, pool and
    // tables start empty.
    fake_firmware firmware;
    // Assigning the whole structure also sets the read counters back to zero, which the counts at
    // the end of the row rely on.
    host_cpu = {r.cpsr, r.sctlr, r.hsctlr, id_mmfr0_with_lpae, 0, 0};
    ASSERT_EQ(inspect_cpu_at_entry(), EFI_SUCCESS);
    EXPECT_EQ(firmware.console_lines(), std::string("EFI stub: ") + r.notice + "\n");

    cpu_mode_record* record = cpu_mode_record_pointer;
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(firmware.config_table(cpu_mode_table_guid), record);
    ASSERT_EQ(firmware.pool.count(record), 1u);
    EXPECT_EQ(firmware.pool[record].type, EfiLoaderData);
    // Room for four 32-bit values: CPSR and SCTLR at entry, and the same pair at exit.
    EXPECT_EQ(firmware.pool[record].size, 16u);
    EXPECT_EQ(record->entry_cpsr, r.cpsr);
    EXPECT_EQ(record->entry_sctlr, r.entry_sctlr);
    // HSCTLR cannot be read outside HYP mode: the read would be an undefined instruction.
    const bool hyp = (r.cpsr & 0x1f) == mode_hyp;
    EXPECT_EQ(host_cpu.hsctlr_reads, hyp ? 1u : 0u);
    EXPECT_EQ(host_cpu.sctlr_reads, hyp ? 0u : 1u);
  }
}

// The VMSA field read as a signed 4-bit number: 5, 6 and 7 pass; 0 to 4 and 8 to 15 fail.
TEST_F(CpuChecksTest, OnlyTheLpaeFieldValuesFiveToSevenPass) {
  for (uint32_t field = 0; field < 16; ++field) {
    // The second pattern fills every bit above the field. Field 4 then reads 0xfffffff4, which
    // would pass a comparison of the whole register with 5 but must still be refused.
    for (uint32_t other_fields : {0x00000000u, 0xfffffff0u}) {
      SCOPED_TRACE(::testing::Message() << "field " << field << " others " << other_fields);
      fake_firmware firmware;
      host_cpu = {mode_svc, 1, 0, other_fields | field, 0, 0};
      const bool passes = field >= 5 && field <= 7;
      EXPECT_EQ(inspect_cpu_at_entry(), passes ? EFI_SUCCESS : EFI_UNSUPPORTED);
      EXPECT_EQ(firmware.config_table(cpu_mode_table_guid) != nullptr, passes);
      EXPECT_EQ(firmware.pool.size(), passes ? 1u : 0u);
      // The order of the sweep matters here: field 7 leaves a record behind, and field 8 must find
      // the pointer null again.
      EXPECT_EQ(cpu_mode_record_pointer != nullptr, passes);
    }
  }
}

TEST_F(CpuChecksTest, LpaeRefusalWithdrawsTheTableBeforeFreeingIt) {
  host_cpu.cpsr = mode_svc;
  // Field value 4 is the highest one below the accepted range.
  host_cpu.id_mmfr0 = 0x4;
  EXPECT_EQ(inspect_cpu_at_entry(), EFI_UNSUPPORTED);
  // The table entry is removed, by installing null under the same GUID, before the block is freed;
  // the other way round the firmware would for a while list a pointer to freed memory.
  const std::vector<std::string> expected = {"allocate_pool 16",
                                             "install_configuration_table ef79e4aa",
                                             "install_configuration_table ef79e4aa null",
                                             "FreePool"};
  EXPECT_EQ(firmware_.trace_texts_without_console(), expected);
  EXPECT_EQ(firmware_.console_lines(),
            "EFI stub: Entering in SVC mode with MMU disabled\n"
            "EFI stub: ERROR: This LPAE kernel is not supported by your CPU\n");
  expect_nothing_left();
}

TEST_F(CpuChecksTest, FirmwareFailuresAreReportedAfterTheNotice) {
  struct row {
    service failing;
    EFI_STATUS answer;
    const char* error;
  };
  // The answer 1 lacks the top bit that marks an EFI error, yet it must stop the check and be
  // returned unchanged: anything but EFI_SUCCESS counts as failure.
  const row rows[] = {
      {service::allocate_pool, EFI_OUT_OF_RESOURCES, "allocate_pool() failed"},
      {service::allocate_pool, 1, "allocate_pool() failed"},
      {service::install_configuration_table, EFI_OUT_OF_RESOURCES,
       "install_configuration_table() failed"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.error);
    fake_firmware firmware;
    host_cpu = {mode_hyp, 0, 1, id_mmfr0_with_lpae, 0, 0};
    firmware.fail(r.failing, 1, r.answer);
    EXPECT_EQ(inspect_cpu_at_entry(), r.answer);
    EXPECT_EQ(firmware.console_lines(), std::string("EFI stub: Entering in HYP mode with MMU enabled\n"
                                            "EFI stub: ERROR: ") + r.error + "\n");
    EXPECT_EQ(firmware.config_table(cpu_mode_table_guid), nullptr);
    // In the last row the block was already allocated when the install failed, so an empty pool
    // shows that it was given back.
    EXPECT_TRUE(firmware.pool.empty());
    EXPECT_EQ(firmware.bad_frees, 0u);
    EXPECT_EQ(cpu_mode_record_pointer, nullptr);
  }
}

TEST_F(CpuChecksTest, ExitStateIsReadInTheModeOfTheExit) {
  struct row {
    uint32_t entry_cpsr;
    uint32_t exit_cpsr;
    uint32_t exit_sctlr;
  };
  // SCTLR reads 0x5c, HSCTLR 0x6d at the exit.
  const row rows[] = {
      {mode_svc, 0x600001d3, 0x5c},
      {mode_hyp, 0x000001da, 0x6d},
      {mode_svc, mode_sys, 0x5c},
      {mode_hyp, mode_usr, 0x5c},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.exit_cpsr);
    fake_firmware firmware;
    host_cpu = {r.entry_cpsr, 0x11, 0x22, id_mmfr0_with_lpae, 0, 0};
    ASSERT_EQ(inspect_cpu_at_entry(), EFI_SUCCESS);
    host_cpu.cpsr = r.exit_cpsr;
    host_cpu.sctlr = 0x5c;
    host_cpu.hsctlr = 0x6d;
    // The entry check has already read one of the two registers, so the counters are cleared to
    // count the exit's reads alone.
    host_cpu.hsctlr_reads = host_cpu.sctlr_reads = 0;
    const size_t calls = firmware.trace_texts().size();
    record_exit_cpu_state();
    cpu_mode_record* record = cpu_mode_record_pointer;
    EXPECT_EQ(record->entry_cpsr, r.entry_cpsr);
    EXPECT_EQ(record->entry_sctlr, r.entry_cpsr == mode_hyp ? 0x22u : 0x11u);
    EXPECT_EQ(record->exit_cpsr, r.exit_cpsr);
    EXPECT_EQ(record->exit_sctlr, r.exit_sctlr);
    EXPECT_EQ(host_cpu.hsctlr_reads, r.exit_sctlr == 0x6d ? 1u : 0u);
    EXPECT_EQ(firmware.trace_texts().size(), calls);  // boot services are gone by then: no call
  }
}

TEST_F(CpuChecksTest, ExitStateWithoutARecordWritesNothing) {
  host_cpu.cpsr = mode_svc;
  // No entry check ran in this test, so there is no record to complete.
  record_exit_cpu_state();
  EXPECT_TRUE(firmware_.trace_texts().empty());
}

}  // namespace
