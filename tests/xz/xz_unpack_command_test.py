#!/usr/bin/env python3
"""xz-unpack against the xz command: payloads made exactly as the image build makes them
(xz --check=crc32 --arm --lzma2=preset=9e,dict=32MiB, then the size word) unpack to the input
byte for byte; broken payloads print the glue's message and exit 1 without writing OUT.

usage: xz_unpack_command_test.py XZ_UNPACK WORK_DIR
"""
import os
import random
import struct
import subprocess
import sys

IMAGE_XZ = ["xz", "--check=crc32", "--arm", "--lzma2=preset=9e,dict=32MiB", "--stdout"]


def payload_of(data: bytes, extra_args=()) -> bytes:
    stream = subprocess.run(IMAGE_XZ + list(extra_args), input=data, stdout=subprocess.PIPE, check=True).stdout
    return stream + struct.pack("<I", len(data))


def unpack(tool: str, work: str, payload: bytes):
    src, dst = os.path.join(work, "in.bin"), os.path.join(work, "out.bin")
    with open(src, "wb") as f:
        f.write(payload)
    if os.path.exists(dst):
        os.remove(dst)
    r = subprocess.run([tool, src, dst], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    out = open(dst, "rb").read() if os.path.exists(dst) else None
    return r.returncode, r.stdout.strip(), out


def main() -> int:
    tool, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    rng = random.Random(5)
    code = b"".join(struct.pack("<I", 0xEB000000 | rng.randrange(1 << 12) if rng.random() < 0.2
                                else 0xE5900000 | rng.randrange(1 << 16)) for _ in range(60000))
    samples = {
        "code": code,
        "text": b"".join(b"line %d of the kernel log\n" % i for i in range(20000)),
        "empty": b"",
        "noise": bytes(rng.randrange(256) for _ in range(70000)),
    }
    failures = []
    for name, data in samples.items():
        status, message, out = unpack(tool, work, payload_of(data))
        if status != 0 or out != data:
            failures.append(f"{name}: status {status} '{message}', output {'matches' if out == data else 'differs'}")
        status, message, out = unpack(tool, work, payload_of(data, ["--block-size=50000"]))
        if status != 0 or out != data:
            failures.append(f"{name} in blocks: status {status} '{message}'")

    broken = {
        "not_xz": (b"hello, world" * 10, "Input is not in the XZ format (wrong magic bytes)"),
        "cut_short": (payload_of(code)[:5000], "XZ-compressed data is corrupt"),
        "crc64": (subprocess.run(["xz", "--check=crc64", "--stdout"], input=code, stdout=subprocess.PIPE,
                                 check=True).stdout + struct.pack("<I", len(code)),
                  "Input was encoded with settings that are not supported by this XZ decoder"),
        "x86_filter": (subprocess.run(["xz", "--check=crc32", "--x86", "--lzma2", "--stdout"], input=code,
                                      stdout=subprocess.PIPE, check=True).stdout + struct.pack("<I", len(code)),
                       "Input was encoded with settings that are not supported by this XZ decoder"),
        "size_word_too_small": (payload_of(code)[:-4] + struct.pack("<I", len(code) - 1),
                                "XZ-compressed data is corrupt"),
    }
    for name, (payload, expected) in broken.items():
        status, message, out = unpack(tool, work, payload)
        if status != 1 or message != expected or out is not None:
            failures.append(f"{name}: status {status}, message '{message}', output written: {out is not None}")

    for f in failures:
        print("FAIL", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
