/*
 * Builds small flattened trees in oversized buffers, packs them and trims each vector to the
 * tree's total size, then offers readers that look a property up by node path. Building errors
 * abort the test program, while the readers report a missing node or property through an empty
 * result or a fixed number. The string and integer readers all go through read_property.
 */
#include "tests/uefi_spine/tree_helpers.h"

#include <libfdt.h>

#include <cstdlib>

namespace {

// libfdt returns negative error codes and non-negative node offsets, so this one test serves both
// kinds of result.
void check(int status) {
  if (status < 0) std::abort();
}

}  // namespace

std::vector<uint8_t> make_source_tree(int reservations, const char* bootargs,
                                      bool with_chosen) {
  std::vector<uint8_t> tree(0x4000);
  void* t = tree.data();
  check(fdt_create_empty_tree(t, tree.size()));
  // Reservations are one page each and 64 KiB apart: the third (i = 2) starts at 0x48020000.
  for (int i = 0; i < reservations; ++i) check(fdt_add_mem_rsv(t, 0x48000000 + i * 0x10000, 0x1000));
  check(fdt_setprop_u32(t, 0, "#address-cells", 2));
  check(fdt_setprop_u32(t, 0, "#size-cells", 2));
  check(fdt_setprop_string(t, 0, "model", "source board"));
  const int memory = fdt_add_subnode(t, 0, "memory@40000000");
  check(memory);
  // Must precede the "chosen" node: inserting into the tree moves what follows, and the offset in
  // memory would go stale.
  check(fdt_setprop_string(t, memory, "device_type", "memory"));
  if (with_chosen) {
    const int chosen = fdt_add_subnode(t, 0, "chosen");
    check(chosen);
    if (bootargs != nullptr) check(fdt_setprop_string(t, chosen, "bootargs", bootargs));
  }
  // Packing removes the free space, so a later edit needs the tree opened into a larger buffer
  // first.
  check(fdt_pack(t));
  tree.resize(fdt_totalsize(t));
  return tree;
}

std::vector<uint8_t> make_placeholder_tree(const std::vector<placeholder>& properties,
                                           bool with_chosen) {
  std::vector<uint8_t> tree(0x1000);
  void* t = tree.data();
  check(fdt_create_empty_tree(t, tree.size()));
  if (with_chosen) {
    const int chosen = fdt_add_subnode(t, 0, "chosen");
    check(chosen);
    for (const placeholder& p : properties) {
      const std::vector<uint8_t> ones(p.length, 0xff);
      check(fdt_setprop(t, chosen, p.name, ones.data(), ones.size()));
    }
  }
  check(fdt_pack(t));
  tree.resize(fdt_totalsize(t));
  return tree;
}

std::vector<uint8_t> make_tree_with_blob(uint32_t bytes) {
  // The extra 4 KiB holds the header, the structure and the property's name beside the blob.
  std::vector<uint8_t> tree(bytes + 0x1000);
  check(fdt_create_empty_tree(tree.data(), tree.size()));
  const std::vector<uint8_t> blob(bytes, 0xab);
  check(fdt_setprop(tree.data(), 0, "blob", blob.data(), blob.size()));
  check(fdt_pack(tree.data()));
  tree.resize(fdt_totalsize(tree.data()));
  return tree;
}

std::vector<uint8_t> read_property(const void* tree, const char* path, const char* name,
                                   bool* found) {
  if (found != nullptr) *found = false;
  const int node = fdt_path_offset(tree, path);
  if (node < 0) return {};
  int length = 0;
  // On failure length receives an error code, so it may be used only after the null check. A
  // property of zero length yields an empty vector too, and found tells it from a missing one.
  const uint8_t* value = static_cast<const uint8_t*>(fdt_getprop(tree, node, name, &length));
  if (value == nullptr) return {};
  if (found != nullptr) *found = true;
  return std::vector<uint8_t>(value, value + length);
}

std::string read_string_property(const void* tree, const char* path, const char* name) {
  const std::vector<uint8_t> bytes = read_property(tree, path, name);
  // The stored terminator is kept: "source board" comes back as 13 characters, not 12.
  return std::string(bytes.begin(), bytes.end());
}

uint32_t read_u32_property(const void* tree, const char* path, const char* name) {
  const std::vector<uint8_t> b = read_property(tree, path, name);
  // A missing property and one of the wrong size give the same number.
  if (b.size() != 4) return 0xdeadbeef;
  return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}

uint64_t read_u64_property(const void* tree, const char* path, const char* name) {
  const std::vector<uint8_t> b = read_property(tree, path, name);
  if (b.size() != 8) return 0xdeadbeef;
  uint64_t value = 0;
  // Tree cells are big-endian: 00 00 00 01 40 00 00 00 reads as 0x140000000.
  for (uint8_t byte : b) value = value << 8 | byte;
  return value;
}

int reservation_count(const void* tree) { return fdt_num_mem_rsv(tree); }
bool tree_header_ok(const void* tree) { return fdt_check_header(tree) == 0; }
uint32_t tree_totalsize(const void* tree) { return fdt_totalsize(tree); }
