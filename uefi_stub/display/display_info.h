// The display information record: the graphics mode in which the stub leaves the display,
// published for the kernel as a configuration table under display_info_table_guid.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "uefi_stub/firmware/efi/base_types.h"
#include "uefi_stub/firmware/efi/graphics_output.h"

// Everything declared here lives in the image itself: reached relative to the PC, not
// through a GOT.
#pragma GCC visibility push(hidden)

// 64 bytes, little-endian, no gaps: the two words at 0x36 and 0x3a are not 4-byte aligned,
// which the packed layout makes the compiler store byte by byte. Bytes without a field
// name are reserved and stay 0 from the zero fill.
struct __attribute__((packed)) display_info_record {
  uint8_t reserved_00[15];
  uint8_t display_kind;
  uint8_t reserved_10[2];
  uint16_t screen_width;
  uint16_t screen_height;
  uint16_t pixel_depth;
  uint32_t frame_base_low;
  uint32_t frame_bytes;
  uint8_t reserved_20[4];
  uint16_t bytes_per_line;
  uint8_t red_bits;
  uint8_t red_shift;
  uint8_t green_bits;
  uint8_t green_shift;
  uint8_t blue_bits;
  uint8_t blue_shift;
  uint8_t reserved_bits;
  uint8_t reserved_shift;
  uint8_t reserved_2e[4];
  uint16_t display_pages;
  uint8_t reserved_34[2];
  uint32_t capability_flags;
  uint32_t frame_base_high;
  uint8_t reserved_3e[2];
  static constexpr EFI_GUID guid = {
      0xe03fc20a, 0x85dc, 0x406e, {0xb9, 0x0e, 0x4a, 0xb5, 0x02, 0x37, 0x1d, 0x95}};
};

static_assert(sizeof(display_info_record) == 64);
static_assert(offsetof(display_info_record, display_kind) == 0x0f);
static_assert(offsetof(display_info_record, screen_width) == 0x12);
static_assert(offsetof(display_info_record, frame_base_low) == 0x18);
static_assert(offsetof(display_info_record, bytes_per_line) == 0x24);
static_assert(offsetof(display_info_record, reserved_shift) == 0x2d);
static_assert(offsetof(display_info_record, display_pages) == 0x32);
static_assert(offsetof(display_info_record, capability_flags) == 0x36);
static_assert(offsetof(display_info_record, frame_base_high) == 0x3a);

constexpr EFI_GUID display_info_table_guid = display_info_record::guid;

// A frame buffer set up through UEFI graphics output.
constexpr uint8_t display_kind_uefi_framebuffer = 0x70;
constexpr uint32_t display_capability_always = 1u << 0;
constexpr uint32_t display_capability_frame_base_above_4g = 1u << 1;

// The boot sequence holds the record as an untyped pointer: only the graphics set-up and
// these three read or write it.

// A zero-filled display_info_record of EfiACPIReclaimMemory, already published; null when
// the pool or the installation refuses (nothing is left allocated then, nothing printed).
void* alloc_display_info_table();

// An entry that only passes the call on to alloc_display_info_table.
void* request_display_info_table();

// Withdraws the record, then frees it; null does nothing. Statuses are not looked at.
void free_display_info_table(void* record);

// Fills the record in place from a graphics output's mode (its current Info and frame
// buffer); the table is not installed again.
void fill_display_info(display_info_record* record, const EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE* mode);

// The index of the lowest set bit of mask, and the span from it to the highest set bit
// (gaps counted); 0 and 0 for a mask of 0.
void mask_position_and_width(uint32_t mask, uint8_t* position, uint8_t* width);

#pragma GCC visibility pop
