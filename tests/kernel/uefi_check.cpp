/*
 * Checks the boot data that "/chosen" passes on from UEFI, using the properties check_tree has
 * already gathered. The five properties must be all present or all absent; their values are
 * decoded first, and only then is the memory they point to read. The walk over the memory map
 * checks each descriptor and notes the type of the area that holds the kernel and of the one that
 * holds the tree. The tree's cells are big-endian, while the UEFI tables are read as
 * little-endian.
 */
#include "tests/kernel/uefi_check.h"

namespace {

constexpr uint32_t descriptor_min = 40;        // EFI_MEMORY_DESCRIPTOR's fields
constexpr uint32_t descriptor_version_1 = 1;
constexpr uint32_t memory_type_limit = 16;     // types past the standard ones are not expected here
constexpr uint32_t page = 4096;
// The system table header's signature "IBI SYST" as two little-endian words.
constexpr uint32_t signature_low = 0x20494249, signature_high = 0x54535953;

// A 64-bit value of two big-endian cells whose high cell must be 0 on this 32-bit machine.
bool read_address64(const tree_property* p, uint32_t& out)
{
    // A missing property fails like one of the wrong length, and out is left untouched.
    if (!p || p->length != 8 || load_be32(p->value) != 0)
        return false;
    out = load_be32(p->value + 4);
    return true;
}

bool read_u32(const tree_property* p, uint32_t& out)
{
    if (!p || p->length != 4)
        return false;
    out = load_be32(p->value);
    return true;
}

// Shift-and-subtract division: the kernel links no run-time library (and no division routine of
// the image's).
uint32_t divide(uint32_t n, uint32_t d, uint32_t& remainder)
{
    // Brings down one bit of n at a time, highest first. For 100 / 40, r grows 1, 3, 6, 12, 25,
    // 50; at 50 (bit 1) 40 is taken off and q becomes 2, then the last bit makes r 20. The divisor
    // must not be 0.
    uint32_t q = 0, r = 0;
    for (int bit = 31; bit >= 0; --bit) {
        r = (r << 1) | ((n >> bit) & 1);
        if (r >= d) {
            r -= d;
            q |= 1u << bit;
        }
    }
    remainder = r;
    return q;
}

// A switch, not a table of pointers: the kernel runs wherever it is put and has no GOT to fix.
const char* property_name(int i)
{
    // The numbers are used by check_uefi_chosen, both to count the properties and to fetch each
    // one, so the order here and there must agree.
    switch (i) {
    case 0: return "kavro,uefi-system-table";
    case 1: return "kavro,uefi-mmap-start";
    case 2: return "kavro,uefi-mmap-size";
    case 3: return "kavro,uefi-mmap-desc-size";
    default: return "kavro,uefi-mmap-desc-ver";
    }
}

}  // namespace

uefi_verdict check_uefi_chosen(const memory_window& memory, const tree_facts& tree,
                               uint32_t kernel_entry, uint32_t tree_address, uefi_facts& facts,
                               const char*& reason)
{
    int present = 0;
    for (int i = 0; i < 5; ++i)
        present += tree.find_chosen(property_name(i)) != nullptr;
    // A tree without these properties is a normal case, so it gives none and no reason.
    if (present == 0)
        return uefi_verdict::none;
    auto bad = [&](const char* why) {
        reason = why;
        return uefi_verdict::bad;
    };
    if (present != 5)
        return bad("some UEFI /chosen properties missing");
    if (!read_address64(tree.find_chosen(property_name(0)), facts.system_table))
        return bad("uefi-system-table malformed");
    // A value still all ones is refused here as well, since its high cell is not 0.
    if (!read_address64(tree.find_chosen(property_name(1)), facts.map_start))
        return bad("uefi-mmap-start malformed or not patched");
    if (!read_u32(tree.find_chosen(property_name(2)), facts.map_size) ||
        !read_u32(tree.find_chosen(property_name(3)), facts.descriptor_size) ||
        !read_u32(tree.find_chosen(property_name(4)), facts.descriptor_version))
        return bad("memory map property malformed");
    // All ones marks a value that was never filled in. Testing it before the version and size
    // gives the more exact reason.
    if (facts.map_size == 0xffffffff || facts.descriptor_size == 0xffffffff ||
        facts.descriptor_version == 0xffffffff)
        return bad("memory map properties not patched");
    if (facts.descriptor_version != descriptor_version_1)
        return bad("memory descriptor version not 1");
    // The size may be larger than the known fields, so it is used as the stride below. The lower
    // bound also keeps the divisor of the next step from being 0.
    if (facts.descriptor_size < descriptor_min || (facts.descriptor_size & 7))
        return bad("memory descriptor size implausible");
    uint32_t rest = 0;
    facts.entries = divide(facts.map_size, facts.descriptor_size, rest);
    // An empty map divides with no remainder, so it needs its own test.
    if (facts.map_size == 0 || rest)
        return bad("memory map size not a whole number of descriptors");

    const uint8_t* table = memory.at(facts.system_table, 8);
    if (!table || load_le32(table) != signature_low || load_le32(table + 4) != signature_high)
        return bad("no system table signature at uefi-system-table");

    const uint8_t* map = memory.at(facts.map_start, facts.map_size);
    if (!map)
        return bad("memory map outside memory");
    for (uint32_t i = 0; i < facts.entries; ++i) {
        // Within a descriptor the type is at 0, the physical start at 8 and the page count at 24;
        // the virtual start at 16 is not read.
        const uint8_t* d = map + i * facts.descriptor_size;
        uint32_t type = load_le32(d);
        uint32_t start_low = load_le32(d + 8), start_high = load_le32(d + 12);
        uint32_t pages_low = load_le32(d + 24), pages_high = load_le32(d + 28);
        if (type >= memory_type_limit)
            return bad("memory descriptor of unknown type");
        if (start_low % page || pages_high || (pages_low == 0))
            return bad("memory descriptor malformed");
        // An area above 4 GiB is legal but cannot hold the kernel or the tree, whose addresses are
        // 32 bits wide. It still had to pass the checks above.
        if (start_high)
            continue;
        // The end is exclusive and needs 64 bits: one page at 0xfffff000 ends at 0x100000000,
        // which would be 0 in 32 bits and match nothing.
        uint64_t end = uint64_t(start_low) + uint64_t(pages_low) * page;
        if (kernel_entry >= start_low && kernel_entry < end)
            facts.kernel_area_type = type;
        // The kernel and the tree are tested separately since one area may hold both. If no area
        // covers an address, its type keeps the value it came in with, and the verdict is still
        // ok.
        if (tree_address >= start_low && tree_address < end)
            facts.tree_area_type = type;
    }
    return uefi_verdict::ok;
}
