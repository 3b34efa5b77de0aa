#!/usr/bin/env python3
"""Writes the XZ fuzzer's seed corpus into OUT_DIR: the committed seeds of SEED_DIR, small
real streams that the xz command makes with the settings the decoder must take (presets,
the ARM converter with and without a start offset, CRC32 and no check, small and
multi-threaded blocks, literal and position bits), and two hand-made streams that the xz
command never writes. Each seed is the fuzzer's input: 3 bytes of output size
(little-endian), then the stream.

usage: make_fuzz_seeds.py XZ_PROGRAM SEED_DIR OUT_DIR
"""
import os
import shutil
import struct
import subprocess
import sys
import zlib

XZ = "xz"

# Seeds stay small (under about 16 KiB) so that the fuzzer keeps its speed.
SEED_LIMIT = 16 * 1024


def lcg(seed: int):
    x = seed
    while True:
        x = (x * 1103515245 + 12345) & 0x7FFFFFFF
        yield x


def code_bytes(size: int, seed: int = 1) -> bytes:
    """A32-like words: loads, moves and returns, with BL instructions among them."""
    words = []
    r = lcg(seed)
    patterns = (0xE92D4010, 0xE8BD8010, 0xE1A00000, 0xE59F3000, 0xE3530000, 0xE12FFF1E)
    for i in range(size // 4):
        x = next(r)
        if x % 4 == 0:
            target = (x >> 4) % 64 * 128
            words.append(0xEB000000 | (((target - 4 * i - 8) >> 2) & 0xFFFFFF))
        else:
            words.append(patterns[x % len(patterns)] | ((x >> 8) & 0xF) << 12)
    return b"".join(struct.pack("<I", w) for w in words)


def text_bytes(size: int) -> bytes:
    words = (b"boot ", b"kernel ", b"memory ", b"the ", b"cache ", b"tree ", b"page\n", b"halt. ")
    r = lcg(7)
    out = bytearray()
    while len(out) < size:
        out += words[next(r) % len(words)]
    return bytes(out[:size])


def noise_bytes(size: int, seed: int = 3) -> bytes:
    r = lcg(seed)
    return bytes(next(r) >> 16 & 0xFF for _ in range(size))


def mixed_bytes() -> bytes:
    return text_bytes(6000) + noise_bytes(3000) + code_bytes(8000) + bytes(4000) + text_bytes(1500)


# name: (data, xz arguments)
XZ_SEEDS = {
    "preset0_text": (text_bytes(12000), ["-0", "--check=crc32"]),
    "preset6_code": (code_bytes(12000), ["-6", "--check=crc32"]),
    "preset9e_mixed": (mixed_bytes(), ["-9e", "--check=crc32"]),
    "arm_preset6": (code_bytes(12000, 5), ["--check=crc32", "--arm", "--lzma2=preset=6"]),
    "arm_start_offset": (code_bytes(10000, 9), ["--check=crc32", "--arm=start=4096", "--lzma2=preset=1"]),
    "arm_check_none": (code_bytes(9000, 11), ["--check=none", "--arm", "--lzma2=preset=0"]),
    "check_none_text": (text_bytes(9000), ["--check=none", "-3"]),
    "lc0_lp2_pb0": (code_bytes(9000, 13), ["--check=crc32", "--lzma2=preset=6,lc=0,lp=2,pb=0"]),
    "lc4_lp0_pb4": (text_bytes(9000), ["--check=crc32", "--lzma2=preset=6,lc=4,lp=0,pb=4"]),
    "lc1_lp3_pb1": (mixed_bytes(), ["--check=crc32", "--lzma2=preset=2,lc=1,lp=3,pb=1"]),
    "small_blocks": (mixed_bytes(), ["--check=crc32", "--block-size=3000", "-1"]),
    # The multi-threaded encoder records both sizes in every block header.
    "threads_sizes_in_headers": (mixed_bytes(), ["-T2", "--check=crc32", "--block-size=4096", "--arm", "--lzma2=preset=1"]),
    "threads_check_none": (code_bytes(12000, 17), ["-T2", "--check=none", "--block-size=5000", "-0"]),
    # liblzma takes CRC64; this decoder refuses it on purpose.
    "check_crc64": (text_bytes(3000), ["-1"]),
}


def xz(data: bytes, args: list[str]) -> bytes:
    threads = [] if any(a.startswith("-T") for a in args) else ["-T1"]
    return subprocess.run([XZ, "--stdout", *threads, *args], input=data, check=True,
                          stdout=subprocess.PIPE).stdout


def number(value: int) -> bytes:
    out = bytearray()
    while value >= 0x80:
        out.append(value & 0x7F | 0x80)
        value >>= 7
    out.append(value)
    return bytes(out)


def crc32(data: bytes) -> bytes:
    return struct.pack("<I", zlib.crc32(data))


def one_block_stream(filters: list[tuple[int, bytes]], chunks: bytes, data_size: int, check: bytes) -> bytes:
    """A stream of one block over raw LZMA2 chunks, with its own filter chain; check is
    the block's CRC32 (check type 1) or empty (check type 0)."""
    flags = b"\x00" + (b"\x01" if check else b"\x00")
    stream = b"\xfd7zXZ\x00" + flags + crc32(flags)
    header = bytearray([0, len(filters) - 1])
    for filter_id, props in filters:
        header += number(filter_id) + number(len(props)) + props
    while (len(header) + 4) % 4:
        header.append(0)
    header[0] = (len(header) + 4) // 4 - 1
    header += crc32(bytes(header))
    block = bytes(header) + chunks + bytes(-len(chunks) % 4) + check
    stream += block
    index = bytearray(b"\x00" + number(1) + number(len(header) + len(chunks) + len(check)) + number(data_size))
    index += bytes(-len(index) % 4)
    index += crc32(bytes(index))
    stream += index
    footer = struct.pack("<I", len(index) // 4 - 1) + flags
    return stream + crc32(footer) + footer + b"YZ"


def raw_lzma2(data: bytes, options: str) -> bytes:
    return subprocess.run([XZ, "--stdout", "--format=raw", f"--lzma2={options}"], input=data, check=True,
                          stdout=subprocess.PIPE).stdout


def hand_made_seeds() -> dict[str, tuple[int, bytes]]:
    # A dictionary byte of 4 KiB over a match 5,012 bytes back (12 bytes, 5,000 zeros, the
    # 12 bytes again): encoded with 8 KiB, declared as 4 KiB (dictionary byte 0).
    twelve = noise_bytes(12, 21)
    far = twelve + bytes(5000) + twelve
    far_stream = one_block_stream([(0x21, b"\x00")], raw_lzma2(far, "preset=6,dict=8KiB"), len(far), crc32(far))
    # An ARM converter start offset of 4,098: not on the converter's 4-byte grid.
    code = code_bytes(4096, 23)
    odd_offset = one_block_stream([(0x07, struct.pack("<I", 4098)), (0x21, b"\x10")],
                                  raw_lzma2(code, "preset=0"), len(code), b"")
    return {"match_past_declared_dictionary": (len(far), far_stream),
            "arm_start_offset_4098": (len(code), odd_offset)}


def main() -> int:
    global XZ
    if len(sys.argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    XZ, seed_dir, out_dir = sys.argv[1:4]
    shutil.rmtree(out_dir, ignore_errors=True)
    shutil.copytree(seed_dir, out_dir)
    seeds = {name: (len(data), xz(data, args)) for name, (data, args) in XZ_SEEDS.items()}
    seeds.update(hand_made_seeds())
    for name, (out_size, stream) in seeds.items():
        seed = struct.pack("<I", out_size)[:3] + stream
        if len(seed) > SEED_LIMIT:
            print(f"make_fuzz_seeds: {name} is {len(seed)} bytes, over {SEED_LIMIT}", file=sys.stderr)
            return 1
        with open(os.path.join(out_dir, name), "wb") as f:
            f.write(seed)
    return 0


if __name__ == "__main__":
    sys.exit(main())
