#include "uefi_stub/io/secure_boot.h"

#include "uefi_stub/firmware/efi/tables.h"
#include "uefi_stub/firmware/efi/typed_calls.h"
#include "uefi_stub/firmware/system_table.h"
#include "uefi_stub/text/console.h"

namespace {

// One byte of a variable; a longer one fails with EFI_BUFFER_TOO_SMALL.
template <typename Vendor>
EFI_STATUS read_variable_byte(const CHAR16* name, UINT32* attributes, uint8_t* value) {
  UINTN size = 1;
  return get_variable<Vendor>(system_table->RuntimeServices, name, attributes, &size, value);
}

}  // namespace

sb_state query_secure_boot_state() {
  // Preset to "on": a variable that reads as empty must not turn Secure Boot off.
  uint8_t secure_boot = 1;
  const EFI_STATUS status = read_variable_byte<efi_global_variable>(u"SecureBoot", nullptr,
                                                                    &secure_boot);
  if (status == EFI_NOT_FOUND) return sb_state_disabled;
  if (status != EFI_SUCCESS) {
    log_message(MESSAGE_ERROR "Could not determine UEFI Secure Boot status.\n");
    return sb_state_unknown;
  }

  // An unreadable "SetupMode" counts as a firmware outside setup mode.
  uint8_t setup_mode = 0;
  read_variable_byte<efi_global_variable>(u"SetupMode", nullptr, &setup_mode);
  if (secure_boot == 0 || setup_mode == 1) return sb_state_disabled;

  // "MokSBStateRT" is trusted only as a volatile variable: a non-volatile one could have
  // been planted from the running system.
  uint8_t mok_state = 0;
  UINT32 attributes = 0;
  if (read_variable_byte<mok_state_variable>(u"MokSBStateRT", &attributes, &mok_state) == EFI_SUCCESS &&
      (attributes & EFI_VARIABLE_NON_VOLATILE) == 0 && mok_state == 1) {
    return sb_state_disabled;
  }
  log_message(MESSAGE_NOTICE "UEFI Secure Boot is enabled.\n");
  return sb_state_enabled;
}
