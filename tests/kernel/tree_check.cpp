/*
 * Walks a flattened device tree in place, checking its shape and collecting a few facts for the
 * report. check_tree first tests the header, then the reservation block, then reads the structure
 * block token by token, with small arrays indexed by node depth holding what each open node has
 * shown so far. A node is judged when it ends, and the first fault stops the walk with a reason.
 * The names and values kept in the facts are pointers into the tree, so the tree must stay where
 * it is while find_chosen and the report use them.
 */
#include "tests/kernel/tree_check.h"

namespace {

constexpr uint32_t tree_magic = 0xd00dfeed;
// Ten 32-bit words; the last one read below is at offset 36.
constexpr uint32_t header_size = 40;
constexpr uint32_t token_begin_node = 1, token_end_node = 2, token_prop = 3, token_nop = 4,
                   token_end = 9;
constexpr uint32_t deepest = 16;

// Tokens start on 4-byte boundaries, so names and values are padded: 7 becomes 8, while 8 stays 8.
uint32_t align4(uint32_t n) { return (n + 3) & ~3u; }

// Length of the NUL-terminated text at p within limit bytes, or limit when it has no NUL there.
uint32_t bounded_length(const uint8_t* p, uint32_t limit)
{
    // The limit is tested before the byte is read, so a limit of 0 reads nothing. Callers take a
    // result equal to the limit to mean the NUL is missing.
    uint32_t n = 0;
    while (n < limit && p[n])
        ++n;
    return n;
}

bool contains_text(const uint8_t* list, uint32_t length, const char* wanted)
{
    // A string list: NUL-separated texts.
    uint32_t at = 0;
    // For "arm,pl011" followed by "arm,primecell" (24 bytes with both NULs) the first item has n =
    // 9, so the second starts at 10. The test of n against the bytes left refuses a last item that
    // has no NUL within the list.
    while (at < length) {
        const char* item = reinterpret_cast<const char*>(list + at);
        uint32_t n = bounded_length(list + at, length - at);
        if (same_text(item, wanted) && n < length - at)
            return true;
        at += n + 1;
    }
    return false;
}

uint64_t read_cells(const uint8_t* p, uint32_t cells)
{
    // The first cell is the most significant: cells 1 and 0x80000000 give 0x180000000. No cells
    // give 0, and past two cells the leading ones are shifted out.
    uint64_t v = 0;
    for (uint32_t i = 0; i < cells; ++i)
        v = (v << 32) | load_be32(p + 4 * i);
    return v;
}

}  // namespace

bool same_text(const char* a, const char* b)
{
    while (*a && *a == *b) {
        ++a;
        ++b;
    }
    // The loop also stops at the end of the shorter text, so this is true only when both end
    // together: "reg" against "reg-names" compares NUL with '-' and fails.
    return *a == *b;
}

const tree_property* tree_facts::find_chosen(const char* name) const
{
    // When a name occurs twice the first one wins. Properties dropped past max_chosen are not
    // found.
    for (int i = 0; i < chosen_count; ++i)
        if (same_text(chosen[i].name, name))
            return &chosen[i];
    return nullptr;
}

// The facts must come in freshly constructed: counts are added to, and the "first one only" tests
// rely on the initial values. They may be partly filled when the verdict is bad.
tree_verdict check_tree(const memory_window& memory, uint32_t address, tree_facts& facts,
                        const char*& reason)
{
    const uint8_t* head = memory.at(address, header_size);
    // Without the magic this is not treated as a broken tree, and reason is left alone. All later
    // failures are bad.
    if (!head || load_be32(head) != tree_magic)
        return tree_verdict::none;
    auto bad = [&](const char* why) {
        reason = why;
        return tree_verdict::bad;
    };
    if (address & 7)
        return bad("tree address not 8-byte aligned");
    facts.totalsize = load_be32(head + 4);
    uint32_t off_struct = load_be32(head + 8), off_strings = load_be32(head + 12);
    uint32_t off_rsv = load_be32(head + 16);
    facts.version = load_be32(head + 20);
    uint32_t last_compatible = load_be32(head + 24);
    uint32_t size_strings = load_be32(head + 32), size_struct = load_be32(head + 36);
    // The upper bound of 16 MiB also keeps the offset sums below, such as at + 16, from wrapping
    // in 32 bits.
    if (facts.totalsize < header_size || facts.totalsize > 0x1000000)
        return bad("totalsize out of range");
    // The first window covered just the header; now that the size is known, the whole tree is
    // asked for.
    const uint8_t* tree = memory.at(address, facts.totalsize);
    if (!tree)
        return bad("tree reaches outside memory");
    if (facts.version < 17 || last_compatible > 17)
        return bad("version not 17-compatible");
    uint32_t total = facts.totalsize;
    // Each size is compared with what is left after its offset, not added to it: offset 0x40 plus
    // size 0xfffffff0 would wrap to 0x30 and look small.
    if (off_struct > total || size_struct > total - off_struct || off_strings > total ||
        size_strings > total - off_strings || off_rsv > total || (off_struct & 3) || (off_rsv & 7))
        return bad("block offsets outside the tree");

    // Each entry is a 64-bit address and a 64-bit size. Only a pair with both zero ends the list,
    // and it is not counted.
    for (uint32_t at = off_rsv;; at += 16) {
        if (at + 16 > total)
            return bad("memory reservation block not terminated");
        if (read_cells(tree + at, 2) == 0 && read_cells(tree + at + 8, 2) == 0)
            break;
        ++facts.reservations;
    }

    const uint8_t* structure = tree + off_struct;
    const uint8_t* strings = tree + off_strings;
    uint32_t at = 0, depth = 0;
    bool ended = false;
    // Per depth: is this node "/chosen", is it a memory node, which reg it has, is it a PL011.
    bool in_chosen = false;
    const uint8_t* reg[deepest] = {};
    uint32_t reg_length[deepest] = {};
    bool is_memory[deepest] = {}, is_uart[deepest] = {};
    while (!ended) {
        if (at + 4 > size_struct)
            return bad("structure block ends inside a token");
        uint32_t token = load_be32(structure + at);
        at += 4;
        switch (token) {
        case token_begin_node: {
            uint32_t n = bounded_length(structure + at, size_struct - at);
            if (n == size_struct - at)
                return bad("node name not terminated");
            // Depth 0 is outside the root, so the root uses index 1 and the deepest node allowed
            // uses index 15, the last in the arrays.
            if (depth == deepest - 1)
                return bad("nodes nested too deep");
            const char* name = reinterpret_cast<const char*>(structure + at);
            // The root's name can only start at byte 4, right behind the block's first token; a
            // second root would start later.
            if (depth == 0 && at != 4)
                return bad("more than one root node");
            ++depth;
            // Only a direct child of the root counts, and opening a child of "/chosen" clears the
            // flag, so the child's properties are not collected.
            in_chosen = depth == 2 && same_text(name, "chosen");
            if (in_chosen)
                facts.has_chosen = true;
            // A sibling visited earlier at this depth may have left its values here.
            reg[depth] = nullptr;
            is_memory[depth] = is_uart[depth] = false;
            at += align4(n + 1);
            break;
        }
        case token_end_node:
            if (depth == 0)
                return bad("unbalanced end of node");
            // Waiting for the node's end lets reg and device_type come in either order. With 2
            // address cells and 1 size cell, reg needs 12 bytes: the base is in the first 8 and
            // the size in the next 4. A memory node whose reg is missing or too short is passed
            // over, and a later one can still be taken.
            if (is_memory[depth] && !facts.has_memory && reg[depth] &&
                reg_length[depth] >= 4 * (facts.address_cells + facts.size_cells)) {
                facts.has_memory = true;
                facts.memory_base = read_cells(reg[depth], facts.address_cells);
                facts.memory_size = read_cells(reg[depth] + 4 * facts.address_cells, facts.size_cells);
            }
            if (is_uart[depth] && !facts.uart_base && reg[depth] &&
                reg_length[depth] >= 4 * facts.address_cells)
                facts.uart_base = static_cast<uint32_t>(read_cells(reg[depth], facts.address_cells));
            --depth;
            in_chosen = false;
            break;
        case token_prop: {
            if (depth == 0)
                return bad("property outside any node");
            if (at + 8 > size_struct)
                return bad("property header cut short");
            uint32_t length = load_be32(structure + at), name_offset = load_be32(structure + at + 4);
            at += 8;
            // Must come before the value is read or at moves on; at is within the block here, so
            // the subtraction cannot wrap.
            if (length > size_struct - at)
                return bad("property value outside the structure block");
            // The offset is tested first so that the subtraction stays positive; the name must
            // then find its NUL before the strings block ends.
            if (name_offset >= size_strings ||
                bounded_length(strings + name_offset, size_strings - name_offset) ==
                    size_strings - name_offset)
                return bad("property name outside the strings block");
            const char* name = reinterpret_cast<const char*>(strings + name_offset);
            const uint8_t* value = structure + at;
            // Only the root's cell counts are kept. Properties come before child nodes in this
            // format, so they are known when a memory or UART node ends.
            if (depth == 1 && length == 4 && same_text(name, "#address-cells"))
                facts.address_cells = load_be32(value);
            if (depth == 1 && length == 4 && same_text(name, "#size-cells"))
                facts.size_cells = load_be32(value);
            if (same_text(name, "reg")) {
                reg[depth] = value;
                reg_length[depth] = length;
            }
            if (same_text(name, "device_type") && contains_text(value, length, "memory"))
                is_memory[depth] = true;
            if (same_text(name, "compatible") && contains_text(value, length, "arm,pl011"))
                is_uart[depth] = true;
            if (in_chosen && facts.chosen_count < tree_facts::max_chosen)
                facts.chosen[facts.chosen_count++] = {name, value, length};
            // Padding may carry at past the block's end; the check at the top of the loop then
            // reports it.
            at += align4(length);
            break;
        }
        case token_nop:
            break;
        case token_end:
            if (depth != 0)
                return bad("structure ends inside a node");
            ended = true;
            break;
        default:
            return bad("unknown structure token");
        }
    }
    if (facts.address_cells == 0 || facts.address_cells > 2 || facts.size_cells > 2)
        return bad("root cell counts unusable");
    return tree_verdict::ok;
}
