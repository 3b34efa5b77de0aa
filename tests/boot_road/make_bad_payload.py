#!/usr/bin/env python3
"""Derives a broken payload from a good one (XZ stream + 4-byte little-endian size word).

Usage: make_bad_payload.py MODE GOOD OUTPUT
  corrupt      one byte in the middle of the stream flipped (the decoder must call it corrupt)
  not-xz       the stream magic replaced (the decoder must refuse the format)
  truncated    the stream cut to half its length, the size word kept behind it
  size=N       the stream kept, the size word replaced by N (for the address-wrap halts)
"""
import struct
import sys

XZ_MAGIC = b"\xfd7zXZ\x00"


def main() -> int:
    if len(sys.argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    mode, good_path, out_path = sys.argv[1:]
    with open(good_path, "rb") as f:
        good = f.read()
    stream, size_word = bytearray(good[:-4]), good[-4:]
    if not stream.startswith(XZ_MAGIC):
        print(f"make_bad_payload: {good_path} does not begin with an XZ stream", file=sys.stderr)
        return 1
    if mode == "corrupt":
        stream[len(stream) // 2] ^= 0x55
    elif mode == "not-xz":
        stream[:len(XZ_MAGIC)] = b"\x1f\x8b\x08\x00\x00\x00"
    elif mode == "truncated":
        stream = stream[:len(stream) // 2 & ~3]
    elif mode.startswith("size="):
        size_word = struct.pack("<I", int(mode[5:], 0))
    else:
        print(f"make_bad_payload: unknown mode {mode!r}", file=sys.stderr)
        return 2
    with open(out_path, "wb") as f:
        f.write(bytes(stream) + size_word)
    return 0


if __name__ == "__main__":
    sys.exit(main())
