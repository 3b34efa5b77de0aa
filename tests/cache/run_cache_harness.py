#!/usr/bin/env python3
"""Runs the bare-metal cache harness in QEMU once and checks what it reports and executes.

The harness (cache_harness.bin, its ELF beside it) prints key=value lines and result=pass or
FAIL lines through semihosting, and exits through semihosting (status 0 = pass). This script
starts it with `-kernel` (QEMU loads it at RAM start + 0x10000), passes the group and its
arguments as the semihosting command line, and checks:

  --expect REGEX        a line of the harness output must match (repeatable)
  --expect-fail         the harness must report result=fail (a check that must catch a fault)
  --trace ROUTINE       single-step QEMU and log every instruction executed inside ROUTINE
                        (an ELF symbol with a size; repeatable). Needed by the checks below.
  --trace-cache-code    trace every routine of the cache code (cpu_caches_enable up to the
                        end of the clean routines), the table's slots included
  --expect-entered LIST routines entered, in order, consecutive repeats merged
                        (e.g. "cpu_caches_enable cpu_cache_dispatch v4_paging_cache_enable")
  --expect-dispatch LIST  for each call of an entry point, in order, the routine that its
                        table slot branched to ("none" for a plain return); needs
                        --trace-cache-code
  --expect-ops LIST     CP15 accesses executed in the traced routines, in order: writes and
                        operations written crN,crM,opc2, reads read:crN,crM,opc2, and the
                        barrier instructions isb and dsb (e.g. "read:c1,c0,0 c1,c0,0 isb");
                        OP*N stands for N times OP; "-" for none
  --expect-op-values OP=LIST   the operand values of every execution of the CP15 operation OP
                        (e.g. "c7,c14,1=0x80008000,0x80008040"; "A..B/S" stands for A, A+S, ..., B,
                        and S may be negative)
  --expect-loads N:STEP  the traced routines execute exactly N word loads, STEP bytes apart,
                        the first at the routine's own address rounded down to 64

Usage: run_cache_harness.py --harness cache_harness.bin --machine virt [--cpu C] [--memory M]
                            --group "paging 0x50008000" [checks...]
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True      # the module it imports lives in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "qemu"))
from scenario.qemu_command import qemu_command  # noqa: E402

RAM_START = {
    "virt": 0x40000000, "vexpress-a9": 0x60000000, "vexpress-a15": 0x80000000,
    "realview-pb-a8": 0x70000000, "realview-pbx-a9": 0x70000000, "versatilepb": 0,
    "versatileab": 0, "integratorcp": 0, "realview-eb": 0, "realview-eb-mpcore": 0,
    "raspi0": 0, "raspi1ap": 0, "collie": 0xc0000000, "mainstone": 0xa0000000,
    "verdex": 0xa0000000, "akita": 0xa0000000, "z2": 0xa0000000, "connex": 0xa0000000,
    "sx1": 0x10000000, "cheetah": 0x10000000, "musicpal": 0,
}
LOAD_OFFSET = 0x10000


def fail(message):
    print("run_cache_harness: FAIL: " + message)
    sys.exit(1)


def elf_symbols(elf):
    out = subprocess.run(["arm-none-eabi-nm", "-S", elf], capture_output=True, text=True,
                         check=True).stdout
    symbols = {}
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 4:
            symbols[parts[3]] = (int(parts[0], 16), int(parts[1], 16))
    return symbols


def elf_instructions(elf):
    out = subprocess.run(["arm-none-eabi-objdump", "-d", elf], capture_output=True, text=True,
                         check=True).stdout
    insns = {}
    for line in out.splitlines():
        m = re.match(r"\s*([0-9a-f]+):\s+([0-9a-f]{8})\s+(\S+)\s*(.*)", line)
        if m:
            insns[int(m.group(1), 16)] = (m.group(3), m.group(4))
    return insns


def cp15_operation(mnemonic, operands):
    """The CP15 access (opc1 0) or barrier instruction that an instruction performs, with the
    register it moves, else None: 'c7,c14,1' for a write or operation, 'read:c0,c1,5' for a
    read into a register, 'isb' or 'dsb' for the ARMv7 barrier instructions. A read into the
    flags is a test operation (c7,c14,3) and counts as an operation."""
    if mnemonic in ("isb", "dsb", "dmb"):
        return mnemonic, None
    m = re.match(r"15, 0, (\w+), cr(\d+), cr(\d+), \{(\d+)\}", operands)
    if not m or not (mnemonic.startswith("mcr") or mnemonic.startswith("mrc")):
        return None
    name = "c%s,c%s,%s" % (m.group(2), m.group(3), m.group(4))
    if mnemonic.startswith("mrc") and m.group(1) != "APSR_nzcv":
        name = "read:" + name
    return name, m.group(1)


def runs(ops):
    """The operations as --expect-ops writes them, repeats folded into OP*N."""
    items = []
    for op in ops:
        if items and items[-1][0] == op:
            items[-1][1] += 1
        else:
            items.append([op, 1])
    return " ".join(op if n == 1 else "%s*%d" % (op, n) for op, n in items)


def register_index(name):
    aliases = {"sl": 10, "fp": 11, "ip": 12, "sp": 13, "lr": 14, "pc": 15}
    return aliases[name] if name in aliases else int(name[1:])


def parse_trace(log_text):
    """[(pc, [r0..r15, cpsr] or None)] for each instruction reached (with -d cpu the values
    before it runs; None where the log has none)."""
    steps = []
    current = None
    for line in log_text.splitlines():
        m = re.match(r"Trace \d+: 0x[0-9a-f]+ \[[0-9a-f]+/([0-9a-f]+)/", line)
        if m:
            current = (int(m.group(1), 16), [None] * 17)
            steps.append(current)
            continue
        if current is not None and line.startswith("R"):
            for reg, value in re.findall(r"R(\d\d)=([0-9a-f]{8})", line):
                current[1][int(reg)] = int(value, 16)
        elif current is not None and line.startswith("PSR="):
            current[1][16] = int(line[4:12], 16)
    return steps


CONDITIONS = {
    "eq": lambda n, z, c, v: z, "ne": lambda n, z, c, v: not z,
    "cs": lambda n, z, c, v: c, "hs": lambda n, z, c, v: c,
    "cc": lambda n, z, c, v: not c, "lo": lambda n, z, c, v: not c,
    "mi": lambda n, z, c, v: n, "pl": lambda n, z, c, v: not n,
    "vs": lambda n, z, c, v: v, "vc": lambda n, z, c, v: not v,
    "hi": lambda n, z, c, v: c and not z, "ls": lambda n, z, c, v: not c or z,
    "ge": lambda n, z, c, v: n == v, "lt": lambda n, z, c, v: n != v,
    "gt": lambda n, z, c, v: not z and n == v, "le": lambda n, z, c, v: z or n != v,
}


def executes(mnemonic, cpsr):
    """Whether a CP15 move (mcr/mrc, possibly conditional) runs with these flags. QEMU's trace
    lists a conditional instruction whether or not its condition holds."""
    cond = mnemonic[3:] if mnemonic[:3] in ("mcr", "mrc") else ""
    if cond not in CONDITIONS or cpsr is None:
        return True
    return CONDITIONS[cond](*(bool(cpsr >> bit & 1) for bit in (31, 30, 29, 28)))


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--harness", required=True)
    ap.add_argument("--machine", required=True)
    ap.add_argument("--cpu")
    ap.add_argument("--memory", default="256")
    ap.add_argument("--group", required=True)
    ap.add_argument("--expect", action="append", default=[])
    ap.add_argument("--expect-fail", action="store_true")
    ap.add_argument("--trace", action="append", default=[])
    ap.add_argument("--trace-cache-code", action="store_true")
    ap.add_argument("--expect-entered")
    ap.add_argument("--expect-dispatch")
    ap.add_argument("--expect-ops")
    ap.add_argument("--expect-op-values", action="append", default=[])
    ap.add_argument("--expect-loads")
    ap.add_argument("--timeout", type=float, default=40)
    args = ap.parse_args()

    if args.machine not in RAM_START:
        fail("unknown RAM start for machine " + args.machine)
    base = RAM_START[args.machine] + LOAD_OFFSET
    elf = os.path.splitext(args.harness)[0] + ".elf"
    symbols = elf_symbols(elf)
    if args.trace_cache_code:
        first = symbols["cpu_caches_enable"][0]
        last = symbols["v3_region_cache_clean"][0]
        args.trace += [n for n, (a, s) in symbols.items() if first <= a <= last and s > 0]

    semihosting = "enable=on,target=native,arg=cache_harness"
    for word in args.group.split():
        semihosting += ",arg=" + word
    cmd = qemu_command(args.machine, "-m", args.memory, "-nographic", "-monitor", "none",
                       "-serial", "none", "-semihosting-config", semihosting,
                       "-kernel", args.harness)
    if args.cpu:
        cmd += ["-cpu", args.cpu]

    with tempfile.TemporaryDirectory() as tmp:
        log = os.path.join(tmp, "trace.log")
        if args.trace:
            ranges = []
            for name in args.trace:
                if name not in symbols:
                    fail("no symbol " + name)
                address, size = symbols[name]
                ranges.append("0x%x+0x%x" % (base + address, size))
            want_registers = bool(args.expect_ops is not None or args.expect_op_values or
                                  args.expect_loads)
            cmd += ["-singlestep", "-d", "nochain,exec" + (",cpu" if want_registers else ""),
                    "-dfilter", ",".join(ranges), "-D", log]
        env = dict(os.environ, QEMU_AUDIO_DRV="none")
        try:
            run = subprocess.run(cmd, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                 timeout=args.timeout, env=env)
        except subprocess.TimeoutExpired as e:
            print((e.stdout or b"").decode(errors="replace") if isinstance(e.stdout, bytes) else e.stdout or "")
            fail("QEMU did not finish in %g s (a fault in the harness?)" % args.timeout)
        output = run.stdout + run.stderr
        print(" ".join(cmd))
        print(output)
        trace = parse_trace(open(log).read()) if args.trace and os.path.exists(log) else []

    m = re.search(r"harness_base=0x([0-9a-f]+)", output)
    if not m or int(m.group(1), 16) != base:
        fail("harness not at the expected load address 0x%x" % base)
    if args.expect_fail:
        if "result=fail" not in output or run.returncode == 0:
            fail("the harness should have reported a failure")
    elif "result=pass" not in output or run.returncode != 0:
        fail("harness failed (QEMU exit status %d)" % run.returncode)
    for pattern in args.expect:
        if not re.search(pattern, output, re.M):
            fail("no output line matches " + pattern)

    if args.trace and not trace:
        fail("the trace is empty")
    insns = elf_instructions(elf)
    by_address = sorted((a, s, n) for n, (a, s) in symbols.items() if s > 0 and n in args.trace)

    def routine_at(pc):
        for address, size, name in by_address:
            if address <= pc - base < address + size:
                return name
        return None

    if args.expect_entered is not None:
        entered = []
        for pc, _ in trace:
            name = routine_at(pc)
            if name and (not entered or entered[-1] != name):
                entered.append(name)
        want = args.expect_entered.split()
        print("entered: " + " ".join(entered))
        if entered != want:
            fail("routines entered: %s, want %s" % (entered, want))

    if args.expect_dispatch is not None:
        entry_points = ("cpu_caches_enable", "cpu_caches_clean_range", "cpu_caches_disable")
        entered = []
        for pc, _ in trace:
            name = routine_at(pc)
            if name and (not entered or entered[-1] != name):
                entered.append(name)
        chosen = []
        for i, name in enumerate(entered):
            if name in entry_points:
                following = entered[i + 1:i + 4]
                if following[:2] != ["cpu_cache_dispatch", "cpu_cache_ops_table"]:
                    fail("%s did not go through the dispatcher and the table: %s" % (name, following))
                slot = following[2] if len(following) > 2 else "none"
                chosen.append(slot if slot not in entry_points else "none")
        want = args.expect_dispatch.split()
        print("dispatched: " + " ".join(chosen))
        if chosen != want:
            fail("dispatched to %s, want %s" % (chosen, want))

    ops = []  # (operation, value or None)
    for pc, regs in trace:
        insn = insns.get(pc - base)
        op = cp15_operation(*insn) if insn else None
        if op and executes(insn[0], regs[16]):
            value = (regs[register_index(op[1])] if regs and regs[0] is not None and
                     op[1] not in (None, "APSR_nzcv") else None)
            ops.append((op[0], value))
    if args.expect_ops is not None:
        got = [o for o, _ in ops]
        want = []
        for item in [] if args.expect_ops.strip() == "-" else args.expect_ops.split():
            op, _, times = item.partition("*")
            want += [op] * (int(times) if times else 1)
        print("ops: " + (runs(got) or "-"))
        if got != want:
            fail("CP15 operations %s, want %s" % (runs(got) or "-", runs(want) or "-"))
    for item in args.expect_op_values:
        op, values = item.split("=")
        want = []
        for item in values.split(",") if values else []:
            m = re.fullmatch(r"(\w+)\.\.(\w+)/(-?\w+)", item)
            if m:
                first, last, step = (int(x, 0) for x in m.groups())
                want += list(range(first, last + (1 if step > 0 else -1), step))
            else:
                want.append(int(item, 0))
        got = [v for o, v in ops if o == op]
        print("%s values: %s" % (op, " ".join("0x%08x" % v for v in got[:16])) +
              (" ... (%d)" % len(got) if len(got) > 16 else ""))
        if got != want:
            fail("%s operands differ: %d values, want %d" % (op, len(got), len(want)))
    if args.expect_loads:
        count, step = (int(x, 0) for x in args.expect_loads.split(":"))
        loads = []
        for pc, regs in trace:
            insn = insns.get(pc - base)
            if insn and insn[0] == "ldr" and "], r" in insn[1]:
                loads.append(regs[register_index(re.match(r"\w+, \[(\w+)\]", insn[1]).group(1))])
        routine = symbols[args.trace[0]][0] + base
        print("loads: %d, first 0x%x, last 0x%x" % (len(loads), loads[0], loads[-1]) if loads else "loads: 0")
        want = [(routine & ~63) + i * step for i in range(count)]
        if loads != want:
            fail("sweep loads differ from %d loads %d bytes apart" % (count, step))
    print("run_cache_harness: pass")


if __name__ == "__main__":
    main()
