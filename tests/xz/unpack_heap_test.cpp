// The unpack heap's rules: placement arithmetic in the image's 32-bit address space (also at
// its top, where the sums would wrap), and malloc/free sequences on a real host heap.
#include <gtest/gtest.h>

#include <memory>

#include "tests/xz/unpack_host_heap.h"

namespace {

struct placement_case {
  const char* name;
  uint32_t base, limit, next, size;
  bool granted;
  uint32_t block, next_after;
};

constexpr uint32_t B = 0x40346618;  // 8-byte aligned, as the stack top is
constexpr uint32_t L = B + 0x10000;
constexpr uint32_t top_base = 0xffff0000;  // a heap ending exactly at 4 GiB: its limit is 0

const placement_case placements[] = {
    {"empty_heap_zero_bytes", B, L, 0, 0, true, B, B},
    {"empty_heap_rounds_base_up", B + 1, L, 0, 4, true, B + 8, B + 12},
    {"after_five_bytes_next_block_8_later", B, L, B + 5, 5, true, B + 8, B + 13},
    {"end_at_limit_minus_one", B, L, 0, 0xffff, true, B, L - 1},
    {"end_at_limit_refused", B, L, 0, 0x10000, false, 0, L},
    {"end_past_limit_refused", B, L, B + 0x8000, 0x9000, false, 0, B + 0x11000},
    {"after_refusal_everything_refused", B, L, L, 0, false, 0, L},
    {"limit_zero_takes_up_to_the_top", top_base, 0, 0, 0xfffe, true, top_base, 0xfffffffe},
    {"limit_zero_last_byte_too", top_base, 0, 0, 0xffff, true, top_base, 0xffffffff},
    // These would wrap past 4 GiB: refused, and next stays at the top so nothing follows.
    {"end_wraps_refused", top_base, 0, 0, 0x10000, false, 0, 0xffffffff},
    {"huge_request_refused", B, L, 0, 0x7fffffff, false, 0, B + 0x7fffffff},
    {"huge_request_high_heap_wraps", top_base, 0, 0, 0x7fffffff, false, 0, 0xffffffff},
    {"rounding_wraps_refused", top_base, 0, 0xfffffffa, 0, false, 0, 0xffffffff},
    {"next_at_top_refused", top_base, 0, 0xffffffff, 0, false, 0, 0xffffffff},
    {"high_heap_below_top", 0xfffe0000, 0xffff0000, 0, 0x10000, false, 0, 0xffff0000},
};

TEST(UnpackHeap, PlacementRules) {
  for (const placement_case& c : placements) {
    SCOPED_TRACE(c.name);
    const heap_placement<uint32_t> p = place_heap_block<uint32_t>(c.base, c.limit, c.next, c.size);
    EXPECT_EQ(p.granted, c.granted);
    if (c.granted) EXPECT_EQ(p.block, c.block);
    EXPECT_EQ(p.next, c.next_after);
  }
}

class UnpackHeapCalls : public ::testing::Test {
 protected:
  void SetUp() override { heap->use(); }
  uintptr_t base() const { return unpack_heap_base; }
  static uintptr_t at(void* p) { return reinterpret_cast<uintptr_t>(p); }
  std::unique_ptr<host_heap> heap = std::make_unique<host_heap>();
};

TEST_F(UnpackHeapCalls, NegativeSizeChangesNothing) {
  ASSERT_NE(unpack_heap_malloc(16), nullptr);
  const uintptr_t next = unpack_heap_next;
  EXPECT_EQ(unpack_heap_malloc(-1), nullptr);
  EXPECT_EQ(unpack_heap_malloc(INT32_MIN), nullptr);
  EXPECT_EQ(unpack_heap_next, next);
  EXPECT_EQ(unpack_heap_live_blocks, 1);
}

TEST_F(UnpackHeapCalls, BlocksFollowEachOtherEightByteAligned) {
  void* a = unpack_heap_malloc(5);
  void* b = unpack_heap_malloc(5);
  EXPECT_EQ(at(a), base());
  EXPECT_EQ(at(b), base() + 8);
  EXPECT_EQ(unpack_heap_live_blocks, 2);
}

TEST_F(UnpackHeapCalls, LastReleaseRewindsTheHeap) {
  void* a = unpack_heap_malloc(100);
  void* b = unpack_heap_malloc(100);
  unpack_heap_free(a);
  // One block still lives: the next one goes behind it.
  EXPECT_EQ(at(unpack_heap_malloc(1)), at(b) + 104);
  unpack_heap_free(b);
  unpack_heap_free(b);
  EXPECT_EQ(unpack_heap_live_blocks, 0);
  EXPECT_EQ(unpack_heap_next, base());
  EXPECT_EQ(at(unpack_heap_malloc(1)), base());
}

TEST_F(UnpackHeapCalls, ReleasingNullIsNoRelease) {
  void* a = unpack_heap_malloc(32);
  unpack_heap_free(nullptr);
  EXPECT_EQ(unpack_heap_live_blocks, 1);
  // The live block is not handed out again.
  EXPECT_EQ(at(unpack_heap_malloc(8)), at(a) + 32);
}

TEST_F(UnpackHeapCalls, RefusalHoldsUntilTheHeapIsRewound) {
  void* a = unpack_heap_malloc(0x8000);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(unpack_heap_malloc(0x8000), nullptr);  // would end exactly at the limit
  EXPECT_EQ(unpack_heap_malloc(0), nullptr);       // next now lies past the limit
  EXPECT_EQ(unpack_heap_live_blocks, 1);
  unpack_heap_free(a);
  EXPECT_EQ(at(unpack_heap_malloc(0xffff)), base());
}

}  // namespace
