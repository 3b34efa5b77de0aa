// Our reading operations against the reference library's on every tree of the corpus and on
// malformed variants of each: the same results, error codes and returned positions.
#include <gtest/gtest.h>
#include <string.h>

#include <ctype.h>

#include <filesystem>
#include <functional>
#include <ostream>

#include "tests/fdt/dts_compiler.h"
#include "tests/fdt/tree_transcript.h"

namespace {

using Blob = std::vector<uint8_t>;

// Reads a big-endian word. Neither this nor put32 checks bounds, so the caller must know that four
// bytes exist at `at`.
uint32_t get32(const Blob& b, size_t at) { return (b[at] << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3]; }
void put32(Blob& b, size_t at, uint32_t v)
{
  b[at] = uint8_t(v >> 24), b[at + 1] = uint8_t(v >> 16), b[at + 2] = uint8_t(v >> 8), b[at + 3] = uint8_t(v);
}

// Byte offsets of the header fields that the mutations and the walk use. The last one ends at byte
// 40, so a blob must have at least 40 bytes before any of them is touched.
enum : size_t { totalsize = 4, off_struct = 8, off_strings = 12, off_rsvmap = 16, version = 20,
                last_comp = 24, size_strings = 32, size_struct = 36 };

// Structure-block offset (absolute) of the n-th tag of a kind, found by a plain walk of a
// well-formed version-16/17 tree; 0 when there is none.
size_t find_tag(const Blob& b, uint32_t kind, int n)
{
  // Returning 0 can't be mistaken for a position, because the header occupies the start of the
  // blob.
  if (get32(b, version) < 16) return 0;  // older layouts align values differently
  size_t at = get32(b, off_struct);
  while (at + 4 <= b.size()) {
    uint32_t tag = get32(b, at);
    // n counts from 0 and drops only when the kind matches, so find_tag(b, 1, 1) skips the root
    // and gives the second node opened, the root's first child.
    if (tag == kind && n-- == 0) return at;
    // A node's opening tag is followed by its name, a NUL and padding to a word.
    if (tag == 1) {
      at += 4;
      while (at < b.size() && b[at] != 0) ++at;
      // `at` stands on the NUL here, and adding 4 before masking steps past it in every case: a
      // NUL at 60 or at 63 both lead to 64. The mask works on absolute offsets, so the structure
      // block itself has to start on a multiple of 4.
      at = (at + 4) & ~size_t(3);
    } else if (tag == 3) {
      // Skips tag, length and name offset (12 bytes), then the value rounded up to a word. A
      // 5-byte value in a property at 64 ends at 81, so the next tag is at 84.
      at = (at + 12 + get32(b, at + 4) + 3) & ~size_t(3);
    } else if (tag == 9) {
      return 0;
    } else {
      // End-of-node and NOP tags are a single word with nothing behind them.
      at += 4;
    }
  }
  // The blob ran out before an end tag or the wanted tag turned up.
  return 0;
}

// One way to damage a tree. The name also becomes part of the test's name, so it must stay unique
// once case_name has replaced its punctuation and spaces.
struct Mutation {
  const char* name;
  std::function<void(Blob&)> apply;  // leaves the blob empty when it does not apply
  // Not something `apply` can do to the bytes: the test passes it to TreeBuffer, which places the
  // tree. It is last and has a default so that most rows can leave it out.
  size_t misalignment = 0;
};

// Turns find_tag's "none" into the empty blob that marks a mutation as not applicable. A mutation
// must check for that before it writes, since put32 would otherwise write into an empty vector.
void need(Blob& b, size_t at) { if (at == 0) b.clear(); }

// A Case refers to a row by its index in this table, so the table is built once and stays
// unchanged for the whole run.
const std::vector<Mutation>& mutations()
{
  static const std::vector<Mutation> table = {
      {"as built", [](Blob&) {}},
      {"misaligned by 4", [](Blob&) {}, 4},
      {"misaligned by 1", [](Blob&) {}, 1},
      {"bad magic", [](Blob& b) { put32(b, 0, 0xd00dfeee); }},
      {"boot tags instead", [](Blob& b) { put32(b, 0, 5), put32(b, 4, 0x54410001); }},
      {"version 1", [](Blob& b) { put32(b, version, 1); }},
      {"version 18", [](Blob& b) { put32(b, version, 18); }},
      {"last compatible 18", [](Blob& b) { put32(b, last_comp, 18); }},
      {"version below last compatible", [](Blob& b) { put32(b, version, 16), put32(b, last_comp, 17); }},
      {"version 16 header", [](Blob& b) { put32(b, version, 16); }},
      {"totalsize below header", [](Blob& b) { put32(b, totalsize, 20); }},
      {"totalsize cuts strings", [](Blob& b) { put32(b, totalsize, get32(b, totalsize) - 3); }},
      {"totalsize cuts structure", [](Blob& b) { put32(b, totalsize, get32(b, off_struct) + 24); }},
      {"totalsize 2 GiB", [](Blob& b) { put32(b, totalsize, 0x7fffffff); }},
      {"structure size short", [](Blob& b) { put32(b, size_struct, 8); }},
      {"structure size past end", [](Blob& b) { put32(b, size_struct, get32(b, size_struct) + 0x100); }},
      {"structure offset +1", [](Blob& b) { put32(b, off_struct, get32(b, off_struct) + 1); }},
      {"structure offset +4", [](Blob& b) { put32(b, off_struct, get32(b, off_struct) + 4); }},
      {"structure offset past end", [](Blob& b) { put32(b, off_struct, get32(b, totalsize) + 8); }},
      {"strings offset 0", [](Blob& b) { put32(b, off_strings, 0); }},
      {"strings offset past end", [](Blob& b) { put32(b, off_strings, get32(b, totalsize) + 1); }},
      {"strings size wraps", [](Blob& b) { put32(b, size_strings, 0xfffffff0); }},
      {"strings cut in last name", [](Blob& b) { put32(b, size_strings, get32(b, size_strings) - 1); }},
      {"reservation map past end", [](Blob& b) { put32(b, off_rsvmap, get32(b, totalsize) + 8); }},
      {"reservation map inside header", [](Blob& b) { put32(b, off_rsvmap, 8); }},
      {"reservation map unterminated", [](Blob& b) {
         // An entry is 16 bytes, an address and a size of 8 each, and size 0 ends the map. Setting
         // the low word of every size to 1 also turns the terminator into an ordinary entry. With
         // the map at 40 and the structure at 56, the only write is at 52.
         size_t at = get32(b, off_rsvmap);
         while (at + 16 <= get32(b, off_struct)) put32(b, at + 12, 1), at += 16;
       }},
      {"structure cut in a node name", [](Blob& b) {
         // The first child of the root, because the root's own name is empty and has nothing to
         // cut.
         size_t at = find_tag(b, 1, 1);
         need(b, at);
         // Ends the block 6 bytes after the start of the tag: the 4-byte tag and two bytes of the
         // name. With the structure at 56 and the tag at 72, the size becomes 22.
         if (!b.empty()) put32(b, size_struct, uint32_t(at - get32(b, off_struct) + 6));
       }},
      {"node name runs to the end", [](Blob& b) {
         size_t at = find_tag(b, 1, 1);
         need(b, at);
         size_t end = get32(b, version) >= 17 ? get32(b, off_struct) + get32(b, size_struct) : get32(b, off_strings);
         if (!b.empty()) memset(&b[at + 4], 'n', end - at - 4);
       }},
      {"property length huge", [](Blob& b) { size_t at = find_tag(b, 3, 0); need(b, at); if (!b.empty()) put32(b, at + 4, 0x7ffffff0); }},
      {"property length past block", [](Blob& b) { size_t at = find_tag(b, 3, 1); need(b, at); if (!b.empty()) put32(b, at + 4, get32(b, size_struct)); }},
      {"property name offset out of range", [](Blob& b) { size_t at = find_tag(b, 3, 0); need(b, at); if (!b.empty()) put32(b, at + 8, 0xfffffff0); }},
      {"property name offset at block end", [](Blob& b) { size_t at = find_tag(b, 3, 1); need(b, at); if (!b.empty()) put32(b, at + 8, get32(b, size_strings)); }},
      {"unknown tag", [](Blob& b) { size_t at = find_tag(b, 3, 2); need(b, at); if (!b.empty()) put32(b, at, 7); }},
      {"early end tag", [](Blob& b) { size_t at = find_tag(b, 1, 2); need(b, at); if (!b.empty()) put32(b, at, 9); }},
      {"property turned into a NOP", [](Blob& b) { size_t at = find_tag(b, 3, 0); need(b, at); if (!b.empty()) put32(b, at, 4), put32(b, at + 4, 4), put32(b, at + 8, 4); }},
      {"end of node turned into a NOP", [](Blob& b) { size_t at = find_tag(b, 2, 0); need(b, at); if (!b.empty()) put32(b, at, 4); }},
      {"extra end of node", [](Blob& b) { size_t at = find_tag(b, 1, 1); need(b, at); if (!b.empty()) put32(b, at, 2); }},
  };
  return table;
}

// Holds a path and an index rather than the damaged bytes, so the test reads the file again and
// repeats the mutation, which gives the same bytes each time.
struct Case {
  std::string tree;
  size_t mutation;
};

// GoogleTest finds this overload by argument type and uses it in failure messages; without it the
// parameter would be dumped as raw bytes.
void PrintTo(const Case& c, std::ostream* out)
{
  *out << std::filesystem::path(c.tree).filename().string() << ", " << mutations()[c.mutation].name;
}

// Every tree with every mutation that applies to it (structure mutations need a layout of
// version 16 or later).
std::vector<Case> all_cases()
{
  std::vector<Case> cases;
  for (const std::string& tree : corpus_trees()) {
    Blob blob = read_file(tree);
    for (size_t m = 0; m < mutations().size(); ++m) {
      // Each mutation edits in place, so it gets a fresh copy and damage does not add up across
      // cases.
      Blob mutated = blob;
      // A tree too short for a header is left unmutated but still becomes a case if it has any
      // bytes, so it fails the size assertion in the test instead of dropping out unnoticed.
      if (mutated.size() >= 40) mutations()[m].apply(mutated);
      if (!mutated.empty()) cases.push_back({tree, m});
    }
  }
  return cases;
}

class ReadDifferential : public testing::TestWithParam<Case> {};

TEST_P(ReadDifferential, SameResultsAsReference)
{
  Blob blob = read_file(GetParam().tree);
  ASSERT_GE(blob.size(), 40u);
  const Mutation& mutation = mutations()[GetParam().mutation];
  mutation.apply(blob);
  ASSERT_FALSE(blob.empty());

  // Both libraries trust the total size: the buffer always covers it.
  uint32_t claimed = get32(blob, totalsize);
  // A claim up to 1 MiB can enlarge the buffer, and the bytes beyond the file are then filled with
  // zeros. A larger claim counts as 0 here, leaving the file's own size.
  size_t size = std::max<size_t>(blob.size(), claimed <= (1u << 20) ? claimed : 0);
  TreeBuffer buffer(size, 0, mutation.misalignment);
  memcpy(buffer.data(), blob.data(), blob.size());
  // Only the header check is compared for these, because a read that trusted the claim would leave
  // the buffer. Besides "totalsize 2 GiB", "boot tags instead" ends up here, since its second word
  // 0x54410001 lands in the total size field.
  if (claimed > (1u << 20)) {
    EXPECT_EQ(our_library().check_header(buffer.data()), reference_library().check_header(buffer.data()));
    return;
  }
  Transcript ours = read_transcript(our_library(), buffer.data(), size);
  Transcript reference = read_transcript(reference_library(), buffer.data(), size);
  // first_difference returns an empty string when the transcripts agree, and otherwise its text
  // shows up in the failure.
  EXPECT_EQ(first_difference(ours, reference), "");
}

std::string case_name(const testing::TestParamInfo<Case>& info)
{
  std::string name = std::filesystem::path(info.param.tree).stem().string() + "_" + mutations()[info.param.mutation].name;
  // GoogleTest accepts only letters, digits and underscores in names: "a-b.dtb" with "bad magic"
  // becomes a_b_bad_magic. Two corpus files whose stems differ only in punctuation would collide.
  for (char& c : name)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

// The cases are listed when the tests are registered, so the corpus must exist by then and stay in
// place while the tests run.
INSTANTIATE_TEST_SUITE_P(Corpus, ReadDifferential, testing::ValuesIn(all_cases()), case_name);

// A tree still being written sequentially is refused as unfinished by every reading
// operation of ours (the reference library reads some of them).
TEST(ReadOperations, RefuseTreeUnderSequentialConstruction)
{
  Blob blob = compile_dts("/dts-v1/; / { chosen { }; };");
  // Writes 0x2ff20112, the complement of the normal magic, over a finished tree, so the magic is
  // the only thing wrong with it.
  put32(blob, 0, ~uint32_t(0xd00dfeed));
  TreeBuffer buffer(blob.size(), 0);
  memcpy(buffer.data(), blob.data(), blob.size());
  const TreeLibrary& ours = our_library();
  // -7 is BADSTATE. The header check below answers -9, BADMAGIC, for the same tree.
  EXPECT_EQ(ours.path_offset(buffer.data(), "/chosen"), -7);
  EXPECT_EQ(ours.subnode_offset(buffer.data(), 0, "chosen"), -7);
  EXPECT_EQ(ours.check_header(buffer.data()), -9);
}

}  // namespace

namespace {

// Paths through /aliases: the same as the reference for chains of aliases that end in an
// absolute path; a chain that loops (the reference recurses until its stack overflows) and
// an alias whose value lacks its NUL (the reference reads on past the value) are refused.
TEST(ReadOperations, AliasPaths)
{
  // "twice" needs several steps: its value relative/x leads through "relative" to "chosen" and so
  // to /chosen/x. "self" names itself, "ping" and "pong" name each other, and "cut" is three bytes
  // without a NUL.
  Blob blob = compile_dts(
      "/dts-v1/; / { aliases { self = \"self\"; chosen = \"/chosen\"; gone = \"/nonexistent\";"
      " cut = [2f 63 68]; relative = \"chosen\"; twice = \"relative/x\"; ping = \"pong\"; pong = \"ping\"; };"
      " chosen { x { }; }; };");
  TreeBuffer tree(blob.size(), 0);
  memcpy(tree.data(), blob.data(), blob.size());
  for (const char* path : {"chosen", "chosen/x", "chosen//x/", "gone", "gone/x", "unknown", "unknown/x",
                           "relative", "relative/x", "twice", "twice/y"})
    EXPECT_EQ(our_library().path_offset(tree.data(), path), reference_library().path_offset(tree.data(), path))
        << path;
  // The comparisons above would also pass if both libraries returned the same error, so this and
  // the next check pin down that the aliases really resolve.
  EXPECT_GT(our_library().path_offset(tree.data(), "chosen/x"), 0);
  EXPECT_EQ(our_library().path_offset(tree.data(), "twice"), our_library().path_offset(tree.data(), "/chosen/x"));
  // Called on our library only, because these are the paths the reference library cannot take.
  for (const char* path : {"self", "self/x", "ping", "cut"})
    EXPECT_EQ(our_library().path_offset(tree.data(), path), -5) << path;  // BADPATH
}

}  // namespace
