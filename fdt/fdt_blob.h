// Inside the device-tree library: the blob's header fields, big-endian access byte by byte
// (trees may sit at any address and the boot-loader road runs with -mno-unaligned-access),
// and the walk over the structure block that every operation shares.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "fdt/fdt_library.h"

namespace fdt_blob {

// Magic of a tree still being written sequentially; such a tree is not finished.
constexpr uint32_t sequential_write_magic = ~uint32_t(FDT_MAGIC);

constexpr uint32_t first_supported_version = 2;
constexpr uint32_t last_supported_version = 17;
constexpr uint32_t last_compatible_version = 16;
constexpr uint32_t header_size_v17 = 40;
constexpr uint32_t reserve_entry_size = 16;
constexpr uint32_t tag_size = 4;
constexpr uint32_t property_header_size = 12;  // tag, length, name offset

// Byte offsets of the header's big-endian words.
enum class Field : uint32_t {
  magic = 0,
  totalsize = 4,
  off_dt_struct = 8,
  off_dt_strings = 12,
  off_mem_rsvmap = 16,
  version = 20,
  last_comp_version = 24,
  boot_cpuid_phys = 28,
  size_dt_strings = 32,
  size_dt_struct = 36,
};

inline uint32_t load_be32(const void* at)
{
  const uint8_t* b = static_cast<const uint8_t*>(at);
  return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3]);
}

inline void store_be32(void* at, uint32_t value)
{
  uint8_t* b = static_cast<uint8_t*>(at);
  b[0] = uint8_t(value >> 24);
  b[1] = uint8_t(value >> 16);
  b[2] = uint8_t(value >> 8);
  b[3] = uint8_t(value);
}

inline uint64_t load_be64(const void* at)
{
  const uint8_t* b = static_cast<const uint8_t*>(at);
  return (uint64_t(load_be32(b)) << 32) | load_be32(b + 4);
}

inline uint32_t header(const void* fdt, Field field)
{
  return load_be32(static_cast<const uint8_t*>(fdt) + uint32_t(field));
}

inline void set_header(void* fdt, Field field, uint32_t value)
{
  store_be32(static_cast<uint8_t*>(fdt) + uint32_t(field), value);
}

inline uint32_t tag_align(uint32_t length) { return (length + 3) & ~uint32_t(3); }

// End of the strings block: everything a tree holds lies before it.
inline uint32_t data_size(const void* fdt)
{
  return header(fdt, Field::off_dt_strings) + header(fdt, Field::size_dt_strings);
}

inline const uint8_t* bytes_of(const void* fdt) { return static_cast<const uint8_t*>(fdt); }
inline uint8_t* bytes_of(void* fdt) { return static_cast<uint8_t*>(fdt); }

// Byte routines of our own, so that the library needs nothing from outside and the
// compiler sees plain loops (the folder is built without loop-to-call rewriting).
void move_bytes(void* destination, const void* source, uint32_t count);
void fill_bytes(void* destination, uint8_t value, uint32_t count);
bool same_bytes(const void* left, const void* right, uint32_t count);
uint32_t text_length(const char* text);
const uint8_t* find_byte(const void* bytes, uint8_t value, uint32_t count);

// Header checks. read_probe: the test every reading operation makes (magic, version range,
// alignment, a total size below 2 GiB); write_probe: in addition the current version and
// the blocks in the order memory reservations, structure, strings.
int read_probe(const void* fdt);
int write_probe(void* fdt);
// Whether the blocks are out of order for a reservation map of rsv_size bytes and a
// structure block of struct_size bytes.
bool blocks_misordered(const void* fdt, uint32_t rsv_size, uint32_t struct_size);

// The structure block. struct_bytes: the bytes at a structure offset when `length` of them lie
// inside the tree (and inside the structure block's size from version 17 on), else null.
const uint8_t* struct_bytes(const void* fdt, int offset, uint32_t length);
// The tag at offset; *next receives the offset of the following tag, or a negative error
// code together with FDT_END when the tag or its contents run out of the tree.
uint32_t next_tag(const void* fdt, int offset, int* next);
// The offset after the node's (property's) tag, or -FDT_ERR_BADOFFSET when offset is not
// the start of one.
int check_node_offset(const void* fdt, int offset);
int check_property_offset(const void* fdt, int offset);

// A string of the strings block, or null when the offset or its terminator is out of bounds.
const char* string_at(const void* fdt, int string_offset, int* length);

int subnode_offset_namelen(const void* fdt, int parent, const char* name, int namelen);
// The property named (name, namelen) of a node: its structure offset in *property_offset and
// its value's length in *lenp; null with the error in *lenp when there is none.
const uint8_t* find_property(const void* fdt, int node, const char* name, int namelen, int* lenp,
                             int* property_offset);
// Where a found property's value starts (trees before version 16 align long values to 8).
const uint8_t* property_value(const void* fdt, int property_offset);

}  // namespace fdt_blob
