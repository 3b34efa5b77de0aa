#!/usr/bin/env python3
"""Runs tests/qemu/run_scenario.py after replacing every [[EXPR]] in its arguments by a number.

EXPR is integer arithmetic (as in the runner's own {EXPR}) over the link addresses of the
image's symbols, read from the image's ELF (the --image path with the suffix .elf), and
`unpacked_size`, the image's unpacked_size_word found through loader_info_table. Scenarios use
it for load addresses at the edges of the overlap tests and for values that follow from the
layout, such as where the HYP vectors lie in the image's copy. [[EXPR]] becomes 0x and eight hex
digits; [[hex: EXPR]] the eight digits alone, as QEMU's register dumps (-d cpu) print them.
"""
import ast
import os
import re
import struct
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
QEMU_DIR = os.path.join(os.path.dirname(HERE), "qemu")
sys.path.insert(0, QEMU_DIR)
from scenario import elf_symbols, report  # noqa: E402


def unpacked_size(image_path: str) -> int:
    with open(image_path, "rb") as f:
        data = f.read()
    (info_offset,) = struct.unpack_from("<I", data, 0x38)
    (size_word_offset,) = struct.unpack_from("<I", data, info_offset + 8)
    return struct.unpack_from("<I", data, size_word_offset)[0]


def resolve(arg: str, image_path: str) -> str:
    elf_path = os.path.splitext(image_path)[0] + ".elf"

    def one(m):
        expr = m.group(1)
        prefix = "0x"
        if expr.startswith("hex:"):
            expr, prefix = expr[len("hex:"):].strip(), ""
        names = {}
        for node in ast.walk(ast.parse(expr, mode="eval")):
            if isinstance(node, ast.Name) and node.id not in names:
                names[node.id] = (unpacked_size(image_path) if node.id == "unpacked_size"
                                  else elf_symbols.symbol_value(elf_path, node.id))
        return f"{prefix}{report.evaluate(expr, names) & 0xffffffff:08x}"
    return re.sub(r"\[\[(.*?)\]\]", one, arg)


def main(argv) -> int:
    image = argv[argv.index("--image") + 1]
    try:
        args = [resolve(a, image) for a in argv]
    except (elf_symbols.ElfError, OSError, ValueError, struct.error) as e:
        print(f"road_scenario: {e}", file=sys.stderr)
        return 2
    return subprocess.call([sys.executable, os.path.join(QEMU_DIR, "run_scenario.py")] + args)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
