// The UEFI structures that the stub shares with the firmware, for 32-bit Arm.
//
// On Arm, pointers, UINTN and EFI_STATUS are 32 bits and UINT64 members are 8-byte aligned
// (AAPCS), which fixes every layout below; the static_asserts at the end hold the layouts
// to it. Host tests compile the same header: UINTN and EFI_STATUS stay 32 bits there, so
// statuses and sizes look as they do on the target, while pointer members take the host's
// own width (host tests build their fake firmware objects with it).
//
// Firmware functions are called through these pointers with the ordinary AAPCS, which is
// UEFI's calling convention on 32-bit Arm. Parameters that the firmware only reads are
// declared const; constness does not change the call.
//
// Each protocol, table and variable vendor carries its GUID as the static member `guid`, and
// the typed calls below are the only code that hands a GUID to the firmware: a call written
// against a type cannot ask for another type's GUID. They pass the address of a copy on their
// own stack, never of the member itself: the member is a weak object, which
// position-independent code would reach through a GOT.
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
// The single value that counts as success. Callers compare a status with it rather than testing
// efi_error_bit, so a warning such as 1 takes the failure path as well.
constexpr EFI_STATUS EFI_SUCCESS = 0;
// The bit and the code combine to 0x80000001. The error bit sits at bit 31 because EFI_STATUS is
// 32 bits wide here; 64-bit UEFI keeps it in bit 63, so these values suit 32-bit firmware only.
constexpr EFI_STATUS EFI_LOAD_ERROR = efi_error_bit | 1;
constexpr EFI_STATUS EFI_INVALID_PARAMETER = efi_error_bit | 2;
constexpr EFI_STATUS EFI_UNSUPPORTED = efi_error_bit | 3;
constexpr EFI_STATUS EFI_BAD_BUFFER_SIZE = efi_error_bit | 4;
// 0x80000005. For calls with an in/out size, such as LocateHandle, GetMemoryMap or GetVariable,
// this is the normal answer to a size query: the firmware has stored the size it needs and the
// caller repeats the call with a buffer that large.
constexpr EFI_STATUS EFI_BUFFER_TOO_SMALL = efi_error_bit | 5;
// ReadKeyStroke answers with this when no key is waiting; it does not block, which is why
// wait_on_timer waits on the key event before it reads.
constexpr EFI_STATUS EFI_NOT_READY = efi_error_bit | 6;
constexpr EFI_STATUS EFI_DEVICE_ERROR = efi_error_bit | 7;
constexpr EFI_STATUS EFI_WRITE_PROTECTED = efi_error_bit | 8;
constexpr EFI_STATUS EFI_OUT_OF_RESOURCES = efi_error_bit | 9;
constexpr EFI_STATUS EFI_VOLUME_CORRUPTED = efi_error_bit | 10;
constexpr EFI_STATUS EFI_VOLUME_FULL = efi_error_bit | 11;
constexpr EFI_STATUS EFI_NO_MEDIA = efi_error_bit | 12;
constexpr EFI_STATUS EFI_MEDIA_CHANGED = efi_error_bit | 13;
// configure_graphics_output returns this when no output is usable. LocateHandle gives the same
// status when no handle carries the protocol, so the two cases look alike to its caller.
constexpr EFI_STATUS EFI_NOT_FOUND = efi_error_bit | 14;
constexpr EFI_STATUS EFI_ACCESS_DENIED = efi_error_bit | 15;
constexpr EFI_STATUS EFI_NO_RESPONSE = efi_error_bit | 16;
constexpr EFI_STATUS EFI_NO_MAPPING = efi_error_bit | 17;
// wait_key_or_timeout produces this value itself when the timer, at index 1 of its event array,
// ends the wait. list_modes takes it as an ordinary end of the pause, not as a failure to read the
// key.
constexpr EFI_STATUS EFI_TIMEOUT = efi_error_bit | 18;
constexpr EFI_STATUS EFI_NOT_STARTED = efi_error_bit | 19;
constexpr EFI_STATUS EFI_ALREADY_STARTED = efi_error_bit | 20;
constexpr EFI_STATUS EFI_ABORTED = efi_error_bit | 21;
// The codes jump from 21 to 26 here, which gives 0x8000001a. A status added to this list needs its
// number from the UEFI specification, not the next free one.
constexpr EFI_STATUS EFI_SECURITY_VIOLATION = efi_error_bit | 26;
// A warning: bit 31 is clear, so a test of efi_error_bit would let it through while a comparison
// with EFI_SUCCESS does not.
constexpr EFI_STATUS EFI_WARN_UNKNOWN_GLYPH = 1;

// Sixteen bytes without padding: 4 + 2 + 2 + 8. The first three fields are integers and lie in
// memory low byte first, while Data4 is a plain byte sequence, so a GUID's printed form is not its
// byte order in memory. The alignment is 4, so a GUID inside a packed byte stream should be copied
// out before it is used through this type.
struct EFI_GUID {
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8 Data4[8];
};

// Compares the whole value, field by field, and is constexpr, so it serves in constant expressions
// as well as at run time, for instance to match a configuration table's VendorGuid.
constexpr bool operator==(const EFI_GUID& left, const EFI_GUID& right) {
  if (left.Data1 != right.Data1 || left.Data2 != right.Data2 || left.Data3 != right.Data3) {
    return false;
  }
  // The elements are compared one at a time because == on two built-in arrays compares their
  // addresses, not their contents.
  for (int i = 0; i < 8; ++i) {
    if (left.Data4[i] != right.Data4[i]) return false;
  }
  return true;
}

// The fixed UINT32 base does two jobs. It keeps the enum at 4 bytes even where the Arm toolchain
// would shrink a small enum to one byte, and it lets a variable hold a type number from the
// firmware that has no name here. A switch over this type therefore needs a default.
enum EFI_MEMORY_TYPE : UINT32 {
  EfiReservedMemoryType = 0,
  EfiLoaderCode = 1,
  // configure_graphics_output takes its handle buffer from this type. Such memory stays the
  // loader's until it is freed, or until the kernel reclaims it after boot services have ended.
  EfiLoaderData = 2,
  EfiBootServicesCode = 3,
  // Memory of the two boot-services types belongs to the firmware until ExitBootServices succeeds;
  // after that it can be used as free memory.
  EfiBootServicesData = 4,
  // The two runtime types stay in use by the firmware after ExitBootServices, so the kernel has to
  // keep such regions intact and map them for the runtime services.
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
  // A bound, not a type: one more than the highest named value, 15. It must move if a type is
  // added.
  EfiMaxMemoryType = 16,
};

// Decides how AllocatePages reads *Memory on entry: not at all for AllocateAnyPages, as the
// highest acceptable address for AllocateMaxAddress, as the exact base for AllocateAddress. On
// success *Memory receives the base in each case, so a variable reused for a second try has to be
// set again.
enum EFI_ALLOCATE_TYPE : UINT32 {
  AllocateAnyPages = 0,
  AllocateMaxAddress = 1,
  AllocateAddress = 2,
  MaxAllocateType = 3,
};

// Selects which of LocateHandle's arguments count. locate_handles uses ByProtocol, which looks at
// the GUID and ignores SearchKey, hence the null it passes there.
enum EFI_LOCATE_SEARCH_TYPE : UINT32 {
  AllHandles = 0,
  ByRegisterNotify = 1,
  ByProtocol = 2,
};

// TimerRelative fires once, counted from the SetTimer call; TimerPeriodic fires again at every
// interval; TimerCancel stops a timer that was set. For the mode list, wait_on_timer turns
// 10,000,000 microseconds into 100,000,000 units of 100 ns, which is 10 seconds.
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
// An event created with this type runs its notify function when it is signalled and cannot be
// passed to WaitForEvent. The timer in wait_key_or_timeout is waited on, so it is a bare EVT_TIMER
// with no notify function.
constexpr UINT32 EVT_NOTIFY_SIGNAL = 0x00000200u;
// A complete type, not a flag to add: it already contains EVT_NOTIFY_SIGNAL (0x200), and the low 1
// tells which occasion is meant.
constexpr UINT32 EVT_SIGNAL_EXIT_BOOT_SERVICES = 0x00000201u;
// Also a complete type. It contains EVT_RUNTIME (0x40000000) and EVT_NOTIFY_SIGNAL (0x200), so
// neither has to be added by the caller.
constexpr UINT32 EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE = 0x60000202u;
// The level at which an application normally runs, and the one WaitForEvent demands: called at a
// raised level it fails with EFI_UNSUPPORTED instead of waiting.
constexpr EFI_TPL TPL_APPLICATION = 4;
constexpr EFI_TPL TPL_CALLBACK = 8;
constexpr EFI_TPL TPL_NOTIFY = 16;
constexpr EFI_TPL TPL_HIGH_LEVEL = 31;

// OpenProtocol attributes.
constexpr UINT32 EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL = 0x01;
// An open with this attribute need not be matched by CloseProtocol, unlike one made with
// EFI_OPEN_PROTOCOL_BY_DRIVER or EFI_OPEN_PROTOCOL_EXCLUSIVE.
constexpr UINT32 EFI_OPEN_PROTOCOL_GET_PROTOCOL = 0x02;
// Tests for presence alone: OpenProtocol hands back no interface, so the status is the whole
// answer.
constexpr UINT32 EFI_OPEN_PROTOCOL_TEST_PROTOCOL = 0x04;
constexpr UINT32 EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER = 0x08;
constexpr UINT32 EFI_OPEN_PROTOCOL_BY_DRIVER = 0x10;
constexpr UINT32 EFI_OPEN_PROTOCOL_EXCLUSIVE = 0x20;

// Variable attributes.
constexpr UINT32 EFI_VARIABLE_NON_VOLATILE = 0x01;
constexpr UINT32 EFI_VARIABLE_BOOTSERVICE_ACCESS = 0x02;
// Valid only together with EFI_VARIABLE_BOOTSERVICE_ACCESS. A stored variable that the running
// kernel can also read thus has 0x01 | 0x02 | 0x04 = 0x07.
constexpr UINT32 EFI_VARIABLE_RUNTIME_ACCESS = 0x04;

// The common start of the system, boot-services and runtime-services tables. Signature gives it
// 8-byte alignment, which the enclosing tables inherit. HeaderSize is the size of the whole table
// that begins with this header, not the 24 bytes of the header, and CRC32 is computed over that
// size with the CRC32 field itself taken as zero.
struct EFI_TABLE_HEADER {
  UINT64 Signature;
  UINT32 Revision;
  UINT32 HeaderSize;
  UINT32 CRC32;
  UINT32 Reserved;
};

// The text in the remark appears when the number is stored low byte first: 0x49 'I', 0x42 'B',
// 0x49 'I', 0x20 ' ' and so on up to 0x54 'T'. Read from the left, the hexadecimal digits spell it
// backwards.
constexpr UINT64 EFI_SYSTEM_TABLE_SIGNATURE = 0x5453595320494249ull;  // "IBI SYST"
constexpr UINT64 EFI_BOOT_SERVICES_SIGNATURE = 0x56524553544f4f42ull;  // "BOOTSERV"
constexpr UINT64 EFI_RUNTIME_SERVICES_SIGNATURE = 0x56524553544e5552ull;  // "RUNTSERV"

// One entry of the map that GetMemoryMap fills. Type takes 4 bytes and 4 bytes of padding follow,
// so PhysicalStart is at offset 8. Walk the map by the DescriptorSize that GetMemoryMap returns,
// not by sizeof: firmware may use larger entries. With a DescriptorSize of 48, the third entry is
// at byte 96, whereas indexing an array of this 40-byte type would read byte 80.
struct EFI_MEMORY_DESCRIPTOR {
  UINT32 Type;
  EFI_PHYSICAL_ADDRESS PhysicalStart;
  EFI_VIRTUAL_ADDRESS VirtualStart;
  // Counts pages of 4096 bytes. The region ends just before PhysicalStart + (NumberOfPages <<
  // EFI_PAGE_SHIFT); keep that sum in 64 bits, since a region that touches the 4 GiB boundary ends
  // at 0x100000000, which is 0 in a UINTN.
  UINT64 NumberOfPages;
  UINT64 Attribute;
};

constexpr UINT32 EFI_MEMORY_DESCRIPTOR_VERSION = 1;
// In a memory descriptor the cacheability bits list what the region is capable of, so several can
// be set at once; they do not say how it is mapped at present.
constexpr UINT64 EFI_MEMORY_UC = 0x1;
constexpr UINT64 EFI_MEMORY_WC = 0x2;
constexpr UINT64 EFI_MEMORY_WT = 0x4;
constexpr UINT64 EFI_MEMORY_WB = 0x8;
constexpr UINT64 EFI_MEMORY_UCE = 0x10;
// The protection bits. EFI_MEMORY_RP, EFI_MEMORY_XP and EFI_MEMORY_RO are also the values that
// EFI_MEMORY_ATTRIBUTE_PROTOCOL takes, where they describe the protection in force rather than a
// capability.
constexpr UINT64 EFI_MEMORY_WP = 0x1000;
constexpr UINT64 EFI_MEMORY_RP = 0x2000;
constexpr UINT64 EFI_MEMORY_XP = 0x4000;
constexpr UINT64 EFI_MEMORY_NV = 0x8000;
constexpr UINT64 EFI_MEMORY_MORE_RELIABLE = 0x10000;
constexpr UINT64 EFI_MEMORY_RO = 0x20000;
constexpr UINT64 EFI_MEMORY_SP = 0x40000;
// Bit 63, so an attribute value has to stay in a UINT64: stored in a UINTN it would lose this
// mark, and a region that the runtime services need would look like any other.
constexpr UINT64 EFI_MEMORY_RUNTIME = 0x8000000000000000ull;

// Has to equal 1 << EFI_PAGE_SHIFT. Page counts round up: 5000 bytes need (5000 + 4095) >> 12 = 2
// pages.
constexpr UINTN EFI_PAGE_SIZE = 4096;
constexpr UINTN EFI_PAGE_SHIFT = 12;

// The 4-byte header in front of each node of a device path. Nodes follow one another without
// padding, so the struct is made of bytes alone and can be read at any address. Length is
// little-endian, Length[0] | Length[1] << 8, and includes this header; a value below 4 cannot be
// valid and would keep a walk from advancing properly.
struct EFI_DEVICE_PATH_PROTOCOL {
  UINT8 Type;
  UINT8 SubType;
  UINT8 Length[2];
  // As a static member the GUID takes no room in the object, so the size stays 4 and the layout is
  // the firmware's. The same holds for the guid of the other types here.
  static constexpr EFI_GUID guid = {
      0x09576e91, 0x6d3f, 0x11d2, {0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};
};

// Sixteen bytes, with the gaps spelled out as Pad1 and Pad2: Pad1 at offset 7 brings Nanosecond to
// its 4-byte boundary at 8.
struct EFI_TIME {
  UINT16 Year;
  UINT8 Month;
  UINT8 Day;
  UINT8 Hour;
  UINT8 Minute;
  UINT8 Second;
  UINT8 Pad1;
  UINT32 Nanosecond;
  // Minutes of offset from UTC, hence signed; the value 2047 means that no time zone is given.
  int16_t TimeZone;
  UINT8 Daylight;
  UINT8 Pad2;
};

// Nine bytes of members, rounded up to 12 by the alignment of the UINT32s.
struct EFI_TIME_CAPABILITIES {
  UINT32 Resolution;
  UINT32 Accuracy;
  BOOLEAN SetsToZero;
};

// HeaderSize may exceed these 28 bytes, so the capsule's body is found by adding HeaderSize to the
// start, not sizeof. CapsuleImageSize includes the header.
struct EFI_CAPSULE_HEADER {
  EFI_GUID CapsuleGuid;
  UINT32 HeaderSize;
  UINT32 Flags;
  UINT32 CapsuleImageSize;
};

struct EFI_OPEN_PROTOCOL_INFORMATION_ENTRY {
  EFI_HANDLE AgentHandle;
  EFI_HANDLE ControllerHandle;
  UINT32 Attributes;
  UINT32 OpenCount;
};

using EFI_EVENT_NOTIFY = void (*)(EFI_EVENT Event, void* Context);

// The firmware builds this table and the stub finds a service by its offset alone, so the order of
// the members is the contract. On Arm 44 slots of 4 bytes follow the 24-byte header, 200 bytes in
// all. Removing or moving one member, even one that is not called, would send the calls behind it
// to the wrong function. The table must not be used once ExitBootServices has succeeded.
struct EFI_BOOT_SERVICES {
  EFI_TABLE_HEADER Hdr;

  // Task priority.
  EFI_TPL (*RaiseTPL)(EFI_TPL NewTpl);
  // Takes the level that RaiseTPL returned. The two calls nest, the last raise being restored
  // first.
  void (*RestoreTPL)(EFI_TPL OldTpl);

  // Memory. AllocatePool keeps the spelling of the stub's own messages.
  EFI_STATUS (*AllocatePages)(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                              EFI_PHYSICAL_ADDRESS* Memory);
  // Pages must fit the allocation that is being returned; the firmware is told the count and does
  // not look it up.
  EFI_STATUS (*FreePages)(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages);
  // *MemoryMapSize goes in as the buffer's size and comes out as the size needed or used.
  // Allocating the buffer can itself add entries to the map, so leave room for a few more than the
  // size query reported. The MapKey belongs to this one snapshot and is what ExitBootServices
  // wants.
  EFI_STATUS (*GetMemoryMap)(UINTN* MemoryMapSize, EFI_MEMORY_DESCRIPTOR* MemoryMap,
                             UINTN* MapKey, UINTN* DescriptorSize, UINT32* DescriptorVersion);
  // Size is in bytes and the block goes back through FreePool. configure_graphics_output frees its
  // handle buffer on each way out after this call has succeeded.
  EFI_STATUS (*allocate_pool)(EFI_MEMORY_TYPE PoolType, UINTN Size, void** Buffer);
  // Takes the pointer alone, without a size. It also releases blocks that the firmware allocated
  // for the caller, as query_mode does with the information from QueryMode.
  EFI_STATUS (*FreePool)(void* Buffer);

  // Events and timers.
  EFI_STATUS (*CreateEvent)(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                            void* NotifyContext, EFI_EVENT* Event);
  // TriggerTime has to be 64 bits: the longest wait that fits a UINT32 of microseconds,
  // 4,294,967,295, becomes 42,949,672,950 units of 100 ns. Widening before the multiplication, as
  // wait_on_timer does, keeps the high part.
  EFI_STATUS (*SetTimer)(EFI_EVENT Event, EFI_TIMER_DELAY Type, UINT64 TriggerTime);
  // Blocks until one event is signalled and stores its position in the array. The array is checked
  // from the front, so when two events are ready the earlier one is reported: with the key at 0
  // and the timer at 1, a key pressed just as the time runs out still counts as a key.
  EFI_STATUS (*WaitForEvent)(UINTN NumberOfEvents, EFI_EVENT* Event, UINTN* Index);
  EFI_STATUS (*SignalEvent)(EFI_EVENT Event);
  // Releases the event; for a timer event this also stops the timer, so wait_key_or_timeout need
  // not cancel it after an early key press.
  EFI_STATUS (*CloseEvent)(EFI_EVENT Event);
  EFI_STATUS (*CheckEvent)(EFI_EVENT Event);

  // Protocol handlers. InstallConfigurationTable keeps the spelling of the stub's messages.
  EFI_STATUS (*InstallProtocolInterface)(EFI_HANDLE* Handle, const EFI_GUID* Protocol,
                                         EFI_INTERFACE_TYPE InterfaceType, void* Interface);
  EFI_STATUS (*ReinstallProtocolInterface)(EFI_HANDLE Handle, const EFI_GUID* Protocol,
                                           void* OldInterface, void* NewInterface);
  EFI_STATUS (*UninstallProtocolInterface)(EFI_HANDLE Handle, const EFI_GUID* Protocol,
                                           void* Interface);
  // Interface is an untyped void**, so the compiler cannot tell whether the GUID and the pointer
  // belong together. handle_protocol ties the two to one type.
  EFI_STATUS (*HandleProtocol)(EFI_HANDLE Handle, const EFI_GUID* Protocol, void** Interface);
  // Holds the slot at offset 92; without it RegisterProtocolNotify and what follows would be 4
  // bytes too low.
  void* Reserved;
  EFI_STATUS (*RegisterProtocolNotify)(const EFI_GUID* Protocol, EFI_EVENT Event,
                                       void** Registration);
  // BufferSize counts bytes, not handles, both in and out. On Arm a result of 12 means three
  // handles, which is why configure_graphics_output divides by sizeof(EFI_HANDLE).
  EFI_STATUS (*LocateHandle)(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID* Protocol,
                             void* SearchKey, UINTN* BufferSize, EFI_HANDLE* Buffer);
  // Changes the caller's pointer: on success *DevicePath points at the part of the path behind the
  // matched device.
  EFI_STATUS (*LocateDevicePath)(const EFI_GUID* Protocol, EFI_DEVICE_PATH_PROTOCOL** DevicePath,
                                 EFI_HANDLE* Device);
  // The firmware keeps the pointer, not a copy of what it points to. A null Table removes the
  // entry for that GUID.
  EFI_STATUS (*install_configuration_table)(const EFI_GUID* Guid, void* Table);

  // Images.
  EFI_STATUS (*LoadImage)(BOOLEAN BootPolicy, EFI_HANDLE ParentImageHandle,
                          EFI_DEVICE_PATH_PROTOCOL* DevicePath, void* SourceBuffer,
                          UINTN SourceSize, EFI_HANDLE* ImageHandle);
  EFI_STATUS (*StartImage)(EFI_HANDLE ImageHandle, UINTN* ExitDataSize, CHAR16** ExitData);
  EFI_STATUS (*Exit)(EFI_HANDLE ImageHandle, EFI_STATUS ExitStatus, UINTN ExitDataSize,
                     CHAR16* ExitData);
  EFI_STATUS (*UnloadImage)(EFI_HANDLE ImageHandle);
  // Succeeds only with the MapKey of the current memory map. An allocation or a release after
  // GetMemoryMap makes the key stale and the call fails; the way on is a new GetMemoryMap and a
  // second try. After a failed call the firmware may be partly shut down, so nothing beyond the
  // memory services should be used.
  EFI_STATUS (*ExitBootServices)(EFI_HANDLE ImageHandle, UINTN MapKey);

  // Miscellaneous.
  EFI_STATUS (*GetNextMonotonicCount)(UINT64* Count);
  // Time units differ between services: Stall takes microseconds, SetTimer 100 ns units,
  // SetWatchdogTimer seconds. list_modes can therefore pass the same constant to Stall and to
  // wait_key_or_timeout.
  EFI_STATUS (*Stall)(UINTN Microseconds);
  // A Timeout of 0 turns the watchdog off. WatchdogCode is 64 bits and AAPCS passes it in an even
  // register pair, r2 and r3, leaving r1 unused; declaring it narrower would shift the arguments
  // behind it.
  EFI_STATUS (*SetWatchdogTimer)(UINTN Timeout, UINT64 WatchdogCode, UINTN DataSize,
                                 CHAR16* WatchdogData);

  // Driver support.
  EFI_STATUS (*ConnectController)(EFI_HANDLE ControllerHandle, EFI_HANDLE* DriverImageHandle,
                                  EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath,
                                  BOOLEAN Recursive);
  EFI_STATUS (*DisconnectController)(EFI_HANDLE ControllerHandle, EFI_HANDLE DriverImageHandle,
                                     EFI_HANDLE ChildHandle);

  // Open and close protocol.
  EFI_STATUS (*OpenProtocol)(EFI_HANDLE Handle, const EFI_GUID* Protocol, void** Interface,
                             EFI_HANDLE AgentHandle, EFI_HANDLE ControllerHandle,
                             UINT32 Attributes);
  EFI_STATUS (*CloseProtocol)(EFI_HANDLE Handle, const EFI_GUID* Protocol,
                              EFI_HANDLE AgentHandle, EFI_HANDLE ControllerHandle);
  EFI_STATUS (*OpenProtocolInformation)(EFI_HANDLE Handle, const EFI_GUID* Protocol,
                                        EFI_OPEN_PROTOCOL_INFORMATION_ENTRY** EntryBuffer,
                                        UINTN* EntryCount);

  // Library.
  EFI_STATUS (*ProtocolsPerHandle)(EFI_HANDLE Handle, EFI_GUID*** ProtocolBuffer,
                                   UINTN* ProtocolBufferCount);
  // Unlike LocateHandle, this reports a number of handles, not bytes, and allocates the array
  // itself; the caller returns it with FreePool.
  EFI_STATUS (*LocateHandleBuffer)(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID* Protocol,
                                   void* SearchKey, UINTN* NoHandles, EFI_HANDLE** Buffer);
  // Gives one instance, whichever the firmware finds first. Where several may exist and the choice
  // matters, as with graphics outputs, the handles have to be examined one by one.
  EFI_STATUS (*LocateProtocol)(const EFI_GUID* Protocol, void* Registration, void** Interface);
  // The variable arguments are pairs of GUID pointer and interface, ended by a null pointer. The
  // compiler checks neither the types nor the terminator, and without the terminator the firmware
  // reads on past the arguments.
  EFI_STATUS (*InstallMultipleProtocolInterfaces)(EFI_HANDLE* Handle, ...);
  // Takes the handle by value, whereas the installing call takes its address because it may create
  // the handle.
  EFI_STATUS (*UninstallMultipleProtocolInterfaces)(EFI_HANDLE Handle, ...);

  // CRC.
  EFI_STATUS (*CalculateCrc32)(const void* Data, UINTN DataSize, UINT32* Crc32);

  // Memory helpers.
  void (*CopyMem)(void* Destination, const void* Source, UINTN Length);
  // The size comes before the value, the reverse of memset. Both are integers, so swapped
  // arguments would compile.
  void (*SetMem)(void* Buffer, UINTN Size, UINT8 Value);
  EFI_STATUS (*CreateEventEx)(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                              const void* NotifyContext, const EFI_GUID* EventGroup,
                              EFI_EVENT* Event);
};

// Fourteen slots of 4 bytes after the 24-byte header make 80 bytes on Arm, and again the order is
// the contract. Unlike the boot services, these functions can outlive ExitBootServices, although
// firmware may then support only some of them.
struct EFI_RUNTIME_SERVICES {
  EFI_TABLE_HEADER Hdr;

  // Time.
  EFI_STATUS (*GetTime)(EFI_TIME* Time, EFI_TIME_CAPABILITIES* Capabilities);
  EFI_STATUS (*SetTime)(const EFI_TIME* Time);
  EFI_STATUS (*GetWakeupTime)(BOOLEAN* Enabled, BOOLEAN* Pending, EFI_TIME* Time);
  EFI_STATUS (*SetWakeupTime)(BOOLEAN Enable, const EFI_TIME* Time);

  // Virtual memory.
  EFI_STATUS (*SetVirtualAddressMap)(UINTN MemoryMapSize, UINTN DescriptorSize,
                                     UINT32 DescriptorVersion, EFI_MEMORY_DESCRIPTOR* VirtualMap);
  // Meant for runtime code that adjusts its own pointers while SetVirtualAddressMap is being
  // carried out; outside that period the firmware refuses it.
  EFI_STATUS (*ConvertPointer)(UINTN DebugDisposition, void** Address);

  // Variables.
  EFI_STATUS (*GetVariable)(const CHAR16* VariableName, const EFI_GUID* VendorGuid,
                            UINT32* Attributes, UINTN* DataSize, void* Data);
  // An iterator whose state lives in the caller's arguments: name and vendor go in as the previous
  // variable and come out as the next one, which is why neither is const. The first call passes an
  // empty name, and EFI_NOT_FOUND marks the end.
  EFI_STATUS (*GetNextVariableName)(UINTN* VariableNameSize, CHAR16* VariableName,
                                    EFI_GUID* VendorGuid);
  // The vendor GUID is part of a variable's identity, so the same name under two vendors means two
  // variables. An ordinary write with a DataSize of 0 deletes the variable.
  EFI_STATUS (*SetVariable)(const CHAR16* VariableName, const EFI_GUID* VendorGuid,
                            UINT32 Attributes, UINTN DataSize, const void* Data);

  // Miscellaneous.
  EFI_STATUS (*GetNextHighMonotonicCount)(UINT32* HighCount);
  // Returns nothing because it does not come back; anything that must reach the console or a
  // variable has to be done before it.
  void (*ResetSystem)(EFI_RESET_TYPE ResetType, EFI_STATUS ResetStatus, UINTN DataSize,
                      const void* ResetData);

  // Capsules and variable information.
  EFI_STATUS (*UpdateCapsule)(EFI_CAPSULE_HEADER** CapsuleHeaderArray, UINTN CapsuleCount,
                              EFI_PHYSICAL_ADDRESS ScatterGatherList);
  EFI_STATUS (*QueryCapsuleCapabilities)(EFI_CAPSULE_HEADER** CapsuleHeaderArray,
                                         UINTN CapsuleCount, UINT64* MaximumCapsuleSize,
                                         EFI_RESET_TYPE* ResetType);
  EFI_STATUS (*QueryVariableInfo)(UINT32 Attributes, UINT64* MaximumVariableStorageSize,
                                  UINT64* RemainingVariableStorageSize,
                                  UINT64* MaximumVariableSize);
};

// Simple text input.
struct EFI_INPUT_KEY {
  // Holds a code for keys without a character, such as the arrows, and is 0 for a key that has
  // one. Telling which key was pressed takes both fields; list_modes looks at neither, since any
  // key ends its pause.
  UINT16 ScanCode;
  CHAR16 UnicodeChar;
};

// Like most protocols here, its functions take the interface itself as the first argument, so a
// call repeats the pointer: input->ReadKeyStroke(input, key).
struct EFI_SIMPLE_TEXT_INPUT_PROTOCOL {
  EFI_STATUS (*Reset)(EFI_SIMPLE_TEXT_INPUT_PROTOCOL* This, BOOLEAN ExtendedVerification);
  EFI_STATUS (*ReadKeyStroke)(EFI_SIMPLE_TEXT_INPUT_PROTOCOL* This, EFI_INPUT_KEY* Key);
  // An event owned by the firmware. It may be waited on but not closed, so wait_key_or_timeout
  // closes its timer and leaves this one alone.
  EFI_EVENT WaitForKey;
  static constexpr EFI_GUID guid = {
      0x387477c1, 0x69c7, 0x11d2, {0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};
};

// Simple text output.
struct SIMPLE_TEXT_OUTPUT_MODE {
  // A count: the modes are numbered from 0 to MaxMode - 1.
  INT32 MaxMode;
  INT32 Mode;
  INT32 Attribute;
  INT32 CursorColumn;
  INT32 CursorRow;
  // One byte at offset 20; padding brings the struct to 24.
  BOOLEAN CursorVisible;
};

struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL {
  EFI_STATUS (*Reset)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, BOOLEAN ExtendedVerification);
  // Expects UTF-16 with a terminating zero. The firmware's console treats line feed and carriage
  // return separately, so a new line at the left edge needs both characters.
  EFI_STATUS (*OutputString)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, const CHAR16* String);
  EFI_STATUS (*TestString)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, const CHAR16* String);
  EFI_STATUS (*QueryMode)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN ModeNumber,
                          UINTN* Columns, UINTN* Rows);
  EFI_STATUS (*SetMode)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN ModeNumber);
  EFI_STATUS (*SetAttribute)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN Attribute);
  EFI_STATUS (*ClearScreen)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This);
  EFI_STATUS (*SetCursorPosition)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN Column,
                                  UINTN Row);
  EFI_STATUS (*EnableCursor)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, BOOLEAN Visible);
  SIMPLE_TEXT_OUTPUT_MODE* Mode;
  static constexpr EFI_GUID guid = {
      0x387477c2, 0x69c7, 0x11d2, {0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};
};

// One element of the array in EFI_SYSTEM_TABLE. On Arm it is 16 + 4 = 20 bytes and the array is
// stepped by that size. What VendorTable points to, and how long it is, follows from the GUID
// alone.
struct EFI_CONFIGURATION_TABLE {
  EFI_GUID VendorGuid;
  void* VendorTable;
};

// The root from which the other firmware tables are reached. On Arm twelve 4-byte slots follow the
// header, 72 bytes in all.
struct EFI_SYSTEM_TABLE {
  EFI_TABLE_HEADER Hdr;
  CHAR16* FirmwareVendor;
  UINT32 FirmwareRevision;
  EFI_HANDLE ConsoleInHandle;
  // Can be null on a machine without a text input; wait_key_or_timeout tests for that and returns
  // EFI_UNSUPPORTED, after which list_modes falls back on Stall.
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* ConIn;
  EFI_HANDLE ConsoleOutHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* ConOut;
  EFI_HANDLE StandardErrorHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* StdErr;
  EFI_RUNTIME_SERVICES* RuntimeServices;
  EFI_BOOT_SERVICES* BootServices;
  // The length of the ConfigurationTable array, which has no end marker. Installing or withdrawing
  // a table can change both fields, so read them again afterwards rather than keeping copies.
  UINTN NumberOfTableEntries;
  EFI_CONFIGURATION_TABLE* ConfigurationTable;
};

// Describes a loaded image, among them the running one: where it lies, which device it came from
// and the options it was started with.
struct EFI_LOADED_IMAGE_PROTOCOL {
  UINT32 Revision;
  EFI_HANDLE ParentHandle;
  EFI_SYSTEM_TABLE* SystemTable;
  EFI_HANDLE DeviceHandle;
  EFI_DEVICE_PATH_PROTOCOL* FilePath;
  void* Reserved;
  // A size in bytes, not characters. For options in UTF-16 the number of code units is half of it,
  // and a terminating zero should not be taken for granted.
  UINT32 LoadOptionsSize;
  void* LoadOptions;
  void* ImageBase;
  // Aligned to 8, so 4 bytes of padding lie between ImageBase, which ends at 36, and this member
  // at 40.
  UINT64 ImageSize;
  EFI_MEMORY_TYPE ImageCodeType;
  EFI_MEMORY_TYPE ImageDataType;
  EFI_STATUS (*Unload)(EFI_HANDLE ImageHandle);
  static constexpr EFI_GUID guid = {
      0x5b1b31a1, 0x9562, 0x11d2, {0x8e, 0x3f, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};
};

// Graphics output.
enum EFI_GRAPHICS_PIXEL_FORMAT : UINT32 {
  // The name gives the order in memory: red is the byte at the lowest address of the 4-byte pixel,
  // and in the next format blue is.
  PixelRedGreenBlueReserved8BitPerColor = 0,
  PixelBlueGreenRedReserved8BitPerColor = 1,
  // is_usable_format accepts values up to this one, so it relies on the formats with a linear
  // frame buffer being numbered lowest. The channel masks have a meaning for this format alone.
  PixelBitMask = 2,
  // Such a mode is drawn through Blt, with no frame buffer that a kernel could write to. It is
  // listed with the mark '-' and is not chosen.
  PixelBltOnly = 3,
  PixelFormatMax = 4,
};

// One mask per channel of a PixelBitMask pixel. The reserved bits count towards the depth: masks
// 0x7c00, 0x03e0 and 0x001f combine to 0x7fff and span 15 bits, and a reserved mask of 0x8000
// makes it 16 in mode_bits_per_pixel.
struct EFI_PIXEL_BITMASK {
  UINT32 RedMask;
  UINT32 GreenMask;
  UINT32 BlueMask;
  UINT32 ReservedMask;
};

// Describes a single mode, either the current one through the protocol's Mode->Info or another one
// through QueryMode. Who owns the memory differs: the first belongs to the firmware, the second
// has to be freed.
struct EFI_GRAPHICS_OUTPUT_MODE_INFORMATION {
  UINT32 Version;
  UINT32 HorizontalResolution;
  UINT32 VerticalResolution;
  EFI_GRAPHICS_PIXEL_FORMAT PixelFormat;
  EFI_PIXEL_BITMASK PixelInformation;
  // The distance between rows in pixels, which can exceed the visible width. A mode 1366 pixels
  // wide with 1376 here and 4 bytes per pixel has rows 5504 bytes apart; using the width would
  // slant the picture.
  UINT32 PixelsPerScanLine;
};

// The protocol's live record. SetMode updates it, so configure_graphics_output hands it to
// fill_display_info after the mode change, not before. On Arm the last member ends at 28 and the
// alignment of FrameBufferBase rounds the size up to 32.
struct EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE {
  // A count, so the highest valid number is MaxMode - 1. choose_mode_by_number rejects a request
  // equal to it: with 5 modes, 4 is accepted and 5 is not.
  UINT32 MaxMode;
  UINT32 Mode;
  // Describes the mode in force and belongs to the firmware, so it is not passed to FreePool.
  // describes_usable_mode checks it for null before the mode functions read it.
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* Info;
  UINTN SizeOfInfo;
  EFI_PHYSICAL_ADDRESS FrameBufferBase;
  UINTN FrameBufferSize;
};

// The fixed pixel layout of a Blt buffer, blue first, whatever the frame buffer's own format is;
// the firmware converts.
struct EFI_GRAPHICS_OUTPUT_BLT_PIXEL {
  UINT8 Blue;
  UINT8 Green;
  UINT8 Red;
  UINT8 Reserved;
};

// Names the direction of a Blt. For EfiBltVideoFill the buffer is a single pixel, the colour to
// fill with.
enum EFI_GRAPHICS_OUTPUT_BLT_OPERATION : UINT32 {
  EfiBltVideoFill = 0,
  EfiBltVideoToBltBuffer = 1,
  EfiBltBufferToVideo = 2,
  EfiBltVideoToVideo = 3,
  EfiGraphicsOutputBltOperationMax = 4,
};

struct EFI_GRAPHICS_OUTPUT_PROTOCOL {
  // Reports on a mode without switching to it. The information block is newly allocated for each
  // successful call, so a loop over the modes has to free it every time, as query_mode does.
  EFI_STATUS (*QueryMode)(EFI_GRAPHICS_OUTPUT_PROTOCOL* This, UINT32 ModeNumber,
                          UINTN* SizeOfInfo, EFI_GRAPHICS_OUTPUT_MODE_INFORMATION** Info);
  // Switches the mode and clears the screen. configure_graphics_output skips the call when the
  // target is already the current mode, which leaves the console text in place.
  EFI_STATUS (*SetMode)(EFI_GRAPHICS_OUTPUT_PROTOCOL* This, UINT32 ModeNumber);
  // Delta is the length in bytes of one row in BltBuffer and matters when a part of a larger
  // buffer is drawn; the coordinates and sizes are in pixels.
  EFI_STATUS (*Blt)(EFI_GRAPHICS_OUTPUT_PROTOCOL* This, EFI_GRAPHICS_OUTPUT_BLT_PIXEL* BltBuffer,
                    EFI_GRAPHICS_OUTPUT_BLT_OPERATION BltOperation, UINTN SourceX,
                    UINTN SourceY, UINTN DestinationX, UINTN DestinationY, UINTN Width,
                    UINTN Height, UINTN Delta);
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE* Mode;
  static constexpr EFI_GUID guid = {
      0x9042a9de, 0x23dc, 0x4a38, {0x96, 0xfb, 0x7a, 0xde, 0xd0, 0x80, 0x51, 0x6a}};
};

// Runtime-properties configuration table.
constexpr UINT32 EFI_RT_SUPPORTED_SET_VIRTUAL_ADDRESS_MAP = 0x0080;

// RuntimeServicesSupported is a set of bits, one per runtime service; a clear bit says that the
// service cannot be counted on after ExitBootServices. With 0x0080 clear, SetVirtualAddressMap
// should not be called.
struct EFI_RT_PROPERTIES_TABLE {
  UINT16 Version;
  UINT16 Length;
  UINT32 RuntimeServicesSupported;
  static constexpr EFI_GUID guid = {
      0xeb66918a, 0x7eef, 0x402a, {0x84, 0x2e, 0x93, 0x1d, 0x21, 0xc3, 0x8a, 0xe9}};
};

// The vendor of the firmware's own variables ("SecureBoot", "SetupMode", ...).
struct efi_global_variable {
  static constexpr EFI_GUID guid = {
      0x8be4df61, 0x93ca, 0x11d2, {0xaa, 0x0d, 0x00, 0xe0, 0x98, 0x03, 0x2b, 0x8c}};
};
// A copy of the value with internal linkage, as a constexpr variable at namespace scope has, for
// code that needs the GUID as an object and not as a template argument.
constexpr EFI_GUID EFI_GLOBAL_VARIABLE = efi_global_variable::guid;

// Protocol lookup through HandleProtocol, typed by the protocol it asks for.
template <typename Protocol>
EFI_STATUS handle_protocol(EFI_BOOT_SERVICES* boot_services, EFI_HANDLE handle,
                           Protocol** interface) {
  // An automatic variable, so &guid is an address on the stack. Making it static would move it
  // into the image's data.
  constexpr EFI_GUID guid = Protocol::guid;
  // Starts as null, so *interface becomes null when the firmware fails without storing anything.
  // Going through a void* also avoids passing a Protocol** off as a void**.
  void* found = nullptr;
  const EFI_STATUS status = boot_services->HandleProtocol(handle, &guid, &found);
  *interface = static_cast<Protocol*>(found);
  // The status is passed on unchanged and *interface has been written on failure too, so a caller
  // must not expect its old pointer to survive.
  return status;
}

// Protocol lookup through LocateProtocol, typed by the protocol it asks for.
template <typename Protocol>
EFI_STATUS locate_protocol(EFI_BOOT_SERVICES* boot_services, Protocol** interface) {
  // Protocol is deduced from the type of the interface argument, so the declared type of the
  // caller's pointer alone decides which GUID is asked for.
  constexpr EFI_GUID guid = Protocol::guid;
  void* found = nullptr;
  // The null registration asks for any instance instead of those reported to a notification.
  const EFI_STATUS status = boot_services->LocateProtocol(&guid, nullptr, &found);
  *interface = static_cast<Protocol*>(found);
  return status;
}

// LocateHandle (ByProtocol) for the handles that carry Protocol: a size query with no
// buffer, or the handles into a buffer of *size bytes.
template <typename Protocol>
EFI_STATUS locate_handles(EFI_BOOT_SERVICES* boot_services, UINTN* size, EFI_HANDLE* handles) {
  constexpr EFI_GUID guid = Protocol::guid;
  // For a size query, pass *size as 0 and handles as null: EFI_BUFFER_TOO_SMALL is then the
  // expected answer, with the byte count in *size. With three outputs on Arm it becomes 12.
  // Protocol appears in no parameter, so the caller has to name it, as in
  // locate_handles<EFI_GRAPHICS_OUTPUT_PROTOCOL>.
  return boot_services->LocateHandle(ByProtocol, &guid, nullptr, size, handles);
}

// LocateDevicePath for the device nearest the end of *path that carries Protocol.
template <typename Protocol>
EFI_STATUS locate_device_path(EFI_BOOT_SERVICES* boot_services, EFI_DEVICE_PATH_PROTOCOL** path,
                              EFI_HANDLE* device) {
  constexpr EFI_GUID guid = Protocol::guid;
  // On success *path has been moved forward, so a caller that still needs the whole path should
  // pass a copy of the pointer.
  return boot_services->LocateDevicePath(&guid, path, device);
}

// GetVariable and SetVariable of a variable under Vendor's GUID.
template <typename Vendor>
EFI_STATUS get_variable(EFI_RUNTIME_SERVICES* runtime, const CHAR16* name, UINT32* attributes,
                        UINTN* size, void* data) {
  constexpr EFI_GUID guid = Vendor::guid;
  // *size is the capacity of data on entry and the variable's length afterwards, in bytes. With
  // EFI_BUFFER_TOO_SMALL it is the length needed and data holds nothing usable.
  return runtime->GetVariable(name, &guid, attributes, size, data);
}

// The vendor is given as an explicit template argument, because none of the parameters mentions
// it. Reading a variable back takes the same vendor type in get_variable.
template <typename Vendor>
EFI_STATUS set_variable(EFI_RUNTIME_SERVICES* runtime, const CHAR16* name, UINT32 attributes,
                        UINTN size, const void* data) {
  constexpr EFI_GUID guid = Vendor::guid;
  return runtime->SetVariable(name, &guid, attributes, size, data);
}

// Memory attribute of a region that can be removed at run time: no allocation of the stub's
// own placement goes there.
constexpr UINT64 EFI_MEMORY_HOT_PLUGGABLE = 0x100000;

// Publication of a record that carries its GUID, and its withdrawal. Installing under a GUID
// that already has an entry replaces that entry's pointer.
template <typename Record>
EFI_STATUS install_config_table(EFI_BOOT_SERVICES* boot_services, Record* record) {
  constexpr EFI_GUID guid = Record::guid;
  // The record is published by address, so it must stay valid and in place for as long as a reader
  // may follow the entry. One that the kernel is to read needs memory that outlasts the stub.
  return boot_services->install_configuration_table(&guid, record);
}

// Removes the entry but leaves the record's memory to its owner. Withdraw first and free
// afterwards; in the other order the table would for a moment point at released memory. Record has
// to be named explicitly, since there is no argument to deduce it from.
template <typename Record>
EFI_STATUS withdraw_config_table(EFI_BOOT_SERVICES* boot_services) {
  constexpr EFI_GUID guid = Record::guid;
  return boot_services->install_configuration_table(&guid, nullptr);
}

// Ties the hexadecimal constant to its bit number: 0x100000 has five zero digits of 4 bits each,
// which is bit 20.
static_assert(EFI_MEMORY_HOT_PLUGGABLE == (1ull << 20));

// Files, the initial RAM disk and the TPM.

// Device-path node types and subtypes.
constexpr UINT8 MEDIA_DEVICE_PATH = 0x04;
// A subtype has a meaning only within its type: 0x03 stands for a vendor node when the node's Type
// is MEDIA_DEVICE_PATH. Compare both bytes.
constexpr UINT8 MEDIA_VENDOR_DP = 0x03;
constexpr UINT8 MEDIA_FILEPATH_DP = 0x04;
constexpr UINT8 END_DEVICE_PATH_TYPE = 0x7f;
// Together with END_DEVICE_PATH_TYPE it marks the end of a whole path. Such a node is just the
// header, the bytes 7f ff 04 00, and a path built by hand must finish with it.
constexpr UINT8 END_ENTIRE_DEVICE_PATH_SUBTYPE = 0xff;

// Its two functions take no interface pointer as first argument, unlike most other protocols here.
// What they return is allocated from the pool and is the caller's to free; null means that the
// conversion failed.
struct EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL {
  EFI_DEVICE_PATH_PROTOCOL* (*ConvertTextToDeviceNode)(const CHAR16* TextDeviceNode);
  EFI_DEVICE_PATH_PROTOCOL* (*ConvertTextToDevicePath)(const CHAR16* TextDevicePath);
  static constexpr EFI_GUID guid = {
      0x05c99a21, 0xc70f, 0x4ad2, {0x8a, 0x5f, 0x35, 0xdf, 0x33, 0x43, 0xf5, 0x1e}};
};

constexpr UINT64 EFI_FILE_MODE_READ = 0x1;

// Stands for an open file or directory; the root of a volume has the same type. After the 8-byte
// Revision come ten slots of 4 bytes, 48 in all on Arm.
struct EFI_FILE_PROTOCOL {
  UINT64 Revision;
  // FileName is relative to This, which has to be an open directory or file on the same volume,
  // and uses backslashes as separators. The new handle is separate from This and has to be closed
  // on its own.
  EFI_STATUS (*Open)(EFI_FILE_PROTOCOL* This, EFI_FILE_PROTOCOL** NewHandle,
                     const CHAR16* FileName, UINT64 OpenMode, UINT64 Attributes);
  EFI_STATUS (*Close)(EFI_FILE_PROTOCOL* This);
  // Closes the handle in any case, even when the file could not be deleted, so no Close may
  // follow.
  EFI_STATUS (*Delete)(EFI_FILE_PROTOCOL* This);
  // *BufferSize goes in as the room in Buffer and comes out as the bytes read. At the end of a
  // file the call succeeds with 0, so a read loop has to look at the size as well as the status.
  EFI_STATUS (*Read)(EFI_FILE_PROTOCOL* This, UINTN* BufferSize, void* Buffer);
  EFI_STATUS (*Write)(EFI_FILE_PROTOCOL* This, UINTN* BufferSize, const void* Buffer);
  EFI_STATUS (*GetPosition)(EFI_FILE_PROTOCOL* This, UINT64* Position);
  EFI_STATUS (*SetPosition)(EFI_FILE_PROTOCOL* This, UINT64 Position);
  // InformationType selects what is returned; get_file_info fills it in from a type.
  EFI_STATUS (*GetInfo)(EFI_FILE_PROTOCOL* This, const EFI_GUID* InformationType,
                        UINTN* BufferSize, void* Buffer);
  EFI_STATUS (*SetInfo)(EFI_FILE_PROTOCOL* This, const EFI_GUID* InformationType,
                        UINTN BufferSize, const void* Buffer);
  EFI_STATUS (*Flush)(EFI_FILE_PROTOCOL* This);
};

struct EFI_SIMPLE_FILE_SYSTEM_PROTOCOL {
  UINT64 Revision;
  // Opens the root directory, the starting point for further Open calls; it has to be closed like
  // any other file handle.
  EFI_STATUS (*OpenVolume)(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* This, EFI_FILE_PROTOCOL** Root);
  static constexpr EFI_GUID guid = {
      0x964e5b22, 0x6459, 0x11d2, {0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};
};

// The fixed part of the file information that GetInfo returns; the UTF-16 FileName follows
// it directly. The guid is the information type to ask GetInfo for.
struct EFI_FILE_INFO {
  // The size of this record with its name, not of the file. A name of three characters and its
  // terminator adds 4 * 2 = 8 bytes to the fixed 80, giving 88. The file's length is in FileSize.
  UINT64 Size;
  UINT64 FileSize;
  UINT64 PhysicalSize;
  EFI_TIME CreateTime;
  EFI_TIME LastAccessTime;
  EFI_TIME ModificationTime;
  UINT64 Attribute;
  static constexpr EFI_GUID guid = {
      0x09576e92, 0x6d3f, 0x11d2, {0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};
};
// Twenty-four bytes of sizes, three times of 16 bytes and the 8-byte Attribute make 80. With no
// padding at the end, the name begins exactly at sizeof(EFI_FILE_INFO).
static_assert(sizeof(EFI_FILE_INFO) == 80 && offsetof(EFI_FILE_INFO, FileSize) == 8);
constexpr UINT64 EFI_FILE_DIRECTORY = 0x10;  // EFI_FILE_INFO Attribute bit of a directory

// GetInfo for the information type Info into a buffer of *size bytes.
template <typename Info>
EFI_STATUS get_file_info(EFI_FILE_PROTOCOL* file, UINTN* size, void* buffer) {
  constexpr EFI_GUID guid = Info::guid;
  // The name's length is not known beforehand, so a first call with a small *size gets
  // EFI_BUFFER_TOO_SMALL and the size needed. For EFI_FILE_INFO the buffer must be aligned to 8
  // bytes, because of its UINT64 members.
  return file->GetInfo(file, &guid, size, buffer);
}

// Lets a boot loader or driver supply a file by device path rather than from a file system. A null
// Buffer asks for the size, and the second call delivers the data; BootPolicy has to be false for
// this protocol.
struct EFI_LOAD_FILE2_PROTOCOL {
  EFI_STATUS (*LoadFile)(EFI_LOAD_FILE2_PROTOCOL* This, EFI_DEVICE_PATH_PROTOCOL* FilePath,
                         BOOLEAN BootPolicy, UINTN* BufferSize, void* Buffer);
  static constexpr EFI_GUID guid = {
      0x4006c0c1, 0xfcb3, 0x403e, {0x99, 0x6d, 0x4a, 0x6c, 0x87, 0x24, 0xe0, 0x6d}};
};

using EFI_TCG2_EVENT_LOG_FORMAT = UINT32;
// The older log format, whose entries have room for a SHA-1 digest alone; entries of the other
// format carry one digest for each active bank. A log must be parsed in the format it was
// requested in.
constexpr EFI_TCG2_EVENT_LOG_FORMAT EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2 = 1;
constexpr EFI_TCG2_EVENT_LOG_FORMAT EFI_TCG2_EVENT_LOG_FORMAT_TCG_2 = 2;

// TCG event types.
constexpr UINT32 EV_NO_ACTION = 3;
constexpr UINT32 EV_EVENT_TAG = 6;

// The event handed to HashLogExtendEvent: packed, its event data right behind the header.
struct __attribute__((packed)) EFI_TCG2_EVENT_HEADER {
  // The size of this header, 14 bytes: 4 + 2 + 4 + 4. Without the packing PCRIndex would move from
  // offset 6 to 8 and the header would grow to 16.
  UINT32 HeaderSize;
  UINT16 HeaderVersion;
  UINT32 PCRIndex;
  UINT32 EventType;
};
// Size covers the whole event: these 18 bytes plus the data that follows. Ten bytes of event data
// give a Size of 28. Because the struct is packed, its members may be unaligned and should be
// accessed through the struct, not through a UINT32 pointer.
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
  // DataToHash is an address held in a 64-bit integer, not a pointer, so a 32-bit pointer has to
  // be widened without sign extension. The data measured and the event text are separate:
  // DataToHash is hashed, EfiTcgEvent is what the log records.
  EFI_STATUS (*HashLogExtendEvent)(EFI_TCG2_PROTOCOL* This, UINT64 Flags,
                                   EFI_PHYSICAL_ADDRESS DataToHash, UINT64 DataToHashLen,
                                   EFI_TCG2_EVENT* EfiTcgEvent);
  EFI_STATUS (*SubmitCommand)(EFI_TCG2_PROTOCOL* This, UINT32 InputParameterBlockSize,
                              UINT8* InputParameterBlock, UINT32 OutputParameterBlockSize,
                              UINT8* OutputParameterBlock);
  // Returns a set of bits, one for each hash algorithm whose PCR bank is in use.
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
  // A number of entries, not bytes. Entries vary in length, so finding the end means walking
  // through them one by one.
  UINT64 NumberOfEvents;
  static constexpr EFI_GUID guid = {
      0x1e2ed096, 0x30e2, 0x4254, {0xbd, 0x89, 0x86, 0x3b, 0xbe, 0xf8, 0x23, 0x25}};
};
static_assert(sizeof(EFI_TCG2_FINAL_EVENTS_TABLE) == 16);

// Graphics output, PCI I/O, random numbers and memory attributes.

// Console-out device: a marker protocol on the handle of a console output device. Only its
// presence on a handle is tested (EFI_CONSOLE_OUT_DEVICE_GUID).
struct EFI_CONSOLE_OUT_DEVICE_PROTOCOL {
  // The struct has no members because nothing is called through it. choose_graphics_output uses
  // the status of the lookup and drops the pointer.
  static constexpr EFI_GUID guid = {
      0xd3b36f2c, 0xd551, 0x11d4, {0x9a, 0x46, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d}};
};

// PCI I/O.
enum EFI_PCI_IO_PROTOCOL_WIDTH : UINT32 {
  // For the four plain widths the access size is 1 << value bytes: 0 gives 1, 1 gives 2, 2 gives 4
  // and 3 gives 8. Count arguments are in these units, so Buffer must hold Count << Width bytes.
  EfiPciIoWidthUint8 = 0,
  EfiPciIoWidthUint16 = 1,
  EfiPciIoWidthUint32 = 2,
  EfiPciIoWidthUint64 = 3,
  EfiPciIoWidthMaximum = 12,
};

// The direction is seen from the device: BusMasterRead means that the device reads system memory,
// BusMasterWrite that it writes there. Choosing the wrong one can leave stale data where the
// platform copies or caches DMA buffers.
enum EFI_PCI_IO_PROTOCOL_OPERATION : UINT32 {
  EfiPciIoOperationBusMasterRead = 0,
  EfiPciIoOperationBusMasterWrite = 1,
  EfiPciIoOperationBusMasterCommonBuffer = 2,
  EfiPciIoOperationMaximum = 3,
};

enum EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION : UINT32 {
  EfiPciIoAttributeOperationGet = 0,
  // Set replaces the device's attributes as a whole, while Enable and Disable change just the bits
  // that are passed. Turning on one attribute with Set would switch off the others.
  EfiPciIoAttributeOperationSet = 1,
  EfiPciIoAttributeOperationEnable = 2,
  EfiPciIoAttributeOperationDisable = 3,
  EfiPciIoAttributeOperationSupported = 4,
  EfiPciIoAttributeOperationMaximum = 5,
};

// Declared ahead because the access structs below take a pointer to it, while it contains those
// structs by value and so has to be defined after them.
struct EFI_PCI_IO_PROTOCOL;

struct EFI_PCI_IO_PROTOCOL_ACCESS {
  // Offset is relative to the start of the BAR chosen by BarIndex, not a bus address.
  EFI_STATUS (*Read)(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 BarIndex,
                     UINT64 Offset, UINTN Count, void* Buffer);
  EFI_STATUS (*Write)(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 BarIndex,
                      UINT64 Offset, UINTN Count, void* Buffer);
};

// Configuration space: offsets are byte offsets into the function's configuration header.
struct EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS {
  // There is no BAR index and Offset is 32 bits, so this is a different function type from the
  // memory and I/O accessors. One 32-bit read at offset 0 yields the vendor ID in the low half and
  // the device ID in the high half.
  EFI_STATUS (*Read)(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset,
                     UINTN Count, void* Buffer);
  EFI_STATUS (*Write)(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset,
                      UINTN Count, void* Buffer);
};

// Mem, Io and Pci are embedded pairs of function pointers, not pointers to tables, and take 8
// bytes each on Arm. RomImage ends at 84 and the alignment of RomSize rounds the size up to 88.
struct EFI_PCI_IO_PROTOCOL {
  EFI_STATUS (*PollMem)(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width,
                        UINT8 BarIndex, UINT64 Offset, UINT64 Mask, UINT64 Value, UINT64 Delay,
                        UINT64* Result);
  EFI_STATUS (*PollIo)(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width,
                       UINT8 BarIndex, UINT64 Offset, UINT64 Mask, UINT64 Value, UINT64 Delay,
                       UINT64* Result);
  EFI_PCI_IO_PROTOCOL_ACCESS Mem;
  EFI_PCI_IO_PROTOCOL_ACCESS Io;
  EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS Pci;
  EFI_STATUS (*CopyMem)(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width,
                        UINT8 DestBarIndex, UINT64 DestOffset, UINT8 SrcBarIndex,
                        UINT64 SrcOffset, UINTN Count);
  // *NumberOfBytes may come back smaller than requested, so a large transfer may need several
  // mappings. The device must be given *DeviceAddress, which can differ from HostAddress, and
  // Mapping has to be kept for Unmap.
  EFI_STATUS (*Map)(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_OPERATION Operation,
                    void* HostAddress, UINTN* NumberOfBytes, EFI_PHYSICAL_ADDRESS* DeviceAddress,
                    void** Mapping);
  EFI_STATUS (*Unmap)(EFI_PCI_IO_PROTOCOL* This, void* Mapping);
  EFI_STATUS (*AllocateBuffer)(EFI_PCI_IO_PROTOCOL* This, EFI_ALLOCATE_TYPE Type,
                               EFI_MEMORY_TYPE MemoryType, UINTN Pages, void** HostAddress,
                               UINT64 Attributes);
  // Needs the page count of the AllocateBuffer call; a buffer that is still mapped has to be
  // unmapped first.
  EFI_STATUS (*FreeBuffer)(EFI_PCI_IO_PROTOCOL* This, UINTN Pages, void* HostAddress);
  EFI_STATUS (*Flush)(EFI_PCI_IO_PROTOCOL* This);
  EFI_STATUS (*GetLocation)(EFI_PCI_IO_PROTOCOL* This, UINTN* SegmentNumber, UINTN* BusNumber,
                            UINTN* DeviceNumber, UINTN* FunctionNumber);
  EFI_STATUS (*Attributes)(EFI_PCI_IO_PROTOCOL* This,
                           EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION Operation, UINT64 Attributes,
                           UINT64* Result);
  EFI_STATUS (*GetBarAttributes)(EFI_PCI_IO_PROTOCOL* This, UINT8 BarIndex, UINT64* Supports,
                                 void** Resources);
  // Here Attributes comes before BarIndex, the reverse of GetBarAttributes. Offset and Length go
  // in as the wished range and come out as the range really set.
  EFI_STATUS (*SetBarAttributes)(EFI_PCI_IO_PROTOCOL* This, UINT64 Attributes, UINT8 BarIndex,
                                 UINT64* Offset, UINT64* Length);
  UINT64 RomSize;
  void* RomImage;
  static constexpr EFI_GUID guid = {
      0x4cf5b200, 0x68b8, 0x4ca5, {0x9e, 0xec, 0xb2, 0x3e, 0x3f, 0x50, 0x02, 0x9a}};
};

// Random numbers. A null algorithm asks for the firmware's default one.
using EFI_RNG_ALGORITHM = EFI_GUID;

// The raw output of the generator, without conditioning.
struct rng_algorithm_raw {
  static constexpr EFI_RNG_ALGORITHM guid = {
      0xe43176d7, 0xb6e8, 0x4827, {0xb7, 0x84, 0x7f, 0xfd, 0xc4, 0xb6, 0x85, 0x61}};
};
// The same GUID as an ordinary constant, for comparing with the entries of the list that GetInfo
// returns.
constexpr EFI_RNG_ALGORITHM EFI_RNG_ALGORITHM_RAW = rng_algorithm_raw::guid;

struct EFI_RNG_PROTOCOL {
  EFI_STATUS (*GetInfo)(EFI_RNG_PROTOCOL* This, UINTN* RNGAlgorithmListSize,
                        EFI_RNG_ALGORITHM* RNGAlgorithmList);
  // RNGValueLength is the number of bytes wanted. The bytes may be used only when the call
  // succeeds.
  EFI_STATUS (*GetRNG)(EFI_RNG_PROTOCOL* This, const EFI_RNG_ALGORITHM* RNGAlgorithm,
                       UINTN RNGValueLength, UINT8* RNGValue);
  static constexpr EFI_GUID guid = {
      0x3152bca5, 0xeade, 0x433d, {0x86, 0x2e, 0xc0, 0x1c, 0xdc, 0x29, 0x1f, 0x44}};
};

// GetRNG with the algorithm Algorithm names.
template <typename Algorithm>
EFI_STATUS get_random_bytes(EFI_RNG_PROTOCOL* rng, UINTN length, UINT8* buffer) {
  constexpr EFI_RNG_ALGORITHM guid = Algorithm::guid;
  // Passes a GUID in every case, never null, so it cannot ask for the default algorithm; that
  // takes a direct GetRNG call. Firmware without the named algorithm answers EFI_UNSUPPORTED,
  // which a caller can take as the cue for such a call.
  return rng->GetRNG(rng, &guid, length, buffer);
}

// Memory attributes (EFI_MEMORY_RO, EFI_MEMORY_XP, ...) of ranges of memory.
struct EFI_MEMORY_ATTRIBUTE_PROTOCOL {
  // Gives a single answer for the range, so it fails when the pages in it do not share the same
  // attributes. Base and length have to be multiples of the page size.
  EFI_STATUS (*GetMemoryAttributes)(EFI_MEMORY_ATTRIBUTE_PROTOCOL* This,
                                    EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length,
                                    UINT64* Attributes);
  // Adds the given bits and leaves the others as they are; it does not replace the set. Turning
  // writable data into code therefore takes two calls: set EFI_MEMORY_RO here and clear
  // EFI_MEMORY_XP with ClearMemoryAttributes.
  EFI_STATUS (*SetMemoryAttributes)(EFI_MEMORY_ATTRIBUTE_PROTOCOL* This,
                                    EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length,
                                    UINT64 Attributes);
  EFI_STATUS (*ClearMemoryAttributes)(EFI_MEMORY_ATTRIBUTE_PROTOCOL* This,
                                      EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length,
                                      UINT64 Attributes);
  static constexpr EFI_GUID guid = {
      0xf4560cf6, 0x40ec, 0x4b4a, {0xa1, 0x92, 0xbf, 0x1d, 0x57, 0xd0, 0xb1, 0x89}};
};

#if defined(__arm__)
// The layouts that the firmware of 32-bit Arm expects.
static_assert(sizeof(EFI_GUID) == 16 && alignof(EFI_GUID) == 4);
// These hold because the enums name UINT32 as their base. Without it the compiler could pick a
// smaller type, and the sizes of structs that contain an enum would change.
static_assert(sizeof(EFI_MEMORY_TYPE) == 4 && sizeof(EFI_ALLOCATE_TYPE) == 4);
static_assert(sizeof(EFI_LOCATE_SEARCH_TYPE) == 4 && sizeof(EFI_TIMER_DELAY) == 4);
static_assert(sizeof(EFI_INTERFACE_TYPE) == 4 && sizeof(EFI_RESET_TYPE) == 4);
static_assert(sizeof(EFI_GRAPHICS_PIXEL_FORMAT) == 4);
static_assert(sizeof(EFI_GRAPHICS_OUTPUT_BLT_OPERATION) == 4);
static_assert(sizeof(void*) == 4 && sizeof(UINTN) == 4 && sizeof(EFI_STATUS) == 4);

// The alignment of 8 depends on AAPCS. Under an ABI that aligns UINT64 to 4, the padding in the
// structs below would vanish and the firmware's fields would be misread.
static_assert(sizeof(EFI_TABLE_HEADER) == 24 && alignof(EFI_TABLE_HEADER) == 8);
static_assert(offsetof(EFI_TABLE_HEADER, Revision) == 8);
static_assert(offsetof(EFI_TABLE_HEADER, HeaderSize) == 12);
static_assert(offsetof(EFI_TABLE_HEADER, CRC32) == 16);
static_assert(offsetof(EFI_TABLE_HEADER, Reserved) == 20);

static_assert(sizeof(EFI_MEMORY_DESCRIPTOR) == 40);
// Type ends at 4, so this line proves the 4 bytes of padding in front of PhysicalStart.
static_assert(offsetof(EFI_MEMORY_DESCRIPTOR, PhysicalStart) == 8);
static_assert(offsetof(EFI_MEMORY_DESCRIPTOR, VirtualStart) == 16);
static_assert(offsetof(EFI_MEMORY_DESCRIPTOR, NumberOfPages) == 24);
static_assert(offsetof(EFI_MEMORY_DESCRIPTOR, Attribute) == 32);

static_assert(sizeof(EFI_DEVICE_PATH_PROTOCOL) == 4);
static_assert(sizeof(EFI_TIME) == 16 && offsetof(EFI_TIME, Nanosecond) == 8);
static_assert(offsetof(EFI_TIME, TimeZone) == 12 && offsetof(EFI_TIME, Daylight) == 14);
static_assert(sizeof(EFI_TIME_CAPABILITIES) == 12);
static_assert(sizeof(EFI_CAPSULE_HEADER) == 28);
static_assert(sizeof(EFI_OPEN_PROTOCOL_INFORMATION_ENTRY) == 16);
static_assert(offsetof(EFI_OPEN_PROTOCOL_INFORMATION_ENTRY, OpenCount) == 12);

// Together with the offsets that follow, this pins each slot. A member inserted by mistake breaks
// the build at the first offset behind it instead of calling a wrong firmware function at boot.
static_assert(sizeof(EFI_BOOT_SERVICES) == 200);
static_assert(offsetof(EFI_BOOT_SERVICES, RaiseTPL) == 24);
static_assert(offsetof(EFI_BOOT_SERVICES, RestoreTPL) == 28);
static_assert(offsetof(EFI_BOOT_SERVICES, AllocatePages) == 32);
static_assert(offsetof(EFI_BOOT_SERVICES, FreePages) == 36);
static_assert(offsetof(EFI_BOOT_SERVICES, GetMemoryMap) == 40);
static_assert(offsetof(EFI_BOOT_SERVICES, allocate_pool) == 44);
static_assert(offsetof(EFI_BOOT_SERVICES, FreePool) == 48);
static_assert(offsetof(EFI_BOOT_SERVICES, CreateEvent) == 52);
static_assert(offsetof(EFI_BOOT_SERVICES, SetTimer) == 56);
static_assert(offsetof(EFI_BOOT_SERVICES, WaitForEvent) == 60);
static_assert(offsetof(EFI_BOOT_SERVICES, SignalEvent) == 64);
static_assert(offsetof(EFI_BOOT_SERVICES, CloseEvent) == 68);
static_assert(offsetof(EFI_BOOT_SERVICES, CheckEvent) == 72);
static_assert(offsetof(EFI_BOOT_SERVICES, InstallProtocolInterface) == 76);
static_assert(offsetof(EFI_BOOT_SERVICES, ReinstallProtocolInterface) == 80);
static_assert(offsetof(EFI_BOOT_SERVICES, UninstallProtocolInterface) == 84);
static_assert(offsetof(EFI_BOOT_SERVICES, HandleProtocol) == 88);
static_assert(offsetof(EFI_BOOT_SERVICES, Reserved) == 92);
static_assert(offsetof(EFI_BOOT_SERVICES, RegisterProtocolNotify) == 96);
static_assert(offsetof(EFI_BOOT_SERVICES, LocateHandle) == 100);
static_assert(offsetof(EFI_BOOT_SERVICES, LocateDevicePath) == 104);
static_assert(offsetof(EFI_BOOT_SERVICES, install_configuration_table) == 108);
static_assert(offsetof(EFI_BOOT_SERVICES, LoadImage) == 112);
static_assert(offsetof(EFI_BOOT_SERVICES, StartImage) == 116);
static_assert(offsetof(EFI_BOOT_SERVICES, Exit) == 120);
static_assert(offsetof(EFI_BOOT_SERVICES, UnloadImage) == 124);
static_assert(offsetof(EFI_BOOT_SERVICES, ExitBootServices) == 128);
static_assert(offsetof(EFI_BOOT_SERVICES, GetNextMonotonicCount) == 132);
static_assert(offsetof(EFI_BOOT_SERVICES, Stall) == 136);
static_assert(offsetof(EFI_BOOT_SERVICES, SetWatchdogTimer) == 140);
static_assert(offsetof(EFI_BOOT_SERVICES, ConnectController) == 144);
static_assert(offsetof(EFI_BOOT_SERVICES, DisconnectController) == 148);
static_assert(offsetof(EFI_BOOT_SERVICES, OpenProtocol) == 152);
static_assert(offsetof(EFI_BOOT_SERVICES, CloseProtocol) == 156);
static_assert(offsetof(EFI_BOOT_SERVICES, OpenProtocolInformation) == 160);
static_assert(offsetof(EFI_BOOT_SERVICES, ProtocolsPerHandle) == 164);
static_assert(offsetof(EFI_BOOT_SERVICES, LocateHandleBuffer) == 168);
static_assert(offsetof(EFI_BOOT_SERVICES, LocateProtocol) == 172);
static_assert(offsetof(EFI_BOOT_SERVICES, InstallMultipleProtocolInterfaces) == 176);
static_assert(offsetof(EFI_BOOT_SERVICES, UninstallMultipleProtocolInterfaces) == 180);
static_assert(offsetof(EFI_BOOT_SERVICES, CalculateCrc32) == 184);
static_assert(offsetof(EFI_BOOT_SERVICES, CopyMem) == 188);
static_assert(offsetof(EFI_BOOT_SERVICES, SetMem) == 192);
static_assert(offsetof(EFI_BOOT_SERVICES, CreateEventEx) == 196);

// The last slot starts at 76 and is 4 bytes long, so there is no room for a further member.
static_assert(sizeof(EFI_RUNTIME_SERVICES) == 80);
static_assert(offsetof(EFI_RUNTIME_SERVICES, GetTime) == 24);
static_assert(offsetof(EFI_RUNTIME_SERVICES, SetTime) == 28);
static_assert(offsetof(EFI_RUNTIME_SERVICES, GetWakeupTime) == 32);
static_assert(offsetof(EFI_RUNTIME_SERVICES, SetWakeupTime) == 36);
static_assert(offsetof(EFI_RUNTIME_SERVICES, SetVirtualAddressMap) == 40);
static_assert(offsetof(EFI_RUNTIME_SERVICES, ConvertPointer) == 44);
static_assert(offsetof(EFI_RUNTIME_SERVICES, GetVariable) == 48);
static_assert(offsetof(EFI_RUNTIME_SERVICES, GetNextVariableName) == 52);
static_assert(offsetof(EFI_RUNTIME_SERVICES, SetVariable) == 56);
static_assert(offsetof(EFI_RUNTIME_SERVICES, GetNextHighMonotonicCount) == 60);
static_assert(offsetof(EFI_RUNTIME_SERVICES, ResetSystem) == 64);
static_assert(offsetof(EFI_RUNTIME_SERVICES, UpdateCapsule) == 68);
static_assert(offsetof(EFI_RUNTIME_SERVICES, QueryCapsuleCapabilities) == 72);
static_assert(offsetof(EFI_RUNTIME_SERVICES, QueryVariableInfo) == 76);

static_assert(sizeof(EFI_INPUT_KEY) == 4 && offsetof(EFI_INPUT_KEY, UnicodeChar) == 2);
static_assert(sizeof(EFI_SIMPLE_TEXT_INPUT_PROTOCOL) == 12);
static_assert(offsetof(EFI_SIMPLE_TEXT_INPUT_PROTOCOL, ReadKeyStroke) == 4);
static_assert(offsetof(EFI_SIMPLE_TEXT_INPUT_PROTOCOL, WaitForKey) == 8);

static_assert(sizeof(SIMPLE_TEXT_OUTPUT_MODE) == 24);
static_assert(offsetof(SIMPLE_TEXT_OUTPUT_MODE, CursorVisible) == 20);
static_assert(sizeof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL) == 40);
static_assert(offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, OutputString) == 4);
static_assert(offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, TestString) == 8);
static_assert(offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, QueryMode) == 12);
static_assert(offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, SetMode) == 16);
static_assert(offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, SetAttribute) == 20);
static_assert(offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, ClearScreen) == 24);
static_assert(offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, SetCursorPosition) == 28);
static_assert(offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, EnableCursor) == 32);
static_assert(offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, Mode) == 36);

static_assert(sizeof(EFI_CONFIGURATION_TABLE) == 20);
static_assert(offsetof(EFI_CONFIGURATION_TABLE, VendorTable) == 16);

// FirmwareRevision stays 32 bits while its neighbours are pointers. On Arm they have the same
// size, so the fields run on in steps of 4 from 24 to 68.
static_assert(sizeof(EFI_SYSTEM_TABLE) == 72);
static_assert(offsetof(EFI_SYSTEM_TABLE, FirmwareVendor) == 24);
static_assert(offsetof(EFI_SYSTEM_TABLE, FirmwareRevision) == 28);
static_assert(offsetof(EFI_SYSTEM_TABLE, ConsoleInHandle) == 32);
static_assert(offsetof(EFI_SYSTEM_TABLE, ConIn) == 36);
static_assert(offsetof(EFI_SYSTEM_TABLE, ConsoleOutHandle) == 40);
static_assert(offsetof(EFI_SYSTEM_TABLE, ConOut) == 44);
static_assert(offsetof(EFI_SYSTEM_TABLE, StandardErrorHandle) == 48);
static_assert(offsetof(EFI_SYSTEM_TABLE, StdErr) == 52);
static_assert(offsetof(EFI_SYSTEM_TABLE, RuntimeServices) == 56);
static_assert(offsetof(EFI_SYSTEM_TABLE, BootServices) == 60);
static_assert(offsetof(EFI_SYSTEM_TABLE, NumberOfTableEntries) == 64);
static_assert(offsetof(EFI_SYSTEM_TABLE, ConfigurationTable) == 68);

// Unload ends at 60; the 8-byte alignment that comes from ImageSize makes the total 64.
static_assert(sizeof(EFI_LOADED_IMAGE_PROTOCOL) == 64);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, ParentHandle) == 4);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, SystemTable) == 8);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, DeviceHandle) == 12);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, FilePath) == 16);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, Reserved) == 20);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, LoadOptionsSize) == 24);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, LoadOptions) == 28);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, ImageBase) == 32);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, ImageSize) == 40);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, ImageCodeType) == 48);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, ImageDataType) == 52);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, Unload) == 56);

static_assert(sizeof(EFI_PIXEL_BITMASK) == 16);
static_assert(sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION) == 36);
static_assert(offsetof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION, PixelFormat) == 12);
static_assert(offsetof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION, PixelInformation) == 16);
static_assert(offsetof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION, PixelsPerScanLine) == 32);
// Info and SizeOfInfo fill the bytes from 8 to 16, so FrameBufferBase needs no padding before it;
// the 4 spare bytes are at the end.
static_assert(sizeof(EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE) == 32);
static_assert(offsetof(EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE, Info) == 8);
static_assert(offsetof(EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE, SizeOfInfo) == 12);
static_assert(offsetof(EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE, FrameBufferBase) == 16);
static_assert(offsetof(EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE, FrameBufferSize) == 24);
static_assert(sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL) == 4);
static_assert(sizeof(EFI_GRAPHICS_OUTPUT_PROTOCOL) == 16);
static_assert(offsetof(EFI_GRAPHICS_OUTPUT_PROTOCOL, SetMode) == 4);
static_assert(offsetof(EFI_GRAPHICS_OUTPUT_PROTOCOL, Blt) == 8);
static_assert(offsetof(EFI_GRAPHICS_OUTPUT_PROTOCOL, Mode) == 12);

static_assert(sizeof(EFI_RT_PROPERTIES_TABLE) == 8);
static_assert(offsetof(EFI_RT_PROPERTIES_TABLE, RuntimeServicesSupported) == 4);

static_assert(sizeof(EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL) == 8);
static_assert(offsetof(EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL, ConvertTextToDevicePath) == 4);
static_assert(sizeof(EFI_FILE_PROTOCOL) == 48);
static_assert(offsetof(EFI_FILE_PROTOCOL, Open) == 8);
static_assert(offsetof(EFI_FILE_PROTOCOL, Close) == 12);
static_assert(offsetof(EFI_FILE_PROTOCOL, Read) == 20);
static_assert(offsetof(EFI_FILE_PROTOCOL, GetInfo) == 36);
static_assert(offsetof(EFI_FILE_PROTOCOL, Flush) == 44);
// Twelve bytes of members, rounded up to 16 by the UINT64 Revision.
static_assert(sizeof(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL) == 16);
static_assert(offsetof(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL, OpenVolume) == 8);
static_assert(offsetof(EFI_FILE_INFO, CreateTime) == 24);
static_assert(offsetof(EFI_FILE_INFO, Attribute) == 72);
static_assert(sizeof(EFI_LOAD_FILE2_PROTOCOL) == 4);
static_assert(sizeof(EFI_TCG2_PROTOCOL) == 28);
static_assert(offsetof(EFI_TCG2_PROTOCOL, GetEventLog) == 4);
static_assert(offsetof(EFI_TCG2_PROTOCOL, HashLogExtendEvent) == 8);

static_assert(sizeof(EFI_PCI_IO_PROTOCOL_WIDTH) == 4);
static_assert(sizeof(EFI_PCI_IO_PROTOCOL_ACCESS) == 8);
static_assert(sizeof(EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS) == 8);
// Seventeen function slots and three embedded pairs do not map one to one onto the member list, so
// the offsets below are checked around the pairs and around RomSize.
static_assert(sizeof(EFI_PCI_IO_PROTOCOL) == 88);
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, Mem) == 8);
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, Io) == 16);
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, Pci) == 24);
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, CopyMem) == 32);
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, Flush) == 52);
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, GetLocation) == 56);
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, SetBarAttributes) == 68);
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, RomSize) == 72);
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, RomImage) == 80);
static_assert(sizeof(EFI_RNG_PROTOCOL) == 8 && offsetof(EFI_RNG_PROTOCOL, GetRNG) == 4);
static_assert(sizeof(EFI_MEMORY_ATTRIBUTE_PROTOCOL) == 12);
static_assert(offsetof(EFI_MEMORY_ATTRIBUTE_PROTOCOL, SetMemoryAttributes) == 4);
static_assert(offsetof(EFI_MEMORY_ATTRIBUTE_PROTOCOL, ClearMemoryAttributes) == 8);
#endif

// ---- The device tree for the kernel and the memory-reservation table ----

// The firmware's own device tree, published as a configuration table: a flattened tree blob.
struct firmware_device_tree {
  static constexpr EFI_GUID guid = {
      0xb1b621d5, 0xf19c, 0x41a5, {0x83, 0x0b, 0xd9, 0x15, 0x2c, 0x69, 0xaa, 0xe0}};
};
// For finding the tree by hand: go through the NumberOfTableEntries elements of ConfigurationTable
// and compare each VendorGuid with this by operator==. The absence of a match means that the
// firmware publishes no tree.
constexpr EFI_GUID EFI_DTB_TABLE_GUID = firmware_device_tree::guid;

// The memory-reservation table that the boot sequence publishes for the kernel, empty: it
// names no reserved range and no further table.
struct memreserve_table {
  UINT32 entry_room;    // room for reservation entries: 0
  UINT32 entry_count;   // entries in use: 0
  UINT64 next_table;    // physical address of a further table: 0, none
  static constexpr EFI_GUID guid = {
      0x888eb0c6, 0x8ede, 0x4ff5, {0xa8, 0xf0, 0x9a, 0xee, 0x5c, 0xb9, 0x77, 0xc2}};
};
// The GUID under which install_config_table publishes the record, since memreserve_table carries
// it as its guid member; here it is available as a plain value.
constexpr EFI_GUID memreserve_table_guid = memreserve_table::guid;
// Two 4-byte counts bring next_table to its 8-byte boundary without padding, so the layout is the
// same on Arm and on a 64-bit host, and this check stands outside the Arm-only block.
static_assert(sizeof(memreserve_table) == 16 && offsetof(memreserve_table, next_table) == 8);
