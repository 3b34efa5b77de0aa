// Stand-ins for the boot steps that other parts of the stub provide (display record and
// graphics, TPM event log, initial RAM disk, random seed, "dtb=" file loading, PCI shutdown,
// TPM measurement), for the image's kernel size word and for the boot decompressor's entry.
// Each notes its calls in the fake firmware's trace ("step:<name>") and does what its
// tests set in spine_steps.
#pragma once

#include <csetjmp>
#include <cstdint>
#include <vector>

#include "uefi_stub/firmware/efi.h"

struct spine_steps {
  // Graphics: configure_graphics_output's answer; the record is real pool and published.
  EFI_STATUS graphics_status = EFI_SUCCESS;
  void* display_record = nullptr;
  // "dtb=" file: load_files_from_option's answer and, on success, the bytes it loads into
  // pages of its own and reports as the file's size.
  EFI_STATUS dtb_status = EFI_NOT_READY;
  std::vector<uint8_t> dtb_bytes;
  uint32_t dtb_address = 0;
  // obtain_initrd's ceilings as passed.
  uint32_t initrd_preferred_ceiling = 0;
  uint32_t initrd_absolute_ceiling = 0;
  unsigned pci_shutdowns = 0;
  // The unpacked size that the image's size word gives (the delivered kernel's by default).
  uint32_t unpacked_kernel_size = 0x00e9aa14;

  // The boot decompressor's entry: its three words, and where it jumps back to.
  bool entered = false;
  uint32_t kernel_destination = 0, new_tree = 0, new_tree_size = 0;
  uint32_t cache_cleans_at_entry = 0;  // data-cache cleans asked for before the entry
  std::jmp_buf* return_point = nullptr;
};

extern spine_steps steps;

// Runs a call that ends in enter_from_uefi_stub when it succeeds: true when it entered the
// boot decompressor, false when the call returned (its status in *status).
template <typename Call>
bool runs_into_kernel(Call call, EFI_STATUS* status) {
  std::jmp_buf point;
  steps.return_point = &point;
  if (setjmp(point) != 0) {
    steps.return_point = nullptr;
    return true;
  }
  *status = call();
  steps.return_point = nullptr;
  return false;
}
