#include "uefi_stub/io/tpm_measure.h"

#include "uefi_stub/firmware/efi/tables.h"
#include "uefi_stub/firmware/efi/tcg2.h"
#include "uefi_stub/firmware/efi/typed_calls.h"
#include "uefi_stub/firmware/string_calls.h"
#include "uefi_stub/firmware/system_table.h"
#include "uefi_stub/io/little_endian.h"
#include "uefi_stub/text/console.h"

namespace {

// What a measurement describes in the log: a tagged event with the text and its NUL.
struct measurement_tag {
  uint32_t tag_pcr;
  uint32_t tag_id;
  uint32_t tag_data_length;
  char tag_data[52];
};

constexpr measurement_tag measurement_tags[2] = {
    {9, 0x8f3b22ec, 13, "Kavro initrd"},
    {9, 0x8f3b22ed, 26, "LOADED_IMAGE::LoadOptions"},
};

// EFI_TCG2_EVENT with its header, then a TCG_PCClientTaggedEvent: packed, so the numbers
// behind offset 8 are unaligned.
constexpr uint32_t event_header_size = 14;
constexpr uint16_t event_header_version = 1;
constexpr uint32_t tagged_event_offset = 18;
constexpr uint32_t tagged_data_offset = 26;

}  // namespace

EFI_STATUS measure_into_pcr(uintptr_t address, uint32_t size, uint32_t row) {
  EFI_BOOT_SERVICES* boot_services = system_table->BootServices;
  // Only the pointer tells: whatever the lookup answers, no protocol means no TPM.
  EFI_TCG2_PROTOCOL* tcg2 = nullptr;
  locate_protocol(boot_services, &tcg2);
  if (tcg2 == nullptr) return EFI_UNSUPPORTED;

  const measurement_tag& tag = measurement_tags[row];
  const uint32_t event_size = tag.tag_data_length + tagged_data_offset;
  void* block = nullptr;
  EFI_STATUS status = boot_services->allocate_pool(EfiLoaderData, event_size, &block);
  if (status == EFI_SUCCESS) {
    uint8_t* event = static_cast<uint8_t*>(block);
    store_le32(event + 0, event_size);
    store_le32(event + 4, event_header_size);
    store_le16(event + 8, event_header_version);
    store_le32(event + 10, tag.tag_pcr);
    store_le32(event + 14, EV_EVENT_TAG);
    store_le32(event + tagged_event_offset, tag.tag_id);
    store_le32(event + tagged_event_offset + 4, tag.tag_data_length);
    memcpy(event + tagged_data_offset, tag.tag_data, tag.tag_data_length);

    status = tcg2->HashLogExtendEvent(tcg2, 0, static_cast<uint32_t>(address), size,
                                      static_cast<EFI_TCG2_EVENT*>(block));
    boot_services->FreePool(block);
  }
  if (status != EFI_SUCCESS) {
    log_message(MESSAGE_WARNING "Failed to measure data for event %d: 0x%lx\n",
                static_cast<int>(row), status);
  }
  return status;
}
