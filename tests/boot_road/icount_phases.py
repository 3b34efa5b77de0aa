#!/usr/bin/env python3
"""Where the guest instructions of a boot go, from reset to the kernel's first instruction:
guest instructions per symbol of the image (functions, and the labels that the decoder's
assembly sets at the start of each of its parts), in total and per unpacked byte.

QEMU logs every translation block it translates (its instructions) and every execution of one
(-d in_asm,exec,nochain) into a pipe that this script reads; a gdb-remote stop at the kernel
entry ends the run. The image is loaded high (no self-copy), so a code address is its link
address plus the load address. Runs at a few million blocks a second: meant for a few MiB.

Usage: icount_phases.py IMAGE [--qemu PROGRAM] [--nm arm-none-eabi-nm]
       [--addr2line arm-none-eabi-addr2line --lines SYMBOL]...
--lines splits SYMBOL's count by source line (from the ELF's line table) as well; --depth 2
takes the line of the routine inlined into SYMBOL instead of SYMBOL's own.
This is a benchmark, not a test: it prints numbers.
"""
import argparse
import bisect
import collections
import os
import subprocess
import sys
import tempfile
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "qemu"))
from scenario import image_layout  # noqa: E402
from scenario.qemu_command import PROGRAM, qemu_command  # noqa: E402
from icount_benchmark import RAM_BASE, GdbRemote, free_port  # noqa: E402
from road_scenario import unpacked_size  # noqa: E402

LOAD = 0x44000000


def read_log(path, executions, sizes):
    """Counts block executions by guest pc and records each block's instruction count."""
    with open(path, "rb") as log:
        block_pc, block_size = None, 0
        for line in log:
            if line.startswith(b"Trace"):
                executions[int(line.split(b"/", 2)[1], 16)] += 1
            elif line.startswith(b"0x"):
                if block_pc is None:
                    block_pc = int(line[:10], 16)
                block_size += 1
            elif line.startswith(b"IN:") or line.strip() == b"" or line.startswith(b"---"):
                if block_pc is not None:
                    sizes[block_pc] = block_size
                block_pc, block_size = None, 0


def symbols(elf, nm):
    """Sorted (address, name) of every code symbol, local labels included."""
    out = subprocess.run([nm, "-n", "--defined-only", elf], check=True, capture_output=True,
                         text=True).stdout
    table = []
    for line in out.splitlines():
        fields = line.split()
        if len(fields) == 3 and fields[1] in "tT" and not fields[2].startswith("$"):
            table.append((int(fields[0], 16), fields[2]))
    return table


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("image")
    p.add_argument("--qemu", default=PROGRAM)
    p.add_argument("--nm", default="arm-none-eabi-nm")
    p.add_argument("--addr2line", default="arm-none-eabi-addr2line")
    p.add_argument("--lines", action="append", default=[])
    p.add_argument("--depth", type=int, default=1,
                   help="for --lines: the inlining level counted from the symbol's own (1)")
    a = p.parse_args(argv)
    elf = os.path.splitext(a.image)[0] + ".elf"
    size = unpacked_size(a.image)
    kernel_dest = RAM_BASE + image_layout.read(a.image).kernel_placement_offset

    executions, sizes = collections.Counter(), {}
    with tempfile.TemporaryDirectory(prefix="icount-phases-") as workdir:
        fifo = os.path.join(workdir, "log")
        os.mkfifo(fifo)
        reader = threading.Thread(target=read_log, args=(fifo, executions, sizes))
        reader.start()
        port = free_port()
        proc = subprocess.Popen(
            qemu_command("virt", "-cpu", "cortex-a15", "-m", "256", "-display", "none",
                         "-monitor", "none", "-serial", "none",
                         "-device", f"loader,file={a.image},addr={LOAD:#x},force-raw=on",
                         "-device", f"loader,addr={LOAD:#x},cpu-num=0",
                         "-d", "in_asm,exec,nochain", "-D", fifo,
                         "-gdb", f"tcp:127.0.0.1:{port}", "-S", program=a.qemu),
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        try:
            gdb = GdbRemote(port, timeout=3600)
            gdb.command(f"Z0,{kernel_dest:x},4")
            gdb.command("c")
        finally:
            proc.kill()
            proc.wait()
            reader.join()

    table = symbols(elf, a.nm)
    starts = [address for address, _ in table]
    per_symbol = collections.Counter()
    per_address = collections.Counter()
    total = 0
    for pc, n in executions.items():
        if pc == kernel_dest:
            continue  # the stop itself
        count = n * sizes.get(pc, 0)
        total += count
        link = pc - LOAD
        i = bisect.bisect_right(starts, link) - 1
        per_symbol[table[i][1] if i >= 0 else "?"] += count
        per_address[link] += count

    print(f"{os.path.basename(a.image)}: kernel of {size} bytes; {total:,} guest instructions "
          f"from reset to the kernel entry, {total / size:.2f} per unpacked byte")
    print(f"{'symbol':<40}{'instructions':>16}{'per byte':>10}{'share':>8}")
    for name, count in per_symbol.most_common():
        if count * 1000 < total:
            break
        print(f"{name:<40}{count:>16,}{count / size:>10.2f}{100.0 * count / total:>7.1f}%")

    for name in a.lines:
        start = dict((n, addr) for addr, n in table)[name]
        i = starts.index(start)
        end = starts[i + 1] if i + 1 < len(starts) else start + 0x10000
        addresses = sorted(addr for addr in per_address if start <= addr < end)
        if not addresses:
            continue
        # Each executed block start stands for the instructions behind it up to the block's end;
        # spread them over the addresses they cover, then ask for the lines of those.
        spread = collections.Counter()
        for pc, n in executions.items():
            link = pc - LOAD
            if start <= link < end:
                for k in range(sizes.get(pc, 0)):
                    spread[link + 4 * k] += n
        wanted = sorted(spread)
        # -i lists the inlining chain of each address, innermost first: the last line is the
        # line of the symbol's own source that the instruction belongs to.
        out = subprocess.run([a.addr2line, "-a", "-i", "-e", elf] + [f"{x:#x}" for x in wanted],
                             check=True, capture_output=True, text=True).stdout.splitlines()
        chains = collections.defaultdict(list)
        for line in out:
            if line.startswith("0x"):
                current = int(line, 16)
            else:
                chains[current].append(os.path.basename(line.split(" ")[0]))
        by_line = collections.Counter()
        for addr in wanted:
            chain = chains.get(addr) or ["?"]
            by_line[chain[max(len(chain) - a.depth, 0)]] += spread[addr]
        print(f"\n{name} by source line:")
        for where, count in sorted(by_line.items(), key=lambda kv: kv[0]):
            print(f"  {where:<38}{count:>16,}{count / size:>10.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
