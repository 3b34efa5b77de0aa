// The one pointer through which the stub reaches the firmware.
#pragma once

#include "uefi_stub/firmware/efi/tables.h"

// Null until the entry point stores the firmware's table, as its first action; nothing
// else writes it. Every firmware call reads it afresh rather than keeping its own copy of
// the boot-services or runtime-services pointer.
// Everything declared here lives in the image itself: reached relative to the PC, not
// through a GOT.
#pragma GCC visibility push(hidden)

extern EFI_SYSTEM_TABLE* system_table;

#pragma GCC visibility pop
