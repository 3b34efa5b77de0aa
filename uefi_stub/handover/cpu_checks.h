// The processor state that the firmware started the stub in and that the stub leaves it in,
// recorded for the kernel, and the refusal of processors without the long-descriptor
// translation-table format that the kernel needs.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "uefi_stub/firmware/efi/base_types.h"

// Everything declared here lives in the image itself: reached relative to the PC, not
// through a GOT.
#pragma GCC visibility push(hidden)

// Published for the kernel; the control values are HSCTLR when the mode was HYP, else SCTLR.
struct cpu_mode_record {
  UINT32 entry_cpsr;
  UINT32 entry_sctlr;
  UINT32 exit_cpsr;   // not written until record_exit_cpu_state
  UINT32 exit_sctlr;

  static constexpr EFI_GUID guid = {
      0xef79e4aa, 0x3c3d, 0x4989, {0xb9, 0x02, 0x07, 0xa9, 0x43, 0xe5, 0x50, 0xd2}};
};

constexpr EFI_GUID cpu_mode_table_guid = cpu_mode_record::guid;

// The published record, null until inspect_cpu_at_entry publishes it (and again after it
// gives it up).
extern cpu_mode_record* cpu_mode_record_pointer;

// Logs the entry mode and MMU state, publishes cpu_mode_record with the entry values and
// checks for LPAE (ID_MMFR0 bits 3:0, read as a signed field, at least 5). On failure
// nothing stays published or allocated: the allocation's or installation's status, or
// EFI_UNSUPPORTED for a processor without LPAE.
EFI_STATUS inspect_cpu_at_entry();

// Fills the record's exit values; called after the exit from boot services, right before
// the hand-over. Does nothing when no record was published.
void record_exit_cpu_state();

#pragma GCC visibility pop

static_assert(sizeof(cpu_mode_record) == 16);
static_assert(offsetof(cpu_mode_record, exit_sctlr) == 12);
