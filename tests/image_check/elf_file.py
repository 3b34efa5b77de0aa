"""A small reader for 32-bit little-endian Arm ELF files: sections, symbols, relocations and
the source file of each address range (from the DWARF address ranges). Standard library only."""

import struct

SHT_SYMTAB = 2
SHT_REL = 9
SHF_ALLOC = 0x2
SHF_EXECINSTR = 0x4
STT_OBJECT = 1
STT_FUNC = 2
STT_FILE = 4


class ElfError(Exception):
    pass


class Section:
    def __init__(self, index, name, fields, data):
        (self.name_offset, self.type, self.flags, self.address, self.offset, self.size,
         self.link, self.info, self.alignment, self.entry_size) = fields
        self.index = index
        self.name = name
        self.data = data

    @property
    def allocated(self):
        return bool(self.flags & SHF_ALLOC)

    @property
    def executable(self):
        return bool(self.flags & SHF_EXECINSTR)


class Symbol:
    def __init__(self, name, value, size, info, section_index):
        self.name = name
        self.value = value
        self.size = size
        self.type = info & 0xf
        self.binding = info >> 4
        self.section_index = section_index

    def __repr__(self):
        return f"Symbol({self.name!r}, {self.value:#x}, {self.size})"


class Relocation:
    def __init__(self, offset, kind, symbol, target_section):
        self.offset = offset
        self.kind = kind
        self.symbol = symbol
        self.target_section = target_section


class ElfFile:
    def __init__(self, path):
        with open(path, "rb") as f:
            self.raw = f.read()
        raw = self.raw
        if raw[:4] != b"\x7fELF":
            raise ElfError(f"{path}: not an ELF file")
        if raw[4] != 1 or raw[5] != 1:
            raise ElfError(f"{path}: not a 32-bit little-endian ELF file")
        (self.type, self.machine, _, self.entry, _, shoff, self.flags, _, _, _, shentsize,
         shnum, shstrndx) = struct.unpack_from("<HHIIIIIHHHHHH", raw, 16)
        if self.machine != 40:
            raise ElfError(f"{path}: not an Arm ELF file (machine {self.machine})")
        headers = [struct.unpack_from("<IIIIIIIIII", raw, shoff + i * shentsize) for i in range(shnum)]
        names = headers[shstrndx]
        name_table = raw[names[4]:names[4] + names[5]]
        self.sections = []
        for index, fields in enumerate(headers):
            name = _c_string(name_table, fields[0])
            data = b"" if fields[1] == 8 else raw[fields[4]:fields[4] + fields[5]]  # 8: NOBITS
            self.sections.append(Section(index, name, fields, data))
        self.symbols = self._read_symbols()
        self._source_ranges = None

    def section(self, name):
        for s in self.sections:
            if s.name == name:
                return s
        return None

    def _read_symbols(self):
        table = next((s for s in self.sections if s.type == SHT_SYMTAB), None)
        if table is None:
            return []
        strings = self.sections[table.link].data
        symbols = []
        for offset in range(0, len(table.data), 16):
            name, value, size, info, _, shndx = struct.unpack_from("<IIIBBH", table.data, offset)
            symbols.append(Symbol(_c_string(strings, name), value, size, info, shndx))
        return symbols

    def symbol(self, name):
        """The defined symbol of that name, or None."""
        found = [s for s in self.symbols if s.name == name and s.section_index != 0]
        return found[0] if found else None

    def relocations(self):
        """Relocations kept by the linker's --emit-relocs for allocated sections."""
        result = []
        for rel in self.sections:
            if rel.type != SHT_REL:
                continue
            target = self.sections[rel.info]
            if not target.allocated:
                continue
            for offset in range(0, len(rel.data), 8):
                where, info = struct.unpack_from("<II", rel.data, offset)
                symbol = self.symbols[info >> 8] if info >> 8 < len(self.symbols) else None
                result.append(Relocation(where, info & 0xff, symbol, target))
        return result

    def read_word(self, address):
        for s in self.sections:
            if s.allocated and s.data and s.address <= address < s.address + s.size:
                return struct.unpack_from("<I", s.data, address - s.address)[0]
        raise ElfError(f"no stored byte at {address:#x}")

    def source_of(self, address):
        """Source file path (compile directory joined with the unit's name) of the compile unit
        whose address ranges hold address, or None when the debug ranges do not cover it."""
        if self._source_ranges is None:
            self._source_ranges = _dwarf_source_ranges(self)
        for start, end, source in self._source_ranges:
            if start <= address < end:
                return source
        return None

    def has_debug_ranges(self):
        return self.section(".debug_aranges") is not None


def _c_string(table, offset):
    end = table.find(b"\0", offset)
    return table[offset:end if end >= 0 else len(table)].decode("utf-8", "replace")


def _uleb(data, pos):
    value = shift = 0
    while True:
        byte = data[pos]
        pos += 1
        value |= (byte & 0x7f) << shift
        shift += 7
        if byte < 0x80:
            return value, pos


def _sleb(data, pos):
    value = shift = 0
    while True:
        byte = data[pos]
        pos += 1
        value |= (byte & 0x7f) << shift
        shift += 7
        if byte < 0x80:
            if byte & 0x40:
                value -= 1 << shift
            return value, pos


# Byte widths of the fixed-size DWARF attribute forms (32-bit DWARF, 4-byte addresses).
_FIXED_FORMS = {0x01: 4, 0x05: 2, 0x06: 4, 0x07: 8, 0x0b: 1, 0x0c: 1, 0x0e: 4, 0x10: 4, 0x11: 1,
                0x12: 2, 0x13: 4, 0x14: 8, 0x17: 4, 0x19: 0, 0x1c: 4, 0x1d: 4, 0x1e: 16, 0x1f: 4,
                0x20: 8, 0x21: 0, 0x24: 8, 0x25: 1, 0x26: 2, 0x27: 3, 0x28: 4, 0x29: 1, 0x2a: 2,
                0x2b: 3, 0x2c: 4}
_ULEB_FORMS = {0x0f, 0x15, 0x1a, 0x1b, 0x22, 0x23}
DW_AT_name = 0x03
DW_AT_comp_dir = 0x1b


def _unit_names(elf, unit_offset):
    """DW_AT_name and DW_AT_comp_dir of the compile unit at unit_offset in .debug_info."""
    info = elf.section(".debug_info").data
    abbrev = elf.section(".debug_abbrev").data
    strings = elf.section(".debug_str")
    line_strings = elf.section(".debug_line_str")
    version = struct.unpack_from("<H", info, unit_offset + 4)[0]
    if version >= 5:
        abbrev_offset = struct.unpack_from("<I", info, unit_offset + 8)[0]
        pos = unit_offset + 12
    else:
        abbrev_offset = struct.unpack_from("<I", info, unit_offset + 6)[0]
        pos = unit_offset + 11
    code, pos = _uleb(info, pos)

    # Find the abbreviation of the unit's first entry.
    a = abbrev_offset
    while True:
        this_code, a = _uleb(abbrev, a)
        if this_code == 0:
            raise ElfError(f"abbreviation {code} not found")
        _, a = _uleb(abbrev, a)
        a += 1  # children flag
        attributes = []
        while True:
            attribute, a = _uleb(abbrev, a)
            form, a = _uleb(abbrev, a)
            if form == 0x21:
                _, a = _sleb(abbrev, a)
            if attribute == 0 and form == 0:
                break
            attributes.append((attribute, form))
        if this_code == code:
            break

    names = {}
    for attribute, form in attributes:
        while form == 0x16:  # indirect
            form, pos = _uleb(info, pos)
        value = None
        if form == 0x08:
            end = info.index(b"\0", pos)
            value = info[pos:end].decode("utf-8", "replace")
            pos = end + 1
        elif form == 0x0e and strings is not None:
            value = _c_string(strings.data, struct.unpack_from("<I", info, pos)[0])
            pos += 4
        elif form == 0x1f and line_strings is not None:
            value = _c_string(line_strings.data, struct.unpack_from("<I", info, pos)[0])
            pos += 4
        elif form in _FIXED_FORMS:
            pos += _FIXED_FORMS[form]
        elif form in _ULEB_FORMS:
            _, pos = _uleb(info, pos)
        elif form == 0x0d:
            _, pos = _sleb(info, pos)
        elif form in (0x09, 0x18):
            length, pos = _uleb(info, pos)
            pos += length
        elif form == 0x0a:
            pos += 1 + info[pos]
        elif form == 0x03:
            pos += 2 + struct.unpack_from("<H", info, pos)[0]
        elif form == 0x04:
            pos += 4 + struct.unpack_from("<I", info, pos)[0]
        else:
            raise ElfError(f"unknown DWARF form {form:#x}")
        if attribute in (DW_AT_name, DW_AT_comp_dir) and value is not None:
            names[attribute] = value
    return names.get(DW_AT_name, ""), names.get(DW_AT_comp_dir, "")


def _dwarf_source_ranges(elf):
    aranges = elf.section(".debug_aranges")
    if aranges is None or elf.section(".debug_info") is None:
        return []
    data = aranges.data
    result = []
    pos = 0
    while pos + 12 <= len(data):
        length, version, unit_offset, address_size, _ = struct.unpack_from("<IHIBB", data, pos)
        end = pos + 4 + length
        if address_size != 4:
            raise ElfError("address ranges with addresses that are not 4 bytes")
        name, directory = _unit_names(elf, unit_offset)
        source = name if name.startswith("/") or not directory else directory.rstrip("/") + "/" + name
        entry = pos + 16  # the tuples are aligned to twice the address size
        while entry + 8 <= end:
            start, size = struct.unpack_from("<II", data, entry)
            entry += 8
            if start == 0 and size == 0:
                break
            result.append((start, start + size, source))
        pos = end
    return result
