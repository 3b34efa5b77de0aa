// The RAM-base check (see ram_base_check.h).
//
// The walk visits every node of the tree once, in document order. A memory node is any node
// whose "device_type" is "memory"; its ranges come from "kavro,usable-memory" when it has
// that property, else from "reg". Without a usable-memory limit in "/chosen" the guess wins
// as soon as one range holds it; otherwise the lowest (clipped) base wins, rounded up to
// 2 MiB.
#include "decompressor/ram_base_check.h"

#include "fdt/fdt_library.h"
#include "lib/string_routines.h"

namespace {

constexpr uint32_t no_memory_found = 0xffffffff;
constexpr uint32_t two_mib_mask = 0x1fffff;
// The highest 2 MiB boundary in 32 bits; a lowest base above it has no 32-bit round-up.
constexpr uint32_t highest_rounded_base = 0xffe00000;

const uint8_t* cell_pointer(const void* cells, uint32_t index)
{
  return static_cast<const uint8_t*>(cells) + 4 * index;
}

// Cells are read byte by byte: nothing guarantees that the tree is word aligned.
uint32_t cell_at(const void* cells, uint32_t index)
{
  const uint8_t* b = cell_pointer(cells, index);
  return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3]);
}

struct CellLayout {
  uint32_t address_cells;
  uint32_t size_cells;
  uint32_t entry_cells() const { return address_cells + size_cells; }
};

struct Range {
  uint32_t base;
  uint64_t end;  // base + size in 64 bits, so that it never wraps
};

// One entry of a "reg"-like property; false when it cannot be used: size 0, or an address
// above 4 GiB (a non-zero high address cell).
bool read_entry(const void* entry, CellLayout layout, Range* range)
{
  uint64_t size = read_dt_cells(cell_pointer(entry, layout.address_cells), layout.size_cells);
  if (size == 0) return false;
  if (layout.address_cells == 2 && cell_at(entry, 0) != 0) return false;
  range->base = cell_at(entry, layout.address_cells - 1);
  range->end = uint64_t(range->base) + size;
  return true;
}

bool is_memory_node(const void* tree, int node)
{
  // The length bounds the comparison: a value without its NUL is not "memory".
  int length;
  const void* type = fdt_getprop(tree, node, "device_type", &length);
  return type != nullptr && length >= 7 &&
         BOOT_STRING_ROUTINE(strcmp)(static_cast<const char*>(type), "memory") == 0;
}

}  // namespace

extern "C" uint64_t read_dt_cells(const void* cells, uint32_t count)
{
  if (count >= 2) return (uint64_t(cell_at(cells, 0)) << 32) | cell_at(cells, 1);
  return cell_at(cells, 0);
}

extern "C" uint32_t read_root_cell_count(const void* tree, const char* name)
{
  int root = fdt_path_offset(tree, "/");
  if (root < 0) return 1;
  int length;
  const void* value = fdt_getprop(tree, root, name, &length);
  if (value == nullptr || length <= 3) return 1;
  return cell_at(value, 0);
}

extern "C" uint32_t choose_ram_base(uint32_t guess, const void* tree)
{
  if (tree == nullptr || cell_at(tree, 0) != FDT_MAGIC) return guess;

  CellLayout layout{read_root_cell_count(tree, "#address-cells"),
                    read_root_cell_count(tree, "#size-cells")};
  // Counts of 0 are refused like counts above 2: an entry needs one to two cells of each.
  if (layout.address_cells - 1 > 1 || layout.size_cells - 1 > 1) return guess;
  uint32_t entry_bytes = 4 * layout.entry_cells();

  bool limited = false;
  Range usable = {0, 0};
  int chosen = fdt_path_offset(tree, "/chosen");
  if (chosen >= 0) {
    int length;
    const void* range = fdt_getprop(tree, chosen, "kavro,usable-memory-range", &length);
    if (range != nullptr && uint32_t(length) >= entry_bytes) {
      if (!read_entry(range, layout, &usable)) return guess;
      limited = true;
    }
  }

  uint32_t lowest_base = no_memory_found;
  int node = fdt_next_node(tree, -1, nullptr);
  if (node < 0) return guess;
  for (; node >= 0; node = fdt_next_node(tree, node, nullptr)) {
    if (!is_memory_node(tree, node)) continue;
    int length;
    const void* ranges = fdt_getprop(tree, node, "kavro,usable-memory", &length);
    if (ranges == nullptr) ranges = fdt_getprop(tree, node, "reg", &length);
    if (ranges == nullptr) continue;

    uint32_t whole_cells = uint32_t(length) / 4;
    for (uint32_t cell = 0; whole_cells - cell >= layout.entry_cells() && cell < whole_cells;
         cell += layout.entry_cells()) {
      Range range;
      if (!read_entry(cell_pointer(ranges, cell), layout, &range)) continue;
      if (limited) {
        if (usable.base > range.base) range.base = usable.base;
        if (usable.end < range.end) range.end = usable.end;
        if (range.base >= range.end) continue;
      } else if (range.base <= guess && guess < range.end) {
        return guess;
      }
      if (range.base < lowest_base) lowest_base = range.base;
    }
  }

  if (lowest_base > highest_rounded_base) return guess;  // nothing found, or no round-up
  return ((lowest_base - 1) | two_mib_mask) + 1;
}
