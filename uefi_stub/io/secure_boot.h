// Whether UEFI Secure Boot is in force, from the firmware's variables. Only
// sb_state_disabled lets a device-tree file named on the command line be loaded.
#pragma once

#include <stdint.h>

#include "uefi_stub/firmware/efi/base_types.h"

// Everything declared here lives in the image itself: reached relative to the PC, not
// through a GOT.
#pragma GCC visibility push(hidden)

enum sb_state : uint32_t {
  sb_state_unknown = 1,   // "SecureBoot" could not be read (other than by its absence)
  sb_state_disabled = 2,  // off, setup mode, or a volatile "MokSBStateRT" of 1
  sb_state_enabled = 3,
};

// Vendor of "MokSBStateRT", the first-stage loader's own Secure Boot switch.
struct mok_state_variable {
  static constexpr EFI_GUID guid = {
      0x605dab50, 0xe046, 0x4300, {0xab, 0xb6, 0x3d, 0xd8, 0x10, 0xdd, 0x8b, 0x23}};
};
constexpr EFI_GUID mok_state_vendor_guid = mok_state_variable::guid;

// Reads "SecureBoot", "SetupMode" and "MokSBStateRT" (one byte each) and answers. Logs the
// error "Could not determine UEFI Secure Boot status." for sb_state_unknown and the notice
// "UEFI Secure Boot is enabled." for every sb_state_enabled.
sb_state query_secure_boot_state();

#pragma GCC visibility pop
