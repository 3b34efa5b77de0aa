"""What the runner takes from an image's own layout, read from the image file: the words that
it carries for outside loaders (header word 0x38 points at loader_info_table) and the PE32
header's SizeOfImage, which covers everything the image writes behind itself (BSS, stack and
unpack heap)."""

import collections
import struct

TABLE_MAGIC = 0x45454545
INFO_TABLE_TAG = 0x5a534c4b

Layout = collections.namedtuple("Layout", "kernel_placement_offset size_of_image")


class LayoutError(Exception):
    pass


def read(path: str) -> Layout:
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 0x40:
        raise LayoutError(f"{path}: too short for a boot image")
    table_magic, table_offset, pe_offset = struct.unpack_from("<III", data, 0x34)
    if table_magic != TABLE_MAGIC or table_offset + 28 > len(data):
        raise LayoutError(f"{path}: no loader_info_table (header words 0x34 and 0x38)")
    count, tag, _, _, placement, _, _ = struct.unpack_from("<7I", data, table_offset)
    if count != 6 or tag != INFO_TABLE_TAG:
        raise LayoutError(f"{path}: loader_info_table at 0x{table_offset:x} has no valid tag")
    size_of_image_at = pe_offset + 24 + 56   # PE signature, COFF header, then the optional header
    if data[pe_offset:pe_offset + 4] != b"PE\0\0" or size_of_image_at + 4 > len(data):
        raise LayoutError(f"{path}: no PE header at 0x{pe_offset:x}")
    size_of_image, = struct.unpack_from("<I", data, size_of_image_at)
    return Layout(placement, size_of_image)
