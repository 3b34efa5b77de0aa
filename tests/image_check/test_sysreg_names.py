#!/usr/bin/env python3
"""The system-register names of arch/sysregs.h against the processor manual.

The image, the test kernel, the shim and the harnesses all reach CP15 through these names, so a
wrong tuple would look right from every side. This check builds every name the header defines
through each of the header's macros (read_sysreg, write_sysreg, sysop, write_sysreg64 in
assembly; read_sysreg(), write_sysreg() in C++) with the cross toolchain, and compares each
instruction with the encoding written down here from the manual. A name missing from the
table below fails too: add it from the manual.

Usage: test_sysreg_names.py --header arch/sysregs.h [--cc arm-none-eabi-gcc] [--objdump ...]
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

# (opc1, CRn, CRm, opc2) as the manual lists them; 64-bit registers as (opc1, CRm).
MANUAL = {
    "MIDR": (0, 0, 0, 0), "CTR": (0, 0, 0, 1), "MPIDR": (0, 0, 0, 5),
    "ID_PFR1": (0, 0, 1, 1), "ID_MMFR0": (0, 0, 1, 4), "ID_MMFR1": (0, 0, 1, 5),
    "CCSIDR": (1, 0, 0, 0), "CLIDR": (1, 0, 0, 1), "CSSELR": (2, 0, 0, 0),
    "SCTLR": (0, 1, 0, 0), "TTBR0": (0, 2, 0, 0), "TTBCR": (0, 2, 0, 2), "DACR": (0, 3, 0, 0),
    "DFSR": (0, 5, 0, 0), "IFSR": (0, 5, 0, 1), "DFAR": (0, 6, 0, 0), "VBAR": (0, 12, 0, 0),
    "ICIALLU": (0, 7, 5, 0), "CP15ISB": (0, 7, 5, 4), "BPIALL": (0, 7, 5, 6),
    "DCIALL": (0, 7, 6, 0), "IDCIALL": (0, 7, 7, 0), "CP15DSB": (0, 7, 10, 4),
    "DCCIALL": (0, 7, 14, 0), "DCCIMVAC": (0, 7, 14, 1), "DCCISW": (0, 7, 14, 2),
    "UCCIALL": (0, 7, 15, 0), "TLBIALL": (0, 8, 7, 0),
    "IDCIALL_V3": (0, 7, 0, 0), "DCTESTCI": (0, 7, 14, 3),
    "PU_REGION7_D": (0, 6, 7, 0), "PU_REGION7_I": (0, 6, 7, 1),
    "PU_CACHE_D": (0, 2, 0, 0), "PU_CACHE_I": (0, 2, 0, 1), "PU_BUFFER": (0, 3, 0, 0),
    "PU_ACCESS_D": (0, 5, 0, 0), "PU_ACCESS_I": (0, 5, 0, 1),
    "VPIDR": (4, 0, 0, 0), "VMPIDR": (4, 0, 0, 5), "HSCTLR": (4, 1, 0, 0),
    "HCR": (4, 1, 1, 0), "HDCR": (4, 1, 1, 1), "HCPTR": (4, 1, 1, 2), "HSTR": (4, 1, 1, 3),
    "HTCR": (4, 2, 0, 2), "HSR": (4, 5, 2, 0), "TLBIALLH": (4, 8, 7, 0),
    "HMAIR0": (4, 10, 2, 0), "HVBAR": (4, 12, 0, 0),
    "ICC_HSRE": (4, 12, 9, 5), "ICH_HCR": (4, 12, 11, 0),
    "HTTBR": (4, 2),
}

TUPLE_DEFINE = re.compile(r"^#define\s+(\w+)\s+\d+\s*,\s*c\d+(\s*,\s*c\d+\s*,\s*\d+)?\s*(/\*.*)?$")


def defined_names(header):
    """Every name the header defines as a register tuple, with its width (32 or 64)."""
    names = {}
    with open(header) as f:
        for line in f:
            m = TUPLE_DEFINE.match(line.strip())
            if m:
                names[m.group(1)] = 32 if m.group(2) else 64
    return names


def expected_instruction(name, write):
    """The manual's encoding, with its general-purpose registers written as rN."""
    fields = MANUAL[name]
    if len(fields) == 2:
        opc1, crm = fields
        return f"mcrr 15, {opc1}, rN, rN, cr{crm}"
    opc1, crn, crm, opc2 = fields
    return f"{'mcr' if write else 'mrc'} 15, {opc1}, rN, cr{crn}, cr{crm}, {{{opc2}}}"


# Each name goes through every way the header offers: (use, writes, assembly or C++ line).
ASSEMBLY_USES = [("read_sysreg", False, "read_sysreg r0, {name}"),
                 ("write_sysreg", True, "write_sysreg r0, {name}"),
                 ("sysop", True, "sysop {name}, r0")]
CXX_USES = [("read_sysreg()", False, "uint32_t read_{name}() {{ return read_sysreg({name}); }}"),
            ("write_sysreg()", True, "void write_{name}(uint32_t v) {{ write_sysreg(v, {name}); }}")]


def uses(names):
    """(name, use, writes, language, line) for every name and every way to use it."""
    for name, width in names.items():
        if width == 64:
            yield name, "write_sysreg64", True, "S", f"write_sysreg64 r0, r1, {name}"
            continue
        for use, writes, line in ASSEMBLY_USES:
            yield name, use, writes, "S", line.format(name=name)
        for use, writes, line in CXX_USES:
            yield name, use, writes, "cpp", line.format(name=name)


def coprocessor_moves(obj, objdump):
    """The CP15 moves of an object file in address order, general-purpose registers as rN."""
    listing = subprocess.run([objdump, "-d", obj], check=True, capture_output=True,
                             text=True).stdout
    moves = []
    for line in listing.splitlines():
        m = re.match(r"\s*[0-9a-f]+:\s+[0-9a-f]{8}\s+(mrc|mcr|mcrr)\s+(.*)$", line)
        if m:
            operands = re.sub(r"\br\d+\b", "rN", " ".join(m.group(2).split()))
            moves.append(f"{m.group(1)} {operands}")
    return moves


def assembled(header, cases, language, cc, objdump, workdir):
    """What the header's macros make of the lines of one language, in their order."""
    include_root = os.path.dirname(os.path.dirname(os.path.abspath(header)))
    source = os.path.join(workdir, f"names.{language}")
    obj = os.path.join(workdir, f"names_{language}.o")
    with open(source, "w") as f:
        if language == "S":
            f.write('#include "arch/sysregs.h"\n.syntax unified\n.arm\n.arch armv7-a\n'
                    ".arch_extension virt\n")
        else:
            f.write('#include <stdint.h>\n#include "arch/sysregs.h"\n')
        for case in cases:
            f.write(case[4] + "\n")
    command = [cc, "-c", "-marm", "-march=armv7-a", "-I", include_root, source, "-o", obj]
    if language == "cpp":
        command[1:1] = ["-x", "c++", "-std=c++20", "-ffreestanding", "-O2", "-fno-toplevel-reorder"]
    subprocess.run(command, check=True)
    return coprocessor_moves(obj, objdump)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--header", required=True)
    parser.add_argument("--cc", default="arm-none-eabi-gcc")
    parser.add_argument("--objdump", default="arm-none-eabi-objdump")
    args = parser.parse_args()

    names = defined_names(args.header)
    failures = [f"{name}: not in this check's table: add its encoding from the manual"
                for name in names if name not in MANUAL]
    failures += [f"{name}: in this check's table but not defined by the header"
                 for name in MANUAL if name not in names]
    known = {name: width for name, width in names.items() if name in MANUAL}
    cases = list(uses(known))
    with tempfile.TemporaryDirectory(prefix="sysreg_names_") as workdir:
        for language in ("S", "cpp"):
            of_language = [case for case in cases if case[3] == language]
            found = assembled(args.header, of_language, language, args.cc, args.objdump, workdir)
            if len(found) != len(of_language):
                failures.append(f"{len(of_language)} {language} lines made {len(found)} moves")
            for (name, use, writes, _, _), move in zip(of_language, found):
                if move != expected_instruction(name, writes):
                    failures.append(f"{name} through {use}: '{move}', the manual gives "
                                    f"'{expected_instruction(name, writes)}'")
    for failure in failures:
        print("FAIL", failure)
    if not failures:
        print(f"sysreg names: {len(known)} names match the manual in {len(cases)} uses")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
