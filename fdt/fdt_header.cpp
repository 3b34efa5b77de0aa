// Header checks of the device-tree library.
#include "fdt/fdt_blob.h"

namespace fdt_blob {
namespace {

// Header size of a tree of the given version: fields were added in versions 2, 3 and 17.
uint32_t header_size_of_version(uint32_t version)
{
  // Each size ends where the next version's added field begins: 28 stops before boot_cpuid_phys,
  // 32 before size_dt_strings and 36 before size_dt_struct.
  if (version <= 1) return 28;
  if (version <= 2) return 32;
  if (version < 17) return 36;
  return header_size_v17;
}

bool offset_inside(uint32_t header_size, uint32_t totalsize, uint32_t offset)
{
  // An offset equal to totalsize passes, so an empty block may sit at the very end.
  return offset >= header_size && offset <= totalsize;
}

bool block_inside(uint32_t header_size, uint32_t totalsize, uint32_t base, uint32_t size)
{
  if (!offset_inside(header_size, totalsize, base)) return false;
  // The sum needs 64 bits: base 0x1000 with size 0xfffff000 would wrap to 0 in 32 bits and pass as
  // inside.
  uint64_t end = uint64_t(base) + size;
  return end <= totalsize;
}

bool misaligned(const void* fdt) { return (reinterpret_cast<uintptr_t>(fdt) & 7) != 0; }

}  // namespace

int read_probe(const void* fdt)
{
  if (misaligned(fdt)) return -FDT_ERR_ALIGNMENT;
  uint32_t magic = header(fdt, Field::magic);
  if (magic == FDT_MAGIC) {
    // The tree's own version has no upper limit here: version 18 with a last compatible version of
    // 16 is still read, because it declares itself readable by older code.
    if (header(fdt, Field::version) < first_supported_version) return -FDT_ERR_BADVERSION;
    if (header(fdt, Field::last_comp_version) > last_supported_version) return -FDT_ERR_BADVERSION;
  } else if (magic == sequential_write_magic) {
    // A tree still under sequential construction is not finished: nothing reads it.
    return -FDT_ERR_BADSTATE;
  } else {
    return -FDT_ERR_BADMAGIC;
  }
  if (header(fdt, Field::totalsize) >= 0x7fffffffu) return -FDT_ERR_TRUNCATED;
  return 0;
}

bool blocks_misordered(const void* fdt, uint32_t rsv_size, uint32_t struct_size)
{
  // Sums in 64 bits: a header whose offsets wrap around is out of order, not in order.
  uint64_t rsv = header(fdt, Field::off_mem_rsvmap);
  uint64_t structure = header(fdt, Field::off_dt_struct);
  uint64_t strings = header(fdt, Field::off_dt_strings);
  // Each block must start at or after the end of the one before; gaps are allowed. With the map at
  // 40 and rsv_size 16, a structure block at 56 passes and one at 48 is misordered.
  return rsv < header_size_v17 || structure < rsv + rsv_size ||
         strings < structure + struct_size ||
         header(fdt, Field::totalsize) < strings + header(fdt, Field::size_dt_strings);
}

// Can modify the tree, since a later version number is lowered in place. That happens only after
// every check has passed, so a refused tree stays as it was.
int write_probe(void* fdt)
{
  int error = read_probe(fdt);
  if (error < 0) return error;
  uint32_t version = header(fdt, Field::version);
  if (version < 17) return -FDT_ERR_BADVERSION;
  // The reservation map is measured as a single entry, without walking it.
  if (blocks_misordered(fdt, reserve_entry_size, header(fdt, Field::size_dt_struct)))
    return -FDT_ERR_BADLAYOUT;
  // Edits produce a version-17 tree; later versions are written down to it.
  if (version > 17) set_header(fdt, Field::version, 17);
  return 0;
}

}  // namespace fdt_blob

using namespace fdt_blob;

// Goes further than read_probe: it also compares the two version fields with each other and checks
// the block positions against totalsize, but it demands no block order.
extern "C" int fdt_check_header(const void* fdt)
{
  if ((reinterpret_cast<uintptr_t>(fdt) & 7) != 0) return -FDT_ERR_ALIGNMENT;
  if (header(fdt, Field::magic) != FDT_MAGIC) return -FDT_ERR_BADMAGIC;
  uint32_t version = header(fdt, Field::version);
  uint32_t last_comp = header(fdt, Field::last_comp_version);
  if (version < first_supported_version || last_comp > last_supported_version)
    return -FDT_ERR_BADVERSION;
  if (version < last_comp) return -FDT_ERR_BADVERSION;

  uint32_t header_size = header_size_of_version(version);
  uint32_t totalsize = header(fdt, Field::totalsize);
  if (totalsize < header_size || totalsize > 0x7fffffffu) return -FDT_ERR_TRUNCATED;
  if (!offset_inside(header_size, totalsize, header(fdt, Field::off_mem_rsvmap)))
    return -FDT_ERR_TRUNCATED;
  // Headers before version 17 have no size_dt_struct, so only the start of the structure block can
  // be checked.
  if (version < 17) {
    if (!offset_inside(header_size, totalsize, header(fdt, Field::off_dt_struct)))
      return -FDT_ERR_TRUNCATED;
  } else if (!block_inside(header_size, totalsize, header(fdt, Field::off_dt_struct),
                           header(fdt, Field::size_dt_struct))) {
    return -FDT_ERR_TRUNCATED;
  }
  if (!block_inside(header_size, totalsize, header(fdt, Field::off_dt_strings),
                    header(fdt, Field::size_dt_strings)))
    return -FDT_ERR_TRUNCATED;
  return 0;
}
