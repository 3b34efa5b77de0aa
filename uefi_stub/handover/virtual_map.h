// The virtual addresses of the firmware's runtime regions: chosen by the stub, written into
// the final memory map that the kernel reads, and handed to SetVirtualAddressMap after the
// exit from boot services as a compact list of the runtime descriptors.
#pragma once

#include <stdint.h>

#include "uefi_stub/firmware/efi/base_types.h"

// Everything declared here lives in the image itself: reached relative to the PC, not
// through a GOT.
#pragma GCC visibility push(hidden)

// Runtime regions are laid out one after another from here, in memory-map order.
constexpr uint64_t runtime_virtual_base = 0x20000000;

// The list's buffer, allocated before the device tree is built: EfiLoaderData pool of
// exactly the map size that a GetMemoryMap size query reports (*room receives it).
// SetVirtualAddressMap later gets the final map's DescriptorSize and DescriptorVersion,
// which the copies have; a size query may leave them unreported. EFI_LOAD_ERROR when the
// size query does not answer EFI_BUFFER_TOO_SMALL (nothing allocated), else the
// allocation's status. Prints nothing.
EFI_STATUS alloc_runtime_descriptor_buffer(void** buffer, uint32_t* room);

// Gives every EFI_MEMORY_RUNTIME descriptor of the map its VirtualStart and, unless
// opt_novamap is set, copies it whole into runtime_descriptors (room bytes), counting the
// copies in *count. With opt_novamap every runtime region keeps VirtualStart =
// PhysicalStart and nothing is copied. Calls no firmware service and allocates nothing, so it
// may run between the final GetMemoryMap and ExitBootServices; each run starts afresh.
// False when the runtime descriptors do not fit in the room (the copies made stay, the
// count says how many), true otherwise.
bool assign_runtime_virtual_addresses(EFI_MEMORY_DESCRIPTOR* descriptors,
                                      uint32_t memory_map_size, uint32_t descriptor_size,
                                      void* runtime_descriptors, uint32_t room,
                                      uint32_t* count);

// Marks every runtime region of the map as having no virtual address (VirtualStart all
// ones): what the kernel must see when SetVirtualAddressMap failed.
void clear_runtime_virtual_addresses(EFI_MEMORY_DESCRIPTOR* descriptors,
                                     uint32_t memory_map_size, uint32_t descriptor_size);

#pragma GCC visibility pop
