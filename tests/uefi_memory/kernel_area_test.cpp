// The kernel-area reservation: 34 MiB taken, a 2 MiB-aligned kernel_base chosen, 32 MiB from
// kernel_base + 0x3000 kept, head and tail given back.
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/fake_uefi/fake_firmware.h"
#include "uefi_stub/memory/kernel_area.h"
#include "uefi_stub/text/console.h"

namespace {

// Runs reserve_kernel_area on fake memory maps and checks its four outputs, the pages it frees,
// what stays allocated and what it prints. Each row builds its own firmware, adds the free region
// and then calls outputs::reserve. The outputs start with four different marker values, so a
// failed call can be shown to have written none of them. On success the numbers are tied together
// through kernel_base: the kept area starts 0x3000 above it and the kernel destination 0x8000
// above it.
struct outputs {
  uint32_t kernel_destination = 0xdead0001;
  uint32_t image_size = 0xdead0002;
  uint32_t reserve_addr = 0xdead0003;
  uint32_t reserve_length = 0xdead0004;
  EFI_STATUS reserve() {
    return reserve_kernel_area(&kernel_destination, &image_size, &reserve_addr, &reserve_length);
  }
  bool untouched() const {
    return kernel_destination == 0xdead0001 && image_size == 0xdead0002 &&
           reserve_addr == 0xdead0003 && reserve_length == 0xdead0004;
  }
};

class KernelAreaTest : public ::testing::Test {};

struct placement_case {
  uint64_t block;           // start of the first free region, where the 34 MiB are taken
  uint64_t region_pages;
  uint32_t kernel_base;
  uint32_t head_pages;      // 0: no head is freed
  uint32_t tail_pages;
  bool notice;
};

TEST_F(KernelAreaTest, PlacementByTheBlocksOffsetFromATwoMegabyteBoundary) {
  // A block up to 0x3000 past a 2 MiB boundary keeps that boundary as kernel_base, since the kept
  // area still starts inside the block. At 0x40004000 that no longer holds, so the base moves up
  // to 0x40200000: the kept area starts at 0x40203000, leaving a head of 0x1ff pages, and ends at
  // 0x42203000, one page before the block's end at 0x42204000.
  const placement_case cases[] = {
      {0x40000000, 0x4000, 0x40000000, 3, 0x1fd, false},
      {0x40001000, 0x4000, 0x40000000, 2, 0x1fe, false},
      {0x40002000, 0x4000, 0x40000000, 1, 0x1ff, false},
      {0x40003000, 0x4000, 0x40000000, 0, 0x200, false},
      {0x40004000, 0x4000, 0x40200000, 0x1ff, 1, true},
      {0x401ff000, 0x4000, 0x40200000, 4, 0x1fc, true},
      {0x00000000, 0x4000, 0x00000000, 3, 0x1fd, false},
      {0x00001000, 0x4000, 0x00000000, 2, 0x1fe, false},
      // A block that ends exactly at 4 GiB.
      {0xfde00000, 0x2200, 0xfde00000, 3, 0x1fd, false},
  };
  for (const placement_case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << "block 0x" << c.block);
    fake_firmware firmware;
    firmware.add_region(EfiBootServicesData, 0x8000000, 0x100);  // listed first, clear of all
    firmware.add_region(EfiConventionalMemory, c.block, c.region_pages);
    outputs out;
    ASSERT_EQ(out.reserve(), EFI_SUCCESS);

    const uint32_t kept = c.kernel_base + 0x3000;
    EXPECT_EQ(out.kernel_destination, c.kernel_base + 0x8000);
    EXPECT_EQ(out.image_size, 0u);
    EXPECT_EQ(out.reserve_addr, kept);
    EXPECT_EQ(out.reserve_length, 0x2000000u);
    EXPECT_EQ(out.kernel_destination - out.reserve_addr, 0x5000u);
    // Checks the alignment from the output itself, independently of the table's kernel_base.
    EXPECT_EQ((out.kernel_destination - 0x8000) % 0x200000, 0u);

    // The calls after the allocation: the head (when there is one), then the tail.
    std::vector<page_call> frees;
    for (const page_call& call : firmware.page_calls) {
      if (call.kind == service::FreePages) frees.push_back(call);
    }
    // Head and tail share 0x2200 - 0x2000 = 0x200 pages. The head is at most 0x1ff, so there is
    // always a tail to free, while a block starting at 0x40003000 has no head.
    ASSERT_EQ(frees.size(), c.head_pages != 0 ? 2u : 1u);
    if (c.head_pages != 0) {
      EXPECT_EQ(frees[0].address, c.block);
      EXPECT_EQ(frees[0].pages, c.head_pages);
    }
    EXPECT_EQ(frees.back().address, uint64_t{kept} + 0x2000000);
    EXPECT_EQ(frees.back().pages, c.tail_pages);
    // Head, kept area and tail make up the 34 MiB.
    EXPECT_EQ(uint64_t{c.head_pages} + 0x2000 + c.tail_pages, 0x2200u);

    // What stays allocated is exactly the kept area.
    const std::vector<fake_region> allocated = firmware.allocated_regions();
    ASSERT_EQ(allocated.size(), 1u);
    EXPECT_EQ(allocated[0].start, kept);
    EXPECT_EQ(allocated[0].pages, 0x2000u);
    EXPECT_EQ(allocated[0].type, EfiLoaderData);
    EXPECT_TRUE(firmware.pool.empty());

    char expected[128];
    std::snprintf(expected, sizeof expected,
                  "EFI stub: Free memory starts at 0x%x, setting kernel_base to 0x%x\n",
                  static_cast<unsigned>(c.block), c.kernel_base);
    // The notice belongs to a base that was moved up past the block's start. A base below the
    // start, as for 0x40001000, is not announced.
    EXPECT_EQ(firmware.console_lines(), c.notice ? expected : "");
  }
}

TEST_F(KernelAreaTest, MessagesFollowTheThreshold) {
  struct row {
    int32_t threshold;
    const char* expected;
  };
  // The block at 0x40004000 is one that triggers the notice, so the quiet row shows it being
  // suppressed. The debug line's addresses are 0x40200000 + 0x8000 and + 0x3000.
  const row rows[] = {
      {default_message_threshold,
       "EFI stub: Free memory starts at 0x40004000, setting kernel_base to 0x40200000\n"},
      {quiet_message_threshold, ""},
      {debug_message_threshold,
       "EFI stub: Free memory starts at 0x40004000, setting kernel_base to 0x40200000\n"
       "EFI stub: DEBUG: image addr == 0x40208000, reserve_addr == 0x40203000\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.threshold);
    fake_firmware firmware;
    firmware.add_region(EfiConventionalMemory, 0x40004000, 0x4000);
    message_threshold = r.threshold;
    outputs out;
    ASSERT_EQ(out.reserve(), EFI_SUCCESS);
    EXPECT_EQ(firmware.console_lines(), r.expected);
  }
}

TEST_F(KernelAreaTest, NoRoomIsReportedAndLeavesNothing) {
  struct row {
    const char* name;
    uint64_t pages;               // of the only free region
    service failing;
    EFI_STATUS answer;
    EFI_STATUS expected;
  };
  // service::count stands for no injected failure. The size query is expected to fail for want of
  // a buffer, so an answer of success is itself an error. A refused pool allocation passes its
  // status on, but a refused page allocation is reported as EFI_NOT_FOUND.
  const row rows[] = {
      {"34 MiB less a page", 0x21ff, service::count, EFI_SUCCESS, EFI_NOT_FOUND},
      {"map read refused", 0x4000, service::allocate_pool, EFI_OUT_OF_RESOURCES,
       EFI_OUT_OF_RESOURCES},
      {"size query answers success", 0x4000, service::GetMemoryMap, EFI_SUCCESS, EFI_LOAD_ERROR},
      {"allocation refused", 0x4000, service::AllocatePages, EFI_OUT_OF_RESOURCES, EFI_NOT_FOUND},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    fake_firmware firmware;
    firmware.add_region(EfiConventionalMemory, 0x40000000, r.pages);
    if (r.failing != service::count) firmware.fail(r.failing, 1, r.answer);
    outputs out;
    EXPECT_EQ(out.reserve(), r.expected);
    EXPECT_TRUE(out.untouched());
    EXPECT_TRUE(firmware.allocated_regions().empty());
    EXPECT_TRUE(firmware.pool.empty());
    EXPECT_EQ(firmware.console_lines(), "EFI stub: ERROR: Unable to allocate memory for uncompressed kernel.\n");
  }
}

// A release that the firmware refuses is not reported: those pages simply stay allocated.
TEST_F(KernelAreaTest, RefusedReleaseOfHeadOrTailIsIgnored) {
  // The head is freed first, so 1 refuses the head and 2 the tail. This block splits into 3,
  // 0x2000 and 0x1fd pages.
  for (unsigned refused : {1u, 2u}) {
    SCOPED_TRACE(refused);
    fake_firmware firmware;
    firmware.add_region(EfiConventionalMemory, 0x40000000, 0x4000);
    firmware.fail(service::FreePages, refused, EFI_DEVICE_ERROR);
    outputs out;
    EXPECT_EQ(out.reserve(), EFI_SUCCESS);
    EXPECT_EQ(out.reserve_addr, 0x40003000u);
    EXPECT_EQ(firmware.allocated_regions().size(), 1u);  // kept area and the refused fragment
    // The refused piece touches the kept area, so both show up as one region: 3 + 0x2000 = 0x2003
    // pages with the head, 0x2000 + 0x1fd = 0x21fd with the tail.
    EXPECT_EQ(firmware.allocated_regions()[0].pages, refused == 1 ? 0x2003u : 0x21fdu);
    EXPECT_EQ(firmware.console_lines(), "");
  }
}

}  // namespace
