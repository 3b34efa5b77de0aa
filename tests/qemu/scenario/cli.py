"""Command line of run_scenario.py: builds the QEMU command for a route, runs it, checks it."""

import argparse
import dataclasses
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

from . import boards, disks, elf_symbols, qemu_run, report, shim_block
from .qemu_command import qemu_command

UBOOT = "/usr/lib/u-boot/qemu_arm/u-boot.bin"
UEFI_CODE = "/usr/share/AAVMF/AAVMF32_CODE.fd"
UEFI_VARS = "/usr/share/AAVMF/AAVMF32_VARS.fd"
ROUTES = ("kernel", "shim", "uboot-extlinux", "uboot-efi", "uefi")
DEFAULT_TIMEOUT = {"uefi": 60, "uboot-extlinux": 40, "uboot-efi": 40}
# Text by which each firmware shows that it has got as far as booting from the disk.
FIRMWARE_AT_DISK = {"uefi": "BdsDxe: ", "uboot-extlinux": "Scanning virtio",
                    "uboot-efi": "Scanning virtio"}
QEMU_TREE = 0x40000000          # where virt puts its own tree when it loads no kernel itself
SHIM_FOOTPRINT = 0x10000        # code, parameter block, page tables and stack
SHIM_TREE_OFFSET = 0x08000000   # RAM start + this: the board's tree for shim starts (as -kernel)


class UsageError(Exception):
    pass


def number(text: str) -> int:
    try:
        return int(text, 0)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a number: {text!r}") from None


def parser():
    p = argparse.ArgumentParser(prog="run_scenario.py", description="Runs one QEMU scenario.")
    p.add_argument("--name", default="scenario")
    p.add_argument("--image", required=True)
    p.add_argument("--route", choices=ROUTES, default="kernel")
    p.add_argument("--machine", default="virt")
    p.add_argument("--hyp", action="store_true")
    p.add_argument("--cpu")
    p.add_argument("--memory", type=int, help="MiB (default: what the board takes)")
    p.add_argument("--shim-mode", choices=sorted(shim_block.MODES))
    p.add_argument("--shim", help="the shim binary (default: next to the image's Arm build)")
    p.add_argument("--shim-addr", type=number, default=0x4fe00000)
    p.add_argument("--load-addr", type=number)
    p.add_argument("--r1", type=number)
    p.add_argument("--r2", type=number)
    p.add_argument("--hyp-dirty", action="store_true")
    p.add_argument("--kernel-dest", type=number)
    p.add_argument("--new-tree")
    p.add_argument("--new-tree-addr", type=number, default=0x4c000000)
    p.add_argument("--dtb")
    p.add_argument("--load", action="append", default=[], metavar="FILE@ADDR")
    p.add_argument("--disk-file", action="append", default=[], metavar="SRC[:DEST]")
    p.add_argument("--efi-options", default="")
    p.add_argument("--efi-removable", action="store_true")
    p.add_argument("--shell-before", action="append", default=[], metavar="LINE")
    p.add_argument("--second-boot-shell", action="append", default=[], metavar="LINE")
    p.add_argument("--extlinux-append", default="")
    p.add_argument("--expect", action="append", default=[])
    p.add_argument("--expect-text", action="append", default=[])
    p.add_argument("--no-text", action="append", default=[])
    p.add_argument("--expect-exit", type=int, default=0)
    p.add_argument("--no-report", action="store_true")
    p.add_argument("--expect-hang", action="store_true")
    p.add_argument("--stop-on")
    p.add_argument("--timeout", type=float)
    p.add_argument("--workdir")
    p.add_argument("--keep", action="store_true")
    p.add_argument("--qemu-arg", action="append", default=[])
    p.add_argument("--uboot", default=UBOOT)
    p.add_argument("--uefi-code", default=UEFI_CODE)
    p.add_argument("--uefi-vars", default=UEFI_VARS)
    p.add_argument("--print-command", action="store_true")
    p.add_argument("--verbose", action="store_true")
    return p


def need_file(path, what):
    if not path or not os.path.isfile(path):
        raise UsageError(f"{what} not found: {path}")
    return path


def tree_totalsize(path):
    with open(path, "rb") as f:
        head = f.read(8)
    magic, size = struct.unpack(">II", head)
    if magic != 0xd00dfeed:
        raise UsageError(f"{path} is no flattened device tree")
    return size


def loader(path, addr):
    return ["-device", f"loader,file={path},addr=0x{addr:x},force-raw=on"]


def dump_board_tree(a, board, workdir):
    """The tree QEMU makes for this board, dumped to a file. QEMU puts its own copy at the RAM
    start, where a kernel placed at RAM start + 0x8000 lands inside its 1 MiB; shim starts pass
    this copy at RAM start + 128 MiB instead, as QEMU's own loader would."""
    path = os.path.join(workdir, "board.dtb")
    cmd = machine_args(a, board) + ["-machine", f"dumpdtb={path}"]
    done = subprocess.run(cmd, capture_output=True, text=True, timeout=30)
    if done.returncode != 0 or not os.path.isfile(path):
        raise UsageError(f"could not dump the board's tree: {done.stderr.strip()}")
    return path


def machine_args(a, board):
    machine = a.machine
    if a.hyp:
        # QEMU's own loader starts in HYP mode only where no secure world is modelled.
        hyp_options = {"virt": ",virtualization=on", "vexpress-a15": ",secure=off,virtualization=on"}
        if a.machine not in hyp_options:
            raise UsageError("--hyp needs --machine virt or vexpress-a15")
        machine += hyp_options[a.machine]
    args = qemu_command(machine, "-m", str(a.memory or board.memory_mib),
                        "-display", "none", "-monitor", "none", "-no-reboot")
    if a.cpu:
        args += ["-cpu", a.cpu]
    elif a.machine == "virt":
        args += ["-cpu", "cortex-a15"]
    return args


def build(a, workdir):
    """Returns (QEMU command, expression names of the scenario)."""
    board = boards.board(a.machine)
    need_file(a.image, "image")
    names = {"ram_base": board.ram_base, "shim_addr": a.shim_addr}
    elf = os.path.splitext(a.image)[0] + ".elf"
    if os.path.isfile(elf):
        names.update({"elf_" + k: v for k, v in elf_symbols.symbols(elf).items()
                      if k.isidentifier()})
    if a.route == "shim" and a.shim_mode in shim_block.HYP_MODES:
        a.hyp = True
    if a.route in ("shim", "uboot-extlinux", "uboot-efi", "uefi") and a.machine != "virt":
        raise UsageError(f"route {a.route} runs on --machine virt only")
    if (a.shell_before or a.second_boot_shell) and (a.route != "uefi" or a.efi_removable):
        raise UsageError("--shell-before and --second-boot-shell need the UEFI shell "
                         "(--route uefi without --efi-removable)")
    cmd = machine_args(a, board) + qemu_run.capture_args(workdir)

    if a.dtb:
        cmd += ["-dtb", need_file(a.dtb, "tree")]
    for item in a.load:
        path, _, addr = item.rpartition("@")
        cmd += loader(need_file(path, "file to load"), number(addr))

    if a.route == "kernel":
        cmd += ["-kernel", a.image]
        names["load_addr"] = board.ram_base + 0x10000
    elif a.route == "shim":
        cmd += shim_args(a, board, names)
    elif a.route in ("uboot-extlinux", "uboot-efi"):
        cmd += ["-bios", need_file(a.uboot, "U-Boot")] + disk_args(a, workdir)
    else:
        cmd += uefi_args(a, workdir)
    # Without a kernel of its own to load, virt keeps its tree in the first MiB of RAM.
    check_placements(cmd, [(QEMU_TREE, QEMU_TREE + 0x100000, "QEMU's own tree"),
                           (a.shim_addr, a.shim_addr + SHIM_FOOTPRINT, "the shim with its tables")]
                     if a.route == "shim" else [])
    return cmd + a.qemu_arg, names


def check_placements(cmd, reserved):
    """Files placed with -device loader must not overlap (QEMU refuses, with a message that hides
    which scenario value is wrong)."""
    placed = list(reserved)
    inside_shim = [r for r in reserved if "shim" in r[2]]
    for arg in cmd:
        m = re.fullmatch(r"loader,file=(.*),addr=(0x[0-9a-f]+),force-raw=on", arg)
        if m and not any(lo <= int(m.group(2), 16) < hi for lo, hi, _ in inside_shim):
            start = int(m.group(2), 16)
            placed.append((start, start + os.path.getsize(m.group(1)), m.group(1)))
    placed.sort()
    for (s1, e1, f1), (s2, e2, f2) in zip(placed, placed[1:]):
        if s2 < e1:
            raise UsageError(f"{os.path.basename(f1)} at 0x{s1:x}-0x{e1:x} overlaps "
                             f"{os.path.basename(f2)} at 0x{s2:x}")


def shim_args(a, board, names):
    if not a.shim_mode:
        raise UsageError("--route shim needs --shim-mode")
    shim = a.shim or os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(a.image))),
                                  "shim", "shim.bin")
    need_file(shim, "shim (build tests/shim in the Arm build)")
    load_addr = a.load_addr if a.load_addr is not None else 0x40400000
    r1 = a.r1 if a.r1 is not None else 0xffffffff
    entry_offset = kernel_dest = new_tree = new_tree_size = 0
    args = []
    handover = a.shim_mode.startswith("uefi-")
    names["board_tree"] = board.ram_base + SHIM_TREE_OFFSET
    if a.r2 is not None or handover:
        r2 = a.r2 or 0
    else:
        r2 = board.ram_base + SHIM_TREE_OFFSET
        args += loader(dump_board_tree(a, board, a.workdir), r2)
    if handover:
        elf = os.path.splitext(a.image)[0] + ".elf"
        try:
            entry_offset = elf_symbols.symbol_value(need_file(elf, "image ELF"), "enter_from_uefi_stub")
        except elf_symbols.ElfError as e:
            raise UsageError(str(e)) from None
        entry_offset &= ~1
        kernel_dest = (a.kernel_dest if a.kernel_dest is not None
                       else (load_addr & ~0x1fffff) + 0x800000 + 0x8000)
        tree_file = a.new_tree or dump_board_tree(a, board, a.workdir)
        new_tree = a.new_tree_addr
        new_tree_size = tree_totalsize(need_file(tree_file, "new tree"))
        args += loader(tree_file, new_tree)
        r1, r2 = 0xffffffff, new_tree
    block = shim_block.pack(a.shim_mode, load_addr, r1, r2, entry_offset, kernel_dest, new_tree,
                            new_tree_size, a.hyp_dirty)
    block_path = os.path.join(a.workdir, "shim_params.bin")
    with open(block_path, "wb") as f:
        f.write(block)
    names.update(load_addr=load_addr, r1=r1, r2=r2, kernel_dest=kernel_dest, new_tree=new_tree,
                 new_tree_size=new_tree_size, entry_offset=entry_offset)
    args += loader(a.image, load_addr)
    args += loader(shim, a.shim_addr) + loader(block_path, a.shim_addr + shim_block.PARAMS_OFFSET)
    args += ["-device", f"loader,addr=0x{a.shim_addr:x},cpu-num=0"]
    return args


def disk_files(a):
    files = []
    for item in a.disk_file:
        src, _, dest = item.partition(":")
        files.append((need_file(src, "disk file"), dest or os.path.basename(src)))
    return files


def disk_args(a, workdir, second_boot=False):
    files = disk_files(a)
    name = os.path.basename(a.image)
    if a.route == "uboot-extlinux":
        files += [(a.image, name), (disks.extlinux_conf(name, a.extlinux_append),
                                    "extlinux/extlinux.conf")]
    elif a.route == "uboot-efi" or a.efi_removable:
        files.append((a.image, "EFI/BOOT/BOOTARM.EFI"))
    elif second_boot:
        files += [(a.image, name), (disks.startup_nsh(None, before=a.second_boot_shell),
                                    "startup.nsh")]
    else:
        files += [(a.image, name),
                  (disks.startup_nsh(name, a.efi_options, a.shell_before), "startup.nsh")]
    path = os.path.join(workdir, "disk.img")
    disks.make_fat_disk(path, files)
    return ["-drive", f"if=none,id=disk,format=raw,file={path}",
            "-device", "virtio-blk-device,drive=disk"]


def uefi_args(a, workdir, second_boot=False):
    """A fresh copy of the variable store, or for the second boot the one the first boot left."""
    vars_copy = os.path.join(workdir, "vars.fd")
    if not second_boot:
        shutil.copyfile(need_file(a.uefi_vars, "UEFI variable store"), vars_copy)
    return (["-drive", f"if=pflash,format=raw,readonly=on,file={need_file(a.uefi_code, 'UEFI firmware')}",
             "-drive", f"if=pflash,format=raw,file={vars_copy}"] + disk_args(a, workdir, second_boot))


def second_boot_command(a, cmd, workdir):
    """The first boot's command with the disk and flash arguments replaced by those of the
    second boot: same variable store, a startup.nsh of --second-boot-shell lines only."""
    first = uefi_args(a, workdir, second_boot=True)
    start = next(i for i, arg in enumerate(cmd) if arg.startswith("if=pflash")) - 1
    return cmd[:start] + first + cmd[start + len(first):]


def judge(a, outcome, names):
    """Returns the list of failed expectations (empty: the scenario passed)."""
    failures = []
    if outcome.timed_out and not a.expect_hang:
        failures.append(f"no end within {a.timeout:.0f} s (killed)")
    if a.expect_hang and not outcome.timed_out:
        failures.append(f"expected a hang, but the run ended (status {outcome.status})")
    if not (outcome.timed_out or outcome.stopped_on_text) and outcome.status != a.expect_exit:
        failures.append(f"QEMU exit status {outcome.status}, expected {a.expect_exit}")
    rep = report.parse_report(outcome.semihosting) or report.parse_report(outcome.serial)
    if not a.no_report:
        if rep is None:
            failures.append("no test kernel report (no 'test_kernel=begin' line)")
            rep = {}
        elif not any(e.startswith("result") for e in a.expect):
            a.expect.insert(0, "result=pass")
    rep = rep or {}
    all_names = dict(report.report_names(rep))
    all_names.update(names)
    for e in a.expect:
        try:
            why = report.check(e, rep, all_names)
        except ValueError as err:
            raise UsageError(str(err)) from None
        if why:
            failures.append(why)
    text = outcome.everything
    failures += [f"text not seen: {t!r}" for t in a.expect_text if t not in text]
    failures += [f"text seen but must not be: {t!r}" for t in a.no_text if t in text]
    return failures, rep


def show(outcome):
    for title, text in (("serial", outcome.serial), ("semihosting", outcome.semihosting),
                        ("qemu", outcome.qemu_output)):
        if text.strip():
            print(f"----- {title} -----")
            print(text.rstrip())


SECOND_BOOT_MARK = "\n----- second boot -----\n"


def run_firmware(a, cmd, rebuild):
    """One run; on the firmware routes repeated once when the firmware itself never reached the
    disk. rebuild() gives the command again (fresh files for the repeat)."""
    outcome = qemu_run.run(cmd, a.workdir, a.timeout, a.stop_on)
    marker = FIRMWARE_AT_DISK.get(a.route)
    if outcome.timed_out and not a.expect_hang and marker and marker not in outcome.serial:
        # The firmware itself never reached the disk (seen under heavy host load): that says
        # nothing about the file under test, so the run is made once more.
        print(f"scenario {a.name}: the firmware did not reach the disk in {a.timeout:.0f} s; "
              "running it once more", flush=True)
        outcome = qemu_run.run(rebuild(), a.workdir, a.timeout, a.stop_on)
    return outcome


def run_second_boot(a, cmd, first):
    """Boots the firmware again on the variable store the first boot left, running only the
    --second-boot-shell lines. Returns the first outcome with the second boot's text appended,
    and the failures of the second boot itself."""
    second_cmd = second_boot_command(a, cmd, a.workdir)
    print(f"scenario {a.name}: second boot: {' '.join(second_cmd)}", flush=True)
    stop_on, a.stop_on = a.stop_on, None
    try:
        second = run_firmware(a, second_cmd, lambda: second_boot_command(a, cmd, a.workdir))
    finally:
        a.stop_on = stop_on
    failures = [f"second boot: no end within {a.timeout:.0f} s (killed)"] if second.timed_out else []
    combined = dataclasses.replace(
        first, serial=first.serial + SECOND_BOOT_MARK + second.serial,
        qemu_output=first.qemu_output + SECOND_BOOT_MARK + second.qemu_output,
        seconds=first.seconds + second.seconds)
    return combined, failures


def main(argv):
    a = parser().parse_args(argv)
    if a.timeout is None:
        a.timeout = DEFAULT_TIMEOUT.get(a.route, 30)
    own_dir = a.workdir is None
    a.workdir = a.workdir or tempfile.mkdtemp(prefix=f"qemu-{a.name}-")
    os.makedirs(a.workdir, exist_ok=True)
    try:
        cmd, names = build(a, a.workdir)
        if a.print_command:
            print(" ".join(cmd))
            return 0
        print(f"scenario {a.name}: {' '.join(cmd)}", flush=True)
        outcome = run_firmware(a, cmd, lambda: build(a, a.workdir)[0])
        second_failures = []
        if a.second_boot_shell:
            outcome, second_failures = run_second_boot(a, cmd, outcome)
        failures, rep = judge(a, outcome, names)
        failures += second_failures
    except (UsageError, ValueError, RuntimeError, OSError, subprocess.SubprocessError) as e:
        print(f"scenario {a.name}: {e}", file=sys.stderr)
        return 2
    finally:
        if own_dir and not a.keep:
            shutil.rmtree(a.workdir, ignore_errors=True)
    if failures or a.verbose:
        show(outcome)
    if a.keep:
        print(f"scenario {a.name}: files kept in {a.workdir}")
    if failures:
        print(f"scenario {a.name}: FAILED after {outcome.seconds:.1f} s")
        for f in failures:
            print(f"  - {f}")
        return 1
    print(f"scenario {a.name}: passed in {outcome.seconds:.1f} s")
    return 0
