// The report lines of the configuration tables the kernel found (see test_kernel_main.cpp).
#include "tests/kernel/uefi_tables_report.h"

#include "tests/kernel/crc32.h"

namespace {

uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

const char* yes_no(bool yes) { return yes ? "yes" : "no"; }

// The digits of a byte's value at text; returns how many (the kernel has no division routine).
uint32_t decimal(uint32_t value, char* text)
{
    uint32_t n = 0;
    bool started = false;
    const uint32_t units[] = {100, 10, 1};
    for (uint32_t unit : units) {
        uint32_t digit = 0;
        while (value >= unit) {
            value -= unit;
            ++digit;
        }
        started = started || digit || unit == 1;
        if (started)
            text[n++] = char('0' + digit);
    }
    return n;
}

// "<prefix><tail>" into buffer.
const char* joined(char (&buffer)[48], const char* prefix, const char* tail)
{
    uint32_t n = 0;
    for (; *prefix && n < sizeof buffer - 1; ++prefix)
        buffer[n++] = *prefix;
    for (; *tail && n < sizeof buffer - 1; ++tail)
        buffer[n++] = *tail;
    buffer[n] = 0;
    return buffer;
}

// "<name>=yes" and its memory type, or "<name>=none".
bool report_presence(const output& out, const char* name, const published_record& record)
{
    report_text(out, name, record.bytes ? "yes" : "none");
    if (record.bytes) {
        char key[48];
        report_hex(out, joined(key, name, ".memory_type"), record.memory_type);
    }
    return record.bytes != nullptr;
}

void report_hex_bytes(const output& out, const char* name, const uint8_t* bytes, uint32_t length)
{
    static constexpr uint32_t shown = 64;
    char text[2 * shown + 1];
    const char digits[] = "0123456789abcdef";
    uint32_t n = 0;
    for (uint32_t i = 0; i < length && i < shown; ++i) {
        text[n++] = digits[bytes[i] >> 4];
        text[n++] = digits[bytes[i] & 15];
    }
    text[n] = 0;
    report_text(out, name, text);
}

void report_display(const output& out, const uint8_t* d)
{
    report_hex(out, "display.kind", d[0x0f]);
    report_hex(out, "display.width", le16(d + 0x12));
    report_hex(out, "display.height", le16(d + 0x14));
    report_hex(out, "display.depth", le16(d + 0x16));
    report_hex(out, "display.base", load_le32(d + 0x18));
    report_hex(out, "display.base_high", load_le32(d + 0x3a));
    report_hex(out, "display.bytes", load_le32(d + 0x1c));
    report_hex(out, "display.line", le16(d + 0x24));
    // Width and position of red, green, blue and the reserved bits, e.g. 8@16,8@8,8@0,8@24.
    char colours[40];
    uint32_t n = 0;
    for (uint32_t byte = 0; byte < 8; ++byte) {
        n += decimal(d[0x26 + byte], colours + n);
        colours[n++] = byte & 1 ? ',' : '@';
    }
    colours[n - 1] = 0;
    report_text(out, "display.colours", colours);
    report_hex(out, "display.pages", le16(d + 0x32));
    report_hex(out, "display.flags", load_le32(d + 0x36));
}

// Every tagged event of the walked entries from offset `from` of events: tpm_event.<tag id>.pcr,
// .where, .sha256.
void report_tagged_events(const output& out, const uint8_t* events, uint32_t from,
                          const tcg_walk& walk, const tcg_algorithms* algorithms, const char* where)
{
    uint32_t at = from;
    for (uint32_t i = 0; i < walk.entries; ++i) {
        tcg_entry e = algorithms ? read_tcg_entry(events + at, walk.end - at, *algorithms)
                                 : read_tcg_sha1_entry(events + at, walk.end - at);
        at += e.size;
        uint32_t tag = 0;
        if (!tcg_tag_id(e, tag))
            continue;
        char prefix[24] = "tpm_event.0x";
        const char digits[] = "0123456789abcdef";
        for (int d = 0; d < 8; ++d)
            prefix[12 + d] = digits[(tag >> (28 - 4 * d)) & 15];
        prefix[20] = 0;
        char key[48];
        report_hex(out, joined(key, prefix, ".pcr"), e.pcr);
        report_text(out, joined(key, prefix, ".where"), where);
        if (e.sha256)
            report_hex_bytes(out, joined(key, prefix, ".sha256"), e.sha256, 32);
    }
}

}  // namespace

void report_uefi_tables(const output& out, const uefi_tables& t, uint32_t* crc_table)
{
    report_hex(out, "uefi.config_tables", t.count);
    report_text(out, "uefi.config_tables_virtual", yes_no(t.array_translated));
    if (report_presence(out, "display", t.display))
        report_display(out, t.display.bytes);
    if (report_presence(out, "initrd", t.initrd)) {
        uint32_t length = load_le32(t.initrd.bytes + 4);
        report_hex(out, "initrd.address", load_le32(t.initrd.bytes));
        report_hex(out, "initrd.length", length);
        crc32_make_table(crc_table);
        report_hex(out, "initrd.crc", crc32_update(crc_table, 0, t.initrd_bytes, length));
    }
    if (report_presence(out, "seed", t.seed)) {
        report_hex(out, "seed.length", load_le32(t.seed.bytes));
        report_hex_bytes(out, "seed.bytes", t.seed.bytes + 4, load_le32(t.seed.bytes));
    }
    if (report_presence(out, "tpm_log", t.tpm_log)) {
        const uint8_t* log = t.tpm_log.bytes + 9;
        bool agile = t.tpm_log.bytes[8] == 2;
        report_hex(out, "tpm_log.format", t.tpm_log.bytes[8]);
        report_hex(out, "tpm_log.length", load_le32(t.tpm_log.bytes));
        report_hex(out, "tpm_log.final_events", load_le32(t.tpm_log.bytes + 4));
        report_hex(out, "tpm_log.entries", t.log_walk.entries);
        report_tagged_events(out, log, t.log_header_size, t.log_walk,
                             agile ? &t.algorithms : nullptr, "log");
    }
    if (report_presence(out, "final_events", t.final_events)) {
        report_hex(out, "final_events.count", t.final_events_count);
        if (t.final_walk.exact) {
            report_hex(out, "final_events.bytes", t.final_walk.end);
            report_tagged_events(out, t.final_events.bytes + 16, 0, t.final_walk, &t.algorithms,
                                 "final");
        }
    }
    if (report_presence(out, "memreserve", t.memreserve)) {
        report_hex(out, "memreserve.size", load_le32(t.memreserve.bytes));
        report_hex(out, "memreserve.count", load_le32(t.memreserve.bytes + 4));
        report_hex64(out, "memreserve.next", load_le32(t.memreserve.bytes + 12),
                     load_le32(t.memreserve.bytes + 8));
    }
}
