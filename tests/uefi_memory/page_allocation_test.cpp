// Page allocation below a ceiling, release by byte size, first-fit allocation from the
// memory map, and the copy of an image into new pages.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/fake_uefi/fake_firmware.h"
#include "uefi_stub/memory/memory_map.h"
#include "uefi_stub/memory/page_allocation.h"
#include "uefi_stub/text/console.h"

namespace {

class PageAllocationTest : public ::testing::Test {
 protected:
  // Needs at least one recorded call. The reference points into a vector, so take it anew after
  // each further page call, which may move the storage.
  const page_call& last_page_call() {
    EXPECT_FALSE(firmware_.page_calls.empty());
    return firmware_.page_calls.back();
  }

  fake_firmware firmware_;
};

TEST_F(PageAllocationTest, PagesBelowAskForWholePagesUnderTheLastWholePageAtMax) {
  struct row {
    uint32_t size;
    uint32_t max;
    uint64_t pages;
    uint64_t highest;
  };
  // The ceiling passed on is max + 1 rounded down to a page, minus 1. For 0x50000ffe that is
  // 0x50000fff, then 0x50000000, then 0x4fffffff. The size 0xfffff001 needs exactly 0x100000
  // pages, while adding 4095 to it in 32 bits would wrap to 0.
  const row rows[] = {
      {1, 0xffffffff, 1, 0xffffffff},           // max + 1 wraps: the whole 32-bit range
      {4096, 0xffffffff, 1, 0xffffffff},
      {4097, 0xffffffff, 2, 0xffffffff},
      {0xfffff001, 0xffffffff, 0x100000, 0xffffffff},  // no wrap of the rounded size
      {4096, 0x4fffffff, 1, 0x4fffffff},        // the last byte of a page: used unchanged
      {4096, 0x50000000, 1, 0x4fffffff},        // inside a page: that page does not count
      {4096, 0x50000ffe, 1, 0x4fffffff},
      {4096, 0x00000fff, 1, 0x00000fff},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(::testing::Message() << "size " << r.size << " max " << std::hex << r.max);
    uint32_t address = 0;
    // The status is ignored because there is no memory to give; only the recorded request matters.
    alloc_pages_below(r.size, &address, r.max);
    const page_call& call = last_page_call();
    EXPECT_EQ(call.type, AllocateMaxAddress);
    EXPECT_EQ(call.memory_type, EfiLoaderData);
    EXPECT_EQ(call.pages, r.pages);
    EXPECT_EQ(call.address, r.highest);
  }
}

TEST_F(PageAllocationTest, PagesBelowGivesTheFirmwaresPlaceOrItsRefusal) {
  firmware_.add_region(EfiConventionalMemory, 0x40000000, 0x1000);
  firmware_.add_region(EfiConventionalMemory, 0x80000000, 0x1000);
  uint32_t address = 0;
  ASSERT_EQ(alloc_pages_below(0x2000, &address, 0x50000000), EFI_SUCCESS);
  EXPECT_EQ(address, 0x40ffe000u);  // the fake takes the highest fit below the ceiling
  ASSERT_EQ(firmware_.allocated_regions().size(), 1u);
  EXPECT_EQ(firmware_.allocated_regions()[0].start, 0x40ffe000u);
  EXPECT_EQ(firmware_.allocated_regions()[0].type, EfiLoaderData);

  // No room below the ceiling: the firmware's shortage is passed on.
  address = 0xdeadbeef;
  EXPECT_EQ(alloc_pages_below(0x2000, &address, 0x3fffffff), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(address, 0xdeadbeefu);
  firmware_.fail(service::AllocatePages, 1, 1);  // a warning is a failure as well
  EXPECT_EQ(alloc_pages_below(0x2000, &address, 0xffffffff), 1u);
  EXPECT_EQ(address, 0xdeadbeefu);
}

// A max below 4095 has no whole page under it; the 32-bit formula would wrap to 4 GiB - 1
// and let the firmware place the pages anywhere.
TEST_F(PageAllocationTest, PagesBelowACeilingInsideTheFirstPageAreNotFound) {
  // Page 0 is free here, so the refusal cannot come from a lack of memory.
  firmware_.add_region(EfiConventionalMemory, 0, 0x1000);
  // For 0xffe, max + 1 rounds down to 0, and subtracting 1 would wrap to 0xffffffff. 0xfff is the
  // lowest ceiling with a whole page under it.
  for (uint32_t max : {0u, 1u, 0x800u, 0xffeu}) {
    uint32_t address = 0x1234;
    EXPECT_EQ(alloc_pages_below(1, &address, max), EFI_NOT_FOUND);
    EXPECT_EQ(address, 0x1234u);
  }
  EXPECT_EQ(firmware_.calls(service::AllocatePages), 0u);
}

TEST_F(PageAllocationTest, FreeBySizeFreesTheWholePagesThatHoldIt) {
  struct row {
    uint32_t size;
    uint64_t pages;
  };
  const row rows[] = {{1, 1}, {4096, 1}, {4097, 2}, {0x2000000, 0x2000}, {0xffffffff, 0x100000}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.size);
    // Nothing was allocated at this address, so the firmware refuses; the test looks only at the
    // page count it was asked to free.
    free_pages_of_size(r.size, 0x40003000);
    const page_call& call = last_page_call();
    EXPECT_EQ(call.kind, service::FreePages);
    EXPECT_EQ(call.address, 0x40003000u);
    EXPECT_EQ(call.pages, r.pages);
  }
  const size_t calls = firmware_.page_calls.size();
  // A size of 0 covers no page and must not reach the firmware.
  free_pages_of_size(0, 0x40003000);
  EXPECT_EQ(firmware_.page_calls.size(), calls);
}

TEST_F(PageAllocationTest, FreeBySizeGivesBackWhatPagesBelowTook) {
  firmware_.add_region(EfiConventionalMemory, 0x40000000, 0x1000);
  uint32_t address = 0;
  // 5000 bytes take two pages. Release has to round the same way, or one page would stay
  // allocated.
  ASSERT_EQ(alloc_pages_below(5000, &address, 0xffffffff), EFI_SUCCESS);
  free_pages_of_size(5000, address);
  EXPECT_EQ(last_page_call().status, EFI_SUCCESS);
  EXPECT_TRUE(firmware_.allocated_regions().empty());
}

// One memory map per row; the result is the first place in map order where the block fits.
struct lowest_case {
  const char* name;
  // Becomes the firmware's region list as it stands, so its order is the order of the walk.
  std::vector<fake_region> map;
  uint32_t size;
  uint32_t align;
  uint32_t min;
  EFI_STATUS expected;
  // Compared only when success is expected; the 0 in the failing rows has no meaning.
  uint32_t address;
};

// Marked as not allocated, since the fake hands out only conventional memory that is still free.
fake_region conventional(uint64_t start, uint64_t pages, uint64_t attribute = EFI_MEMORY_WB) {
  return fake_region{EfiConventionalMemory, start, pages, attribute, false};
}

TEST_F(PageAllocationTest, LowestPagesTakeTheFirstFitInMapOrder) {
  const lowest_case cases[] = {
      {"map order, not address order",
       {conventional(0x80000000, 0x100), conventional(0x40000000, 0x100)},
       0x10000, 0x1000, 0, EFI_SUCCESS, 0x80000000},
      {"size rounded up to pages",
       {conventional(0x40000000, 1), conventional(0x50000000, 2)},
       0x1001, 0x1000, 0, EFI_SUCCESS, 0x50000000},
      {"align 0 means 4096", {conventional(0x40001000, 0x10)}, 0x1000, 0, 0, EFI_SUCCESS,
       0x40001000},
      {"align 16 means 4096", {conventional(0x40001000, 0x10)}, 0x1000, 16, 0, EFI_SUCCESS,
       0x40001000},
      {"start rounded up to the alignment", {conventional(0x40001000, 0x400)}, 0x1000,
       0x200000, 0, EFI_SUCCESS, 0x40200000},
      {"lost to the alignment",
       {conventional(0x40001000, 0x1ff), conventional(0x60000000, 0x200)},
       0x1000, 0x200000, 0, EFI_SUCCESS, 0x60000000},
      {"min inside a region", {conventional(0x40000000, 0x100)}, 0x1000, 0x1000, 0x40010800,
       EFI_SUCCESS, 0x40011000},
      {"lost to min",
       {conventional(0x40000000, 0x100), conventional(0x50000000, 0x100)},
       0x10000, 0x1000, 0x400f8000, EFI_SUCCESS, 0x50000000},
      {"exact fit", {conventional(0x40000000, 0x10)}, 0x10000, 0x1000, 0, EFI_SUCCESS,
       0x40000000},
      {"one page short", {conventional(0x40000000, 0x10)}, 0x10001, 0x1000, 0, EFI_NOT_FOUND, 0},
      {"other types are never taken",
       {fake_region{EfiBootServicesData, 0x40000000, 0x10000, EFI_MEMORY_WB, false},
        fake_region{EfiLoaderData, 0x50000000, 0x10000, EFI_MEMORY_WB, false},
        conventional(0x60000000, 0x10)},
       0x10000, 0x1000, 0, EFI_SUCCESS, 0x60000000},
      {"hot-pluggable memory is never taken",
       {conventional(0x40000000, 0x10000, EFI_MEMORY_WB | EFI_MEMORY_HOT_PLUGGABLE),
        conventional(0x60000000, 0x10)},
       0x10000, 0x1000, 0, EFI_SUCCESS, 0x60000000},
      {"page 0 is a place like any other", {conventional(0, 0x10)}, 0x1000, 0x1000, 0,
       EFI_SUCCESS, 0},
      {"a block ending at 4 GiB still fits", {conventional(0xffff0000, 0x10)}, 0x10000,
       0x1000, 0, EFI_SUCCESS, 0xffff0000},
      {"a block crossing 4 GiB is passed over",
       {conventional(0xffff0000, 0x100), conventional(0x40000000, 0x100)},
       0x11000, 0x1000, 0, EFI_SUCCESS, 0x40000000},
      {"memory above 4 GiB is passed over",
       {conventional(0x100000000, 0x10000), conventional(0x40000000, 0x100)},
       0x10000, 0x1000, 0, EFI_SUCCESS, 0x40000000},
      {"a page count beyond 64 bits of bytes does not wrap",
       {conventional(0x40000000, uint64_t{1} << 52)},
       0x10000, 0x1000, 0, EFI_SUCCESS, 0x40000000},
      {"nothing fits", {conventional(0x40000000, 0x10)}, 0x100000, 0x1000, 0, EFI_NOT_FOUND, 0},
  };
  for (const lowest_case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_firmware firmware;
    firmware.regions = c.map;
    uint32_t address = 0xdeadbeef;
    EXPECT_EQ(alloc_lowest_pages(c.size, c.align, &address, c.min), c.expected);
    EXPECT_TRUE(firmware.pool.empty());  // the private map is freed either way
    EXPECT_EQ(firmware.bad_frees, 0u);
    const std::vector<fake_region> allocated = firmware.allocated_regions();
    if (c.expected == EFI_SUCCESS) {
      EXPECT_EQ(address, c.address);
      ASSERT_EQ(allocated.size(), 1u);
      EXPECT_EQ(allocated[0].start, c.address);
      EXPECT_EQ(allocated[0].pages, pages_for_bytes(c.size));
      EXPECT_EQ(allocated[0].type, EfiLoaderData);
    } else {
      EXPECT_EQ(address, 0xdeadbeefu);
      EXPECT_TRUE(allocated.empty());
    }
  }
}

TEST_F(PageAllocationTest, LowestPagesMoveOnWhenTheFirmwareRefusesAPlace) {
  firmware_.add_region(EfiConventionalMemory, 0x40000000, 0x100);
  firmware_.add_region(EfiConventionalMemory, 0x50000000, 0x100);
  firmware_.add_region(EfiConventionalMemory, 0x60000000, 0x100);
  firmware_.fail(service::AllocatePages, 1, EFI_NOT_FOUND);
  firmware_.fail(service::AllocatePages, 2, 1);
  uint32_t address = 0;
  EXPECT_EQ(alloc_lowest_pages(0x1000, 0x1000, &address, 0), EFI_SUCCESS);
  EXPECT_EQ(address, 0x60000000u);
  EXPECT_TRUE(firmware_.pool.empty());
}

TEST_F(PageAllocationTest, LowestPagesAllRefusedIsNotFound) {
  firmware_.add_region(EfiConventionalMemory, 0x40000000, 0x100);
  firmware_.fail(service::AllocatePages, 1, EFI_OUT_OF_RESOURCES);
  uint32_t address = 0x77;
  EXPECT_EQ(alloc_lowest_pages(0x1000, 0x1000, &address, 0), EFI_NOT_FOUND);
  EXPECT_EQ(address, 0x77u);
  EXPECT_TRUE(firmware_.pool.empty());
}

TEST_F(PageAllocationTest, LowestPagesPassOnAFailedMapRead) {
  firmware_.add_region(EfiConventionalMemory, 0x40000000, 0x100);
  firmware_.fail(service::allocate_pool, 1, EFI_OUT_OF_RESOURCES);
  uint32_t address = 0;
  EXPECT_EQ(alloc_lowest_pages(0x1000, 0x1000, &address, 0), EFI_OUT_OF_RESOURCES);
  firmware_.fail(service::GetMemoryMap, 1, EFI_SUCCESS);  // the next size query
  EXPECT_EQ(alloc_lowest_pages(0x1000, 0x1000, &address, 0), EFI_LOAD_ERROR);
  EXPECT_EQ(firmware_.calls(service::AllocatePages), 0u);
  EXPECT_TRUE(firmware_.pool.empty());
}

// With an alignment that is not a power of two the rounding would give unaligned blocks.
TEST_F(PageAllocationTest, LowestPagesRefuseAnAlignmentThatIsNoPowerOfTwo) {
  firmware_.add_region(EfiConventionalMemory, 0x40001000, 0x10000);
  uint32_t address = 0;
  EXPECT_EQ(alloc_lowest_pages(0x1000, 0x3000, &address, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(alloc_lowest_pages(0x1000, 0x80001000, &address, 0), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(firmware_.trace_texts().empty());
}

// The walk steps by the firmware's DescriptorSize: with the declared 40 or a wider 64 the
// same descriptor is found.
TEST_F(PageAllocationTest, LowestPagesWalkByTheFirmwaresStride) {
  for (UINTN descriptor_size : {40u, 48u, 64u}) {
    SCOPED_TRACE(descriptor_size);
    fake_firmware firmware;
    firmware.descriptor_size = descriptor_size;
    firmware.add_region(EfiBootServicesCode, 0x40000000, 0x10);
    firmware.add_region(EfiReservedMemoryType, 0x40010000, 0x10);
    firmware.add_region(EfiConventionalMemory, 0x40020000, 0x10);
    uint32_t address = 0;
    EXPECT_EQ(alloc_lowest_pages(0x10000, 0x1000, &address, 0), EFI_SUCCESS);
    EXPECT_EQ(address, 0x40020000u);
  }
}

class CopyImageTest : public PageAllocationTest {
 protected:
  void SetUp() override {
    firmware_.add_ram(ram_window_base, 64u << 20);
    ASSERT_EQ(alloc_pages_below(image_size_, &image_, 0xffffffff), EFI_SUCCESS);
    auto* bytes = reinterpret_cast<uint8_t*>(uintptr_t{image_});
    for (uint32_t i = 0; i < image_size_; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
  }

  // Compares the image's bytes only, not the rest of a larger allocation. It relies on the old
  // pages still holding the image after the copy.
  bool copied_to(uint32_t address) {
    return std::memcmp(reinterpret_cast<void*>(uintptr_t{address}),
                       reinterpret_cast<void*>(uintptr_t{image_}), image_size_) == 0;
  }

  const uint32_t image_size_ = 0x3456;
  uint32_t image_ = 0;
};

TEST_F(CopyImageTest, ImageMovesToThePreferredAddressWhenGranted) {
  uint32_t address = image_;
  // The allocation size exceeds the image size, and the page count follows the allocation: 0x10000
  // bytes are 0x10 pages.
  ASSERT_EQ(copy_image_to_new_pages(&address, image_size_, 0x10000, 0x40100000, 0x1000, 0),
            EFI_SUCCESS);
  EXPECT_EQ(address, 0x40100000u);
  EXPECT_TRUE(copied_to(address));
  const page_call& call = last_page_call();
  EXPECT_EQ(call.type, AllocateAddress);
  EXPECT_EQ(call.pages, 0x10u);
  // The old pages stay allocated.
  EXPECT_EQ(firmware_.allocated_regions().size(), 2u);
}

TEST_F(CopyImageTest, RefusedPreferredAddressFallsBackToTheFirstFit) {
  uint32_t taken = 0;
  ASSERT_EQ(alloc_pages_below(0x1000, &taken, 0x40100fff), EFI_SUCCESS);
  ASSERT_EQ(taken, 0x40100000u);
  uint32_t address = image_;
  ASSERT_EQ(copy_image_to_new_pages(&address, image_size_, 0x10000, 0x40100000, 0x200000,
                                    0x40000001),
            EFI_SUCCESS);
  EXPECT_EQ(address, 0x40200000u);  // the first 2 MiB boundary above min
  EXPECT_TRUE(copied_to(address));
  EXPECT_EQ(firmware_.console_lines(), "");  // the refusal itself is not reported
}

TEST_F(CopyImageTest, NoRoomAnywhereIsReported) {
  uint32_t address = image_;
  EXPECT_EQ(copy_image_to_new_pages(&address, image_size_, 0x10000000, 0x40100000, 0x1000, 0),
            EFI_NOT_FOUND);
  EXPECT_EQ(address, image_);
  EXPECT_EQ(firmware_.console_lines(),
            "EFI stub: ERROR: Failed to allocate usable memory for kernel.\n");
  EXPECT_EQ(firmware_.allocated_regions().size(), 1u);  // only the image itself
  EXPECT_TRUE(firmware_.pool.empty());
}

TEST_F(CopyImageTest, ArgumentsAreCheckedBeforeAnyCall) {
  struct row {
    bool null_address;
    uint32_t image_size;
    uint32_t allocation_size;
    EFI_STATUS expected;
  };
  const row rows[] = {
      {true, 0x1000, 0x1000, EFI_INVALID_PARAMETER},
      {false, 0, 0x1000, EFI_INVALID_PARAMETER},
      {false, 0x1001, 0x1000, EFI_INVALID_PARAMETER},
      {false, 0x1000, 0x1000, EFI_SUCCESS},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(::testing::Message() << r.null_address << " " << r.image_size);
    const size_t calls = firmware_.page_calls.size();
    uint32_t address = image_;
    EXPECT_EQ(copy_image_to_new_pages(r.null_address ? nullptr : &address, r.image_size,
                                      r.allocation_size, 0x40200000, 0x1000, 0),
              r.expected);
    if (r.expected != EFI_SUCCESS) {
      EXPECT_EQ(firmware_.page_calls.size(), calls);
      EXPECT_EQ(address, image_);
      EXPECT_EQ(firmware_.console_lines(), "");
    }
  }
}

}  // namespace
