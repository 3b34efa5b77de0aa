// Transcripts of device-tree operations: every result (return value, length, where a
// returned pointer points, the bytes of an edited buffer) as one line of text, so that the
// transcripts of our library and of the reference library can be compared line by line.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "tests/fdt/tree_library.h"

struct Transcript {
  std::vector<std::string> lines;
  void add(std::string line) { lines.push_back(std::move(line)); }
};

// "" when equal, else the first line where they differ (with its neighbour for context).
std::string first_difference(const Transcript& ours, const Transcript& reference);

struct ReadProbeLimits {
  int offsets = 600;  // structure offsets probed with every lookup
  int names = 12;     // property names probed at every offset
  int node_names = 8;
  // Paths that do not start with '/' go through /aliases; the reference library recurses
  // without end on an alias that names itself, so the fuzzer leaves them out.
  bool alias_paths = true;
};

// Everything the reading operations say about the tree at `tree`, which has `size` readable
// bytes (size must cover the header's totalsize: the operations trust it).
Transcript read_transcript(const TreeLibrary& library, const uint8_t* tree, size_t size,
                           ReadProbeLimits limits = {});

// The edits that the UEFI stub makes (open into a buffer, memory reservations removed,
// "/chosen" found or added, properties set, replaced, resized and patched in place, a
// nested node, packing) plus the errors on the way, on a copy of `source` opened into a
// buffer of buffer_size bytes prefilled with `fill`. The source must pass fdt_check_header
// and be at least its totalsize long.
Transcript edit_transcript(const TreeLibrary& library, const uint8_t* source, uint32_t buffer_size,
                           uint8_t fill);

// fdt_create_empty_tree on a buffer of buffer_size bytes prefilled with `fill`, then the
// root cell counts written as the stub writes them.
Transcript empty_tree_transcript(const TreeLibrary& library, uint32_t buffer_size, uint8_t fill);

// An 8-byte aligned buffer (the libraries refuse other trees) with optional misalignment.
class TreeBuffer {
 public:
  TreeBuffer(size_t size, uint8_t fill, size_t misalignment = 0);
  uint8_t* data() { return storage_.data() + start_; }
  size_t size() const { return size_; }

 private:
  std::vector<uint8_t> storage_;
  size_t start_;
  size_t size_;
};
