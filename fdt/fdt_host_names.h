// Host builds only: our device-tree operations under names of their own, so that one test
// program can hold both this library and the reference library and compare them.
#pragma once

#define fdt_check_header boot_fdt_check_header
#define fdt_num_mem_rsv boot_fdt_num_mem_rsv
#define fdt_next_node boot_fdt_next_node
#define fdt_subnode_offset boot_fdt_subnode_offset
#define fdt_path_offset boot_fdt_path_offset
#define fdt_getprop boot_fdt_getprop
#define fdt_setprop_inplace boot_fdt_setprop_inplace
#define fdt_setprop boot_fdt_setprop
#define fdt_add_subnode boot_fdt_add_subnode
#define fdt_del_mem_rsv boot_fdt_del_mem_rsv
#define fdt_create_empty_tree boot_fdt_create_empty_tree
#define fdt_open_into boot_fdt_open_into
#define fdt_pack boot_fdt_pack
#define fdt_totalsize boot_fdt_totalsize
