#include "tests/fake_uefi/stub_state.h"

#include "uefi_stub/handover/cpu_checks.h"
#include "uefi_stub/handover/handover_cache.h"
#include "uefi_stub/io/file_loading.h"
#include "uefi_stub/text/boot_options.h"
#include "uefi_stub/text/console.h"
#include "uefi_stub/text/framebuffer_options.h"

// Weak, so that a test that stands in for file loading links without the stub's own
// (whose converter pointer this is): the pointer is then simply not there to reset.
extern EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL* text_to_path_protocol __attribute__((weak));

void reset_stub_state() {
  message_threshold = default_message_threshold;
  opt_nokaslr = 1;
  opt_noinitrd = 0;
  opt_nochunk = 0;
  opt_novamap = 0;
  opt_disable_early_pci_dma = 0;
  opt_spare_efi_flag = 0;
  framebuffer_request = {};
  if (&text_to_path_protocol != nullptr) text_to_path_protocol = nullptr;
  cpu_mode_record_pointer = nullptr;
  host_data_cache_cleans = 0;
}
