#include "uefi_stub/io/tpm_event_log.h"

#include "uefi_stub/firmware/config_tables.h"
#include "uefi_stub/firmware/efi/tables.h"
#include "uefi_stub/firmware/efi/tcg2.h"
#include "uefi_stub/firmware/efi/typed_calls.h"
#include "uefi_stub/firmware/string_calls.h"
#include "uefi_stub/firmware/system_table.h"
#include "uefi_stub/io/little_endian.h"
#include "uefi_stub/text/console.h"

namespace {

// TCG_PCR_EVENT, the TCG 1.2 entry (also the first entry of a crypto-agile log).
constexpr uint32_t pcr_index_offset = 0;
constexpr uint32_t event_type_offset = 4;
constexpr uint32_t sha1_digest_offset = 8;
constexpr uint32_t sha1_digest_size = 20;
constexpr uint32_t event_size_offset = 28;
constexpr uint32_t event_data_offset = 32;

// The ID event in the header's event data: signature, algorithm count, algorithm list.
constexpr uint32_t signature_offset = 32;
constexpr char id_event_signature[16] = "Spec ID Event03";
constexpr uint32_t algorithm_count_offset = 56;
constexpr uint32_t algorithm_list_offset = 60;
constexpr uint32_t id_event_fixed_size = algorithm_list_offset - event_data_offset;
constexpr uint32_t algorithm_pair_size = 4;

// TCG_PCR_EVENT2: PCRIndex, EventType, the digest count, then the digests.
constexpr uint32_t digest_count_offset = 8;
constexpr uint32_t digests_offset = 12;
constexpr uint32_t algorithm_id_size = 2;
constexpr uint32_t event_size_field = 4;

// EFI_TCG2_FINAL_EVENTS_TABLE, read byte by byte like the log.
constexpr uint32_t number_of_events_offset = 8;
constexpr uint32_t final_events_entries_offset = 16;

const uint8_t* address_to_pointer(uint64_t address) {
  return reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(static_cast<uint32_t>(address)));
}

// The number of algorithms that a "Spec ID Event03" header lists, or 0 when the header is not
// one. The list must lie inside the header's own event data.
uint32_t listed_algorithm_count(const uint8_t* header) {
  if (load_le32(header + pcr_index_offset) != 0) return 0;
  if (load_le32(header + event_type_offset) != EV_NO_ACTION) return 0;
  for (uint32_t i = 0; i < sha1_digest_size; ++i) {
    if (header[sha1_digest_offset + i] != 0) return 0;
  }
  if (memcmp(header + signature_offset, id_event_signature, sizeof id_event_signature) != 0) {
    return 0;
  }
  const uint32_t count = load_le32(header + algorithm_count_offset);
  const uint64_t list_end = id_event_fixed_size + uint64_t{count} * algorithm_pair_size;
  if (list_end > load_le32(header + event_size_offset)) return 0;
  return count;
}

// The digest size that the header lists first for the algorithm, or 0 for one not listed.
uint32_t listed_digest_size(const uint8_t* header, uint32_t count, uint16_t algorithm) {
  const uint8_t* pair = header + algorithm_list_offset;
  for (uint32_t i = 0; i < count; ++i, pair += algorithm_pair_size) {
    if (load_le16(pair) == algorithm) return load_le16(pair + algorithm_id_size);
  }
  return 0;
}

}  // namespace

uint32_t crypto_agile_entry_size(const uint8_t* entry, const uint8_t* header) {
  const uint32_t count = listed_algorithm_count(header);
  if (count == 0 || load_le32(entry + digest_count_offset) != count) return 0;

  uint64_t offset = digests_offset;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t digest_size = listed_digest_size(header, count, load_le16(entry + offset));
    if (digest_size == 0) return 0;
    offset += algorithm_id_size + digest_size;
  }
  const uint32_t event_size = load_le32(entry + offset);
  if (load_le32(entry + event_type_offset) == 0 && event_size == 0) return 0;
  const uint64_t size = offset + event_size_field + event_size;
  return size > UINT32_MAX ? 0 : static_cast<uint32_t>(size);
}

void publish_tpm_event_log() {
  EFI_BOOT_SERVICES* boot_services = system_table->BootServices;
  EFI_TCG2_PROTOCOL* tcg2 = nullptr;
  if (locate_protocol(boot_services, &tcg2) != EFI_SUCCESS || tcg2 == nullptr) return;

  EFI_PHYSICAL_ADDRESS location = 0;
  EFI_PHYSICAL_ADDRESS last_entry = 0;
  BOOLEAN truncated = 0;
  EFI_TCG2_EVENT_LOG_FORMAT format = EFI_TCG2_EVENT_LOG_FORMAT_TCG_2;
  EFI_STATUS status = tcg2->GetEventLog(tcg2, format, &location, &last_entry, &truncated);
  if (status != EFI_SUCCESS || location == 0) {
    format = EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2;
    status = tcg2->GetEventLog(tcg2, format, &location, &last_entry, &truncated);
    if (status != EFI_SUCCESS || location == 0) return;
  }
  const uint8_t* log = address_to_pointer(location);

  // The copy ends behind the last entry; a last entry that sizes to 0 is left out. A last
  // entry before the log's start, or a log too large for a 32-bit record, is not copied.
  uint32_t log_length = 0;
  if (last_entry != 0) {
    const uint32_t start = static_cast<uint32_t>(location);
    const uint32_t last = static_cast<uint32_t>(last_entry);
    if (last < start) return;
    const uint8_t* entry = address_to_pointer(last_entry);
    const uint64_t entry_size = format == EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2
                                    ? event_data_offset + uint64_t{load_le32(entry + event_size_offset)}
                                    : crypto_agile_entry_size(entry, log);
    const uint64_t length = (last - start) + entry_size;
    if (length > UINT32_MAX - measurement_log_extra_size) return;
    log_length = static_cast<uint32_t>(length);
  }

  void* block = nullptr;
  if (boot_services->allocate_pool(EfiACPIReclaimMemory, log_length + measurement_log_extra_size,
                                   &block) != EFI_SUCCESS) {
    log_message(MESSAGE_ERROR "Unable to allocate memory for event log\n");
    return;
  }

  // For a crypto-agile log: the bytes that the firmware's final-events table holds now, up to
  // the first entry that sizes to 0.
  uint32_t final_events_length = 0;
  if (format == EFI_TCG2_EVENT_LOG_FORMAT_TCG_2) {
    const uint8_t* final_events =
        reinterpret_cast<const uint8_t*>(lookup_config_table<EFI_TCG2_FINAL_EVENTS_TABLE>());
    if (final_events != nullptr) {
      // NumberOfEvents: its low word, read as a signed count, says how many entries follow.
      const int32_t count = static_cast<int32_t>(load_le32(final_events + number_of_events_offset));
      const uint8_t* entry = final_events + final_events_entries_offset;
      for (int32_t i = 0; i < count; ++i) {
        const uint32_t size = crypto_agile_entry_size(entry, log);
        if (size == 0) break;
        final_events_length += size;
        entry += size;
      }
    }
  }

  uint8_t* record = static_cast<uint8_t*>(block);
  memset(record, 0, log_length + measurement_log_extra_size);
  store_le32(record + 0, log_length);
  store_le32(record + 4, final_events_length);
  record[8] = static_cast<uint8_t>(format);
  memcpy(record + measurement_log_header_size, log, log_length);

  if (install_config_table(boot_services, static_cast<measurement_log_table*>(block)) !=
      EFI_SUCCESS) {
    boot_services->FreePool(block);
  }
}
