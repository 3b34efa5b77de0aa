#!/usr/bin/env python3
"""The image checker on a real image: the image as built passes, and every tampered copy
fails with the rule that the change breaks. Fields inside CRC-protected XZ headers are changed
with their CRC put right, so that the rule itself, not the CRC, has to catch them.

Usage: test_check_image.py --image IMG --elf ELF --kernel RAW [--kernel-bss N]"""

import argparse
import os
import struct
import sys
import tempfile
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_image  # noqa: E402
import elf_file  # noqa: E402

ARGS = None


def load(path):
    with open(path, "rb") as f:
        return bytearray(f.read())


def put_word(buffer, offset, value):
    struct.pack_into("<I", buffer, offset, value & 0xffffffff)


def get_word(buffer, offset):
    return struct.unpack_from("<I", buffer, offset)[0]


def xz_block_header(image):
    """Offset and size of the payload's block header, found through loader_info_table."""
    table = get_word(image, 0x38)
    size_word = get_word(image, table + 8)
    backward_size = get_word(image, size_word - 8)
    index = size_word - 12 - (backward_size + 1) * 4
    unpadded, _ = check_image.read_varint(image, index + 2)
    block = index - check_image.align_up(unpadded, 4)
    return block, (image[block] + 1) * 4


def patch_block_header(image, change):
    """Applies change(header bytearray) to the block header and puts its CRC32 right."""
    block, size = xz_block_header(image)
    header = bytearray(image[block:block + size])
    change(header)
    struct.pack_into("<I", header, size - 4, zlib.crc32(header[:-4]))
    image[block:block + size] = header


def pe_field(name):
    """File offset of a field of the COFF header, the optional header or the section table."""
    coff = 0x44
    opt = coff + 20
    offsets = {"Machine": coff, "NumberOfSections": coff + 2, "Characteristics": coff + 18,
               "SizeOfCode": opt + 4, "AddressOfEntryPoint": opt + 16, "SizeOfImage": opt + 56,
               "Subsystem": opt + 68, "NumberOfRvaAndSizes": opt + 92,
               "base relocation directory": opt + 96 + 5 * 8,
               ".text Characteristics": 0xe8 + 36, ".data VirtualSize": 0xe8 + 40 + 8,
               ".data SizeOfRawData": 0xe8 + 40 + 16}
    return offsets[name]


def add_to_word(offset, delta):
    return lambda image: put_word(image, offset, get_word(image, offset) + delta)


def add_to_half(offset, value):
    return lambda image: struct.pack_into("<H", image, offset, value)


def loader_word(index, delta):
    return lambda image: put_word(image, get_word(image, 0x38) + 4 * index,
                                  get_word(image, get_word(image, 0x38) + 4 * index) + delta)


def size_word_change(delta):
    def change(image):
        at = get_word(image, get_word(image, 0x38) + 8)
        put_word(image, at, get_word(image, at) + delta)
    return change


def byte_behind_size_word(image):
    at = get_word(image, get_word(image, 0x38) + 8)
    image[at + 4] = 0x5a


def payload_middle_byte(image):
    block, size = xz_block_header(image)
    image[block + size + 40] ^= 0x55


def stream_check_type(image):
    """Stream header flags to CRC64 (with the header's CRC32 put right)."""
    block, _ = xz_block_header(image)
    start = block - 12
    image[start + 7] = 0x04
    put_word(image, start + 8, zlib.crc32(bytes(image[start + 6:start + 8])))


def lzma2_dictionary(header):
    # The last filter's properties byte sits right before the padding and the CRC32.
    at = header.index(bytes([check_image.XZ_FILTER_LZMA2, 1])) + 2
    header[at] = 0x18  # 16 MiB


def arm_filter_id(header):
    at = header.index(bytes([check_image.XZ_FILTER_ARM, 0]))
    header[at] = 0x08  # the Thumb converter


# (what is changed, change, a text the failure report must contain)
IMAGE_TAMPERS = [
    ("the first MZ instruction", add_to_word(0x00, 1), "header word 0x00"),
    ("a no-op word", add_to_word(0x10, 1), "header word 0x10"),
    ("the branch to boot_entry", add_to_word(0x20, 1), "header word 0x20"),
    ("image_magic", add_to_word(0x24, 1), "image_magic"),
    ("header_end_offset", add_to_word(0x2c, 0x200), "header_end_offset"),
    ("endian_marker", lambda i: put_word(i, 0x30, 0x01020304), "endian_marker"),
    ("table_magic", add_to_word(0x34, 1), "table_magic"),
    ("e_lfanew", add_to_word(0x3c, 4), "e_lfanew"),
    ("COFF Machine", add_to_half(pe_field("Machine"), 0x014c), "COFF Machine"),
    ("NumberOfSections", add_to_half(pe_field("NumberOfSections"), 3), "NumberOfSections"),
    ("COFF Characteristics", add_to_half(pe_field("Characteristics"), 0x0106), "COFF Characteristics"),
    ("SizeOfCode", add_to_word(pe_field("SizeOfCode"), 0x1000), "SizeOfCode"),
    ("AddressOfEntryPoint", add_to_word(pe_field("AddressOfEntryPoint"), 2), "AddressOfEntryPoint"),
    ("SizeOfImage rounded up", add_to_word(pe_field("SizeOfImage"), 0x1000), "SizeOfImage"),
    ("Subsystem", add_to_half(pe_field("Subsystem"), 3), "Subsystem"),
    ("NumberOfRvaAndSizes", add_to_word(pe_field("NumberOfRvaAndSizes"), 10), "NumberOfRvaAndSizes"),
    ("a relocation directory", add_to_word(pe_field("base relocation directory"), 0x2000), "data directories"),
    (".text Characteristics", add_to_word(pe_field(".text Characteristics"), 0x80000000),
     ".text Characteristics"),
    (".data VirtualSize", add_to_word(pe_field(".data VirtualSize"), 0x200), "SizeOfInitializedData"),
    (".data SizeOfRawData", add_to_word(pe_field(".data SizeOfRawData"), -0x200), ".data SizeOfRawData"),
    ("the no-op words behind the section table", add_to_word(0x138, 1), "no-op words"),
    ("a byte of the zero fill before the code", lambda i: i.__setitem__(0x800, 1), "up to SizeOfHeaders"),
    ("info_word_count", loader_word(0, 1), "info_word_count"),
    ("info_table_tag", loader_word(1, 1), "info_table_tag"),
    ("kernel_placement_offset", loader_word(4, 0x8000), "kernel_placement_offset"),
    ("unpack_heap_size", loader_word(5, 0x1000), "unpack_heap_size"),
    ("the loader table's terminator", loader_word(6, 1), "terminator"),
    ("size_word_offset", loader_word(2, 4), "size_word_offset"),
    ("unpacked_size_word", size_word_change(1), "unpacked_size_word"),
    ("a byte of the zero fill behind the size word", byte_behind_size_word, "behind unpacked_size_word"),
    ("a byte of the compressed data", payload_middle_byte, "XZ stream decodes"),
    ("the stream's check type", stream_check_type, "XZ stream header flags"),
    ("the LZMA2 dictionary", lambda i: patch_block_header(i, lzma2_dictionary), "LZMA2 dictionary"),
    ("the ARM branch-call filter", lambda i: patch_block_header(i, arm_filter_id), "first filter"),
]


class ElfAndImage:
    """A tampered copy of both the image and its ELF, kept consistent with each other."""

    def __init__(self, image, elf_bytes):
        self.image = bytearray(image)
        self.elf_bytes = bytearray(elf_bytes)
        self.elf = elf_file.ElfFile(ARGS.elf)

    def put_word(self, address, value):
        put_word(self.image, address, value)
        for s in self.elf.sections:
            if s.allocated and s.type != 8 and s.address <= address < s.address + s.size:
                put_word(self.elf_bytes, s.offset + address - s.address, value)

    def add(self, address, delta):
        self.put_word(address, get_word(self.image, address) + delta)

    def symbol(self, name):
        return self.elf.symbol(name).value

    def move_symbol(self, name, new_value):
        """Gives the ELF's symbol another value, as a build that placed it elsewhere would."""
        table = next(s for s in self.elf.sections if s.type == elf_file.SHT_SYMTAB)
        index = next(i for i, s in enumerate(self.elf.symbols) if s.name == name and s.section_index)
        put_word(self.elf_bytes, table.offset + index * 16 + 4, new_value)


# (what is changed, change on an ElfAndImage, a text the failure report must contain)
ELF_TAMPERS = [
    ("layout_link_address", lambda t: t.add(t.symbol("image_layout_words"), 4), "word 1"),
    ("layout_bss_start", lambda t: t.add(t.symbol("image_layout_words") + 4, 4), "layout_bss_start"),
    ("layout_got_end", lambda t: t.add(t.symbol("image_layout_words") + 16, 4), "layout_got_end"),
    ("layout_stack_top", lambda t: t.add(t.symbol("image_layout_words") + 20, 8), "layout_stack_top"),
    ("layout_image_end", lambda t: t.add(t.symbol("image_layout_words") + 24, 0x200), "layout_image_end"),
    ("cache_headroom", lambda t: t.add(t.symbol("image_layout_words") + 28, 0x1000), "cache_headroom"),
    ("layout_size_word", lambda t: t.add(t.symbol("image_layout_words") + 32, 4), "layout_size_word"),
    ("handover_stack_top", lambda t: t.add(t.symbol("handover_stack_top"), 8), "handover_stack_top"),
    ("a GOT entry", lambda t: t.add(t.elf.symbol("got_start").value, 2), "GOT entry 0"),
    ("hyp_return_vectors off its 32-byte boundary",
     lambda t: t.move_symbol("hyp_return_vectors", t.symbol("hyp_return_vectors") + 4),
     "hyp_return_vectors is 32-byte aligned"),
    ("jump_to_kernel ahead of hyp_return_vectors",
     lambda t: t.move_symbol("jump_to_kernel", t.symbol("hyp_return_vectors") - 4),
     "hyp_return_vectors lies before jump_to_kernel"),
    ("a UEFI entry that is not AddressOfEntryPoint",
     lambda t: t.move_symbol("uefi_image_entry", t.symbol("uefi_image_entry") + 8), "uefi_image_entry"),
    ("a payload symbol away from the stream",
     lambda t: t.move_symbol("kernel_payload", t.symbol("kernel_payload") + 4), "kernel_payload"),
]


def failures_of(image, elf=None, kernel=None, kernel_bss=None, memory_end="heap"):
    return check_image.check(bytes(image), elf, kernel, kernel_bss, memory_end).failures


class ImageChecker(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.image = load(ARGS.image)
        cls.elf_bytes = load(ARGS.elf)
        cls.elf = elf_file.ElfFile(ARGS.elf)
        cls.kernel = bytes(load(ARGS.kernel))

    def test_the_image_as_built_keeps_every_rule(self):
        self.assertEqual([], failures_of(self.image, self.elf, self.kernel, ARGS.kernel_bss))

    def test_each_tampered_header_pe_table_or_payload_field_fails(self):
        for what, change, expected in IMAGE_TAMPERS:
            with self.subTest(what):
                image = bytearray(self.image)
                change(image)
                self.assertNotEqual(bytes(image), bytes(self.image), "the change changed nothing")
                failures = failures_of(image)
                self.assertTrue(any(expected in f for f in failures),
                                f"{what}: no failure mentions {expected!r}: {failures}")

    def test_each_tampered_layout_word_handover_word_or_got_entry_fails(self):
        for what, change, expected in ELF_TAMPERS:
            with self.subTest(what):
                tampered = ElfAndImage(self.image, self.elf_bytes)
                change(tampered)
                with tempfile.NamedTemporaryFile(suffix=".elf") as f:
                    f.write(tampered.elf_bytes)
                    f.flush()
                    failures = failures_of(tampered.image, elf_file.ElfFile(f.name))
                self.assertFalse(any("match the ELF" in f for f in failures),
                                 f"the tampered ELF and image must still agree: {failures}")
                self.assertTrue(any(expected in f for f in failures),
                                f"{what}: no failure mentions {expected!r}: {failures}")

    def test_an_image_that_is_not_its_elf_fails(self):
        image = bytearray(self.image)
        image[0x1000] ^= 1
        self.assertTrue(any("match the ELF" in f for f in failures_of(image, self.elf)))

    def test_a_different_kernel_or_bss_size_fails(self):
        recorded_bss = get_word(self.image, get_word(self.image, 0x38) + 12)
        failures = failures_of(self.image, None, self.kernel + b"\0", recorded_bss + 4)
        self.assertTrue(any("decodes to the kernel" in f for f in failures), failures)
        self.assertTrue(any("unpacked_bss_size" in f for f in failures), failures)

    def test_truncated_images_fail_without_a_crash(self):
        for size in (0, 0x40, 0x1000, len(self.image) // 2, len(self.image) - 0x200):
            with self.subTest(size=size):
                self.assertNotEqual([], failures_of(self.image[:size]))


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--image", required=True)
    parser.add_argument("--elf", required=True)
    parser.add_argument("--kernel", required=True)
    parser.add_argument("--kernel-bss", type=lambda t: int(t, 0))
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest)
