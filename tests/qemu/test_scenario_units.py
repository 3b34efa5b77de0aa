"""Unit tests of the scenario runner's pieces (report parsing, expectations, ELF symbols, disks,
the shim's parameter block). Run: python3 -m unittest test_scenario_units (from tests/qemu), with
ARM_BUILD_DIR set for the tests that read files of the Arm build."""

import os
import re
import subprocess
import tempfile
import unittest

from scenario import cli, disks, elf_symbols, qemu_command, qemu_run, report, shim_block

HERE = os.path.dirname(os.path.abspath(__file__))
ARM_BUILD = os.environ.get("ARM_BUILD_DIR", "")


class ParseReport(unittest.TestCase):
    def test_reads_the_lines_between_the_markers_and_ignores_noise(self):
        text = ("U-Boot 2023.01\r\nfoo=bar\r\n\ntest_kernel=begin\r\nr0=0x00000000\r\n"
                "chosen.kavro,uefi-mmap-size=0x00000120\r\nnot a line\r\nresult=pass\r\nx=1\n")
        self.assertEqual(report.parse_report(text), {
            "r0": "0x00000000", "chosen.kavro,uefi-mmap-size": "0x00000120", "result": "pass"})

    def test_no_marker_is_no_report(self):
        self.assertIsNone(report.parse_report("r0=0x0\nresult=pass\n"))

    def test_a_report_cut_short_is_kept_without_result(self):
        self.assertEqual(report.parse_report("test_kernel=begin\nr0=0x0\n"), {"r0": "0x0"})

    def test_the_last_complete_report_wins(self):
        text = "test_kernel=begin\nr1=1\nresult=fail\ntest_kernel=begin\nr1=2\nresult=pass\n"
        self.assertEqual(report.parse_report(text), {"r1": "2", "result": "pass"})


class Expectations(unittest.TestCase):
    REPORT = {"entry": "0x40008000", "mode": "hyp", "chosen.bootargs": "console=serial0 quiet",
              "r2": "0x4c000000"}
    NAMES = {"ram_base": 0x40000000, "new_tree": 0x4c000000}

    def test_table(self):
        rows = [  # expectation, holds
            ("entry=0x40008000", True),
            ("entry=1073774592", True),            # numbers compare as numbers
            ("entry={ram_base+0x8000}", True),
            ("entry={ram_base+0x10000}", False),
            ("r2={new_tree}", True),
            ("entry={entry - ram_base + 0x40000000}", True),   # report values are names too
            ("mode=svc", False),
            ("mode!=svc", True),
            ("mode!=hyp", False),
            ("chosen.bootargs~console=\\S+ quiet", True),
            ("chosen.bootargs~quiet", False),       # the regex must match the whole value
            ("!dtb", True),
            ("!mode", False),
            ("dtb=ok", False),                       # a missing key fails
            ("dtb!=ok", False),
        ]
        names = dict(report.report_names(self.REPORT), **self.NAMES)
        for expectation, holds in rows:
            with self.subTest(expectation):
                why = report.check(expectation, self.REPORT, names)
                self.assertEqual(why is None, holds, why)

    def test_malformed_expectations_and_expressions_are_usage_errors(self):
        for bad in ("mode", "!mode=svc", "=x", "entry={unknown+1}", "entry={__import__('os')}",
                    "entry={ram_base.real}", "entry={(1).__class__}"):
            with self.subTest(bad):
                with self.assertRaises(ValueError):
                    report.check(bad, self.REPORT, self.NAMES)

    def test_expressions_are_32_bit(self):
        self.assertEqual(report.substitute("{~0}", {}), "0xffffffff")
        self.assertEqual(report.substitute("{ram_base - 0x1000}", {"ram_base": 0}), "0xfffff000")


def outcome(status=0, timed_out=False, stopped=False, semihosting="", serial=""):
    return qemu_run.Outcome(status, timed_out, stopped, serial, semihosting, "", 1.0)


class Judge(unittest.TestCase):
    PASS = "test_kernel=begin\nmode=svc\nresult=pass\n"

    def args(self, *extra):
        return cli.parser().parse_args(["--image", "x"] + list(extra))

    def test_table(self):
        rows = [  # runner arguments, outcome, expected failure texts (empty: passes)
            ((), outcome(semihosting=self.PASS), []),
            ((), outcome(serial=self.PASS), []),     # the serial line serves when semihosting is silent
            ((), outcome(semihosting="test_kernel=begin\nresult=fail\n", status=1),
             ["QEMU exit status 1", "result='fail'"]),
            (("--expect-exit", "1", "--expect", "result=fail"),
             outcome(semihosting="test_kernel=begin\nresult=fail\n", status=1), []),
            ((), outcome(status=None, timed_out=True), ["no end within", "no test kernel report"]),
            (("--expect-hang", "--no-report"), outcome(status=None, timed_out=True), []),
            (("--expect-hang", "--no-report"), outcome(status=0), ["expected a hang"]),
            (("--no-report", "--expect-text", "hello"), outcome(serial="hello world"), []),
            (("--no-report", "--expect-text", "bye"), outcome(serial="hello"), ["text not seen"]),
            (("--no-report", "--no-text", "Synchronous Exception"),
             outcome(serial="Synchronous Exception at 0x0"), ["text seen but must not be"]),
            (("--no-report", "--stop-on", "hello"), outcome(status=None, stopped=True, serial="hello"), []),
        ]
        for argv, run, expected in rows:
            with self.subTest(argv=argv, run=run):
                a = self.args(*argv)
                a.timeout = 30
                failures, _ = cli.judge(a, run, {})
                self.assertEqual(len(failures), len(expected), failures)
                for failure, text in zip(failures, expected):
                    self.assertIn(text, failure)


class BuildCommand(unittest.TestCase):
    """The QEMU command lines the routes make (QEMU runs only to dump a board's tree)."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name
        self.image = os.path.join(self.dir, "boot.img")
        with open(self.image, "wb") as f:
            f.write(b"\0" * 0x3000)
        self.shim = os.path.join(self.dir, "shim.bin")
        with open(self.shim, "wb") as f:
            f.write(b"\0" * 0x600)

    def tearDown(self):
        self.tmp.cleanup()

    def build(self, *argv):
        a = cli.parser().parse_args(["--image", self.image, "--shim", self.shim,
                                     "--workdir", self.dir] + list(argv))
        return cli.build(a, self.dir)

    def test_kernel_route_per_board(self):
        rows = [  # arguments, -M value, load address
            ((), "virt", 0x40010000),
            (("--hyp",), "virt,virtualization=on", 0x40010000),
            (("--machine", "vexpress-a15", "--hyp"), "vexpress-a15,secure=off,virtualization=on",
             0x80010000),
            (("--machine", "collie"), "collie", 0xc0010000),
        ]
        for argv, machine, load in rows:
            with self.subTest(argv):
                cmd, names = self.build(*argv)
                self.assertEqual(cmd[cmd.index("-M") + 1], machine)
                self.assertEqual(cmd[cmd.index("-nic") + 1], "none")
                self.assertEqual(cmd[cmd.index("-kernel") + 1], self.image)
                self.assertEqual(names["load_addr"], load)
        cmd, _ = self.build("--machine", "collie")
        self.assertEqual(cmd[cmd.index("-m") + 1], "512")      # the only size collie takes

    def test_usage_errors(self):
        rows = [
            ("--machine", "versatilepb", "--hyp"),
            ("--machine", "vexpress-a15", "--route", "shim", "--shim-mode", "svc"),
            ("--route", "shim"),                                   # no start mode
            ("--route", "shim", "--shim-mode", "uefi-a-mmu-off"),  # no ELF beside the image
            ("--route", "shim", "--shim-mode", "svc", "--load-addr", "0x40008000"),  # QEMU's tree
            ("--route", "shim", "--shim-mode", "svc", "--r2", "0", "--load-addr", "0x4fdff000"),
            ("--machine", "nonesuch"),
            ("--route", "uboot-efi", "--shell-before", "initrd rd.img"),
            ("--route", "uefi", "--efi-removable", "--second-boot-shell", "dmpstore X"),
        ]
        for argv in rows:
            with self.subTest(argv):
                with self.assertRaises((cli.UsageError, ValueError)):
                    self.build(*argv)

    def test_shim_route_places_image_shim_block_and_board_tree(self):
        cmd, names = self.build("--route", "shim", "--shim-mode", "usr", "--r1", "0x183")
        loaders = [c for c in cmd if c.startswith("loader,")]
        self.assertIn(f"loader,file={self.image},addr=0x40400000,force-raw=on", loaders)
        self.assertIn(f"loader,file={self.shim},addr=0x4fe00000,force-raw=on", loaders)
        self.assertIn(f"loader,file={self.dir}/shim_params.bin,addr=0x4fe03000,force-raw=on", loaders)
        self.assertIn(f"loader,file={self.dir}/board.dtb,addr=0x48000000,force-raw=on", loaders)
        self.assertEqual(loaders[-1], "loader,addr=0x4fe00000,cpu-num=0")
        self.assertEqual((names["r1"], names["r2"], names["board_tree"]), (0x183, 0x48000000, 0x48000000))
        with open(os.path.join(self.dir, "shim_params.bin"), "rb") as f:
            block = f.read()
        self.assertEqual(int.from_bytes(block[4:8], "little"), shim_block.MODES["usr"])

    def test_uefi_route_uses_a_fresh_variable_store_and_startup_script(self):
        cmd, _ = self.build("--route", "uefi", "--efi-options", "initrd=a quiet")
        flashes = [c for c in cmd if c.startswith("if=pflash")]
        self.assertIn("readonly=on", flashes[0])
        self.assertTrue(flashes[1].endswith(f"file={self.dir}/vars.fd"))
        with open(os.path.join(self.dir, "vars.fd"), "rb") as copy, open(cli.UEFI_VARS, "rb") as orig:
            self.assertEqual(copy.read(), orig.read())
        part = f"{self.dir}/disk.img@@{disks.PARTITION_START * disks.SECTOR}"
        script = subprocess.run(["mtype", "-i", part, "::/startup.nsh"], capture_output=True,
                                check=True, text=True).stdout
        self.assertIn("boot.img initrd=a quiet", script)

    def test_shell_lines_before_the_application_and_a_second_boot_without_it(self):
        cmd, _ = self.build("--route", "uefi", "--efi-options", "quiet",
                            "--shell-before", "initrd rd.img", "--shell-before", "setvar X =00",
                            "--second-boot-shell", "dmpstore X", "--qemu-arg=-device",
                            "--qemu-arg=ramfb")
        part = f"{self.dir}/disk.img@@{disks.PARTITION_START * disks.SECTOR}"

        def script():
            return subprocess.run(["mtype", "-i", part, "::/startup.nsh"], capture_output=True,
                                  check=True, text=True).stdout
        self.assertIn("fs0:\ninitrd rd.img\nsetvar X =00\nboot.img quiet\n", script())
        self.assertNotIn("dmpstore", script())
        # The first boot changed its variable store; the second must start from that one.
        with open(os.path.join(self.dir, "vars.fd"), "r+b") as f:
            f.write(b"changed by the first boot")
        a = cli.parser().parse_args(["--image", self.image, "--route", "uefi",
                                     "--second-boot-shell", "dmpstore X"])
        second = cli.second_boot_command(a, cmd, self.dir)
        self.assertEqual(len(second), len(cmd))
        self.assertEqual(second[-2:], ["-device", "ramfb"])
        with open(os.path.join(self.dir, "vars.fd"), "rb") as f:
            self.assertTrue(f.read().startswith(b"changed by the first boot"))
        self.assertIn("fs0:\ndmpstore X\nreset -s", script())
        self.assertNotIn("boot.img", script())


class ShimBlock(unittest.TestCase):
    def test_layout_matches_the_shims_include_file(self):
        with open(os.path.join(HERE, "..", "shim", "shim_params.inc")) as f:
            equ = dict((m.group(1), int(m.group(2), 0)) for m in
                       re.finditer(r"^\.equ\s+(\w+),\s*(0x[0-9a-fA-F]+|\d+)", f.read(), re.M))
        self.assertEqual(equ["SHIM_PARAMS_OFFSET"], shim_block.PARAMS_OFFSET)
        self.assertEqual(equ["SHIM_MAGIC"], shim_block.MAGIC)
        for mode, number in shim_block.MODES.items():
            self.assertEqual(equ["MODE_" + mode.upper().replace("-", "_")], number)
        block = shim_block.pack("uefi-b", 0x40400000, 0xffffffff, 0x48000000, entry_offset=0x1234,
                                kernel_dest=0x40c08000, new_tree=0x4c000000, new_tree_size=0x100,
                                hyp_dirty=True)
        self.assertEqual(len(block), equ["P_SIZE"])

        def word(name):
            return int.from_bytes(block[equ[name]:equ[name] + 4], "little")
        self.assertEqual(word("P_MODE"), equ["MODE_UEFI_B"])
        self.assertEqual(word("P_IMAGE"), 0x40400000)
        self.assertEqual(word("P_R2"), 0x48000000)
        self.assertEqual(word("P_ENTRY_OFFSET"), 0x1234)
        self.assertEqual(word("P_KERNEL_DEST"), 0x40c08000)
        self.assertEqual(word("P_NEW_TREE_SIZE"), 0x100)
        self.assertEqual(word("P_FLAGS"), equ["FLAG_HYP_DIRTY"])
        self.assertEqual(word("P_VPIDR"), shim_block.DIRTY_HYP["vpidr"])
        self.assertEqual(word("P_HSCTLR_OR"), shim_block.DIRTY_HYP["hsctlr_or"])
        self.assertEqual(word("P_HDCR"), shim_block.DIRTY_HYP["hdcr"])
        self.assertEqual(word("P_SCTLR_SET"), shim_block.DIRTY_HYP["sctlr_set"])
        self.assertEqual(word("P_ICH_HCR"), shim_block.DIRTY_HYP["ich_hcr"])


class Disks(unittest.TestCase):
    def test_files_land_in_the_fat_partition_behind_the_mbr(self):
        with tempfile.TemporaryDirectory() as tmp:
            src = os.path.join(tmp, "kernel.img")
            with open(src, "wb") as f:
                f.write(bytes(range(256)) * 64)
            disk = os.path.join(tmp, "disk.img")
            disks.make_fat_disk(disk, [(src, "EFI/BOOT/BOOTARM.EFI"),
                                       (disks.extlinux_conf("kernel.img", "quiet"),
                                        "extlinux/extlinux.conf")])
            with open(disk, "rb") as f:
                mbr = f.read(512)
            self.assertEqual(mbr[510:], b"\x55\xaa")
            self.assertEqual(int.from_bytes(mbr[0x1c6:0x1ca], "little"), disks.PARTITION_START)
            part = f"{disk}@@{disks.PARTITION_START * disks.SECTOR}"
            copied = subprocess.run(["mtype", "-i", part, "::/EFI/BOOT/BOOTARM.EFI"],
                                    capture_output=True, check=True).stdout
            self.assertEqual(copied, bytes(range(256)) * 64)
            conf = subprocess.run(["mtype", "-i", part, "::/extlinux/extlinux.conf"],
                                  capture_output=True, check=True, text=True).stdout
            self.assertIn("kernel /kernel.img", conf)
            self.assertIn("append quiet", conf)

    def test_startup_script_passes_the_options_and_powers_off(self):
        script = disks.startup_nsh("boot.img", "initrd=a.img quiet").decode()
        self.assertIn("boot.img initrd=a.img quiet\r\n", script)
        self.assertTrue(script.rstrip().endswith("reset -s"))


class QemuCommandLines(unittest.TestCase):
    """Every QEMU line begins in scenario/qemu_command.py, which says -nic none (a NIC's option
    ROM comes from a package the tests do not install)."""
    SOURCE = os.path.dirname(os.path.dirname(HERE))
    # The only files that may name the QEMU program, and why.
    NAMING_THE_PROGRAM = {"tests/qemu/scenario/qemu_command.py": "the helper itself",
                          "scripts/install-deps": "the package of the same name"}

    def test_the_helper_puts_nic_none_on_every_line(self):
        cmd = qemu_command.qemu_command("collie", "-kernel", "k.elf")
        self.assertEqual(cmd, [qemu_command.PROGRAM, "-M", "collie", "-nic", "none", "-kernel", "k.elf"])
        self.assertEqual(qemu_command.qemu_command("virt", program="/opt/q")[:5],
                         ["/opt/q", "-M", "virt", "-nic", "none"])

    def test_no_other_file_starts_qemu_itself(self):
        program = qemu_command.PROGRAM.encode()
        offenders = []
        for folder, subfolders, files in os.walk(self.SOURCE):
            relative = os.path.relpath(folder, self.SOURCE)
            subfolders[:] = [d for d in subfolders if not d.startswith(".") and
                             not (relative == "." and d == "build") and d != "__pycache__"]
            for name in files:
                path = os.path.join(folder, name)
                rel = os.path.relpath(path, self.SOURCE)
                with open(path, "rb") as f:
                    if program in f.read() and rel not in self.NAMING_THE_PROGRAM:
                        offenders.append(rel)
        self.assertEqual(offenders, [], "build the QEMU line with scenario/qemu_command.py "
                         "(or tests/qemu/run_qemu.py from CMake)")


@unittest.skipUnless(ARM_BUILD and os.path.isfile(os.path.join(ARM_BUILD, "tests/shim/shim.elf")),
                     "needs ARM_BUILD_DIR with the shim built")
class ElfSymbols(unittest.TestCase):
    def test_reads_symbols_of_an_arm_elf(self):
        path = os.path.join(ARM_BUILD, "tests/shim/shim.elf")
        symbols = elf_symbols.symbols(path)
        self.assertEqual(symbols["shim_start"], 0)
        self.assertGreater(elf_symbols.symbol_value(path, "monitor_call"), 0)
        with self.assertRaises(elf_symbols.ElfError):
            elf_symbols.symbol_value(path, "no_such_symbol")

    def test_rejects_other_files(self):
        with self.assertRaises(elf_symbols.ElfError):
            elf_symbols.symbols(os.path.join(ARM_BUILD, "tests/shim/shim.bin"))


if __name__ == "__main__":
    unittest.main()
