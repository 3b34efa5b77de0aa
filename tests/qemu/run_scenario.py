#!/usr/bin/env python3
"""Boots one QEMU scenario, captures what the guest reports and checks it.

A scenario is one QEMU run: a route (how the file under test gets started), a board, and the
expectations on the `key=value` report of the test kernel (or on plain text that firmware, an
EFI application or the image printed). Each scenario is one CTest test (see add_qemu_scenario
in tests/qemu/CMakeLists.txt). Python 3 standard library only.

Usage:
  run_scenario.py --name NAME --image FILE [options]

Routes (--route):
  kernel          qemu -kernel FILE (QEMU's own loader). Default.
  shim            tests/shim: the image is placed with -device loader at --load-addr and the shim
                  (loaded at --shim-addr with its parameter block) starts it in --shim-mode.
  uboot-extlinux  U-Boot (-bios u-boot.bin on virt) boots FILE as a raw image from an MBR+FAT
                  disk through /extlinux/extlinux.conf.
  uboot-efi       U-Boot runs FILE as an EFI application: /EFI/BOOT/BOOTARM.EFI on the disk.
  uefi            The UEFI firmware (AAVMF32_CODE.fd, fresh copy of AAVMF32_VARS.fd per run)
                  starts FILE from a FAT disk: through startup.nsh with --efi-options as load
                  options, or with --efi-removable as \\EFI\\BOOT\\BOOTARM.EFI (no shell, no
                  options).

Board and memory:
  --machine M     virt (default), vexpress-a15, vexpress-a9, versatilepb, realview-eb, collie, ...
  --hyp           HYP-mode start: virt,virtualization=on or vexpress-a15,secure=off,virtualization=on.
  --cpu C         -cpu value (e.g. "arm926,midr=0x41069265"); default: QEMU's default for M.
  --memory MIB    -m value (default: what the board takes; virt 256, collie only 512).

Shim route (only with --route shim; the shim runs on virt only):
  --shim-mode     svc | hyp | usr | uefi-a-mmu-off | uefi-a-mmu-on | uefi-b | uefi-c
                  svc/hyp/usr: jump to byte 0 of the image in that mode with r0 = 0, r1, r2
                  (usr: the shim answers SVC 0x123456 with r0 = 0x17 by returning to the caller
                  in supervisor mode, and passes every other semihosting call on to QEMU; QEMU
                  does not take user-mode semihosting calls itself without userspace=on, which
                  the runner never sets, and does not implement 0x17 at all).
                  uefi-*: call enter_from_uefi_stub(kernel_destination, new_tree, new_tree_size)
                  in firmware state A with the MMU off or on (identity map, caches on), B (HYP,
                  HYP MMU on) or C (HYP, HYP MMU off). uefi-b and uefi-c imply --hyp. The offset
                  of enter_from_uefi_stub comes from FILE's ELF (same path, suffix .elf).
  --load-addr A   where the image is placed (default 0x40400000).
  --r1 V --r2 V   registers at the jump. Defaults: 0xffffffff, and a copy of the board's own tree
                  (dumped by QEMU) placed at RAM start + 0x8000000 (name board_tree), as QEMU's
                  -kernel loader places it. (QEMU also keeps its tree at 0x40000000, where a kernel
                  at RAM start + 0x8000 would land inside its 1 MiB.)
  --hyp-dirty     before a HYP start, set HVBAR, HCR, HSTR, HCPTR, HDCR, VPIDR, VMPIDR, HSCTLR,
                  SCTLR (and ICC_HSRE, ICH_HCR with a GICv3) to non-reset values
                  (scenario/shim_block.py) so that the image must set them.
  --kernel-dest A kernel_destination for uefi-* (default load-addr rounded down to 2 MiB + 8 MiB
                  + 0x8000).
  --new-tree F    tree file for uefi-* (default: the board's own tree); placed at
                  --new-tree-addr (default 0x4c000000), its totalsize passed as new_tree_size.
  --shim-addr A   where the shim and its parameter block go (default 0x4fe00000; needs 256 MiB).

Trees and extra files:
  --dtb F         -dtb F (QEMU rewrites the memory nodes).
  --load F@A      also place file F at address A unchanged (-device loader,force-raw=on); repeatable.

Disk routes (uboot-*, uefi):
  --disk-file SRC[:DEST]  put SRC on the FAT disk (DEST default: its basename in the root).
  --efi-options TEXT      the rest of the startup.nsh line after the application's path.
  --efi-removable         uefi route: boot \\EFI\\BOOT\\BOOTARM.EFI with no shell.
  --shell-before LINE     uefi route: a UEFI shell line that startup.nsh runs on fs0: before
                          the application (e.g. "initrd rd.img", "setvar NAME -guid G -nv -bs
                          -rt =HEX"); repeatable, in order.
  --second-boot-shell LINE  uefi route: after the first run has ended, boot the firmware once more
                          on the variable store that run left, with a startup.nsh of these lines
                          alone (e.g. "dmpstore NAME -guid G"), then power off; repeatable. Its
                          serial text is appended behind "----- second boot -----" and the
                          --expect-text/--no-text checks see both boots; the report and the exit
                          status are the first boot's.
  --extlinux-append TEXT  "append" line of extlinux.conf (kernel command line).

Expectations (all must hold; repeatable):
  --expect KEY=VALUE      the report has KEY with VALUE. Values that both read as integers compare
                          as numbers (0x40008000 == 1073774592). VALUE may contain {EXPR}: a Python
                          integer expression over the scenario's values (ram_base, load_addr,
                          kernel_dest, new_tree, new_tree_size, shim_addr, board_tree, r1, r2) and the
                          report's own integer values (keys with . , # @ + - spelled _),
                          and, when FILE has an ELF beside it (same path, suffix .elf), its
                          symbols as elf_<name> (link addresses; the image is linked at 0);
                          e.g. --expect "entry={ram_base+0x8000}" or --expect "r2={new_tree}".
  --expect KEY!=VALUE     KEY present with another value.
  --expect KEY~REGEX      KEY present and REGEX matches its whole value.
  --expect '!KEY'         KEY absent.
  --expect-text TEXT      TEXT appears in the captured output (serial + semihosting).
  --no-text TEXT          TEXT does not appear.
  --expect-exit N         QEMU's exit status (default 0: the test kernel's SYS_EXIT after
                          result=pass). With --expect-text and no report expected, use
                          --no-report.
  --no-report             no test-kernel report is required (e.g. an EFI application's run).
  --expect-hang           the run must hit --timeout (e.g. a halt loop); QEMU is then killed and
                          the other expectations are checked against what was captured.
  --stop-on TEXT          end the run (kill QEMU) as soon as TEXT appears; counts as a clean end.

Run control:
  --timeout S     hard time-out (default 30; U-Boot 40, UEFI 60); the whole QEMU process group is
                  killed. On the firmware routes a run in which the firmware never got as far as
                  the disk is made once more (host load, not the file under test).
  --workdir DIR   scratch directory (default: a fresh temporary one, removed unless --keep).
  --keep          keep the scratch directory and print its path.
  --qemu-arg ARG  one more QEMU argument; repeatable.
  --print-command print the QEMU command line and stop (no run).
  --verbose       echo the captured output even when the scenario passes.

The test kernel's report: lines `key=value` between `test_kernel=begin` and `result=pass|fail`
(tests/kernel/README-style comment in tests/kernel/report.cpp). Semihosting output goes to its
own capture file (-semihosting-config chardev), the serial line to another; the report is taken
from semihosting when it has one, else from the serial line.

Exit status: 0 when every expectation holds, 1 when one fails (the reasons and the captured output
are printed), 2 on a usage error or a missing file.
"""

if __name__ == "__main__":
    import sys
    sys.dont_write_bytecode = True      # the runner lives in the source tree
    from scenario.cli import main
    sys.exit(main(sys.argv[1:]))
