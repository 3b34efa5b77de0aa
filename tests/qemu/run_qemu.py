#!/usr/bin/env python3
"""Starts QEMU with a line built by scenario/qemu_command.py, for tests and build steps that run
QEMU directly from CMake: `run_qemu.py MACHINE [QEMU option ...]`. QEMU replaces this process,
so its output and exit status are the caller's."""

import os
import sys

sys.dont_write_bytecode = True      # it lives in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from scenario.qemu_command import qemu_command  # noqa: E402

if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: run_qemu.py MACHINE [QEMU option ...]")
    cmd = qemu_command(sys.argv[1], *sys.argv[2:])
    os.execvp(cmd[0], cmd)
