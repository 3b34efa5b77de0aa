"""The one place where a QEMU command line begins. Every QEMU run of the tests starts its line
here, so that each one says -nic none: without it the virt board looks for the NIC option ROM
efi-virtio.rom, which the packages the tests install do not ship, and stops on a fresh machine
with "failed to find romfile"."""

PROGRAM = "qemu-system-arm"
NO_NETWORK = ("-nic", "none")


def qemu_command(machine: str, *options: str, program: str = PROGRAM) -> list[str]:
    """[program, -M machine, -nic none, options...]; machine may carry ,key=value options."""
    return [program, "-M", machine, *NO_NETWORK, *options]
