// The key wait: each firmware refusal comes back as its status, the timer event never
// outlives the call, and the key is read only when its event fired first.
#include "uefi_stub/display/key_wait.h"

#include <gtest/gtest.h>

#include "tests/fake_uefi/fake_firmware.h"

namespace {

// Runs wait_key_or_timeout against a fake firmware that is told, per case, which service refuses
// and which waited event fires, then compares the returned status, the key and the events left
// open. A case refuses at most one of create, set timer, wait and read, and that answer must come
// back unchanged. Two shorter tests cover the width of the timer value and a system table without
// console input.
TEST(KeyWait, OutcomesAndTheTimerEventIsAlwaysClosed) {
  struct {
    const char* name;
    EFI_STATUS create, set_timer, wait, read;
    // Index of the event that fires: 0 is the key and 1 the timer, so a successful wait with 1 has
    // to turn into EFI_TIMEOUT.
    UINTN signalled;
    EFI_STATUS expected;
    bool key_read;
  } cases[] = {
      {"key pressed", EFI_SUCCESS, EFI_SUCCESS, EFI_SUCCESS, EFI_SUCCESS, 0, EFI_SUCCESS, true},
      {"timer first", EFI_SUCCESS, EFI_SUCCESS, EFI_SUCCESS, EFI_SUCCESS, 1, EFI_TIMEOUT, false},
      {"key not readable", EFI_SUCCESS, EFI_SUCCESS, EFI_SUCCESS, EFI_DEVICE_ERROR, 0,
       EFI_DEVICE_ERROR, false},
      {"no event", EFI_OUT_OF_RESOURCES, EFI_SUCCESS, EFI_SUCCESS, EFI_SUCCESS, 0,
       EFI_OUT_OF_RESOURCES, false},
      {"timer refused", EFI_SUCCESS, EFI_INVALID_PARAMETER, EFI_SUCCESS, EFI_SUCCESS, 0,
       EFI_INVALID_PARAMETER, false},
      {"wait refused", EFI_SUCCESS, EFI_SUCCESS, EFI_UNSUPPORTED, EFI_SUCCESS, 0, EFI_UNSUPPORTED,
       false},
      {"warning from the wait", EFI_SUCCESS, EFI_SUCCESS, 1, EFI_SUCCESS, 0, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_firmware firmware;
    const std::pair<service, EFI_STATUS> answers[] = {{service::CreateEvent, c.create},
                                                      {service::SetTimer, c.set_timer},
                                                      {service::WaitForEvent, c.wait},
                                                      {service::ReadKeyStroke, c.read}};
    for (const auto& [kind, answer] : answers) {
      // The bare 1 of the last case is a warning rather than an error status, yet it differs from
      // EFI_SUCCESS, so it is armed too and must end the wait without a key read.
      if (answer != EFI_SUCCESS) firmware.fail(kind, 1, answer);
    }
    firmware.signalled_index = c.signalled;
    firmware.pending_key = {0x17, u'q'};
    EFI_INPUT_KEY key{0, 0};
    EXPECT_EQ(wait_key_or_timeout(2500000, &key), c.expected);
    EXPECT_TRUE(firmware.open_events.empty());
    // The key started out zeroed, so a 0 here shows that no character was delivered.
    EXPECT_EQ(key.UnicodeChar, c.key_read ? u'q' : 0);
    if (c.create == EFI_SUCCESS) {
      EXPECT_EQ(firmware.created_type, EVT_TIMER);
    }
    if (c.create == EFI_SUCCESS && c.set_timer == EFI_SUCCESS) {
      EXPECT_EQ(firmware.timer_type, TimerRelative);
      // SetTimer counts in units of 100 ns and the argument is in microseconds: 2500000 * 10 =
      // 25000000, a wait of 2.5 seconds.
      EXPECT_EQ(firmware.timer_trigger, 25000000u);
    }
  }
}

TEST(KeyWait, LongWaitsKeepTheirHighWord) {
  fake_firmware firmware;
  firmware.signalled_index = 1;
  EFI_INPUT_KEY key;
  EXPECT_EQ(wait_key_or_timeout(0xffffffff, &key), EFI_TIMEOUT);
  // 0xffffffff * 10 is 0x9fffffff6, which needs 36 bits; a 32-bit product would arrive as
  // 0xfffffff6. The ull suffix keeps the expected value from wrapping in the same way.
  EXPECT_EQ(firmware.timer_trigger, 0xffffffffull * 10);
}

TEST(KeyWait, WithoutConsoleInputNothingIsCreated) {
  fake_firmware firmware;
  // Cleared before the call, so the refusal has to come ahead of CreateEvent: the recorded type is
  // still 0 and no event is open.
  firmware.table->ConIn = nullptr;
  EFI_INPUT_KEY key;
  EXPECT_EQ(wait_key_or_timeout(1000, &key), EFI_UNSUPPORTED);
  EXPECT_EQ(firmware.created_type, 0u);
  EXPECT_TRUE(firmware.open_events.empty());
}

}  // namespace
