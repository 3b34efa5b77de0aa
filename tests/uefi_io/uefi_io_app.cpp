// An EFI application made of the stub's file loading, initial-RAM-disk, TPM event log and
// measurement steps, for runs under the real UEFI firmware: it measures and converts its load
// options, hands the TPM event log on, loads the initial RAM disk and the "dtb=" files, then
// measures the initial RAM disk and hands the log on once more, and reports each outcome on
// the console, so a scenario can hold them against the disk's files and the firmware's TPM.
// The copies of the log are read with the test kernel's own log reader, not the stub's.
#include "tests/kernel/tcg_log.h"
#include "uefi_stub/firmware/config_tables.h"
#include "uefi_stub/firmware/efi.h"
#include "uefi_stub/firmware/string_calls.h"
#include "uefi_stub/firmware/system_table.h"
#include "uefi_stub/io/file_loading.h"
#include "uefi_stub/io/initrd.h"
#include "uefi_stub/io/load_options.h"
#include "uefi_stub/io/tpm_event_log.h"
#include "uefi_stub/io/tpm_measure.h"
#include "uefi_stub/memory/page_allocation.h"
#include "uefi_stub/text/console.h"

namespace {

// FNV-1a over the bytes: the scenario knows the value for the disk's files.
uint32_t fingerprint(uint32_t address, uint32_t size) {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(address));
  uint32_t hash = 0x811c9dc5;
  for (uint32_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 0x01000193;
  return hash;
}

uint32_t le32(const uint8_t* at) { return at[0] | (at[1] << 8) | (at[2] << 16) | (at[3] << 24); }

constexpr uint32_t initrd_tag_id = 0x8f3b22ec;   // the tagged event of an initial RAM disk

// Whether the copy holds the firmware's log from its start up to the end of the entry that
// the firmware names as its last: its bytes are the log's, its entries fill it exactly, and the
// last of them starts where the firmware's last entry starts.
bool copy_ends_with_last_entry(const uint8_t* record) {
  EFI_TCG2_PROTOCOL* tcg2 = nullptr;
  if (locate_protocol(system_table->BootServices, &tcg2) != EFI_SUCCESS) return false;
  EFI_PHYSICAL_ADDRESS location = 0, last_entry = 0;
  BOOLEAN truncated = 0;
  if (tcg2->GetEventLog(tcg2, EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, &location, &last_entry,
                        &truncated) != EFI_SUCCESS ||
      location == 0 || last_entry < location) {
    return false;
  }
  const uint32_t length = le32(record);
  const uint8_t* copy = record + 9;
  tcg_algorithms algorithms;
  const uint32_t header = read_tcg_header(copy, length, algorithms);
  if (header == 0) return false;
  const tcg_walk walk = walk_tcg_log(copy, length, header, &algorithms);
  const uint8_t* log = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(location));
  return walk.exact && walk.entries > 0 && walk.last_start == last_entry - location &&
         memcmp(copy, log, length) == 0;
}

// The final-events table as the tests' reader sees it: the entries' bytes, and whether one
// of them is the tagged event of the initial RAM disk in PCR 9.
struct final_events_view {
  uint32_t count = 0;
  uint32_t bytes = 0;
  bool initrd_event = false;
  bool readable = false;
};

final_events_view read_final_events(const uint8_t* record) {
  final_events_view view;
  tcg_algorithms algorithms;
  const uint8_t* table =
      reinterpret_cast<const uint8_t*>(lookup_config_table<EFI_TCG2_FINAL_EVENTS_TABLE>());
  if (table == nullptr || read_tcg_header(record + 9, le32(record), algorithms) == 0) return view;
  view.count = le32(table + 8);
  // The table's own size is not recorded: each entry is read with 4 KiB of room, more than any
  // entry here takes.
  const uint8_t* at = table + 16;
  for (uint32_t i = 0; i < view.count; ++i) {
    const tcg_entry entry = read_tcg_entry(at, 0x1000, algorithms);
    if (entry.size == 0) return view;
    uint32_t tag = 0;
    if (tcg_tag_id(entry, tag) && tag == initrd_tag_id && entry.pcr == 9) {
      view.initrd_event = true;
    }
    view.bytes += entry.size;
    at += entry.size;
  }
  view.readable = true;
  return view;
}

// Hands the TPM event log on; the record published now, or null.
const uint8_t* hand_on_log() {
  publish_tpm_event_log();
  return static_cast<const uint8_t*>(lookup_config_table(measurement_log_table_guid));
}

void report_event_log() {
  const uint8_t* record = hand_on_log();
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
  log_message("uefi_io_app: event log copy ends with the firmware's last entry: %s\n",
              copy_ends_with_last_entry(record) ? "yes" : "no");
}

// Measures after the log was first handed on, so that the event lands in the firmware's
// final-events table, and hands the log on again: the new record must count that table's
// entries.
void report_final_events(const initrd_table* initrd) {
  if (initrd == nullptr ||
      measure_into_pcr(initrd->initrd_address, initrd->initrd_length, measurement_row_initrd) !=
          EFI_SUCCESS) {
    log_message("uefi_io_app: no measurement after the hand-over\n");
    return;
  }
  const uint8_t* record = hand_on_log();
  const final_events_view view = read_final_events(record);
  if (!view.readable) {
    log_message("uefi_io_app: final events unreadable\n");
    return;
  }
  log_message("uefi_io_app: handed on again: final events length %u, the table's %u entries %u "
              "bytes, initrd event %s\n",
              le32(record + 4), view.count, view.bytes, view.initrd_event ? "in PCR 9" : "missing");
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
    if (lookup_config_table(measurement_log_table_guid) != nullptr) {
      report_final_events(record);
    }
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
