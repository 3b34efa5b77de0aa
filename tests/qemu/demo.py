#!/usr/bin/env python3
"""`make demo`: boots the demo image (the boot image carrying the test kernel) in QEMU on both
roads and shows what the kernel inside reports.

  1. Boot-loader road: QEMU's virt board loads the image with -kernel and jumps to its byte 0.
  2. UEFI road: the UEFI firmware starts the same file from a FAT disk as an EFI application
     (through the shell's startup.nsh, with a command line as load options).

When the image has not been built, the test kernel alone is booted on the first road instead,
and the demo says so. Python 3 standard library only.

  demo.py --arm-build DIR [--host-build DIR] [--no-uefi]
"""

import argparse
import os
import re
import shutil
import sys
import tempfile

sys.dont_write_bytecode = True      # it lives in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from scenario import cli, qemu_run, report  # noqa: E402

COMMAND_LINE = "console=serial0 demo=yes"
ANSI = re.compile(r"\x1b\[[0-9;=?]*[A-Za-z]|\x1b[78]")

# Report keys worth a line in the demo, with what they mean.
SHOWN = (
    ("result", "the kernel's own verdict"),
    ("entry", "where the kernel was entered"),
    ("mode", "processor mode at entry"),
    ("r0", "r0 (must be 0)"),
    ("r1", "r1: machine number"),
    ("r2", "r2: device tree address"),
    ("mmu", "MMU at entry (must be off)"),
    ("dcache", "data cache at entry (must be off)"),
    ("crc", "CRC32 over the unpacked kernel"),
    ("kernel_size", "unpacked kernel size"),
    ("dtb", "device tree at r2"),
    ("chosen.bootargs", "command line in the tree"),
    ("uefi", "UEFI records in /chosen"),
    ("uefi.mmap_entries", "final memory map entries"),
    ("fail_reason", "why the kernel failed"),
)


def banner(text):
    print()
    print(text)
    print("-" * len(text))


def show_report(rep):
    if not rep:
        print("  The kernel did not report (it was never entered, or stopped before reporting).")
        return
    for key, meaning in SHOWN:
        if key in rep:
            print(f"  {meaning:<34} {key} = {rep[key]}")


def run(argv, workdir):
    os.makedirs(workdir, exist_ok=True)
    a = cli.parser().parse_args(argv + ["--workdir", workdir])
    a.timeout = a.timeout or cli.DEFAULT_TIMEOUT.get(a.route, 30)
    cmd, _ = cli.build(a, workdir)
    return qemu_run.run(cmd, workdir, a.timeout, a.stop_on)


def console_lines(serial):
    """The firmware console without its screen control and boot chatter: what comes after the
    shell's startup.nsh countdown."""
    text = ANSI.sub("", serial.replace("\r", ""))
    marker = text.rfind("startup.nsh or any other key to continue.")
    if marker >= 0:
        text = text[marker:].split("\n", 1)[1] if "\n" in text[marker:] else ""
    lines = [line for line in text.split("\n") if line.strip()]
    cut = next((i for i, line in enumerate(lines) if line == report.BEGIN), len(lines))
    return lines[:cut]


def boot_loader_road(image, is_image, workdir):
    if is_image:
        banner("Boot-loader road: QEMU virt loads the image with -kernel and jumps to byte 0")
    else:
        banner("Boot-loader road: the test kernel ALONE (no boot image built yet)")
    outcome = run(["--image", image, "--route", "kernel"], workdir)
    show_report(report.parse_report(outcome.semihosting) or report.parse_report(outcome.serial))
    if outcome.timed_out:
        print("  QEMU did not finish in time (killed): the image halted or hung.")
    return outcome


def uefi_road(image, workdir):
    banner("UEFI road: the UEFI firmware starts the same file from a FAT disk")
    print(f"  load options: \"{os.path.basename(image)} {COMMAND_LINE}\"  (through startup.nsh; ~15 s)")
    outcome = run(["--image", image, "--route", "uefi", "--efi-options", COMMAND_LINE,
                   "--no-report"], workdir)
    lines = console_lines(outcome.serial)
    if lines:
        print("  Firmware console after the start:")
        for line in lines:
            print(f"    {line}")
    rep = report.parse_report(outcome.semihosting) or report.parse_report(outcome.serial)
    if rep:
        print("  The kernel reports:")
        show_report(rep)
    elif any("startup.nsh: application returned" in line for line in lines):
        print("  The image returned to the firmware: its UEFI entry did not hand over to the kernel.")
    else:
        show_report(rep)
    if outcome.timed_out:
        print("  QEMU did not finish in time (killed).")
    return outcome


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--arm-build", required=True)
    p.add_argument("--host-build")
    p.add_argument("--no-uefi", action="store_true")
    a = p.parse_args()
    arm = os.path.abspath(a.arm_build)
    image = os.path.join(arm, "image", "demo_image.img")
    kernel = os.path.join(arm, "tests", "kernel", "test_kernel_small.bin")
    is_image = os.path.isfile(image)
    if not is_image:
        print(f"demo: {image} does not exist yet: booting the test kernel alone instead.")
        image = kernel
        if not os.path.isfile(image):
            print(f"demo: {kernel} does not exist either: run `make arm` first.")
            return 2
    workdir = tempfile.mkdtemp(prefix="boot-demo-")
    try:
        first = boot_loader_road(image, is_image, os.path.join(workdir, "road1"))
        if is_image and not a.no_uefi:
            uefi_road(image, os.path.join(workdir, "road2"))
    except cli.UsageError as e:
        print(f"demo: {e}")
        return 2
    finally:
        shutil.rmtree(workdir, ignore_errors=True)
    print()
    return 0 if first.status == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
