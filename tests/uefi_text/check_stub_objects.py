#!/usr/bin/env python3
"""Checks the UEFI stub's Arm objects for what the image cannot carry.

- No GOT: the stub's globals are hidden and reached relative to the PC.
- No absolute address in initialised data or code: no R_ARM_ABS32 outside debug sections.
- No division anywhere in the formatter: no divide instruction, no run-time division call.
- No library call but the project's own string and number routines.

Usage: check_stub_objects.py <objects list file> <objdump> <readelf>
"""
import re
import subprocess
import sys
from pathlib import Path

ALLOWED_EXTERNAL = {
    "memcpy", "memset", "memcmp", "strlen", "strnlen", "strcmp", "strncmp", "strstr",
    "text_to_u64", "text_to_long", "skip_whitespace", "ctype_table",
    # The image's device-tree library, the decompressor's hand-over entry and the image's
    # size word behind the payload.
    "fdt_check_header", "fdt_num_mem_rsv", "fdt_subnode_offset", "fdt_path_offset",
    "fdt_setprop_inplace", "fdt_setprop", "fdt_add_subnode", "fdt_del_mem_rsv",
    "fdt_create_empty_tree", "fdt_open_into", "fdt_pack",
    "enter_from_uefi_stub", "unpacked_size_word",
}
DIVISION_CALL = re.compile(r"__aeabi_[a-z]*div|__udivsi3|__divsi3|__udivdi3|__divdi3")
DIVIDE_INSTRUCTION = re.compile(r"\t(u|s)div\b")


def run(*command):
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout


def main():
    objects_list, objdump, readelf = sys.argv[1:4]
    objects = [line for line in Path(objects_list).read_text().split() if line]
    if not objects:
        print("no objects listed in", objects_list)
        return 1
    defined = set()
    undefined = {}
    problems = []
    for obj in objects:
        name = Path(obj).name
        for line in run(readelf, "-sW", obj).splitlines():
            fields = line.split()
            if len(fields) >= 8 and fields[0].endswith(":"):
                if fields[6] == "UND":
                    if fields[7:]:
                        undefined.setdefault(fields[7], []).append(name)
                elif fields[4] in ("GLOBAL", "WEAK"):
                    defined.add(fields[7])
        section = ""
        for line in run(readelf, "-rW", obj).splitlines():
            header = re.match(r"Relocation section '([^']+)'", line)
            if header:
                section = header.group(1)
                continue
            if "debug" in section:
                continue
            if "R_ARM_GOT" in line:
                problems.append(f"{name}: GOT relocation in {section}: {line.strip()}")
            if "R_ARM_ABS32" in line:
                problems.append(f"{name}: absolute address in {section}: {line.strip()}")
        if name.startswith("format."):
            disassembly = run(objdump, "-dr", obj)
            for line in disassembly.splitlines():
                if DIVISION_CALL.search(line) or DIVIDE_INSTRUCTION.search(line):
                    problems.append(f"{name}: division: {line.strip()}")
    for symbol, users in sorted(undefined.items()):
        if symbol in defined or symbol in ALLOWED_EXTERNAL or symbol == "":
            continue
        problems.append(f"unexpected external symbol {symbol} (used by {', '.join(users)})")
    for problem in problems:
        print(problem)
    print(f"checked {len(objects)} objects: {'FAIL' if problems else 'ok'}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
