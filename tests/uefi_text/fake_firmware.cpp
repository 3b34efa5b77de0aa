/*
 * Answers pool, console and measurement calls from the state of one fake_firmware object, which
 * also keeps a record of them. The callbacks are plain functions, so they find that object through
 * current. The constructor wires them into the tables, then sets current and system_table; the
 * destructor clears both. Only one instance should therefore live at a time, as a second takes
 * over current and destroying either clears it for both.
 */
#include "tests/uefi_text/fake_firmware.h"

#include <cstdlib>

#include "uefi_stub/boot_options.h"
#include "uefi_stub/console.h"
#include "uefi_stub/framebuffer_options.h"
#include "uefi_stub/system_table.h"
#include "uefi_stub/tpm_measure.h"

fake_firmware* fake_firmware::current = nullptr;

namespace {

EFI_STATUS fake_output_string(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* console, const CHAR16* string) {
  fake_firmware* firmware = fake_firmware::current;
  if (firmware == nullptr || console != &firmware->console) return EFI_INVALID_PARAMETER;
  firmware->console_chunks.emplace_back(string);
  return firmware->console_status;
}

EFI_STATUS fake_allocate_pool(EFI_MEMORY_TYPE type, UINTN size, void** buffer) {
  fake_firmware* firmware = fake_firmware::current;
  firmware->allocation_sizes.push_back(size);
  // The size is recorded first, so the count includes this call: 1 fails the first allocation and
  // 0 never matches.
  if (firmware->allocation_sizes.size() == firmware->fail_allocation_call) {
    return firmware->allocation_failure_status;
  }
  // malloc(0) may return null, which would look like exhausted memory; live_blocks still records
  // size 0.
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) return EFI_OUT_OF_RESOURCES;
  firmware->live_blocks[block] = pool_block{type, size};
  *buffer = block;
  return EFI_SUCCESS;
}

EFI_STATUS fake_free_pool(void* buffer) {
  fake_firmware* firmware = fake_firmware::current;
  ++firmware->free_calls;
  auto found = firmware->live_blocks.find(buffer);
  // An unknown or already freed pointer is only counted, never passed to std::free.
  if (found == firmware->live_blocks.end()) {
    ++firmware->bad_frees;
    return EFI_INVALID_PARAMETER;
  }
  firmware->live_blocks.erase(found);
  std::free(buffer);
  return EFI_SUCCESS;
}

}  // namespace

fake_firmware::fake_firmware() {
  table.Hdr.Signature = EFI_SYSTEM_TABLE_SIGNATURE;
  table.BootServices = &boot_services;
  table.ConOut = &console;
  boot_services.Hdr.Signature = EFI_BOOT_SERVICES_SIGNATURE;
  boot_services.allocate_pool = fake_allocate_pool;
  boot_services.FreePool = fake_free_pool;
  console.OutputString = fake_output_string;
  current = this;
  system_table = &table;
}

fake_firmware::~fake_firmware() {
  for (auto& [block, info] : live_blocks) std::free(block);
  current = nullptr;
  system_table = nullptr;
}

std::u16string fake_firmware::console_text() const {
  std::u16string text;
  for (const auto& chunk : console_chunks) text += chunk;
  return text;
}

std::u16string utf16(const std::string& latin1_or_ascii) {
  std::u16string text;
  // Each byte becomes one unit, with no UTF-8 decoding; through a signed char, 0xE9 would turn
  // into 0xFFE9.
  for (unsigned char byte : latin1_or_ascii) text += static_cast<char16_t>(byte);
  return text;
}

// The stub's own measure_into_pcr lies in the library archive; this definition takes its
// place here, so the text-layer tests see each measurement that the conversion asks for.
EFI_STATUS measure_into_pcr(uintptr_t address, uint32_t size, uint32_t row) {
  fake_firmware* firmware = fake_firmware::current;
  if (firmware == nullptr) return EFI_UNSUPPORTED;
  firmware->measurements.push_back(measurement_call{address, size, row});
  return firmware->measurement_status;
}
