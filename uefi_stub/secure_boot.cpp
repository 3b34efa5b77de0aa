#include "uefi_stub/secure_boot.h"

#include "uefi_stub/console.h"
#include "uefi_stub/system_table.h"

namespace {

// One byte of a variable; a longer one fails with EFI_BUFFER_TOO_SMALL.
EFI_STATUS read_variable_byte(const CHAR16* name, const EFI_GUID* vendor, UINT32* attributes,
                              uint8_t* value) {
  UINTN size = 1;
  return system_table->RuntimeServices->GetVariable(name, vendor, attributes, &size, value);
}

}  // namespace

sb_state query_secure_boot_state() {
  constexpr EFI_GUID global_variable = EFI_GLOBAL_VARIABLE;
  constexpr EFI_GUID mok_vendor = mok_state_vendor_guid;

  // Preset to "on": a variable that reads as empty must not turn Secure Boot off.
  uint8_t secure_boot = 1;
  const EFI_STATUS status = read_variable_byte(u"SecureBoot", &global_variable, nullptr,
                                               &secure_boot);
  if (status == EFI_NOT_FOUND) return sb_state_disabled;
  if (status != EFI_SUCCESS) {
    log_message(MESSAGE_ERROR "Could not determine UEFI Secure Boot status.\n");
    return sb_state_unknown;
  }

  // An unreadable "SetupMode" counts as a firmware outside setup mode.
  uint8_t setup_mode = 0;
  read_variable_byte(u"SetupMode", &global_variable, nullptr, &setup_mode);
  if (secure_boot == 0 || setup_mode == 1) return sb_state_disabled;

  // "MokSBStateRT" is trusted only as a volatile variable: a non-volatile one could have
  // been planted from the running system.
  uint8_t mok_state = 0;
  UINT32 attributes = 0;
  if (read_variable_byte(u"MokSBStateRT", &mok_vendor, &attributes, &mok_state) == EFI_SUCCESS &&
      (attributes & EFI_VARIABLE_NON_VOLATILE) == 0 && mok_state == 1) {
    return sb_state_disabled;
  }
  log_message(MESSAGE_NOTICE "UEFI Secure Boot is enabled.\n");
  return sb_state_enabled;
}
