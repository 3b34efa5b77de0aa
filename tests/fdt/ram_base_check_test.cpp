// The RAM-base check on trees made with dtc, run on our library and on the reference one.
#include <gtest/gtest.h>
#include <string.h>

#include "decompressor/ram_base_check.h"
#include "tests/fdt/dts_compiler.h"
#include "tests/fdt/tree_library.h"
#include "tests/fdt/tree_transcript.h"

namespace {

// One row of the table: the inside of a root node, a starting guess, and the address that
// choose_ram_base must return for them. The answer is a constant rather than the other library's
// result, so a mistake shared by both libraries still fails.
struct RamBaseCase {
  // More than a failure label: tree_for looks for "no cell counts" in this text to decide whether
  // to add default cell properties, so rewording the first row can change the tree it builds.
  const char* what;
  uint32_t guess;
  // Root properties must stand before subnodes here, because dtc rejects a property that follows a
  // node.
  const char* root_body;  // inside "/ { ... };"
  // Either the guess itself, or the start of usable memory rounded up to a multiple of 2 MiB.
  uint32_t expected;
};

// Goes in front of bodies that set no counts, so that one reg entry there is two words: an
// address, then a size.
constexpr const char* cells_1_1 = "#address-cells = <1>; #size-cells = <1>;";

// Ranges are half-open and their ends need more than 32 bits: memory at 0x40000000 with size <1 0>
// ends at 0x140000000 and so holds the guess 0xf8000000. A usable range clips memory first:
// 0x80100000..0xa0100000 cut by 0x70000000..0x90000000 leaves 0x80100000..0x90000000, whose base
// rounds up to 0x80200000. Rounding 0xfff00000 up would pass 4 GiB, so that row keeps its guess.
// UnusableTreesKeepTheGuess picks a row by index, so add new rows after that one or adjust the
// index.
const RamBaseCase cases[] = {
    // Cell counts.
    {"no cell counts: one address and one size cell", 0x78000000,
     "memory@80100000 { device_type = \"memory\"; reg = <0x80100000 0x100000>; };", 0x80200000},
    {"cell count shorter than a cell counts as 1", 0x78000000,
     "#address-cells = [02]; #size-cells = <1>; m { device_type = \"memory\"; reg = <0x80100000 0x100000>; };",
     0x80200000},
    {"three address cells refused", 0x78000000,
     "#address-cells = <3>; #size-cells = <1>; m { device_type = \"memory\"; reg = <0 0 0x80100000 0x100000>; };",
     0x78000000},
    {"three size cells refused", 0x78000000,
     "#address-cells = <1>; #size-cells = <3>; m { device_type = \"memory\"; reg = <0x80100000 0 0 0x100000>; };",
     0x78000000},
    {"zero size cells refused", 0x78000000,
     "#address-cells = <1>; #size-cells = <0>; m { device_type = \"memory\"; reg = <0x80100000>; };", 0x78000000},
    {"zero address and size cells refused", 0x78000000,
     "#address-cells = <0>; #size-cells = <0>; m { device_type = \"memory\"; reg = <0x80100000>; };", 0x78000000},

    // Without a usable range: the guess wins at the first entry that holds it.
    {"memory holding the guess", 0x80000000,
     "m { device_type = \"memory\"; reg = <0x80000000 0x20000000>; };", 0x80000000},
    {"lowest base rounded up to 2 MiB", 0x78000000,
     "a { device_type = \"memory\"; reg = <0x80100000 0x10000000>; };"
     "b { device_type = \"memory\"; reg = <0xc0000000 0x10000000>; };",
     0x80200000},
    {"a lower node before the one holding the guess does not matter", 0x80000000,
     "a { device_type = \"memory\"; reg = <0x70000000 0x08000000>; };"
     "b { device_type = \"memory\"; reg = <0x80000000 0x10000000>; };",
     0x80000000},
    {"guess at the end of a range is outside it", 0x90000000,
     "a { device_type = \"memory\"; reg = <0x80000000 0x10000000>; };", 0x80000000},
    {"lowest base already on 2 MiB stays", 0x10000000,
     "a { device_type = \"memory\"; reg = <0xc0000000 0x1000 0x80200000 0x1000>; };", 0x80200000},
    {"lowest base 0 gives 0", 0x80000000, "a { device_type = \"memory\"; reg = <0 0x1000>; };", 0},
    {"lowest base above the last 2 MiB boundary keeps the guess", 0x08000000,
     "a { device_type = \"memory\"; reg = <0xfff00000 0x1000>; };", 0x08000000},
    {"lowest base at the last 2 MiB boundary", 0x08000000,
     "a { device_type = \"memory\"; reg = <0xffe00000 0x1000>; };", 0xffe00000},

    // Entries.
    {"trailing bytes of reg ignored", 0x10000000,
     "a { device_type = \"memory\"; reg = <0x80100000 0x100000 0x1>; };", 0x80200000},
    {"entry of size 0 skipped", 0x80000000,
     "a { device_type = \"memory\"; reg = <0x80000000 0 0x90000000 0x1000>; };", 0x90000000},
    {"address above 4 GiB skipped", 0x40000000,
     "#address-cells = <2>; #size-cells = <2>;"
     "a { device_type = \"memory\"; reg = <1 0 0 0x1000  0 0x60000000 0 0x1000>; };",
     0x60000000},
    {"size above 4 GiB used whole", 0xf8000000,
     "#address-cells = <2>; #size-cells = <2>;"
     "a { device_type = \"memory\"; reg = <0 0x40000000 1 0  0 0x10000000 0 0x1000>; };",
     0xf8000000},
    {"two address cells, one size cell", 0x10000000,
     "#address-cells = <2>; #size-cells = <1>; a { device_type = \"memory\"; reg = <0 0x80400000 0x1000>; };",
     0x80400000},

    // Memory nodes.
    {"root node is a memory node", 0x70000000,
     "device_type = \"memory\"; reg = <0x60000000 0x1000>;", 0x60000000},
    {"nested memory node", 0x10000000,
     "soc { bus { deeper { m { device_type = \"memory\"; reg = <0x84000000 0x1000>; }; }; }; };", 0x84000000},
    {"other device types are no memory", 0x10000000,
     "a { device_type = \"memoryx\"; reg = <0x80000000 0x1000>; };"
     "b { device_type = \"cpu\"; reg = <0x90000000 0x1000>; };",
     0x10000000},
    {"device type without its NUL is no memory", 0x10000000,
     "a { device_type = [6d 65 6d 6f 72 79]; reg = <0x80000000 0x1000>; };", 0x10000000},
    {"memory node without ranges skipped", 0x10000000,
     "a { device_type = \"memory\"; }; b { device_type = \"memory\"; reg = <0x90000000 0x1000>; };", 0x90000000},
    {"usable-memory of a node wins over its reg", 0x10000000,
     "a { device_type = \"memory\"; kavro,usable-memory = <0x60100000 0x100000>; reg = <0x40000000 0x1000>; };",
     0x60200000},
    {"usable-memory shorter than an entry skips the node", 0x78000000,
     "a { device_type = \"memory\"; kavro,usable-memory = <0x60000000>; reg = <0x40000000 0x1000>; };", 0x78000000},

    // A usable range in "/chosen".
    {"usable range wins over memory holding the guess", 0x80000000,
     "chosen { kavro,usable-memory-range = <0x90000000 0x04000000>; };"
     "m { device_type = \"memory\"; reg = <0x80000000 0x20000000>; };",
     0x90000000},
    {"usable range clips the end", 0x80000000,
     "chosen { kavro,usable-memory-range = <0x70000000 0x20000000>; };"
     "m { device_type = \"memory\"; reg = <0x80100000 0x20000000>; };",
     0x80200000},
    {"usable range overlapping no memory keeps the guess", 0x80000000,
     "chosen { kavro,usable-memory-range = <0x10000000 0x1000>; };"
     "m { device_type = \"memory\"; reg = <0x80000000 0x20000000>; };",
     0x80000000},
    {"usable range touching the end of memory is empty", 0x80000000,
     "chosen { kavro,usable-memory-range = <0xa0000000 0x1000>; };"
     "m { device_type = \"memory\"; reg = <0x80000000 0x20000000>; };",
     0x80000000},
    {"usable range of size 0 keeps the guess", 0x80000000,
     "chosen { kavro,usable-memory-range = <0x90000000 0>; };"
     "m { device_type = \"memory\"; reg = <0x90000000 0x20000000>; };",
     0x80000000},
    {"usable range above 4 GiB keeps the guess", 0x80000000,
     "#address-cells = <2>; #size-cells = <2>;"
     "chosen { kavro,usable-memory-range = <1 0x90000000 0 0x1000>; };"
     "m { device_type = \"memory\"; reg = <0 0x90000000 0 0x20000000>; };",
     0x80000000},
    {"usable range shorter than an entry is no range", 0x80000000,
     "chosen { kavro,usable-memory-range = <0x90000000>; };"
     "m { device_type = \"memory\"; reg = <0x80000000 0x20000000>; };",
     0x80000000},
    {"only the first usable range counts", 0x80000000,
     "chosen { kavro,usable-memory-range = <0x90000000 0x1000 0x84000000 0x1000>; };"
     "m { device_type = \"memory\"; reg = <0x80000000 0x20000000>; };",
     0x90000000},
};

// Completes a row's body into full source and compiles it; when dtc fails, compile_dts has already
// failed the running test.
std::vector<uint8_t> tree_for(const RamBaseCase& c)
{
  std::string body = c.root_body;
  // Looking for "#address-cells" alone is enough because the rows that set one count set both. The
  // first row sets neither and is recognised by its description, since adding counts there would
  // hide the defaults it tests.
  bool has_cells = body.find("#address-cells") != std::string::npos || strstr(c.what, "no cell counts");
  return compile_dts(std::string("/dts-v1/; / { ") + (has_cells ? "" : cells_1_1) + body + " };");
}

TEST(RamBaseCheck, TableOnBothLibraries)
{
  for (const RamBaseCase& c : cases) {
    std::vector<uint8_t> blob = tree_for(c);
    // Stops the whole table at the first row without a blob, whereas a wrong address below fails
    // only its own row and the loop goes on.
    ASSERT_FALSE(blob.empty()) << c.what;
    // Sized to exactly the blob, so no slack follows the tree that could hide a read past its end.
    TreeBuffer tree(blob.size(), 0);
    memcpy(tree.data(), blob.data(), blob.size());
    for (const TreeLibrary* library : {&our_library(), &reference_library()})
      EXPECT_EQ(library->choose_ram_base(c.guess, tree.data()), c.expected)
          << c.what << " (" << library->name << ")";
  }
}

// Trees that cannot be used give the guess back: none, boot tags, misaligned, no node.
TEST(RamBaseCheck, UnusableTreesKeepTheGuess)
{
  // Of this row's two bases, 0x80100000 is the lower and rounds up to 0x80200000. That differs
  // from the guess 0x78000000 used below, so a tree that was used can be told from one that was
  // refused.
  std::vector<uint8_t> blob = tree_for(cases[7]);  // answers 0x80200000 when used
  for (const TreeLibrary* library : {&our_library(), &reference_library()}) {
    SCOPED_TRACE(library->name);
    EXPECT_EQ(library->choose_ram_base(0x78000000, nullptr), 0x78000000u);

    // Five words of core tag, then two zero words that end the list. The first word is 5 and not
    // the tree magic, so the guess must come back.
    uint32_t tags[] = {5, 0x54410001, 0, 0, 0, 0, 0};  // an ATAG_CORE list
    EXPECT_EQ(library->choose_ram_base(0x78000000, tags), 0x78000000u);

    TreeBuffer aligned(blob.size(), 0);
    memcpy(aligned.data(), blob.data(), blob.size());
    // The control for the loop below: the same bytes at an aligned address are accepted, so a
    // returned guess there can only come from the shift.
    EXPECT_EQ(library->choose_ram_base(0x78000000, aligned.data()), 0x80200000u);
    // Shift 4 is the telling one: a tree aligned to a word is still refused, so the check asks for
    // 8-byte alignment.
    for (size_t shift : {1, 2, 4}) {
      TreeBuffer misaligned(blob.size(), 0, shift);
      memcpy(misaligned.data(), blob.data(), blob.size());
      EXPECT_EQ(library->choose_ram_base(0x78000000, misaligned.data()), 0x78000000u) << shift;
    }

    TreeBuffer no_node(blob.size(), 0);
    memcpy(no_node.data(), blob.data(), blob.size());
    // The header word at byte 8 is the big-endian offset of the structure block, which a one-cell
    // read decodes on any host.
    uint8_t* structure = no_node.data() + read_dt_cells(no_node.data() + 8, 1);
    // Replaces the root's opening tag, written bytewise because tags are big-endian. The header
    // stays intact, so the guess must come back because the structure holds no node, not because
    // of a bad header.
    structure[0] = structure[1] = structure[2] = 0, structure[3] = 9;  // FDT_END first
    EXPECT_EQ(library->choose_ram_base(0x78000000, no_node.data()), 0x78000000u);
  }
}

TEST(RamBaseCheck, CellReaders)
{
  const uint8_t cells[] = {0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0, 0xff};
  // A count of 0 still reads one cell, giving the same value as a count of 1.
  EXPECT_EQ(read_dt_cells(cells, 0), 0x12345678u);
  EXPECT_EQ(read_dt_cells(cells, 1), 0x12345678u);
  EXPECT_EQ(read_dt_cells(cells, 2), 0x123456789abcdef0ull);
  // Covers bytes 1 to 8, which is why the array has a ninth byte.
  EXPECT_EQ(read_dt_cells(cells + 1, 2), 0x3456789abcdef0ffull);  // any alignment

  // The three bytes of #size-cells are too short for a cell, so the count falls back to 1. Reading
  // a whole word regardless would take in the zero padding and give 0x100.
  std::vector<uint8_t> blob = compile_dts("/dts-v1/; / { #address-cells = <2>; #size-cells = [00 00 01]; };");
  TreeBuffer tree(blob.size(), 0);
  memcpy(tree.data(), blob.data(), blob.size());
  EXPECT_EQ(read_root_cell_count(tree.data(), "#address-cells"), 2u);
  EXPECT_EQ(read_root_cell_count(tree.data(), "#size-cells"), 1u);
  // The tree has no such property, and a missing count is also 1.
  EXPECT_EQ(read_root_cell_count(tree.data(), "#interrupt-cells"), 1u);
}

}  // namespace
