#include "tests/fake_uefi/tcg2.h"

#include <algorithm>

#include "tests/fake_uefi/fake_firmware.h"

namespace {

fake_tcg2& tcg2_of(EFI_TCG2_PROTOCOL* protocol) { return *reinterpret_cast<fake_tcg2*>(protocol); }

EFI_STATUS get_event_log(EFI_TCG2_PROTOCOL* protocol, EFI_TCG2_EVENT_LOG_FORMAT format,
                         EFI_PHYSICAL_ADDRESS* location, EFI_PHYSICAL_ADDRESS* last_entry,
                         BOOLEAN* truncated) {
  fake_tcg2& tcg2 = tcg2_of(protocol);
  tcg2.log_requests.push_back(format);
  EFI_STATUS status = EFI_SUCCESS;
  if (tcg2.firmware->enter(service::GetEventLog, &status)) return status;
  if (format != EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2 && format != EFI_TCG2_EVENT_LOG_FORMAT_TCG_2) {
    return EFI_INVALID_PARAMETER;
  }
  const fake_tcg2::log_answer& answer = tcg2.answers[format];
  if (answer.writes) {
    *location = answer.location;
    *last_entry = answer.last_entry;
    *truncated = 0;
  }
  return answer.status;
}

EFI_STATUS hash_log_extend_event(EFI_TCG2_PROTOCOL* protocol, UINT64 flags,
                                 EFI_PHYSICAL_ADDRESS address, UINT64 length,
                                 EFI_TCG2_EVENT* event) {
  fake_tcg2& tcg2 = tcg2_of(protocol);
  fake_firmware& firmware = *tcg2.firmware;
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(event);
  const uint32_t size = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (uint32_t{bytes[3]} << 24);
  recorded_event recorded{flags, address, length, {}, 0, EfiReservedMemoryType};
  auto block = firmware.pool.find(event);
  if (block != firmware.pool.end()) {
    recorded.block_size = block->second.size;
    recorded.block_type = block->second.type;
    recorded.event.assign(bytes, bytes + std::min<size_t>(size, block->second.size));
  }
  tcg2.events.push_back(recorded);
  EFI_STATUS status = EFI_SUCCESS;
  if (firmware.enter(service::HashLogExtendEvent, &status)) return status;
  return EFI_SUCCESS;
}

}  // namespace

fake_tcg2& offer_tcg2(fake_firmware& firmware) {
  fake_tcg2& tcg2 = firmware.keep(std::make_unique<fake_tcg2>());
  tcg2.firmware = &firmware;
  tcg2.protocol.GetEventLog = get_event_log;
  tcg2.protocol.HashLogExtendEvent = hash_log_extend_event;
  firmware.install(firmware.add_handle(), EFI_TCG2_PROTOCOL::guid, &tcg2.protocol);
  return tcg2;
}
