#include "uefi_stub/handover/kernel_tree.h"

#include "fdt/fdt_library.h"
#include "uefi_stub/firmware/config_tables.h"
#include "uefi_stub/firmware/efi/tables.h"
#include "uefi_stub/firmware/string_calls.h"
#include "uefi_stub/firmware/system_table.h"
#include "uefi_stub/handover/virtual_map.h"
#include "uefi_stub/memory/address.h"
#include "uefi_stub/text/console.h"

namespace {

// A 64-bit property value: the 32-bit address behind four zero bytes, big-endian.
struct be64_value {
  uint8_t bytes[8];
};
struct be32_value {
  uint8_t bytes[4];
};

be32_value be32(uint32_t value) {
  return {{uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)}};
}

be64_value be64_of_address(uint32_t address) {
  const be32_value low = be32(address);
  return {{0, 0, 0, 0, low.bytes[0], low.bytes[1], low.bytes[2], low.bytes[3]}};
}

int fill_from_source(void* new_tree, const void* source, uint32_t source_size) {
  if (fdt_check_header(source) != 0) {
    log_message(MESSAGE_ERROR "Device Tree header not valid!\n");
    return -1;
  }
  if (source_size != 0 && source_size < fdt_totalsize(source)) {
    log_message(MESSAGE_ERROR "Truncated device tree! foo!\n");
    return -1;
  }
  return fdt_open_into(source, new_tree, new_tree_room);
}

int fill_empty(void* new_tree) {
  const int status = fdt_create_empty_tree(new_tree, new_tree_room);
  if (status != 0) return status;
  // A tree made from nothing describes 64-bit addresses and sizes.
  const be32_value two_cells = be32(2);
  const int root = fdt_path_offset(new_tree, "/");
  fdt_setprop(new_tree, root, "#address-cells", two_cells.bytes, sizeof two_cells.bytes);
  fdt_setprop(new_tree, root, "#size-cells", two_cells.bytes, sizeof two_cells.bytes);
  return 0;
}

int write_chosen(void* new_tree, const char* command_line) {
  int node = fdt_subnode_offset(new_tree, 0, "chosen");
  if (node < 0) node = fdt_add_subnode(new_tree, 0, "chosen");
  if (node < 0) return node;
  if (command_line[0] != '\0') {
    const int status = fdt_setprop(new_tree, node, "bootargs", command_line,
                                   int(strlen(command_line) + 1));
    if (status != 0) return status;
  }
  // "bootargs" may have moved what follows it; look the node up again.
  node = fdt_subnode_offset(new_tree, 0, "chosen");
  const be64_value table = be64_of_address(address_of(system_table));
  const be64_value unknown64 = {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}};
  const be32_value unknown32 = be32(0xffffffff);
  int status = fdt_setprop(new_tree, node, "kavro,uefi-system-table", table.bytes, 8);
  if (status == 0) status = fdt_setprop(new_tree, node, "kavro,uefi-mmap-start", unknown64.bytes, 8);
  if (status == 0) status = fdt_setprop(new_tree, node, "kavro,uefi-mmap-size", unknown32.bytes, 4);
  if (status == 0) {
    status = fdt_setprop(new_tree, node, "kavro,uefi-mmap-desc-size", unknown32.bytes, 4);
  }
  if (status == 0) {
    status = fdt_setprop(new_tree, node, "kavro,uefi-mmap-desc-ver", unknown32.bytes, 4);
  }
  return status;
}

}  // namespace

const void* find_firmware_device_tree(uint32_t* size) {
  const void* tree = lookup_config_table<firmware_device_tree>();
  if (tree == nullptr) return nullptr;
  if (fdt_check_header(tree) != 0) {
    log_message(MESSAGE_ERROR "Invalid header detected on UEFI supplied FDT, ignoring ...\n");
    return nullptr;
  }
  *size = fdt_totalsize(tree);
  return tree;
}

EFI_STATUS build_kernel_tree(void* new_tree, const void* source, uint32_t source_size,
                             const char* command_line) {
  const int filled = source != nullptr ? fill_from_source(new_tree, source, source_size)
                                       : fill_empty(new_tree);
  if (filled != 0) return EFI_LOAD_ERROR;

  // The kernel gets a tree without memory reservations.
  for (int i = fdt_num_mem_rsv(new_tree) - 1; i >= 0; --i) fdt_del_mem_rsv(new_tree, i);

  if (write_chosen(new_tree, command_line) != 0) return EFI_LOAD_ERROR;
  fdt_pack(new_tree);
  return EFI_SUCCESS;
}

EFI_STATUS patch_memory_map_properties(memory_map_record* map, handover_context* context) {
  context->memory_map = map;
  if (!assign_runtime_virtual_addresses(map->descriptors(), map->MemoryMapSize,
                                        map->DescriptorSize, context->runtime_descriptors,
                                        context->runtime_descriptor_room,
                                        &context->runtime_descriptor_count)) {
    return EFI_LOAD_ERROR;  // SetVirtualAddressMap would miss runtime regions
  }
  void* tree = context->new_tree;
  const int node = fdt_path_offset(tree, "/chosen");
  if (node < 0) return EFI_LOAD_ERROR;
  const be64_value start = be64_of_address(address_of(map->descriptors()));
  const be32_value size = be32(map->MemoryMapSize);
  const be32_value descriptor_size = be32(map->DescriptorSize);
  const be32_value descriptor_version = be32(map->DescriptorVersion);
  if (fdt_setprop_inplace(tree, node, "kavro,uefi-mmap-start", start.bytes, 8) != 0 ||
      fdt_setprop_inplace(tree, node, "kavro,uefi-mmap-size", size.bytes, 4) != 0 ||
      fdt_setprop_inplace(tree, node, "kavro,uefi-mmap-desc-size", descriptor_size.bytes, 4) !=
          0 ||
      fdt_setprop_inplace(tree, node, "kavro,uefi-mmap-desc-ver", descriptor_version.bytes,
                          4) != 0) {
    return EFI_LOAD_ERROR;
  }
  return EFI_SUCCESS;
}
