#include "uefi_stub/io/initrd.h"

#include "uefi_stub/firmware/efi/load_file2.h"
#include "uefi_stub/firmware/efi/tables.h"
#include "uefi_stub/firmware/efi/typed_calls.h"
#include "uefi_stub/firmware/system_table.h"
#include "uefi_stub/io/file_loading.h"
#include "uefi_stub/io/tpm_measure.h"
#include "uefi_stub/memory/page_allocation.h"
#include "uefi_stub/text/boot_options.h"
#include "uefi_stub/text/console.h"

alignas(4) const uint8_t initrd_media_device_path[24] = {
    MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, 20, 0,
    0x27, 0xe4, 0x68, 0x55, 0xfc, 0x68, 0x3d, 0x4f,
    0xac, 0x74, 0xca, 0x55, 0x52, 0x31, 0xcc, 0x68,
    END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0,
};

namespace {

constexpr char16_t initrd_prefix[] = u"initrd=";
constexpr uint32_t initrd_prefix_length = sizeof initrd_prefix - sizeof(char16_t);

EFI_STATUS report_failure(EFI_STATUS status) {
  log_message(MESSAGE_ERROR "Failed to load initrd: 0x%lx\n", status);
  return status;
}

// The RAM disk in pages and the bytes that they were allocated for (the provider may deliver
// fewer than it announced; the pages are still freed by what was allocated).
struct initrd_pages {
  uint32_t address;
  uint32_t length;
  uint32_t allocated;
};

enum class provider_result {
  loaded,       // the provider's RAM disk is in the pages
  failed,       // the provider failed after it was found: the status is final
  unavailable,  // no provider, or no pages for it: the status decides what comes next
};

provider_result load_from_provider(uint32_t absolute_ceiling, initrd_pages& pages,
                                   EFI_STATUS* status) {
  EFI_BOOT_SERVICES* boot_services = system_table->BootServices;
  EFI_DEVICE_PATH_PROTOCOL* path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(
      const_cast<uint8_t*>(initrd_media_device_path));
  EFI_HANDLE handle = nullptr;
  *status = locate_device_path<EFI_LOAD_FILE2_PROTOCOL>(boot_services, &path, &handle);
  if (*status != EFI_SUCCESS) return provider_result::unavailable;
  EFI_LOAD_FILE2_PROTOCOL* provider = nullptr;
  *status = handle_protocol(boot_services, handle, &provider);
  if (*status != EFI_SUCCESS) return provider_result::unavailable;

  // The size query must answer EFI_BUFFER_TOO_SMALL; an empty RAM disk answers success.
  UINTN size = 0;
  if (provider->LoadFile(provider, path, 0, &size, nullptr) != EFI_BUFFER_TOO_SMALL) {
    *status = report_failure(EFI_LOAD_ERROR);
    return provider_result::failed;
  }
  *status = alloc_pages_below(size, &pages.address, absolute_ceiling);
  if (*status != EFI_SUCCESS) return provider_result::unavailable;
  pages.allocated = size;
  // A provider that claims more than the buffer it was given took pages that were never its
  // own: the length would be published, and measured, past the RAM disk.
  if (provider->LoadFile(provider, path, 0, &size, reinterpret_cast<void*>(
                             static_cast<uintptr_t>(pages.address))) != EFI_SUCCESS ||
      size > pages.allocated) {
    free_pages_of_size(pages.allocated, pages.address);
    *status = report_failure(EFI_LOAD_ERROR);
    return provider_result::failed;
  }
  pages.length = size;

  log_message(MESSAGE_NOTICE "Loaded initrd from KAVRO_EFI_INITRD_MEDIA_GUID device path\n");
  if (pages.length != 0 &&
      measure_into_pcr(pages.address, pages.length, measurement_row_initrd) == EFI_SUCCESS) {
    log_message(MESSAGE_NOTICE "Measured initrd data into PCR 9\n");
  }
  return provider_result::loaded;
}

// Publishes the table for the pages; on failure frees both.
EFI_STATUS publish_initrd(const initrd_pages& pages, void** table_out) {
  EFI_BOOT_SERVICES* boot_services = system_table->BootServices;
  void* block = nullptr;
  EFI_STATUS status = boot_services->allocate_pool(EfiLoaderData, sizeof(initrd_table), &block);
  if (status != EFI_SUCCESS) {
    free_pages_of_size(pages.allocated, pages.address);
    return report_failure(status);
  }
  initrd_table* table = static_cast<initrd_table*>(block);
  table->initrd_address = pages.address;
  table->initrd_length = pages.length;
  status = install_config_table(boot_services, table);
  if (status != EFI_SUCCESS) {
    boot_services->FreePool(table);
    free_pages_of_size(pages.allocated, pages.address);
    return report_failure(status);
  }
  if (table_out != nullptr) *table_out = table;
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS obtain_initrd(const EFI_LOADED_IMAGE_PROTOCOL* image, uint32_t preferred_ceiling,
                         uint32_t absolute_ceiling, void** table_out) {
  if (opt_noinitrd) return EFI_SUCCESS;

  initrd_pages pages{0, 0, 0};
  EFI_STATUS status = EFI_SUCCESS;
  switch (load_from_provider(absolute_ceiling, pages, &status)) {
    case provider_result::loaded:
      break;
    case provider_result::failed:
      return status;
    case provider_result::unavailable:
      if (status != EFI_NOT_FOUND) return report_failure(status);
      if (image == nullptr) return EFI_SUCCESS;
      status = load_files_from_option(image, initrd_prefix, initrd_prefix_length,
                                      preferred_ceiling, absolute_ceiling, &pages.address,
                                      &pages.length);
      if (status == EFI_NOT_READY || status == EFI_UNSUPPORTED) return EFI_SUCCESS;
      if (status != EFI_SUCCESS) return report_failure(status);
      pages.allocated = pages.length;
      log_message(MESSAGE_NOTICE "Loaded initrd from command line option\n");
      break;
  }
  return publish_initrd(pages, table_out);
}
