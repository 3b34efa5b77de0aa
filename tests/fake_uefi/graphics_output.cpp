#include "tests/fake_uefi/graphics_output.h"

#include <cstring>

#include "tests/fake_uefi/fake_firmware.h"

namespace {

fake_graphics_output& output_of(EFI_GRAPHICS_OUTPUT_PROTOCOL* protocol) {
  return *reinterpret_cast<fake_graphics_output*>(protocol);
}

EFI_STATUS query_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL* protocol, UINT32 number, UINTN* size,
                      EFI_GRAPHICS_OUTPUT_MODE_INFORMATION** info) {
  fake_graphics_output& output = output_of(protocol);
  EFI_STATUS status = EFI_SUCCESS;
  if (output.firmware->enter(service::QueryMode, &status)) return status;
  if (size == nullptr || info == nullptr) return EFI_INVALID_PARAMETER;
  output.queries.push_back(number);
  if (number >= output.modes.size()) return EFI_INVALID_PARAMETER;
  if (output.failing_queries.count(number) != 0) return EFI_DEVICE_ERROR;
  void* block = nullptr;
  status = output.firmware->boot_services.allocate_pool(
      EfiBootServicesData, sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION), &block);
  if (status != EFI_SUCCESS) return status;
  std::memcpy(block, &output.modes[number], sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION));
  *info = static_cast<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION*>(block);
  *size = sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION);
  return EFI_SUCCESS;
}

EFI_STATUS set_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL* protocol, UINT32 number) {
  fake_graphics_output& output = output_of(protocol);
  output.set_mode_calls.push_back(number);
  EFI_STATUS status = EFI_SUCCESS;
  if (output.firmware->enter(service::SetMode, &status)) {
    if (output.mode_after_refused_set) output.make_current(*output.mode_after_refused_set);
    return status;
  }
  if (number >= output.modes.size()) return EFI_UNSUPPORTED;
  output.make_current(number);
  return EFI_SUCCESS;
}

}  // namespace

void fake_graphics_output::make_current(UINT32 number) {
  mode.Mode = number;
  current_info = modes.at(number);
  mode.Info = &current_info;
  mode.SizeOfInfo = sizeof current_info;
  mode.FrameBufferBase = frame_buffer_of(number);
  mode.FrameBufferSize = current_info.PixelsPerScanLine * current_info.VerticalResolution * 4;
}

fake_graphics_output& add_graphics_output(fake_firmware& firmware,
                                          std::vector<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION> modes,
                                          UINT32 current, bool console_out) {
  fake_graphics_output& output = firmware.keep(std::make_unique<fake_graphics_output>());
  output.firmware = &firmware;
  output.modes = std::move(modes);
  output.protocol.QueryMode = query_mode;
  output.protocol.SetMode = set_mode;
  output.protocol.Mode = &output.mode;
  output.mode.MaxMode = static_cast<UINT32>(output.modes.size());
  output.make_current(current);
  output.handle = firmware.add_handle();
  firmware.install(output.handle, EFI_GRAPHICS_OUTPUT_PROTOCOL::guid, &output.protocol);
  if (console_out) firmware.install(output.handle, EFI_CONSOLE_OUT_DEVICE_PROTOCOL::guid, nullptr);
  return output;
}

EFI_GRAPHICS_OUTPUT_MODE_INFORMATION mode_info(UINT32 width, UINT32 height, UINT32 format,
                                               EFI_PIXEL_BITMASK masks, UINT32 pixels_per_line) {
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info{};
  info.HorizontalResolution = width;
  info.VerticalResolution = height;
  info.PixelFormat = static_cast<EFI_GRAPHICS_PIXEL_FORMAT>(format);
  info.PixelInformation = masks;
  info.PixelsPerScanLine = pixels_per_line != 0 ? pixels_per_line : width;
  return info;
}
