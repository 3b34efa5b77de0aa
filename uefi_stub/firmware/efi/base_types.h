// The UEFI base types for 32-bit Arm: integers, statuses, GUIDs, the enumerations and
// flag values the services take, memory descriptors and device-path nodes.
#pragma once

#include <stddef.h>
#include <stdint.h>

using UINT8 = uint8_t;
using UINT16 = uint16_t;
using UINT32 = uint32_t;
using UINT64 = uint64_t;
using INT32 = int32_t;
using INT64 = int64_t;
using UINTN = uint32_t;
using INTN = int32_t;
using BOOLEAN = uint8_t;
using CHAR8 = char;
using CHAR16 = char16_t;
using VOID = void;

using EFI_STATUS = uint32_t;
using EFI_HANDLE = void*;
using EFI_EVENT = void*;
using EFI_TPL = UINTN;
using EFI_PHYSICAL_ADDRESS = uint64_t;
using EFI_VIRTUAL_ADDRESS = uint64_t;

// Statuses: errors have bit 31 set; warnings (small positive values) are failures to the stub.
constexpr EFI_STATUS efi_error_bit = 0x80000000u;
constexpr EFI_STATUS EFI_SUCCESS = 0;
constexpr EFI_STATUS EFI_LOAD_ERROR = efi_error_bit | 1;
constexpr EFI_STATUS EFI_INVALID_PARAMETER = efi_error_bit | 2;
constexpr EFI_STATUS EFI_UNSUPPORTED = efi_error_bit | 3;
constexpr EFI_STATUS EFI_BAD_BUFFER_SIZE = efi_error_bit | 4;
constexpr EFI_STATUS EFI_BUFFER_TOO_SMALL = efi_error_bit | 5;
constexpr EFI_STATUS EFI_NOT_READY = efi_error_bit | 6;
constexpr EFI_STATUS EFI_DEVICE_ERROR = efi_error_bit | 7;
constexpr EFI_STATUS EFI_WRITE_PROTECTED = efi_error_bit | 8;
constexpr EFI_STATUS EFI_OUT_OF_RESOURCES = efi_error_bit | 9;
constexpr EFI_STATUS EFI_VOLUME_CORRUPTED = efi_error_bit | 10;
constexpr EFI_STATUS EFI_VOLUME_FULL = efi_error_bit | 11;
constexpr EFI_STATUS EFI_NO_MEDIA = efi_error_bit | 12;
constexpr EFI_STATUS EFI_MEDIA_CHANGED = efi_error_bit | 13;
constexpr EFI_STATUS EFI_NOT_FOUND = efi_error_bit | 14;
constexpr EFI_STATUS EFI_ACCESS_DENIED = efi_error_bit | 15;
constexpr EFI_STATUS EFI_NO_RESPONSE = efi_error_bit | 16;
constexpr EFI_STATUS EFI_NO_MAPPING = efi_error_bit | 17;
constexpr EFI_STATUS EFI_TIMEOUT = efi_error_bit | 18;
constexpr EFI_STATUS EFI_NOT_STARTED = efi_error_bit | 19;
constexpr EFI_STATUS EFI_ALREADY_STARTED = efi_error_bit | 20;
constexpr EFI_STATUS EFI_ABORTED = efi_error_bit | 21;
constexpr EFI_STATUS EFI_SECURITY_VIOLATION = efi_error_bit | 26;
constexpr EFI_STATUS EFI_WARN_UNKNOWN_GLYPH = 1;

struct EFI_GUID {
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8 Data4[8];
};

constexpr bool operator==(const EFI_GUID& left, const EFI_GUID& right) {
  if (left.Data1 != right.Data1 || left.Data2 != right.Data2 || left.Data3 != right.Data3) {
    return false;
  }
  for (int i = 0; i < 8; ++i) {
    if (left.Data4[i] != right.Data4[i]) return false;
  }
  return true;
}

enum EFI_MEMORY_TYPE : UINT32 {
  EfiReservedMemoryType = 0,
  EfiLoaderCode = 1,
  EfiLoaderData = 2,
  EfiBootServicesCode = 3,
  EfiBootServicesData = 4,
  EfiRuntimeServicesCode = 5,
  EfiRuntimeServicesData = 6,
  EfiConventionalMemory = 7,
  EfiUnusableMemory = 8,
  EfiACPIReclaimMemory = 9,
  EfiACPIMemoryNVS = 10,
  EfiMemoryMappedIO = 11,
  EfiMemoryMappedIOPortSpace = 12,
  EfiPalCode = 13,
  EfiPersistentMemory = 14,
  EfiUnacceptedMemoryType = 15,
  EfiMaxMemoryType = 16,
};

enum EFI_ALLOCATE_TYPE : UINT32 {
  AllocateAnyPages = 0,
  AllocateMaxAddress = 1,
  AllocateAddress = 2,
  MaxAllocateType = 3,
};

enum EFI_LOCATE_SEARCH_TYPE : UINT32 {
  AllHandles = 0,
  ByRegisterNotify = 1,
  ByProtocol = 2,
};

enum EFI_TIMER_DELAY : UINT32 {
  TimerCancel = 0,
  TimerPeriodic = 1,
  TimerRelative = 2,
};

enum EFI_INTERFACE_TYPE : UINT32 {
  EFI_NATIVE_INTERFACE = 0,
};

enum EFI_RESET_TYPE : UINT32 {
  EfiResetCold = 0,
  EfiResetWarm = 1,
  EfiResetShutdown = 2,
  EfiResetPlatformSpecific = 3,
};

// Event types and task priorities for CreateEvent.
constexpr UINT32 EVT_TIMER = 0x80000000u;
constexpr UINT32 EVT_RUNTIME = 0x40000000u;
constexpr UINT32 EVT_NOTIFY_WAIT = 0x00000100u;
constexpr UINT32 EVT_NOTIFY_SIGNAL = 0x00000200u;
constexpr UINT32 EVT_SIGNAL_EXIT_BOOT_SERVICES = 0x00000201u;
constexpr UINT32 EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE = 0x60000202u;
constexpr EFI_TPL TPL_APPLICATION = 4;
constexpr EFI_TPL TPL_CALLBACK = 8;
constexpr EFI_TPL TPL_NOTIFY = 16;
constexpr EFI_TPL TPL_HIGH_LEVEL = 31;

// OpenProtocol attributes.
constexpr UINT32 EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL = 0x01;
constexpr UINT32 EFI_OPEN_PROTOCOL_GET_PROTOCOL = 0x02;
constexpr UINT32 EFI_OPEN_PROTOCOL_TEST_PROTOCOL = 0x04;
constexpr UINT32 EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER = 0x08;
constexpr UINT32 EFI_OPEN_PROTOCOL_BY_DRIVER = 0x10;
constexpr UINT32 EFI_OPEN_PROTOCOL_EXCLUSIVE = 0x20;

// Variable attributes.
constexpr UINT32 EFI_VARIABLE_NON_VOLATILE = 0x01;
constexpr UINT32 EFI_VARIABLE_BOOTSERVICE_ACCESS = 0x02;
constexpr UINT32 EFI_VARIABLE_RUNTIME_ACCESS = 0x04;

struct EFI_MEMORY_DESCRIPTOR {
  UINT32 Type;
  EFI_PHYSICAL_ADDRESS PhysicalStart;
  EFI_VIRTUAL_ADDRESS VirtualStart;
  UINT64 NumberOfPages;
  UINT64 Attribute;
};

constexpr UINT32 EFI_MEMORY_DESCRIPTOR_VERSION = 1;
constexpr UINT64 EFI_MEMORY_UC = 0x1;
constexpr UINT64 EFI_MEMORY_WC = 0x2;
constexpr UINT64 EFI_MEMORY_WT = 0x4;
constexpr UINT64 EFI_MEMORY_WB = 0x8;
constexpr UINT64 EFI_MEMORY_UCE = 0x10;
constexpr UINT64 EFI_MEMORY_WP = 0x1000;
constexpr UINT64 EFI_MEMORY_RP = 0x2000;
constexpr UINT64 EFI_MEMORY_XP = 0x4000;
constexpr UINT64 EFI_MEMORY_NV = 0x8000;
constexpr UINT64 EFI_MEMORY_MORE_RELIABLE = 0x10000;
constexpr UINT64 EFI_MEMORY_RO = 0x20000;
constexpr UINT64 EFI_MEMORY_SP = 0x40000;
constexpr UINT64 EFI_MEMORY_RUNTIME = 0x8000000000000000ull;

constexpr UINTN EFI_PAGE_SIZE = 4096;
constexpr UINTN EFI_PAGE_SHIFT = 12;

struct EFI_DEVICE_PATH_PROTOCOL {
  UINT8 Type;
  UINT8 SubType;
  UINT8 Length[2];
  static constexpr EFI_GUID guid = {
      0x09576e91, 0x6d3f, 0x11d2, {0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};
};

struct EFI_TIME {
  UINT16 Year;
  UINT8 Month;
  UINT8 Day;
  UINT8 Hour;
  UINT8 Minute;
  UINT8 Second;
  UINT8 Pad1;
  UINT32 Nanosecond;
  int16_t TimeZone;
  UINT8 Daylight;
  UINT8 Pad2;
};

// Memory attribute of a region that can be removed at run time: no allocation of the stub's
// own placement goes there.
constexpr UINT64 EFI_MEMORY_HOT_PLUGGABLE = 0x100000;

static_assert(EFI_MEMORY_HOT_PLUGGABLE == (1ull << 20));

// Device-path node types and subtypes.
constexpr UINT8 MEDIA_DEVICE_PATH = 0x04;
constexpr UINT8 MEDIA_VENDOR_DP = 0x03;
constexpr UINT8 MEDIA_FILEPATH_DP = 0x04;
constexpr UINT8 END_DEVICE_PATH_TYPE = 0x7f;
constexpr UINT8 END_ENTIRE_DEVICE_PATH_SUBTYPE = 0xff;

#if defined(__arm__)
// The layout that the firmware of 32-bit Arm expects.
static_assert(sizeof(EFI_GUID) == 16 && alignof(EFI_GUID) == 4);
static_assert(sizeof(EFI_MEMORY_TYPE) == 4 && sizeof(EFI_ALLOCATE_TYPE) == 4);
static_assert(sizeof(EFI_INTERFACE_TYPE) == 4 && sizeof(EFI_RESET_TYPE) == 4);
static_assert(sizeof(void*) == 4 && sizeof(UINTN) == 4 && sizeof(EFI_STATUS) == 4);
static_assert(sizeof(EFI_MEMORY_DESCRIPTOR) == 40);
static_assert(offsetof(EFI_MEMORY_DESCRIPTOR, PhysicalStart) == 8);
static_assert(offsetof(EFI_MEMORY_DESCRIPTOR, VirtualStart) == 16);
static_assert(offsetof(EFI_MEMORY_DESCRIPTOR, NumberOfPages) == 24);
static_assert(offsetof(EFI_MEMORY_DESCRIPTOR, Attribute) == 32);
static_assert(sizeof(EFI_DEVICE_PATH_PROTOCOL) == 4);
static_assert(sizeof(EFI_TIME) == 16 && offsetof(EFI_TIME, Nanosecond) == 8);
static_assert(offsetof(EFI_TIME, TimeZone) == 12 && offsetof(EFI_TIME, Daylight) == 14);
#endif
