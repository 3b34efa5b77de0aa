// The runtime virtual address assignment over hand-made maps.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/uefi_spine/spine_machine.h"
#include "uefi_stub/handover/virtual_map.h"
#include "uefi_stub/text/boot_options.h"

namespace {

constexpr uint64_t base = 0x20000000;
constexpr uint64_t runtime = EFI_MEMORY_RUNTIME;

// The last field is read by the placement test alone; the other tests leave it 0 and state their
// expectations themselves.
struct map_entry {
  uint64_t start;
  uint64_t pages;
  uint64_t attribute;
  uint64_t expected_virtual;  // what VirtualStart must read afterwards (0: not written)
};

// A map in the firmware's stride, with VirtualStart preset to a marker.
struct test_map {
  // The stride must be at least one descriptor. The default leaves a tail after each one filled
  // with 0xee, which shows whether a copy took the whole stride or just the descriptor.
  explicit test_map(const std::vector<map_entry>& entries, uint32_t stride = 48)
      : stride(stride), bytes(entries.size() * stride, 0xee) {
    for (size_t i = 0; i < entries.size(); ++i) {
      EFI_MEMORY_DESCRIPTOR d{};
      d.Type = EfiRuntimeServicesData;
      d.PhysicalStart = entries[i].start;
      // Starts at 0, so an entry that the code under test leaves alone still reads 0 afterwards.
      d.VirtualStart = 0;
      d.NumberOfPages = entries[i].pages;
      d.Attribute = entries[i].attribute;
      std::memcpy(bytes.data() + i * stride, &d, sizeof d);
    }
  }
  EFI_MEMORY_DESCRIPTOR* descriptors() {
    return reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(bytes.data());
  }
  EFI_MEMORY_DESCRIPTOR at(size_t i) const {
    EFI_MEMORY_DESCRIPTOR d;
    std::memcpy(&d, bytes.data() + i * stride, sizeof d);
    return d;
  }
  uint32_t size() const { return bytes.size(); }
  uint32_t stride;
  std::vector<uint8_t> bytes;
};

struct assignment_case {
  const char* name;
  std::vector<map_entry> entries;
};

// Resets on both sides of a test because the options are globals: the novamap test sets
// opt_novamap and does not put it back itself.
class VirtualMap : public ::testing::Test {
 protected:
  void SetUp() override { reset_stub_state(); }
  void TearDown() override { reset_stub_state(); }
};

// The cases fix the placement rule. A region goes to the cursor rounded up to 64 KiB, plus its
// physical offset within a 64 KiB frame; the cursor then stands at its end. Rounding is to 2 MiB
// instead when the region starts on a 2 MiB boundary and has at least 512 pages. So after 16 pages
// the cursor is base + 0x10000: 511 pages go right there, 512 pages go to base + 0x200000.
TEST_F(VirtualMap, RegionsArePlacedInMapOrderFromTheBase) {
  const assignment_case cases[] = {
      {"2 MiB region on a 2 MiB boundary, then the cursor stands 2 MiB on",
       {{0x40000000, 512, runtime, base}, {0x50001000, 1, runtime, base + 0x200000 + 0x1000}}},
      {"one page 4 KiB above a 64 KiB boundary, then the cursor stands 8 KiB on",
       {{0x40011000, 1, runtime, base + 0x1000}, {0x50000000, 1, runtime, base + 0x10000}}},
      {"after 64 KiB, 511 pages on a 2 MiB boundary take the 64 KiB-rounded cursor",
       {{0x30000000, 16, runtime, base}, {0x40200000, 511, runtime, base + 0x10000}}},
      {"after 64 KiB, 512 pages on a 2 MiB boundary go to the next 2 MiB",
       {{0x30000000, 16, runtime, base},
        {0x40200000, 512, runtime, base + 0x200000},
        {0x50000000, 1, runtime, base + 0x400000}}},
      {"60 KiB into a frame, 16 pages, with the cursor inside the first 64 KiB",
       {{0x30000000, 1, runtime, base},
        {0x4000f000, 16, runtime, base + 0x10000 + 0xf000},
        {0x50000000, 1, runtime, base + 0x30000}}},  // cursor base + 0x2f000, rounded
      {"physically adjacent regions each get their own place",
       {{0x40000000, 1, runtime, base}, {0x40001000, 1, runtime, base + 0x10000 + 0x1000}}},
      {"regions without the runtime bit are left alone and take no room",
       {{0x40000000, 100, EFI_MEMORY_WB, 0}, {0x40200000, 1, runtime, base}}},
      {"virtual order follows the map, not the physical order",
       {{0x60000000, 1, runtime, base}, {0x40000000, 1, runtime, base + 0x10000}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_map map(c.entries);
    std::vector<uint8_t> copies(map.size(), 0);
    // No case has 99 runtime regions, so a count that was never written fails the comparison
    // below.
    uint32_t count = 99;
    EXPECT_TRUE(assign_runtime_virtual_addresses(map.descriptors(), map.size(), map.stride,
                                                 copies.data(), copies.size(), &count));
    // Copies are packed, so their index runs apart from i: with a plain region first, map entry 1
    // is copy 0.
    uint32_t runtime_entries = 0;
    for (size_t i = 0; i < c.entries.size(); ++i) {
      EXPECT_EQ(map.at(i).VirtualStart, c.entries[i].expected_virtual) << "entry " << i;
      if (c.entries[i].attribute & runtime) {
        // Copied whole, stride and all, in map order, with the new VirtualStart.
        EXPECT_EQ(std::memcmp(copies.data() + runtime_entries * map.stride,
                              map.bytes.data() + i * map.stride, map.stride),
                  0)
            << "copy of entry " << i;
        ++runtime_entries;
      }
    }
    EXPECT_EQ(count, runtime_entries);
  }
}

TEST_F(VirtualMap, EveryRunStartsAfresh) {
  test_map map({{0x40011000, 1, runtime, 0}, {0x50000000, 1, runtime, 0}});
  std::vector<uint8_t> copies(map.size());
  uint32_t count = 0;
  // The second run meets a map that is already filled in. A cursor kept from the first would stand
  // at base + 0x11000 and put entry 0 at base + 0x21000 instead of base + 0x1000.
  for (int run = 0; run < 2; ++run) {
    ASSERT_TRUE(assign_runtime_virtual_addresses(map.descriptors(), map.size(), map.stride,
                                                 copies.data(), copies.size(), &count));
    EXPECT_EQ(map.at(0).VirtualStart, base + 0x1000);
    EXPECT_EQ(map.at(1).VirtualStart, base + 0x10000);
    EXPECT_EQ(count, 2u);
  }
}

TEST_F(VirtualMap, NovamapKeepsPhysicalAddressesAndCopiesNothing) {
  opt_novamap = 1;
  test_map map({{0x40011000, 1, runtime, 0}, {0x40200000, 512, runtime, 0}});
  uint32_t count = 99;
  // A null buffer with no room is enough here, since nothing is copied and that still counts as
  // success.
  EXPECT_TRUE(
      assign_runtime_virtual_addresses(map.descriptors(), map.size(), map.stride, nullptr, 0,
                                       &count));
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(map.at(0).VirtualStart, 0x40011000u);
  // Without the option this region would go to base + 0x200000.
  EXPECT_EQ(map.at(1).VirtualStart, 0x40200000u);
}

TEST_F(VirtualMap, MapsWithoutRuntimeRegionsOrWithoutRoomForThem) {
  test_map plain({{0x40000000, 1, EFI_MEMORY_WB, 0}});
  uint32_t count = 99;
  EXPECT_TRUE(assign_runtime_virtual_addresses(plain.descriptors(), plain.size(), plain.stride,
                                               nullptr, 0, &count));
  EXPECT_EQ(count, 0u);

  // Room for one copy of three: the two that do not fit are reported, none is written past.
  test_map crowded({{0x40000000, 1, runtime, 0}, {0x50000000, 1, runtime, 0},
                    {0x60000000, 1, runtime, 0}});
  // Eight zero bytes lie behind the single copy allowed; the call is told of 48 bytes, not 56. A
  // second copy would start with its non-zero memory type, so the first spare byte shows an
  // overrun.
  std::vector<uint8_t> room(crowded.stride + 8, 0);
  EXPECT_FALSE(assign_runtime_virtual_addresses(crowded.descriptors(), crowded.size(),
                                                crowded.stride, room.data(),
                                                crowded.stride, &count));
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(room[crowded.stride], 0);
  // The map itself still carries the whole assignment.
  EXPECT_EQ(crowded.at(2).VirtualStart, base + 0x20000);
}

TEST_F(VirtualMap, FailedMapCallMarksOnlyRuntimeRegions) {
  test_map map({{0x40000000, 1, runtime, 0}, {0x50000000, 1, EFI_MEMORY_WB, 0}});
  clear_runtime_virtual_addresses(map.descriptors(), map.size(), map.stride);
  // Both addresses start at 0, so all ones here and 0 below show that the mark went to the runtime
  // entry alone.
  EXPECT_EQ(map.at(0).VirtualStart, ~uint64_t(0));
  EXPECT_EQ(map.at(1).VirtualStart, 0u);
}

TEST_F(VirtualMap, BufferIsSizedByTheSizeQuery) {
  spine_machine firmware;
  void* buffer = nullptr;
  uint32_t room = 0;
  ASSERT_EQ(alloc_runtime_descriptor_buffer(&buffer, &room), EFI_SUCCESS);
  ASSERT_EQ(firmware.pool.count(buffer), 1u);
  EXPECT_EQ(firmware.pool[buffer].type, EfiLoaderData);
  // The map as it stood at the query (the allocation itself may have changed it since).
  EXPECT_EQ(firmware.pool[buffer].size, room);
  // A lower bound, not an exact size: the machine has four fixed regions, and RAM adds at least
  // one descriptor more.
  EXPECT_GE(room, 4 * firmware.descriptor_size);

  // A size query that answers anything but EFI_BUFFER_TOO_SMALL allocates nothing.
  for (EFI_STATUS answer : {EFI_SUCCESS, EFI_DEVICE_ERROR}) {
    // Success is an error here as well, because a query without a buffer can only properly be told
    // that it is too small. Both answers become EFI_LOAD_ERROR.
    firmware.fail(service::GetMemoryMap, 1, answer);
    // The first buffer is still in the pool, so the test compares block counts instead of
    // expecting an empty pool.
    const size_t blocks = firmware.pool.size();
    EXPECT_EQ(alloc_runtime_descriptor_buffer(&buffer, &room), EFI_LOAD_ERROR);
    EXPECT_EQ(firmware.pool.size(), blocks);
  }
  // Unlike a failed query, a failed allocation reaches the caller with its own status.
  firmware.fail(service::allocate_pool, 1, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(alloc_runtime_descriptor_buffer(&buffer, &room),
            EFI_OUT_OF_RESOURCES);
}

}  // namespace
