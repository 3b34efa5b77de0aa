// The stub's one timed wait: for a key on the firmware's text input, or for time to pass.
#pragma once

#include "uefi_stub/firmware/efi/base_types.h"
#include "uefi_stub/firmware/efi/simple_text_input.h"

// Everything declared here lives in the image itself: reached relative to the PC, not
// through a GOT.
#pragma GCC visibility push(hidden)

// Waits for a key on ConIn or for the microseconds to run out, on a timer event that is
// closed again on every way out. EFI_SUCCESS with the key read into *key, EFI_TIMEOUT when
// the time ran out first, EFI_UNSUPPORTED without ConIn, else the failing call's status.
EFI_STATUS wait_key_or_timeout(UINT32 microseconds, EFI_INPUT_KEY* key);

#pragma GCC visibility pop
