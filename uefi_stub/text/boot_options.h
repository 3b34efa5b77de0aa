// The stub's own options on the kernel command line: "quiet", "noinitrd", "nokaslr",
// "efi=" with its comma-separated items, "video=efifb:...", and "--" to end them.
#pragma once

#include <stdint.h>

#include "uefi_stub/firmware/efi/base_types.h"

// Everything declared here lives in the image itself: reached relative to the PC, not
// through a GOT.
#pragma GCC visibility push(hidden)

extern uint8_t opt_nokaslr;                // "nokaslr"; starts at 1, nothing in the stub reads it
extern uint8_t opt_noinitrd;               // "noinitrd": no initial RAM disk is loaded
extern uint8_t opt_nochunk;                // "efi=nochunk", decided anew by every "efi" option
extern uint8_t opt_novamap;                // "efi=novamap": no runtime virtual map; never cleared
extern uint8_t opt_disable_early_pci_dma;  // "efi=disable_early_pci_dma" / "no_disable_..."
extern uint8_t opt_spare_efi_flag;         // cleared by every "efi" option

// Parses a private copy of at most the first 1023 bytes of the command line and applies
// the options in it; the command line itself stays unchanged. EFI_SUCCESS, also for a null
// command line, or the status of the failed allocation of the copy (nothing applied then).
EFI_STATUS parse_boot_options(const char* command_line);

// Splits the token at position off the writable copy: NULs end the name and the value,
// *value is null without '='; double quotes group blanks and are removed where they open
// the token or the value and just before the token's end. Returns the next token's position.
char* take_next_param(char* position, char** name, char** value);

// True when one of the comma-separated items of list equals word.
bool list_contains_word(const char* list, const char* word);

// True while opt_spare_efi_flag is 0 (it always is).
bool spare_efi_flag_clear();

#pragma GCC visibility pop
