// The TPM: its event log, measured events and the final-events table.
#pragma once

#include <stddef.h>

#include "uefi_stub/firmware/efi/base_types.h"

using EFI_TCG2_EVENT_LOG_FORMAT = UINT32;
constexpr EFI_TCG2_EVENT_LOG_FORMAT EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2 = 1;
constexpr EFI_TCG2_EVENT_LOG_FORMAT EFI_TCG2_EVENT_LOG_FORMAT_TCG_2 = 2;

// TCG event types.
constexpr UINT32 EV_NO_ACTION = 3;
constexpr UINT32 EV_EVENT_TAG = 6;

// The event handed to HashLogExtendEvent: packed, its event data right behind the header.
struct __attribute__((packed)) EFI_TCG2_EVENT_HEADER {
  UINT32 HeaderSize;
  UINT16 HeaderVersion;
  UINT32 PCRIndex;
  UINT32 EventType;
};
struct __attribute__((packed)) EFI_TCG2_EVENT {
  UINT32 Size;
  EFI_TCG2_EVENT_HEADER Header;
};
static_assert(sizeof(EFI_TCG2_EVENT_HEADER) == 14 && sizeof(EFI_TCG2_EVENT) == 18);

struct EFI_TCG2_PROTOCOL {
  EFI_STATUS (*GetCapability)(EFI_TCG2_PROTOCOL* This, void* ProtocolCapability);
  EFI_STATUS (*GetEventLog)(EFI_TCG2_PROTOCOL* This, EFI_TCG2_EVENT_LOG_FORMAT EventLogFormat,
                            EFI_PHYSICAL_ADDRESS* EventLogLocation,
                            EFI_PHYSICAL_ADDRESS* EventLogLastEntry,
                            BOOLEAN* EventLogTruncated);
  EFI_STATUS (*HashLogExtendEvent)(EFI_TCG2_PROTOCOL* This, UINT64 Flags,
                                   EFI_PHYSICAL_ADDRESS DataToHash, UINT64 DataToHashLen,
                                   EFI_TCG2_EVENT* EfiTcgEvent);
  EFI_STATUS (*SubmitCommand)(EFI_TCG2_PROTOCOL* This, UINT32 InputParameterBlockSize,
                              UINT8* InputParameterBlock, UINT32 OutputParameterBlockSize,
                              UINT8* OutputParameterBlock);
  EFI_STATUS (*GetActivePcrBanks)(EFI_TCG2_PROTOCOL* This, UINT32* ActivePcrBanks);
  EFI_STATUS (*SetActivePcrBanks)(EFI_TCG2_PROTOCOL* This, UINT32 ActivePcrBanks);
  EFI_STATUS (*GetResultOfSetActivePcrBanks)(EFI_TCG2_PROTOCOL* This, UINT32* OperationPresent,
                                             UINT32* Response);
  static constexpr EFI_GUID guid = {
      0x607f766c, 0x7455, 0x42be, {0x93, 0x0b, 0xe4, 0xd7, 0x6d, 0xb2, 0x72, 0x0f}};
};

// The firmware's table of the events logged after GetEventLog was first called; crypto-agile
// entries follow from offset 16.
struct EFI_TCG2_FINAL_EVENTS_TABLE {
  UINT64 Version;
  UINT64 NumberOfEvents;
  static constexpr EFI_GUID guid = {
      0x1e2ed096, 0x30e2, 0x4254, {0xbd, 0x89, 0x86, 0x3b, 0xbe, 0xf8, 0x23, 0x25}};
};
static_assert(sizeof(EFI_TCG2_FINAL_EVENTS_TABLE) == 16);

#if defined(__arm__)
// The layout that the firmware of 32-bit Arm expects.
static_assert(sizeof(EFI_TCG2_PROTOCOL) == 28);
static_assert(offsetof(EFI_TCG2_PROTOCOL, GetEventLog) == 4);
static_assert(offsetof(EFI_TCG2_PROTOCOL, HashLogExtendEvent) == 8);
#endif
