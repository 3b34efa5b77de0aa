#include "tests/fake_uefi/file_system.h"

#include <algorithm>
#include <cstring>

#include "tests/fake_uefi/fake_firmware.h"

namespace {

fake_file_handle& file_of(EFI_FILE_PROTOCOL* protocol) {
  return *reinterpret_cast<fake_file_handle*>(protocol);
}

bool refused(fake_file_handle& file, service kind, EFI_STATUS* status) {
  return file.volume->firmware->enter(kind, status);
}

EFI_STATUS file_close(EFI_FILE_PROTOCOL* protocol) {
  fake_file_handle& file = file_of(protocol);
  EFI_STATUS status = EFI_SUCCESS;
  if (refused(file, service::Close, &status)) return status;
  if (!file.open) return EFI_INVALID_PARAMETER;
  file.open = false;
  return EFI_SUCCESS;
}

EFI_STATUS file_read(EFI_FILE_PROTOCOL* protocol, UINTN* size, void* buffer) {
  fake_file_handle& file = file_of(protocol);
  EFI_STATUS status = EFI_SUCCESS;
  if (refused(file, service::Read, &status)) return status;
  if (!file.open || file.data == nullptr || size == nullptr) return EFI_INVALID_PARAMETER;
  if (file.data->read_status != EFI_SUCCESS) return file.data->read_status;
  const std::vector<uint8_t>& bytes = file.data->bytes;
  const size_t count = std::min({static_cast<size_t>(*size), bytes.size() - file.position,
                                 file.data->read_chunk});
  if (count != 0) std::memcpy(buffer, bytes.data() + file.position, count);
  file.position += count;
  *size = static_cast<UINTN>(count);
  return EFI_SUCCESS;
}

// The information carries the file's own name, as a real file system reports it.
EFI_STATUS file_get_info(EFI_FILE_PROTOCOL* protocol, const EFI_GUID* type, UINTN* size,
                         void* buffer) {
  fake_file_handle& file = file_of(protocol);
  EFI_STATUS status = EFI_SUCCESS;
  if (refused(file, service::GetInfo, &status)) return status;
  if (!file.open || file.data == nullptr || size == nullptr) return EFI_INVALID_PARAMETER;
  if (file.data->info_status != EFI_SUCCESS) return file.data->info_status;
  if (!(*type == EFI_FILE_INFO::guid)) return EFI_UNSUPPORTED;
  std::u16string name;
  for (const auto& [file_name, data] : file.volume->files) {
    if (&data == file.data) name = file_name;
  }
  const size_t needed = sizeof(EFI_FILE_INFO) + 2 * (name.size() + 1);
  if (*size < needed) {
    *size = static_cast<UINTN>(needed);
    return EFI_BUFFER_TOO_SMALL;
  }
  EFI_FILE_INFO info{};
  info.Size = needed;
  info.FileSize = file.data->reported_size != UINT64_MAX ? file.data->reported_size
                                                         : file.data->bytes.size();
  info.PhysicalSize = info.FileSize;
  info.Attribute = file.data->attribute;
  std::memcpy(buffer, &info, sizeof info);
  std::memcpy(static_cast<uint8_t*>(buffer) + sizeof info, name.c_str(), 2 * (name.size() + 1));
  *size = static_cast<UINTN>(needed);
  return EFI_SUCCESS;
}

fake_file_handle* new_handle(fake_volume* volume, fake_file_data* data) {
  auto handle = std::make_unique<fake_file_handle>();
  handle->volume = volume;
  handle->data = data;
  handle->protocol.Close = file_close;
  handle->protocol.Read = file_read;
  handle->protocol.GetInfo = file_get_info;
  volume->handles.push_back(std::move(handle));
  return volume->handles.back().get();
}

// Files open for reading from the root only.
EFI_STATUS file_open(EFI_FILE_PROTOCOL* protocol, EFI_FILE_PROTOCOL** opened, const CHAR16* name,
                     UINT64 mode, UINT64) {
  fake_file_handle& root = file_of(protocol);
  EFI_STATUS status = EFI_SUCCESS;
  if (refused(root, service::Open, &status)) return status;
  if (!root.open || root.data != nullptr || mode != EFI_FILE_MODE_READ || opened == nullptr ||
      name == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  fake_volume* volume = root.volume;
  volume->opened_names.emplace_back(name);
  auto found = volume->files.find(name);
  if (found == volume->files.end()) return EFI_NOT_FOUND;
  if (found->second.open_status != EFI_SUCCESS) return found->second.open_status;
  *opened = &new_handle(volume, &found->second)->protocol;
  return EFI_SUCCESS;
}

EFI_STATUS open_volume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* protocol, EFI_FILE_PROTOCOL** root) {
  fake_volume& volume = *reinterpret_cast<fake_volume*>(protocol);
  ++volume.open_volume_calls;
  EFI_STATUS status = EFI_SUCCESS;
  if (volume.firmware->enter(service::OpenVolume, &status)) return status;
  if (volume.open_volume_status != EFI_SUCCESS) return volume.open_volume_status;
  fake_file_handle* handle = new_handle(&volume, nullptr);
  handle->protocol.Open = file_open;
  *root = &handle->protocol;
  return EFI_SUCCESS;
}

}  // namespace

unsigned fake_volume::open_handles() const {
  unsigned count = 0;
  for (const auto& handle : handles) count += handle->open ? 1 : 0;
  return count;
}

fake_volume& add_volume(fake_firmware& firmware, path_bytes device_path) {
  fake_volume& volume = firmware.keep(std::make_unique<fake_volume>());
  volume.firmware = &firmware;
  volume.protocol.OpenVolume = open_volume;
  volume.handle = firmware.add_handle(std::move(device_path));
  firmware.install(volume.handle, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL::guid, &volume.protocol);
  return volume;
}

fake_volume& add_image_volume(fake_firmware& firmware) {
  fake_volume& volume = add_volume(firmware, hardware_node(1));
  firmware.loaded_image.DeviceHandle = volume.handle;
  return volume;
}
