"""The shim's parameter block (layout in tests/shim/shim_params.inc; keep the two in step)."""

import struct

PARAMS_OFFSET = 0x3000
MAGIC = 0x4d494853

MODES = {"svc": 0, "hyp": 1, "usr": 2, "uefi-a-mmu-off": 3, "uefi-a-mmu-on": 4,
         "uefi-b": 5, "uefi-c": 6}
HYP_MODES = {"hyp", "uefi-b", "uefi-c"}
FLAG_HYP_DIRTY = 1

# Values that differ from what QEMU leaves at a HYP start and from what the image must set, and
# that do not break the start-up code when the image does its work: FMO|IMO in HCR, a trap of
# CP15 c15 in HSTR, traps of CP10/CP11 in HCPTR, TPM|TPMCR and 3 counters for PL1 and PL0 in
# HDCR, made-up identification values, caches "on" in HSCTLR; in SCTLR the CP15 barriers off
# (CP15BEN) and ITD, SED, WXN, UWXN on; traps of the lower modes' GIC registers in ICH_HCR
# (TC, TALL0, TALL1).
DIRTY_HYP = dict(hvbar=0, hcr=0x00000018, hstr=0x00008000, hcptr=0x00000c00, hdcr=0x00000063,
                 vpidr=0x41ffc0f0, vmpidr=0x80000f0f, hsctlr_or=0x00001004,
                 sctlr_clear=0x00000020, sctlr_set=0x00180180, ich_hcr=0x00001c00)


def pack(mode: str, image: int, r1: int, r2: int, entry_offset: int = 0, kernel_dest: int = 0,
         new_tree: int = 0, new_tree_size: int = 0, hyp_dirty: bool = False) -> bytes:
    d = DIRTY_HYP
    return struct.pack("<21I", MAGIC, MODES[mode], image, r1 & 0xffffffff, r2 & 0xffffffff,
                       entry_offset, kernel_dest, new_tree, new_tree_size,
                       FLAG_HYP_DIRTY if hyp_dirty else 0, d["hvbar"], d["hcr"], d["hstr"],
                       d["hcptr"], d["hdcr"], d["vpidr"], d["vmpidr"], d["hsctlr_or"],
                       d["sctlr_clear"], d["sctlr_set"], d["ich_hcr"])
