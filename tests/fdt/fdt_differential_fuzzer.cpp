// Differential fuzzer: mutated trees through our library and the reference library. Any
// difference in results, error codes, returned positions or edited bytes aborts. On the
// trees that the reference library cannot take, ours runs alone. On every tree each of our
// answers must be an error code or valid for the tree (library_checked.cpp), and the tree
// and the edit buffers end where their heap blocks end, so the sanitizers catch any access
// of ours outside them.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "tests/fdt/tree_transcript.h"

namespace {

uint32_t be32(const uint8_t* p) { return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]; }

constexpr size_t largest_tree = 1 << 16;

// Inputs on which the reference library itself fails (it loops, or reads and writes out of
// bounds), where ours answers with an error code instead:
// - a tree in the sequential-write state (ours refuses it as unfinished);
// - a property length that wraps the structure offset around (any word near 4 GiB).
bool reference_cannot_take(const uint8_t* data, size_t size)
{
  if (be32(data) == ~uint32_t(0xd00dfeed)) return true;
  for (size_t i = 0; i + 4 <= size; ++i)
    if (be32(data + i) >= 0xfffe0000u) return true;
  return false;
}

void compare(const Transcript& ours, const Transcript& reference, const char* what)
{
  std::string difference = first_difference(ours, reference);
  if (difference.empty()) return;
  fprintf(stderr, "%s differ: %s\n", what, difference.c_str());
  abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size < 40 || size > largest_tree) return -1;
  uint32_t claimed = be32(data + 4);
  if (claimed > largest_tree) return -1;

  // Both libraries trust the header's total size: the buffer covers it.
  size_t buffer_size = std::max<size_t>(size, claimed);
  TreeBuffer tree(buffer_size, 0);
  memcpy(tree.data(), data, size);

  ReadProbeLimits limits;
  limits.offsets = 48;
  limits.names = 6;
  limits.node_names = 4;
  limits.alias_paths = false;
  const TreeLibrary& ours = checked_our_library();
  const bool ours_alone = reference_cannot_take(data, size);
  Transcript our_reads = read_transcript(ours, tree.data(), buffer_size, limits);
  if (!ours_alone)
    compare(our_reads, read_transcript(reference_library(), tree.data(), buffer_size, limits), "reads");

  const TreeLibrary& header_judge = ours_alone ? ours : reference_library();
  if (header_judge.check_header(tree.data()) == 0) {
    // Edits into buffers around the tree's size, the last input byte choosing the room.
    uint32_t room = data[size - 1];
    for (uint32_t buffer : {claimed, claimed + room, claimed + 4 * room + 64}) {
      for (uint8_t fill : {0x00, 0xa5}) {
        Transcript our_edits = edit_transcript(ours, tree.data(), buffer, fill);
        if (!ours_alone)
          compare(our_edits, edit_transcript(reference_library(), tree.data(), buffer, fill), "edits");
      }
    }
  }
  return 0;
}
