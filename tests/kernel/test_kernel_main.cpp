// The test kernel's checks and report, run on the stack in the kernel's BSS once the entry code
// has recorded the state the loader left. Report: one key=value per line between
// "test_kernel=begin" and "result=pass|fail", then a semihosting exit (status 0 on pass), on
// semihosting and on the PL011 UART when one is known (the tree's "arm,pl011" node, or the
// machine number of vexpress and versatilepb). Numbers are 0x%08x (64-bit values 0x%016x).
//   r0 r1 r2 r3 cpsr          registers at entry
//   mode irq fiq              usr|svc|hyp|...; on|off from the CPSR masks
//   entry                     running address of the kernel's byte 0
//   mode_after_monitor        after a user-mode start: the mode the 0x17 request gave
//   midr sctlr mmu dcache mpidr ttbr0 (ttbr0 and mpidr on cores of the CPUID scheme)
//   hsctlr hvbar hcr hstr hcptr hdcr vpidr vmpidr hyp_mmu     when entered in HYP mode
//   icc_hsre ich_hcr          in HYP mode with the GIC CPU interface's system registers
//   kernel_size kernel_bss crc (ok|bad; on bad also crc_expected, crc_actual)
//   dtb (ok|bad|none), dtb_reason, tags (ok|none: boot tags at r2 when there is no tree)
//   dtb_size dtb_version dtb_rsv memory.base memory.size chosen (yes|no)
//   chosen.<property>         every "/chosen" property: text, 4 or 8-byte number, or bytes
//   uefi (ok|bad|none) uefi_reason uefi.mmap_entries uefi.kernel_area_type uefi.tree_area_type
//   uefi_tables (ok|bad) uefi_tables_reason, and when ok the tables the UEFI road published for
//     the kernel, found through the system table (list in uefi_tables_report.h)
//   fail_reason               one line per failed check
// The kernel fails when r0 is not 0, when it is entered with the MMU or data cache on (HYP MMU
// too), when its body's CRC32 is wrong, or when the tree or the UEFI records are malformed (a
// record outside the memory map, a TPM event log copy that does not end with its last entry).
#include <stdint.h>

#include "tests/kernel/crc32.h"
#include "tests/kernel/entry_record.h"
#include "tests/kernel/output.h"
#include "tests/kernel/tree_check.h"
#include "tests/kernel/uefi_check.h"
#include "tests/kernel/uefi_tables.h"
#include "tests/kernel/uefi_tables_report.h"

namespace {

constexpr uint32_t mode_user = 0x10, mode_hyp = 0x1a;
constexpr uint32_t sctlr_m = 1u << 0, sctlr_c = 1u << 2;
constexpr uint32_t id_pfr1_gic_sysregs = 0xf0000000, icc_hsre_sre = 1u << 0;
constexpr uint32_t atag_core = 0x54410001;
// Machine numbers of the boards whose UART the kernel knows without a tree.
constexpr uint32_t machine_vexpress = 0x8e0, machine_versatilepb = 0x183;
constexpr uint32_t uart_vexpress = 0x1c090000, uart_versatilepb = 0x101f1000;

const memory_window all_memory{0, 0, 0xffffffff};

const char* mode_name(uint32_t cpsr)
{
    switch (cpsr & 0x1f) {
    case 0x10: return "usr";
    case 0x11: return "fiq";
    case 0x12: return "irq";
    case 0x13: return "svc";
    case 0x16: return "mon";
    case 0x17: return "abt";
    case 0x1a: return "hyp";
    case 0x1b: return "und";
    case 0x1f: return "sys";
    default: return "unknown";
    }
}

const char* on_off(bool on) { return on ? "on" : "off"; }

struct verdict {
    bool passed = true;
    void fail(const output& out, const char* why)
    {
        passed = false;
        report_text(out, "fail_reason", why);
    }
};

uint32_t body_crc(uint32_t start, uint32_t body_size, uint32_t* table)
{
    crc32_make_table(table);
    auto body = reinterpret_cast<const uint8_t*>(start);
    const uint8_t zero_word[4] = {0, 0, 0, 0};
    uint32_t crc = crc32_update(table, 0, body, HDR_CRC);
    crc = crc32_update(table, crc, zero_word, 4);
    return crc32_update(table, crc, body + HDR_CRC + 4, body_size - HDR_CRC - 4);
}

void report_chosen(const output& out, const tree_facts& tree)
{
    char key[64];
    for (int i = 0; i < tree.chosen_count; ++i) {
        const tree_property& p = tree.chosen[i];
        const char prefix[] = "chosen.";
        uint32_t n = 0;
        for (; prefix[n]; ++n)
            key[n] = prefix[n];
        for (uint32_t j = 0; p.name[j] && n < sizeof key - 1; ++j)
            key[n++] = p.name[j];
        key[n] = 0;
        bool text = p.length > 0 && p.value[p.length - 1] == 0;
        for (uint32_t j = 0; text && j + 1 < p.length; ++j)
            text = p.value[j] >= 0x20 && p.value[j] < 0x7f;
        if (p.length == 4 && !text)
            report_hex(out, key, load_be32(p.value));
        else if (p.length == 8 && !text)
            report_hex64(out, key, load_be32(p.value), load_be32(p.value + 4));
        else if (text)
            report_bytes(out, key, reinterpret_cast<const char*>(p.value), p.length - 1);
        else
            report_bytes(out, key, reinterpret_cast<const char*>(p.value), p.length);
    }
}

void report_tables(const output& out, const uefi_facts& uefi, uint32_t* crc_table, verdict& v)
{
    uefi_tables tables;
    const char* reason = "";
    if (find_uefi_tables(all_memory, uefi, tables, reason) == tables_verdict::ok) {
        report_text(out, "uefi_tables", "ok");
        report_uefi_tables(out, tables, crc_table);
    } else {
        report_text(out, "uefi_tables", "bad");
        report_text(out, "uefi_tables_reason", reason);
        v.fail(out, "UEFI configuration tables wrong");
    }
}

}  // namespace

extern "C" [[noreturn]] void test_kernel_main(const entry_record* rec, uint32_t start)
{
    auto header = reinterpret_cast<const uint32_t*>(start);
    uint32_t body_size = header[HDR_BODY_SIZE / 4];
    uint32_t bss = reinterpret_cast<uint32_t>(rec);

    tree_facts tree;
    const char* tree_reason = "";
    tree_verdict tree_state = check_tree(all_memory, rec->r2, tree, tree_reason);

    output out{0};
    if (tree_state == tree_verdict::ok)
        out.uart_base = tree.uart_base;
    else if (rec->r1 == machine_vexpress)
        out.uart_base = uart_vexpress;
    else if (rec->r1 == machine_versatilepb)
        out.uart_base = uart_versatilepb;

    verdict v;
    put_text(out, "\ntest_kernel=begin\n");
    report_hex(out, "r0", rec->r0);
    report_hex(out, "r1", rec->r1);
    report_hex(out, "r2", rec->r2);
    report_hex(out, "r3", rec->r3);
    report_hex(out, "cpsr", rec->cpsr);
    report_text(out, "mode", mode_name(rec->cpsr));
    report_text(out, "irq", on_off(!(rec->cpsr & 0x80)));
    report_text(out, "fiq", on_off(!(rec->cpsr & 0x40)));
    report_hex(out, "entry", rec->entry);
    if ((rec->cpsr & 0x1f) == mode_user) {
        report_text(out, "mode_after_monitor", mode_name(rec->cpsr_now));
        if ((rec->cpsr_now & 0x1f) == mode_user)
            v.fail(out, "the debug monitor's request 0x17 left the kernel in user mode");
    }
    bool privileged = (rec->cpsr_now & 0x1f) != mode_user;
    if (privileged) {
        report_hex(out, "midr", rec->midr);
        report_hex(out, "sctlr", rec->sctlr);
        report_text(out, "mmu", on_off(rec->sctlr & sctlr_m));
        report_text(out, "dcache", on_off(rec->sctlr & sctlr_c));
        if ((rec->midr & 0x000f0000) == 0x000f0000) {
            report_hex(out, "mpidr", rec->mpidr);
            report_hex(out, "ttbr0", rec->ttbr0);
        }
        // Entered from a start-up path (not from the user-mode shim), MMU and data cache are off.
        if ((rec->cpsr & 0x1f) != mode_user && (rec->sctlr & (sctlr_m | sctlr_c)))
            v.fail(out, "entered with the MMU or the data cache on");
    }
    if ((rec->cpsr & 0x1f) == mode_hyp) {
        report_hex(out, "hsctlr", rec->hsctlr);
        report_hex(out, "hvbar", rec->hvbar);
        report_hex(out, "hcr", rec->hcr);
        report_hex(out, "hstr", rec->hstr);
        report_hex(out, "hcptr", rec->hcptr);
        report_hex(out, "hdcr", rec->hdcr);
        report_hex(out, "vpidr", rec->vpidr);
        report_hex(out, "vmpidr", rec->vmpidr);
        report_text(out, "hyp_mmu", on_off(rec->hsctlr & sctlr_m));
        if (rec->id_pfr1 & id_pfr1_gic_sysregs) {
            report_hex(out, "icc_hsre", rec->icc_hsre);
            if (rec->icc_hsre & icc_hsre_sre)
                report_hex(out, "ich_hcr", rec->ich_hcr);
        }
        if (rec->hsctlr & (sctlr_m | sctlr_c))
            v.fail(out, "entered in HYP mode with the HYP MMU or data cache on");
    }
    if (rec->r0 != 0)
        v.fail(out, "r0 is not 0");

    report_hex(out, "kernel_size", body_size);
    report_hex(out, "kernel_bss", header[HDR_BSS_SIZE / 4]);
    uint32_t crc = body_crc(start, body_size, reinterpret_cast<uint32_t*>(bss + BSS_CRC_TABLE));
    bool crc_ok = crc == header[HDR_CRC / 4];
    report_text(out, "crc", crc_ok ? "ok" : "bad");
    if (!crc_ok) {
        report_hex(out, "crc_expected", header[HDR_CRC / 4]);
        report_hex(out, "crc_actual", crc);
        v.fail(out, "kernel body corrupted");
    }

    if (tree_state == tree_verdict::ok && rec->r2 < bss + BSS_SIZE &&
        rec->r2 + tree.totalsize > start) {
        tree_state = tree_verdict::bad;
        tree_reason = "tree lies inside the kernel or its BSS";
    }
    switch (tree_state) {
    case tree_verdict::none: {
        report_text(out, "dtb", "none");
        auto tags = all_memory.at(rec->r2, 8);
        bool core = rec->r2 && tags && load_le32(tags + 4) == atag_core;
        report_text(out, "tags", core ? "ok" : "none");
        break;
    }
    case tree_verdict::bad:
        report_text(out, "dtb", "bad");
        report_text(out, "dtb_reason", tree_reason);
        v.fail(out, "device tree malformed");
        break;
    case tree_verdict::ok: {
        report_text(out, "dtb", "ok");
        report_hex(out, "dtb_size", tree.totalsize);
        report_hex(out, "dtb_version", tree.version);
        report_hex(out, "dtb_rsv", tree.reservations);
        if (tree.has_memory) {
            report_hex64(out, "memory.base", uint32_t(tree.memory_base >> 32), uint32_t(tree.memory_base));
            report_hex64(out, "memory.size", uint32_t(tree.memory_size >> 32), uint32_t(tree.memory_size));
        }
        report_text(out, "chosen", tree.has_chosen ? "yes" : "no");
        report_chosen(out, tree);
        uefi_facts uefi;
        const char* uefi_reason = "";
        switch (check_uefi_chosen(all_memory, tree, rec->entry, rec->r2, uefi, uefi_reason)) {
        case uefi_verdict::none:
            report_text(out, "uefi", "none");
            break;
        case uefi_verdict::bad:
            report_text(out, "uefi", "bad");
            report_text(out, "uefi_reason", uefi_reason);
            v.fail(out, "UEFI /chosen properties wrong");
            break;
        case uefi_verdict::ok:
            report_text(out, "uefi", "ok");
            report_hex(out, "uefi.mmap_entries", uefi.entries);
            report_hex(out, "uefi.kernel_area_type", uefi.kernel_area_type);
            report_hex(out, "uefi.tree_area_type", uefi.tree_area_type);
            report_tables(out, uefi, reinterpret_cast<uint32_t*>(bss + BSS_CRC_TABLE), v);
            break;
        }
        break;
    }
    }
    report_text(out, "result", v.passed ? "pass" : "fail");
    exit_qemu(v.passed);
}
