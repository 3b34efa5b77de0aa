/*
 * Gives the firmware table pointer its single definition, starting as null.
 */
#include "uefi_stub/system_table.h"

EFI_SYSTEM_TABLE* system_table = nullptr;
