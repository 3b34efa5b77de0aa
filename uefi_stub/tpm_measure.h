// Measurement of a block of memory into a TPM PCR with a tagged event log entry.
#pragma once

#include <stdint.h>

#include "uefi_stub/efi.h"

// Rows of measurement_tags: what a measurement describes in the event log.
constexpr uint32_t measurement_row_initrd = 0;
constexpr uint32_t measurement_row_load_options = 1;

// Hashes size bytes at address into PCR 9 with the tagged event of the row. EFI_SUCCESS when
// the firmware took it, EFI_UNSUPPORTED without a TCG2 protocol, else the failing status.
EFI_STATUS measure_into_pcr(uintptr_t address, uint32_t size, uint32_t row);
