#!/usr/bin/env python3
"""Makes a test kernel binary from the linked raw body: pads it to a size with generated data that
looks and compresses like A32 code, writes the body size into the header, then the CRC32 of the
whole body (computed with the CRC word as 0), and writes <out>.bss with the BSS size in bytes.

  make_kernel.py RAW OUT [--size BYTES] [--corrupt-at OFFSET]

--corrupt-at flips one bit of the finished body at OFFSET (negative: from the end), for tests
that must see the kernel's CRC check fail."""

import argparse
import struct
import zlib

MAGIC = 0x4e524b54
HDR_BODY_SIZE, HDR_CRC, HDR_BSS_SIZE = 0x08, 0x0c, 0x10


def code_like_words(count: int, start_offset: int, seed: int = 0x1234567):
    """Deterministic A32-looking words: about a third calls (BL) to a pool of routine addresses,
    the rest loads, stores, moves, compares, branches and returns with realistic registers and
    offsets. The calls' targets repeat, as in real code, which is what the ARM branch filter of
    the compressor turns into repeating bytes."""
    state = seed

    def rand(n):
        nonlocal state
        state = (state * 1103515245 + 12345) & 0x7fffffff
        return (state >> 8) % n

    routines = [start_offset + 4 * rand(max(count, 1)) for _ in range(600)]
    words = []
    for i in range(count):
        pc = start_offset + 4 * i
        kind = rand(100)
        rd, rn, rm = rand(8), rand(13), rand(8)
        if kind < 30:
            target = routines[rand(len(routines))]
            words.append(0xeb000000 | (((target - pc - 8) >> 2) & 0xffffff))
        elif kind < 45:
            words.append(0xe5900000 | (rn << 16) | (rd << 12) | (4 * rand(16)))    # ldr rd, [rn, #]
        elif kind < 55:
            words.append(0xe5800000 | (rn << 16) | (rd << 12) | (4 * rand(16)))    # str rd, [rn, #]
        elif kind < 63:
            words.append(0xe1a00000 | (rd << 12) | rm)                             # mov rd, rm
        elif kind < 70:
            words.append(0xe2800000 | (rn << 16) | (rd << 12) | rand(64))          # add rd, rn, #
        elif kind < 76:
            words.append(0xe3500000 | (rn << 16) | rand(32))                       # cmp rn, #
        elif kind < 82:
            words.append((0x0a000000 if rand(2) else 0x1a000000) | (rand(32) & 0xffffff))  # beq/bne
        elif kind < 86:
            words.append(0xe92d4000 | (((1 << (1 + rand(6))) - 1) << 4))             # push
        elif kind < 90:
            words.append(0xe8bd8000 | (((1 << (1 + rand(6))) - 1) << 4))             # pop
        elif kind < 94:
            words.append(0xe3a00000 | (rd << 12) | rand(256))                      # mov rd, #
        else:
            words.append(0xe59f0000 | (rd << 12) | (4 * rand(256)))                # ldr rd, [pc, #]
    return words


def make(raw: bytes, size: int | None):
    if struct.unpack_from("<I", raw, 4)[0] != MAGIC:
        raise SystemExit("make_kernel.py: the raw body has no test kernel header")
    body = bytearray(raw)
    if size is not None:
        if size < len(body):
            raise SystemExit(f"make_kernel.py: the code alone is {len(body)} bytes, more than {size}")
        body += b"\0" * ((4 - len(body) % 4) % 4)
        words = code_like_words((size - len(body)) // 4, len(body))
        body += struct.pack(f"<{len(words)}I", *words)
        body += b"\0" * (size - len(body))
    struct.pack_into("<I", body, HDR_BODY_SIZE, len(body))
    struct.pack_into("<I", body, HDR_CRC, 0)
    struct.pack_into("<I", body, HDR_CRC, zlib.crc32(body))
    bss = struct.unpack_from("<I", body, HDR_BSS_SIZE)[0] + (-len(body) % 16)
    return bytes(body), bss


def main():
    p = argparse.ArgumentParser()
    p.add_argument("raw")
    p.add_argument("out")
    p.add_argument("--size", type=int)
    p.add_argument("--corrupt-at", type=int)
    a = p.parse_args()
    with open(a.raw, "rb") as f:
        body, bss = make(f.read(), a.size)
    if a.corrupt_at is not None:
        body = bytearray(body)
        body[a.corrupt_at] ^= 0x10
    with open(a.out, "wb") as f:
        f.write(body)
    with open(a.out.rsplit(".", 1)[0] + ".bss", "w") as f:
        f.write(f"{bss}\n")


if __name__ == "__main__":
    main()
