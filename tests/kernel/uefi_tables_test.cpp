// The test kernel's walk of the configuration tables and its TPM event log reader, on the host:
// a walk that accepted records outside the memory map, missed a virtual table address or took a
// log copy cut short would let the firmware scenarios pass on wrong records.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/kernel/guest_memory.h"
#include "tests/kernel/tcg_log.h"
#include "tests/kernel/uefi_tables.h"

namespace {

// A GUID from its text form, in the byte order UEFI keeps in memory.
std::vector<uint8_t> guid(const char* text)
{
    std::vector<uint8_t> b;
    for (const char* p = text; *p; ++p)
        if (*p != '-') {
            b.push_back(uint8_t(std::stoul(std::string(p, 2), nullptr, 16)));
            ++p;
        }
    std::swap(b[0], b[3]);
    std::swap(b[1], b[2]);
    std::swap(b[4], b[5]);
    std::swap(b[6], b[7]);
    return b;
}

// Crypto-agile log pieces, with SHA-1 (20 bytes) and SHA-256 (32 bytes) listed.
const uint16_t sha1 = 0x0004;

std::vector<uint8_t> spec_id_header(const std::vector<std::pair<uint16_t, uint16_t>>& algorithms)
{
    std::vector<uint8_t> e(32);
    e[4] = 3;                                        // EV_NO_ACTION in PCR 0, zero digest
    std::vector<uint8_t> data(28 + 4 * algorithms.size() + 1);
    std::memcpy(data.data(), "Spec ID Event03", 16);
    data[21] = 2;                                    // spec version 2.0
    data[23] = 1;                                    // uintnSize
    le32(data.data() + 24, uint32_t(algorithms.size()));
    for (size_t i = 0; i < algorithms.size(); ++i) {
        le16(data.data() + 28 + 4 * i, algorithms[i].first);
        le16(data.data() + 30 + 4 * i, algorithms[i].second);
    }
    le32(e.data() + 28, uint32_t(data.size()));
    e.insert(e.end(), data.begin(), data.end());
    return e;
}

const std::vector<std::pair<uint16_t, uint16_t>> two_banks = {{sha1, 20}, {tcg_alg_sha256, 32}};

std::vector<uint8_t> agile_entry(uint32_t pcr, uint32_t type, const std::vector<uint8_t>& data,
                                 const std::vector<std::pair<uint16_t, uint16_t>>& digests = two_banks)
{
    std::vector<uint8_t> e(12);
    le32(e.data(), pcr);
    le32(e.data() + 4, type);
    le32(e.data() + 8, uint32_t(digests.size()));
    for (auto [id, size] : digests) {
        e.push_back(uint8_t(id));
        e.push_back(uint8_t(id >> 8));
        for (uint16_t i = 0; i < size; ++i)
            e.push_back(uint8_t(id + i));
    }
    e.resize(e.size() + 4);
    le32(e.data() + e.size() - 4, uint32_t(data.size()));
    e.insert(e.end(), data.begin(), data.end());
    return e;
}

std::vector<uint8_t> tagged_event_data(uint32_t tag, const char* text)
{
    std::vector<uint8_t> d(8);
    le32(d.data(), tag);
    std::string with_nul(text);
    with_nul.push_back('\0');
    le32(d.data() + 4, uint32_t(with_nul.size()));
    d.insert(d.end(), with_nul.begin(), with_nul.end());
    return d;
}

std::vector<uint8_t> joined(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Guest memory as the UEFI road leaves it: records in loader data, the system table and its
// configuration table array in runtime data (mapped at a virtual address), final events in
// ACPI NVS memory.
struct tables_guest {
    guest_memory mem;
    static constexpr uint32_t descriptor_size = 48;
    static constexpr uint32_t map = guest_base + 0x1000;
    static constexpr uint32_t records = guest_base, records_end = guest_base + 0x20000;
    static constexpr uint32_t runtime = guest_base + 0x20000, runtime_virtual = 0x20010000;
    static constexpr uint32_t system_table = runtime + 0x100, array = runtime + 0x200;
    static constexpr uint32_t nvs = guest_base + 0x30000;
    static constexpr uint32_t display = guest_base + 0x2000, initrd = guest_base + 0x2100,
                              seed = guest_base + 0x2200, memreserve = guest_base + 0x2300,
                              tpm_log = guest_base + 0x3000, initrd_bytes = guest_base + 0x8000;
    uefi_facts facts;
    uint32_t count = 0;
    std::vector<uint8_t> log =
        joined({spec_id_header(two_banks), agile_entry(0, 1, {1, 2, 3}),
                agile_entry(9, 6, tagged_event_data(0x8f3b22ed, "LOADED_IMAGE::LoadOptions"))});
    std::vector<uint8_t> final_entries =
        agile_entry(9, 6, tagged_event_data(0x8f3b22ec, "Kavro initrd"));

    void descriptor(int i, uint32_t type, uint32_t start, uint32_t virtual_start, uint32_t pages,
                    bool runtime_region)
    {
        uint8_t* d = mem.at(map + i * descriptor_size);
        le32(d, type);
        le32(d + 8, start);
        le32(d + 16, virtual_start);
        le32(d + 24, pages);
        le32(d + 36, runtime_region ? 0x80000000 : 0);
    }

    void publish(const char* guid_text, uint32_t address)
    {
        uint8_t* entry = mem.at(array + 20 * count++);
        std::vector<uint8_t> g = guid(guid_text);
        std::memcpy(entry, g.data(), 16);
        le32(entry + 16, address);
    }

    tables_guest()
    {
        facts = {system_table, map, 3 * descriptor_size, descriptor_size, 1, 3};
        descriptor(0, 2, records, records, 0x20, false);
        descriptor(1, 6, runtime, runtime_virtual, 0x10, true);
        descriptor(2, 10, nvs, nvs, 0x10, false);
        std::memcpy(mem.at(system_table), "IBI SYST", 8);
        le32(mem.at(system_table + 68), runtime_virtual + (array - runtime));
        mem.at(display)[0x0f] = 0x70;
        le32(mem.at(initrd), initrd_bytes);
        le32(mem.at(initrd + 4), 0x1000);
        le32(mem.at(seed), 16);
        publish("e03fc20a-85dc-406e-b90e-4ab502371d95", display);
        publish("5568e427-68fc-4f3d-ac74-ca555231cc68", initrd);
        publish("1ce1e5bc-7ceb-42f2-81e5-8aadf180f57b", seed);
        publish("888eb0c6-8ede-4ff5-a8f0-9aee5cb977c2", memreserve);
        publish("b7799cb0-eca2-4943-9667-1fae07b747fa", tpm_log);
        publish("1e2ed096-30e2-4254-bd89-863bbef82325", nvs);
    }

    // Writes the log copy (with `extra` bytes of its length beyond the entries) and the final
    // events, and the table count into the system table.
    void finish(int32_t extra = 0, uint8_t format = 2)
    {
        le32(mem.at(tpm_log), uint32_t(log.size() + extra));
        mem.at(tpm_log)[8] = format;
        std::memcpy(mem.at(tpm_log + 9), log.data(), log.size());
        le32(mem.at(nvs + 8), 1);
        std::memcpy(mem.at(nvs + 16), final_entries.data(), final_entries.size());
        le32(mem.at(system_table + 64), count);
    }

    tables_verdict find(uefi_tables& tables, const char*& reason)
    {
        return find_uefi_tables(mem.window(), facts, tables, reason);
    }
};

TEST(UefiTables, FoundThroughTheVirtualAddressOfTheTableArray)
{
    tables_guest g;
    g.finish();
    uefi_tables t;
    const char* reason = "";
    ASSERT_EQ(g.find(t, reason), tables_verdict::ok) << reason;
    EXPECT_EQ(t.count, 6u);
    EXPECT_EQ(t.array, tables_guest::array);
    EXPECT_TRUE(t.array_translated);
    EXPECT_EQ(t.display.address, tables_guest::display);
    EXPECT_EQ(t.display.bytes[0x0f], 0x70);
    EXPECT_EQ(t.display.memory_type, 2u);
    EXPECT_EQ(t.initrd.address, tables_guest::initrd);
    EXPECT_EQ(t.initrd_bytes, g.mem.at(tables_guest::initrd_bytes));
    EXPECT_EQ(t.seed.address, tables_guest::seed);
    EXPECT_EQ(t.memreserve.address, tables_guest::memreserve);
    EXPECT_EQ(t.tpm_log.address, tables_guest::tpm_log);
    EXPECT_EQ(t.log_header_size, spec_id_header(two_banks).size());
    EXPECT_EQ(t.log_walk.entries, 2u);
    EXPECT_TRUE(t.log_walk.exact);
    EXPECT_EQ(t.final_events.memory_type, 10u);
    EXPECT_EQ(t.final_events_count, 1u);
    EXPECT_EQ(t.final_walk.end, g.final_entries.size());
}

TEST(UefiTables, AnArrayAddressNoRuntimeRegionMapsIsPhysical)
{
    tables_guest g;
    g.descriptor(1, 6, tables_guest::runtime, tables_guest::runtime, 0x10, true);   // no vamap
    le32(g.mem.at(tables_guest::system_table + 68), tables_guest::array);
    g.finish();
    uefi_tables t;
    const char* reason = "";
    ASSERT_EQ(g.find(t, reason), tables_verdict::ok) << reason;
    EXPECT_EQ(t.array, tables_guest::array);
    EXPECT_FALSE(t.array_translated);
    EXPECT_EQ(t.seed.address, tables_guest::seed);
}

TEST(UefiTables, WithoutTablesNothingIsRead)
{
    tables_guest g;
    le32(g.mem.at(tables_guest::system_table + 68), 0x10000000);   // not read: count 0
    uefi_tables t;
    const char* reason = "";
    ASSERT_EQ(g.find(t, reason), tables_verdict::ok) << reason;
    EXPECT_EQ(t.count, 0u);
    EXPECT_EQ(t.display.bytes, nullptr);
    EXPECT_EQ(t.tpm_log.bytes, nullptr);
}

// Each row breaks one record; the walk must call the tables bad, for the stated reason.
TEST(UefiTables, RecordsOutsideTheMapOrCutShortAreBad)
{
    constexpr uint32_t records_end = tables_guest::records_end;
    struct row {
        const char* what;
        std::function<void(tables_guest&)> edit;   // before finish()
        int32_t extra;                              // log length beyond its entries
        uint8_t format;
        const char* reason;
    };
    auto set_word = [](uint32_t address, uint32_t value) {
        return [=](tables_guest& g) { le32(g.mem.at(address), value); };
    };
    const row rows[] = {
        {"system table outside the map",
         [](tables_guest& g) { g.facts.system_table = 0x4f000000; }, 0, 2,
         "system table outside the memory map"},
        {"system table across the end of its region",
         [](tables_guest& g) { g.facts.system_table = tables_guest::nvs - 40; }, 0, 2,
         "system table outside the memory map"},
        {"array at a virtual address no region maps",
         set_word(tables_guest::system_table + 68, 0x30000000), 0, 2,
         "configuration tables outside the memory map"},
        {"more entries than the runtime region holds",
         [](tables_guest& g) { g.count = 0x1000; }, 0, 2,
         "configuration tables outside the memory map"},
        {"display record across the end of its region",
         [](tables_guest& g) { g.publish("e03fc20a-85dc-406e-b90e-4ab502371d95", records_end - 32); },
         0, 2, "display record outside the memory map"},
        {"initrd longer than its region",
         set_word(tables_guest::initrd + 4, records_end - tables_guest::initrd_bytes + 1), 0, 2,
         "initrd outside the memory map"},
        {"seed longer than its region", set_word(tables_guest::seed, records_end), 0, 2,
         "seed outside the memory map"},
        {"log copy longer than its region", {}, int32_t(records_end), 2,
         "TPM event log copy outside the memory map"},
        {"log copy without its header",
         [](tables_guest& g) { g.log[32] = 'X'; }, 0, 2,
         "TPM event log copy does not begin with its header"},
        {"log copy cut inside its last entry", {}, -1, 2,
         "TPM event log copy does not end where its last entry ends"},
        {"log copy with bytes behind its last entry", {}, 4, 2,
         "TPM event log copy does not end where its last entry ends"},
        {"log copy of an unknown format", {}, 0, 3, "TPM event log of unknown format"},
        {"final event with an algorithm the header does not list",
         [](tables_guest& g) {
             g.final_entries = agile_entry(9, 6, {}, {{sha1, 20}, {0x000c, 32}});
         },
         0, 2, "final events malformed"},
        {"final event count above 32 bits", set_word(tables_guest::nvs + 12, 1), 0, 2,
         "final events: count above 32 bits"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        tables_guest g;
        if (r.edit)
            r.edit(g);
        g.finish(r.extra, r.format);
        uefi_tables t;
        const char* reason = "";
        EXPECT_EQ(g.find(t, reason), tables_verdict::bad);
        EXPECT_STREQ(reason, r.reason);
    }
}

TEST(UefiTables, AnOldFormatLogIsWalkedWithoutHeader)
{
    tables_guest g;
    std::vector<uint8_t> first(32 + 5), second(32);
    le32(first.data() + 28, 5);
    g.log = joined({first, second});
    g.finish(0, 1);
    uefi_tables t;
    const char* reason = "";
    ASSERT_EQ(g.find(t, reason), tables_verdict::ok) << reason;
    EXPECT_EQ(t.log_header_size, 0u);
    EXPECT_EQ(t.log_walk.entries, 2u);
    EXPECT_EQ(t.log_walk.last_start, 37u);
    EXPECT_EQ(t.final_walk.entries, 0u);   // no header to size the final events with
}

TEST(TcgLog, HeadersThatAreNoSpecIdEventGiveNoAlgorithms)
{
    struct row {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> edit;
    };
    const row rows[] = {
        {"PCR 1", [](std::vector<uint8_t>& h) { h[0] = 1; }},
        {"event type 4", [](std::vector<uint8_t>& h) { h[4] = 4; }},
        {"a digest byte set", [](std::vector<uint8_t>& h) { h[27] = 1; }},
        {"another signature", [](std::vector<uint8_t>& h) { h[46] = '2'; }},
        {"no algorithm", [](std::vector<uint8_t>& h) { le32(h.data() + 56, 0); }},
        {"more algorithms than the event holds", [](std::vector<uint8_t>& h) { le32(h.data() + 56, 3); }},
        {"event size beyond the room", [](std::vector<uint8_t>& h) { le32(h.data() + 28, 0x1000); }},
    };
    tcg_algorithms algorithms;
    std::vector<uint8_t> good = spec_id_header(two_banks);
    ASSERT_EQ(read_tcg_header(good.data(), uint32_t(good.size()), algorithms), good.size());
    EXPECT_EQ(algorithms.count, 2u);
    EXPECT_EQ(algorithms.size[1], 32u);
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        std::vector<uint8_t> h = spec_id_header(two_banks);
        r.edit(h);
        EXPECT_EQ(read_tcg_header(h.data(), uint32_t(h.size()), algorithms), 0u);
    }
}

TEST(TcgLog, AnEntryIsReadOnlyWhenItFitsAndUsesListedAlgorithms)
{
    tcg_algorithms algorithms;
    std::vector<uint8_t> header = spec_id_header(two_banks);
    ASSERT_NE(read_tcg_header(header.data(), uint32_t(header.size()), algorithms), 0u);
    std::vector<uint8_t> e = agile_entry(9, 6, tagged_event_data(0x8f3b22ec, "Kavro initrd"));
    tcg_entry full = read_tcg_entry(e.data(), uint32_t(e.size()), algorithms);
    ASSERT_EQ(full.size, e.size());
    EXPECT_EQ(full.pcr, 9u);
    ASSERT_NE(full.sha256, nullptr);
    EXPECT_EQ(full.sha256, e.data() + 12 + 22 + 2);
    EXPECT_EQ(full.data_size, 21u);
    uint32_t tag = 0;
    ASSERT_TRUE(tcg_tag_id(full, tag));
    EXPECT_EQ(tag, 0x8f3b22ecu);
    for (uint32_t room = 0; room < e.size(); ++room)
        EXPECT_EQ(read_tcg_entry(e.data(), room, algorithms).size, 0u) << "room " << room;

    std::vector<uint8_t> unlisted = agile_entry(9, 6, {}, {{sha1, 20}, {0x000c, 32}});
    EXPECT_EQ(read_tcg_entry(unlisted.data(), uint32_t(unlisted.size()), algorithms).size, 0u);
    std::vector<uint8_t> none = agile_entry(9, 6, {}, {});
    EXPECT_EQ(read_tcg_entry(none.data(), uint32_t(none.size()), algorithms).size, 0u);
    std::vector<uint8_t> one = agile_entry(9, 1, {7}, {{tcg_alg_sha256, 32}});
    EXPECT_EQ(read_tcg_entry(one.data(), uint32_t(one.size()), algorithms).size, one.size());
    EXPECT_FALSE(tcg_tag_id(read_tcg_entry(one.data(), uint32_t(one.size()), algorithms), tag));
}

}  // namespace
