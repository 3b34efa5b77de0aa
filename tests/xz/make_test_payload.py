#!/usr/bin/env python3
"""Writes a test kernel and its payload as the image stores it (the XZ stream the image build
makes, then the 4-byte little-endian unpacked size), or a payload with one byte of the
stream's compressed data flipped.

usage: make_test_payload.py RAW_OUT PAYLOAD_OUT [--corrupt]
"""
import lzma
import struct
import sys


def test_kernel() -> bytes:
    # Code-like words with BL instructions among them, then text and zeros, about 200 KiB.
    words = []
    x = 12345
    for i in range(40000):
        x = (x * 1103515245 + 12345) & 0x7FFFFFFF
        if x % 5 == 0:
            words.append(0xEB000000 | ((x >> 8) & 0xFFF))
        else:
            words.append(0xE5900000 | (x & 0xFFFF))
    code = b"".join(struct.pack("<I", w) for w in words)
    text = b"".join(b"kernel message %d\n" % i for i in range(2000))
    return code + text + bytes(8192) + b"end"


def main() -> None:
    raw_out, payload_out = sys.argv[1], sys.argv[2]
    data = test_kernel()
    filters = [
        {"id": lzma.FILTER_ARM},
        {"id": lzma.FILTER_LZMA2, "preset": 9 | lzma.PRESET_EXTREME, "dict_size": 32 << 20},
    ]
    stream = bytearray(lzma.compress(data, format=lzma.FORMAT_XZ, check=lzma.CHECK_CRC32, filters=filters))
    if "--corrupt" in sys.argv[3:]:
        stream[len(stream) // 2] ^= 0x10
    with open(raw_out, "wb") as f:
        f.write(data)
    with open(payload_out, "wb") as f:
        f.write(bytes(stream) + struct.pack("<I", len(data)))


if __name__ == "__main__":
    main()
