// Fuzzer for parse_boot_options: arbitrary bytes as the command line (cut at the first NUL),
// an allocation that may fail. Checks: no access outside the command line or the copy, the
// command line unchanged, the copy always freed, only the values the options can set, and,
// for a command line without double quotes, exactly the values that its options set: split
// at blanks, each option applied in turn, as the options table says.
#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/fake_uefi/fake_firmware.h"
#include "uefi_stub/text/boot_options.h"
#include "uefi_stub/text/console.h"
#include "uefi_stub/text/framebuffer_options.h"

namespace {

void require(bool condition, const char* what = "") {
  if (condition) return;
  fprintf(stderr, "boot options: %s\n", what);
  abort();
}

bool is_flag(uint8_t value) { return value == 0 || value == 1; }

// What the options of a command line without double quotes set, worked out from its tokens.
struct expected_options {
  int32_t threshold = default_message_threshold;
  uint8_t noinitrd = 0, nochunk = 0, novamap = 0, disable_early_pci_dma = 0;
  std::vector<std::string> framebuffer_texts;  // after "efifb:", in order
};

bool is_blank(unsigned char byte) { return byte == ' ' || (byte >= 0x09 && byte <= 0x0D) || byte == 0xA0; }

bool has_item(const std::string& items, const std::string& word) {
  size_t start = 0;
  for (;;) {
    const size_t comma = items.find(',', start);
    if (items.substr(start, comma == std::string::npos ? std::string::npos : comma - start) == word) return true;
    if (comma == std::string::npos) return false;
    start = comma + 1;
  }
}

expected_options expected_from(const std::string& text) {
  expected_options e;
  size_t at = 0;
  while (at < text.size()) {
    if (is_blank(static_cast<unsigned char>(text[at]))) {
      ++at;
      continue;
    }
    size_t end = at;
    while (end < text.size() && !is_blank(static_cast<unsigned char>(text[end]))) ++end;
    const std::string token = text.substr(at, end - at);
    at = end;
    // The first '=' after the token's first byte separates name and value.
    const size_t separator = token.find('=', 1);
    const std::string name = token.substr(0, separator);
    const bool has_value = separator != std::string::npos;
    const std::string value = has_value ? token.substr(separator + 1) : "";
    if (name == "--" && !has_value) break;
    if (name == "quiet") e.threshold = quiet_message_threshold;
    if (name == "noinitrd") e.noinitrd = 1;
    if (name == "efi" && has_value) {
      e.nochunk = has_item(value, "nochunk");
      e.novamap |= has_item(value, "novamap");
      if (has_item(value, "disable_early_pci_dma")) e.disable_early_pci_dma = 1;
      if (has_item(value, "no_disable_early_pci_dma")) e.disable_early_pci_dma = 0;
      if (has_item(value, "debug")) e.threshold = debug_message_threshold;
    }
    if (name == "video" && has_value && value.compare(0, 6, "efifb:") == 0)
      e.framebuffer_texts.push_back(value.substr(6));
  }
  return e;
}

bool same_request(const framebuffer_request_record& a, const framebuffer_request_record& b) {
  return a.request_kind == b.request_kind && a.requested_mode == b.requested_mode &&
         a.requested_height == b.requested_height && a.requested_format == b.requested_format &&
         a.requested_depth == b.requested_depth;
}

// The options parsed from a quote-free command line set exactly what its tokens ask for; the
// graphics request is what the framebuffer reader makes of the "efifb:" texts in turn.
void check_against_tokens(const std::string& parsed) {
  const expected_options e = expected_from(parsed);
  require(message_threshold == e.threshold, "message_threshold");
  require(opt_nokaslr == 1, "opt_nokaslr");
  require(opt_noinitrd == e.noinitrd, "opt_noinitrd");
  require(opt_nochunk == e.nochunk, "opt_nochunk");
  require(opt_novamap == e.novamap, "opt_novamap");
  require(opt_disable_early_pci_dma == e.disable_early_pci_dma, "opt_disable_early_pci_dma");
  const framebuffer_request_record parsed_request = framebuffer_request;
  framebuffer_request = {};
  for (const std::string& text : e.framebuffer_texts) parse_framebuffer_options(text.c_str());
  require(same_request(parsed_request, framebuffer_request), "framebuffer_request");
}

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
  // The stub parses at most the first 1023 bytes.
  const std::string parsed(command_line, strnlen(command_line, 1023));
  if (!fail_allocation && parsed.find('"') == std::string::npos) check_against_tokens(parsed);
  free(command_line);
  return 0;
}
