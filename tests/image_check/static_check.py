#!/usr/bin/env python3
"""Static check of the linked boot image ELF (linked with --emit-relocs and debug ranges).

Proves the rules that the image's code must keep:
  - no Thumb code anywhere ($t mapping symbols, odd function addresses, Thumb relocations);
  - no udiv or sdiv anywhere;
  - boot-loader-road code (everything but the UEFI stub's objects and the HYP-only symbols
    listed in a file) uses ARMv4 A32 instructions only: no BX, BLX, CLZ, LDRD/STRD, PLD,
    no ARMv6 or ARMv7 instruction;
  - no absolute relocation in the image outside the headers, the GOT, the absolute words of
    image_layout_words and loader_info_table;
  - GOT entries are read only by the decompression routines that run after the GOT fix-up.

Usage: static_check.py ELF [--hyp-only FILE] [--uefi-source PATTERN]... [--got-user PATTERN]...
Exit status 0 when every rule holds, 1 with one line per violation otherwise."""

import argparse
import bisect
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import elf_file  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))

# Every A32 mnemonic of ARMv4 (as the disassembler spells them in unified syntax), with its
# flag-setting form where it has one. Anything else is a later instruction.
_ARMV4_DATA = ["and", "eor", "sub", "rsb", "add", "adc", "sbc", "rsc", "orr", "mov", "bic", "mvn",
               "lsl", "lsr", "asr", "ror", "rrx", "mul", "mla", "umull", "umlal", "smull", "smlal"]
ARMV4_MNEMONICS = set(_ARMV4_DATA) | {m + "s" for m in _ARMV4_DATA} | {
    "tst", "teq", "cmp", "cmn",
    "ldr", "str", "ldrb", "strb", "ldrh", "strh", "ldrsb", "ldrsh", "ldrt", "strt", "ldrbt", "strbt",
    "ldm", "ldmia", "ldmib", "ldmda", "ldmdb", "ldmfd", "ldmfa", "ldmed", "ldmea",
    "stm", "stmia", "stmib", "stmda", "stmdb", "stmfd", "stmfa", "stmed", "stmea",
    "push", "pop", "swp", "swpb", "b", "bl", "mrs", "msr",
    "mrc", "mcr", "ldc", "stc", "ldcl", "stcl", "cdp", "svc", "swi", "adr",
}
CONDITIONS = ("eq", "ne", "cs", "hs", "cc", "lo", "mi", "pl", "vs", "vc", "hi", "ls", "ge", "lt",
              "gt", "le", "al")
ARM_NOP = 0xe1a00000  # mov r0, r0: the disassembler prints it as nop

# Relocation kinds that put an absolute address into the image.
ABSOLUTE_RELOCATIONS = {2: "R_ARM_ABS32", 5: "R_ARM_ABS16", 6: "R_ARM_ABS12", 8: "R_ARM_ABS8",
                        38: "R_ARM_TARGET1", 43: "R_ARM_MOVW_ABS_NC", 44: "R_ARM_MOVT_ABS",
                        47: "R_ARM_THM_MOVW_ABS_NC", 48: "R_ARM_THM_MOVT_ABS", 55: "R_ARM_ABS32_NOI"}
# Relocation kinds that read an entry of the GOT.
GOT_ENTRY_RELOCATIONS = {26: "R_ARM_GOT_BREL", 96: "R_ARM_GOT_PREL", 97: "R_ARM_GOT_BREL12",
                         98: "R_ARM_GOTOFF12"}
THUMB_RELOCATIONS = {10, 11, 30, 47, 48, 49, 50, 51, 52, 102, 103, 104, 105, 106, 107, 108, 109}
# Absolute link addresses the image carries by design: the header words and PE header, the
# first five layout words (which the start-up code turns into a load offset), the loader table.
DEFAULT_ABSOLUTE_HOLDERS = [("image_head_words", None), ("image_layout_words", 5 * 4),
                            ("loader_info_table", None)]
DEFAULT_UEFI_SOURCES = ["/uefi_stub/"]
DEFAULT_GOT_USERS = ["/xz/", "/decompressor/unpack_kernel.cpp", "/decompressor/unpack_heap.cpp",
                     "/decompressor/xz_glue.cpp"]


def base_mnemonic(mnemonic):
    """The mnemonic without its condition suffix, when that makes it a known one."""
    if mnemonic in ARMV4_MNEMONICS:
        return mnemonic
    for condition in CONDITIONS:
        if mnemonic.endswith(condition) and mnemonic[:-2] in ARMV4_MNEMONICS:
            return mnemonic[:-2]
    return mnemonic


def is_banked_register_move(word):
    """MRS/MSR of a banked register (ELR_hyp, SP_usr...): the register form with bit 9 set.
    ARMv4's MRS and MSR keep bits 11:8 zero in that form."""
    return (word & 0x0fb00000) in (0x01000000, 0x01200000) and word & 0x200 != 0


def read_symbol_list(path):
    if not path or not os.path.exists(path):
        return []
    names = []
    with open(path) as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                names.append(line)
    return names


class Checker:
    def __init__(self, elf_path, objdump, hyp_only_names, uefi_sources, got_users):
        self.path = elf_path
        self.elf = elf_file.ElfFile(elf_path)
        self.objdump = objdump
        self.uefi_sources = uefi_sources
        self.got_users = got_users
        self.problems = []
        self.counts = {}
        self.functions = sorted((s for s in self.elf.symbols
                                 if s.type == elf_file.STT_FUNC and s.section_index != 0),
                                key=lambda s: s.value)
        self.function_starts = [s.value & ~1 for s in self.functions]
        self.hyp_only = []
        for name in hyp_only_names:
            symbol = self.elf.symbol(name)
            if symbol is None:
                self.problem(f"HYP-only symbol {name} is not in the image")
            else:
                self.hyp_only.append((symbol.value, symbol.value + max(symbol.size, 4), name))

    def problem(self, text):
        self.problems.append(text)

    def function_at(self, address):
        i = bisect.bisect_right(self.function_starts, address) - 1
        while i >= 0:
            f = self.functions[i]
            if (f.value & ~1) <= address < (f.value & ~1) + max(f.size, 1):
                return f
            i -= 1
            if i >= 0 and (self.functions[i].value & ~1) + 0x10000 < address:
                break
        return None

    def where(self, address):
        f = self.function_at(address)
        return f"{address:#x} ({f.name}+{address - (f.value & ~1):#x})" if f else f"{address:#x}"

    def is_uefi_code(self, address):
        source = self.elf.source_of(address)
        return source is not None and any(p in source for p in self.uefi_sources)

    def is_hyp_only(self, address):
        return any(start <= address < end for start, end, _ in self.hyp_only)

    # --- Thumb -------------------------------------------------------------------------
    def check_no_thumb(self):
        for s in self.elf.symbols:
            if s.section_index == 0:
                continue
            if s.name == "$t" or s.name.startswith("$t."):
                self.problem(f"Thumb code at {self.where(s.value)} ($t mapping symbol)")
            elif s.type == elf_file.STT_FUNC and s.value & 1:
                self.problem(f"Thumb function {s.name} at {s.value & ~1:#x}")
        for r in self.elf.relocations():
            if r.kind in THUMB_RELOCATIONS:
                self.problem(f"Thumb relocation type {r.kind} at {self.where(r.offset)}")

    # --- instructions ------------------------------------------------------------------
    def code_ranges(self):
        """A32 code: the stretches from each $a mapping symbol to the next mapping symbol that
        functions cover, and a stretch at its start that lies outside any function (assembly
        before its first routine) up to the next function or data object. Read-only data may
        follow a function without a mapping symbol, so bytes behind a function's end are
        code only when the next function claims them."""
        text_sections = [s for s in self.elf.sections if s.allocated and s.executable]
        marks = sorted((s.value, s.name[:2]) for s in self.elf.symbols
                       if s.section_index != 0 and re.match(r"^\$[atd](\.|$)", s.name))
        objects = sorted(s.value for s in self.elf.symbols
                         if s.type == elf_file.STT_OBJECT and s.section_index != 0)
        ranges = []
        for i, (start, kind) in enumerate(marks):
            if kind != "$a":
                continue
            section = next((t for t in text_sections if t.address <= start < t.address + t.size), None)
            if section is None:
                continue
            end = marks[i + 1][0] if i + 1 < len(marks) else section.address + section.size
            end = min(end, section.address + section.size)
            j = bisect.bisect_right(self.function_starts, start)
            if self.function_at(start) is None:
                lead_end = end
                if j < len(self.function_starts):
                    lead_end = min(lead_end, self.function_starts[j])
                k = bisect.bisect_right(objects, start)
                if k < len(objects):
                    lead_end = min(lead_end, objects[k])
                ranges.append((start, lead_end))
            first = max(j - 1, 0)
            for f in self.functions[first:]:
                f_start = f.value & ~1
                if f_start >= end:
                    break
                stretch = (max(f_start, start), min(f_start + f.size, end))
                if stretch[1] > stretch[0]:
                    ranges.append(stretch)
        ranges = sorted(set(r for r in ranges if r[1] > r[0]))
        merged = []
        for r in ranges:
            if merged and r[0] <= merged[-1][1]:
                merged[-1] = (merged[-1][0], max(merged[-1][1], r[1]))
            else:
                merged.append(r)
        return merged

    def disassemble(self, ranges):
        """(address, word, mnemonic) of every instruction inside ranges."""
        if not ranges:
            return []
        low = min(r[0] for r in ranges)
        high = max(r[1] for r in ranges)
        output = subprocess.run(
            [self.objdump, "-d", "-z", f"--start-address={low:#x}",
             f"--stop-address={high:#x}", self.path],
            check=True, capture_output=True, text=True).stdout
        starts = [r[0] for r in ranges]
        # Instruction lines read "address:<tab>word <tab>mnemonic"; data that the disassembler
        # shows as a dump ("address:<tab>word word ...  text") has no tab behind its word.
        line_pattern = re.compile(r"^\s*([0-9a-f]+):\t([0-9a-f]{8}) \t(\S+)")
        result = []
        for line in output.splitlines():
            m = line_pattern.match(line)
            if not m:
                continue
            address = int(m.group(1), 16)
            i = bisect.bisect_right(starts, address) - 1
            if i < 0 or not (ranges[i][0] <= address < ranges[i][1]):
                continue
            mnemonic = m.group(3)
            if mnemonic.startswith("."):  # .word, .byte: data the disassembler recognised
                continue
            result.append((address, int(m.group(2), 16), mnemonic))
        return result

    def check_instructions(self):
        if not self.elf.has_debug_ranges():
            self.problem("the ELF has no .debug_aranges: UEFI stub code cannot be told apart")
            return
        instructions = self.disassemble(self.code_ranges())
        if not instructions:
            self.problem("found no code to check")
        self.counts = {"boot-road": 0, "UEFI-stub": 0, "HYP-only": 0}
        for address, word, mnemonic in instructions:
            side = ("UEFI-stub" if self.is_uefi_code(address)
                    else "HYP-only" if self.is_hyp_only(address) else "boot-road")
            self.counts[side] += 1
            if mnemonic in ("udiv", "sdiv") or base_mnemonic(mnemonic) in ("udiv", "sdiv"):
                self.problem(f"{mnemonic} at {self.where(address)}: the image must divide in software")
                continue
            if side != "boot-road":
                continue
            if mnemonic == "nop" and word == ARM_NOP:
                continue
            if base_mnemonic(mnemonic) in ("mrs", "msr") and is_banked_register_move(word):
                self.problem(f"{mnemonic} of a banked register ({word:08x}) at {self.where(address)} "
                             "is an ARMv7 virtualization instruction")
                continue
            if base_mnemonic(mnemonic) not in ARMV4_MNEMONICS:
                self.problem(f"{mnemonic} ({word:08x}) at {self.where(address)} is not an ARMv4 "
                             f"instruction (source {self.elf.source_of(address)})")

    def check_cache_table_slots(self):
        """The processor-type table is data to the disassembler, but three words of each row
        are executed: each must be a plain return or an unconditional relative branch."""
        table = self.elf.symbol("cpu_cache_ops_table")
        if table is None:
            return
        if table.size == 0 or table.size % 20:
            self.problem(f"cpu_cache_ops_table is {table.size} bytes, not whole rows of five words")
            return
        for row in range(table.size // 20):
            for slot in (2, 3, 4):
                address = table.value + row * 20 + slot * 4
                word = self.elf.read_word(address)
                if word != 0xe1a0f00e and (word & 0xff000000) != 0xea000000:
                    self.problem(f"cpu_cache_ops_table row {row + 1} slot {slot + 1} at {address:#x} "
                                 f"holds {word:08x}, neither `mov pc, lr` nor a branch")

    # --- relocations -------------------------------------------------------------------
    def absolute_holders(self):
        holders = []
        for name, length in DEFAULT_ABSOLUTE_HOLDERS:
            symbol = self.elf.symbol(name)
            if symbol is not None:
                holders.append((symbol.value, symbol.value + (length or symbol.size), name))
        for name in (".head", ".got"):
            section = self.elf.section(name)
            if section is not None:
                holders.append((section.address, section.address + section.size, name))
        # The linker script may place the GOT inside .data between these two symbols.
        got_start, got_end = self.elf.symbol("got_start"), self.elf.symbol("got_end")
        if got_start is not None and got_end is not None:
            holders.append((got_start.value, got_end.value, "GOT"))
        return holders

    def target_name(self, relocation):
        symbol = relocation.symbol
        if symbol is None:
            return "?"
        if symbol.name:
            return symbol.name
        if 0 < symbol.section_index < len(self.elf.sections):
            return self.elf.sections[symbol.section_index].name
        return "?"

    def check_relocations(self):
        relocations = self.elf.relocations()
        if not any(r.target_section.executable for r in relocations):
            self.problem("the ELF carries no relocations of its code: link it with --emit-relocs")
            return
        holders = self.absolute_holders()
        for r in relocations:
            if r.kind in ABSOLUTE_RELOCATIONS:
                if not any(start <= r.offset < end for start, end, _ in holders):
                    self.problem(f"absolute relocation {ABSOLUTE_RELOCATIONS[r.kind]} to {self.target_name(r)} "
                                 f"at {self.where(r.offset)} in {r.target_section.name}")
            elif r.kind in GOT_ENTRY_RELOCATIONS:
                source = self.elf.source_of(r.offset)
                if source is None or not any(p in source for p in self.got_users):
                    self.problem(f"GOT read ({GOT_ENTRY_RELOCATIONS[r.kind]} of {self.target_name(r)}) at "
                                 f"{self.where(r.offset)} outside the decompression routines "
                                 f"(source {source})")

    def run(self):
        self.check_no_thumb()
        self.check_instructions()
        self.check_cache_table_slots()
        self.check_relocations()
        return self.problems


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("elf")
    parser.add_argument("--hyp-only", default=os.path.join(HERE, "hyp_only_symbols.txt"),
                        help="file of symbols (one a line) whose code runs only in HYP mode")
    parser.add_argument("--uefi-source", action="append",
                        help=f"text in the source path that marks UEFI stub code (default {DEFAULT_UEFI_SOURCES})")
    parser.add_argument("--got-user", action="append",
                        help=f"text in the source path of code that may read the GOT (default {DEFAULT_GOT_USERS})")
    parser.add_argument("--objdump", default="arm-none-eabi-objdump")
    args = parser.parse_args(argv)
    try:
        checker = Checker(args.elf, args.objdump, read_symbol_list(args.hyp_only),
                          args.uefi_source or DEFAULT_UEFI_SOURCES, args.got_user or DEFAULT_GOT_USERS)
        problems = checker.run()
    except (elf_file.ElfError, OSError, subprocess.CalledProcessError) as error:
        print(f"static_check: {error}", file=sys.stderr)
        return 2
    for p in problems:
        print(f"static_check: {args.elf}: {p}")
    if problems:
        print(f"static_check: {args.elf}: FAILED")
        return 1
    summary = ", ".join(f"{n} {side}" for side, n in checker.counts.items())
    print(f"static_check: {args.elf}: ok ({summary} instructions)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
