// An EFI application made of the stub's graphics, display-record, seed, memory-protection and
// PCI steps, for runs under the real UEFI firmware: it applies its load options as boot
// options, runs each step as the boot sequence would and prints what came of it, so that a
// scenario can hold the firmware's graphics output, RNG and PCI I/O against the fakes.
#include "uefi_stub/display/display_info.h"
#include "uefi_stub/display/graphics.h"
#include "uefi_stub/firmware/config_tables.h"
#include "uefi_stub/firmware/efi.h"
#include "uefi_stub/firmware/string_calls.h"
#include "uefi_stub/firmware/system_table.h"
#include "uefi_stub/io/load_options.h"
#include "uefi_stub/io/pci_shutdown.h"
#include "uefi_stub/io/random_seed.h"
#include "uefi_stub/memory/memory_protection.h"
#include "uefi_stub/text/boot_options.h"
#include "uefi_stub/text/console.h"

namespace {

void report_display(const display_info_record* record) {
  log_message(
      "display_app: display %ux%u depth %u line %u bytes %u base 0x%x:%08x flags %u kind 0x%x\n",
      record->screen_width, record->screen_height, record->pixel_depth, record->bytes_per_line,
      record->frame_bytes, record->frame_base_high, record->frame_base_low,
      record->capability_flags, record->display_kind);
  log_message("display_app: colours red %u@%u green %u@%u blue %u@%u reserved %u@%u\n",
              record->red_bits, record->red_shift, record->green_bits, record->green_shift,
              record->blue_bits, record->blue_shift, record->reserved_bits, record->reserved_shift);
}

// Graphics as the boot sequence runs it; the record is given back before the application
// returns to the shell.
void run_graphics() {
  UINTN size = 0;
  EFI_STATUS status =
      locate_handles<EFI_GRAPHICS_OUTPUT_PROTOCOL>(system_table->BootServices, &size, nullptr);
  if (status != EFI_BUFFER_TOO_SMALL) {
    log_message("display_app: no graphics output (0x%x)\n", status);
    return;
  }
  void* record = alloc_display_info_table();
  if (record == nullptr) {
    log_message("display_app: no display record\n");
    return;
  }
  status = configure_graphics_output(record, size);
  if (status != EFI_SUCCESS) {
    log_message("display_app: graphics failed 0x%x\n", status);
  } else {
    const bool published = lookup_config_table<display_info_record>() == record;
    report_display(static_cast<display_info_record*>(record));
    log_message("display_app: display published %u\n", published ? 1u : 0u);
  }
  free_display_info_table(record);
}

void run_random_seed() {
  const EFI_STATUS status = publish_random_seed();
  boot_seed_table* table = lookup_config_table<boot_seed_table>();
  log_message("display_app: seed status 0x%x length %u\n", status,
              table != nullptr ? table->seed_length : 0u);
  UINT8 bytes[16];
  log_message("display_app: default algorithm 0x%x\n", fill_random_bytes(sizeof bytes, bytes));
  memset(bytes, 0, sizeof bytes);
  if (table != nullptr) {
    withdraw_config_table<boot_seed_table>(system_table->BootServices);
    memset(table, 0, seed_bytes_offset + table->seed_length);
    system_table->BootServices->FreePool(table);
  }
}

void report_protocols(const char* when) {
  EFI_RNG_PROTOCOL* rng = nullptr;
  EFI_MEMORY_ATTRIBUTE_PROTOCOL* memory = nullptr;
  const bool has_rng = locate_protocol(system_table->BootServices, &rng) == EFI_SUCCESS;
  const bool has_memory = locate_protocol(system_table->BootServices, &memory) == EFI_SUCCESS;
  log_message("display_app: %s: rng %u memory_attributes %u\n", when, has_rng ? 1u : 0u,
              has_memory ? 1u : 0u);
}

// The class word and command register of every PCI function, by location.
void report_pci_functions(const char* when) {
  constexpr EFI_GUID guid = EFI_PCI_IO_PROTOCOL::guid;
  EFI_BOOT_SERVICES* boot_services = system_table->BootServices;
  EFI_HANDLE handles[32];
  UINTN size = sizeof handles;
  if (boot_services->LocateHandle(ByProtocol, &guid, nullptr, &size, handles) != EFI_SUCCESS) {
    log_message("display_app: no PCI I/O handles\n");
    return;
  }
  for (UINTN i = 0; i < size / sizeof(EFI_HANDLE); ++i) {
    EFI_PCI_IO_PROTOCOL* pci = nullptr;
    if (handle_protocol(boot_services, handles[i], &pci) != EFI_SUCCESS) continue;
    UINTN segment, bus, device, function;
    UINT16 class_word = 0, command = 0;
    if (pci->GetLocation(pci, &segment, &bus, &device, &function) != EFI_SUCCESS) continue;
    pci->Pci.Read(pci, EfiPciIoWidthUint16, 0x0a, 1, &class_word);
    pci->Pci.Read(pci, EfiPciIoWidthUint16, 0x04, 1, &command);
    log_message("display_app: %s: pci %u:%u.%u class 0x%04x command 0x%04x\n", when, bus, device,
                function, class_word, command);
  }
}

}  // namespace

extern "C" EFI_STATUS uefi_devices_app_entry(EFI_HANDLE image_handle, EFI_SYSTEM_TABLE* table) {
  system_table = table;

  EFI_LOADED_IMAGE_PROTOCOL* loaded_image = nullptr;
  EFI_STATUS status = handle_protocol(system_table->BootServices, image_handle, &loaded_image);
  if (status != EFI_SUCCESS) return status;
  int32_t size = 0;
  char* command_line = load_options_to_utf8(loaded_image, &size);
  if (command_line == nullptr) return EFI_OUT_OF_RESOURCES;
  status = parse_boot_options(command_line);
  system_table->BootServices->FreePool(command_line);
  if (status != EFI_SUCCESS) return status;

  run_graphics();
  report_protocols("before pci");
  run_random_seed();

  // Without the memory-attribute protocol this must stay silent.
  EFI_MEMORY_ATTRIBUTE_PROTOCOL* memory = nullptr;
  if (locate_protocol(system_table->BootServices, &memory) != EFI_SUCCESS) {
    apply_image_memory_protection(reinterpret_cast<uintptr_t>(loaded_image->ImageBase), 0x2000,
                                  0x1000);
  }

  if (opt_disable_early_pci_dma) {
    report_pci_functions("before pci");
    pci_bus_master_shutdown();
    report_protocols("after pci");
    report_pci_functions("after pci");
  }
  log_message("display_app: done\n");
  return EFI_SUCCESS;
}
