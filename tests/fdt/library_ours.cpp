// The table of tree_library.h for our library (its host names come from fdt_host_names.h).
#include "decompressor/ram_base_check.h"
#include "fdt/fdt_library.h"
#include "tests/fdt/tree_library.h"

const TreeLibrary& our_library()
{
  static const TreeLibrary library = {
      "ours",          fdt_check_header, fdt_totalsize,   fdt_num_mem_rsv,
      fdt_next_node,   fdt_subnode_offset, fdt_path_offset, fdt_getprop,
      fdt_setprop_inplace, fdt_setprop,  fdt_add_subnode, fdt_del_mem_rsv,
      fdt_create_empty_tree, fdt_open_into, fdt_pack,      choose_ram_base,
  };
  return library;
}
