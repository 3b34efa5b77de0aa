#include "uefi_stub/io/load_options.h"

#include "lib/ctype_table.h"
#include "uefi_stub/firmware/efi/base_types.h"
#include "uefi_stub/firmware/system_table.h"
#include "uefi_stub/io/tpm_measure.h"
#include "uefi_stub/text/console.h"
#include "uefi_stub/text/format.h"
#include "uefi_stub/text/unicode.h"

namespace {

bool is_blank_unit(uint32_t unit) { return unit < 0x80 && ctype_has(unit, ctype_space); }

// The UTF-8 length of the command line in the n units: it ends at a zero unit or a line feed,
// and when it would reach 1024 bytes it is cut where the last unquoted blank stood.
int32_t command_line_length(const CHAR16* units, uint32_t n) {
  int32_t count = 0;
  int32_t cut = 0;
  bool quoting = false;

  for (uint32_t i = 0; i < n;) {
    const uint32_t unit = units[i];
    if (unit == 0 || unit == '\n') return count;

    if (unit == '"') {
      quoting = !quoting;
    } else if (!quoting && is_blank_unit(unit)) {
      cut = count;
    }

    if (!is_high_surrogate(unit)) {
      count += utf8_length(unit);  // a lone low surrogate counts as U+FFFD's 3 bytes
    } else if (i + 1 == n) {
      // A high surrogate as the very last unit adds nothing.
    } else if (is_low_surrogate(units[i + 1])) {
      count += 4;
      ++i;
    } else {
      count += 3;
    }
    ++i;

    if (count > command_line_limit) {
      log_message(MESSAGE_ERROR "Command line is too long: truncated to %d bytes\n", cut);
      return cut;
    }
  }
  return count;
}

}  // namespace

char* load_options_to_utf8(const EFI_LOADED_IMAGE_PROTOCOL* image, int32_t* size) {
  const CHAR16* options = static_cast<const CHAR16*>(image->LoadOptions);
  const uint32_t options_size = image->LoadOptionsSize;

  // The options are measured as the firmware gave them, before anything is cut. A size
  // without options has nothing to measure.
  if (options_size != 0 && options != nullptr) {
    measure_into_pcr(reinterpret_cast<uintptr_t>(options), options_size,
                     measurement_row_load_options);
  }

  const uint32_t unit_count = options_size / 2;
  const int32_t length =
      options == nullptr || unit_count == 0 ? 0 : command_line_length(options, unit_count);

  void* block = nullptr;
  if (system_table->BootServices->allocate_pool(EfiLoaderData, static_cast<UINTN>(length) + 1,
                                                &block) != EFI_SUCCESS) {
    return nullptr;
  }
  char* command_line = static_cast<char*>(block);
  STUB_FORMAT_ROUTINE(snprintf)(command_line, static_cast<size_t>(length) + 1, "%.*ls", length,
                                options);
  *size = length + 1;
  return command_line;
}

void adjust_load_options(void** options, uint32_t* size) {
  (void)options;
  (void)size;
}
