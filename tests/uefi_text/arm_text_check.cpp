// The text layer as the Arm build compiles it, run under QEMU: the shared formatter cases,
// the decimal digits of 64-bit values against a conversion by subtraction, the console's
// UTF-8 decoding, levelled messages, and option parsing with a pool in static memory.
// Failures are reported over semihosting; the exit status says whether any occurred.
#include <stdint.h>

#include "lib/string_routines.h"
#include "uefi_stub/firmware/efi.h"
#include "uefi_stub/firmware/system_table.h"
#include "uefi_stub/io/load_options.h"
#include "uefi_stub/text/boot_options.h"
#include "uefi_stub/text/console.h"
#include "uefi_stub/text/format.h"
#include "uefi_stub/text/framebuffer_options.h"
#include "uefi_stub/text/number_readers.h"

extern "C" void semihost_write(const char* text);

namespace {

// Raised by report_failure and returned from the main function, so zero means that all checks
// passed.
int failures = 0;

void report_failure(const char* what, const char* detail) {
  ++failures;
  char line[256];
  snprintf(line, sizeof line, "FAIL %s: %s\n", what, detail);
  semihost_write(line);
}

void check_format(const char* format, const char* expected, int expected_length,
                  const char* got, int got_length) {
  // The length is compared first, so the text is looked at only when it has the expected size; the
  // terminator is checked separately because memcmp stops before it.
  if (got_length == expected_length && memcmp(got, expected, expected_length) == 0 &&
      got[expected_length] == '\0') {
    return;
  }
  char detail[200];
  snprintf(detail, sizeof detail, "length %d (want %d), text \"%.60s\"", got_length,
           expected_length, got);
  report_failure(format, detail);
}

void check_shared_format_cases() {
// Each case in the included list becomes a block with its own buffer. The expected text must be a
// string literal, since sizeof minus one is its length only then: "abc" gives 3.
#define FORMAT_CASE(expected, fmt, ...)                                        \
  {                                                                            \
    char buffer[128];                                                          \
    const int length = snprintf(buffer, sizeof buffer, fmt, __VA_ARGS__);      \
    check_format(fmt, expected, sizeof(expected) - 1, buffer, length);         \
  }
#include "tests/uefi_text/format_cases.inc"
#undef FORMAT_CASE
}

// Decimal text by subtracting powers of ten: slow, plain, and a different method.
void decimal_by_subtraction(uint64_t value, char* text) {
  // From 10^19, the largest power of ten that fits 64 bits, down to 1: twenty entries for at most
  // twenty digits.
  static const uint64_t powers[20] = {
      10000000000000000000ull, 1000000000000000000ull, 100000000000000000ull,
      10000000000000000ull, 1000000000000000ull, 100000000000000ull, 10000000000000ull,
      1000000000000ull, 100000000000ull, 10000000000ull, 1000000000ull, 100000000ull,
      10000000ull, 1000000ull, 100000ull, 10000ull, 1000ull, 100ull, 10ull, 1ull};
  char* at = text;
  bool started = false;
  for (uint64_t power : powers) {
    char digit = '0';
    while (value >= power) {
      value -= power;
      ++digit;
    }
    // Skips leading zeros but keeps inner ones: 105 gives '1', then '0' because started is set,
    // then '5'. The test for power 1 makes the value 0 print as "0".
    if (digit != '0' || started || power == 1) {
      *at++ = digit;
      started = true;
    }
  }
  *at = '\0';
}

void check_decimal(uint64_t value) {
  char expected[24];
  char got[24];
  decimal_by_subtraction(value, expected);
  snprintf(got, sizeof got, "%llu", value);
  if (strcmp(got, expected) != 0) report_failure("%llu", expected);
}

void check_decimal_digits() {
  // Values around each power of two exercise the carry between the 32-bit halves, such as
  // 0xFFFFFFFF, 0x100000000 and 0x100000001 at shift 32.
  for (int shift = 0; shift < 64; ++shift) {
    const uint64_t power = 1ull << shift;
    check_decimal(power - 1);
    check_decimal(power);
    check_decimal(power + 1);
  }
  // The bound is 10^18 because the last multiplication then gives 10^19, which still fits and ends
  // the loop; one step further would wrap.
  for (uint64_t power = 1; power <= 1000000000000000000ull; power *= 10) {
    check_decimal(power - 1);
    check_decimal(power);
    check_decimal(power + 1);
  }
  // A xorshift generator with a fixed start, so every run checks the same 3000 values.
  uint64_t state = 88172645463325252ull;
  for (int i = 0; i < 3000; ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    // The changing shift varies the number of digits; unshifted values would nearly all be close
    // to the full length.
    check_decimal(state >> (i % 64));
  }
  check_decimal(0xFFFFFFFFFFFFFFFFull);
}

// A console that keeps what it is given.
CHAR16 console_text[512];
unsigned console_length = 0;

// Text past 511 units is dropped while the call still succeeds, and the terminator is not counted.
// Setting console_length to 0 is therefore enough to begin a new capture.
EFI_STATUS keep_output(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, const CHAR16* string) {
  while (*string != 0 && console_length < 511) console_text[console_length++] = *string++;
  return EFI_SUCCESS;
}

// A pool in static memory; frees are counted.
alignas(8) uint8_t pool[4096];
unsigned pool_used = 0;
int pool_live = 0;

EFI_STATUS static_allocate_pool(EFI_MEMORY_TYPE, UINTN size, void** buffer) {
  // Rounds up to a multiple of 8, so 13 bytes take 16 and each block stays aligned. Frees return
  // no room: all allocations of the run share the 4096 bytes.
  const unsigned rounded = (size + 7) & ~7u;
  if (pool_used + rounded > sizeof pool) return EFI_OUT_OF_RESOURCES;
  *buffer = pool + pool_used;
  pool_used += rounded;
  ++pool_live;
  return EFI_SUCCESS;
}

EFI_STATUS static_free_pool(void*) {
  --pool_live;
  return EFI_SUCCESS;
}

// The firmware offers no protocol at all: the load options' measurement finds no TPM.
EFI_STATUS no_protocol(const EFI_GUID*, void*, void**) { return EFI_NOT_FOUND; }

EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL console;
EFI_BOOT_SERVICES boot_services;
EFI_SYSTEM_TABLE table;

bool console_shows(const char16_t* expected) {
  unsigned i = 0;
  for (; expected[i] != 0; ++i) {
    if (i >= console_length || console_text[i] != expected[i]) return false;
  }
  // The loop proves only that the expected text is a prefix; this rejects output that goes on
  // after it.
  return i == console_length;
}

void check_console() {
  console.OutputString = keep_output;
  table.ConOut = &console;
  system_table = &table;

  console_length = 0;
  // LF becomes CR LF, the three-byte sequence one unit and the four-byte one a surrogate pair. The
  // overlong C0 80, the encoded surrogate ED A0 80, the stray 80 and F8 are not valid UTF-8, and
  // each of their bytes comes out as the character of the same number.
  console_write_utf8("a\n\xE2\x82\xAC\xF0\x9F\x98\x80\xC0\x80\xED\xA0\x80\x80\xF8");
  if (!console_shows(u"a\r\n\u20AC\xD83D\xDE00\u00C0\u0080\u00ED\u00A0\u0080\u0080\u00F8")) {
    report_failure("console_write_utf8", "decoding");
  }

  console_length = 0;
  message_threshold = default_message_threshold;
  // The 9 is the length of "ERROR: x\n": neither the "EFI stub: " in front nor the added CR is
  // counted.
  if (log_message(MESSAGE_ERROR "x\n") != 9 || !console_shows(u"EFI stub: ERROR: x\r\n")) {
    report_failure("log_message", "error at threshold 7");
  }
  console_length = 0;
  if (log_message(MESSAGE_DEBUG "x\n") != 0 || console_length != 0) {
    report_failure("log_message", "debug at threshold 7");
  }
  console_length = 0;
  char long_text[300];
  memset(long_text, 'a', sizeof long_text - 1);
  long_text[sizeof long_text - 1] = '\0';
  // Of 299 letters 255 are shown, followed by 21 more units, and the result is -1 instead of a
  // length. The 276 units fit the capture buffer.
  if (log_message("%s", long_text) != -1 || console_length != 255 + 21) {
    report_failure("log_message", "truncation");
  }
}

// Must run after check_console, which makes system_table point at the table whose boot services
// are filled in here.
void check_options() {
  boot_services.allocate_pool = static_allocate_pool;
  boot_services.FreePool = static_free_pool;
  boot_services.LocateProtocol = no_protocol;
  table.BootServices = &boot_services;

  const char* command_line = "quiet efi=novamap,debug \"noinitrd\" video=efifb:800x600-bgr";
  // The later efi=debug wins over quiet, hence threshold 10; the quoted word counts as an option
  // without its quotes. pool_live at 0 shows that the parser freed what it allocated.
  if (parse_boot_options(command_line) != EFI_SUCCESS || message_threshold != 10 ||
      opt_novamap != 1 || opt_noinitrd != 1 || pool_live != 0 ||
      framebuffer_request.request_kind != framebuffer_resolution ||
      framebuffer_request.requested_width != 800 || framebuffer_request.requested_format != 1) {
    report_failure("parse_boot_options", command_line);
  }
  // Undoes the threshold that parsing just changed, so the checks below run at the default level.
  message_threshold = default_message_threshold;

  int32_t values[8];
  const char* rest = read_int_list("1-3,7,-2,0x10", 8, values);
  // Slot 0 holds the count and the range is expanded: 6, then 1, 2, 3, 7, -2, 16. The rest points
  // at the terminator once the whole text is read.
  if (values[0] != 6 || values[3] != 3 || values[4] != 7 || values[5] != -2 ||
      values[6] != 16 || *rest != '\0') {
    report_failure("read_int_list", "1-3,7,-2,0x10");
  }
  // 3 * 2^30 does not fit a signed 32-bit integer, and the null argument shows that the end
  // position is optional.
  if (parse_size_with_suffix("3g", nullptr) != (3ull << 30)) {
    report_failure("parse_size_with_suffix", "3g");
  }

  char16_t options[] = u"a \x20AC\xD83D\xDE00\nrest";
  EFI_LOADED_IMAGE_PROTOCOL image{};
  image.LoadOptions = options;
  image.LoadOptionsSize = sizeof options;
  int32_t size = 0;
  const char* converted = load_options_to_utf8(&image, &size);
  // Conversion stops at the line feed. The size includes the terminator: 1 + 1 + 3 (euro) + 4
  // (pair) + 1 = 10.
  if (converted == nullptr || strcmp(converted, "a \xE2\x82\xAC\xF0\x9F\x98\x80") != 0 ||
      size != 10) {
    report_failure("load_options_to_utf8", "a, blank, euro, pair, LF");
  }
}

}  // namespace

// No division by zero is met here.
extern "C" [[noreturn]] void divide_by_zero_halt() {
  for (;;) {
  }
}

extern "C" int arm_text_check_main() {
  check_shared_format_cases();
  check_decimal_digits();
  check_console();
  check_options();
  semihost_write(failures == 0 ? "arm text checks: all passed\n" : "arm text checks: FAILED\n");
  return failures;
}
