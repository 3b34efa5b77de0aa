// The table of tree_library.h for the reference library, with the RAM-base check compiled
// against it under the name reference_choose_ram_base.
#include <libfdt.h>

#include "tests/fdt/tree_library.h"

extern "C" uint32_t reference_choose_ram_base(uint32_t guess, const void* tree);

namespace {
uint32_t reference_totalsize(const void* fdt) { return fdt_totalsize(fdt); }
}  // namespace

const TreeLibrary& reference_library()
{
  static const TreeLibrary library = {
      "reference",     fdt_check_header,  reference_totalsize, fdt_num_mem_rsv,
      fdt_next_node,   fdt_subnode_offset, fdt_path_offset,    fdt_getprop,
      fdt_setprop_inplace, fdt_setprop,   fdt_add_subnode,     fdt_del_mem_rsv,
      fdt_create_empty_tree, fdt_open_into, fdt_pack,          reference_choose_ram_base,
  };
  return library;
}
