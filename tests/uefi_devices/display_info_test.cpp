// The display information record: its byte layout, the fill from each pixel format, and
// its publication and withdrawal as a configuration table.
#include "uefi_stub/display/display_info.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/fake_uefi/fake_firmware.h"
#include "tests/fake_uefi/graphics_output.h"

namespace {

uint32_t le32_at(const display_info_record& record, unsigned offset) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
  return bytes[offset] | bytes[offset + 1] << 8 | bytes[offset + 2] << 16 |
         static_cast<uint32_t>(bytes[offset + 3]) << 24;
}

uint16_t le16_at(const display_info_record& record, unsigned offset) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
  return static_cast<uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}

struct colour_layout {
  uint8_t red_bits, red_shift, green_bits, green_shift, blue_bits, blue_shift, reserved_bits,
      reserved_shift;
  bool operator==(const colour_layout&) const = default;
};

std::ostream& operator<<(std::ostream& out, const colour_layout& c) {
  return out << "{" << +c.red_bits << "@" << +c.red_shift << " " << +c.green_bits << "@"
             << +c.green_shift << " " << +c.blue_bits << "@" << +c.blue_shift << " "
             << +c.reserved_bits << "@" << +c.reserved_shift << "}";
}

TEST(DisplayInfo, FillFromEachPixelFormat) {
  constexpr EFI_PIXEL_BITMASK rgb24 = {0x00ff0000, 0x0000ff00, 0x000000ff, 0};
  constexpr EFI_PIXEL_BITMASK rgb565 = {0xf800, 0x07e0, 0x001f, 0};
  constexpr EFI_PIXEL_BITMASK gapped = {0x0000000f, 0, 0, 0x0000f000};
  struct {
    const char* name;
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info;
    uint16_t width, height, depth, bytes_per_line;
    uint32_t frame_bytes;
    colour_layout colours;
  } cases[] = {
      {"rgb",
       mode_info(1024, 768, PixelRedGreenBlueReserved8BitPerColor),
       1024,
       768,
       32,
       4096,
       3145728,
       {8, 0, 8, 8, 8, 16, 8, 24}},
      {"bgr",
       mode_info(1024, 768, PixelBlueGreenRedReserved8BitPerColor),
       1024,
       768,
       32,
       4096,
       3145728,
       {8, 16, 8, 8, 8, 0, 8, 24}},
      {"bitmask 24",
       mode_info(800, 600, PixelBitMask, rgb24),
       800,
       600,
       24,
       2400,
       1440000,
       {8, 16, 8, 8, 8, 0, 0, 0}},
      {"bitmask 565",
       mode_info(640, 480, PixelBitMask, rgb565),
       640,
       480,
       16,
       1280,
       614400,
       {5, 11, 6, 5, 5, 0, 0, 0}},
      // Widths count the gap inside a mask; depth is the sum of the widths.
      {"gapped masks",
       mode_info(100, 10, PixelBitMask, gapped, 128),
       100,
       10,
       8,
       128,
       1280,
       {4, 0, 0, 0, 0, 0, 4, 12}},
      {"no mask bits", mode_info(64, 64, PixelBitMask), 64, 64, 0, 0, 0, {}},
      // The scan line, not the visible width, makes the line length.
      {"wide scan line",
       mode_info(1000, 700, PixelRedGreenBlueReserved8BitPerColor, {}, 1024),
       1000,
       700,
       32,
       4096,
       2867200,
       {8, 0, 8, 8, 8, 16, 8, 24}},
      // Sizes keep their low 16 bits; the frame size comes from the stored values.
      {"beyond 16 bits",
       mode_info(70000, 65537, PixelRedGreenBlueReserved8BitPerColor, {}, 16400),
       4464,
       1,
       32,
       64,
       64,
       {8, 0, 8, 8, 8, 16, 8, 24}},
      {"line length wraps",
       mode_info(20000, 2, PixelRedGreenBlueReserved8BitPerColor),
       20000,
       2,
       32,
       14464,
       28928,
       {8, 0, 8, 8, 8, 16, 8, 24}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info = c.info;
    EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE mode{};
    mode.Info = &info;
    mode.FrameBufferBase = 0x40000000;
    display_info_record record{};
    fill_display_info(&record, &mode);
    EXPECT_EQ(record.display_kind, 0x70);
    EXPECT_EQ(record.screen_width, c.width);
    EXPECT_EQ(record.screen_height, c.height);
    EXPECT_EQ(record.pixel_depth, c.depth);
    EXPECT_EQ(record.bytes_per_line, c.bytes_per_line);
    EXPECT_EQ(record.frame_bytes, c.frame_bytes);
    EXPECT_EQ((colour_layout{record.red_bits, record.red_shift, record.green_bits,
                             record.green_shift, record.blue_bits, record.blue_shift,
                             record.reserved_bits, record.reserved_shift}),
              c.colours);
    EXPECT_EQ(record.display_pages, 1);
  }
}

// The frame buffer address splits across the two words, and the second capability bit
// tells the kernel the high word matters. The raw bytes show the unaligned words in place.
TEST(DisplayInfo, FrameBufferAddressAndByteLayout) {
  struct {
    uint64_t base;
    uint32_t low, high, flags;
  } cases[] = {
      {0x40000000, 0x40000000, 0, 1},
      {0xffffffff, 0xffffffff, 0, 1},
      {0x100000000ull, 0, 1, 3},
      {0x12345678abcdef00ull, 0xabcdef00, 0x12345678, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info =
        mode_info(640, 480, PixelBlueGreenRedReserved8BitPerColor);
    EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE mode{};
    mode.Info = &info;
    mode.FrameBufferBase = c.base;
    // Bytes that no field names must keep what the zero fill put there; a marker shows
    // every stray write.
    display_info_record record;
    std::memset(&record, 0xee, sizeof record);
    fill_display_info(&record, &mode);

    EXPECT_EQ(le32_at(record, 0x18), c.low);
    EXPECT_EQ(le32_at(record, 0x3a), c.high);
    EXPECT_EQ(le32_at(record, 0x36), c.flags);
    EXPECT_EQ(le16_at(record, 0x12), 640);
    EXPECT_EQ(le16_at(record, 0x14), 480);
    EXPECT_EQ(le16_at(record, 0x16), 32);
    EXPECT_EQ(le32_at(record, 0x1c), 640u * 4 * 480);
    EXPECT_EQ(le16_at(record, 0x24), 640 * 4);
    EXPECT_EQ(le16_at(record, 0x32), 1);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
    EXPECT_EQ(bytes[0x0f], 0x70);
    EXPECT_EQ(bytes[0x27], 16);  // red shift in blue-green-red order
    for (unsigned offset :
         {0x00u, 0x0eu, 0x10u, 0x11u, 0x20u, 0x23u, 0x2eu, 0x31u, 0x34u, 0x35u, 0x3eu, 0x3fu}) {
      EXPECT_EQ(bytes[offset], 0xee) << "reserved byte " << offset;
    }
  }
}

TEST(DisplayInfo, MaskPositionAndWidth) {
  struct {
    uint32_t mask;
    uint8_t position, width;
  } cases[] = {
      {0, 0, 0},           {1, 0, 1},           {0x80000000, 31, 1}, {0xffffffff, 0, 32},
      {0x0000f00f, 0, 16}, {0x00ff0000, 16, 8}, {0x07e0, 5, 6},      {0x80000001, 0, 32},
  };
  for (const auto& c : cases) {
    uint8_t position = 0xaa, width = 0xaa;
    mask_position_and_width(c.mask, &position, &width);
    EXPECT_EQ(position, c.position) << std::hex << c.mask;
    EXPECT_EQ(width, c.width) << std::hex << c.mask;
  }
}

TEST(DisplayInfo, RecordIsPublishedZeroFilledAndWithdrawnBeforeItIsFreed) {
  fake_firmware firmware;
  void* record = alloc_display_info_table();
  ASSERT_NE(record, nullptr);
  ASSERT_EQ(firmware.pool.count(record), 1u);
  EXPECT_EQ(firmware.pool[record].type, EfiACPIReclaimMemory);
  EXPECT_EQ(firmware.pool[record].size, 64u);
  EXPECT_EQ(firmware.config_table(display_info_table_guid), record);
  const std::vector<uint8_t> zeros(64, 0);
  EXPECT_EQ(std::memcmp(record, zeros.data(), 64), 0);

  free_display_info_table(record);
  EXPECT_EQ(firmware.config_table(display_info_table_guid), nullptr);
  ASSERT_EQ(firmware.table_calls.size(), 2u);
  EXPECT_EQ(firmware.table_calls[1].table, nullptr);
  EXPECT_TRUE(firmware.pool.empty());
  EXPECT_EQ(firmware.bad_frees, 0u);
  // The withdrawal had happened when the block went.
  ASSERT_EQ(firmware.freed.size(), 1u);
  EXPECT_EQ(firmware.freed[0].address, record);
  EXPECT_EQ(firmware.published_frees, 0u);

  // Null is accepted and touches nothing.
  free_display_info_table(nullptr);
  EXPECT_EQ(firmware.table_calls.size(), 2u);
  EXPECT_EQ(firmware.calls(service::FreePool), 1u);
  EXPECT_TRUE(firmware.console_chunks.empty());
}

TEST(DisplayInfo, RefusedAllocationOrInstallationLeavesNothingBehind) {
  for (bool fail_installation : {false, true}) {
    SCOPED_TRACE(fail_installation ? "installation refused" : "allocation refused");
    fake_firmware firmware;
    firmware.fail(fail_installation ? service::install_configuration_table : service::allocate_pool,
                  1, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(request_display_info_table(), nullptr);
    EXPECT_TRUE(firmware.pool.empty());
    EXPECT_TRUE(firmware.config_tables.empty());
    EXPECT_EQ(firmware.bad_frees, 0u);
    EXPECT_TRUE(firmware.console_chunks.empty());
  }
}

}  // namespace
