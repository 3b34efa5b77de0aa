// Measurement of a block of memory into a TPM PCR with a tagged event log entry.
#pragma once

#include <stdint.h>

#include "uefi_stub/firmware/efi/base_types.h"

// Everything declared here lives in the image itself: reached relative to the PC, not
// through a GOT.
#pragma GCC visibility push(hidden)

// Rows of measurement_tags: what a measurement describes in the event log.
constexpr uint32_t measurement_row_initrd = 0;
constexpr uint32_t measurement_row_load_options = 1;

// Hashes size bytes at address into PCR 9 with the tagged event of the row (one of the two
// above). EFI_SUCCESS when the firmware took it, EFI_UNSUPPORTED without a TCG2 protocol
// (silently), else the status of the failed allocation or HashLogExtendEvent, after the
// warning "Failed to measure data for event <row>: 0x<status>".
EFI_STATUS measure_into_pcr(uintptr_t address, uint32_t size, uint32_t row);

#pragma GCC visibility pop
