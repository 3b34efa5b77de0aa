/*
 * Routes each measure_into_pcr call to the current recorder, which logs it and answers with its
 * status; without a recorder the answer is EFI_UNSUPPORTED.
 */
#include "tests/uefi_text/measurement_recorder.h"

#include "uefi_stub/io/tpm_measure.h"

measurement_recorder* measurement_recorder::current = nullptr;

measurement_recorder::measurement_recorder() { current = this; }

// Clears rather than restores, so recorders must not be nested.
measurement_recorder::~measurement_recorder() { current = nullptr; }

EFI_STATUS measure_into_pcr(uintptr_t address, uint32_t size, uint32_t row) {
  measurement_recorder* recorder = measurement_recorder::current;
  if (recorder == nullptr) return EFI_UNSUPPORTED;
  recorder->calls.push_back(measurement_call{address, size, row});
  return recorder->status;
}
