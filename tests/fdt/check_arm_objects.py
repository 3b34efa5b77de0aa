#!/usr/bin/env python3
"""Checks the Arm objects of the RAM-base check and of the device-tree library.

choose_ram_base runs before the GOT fix-up on the 4 KiB image stack. This walks the call
graph from choose_ram_base through the objects' call relocations and proves:
  - no recursion, and no call that leaves the known objects (no indirect calls);
  - the deepest chain of frames (from the compiler's -fstack-usage files where there are
    some, else from each routine's prologue) stays within STACK_LIMIT bytes;
  - the objects have no GOT relocations and no writable data;
  - the code reached uses no instruction that ARMv4 lacks.

usage: check_arm_objects.py --arm-build DIR
"""
import argparse
import glob
import os
import re
import subprocess
import sys

STACK_LIMIT = 1024  # "well within" the 4 KiB image stack
ROOT = "choose_ram_base"
POST_V4 = re.compile(r"^(bx|blx|clz|ldrd|strd|ldrex|strex|movw|movt|ubfx|sbfx|bfi|bfc|rev|uxt|sxt)\b")


def objdump(*args):
    return subprocess.run(["arm-none-eabi-objdump", *args], check=True, capture_output=True,
                          text=True).stdout


def qualified_name(signature):
    """'uint32_t {anonymous}::cell_at(const void*, uint32_t)' -> '{anonymous}::cell_at'."""
    signature = signature.replace("(anonymous namespace)", "{anonymous}")
    return signature.split("(", 1)[0].split(" ")[-1]


def read_stack_usage(paths):
    """(source file name, qualified routine name) -> (bytes, kind) from -fstack-usage files."""
    frames = {}
    for su in paths:
        for line in open(su):
            location, size, kind = line.rstrip("\n").rsplit("\t", 2)
            path, _, _, signature = location.split(":", 3)
            frames[(os.path.basename(path), qualified_name(signature))] = (int(size), kind)
    return frames


def prologue_frame(lines):
    """Bytes a routine's prologue takes: pushed registers plus 'sub sp, sp, #n'."""
    total = 0
    for line in lines[:6]:
        line = " " + line.replace("\t", " ")
        m = re.search(r"\s(push|stmdb|stmfd)\s+(sp!,\s*)?\{([^}]*)\}", line)
        if m:
            regs = 0
            for part in m.group(3).split(","):
                part = part.strip()
                if "-" in part:
                    a, b = (int(x.strip()[1:]) for x in part.split("-"))
                    regs += b - a + 1
                elif part:
                    regs += 1
            total += 4 * regs
        m = re.search(r"\ssub\s+sp,\s*sp,\s*#(\d+)", line)
        if m:
            total += int(m.group(1))
    return total


def parse(objects):
    """Routines of the objects: mangled name -> calls, instructions, demangled name, and the
    source line where the routine starts."""
    routines = {}
    section_first = {}
    for obj in objects:
        text = objdump("-dlr", "--no-show-raw-insn", obj)
        current = section = None
        for line in text.splitlines():
            m = re.match(r"^Disassembly of section (\S+):", line)
            if m:
                section = m.group(1)
                continue
            m = re.match(r"^[0-9a-f]+ <(.+)>:$", line)
            if m:
                current = m.group(1)
                routines[current] = {"calls": set(), "instructions": [], "obj": obj, "start": None}
                section_first.setdefault((obj, section), current)
                continue
            if current is None:
                continue
            m = re.match(r"^(/\S+):(\d+)", line)
            if m:
                if routines[current]["start"] is None:
                    routines[current]["start"] = (os.path.basename(m.group(1)), int(m.group(2)))
                continue
            m = re.search(r"R_ARM_(CALL|JUMP24|PC24)\s+(\S+)", line)
            if m:
                routines[current]["calls"].add((obj, m.group(2)))
                continue
            parts = line.split("\t")
            if len(parts) >= 2 and re.match(r"^\s*[0-9a-f]+:$", parts[0]):
                routines[current]["instructions"].append("\t".join(parts[1:]))
    # Calls to section symbols of local routines name the routine at the section start.
    for r in routines.values():
        r["calls"] = {section_first.get((obj, target), target) for obj, target in r["calls"]}
    names = list(routines)
    demangled = subprocess.run(["arm-none-eabi-c++filt"], input="\n".join(names), capture_output=True,
                               text=True, check=True).stdout.splitlines()
    for name, pretty in zip(names, demangled):
        routines[name]["demangled"] = pretty
    return routines


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--arm-build", required=True)
    build = parser.parse_args().arm_build
    fdt_objects = sorted(glob.glob(os.path.join(build, "fdt/CMakeFiles/boot_fdt.dir/*.obj")))
    check = os.path.join(build, "decompressor/CMakeFiles/boot_decompressor.dir/ram_base_check.cpp.obj")
    strings = os.path.join(build, "lib/CMakeFiles/boot_lib.dir/string_routines.cpp.obj")
    objects = fdt_objects + [check, strings]
    missing = [o for o in objects if not os.path.exists(o)]
    if not fdt_objects or missing:
        print("missing Arm objects (build the Arm tree first):", missing or "fdt objects")
        return 1

    failures = []
    for obj in objects:
        for line in objdump("-r", obj).splitlines():
            if re.search(r"R_ARM_(GOT|BASE_PREL|GOTOFF)", line):
                failures.append(f"{os.path.basename(obj)}: GOT relocation: {line.strip()}")
        for line in objdump("-h", obj).splitlines():
            m = re.match(r"\s*\d+\s+(\.(data|bss)\S*)\s+([0-9a-f]+)", line)
            if m and int(m.group(3), 16) != 0:
                failures.append(f"{os.path.basename(obj)}: writable data in {m.group(1)}")

    frames = read_stack_usage(glob.glob(os.path.join(build, "fdt/CMakeFiles/boot_fdt.dir/*.su")) +
                              glob.glob(check + ".su") + glob.glob(check.replace(".obj", ".su")))
    routines = parse(objects)
    if ROOT not in routines:
        print(f"{ROOT} not found")
        return 1

    def frame_of(name):
        r = routines[name]
        from_prologue = prologue_frame(r["instructions"])
        key = (r["start"][0] if r["start"] else None, qualified_name(r["demangled"]))
        if key in frames:
            size, kind = frames[key]
            if kind != "static":
                failures.append(f"{r['demangled']}: stack use is {kind}")
            return max(size, from_prologue), "su"
        return from_prologue, "prologue"

    depth_memo = {}
    visiting = []

    def deepest(name):
        if name in depth_memo:
            return depth_memo[name]
        if name in visiting:
            failures.append("recursion: " + " -> ".join(visiting[visiting.index(name):] + [name]))
            return 0, [name]
        if name not in routines:
            failures.append(f"call to {name}, which is not in the checked objects")
            return 0, [name]
        visiting.append(name)
        for instruction in routines[name]["instructions"]:
            if POST_V4.match(instruction):
                failures.append(f"{routines[name]['demangled']}: instruction ARMv4 lacks: {instruction}")
            if re.match(r"(mov\s+pc,\s*r(?!14)|ldr\s+pc,|blx)", instruction):
                failures.append(f"{routines[name]['demangled']}: indirect call or jump: {instruction}")
        own, source = frame_of(name)
        best, chain = 0, []
        for callee in sorted(routines[name]["calls"]):
            d, c = deepest(callee)
            if d > best:
                best, chain = d, c
        visiting.pop()
        depth_memo[name] = (own + best, [f"{routines[name]['demangled']} {own} ({source})"] + chain)
        return depth_memo[name]

    total, chain = deepest(ROOT)
    print(f"deepest stack of {ROOT}: {total} bytes (limit {STACK_LIMIT})")
    for step in chain:
        print("  ", step)
    if total > STACK_LIMIT:
        failures.append(f"stack use {total} bytes exceeds {STACK_LIMIT}")
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
