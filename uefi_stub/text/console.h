// The firmware's text console and the stub's levelled messages.
//
// A message is a format string of UTF-8 text. A levelled message begins with the byte 0x01
// and a level digit; the level word is part of the text, which ends with "\n":
//   log_message(MESSAGE_ERROR "Failed to open volume\n");
// It is shown with "EFI stub: " in front when its level is below message_threshold.
// 0x01 followed by 'c' marks a continuation (shown always, never with the prefix); a text
// without 0x01 is unlevelled and always shown.
#pragma once

#include <stdint.h>

#include "uefi_stub/firmware/efi/base_types.h"

// Everything declared here lives in the image itself: reached relative to the PC, not
// through a GOT.
#pragma GCC visibility push(hidden)

#define MESSAGE_ERROR "\x01" "3" "ERROR: "
#define MESSAGE_WARNING "\x01" "4" "WARNING: "
#define MESSAGE_NOTICE "\x01" "6"
#define MESSAGE_DEBUG "\x01" "7" "DEBUG: "
#define MESSAGE_CONTINUATION "\x01" "c"

// Levels below it are shown: 7 at start (errors, warnings, notices), 4 after "quiet"
// (errors), 10 after "efi=debug" (everything).
extern int32_t message_threshold;

constexpr int32_t default_message_threshold = 7;
constexpr int32_t quiet_message_threshold = 4;
constexpr int32_t debug_message_threshold = 10;

// The level of a message from its first two bytes: 0 to 7, or -1 for everything else.
int message_level(const char* format);

// Hands a finished UCS-2 string to ConOut's OutputString. Without a console (no system
// table or no ConOut) nothing is written and EFI_UNSUPPORTED comes back.
EFI_STATUS console_write_ucs2(const CHAR16* string);

// Writes UTF-8 text as UCS-2 in chunks of at most 127 units, with CR before every LF.
// Bytes that begin no valid sequence are shown as the Latin-1 character of their value.
void console_write_utf8(const char* text);

// Formats and, when its level passes the threshold, shows a message. Returns 0 when not
// shown, the formatted length when shown whole, -1 when cut at 255 bytes (then followed by
// "[Message truncated]\n"); a length beyond the int range counts as cut.
int log_message(const char* format, ...);

#pragma GCC visibility pop
