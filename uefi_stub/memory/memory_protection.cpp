#include "uefi_stub/memory/memory_protection.h"

#include "uefi_stub/firmware/efi/base_types.h"
#include "uefi_stub/firmware/efi/memory_attribute.h"
#include "uefi_stub/firmware/efi/typed_calls.h"
#include "uefi_stub/firmware/system_table.h"
#include "uefi_stub/text/console.h"

void apply_image_memory_protection(uint32_t base, uint32_t size, uint32_t code_size) {
  EFI_MEMORY_ATTRIBUTE_PROTOCOL* memory = nullptr;
  if (locate_protocol(system_table->BootServices, &memory) != EFI_SUCCESS) return;

  UINT64 attributes = 0;
  EFI_STATUS status = memory->GetMemoryAttributes(memory, base, size, &attributes);
  if (status != EFI_SUCCESS) {
    log_message(MESSAGE_WARNING "Failed to retrieve memory attributes for image region: 0x%lx\n",
                status);
    return;
  }

  if (memory->SetMemoryAttributes(memory, base, code_size, EFI_MEMORY_RO) != EFI_SUCCESS) {
    log_message(MESSAGE_WARNING "Failed to remap code region read-only\n");
    return;
  }

  if (attributes & EFI_MEMORY_XP) {
    // The region was not executable: the code becomes so, the data keeps what it has.
    if (memory->ClearMemoryAttributes(memory, base, code_size, EFI_MEMORY_XP) != EFI_SUCCESS) {
      log_message(MESSAGE_WARNING "Failed to remap code region executable\n");
    }
  } else if (memory->SetMemoryAttributes(memory, UINT64{base} + code_size, size - code_size,
                                         EFI_MEMORY_XP) != EFI_SUCCESS) {
    log_message(MESSAGE_WARNING "Failed to remap data region non-executable\n");
  }
}
