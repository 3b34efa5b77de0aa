#include "uefi_stub/display/graphics.h"

#include "uefi_stub/display/key_wait.h"
#include "uefi_stub/firmware/efi/console_out_device.h"
#include "uefi_stub/firmware/efi/graphics_output.h"
#include "uefi_stub/firmware/efi/simple_text_input.h"
#include "uefi_stub/firmware/efi/tables.h"
#include "uefi_stub/firmware/efi/typed_calls.h"
#include "uefi_stub/firmware/system_table.h"
#include "uefi_stub/text/console.h"
#include "uefi_stub/text/framebuffer_options.h"

namespace {

constexpr UINT32 list_wait_microseconds = 10000000;  // 10 seconds

// What mode matching and the list need of one mode.
struct mode_facts {
  UINT32 width;
  UINT32 height;
  UINT32 pixel_format;
  uint8_t bits_per_pixel;
};

// A mode with a linear frame buffer: RGB, BGR or bit mask. PixelBltOnly and every value
// above it (read as a signed number) are not.
bool is_usable_format(UINT32 pixel_format) {
  return static_cast<INT32>(pixel_format) <= static_cast<INT32>(PixelBitMask);
}

mode_facts facts_of(const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION& info) {
  const EFI_PIXEL_BITMASK& masks = info.PixelInformation;
  return {info.HorizontalResolution, info.VerticalResolution, info.PixelFormat,
          mode_bits_per_pixel(info.PixelFormat, masks.RedMask, masks.GreenMask, masks.BlueMask,
                              masks.ReservedMask)};
}

// Another mode's facts through QueryMode; the firmware's information block is given back
// as soon as it has been read. False when QueryMode fails.
bool query_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL* output, UINT32 number, mode_facts* facts) {
  UINTN info_size = 0;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* info = nullptr;
  if (output->QueryMode(output, number, &info_size, &info) != EFI_SUCCESS) return false;
  *facts = facts_of(*info);
  system_table->BootServices->FreePool(info);
  return true;
}

UINT32 current_mode_number(const EFI_GRAPHICS_OUTPUT_PROTOCOL* output) {
  return output->Mode->Mode;
}

mode_facts current_mode_facts(const EFI_GRAPHICS_OUTPUT_PROTOCOL* output) {
  return facts_of(*output->Mode->Info);
}

// An interface, its mode record and the current mode's information are all there, and that
// mode has a linear frame buffer. A firmware may leave any of the three out.
bool describes_usable_mode(const EFI_GRAPHICS_OUTPUT_PROTOCOL* output) {
  return output != nullptr && output->Mode != nullptr && output->Mode->Info != nullptr &&
         is_usable_format(output->Mode->Info->PixelFormat);
}

// The first usable graphics output whose handle also carries the console-out device
// protocol, else the first usable one; null when none is usable.
EFI_GRAPHICS_OUTPUT_PROTOCOL* choose_graphics_output(const EFI_HANDLE* handles, UINTN count) {
  EFI_BOOT_SERVICES* boot_services = system_table->BootServices;
  EFI_GRAPHICS_OUTPUT_PROTOCOL* first_usable = nullptr;
  for (UINTN i = 0; i < count; ++i) {
    EFI_GRAPHICS_OUTPUT_PROTOCOL* output = nullptr;
    if (handle_protocol(boot_services, handles[i], &output) != EFI_SUCCESS) continue;
    if (!describes_usable_mode(output)) continue;

    EFI_CONSOLE_OUT_DEVICE_PROTOCOL* console_out = nullptr;
    if (handle_protocol(boot_services, handles[i], &console_out) == EFI_SUCCESS) return output;
    if (first_usable == nullptr) first_usable = output;
  }
  return first_usable;
}

// "mode=N": the number when it names another usable mode; otherwise the current one.
UINT32 choose_mode_by_number(EFI_GRAPHICS_OUTPUT_PROTOCOL* output) {
  const UINT32 current = current_mode_number(output);
  const UINT32 requested = framebuffer_request.requested_mode;
  if (requested == current) return current;
  if (requested >= output->Mode->MaxMode) {
    log_message(MESSAGE_ERROR "Requested mode is invalid\n");
    return current;
  }
  mode_facts facts;
  if (!query_mode(output, requested, &facts)) {
    log_message(MESSAGE_ERROR "Couldn't get mode information\n");
    return current;
  }
  if (!is_usable_format(facts.pixel_format)) {
    log_message(MESSAGE_ERROR "Invalid PixelFormat\n");
    return current;
  }
  return requested;
}

bool matches_resolution_request(const mode_facts& facts) {
  const framebuffer_request_record& request = framebuffer_request;
  if (facts.width != request.requested_width) return false;
  if (facts.height != request.requested_height) return false;
  if (request.requested_format >= 0 &&
      static_cast<UINT32>(request.requested_format) != facts.pixel_format) {
    return false;
  }
  return request.requested_depth == 0 || request.requested_depth == facts.bits_per_pixel;
}

// "WxH[-format|-depth]": the current mode when it matches, else the lowest-numbered usable
// mode that does.
UINT32 choose_mode_by_resolution(EFI_GRAPHICS_OUTPUT_PROTOCOL* output) {
  const UINT32 current = current_mode_number(output);
  if (matches_resolution_request(current_mode_facts(output))) return current;
  const UINT32 max_mode = output->Mode->MaxMode;
  for (UINT32 number = 0; number < max_mode; ++number) {
    if (number == current) continue;
    mode_facts facts;
    if (!query_mode(output, number, &facts) || !is_usable_format(facts.pixel_format)) continue;
    if (matches_resolution_request(facts)) return number;
  }
  log_message(MESSAGE_ERROR "Couldn't find requested mode\n");
  return current;
}

// "auto": the largest area, a greater depth breaking ties; among equals the current mode,
// then the lowest number.
UINT32 choose_largest_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL* output) {
  const UINT32 current = current_mode_number(output);
  const mode_facts current_facts = current_mode_facts(output);
  UINT32 best = current;
  UINT32 best_area = current_facts.width * current_facts.height;
  uint8_t best_depth = current_facts.bits_per_pixel;

  const UINT32 max_mode = output->Mode->MaxMode;
  for (UINT32 number = 0; number < max_mode; ++number) {
    if (number == current) continue;
    mode_facts facts;
    if (!query_mode(output, number, &facts) || !is_usable_format(facts.pixel_format)) continue;
    const UINT32 area = facts.width * facts.height;
    if (area > best_area || (area == best_area && facts.bits_per_pixel > best_depth)) {
      best = number;
      best_area = area;
      best_depth = facts.bits_per_pixel;
    }
  }
  return best;
}

const char* format_word(UINT32 pixel_format) {
  if (pixel_format == PixelRedGreenBlueReserved8BitPerColor) return "rgb";
  if (pixel_format == PixelBlueGreenRedReserved8BitPerColor) return "bgr";
  if (pixel_format == PixelBitMask) return "";
  if (pixel_format == PixelBltOnly) return "blt";
  return "xxx";
}

// "list": every mode with its marks, then a pause until a key or for 10 seconds. The mode
// stays as it is.
UINT32 list_modes(EFI_GRAPHICS_OUTPUT_PROTOCOL* output) {
  const UINT32 current = current_mode_number(output);
  const UINT32 max_mode = output->Mode->MaxMode;
  log_message("Available graphics modes are 0-%u\n", max_mode - 1);
  console_write_utf8("  * = current mode\n  - = unusable mode\n");
  for (UINT32 number = 0; number < max_mode; ++number) {
    mode_facts facts;
    if (!query_mode(output, number, &facts)) continue;
    const unsigned depth = facts.pixel_format == PixelBitMask ? facts.bits_per_pixel : 0;
    log_message("Mode %3u %c%c: Resolution %ux%u-%s%.0hhu\n", number, number == current ? '*' : ' ',
                is_usable_format(facts.pixel_format) ? ' ' : '-', facts.width, facts.height,
                format_word(facts.pixel_format), depth);
  }
  console_write_utf8("\nPress any key to continue (or wait 10 seconds)\n");

  EFI_INPUT_KEY key;
  const EFI_STATUS status = wait_key_or_timeout(list_wait_microseconds, &key);
  if (status != EFI_SUCCESS && status != EFI_TIMEOUT) {
    log_message(MESSAGE_ERROR "Unable to read key, continuing in 10 seconds\n");
    system_table->BootServices->Stall(list_wait_microseconds);
  }
  return current;
}

UINT32 choose_target_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL* output) {
  switch (framebuffer_request.request_kind) {
    case framebuffer_mode_number:
      return choose_mode_by_number(output);
    case framebuffer_resolution:
      return choose_mode_by_resolution(output);
    case framebuffer_auto:
      return choose_largest_mode(output);
    case framebuffer_list:
      return list_modes(output);
    default:
      return current_mode_number(output);
  }
}

}  // namespace

uint8_t mode_bits_per_pixel(UINT32 pixel_format, UINT32 red_mask, UINT32 green_mask,
                            UINT32 blue_mask, UINT32 reserved_mask) {
  if (pixel_format != PixelBitMask) return 32;
  const UINT32 all = red_mask | green_mask | blue_mask | reserved_mask;
  if (all == 0) return 0;
  const unsigned highest = 31u - static_cast<unsigned>(__builtin_clz(all));
  const unsigned lowest = static_cast<unsigned>(__builtin_ctz(all));
  return static_cast<uint8_t>(highest - lowest + 1);
}

EFI_STATUS configure_graphics_output(void* record, UINTN handle_buffer_size) {
  EFI_BOOT_SERVICES* boot_services = system_table->BootServices;
  void* buffer = nullptr;
  EFI_STATUS status = boot_services->allocate_pool(EfiLoaderData, handle_buffer_size, &buffer);
  if (status != EFI_SUCCESS) return status;
  auto* handles = static_cast<EFI_HANDLE*>(buffer);

  UINTN size = handle_buffer_size;
  status = locate_handles<EFI_GRAPHICS_OUTPUT_PROTOCOL>(boot_services, &size, handles);
  if (status != EFI_SUCCESS) {
    boot_services->FreePool(handles);
    return status;
  }

  EFI_GRAPHICS_OUTPUT_PROTOCOL* output =
      choose_graphics_output(handles, size / sizeof(EFI_HANDLE));
  if (output == nullptr) {
    boot_services->FreePool(handles);
    return EFI_NOT_FOUND;
  }

  const UINT32 target = choose_target_mode(output);
  if (target != current_mode_number(output) && output->SetMode(output, target) != EFI_SUCCESS) {
    log_message(MESSAGE_ERROR "Failed to set requested mode\n");
  }
  fill_display_info(static_cast<display_info_record*>(record), output->Mode);

  boot_services->FreePool(handles);
  return EFI_SUCCESS;
}
