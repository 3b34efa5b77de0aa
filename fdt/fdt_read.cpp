// Reading operations: memory reservations, node lookup by name and path, properties.
#include "fdt/fdt_blob.h"

namespace fdt_blob {
namespace {

// The name of the node at `node` (with its unit address), or null when there is no node
// there. Trees before version 16 store the full path: the name is its last component.
const char* node_name(const void* fdt, int node, uint32_t* length)
{
  if (read_probe(fdt) < 0 || check_node_offset(fdt, node) < 0) return nullptr;
  // check_node_offset found the name's NUL inside the structure block.
  const char* name = reinterpret_cast<const char*>(struct_bytes(fdt, node, tag_size) + tag_size);
  uint32_t name_length = text_length(name);
  if (header(fdt, Field::version) < 16) {
    const char* leaf = nullptr;
    for (uint32_t i = 0; i < name_length; ++i)
      if (name[i] == '/') leaf = name + i + 1;
    if (leaf == nullptr) return nullptr;
    name_length -= uint32_t(leaf - name);
    name = leaf;
  }
  *length = name_length;
  return name;
}

// Whether node `node` is called `name` (namelen bytes): the whole name, or the name without
// its unit address when `name` gives none.
bool node_name_matches(const void* fdt, int node, const char* name, int namelen)
{
  uint32_t length;
  const char* stored = node_name(fdt, node, &length);
  if (stored == nullptr || length < uint32_t(namelen)) return false;
  if (!same_bytes(stored, name, uint32_t(namelen))) return false;
  if (stored[namelen] == '\0') return true;
  return stored[namelen] == '@' && find_byte(name, '@', uint32_t(namelen)) == nullptr;
}

// From a position after a node's header or a property: the next property, skipping NOPs.
int scan_for_property(const void* fdt, int offset)
{
  uint32_t tag;
  do {
    int next;
    tag = next_tag(fdt, offset, &next);
    if (tag == FDT_END) return next >= 0 ? -FDT_ERR_BADSTRUCTURE : next;
    if (tag == FDT_PROP) return offset;
    offset = next;
  } while (tag == FDT_NOP);
  return -FDT_ERR_NOTFOUND;
}

int first_property_offset(const void* fdt, int node)
{
  int offset = check_node_offset(fdt, node);
  if (offset < 0) return offset;
  return scan_for_property(fdt, offset);
}

int next_property_offset(const void* fdt, int property)
{
  int offset = check_property_offset(fdt, property);
  if (offset < 0) return offset;
  return scan_for_property(fdt, offset);
}

bool string_matches(const void* fdt, uint32_t string_offset, const char* name, int namelen)
{
  int length;
  const char* stored = string_at(fdt, int(string_offset), &length);
  return stored != nullptr && length == namelen && same_bytes(stored, name, uint32_t(namelen));
}

int walk_path(const void* fdt, int offset, const char* path, const char* end)
{
  const char* p = path;
  while (p < end) {
    while (*p == '/') {
      ++p;
      if (p == end) return offset;
    }
    const char* slash = reinterpret_cast<const char*>(find_byte(p, '/', uint32_t(end - p)));
    const char* component_end = slash != nullptr ? slash : end;
    offset = subnode_offset_namelen(fdt, offset, p, int(component_end - p));
    if (offset < 0) return offset;
    p = component_end;
  }
  return offset;
}

// The path that /aliases gives for an alias name, or null when there is none.
const char* alias_path(const void* fdt, const char* name, int namelen)
{
  const char* aliases = "/aliases";
  int node = walk_path(fdt, 0, aliases, aliases + text_length(aliases));
  if (node < 0) return nullptr;
  int length;
  int property;
  const uint8_t* value = find_property(fdt, node, name, namelen, &length, &property);
  if (value == nullptr) return nullptr;
  value = property_value(fdt, property);
  // Only a terminated value is followed.
  if (length < 1 || value[length - 1] != '\0') return nullptr;
  return reinterpret_cast<const char*>(value);
}

// Aliases may name other aliases; a chain longer than this (a loop, say) is a bad path.
constexpr int longest_alias_chain = 8;

}  // namespace

int subnode_offset_namelen(const void* fdt, int parent, const char* name, int namelen)
{
  int error = read_probe(fdt);
  if (error < 0) return error;
  int depth = 0;
  int offset = parent;
  for (; offset >= 0 && depth >= 0; offset = fdt_next_node(fdt, offset, &depth)) {
    if (depth == 1 && node_name_matches(fdt, offset, name, namelen)) return offset;
  }
  if (depth < 0) return -FDT_ERR_NOTFOUND;
  return offset;
}

const uint8_t* find_property(const void* fdt, int node, const char* name, int namelen, int* lenp,
                             int* property_offset)
{
  int offset = first_property_offset(fdt, node);
  for (; offset >= 0; offset = next_property_offset(fdt, offset)) {
    if (check_property_offset(fdt, offset) < 0) {
      offset = -FDT_ERR_INTERNAL;
      break;
    }
    const uint8_t* property = struct_bytes(fdt, offset, property_header_size);
    *lenp = int(load_be32(property + 4));
    if (string_matches(fdt, load_be32(property + 8), name, namelen)) {
      *property_offset = offset;
      return property;
    }
  }
  *lenp = offset;
  return nullptr;
}

const uint8_t* property_value(const void* fdt, int property_offset)
{
  const uint8_t* property = struct_bytes(fdt, property_offset, property_header_size);
  const uint8_t* value = property + property_header_size;
  if (header(fdt, Field::version) < 16 &&
      ((uint32_t(property_offset) + property_header_size) & 7) != 0 &&
      load_be32(property + 4) >= 8)
    value += 4;
  return value;
}

}  // namespace fdt_blob

using namespace fdt_blob;

extern "C" int fdt_num_mem_rsv(const void* fdt)
{
  uint32_t base = header(fdt, Field::off_mem_rsvmap);
  uint32_t totalsize = header(fdt, Field::totalsize);
  for (uint32_t i = 0;; ++i) {
    uint64_t at = uint64_t(base) + uint64_t(i) * reserve_entry_size;
    if (at + reserve_entry_size > totalsize || i > 0x7ffffff) return -FDT_ERR_TRUNCATED;
    if (load_be64(bytes_of(fdt) + at + 8) == 0) return int(i);
  }
}

extern "C" int fdt_subnode_offset(const void* fdt, int parentoffset, const char* name)
{
  return subnode_offset_namelen(fdt, parentoffset, name, int(text_length(name)));
}

extern "C" int fdt_path_offset(const void* fdt, const char* path)
{
  int error = read_probe(fdt);
  if (error < 0) return error;
  // A path that starts with an alias continues from the alias's node. Resolve the chain of
  // aliases first, keeping the rest of each path, then walk the rests from the innermost.
  const char* rest[longest_alias_chain];
  const char* rest_end[longest_alias_chain];
  int links = 0;
  const char* p = path;
  const char* end = path + text_length(path);
  while (*p != '/') {
    if (links == longest_alias_chain) return -FDT_ERR_BADPATH;
    const char* slash = reinterpret_cast<const char*>(find_byte(p, '/', uint32_t(end - p)));
    const char* alias_end = slash != nullptr ? slash : end;
    const char* target = alias_path(fdt, p, int(alias_end - p));
    if (target == nullptr) return -FDT_ERR_BADPATH;
    rest[links] = alias_end;
    rest_end[links] = end;
    ++links;
    p = target;
    end = target + text_length(target);
  }
  int offset = walk_path(fdt, 0, p, end);
  while (links > 0) {
    --links;
    offset = walk_path(fdt, offset, rest[links], rest_end[links]);
  }
  return offset;
}

extern "C" const void* fdt_getprop(const void* fdt, int nodeoffset, const char* name, int* lenp)
{
  int length;
  int property;
  const uint8_t* found =
      find_property(fdt, nodeoffset, name, int(text_length(name)), &length, &property);
  if (lenp != nullptr) *lenp = length;
  if (found == nullptr) return nullptr;
  return property_value(fdt, property);
}
