/*
 * Runs a set sequence of device-tree calls through a TreeLibrary table and writes the answers as
 * text lines, so that two libraries given the same input can be compared. Reading covers node
 * walks, lookups at real and bad offsets, paths and the RAM base, with names collected from the
 * raw tree bytes instead of through the library. Editing works on a TreeBuffer held by an Editor,
 * whose record adds a result and a hash of the buffer. Later calls use offsets from earlier
 * answers, so one wrong answer can change many lines after it and first_difference reports just
 * the first.
 */
#include "tests/fdt/tree_transcript.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <set>

namespace {

uint32_t be32(const uint8_t* p)
{
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// The attribute sits on a separate declaration because GCC does not accept it in this place on a
// definition; it makes the compiler check arguments against the pattern.
std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* pattern, ...)
{
  // vsnprintf cuts longer text to 511 characters plus the terminating NUL.
  char text[512];
  va_list args;
  va_start(args, pattern);
  vsnprintf(text, sizeof text, pattern, args);
  va_end(args);
  return text;
}

std::string printable(const std::string& text)
{
  std::string out;
  // The loop variable is unsigned so that a byte such as 0xff prints as \xff and is not
  // sign-extended to \xffffffff.
  for (unsigned char c : text) out += (c >= 0x20 && c < 0x7f) ? std::string(1, char(c)) : format("\\x%02x", c);
  return out;
}

uint64_t hash_bytes(const uint8_t* bytes, size_t size)
{
  uint64_t hash = 0xcbf29ce484222325ull;
  // The XOR comes before the multiplication, so the order of the bytes counts as well as their
  // values; the product wraps modulo 2^64.
  for (size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 0x100000001b3ull;
  return hash;
}

// The result is written as a distance from base, which keeps the line independent of where the
// tree lies in memory. For a null result the length is printed as the library left it, normally
// its error code.
std::string pointer_line(const char* what, const void* base, const void* result, int length)
{
  if (result == nullptr) return format("%s -> null len %d", what, length);
  long at = static_cast<const uint8_t*>(result) - static_cast<const uint8_t*>(base);
  return format("%s -> +%ld len %d", what, at, length);
}

// Names found in the raw bytes, independent of either library: the strings of the strings
// block and the names after FDT_BEGIN_NODE tags, each at most 40 bytes.
struct RawNames {
  std::vector<std::string> properties;
  std::vector<std::string> nodes;
};

void add_name(std::vector<std::string>& names, const uint8_t* at, size_t room, size_t limit)
{
  size_t length = 0;
  while (length < room && length < 40 && at[length] != 0) ++length;
  // A name is dropped when no NUL ends it within the room left, or when its first 40 bytes hold
  // none, so the longest name kept has 39 bytes. An empty name is kept if its NUL is in range.
  if (length == room || length == 40) return;
  std::string name(reinterpret_cast<const char*>(at), length);
  if (names.size() < limit && std::find(names.begin(), names.end(), name) == names.end())
    names.push_back(name);
}

RawNames raw_names(const uint8_t* tree, size_t size, const ReadProbeLimits& limits)
{
  RawNames names;
  // The header words read below reach up to byte 35; a buffer shorter than 40 bytes yields no
  // names, and the caller then probes with the fixed ones alone.
  if (size < 40) return names;
  uint32_t strings = be32(tree + 12), strings_size = be32(tree + 32), structure = be32(tree + 8);
  // The header's offset and size are unchecked input, so the sum is made in 64 bits, where it
  // cannot wrap, and the buffer size bounds the loop as well.
  for (uint64_t at = strings; at < uint64_t(strings) + strings_size && at < size;) {
    add_name(names.properties, tree + at, size - at, size_t(limits.names));
    while (at < size && tree[at] != 0) ++at;
    ++at;
  }
  // Looks at no more than 4096 words. The scan does not parse the block, so a property value
  // holding the word 1 also counts as a tag; that only adds a name to probe.
  for (uint64_t at = structure; at + 8 <= size && at < uint64_t(structure) + 4 * 4096; at += 4)
    if (be32(tree + at) == 1) add_name(names.nodes, tree + at + 4, size - at - 4, size_t(limits.node_names));
  return names;
}

// "cells" is the tail of "#address-cells" and "#size-cells", so a lookup that matches only the end
// of a name shows up here.
const char* const fixed_property_names[] = {
    "device_type", "reg", "#address-cells", "#size-cells", "kavro,usable-memory",
    "kavro,usable-memory-range", "bootargs", "compatible", "", "cells", "nonexistent"};
const char* const fixed_node_names[] = {"chosen", "memory", "cpus", "aliases", "", "memory@0", "@"};
const char* const fixed_paths[] = {"/",         "/chosen",   "//chosen//", "/chosen/",  "/memory",
                                   "/cpus/cpu@0", "/nonexistent", "", "/memory@", "/cpus/"};

}  // namespace

// At least one byte is allocated even for size 0, so that data() points into a real block.
TreeBuffer::TreeBuffer(size_t size, uint8_t fill, size_t misalignment)
    : storage_(std::max<size_t>(size + misalignment, 1), fill), start_(misalignment), size_(size)
{
  // Heap blocks are 8-byte aligned here, so the tree ends where its block ends and the
  // address sanitizer sees the first byte read or written behind it. Only a heap with
  // coarser alignment gets room to align in.
  uintptr_t address = reinterpret_cast<uintptr_t>(storage_.data());
  if ((address & 7) != 0) {
    storage_.assign(size + misalignment + 8, fill);
    address = reinterpret_cast<uintptr_t>(storage_.data());
    // The address is taken again because assign may have moved the block. If it ends in 4, start_
    // becomes 4 plus the misalignment; the 8 extra bytes cover the largest shift, 7.
    start_ = ((8 - (address & 7)) & 7) + misalignment;
  }
}

std::string first_difference(const Transcript& ours, const Transcript& reference)
{
  size_t count = std::max(ours.lines.size(), reference.lines.size());
  for (size_t i = 0; i < count; ++i) {
    std::string a = i < ours.lines.size() ? ours.lines[i] : "(end)";
    std::string b = i < reference.lines.size() ? reference.lines[i] : "(end)";
    if (a != b) {
      // All lines before i are equal, so the line before it from our transcript stands for both.
      // It exists even when ours is the shorter one, since the first "(end)" appears right behind
      // its last line.
      std::string before = i > 0 ? ours.lines[i - 1] : "(start)";
      return format("line %zu after [%s]\n  ours:      %s\n  reference: %s", i,
                    printable(before).c_str(), printable(a).c_str(), printable(b).c_str());
    }
  }
  return "";
}

Transcript read_transcript(const TreeLibrary& lib, const uint8_t* tree, size_t size,
                           ReadProbeLimits limits)
{
  Transcript t;
  t.add(format("check_header %d", lib.check_header(tree)));
  if (size >= 16 && lib.totalsize(tree) >= 16) t.add(format("num_mem_rsv %d", lib.num_mem_rsv(tree)));

  // Walks over all nodes, with and without depth.
  std::vector<int> node_offsets;
  int offset = -1;
  // The step limit ends the walk even if a library keeps returning offsets without reaching an
  // error.
  for (int step = 0; step < 2000; ++step) {
    offset = lib.next_node(tree, offset, nullptr);
    t.add(format("next_node %d", offset));
    if (offset < 0) break;
    node_offsets.push_back(offset);
  }
  int depth = 0;
  offset = -1;
  for (int step = 0; step < 2000; ++step) {
    offset = lib.next_node(tree, offset, &depth);
    t.add(format("next_node/depth %d %d", offset, depth));
    if (offset < 0) break;
  }

  RawNames names = raw_names(tree, size, limits);
  std::vector<std::string> properties(std::begin(fixed_property_names), std::end(fixed_property_names));
  properties.insert(properties.end(), names.properties.begin(), names.properties.end());
  std::vector<std::string> nodes(std::begin(fixed_node_names), std::end(fixed_node_names));
  nodes.insert(nodes.end(), names.nodes.begin(), names.nodes.end());

  // The set sorts the offsets and drops duplicates, so a node that also lies on the 4-byte grid is
  // probed once.
  std::set<int> probes(node_offsets.begin(), node_offsets.end());
  for (int o : {-8, -4, -1, 1, 2, 3, 5, 0x7ffffffc, 0x7fffffff}) probes.insert(o);
  // With the default limit of 600 this covers 0 to 2396. Each probe writes up to 41 lines: 2
  // walks, 23 properties, 1 lookup without length and 15 subnodes. Raising a limit therefore
  // lengthens the transcript quickly.
  for (int o = 0; o < 4 * limits.offsets; o += 4) probes.insert(o);

  for (int node : probes) {
    int d = 0;
    t.add(format("@%d next_node %d", node, lib.next_node(tree, node, nullptr)));
    int next = lib.next_node(tree, node, &d);
    t.add(format("@%d next_node/depth %d %d", node, next, d));
    for (const std::string& name : properties) {
      // If a library leaves the length unset, 12345 appears in the line and gives it away.
      int length = 12345;
      const void* value = lib.getprop(tree, node, name.c_str(), &length);
      t.add(pointer_line(format("@%d getprop %s", node, name.c_str()).c_str(), tree, value, length));
      // Comparing addresses picks the first list entry, so the call with a null length pointer is
      // made once per probe; the 0 in its line is only a filler.
      if (&name == &properties.front()) {
        const void* without = lib.getprop(tree, node, name.c_str(), nullptr);
        t.add(pointer_line(format("@%d getprop/nolen %s", node, name.c_str()).c_str(), tree, without, 0));
      }
    }
    for (const std::string& name : nodes)
      t.add(format("@%d subnode %s %d", node, name.c_str(), lib.subnode_offset(tree, node, name.c_str())));
  }

  std::vector<std::string> paths(std::begin(fixed_paths), std::end(fixed_paths));
  // Eight names give 8 single and 64 paired paths, whether or not the pairs are really parent and
  // child.
  for (const std::string& a : names.nodes) {
    paths.push_back("/" + a);
    for (const std::string& b : names.nodes) paths.push_back("/" + a + "/" + b);
  }
  // Of the paths gathered here only the empty one lacks a leading slash, so it is the one removed.
  if (!limits.alias_paths)
    paths.erase(std::remove_if(paths.begin(), paths.end(), [](const std::string& p) { return p.empty() || p[0] != '/'; }),
                paths.end());
  for (const std::string& path : paths)
    t.add(format("path %s %d", path.c_str(), lib.path_offset(tree, path.c_str())));

  for (uint32_t guess : {0u, 0x40000000u, 0x48000000u, 0x80000000u, 0xf8000000u})
    t.add(format("choose_ram_base %08x -> %08x", guess, lib.choose_ram_base(guess, tree)));
  return t;
}

namespace {

struct Editor {
  const TreeLibrary& lib;
  TreeBuffer buffer;
  Transcript t;

  // The hash covers the full buffer, not just the tree's total size, so stray writes behind the
  // tree count too. The bytes there compare equal only if both runs use the same fill.
  void record(const char* step, int result)
  {
    t.add(format("%s %d bytes %016llx", step, result,
                 static_cast<unsigned long long>(hash_bytes(buffer.data(), buffer.size()))));
  }
  uint8_t* tree() { return buffer.data(); }
  int setprop(const char* step, int node, const char* name, const void* value, int length)
  {
    int result = lib.setprop(tree(), node, name, value, length);
    record(step, result);
    return result;
  }
};

void write_be32(uint8_t* at, uint32_t value)
{
  at[0] = uint8_t(value >> 24), at[1] = uint8_t(value >> 16), at[2] = uint8_t(value >> 8), at[3] = uint8_t(value);
}

// Expects an opened or newly created tree in the buffer. Failing steps are recorded and mostly do
// not stop the sequence, so error answers are compared as well.
void edit_like_the_stub(Editor& e)
{
  int reservations = e.lib.num_mem_rsv(e.tree());
  e.t.add(format("num_mem_rsv %d", reservations));
  // Valid indexes end at count - 1, so the count itself is the first one past the end; max turns
  // an error code into index 0.
  e.record("del_mem_rsv past the end", e.lib.del_mem_rsv(e.tree(), std::max(reservations, 0)));
  // Deleting from the last entry down keeps the remaining indexes valid: with 3 entries it removes
  // 2, 1, 0. A negative count skips the loop.
  for (int i = reservations - 1; i >= 0; --i) e.record("del_mem_rsv", e.lib.del_mem_rsv(e.tree(), i));

  int chosen = e.lib.subnode_offset(e.tree(), 0, "chosen");
  e.t.add(format("subnode chosen %d", chosen));
  if (chosen < 0) {
    chosen = e.lib.add_subnode(e.tree(), 0, "chosen");
    e.record("add_subnode chosen", chosen);
  }
  e.record("add_subnode chosen again", e.lib.add_subnode(e.tree(), 0, "chosen"));
  // Both attempts can fail, for instance in a full buffer, and the steps below need a node.
  if (chosen < 0) return;

  const char command_line[] = "console=uart0 verbose";
  e.setprop("setprop bootargs", chosen, "bootargs", command_line, sizeof command_line);
  uint8_t table[8] = {0, 0, 0, 0};
  // Together with the four zero bytes before it this makes the big-endian 64-bit value
  // 0x000000005f7ea018.
  write_be32(table + 4, 0x5f7ea018);
  chosen = e.lib.subnode_offset(e.tree(), 0, "chosen");
  e.setprop("setprop system table", chosen, "kavro,uefi-system-table", table, 8);
  uint8_t ones[8];
  memset(ones, 0xff, sizeof ones);
  e.setprop("setprop mmap-start", chosen, "kavro,uefi-mmap-start", ones, 8);
  e.setprop("setprop mmap-size", chosen, "kavro,uefi-mmap-size", ones, 4);
  e.setprop("setprop mmap-desc-size", chosen, "kavro,uefi-mmap-desc-size", ones, 4);
  // Must come before the next step, which uses the tail of this name.
  e.setprop("setprop mmap-desc-ver", chosen, "kavro,uefi-mmap-desc-ver", ones, 4);
  // A name that is the tail of a string already there, an empty value, odd lengths.
  e.setprop("setprop tail name", chosen, "desc-ver", ones, 3);
  e.setprop("setprop empty", chosen, "empty", nullptr, 0);
  const char longer[] = "a much longer command line than the one before it";
  // bootargs goes from 22 to 50 and then to 2 bytes, NUL included. Values are padded to 4 bytes,
  // so it takes 24, 52 and 4, and what follows has to move both ways.
  e.setprop("setprop longer bootargs", chosen, "bootargs", longer, sizeof longer);
  e.setprop("setprop shorter bootargs", chosen, "bootargs", "q", 2);

  int nested = e.lib.add_subnode(e.tree(), chosen, "nested@10");
  e.record("add_subnode nested", nested);
  e.record("subnode nested by base name", e.lib.subnode_offset(e.tree(), chosen, "nested"));
  if (nested >= 0) e.setprop("setprop nested", nested, "reg", table, 8);
  e.record("add_subnode under bad offset", e.lib.add_subnode(e.tree(), 3, "x"));
  e.setprop("setprop on bad offset", 5, "reg", table, 8);

  e.record("pack", e.lib.pack(e.tree()));
  int node = e.lib.path_offset(e.tree(), "/chosen");
  e.t.add(format("path /chosen %d", node));
  uint8_t start[8] = {0, 0, 0, 0, 0x5f, 0x60, 0x00, 0x18};
  e.record("inplace mmap-start", e.lib.setprop_inplace(e.tree(), node, "kavro,uefi-mmap-start", start, 8));
  // The property holds 4 bytes and an in-place write cannot change the length, so 8 bytes must be
  // refused; the last in-place step passes the low 4 bytes and fits.
  e.record("inplace wrong length", e.lib.setprop_inplace(e.tree(), node, "kavro,uefi-mmap-size", start, 8));
  e.record("inplace missing", e.lib.setprop_inplace(e.tree(), node, "kavro,absent", start, 4));
  e.record("inplace mmap-size", e.lib.setprop_inplace(e.tree(), node, "kavro,uefi-mmap-size", start + 4, 4));
  // Packed: nothing more fits.
  if (e.lib.num_mem_rsv(e.tree()) < 0) return;
  e.setprop("setprop after pack", node, "late", start, 4);
  e.record("add_subnode after pack", e.lib.add_subnode(e.tree(), 0, "late"));
  e.record("pack again", e.lib.pack(e.tree()));
  e.t.add(format("totalsize %u", e.lib.totalsize(e.tree())));
}

}  // namespace

Transcript edit_transcript(const TreeLibrary& lib, const uint8_t* source, uint32_t buffer_size,
                           uint8_t fill)
{
  Editor e{lib, TreeBuffer(buffer_size, fill), {}};
  // The reference library's fdt_open_into and fdt_pack take an unterminated reservation
  // map's error code as an entry count and copy a negative length: such trees are only
  // counted here.
  int reservations = lib.num_mem_rsv(source);
  e.t.add(format("source num_mem_rsv %d", reservations));
  if (reservations < 0) return e.t;
  int opened = lib.open_into(source, e.tree(), int(buffer_size));
  e.record("open_into", opened);
  // After a failed open the buffer need not hold a tree, so no edit is tried.
  if (opened == 0) edit_like_the_stub(e);
  return e.t;
}

Transcript empty_tree_transcript(const TreeLibrary& lib, uint32_t buffer_size, uint8_t fill)
{
  Editor e{lib, TreeBuffer(buffer_size, fill), {}};
  int created = lib.create_empty_tree(e.tree(), int(buffer_size));
  e.record("create_empty_tree", created);
  if (created != 0) return e.t;
  int root = lib.path_offset(e.tree(), "/");
  e.t.add(format("path / %d", root));
  uint8_t two[4] = {0, 0, 0, 2};
  e.setprop("setprop #address-cells", root, "#address-cells", two, 4);
  e.setprop("setprop #size-cells", root, "#size-cells", two, 4);
  // The new tree has only a root, so here "/chosen" is missing and the branch that adds it runs.
  edit_like_the_stub(e);
  return e.t;
}
