/*
 * Manages the one pool block that describes the display to the kernel, and translates a firmware
 * graphics mode into it. The block is published while still all zero and filled in place later, so
 * the configuration table entry refers to live memory from the start; it must therefore be
 * withdrawn before it is freed. Allocation and release go through system_table, which has to be
 * set beforehand. fill_display_info derives the colour layout either from a fixed 32-bit format
 * or, through mask_position_and_width, from the firmware's bit masks.
 */
#include "uefi_stub/display/display_info.h"

#include "uefi_stub/firmware/efi/tables.h"
#include "uefi_stub/firmware/efi/typed_calls.h"
#include "uefi_stub/firmware/string_calls.h"
#include "uefi_stub/firmware/system_table.h"

void* alloc_display_info_table() {
  EFI_BOOT_SERVICES* boot_services = system_table->BootServices;
  void* block = nullptr;
  // Memory of this type is not reclaimed when boot services end, so the kernel can still read the
  // record after the hand-over.
  if (boot_services->allocate_pool(EfiACPIReclaimMemory, sizeof(display_info_record), &block) !=
      EFI_SUCCESS) {
    return nullptr;
  }
  auto* record = static_cast<display_info_record*>(block);
  memset(record, 0, sizeof *record);
  if (install_config_table(boot_services, record) != EFI_SUCCESS) {
    // Nothing was published in this case, so freeing the block is enough and no withdrawal is
    // needed.
    boot_services->FreePool(record);
    return nullptr;
  }
  return record;
}

void* request_display_info_table() { return alloc_display_info_table(); }

void free_display_info_table(void* record) {
  if (record == nullptr) return;
  EFI_BOOT_SERVICES* boot_services = system_table->BootServices;
  // Withdrawn first: in the other order the configuration table would for a moment point at freed
  // memory.
  withdraw_config_table<display_info_record>(boot_services);
  boot_services->FreePool(record);
}

namespace {

// Bit index of the lowest and of the highest set bit of a non-zero word.
unsigned lowest_set_bit(uint32_t word) { return static_cast<unsigned>(__builtin_ctz(word)); }
// For 0x00ff0000 there are 8 leading zeros, which gives bit 23.
unsigned highest_set_bit(uint32_t word) { return 31u - static_cast<unsigned>(__builtin_clz(word)); }

}  // namespace

void mask_position_and_width(uint32_t mask, uint8_t* position, uint8_t* width) {
  // The bit-scan builtins have no defined result for 0, so an absent colour must leave before
  // them. A mask of 0xf800 runs from bit 11 to bit 15 and gives position 11, width 5.
  if (mask == 0) {
    *position = 0;
    *width = 0;
    return;
  }
  *position = static_cast<uint8_t>(lowest_set_bit(mask));
  *width = static_cast<uint8_t>(highest_set_bit(mask) - lowest_set_bit(mask) + 1);
}

void fill_display_info(display_info_record* record, const EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE* mode) {
  const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* info = mode->Info;

  record->display_kind = display_kind_uefi_framebuffer;
  record->screen_width = static_cast<uint16_t>(info->HorizontalResolution);
  record->screen_height = static_cast<uint16_t>(info->VerticalResolution);

  // The 64-bit address is split over two fields: 0x180000000 is stored as high 1 and low
  // 0x80000000, and the non-zero high half raises the flag below.
  const uint32_t base_high = static_cast<uint32_t>(mode->FrameBufferBase >> 32);
  record->frame_base_high = base_high;
  record->frame_base_low = static_cast<uint32_t>(mode->FrameBufferBase);
  uint32_t flags = display_capability_always;
  if (base_high != 0) flags |= display_capability_frame_base_above_4g;

  record->display_pages = 1;

  // Locals, then stores: the record's fields are packed and cannot be pointed at.
  uint8_t red_bits = 0, red_shift = 0, green_bits = 0, green_shift = 0;
  uint8_t blue_bits = 0, blue_shift = 0, spare_bits = 0, spare_shift = 0;
  uint16_t depth = 0;
  uint16_t bytes_per_line = 0;
  switch (info->PixelFormat) {
    case PixelRedGreenBlueReserved8BitPerColor:
    case PixelBlueGreenRedReserved8BitPerColor: {
      // The format names give the byte order in memory. In a little-endian pixel the first byte is
      // bits 0 to 7, so the colour named first gets shift 0 and the third shift 16.
      const bool red_first = info->PixelFormat == PixelRedGreenBlueReserved8BitPerColor;
      red_bits = green_bits = blue_bits = spare_bits = 8;
      red_shift = red_first ? 0 : 16;
      green_shift = 8;
      blue_shift = red_first ? 16 : 0;
      spare_shift = 24;
      depth = 32;
      // Counted from the scan line, which can be longer than the visible width: 2048 pixels per
      // line give 8192 bytes even when 1920 are shown.
      bytes_per_line = static_cast<uint16_t>(info->PixelsPerScanLine * 4);
      break;
    }
    case PixelBitMask: {
      const EFI_PIXEL_BITMASK& masks = info->PixelInformation;
      mask_position_and_width(masks.RedMask, &red_shift, &red_bits);
      mask_position_and_width(masks.GreenMask, &green_shift, &green_bits);
      mask_position_and_width(masks.BlueMask, &blue_shift, &blue_bits);
      mask_position_and_width(masks.ReservedMask, &spare_shift, &spare_bits);
      // The depth is the sum of the mask widths, so the masks must be measured first: 5, 6, 5 and
      // 0 give 16 bits, and 1024 pixels per line then take 2048 bytes.
      depth = static_cast<uint16_t>(red_bits + green_bits + blue_bits + spare_bits);
      bytes_per_line = static_cast<uint16_t>((info->PixelsPerScanLine * depth) >> 3);
      break;
    }
    default:
      // No linear frame buffer: the graphics set-up never fills from such a mode, and
      // the colour layout stays zero should it happen.
      break;
  }
  record->red_bits = red_bits;
  record->red_shift = red_shift;
  record->green_bits = green_bits;
  record->green_shift = green_shift;
  record->blue_bits = blue_bits;
  record->blue_shift = blue_shift;
  record->reserved_bits = spare_bits;
  record->reserved_shift = spare_shift;
  record->pixel_depth = depth;
  record->bytes_per_line = bytes_per_line;

  // Widened before multiplying, since two 16-bit values would be multiplied as int and could
  // overflow it. 8192 bytes by 1080 lines give 8847360; a mode without a known layout gives 0.
  record->frame_bytes = static_cast<uint32_t>(bytes_per_line) * record->screen_height;
  record->capability_flags = flags;
}
