// PCI I/O of one function: configuration space and the bus-master attribute.
#pragma once

#include <stddef.h>

#include "uefi_stub/firmware/efi/base_types.h"

// PCI I/O.
enum EFI_PCI_IO_PROTOCOL_WIDTH : UINT32 {
  EfiPciIoWidthUint8 = 0,
  EfiPciIoWidthUint16 = 1,
  EfiPciIoWidthUint32 = 2,
  EfiPciIoWidthUint64 = 3,
  EfiPciIoWidthMaximum = 12,
};

enum EFI_PCI_IO_PROTOCOL_OPERATION : UINT32 {
  EfiPciIoOperationBusMasterRead = 0,
  EfiPciIoOperationBusMasterWrite = 1,
  EfiPciIoOperationBusMasterCommonBuffer = 2,
  EfiPciIoOperationMaximum = 3,
};

enum EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION : UINT32 {
  EfiPciIoAttributeOperationGet = 0,
  EfiPciIoAttributeOperationSet = 1,
  EfiPciIoAttributeOperationEnable = 2,
  EfiPciIoAttributeOperationDisable = 3,
  EfiPciIoAttributeOperationSupported = 4,
  EfiPciIoAttributeOperationMaximum = 5,
};

struct EFI_PCI_IO_PROTOCOL;

struct EFI_PCI_IO_PROTOCOL_ACCESS {
  EFI_STATUS (*Read)(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 BarIndex,
                     UINT64 Offset, UINTN Count, void* Buffer);
  EFI_STATUS (*Write)(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 BarIndex,
                      UINT64 Offset, UINTN Count, void* Buffer);
};

// Configuration space: offsets are byte offsets into the function's configuration header.
struct EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS {
  EFI_STATUS (*Read)(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset,
                     UINTN Count, void* Buffer);
  EFI_STATUS (*Write)(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset,
                      UINTN Count, void* Buffer);
};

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
  EFI_STATUS (*Map)(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_OPERATION Operation,
                    void* HostAddress, UINTN* NumberOfBytes, EFI_PHYSICAL_ADDRESS* DeviceAddress,
                    void** Mapping);
  EFI_STATUS (*Unmap)(EFI_PCI_IO_PROTOCOL* This, void* Mapping);
  EFI_STATUS (*AllocateBuffer)(EFI_PCI_IO_PROTOCOL* This, EFI_ALLOCATE_TYPE Type,
                               EFI_MEMORY_TYPE MemoryType, UINTN Pages, void** HostAddress,
                               UINT64 Attributes);
  EFI_STATUS (*FreeBuffer)(EFI_PCI_IO_PROTOCOL* This, UINTN Pages, void* HostAddress);
  EFI_STATUS (*Flush)(EFI_PCI_IO_PROTOCOL* This);
  EFI_STATUS (*GetLocation)(EFI_PCI_IO_PROTOCOL* This, UINTN* SegmentNumber, UINTN* BusNumber,
                            UINTN* DeviceNumber, UINTN* FunctionNumber);
  EFI_STATUS (*Attributes)(EFI_PCI_IO_PROTOCOL* This,
                           EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION Operation, UINT64 Attributes,
                           UINT64* Result);
  EFI_STATUS (*GetBarAttributes)(EFI_PCI_IO_PROTOCOL* This, UINT8 BarIndex, UINT64* Supports,
                                 void** Resources);
  EFI_STATUS (*SetBarAttributes)(EFI_PCI_IO_PROTOCOL* This, UINT64 Attributes, UINT8 BarIndex,
                                 UINT64* Offset, UINT64* Length);
  UINT64 RomSize;
  void* RomImage;
  static constexpr EFI_GUID guid = {
      0x4cf5b200, 0x68b8, 0x4ca5, {0x9e, 0xec, 0xb2, 0x3e, 0x3f, 0x50, 0x02, 0x9a}};
};

#if defined(__arm__)
// The layout that the firmware of 32-bit Arm expects.
static_assert(sizeof(EFI_PCI_IO_PROTOCOL_WIDTH) == 4);
static_assert(sizeof(EFI_PCI_IO_PROTOCOL_ACCESS) == 8);
static_assert(sizeof(EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS) == 8);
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
#endif
