// Our library with every answer checked against the tree it was given: a status is 0 or one
// of the library's error codes, a node offset is an error code or the offset of a node's
// begin tag inside the tree (or the root's 0), a property value lies inside the tree, a
// count of reservations ends inside it, and the RAM base is the guess or a 2 MiB boundary.
// A wrong answer aborts, so that the fuzzer can run our library alone on trees that no
// reference can judge. Like the library, the checks read the header words from the buffer
// whatever total size they claim: every buffer here holds a whole header.
#include <stdio.h>
#include <stdlib.h>

#include "decompressor/ram_base_check.h"
#include "fdt/fdt_library.h"
#include "tests/fdt/tree_library.h"

namespace {

uint32_t be32(const void* fdt, uint64_t at)
{
  const uint8_t* p = static_cast<const uint8_t*>(fdt) + at;
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

[[noreturn]] void wrong(const char* operation, long answer)
{
  fprintf(stderr, "our %s answered %ld, which is neither an error code nor valid for the tree\n",
          operation, answer);
  abort();
}

bool is_error(int answer) { return answer <= -1 && answer >= -FDT_ERR_ALIGNMENT; }

int status(const char* operation, int answer)
{
  if (answer != 0 && !is_error(answer)) wrong(operation, answer);
  return answer;
}

// Whether the structure block holds `tag` at the (4-aligned, non-negative) offset, inside
// the tree.
bool tag_at(const void* fdt, int offset, uint32_t tag)
{
  const uint32_t size = fdt_totalsize(fdt);
  if (offset < 0 || offset % 4 != 0) return false;
  const uint64_t at = uint64_t(be32(fdt, 8)) + uint32_t(offset);
  return at + 4 <= size && be32(fdt, at) == tag;
}

int node_offset(const char* operation, const void* fdt, int answer)
{
  if (!is_error(answer) && !tag_at(fdt, answer, FDT_BEGIN_NODE)) wrong(operation, answer);
  return answer;
}

bool inside_tree(const void* fdt, const void* value, uint64_t length)
{
  const uint8_t* start = static_cast<const uint8_t*>(fdt);
  const uint8_t* at = static_cast<const uint8_t*>(value);
  return at >= start && uint64_t(at - start) + length <= fdt_totalsize(fdt);
}

int checked_check_header(const void* fdt) { return status("fdt_check_header", fdt_check_header(fdt)); }

int checked_num_mem_rsv(const void* fdt)
{
  const int count = fdt_num_mem_rsv(fdt);
  if (is_error(count)) return count;
  // The counted entries and the terminating one lie inside the tree.
  if (count < 0 || uint64_t(be32(fdt, 16)) + 16 * (uint64_t(count) + 1) > fdt_totalsize(fdt))
    wrong("fdt_num_mem_rsv", count);
  return count;
}

int checked_next_node(const void* fdt, int offset, int* depth)
{
  const int next = fdt_next_node(fdt, offset, depth);
  // A walk with a depth that falls below 0 stops just behind the end tag where it did, as the
  // API defines; every other answer is a node.
  if (depth != nullptr && *depth < 0 && next >= 4 && tag_at(fdt, next - 4, FDT_END_NODE)) return next;
  return node_offset("fdt_next_node", fdt, next);
}

int checked_subnode_offset(const void* fdt, int parent, const char* name)
{
  return node_offset("fdt_subnode_offset", fdt, fdt_subnode_offset(fdt, parent, name));
}

int checked_path_offset(const void* fdt, const char* path)
{
  const int node = fdt_path_offset(fdt, path);
  // The root is offset 0 by definition: the API gives it for "/" after the header's first
  // words alone, without looking at the structure block.
  if (node == 0) return node;
  return node_offset("fdt_path_offset", fdt, node);
}

const void* checked_getprop(const void* fdt, int node, const char* name, int* lenp)
{
  const void* value = fdt_getprop(fdt, node, name, lenp);
  if (value == nullptr) {
    if (lenp != nullptr && !is_error(*lenp)) wrong("fdt_getprop length", *lenp);
  } else if (lenp != nullptr ? *lenp < 0 || !inside_tree(fdt, value, uint32_t(*lenp))
                             : !inside_tree(fdt, value, 0)) {
    wrong("fdt_getprop value at", static_cast<const uint8_t*>(value) - static_cast<const uint8_t*>(fdt));
  }
  return value;
}

int checked_setprop_inplace(void* fdt, int node, const char* name, const void* value, int len)
{
  return status("fdt_setprop_inplace", fdt_setprop_inplace(fdt, node, name, value, len));
}

int checked_setprop(void* fdt, int node, const char* name, const void* value, int len)
{
  return status("fdt_setprop", fdt_setprop(fdt, node, name, value, len));
}

int checked_add_subnode(void* fdt, int parent, const char* name)
{
  return node_offset("fdt_add_subnode", fdt, fdt_add_subnode(fdt, parent, name));
}

int checked_del_mem_rsv(void* fdt, int n) { return status("fdt_del_mem_rsv", fdt_del_mem_rsv(fdt, n)); }

int checked_create_empty_tree(void* buffer, int size)
{
  return status("fdt_create_empty_tree", fdt_create_empty_tree(buffer, size));
}

int checked_open_into(const void* fdt, void* buffer, int size)
{
  return status("fdt_open_into", fdt_open_into(fdt, buffer, size));
}

int checked_pack(void* fdt) { return status("fdt_pack", fdt_pack(fdt)); }

uint32_t checked_choose_ram_base(uint32_t guess, const void* tree)
{
  const uint32_t base = choose_ram_base(guess, tree);
  if (base != guess && (base & 0x1fffff) != 0) wrong("choose_ram_base", long(base));
  return base;
}

}  // namespace

const TreeLibrary& checked_our_library()
{
  static const TreeLibrary library = {
      "ours",
      checked_check_header,
      fdt_totalsize,
      checked_num_mem_rsv,
      checked_next_node,
      checked_subnode_offset,
      checked_path_offset,
      checked_getprop,
      checked_setprop_inplace,
      checked_setprop,
      checked_add_subnode,
      checked_del_mem_rsv,
      checked_create_empty_tree,
      checked_open_into,
      checked_pack,
      checked_choose_ram_base,
  };
  return library;
}
