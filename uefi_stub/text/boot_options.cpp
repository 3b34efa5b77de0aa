#include "uefi_stub/text/boot_options.h"

#include "lib/ctype_table.h"
#include "lib/text_to_number.h"
#include "uefi_stub/firmware/string_calls.h"
#include "uefi_stub/firmware/system_table.h"
#include "uefi_stub/text/console.h"
#include "uefi_stub/text/framebuffer_options.h"

uint8_t opt_nokaslr = 1;
uint8_t opt_noinitrd = 0;
uint8_t opt_nochunk = 0;
uint8_t opt_novamap = 0;
uint8_t opt_disable_early_pci_dma = 0;
uint8_t opt_spare_efi_flag = 0;

namespace {

constexpr size_t option_copy_limit = 1023;

bool is_blank(char byte) { return ctype_has(static_cast<unsigned char>(byte), ctype_space); }

void apply_efi_items(const char* items) {
  opt_nochunk = list_contains_word(items, "nochunk");
  opt_novamap = opt_novamap | list_contains_word(items, "novamap");
  opt_spare_efi_flag = 0;
  if (list_contains_word(items, "disable_early_pci_dma")) opt_disable_early_pci_dma = 1;
  if (list_contains_word(items, "no_disable_early_pci_dma")) opt_disable_early_pci_dma = 0;
  if (list_contains_word(items, "debug")) message_threshold = debug_message_threshold;
}

void apply_option(const char* name, const char* value) {
  if (strcmp(name, "nokaslr") == 0) {
    opt_nokaslr = 1;
  } else if (strcmp(name, "quiet") == 0) {
    message_threshold = quiet_message_threshold;
  } else if (strcmp(name, "noinitrd") == 0) {
    opt_noinitrd = 1;
  } else if (strcmp(name, "efi") == 0 && value != nullptr) {
    apply_efi_items(value);
  } else if (strcmp(name, "video") == 0 && value != nullptr && has_prefix(value, "efifb:")) {
    parse_framebuffer_options(value + 6);
  }
}

}  // namespace

EFI_STATUS parse_boot_options(const char* command_line) {
  if (command_line == nullptr) return EFI_SUCCESS;

  const size_t length = strnlen(command_line, option_copy_limit);
  void* block = nullptr;
  const EFI_STATUS status =
      system_table->BootServices->allocate_pool(EfiLoaderData, length + 1, &block);
  if (status != EFI_SUCCESS) return status;
  char* copy = static_cast<char*>(block);
  memcpy(copy, command_line, length);
  copy[length] = '\0';

  char* position = skip_whitespace(copy);
  while (*position != '\0') {
    char* name;
    char* value;
    position = take_next_param(position, &name, &value);
    if (value == nullptr && strcmp(name, "--") == 0) break;
    apply_option(name, value);
  }

  system_table->BootServices->FreePool(copy);
  return EFI_SUCCESS;
}

char* take_next_param(char* position, char** name, char** value) {
  char* token = position;
  bool quoting = false;
  const bool quoted = *position == '"';
  if (quoted) {
    token = position + 1;
    quoting = true;
  }

  size_t end = 0;
  size_t separator = 0;  // 0: none yet (an '=' at index 0 is no separator)
  for (; token[end] != '\0'; ++end) {
    const char byte = token[end];
    if (!quoting && is_blank(byte)) break;
    if (byte == '=') {
      if (separator == 0 && end > 0) separator = end;
    } else if (byte == '"') {
      quoting = !quoting;
    }
  }

  *name = token;
  *value = nullptr;
  if (separator != 0) {
    token[separator] = '\0';
    *value = token + separator + 1;
    if (token[separator + 1] == '"') {
      *value = token + separator + 2;
      if (token[end - 1] == '"') token[end - 1] = '\0';
    }
  }
  if (quoted && end > 0 && token[end - 1] == '"') token[end - 1] = '\0';

  char* next = token + end;
  if (*next != '\0') {
    *next = '\0';  // the stopping blank
    ++next;
  }
  return skip_whitespace(next);
}

bool list_contains_word(const char* list, const char* word) {
  const size_t word_length = strlen(word);
  while (*list != '\0') {
    if (strncmp(list, word, word_length) == 0 &&
        (list[word_length] == ',' || list[word_length] == '\0')) {
      return true;
    }
    while (*list != '\0' && *list != ',') ++list;
    if (*list == ',') ++list;
  }
  return false;
}

bool spare_efi_flag_clear() { return opt_spare_efi_flag == 0; }
