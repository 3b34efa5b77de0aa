// Editing operations: properties, subnodes and memory reservations. Everything that grows or
// shrinks a block moves the rest of the tree's contents within its total size ("splicing");
// nothing is ever written beyond the tree's total size.
#include "fdt/fdt_blob.h"

namespace fdt_blob {
namespace {

// Replaces old_length bytes at blob offset `at` by new_length bytes (contents left as they
// fall), moving everything behind them up to the end of the strings block.
int splice(void* fdt, uint32_t at, uint32_t old_length, uint32_t new_length)
{
  uint32_t end = data_size(fdt);
  if (uint64_t(at) + old_length > end) return -FDT_ERR_BADOFFSET;
  if (uint64_t(end) - old_length + new_length > header(fdt, Field::totalsize))
    return -FDT_ERR_NOSPACE;
  uint8_t* blob = bytes_of(fdt);
  move_bytes(blob + at + new_length, blob + at + old_length, end - (at + old_length));
  return 0;
}

int splice_struct(void* fdt, uint32_t at, uint32_t old_length, uint32_t new_length)
{
  int error = splice(fdt, at, old_length, new_length);
  if (error < 0) return error;
  uint32_t delta = new_length - old_length;
  set_header(fdt, Field::size_dt_struct, header(fdt, Field::size_dt_struct) + delta);
  set_header(fdt, Field::off_dt_strings, header(fdt, Field::off_dt_strings) + delta);
  return 0;
}

// The offset in the strings block of `name`: an existing copy (also the tail of a longer
// string) or one appended now, which *appended tells.
int find_or_add_string(void* fdt, const char* name, bool* appended)
{
  uint8_t* table = bytes_of(fdt) + header(fdt, Field::off_dt_strings);
  uint32_t table_size = header(fdt, Field::size_dt_strings);
  uint32_t length = text_length(name) + 1;
  *appended = false;
  for (uint32_t at = 0; at + length <= table_size; ++at)
    if (same_bytes(table + at, name, length)) return int(at);

  uint32_t end = header(fdt, Field::off_dt_strings) + table_size;
  int error = splice(fdt, end, 0, length);
  if (error < 0) return error;
  set_header(fdt, Field::size_dt_strings, table_size + length);
  move_bytes(table + table_size, name, length);
  *appended = true;
  return int(table_size);
}

uint32_t struct_to_blob(const void* fdt, int offset)
{
  return header(fdt, Field::off_dt_struct) + uint32_t(offset);
}

int resize_property(void* fdt, int property, int old_length, int length)
{
  uint32_t value = struct_to_blob(fdt, property) + property_header_size;
  int error = splice_struct(fdt, value, tag_align(uint32_t(old_length)), tag_align(uint32_t(length)));
  if (error < 0) return error;
  store_be32(bytes_of(fdt) + struct_to_blob(fdt, property) + 4, uint32_t(length));
  return 0;
}

// A new property goes first in its node, right after the node's name.
int add_property(void* fdt, int node, const char* name, int length, int* property)
{
  int position = check_node_offset(fdt, node);
  if (position < 0) return position;
  bool appended;
  int name_offset = find_or_add_string(fdt, name, &appended);
  if (name_offset < 0) return name_offset;
  uint32_t at = struct_to_blob(fdt, position);
  int error = splice_struct(fdt, at, 0, property_header_size + tag_align(uint32_t(length)));
  if (error < 0) {
    if (appended)
      set_header(fdt, Field::size_dt_strings,
                 header(fdt, Field::size_dt_strings) - (text_length(name) + 1));
    return error;
  }
  uint8_t* p = bytes_of(fdt) + at;
  store_be32(p, FDT_PROP);
  store_be32(p + 4, uint32_t(length));
  store_be32(p + 8, uint32_t(name_offset));
  *property = position;
  return 0;
}

}  // namespace
}  // namespace fdt_blob

using namespace fdt_blob;

extern "C" int fdt_setprop_inplace(void* fdt, int nodeoffset, const char* name, const void* val,
                                   int len)
{
  int length;
  const void* value = fdt_getprop(fdt, nodeoffset, name, &length);
  if (value == nullptr) return length;
  if (length != len) return -FDT_ERR_NOSPACE;
  move_bytes(const_cast<void*>(value), val, uint32_t(len));
  return 0;
}

extern "C" int fdt_setprop(void* fdt, int nodeoffset, const char* name, const void* val, int len)
{
  // A negative length has no meaning; refusing it keeps the copy below bounded.
  if (len < 0) return -FDT_ERR_BADVALUE;
  int error = write_probe(fdt);
  if (error < 0) return error;

  int old_length;
  int property;
  const uint8_t* found =
      find_property(fdt, nodeoffset, name, int(text_length(name)), &old_length, &property);
  if (found != nullptr) {
    error = resize_property(fdt, property, old_length, len);
  } else if (old_length == -FDT_ERR_NOTFOUND) {
    error = add_property(fdt, nodeoffset, name, len, &property);
  } else {
    error = old_length;
  }
  if (error < 0) return error;
  if (len != 0)
    move_bytes(bytes_of(fdt) + struct_to_blob(fdt, property) + property_header_size, val,
               uint32_t(len));
  return 0;
}

extern "C" int fdt_add_subnode(void* fdt, int parentoffset, const char* name)
{
  int error = write_probe(fdt);
  if (error < 0) return error;
  uint32_t namelen = text_length(name);
  int existing = subnode_offset_namelen(fdt, parentoffset, name, int(namelen));
  if (existing >= 0) return -FDT_ERR_EXISTS;
  if (existing != -FDT_ERR_NOTFOUND) return existing;

  // The new node goes after the parent's properties, before its first subnode.
  int next;
  next_tag(fdt, parentoffset, &next);
  int offset;
  uint32_t tag;
  do {
    offset = next;
    tag = next_tag(fdt, offset, &next);
  } while (tag == FDT_PROP || tag == FDT_NOP);

  uint32_t name_room = tag_align(namelen + 1);
  uint32_t node_length = tag_size + name_room + tag_size;
  uint32_t at = struct_to_blob(fdt, offset);
  error = splice_struct(fdt, at, 0, node_length);
  if (error < 0) return error;
  uint8_t* p = bytes_of(fdt) + at;
  store_be32(p, FDT_BEGIN_NODE);
  fill_bytes(p + tag_size, 0, name_room);
  move_bytes(p + tag_size, name, namelen);
  store_be32(p + node_length - tag_size, FDT_END_NODE);
  return offset;
}

extern "C" int fdt_del_mem_rsv(void* fdt, int n)
{
  int error = write_probe(fdt);
  if (error < 0) return error;
  if (n < 0 || n >= fdt_num_mem_rsv(fdt)) return -FDT_ERR_NOTFOUND;
  uint32_t at = header(fdt, Field::off_mem_rsvmap) + uint32_t(n) * reserve_entry_size;
  error = splice(fdt, at, reserve_entry_size, 0);
  if (error < 0) return error;
  set_header(fdt, Field::off_dt_struct, header(fdt, Field::off_dt_struct) - reserve_entry_size);
  set_header(fdt, Field::off_dt_strings, header(fdt, Field::off_dt_strings) - reserve_entry_size);
  return 0;
}
