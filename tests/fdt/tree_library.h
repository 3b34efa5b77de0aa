// One table of the device-tree operations the image uses, filled once from our library and
// once from the reference library, so that every test and the fuzzer run the same calls on
// both and compare what they get.
#pragma once

#include <stdint.h>

struct TreeLibrary {
  const char* name;
  int (*check_header)(const void* fdt);
  uint32_t (*totalsize)(const void* fdt);
  int (*num_mem_rsv)(const void* fdt);
  int (*next_node)(const void* fdt, int offset, int* depth);
  int (*subnode_offset)(const void* fdt, int parent, const char* name);
  int (*path_offset)(const void* fdt, const char* path);
  const void* (*getprop)(const void* fdt, int node, const char* name, int* lenp);
  int (*setprop_inplace)(void* fdt, int node, const char* name, const void* value, int len);
  int (*setprop)(void* fdt, int node, const char* name, const void* value, int len);
  int (*add_subnode)(void* fdt, int parent, const char* name);
  int (*del_mem_rsv)(void* fdt, int n);
  int (*create_empty_tree)(void* buffer, int size);
  int (*open_into)(const void* fdt, void* buffer, int size);
  int (*pack)(void* fdt);
  // The RAM-base check compiled against this library.
  uint32_t (*choose_ram_base)(uint32_t guess, const void* tree);
};

const TreeLibrary& our_library();
const TreeLibrary& reference_library();
// Our library with every answer checked against the tree (library_checked.cpp): a wrong one
// aborts.
const TreeLibrary& checked_our_library();
