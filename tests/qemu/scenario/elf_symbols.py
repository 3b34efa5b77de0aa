"""Reads one symbol's value from a 32-bit little-endian ELF file (the image's .elf)."""

import struct


class ElfError(Exception):
    pass


def symbols(path: str) -> dict:
    """Every named symbol of the file's symbol table with its value (the first of equal names)."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"\x7fELF" or data[4] != 1 or data[5] != 1:
        raise ElfError(f"{path}: not a 32-bit little-endian ELF file")
    shoff, = struct.unpack_from("<I", data, 0x20)
    shentsize, shnum = struct.unpack_from("<HH", data, 0x2e)
    sections = [struct.unpack_from("<IIIIIIIIII", data, shoff + i * shentsize) for i in range(shnum)]
    found = {}
    for sh in sections:
        if sh[1] != 2:           # SHT_SYMTAB
            continue
        sym_off, sym_size, strtab_index, entsize = sh[4], sh[5], sh[6], sh[9]
        str_off = sections[strtab_index][4]
        for i in range(sym_size // entsize):
            st_name, st_value = struct.unpack_from("<II", data, sym_off + i * entsize)
            end = data.index(b"\0", str_off + st_name)
            name = data[str_off + st_name:end].decode("ascii", "replace")
            if name and not name.startswith("$"):
                found.setdefault(name, st_value)
    return found


def symbol_value(path: str, name: str) -> int:
    try:
        return symbols(path)[name]
    except KeyError:
        raise ElfError(f"{path}: no symbol {name}") from None
