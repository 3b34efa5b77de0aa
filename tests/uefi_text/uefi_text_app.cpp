// An EFI application made of the stub's text layer, for runs under the real UEFI firmware:
// it turns its load options into a command line, parses the boot options and logs one
// message of each level, so a scenario can see what reaches the serial console with
// "EFI stub: " in front and which levels "quiet" and "efi=debug" let through.
#include "uefi_stub/firmware/efi.h"
#include "uefi_stub/firmware/system_table.h"
#include "uefi_stub/io/load_options.h"
#include "uefi_stub/text/boot_options.h"
#include "uefi_stub/text/console.h"

extern "C" EFI_STATUS uefi_text_app_entry(EFI_HANDLE image_handle, EFI_SYSTEM_TABLE* table) {
  system_table = table;

  EFI_LOADED_IMAGE_PROTOCOL* loaded_image = nullptr;
  EFI_STATUS status = handle_protocol(system_table->BootServices, image_handle, &loaded_image);
  if (status != EFI_SUCCESS) {
    log_message(MESSAGE_ERROR "Failed to get loaded image protocol\n");
    return status;
  }

  int32_t size = 0;
  char* command_line = load_options_to_utf8(loaded_image, &size);
  if (command_line == nullptr) {
    log_message(MESSAGE_ERROR "getting command line via LOADED_IMAGE_PROTOCOL\n");
    return EFI_OUT_OF_RESOURCES;
  }
  log_message(MESSAGE_NOTICE "before options: command line <%s>, size %d\n", command_line, size);

  status = parse_boot_options(command_line);
  if (status != EFI_SUCCESS) {
    log_message(MESSAGE_ERROR "Failed to parse options\n");
    system_table->BootServices->FreePool(command_line);
    return status;
  }

  log_message(MESSAGE_ERROR "level 3 after options\n");
  log_message(MESSAGE_WARNING "level 4 after options\n");
  log_message(MESSAGE_NOTICE "level 6 after options\n");
  log_message(MESSAGE_DEBUG "level 7 after options\n");
  log_message("uefi_text_app: threshold %d, noinitrd %u, formatted %#x %lld %5.2s|\n",
              message_threshold, opt_noinitrd, 0xbeef, -1234567890123ll, "xyz");
  char long_text[300];
  char letter = 'a';
  for (unsigned i = 0; i < sizeof long_text - 1; ++i) {
    long_text[i] = letter;
    letter = letter == 'z' ? 'a' : static_cast<char>(letter + 1);
  }
  long_text[sizeof long_text - 1] = '\0';
  log_message("%s", long_text);

  system_table->BootServices->FreePool(command_line);
  return EFI_SUCCESS;
}
