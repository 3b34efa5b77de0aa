#!/usr/bin/env python3
"""Checks the placement of the cache code in a linked ELF (the boot image or the harness).

  - cpu_cache_ops_table has 19 rows of five words; each slot is one instruction, a branch to
    the start of a cache routine or `mov pc, lr`; the last row has value and mask 0;
  - the enable code, and the barrier routines that the enable and clean routines share, lie
    before cpu_cache_dispatch; the table follows the dispatcher; only
    no-ops lie between the table and cpu_caches_disable, which starts on a 32-byte boundary;
    the disable routines follow it, then cpu_caches_clean_range and the clean routines;
  - in paging_common_enable the control-register write, its read-back and the return that
    depends on it are consecutive instructions in one 32-byte block.

Usage: check_cache_layout.py FILE.elf
"""
import re
import struct
import subprocess
import sys

ENABLE = ["v4_paging_cache_enable", "v6_paging_cache_enable", "fa526_cache_enable",
          "v7_paging_cache_enable", "v4_region_cache_enable", "v3_region_cache_enable",
          "build_section_table", "paging_common_enable"]
DISABLE = ["v4_paging_cache_disable", "v7_paging_cache_disable", "v4_region_cache_disable",
           "v3_region_cache_disable"]
SHARED = ["v7_enable_cp15_barriers", "armv7_isb_return"]
CLEAN = ["v7_dcache_clean", "v6_dcache_clean", "v5tej_dcache_clean", "fa526_dcache_clean",
         "v4_dcache_sweep", "v4_region_cache_clean", "v3_region_cache_clean"]
NOPS = (0xe1a00000, 0xe320f000)
RETURN = 0xe1a0f00e

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


def main():
    elf = sys.argv[1]
    nm = subprocess.run(["arm-none-eabi-nm", elf], capture_output=True, text=True, check=True)
    symbols = {}
    for line in nm.stdout.splitlines():
        parts = line.split()
        if len(parts) == 3:
            symbols[parts[2]] = int(parts[0], 16)
    dump = subprocess.run(["arm-none-eabi-objdump", "-d", elf], capture_output=True, text=True,
                          check=True).stdout
    words, insns = {}, {}
    for line in dump.splitlines():
        m = re.match(r"\s*([0-9a-f]+):\s+([0-9a-f]{8})\s+(.*)", line)
        if m:
            words[int(m.group(1), 16)] = int(m.group(2), 16)
            insns[int(m.group(1), 16)] = m.group(3).split("@")[0].strip()
    # The table is data inside code: read its words from the raw section contents.
    raw = subprocess.run(["arm-none-eabi-objdump", "-s", "-j", ".text", elf], capture_output=True,
                         text=True, check=True).stdout
    for line in raw.splitlines():
        m = re.match(r"\s*([0-9a-f]{4,8}) ((?:[0-9a-f]{8} ?){1,4})", line)
        if m:
            base = int(m.group(1), 16)
            for i, word in enumerate(m.group(2).split()):
                words.setdefault(base + 4 * i, struct.unpack("<I", bytes.fromhex(word))[0])

    routines = {symbols[n]: n for n in ENABLE + DISABLE + CLEAN if n in symbols}
    missing = [n for n in ENABLE + SHARED + DISABLE + CLEAN if n not in symbols]
    check(not missing, "routines missing: %s" % missing)

    table = symbols["cpu_cache_ops_table"]
    for row in range(19):
        for slot in range(2, 5):
            address = table + 20 * row + 4 * slot
            word = words.get(address)
            if word == RETURN:
                continue
            ok = word is not None and (word >> 24) == 0xea
            if ok:
                offset = ((word & 0xffffff) ^ 0x800000) - 0x800000
                target = address + 8 + 4 * offset
                ok = target in routines
            check(ok, "row %d slot %d (0x%x) is neither a branch to a routine nor a return"
                  % (row + 1, slot, address))
    check(words.get(table + 18 * 20) == 0 and words.get(table + 18 * 20 + 4) == 0,
          "the last row does not match every processor")

    table_end = table + 19 * 20
    disable = symbols["cpu_caches_disable"]
    check(disable % 32 == 0, "cpu_caches_disable at 0x%x is not 32-byte aligned" % disable)
    check(disable >= table_end and all(words.get(a) in NOPS for a in range(table_end, disable, 4)),
          "something other than no-ops between the table and cpu_caches_disable")

    enable_end = max(symbols[n] for n in ENABLE + SHARED + ["cpu_caches_enable"] if n in symbols)
    check(enable_end < symbols["cpu_cache_dispatch"] < table,
          "the enable code must lie before the dispatcher, and the table after it")
    clean_range = symbols["cpu_caches_clean_range"]
    check(all(disable < symbols[n] < clean_range for n in DISABLE if n in symbols),
          "the disable routines must lie between cpu_caches_disable and cpu_caches_clean_range")
    check(all(symbols[n] > clean_range for n in CLEAN if n in symbols),
          "the clean routines must follow cpu_caches_clean_range")

    start = symbols["paging_common_enable"]
    write = next((a for a in sorted(insns) if a >= start and
                  re.match(r"mcr\s+15, 0, \w+, cr1, cr0, \{0\}", insns[a])), None)
    check(write is not None, "paging_common_enable writes no control register")
    if write is not None:
        read, ret = insns.get(write + 4, ""), insns.get(write + 8, "")
        check(re.match(r"mrc\s+15, 0, \w+, cr1, cr0, \{0\}", read) is not None,
              "the control-register read-back does not follow the write")
        check(re.match(r"sub\s+pc, lr, \w+, lsr #32", ret) is not None,
              "the return does not follow the read-back")
        check(write // 32 == (write + 8) // 32,
              "write, read-back and return at 0x%x do not share a 32-byte block" % write)

    for message in failures:
        print("check_cache_layout: FAIL: " + message)
    if failures:
        sys.exit(1)
    print("check_cache_layout: %s: pass" % elf)


if __name__ == "__main__":
    main()
