// The UEFI structures that the stub shares with the firmware, for 32-bit Arm: the base
// types, the firmware's tables, one header for each protocol (uefi_stub/firmware/efi/) and the typed
// calls that take a GUID.
//
// On Arm, pointers, UINTN and EFI_STATUS are 32 bits and UINT64 members are 8-byte aligned
// (AAPCS), which fixes every layout; the static_asserts beside each structure hold it to
// that. Host tests compile the same headers: UINTN and EFI_STATUS stay 32 bits there, so
// statuses and sizes look as they do on the target, while pointer members take the host's
// own width (host tests build their fake firmware objects with it).
//
// Firmware functions are called through these pointers with the ordinary AAPCS, which is
// UEFI's calling convention on 32-bit Arm. Parameters that the firmware only reads are
// declared const; constness does not change the call.
//
// Each protocol, table and variable vendor carries its GUID as the static member `guid`.
// The typed calls (uefi_stub/firmware/efi/typed_calls.h, and a protocol's own header for its calls)
// are the only code that hands a GUID to the firmware, so a call written against a type
// cannot ask for another type's GUID.
#pragma once

#include "uefi_stub/firmware/efi/base_types.h"
#include "uefi_stub/firmware/efi/console_out_device.h"
#include "uefi_stub/firmware/efi/device_path_from_text.h"
#include "uefi_stub/firmware/efi/file_protocol.h"
#include "uefi_stub/firmware/efi/graphics_output.h"
#include "uefi_stub/firmware/efi/load_file2.h"
#include "uefi_stub/firmware/efi/loaded_image.h"
#include "uefi_stub/firmware/efi/memory_attribute.h"
#include "uefi_stub/firmware/efi/pci_io.h"
#include "uefi_stub/firmware/efi/rng.h"
#include "uefi_stub/firmware/efi/simple_text_input.h"
#include "uefi_stub/firmware/efi/simple_text_output.h"
#include "uefi_stub/firmware/efi/tables.h"
#include "uefi_stub/firmware/efi/tcg2.h"
#include "uefi_stub/firmware/efi/typed_calls.h"
