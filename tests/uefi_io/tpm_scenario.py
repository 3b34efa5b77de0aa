#!/usr/bin/env python3
"""Runs a QEMU scenario with a TPM 2.0: starts Debian's swtpm on a fresh state in a scratch
folder, hands QEMU the TIS device that talks to it, runs tests/qemu/run_scenario.py with the
given options, and stops that swtpm again (by its own process id) however the run ended. It
ends with its QEMU's connection too, unless the scenario has a second firmware boot, which must
find the same TPM. swtpm also ends when QEMU shuts the machine down in order (the shell's
"reset -s"), so only a first boot that ends in the test kernel's semihosting exit leaves the TPM
to a second boot; after a first boot that fails, the second reports that it found no TPM.

Usage: tpm_scenario.py [run_scenario.py options]   (add_qemu_scenario's QEMU_RUNNER)
"""
import os
import signal
import subprocess
import sys
import tempfile
import time


def main(argv):
    runner = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "qemu",
                          "run_scenario.py")
    options = argv
    second_boot = any(o.startswith("--second-boot-shell") for o in options)
    end_with_connection = [] if second_boot else ["--terminate"]
    with tempfile.TemporaryDirectory(prefix="uefi_io_tpm_") as state:
        subprocess.run(["swtpm_setup", "--tpm2", "--tpmstate", state, "--createek"],
                       check=True, capture_output=True)
        socket = os.path.join(state, "sock")
        pid_file = os.path.join(state, "pid")
        subprocess.run(["swtpm", "socket", "--tpm2", "--tpmstate", f"dir={state}",
                        "--ctrl", f"type=unixio,path={socket}", "--pid", f"file={pid_file}",
                        "--daemon"] + end_with_connection, check=True)
        for _ in range(100):
            if os.path.exists(socket) and os.path.exists(pid_file):
                break
            time.sleep(0.05)
        try:
            tpm_args = ["-chardev", f"socket,id=tpmchar,path={socket}",
                        "-tpmdev", "emulator,id=tpm0,chardev=tpmchar",
                        "-device", "tpm-tis-device,tpmdev=tpm0"]
            command = [sys.executable, runner] + options
            for arg in tpm_args:
                command.append(f"--qemu-arg={arg}")
            return subprocess.run(command).returncode
        finally:
            try:
                with open(pid_file) as f:
                    os.kill(int(f.read().strip()), signal.SIGTERM)
            except (OSError, ValueError):
                pass


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
