#include "tests/kernel/uefi_tables.h"

namespace {

constexpr uint32_t page = 4096;
constexpr uint32_t system_table_size = 72;             // the 32-bit EFI_SYSTEM_TABLE
constexpr uint32_t table_count_offset = 64, table_array_offset = 68;
constexpr uint32_t table_entry_size = 20;              // GUID, then a 32-bit pointer
constexpr uint32_t runtime_attribute_high = 0x80000000;   // EFI_MEMORY_RUNTIME, bit 63

// GUIDs as they lie in memory: the first three groups little-endian.
struct guid_bytes {
    uint8_t b[16];
};
constexpr guid_bytes display_guid = {{0x0a, 0xc2, 0x3f, 0xe0, 0xdc, 0x85, 0x6e, 0x40, 0xb9, 0x0e,
                                      0x4a, 0xb5, 0x02, 0x37, 0x1d, 0x95}};
constexpr guid_bytes initrd_guid = {{0x27, 0xe4, 0x68, 0x55, 0xfc, 0x68, 0x3d, 0x4f, 0xac, 0x74,
                                     0xca, 0x55, 0x52, 0x31, 0xcc, 0x68}};
constexpr guid_bytes seed_guid = {{0xbc, 0xe5, 0xe1, 0x1c, 0xeb, 0x7c, 0xf2, 0x42, 0x81, 0xe5,
                                   0x8a, 0xad, 0xf1, 0x80, 0xf5, 0x7b}};
constexpr guid_bytes tpm_log_guid = {{0xb0, 0x9c, 0x79, 0xb7, 0xa2, 0xec, 0x43, 0x49, 0x96, 0x67,
                                      0x1f, 0xae, 0x07, 0xb7, 0x47, 0xfa}};
constexpr guid_bytes final_events_guid = {{0x96, 0xd0, 0x2e, 0x1e, 0xe2, 0x30, 0x54, 0x42, 0xbd,
                                           0x89, 0x86, 0x3b, 0xbe, 0xf8, 0x23, 0x25}};
constexpr guid_bytes memreserve_guid = {{0xc6, 0xb0, 0x8e, 0x88, 0xde, 0x8e, 0xf5, 0x4f, 0xa8,
                                         0xf0, 0x9a, 0xee, 0x5c, 0xb9, 0x77, 0xc2}};

bool same_guid(const uint8_t* at, const guid_bytes& guid)
{
    for (int i = 0; i < 16; ++i)
        if (at[i] != guid.b[i])
            return false;
    return true;
}

struct descriptor {
    uint32_t type;
    uint64_t physical, virtual_start, bytes;
    bool runtime;
};

descriptor read_descriptor(const uint8_t* d)
{
    uint64_t pages = uint64_t(load_le32(d + 24)) | (uint64_t(load_le32(d + 28)) << 32);
    return {load_le32(d), uint64_t(load_le32(d + 8)) | (uint64_t(load_le32(d + 12)) << 32),
            uint64_t(load_le32(d + 16)) | (uint64_t(load_le32(d + 20)) << 32), pages * page,
            (load_le32(d + 36) & runtime_attribute_high) != 0};
}

// The physical address of a runtime virtual address; an address no runtime region maps
// virtually is taken as physical.
uint32_t to_physical(const memory_window& memory, const uefi_facts& uefi, uint32_t address)
{
    const uint8_t* map = memory.at(uefi.map_start, uefi.map_size);
    for (uint32_t i = 0; map && i < uefi.entries; ++i) {
        descriptor d = read_descriptor(map + i * uefi.descriptor_size);
        if (d.runtime && address >= d.virtual_start && address - d.virtual_start < d.bytes)
            return uint32_t(d.physical + (address - d.virtual_start));
    }
    return address;
}

// The record at address when `size` bytes of it lie in the map.
bool take_record(const memory_window& memory, const uefi_facts& uefi, uint32_t address,
                 uint32_t size, published_record& record)
{
    uint32_t type = 0;
    if (map_room(memory, uefi, address, &type) < size)
        return false;
    record = {memory.at(address, size), address, type};
    return record.bytes != nullptr;
}

tables_verdict check_tpm_log(const memory_window& memory, const uefi_facts& uefi,
                             uefi_tables& t, const char*& reason)
{
    auto bad = [&](const char* why) {
        reason = why;
        return tables_verdict::bad;
    };
    uint32_t log_length = load_le32(t.tpm_log.bytes);
    if (log_length > 0xffffffff - 12 || map_room(memory, uefi, t.tpm_log.address) < log_length + 12)
        return bad("TPM event log copy outside the memory map");
    const uint8_t* log = memory.at(t.tpm_log.address + 9, log_length);
    uint8_t format = t.tpm_log.bytes[8];
    if (format == 1) {
        t.log_walk = walk_tcg_log(log, log_length, 0, nullptr);
    } else if (format == 2) {
        if (log_length != 0) {
            t.log_header_size = read_tcg_header(log, log_length, t.algorithms);
            if (t.log_header_size == 0)
                return bad("TPM event log copy does not begin with its header");
        }
        t.log_walk = walk_tcg_log(log, log_length, t.log_header_size, &t.algorithms);
    } else {
        return bad("TPM event log of unknown format");
    }
    if (!t.log_walk.exact)
        return bad("TPM event log copy does not end where its last entry ends");
    return tables_verdict::ok;
}

tables_verdict check_final_events(const memory_window& memory, const uefi_facts& uefi,
                                  uefi_tables& t, const char*& reason)
{
    if (load_le32(t.final_events.bytes + 12) != 0) {
        reason = "final events: count above 32 bits";
        return tables_verdict::bad;
    }
    t.final_events_count = load_le32(t.final_events.bytes + 8);
    if (t.log_header_size == 0)
        return tables_verdict::ok;   // no crypto-agile header to size the entries with
    uint32_t room = map_room(memory, uefi, t.final_events.address) - 16;
    const uint8_t* events = memory.at(t.final_events.address + 16, room);
    t.final_walk.end = 0;
    while (t.final_walk.entries < t.final_events_count) {
        tcg_entry e = read_tcg_entry(events + t.final_walk.end, room - t.final_walk.end, t.algorithms);
        if (e.size == 0) {
            reason = "final events malformed";
            return tables_verdict::bad;
        }
        t.final_walk.last_start = t.final_walk.end;
        t.final_walk.end += e.size;
        ++t.final_walk.entries;
    }
    t.final_walk.exact = true;
    return tables_verdict::ok;
}

}  // namespace

uint32_t map_room(const memory_window& memory, const uefi_facts& uefi, uint32_t address,
                  uint32_t* memory_type)
{
    const uint8_t* map = memory.at(uefi.map_start, uefi.map_size);
    for (uint32_t i = 0; map && i < uefi.entries; ++i) {
        descriptor d = read_descriptor(map + i * uefi.descriptor_size);
        if (address >= d.physical && address - d.physical < d.bytes) {
            if (memory_type)
                *memory_type = d.type;
            uint64_t room = d.bytes - (address - d.physical);
            return room > 0xffffffff ? 0xffffffff : uint32_t(room);
        }
    }
    return 0;
}

tables_verdict find_uefi_tables(const memory_window& memory, const uefi_facts& uefi,
                                uefi_tables& t, const char*& reason)
{
    auto bad = [&](const char* why) {
        reason = why;
        return tables_verdict::bad;
    };
    published_record system_table;
    if (!take_record(memory, uefi, uefi.system_table, system_table_size, system_table))
        return bad("system table outside the memory map");
    t.count = load_le32(system_table.bytes + table_count_offset);
    uint32_t pointer = load_le32(system_table.bytes + table_array_offset);
    t.array = to_physical(memory, uefi, pointer);
    t.array_translated = t.array != pointer;
    if (t.count == 0)
        return tables_verdict::ok;
    if (t.count > 0xffffffff / table_entry_size ||
        map_room(memory, uefi, t.array) < t.count * table_entry_size)
        return bad("configuration tables outside the memory map");
    const uint8_t* array = memory.at(t.array, t.count * table_entry_size);

    struct wanted {
        const guid_bytes& guid;
        published_record& record;
        uint32_t size;
        const char* outside;
    };
    const wanted all[] = {
        {display_guid, t.display, 64, "display record outside the memory map"},
        {initrd_guid, t.initrd, 8, "initrd record outside the memory map"},
        {seed_guid, t.seed, 4, "seed record outside the memory map"},
        {tpm_log_guid, t.tpm_log, 12, "TPM event log copy outside the memory map"},
        {final_events_guid, t.final_events, 16, "final events outside the memory map"},
        {memreserve_guid, t.memreserve, 16, "memory reservation record outside the memory map"},
    };
    for (uint32_t i = 0; i < t.count; ++i) {
        const uint8_t* entry = array + i * table_entry_size;
        for (const wanted& w : all)
            if (same_guid(entry, w.guid) &&
                !take_record(memory, uefi, load_le32(entry + 16), w.size, w.record))
                return bad(w.outside);
    }

    if (t.initrd.bytes) {
        uint32_t address = load_le32(t.initrd.bytes), length = load_le32(t.initrd.bytes + 4);
        if (map_room(memory, uefi, address) < length)
            return bad("initrd outside the memory map");
        t.initrd_bytes = memory.at(address, length);
    }
    if (t.seed.bytes && map_room(memory, uefi, t.seed.address) - 4 < load_le32(t.seed.bytes))
        return bad("seed outside the memory map");
    if (t.tpm_log.bytes && check_tpm_log(memory, uefi, t, reason) != tables_verdict::ok)
        return tables_verdict::bad;
    if (t.final_events.bytes && check_final_events(memory, uefi, t, reason) != tables_verdict::ok)
        return tables_verdict::bad;
    return tables_verdict::ok;
}
