#include "uefi_stub/display/key_wait.h"

#include "uefi_stub/firmware/efi/tables.h"
#include "uefi_stub/firmware/system_table.h"

namespace {

// Waits on the key event and the timer, in that order, and reads the key when it came first.
EFI_STATUS wait_on_timer(EFI_EVENT timer, UINT32 microseconds, EFI_INPUT_KEY* key) {
  EFI_BOOT_SERVICES* boot_services = system_table->BootServices;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* input = system_table->ConIn;

  // The timer counts in units of 100 ns.
  EFI_STATUS status = boot_services->SetTimer(timer, TimerRelative, UINT64{microseconds} * 10);
  if (status != EFI_SUCCESS) return status;

  EFI_EVENT events[2] = {input->WaitForKey, timer};
  UINTN index = 0;
  status = boot_services->WaitForEvent(2, events, &index);
  if (status != EFI_SUCCESS) return status;

  if (index != 0) return EFI_TIMEOUT;
  return input->ReadKeyStroke(input, key);
}

}  // namespace

EFI_STATUS wait_key_or_timeout(UINT32 microseconds, EFI_INPUT_KEY* key) {
  if (system_table->ConIn == nullptr) return EFI_UNSUPPORTED;
  EFI_BOOT_SERVICES* boot_services = system_table->BootServices;

  EFI_EVENT timer = nullptr;
  const EFI_STATUS created = boot_services->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &timer);
  if (created != EFI_SUCCESS) return created;

  const EFI_STATUS status = wait_on_timer(timer, microseconds, key);
  boot_services->CloseEvent(timer);
  return status;
}
