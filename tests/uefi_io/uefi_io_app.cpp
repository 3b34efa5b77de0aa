// An EFI application made of the stub's file loading, initial-RAM-disk, TPM event log and
// measurement steps, for runs under the real UEFI firmware: it measures and converts its load
// options, hands the TPM event log on, loads the initial RAM disk and the "dtb=" files, and
// reports each outcome on the console, so a scenario can hold them against the disk's files
// and the firmware's TPM.
#include "uefi_stub/config_tables.h"
#include "uefi_stub/console.h"
#include "uefi_stub/efi.h"
#include "uefi_stub/file_loading.h"
#include "uefi_stub/initrd.h"
#include "uefi_stub/load_options.h"
#include "uefi_stub/page_allocation.h"
#include "uefi_stub/string_calls.h"
#include "uefi_stub/system_table.h"
#include "uefi_stub/tpm_event_log.h"

namespace {

// FNV-1a over the bytes: the scenario knows the value for the disk's files.
uint32_t fingerprint(uint32_t address, uint32_t size) {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(address));
  uint32_t hash = 0x811c9dc5;
  for (uint32_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 0x01000193;
  return hash;
}

uint32_t le32(const uint8_t* at) { return at[0] | (at[1] << 8) | (at[2] << 16) | (at[3] << 24); }

void report_event_log() {
  publish_tpm_event_log();
  const uint8_t* record =
      static_cast<const uint8_t*>(lookup_config_table(measurement_log_table_guid));
  if (record == nullptr) {
    log_message("uefi_io_app: event log none\n");
    return;
  }
  // The first entry of a crypto-agile log is its "Spec ID Event03" header.
  const bool id_event_first = le32(record) >= 48 && le32(record + 9 + 4) == EV_NO_ACTION &&
                             record[9 + 32] == 'S';
  // The load options were measured before the log was first asked for: their tagged event
  // lies in the copy.
  constexpr char tag[] = "LOADED_IMAGE::LoadOptions";
  bool tagged = false;
  for (uint32_t i = 0; !tagged && i + sizeof tag <= le32(record); ++i) {
    tagged = memcmp(record + 9 + i, tag, sizeof tag) == 0;
  }
  log_message("uefi_io_app: event log format %u, length %s, header %s, final events %u, %s\n",
              record[8], le32(record) != 0 ? "nonzero" : "zero",
              id_event_first ? "id-event" : "other", le32(record + 4),
              tagged ? "load options tagged" : "no load options event");
}

}  // namespace

extern "C" EFI_STATUS uefi_io_app_entry(EFI_HANDLE image_handle, EFI_SYSTEM_TABLE* table) {
  system_table = table;

  EFI_LOADED_IMAGE_PROTOCOL* loaded_image = nullptr;
  EFI_STATUS status = handle_protocol(system_table->BootServices, image_handle, &loaded_image);
  if (status != EFI_SUCCESS) {
    log_message(MESSAGE_ERROR "Failed to get loaded image protocol\n");
    return status;
  }

  // Measures the load options when the firmware has a TPM.
  int32_t size = 0;
  char* command_line = load_options_to_utf8(loaded_image, &size);
  if (command_line != nullptr) system_table->BootServices->FreePool(command_line);

  report_event_log();

  void* initrd = nullptr;
  status = obtain_initrd(loaded_image, 0xffffffff, 0xffffffff, &initrd);
  if (initrd == nullptr) {
    log_message("uefi_io_app: initrd status 0x%x, none\n", status);
  } else {
    const initrd_table* record = static_cast<const initrd_table*>(initrd);
    log_message("uefi_io_app: initrd status 0x%x, length %u, fingerprint 0x%08x\n", status,
                record->initrd_length, fingerprint(record->initrd_address, record->initrd_length));
  }

  uint32_t address = 0;
  uint32_t loaded = 0;
  status = load_files_from_option(loaded_image, u"dtb=", 8, 0xffffffff, 0xffffffff, &address,
                                  &loaded);
  log_message("uefi_io_app: dtb status 0x%x, length %u, fingerprint 0x%08x\n", status, loaded,
              fingerprint(address, loaded));
  free_pages_of_size(loaded, address);
  return EFI_SUCCESS;
}
