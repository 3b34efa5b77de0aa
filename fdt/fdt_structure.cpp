// The walk over the structure block: bounds of structure offsets, tags, node and property
// offsets, the strings block, and fdt_next_node.
//
// Offsets are ints as the API has them; arithmetic on them is done in 32-bit unsigned
// numbers so that a hostile length can never make the walk read outside the tree.
#include "fdt/fdt_blob.h"

namespace fdt_blob {

const uint8_t* struct_bytes(const void* fdt, int offset, uint32_t length)
{
  if (offset < 0) return nullptr;
  uint32_t relative = uint32_t(offset);
  uint32_t absolute = relative + header(fdt, Field::off_dt_struct);
  if (absolute < relative) return nullptr;
  uint32_t end = absolute + length;
  if (end < absolute || end > header(fdt, Field::totalsize)) return nullptr;
  if (header(fdt, Field::version) >= 17) {
    uint32_t relative_end = relative + length;
    if (relative_end < relative || relative_end > header(fdt, Field::size_dt_struct))
      return nullptr;
  }
  return bytes_of(fdt) + absolute;
}

uint32_t next_tag(const void* fdt, int offset, int* next)
{
  *next = -FDT_ERR_TRUNCATED;
  const uint8_t* tag_bytes = struct_bytes(fdt, offset, tag_size);
  if (tag_bytes == nullptr) return FDT_END;
  uint32_t tag = load_be32(tag_bytes);
  uint32_t cursor = uint32_t(offset) + tag_size;

  *next = -FDT_ERR_BADSTRUCTURE;
  switch (tag) {
    case FDT_BEGIN_NODE: {
      // The name runs to its NUL, which must lie inside the block.
      const uint8_t* c;
      do {
        c = struct_bytes(fdt, int(cursor), 1);
        ++cursor;
      } while (c != nullptr && *c != '\0');
      if (c == nullptr) return FDT_END;
      break;
    }
    case FDT_PROP: {
      const uint8_t* length_bytes = struct_bytes(fdt, int(cursor), 4);
      if (length_bytes == nullptr) return FDT_END;
      uint32_t length = load_be32(length_bytes);
      uint32_t value_start = cursor + property_header_size - tag_size;
      // Before version 16 values of 8 bytes or more start on an 8-byte boundary.
      uint32_t padding =
          (header(fdt, Field::version) < 16 && length >= 8 && (value_start & 7) != 0) ? 4 : 0;
      // A length that wraps the offset around is a broken structure, not a short step.
      if (uint64_t(value_start) + padding + length > 0xffffffffu) return FDT_END;
      cursor = value_start + padding + length;
      break;
    }
    case FDT_END:
    case FDT_END_NODE:
    case FDT_NOP:
      break;
    default:
      return FDT_END;
  }
  if (struct_bytes(fdt, offset, cursor - uint32_t(offset)) == nullptr) return FDT_END;
  *next = int(tag_align(cursor));
  return tag;
}

int check_node_offset(const void* fdt, int offset)
{
  if (offset < 0 || (offset % int(tag_size)) != 0) return -FDT_ERR_BADOFFSET;
  int next;
  if (next_tag(fdt, offset, &next) != FDT_BEGIN_NODE) return -FDT_ERR_BADOFFSET;
  return next;
}

int check_property_offset(const void* fdt, int offset)
{
  if (offset < 0 || (offset % int(tag_size)) != 0) return -FDT_ERR_BADOFFSET;
  int next;
  if (next_tag(fdt, offset, &next) != FDT_PROP) return -FDT_ERR_BADOFFSET;
  return next;
}

const char* string_at(const void* fdt, int string_offset, int* length)
{
  if (read_probe(fdt) < 0) return nullptr;
  uint32_t totalsize = header(fdt, Field::totalsize);
  uint32_t absolute = uint32_t(string_offset) + header(fdt, Field::off_dt_strings);
  if (absolute >= totalsize || string_offset < 0) return nullptr;
  uint32_t room = totalsize - absolute;
  if (header(fdt, Field::version) >= 17) {
    uint32_t block_size = header(fdt, Field::size_dt_strings);
    if (uint32_t(string_offset) >= block_size) return nullptr;
    if (block_size - uint32_t(string_offset) < room) room = block_size - uint32_t(string_offset);
  }
  const char* text = reinterpret_cast<const char*>(bytes_of(fdt) + absolute);
  const uint8_t* end = find_byte(text, 0, room);
  if (end == nullptr) return nullptr;
  *length = int(reinterpret_cast<const char*>(end) - text);
  return text;
}

}  // namespace fdt_blob

using namespace fdt_blob;

extern "C" int fdt_next_node(const void* fdt, int offset, int* depth)
{
  int next = 0;
  if (offset >= 0) {
    next = check_node_offset(fdt, offset);
    if (next < 0) return next;
  }
  uint32_t tag;
  do {
    offset = next;
    tag = next_tag(fdt, offset, &next);
    switch (tag) {
      case FDT_BEGIN_NODE:
        if (depth != nullptr) ++*depth;
        break;
      case FDT_END_NODE:
        if (depth != nullptr && --*depth < 0) return next;
        break;
      case FDT_END:
        // The end of the block, reached cleanly, means no further node; a walk without a
        // depth also ends quietly where the tree is cut short.
        if (next >= 0 || (next == -FDT_ERR_TRUNCATED && depth == nullptr))
          return -FDT_ERR_NOTFOUND;
        return next;
      default:
        break;
    }
  } while (tag != FDT_BEGIN_NODE);
  return offset;
}
