#include "tests/fake_uefi/rng.h"

#include <cstring>

#include "tests/fake_uefi/fake_firmware.h"

namespace {

EFI_STATUS get_rng(EFI_RNG_PROTOCOL* protocol, const EFI_RNG_ALGORITHM* algorithm, UINTN length,
                   UINT8* value) {
  fake_rng& rng = *reinterpret_cast<fake_rng*>(protocol);
  EFI_STATUS status = EFI_SUCCESS;
  if (rng.firmware->enter(service::GetRNG, &status, {}, algorithm)) return status;
  if (value == nullptr || length == 0) return EFI_INVALID_PARAMETER;
  rng.calls.push_back(algorithm != nullptr ? std::optional<EFI_GUID>(*algorithm) : std::nullopt);
  rng.lengths.push_back(length);
  if (algorithm == nullptr) {
    status = rng.default_status;
  } else if (*algorithm == EFI_RNG_ALGORITHM_RAW) {
    status = rng.raw_status;
  } else {
    status = EFI_UNSUPPORTED;
  }
  if (status != EFI_SUCCESS) {
    if (rng.scribble_on_failure) std::memset(value, 0x5c, length);
    return status;
  }
  for (UINTN i = 0; i < length; ++i) value[i] = rng.next_byte++;
  return EFI_SUCCESS;
}

}  // namespace

fake_rng& add_rng(fake_firmware& firmware) {
  fake_rng& rng = firmware.keep(std::make_unique<fake_rng>());
  rng.firmware = &firmware;
  rng.protocol.GetRNG = get_rng;
  firmware.install(firmware.add_handle(), EFI_RNG_PROTOCOL::guid, &rng.protocol);
  return rng;
}
