// Fuzzer for parse_boot_options: arbitrary bytes as the command line (cut at the first NUL),
// an allocation that may fail. Checks: no access outside the command line or the copy, the
// command line unchanged, the copy always freed, and only the values the options can set.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/fake_uefi/fake_firmware.h"
#include "uefi_stub/boot_options.h"
#include "uefi_stub/console.h"
#include "uefi_stub/framebuffer_options.h"

namespace {

void require(bool condition) {
  if (!condition) abort();
}

bool is_flag(uint8_t value) { return value == 0 || value == 1; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool fail_allocation = data[0] == 0xFF;
  ++data;
  --size;

  fake_firmware firmware;
  if (fail_allocation) firmware.fail(service::allocate_pool, 1, EFI_OUT_OF_RESOURCES);

  // The command line in a block of exactly its size with its NUL.
  char* command_line = static_cast<char*>(malloc(size + 1));
  if (size != 0) memcpy(command_line, data, size);
  command_line[size] = '\0';
  const std::string reference(command_line, size + 1);

  const EFI_STATUS status = parse_boot_options(command_line);
  require(memcmp(command_line, reference.data(), size + 1) == 0);
  require(firmware.pool.empty());
  require(firmware.bad_frees == 0);
  require(firmware.pool_requests.size() == 1);
  require(firmware.pool_requests[0] == strnlen(command_line, 1023) + 1);
  require(firmware.console_chunks.empty());
  if (fail_allocation) {
    require(status == EFI_OUT_OF_RESOURCES && firmware.calls(service::FreePool) == 0);
    require(message_threshold == default_message_threshold && opt_noinitrd == 0);
  } else {
    require(status == EFI_SUCCESS && firmware.calls(service::FreePool) == 1);
  }
  require(message_threshold == default_message_threshold ||
          message_threshold == quiet_message_threshold ||
          message_threshold == debug_message_threshold);
  require(is_flag(opt_nokaslr) && is_flag(opt_noinitrd) && is_flag(opt_nochunk) &&
          is_flag(opt_novamap) && is_flag(opt_disable_early_pci_dma) && opt_spare_efi_flag == 0);
  require(framebuffer_request.request_kind <= framebuffer_list);
  require(framebuffer_request.requested_format >= -1 && framebuffer_request.requested_format <= 1);
  free(command_line);
  return 0;
}
