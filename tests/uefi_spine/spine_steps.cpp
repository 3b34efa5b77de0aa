/*
 * Replaces the steps around the code under test with definitions that mostly leave a "step:" note,
 * answer from the global steps record and, where memory matters, use the fake firmware's own pool,
 * pages and configuration tables. Notes go through fake_firmware::current, so a fake firmware must
 * exist before a noting step runs. A successful boot ends in enter_from_uefi_stub, which stores
 * its arguments and jumps back to the point that runs_into_kernel set.
 */
#include "tests/uefi_spine/spine_steps.h"

#include <cstring>

#include "tests/uefi_spine/spine_machine.h"
// The owners' declarations of every stand-in below: a stand-in whose signature drifts from
// its header fails to compile (missing-declarations is an error for this file) instead of
// leaving the spine linked to the real step.
#include "decompressor/handover.h"
#include "uefi_stub/display/display_info.h"
#include "uefi_stub/display/graphics.h"
#include "uefi_stub/firmware/system_table.h"
#include "uefi_stub/handover/handover_cache.h"
#include "uefi_stub/handover/kernel_tree.h"
#include "uefi_stub/io/file_loading.h"
#include "uefi_stub/io/initrd.h"
#include "uefi_stub/io/pci_shutdown.h"
#include "uefi_stub/io/random_seed.h"
#include "uefi_stub/io/tpm_event_log.h"
#include "uefi_stub/io/tpm_measure.h"
#include "uefi_stub/memory/kernel_size.h"
#include "uefi_stub/memory/page_allocation.h"

spine_steps steps;

namespace {

void note(const char* step) { fake_firmware::current->note(step); }

}  // namespace

void* alloc_display_info_table() {
  note("step:alloc_display_info_table");
  void* record = nullptr;
  if (system_table->BootServices->allocate_pool(EfiACPIReclaimMemory, 64, &record) !=
      EFI_SUCCESS) {
    return nullptr;
  }
  std::memset(record, 0, 64);
  if (system_table->BootServices->install_configuration_table(&display_info_table_guid,
                                                              record) != EFI_SUCCESS) {
    // The record is not published yet, so it must be freed here; steps.display_record keeps its
    // earlier value on both failure paths.
    system_table->BootServices->FreePool(record);
    return nullptr;
  }
  steps.display_record = record;
  return record;
}

void* request_display_info_table() {
  note("step:request_display_info_table");
  return alloc_display_info_table();
}

EFI_STATUS configure_graphics_output(void* record, UINTN size) {
  note("step:configure_graphics_output");
  // Accepts just the record published last, so a caller that passes on another pointer or a zero
  // size gets an error.
  if (record != steps.display_record || size == 0) {
    return EFI_INVALID_PARAMETER;
  }
  return steps.graphics_status;
}

void free_display_info_table(void* record) {
  note("step:free_display_info_table");
  if (record == nullptr) return;
  // Installing null under a GUID removes its table entry. This comes before the free so that the
  // system table never points at released pool.
  system_table->BootServices->install_configuration_table(&display_info_table_guid, nullptr);
  system_table->BootServices->FreePool(record);
}

void publish_tpm_event_log() { note("step:publish_tpm_event_log"); }

EFI_STATUS obtain_initrd(const EFI_LOADED_IMAGE_PROTOCOL*, uint32_t preferred_ceiling,
                         uint32_t absolute_ceiling, void** table) {
  note("step:obtain_initrd");
  steps.initrd_preferred_ceiling = preferred_ceiling;
  steps.initrd_absolute_ceiling = absolute_ceiling;
  // No RAM disk is ever delivered: a null table gives the ordinary "not found", and a caller that
  // passes one gets a different error.
  return table == nullptr ? EFI_NOT_FOUND : EFI_INVALID_PARAMETER;
}

EFI_STATUS publish_random_seed() {
  note("step:publish_random_seed");
  return EFI_UNSUPPORTED;
}

EFI_STATUS load_files_from_option(const EFI_LOADED_IMAGE_PROTOCOL*, const CHAR16* prefix,
                                  uint32_t prefix_length, uint32_t preferred_ceiling,
                                  uint32_t absolute_ceiling, uint32_t* address,
                                  uint32_t* size) {
  note("step:load_files_from_option");
  // The length counts bytes, not characters: "dtb=" is four UTF-16 units, 4 * 2 = 8, without the
  // terminator.
  if (prefix_length != 8 || std::memcmp(prefix, u"dtb=", 8) != 0 ||
      preferred_ceiling != 0xffffffff || absolute_ceiling != 0xffffffff) {
    return EFI_INVALID_PARAMETER;
  }
  // The default answer also clears both outputs; the other failures leave them as the caller had
  // them.
  if (steps.dtb_status == EFI_NOT_READY) {
    *address = 0;
    *size = 0;
  }
  if (steps.dtb_status != EFI_SUCCESS) return steps.dtb_status;
  const uint32_t bytes = steps.dtb_bytes.size();
  uint32_t block = 0;
  const EFI_STATUS status = alloc_pages_below(bytes, &block, 0xffffffff);
  if (status != EFI_SUCCESS) return status;
  std::memcpy(reinterpret_cast<void*>(uintptr_t(block)), steps.dtb_bytes.data(), bytes);
  steps.dtb_address = block;
  *address = block;
  *size = bytes;
  return EFI_SUCCESS;
}

void pci_bus_master_shutdown() {
  note("step:pci_bus_master_shutdown");
  ++steps.pci_shutdowns;
}

EFI_STATUS measure_into_pcr(uintptr_t, uint32_t, uint32_t) { return EFI_UNSUPPORTED; }

uint32_t unpacked_kernel_size() { return steps.unpacked_kernel_size; }

extern "C" [[noreturn]] void enter_from_uefi_stub(uint32_t kernel_destination,
                                                  uint32_t new_tree, uint32_t new_tree_size) {
  note("step:enter_from_uefi_stub");
  steps.entered = true;
  steps.kernel_destination = kernel_destination;
  steps.new_tree = new_tree;
  steps.new_tree_size = new_tree_size;
  // Sampled at the moment of entry, so a test can tell whether the cache was cleaned before the
  // jump.
  steps.cache_cleans_at_entry = host_data_cache_cleans;
  // Makes setjmp in runs_into_kernel return 1, hence true. That frame must still be live and
  // return_point set; the frames in between are dropped without running destructors.
  std::longjmp(*steps.return_point, 1);
}
