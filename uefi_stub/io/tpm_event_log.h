// A copy of the firmware's TPM event log for the kernel, which cannot ask the firmware once
// boot services are gone.
#pragma once

#include <stdint.h>

#include "uefi_stub/firmware/efi/base_types.h"

// Everything declared here lives in the image itself: reached relative to the PC, not
// through a GOT.
#pragma GCC visibility push(hidden)

// The published record, little-endian and packed: u32 log_length at 0, u32
// final_events_length at 4 (bytes of the final-events table's entries when the log was
// copied; 0 for a TCG 1.2 log), u8 log_format at 8 (1: TCG 1.2, 2: crypto-agile TCG 2),
// log_length bytes of log at 9, then 3 bytes of zero.
struct measurement_log_table {
  static constexpr EFI_GUID guid = {
      0xb7799cb0, 0xeca2, 0x4943, {0x96, 0x67, 0x1f, 0xae, 0x07, 0xb7, 0x47, 0xfa}};
};
constexpr EFI_GUID measurement_log_table_guid = measurement_log_table::guid;
constexpr uint32_t measurement_log_header_size = 9;
constexpr uint32_t measurement_log_extra_size = 12;  // the header and the 3 zero bytes

// The size of the crypto-agile (TCG_PCR_EVENT2) entry at entry, judged by the log's first
// entry at header, which must be the "Spec ID Event03" header listing the digest sizes. 0 when
// the header is not one, the entry's digest count differs from the header's algorithm count,
// a digest's algorithm is not listed, or the entry's EventType and EventSize are both 0.
uint32_t crypto_agile_entry_size(const uint8_t* entry, const uint8_t* header);

// Copies the firmware's log (crypto-agile format first, TCG 1.2 second) into a new
// measurement_log_table in EfiACPIReclaimMemory and publishes it. Optional: without a TCG2
// protocol or a log nothing happens; only a failed allocation is reported.
void publish_tpm_event_log();

#pragma GCC visibility pop
