// Our editing operations against the reference library's: the same calls on both give
// byte-identical buffers and the same results, including -FDT_ERR_NOSPACE where the
// buffer is short.
#include <gtest/gtest.h>
#include <string.h>

#include <filesystem>

#include "tests/fdt/dts_compiler.h"
#include "tests/fdt/tree_transcript.h"

namespace {

// Every corpus tree opened into buffers from too small to roomy, through the stub's edits.
TEST(EditDifferential, StubEditsOnCorpusTrees)
{
  for (const std::string& path : corpus_trees()) {
    std::vector<uint8_t> blob = read_file(path);
    TreeBuffer source(blob.size(), 0);
    memcpy(source.data(), blob.data(), blob.size());
    ASSERT_EQ(our_library().check_header(source.data()), 0) << path;
    uint32_t size = our_library().totalsize(source.data());
    // Below the tree's size, around it (edits run out of room at different steps), roomy.
    for (uint32_t buffer_size : {size / 2, size - 8, size, size + 8, size + 40, size + 72, size + 120,
                                 size + 200, size + 400, size + 4096}) {
      for (uint8_t fill : {0x00, 0xa5}) {
        SCOPED_TRACE(testing::Message() << std::filesystem::path(path).filename().string()
                                        << " in " << buffer_size << " bytes, fill " << int(fill));
        Transcript ours = edit_transcript(our_library(), source.data(), buffer_size, fill);
        Transcript reference = edit_transcript(reference_library(), source.data(), buffer_size, fill);
        EXPECT_EQ(first_difference(ours, reference), "");
      }
    }
  }
}

// The stub's generated tree: too small a buffer fails at each step of building the empty
// tree with the same partial contents; large enough, the edits follow.
TEST(EditDifferential, EmptyTreeInEveryBufferSize)
{
  for (uint32_t buffer_size = 0; buffer_size <= 400; ++buffer_size) {
    SCOPED_TRACE(testing::Message() << buffer_size << " bytes");
    Transcript ours = empty_tree_transcript(our_library(), buffer_size, 0x5a);
    Transcript reference = empty_tree_transcript(reference_library(), buffer_size, 0x5a);
    ASSERT_EQ(first_difference(ours, reference), "");
  }
  Transcript ours = empty_tree_transcript(our_library(), 0x200000, 0xff);
  Transcript reference = empty_tree_transcript(reference_library(), 0x200000, 0xff);
  EXPECT_EQ(first_difference(ours, reference), "");
}

uint32_t get32(const std::vector<uint8_t>& b, size_t at)
{
  return uint32_t(b[at] << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3]);
}
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
  b[at] = uint8_t(v >> 24), b[at + 1] = uint8_t(v >> 16), b[at + 2] = uint8_t(v >> 8), b[at + 3] = uint8_t(v);
}

// A small tree with its blocks in the order strings, structure, reservations (valid, but not
// the order that editing needs) and boot CPU 0x12345678.
std::vector<uint8_t> reordered_tree()
{
  std::vector<uint8_t> blob = compile_dts("/dts-v1/; /memreserve/ 0x1000 0x2000; / { a { p = <1>; }; };");
  uint32_t rsv = get32(blob, 16), st = get32(blob, 8), str = get32(blob, 12);
  uint32_t st_size = get32(blob, 36), str_size = get32(blob, 32);
  std::vector<uint8_t> reordered(blob.begin(), blob.begin() + 40);
  reordered.resize(48, 0);
  uint32_t new_str = uint32_t(reordered.size());
  reordered.insert(reordered.end(), blob.begin() + str, blob.begin() + str + str_size);
  reordered.resize((reordered.size() + 7) & ~size_t(7), 0);
  uint32_t new_st = uint32_t(reordered.size());
  reordered.insert(reordered.end(), blob.begin() + st, blob.begin() + st + st_size);
  uint32_t new_rsv = uint32_t(reordered.size());
  reordered.insert(reordered.end(), blob.begin() + rsv, blob.begin() + st);
  put32(reordered, 4, uint32_t(reordered.size()));
  put32(reordered, 8, new_st), put32(reordered, 12, new_str), put32(reordered, 16, new_rsv);
  put32(reordered, 28, 0x12345678);
  return reordered;
}

// Trees whose blocks are out of the usual order, or of older versions, are reordered by
// fdt_open_into; trees that are not version 17 are refused by the edits until then.
TEST(EditDifferential, OpenIntoReordersAndEditsRefuseOldTrees)
{
  std::vector<uint8_t> reordered = reordered_tree();
  ASSERT_FALSE(reordered.empty());
  for (uint32_t version : {17u, 16u}) {
    std::vector<uint8_t> variant = reordered;
    put32(variant, 20, version);
    TreeBuffer source(variant.size(), 0);
    memcpy(source.data(), variant.data(), variant.size());
    for (uint32_t buffer_size : {uint32_t(variant.size()) - 16, uint32_t(variant.size()), uint32_t(variant.size()) + 100}) {
      SCOPED_TRACE(testing::Message() << "version " << version << ", " << buffer_size << " bytes");
      EXPECT_EQ(first_difference(edit_transcript(our_library(), source.data(), buffer_size, 0x11),
                                 edit_transcript(reference_library(), source.data(), buffer_size, 0x11)),
                "");
    }
    // Edits straight on the reordered tree: refused (layout, or version).
    for (const TreeLibrary* library : {&our_library(), &reference_library()}) {
      TreeBuffer copy(variant.size() + 64, 0);
      memcpy(copy.data(), variant.data(), variant.size());
      int expected = version == 17 ? -12 : -10;  // BADLAYOUT, BADVERSION
      EXPECT_EQ(library->setprop(copy.data(), 0, "x", "y", 2), expected) << library->name;
      EXPECT_EQ(library->add_subnode(copy.data(), 0, "x"), expected) << library->name;
      EXPECT_EQ(library->pack(copy.data()), expected) << library->name;
      EXPECT_EQ(library->del_mem_rsv(copy.data(), 0), expected) << library->name;
    }
  }
}

// Reordering in place gives the tree that reordering into a separate buffer gives, boot CPU
// included (the reference library takes that field from its scratch area when in place).
TEST(EditOperations, OpenIntoInPlaceKeepsEverything)
{
  std::vector<uint8_t> tree = reordered_tree();
  TreeBuffer in_place(4096, 0xee);
  memcpy(in_place.data(), tree.data(), tree.size());
  ASSERT_EQ(our_library().open_into(in_place.data(), in_place.data(), 4096), 0);

  TreeBuffer source(tree.size(), 0), separate(4096, 0xee);
  memcpy(source.data(), tree.data(), tree.size());
  ASSERT_EQ(reference_library().open_into(source.data(), separate.data(), 4096), 0);
  std::vector<uint8_t> header(in_place.data(), in_place.data() + 40);
  uint32_t used = get32(header, 12) + get32(header, 32);
  EXPECT_EQ(get32(header, 28), 0x12345678u);
  EXPECT_EQ(memcmp(in_place.data(), separate.data(), used), 0);
}

// The API's own promises that the stub relies on, checked on both libraries.
TEST(EditOperations, StubContract)
{
  for (const TreeLibrary* library : {&our_library(), &reference_library()}) {
    SCOPED_TRACE(library->name);
    TreeBuffer buffer(4096, 0);
    ASSERT_EQ(library->create_empty_tree(buffer.data(), 4096), 0);
    EXPECT_EQ(library->check_header(buffer.data()), 0);
    EXPECT_EQ(library->totalsize(buffer.data()), 4096u);
    int root = library->path_offset(buffer.data(), "/");
    ASSERT_EQ(root, 0);
    EXPECT_EQ(library->subnode_offset(buffer.data(), 0, "chosen"), -1);
    int chosen = library->add_subnode(buffer.data(), 0, "chosen");
    ASSERT_GT(chosen, 0);
    EXPECT_EQ(library->subnode_offset(buffer.data(), 0, "chosen"), chosen);
    uint8_t placeholder[8] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    ASSERT_EQ(library->setprop(buffer.data(), chosen, "kavro,uefi-mmap-start", placeholder, 8), 0);
    uint8_t start[8] = {0, 0, 0, 0, 0x12, 0x34, 0x56, 0x78};
    EXPECT_EQ(library->setprop_inplace(buffer.data(), chosen, "kavro,uefi-mmap-start", start, 8), 0);
    EXPECT_EQ(library->setprop_inplace(buffer.data(), chosen, "kavro,uefi-mmap-start", start, 4), -3);
    EXPECT_EQ(library->setprop_inplace(buffer.data(), chosen, "kavro,absent", start, 4), -1);
    int length = 0;
    const void* value = library->getprop(buffer.data(), chosen, "kavro,uefi-mmap-start", &length);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(length, 8);
    EXPECT_EQ(memcmp(value, start, 8), 0);
    ASSERT_EQ(library->pack(buffer.data()), 0);
    EXPECT_LT(library->totalsize(buffer.data()), 200u);
    EXPECT_EQ(library->setprop(buffer.data(), chosen, "more", start, 4), -3);  // NOSPACE
  }
}

}  // namespace
