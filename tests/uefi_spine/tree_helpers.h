// Device trees for the tests, made and read with the reference device-tree library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A source tree: root with the given cells, a memory node, "/chosen" with "bootargs" when
// given, and the given number of memory reservations.
std::vector<uint8_t> make_source_tree(int reservations, const char* bootargs = nullptr,
                                      bool with_chosen = true);

// A tree whose "/chosen" holds the given properties, each that many bytes of all ones (the
// placeholders that the exit patches in place); no "/chosen" at all without with_chosen.
struct placeholder {
  const char* name;
  uint32_t length;
};
std::vector<uint8_t> make_placeholder_tree(const std::vector<placeholder>& properties,
                                           bool with_chosen = true);

// A well-formed tree whose root holds one property of the given size.
std::vector<uint8_t> make_tree_with_blob(uint32_t bytes);

// A property of a node as bytes; empty with *found false when absent.
std::vector<uint8_t> read_property(const void* tree, const char* path, const char* name,
                                   bool* found = nullptr);
std::string read_string_property(const void* tree, const char* path, const char* name);
uint32_t read_u32_property(const void* tree, const char* path, const char* name);
uint64_t read_u64_property(const void* tree, const char* path, const char* name);
int reservation_count(const void* tree);
bool tree_header_ok(const void* tree);
uint32_t tree_totalsize(const void* tree);
