// The firmware's tables: the system table, boot and runtime services, and the
// configuration tables that the firmware itself publishes and the stub reads.
#pragma once

#include <stddef.h>

#include "uefi_stub/firmware/efi/base_types.h"

// Defined with their protocols; the system table only points at them.
struct EFI_SIMPLE_TEXT_INPUT_PROTOCOL;
struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL;

struct EFI_TABLE_HEADER {
  UINT64 Signature;
  UINT32 Revision;
  UINT32 HeaderSize;
  UINT32 CRC32;
  UINT32 Reserved;
};

constexpr UINT64 EFI_SYSTEM_TABLE_SIGNATURE = 0x5453595320494249ull;  // "IBI SYST"
constexpr UINT64 EFI_BOOT_SERVICES_SIGNATURE = 0x56524553544f4f42ull;  // "BOOTSERV"
constexpr UINT64 EFI_RUNTIME_SERVICES_SIGNATURE = 0x56524553544e5552ull;  // "RUNTSERV"

struct EFI_TIME_CAPABILITIES {
  UINT32 Resolution;
  UINT32 Accuracy;
  BOOLEAN SetsToZero;
};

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

struct EFI_BOOT_SERVICES {
  EFI_TABLE_HEADER Hdr;

  // Task priority.
  EFI_TPL (*RaiseTPL)(EFI_TPL NewTpl);
  void (*RestoreTPL)(EFI_TPL OldTpl);

  // Memory. AllocatePool keeps the spelling of the stub's own messages.
  EFI_STATUS (*AllocatePages)(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                              EFI_PHYSICAL_ADDRESS* Memory);
  EFI_STATUS (*FreePages)(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages);
  EFI_STATUS (*GetMemoryMap)(UINTN* MemoryMapSize, EFI_MEMORY_DESCRIPTOR* MemoryMap,
                             UINTN* MapKey, UINTN* DescriptorSize, UINT32* DescriptorVersion);
  EFI_STATUS (*allocate_pool)(EFI_MEMORY_TYPE PoolType, UINTN Size, void** Buffer);
  EFI_STATUS (*FreePool)(void* Buffer);

  // Events and timers.
  EFI_STATUS (*CreateEvent)(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                            void* NotifyContext, EFI_EVENT* Event);
  EFI_STATUS (*SetTimer)(EFI_EVENT Event, EFI_TIMER_DELAY Type, UINT64 TriggerTime);
  EFI_STATUS (*WaitForEvent)(UINTN NumberOfEvents, EFI_EVENT* Event, UINTN* Index);
  EFI_STATUS (*SignalEvent)(EFI_EVENT Event);
  EFI_STATUS (*CloseEvent)(EFI_EVENT Event);
  EFI_STATUS (*CheckEvent)(EFI_EVENT Event);

  // Protocol handlers. InstallConfigurationTable keeps the spelling of the stub's messages.
  EFI_STATUS (*InstallProtocolInterface)(EFI_HANDLE* Handle, const EFI_GUID* Protocol,
                                         EFI_INTERFACE_TYPE InterfaceType, void* Interface);
  EFI_STATUS (*ReinstallProtocolInterface)(EFI_HANDLE Handle, const EFI_GUID* Protocol,
                                           void* OldInterface, void* NewInterface);
  EFI_STATUS (*UninstallProtocolInterface)(EFI_HANDLE Handle, const EFI_GUID* Protocol,
                                           void* Interface);
  EFI_STATUS (*HandleProtocol)(EFI_HANDLE Handle, const EFI_GUID* Protocol, void** Interface);
  void* Reserved;
  EFI_STATUS (*RegisterProtocolNotify)(const EFI_GUID* Protocol, EFI_EVENT Event,
                                       void** Registration);
  EFI_STATUS (*LocateHandle)(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID* Protocol,
                             void* SearchKey, UINTN* BufferSize, EFI_HANDLE* Buffer);
  EFI_STATUS (*LocateDevicePath)(const EFI_GUID* Protocol, EFI_DEVICE_PATH_PROTOCOL** DevicePath,
                                 EFI_HANDLE* Device);
  EFI_STATUS (*install_configuration_table)(const EFI_GUID* Guid, void* Table);

  // Images.
  EFI_STATUS (*LoadImage)(BOOLEAN BootPolicy, EFI_HANDLE ParentImageHandle,
                          EFI_DEVICE_PATH_PROTOCOL* DevicePath, void* SourceBuffer,
                          UINTN SourceSize, EFI_HANDLE* ImageHandle);
  EFI_STATUS (*StartImage)(EFI_HANDLE ImageHandle, UINTN* ExitDataSize, CHAR16** ExitData);
  EFI_STATUS (*Exit)(EFI_HANDLE ImageHandle, EFI_STATUS ExitStatus, UINTN ExitDataSize,
                     CHAR16* ExitData);
  EFI_STATUS (*UnloadImage)(EFI_HANDLE ImageHandle);
  EFI_STATUS (*ExitBootServices)(EFI_HANDLE ImageHandle, UINTN MapKey);

  // Miscellaneous.
  EFI_STATUS (*GetNextMonotonicCount)(UINT64* Count);
  EFI_STATUS (*Stall)(UINTN Microseconds);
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
  EFI_STATUS (*LocateHandleBuffer)(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID* Protocol,
                                   void* SearchKey, UINTN* NoHandles, EFI_HANDLE** Buffer);
  EFI_STATUS (*LocateProtocol)(const EFI_GUID* Protocol, void* Registration, void** Interface);
  EFI_STATUS (*InstallMultipleProtocolInterfaces)(EFI_HANDLE* Handle, ...);
  EFI_STATUS (*UninstallMultipleProtocolInterfaces)(EFI_HANDLE Handle, ...);

  // CRC.
  EFI_STATUS (*CalculateCrc32)(const void* Data, UINTN DataSize, UINT32* Crc32);

  // Memory helpers.
  void (*CopyMem)(void* Destination, const void* Source, UINTN Length);
  void (*SetMem)(void* Buffer, UINTN Size, UINT8 Value);
  EFI_STATUS (*CreateEventEx)(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                              const void* NotifyContext, const EFI_GUID* EventGroup,
                              EFI_EVENT* Event);
};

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
  EFI_STATUS (*ConvertPointer)(UINTN DebugDisposition, void** Address);

  // Variables.
  EFI_STATUS (*GetVariable)(const CHAR16* VariableName, const EFI_GUID* VendorGuid,
                            UINT32* Attributes, UINTN* DataSize, void* Data);
  EFI_STATUS (*GetNextVariableName)(UINTN* VariableNameSize, CHAR16* VariableName,
                                    EFI_GUID* VendorGuid);
  EFI_STATUS (*SetVariable)(const CHAR16* VariableName, const EFI_GUID* VendorGuid,
                            UINT32 Attributes, UINTN DataSize, const void* Data);

  // Miscellaneous.
  EFI_STATUS (*GetNextHighMonotonicCount)(UINT32* HighCount);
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

struct EFI_CONFIGURATION_TABLE {
  EFI_GUID VendorGuid;
  void* VendorTable;
};

struct EFI_SYSTEM_TABLE {
  EFI_TABLE_HEADER Hdr;
  CHAR16* FirmwareVendor;
  UINT32 FirmwareRevision;
  EFI_HANDLE ConsoleInHandle;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* ConIn;
  EFI_HANDLE ConsoleOutHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* ConOut;
  EFI_HANDLE StandardErrorHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* StdErr;
  EFI_RUNTIME_SERVICES* RuntimeServices;
  EFI_BOOT_SERVICES* BootServices;
  UINTN NumberOfTableEntries;
  EFI_CONFIGURATION_TABLE* ConfigurationTable;
};

// Runtime-properties configuration table.
constexpr UINT32 EFI_RT_SUPPORTED_SET_VIRTUAL_ADDRESS_MAP = 0x0080;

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
constexpr EFI_GUID EFI_GLOBAL_VARIABLE = efi_global_variable::guid;

// The firmware's own device tree, published as a configuration table: a flattened tree blob.
struct firmware_device_tree {
  static constexpr EFI_GUID guid = {
      0xb1b621d5, 0xf19c, 0x41a5, {0x83, 0x0b, 0xd9, 0x15, 0x2c, 0x69, 0xaa, 0xe0}};
};
constexpr EFI_GUID EFI_DTB_TABLE_GUID = firmware_device_tree::guid;

#if defined(__arm__)
// The layout that the firmware of 32-bit Arm expects.
static_assert(sizeof(EFI_LOCATE_SEARCH_TYPE) == 4 && sizeof(EFI_TIMER_DELAY) == 4);
static_assert(sizeof(EFI_TABLE_HEADER) == 24 && alignof(EFI_TABLE_HEADER) == 8);
static_assert(offsetof(EFI_TABLE_HEADER, Revision) == 8);
static_assert(offsetof(EFI_TABLE_HEADER, HeaderSize) == 12);
static_assert(offsetof(EFI_TABLE_HEADER, CRC32) == 16);
static_assert(offsetof(EFI_TABLE_HEADER, Reserved) == 20);
static_assert(sizeof(EFI_TIME_CAPABILITIES) == 12);
static_assert(sizeof(EFI_CAPSULE_HEADER) == 28);
static_assert(sizeof(EFI_OPEN_PROTOCOL_INFORMATION_ENTRY) == 16);
static_assert(offsetof(EFI_OPEN_PROTOCOL_INFORMATION_ENTRY, OpenCount) == 12);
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
static_assert(sizeof(EFI_CONFIGURATION_TABLE) == 20);
static_assert(offsetof(EFI_CONFIGURATION_TABLE, VendorTable) == 16);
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
static_assert(sizeof(EFI_RT_PROPERTIES_TABLE) == 8);
static_assert(offsetof(EFI_RT_PROPERTIES_TABLE, RuntimeServicesSupported) == 4);
#endif
