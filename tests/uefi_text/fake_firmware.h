// A fake of the firmware chunks that the stub's text layer uses: a system table whose
// boot services hand out real pool blocks (exactly the size asked for, so the address
// checker sees any access beyond them), record every allocation and free and can fail the
// Nth allocation; a console that records each OutputString chunk and can refuse them; and
// a TPM measurement hook that records its calls. Creating one installs it as system_table.
#pragma once

#include "tests/uefi_text/stub_state.h"
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "uefi_stub/efi.h"

struct pool_block {
  EFI_MEMORY_TYPE type;
  UINTN size;
};

struct measurement_call {
  uintptr_t address;
  uint32_t size;
  uint32_t row;
};

class fake_firmware {
 public:
  fake_firmware();
  ~fake_firmware();
  fake_firmware(const fake_firmware&) = delete;
  fake_firmware& operator=(const fake_firmware&) = delete;

  EFI_SYSTEM_TABLE table{};
  EFI_BOOT_SERVICES boot_services{};
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL console{};

  // Console: every OutputString string, in order; the status it answers.
  std::vector<std::u16string> console_chunks;
  EFI_STATUS console_status = EFI_SUCCESS;
  std::u16string console_text() const;

  // Pool: blocks still allocated; allocation calls so far; the call (1-based) to fail.
  std::map<void*, pool_block> live_blocks;
  std::vector<UINTN> allocation_sizes;
  unsigned fail_allocation_call = 0;
  EFI_STATUS allocation_failure_status = EFI_OUT_OF_RESOURCES;
  unsigned free_calls = 0;
  unsigned bad_frees = 0;  // FreePool of something that is not a live block

  // Measurements made through measure_into_pcr, and the status it answers.
  std::vector<measurement_call> measurements;
  EFI_STATUS measurement_status = EFI_SUCCESS;

  static fake_firmware* current;
};


// UTF-16 text from a UTF-8 literal, for comparing console output.
std::u16string utf16(const std::string& latin1_or_ascii);
