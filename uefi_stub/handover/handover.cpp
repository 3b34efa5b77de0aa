#include "uefi_stub/handover/handover.h"

#include "decompressor/handover.h"
#include "fdt/fdt_library.h"
#include "uefi_stub/firmware/string_calls.h"
#include "uefi_stub/firmware/system_table.h"
#include "uefi_stub/handover/cpu_checks.h"
#include "uefi_stub/handover/handover_cache.h"
#include "uefi_stub/handover/kernel_tree.h"
#include "uefi_stub/handover/virtual_map.h"
#include "uefi_stub/io/file_loading.h"
#include "uefi_stub/io/secure_boot.h"
#include "uefi_stub/memory/address.h"
#include "uefi_stub/memory/page_allocation.h"
#include "uefi_stub/text/boot_options.h"
#include "uefi_stub/text/console.h"

namespace {

enum class tree_source { none, file, firmware };

}  // namespace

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
