// Random numbers from the firmware.
#pragma once

#include <stddef.h>

#include "uefi_stub/firmware/efi/base_types.h"

// Random numbers. A null algorithm asks for the firmware's default one.
using EFI_RNG_ALGORITHM = EFI_GUID;

// The raw output of the generator, without conditioning.
struct rng_algorithm_raw {
  static constexpr EFI_RNG_ALGORITHM guid = {
      0xe43176d7, 0xb6e8, 0x4827, {0xb7, 0x84, 0x7f, 0xfd, 0xc4, 0xb6, 0x85, 0x61}};
};
constexpr EFI_RNG_ALGORITHM EFI_RNG_ALGORITHM_RAW = rng_algorithm_raw::guid;

struct EFI_RNG_PROTOCOL {
  EFI_STATUS (*GetInfo)(EFI_RNG_PROTOCOL* This, UINTN* RNGAlgorithmListSize,
                        EFI_RNG_ALGORITHM* RNGAlgorithmList);
  EFI_STATUS (*GetRNG)(EFI_RNG_PROTOCOL* This, const EFI_RNG_ALGORITHM* RNGAlgorithm,
                       UINTN RNGValueLength, UINT8* RNGValue);
  static constexpr EFI_GUID guid = {
      0x3152bca5, 0xeade, 0x433d, {0x86, 0x2e, 0xc0, 0x1c, 0xdc, 0x29, 0x1f, 0x44}};
};

// GetRNG with the algorithm Algorithm names.
template <typename Algorithm>
EFI_STATUS get_random_bytes(EFI_RNG_PROTOCOL* rng, UINTN length, UINT8* buffer) {
  constexpr EFI_RNG_ALGORITHM guid = Algorithm::guid;
  return rng->GetRNG(rng, &guid, length, buffer);
}

#if defined(__arm__)
// The layout that the firmware of 32-bit Arm expects.
static_assert(sizeof(EFI_RNG_PROTOCOL) == 8 && offsetof(EFI_RNG_PROTOCOL, GetRNG) == 4);
#endif
