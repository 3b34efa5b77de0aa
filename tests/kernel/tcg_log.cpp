/*
 * Parses TPM event logs one entry at a time, checking each length against the room left before it
 * reads or steps over the bytes. For a crypto-agile log the header comes first, because its list
 * of digest sizes is what makes later entries measurable. The walk then goes from entry to entry,
 * with that list for the agile layout or with null for the old one. A reader that finds a misfit
 * returns size 0, which ends the walk; nothing is kept between calls.
 */
#include "tests/kernel/tcg_log.h"

namespace {

constexpr uint32_t sha1_entry_fields = 32;    // PCR, type, SHA-1 digest, event size
constexpr uint32_t agile_fields = 12;         // PCR, type, digest count
constexpr uint32_t spec_id_count_offset = 56; // numberOfAlgorithms, in the header's event data
constexpr char spec_id_signature[16] = "Spec ID Event03";

uint32_t le32(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

}  // namespace

uint32_t read_tcg_header(const uint8_t* log, uint32_t room, tcg_algorithms& algorithms)
{
    tcg_entry header = read_tcg_sha1_entry(log, room);
    if (header.size == 0 || header.pcr != 0 || header.type != tcg_ev_no_action)
        return 0;
    for (uint32_t i = 0; i < 20; ++i)
        if (log[8 + i] != 0)
            return 0;
    // 56 - 32 + 4 = 28 bytes of event data must exist before the signature and the count may be
    // read.
    if (header.data_size < spec_id_count_offset - sha1_entry_fields + 4)
        return 0;
    for (uint32_t i = 0; i < sizeof spec_id_signature; ++i)
        if (header.data[i] != uint8_t(spec_id_signature[i]))
            return 0;
    uint32_t count = le32(log + spec_id_count_offset);
    // The cap of 8 keeps the copies below inside the arrays and 4 * count small. With 2 algorithms
    // the list ends at 56 + 4 + 8 = 68, which must not pass header.size.
    if (count == 0 || count > tcg_algorithms::max ||
        spec_id_count_offset + 4 + 4 * count > header.size)
        return 0;
    algorithms.count = count;
    for (uint32_t i = 0; i < count; ++i) {
        algorithms.id[i] = le16(log + spec_id_count_offset + 4 + 4 * i);
        algorithms.size[i] = le16(log + spec_id_count_offset + 6 + 4 * i);
    }
    return header.size;
}

tcg_entry read_tcg_entry(const uint8_t* at, uint32_t room, const tcg_algorithms& algorithms)
{
    tcg_entry entry;
    if (room < agile_fields)
        return entry;
    uint32_t digests = le32(at + 8);
    if (digests == 0 || digests > algorithms.count)
        return entry;
    uint32_t offset = agile_fields;
    const uint8_t* sha256 = nullptr;
    for (uint32_t d = 0; d < digests; ++d) {
        // offset has not passed room at this point, so the subtraction cannot wrap.
        if (room - offset < 2)
            return entry;
        uint16_t id = le16(at + offset);
        uint32_t size = 0;
        bool known = false;
        // The loop stops right after a match, so size belongs to the matching algorithm; for an ID
        // listed twice the first size counts.
        for (uint32_t i = 0; i < algorithms.count && !known; ++i) {
            known = algorithms.id[i] == id;
            size = algorithms.size[i];
        }
        if (!known || room - offset - 2 < size)
            return entry;
        if (id == tcg_alg_sha256 && size == 32)
            sha256 = at + offset + 2;
        offset += 2 + size;
    }
    if (room - offset < 4)
        return entry;
    uint32_t data_size = le32(at + offset);
    offset += 4;
    if (data_size > room - offset)
        return entry;
    // The fields are set after the last check, so every early return leaves size 0. One SHA-256
    // digest and 8 data bytes give 12 + 2 + 32 + 4 + 8 = 58.
    entry.size = offset + data_size;
    entry.pcr = le32(at);
    entry.type = le32(at + 4);
    entry.sha256 = sha256;
    entry.data = at + offset;
    entry.data_size = data_size;
    return entry;
}

tcg_entry read_tcg_sha1_entry(const uint8_t* at, uint32_t room)
{
    tcg_entry entry;
    if (room < sha1_entry_fields)
        return entry;
    uint32_t data_size = le32(at + 28);
    if (data_size > room - sha1_entry_fields)
        return entry;
    entry.size = sha1_entry_fields + data_size;
    entry.pcr = le32(at);
    entry.type = le32(at + 4);
    entry.data = at + sha1_entry_fields;
    entry.data_size = data_size;
    return entry;
}

bool tcg_tag_id(const tcg_entry& entry, uint32_t& tag_id)
{
    // TCG_PCClientTaggedEvent: taggedEventID, taggedEventDataSize, then that many bytes.
    if (entry.size == 0 || entry.type != tcg_ev_event_tag || entry.data_size < 8 ||
        le32(entry.data + 4) > entry.data_size - 8)
        return false;
    tag_id = le32(entry.data);
    return true;
}

tcg_walk walk_tcg_log(const uint8_t* log, uint32_t length, uint32_t from,
                      const tcg_algorithms* algorithms)
{
    tcg_walk walk;
    walk.end = from;
    // An accepted entry has a size above 0, so the walk advances and ends. Starting with from
    // equal to length gives exact with no entries.
    while (walk.end < length) {
        tcg_entry entry = algorithms ? read_tcg_entry(log + walk.end, length - walk.end, *algorithms)
                                     : read_tcg_sha1_entry(log + walk.end, length - walk.end);
        if (entry.size == 0)
            break;
        walk.last_start = walk.end;
        walk.end += entry.size;
        ++walk.entries;
    }
    walk.exact = walk.end == length;
    return walk;
}
