// The test kernel's own checks, on the host: a checker that passes bad trees or bad UEFI records
// would make every boot scenario worthless. Trees are built with the system's libfdt; the CRC is
// held against liblzma's.
#include <gtest/gtest.h>
#include <libfdt.h>
#include <lzma.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/kernel/crc32.h"
#include "tests/kernel/guest_memory.h"
#include "tests/kernel/tree_check.h"
#include "tests/kernel/uefi_check.h"

namespace {

// A tree like QEMU's virt tree: 2/2 cells, memory node, PL011 UART, /chosen, one reservation.
void make_tree(void* buffer, int size, const std::function<void(void*, int chosen)>& extra = {})
{
    // A failed ASSERT returns from make_tree alone, so the calling test goes on with whatever is
    // in the buffer. The size given here leaves free space in the tree for the edits that follow.
    ASSERT_EQ(fdt_create_empty_tree(buffer, size), 0);
    ASSERT_EQ(fdt_add_mem_rsv(buffer, 0x4f000000, 0x1000), 0);
    ASSERT_EQ(fdt_setprop_u32(buffer, 0, "#address-cells", 2), 0);
    ASSERT_EQ(fdt_setprop_u32(buffer, 0, "#size-cells", 2), 0);
    // libfdt puts a new subnode ahead of its existing siblings, which shifts their offsets. Each
    // node therefore gets all its properties before the next one is added; using `memory` after
    // the UART node exists would write to the wrong place.
    int memory = fdt_add_subnode(buffer, 0, "memory@40000000");
    ASSERT_GE(memory, 0);
    ASSERT_EQ(fdt_setprop_string(buffer, memory, "device_type", "memory"), 0);
    // Two address cells and two size cells, high word first and big-endian: base 0x40000000, size
    // 0x10000000.
    const uint32_t reg[] = {0, cpu_to_fdt32(0x40000000), 0, cpu_to_fdt32(0x10000000)};
    ASSERT_EQ(fdt_setprop(buffer, memory, "reg", reg, sizeof reg), 0);
    int uart = fdt_add_subnode(buffer, 0, "pl011@9000000");
    ASSERT_GE(uart, 0);
    // A string list: the inner NUL separates the two names, and sizeof takes in the closing NUL
    // that the last name needs.
    const char compatible[] = "arm,pl011\0arm,primecell";
    ASSERT_EQ(fdt_setprop(buffer, uart, "compatible", compatible, sizeof compatible), 0);
    const uint32_t uart_reg[] = {0, cpu_to_fdt32(0x09000000), 0, cpu_to_fdt32(0x1000)};
    ASSERT_EQ(fdt_setprop(buffer, uart, "reg", uart_reg, sizeof uart_reg), 0);
    int chosen = fdt_add_subnode(buffer, 0, "chosen");
    ASSERT_GE(chosen, 0);
    ASSERT_EQ(fdt_setprop_string(buffer, chosen, "bootargs", "console=serial0 quiet"), 0);
    // The callback runs while the tree still has free space and while `chosen` is a valid offset;
    // no node may be added to the root before it is done with that offset.
    if (extra)
        extra(buffer, chosen);
    // Packing drops the free space, so totalsize becomes the tree's real length instead of the
    // buffer's.
    ASSERT_EQ(fdt_pack(buffer), 0);
}

TEST(TreeCheck, GathersTheFactsOfAWellFormedTree)
{
    guest_memory mem;
    make_tree(mem.bytes.data(), 0x10000);
    tree_facts facts;
    const char* reason = nullptr;
    ASSERT_EQ(check_tree(mem.window(), guest_base, facts, reason), tree_verdict::ok) << reason;
    EXPECT_EQ(facts.totalsize, fdt_totalsize(mem.bytes.data()));
    EXPECT_EQ(facts.version, 17u);
    // One reservation was added; the zero entry that ends the list must not be counted.
    EXPECT_EQ(facts.reservations, 1u);
    EXPECT_EQ(facts.address_cells, 2u);
    EXPECT_EQ(facts.size_cells, 2u);
    ASSERT_TRUE(facts.has_memory);
    // This address lies below the fake memory at 0x48000000, so it has to come from the reg
    // property and is not itself read.
    EXPECT_EQ(facts.memory_base, 0x40000000u);
    EXPECT_EQ(facts.memory_size, 0x10000000u);
    EXPECT_EQ(facts.uart_base, 0x09000000u);
    ASSERT_TRUE(facts.has_chosen);
    const tree_property* bootargs = facts.find_chosen("bootargs");
    ASSERT_NE(bootargs, nullptr);
    EXPECT_STREQ(reinterpret_cast<const char*>(bootargs->value), "console=serial0 quiet");
    EXPECT_EQ(facts.find_chosen("stdout-path"), nullptr);
}

TEST(TreeCheck, NoMagicIsNoTreeAndAddressesOutsideMemoryAreNotRead)
{
    guest_memory mem;
    tree_facts facts;
    const char* reason = nullptr;
    // The fake memory starts out as zeros, so there is no magic at its base.
    EXPECT_EQ(check_tree(mem.window(), guest_base, facts, reason), tree_verdict::none);
    EXPECT_EQ(check_tree(mem.window(), guest_base - 0x100, facts, reason), tree_verdict::none);
    // 8 bytes before the end of the window there is no room for the 40-byte header. That counts as
    // no tree, not as a bad one.
    EXPECT_EQ(check_tree(mem.window(), guest_base + uint32_t(mem.bytes.size()) - 8, facts, reason),
              tree_verdict::none);
}

// Each row damages a good tree in one way; the check must call it bad, for the stated reason.
TEST(TreeCheck, DamagedTreesAreBad)
{
    struct damage {
        const char* what;
        uint32_t address_offset;                            // tree placed this far from the base
        std::function<void(uint8_t* tree)> apply;
        const char* reason;
    };
    // Offsets in the FDT header used by the rows: 4 totalsize, 12 strings offset, 20 version, 36
    // size of the structure block.
    auto header_word = [](int offset, uint32_t value) {
        return [=](uint8_t* t) { be32(t + offset, value); };
    };
    // Counts words back from the end of the packed structure block, starting at 1: word 1 is the
    // END token (9), word 2 the END_NODE (2) that closes the root. Writing 2 over word 1 thus
    // closes one node too many, and writing 9 over word 2 ends the block with the root still open.
    auto struct_word = [](int index_from_end, uint32_t value) {
        return [=](uint8_t* t) {
            uint32_t end = fdt_off_dt_struct(t) + fdt_size_dt_struct(t);
            be32(t + end - 4 * index_from_end, value);
        };
    };
    // The values miss their limits clearly: a totalsize of 0x00800000 is 8 MiB against 256 KiB of
    // fake memory, and 16 is less than the header itself.
    const damage rows[] = {
        {"address not 8-byte aligned", 4, [](uint8_t*) {}, "tree address not 8-byte aligned"},
        {"totalsize beyond memory", 0, header_word(4, 0x00800000), "tree reaches outside memory"},
        {"totalsize too small", 0, header_word(4, 16), "totalsize out of range"},
        {"version 16", 0, header_word(20, 16), "version not 17-compatible"},
        {"struct block outside", 0, header_word(36, 0x00100000), "block offsets outside the tree"},
        {"strings block outside", 0, header_word(12, 0x00100000), "block offsets outside the tree"},
        {"no END token", 0, struct_word(1, 2), "unbalanced end of node"},
        {"unknown token", 0, struct_word(1, 7), "unknown structure token"},
        {"END inside a node", 0, struct_word(2, 9), "structure ends inside a node"},
        {"property name offset outside", 0,
         [](uint8_t* t) {
             // The root's first property: BEGIN_NODE, name "" padded, then PROP, len, nameoff.
             be32(t + fdt_off_dt_struct(t) + 16, 0x00ffffff);
         },
         "property name outside the strings block"},
        {"property longer than the block", 0,
         [](uint8_t* t) { be32(t + fdt_off_dt_struct(t) + 12, 0x00ffffff); },
         "property value outside the structure block"},
    };
    for (const damage& row : rows) {
        SCOPED_TRACE(row.what);
        // Fresh memory for each row, so that no damage carries over to the next.
        guest_memory mem;
        uint8_t* tree = mem.at(guest_base);
        make_tree(tree, 0x10000);
        row.apply(tree);
        // Source and target overlap for an offset of 4, hence memmove; for 0 it changes nothing.
        // The tree is moved after the damage because the edits find their places through the
        // aligned copy.
        std::memmove(tree + row.address_offset, tree, 0x10000);   // libfdt builds aligned only
        tree_facts facts;
        const char* reason = nullptr;
        EXPECT_EQ(check_tree(mem.window(), guest_base + row.address_offset, facts, reason),
                  tree_verdict::bad);
        // Comparing the reason as well catches a tree that is rejected for some other fault than
        // the one the row plants.
        EXPECT_STREQ(reason, row.reason);
    }
}

// The UEFI /chosen properties of a tree in guest memory, with a system table and a memory map
// behind it, as the UEFI road leaves them.
struct uefi_guest {
    // The tree's 0x10000-byte buffer starts at guest_base, well below the system table and the
    // map, so building the tree leaves both untouched.
    guest_memory mem;
    static constexpr uint32_t system_table = guest_base + 0x20000;
    static constexpr uint32_t map = guest_base + 0x21000;
    // Larger than the 40 bytes of fields in a version 1 descriptor, so a reader that steps by the
    // size of the fields instead of this value goes wrong from the second descriptor on.
    static constexpr uint32_t descriptor_size = 48;
    // Inside descriptor 1, which covers 0x40200000 up to 0x41200000 (0x1000 pages of 4 KiB).
    static constexpr uint32_t kernel_entry = 0x40208000;
    uint32_t entries = 3;

    // UEFI records are little-endian, unlike the tree. Start and page count are 64-bit fields;
    // their high words stay zero from the initial fill, as do the virtual address and the
    // attributes.
    void descriptor(int i, uint32_t type, uint32_t start, uint32_t pages)
    {
        uint8_t* d = mem.at(map + i * descriptor_size);
        le32(d, type);
        le32(d + 8, start);
        le32(d + 24, pages);
    }

    uefi_guest()
    {
        std::memcpy(mem.at(system_table), "IBI SYST", 8);
        descriptor(0, 7, 0x40000000, 0x200);    // conventional memory
        descriptor(1, 2, 0x40200000, 0x1000);   // loader data: the kernel area
        descriptor(2, 2, guest_base, 0x200);    // loader data: the tree
    }

    // Writes the tree with the five properties; `edit` may change them before the pack.
    void build(const std::function<void(void*, int)>& edit = {})
    {
        make_tree(mem.bytes.data(), 0x10000, [&](void* t, int chosen) {
            const uint32_t table[] = {0, cpu_to_fdt32(system_table)};
            const uint32_t start[] = {0, cpu_to_fdt32(map)};
            ASSERT_EQ(fdt_setprop(t, chosen, "kavro,uefi-system-table", table, 8), 0);
            ASSERT_EQ(fdt_setprop(t, chosen, "kavro,uefi-mmap-start", start, 8), 0);
            // 3 entries of 48 bytes make 144.
            ASSERT_EQ(fdt_setprop_u32(t, chosen, "kavro,uefi-mmap-size", entries * descriptor_size), 0);
            ASSERT_EQ(fdt_setprop_u32(t, chosen, "kavro,uefi-mmap-desc-size", descriptor_size), 0);
            ASSERT_EQ(fdt_setprop_u32(t, chosen, "kavro,uefi-mmap-desc-ver", 1), 0);
            // Runs last so that a row's fdt_setprop replaces the good value and fdt_delprop finds
            // a property to delete.
            if (edit)
                edit(t, chosen);
        });
    }

    uefi_verdict check(uefi_facts& facts, const char*& reason)
    {
        tree_facts tree;
        const char* tree_reason = nullptr;
        // The UEFI check works on the facts gathered here, so the tree check must come first.
        // Expecting ok also shows that a row's edit left the tree itself well formed.
        EXPECT_EQ(check_tree(mem.window(), guest_base, tree, tree_reason), tree_verdict::ok);
        return check_uefi_chosen(mem.window(), tree, kernel_entry, guest_base, facts, reason);
    }
};

TEST(UefiCheck, PatchedPropertiesAndTheirRecordsAreAccepted)
{
    uefi_guest g;
    g.build();
    uefi_facts facts;
    const char* reason = nullptr;
    ASSERT_EQ(g.check(facts, reason), uefi_verdict::ok) << reason;
    EXPECT_EQ(facts.system_table, uefi_guest::system_table);
    EXPECT_EQ(facts.entries, 3u);
    // Both areas are loader data; a 7 here would mean that the lookup had hit descriptor 0.
    EXPECT_EQ(facts.kernel_area_type, 2u);
    EXPECT_EQ(facts.tree_area_type, 2u);
}

// With all five properties absent the answer is none; with just some of them absent it is bad, as
// a row of the next test shows.
TEST(UefiCheck, ATreeWithoutThemIsNone)
{
    guest_memory mem;
    make_tree(mem.bytes.data(), 0x10000);
    tree_facts tree;
    const char* reason = nullptr;
    ASSERT_EQ(check_tree(mem.window(), guest_base, tree, reason), tree_verdict::ok);
    uefi_facts facts;
    EXPECT_EQ(check_uefi_chosen(mem.window(), tree, 0x40208000, guest_base, facts, reason),
              uefi_verdict::none);
}

TEST(UefiCheck, WrongOrUnpatchedPropertiesAreBad)
{
    // The same bytes in either byte order, so no conversion is needed. A row's lambda refers to
    // this variable, which must outlive the loop below.
    const uint64_t all_ones = ~uint64_t(0);
    struct row {
        const char* what;
        std::function<void(uefi_guest&)> before;            // edits guest memory
        std::function<void(void*, int)> edit;               // edits "/chosen"
        const char* reason;
    };
    // A map size of 100 leaves 4 bytes over after two descriptors of 48. A descriptor size of 24
    // divides the map's 144 bytes evenly, so that row depends on the size check and not on the
    // remainder check.
    const row rows[] = {
        {"mmap-start still the placeholder", {},
         [&](void* t, int c) { fdt_setprop(t, c, "kavro,uefi-mmap-start", &all_ones, 8); },
         "uefi-mmap-start malformed or not patched"},
        {"mmap-size still the placeholder", {},
         [](void* t, int c) { fdt_setprop_u32(t, c, "kavro,uefi-mmap-size", 0xffffffff); },
         "memory map properties not patched"},
        {"system table given in 4 bytes", {},
         [](void* t, int c) { fdt_setprop_u32(t, c, "kavro,uefi-system-table", uefi_guest::system_table); },
         "uefi-system-table malformed"},
        {"one property missing", {}, [](void* t, int c) { fdt_delprop(t, c, "kavro,uefi-mmap-desc-ver"); },
         "some UEFI /chosen properties missing"},
        {"descriptor version 2", {}, [](void* t, int c) { fdt_setprop_u32(t, c, "kavro,uefi-mmap-desc-ver", 2); },
         "memory descriptor version not 1"},
        {"descriptor size below the fields", {},
         [](void* t, int c) { fdt_setprop_u32(t, c, "kavro,uefi-mmap-desc-size", 24); },
         "memory descriptor size implausible"},
        {"map size not whole descriptors", {},
         [](void* t, int c) { fdt_setprop_u32(t, c, "kavro,uefi-mmap-size", 100); },
         "memory map size not a whole number of descriptors"},
        {"no system table signature", [](uefi_guest& g) { g.mem.at(uefi_guest::system_table)[0] = 'X'; }, {},
         "no system table signature at uefi-system-table"},
        {"descriptor with no pages", [](uefi_guest& g) { g.descriptor(1, 2, 0x40200000, 0); }, {},
         "memory descriptor malformed"},
        {"descriptor of unknown type", [](uefi_guest& g) { g.descriptor(2, 0x70000000, guest_base, 1); }, {},
         "memory descriptor of unknown type"},
        {"map outside memory", {},
         [](void* t, int c) {
             // Below the window's origin of 0x48000000, so the window gives no pointer for it.
             const uint32_t start[] = {0, cpu_to_fdt32(0x10000000)};
             fdt_setprop(t, c, "kavro,uefi-mmap-start", start, 8);
         },
         "memory map outside memory"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        uefi_guest g;
        // An empty function means that the row has nothing to change at this stage.
        if (r.before)
            r.before(g);
        g.build(r.edit);
        uefi_facts facts;
        const char* reason = nullptr;
        EXPECT_EQ(g.check(facts, reason), uefi_verdict::bad);
        EXPECT_STREQ(reason, r.reason);
    }
}

TEST(Crc32, MatchesTheReferenceAlsoWhenContinued)
{
    std::vector<uint8_t> data(100000);
    uint32_t seed = 1;
    for (auto& b : data) {
        seed = seed * 1103515245 + 12345;
        // Takes bits 16 to 23, since the low bits of such a generator repeat after short periods.
        // The fixed seed gives the same data on every run; the first byte is 0xc6.
        b = seed >> 16;
    }
    uint32_t table[256];
    crc32_make_table(table);
    // Zero bytes must leave the CRC as it was; the kernel's start value of 0 depends on no extra
    // inversion showing here.
    EXPECT_EQ(crc32_update(table, 0, data.data(), 0), 0u);
    EXPECT_EQ(crc32_update(table, 0, data.data(), data.size()), lzma_crc32(data.data(), data.size(), 0));
    // The first result goes into the second call unchanged. body_crc in the kernel needs this, as
    // it joins three pieces: the bytes before the CRC word, four zeros and the rest. The cut at
    // 12345 is not a multiple of 4, so continuing from an odd position is covered too.
    uint32_t split = crc32_update(table, 0, data.data(), 12345);
    split = crc32_update(table, split, data.data() + 12345, data.size() - 12345);
    EXPECT_EQ(split, lzma_crc32(data.data(), data.size(), 0));
}

}  // namespace
