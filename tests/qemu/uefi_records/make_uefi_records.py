#!/usr/bin/env python3
"""Writes the records that the UEFI road leaves for the kernel, for shim scenarios that call the
hand-over entry directly: a system table (without configuration tables) and a final memory map
that describes it as runtime data, and a device tree source whose "/chosen" points at them (the
tree is compiled with dtc by the caller).

  make_uefi_records.py OUTDIR [--unpatched]

--unpatched leaves kavro,uefi-mmap-start at its placeholder of eight 0xff bytes, as a tree looks
before the exit from boot services patches it."""

import argparse
import os
import struct

SYSTEM_TABLE = 0x4d000000
MEMORY_MAP = 0x4d001000
DESCRIPTOR_SIZE = 48            # what the firmware here reports; the fields take 40
LOADER_DATA, RUNTIME_DATA, CONVENTIONAL = 2, 6, 7
RUNTIME = 1 << 63
# Memory the scenario's shim start uses: kernel area at 0x40c00000, new tree at 0x4c000000,
# the system table and this map at 0x4d000000.
DESCRIPTORS = ((CONVENTIONAL, 0x40000000, 0x0c00, 0),
               (LOADER_DATA, 0x40c00000, 0x1000, 0),
               (LOADER_DATA, 0x4c000000, 0x0200, 0),
               (RUNTIME_DATA, SYSTEM_TABLE, 0x0002, RUNTIME))


def main():
    p = argparse.ArgumentParser()
    p.add_argument("outdir")
    p.add_argument("--unpatched", action="store_true")
    a = p.parse_args()
    os.makedirs(a.outdir, exist_ok=True)
    with open(os.path.join(a.outdir, "system_table.bin"), "wb") as f:
        # Header, then the 32-bit fields up to NumberOfTableEntries 0 and ConfigurationTable 0.
        f.write(b"IBI SYST" + struct.pack("<IIII", 0x00020046, 72, 0, 0) + bytes(48))
    with open(os.path.join(a.outdir, "memory_map.bin"), "wb") as f:
        for kind, start, pages, attribute in DESCRIPTORS:
            f.write(struct.pack("<IIQQQQ", kind, 0, start, start, pages, attribute)
                    .ljust(DESCRIPTOR_SIZE, b"\0"))
    start = "<0xffffffff 0xffffffff>" if a.unpatched else f"<0 0x{MEMORY_MAP:08x}>"
    name = "tree_unpatched.dts" if a.unpatched else "tree.dts"
    with open(os.path.join(a.outdir, name), "w") as f:
        f.write(f"""/dts-v1/;
/ {{
    #address-cells = <2>;
    #size-cells = <2>;
    memory@40000000 {{ device_type = "memory"; reg = <0 0x40000000 0 0x10000000>; }};
    pl011@9000000 {{ compatible = "arm,pl011", "arm,primecell"; reg = <0 0x09000000 0 0x1000>; }};
    chosen {{
        bootargs = "console=serial0 from=uefi";
        kavro,uefi-system-table = <0 0x{SYSTEM_TABLE:08x}>;
        kavro,uefi-mmap-start = {start};
        kavro,uefi-mmap-size = <0x{len(DESCRIPTORS) * DESCRIPTOR_SIZE:x}>;
        kavro,uefi-mmap-desc-size = <0x{DESCRIPTOR_SIZE:x}>;
        kavro,uefi-mmap-desc-ver = <1>;
    }};
}};
""")


if __name__ == "__main__":
    main()
