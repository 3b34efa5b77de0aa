"""Disk images for the firmware routes: one FAT partition behind an MBR."""

import os
import struct
import subprocess

SECTOR = 512
PARTITION_START = 2048          # sectors (1 MiB), as partitioning tools place it
FAT_LBA_TYPE = 0x0c


def _run(*cmd):
    done = subprocess.run(cmd, capture_output=True, text=True)
    if done.returncode != 0:
        raise RuntimeError(f"{' '.join(cmd)} failed: {done.stderr.strip()}")


def mbr(partition_sectors: int) -> bytes:
    """A master boot record with one partition from PARTITION_START over partition_sectors.
    CHS fields hold the 'use LBA' values 0xfe/0xff/0xff."""
    entry = struct.pack("<B3sB3sII", 0x80, b"\xfe\xff\xff", FAT_LBA_TYPE, b"\xfe\xff\xff",
                        PARTITION_START, partition_sectors)
    record = bytearray(SECTOR)
    record[0x1b8:0x1bc] = struct.pack("<I", 0x5ca1ab1e)     # disk signature
    record[0x1be:0x1ce] = entry
    record[0x1fe:0x200] = b"\x55\xaa"
    return bytes(record)


def make_fat_disk(path: str, files, size_mib: int = 0):
    """Writes a disk image to path holding files, a list of (source path or bytes, destination
    path on the disk with '/' separators). Folders are made as needed."""
    payload = sum(len(src) if isinstance(src, bytes) else os.path.getsize(src) for src, _ in files)
    size_mib = max(size_mib, 40, 2 * payload // (1 << 20) + 8)
    part = path + ".fat"
    if os.path.exists(part):
        os.unlink(part)
    _run("mkfs.fat", "-C", "-F", "32", "-n", "BOOTTEST", part, str(size_mib * 1024))
    folders = set()
    for src, dest in files:
        parts = dest.strip("/").split("/")[:-1]
        for i in range(1, len(parts) + 1):
            folders.add("/".join(parts[:i]))
    for folder in sorted(folders, key=lambda f: f.count("/")):
        _run("mmd", "-i", part, "::/" + folder)
    for i, (src, dest) in enumerate(files):
        if isinstance(src, bytes):
            tmp = f"{path}.file{i}"
            with open(tmp, "wb") as f:
                f.write(src)
            src = tmp
        _run("mcopy", "-i", part, "-o", src, "::/" + dest.strip("/"))
    part_bytes = os.path.getsize(part)
    with open(path, "wb") as disk, open(part, "rb") as fat:
        disk.write(mbr(part_bytes // SECTOR))
        disk.seek(PARTITION_START * SECTOR)
        while chunk := fat.read(1 << 20):
            disk.write(chunk)
    os.unlink(part)


def startup_nsh(app_path: str | None, options: str = "", before=()) -> bytes:
    """A shell script that runs the shell lines `before` on fs0:, then starts app_path with
    options (no application when app_path is None), then powers off. The firmware's shell looks
    for it on every file system."""
    lines = ["@echo -off", "fs0:"] + list(before)
    if app_path is not None:
        lines += [f"{app_path} {options}".rstrip(), 'echo "startup.nsh: application returned"']
    lines.append("reset -s")
    return "".join(line + "\r\n" for line in lines).encode()


def extlinux_conf(image_name: str, append: str) -> bytes:
    text = f"default image\nprompt 0\ntimeout 1\nlabel image\n  kernel /{image_name}\n"
    if append:
        text += f"  append {append}\n"
    return text.encode()
