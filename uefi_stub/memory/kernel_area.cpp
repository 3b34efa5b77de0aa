#include "uefi_stub/memory/kernel_area.h"

#include "uefi_stub/firmware/efi/tables.h"
#include "uefi_stub/firmware/system_table.h"
#include "uefi_stub/memory/page_allocation.h"
#include "uefi_stub/text/console.h"

EFI_STATUS reserve_kernel_area(uint32_t* kernel_destination, uint32_t* image_size,
                               uint32_t* reserve_addr, uint32_t* reserve_length) {
  uint32_t block = 0;
  const EFI_STATUS status = alloc_lowest_pages(kernel_area_request, EFI_PAGE_SIZE, &block, 0);
  if (status != EFI_SUCCESS) {
    log_message(MESSAGE_ERROR "Unable to allocate memory for uncompressed kernel.\n");
    return status;
  }

  // A block up to 12 KiB above a boundary keeps that boundary: the kept area still starts
  // inside the block. Further up, the next boundary is taken.
  const uint32_t offset = block & (kernel_base_alignment - 1);
  uint32_t kernel_base = block - offset;
  if (offset > kernel_reserve_offset) {
    kernel_base = block + (kernel_base_alignment - offset);
    log_message(MESSAGE_NOTICE "Free memory starts at 0x%lx, setting kernel_base to 0x%lx\n",
                block, kernel_base);
  }
  const uint32_t kept = kernel_base + kernel_reserve_offset;

  // Head and tail of the block go back; their release is not checked (pages that the
  // firmware keeps simply stay allocated). The tail is computed in 64 bits: a block that
  // ends at 4 GiB would wrap the 32-bit sum to 0.
  EFI_BOOT_SERVICES* boot_services = system_table->BootServices;
  if (kept > block) boot_services->FreePages(block, (kept - block) >> EFI_PAGE_SHIFT);
  const uint64_t tail = uint64_t{kept} + kernel_reserve_length;
  const uint64_t block_end = uint64_t{block} + kernel_area_request;
  boot_services->FreePages(tail, static_cast<UINTN>((block_end - tail) >> EFI_PAGE_SHIFT));

  *kernel_destination = kernel_base + kernel_placement_offset;
  *image_size = 0;
  *reserve_addr = kept;
  *reserve_length = kernel_reserve_length;
  log_message(MESSAGE_DEBUG "image addr == 0x%lx, reserve_addr == 0x%lx\n", *kernel_destination,
              kept);
  return EFI_SUCCESS;
}
