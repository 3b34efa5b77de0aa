// Inputs on which the reference library hangs, recurses without end, or reads or writes out
// of bounds: ours must answer with an error code (and stay inside the tree; the fuzz build's
// sanitizers watch that part). Only our library is called here.
#include <gtest/gtest.h>
#include <string.h>

#include "tests/fdt/dts_compiler.h"
#include "tests/fdt/tree_transcript.h"

namespace {

using Blob = std::vector<uint8_t>;

uint32_t get32(const uint8_t* p) { return (uint32_t(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3]; }
void put32(uint8_t* p, uint32_t v) { p[0] = uint8_t(v >> 24), p[1] = uint8_t(v >> 16), p[2] = uint8_t(v >> 8), p[3] = uint8_t(v); }

constexpr int NOTFOUND = -1, NOSPACE = -3, BADSTRUCTURE = -11, TRUNCATED = -8, BADVALUE = -15;

// A tree with one property in /chosen, in a roomy buffer.
struct Tree {
  TreeBuffer buffer{4096, 0};
  int chosen;
  uint8_t* property;  // the FDT_PROP tag of "p"
  Tree()
  {
    Blob blob = compile_dts("/dts-v1/; /memreserve/ 0x1000 0x1000; / { chosen { p = <1 2>; }; };");
    memcpy(buffer.data(), blob.data(), blob.size());
    chosen = our_library().path_offset(buffer.data(), "/chosen");
    property = buffer.data() + get32(buffer.data() + 8) + uint32_t(chosen) + 12;  // after "chosen\0"+pad
  }
  uint8_t* data() { return buffer.data(); }
};

// A property length that wraps the structure offset around to the property itself (or just
// behind it): a walk that trusted it would never end.
TEST(HostileInput, WrappingPropertyLengthIsABrokenStructure)
{
  for (uint32_t length : {0xfffffff4u, 0xfffffff8u, 0xfffffffcu, 0xffffffffu}) {
    Tree tree;
    ASSERT_EQ(get32(tree.property), 3u);
    put32(tree.property + 4, length);
    int size = 0;
    EXPECT_EQ(our_library().getprop(tree.data(), tree.chosen, "q", &size), nullptr);
    EXPECT_EQ(size, BADSTRUCTURE) << std::hex << length;
    int depth = 0, node = 0;
    for (int steps = 0; node >= 0 && steps < 100; ++steps) node = our_library().next_node(tree.data(), node, &depth);
    EXPECT_EQ(node, BADSTRUCTURE);
  }
}

TEST(HostileInput, ArgumentsWithoutMeaning)
{
  Tree tree;
  uint8_t value[4] = {1, 2, 3, 4};
  EXPECT_EQ(our_library().setprop(tree.data(), tree.chosen, "p", value, -1), BADVALUE);
  EXPECT_EQ(our_library().setprop(tree.data(), tree.chosen, "new", value, -4), BADVALUE);
  Tree opened;
  TreeBuffer copy(4096, 0);
  EXPECT_EQ(our_library().open_into(opened.data(), copy.data(), -1), NOSPACE);
  ASSERT_EQ(our_library().open_into(opened.data(), copy.data(), 4096), 0);
  EXPECT_EQ(our_library().del_mem_rsv(copy.data(), -1), NOTFOUND);
  EXPECT_EQ(our_library().num_mem_rsv(copy.data()), 1);
  EXPECT_EQ(our_library().create_empty_tree(copy.data(), -8), NOSPACE);
}

// A reservation map without its terminating entry: counting stops at the tree's end, and
// the operations that copy the map refuse the tree instead of copying a negative length.
TEST(HostileInput, UnterminatedReservationMap)
{
  Tree tree;
  uint8_t* fdt = tree.data();
  uint32_t rsv = get32(fdt + 16);
  for (uint32_t at = rsv; at < get32(fdt + 4); at += 16)
    if (at + 16 <= 4096) memset(fdt + at + 8, 0xee, 8);  // every size non-zero, to the end
  EXPECT_EQ(our_library().num_mem_rsv(fdt), TRUNCATED);
  TreeBuffer copy(8192, 0);
  EXPECT_EQ(our_library().open_into(fdt, copy.data(), 8192), TRUNCATED);
  EXPECT_EQ(our_library().pack(fdt), TRUNCATED);

  // A total size below one entry: nothing to count.
  Tree tiny;
  put32(tiny.data() + 4, 12);
  EXPECT_EQ(our_library().num_mem_rsv(tiny.data()), TRUNCATED);
}

}  // namespace
