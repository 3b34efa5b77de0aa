#!/usr/bin/env python3
"""Makes an image payload: the kernel as one XZ stream, then its unpacked size as a 4-byte
little-endian word. Usage: make_payload.py KERNEL OUTPUT"""
import struct
import subprocess
import sys

XZ_ARGS = ["xz", "--check=crc32", "--arm", "--lzma2=preset=9e,dict=32MiB", "--stdout", "--keep"]


def main() -> int:
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    kernel_path, output_path = sys.argv[1], sys.argv[2]
    with open(kernel_path, "rb") as f:
        kernel = f.read()
    if not kernel or len(kernel) > 0xFFFFFFFF:
        print(f"make_payload: {kernel_path}: a kernel must hold 1 byte to 4 GiB - 1", file=sys.stderr)
        return 1
    stream = subprocess.run(XZ_ARGS + [kernel_path], check=True, stdout=subprocess.PIPE).stdout
    if len(stream) % 4:
        print("make_payload: xz wrote a stream whose length is not a multiple of 4", file=sys.stderr)
        return 1
    with open(output_path, "wb") as f:
        f.write(stream + struct.pack("<I", len(kernel)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
