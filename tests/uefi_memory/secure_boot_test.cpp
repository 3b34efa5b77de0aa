// The Secure Boot state from "SecureBoot", "SetupMode" and "MokSBStateRT".
#include <gtest/gtest.h>

#include <optional>

#include "tests/fake_uefi/fake_firmware.h"
#include "uefi_stub/io/secure_boot.h"
#include "uefi_stub/text/console.h"

namespace {

// Each test stores chosen variables in a memory_firmware, calls query_secure_boot_state and
// compares the state, and where it matters the console text, with the expected ones. The expected
// reads show the order "SecureBoot", "SetupMode", "MokSBStateRT" and that the query stops once a
// variable settles the answer. The failure tests rely on that order, because they pick the read to
// break by its number. message_threshold is a global that outlives a test, so the tests that
// compare console text set it before the query.
constexpr UINT32 volatile_attributes = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINT32 non_volatile_attributes = volatile_attributes | EFI_VARIABLE_NON_VOLATILE;

using bytes = std::vector<uint8_t>;

// Only "MokSBStateRT" needs attributes in the table, since the same value 1 disables Secure Boot
// when volatile and is ignored when non-volatile. The other two variables are stored non-volatile
// by the loop.
struct variable_setting {
  bytes data;
  UINT32 attributes = volatile_attributes;
};

struct secure_boot_case {
  const char* name;
  // An empty optional leaves the variable out of the firmware, while bytes{} stores a variable
  // without data. The two differ in result: a missing "SecureBoot" is disabled, an empty one is
  // enabled.
  std::optional<bytes> secure_boot;
  std::optional<bytes> setup_mode;
  std::optional<variable_setting> mok_state;
  sb_state expected;
  // The exact names in order, so a short list proves an early stop: {sb, sm} means "MokSBStateRT"
  // was not asked for.
  std::vector<std::u16string> reads;
  const char* console;
};

const std::u16string sb = u"SecureBoot", sm = u"SetupMode", mok = u"MokSBStateRT";
const char* const enabled_notice = "EFI stub: UEFI Secure Boot is enabled.\n";

TEST(SecureBootTest, StateFromTheThreeVariables) {
  const secure_boot_case cases[] = {
      {"no SecureBoot", {}, bytes{1}, variable_setting{{1}}, sb_state_disabled, {sb}, ""},
      {"SecureBoot of two bytes", bytes{1, 0}, bytes{0}, {}, sb_state_unknown, {sb},
       "EFI stub: ERROR: Could not determine UEFI Secure Boot status.\n"},
      {"SecureBoot 0", bytes{0}, bytes{0}, {}, sb_state_disabled, {sb, sm}, ""},
      {"setup mode", bytes{1}, bytes{1}, {}, sb_state_disabled, {sb, sm}, ""},
      {"no SetupMode goes on to MokSBStateRT", bytes{1}, {}, {}, sb_state_enabled,
       {sb, sm, mok}, enabled_notice},
      {"unreadable SetupMode counts as 0", bytes{1}, bytes{1, 1}, {}, sb_state_enabled,
       {sb, sm, mok}, enabled_notice},
      {"volatile MokSBStateRT of 1", bytes{1}, bytes{0}, variable_setting{{1}},
       sb_state_disabled, {sb, sm, mok}, ""},
      {"non-volatile MokSBStateRT of 1", bytes{1}, bytes{0},
       variable_setting{{1}, non_volatile_attributes}, sb_state_enabled, {sb, sm, mok},
       enabled_notice},
      {"volatile MokSBStateRT of 0", bytes{1}, bytes{0}, variable_setting{{0}},
       sb_state_enabled, {sb, sm, mok}, enabled_notice},
      {"volatile MokSBStateRT of two bytes", bytes{1}, bytes{0}, variable_setting{{1, 1}},
       sb_state_enabled, {sb, sm, mok}, enabled_notice},
      {"no MokSBStateRT", bytes{1}, bytes{0}, {}, sb_state_enabled, {sb, sm, mok},
       enabled_notice},
      {"SecureBoot 2 is on, SetupMode 2 is not setup mode", bytes{2}, bytes{2}, {},
       sb_state_enabled, {sb, sm, mok}, enabled_notice},
      // An empty SecureBoot variable must not read as "off".
      {"empty SecureBoot counts as on", bytes{}, bytes{0}, {}, sb_state_enabled,
       {sb, sm, mok}, enabled_notice},
      {"empty MokSBStateRT does not count as 1", bytes{1}, bytes{0}, variable_setting{{}},
       sb_state_enabled, {sb, sm, mok}, enabled_notice},
  };
  for (const secure_boot_case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_firmware firmware;
    if (c.secure_boot) {
      firmware.set_variable(sb, EFI_GLOBAL_VARIABLE, non_volatile_attributes, *c.secure_boot);
    }
    if (c.setup_mode) {
      firmware.set_variable(sm, EFI_GLOBAL_VARIABLE, non_volatile_attributes, *c.setup_mode);
    }
    if (c.mok_state) {
      firmware.set_variable(mok, mok_state_vendor_guid, c.mok_state->attributes,
                            c.mok_state->data);
    }
    EXPECT_EQ(query_secure_boot_state(), c.expected);
    EXPECT_EQ(firmware.variable_reads, c.reads);
    EXPECT_EQ(firmware.console_lines(), c.console);
  }
}

// Each variable counts only under its own vendor GUID.
TEST(SecureBootTest, VariablesUnderAnotherVendorDoNotCount) {
  fake_firmware firmware;
  firmware.set_variable(sb, mok_state_vendor_guid, volatile_attributes, {0});
  EXPECT_EQ(query_secure_boot_state(), sb_state_disabled);  // as if absent

  firmware.set_variable(sb, EFI_GLOBAL_VARIABLE, volatile_attributes, {1});
  firmware.set_variable(sm, mok_state_vendor_guid, volatile_attributes, {1});
  firmware.set_variable(mok, EFI_GLOBAL_VARIABLE, volatile_attributes, {1});
  EXPECT_EQ(query_secure_boot_state(), sb_state_enabled);
}

// A failed read of "SecureBoot" is the only error; "SetupMode" then counts as 0 (even when
// it holds 1) and "MokSBStateRT" as not given (even when it holds a volatile 1).
TEST(SecureBootTest, ReadFailuresOfEachVariable) {
  struct row {
    uint8_t setup_mode;
    unsigned failing_read;  // 0: none
    EFI_STATUS answer;
    sb_state expected;
    const char* console;
  };
  const char* const unknown_error = "EFI stub: ERROR: Could not determine UEFI Secure Boot status.\n";
  const row rows[] = {
      {1, 1, EFI_DEVICE_ERROR, sb_state_unknown, unknown_error},
      {1, 1, 1, sb_state_unknown, unknown_error},
      {1, 1, EFI_NOT_FOUND, sb_state_disabled, ""},
      {1, 0, EFI_SUCCESS, sb_state_disabled, ""},
      {1, 2, EFI_DEVICE_ERROR, sb_state_disabled, ""},  // on to the volatile 1
      {0, 0, EFI_SUCCESS, sb_state_disabled, ""},
      {0, 3, EFI_DEVICE_ERROR, sb_state_enabled, enabled_notice},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(::testing::Message() << "setup mode " << int{r.setup_mode} << ", read "
                                      << r.failing_read << " answers " << r.answer);
    fake_firmware firmware;
    firmware.set_variable(sb, EFI_GLOBAL_VARIABLE, non_volatile_attributes, {1});
    firmware.set_variable(sm, EFI_GLOBAL_VARIABLE, non_volatile_attributes, {r.setup_mode});
    firmware.set_variable(mok, mok_state_vendor_guid, volatile_attributes, {1});
    if (r.failing_read != 0) firmware.fail(service::GetVariable, r.failing_read, r.answer);
    EXPECT_EQ(query_secure_boot_state(), r.expected);
    EXPECT_EQ(firmware.console_lines(), r.console);
  }
}

TEST(SecureBootTest, UnreadableSetupModeIsNotSetupMode) {
  fake_firmware firmware;
  firmware.set_variable(sb, EFI_GLOBAL_VARIABLE, non_volatile_attributes, {1});
  firmware.set_variable(sm, EFI_GLOBAL_VARIABLE, non_volatile_attributes, {1});
  firmware.fail(service::GetVariable, 2, EFI_DEVICE_ERROR);
  EXPECT_EQ(query_secure_boot_state(), sb_state_enabled);
  EXPECT_EQ(firmware.console_lines(), enabled_notice);
}

TEST(SecureBootTest, EnabledNoticeIsSuppressedByQuiet) {
  fake_firmware firmware;
  firmware.set_variable(sb, EFI_GLOBAL_VARIABLE, non_volatile_attributes, {1});
  message_threshold = quiet_message_threshold;
  EXPECT_EQ(query_secure_boot_state(), sb_state_enabled);
  EXPECT_EQ(firmware.console_lines(), "");
}

}  // namespace
