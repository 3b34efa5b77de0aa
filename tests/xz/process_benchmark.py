#!/usr/bin/env python3
"""Whole-process decoding speed: xz-unpack against `xz -dc` (liblzma, one thread), each as a
fresh process that reads its input file and writes the unpacked data to a file.

  process_benchmark.py XZ_UNPACK WORK_DIR KERNEL... [--runs N]

Each KERNEL is compressed once as the image build compresses one (ARM branch-call converter,
LZMA2 preset 9e with a 32 MiB dictionary, CRC32) into WORK_DIR; xz-unpack gets the payload
(the stream and the size word behind it), xz the stream alone. The two take turns N times
(default 9), so that a busy machine slows both alike; the medians count. Both outputs are
checked against the kernel. Prints the kernel, both medians and their ratio (xz-unpack / xz;
below 1.0 means faster). A benchmark, not a test: it asserts no time."""
import argparse
import hashlib
import os
import statistics
import struct
import subprocess
import sys
import time

XZ_ARGS = ["xz", "--check=crc32", "--arm", "--lzma2=preset=9e,dict=32MiB", "--stdout", "-T1"]


def compressed(kernel, work):
    name = os.path.basename(kernel)
    stream_path = os.path.join(work, name + ".xz")
    payload_path = os.path.join(work, name + ".payload")
    if not (os.path.exists(payload_path) and os.path.getmtime(payload_path) >= os.path.getmtime(kernel)):
        stream = subprocess.run(XZ_ARGS + [kernel], check=True, stdout=subprocess.PIPE).stdout
        with open(stream_path, "wb") as f:
            f.write(stream)
        with open(payload_path + ".part", "wb") as f:
            f.write(stream + struct.pack("<I", os.path.getsize(kernel)))
        os.replace(payload_path + ".part", payload_path)
    return stream_path, payload_path


def timed(command, stdout=None):
    start = time.perf_counter()
    subprocess.run(command, check=True, stdout=stdout)
    return time.perf_counter() - start


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("xz_unpack")
    p.add_argument("work")
    p.add_argument("kernels", nargs="+")
    p.add_argument("--runs", type=int, default=9)
    a = p.parse_args(argv)
    os.makedirs(a.work, exist_ok=True)
    out_path = os.path.join(a.work, "unpacked.bin")
    ratios = []
    for kernel in a.kernels:
        stream_path, payload_path = compressed(kernel, a.work)
        want = digest(kernel)
        ours, theirs = [], []
        for _ in range(a.runs):
            # Each writes into a new file: releasing the old one's pages is nobody's time.
            os.remove(out_path) if os.path.exists(out_path) else None
            ours.append(timed([a.xz_unpack, payload_path, out_path]))
            if digest(out_path) != want:
                raise SystemExit(f"process_benchmark: xz-unpack unpacked {kernel} wrongly")
            os.remove(out_path)
            with open(out_path, "wb") as out:
                theirs.append(timed(["xz", "-dc", "-T1", stream_path], stdout=out))
            if digest(out_path) != want:
                raise SystemExit(f"process_benchmark: xz -dc unpacked {kernel} wrongly")
        ours_median, theirs_median = statistics.median(ours), statistics.median(theirs)
        ratio = ours_median / theirs_median
        ratios.append(ratio)
        print(f"{kernel}: {os.path.getsize(kernel)} bytes, stream {os.path.getsize(stream_path)} bytes")
        print(f"  xz-unpack: median {ours_median * 1e3:.1f} ms of {a.runs} "
              f"(min {min(ours) * 1e3:.1f}, max {max(ours) * 1e3:.1f})")
        print(f"  xz -dc:    median {theirs_median * 1e3:.1f} ms of {a.runs} "
              f"(min {min(theirs) * 1e3:.1f}, max {max(theirs) * 1e3:.1f})")
        print(f"  ratio (xz-unpack / xz -dc): {ratio:.3f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
