/*
 * Takes the boot from the firmware's entry call to the kernel hand-over, in an order where later
 * steps rely on earlier ones. boot_from_uefi stores system_table first, because the helpers reach
 * the boot services through it, then gets the command line, reserves the kernel area and passes
 * both to run_boot_sequence. Of the steps there, only the processor check and the hand-over can
 * stop the boot; the ones between are attempted and their failures do not end it.
 * exit_boot_services_called travels back up from the hand-over and decides at each level whether
 * memory may still be given back.
 */
#include "uefi_stub/boot_sequence.h"

#include "uefi_stub/display/display_info.h"
#include "uefi_stub/display/graphics.h"
#include "uefi_stub/firmware/config_tables.h"
#include "uefi_stub/firmware/efi/graphics_output.h"
#include "uefi_stub/firmware/efi/typed_calls.h"
#include "uefi_stub/firmware/system_table.h"
#include "uefi_stub/handover/cpu_checks.h"
#include "uefi_stub/handover/exit_boot_services.h"
#include "uefi_stub/handover/handover.h"
#include "uefi_stub/io/initrd.h"
#include "uefi_stub/io/load_options.h"
#include "uefi_stub/io/random_seed.h"
#include "uefi_stub/io/tpm_event_log.h"
#include "uefi_stub/memory/kernel_area.h"
#include "uefi_stub/memory/kernel_size.h"
#include "uefi_stub/memory/page_allocation.h"
#include "uefi_stub/text/boot_options.h"
#include "uefi_stub/text/console.h"

namespace {

// Applied when the load options give an empty command line.
constexpr char default_command_line[] = "";

// The signature is eight ASCII characters read as one little-endian 64-bit number, so the first
// four land in the low word: 0x49, 0x42, 0x49, 0x20 in memory give 0x20494249.
constexpr uint32_t system_table_signature_low = 0x20494249;   // "IBI "
constexpr uint32_t system_table_signature_high = 0x54535953;  // "SYST"

bool signature_is_system_table(const EFI_SYSTEM_TABLE* table) {
  const UINT64 signature = table->Hdr.Signature;
  return uint32_t(signature) == system_table_signature_low &&
         uint32_t(signature >> 32) == system_table_signature_high;
}

// Graphics: only when a graphics-output handle exists is a display record made; a failed
// set-up withdraws it again. Prints nothing itself.
void* set_up_graphics() {
  // A size query: with no buffer and a size of 0, the firmware answers EFI_BUFFER_TOO_SMALL when
  // at least one handle exists and stores the bytes needed for the list in size. Another status
  // means there is nothing to set up.
  UINTN size = 0;
  const EFI_STATUS status =
      locate_handles<EFI_GRAPHICS_OUTPUT_PROTOCOL>(system_table->BootServices, &size, nullptr);
  if (status != EFI_BUFFER_TOO_SMALL) return nullptr;
  void* record = request_display_info_table();
  if (record == nullptr) return nullptr;
  if (configure_graphics_output(record, size) != EFI_SUCCESS) {
    // The record was published when it was made, so it has to be withdrawn here; otherwise the
    // kernel would find a record that describes no working mode.
    free_display_info_table(record);
    return nullptr;
  }
  return record;
}

// A firmware that cannot set a virtual address map says so in its runtime-properties table.
void apply_runtime_properties() {
  const EFI_RT_PROPERTIES_TABLE* properties = lookup_config_table<EFI_RT_PROPERTIES_TABLE>();
  // Without the table, every service counts as supported: 0x3fff has one bit set for each of the
  // fourteen runtime services, and the mask drops bits above them.
  const uint32_t supported =
      properties != nullptr ? properties->RuntimeServicesSupported & 0x3fff : 0x3fff;
  // The option is only ever raised here, so a value set earlier survives a firmware that does
  // support the call.
  if ((supported & EFI_RT_SUPPORTED_SET_VIRTUAL_ADDRESS_MAP) == 0) opt_novamap = 1;
}

// An empty memory-reservation table for the kernel; optional, so failures only report.
void publish_memreserve_table() {
  void* block = nullptr;
  if (system_table->BootServices->allocate_pool(EfiLoaderData, sizeof(memreserve_table),
                                                &block) != EFI_SUCCESS) {
    log_message(MESSAGE_ERROR "Failed to allocate memreserve entry!\n");
    return;
  }
  memreserve_table* table = static_cast<memreserve_table*>(block);
  // Pool memory comes with undefined contents, so all 16 bytes are stored, and before the table is
  // installed.
  table->entry_room = 0;
  table->entry_count = 0;
  table->next_table = 0;
  if (install_config_table(system_table->BootServices, table) != EFI_SUCCESS) {
    // Kept allocated, unpublished.
    log_message(MESSAGE_ERROR "Failed to install memreserve config table!\n");
  }
}

}  // namespace

EFI_STATUS obtain_command_line(const EFI_LOADED_IMAGE_PROTOCOL* loaded_image,
                               char** command_line) {
  int32_t size = 0;
  char* text = load_options_to_utf8(loaded_image, &size);
  if (text == nullptr) {
    log_message(MESSAGE_ERROR "getting command line via LOADED_IMAGE_PROTOCOL\n");
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS status = EFI_SUCCESS;
  // The default is parsed only for an empty text. The text itself is parsed after it when size is
  // above 0, and a failure of the default skips that second parse.
  if (text[0] == '\0') status = parse_boot_options(default_command_line);
  if (status == EFI_SUCCESS && size > 0) status = parse_boot_options(text);
  if (status != EFI_SUCCESS) {
    log_message(MESSAGE_ERROR "Failed to parse options\n");
    // On failure the text is released here and *command_line stays untouched, so the caller has
    // nothing to free. On success the block passes to the caller.
    system_table->BootServices->FreePool(text);
    return status;
  }
  *command_line = text;
  return EFI_SUCCESS;
}

EFI_STATUS run_boot_sequence(EFI_HANDLE image, const EFI_LOADED_IMAGE_PROTOCOL* loaded_image,
                             uint32_t kernel_destination, const char* command_line,
                             bool* exit_boot_services_called) {
  *exit_boot_services_called = false;
  // Runs before anything is published, so a refused processor needs no undoing here and the caller
  // may free the kernel area.
  EFI_STATUS status = inspect_cpu_at_entry();
  if (status != EFI_SUCCESS) return status;

  void* display_info = set_up_graphics();
  publish_tpm_event_log();
  // The ceiling depends on where the kernel goes: a destination of 0x40200000 rounds down to
  // 0x40000000 and gives 0x60000000, while 0xf0000000 would pass 4 GiB and is held at 0xffffffff.
  obtain_initrd(loaded_image, 0xffffffff, initrd_absolute_ceiling(kernel_destination),
                nullptr);
  publish_random_seed();
  apply_runtime_properties();
  publish_memreserve_table();

  status = hand_over_to_kernel(image, loaded_image, kernel_destination, command_line,
                               exit_boot_services_called);
  // After a call of ExitBootServices the firmware takes no table change any more.
  if (!*exit_boot_services_called && display_info != nullptr) {
    free_display_info_table(display_info);
  }
  return status;
}

EFI_STATUS boot_from_uefi(EFI_HANDLE image, EFI_SYSTEM_TABLE* table) {
  system_table = table;
  if (!signature_is_system_table(table)) return EFI_INVALID_PARAMETER;

  EFI_LOADED_IMAGE_PROTOCOL* loaded_image = nullptr;
  EFI_STATUS status = handle_protocol(system_table->BootServices, image, &loaded_image);
  if (status != EFI_SUCCESS) {
    log_message(MESSAGE_ERROR "Failed to get loaded image protocol\n");
    return status;
  }

  char* command_line = nullptr;
  status = obtain_command_line(loaded_image, &command_line);
  if (status != EFI_SUCCESS) return status;

  log_message(MESSAGE_NOTICE "Booting Kavro Kernel...\n");

  // After the exit the kernel is unpacked without an overlap test: one larger than its area
  // would overwrite what the firmware handed out (the kernel's tree, the tables).
  const uint32_t kernel_size = unpacked_kernel_size();
  // A kernel exactly as large as the room passes. The test comes before the reservation, so a
  // refusal has no pages to give back.
  if (kernel_size > kernel_area_room) {
    log_message(MESSAGE_ERROR
                "The unpacked kernel (0x%lx bytes) does not fit in the 0x%lx bytes reserved "
                "for it\n",
                kernel_size, kernel_area_room);
    return EFI_LOAD_ERROR;
  }

  uint32_t kernel_destination = 0;
  uint32_t image_size = 0;
  uint32_t reserve_addr = 0;
  uint32_t reserve_length = 0;
  status = reserve_kernel_area(&kernel_destination, &image_size, &reserve_addr,
                               &reserve_length);
  if (status != EFI_SUCCESS) {
    log_message(MESSAGE_ERROR "Failed to relocate kernel\n");
    return status;
  }

  bool exit_boot_services_called = false;
  status = run_boot_sequence(image, loaded_image, kernel_destination, command_line,
                             &exit_boot_services_called);
  // The boot failed. After a call of ExitBootServices nothing may be freed any more.
  if (!exit_boot_services_called) {
    // Both ranges were filled in by reserve_kernel_area, and their sizes are kept until here
    // because freeing needs the size as well as the address.
    free_pages_of_size(image_size, kernel_destination);
    free_pages_of_size(reserve_length, reserve_addr);
  }
  return status;
}
