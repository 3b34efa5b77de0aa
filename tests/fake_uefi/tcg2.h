// The TCG2 protocol on a handle of its own: it answers GetEventLog per format with a log
// the test placed in firmware memory, and records the bytes of every event it is asked to
// measure (before answering, so a refused measurement still shows what was sent).
#pragma once

#include <cstdint>
#include <vector>

#include "uefi_stub/firmware/efi.h"

class fake_firmware;

struct recorded_event {
  uint64_t flags;
  uint64_t address;
  uint64_t length;
  std::vector<uint8_t> event;  // Size bytes of the event
  UINTN block_size;            // size of the pool block that holds it (0: not a pool block)
  EFI_MEMORY_TYPE block_type;
};

struct fake_tcg2 {
  EFI_TCG2_PROTOCOL protocol{};  // first: the protocol pointer is the object
  fake_firmware* firmware = nullptr;
  // GetEventLog answers per format (1 and 2).
  struct log_answer {
    EFI_STATUS status = EFI_INVALID_PARAMETER;
    EFI_PHYSICAL_ADDRESS location = 0;
    EFI_PHYSICAL_ADDRESS last_entry = 0;
    bool writes = true;  // whether the outputs are written
  } answers[3];
  std::vector<EFI_TCG2_EVENT_LOG_FORMAT> log_requests;
  std::vector<recorded_event> events;
};

fake_tcg2& offer_tcg2(fake_firmware& firmware);
