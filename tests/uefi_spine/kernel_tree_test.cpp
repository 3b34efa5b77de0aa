// The device tree for the kernel, built from each source and read back with the reference
// library, and the sources it refuses (the hand-over end to end is in handover_test.cpp).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/uefi_spine/spine_machine.h"
#include "tests/uefi_spine/spine_steps.h"
#include "tests/uefi_spine/tree_helpers.h"
#include "uefi_stub/handover/cpu_checks.h"
#include "uefi_stub/handover/cpu_registers.h"
#include "uefi_stub/handover/kernel_tree.h"
#include "uefi_stub/memory/memory_map.h"
#include "uefi_stub/text/boot_options.h"

namespace {

// The memory map properties must still hold all ones after the build: eight bytes for the start
// address, four each for the size, descriptor size and descriptor version.
const std::vector<uint8_t> all_ones8(8, 0xff);
const std::vector<uint8_t> all_ones4(4, 0xff);

// Device tree values are big-endian, and the property holds 64 bits, so a 32-bit address gets four
// zero bytes in front: 0x40201000 becomes 00 00 00 00 40 20 10 00.
std::vector<uint8_t> be64(uint32_t address) {
  return {0, 0, 0, 0, uint8_t(address >> 24), uint8_t(address >> 16), uint8_t(address >> 8),
          uint8_t(address)};
}

// The cast drops the upper half of a host pointer. That loses nothing for memory the fake firmware
// maps, which it asks for in the low 2 GiB.
uint32_t address_of(const void* p) { return uint32_t(reinterpret_cast<uintptr_t>(p)); }
void* at(uint32_t address) { return reinterpret_cast<void*>(uintptr_t(address)); }

class KernelTree : public ::testing::Test {
 protected:
  // gtest makes a new fixture, and so a new firmware, for each test, but steps is not part of the
  // fixture and has to be cleared by hand.
  void SetUp() override {
    steps = {};
    tree = firmware.firmware_memory(new_tree_room);
  }
  spine_machine firmware;
  void* tree = nullptr;
};

TEST_F(KernelTree, BuiltTreesReadBack) {
  struct build_case {
    const char* name;
    std::vector<uint8_t> source;  // empty: no source
    const char* command_line;
    bool bootargs_present;
    std::string bootargs;
  };
  // The explicit lengths keep the terminating NUL, which is part of a string property: "quiet" is
  // five characters, so its value has six bytes. A plain literal would stop before the NUL and the
  // comparison would fail.
  const build_case cases[] = {
      {"generated from nothing", {}, "console=ttyAMA0", true, std::string("console=ttyAMA0\0", 16)},
      {"generated, empty command line: no bootargs", {}, "", false, ""},
      {"source with three reservations and bootargs, replaced", make_source_tree(3, "old args"),
       "root=/dev/vda", true, std::string("root=/dev/vda\0", 14)},
      {"source bootargs stay with an empty command line", make_source_tree(1, "old args"), "",
       true, std::string("old args\0", 9)},
      {"source without /chosen gets one", make_source_tree(0, nullptr, false), "quiet", true,
       std::string("quiet\0", 6)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases build into the same room. Spoiling its start keeps the header of the previous case
    // from passing as the result of this one.
    std::memset(tree, 0x5a, 64);
    // data() of an empty vector need not be null, so the case without a source passes nullptr
    // explicitly.
    const void* source = c.source.empty() ? nullptr : c.source.data();
    // A failed ASSERT leaves the whole test, not just this case; the reads below would otherwise
    // parse a tree that was never built.
    ASSERT_EQ(build_kernel_tree(tree, source, c.source.size(), c.command_line), EFI_SUCCESS);
    ASSERT_TRUE(tree_header_ok(tree));
    // Reservations of the source must not reach the kernel, even for the case that starts with
    // three.
    EXPECT_EQ(reservation_count(tree), 0);
    bool found = false;
    const std::vector<uint8_t> bootargs = read_property(tree, "/chosen", "bootargs", &found);
    EXPECT_EQ(found, c.bootargs_present);
    EXPECT_EQ(std::string(bootargs.begin(), bootargs.end()), c.bootargs);
    EXPECT_EQ(read_property(tree, "/chosen", "kavro,uefi-system-table"),
              be64(address_of(firmware.table)));
    EXPECT_EQ(read_property(tree, "/chosen", "kavro,uefi-mmap-start"), all_ones8);
    EXPECT_EQ(read_property(tree, "/chosen", "kavro,uefi-mmap-size"), all_ones4);
    EXPECT_EQ(read_property(tree, "/chosen", "kavro,uefi-mmap-desc-size"), all_ones4);
    EXPECT_EQ(read_property(tree, "/chosen", "kavro,uefi-mmap-desc-ver"), all_ones4);
    // A generated tree has no source to take the cell counts from, so the builder must set them;
    // two cells make a 64-bit address or size. With a source, its unrelated nodes and properties
    // must survive the rebuild.
    if (source == nullptr) {
      EXPECT_EQ(read_u32_property(tree, "/", "#address-cells"), 2u);
      EXPECT_EQ(read_u32_property(tree, "/", "#size-cells"), 2u);
    } else {
      EXPECT_EQ(read_string_property(tree, "/", "model"), std::string("source board\0", 13));
      bool memory = false;
      read_property(tree, "/memory@40000000", "device_type", &memory);
      EXPECT_TRUE(memory);
    }
    // Packed: the kernel is told the size of the contents, not of the room.
    EXPECT_LT(tree_totalsize(tree), 0x1000u);
  }
  // Checked once after the loop, so it covers the successful builds of all cases together.
  EXPECT_EQ(firmware.console_bytes(), "");
}

TEST_F(KernelTree, SourcesThatCannotBeUsed) {
  const std::vector<uint8_t> good = make_source_tree(0, "x");
  std::vector<uint8_t> bad_magic = good;
  // One flipped byte is enough, since the tree's magic number sits in its first four bytes.
  bad_magic[0] ^= 0xff;
  // A source bigger than the room: one property of 2 MiB + 64 KiB.
  const std::vector<uint8_t> huge = make_tree_with_blob(0x210000);
  // A null message means that only the status is checked.
  struct bad_case {
    const char* name;
    const std::vector<uint8_t>* source;
    uint32_t size;
    const char* message;
  };
  const bad_case cases[] = {
      {"bad magic", &bad_magic, uint32_t(bad_magic.size()), "Device Tree header not valid!"},
      {"file shorter than its totalsize", &good, uint32_t(good.size() - 1),
       "Truncated device tree! foo!"},
      {"larger than the room", &huge, 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The expected text is compared with the whole console output, so messages of the previous
    // case must go first.
    firmware.console_chunks.clear();
    // Every refusal returns the same status; where a message is given, it shows which check
    // refused the source.
    EXPECT_EQ(build_kernel_tree(tree, c.source->data(), c.size, "a"), EFI_LOAD_ERROR);
    if (c.message != nullptr) {
      EXPECT_EQ(firmware.console_bytes(), std::string("EFI stub: ERROR: ") + c.message + "\r\n");
    }
  }
}

}  // namespace
