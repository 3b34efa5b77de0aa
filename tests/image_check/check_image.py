#!/usr/bin/env python3
"""Checks a built boot image against the rules of its layout: every header word, PE field,
section row, loader_info_table word, the payload's XZ properties and the size word. Every
expected value is computed from a rule (from other fields, from the file's size, from the
XZ stream's own structure or from the ELF's symbols and sections), never copied from an image.

Usage: check_image.py IMAGE [--elf ELF] [--kernel RAW_KERNEL]
                      [--kernel-bss BYTES | --kernel-bss-file FILE] [--memory-end {heap,stack}]
With --elf, also the placement rules of the start-up code, image_layout_words,
handover_stack_top, the GOT and the BSS, and that the image is the ELF's stored bytes.
Exit status 0 when every rule holds, 1 with one line per broken rule otherwise."""

import argparse
import lzma
import os
import struct
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import elf_file  # noqa: E402

HEADERS_SIZE = 0x1000          # SizeOfHeaders: code starts on the first 4 KiB boundary
SECTION_ALIGNMENT = 0x1000
FILE_ALIGNMENT = 0x200
STACK_SIZE = 0x1000
UNPACK_HEAP_SIZE = 0x10000
KERNEL_PLACEMENT_OFFSET = 0x8000
PE_HEADER_OFFSET = 0x40
DATA_DIRECTORIES = 6           # export, import, resource, exception, certificate, relocation
OPTIONAL_HEADER_FIXED = 96     # PE32 optional header without its data directories
SECTION_ROW = 40
A32_NOP = 0xe1a00000           # mov r0, r0
A32_HINT_NOP = 0xe320f000      # the ARMv6K no-op hint, used as filler behind the section table
A32_RETURN = 0xe1a0f00e        # mov pc, lr
XZ_MAGIC = b"\xfd7zXZ\x00"
XZ_FOOTER_MAGIC = b"YZ"
XZ_CHECK_CRC32 = 0x01
XZ_FILTER_ARM = 0x07
XZ_FILTER_LZMA2 = 0x21
LZMA2_DICTIONARY = 32 << 20


def align_up(value, alignment):
    return (value + alignment - 1) // alignment * alignment


def a32_branch(source, target):
    """B (always) from source to target."""
    return 0xea000000 | (((target - source - 8) >> 2) & 0xffffff)


def a32_eor_immediate(rd, rn, imm8, rotate):
    """EOR rd, rn, #(imm8 rotated right by 2 * rotate), condition always."""
    return 0xe2200000 | (rn << 16) | (rd << 12) | (rotate << 8) | imm8


def lzma2_dictionary_size(properties):
    return (2 | (properties & 1)) << (properties // 2 + 11)


def read_varint(data, pos):
    value = shift = 0
    for i in range(9):
        byte = data[pos + i]
        value |= (byte & 0x7f) << shift
        shift += 7
        if byte < 0x80:
            return value, pos + i + 1
    raise ValueError("multibyte integer longer than 9 bytes")


class Report:
    def __init__(self, name):
        self.name = name
        self.failures = []

    def expect(self, what, actual, expected):
        if actual != expected:
            self.failures.append(f"{what}: {_show(actual)}, expected {_show(expected)}")
        return actual == expected

    def require(self, what, condition, detail=""):
        if not condition:
            self.failures.append(what + (f": {detail}" if detail else ""))
        return condition


def _show(value):
    if isinstance(value, int):
        return f"{value:#x}"
    return repr(value)


class Image:
    def __init__(self, data):
        self.data = data

    def u16(self, offset):
        return struct.unpack_from("<H", self.data, offset)[0]

    def u32(self, offset):
        return struct.unpack_from("<I", self.data, offset)[0]

    def words(self, offset, count):
        return list(struct.unpack_from(f"<{count}I", self.data, offset))


class ImageChecker:
    def __init__(self, image_bytes, report, memory_end="heap"):
        self.image = Image(image_bytes)
        self.report = report
        self.memory_end = memory_end
        self.layout = {}

    # --- the first 64 bytes -------------------------------------------------------------
    def check_head_words(self):
        image, r = self.image, self.report
        size = len(image.data)
        if not r.require("file size", size >= HEADERS_SIZE + 0x200, f"only {size} bytes"):
            return False
        mz_instruction = a32_eor_immediate(5, 5, 0x4d, 0xa)  # r5 ^= 0x4d000
        r.expect("MS-DOS magic (bytes 0-1)", image.data[0:2], b"MZ")
        r.expect("header word 0x00 (eor r5, r5, #0x4d000)", image.u32(0x00), mz_instruction)
        r.expect("header word 0x04 (the same eor again)", image.u32(0x04), mz_instruction)
        for offset in range(0x08, 0x20, 4):
            r.expect(f"header word {offset:#04x} (mov r0, r0)", image.u32(offset), A32_NOP)
        r.expect("header word 0x20 (branch to boot_entry at SizeOfHeaders)", image.u32(0x20),
                 a32_branch(0x20, HEADERS_SIZE))
        r.expect("header word 0x24 image_magic", image.u32(0x24), 0x016f2818)
        r.expect("header word 0x28 header_load_address", image.u32(0x28), 0)
        r.expect("header word 0x2c header_end_offset (file size)", image.u32(0x2c), size)
        r.expect("header word 0x30 endian_marker bytes", image.data[0x30:0x34], b"\x01\x02\x03\x04")
        r.expect("header word 0x34 table_magic", image.u32(0x34), 0x45454545)
        r.expect("header word 0x3c e_lfanew", image.u32(0x3c), PE_HEADER_OFFSET)
        return True

    # --- PE32 header and section table ---------------------------------------------------
    def check_pe_header(self):
        image, r = self.image, self.report
        pe = image.u32(0x3c)
        if not r.require("PE header inside the headers", pe + 0x18 + OPTIONAL_HEADER_FIXED < HEADERS_SIZE):
            return False
        r.expect("PE signature", image.data[pe:pe + 4], b"PE\0\0")
        coff = pe + 4
        machine, sections, stamp, symbols_at, symbols, optional_size, characteristics = \
            struct.unpack_from("<HHIIIHH", image.data, coff)
        r.expect("COFF Machine (32-bit Arm as UEFI names it)", machine, 0x01c2)
        r.expect("COFF NumberOfSections", sections, 2)
        r.expect("COFF TimeDateStamp", stamp, 0)
        r.expect("COFF PointerToSymbolTable", symbols_at, 0)
        r.expect("COFF NumberOfSymbols", symbols, 0)
        r.expect("COFF SizeOfOptionalHeader", optional_size, OPTIONAL_HEADER_FIXED + 8 * DATA_DIRECTORIES)
        r.expect("COFF Characteristics (executable, no line numbers, 32-bit, no debug)",
                 characteristics, 0x0002 | 0x0004 | 0x0100 | 0x0200)

        opt = coff + 20
        f = {}
        (f["Magic"], f["MajorLinkerVersion"], f["MinorLinkerVersion"], f["SizeOfCode"],
         f["SizeOfInitializedData"], f["SizeOfUninitializedData"], f["AddressOfEntryPoint"],
         f["BaseOfCode"], f["BaseOfData"], f["ImageBase"], f["SectionAlignment"], f["FileAlignment"],
         f["MajorOperatingSystemVersion"], f["MinorOperatingSystemVersion"], f["MajorImageVersion"],
         f["MinorImageVersion"], f["MajorSubsystemVersion"], f["MinorSubsystemVersion"],
         f["Win32VersionValue"], f["SizeOfImage"], f["SizeOfHeaders"], f["CheckSum"], f["Subsystem"],
         f["DllCharacteristics"], f["SizeOfStackReserve"], f["SizeOfStackCommit"],
         f["SizeOfHeapReserve"], f["SizeOfHeapCommit"], f["LoaderFlags"],
         f["NumberOfRvaAndSizes"]) = struct.unpack_from("<HBBIIIIIIIIIHHHHHHIIIIHHIIIIII", image.data, opt)
        self.pe = f
        fixed = {"Magic": 0x10b, "MajorLinkerVersion": 2, "MinorLinkerVersion": 0x14,
                 "SizeOfUninitializedData": 0, "ImageBase": 0, "SectionAlignment": SECTION_ALIGNMENT,
                 "FileAlignment": FILE_ALIGNMENT, "MajorOperatingSystemVersion": 0,
                 "MinorOperatingSystemVersion": 0, "MajorImageVersion": 3, "MinorImageVersion": 0,
                 "MajorSubsystemVersion": 0, "MinorSubsystemVersion": 0, "Win32VersionValue": 0,
                 "SizeOfHeaders": HEADERS_SIZE, "CheckSum": 0, "Subsystem": 10,
                 "DllCharacteristics": 0, "SizeOfStackReserve": 0, "SizeOfStackCommit": 0,
                 "SizeOfHeapReserve": 0, "SizeOfHeapCommit": 0, "LoaderFlags": 0,
                 "NumberOfRvaAndSizes": DATA_DIRECTORIES}
        for name, value in fixed.items():
            r.expect(f"PE32 {name}", f[name], value)
        directories = opt + OPTIONAL_HEADER_FIXED
        r.expect("PE32 data directories (no exports, imports, relocations...)",
                 image.words(directories, 2 * DATA_DIRECTORIES), [0] * (2 * DATA_DIRECTORIES))

        table = opt + optional_size
        r.expect("section table offset (behind the optional header)", table, 0xe8)
        rows = {}
        for i, name in enumerate((b".text\0\0\0", b".data\0\0\0")):
            row = table + i * SECTION_ROW
            (raw_name, virtual_size, virtual_address, raw_size, raw_pointer, relocations, lines,
             relocation_count, line_count, characteristics) = struct.unpack_from("<8sIIIIIIHHI", image.data, row)
            label = name.rstrip(b"\0").decode()
            r.expect(f"section {i + 1} Name", raw_name, name)
            r.expect(f"section {label} relocation and line-number fields",
                     (relocations, lines, relocation_count, line_count), (0, 0, 0, 0))
            rows[label] = dict(VirtualSize=virtual_size, VirtualAddress=virtual_address,
                               SizeOfRawData=raw_size, PointerToRawData=raw_pointer,
                               Characteristics=characteristics)
        self.rows = rows
        section_table_end = table + 2 * SECTION_ROW
        r.expect("the two no-op words behind the section table",
                 image.words(section_table_end, 2), [A32_HINT_NOP, A32_HINT_NOP])
        filler = image.data[section_table_end + 8:HEADERS_SIZE]
        r.require("bytes behind the no-op words up to SizeOfHeaders are zero", filler == bytes(len(filler)),
                  f"first non-zero byte at {section_table_end + 8 + next(i for i, b in enumerate(filler) if b):#x}"
                  if any(filler) else "")
        return True

    def check_sections(self):
        """The .text and .data rows, SizeOfCode, SizeOfImage, the file's end."""
        r, f, text, data = self.report, self.pe, self.rows[".text"], self.rows[".data"]
        size = len(self.image.data)
        size_word = self.layout.get("size_word_offset")
        r.expect(".text VirtualAddress (SizeOfHeaders)", text["VirtualAddress"], HEADERS_SIZE)
        r.expect(".text PointerToRawData (= VirtualAddress)", text["PointerToRawData"], text["VirtualAddress"])
        if size_word is not None:
            r.expect(".text VirtualSize (to the size word's end, rounded up to 4 KiB)", text["VirtualSize"],
                     align_up(size_word + 4, SECTION_ALIGNMENT) - HEADERS_SIZE)
        r.expect(".text SizeOfRawData (= VirtualSize)", text["SizeOfRawData"], text["VirtualSize"])
        r.expect(".text Characteristics (code, executable, readable)", text["Characteristics"], 0x60000020)
        r.expect("PE32 SizeOfCode (.text size)", f["SizeOfCode"], text["VirtualSize"])
        r.expect("PE32 BaseOfCode (.text VirtualAddress)", f["BaseOfCode"], text["VirtualAddress"])

        data_start = text["VirtualAddress"] + text["VirtualSize"]
        r.expect(".data VirtualAddress (the end of .text)", data["VirtualAddress"], data_start)
        r.expect(".data PointerToRawData (= VirtualAddress)", data["PointerToRawData"], data_start)
        r.expect(".data SizeOfRawData (to the end of the file)", data["SizeOfRawData"], size - data_start)
        r.require(".data SizeOfRawData is whole 512-byte units", data["SizeOfRawData"] % FILE_ALIGNMENT == 0,
                  f"{data['SizeOfRawData']:#x}")
        r.require(".data SizeOfRawData holds at least one unit", data["SizeOfRawData"] > 0)
        r.expect(".data Characteristics (initialised data, readable, writable)", data["Characteristics"],
                 0xc0000040)
        r.expect("PE32 BaseOfData (.data VirtualAddress)", f["BaseOfData"], data["VirtualAddress"])
        r.expect("PE32 SizeOfInitializedData (.data VirtualSize)", f["SizeOfInitializedData"], data["VirtualSize"])
        r.expect("PE32 SizeOfImage (.data VirtualAddress + VirtualSize)", f["SizeOfImage"],
                 data["VirtualAddress"] + data["VirtualSize"])
        r.require(".data VirtualSize is whole 512-byte units", data["VirtualSize"] % FILE_ALIGNMENT == 0,
                  f"{data['VirtualSize']:#x}")
        # Without the ELF the BSS size is unknown; the memory part holds at least the stack.
        r.require(".data VirtualSize covers the stored data and the 4 KiB stack",
                  data["VirtualSize"] >= data["SizeOfRawData"] + STACK_SIZE, f"{data['VirtualSize']:#x}")
        entry = f["AddressOfEntryPoint"]
        r.require("PE32 AddressOfEntryPoint lies in .text and is word aligned (A32)",
                  text["VirtualAddress"] <= entry < data_start and entry % 4 == 0, f"{entry:#x}")
        self.layout.update(data_start=data_start, file_end=size, text_end=data_start)

    # --- loader_info_table ---------------------------------------------------------------
    def check_loader_info_table(self, kernel_bss):
        image, r = self.image, self.report
        offset = image.u32(0x38)
        text_end = self.rows[".text"]["VirtualAddress"] + self.rows[".text"]["VirtualSize"]
        if not r.require("info_table_offset points into .text, word aligned",
                         HEADERS_SIZE <= offset <= text_end - 28 and offset % 4 == 0, f"{offset:#x}"):
            return
        words = image.words(offset, 7)
        r.expect("loader_info_table info_word_count (words before the terminator)", words[0], 6)
        r.expect("loader_info_table info_table_tag", words[1], 0x5a534c4b)
        r.expect("loader_info_table kernel_placement_offset", words[4], KERNEL_PLACEMENT_OFFSET)
        r.expect("loader_info_table unpack_heap_size", words[5], UNPACK_HEAP_SIZE)
        r.expect("loader_info_table terminator", words[6], 0)
        if kernel_bss is not None:
            r.expect("loader_info_table unpacked_bss_size (the kernel's BSS)", words[3], kernel_bss)
        self.layout.update(info_table=offset, size_word_offset=words[2], kernel_bss=words[3])

    # --- kernel_payload and unpacked_size_word -------------------------------------------
    def check_payload(self, kernel):
        image, r = self.image, self.report
        data = image.data
        size_word = self.layout["size_word_offset"]
        if not r.require("size_word_offset lies inside .text behind the headers",
                         HEADERS_SIZE + 64 <= size_word <= len(data) - 4, f"{size_word:#x}"):
            return
        footer = size_word - 12
        crc, backward_size, footer_flags, footer_magic = struct.unpack_from("<IIH2s", data, footer)
        if not r.expect("XZ stream footer magic right before unpacked_size_word (at size_word_offset)",
                        footer_magic, XZ_FOOTER_MAGIC):
            return
        r.expect("XZ stream footer CRC32", crc, zlib.crc32(data[footer + 4:footer + 10]))
        index_size = (backward_size + 1) * 4
        index = footer - index_size
        if not r.require("XZ index lies inside the image", HEADERS_SIZE < index < footer):
            return
        index_bytes = data[index:footer]
        r.expect("XZ index indicator", index_bytes[0], 0)
        r.expect("XZ index CRC32", struct.unpack_from("<I", index_bytes, index_size - 4)[0],
                 zlib.crc32(index_bytes[:-4]))
        try:
            count, pos = read_varint(index_bytes, 1)
            records = []
            for _ in range(min(count, 1000)):
                unpadded, pos = read_varint(index_bytes, pos)
                uncompressed, pos = read_varint(index_bytes, pos)
                records.append((unpadded, uncompressed))
        except (ValueError, IndexError):
            r.require("XZ index records readable", False)
            return
        r.require("XZ index padding is zero", index_bytes[pos:index_size - 4] == bytes(index_size - 4 - pos))
        if not r.expect("XZ blocks in the stream", count, 1):
            return
        unpadded, uncompressed = records[0]
        block = index - align_up(unpadded, 4)
        start = block - 12
        if not r.require("XZ stream start inside .text", HEADERS_SIZE <= start, f"{start:#x}"):
            return
        r.expect("XZ stream header magic", data[start:start + 6], XZ_MAGIC)
        header_flags = data[start + 6:start + 8]
        r.expect("XZ stream header flags (check type CRC32)", header_flags, bytes([0, XZ_CHECK_CRC32]))
        r.expect("XZ stream header CRC32", struct.unpack_from("<I", data, start + 8)[0], zlib.crc32(header_flags))
        r.expect("XZ stream footer flags (same as the header's)", struct.pack("<H", footer_flags), header_flags)
        r.require("kernel_payload starts at a 4-byte-aligned offset", start % 4 == 0, f"{start:#x}")
        r.require("kernel_payload lies behind loader_info_table", start >= self.layout["info_table"] + 28,
                  f"{start:#x}")
        r.require("XZ stream length is a multiple of 4", (size_word - start) % 4 == 0)

        # The block header: two filters, ARM branch-call converter then LZMA2 with 32 MiB.
        header_size = (data[block] + 1) * 4
        header = data[block:block + header_size]
        r.expect("XZ block header CRC32", struct.unpack_from("<I", header, header_size - 4)[0],
                 zlib.crc32(header[:-4]))
        flags = header[1]
        r.expect("XZ block filter count", (flags & 3) + 1, 2)
        r.expect("XZ block header reserved flag bits", flags & 0x3c, 0)
        try:
            pos = 2
            compressed_size = uncompressed_field = None
            if flags & 0x40:
                compressed_size, pos = read_varint(header, pos)
            if flags & 0x80:
                uncompressed_field, pos = read_varint(header, pos)
            filters = []
            for _ in range((flags & 3) + 1):
                filter_id, pos = read_varint(header, pos)
                properties_size, pos = read_varint(header, pos)
                filters.append((filter_id, header[pos:pos + properties_size]))
                pos += properties_size
        except (ValueError, IndexError):
            r.require("XZ block header readable", False)
            return
        r.require("XZ block header padding is zero", header[pos:header_size - 4] == bytes(header_size - 4 - pos))
        if len(filters) == 2:
            r.expect("XZ first filter (ARM branch-call converter, no properties)", filters[0],
                     (XZ_FILTER_ARM, b""))
            r.expect("XZ second filter", filters[1][0], XZ_FILTER_LZMA2)
            lzma2_properties = filters[1][1]
            if r.expect("XZ LZMA2 properties size", len(lzma2_properties), 1):
                r.expect("XZ LZMA2 dictionary", lzma2_dictionary_size(lzma2_properties[0]), LZMA2_DICTIONARY)
        compressed = unpadded - header_size - 4  # the CRC32 check field closes the block
        if compressed_size is not None:
            r.expect("XZ block compressed size field", compressed_size, compressed)
        if uncompressed_field is not None:
            r.expect("XZ block uncompressed size field", uncompressed_field, uncompressed)
        padding_start = block + header_size + compressed
        r.require("XZ block padding is zero", data[padding_start:padding_start + (-compressed % 4)] ==
                  bytes(-compressed % 4))

        size_value = image.u32(size_word)
        r.expect("unpacked_size_word (the block's uncompressed size in the index)", size_value, uncompressed)
        try:
            unpacked = lzma.decompress(data[start:size_word], format=lzma.FORMAT_XZ)
        except lzma.LZMAError as error:
            r.require("XZ stream decodes", False, str(error))
            unpacked = None
        if unpacked is not None:
            r.expect("unpacked_size_word (the decoded length)", size_value, len(unpacked))
            if kernel is not None:
                r.require("the payload decodes to the kernel", unpacked == kernel,
                          f"{len(unpacked)} bytes decoded, kernel has {len(kernel)}")
        text_end = self.layout["text_end"]
        tail = data[size_word + 4:text_end]
        r.require("bytes behind unpacked_size_word up to the end of .text are zero", tail == bytes(len(tail)))
        self.layout.update(payload=start, payload_end=size_word + 4)


class ElfRules:
    """The rules that need the linked ELF: placement, layout words, GOT, BSS, stack."""

    def __init__(self, checker, elf, report):
        self.c = checker
        self.elf = elf
        self.r = report

    def address(self, name):
        symbol = self.elf.symbol(name)
        self.r.require(f"symbol {name} in the ELF", symbol is not None)
        return None if symbol is None else symbol.value & ~1

    def end_of(self, name):
        symbol = self.elf.symbol(name)
        return None if symbol is None else (symbol.value & ~1) + symbol.size

    def check(self):
        r, c, elf = self.r, self.c, self.elf
        image = c.image
        # The image must be the ELF's stored bytes, or nothing below says anything about it.
        for s in elf.sections:
            if s.allocated and s.data and s.type != 8:
                stored = image.data[s.address:s.address + s.size]
                r.require(f"image bytes of ELF section {s.name} match the ELF", stored == s.data)
        bss = elf.section(".bss")
        if not r.require("ELF has a .bss section", bss is not None):
            return
        file_end = c.layout["file_end"]
        bss_start, bss_end = bss.address, bss.address + bss.size
        stack_top = bss_end + STACK_SIZE
        heap_end = stack_top + UNPACK_HEAP_SIZE
        data_start = c.layout["data_start"]
        r.expect("BSS start (the end of the file)", bss_start, file_end)
        r.require("image_stack top is 8-byte aligned", stack_top % 8 == 0, f"{stack_top:#x}")
        for name, expected in (("image_stack", bss_end), ("image_stack_top", stack_top),
                               ("unpack_heap_end", heap_end)):
            symbol = elf.symbol(name)
            if symbol is not None:
                r.expect(f"{name} (BSS end + 4 KiB stack + 64 KiB heap)", symbol.value, expected)
        memory_end = heap_end if c.memory_end == "heap" else stack_top
        r.expect(f".data VirtualSize (to the {c.memory_end} end, rounded up to 512 bytes)",
                 c.rows[".data"]["VirtualSize"], align_up(memory_end - data_start, FILE_ALIGNMENT))

        # Placement of the start-up code.
        entry = self.address("boot_entry")
        r.expect("boot_entry (the first code, at SizeOfHeaders)", entry, HEADERS_SIZE)
        uefi_entry = self.address("uefi_image_entry")
        if uefi_entry is not None:
            r.expect("PE32 AddressOfEntryPoint (uefi_image_entry)", c.pe["AddressOfEntryPoint"], uefi_entry)
        r.expect("info_table_offset (loader_info_table)", c.layout["info_table"], self.address("loader_info_table"))
        r.expect("kernel_payload (the XZ stream's start)", c.layout.get("payload"), self.address("kernel_payload"))
        size_word_symbol = elf.symbol("unpacked_size_word")
        if size_word_symbol is not None:
            r.expect("size_word_offset (unpacked_size_word)", c.layout["size_word_offset"], size_word_symbol.value)
        order = ["boot_entry", "resume_point", "fixup_and_unpack", "image_layout_words",
                 "cpu_caches_enable", "cpu_cache_dispatch", "cpu_cache_ops_table", "cpu_caches_disable",
                 "cpu_caches_clean_range", "hyp_return_vectors", "jump_to_kernel",
                 "hyp_paging_off_and_jump", "enter_from_uefi_stub", "handover_stack_top",
                 "hyp_trap_vectors", "loader_info_table", "kernel_payload"]
        addresses = [(name, self.address(name)) for name in order]
        known = [(n, a) for n, a in addresses if a is not None]
        for (first, a), (second, b) in zip(known, known[1:]):
            r.require(f"{first} lies before {second}", a < b, f"{a:#x} vs {b:#x}")
        for name in ("hyp_return_vectors", "hyp_trap_vectors", "cpu_caches_disable"):
            a = dict(known).get(name)
            if a is not None:
                r.require(f"{name} is 32-byte aligned", a % 32 == 0, f"{a:#x}")
        for name in ("hyp_return_vectors", "hyp_trap_vectors"):
            symbol = elf.symbol(name)
            if symbol is not None and symbol.size:
                r.expect(f"{name} size (eight one-instruction slots)", symbol.size, 8 * 4)
        table = dict(known).get("loader_info_table")
        if table is not None:
            above = [s.name for s in elf.symbols if s.type == elf_file.STT_FUNC and s.section_index != 0
                     and (s.value & ~1) >= table]
            r.require("all code lies before loader_info_table and the read-only data", not above,
                      ", ".join(sorted(above)))
        resume = dict(known).get("resume_point")
        if resume is not None:
            below = [s.name for s in elf.symbols
                     if s.type == elf_file.STT_FUNC and s.section_index != 0
                     and (s.value & ~1) < resume and s.name != "boot_entry"
                     and (s.value & ~1) >= HEADERS_SIZE]
            r.require("only boot_entry lies below resume_point (everything after a self-copy is above)",
                      not below, ", ".join(sorted(below)))
        self.check_layout_words(bss_start, bss_end, stack_top, file_end)
        self.check_handover_word(stack_top)
        self.check_got(file_end, heap_end)

    def check_layout_words(self, bss_start, bss_end, stack_top, file_end):
        r, image = self.r, self.c.image
        words_at = self.address("image_layout_words")
        if words_at is None:
            return
        fixup_end = self.end_of("fixup_and_unpack")
        if fixup_end is not None:
            r.expect("image_layout_words directly behind fixup_and_unpack", words_at, align_up(fixup_end, 4))
        words = image.words(words_at, 9)
        got_start, got_end = self.got_range()
        resume = self.address("resume_point")
        word6 = words_at + 5 * 4
        word9 = words_at + 8 * 4
        expected = [
            ("layout_link_address (its own link address)", words_at),
            ("layout_bss_start", bss_start),
            ("layout_bss_end", bss_end),
            ("layout_got_start", got_start),
            ("layout_got_end", got_end),
            ("layout_stack_top (stack top - word 6)", (stack_top - word6) & 0xffffffff),
            ("layout_image_end (end of file - word 6)", (file_end - word6) & 0xffffffff),
            ("cache_headroom (BSS end - resume_point + 16 KiB + 1 MiB)",
             None if resume is None else (bss_end - resume + 0x4000 + 0x100000) & 0xffffffff),
            ("layout_size_word (unpacked_size_word - word 9)",
             (self.c.layout["size_word_offset"] - word9) & 0xffffffff),
        ]
        for i, ((name, value), actual) in enumerate(zip(expected, words)):
            if value is not None:
                r.expect(f"image_layout_words word {i + 1} {name}", actual, value)

    def check_handover_word(self, stack_top):
        at = self.address("handover_stack_top")
        if at is None:
            return
        handover_end = self.end_of("enter_from_uefi_stub")
        if handover_end is not None:
            self.r.expect("handover_stack_top directly behind enter_from_uefi_stub", at, align_up(handover_end, 4))
        self.r.expect("handover_stack_top (stack top - its own address)", self.c.image.u32(at),
                      (stack_top - at) & 0xffffffff)

    def got_range(self):
        got = self.elf.section(".got")
        if got is not None and got.size:
            return got.address, got.address + got.size
        start, end = self.elf.symbol("got_start"), self.elf.symbol("got_end")
        if start is None or end is None:
            return None, None
        return start.value, end.value

    def check_got(self, file_end, heap_end):
        r, image = self.r, self.c.image
        start, end = self.got_range()
        if not r.require("the ELF shows where the GOT is (.got or got_start/got_end)", start is not None):
            return
        data_start = self.c.layout["data_start"]
        r.expect("GOT start (the start of .data)", start, data_start)
        r.require("GOT lies below the end of the file (a self-copy takes it along)", end <= file_end)
        targets = {}
        for s in self.elf.symbols:
            if s.section_index != 0 and s.name and not s.name.startswith("$"):
                targets.setdefault(s.value & ~1, s.name)
        for entry in range(start, end, 4):
            value = image.u32(entry)
            r.require(f"GOT entry {(entry - start) // 4} ({value:#x}) holds the link address of a symbol "
                      "inside the image", value in targets and value < heap_end)
        # Everything stored behind the GOT and the data up to the file's end is zero fill.
        used_end = max([end] + [(s.value + s.size) for s in self.elf.symbols
                                if s.type == elf_file.STT_OBJECT and data_start <= s.value < file_end])
        r.expect(".data SizeOfRawData (GOT and data rounded up to 512 bytes)",
                 self.c.rows[".data"]["SizeOfRawData"], align_up(used_end - data_start, FILE_ALIGNMENT))
        tail = image.data[used_end:file_end]
        r.require("bytes behind the stored data up to the end of the file are zero", tail == bytes(len(tail)))


def check(image_bytes, elf=None, kernel=None, kernel_bss=None, memory_end="heap", name="image"):
    report = Report(name)
    checker = ImageChecker(image_bytes, report, memory_end)
    try:
        if checker.check_head_words() and checker.check_pe_header():
            checker.check_loader_info_table(kernel_bss)
            checker.check_sections()
            if "size_word_offset" in checker.layout:
                checker.check_payload(kernel)
            if elf is not None:
                ElfRules(checker, elf, report).check()
    except (struct.error, IndexError, ValueError, elf_file.ElfError) as error:
        # A field pointed outside the file: the rules behind it cannot be checked.
        report.require("the image's structure is readable", False, str(error))
    return report


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("image")
    parser.add_argument("--elf", help="the linked ELF of the image, for the placement rules")
    parser.add_argument("--kernel", help="the raw kernel that the payload must decode to")
    parser.add_argument("--kernel-bss", type=lambda t: int(t, 0), help="the kernel's BSS size")
    parser.add_argument("--kernel-bss-file",
                        help="text file with the kernel's BSS size; a kernel without one has none")
    parser.add_argument("--memory-end", choices=("heap", "stack"), default="heap",
                        help="what the memory part of .data must reach: the unpack heap's end "
                             "(so that a UEFI loader reserves it) or the stack top")
    args = parser.parse_args(argv)
    try:
        with open(args.image, "rb") as f:
            image = f.read()
        elf = elf_file.ElfFile(args.elf) if args.elf else None
        if args.kernel_bss is None and args.kernel_bss_file:
            if os.path.exists(args.kernel_bss_file):
                with open(args.kernel_bss_file) as f:
                    args.kernel_bss = int(f.read().strip(), 0)
            else:
                args.kernel_bss = 0
        kernel = None
        if args.kernel:
            with open(args.kernel, "rb") as f:
                kernel = f.read()
    except (OSError, elf_file.ElfError) as error:
        print(f"check_image: {error}", file=sys.stderr)
        return 2
    report = check(image, elf, kernel, args.kernel_bss, args.memory_end, args.image)
    for failure in report.failures:
        print(f"check_image: {args.image}: {failure}")
    if report.failures:
        print(f"check_image: {args.image}: FAILED")
        return 1
    print(f"check_image: {args.image}: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
