// Graphics output and mode selection: which output is chosen, which mode each request
// leads to, what the console shows, and that the record describes the mode in force.
#include "uefi_stub/display/graphics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/fake_uefi/fake_firmware.h"
#include "tests/fake_uefi/graphics_output.h"
#include "uefi_stub/text/framebuffer_options.h"

namespace {

using mode_list = std::vector<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION>;

constexpr EFI_PIXEL_BITMASK bitmask_24 = {0x00ff0000, 0x0000ff00, 0x000000ff, 0};
// The colour layout of PixelRedGreenBlueReserved8BitPerColor, spelled as masks.
constexpr EFI_PIXEL_BITMASK bitmask_rgb_32 = {0x000000ff, 0x0000ff00, 0x00ff0000, 0xff000000};

const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION m640_rgb =
    mode_info(640, 480, PixelRedGreenBlueReserved8BitPerColor);
const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION m800_bgr =
    mode_info(800, 600, PixelBlueGreenRedReserved8BitPerColor);

// The modes that the selection cases choose from; mode 1 is current unless a case says
// otherwise.
mode_list selection_modes() {
  return {
      m640_rgb,                                                      // 0
      m800_bgr,                                                      // 1
      mode_info(1024, 768, PixelBltOnly),                            // 2: no frame buffer
      mode_info(1024, 768, PixelBlueGreenRedReserved8BitPerColor),   // 3
      mode_info(1280, 1024, PixelBitMask, bitmask_24),               // 4: 24 bits
      mode_info(1024, 768, PixelRedGreenBlueReserved8BitPerColor),   // 5
      mode_info(1280, 1024, PixelBitMask, bitmask_rgb_32),           // 6: 32 bits
      mode_info(1280, 1024, PixelBlueGreenRedReserved8BitPerColor),  // 7: 32 bits too
  };
}

framebuffer_request_record no_request() { return {}; }
framebuffer_request_record mode_number(uint32_t number) {
  framebuffer_request_record r{};
  r.request_kind = framebuffer_mode_number;
  r.requested_mode = number;
  return r;
}
framebuffer_request_record resolution(uint32_t width, uint32_t height, int32_t format = -1,
                                      uint8_t depth = 0) {
  framebuffer_request_record r{};
  r.request_kind = framebuffer_resolution;
  r.requested_width = width;
  r.requested_height = height;
  r.requested_format = format;
  r.requested_depth = depth;
  return r;
}
framebuffer_request_record largest() {
  framebuffer_request_record r{};
  r.request_kind = framebuffer_auto;
  return r;
}
framebuffer_request_record kind(uint32_t request_kind) {
  framebuffer_request_record r{};
  r.request_kind = request_kind;
  return r;
}

// One fake firmware, and the set-up run as the boot sequence runs it: the size query, the
// record, then the set-up.
struct graphics_bench {
  EFI_STATUS configure() {
    constexpr EFI_GUID guid = EFI_GRAPHICS_OUTPUT_PROTOCOL::guid;
    UINTN size = 0;
    EXPECT_EQ(firmware.boot_services.LocateHandle(ByProtocol, &guid, nullptr, &size, nullptr),
              EFI_BUFFER_TOO_SMALL);
    record = static_cast<display_info_record*>(alloc_display_info_table());
    EXPECT_NE(record, nullptr);
    return configure_graphics_output(record, size);
  }

  // Nothing of the set-up stays allocated but the record, and every free was of a block.
  void expect_only_record_left() {
    EXPECT_EQ(firmware.pool.size(), 1u);
    EXPECT_EQ(firmware.pool.count(record), 1u);
    EXPECT_EQ(firmware.bad_frees, 0u);
  }

  bool record_is_zero() const {
    const auto* bytes = reinterpret_cast<const uint8_t*>(record);
    for (unsigned i = 0; i < sizeof *record; ++i) {
      if (bytes[i] != 0) return false;
    }
    return true;
  }

  fake_firmware firmware;
  display_info_record* record = nullptr;
};

TEST(Graphics, ChoosesTheFirstUsableOutputPreferringTheConsoleDevice) {
  struct output_kind {
    bool usable, console_out;
  };
  struct {
    const char* name;
    std::vector<output_kind> outputs;
    int chosen;  // -1: none
  } cases[] = {
      {"second carries the console", {{true, false}, {true, true}}, 1},
      {"neither carries it", {{true, false}, {true, false}}, 0},
      {"console output unusable", {{false, true}, {true, false}}, 1},
      {"first usable console output wins",
       {{true, false}, {false, true}, {true, true}, {true, true}},
       2},
      {"nothing usable", {{false, false}, {false, true}}, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    graphics_bench bench;
    fake_firmware& firmware = bench.firmware;
    for (size_t i = 0; i < c.outputs.size(); ++i) {
      // Each output's only mode has its own width, so the record tells which was chosen.
      // An unusable output has no linear frame buffer (blt only, or a format beyond it).
      const UINT32 format = c.outputs[i].usable ? PixelBlueGreenRedReserved8BitPerColor
                                                : (i % 2 ? PixelFormatMax : PixelBltOnly);
      add_graphics_output(firmware, {mode_info(static_cast<UINT32>(600 + i), 400, format)}, 0,
                                   c.outputs[i].console_out);
    }
    const EFI_STATUS status = bench.configure();
    if (c.chosen < 0) {
      EXPECT_EQ(status, EFI_NOT_FOUND);
      EXPECT_TRUE(bench.record_is_zero());
    } else {
      EXPECT_EQ(status, EFI_SUCCESS);
      EXPECT_EQ(bench.record->screen_width, 600 + c.chosen);
    }
    EXPECT_TRUE(firmware.console_chunks.empty());
    bench.expect_only_record_left();
  }
}

// A firmware may answer HandleProtocol with no interface, or leave the interface's mode
// record or its current mode's information out: such a handle is not usable, even when it
// carries the console.
TEST(Graphics, AnOutputLackingInterfaceModeOrInformationIsPassedOver) {
  enum class lack { interface, mode, info };
  for (const lack missing : {lack::interface, lack::mode, lack::info}) {
    SCOPED_TRACE(static_cast<int>(missing));
    for (const bool alone : {false, true}) {
      graphics_bench bench;
      fake_firmware& firmware = bench.firmware;
      fake_graphics_output& broken = add_graphics_output(firmware, {m640_rgb}, 0, true);
      if (missing == lack::interface) {
        firmware.install(broken.handle, EFI_GRAPHICS_OUTPUT_PROTOCOL::guid, nullptr);
      } else if (missing == lack::mode) {
        broken.protocol.Mode = nullptr;
      } else {
        broken.mode.Info = nullptr;
      }
      if (!alone) add_graphics_output(firmware, {m800_bgr}, 0, false);
      const EFI_STATUS status = bench.configure();
      if (alone) {
        EXPECT_EQ(status, EFI_NOT_FOUND);
        EXPECT_TRUE(bench.record_is_zero());
      } else {
        EXPECT_EQ(status, EFI_SUCCESS);
        EXPECT_EQ(bench.record->screen_width, 800u);
      }
      EXPECT_TRUE(broken.queries.empty());
      bench.expect_only_record_left();
    }
  }
}

TEST(Graphics, RequestsChooseTheirMode) {
  struct {
    const char* name;
    framebuffer_request_record request;
    std::vector<UINT32> failing_queries;
    UINT32 current;
    UINT32 final_mode;
    std::string message;  // the console text, "" for none
  } cases[] = {
      {"no request", no_request(), {}, 1, 1, ""},
      {"unknown kind", kind(7), {}, 1, 1, ""},
      {"mode: the current one", mode_number(1), {}, 1, 1, ""},
      {"mode: another", mode_number(5), {}, 1, 5, ""},
      {"mode: MaxMode", mode_number(8), {}, 1, 1, "EFI stub: ERROR: Requested mode is invalid\n"},
      {"mode: far beyond",
       mode_number(0xffffffff),
       {},
       1,
       1,
       "EFI stub: ERROR: Requested mode is invalid\n"},
      {"mode: query fails",
       mode_number(3),
       {3},
       1,
       1,
       "EFI stub: ERROR: Couldn't get mode information\n"},
      {"mode: no frame buffer", mode_number(2), {}, 1, 1, "EFI stub: ERROR: Invalid PixelFormat\n"},
      {"resolution: current matches", resolution(800, 600), {}, 1, 1, ""},
      {"resolution: first usable match", resolution(1024, 768), {}, 1, 3, ""},
      {"resolution: match skips a failing query", resolution(1024, 768), {3}, 1, 5, ""},
      {"resolution: format rgb", resolution(1024, 768, 0), {}, 1, 5, ""},
      {"resolution: format bgr", resolution(1024, 768, 1), {}, 0, 3, ""},
      {"resolution: depth 32 matches rgb, bgr", resolution(1024, 768, -1, 32), {}, 1, 3, ""},
      {"resolution: depth 32 matches a 32-bit mask", resolution(1280, 1024, -1, 32), {}, 1, 6, ""},
      {"resolution: depth 24 matches a 24-bit mask", resolution(1280, 1024, -1, 24), {}, 1, 4, ""},
      {"resolution: rgb never matches bit masks",
       resolution(1280, 1024, 0),
       {},
       1,
       1,
       "EFI stub: ERROR: Couldn't find requested mode\n"},
      {"resolution: nothing matches",
       resolution(1920, 1080),
       {},
       1,
       1,
       "EFI stub: ERROR: Couldn't find requested mode\n"},
      {"resolution: depth nothing has",
       resolution(800, 600, -1, 16),
       {},
       1,
       1,
       "EFI stub: ERROR: Couldn't find requested mode\n"},
      // Modes 4, 6 and 7 share the largest area; 6 is the first with 32 bits.
      {"auto: largest area, then depth", largest(), {}, 1, 6, ""},
      {"auto: a failing query is passed over", largest(), {6}, 1, 7, ""},
      {"auto: current already largest", largest(), {}, 7, 7, ""},
      {"auto: equal to the current one", largest(), {}, 6, 6, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    graphics_bench bench;
    fake_firmware& firmware = bench.firmware;
    fake_graphics_output& output =
        add_graphics_output(firmware, selection_modes(), c.current, false);
    output.failing_queries.insert(c.failing_queries.begin(), c.failing_queries.end());
    framebuffer_request = c.request;

    EXPECT_EQ(bench.configure(), EFI_SUCCESS);
    if (c.final_mode == c.current) {
      EXPECT_TRUE(output.set_mode_calls.empty());
    } else {
      EXPECT_EQ(output.set_mode_calls, std::vector<UINT32>{c.final_mode});
    }
    EXPECT_EQ(output.mode.Mode, c.final_mode);
    // The current mode is known from Info and never queried.
    EXPECT_EQ(std::count(output.queries.begin(), output.queries.end(), c.current), 0);
    EXPECT_EQ(firmware.console_lines(), c.message);
    // The record describes the mode in force.
    const auto info = selection_modes()[c.final_mode];
    EXPECT_EQ(bench.record->screen_width, info.HorizontalResolution);
    EXPECT_EQ(bench.record->screen_height, info.VerticalResolution);
    EXPECT_EQ(bench.record->frame_base_low, fake_graphics_output::frame_buffer_of(c.final_mode));
    bench.expect_only_record_left();
  }
}

// Among modes of one area the deeper wins; equal depth keeps the earlier best.
TEST(Graphics, AutoBreaksTiesByDepthThenByOrder) {
  struct {
    const char* name;
    mode_list modes;
    UINT32 current, chosen;
  } cases[] = {
      {"deeper mode wins",
       {m640_rgb, mode_info(1024, 768, PixelBitMask, bitmask_24),
        mode_info(1024, 768, PixelBlueGreenRedReserved8BitPerColor),
        mode_info(768, 1024, PixelRedGreenBlueReserved8BitPerColor)},
       0,
       2},
      {"equal area and depth keep the current mode",
       {m800_bgr, mode_info(800, 600, PixelRedGreenBlueReserved8BitPerColor),
        mode_info(600, 800, PixelRedGreenBlueReserved8BitPerColor)},
       1,
       1},
      {"larger modes without a frame buffer do not count",
       {m640_rgb, mode_info(4096, 4096, PixelBltOnly), m800_bgr},
       0,
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    graphics_bench bench;
    fake_firmware& firmware = bench.firmware;
    fake_graphics_output& output = add_graphics_output(firmware, c.modes, c.current, false);
    framebuffer_request = largest();
    EXPECT_EQ(bench.configure(), EFI_SUCCESS);
    EXPECT_EQ(output.mode.Mode, c.chosen);
    EXPECT_EQ(output.set_mode_calls.size(), c.chosen == c.current ? 0u : 1u);
    EXPECT_TRUE(firmware.console_chunks.empty());
  }
}

TEST(Graphics, RefusedSetModeReportsAndDescribesTheModeInForce) {
  struct {
    const char* name;
    std::optional<UINT32> mode_after;
    UINT32 described;
  } cases[] = {
      {"mode unchanged", std::nullopt, 1},
      {"firmware ended in another mode", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    graphics_bench bench;
    fake_firmware& firmware = bench.firmware;
    fake_graphics_output& output = add_graphics_output(firmware, selection_modes(), 1, false);
    firmware.fail(service::SetMode, 1, EFI_DEVICE_ERROR);
    output.mode_after_refused_set = c.mode_after;
    framebuffer_request = mode_number(5);
    EXPECT_EQ(bench.configure(), EFI_SUCCESS);
    EXPECT_EQ(output.set_mode_calls, std::vector<UINT32>{5});
    EXPECT_EQ(firmware.console_lines(), "EFI stub: ERROR: Failed to set requested mode\n");
    const auto info = selection_modes()[c.described];
    EXPECT_EQ(bench.record->screen_width, info.HorizontalResolution);
    EXPECT_EQ(bench.record->frame_base_low, fake_graphics_output::frame_buffer_of(c.described));
    bench.expect_only_record_left();
  }
}

TEST(Graphics, HandleBufferFailuresLeaveTheRecordUntouched) {
  {
    SCOPED_TRACE("the handle buffer cannot be had");
    graphics_bench bench;
    add_graphics_output(bench.firmware, {m800_bgr}, 0, true);
    bench.firmware.fail(service::allocate_pool, 2, EFI_OUT_OF_RESOURCES);  // the record is the first
    EXPECT_EQ(bench.configure(), EFI_OUT_OF_RESOURCES);
    EXPECT_TRUE(bench.record_is_zero());
    bench.expect_only_record_left();
  }
  {
    SCOPED_TRACE("the handle set grew after the size query");
    graphics_bench bench;
    add_graphics_output(bench.firmware, {m800_bgr}, 0, true);
    constexpr EFI_GUID guid = EFI_GRAPHICS_OUTPUT_PROTOCOL::guid;
    UINTN size = 0;
    bench.firmware.boot_services.LocateHandle(ByProtocol, &guid, nullptr, &size, nullptr);
    add_graphics_output(bench.firmware, {m640_rgb}, 0, false);
    bench.record = static_cast<display_info_record*>(alloc_display_info_table());
    EXPECT_EQ(configure_graphics_output(bench.record, size), EFI_BUFFER_TOO_SMALL);
    EXPECT_TRUE(bench.record_is_zero());
    bench.expect_only_record_left();
    EXPECT_TRUE(bench.firmware.console_chunks.empty());
  }
}

// "list" on an output whose fourth mode cannot be queried; mode 1 is current.
class GraphicsListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    output = &add_graphics_output(
        bench.firmware,
        {
            mode_info(640, 480, PixelBlueGreenRedReserved8BitPerColor),
            mode_info(800, 600, PixelBitMask, bitmask_24),
            mode_info(1024, 768, PixelRedGreenBlueReserved8BitPerColor),
            mode_info(1152, 864, PixelRedGreenBlueReserved8BitPerColor),  // its query fails
            mode_info(1280, 1024, PixelBltOnly),
            mode_info(320, 200, 9),
            mode_info(64, 64, PixelBitMask),
            mode_info(12345, 1000, PixelBitMask, {0x1, 0, 0, 0x80000000}),
        },
        1, true);
    output->failing_queries = {3};
    framebuffer_request = kind(framebuffer_list);
  }

  static std::string listing() {
    return "Available graphics modes are 0-7\n"
           "  * = current mode\n"
           "  - = unusable mode\n"
           "Mode   0   : Resolution 640x480-bgr\n"
           "Mode   1 * : Resolution 800x600-24\n"
           "Mode   2   : Resolution 1024x768-rgb\n"
           "Mode   4  -: Resolution 1280x1024-blt\n"
           "Mode   5  -: Resolution 320x200-xxx\n"
           "Mode   6   : Resolution 64x64-\n"
           "Mode   7   : Resolution 12345x1000-32\n"
           "\n"
           "Press any key to continue (or wait 10 seconds)\n";
  }

  void expect_mode_kept() {
    EXPECT_TRUE(output->set_mode_calls.empty());
    EXPECT_EQ(bench.record->screen_width, 800);
    EXPECT_TRUE(firmware.open_events.empty());
    bench.expect_only_record_left();
  }

  graphics_bench bench;
  fake_firmware& firmware = bench.firmware;
  fake_graphics_output* output = nullptr;
};

TEST_F(GraphicsListTest, KeyOrTimeoutGoesOnAtOnce) {
  for (UINTN signalled : {0u, 1u}) {
    SCOPED_TRACE(signalled == 0 ? "key pressed" : "timed out");
    firmware.console_chunks.clear();
    firmware.signalled_index = signalled;
    EXPECT_EQ(bench.configure(), EFI_SUCCESS);
    EXPECT_EQ(firmware.console_lines(), listing());
    EXPECT_EQ(firmware.created_type, EVT_TIMER);
    EXPECT_EQ(firmware.timer_type, TimerRelative);
    EXPECT_EQ(firmware.timer_trigger, 100000000u);  // 10 s in 100 ns units
    ASSERT_EQ(firmware.waited_on.size(), 2u);
    EXPECT_EQ(firmware.waited_on[0], firmware.key_event);
    EXPECT_TRUE(firmware.stalls.empty());
    expect_mode_kept();
    free_display_info_table(bench.record);
  }
}

TEST_F(GraphicsListTest, UnreadableKeyPausesTenSeconds) {
  struct {
    const char* name;
    bool no_console_input;
    EFI_STATUS read_status;
  } cases[] = {
      {"no console input", true, EFI_SUCCESS},
      {"key not readable", false, EFI_DEVICE_ERROR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    firmware.console_chunks.clear();
    firmware.stalls.clear();
    firmware.table->ConIn = c.no_console_input ? nullptr : &firmware.console_in;
    if (c.read_status != EFI_SUCCESS) firmware.fail(service::ReadKeyStroke, 1, c.read_status);
    EXPECT_EQ(bench.configure(), EFI_SUCCESS);
    EXPECT_EQ(firmware.console_lines(),
              listing() + "EFI stub: ERROR: Unable to read key, continuing in 10 seconds\n");
    EXPECT_EQ(firmware.stalls, std::vector<UINTN>{10000000});
    expect_mode_kept();
    free_display_info_table(bench.record);
  }
}

TEST(ModeBitsPerPixel, FormatsAndMaskSpans) {
  struct {
    UINT32 format, red, green, blue, reserved;
    uint8_t bits;
  } cases[] = {
      {PixelRedGreenBlueReserved8BitPerColor, 0, 0, 0, 0, 32},
      {PixelBlueGreenRedReserved8BitPerColor, 0xff, 0, 0, 0, 32},
      {PixelBltOnly, 0, 0, 0, 0, 32},
      {PixelBitMask, 0x00ff0000, 0x0000ff00, 0x000000ff, 0, 24},
      {PixelBitMask, 0x00ff0000, 0x0000ff00, 0x000000ff, 0xff000000, 32},
      {PixelBitMask, 0xf800, 0x07e0, 0x001f, 0, 16},
      {PixelBitMask, 0x0000ff00, 0, 0, 0, 8},            // span starts at the lowest bit set
      {PixelBitMask, 0x00f00000, 0, 0x0000000f, 0, 24},  // the gap between counts
      {PixelBitMask, 0, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mode_bits_per_pixel(c.format, c.red, c.green, c.blue, c.reserved), c.bits)
        << c.format << " " << std::hex << c.red << " " << c.green << " " << c.blue << " "
        << c.reserved;
  }
}

}  // namespace
