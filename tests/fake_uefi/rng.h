// The random-number protocol on a handle of its own. It may refuse the raw algorithm or the
// firmware's default one with a status of its choice; a refused request may still have
// written into the buffer. The bytes it hands out count up from next_byte.
#pragma once

#include <optional>
#include <vector>

#include "uefi_stub/firmware/efi.h"

class fake_firmware;

struct fake_rng {
  EFI_RNG_PROTOCOL protocol{};  // first: the protocol pointer is the object
  fake_firmware* firmware = nullptr;
  EFI_STATUS raw_status = EFI_SUCCESS;      // answer for EFI_RNG_ALGORITHM_RAW
  EFI_STATUS default_status = EFI_SUCCESS;  // answer for the default algorithm (null)
  bool scribble_on_failure = true;
  std::vector<std::optional<EFI_GUID>> calls;  // the algorithm of every request
  std::vector<UINTN> lengths;
  uint8_t next_byte = 0xa0;
};

fake_rng& add_rng(fake_firmware& firmware);
