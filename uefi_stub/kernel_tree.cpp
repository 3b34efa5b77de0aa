#include "uefi_stub/kernel_tree.h"

#include "fdt/fdt_library.h"
#include "uefi_stub/boot_options.h"
#include "uefi_stub/config_tables.h"
#include "uefi_stub/console.h"
#include "uefi_stub/cpu_checks.h"
#include "uefi_stub/file_loading.h"
#include "uefi_stub/handover_cache.h"
#include "uefi_stub/page_allocation.h"
#include "uefi_stub/secure_boot.h"
#include "uefi_stub/string_calls.h"
#include "uefi_stub/system_table.h"
#include "uefi_stub/virtual_map.h"

namespace {

// Records where the source tree came from, which decides about freeing: pages loaded from a file
// are given back on failure, while the firmware's tree is left alone.
enum class tree_source { none, file, firmware };

// A 64-bit property value: the 32-bit address behind four zero bytes, big-endian.
struct be64_value {
  uint8_t bytes[8];
};
struct be32_value {
  uint8_t bytes[4];
};

// Device tree values are big-endian whatever the processor's byte order, so the bytes are placed
// by hand: 0x12345678 becomes 12 34 56 78.
be32_value be32(uint32_t value) {
  return {{uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)}};
}

be64_value be64_of_address(uint32_t address) {
  const be32_value low = be32(address);
  return {{0, 0, 0, 0, low.bytes[0], low.bytes[1], low.bytes[2], low.bytes[3]}};
}

// Keeps the low 32 bits, so the pointer must lie below 4 GiB; a higher address would not survive
// the way back through pointer_to.
uint32_t address_of(const void* pointer) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}

void* pointer_to(uint32_t address) { return reinterpret_cast<void*>(uintptr_t(address)); }

int fill_from_source(void* new_tree, const void* source, uint32_t source_size) {
  if (fdt_check_header(source) != 0) {
    log_message(MESSAGE_ERROR "Device Tree header not valid!\n");
    return -1;
  }
  // A source_size of 0 means that the size is unknown and skips this test. Otherwise the file must
  // hold at least what its header claims: 4000 bytes with a total size of 5000 are refused,
  // because the copy would read past the end.
  if (source_size != 0 && source_size < fdt_totalsize(source)) {
    log_message(MESSAGE_ERROR "Truncated device tree! foo!\n");
    return -1;
  }
  // Besides copying, this gives the new tree the whole of new_tree_room as its size, the slack
  // that the later property writes use. A source that does not fit yields a nonzero result.
  return fdt_open_into(source, new_tree, new_tree_room);
}

int fill_empty(void* new_tree) {
  const int status = fdt_create_empty_tree(new_tree, new_tree_room);
  if (status != 0) return status;
  // A tree made from nothing describes 64-bit addresses and sizes.
  const be32_value two_cells = be32(2);
  // The offset stays valid for both writes, since the properties of a node are stored behind its
  // start.
  const int root = fdt_path_offset(new_tree, "/");
  fdt_setprop(new_tree, root, "#address-cells", two_cells.bytes, sizeof two_cells.bytes);
  fdt_setprop(new_tree, root, "#size-cells", two_cells.bytes, sizeof two_cells.bytes);
  return 0;
}

// Reuses the "chosen" node of the source tree or adds one, so other properties already in it are
// kept. Returns 0 or the first libfdt error.
int write_chosen(void* new_tree, const char* command_line) {
  int node = fdt_subnode_offset(new_tree, 0, "chosen");
  if (node < 0) node = fdt_add_subnode(new_tree, 0, "chosen");
  if (node < 0) return node;
  // An empty command line leaves a "bootargs" of the source tree in force. Otherwise the value is
  // replaced, and its length includes the terminating NUL: "quiet" takes 6 bytes.
  if (command_line[0] != '\0') {
    const int status = fdt_setprop(new_tree, node, "bootargs", command_line,
                                   int(strlen(command_line) + 1));
    if (status != 0) return status;
  }
  // "bootargs" may have moved what follows it; look the node up again.
  node = fdt_subnode_offset(new_tree, 0, "chosen");
  const be64_value table = be64_of_address(address_of(system_table));
  // All-ones placeholders, since the final memory map does not exist yet. Their widths of 8 and 4
  // bytes must match what patch_memory_map_properties writes, because an in-place write fails on a
  // different length.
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

// Null means that there is no usable tree, and *size is then left as it was. A bad header is not
// an error for the caller, which goes on to generate an empty tree. The result still belongs to
// the firmware and must not be freed.
const void* find_firmware_device_tree(uint32_t* size) {
  const void* tree = lookup_config_table(EFI_DTB_TABLE_GUID);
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
  // Any nonzero result ends the build, with new_tree in an undefined state that the caller frees.
  // The reservations are then removed from the last index down, because each deletion moves the
  // later entries forward: going upwards through three entries would skip the second.
  if (filled != 0) return EFI_LOAD_ERROR;

  // The kernel gets a tree without memory reservations.
  for (int i = fdt_num_mem_rsv(new_tree) - 1; i >= 0; --i) fdt_del_mem_rsv(new_tree, i);

  if (write_chosen(new_tree, command_line) != 0) return EFI_LOAD_ERROR;
  // Cuts the total size down to what is used, so the size later passed to the kernel is the real
  // one. No slack remains, so from here on properties can be changed in place but not added or
  // enlarged.
  fdt_pack(new_tree);
  return EFI_SUCCESS;
}

// Callback of exit_boot_services_with_retry, run with the memory map that the kernel will get. It
// allocates nothing, as an allocation would change the map it is describing.
EFI_STATUS patch_memory_map_properties(memory_map_record* map, handover_context* context) {
  // Kept beyond this call: if SetVirtualAddressMap fails, hand_over_to_kernel edits the same
  // descriptors again.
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
  // The kernel is given the address of the descriptors themselves, not of the record around them.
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

EFI_STATUS hand_over_to_kernel(EFI_HANDLE image, const EFI_LOADED_IMAGE_PROTOCOL* loaded_image,
                               uint32_t kernel_destination, const char* command_line,
                               bool* exit_boot_services_called) {
  *exit_boot_services_called = false;
  handover_context context = {};
  const void* source = nullptr;
  uint32_t source_size = 0;
  tree_source kind = tree_source::none;
  uint32_t new_tree = 0;

  if (!opt_novamap) {
    const EFI_STATUS status = alloc_runtime_descriptor_buffer(&context.runtime_descriptors,
                                                              &context.runtime_descriptor_room);
    if (status != EFI_SUCCESS) {
      log_message(MESSAGE_ERROR "Unable to retrieve UEFI memory map.\n");
      log_message(MESSAGE_ERROR "Failed to update FDT and exit boot services\n");
      return status;
    }
  }

  if (query_secure_boot_state() == sb_state_disabled) {
    static constexpr CHAR16 dtb_prefix[] = u"dtb=";
    uint32_t file = 0;
    const EFI_STATUS status = load_files_from_option(loaded_image, dtb_prefix, 8, 0xffffffff,
                                                     0xffffffff, &file, &source_size);
    if (status == EFI_SUCCESS) {
      source = pointer_to(file);
      kind = tree_source::file;
    } else if (status != EFI_NOT_READY) {
      log_message(MESSAGE_ERROR "Failed to load device tree!\n");
      goto give_back;
    }
  } else if (strstr(command_line, "dtb=") != nullptr) {
    log_message(MESSAGE_ERROR "Ignoring DTB from command line.\n");
  }

  if (kind == tree_source::file) {
    log_message(MESSAGE_NOTICE "Using DTB from command line\n");
  } else {
    source = find_firmware_device_tree(&source_size);
    if (source != nullptr) {
      kind = tree_source::firmware;
      log_message(MESSAGE_NOTICE "Using DTB from configuration table\n");
    }
  }
  if (kind == tree_source::none) log_message(MESSAGE_NOTICE "Generating empty DTB\n");
  log_message(MESSAGE_NOTICE "Exiting boot services...\n");

  if (alloc_pages_below(new_tree_room, &new_tree, 0xffffffff) != EFI_SUCCESS) {
    log_message(MESSAGE_ERROR "Unable to allocate memory for new device tree.\n");
    goto give_back;
  }
  if (build_kernel_tree(pointer_to(new_tree), source, source_size, command_line) !=
      EFI_SUCCESS) {
    log_message(MESSAGE_ERROR "Unable to construct new device tree.\n");
    goto give_back_tree;
  }

  context.new_tree = pointer_to(new_tree);
  if (exit_boot_services_with_retry(image, &context, patch_memory_map_properties) !=
      EFI_SUCCESS) {
    // Once ExitBootServices has been called, the firmware allows no console, free or table
    // change any more: the failure goes back as it stands.
    *exit_boot_services_called = context.exit_boot_services_called;
    if (context.exit_boot_services_called) return EFI_LOAD_ERROR;
    log_message(MESSAGE_ERROR "Exit boot services failed.\n");
    goto give_back_tree;
  }

  // Boot services are gone: one SetVirtualAddressMap call, nothing else of the firmware.
  // The copies have the final map's stride and version, which an early size query need not
  // have reported.
  if (!opt_novamap) {
    const memory_map_record* map = context.memory_map;
    const EFI_STATUS status = system_table->RuntimeServices->SetVirtualAddressMap(
        context.runtime_descriptor_count * map->DescriptorSize, map->DescriptorSize,
        map->DescriptorVersion, static_cast<EFI_MEMORY_DESCRIPTOR*>(context.runtime_descriptors));
    if (status != EFI_SUCCESS) {
      // The runtime services keep their physical addresses; the kernel must not believe
      // the virtual ones.
      clear_runtime_virtual_addresses(context.memory_map->descriptors(),
                                      context.memory_map->MemoryMapSize,
                                      context.memory_map->DescriptorSize);
    }
  }
  record_exit_cpu_state();
  // Everything the kernel reads besides its tree was written with the firmware's caches on.
  clean_data_cache_to_poc();
  enter_from_uefi_stub(kernel_destination, new_tree, fdt_totalsize(pointer_to(new_tree)));

give_back_tree:
  free_pages_of_size(new_tree_room, new_tree);
give_back:
  if (kind == tree_source::file) free_pages_of_size(source_size, address_of(source));
  if (context.runtime_descriptors != nullptr) {
    system_table->BootServices->FreePool(context.runtime_descriptors);
  }
  log_message(MESSAGE_ERROR "Failed to update FDT and exit boot services\n");
  return EFI_LOAD_ERROR;
}
