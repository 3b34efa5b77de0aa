// Image memory protection: the protocol calls for an executable and a non-executable
// region, the page attributes they leave, and how each refusal ends the operation.
#include "uefi_stub/memory/memory_protection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/fake_uefi/fake_firmware.h"
#include "tests/fake_uefi/memory_attributes.h"

namespace {

// Drives apply_image_memory_protection over a fake attribute protocol that logs its calls and
// keeps attributes per page. The expected sequence is a query over the whole region, read-only for
// the code, and then one call that depends on the query: execute protection is cleared on the code
// if the region had it, or set on the data if it did not. A refusal ends the sequence with one
// warning and leaves earlier changes in place. The log is flattened to a string, so a case can
// spell out its sequence and compare it in one step.
constexpr uint32_t base = 0x48000000;
constexpr uint32_t code_size = 0x6000;
// The first 6 of these 10 pages are code, which leaves 4 data pages starting at 0x48006000.
constexpr uint32_t region_size = 0xa000;

std::string calls_text(const std::vector<attribute_call>& calls) {
  std::string text;
  // Three 64-bit values take at most 16 hex digits each, so a call needs at most 53 characters and
  // the terminator.
  char line[96];
  for (const auto& call : calls) {
    snprintf(line, sizeof line, "%c %llx+%llx %llx;", call.kind,
             static_cast<unsigned long long>(call.base),
             static_cast<unsigned long long>(call.length),
             static_cast<unsigned long long>(call.attributes));
    text += line;
  }
  return text;
}

TEST(MemoryProtection, CallsAndResultingAttributes) {
  // The last number is the attribute mask in hex: 20000 is EFI_MEMORY_RO and 4000 is
  // EFI_MEMORY_XP. A query passes no mask and shows 0.
  const std::string get = "g 48000000+a000 0;";
  const std::string code_ro = "s 48000000+6000 20000;";
  const std::string code_exec = "c 48000000+6000 4000;";
  const std::string data_xp = "s 48006000+4000 4000;";
  // The protocol call that is refused, and which of its kind it is (0: none).
  struct refusal {
    service kind;
    unsigned nth;
  };
  // Making the code read-only is the first set call. A second one happens only when the region
  // started out executable, so second_set must be paired with attributes_before lacking
  // EFI_MEMORY_XP, and first_clear with a region that has it.
  constexpr refusal none{service::count, 0}, query{service::GetMemoryAttributes, 1},
      first_set{service::SetMemoryAttributes, 1}, second_set{service::SetMemoryAttributes, 2},
      first_clear{service::ClearMemoryAttributes, 1};
  struct {
    const char* name;
    UINT64 attributes_before;  // of the whole region
    refusal refused;
    std::string calls;
    UINT64 code_after, data_after;
    std::string message;
  } cases[] = {
      {"region was not executable", EFI_MEMORY_XP, none, get + code_ro + code_exec, EFI_MEMORY_RO,
       EFI_MEMORY_XP, ""},
      {"region was executable", 0, none, get + code_ro + data_xp, EFI_MEMORY_RO, EFI_MEMORY_XP,
       ""},
      {"other attributes stay", EFI_MEMORY_WB | EFI_MEMORY_XP, none, get + code_ro + code_exec,
       EFI_MEMORY_WB | EFI_MEMORY_RO, EFI_MEMORY_WB | EFI_MEMORY_XP, ""},
      {"query refused", 0, query, get, 0, 0,
       "EFI stub: WARNING: Failed to retrieve memory attributes for image region: 0x80000007\n"},
      {"read-only refused", EFI_MEMORY_XP, first_set, get + code_ro, EFI_MEMORY_XP, EFI_MEMORY_XP,
       "EFI stub: WARNING: Failed to remap code region read-only\n"},
      {"executable refused: code stays read-only", EFI_MEMORY_XP, first_clear,
       get + code_ro + code_exec, EFI_MEMORY_RO | EFI_MEMORY_XP, EFI_MEMORY_XP,
       "EFI stub: WARNING: Failed to remap code region executable\n"},
      {"non-executable refused", 0, second_set, get + code_ro + data_xp, EFI_MEMORY_RO, 0,
       "EFI stub: WARNING: Failed to remap data region non-executable\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_firmware firmware;
    fake_memory_attributes& memory = add_memory_attributes(firmware);
    memory.set_range(base, region_size, c.attributes_before);
    // An nth of 0 arms nothing, so the kind stored in none is not used. Refusals are always
    // EFI_DEVICE_ERROR, which is why the query warning ends in 0x80000007.
    if (c.refused.nth != 0) firmware.fail(c.refused.kind, c.refused.nth, EFI_DEVICE_ERROR);
    apply_image_memory_protection(base, region_size, code_size);
    EXPECT_EQ(calls_text(memory.calls), c.calls);
    // Checking page by page catches a range that is one page too long or too short on either side
    // of the boundary at 0x48006000.
    for (uint32_t page = base; page < base + code_size; page += 0x1000) {
      EXPECT_EQ(memory.attributes_at(page), c.code_after) << std::hex << page;
    }
    for (uint32_t page = base + code_size; page < base + region_size; page += 0x1000) {
      EXPECT_EQ(memory.attributes_at(page), c.data_after) << std::hex << page;
    }
    EXPECT_EQ(firmware.console_lines(), c.message);
  }
}

// All code, no data: the data call still goes out, with a length of 0, which the protocol
// refuses.
TEST(MemoryProtection, CodeFillingTheRegionStillAsksForTheDataPart) {
  fake_firmware firmware;
  fake_memory_attributes& memory = add_memory_attributes(firmware);
  // No attributes were set beforehand, so the region counts as executable and the data call is
  // chosen. It starts at 0x48000000 + 0xa000 = 0x4800a000, and its length is region size minus
  // code size, here 0.
  apply_image_memory_protection(base, region_size, region_size);
  EXPECT_EQ(calls_text(memory.calls), "g 48000000+a000 0;s 48000000+a000 20000;s 4800a000+0 4000;");
  EXPECT_EQ(firmware.console_lines(),
            "EFI stub: WARNING: Failed to remap data region non-executable\n");
}

// Addresses at the top of the 32-bit space reach the protocol zero-extended.
TEST(MemoryProtection, HighAddressesAreZeroExtended) {
  fake_firmware firmware;
  fake_memory_attributes& memory = add_memory_attributes(firmware);
  // The region ends exactly at 4 GiB, so its end would wrap to 0 in 32 bits, while the data start
  // 0xfff80000 still fits. A sign-extended base would print as fffffffffff00000.
  apply_image_memory_protection(0xfff00000, 0x100000, 0x80000);
  EXPECT_EQ(calls_text(memory.calls),
            "g fff00000+100000 0;s fff00000+80000 20000;s fff80000+80000 4000;");
}

TEST(MemoryProtection, WithoutTheProtocolNothingHappens) {
  fake_firmware firmware;
  // With no attribute protocol added, the call has to return without a console message or a pool
  // request.
  apply_image_memory_protection(base, region_size, code_size);
  EXPECT_TRUE(firmware.console_chunks.empty());
  EXPECT_TRUE(firmware.pool_requests.empty());
}

}  // namespace
