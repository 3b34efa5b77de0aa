#!/usr/bin/env python3
"""Counts the guest instructions of a boot on virt, from reset to the kernel's first
instruction, split into the decoding (the call of unpack_kernel) and everything else.

QEMU runs with -icount shift=0 in record mode, which keeps an exact count of executed guest
instructions ("info replay"); a small gdb-remote client stops the guest where unpack_kernel
starts, where it returns, and at the kernel entry, and reads the count at each stop. Two runs:
the image loaded low (0x40100000: the kernel at 0x40008000 reaches over it, so it copies
itself) and high (0x44000000, above the kernel's end: no copy). Registers at the start:
r0 = r1 = r2 = 0 (no tree), so the RAM base is the guess 0x40000000 in both runs.

Usage: icount_benchmark.py IMAGE [--qemu PROGRAM] [--objdump arm-none-eabi-objdump]
IMAGE is a .img with its .elf next to it. This is a benchmark, not a test: it prints numbers.
"""
import argparse
import os
import re
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # the modules it imports live in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "qemu"))
from scenario import elf_symbols, image_layout  # noqa: E402
from scenario.qemu_command import PROGRAM, qemu_command  # noqa: E402
from road_scenario import unpacked_size  # noqa: E402

RAM_BASE = 0x40000000
LOADS = {"low (self-copy)": 0x40100000, "high (no copy)": 0x44000000}


class GdbRemote:
    """Just enough of the gdb remote protocol: breakpoints, continue, monitor commands."""

    def __init__(self, port, timeout=300):
        deadline = time.time() + 10
        while True:
            try:
                self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
                break
            except OSError:
                if time.time() > deadline:
                    raise
                time.sleep(0.05)
        self.buffer = b""

    def _byte(self):
        while not self.buffer:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise ConnectionError("gdb stub closed the connection")
            self.buffer += chunk
        b, self.buffer = self.buffer[:1], self.buffer[1:]
        return b

    def send(self, data: str):
        packet = f"${data}#{sum(data.encode()) % 256:02x}".encode()
        self.sock.sendall(packet)
        while self._byte() != b"+":
            pass

    def receive(self) -> str:
        while self._byte() != b"$":
            pass
        data = b""
        while (b := self._byte()) != b"#":
            data += b
        self._byte(), self._byte()
        self.sock.sendall(b"+")
        return data.decode()

    def command(self, data: str) -> str:
        self.send(data)
        return self.receive()

    def monitor(self, text: str) -> str:
        self.send("qRcmd," + text.encode().hex())
        out = ""
        while True:
            reply = self.receive()
            if reply.startswith("O") and reply != "OK":
                out += bytes.fromhex(reply[1:]).decode()
            else:
                return out


def call_return_address(elf_path, objdump, caller, callee):
    """Link address of the instruction behind caller's `bl callee`."""
    text = subprocess.run([objdump, "-d", "--no-show-raw-insn", elf_path], check=True,
                          capture_output=True, text=True).stdout
    body = text.split(f"<{caller}>:\n", 1)[1].split("\n\n", 1)[0]
    m = re.search(rf"^\s*([0-9a-f]+):\s+bl\s+[0-9a-f]+ <{callee}>", body, re.M)
    if not m:
        raise SystemExit(f"icount_benchmark: no call of {callee} in {caller}")
    return int(m.group(1), 16) + 4


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def count(qemu, image_path, load, points, workdir):
    """Returns the instruction count at each of the points (lists of candidate addresses)."""
    port = free_port()
    cmd = qemu_command("virt", "-cpu", "cortex-a15", "-m", "256", "-display", "none",
                       "-monitor", "none", "-serial", "none",
                       "-icount", f"shift=0,rr=record,rrfile={os.path.join(workdir, 'boot.rr')}",
                       "-device", f"loader,file={image_path},addr={load:#x},force-raw=on",
                       "-device", f"loader,addr={load:#x},cpu-num=0",
                       "-gdb", f"tcp:127.0.0.1:{port}", "-S", program=qemu)
    proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    try:
        gdb = GdbRemote(port)
        for candidates in points:
            for address in candidates:
                if gdb.command(f"Z0,{address:x},4") != "OK":
                    raise SystemExit(f"icount_benchmark: no breakpoint at {address:#x}")
        counts = []
        for candidates in points:
            gdb.command("c")
            m = re.search(r"instruction count = (\d+)", gdb.monitor("info replay"))
            counts.append(int(m.group(1)))
            # Each point is passed once; the stub cannot continue from a breakpoint it stands on.
            for address in candidates:
                gdb.command(f"z0,{address:x},4")
        return counts
    finally:
        proc.kill()
        proc.wait()


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("image")
    p.add_argument("--qemu", default=PROGRAM)
    p.add_argument("--objdump", default="arm-none-eabi-objdump")
    a = p.parse_args(argv)
    elf = os.path.splitext(a.image)[0] + ".elf"
    size = unpacked_size(a.image)
    sym = lambda name: elf_symbols.symbol_value(elf, name)  # noqa: E731
    unpack_entry = sym("unpack_kernel")
    unpack_return = call_return_address(elf, a.objdump, "fixup_and_unpack", "unpack_kernel")
    source_link = sym("resume_point") & ~31
    kernel_dest = RAM_BASE + image_layout.read(a.image).kernel_placement_offset
    copy_target = (kernel_dest + size + sym("self_copy_gap")) & ~(sym("self_copy_align") - 1)

    print(f"{os.path.basename(a.image)}: kernel of {size} bytes, unpacked at {kernel_dest:#x}")
    print(f"{'image loaded':<18}{'to entry':>14}{'decoding':>14}{'before':>12}{'after':>12}"
          f"{'not decoding':>14}")
    with tempfile.TemporaryDirectory(prefix="icount-") as workdir:
        for label, load in LOADS.items():
            # The code runs where it was loaded or in its copy above the kernel's end.
            copy_offset = copy_target - (load + source_link)
            where = lambda link: [load + link, load + link + copy_offset]  # noqa: E731
            before, after, entry = count(a.qemu, a.image, load,
                                         [where(unpack_entry), where(unpack_return), [kernel_dest]],
                                         workdir)
            decoding = after - before
            other = entry - decoding
            print(f"{label:<18}{entry:>14,}{decoding:>14,}{before:>12,}{entry - after:>12,}"
                  f"{other:>14,} ({100.0 * other / entry:.2f} %)")
            print(f"{'  per unpacked byte':<18}{entry / size:>14.2f}{decoding / size:>14.2f}")
    print("before: start-up up to unpack_kernel (mode, RAM base, caches on, copy, fix-up, BSS);"
          " after: clean, caches off, jump")
    return 0


if __name__ == "__main__":
    sys.exit(main())
