/*
 * Assigns each global by name, so one not listed here keeps its value from one test to the next.
 */
#include "tests/uefi_text/stub_state.h"

#include "uefi_stub/boot_options.h"
#include "uefi_stub/console.h"
#include "uefi_stub/framebuffer_options.h"

void reset_stub_state() {
  message_threshold = default_message_threshold;
  opt_nokaslr = 1;
  opt_noinitrd = 0;
  opt_nochunk = 0;
  opt_novamap = 0;
  opt_disable_early_pci_dma = 0;
  opt_spare_efi_flag = 0;
  framebuffer_request = {};
}
