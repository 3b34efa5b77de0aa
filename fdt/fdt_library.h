// The image's device-tree library: reading and editing flattened device trees (the
// big-endian blob with magic 0xd00dfeed) with the common names, signatures and error
// codes of the device-tree library API, for exactly the operations the image needs.
//
// Everything here is position independent, keeps no globals, allocates nothing, never
// recurses and reads the blob byte by byte, so it runs before the start-up path's GOT
// fix-up, on ARMv4, and on trees at any address (misaligned trees are refused by the
// operations that check the header, as the API defines).
#pragma once

#include <stdint.h>

// Host tests link this library next to the reference one and call ours by other names.
#if defined(BOOT_FDT_HOST_NAMES)
#include "fdt/fdt_host_names.h"
#endif

#define FDT_MAGIC 0xd00dfeed

#define FDT_BEGIN_NODE 0x1
#define FDT_END_NODE 0x2
#define FDT_PROP 0x3
#define FDT_NOP 0x4
#define FDT_END 0x9

#define FDT_ERR_NOTFOUND 1
#define FDT_ERR_EXISTS 2
#define FDT_ERR_NOSPACE 3
#define FDT_ERR_BADOFFSET 4
#define FDT_ERR_BADPATH 5
#define FDT_ERR_BADPHANDLE 6
#define FDT_ERR_BADSTATE 7
#define FDT_ERR_TRUNCATED 8
#define FDT_ERR_BADMAGIC 9
#define FDT_ERR_BADVERSION 10
#define FDT_ERR_BADSTRUCTURE 11
#define FDT_ERR_BADLAYOUT 12
#define FDT_ERR_INTERNAL 13
#define FDT_ERR_BADNCELLS 14
#define FDT_ERR_BADVALUE 15
#define FDT_ERR_BADOVERLAY 16
#define FDT_ERR_NOPHANDLES 17
#define FDT_ERR_BADFLAGS 18
#define FDT_ERR_ALIGNMENT 19

extern "C" {

// Header.
int fdt_check_header(const void* fdt);

// Reading.
int fdt_num_mem_rsv(const void* fdt);
int fdt_next_node(const void* fdt, int offset, int* depth);
int fdt_subnode_offset(const void* fdt, int parentoffset, const char* name);
int fdt_path_offset(const void* fdt, const char* path);
const void* fdt_getprop(const void* fdt, int nodeoffset, const char* name, int* lenp);

// Editing in place.
int fdt_setprop_inplace(void* fdt, int nodeoffset, const char* name, const void* val, int len);

// Editing that moves the tree's contents (the tree must be in the current version with its
// blocks in the usual order; fdt_open_into makes it so).
int fdt_setprop(void* fdt, int nodeoffset, const char* name, const void* val, int len);
int fdt_add_subnode(void* fdt, int parentoffset, const char* name);
int fdt_del_mem_rsv(void* fdt, int n);

// Whole-tree operations.
int fdt_create_empty_tree(void* buf, int bufsize);
int fdt_open_into(const void* fdt, void* buf, int bufsize);
int fdt_pack(void* fdt);

}  // extern "C"

// The header's total size of the tree (big-endian word at offset 4).
static inline uint32_t fdt_totalsize(const void* fdt)
{
  const uint8_t* bytes = static_cast<const uint8_t*>(fdt) + 4;
  return (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) |
         uint32_t(bytes[3]);
}
