// Bare-metal test harness for the processor-type table and the cache routines.
//
// QEMU loads it anywhere in RAM with semihosting on; the semihosting command line names
// one group of checks and its arguments:
//   paging [kernel_dest] [probe]  enable, table, MMU-on memory and execution, clean, disable
//   region                        protection-unit enable, clean, disable
//   pending [kernel_dest]         clean with the pending-enable bit set
//   lines start end               v7 line clean over [start, end) (the driver traces it)
//   clean [kernel_dest]           the processor's clean routine over a small range
//   dispatch [run]                print the chosen routines; with "run" call all three
//   window_top                    section table for destinations in the top 256 MiB (Cortex-A)
//   selftest                      call a routine that breaks the contract (must fail)
// Every group first prints the MIDR and the routines its row names. Each call of a
// routine goes through run_routine with canaries in r4-r8, which must survive, as sp must.
// Option "lowvectors": copy fault vectors to address 0 (boards with RAM there).

#include <stdint.h>

#include "tests/cache/cp15.h"
#include "tests/cache/harness_io.h"

// Everything lives in this one blob: reach it relative to the code, never through a GOT.
#pragma GCC visibility push(hidden)
extern "C" {
void cpu_caches_enable();
void cpu_caches_disable();
void cpu_caches_clean_range();
void build_section_table();
void paging_common_enable();
void v4_paging_cache_enable();
void v6_paging_cache_enable();
void fa526_cache_enable();
void v7_paging_cache_enable();
void v4_region_cache_enable();
void v3_region_cache_enable();
void v4_paging_cache_disable();
void v7_paging_cache_disable();
void v4_region_cache_disable();
void v3_region_cache_disable();
void v7_dcache_clean();
void v6_dcache_clean();
void v5tej_dcache_clean();
void fa526_dcache_clean();
void v4_dcache_sweep();
void v4_region_cache_clean();
void v3_region_cache_clean();
extern const uint32_t cpu_cache_ops_table[];
extern const uint32_t harness_vectors[];
void run_routine(uint32_t entry, const uint32_t* in, uint32_t* out);
void install_low_vectors();
void harness_entry();
void contract_breaking_routine();
int harness_main();
}
#pragma GCC visibility pop

namespace {

template <typename F>
uint32_t address_of(F* function) {
  return reinterpret_cast<uint32_t>(function);
}

bool same_text(const char* a, const char* b) {
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}

// ---- the routines by name (filled at run time: the harness is position independent) ----

struct Routine {
  const char* name;
  uint32_t address;
};

constexpr int routine_count = 21;
Routine routines[routine_count];

#define NAME_ROUTINE(i, f) routines[i] = Routine{#f, address_of(&f)}

void name_routines() {
  NAME_ROUTINE(0, v4_paging_cache_enable);
  NAME_ROUTINE(1, v6_paging_cache_enable);
  NAME_ROUTINE(2, fa526_cache_enable);
  NAME_ROUTINE(3, v7_paging_cache_enable);
  NAME_ROUTINE(4, v4_region_cache_enable);
  NAME_ROUTINE(5, v3_region_cache_enable);
  NAME_ROUTINE(6, v4_paging_cache_disable);
  NAME_ROUTINE(7, v7_paging_cache_disable);
  NAME_ROUTINE(8, v4_region_cache_disable);
  NAME_ROUTINE(9, v3_region_cache_disable);
  NAME_ROUTINE(10, v7_dcache_clean);
  NAME_ROUTINE(11, v6_dcache_clean);
  NAME_ROUTINE(12, v5tej_dcache_clean);
  NAME_ROUTINE(13, fa526_dcache_clean);
  NAME_ROUTINE(14, v4_dcache_sweep);
  NAME_ROUTINE(15, v4_region_cache_clean);
  NAME_ROUTINE(16, v3_region_cache_clean);
  NAME_ROUTINE(17, cpu_caches_enable);
  NAME_ROUTINE(18, cpu_caches_disable);
  NAME_ROUTINE(19, cpu_caches_clean_range);
  NAME_ROUTINE(20, build_section_table);
}

const char* name_at(uint32_t address) {
  if (address == 0) return "none";
  for (const Routine& r : routines)
    if (r.address == address) return r.name;
  return "unknown";
}

// ---- the table as the processor sees it ----

constexpr uint32_t return_to_caller = 0xe1a0f00e;  // mov pc, lr

// Where a slot instruction goes: 0 for a plain return, ~0 for anything that is not a slot.
uint32_t slot_target(const uint32_t* slot) {
  uint32_t word = *slot;
  if (word == return_to_caller) return 0;
  if ((word >> 24) != 0xea) return ~0u;
  int32_t offset = static_cast<int32_t>(word << 8) >> 6;
  return reinterpret_cast<uint32_t>(slot) + 8 + offset;
}

struct Choice {
  int row;  // 1-based, as the table is documented
  uint32_t enable, disable, clean;
};

Choice choose(uint32_t midr) {
  for (int row = 0;; ++row) {
    const uint32_t* r = cpu_cache_ops_table + 5 * row;
    if (((r[0] ^ midr) & r[1]) == 0)
      return Choice{row + 1, slot_target(r + 2), slot_target(r + 3), slot_target(r + 4)};
  }
}

// ---- calls under the register contract ----

constexpr uint32_t canary[5] = {0, 0x55aa0005, 0x66aa0006, 0x77aa0007, 0x88aa0008};

struct Result {
  uint32_t r[13];
  uint32_t sp, cpsr, fault, fault_lr, sp_at_call;
};

Result call(const char* what, uint32_t entry, uint32_t kernel_dest, uint32_t r0 = 0,
            uint32_t r1 = 0, bool may_fault = false) {
  uint32_t in[13];
  for (uint32_t i = 0; i < 13; ++i) in[i] = 0xdead0000 | i;  // scratch registers: junk
  in[0] = r0;
  in[1] = r1;
  in[4] = kernel_dest;
  for (int i = 1; i < 5; ++i) in[4 + i] = canary[i];
  Result out;
  run_routine(entry, in, reinterpret_cast<uint32_t*>(&out));
  if (out.fault != 0) {
    put_text(what);
    put_value(" fault_vector", out.fault);
    put_value("fault_lr", out.fault_lr);
    expect_true("no fault", may_fault);
    return out;
  }
  put_text("called ");
  put_text(what);
  put_text("\n");
  expect_equal("kernel_dest (r4) kept", out.r[4], kernel_dest);
  for (int i = 1; i < 5; ++i) expect_equal("r5-r8 kept", out.r[4 + i], canary[i]);
  expect_equal("sp kept", out.sp, out.sp_at_call);
  return out;
}

// ---- the flat section table ----

constexpr uint32_t table_entries = 4096;

uint32_t table_base_for(uint32_t kernel_dest) { return (kernel_dest - 0x4000) & ~0x3fffu; }

// The mapping the enable routines must build, written from its description: a 256 MiB
// window from the table base rounded down to 256 KiB (cut at 4 GiB), the two sections of
// the running code and the section of the caller cacheable wherever they are, everything
// else uncached.
uint32_t expected_entry(uint32_t i, uint32_t kernel_dest, uint32_t attribute, uint32_t code,
                        uint32_t caller) {
  uint64_t base = static_cast<uint64_t>(i) << 20;
  uint64_t window_start = table_base_for(kernel_dest) & ~0x3ffffu;
  uint64_t window_end = window_start + 0x10000000;
  if (window_end > 0x100000000ull) window_end = 0x100000000ull;
  if (i == code || i == code + 1 || i == caller) return static_cast<uint32_t>(base) | attribute | 0x4 | 0xc00;
  if (base >= window_start && base < window_end) return static_cast<uint32_t>(base) | 0xc02 | attribute;
  return static_cast<uint32_t>(base) | 0xc12;
}

void check_table(uint32_t kernel_dest, uint32_t attribute) {
  const volatile uint32_t* table =
      reinterpret_cast<const volatile uint32_t*>(table_base_for(kernel_dest));
  uint32_t code = address_of(&build_section_table) >> 20;
  uint32_t caller = address_of(&run_routine) >> 20;
  expect_equal("build_section_table within one MiB", address_of(&paging_common_enable) >> 20, code);
  int wrong = 0;
  for (uint32_t i = 0; i < table_entries; ++i) {
    uint32_t want = expected_entry(i, kernel_dest, attribute, code, caller);
    if (table[i] != want && wrong++ < 4) expect_equal("section entry", table[i], want);
  }
  expect_equal("wrong section entries", wrong, 0);
  put_value("entry_code", table[code]);
  put_value("entry_first", table[0]);
  uint64_t window_end = static_cast<uint64_t>(table_base_for(kernel_dest) & ~0x3ffffu) + 0x10000000;
  if (window_end < 0x100000000ull) {
    put_value("entry_last_in_window", table[(window_end - 1) >> 20]);
    put_value("entry_after_window", table[(window_end + 0xfffff) >> 20]);
  }
}

constexpr uint32_t sentinel = 0x5e5e5e5e;

void prepare_table_area(uint32_t kernel_dest) {
  volatile uint32_t* table = reinterpret_cast<volatile uint32_t*>(table_base_for(kernel_dest));
  for (uint32_t i = 0; i < table_entries; ++i) table[i] = 0xdeadbeef;
  table[-1] = sentinel;
  table[table_entries] = sentinel;
}

void check_table_bounds(uint32_t kernel_dest) {
  const volatile uint32_t* table =
      reinterpret_cast<const volatile uint32_t*>(table_base_for(kernel_dest));
  expect_equal("word below the table untouched", table[-1], sentinel);
  expect_equal("word above the table untouched", table[table_entries], sentinel);
}

// ---- memory and execution while the caches are on ----

volatile uint32_t scratch_words[64];

__attribute__((noinline)) uint32_t mix(uint32_t value) { return (value * 2654435761u) ^ (value >> 7); }

void check_memory(const char* what, volatile uint32_t* words, int count) {
  for (int i = 0; i < count; ++i) words[i] = mix(i);
  bool same = true;
  for (int i = 0; i < count; ++i) same &= words[i] == mix(i);
  expect_true(what, same);
}

// ---- the groups ----

enum class Family { none, v4, v6, fa526, v7, v4_region, v3_region };

Family family_of(const Choice& c) {
  if (c.enable == address_of(&v4_paging_cache_enable)) return Family::v4;
  if (c.enable == address_of(&v6_paging_cache_enable)) return Family::v6;
  if (c.enable == address_of(&fa526_cache_enable)) return Family::fa526;
  if (c.enable == address_of(&v7_paging_cache_enable)) return Family::v7;
  if (c.enable == address_of(&v4_region_cache_enable)) return Family::v4_region;
  if (c.enable == address_of(&v3_region_cache_enable)) return Family::v3_region;
  return Family::none;
}

constexpr uint32_t sctlr_m = 1u << 0, sctlr_a = 1u << 1, sctlr_c = 1u << 2, sctlr_w = 1u << 3;
constexpr uint32_t sctlr_cp15ben = 1u << 5, sctlr_i = 1u << 12, sctlr_u = 1u << 22;
constexpr uint32_t sctlr_tre = 1u << 28;
constexpr uint32_t i_states[2] = {sctlr_i, 0};  // disable runs with I set, then clear

bool has_vmsa() { return (read_id_mmfr0() & 0xf) != 0; }

void paging_group(Family family, uint32_t kernel_dest, uint32_t probe) {
  bool v7 = family == Family::v7;
  bool vmsa = !v7 || has_vmsa();
  prepare_table_area(kernel_dest);

  // Dirty what the routine must set or clear, so that a value left alone shows.
  if (vmsa) {
    write_ttbr0(0x00abc000);
    write_dacr(0x55555555);
  }
  uint32_t ttbcr_before = 0;
  if (v7 && vmsa) {
    bool long_descriptors = (read_id_mmfr0() & 0xf) >= 5;
    write_ttbcr(0x32 | (long_descriptors ? 0x80000000u : 0));  // PD1, PD0, N = 2 (, EAE)
    ttbcr_before = read_ttbcr();
  }
  uint32_t sctlr = read_sctlr();
  if (v7) sctlr = (sctlr & ~sctlr_cp15ben) | sctlr_tre | sctlr_a;
  if (family == Family::v6) sctlr |= sctlr_a;
  write_sctlr(sctlr);
  uint32_t before = read_sctlr();

  call("cpu_caches_enable", address_of(&cpu_caches_enable), kernel_dest);
  uint32_t after = read_sctlr();
  put_value("sctlr_before", before);
  put_value("sctlr_enabled", after);

  uint32_t set = 0, cleared = 0, attribute = 0x1e, dacr = 0xffffffff;
  switch (family) {
    case Family::v4: set = 0x0d | 0x5000 | 0x30; break;
    case Family::v6: set = 0x0d | 0x5000 | 0x30 | sctlr_u; cleared = sctlr_a; break;
    case Family::fa526: set = 0x0d | sctlr_i; break;
    default:  // v7
      set = 0x5000 | 0x3c | sctlr_u | (vmsa ? sctlr_m : 0);
      cleared = sctlr_tre | sctlr_a;
      attribute = 0x0e;
      dacr = 0xfffffffd;
  }
  expect_equal("control bits set", after & set, set);
  expect_equal("control bits cleared", after & cleared, 0);
  if (vmsa) {
    expect_equal("TTBR0", read_ttbr0(), table_base_for(kernel_dest));
    expect_equal("DACR", read_dacr(), dacr);
    if (v7) expect_equal("TTBCR", read_ttbcr(), ttbcr_before & ~0x80000017u);
    check_table(kernel_dest, attribute);
    check_table_bounds(kernel_dest);
  } else {
    // No MMU (a protection-unit core of the CPUID scheme): caches on, no table written.
    const volatile uint32_t* table =
        reinterpret_cast<const volatile uint32_t*>(table_base_for(kernel_dest));
    bool untouched = true;
    for (uint32_t i = 0; i < table_entries; ++i) untouched &= table[i] == 0xdeadbeef;
    expect_true("no section table without the virtual memory system", untouched);
    check_table_bounds(kernel_dest);
  }

  // The harness itself runs on (its code, data and stack) with the caches and MMU on.
  check_memory("memory in the window", scratch_words, 64);
  if (probe != 0) check_memory("memory outside the window", reinterpret_cast<volatile uint32_t*>(probe), 16);

  uint32_t start = address_of(scratch_words);
  call("cpu_caches_clean_range", address_of(&cpu_caches_clean_range), kernel_dest, start,
       start + sizeof scratch_words);

  // Disable leaves I as it finds it: once with I set (as enable left it), once with I clear.
  uint32_t disabled_bits = v7 ? sctlr_m | sctlr_c : sctlr_m | sctlr_c | sctlr_w;
  for (uint32_t i_state : i_states) {
    write_sctlr((read_sctlr() & ~sctlr_i) | i_state);
    uint32_t on = read_sctlr();
    call("cpu_caches_disable", address_of(&cpu_caches_disable), kernel_dest);
    uint32_t off = read_sctlr();
    put_value("sctlr_disabled", off);
    expect_equal("disable clears its bits", off & disabled_bits, 0);
    expect_equal("disable keeps the other bits", off | disabled_bits, on | disabled_bits);
  }
  if (vmsa) check_table(kernel_dest, attribute);  // the table outlives the MMU
}

void region_group(Family family, uint32_t kernel_dest) {
  bool separate = family == Family::v4_region;
  uint32_t before = read_sctlr();
  call("cpu_caches_enable", address_of(&cpu_caches_enable), kernel_dest);
  uint32_t after = read_sctlr();
  put_value("sctlr_enabled", after);
  // QEMU's protection-unit cores keep SCTLR bit 0 at 0 whatever is written: the value
  // written is checked from the instruction trace instead (run_cache_harness.py).
  uint32_t set = (separate ? 0x2d | sctlr_i : 0x0d) & ~sctlr_m;
  expect_equal("control bits set", after & set, set);
  expect_equal("other control bits kept", after & ~set & ~sctlr_m, before & ~set & ~sctlr_m);

  auto check_regions = [&] {
    expect_equal("region 7 (data)", read_pu_region7_d(), 0x3f);
    expect_equal("cacheable (data)", read_pu_cache_d(), 0x80);
    expect_equal("bufferable", read_pu_buffer(), 0x80);
    expect_equal("access (data)", read_pu_access_d(), 0xc000);
    if (separate) {
      expect_equal("region 7 (instructions)", read_pu_region7_i(), 0x3f);
      expect_equal("cacheable (instructions)", read_pu_cache_i(), 0x80);
      expect_equal("access (instructions)", read_pu_access_i(), 0xc000);
    }
  };
  check_regions();
  check_memory("memory with the protection unit on", scratch_words, 64);

  uint32_t start = address_of(scratch_words);
  call("cpu_caches_clean_range", address_of(&cpu_caches_clean_range), kernel_dest, start,
       start + sizeof scratch_words);
  for (uint32_t i_state : i_states) {
    write_sctlr((read_sctlr() & ~sctlr_i) | i_state);
    uint32_t on = read_sctlr();
    call("cpu_caches_disable", address_of(&cpu_caches_disable), kernel_dest);
    uint32_t off = read_sctlr();
    put_value("sctlr_disabled", off);
    expect_equal("disable clears 0x0d", off & 0x0d, 0);
    expect_equal("disable keeps the other bits", off | 0x0d, on | 0x0d);
  }
  check_regions();
}

void pending_group(Family family, uint32_t kernel_dest) {
  uint32_t sctlr = read_sctlr();
  if (family == Family::v7) write_sctlr(sctlr & ~sctlr_cp15ben);
  uint32_t before = read_sctlr();
  uint32_t start = address_of(scratch_words);
  call("cpu_caches_clean_range (pending)", address_of(&cpu_caches_clean_range), kernel_dest | 1,
       start, start + sizeof scratch_words);
  uint32_t after = read_sctlr();
  put_value("sctlr_after_pending_clean", after);
  uint32_t want = family == Family::v7 ? before | sctlr_cp15ben : before;
  expect_equal("control register after a pending clean", after, want);
}

// build_section_table where no RAM is: near the top of the address space. The harness maps
// two aliases with a translation table of its own (Cortex-A, MMU on, no caches needed):
// the MiB that holds its code at 0xfff00000, and a free MiB of RAM at 0xf0100000. Through
// the first, the routine runs in the last MiB with its table there; with the second, the
// window starts in the top 256 MiB while the code runs at its own address.
void window_top_group() {
  uint32_t code_mib = address_of(&build_section_table) & ~0xfffffu;
  uint32_t own_table = (code_mib + 0x100000) & ~0x3fffu;  // harness's own mapping
  uint32_t spare_mib = code_mib + 0x200000;                // RAM that nothing uses
  volatile uint32_t* map = reinterpret_cast<volatile uint32_t*>(own_table);
  for (uint32_t i = 0; i < table_entries; ++i) map[i] = (i << 20) | 0xc02;
  map[0xfff] = code_mib | 0xc02;
  map[0xf01] = spare_mib | 0xc02;
  write_ttbcr(0);
  write_dacr(0xffffffff);
  write_ttbr0(own_table);
  sysop(TLBIALL, 0);
  write_sctlr(read_sctlr() | sctlr_m);

  // The caller's return address (r12) is the routine's own in the first two cases; in the
  // third the call site lies outside the window in the MiB below the code, which needs its
  // section executable too.
  uint32_t alias = address_of(&build_section_table) - code_mib + 0xfff00000;
  uint32_t identity = address_of(&build_section_table);
  struct Case {
    uint32_t kernel_dest, entry, caller;
  } cases[3] = {
      {0xfff08000, alias, alias},
      {0xf0108000, identity, identity},
      {0xf0108000, identity, code_mib - 0x10},
  };
  for (const Case& c : cases) {
    prepare_table_area(c.kernel_dest);
    uint32_t in[13] = {};
    in[2] = 0x0e;
    in[4] = c.kernel_dest;
    in[12] = c.caller;
    Result out;
    run_routine(c.entry, in, reinterpret_cast<uint32_t*>(&out));
    put_value("kernel_dest", c.kernel_dest);
    expect_equal("no fault", out.fault, 0);
    expect_equal("table base returned", out.r[3], table_base_for(c.kernel_dest));
    expect_equal("attribute kept", out.r[2], 0x0e);
    const volatile uint32_t* table =
        reinterpret_cast<const volatile uint32_t*>(table_base_for(c.kernel_dest));
    uint32_t code = c.entry >> 20;
    int wrong = 0;
    for (uint32_t i = 0; i < table_entries; ++i) {
      uint32_t want = expected_entry(i, c.kernel_dest, 0x0e, code, c.caller >> 20);
      if (table[i] != want && wrong++ < 4) expect_equal("section entry", table[i], want);
    }
    expect_equal("wrong section entries", wrong, 0);
    put_value("entry_f00", table[0xf00]);
    put_value("entry_f01", table[0xf01]);
    put_value("entry_fff", table[0xfff]);
    put_value("entry_caller", table[c.caller >> 20]);
    check_table_bounds(c.kernel_dest);
  }
  write_sctlr(read_sctlr() & ~sctlr_m);
}

struct CommandLine {
  char text[160];
  const char* words[8];
  int count;
};

void split(CommandLine& line) {
  line.count = 0;
  char* p = line.text;
  while (*p && line.count < 8) {
    while (*p == ' ') *p++ = 0;
    if (!*p) break;
    line.words[line.count++] = p;
    while (*p && *p != ' ') ++p;
  }
}

uint32_t hex_value(const char* text) {
  uint32_t value = 0;
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text += 2;
  for (; *text; ++text) {
    char c = *text;
    uint32_t digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    value = value << 4 | digit;
  }
  return value;
}

bool is_number(const char* text) { return text[0] >= '0' && text[0] <= '9'; }

void install_fault_vectors(uint32_t midr, bool low_vectors) {
  // Asked for low vectors, the harness touches no ID register (a MIDR given to QEMU may
  // claim a generation whose registers this core lacks).
  if (low_vectors) {
    install_low_vectors();
    return;
  }
  bool cpuid_scheme = ((midr >> 16) & 0xf) == 0xf;
  if (cpuid_scheme && ((read_id_pfr1() >> 4) & 0xf) != 0) write_vbar(address_of(harness_vectors));
}

}  // namespace

int harness_main() {
  name_routines();
  CommandLine line;
  if (read_command_line(line.text, sizeof line.text) < 0) {
    put_text("FAIL no semihosting command line\n");
    return 1;
  }
  split(line);
  const char* group = line.count > 1 ? line.words[1] : "";
  uint32_t numbers[4] = {0, 0, 0, 0};
  int number_count = 0;
  bool low_vectors = false, run = false;
  for (int i = 2; i < line.count; ++i) {
    if (is_number(line.words[i]) && number_count < 4) numbers[number_count++] = hex_value(line.words[i]);
    if (same_text(line.words[i], "lowvectors")) low_vectors = true;
    if (same_text(line.words[i], "run")) run = true;
  }

  uint32_t midr = read_midr();
  install_fault_vectors(midr, low_vectors);
  Choice choice = choose(midr);
  Family family = family_of(choice);
  put_value("midr", midr);
  put_value("row", choice.row);
  put_text("routines: enable=");
  put_text(name_at(choice.enable));
  put_text(" disable=");
  put_text(name_at(choice.disable));
  put_text(" clean=");
  put_text(name_at(choice.clean));
  put_text("\n");

  uint32_t here = address_of(&harness_main);
  uint32_t default_dest = (here & 0xf8000000u) + 0x8000;  // the start-up path's choice
  uint32_t kernel_dest = number_count > 0 ? numbers[0] : default_dest;
  put_value("harness_base", address_of(&harness_entry));
  put_value("kernel_dest", kernel_dest);

  if (same_text(group, "paging")) {
    expect_true("a paging row", family == Family::v4 || family == Family::v6 ||
                                    family == Family::fa526 || family == Family::v7);
    if (!any_failure()) paging_group(family, kernel_dest, numbers[1]);
  } else if (same_text(group, "region")) {
    expect_true("a region row", family == Family::v4_region || family == Family::v3_region);
    if (!any_failure()) region_group(family, kernel_dest);
  } else if (same_text(group, "pending")) {
    pending_group(family, kernel_dest);
  } else if (same_text(group, "lines")) {
    put_value("line_bytes", 4u << ((read_ctr() >> 16) & 0xf));
    put_value("id_mmfr1", read_id_mmfr1());
    call("cpu_caches_clean_range", address_of(&cpu_caches_clean_range), default_dest, numbers[0],
         numbers[1]);
  } else if (same_text(group, "clean")) {
    put_value("ctr", read_ctr());
    call("cpu_caches_clean_range", address_of(&cpu_caches_clean_range), kernel_dest,
         address_of(scratch_words), address_of(scratch_words) + sizeof scratch_words);
  } else if (same_text(group, "dispatch")) {
    if (run) {
      uint32_t start = address_of(scratch_words);
      call("cpu_caches_enable", address_of(&cpu_caches_enable), default_dest, 0, 0, true);
      call("cpu_caches_clean_range", address_of(&cpu_caches_clean_range), default_dest, start,
           start + sizeof scratch_words, true);
      call("cpu_caches_disable", address_of(&cpu_caches_disable), default_dest, 0, 0, true);
    }
  } else if (same_text(group, "window_top")) {
    window_top_group();
  } else if (same_text(group, "selftest")) {
    call("contract_breaking_routine", address_of(&contract_breaking_routine), kernel_dest);
  } else {
    put_text("FAIL unknown group\n");
    return 1;
  }
  put_text(any_failure() ? "result=fail\n" : "result=pass\n");
  return any_failure() ? 1 : 0;
}
