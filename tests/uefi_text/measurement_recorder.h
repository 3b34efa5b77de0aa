// A stand-in for the stub's measure_into_pcr (which lies in the library archive; this
// definition takes its place in the text-layer tests and fuzzers): the load-options
// conversion is tested apart from the TPM, and each measurement it asks for is recorded by
// the recorder in scope.
#pragma once

#include <cstdint>
#include <vector>

#include "uefi_stub/firmware/efi.h"

struct measurement_call {
  uintptr_t address;
  uint32_t size;
  uint32_t row;
};

struct measurement_recorder {
  measurement_recorder();
  ~measurement_recorder();
  measurement_recorder(const measurement_recorder&) = delete;
  measurement_recorder& operator=(const measurement_recorder&) = delete;

  std::vector<measurement_call> calls;
  EFI_STATUS status = EFI_SUCCESS;  // what every measurement answers

  static measurement_recorder* current;
};
