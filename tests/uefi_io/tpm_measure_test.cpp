// measure_into_pcr: the exact bytes of the tagged event that the firmware receives, the
// block's life, and the quiet and the loud failures.
#include <gtest/gtest.h>

#include <vector>

#include "tests/fake_uefi/tcg2.h"
#include "tests/uefi_io/io_machine.h"
#include "uefi_stub/io/load_options.h"
#include "uefi_stub/io/tpm_measure.h"

namespace {

// Checks measure_into_pcr by letting a fake TPM protocol record what it is handed and comparing
// that with bytes built by hand. tagged_event writes its 32-bit numbers least significant byte
// first, so the expected event does not lean on the stub's own structures. The fixture's machine
// supplies the protocol, pool, console and injected failures, and offer_tcg2 must run before a
// test that expects an event. The last test reaches the measurement through load_options_to_utf8
// instead of calling it directly.
std::vector<uint8_t> tagged_event(uint32_t id, const char* text) {
  const uint32_t text_size = static_cast<uint32_t>(std::string(text).size() + 1);
  // The fixed part is 4 + 4 + 2 + 4 + 4 bytes, then 4 for the id and 4 for the text size: 26.
  // "Kavro initrd" is 12 characters and a terminator, so its event takes 26 + 13 = 39 bytes.
  const uint32_t size = 26 + text_size;
  auto le32 = [](std::vector<uint8_t>& bytes, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
  };
  std::vector<uint8_t> bytes;
  le32(bytes, size);
  le32(bytes, 14);
  bytes.push_back(1);
  bytes.push_back(0);
  le32(bytes, 9);
  le32(bytes, 6);
  le32(bytes, id);
  le32(bytes, text_size);
  bytes.insert(bytes.end(), text, text + text_size);
  return bytes;
}

class MeasureTest : public ::testing::Test {
 protected:
  io_machine fw_;
};

TEST_F(MeasureTest, EachRowGivesItsTaggedEventForPcr9) {
  fake_tcg2& tcg2 = offer_tcg2(fw_);
  struct {
    uint32_t row;
    std::vector<uint8_t> event;
  } cases[] = {
      {measurement_row_initrd, tagged_event(0x8f3b22ec, "Kavro initrd")},
      {measurement_row_load_options, tagged_event(0x8f3b22ed, "LOADED_IMAGE::LoadOptions")},
  };
  ASSERT_EQ(cases[0].event.size(), 39u);
  ASSERT_EQ(cases[1].event.size(), 52u);
  for (const auto& c : cases) {
    tcg2.events.clear();
    EXPECT_EQ(measure_into_pcr(0x12345678, 0x9abc, c.row), EFI_SUCCESS);
    ASSERT_EQ(tcg2.events.size(), 1u);
    const recorded_event& event = tcg2.events[0];
    EXPECT_EQ(event.flags, 0u);
    EXPECT_EQ(event.address, 0x12345678u);
    EXPECT_EQ(event.length, 0x9abcu);
    EXPECT_EQ(event.event, c.event);
    EXPECT_EQ(event.block_size, c.event.size());
    EXPECT_EQ(event.block_type, EfiLoaderData);
  }
  EXPECT_EQ(fw_.pool.size(), 0u);
  EXPECT_EQ(fw_.console_lines(), "");
}

TEST_F(MeasureTest, WithoutTcg2NothingIsAllocatedOrSaid) {
  EXPECT_EQ(measure_into_pcr(0x1000, 16, measurement_row_initrd), EFI_UNSUPPORTED);
  // A failed lookup also comes back as EFI_UNSUPPORTED: the device error is not passed on.
  fw_.fail(service::LocateProtocol, 1, EFI_DEVICE_ERROR);
  EXPECT_EQ(measure_into_pcr(0x1000, 16, measurement_row_initrd), EFI_UNSUPPORTED);
  EXPECT_EQ(fw_.calls(service::allocate_pool), 0u);
  EXPECT_EQ(fw_.console_lines(), "");
}

TEST_F(MeasureTest, FailuresAreWarnedWithRowAndStatus) {
  const fake_tcg2& tcg2 = offer_tcg2(fw_);
  // The status equals the one for a missing protocol, but here the measuring call itself gave it,
  // so a warning is due.
  fw_.fail(service::HashLogExtendEvent, 1, EFI_UNSUPPORTED);
  EXPECT_EQ(measure_into_pcr(0x1000, 16, measurement_row_load_options), EFI_UNSUPPORTED);
  EXPECT_EQ(tcg2.events.size(), 1u);
  EXPECT_EQ(fw_.pool.size(), 0u);
  EXPECT_EQ(fw_.console_lines(),
            "EFI stub: WARNING: Failed to measure data for event 1: 0x80000003\n");

  fw_.console_chunks.clear();
  fw_.fail(service::allocate_pool, 1, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(measure_into_pcr(0x1000, 16, measurement_row_initrd), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(tcg2.events.size(), 1u);  // no second event
  EXPECT_EQ(fw_.console_lines(),
            "EFI stub: WARNING: Failed to measure data for event 0: 0x80000009\n");
}

TEST_F(MeasureTest, TheLoadOptionsAreMeasuredAsTheirRawUnits) {
  const fake_tcg2& tcg2 = offer_tcg2(fw_);
  // The explicit length keeps the two closing NULs, which a bare literal would lose: 14 characters
  // + 2 = 16 units, the 32 bytes expected below.
  const std::u16string options(u"a.efi initrd=x\0\0", 16);
  fw_.set_load_options(options);
  int32_t size = 0;
  char* command_line = load_options_to_utf8(&fw_.loaded_image, &size);
  ASSERT_NE(command_line, nullptr);
  EXPECT_STREQ(command_line, "a.efi initrd=x");
  ASSERT_EQ(tcg2.events.size(), 1u);
  // The event is compared with the low 32 bits of the host pointer, which may be wider.
  EXPECT_EQ(tcg2.events[0].address, reinterpret_cast<uintptr_t>(fw_.load_options.data()) & 0xffffffffu);
  EXPECT_EQ(tcg2.events[0].length, 32u);
  EXPECT_EQ(tcg2.events[0].event, tagged_event(0x8f3b22ed, "LOADED_IMAGE::LoadOptions"));
}

}  // namespace
