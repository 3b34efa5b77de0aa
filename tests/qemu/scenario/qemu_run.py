"""Runs QEMU with a hard time-out and collects the serial line, semihosting and QEMU's own text."""

import os
import signal
import subprocess
import time
from dataclasses import dataclass


@dataclass
class Outcome:
    status: int | None      # QEMU's exit status; None when it was killed
    timed_out: bool
    stopped_on_text: bool
    serial: str
    semihosting: str
    qemu_output: str        # QEMU's stdout and stderr
    seconds: float

    @property
    def everything(self):
        return "\n".join((self.serial, self.semihosting, self.qemu_output))


def capture_args(workdir: str):
    """QEMU options that send the serial line and semihosting to files in workdir."""
    return ["-serial", f"file:{os.path.join(workdir, 'serial.log')}",
            "-chardev", f"file,id=semihosting,path={os.path.join(workdir, 'semihosting.log')}",
            "-semihosting-config", "enable=on,target=native,chardev=semihosting"]


def _read(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode("utf-8", "replace")
    except FileNotFoundError:
        return ""


def _die_with_parent():
    """In the QEMU child: ask the host kernel to kill it when the runner dies (e.g. killed by CTest's own
    time-out), so that no QEMU is left spinning in a halt loop."""
    try:
        import ctypes
        ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGKILL)   # PR_SET_PDEATHSIG
    except (OSError, AttributeError):
        pass


def run(cmd, workdir: str, timeout: float, stop_on: str | None = None) -> Outcome:
    serial_path = os.path.join(workdir, "serial.log")
    semi_path = os.path.join(workdir, "semihosting.log")
    out_path = os.path.join(workdir, "qemu.log")
    start = time.monotonic()
    timed_out = stopped = False
    with open(out_path, "wb") as out:
        proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                                start_new_session=True, cwd=workdir, preexec_fn=_die_with_parent)
        try:
            while True:
                try:
                    proc.wait(timeout=0.25)
                    break
                except subprocess.TimeoutExpired:
                    pass
                if stop_on and (stop_on in _read(serial_path) or stop_on in _read(semi_path)):
                    stopped = True
                    time.sleep(0.3)     # let the rest of the line arrive
                    break
                if time.monotonic() - start > timeout:
                    timed_out = True
                    break
        finally:
            if proc.poll() is None:
                try:
                    os.killpg(proc.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                proc.wait()
    status = None if (timed_out or stopped) else proc.returncode
    return Outcome(status, timed_out, stopped, _read(serial_path), _read(semi_path),
                   _read(out_path), time.monotonic() - start)
