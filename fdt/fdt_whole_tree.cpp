// Whole-tree operations: a new empty tree, a tree opened into a buffer with room for edits,
// and a tree packed to its contents.
#include "fdt/fdt_blob.h"

namespace fdt_blob {
namespace {

// Lays the three blocks of `from` out in order behind a version-17 header at `to` (which
// may be `from` itself) and records their offsets and sizes in `to`'s header.
void pack_blocks(const void* from, void* to, uint32_t rsv_size, uint32_t struct_size)
{
  uint32_t rsv_at = header_size_v17;
  uint32_t struct_at = rsv_at + rsv_size;
  uint32_t strings_at = struct_at + struct_size;
  const uint8_t* source = bytes_of(from);
  uint8_t* target = bytes_of(to);

  move_bytes(target + rsv_at, source + header(from, Field::off_mem_rsvmap), rsv_size);
  set_header(to, Field::off_mem_rsvmap, rsv_at);
  move_bytes(target + struct_at, source + header(from, Field::off_dt_struct), struct_size);
  set_header(to, Field::off_dt_struct, struct_at);
  set_header(to, Field::size_dt_struct, struct_size);
  uint32_t strings_size = header(from, Field::size_dt_strings);
  move_bytes(target + strings_at, source + header(from, Field::off_dt_strings), strings_size);
  set_header(to, Field::off_dt_strings, strings_at);
  set_header(to, Field::size_dt_strings, strings_size);
}

// The sequential steps that build the empty tree: a header in the "being written" state,
// the terminating memory reservation, the root node, the end tag. Each step fails with
// -FDT_ERR_NOSPACE where the buffer ends, leaving the steps before it in the buffer.
uint8_t* claim_struct_space(void* fdt, uint32_t length)
{
  uint32_t used = header(fdt, Field::size_dt_struct);
  uint32_t room = header(fdt, Field::totalsize) - header(fdt, Field::off_dt_struct) -
                  header(fdt, Field::size_dt_strings);
  if (used + length < used || used + length > room) return nullptr;
  set_header(fdt, Field::size_dt_struct, used + length);
  return bytes_of(fdt) + header(fdt, Field::off_dt_struct) + used;
}

int write_empty_tree(void* buf, int bufsize)
{
  // The sequential layout puts the reservation map on a 16-byte boundary behind the header.
  constexpr uint32_t rsv_at = (header_size_v17 + reserve_entry_size - 1) & ~(reserve_entry_size - 1);
  if (bufsize < int(rsv_at)) return -FDT_ERR_NOSPACE;
  fill_bytes(buf, 0, uint32_t(bufsize));
  set_header(buf, Field::magic, sequential_write_magic);
  set_header(buf, Field::version, last_supported_version);
  set_header(buf, Field::last_comp_version, 0);
  set_header(buf, Field::totalsize, uint32_t(bufsize));
  set_header(buf, Field::off_mem_rsvmap, rsv_at);
  set_header(buf, Field::off_dt_struct, rsv_at);
  set_header(buf, Field::off_dt_strings, 0);

  // The memory reservation map: only its terminating (0, 0) entry, already zero.
  uint32_t rsv_end = header(buf, Field::off_dt_struct) + reserve_entry_size;
  if (rsv_end > uint32_t(bufsize)) return -FDT_ERR_NOSPACE;
  set_header(buf, Field::off_dt_struct, rsv_end);
  set_header(buf, Field::off_dt_strings, uint32_t(bufsize));

  uint8_t* root = claim_struct_space(buf, 2 * tag_size);  // tag and the empty name, padded
  if (root == nullptr) return -FDT_ERR_NOSPACE;
  store_be32(root, FDT_BEGIN_NODE);
  uint8_t* root_end = claim_struct_space(buf, tag_size);
  if (root_end == nullptr) return -FDT_ERR_NOSPACE;
  store_be32(root_end, FDT_END_NODE);
  uint8_t* end = claim_struct_space(buf, tag_size);
  if (end == nullptr) return -FDT_ERR_NOSPACE;
  store_be32(end, FDT_END);

  // Finished: the (empty) strings block follows the structure block.
  uint32_t strings_at = header(buf, Field::off_dt_struct) + header(buf, Field::size_dt_struct);
  set_header(buf, Field::off_dt_strings, strings_at);
  set_header(buf, Field::totalsize, strings_at + header(buf, Field::size_dt_strings));
  set_header(buf, Field::last_comp_version, last_compatible_version);
  set_header(buf, Field::magic, FDT_MAGIC);
  return 0;
}

}  // namespace
}  // namespace fdt_blob

using namespace fdt_blob;

extern "C" int fdt_open_into(const void* fdt, void* buf, int bufsize)
{
  int error = read_probe(fdt);
  if (error < 0) return error;
  int reservations = fdt_num_mem_rsv(fdt);
  if (reservations < 0) return reservations;
  uint32_t rsv_size = (uint32_t(reservations) + 1) * reserve_entry_size;

  uint32_t version = header(fdt, Field::version);
  uint32_t struct_size;
  if (version >= 17) {
    struct_size = header(fdt, Field::size_dt_struct);
  } else if (version == 16) {
    // No size in the header: the structure block ends after its FDT_END tag.
    int offset = 0;
    while (next_tag(fdt, offset, &offset) != FDT_END) {
    }
    if (offset < 0) return offset;
    struct_size = uint32_t(offset);
  } else {
    return -FDT_ERR_BADVERSION;
  }

  const uint8_t* old_start = bytes_of(fdt);
  uint32_t old_size = header(fdt, Field::totalsize);
  if (!blocks_misordered(fdt, rsv_size, struct_size)) {
    // Already in order: the tree moves as it is and gets the buffer as its total size.
    if (bufsize < 0 || old_size > uint32_t(bufsize)) return -FDT_ERR_NOSPACE;
    move_bytes(buf, fdt, old_size);
    set_header(buf, Field::version, 17);
    set_header(buf, Field::size_dt_struct, struct_size);
    set_header(buf, Field::totalsize, uint32_t(bufsize));
    return 0;
  }

  uint64_t new_size =
      uint64_t(header_size_v17) + rsv_size + struct_size + header(fdt, Field::size_dt_strings);
  if (bufsize < 0 || new_size > uint64_t(bufsize)) return -FDT_ERR_NOSPACE;
  uint32_t boot_cpu = header(fdt, Field::boot_cpuid_phys);

  // Build the ordered tree at the start of the buffer, or right behind the old tree when
  // that would overlap it, then move it into place.
  uint8_t* target = bytes_of(buf);
  if (target + new_size > old_start && target < old_start + old_size) {
    target = const_cast<uint8_t*>(old_start) + old_size;
    if (target + new_size > bytes_of(buf) + bufsize) return -FDT_ERR_NOSPACE;
  }
  pack_blocks(fdt, target, rsv_size, struct_size);
  move_bytes(buf, target, uint32_t(new_size));
  set_header(buf, Field::magic, FDT_MAGIC);
  set_header(buf, Field::totalsize, uint32_t(bufsize));
  set_header(buf, Field::version, 17);
  set_header(buf, Field::last_comp_version, last_compatible_version);
  set_header(buf, Field::boot_cpuid_phys, boot_cpu);
  return 0;
}

extern "C" int fdt_pack(void* fdt)
{
  int error = write_probe(fdt);
  if (error < 0) return error;
  int reservations = fdt_num_mem_rsv(fdt);
  if (reservations < 0) return reservations;
  pack_blocks(fdt, fdt, (uint32_t(reservations) + 1) * reserve_entry_size,
              header(fdt, Field::size_dt_struct));
  set_header(fdt, Field::totalsize, data_size(fdt));
  return 0;
}

extern "C" int fdt_create_empty_tree(void* buf, int bufsize)
{
  int error = write_empty_tree(buf, bufsize);
  if (error < 0) return error;
  return fdt_open_into(buf, buf, bufsize);
}
