#include "tests/fake_uefi/load_file2.h"

#include <algorithm>
#include <cstring>

#include "tests/fake_uefi/fake_firmware.h"
#include "uefi_stub/io/initrd.h"

namespace {

EFI_STATUS load_file(EFI_LOAD_FILE2_PROTOCOL* protocol, EFI_DEVICE_PATH_PROTOCOL* path,
                     BOOLEAN boot_policy, UINTN* size, void* buffer) {
  fake_load_file2& provider = *reinterpret_cast<fake_load_file2*>(protocol);
  provider.paths.push_back(read_path(path));
  EFI_STATUS status = EFI_SUCCESS;
  if (provider.firmware->enter(service::LoadFile, &status)) return status;
  if (boot_policy != 0 || size == nullptr) return EFI_INVALID_PARAMETER;
  if (buffer == nullptr) {
    *size = static_cast<UINTN>(std::min(provider.announced, provider.bytes.size()));
    return provider.size_query_status;
  }
  const bool grew = provider.announced < provider.bytes.size();
  if (*size < provider.bytes.size() && !grew) {
    *size = static_cast<UINTN>(provider.bytes.size());
    return EFI_BUFFER_TOO_SMALL;
  }
  const size_t written = std::min<size_t>(*size, provider.bytes.size());
  if (written != 0) std::memcpy(buffer, provider.bytes.data(), written);
  *size = static_cast<UINTN>(std::min(provider.delivered, provider.bytes.size()));
  return EFI_SUCCESS;
}

}  // namespace

fake_load_file2& offer_initrd(fake_firmware& firmware, std::vector<uint8_t> bytes) {
  fake_load_file2& provider = firmware.keep(std::make_unique<fake_load_file2>());
  provider.firmware = &firmware;
  provider.bytes = std::move(bytes);
  provider.protocol.LoadFile = load_file;
  provider.handle = firmware.add_handle(vendor_node(KAVRO_EFI_INITRD_MEDIA_GUID));
  firmware.install(provider.handle, EFI_LOAD_FILE2_PROTOCOL::guid, &provider.protocol);
  return provider;
}
