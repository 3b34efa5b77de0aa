"""What the runner knows about each QEMU board: where RAM starts and how to name it."""

from dataclasses import dataclass


@dataclass(frozen=True)
class Board:
    machine: str          # -machine value
    ram_base: int         # first RAM address
    memory_mib: int       # -m that the board takes (some take only one size)


BOARDS = {b.machine: b for b in (
    Board("virt", 0x40000000, 256),
    Board("vexpress-a15", 0x80000000, 256),
    Board("vexpress-a9", 0x60000000, 256),
    Board("versatilepb", 0x00000000, 128),
    Board("versatileab", 0x00000000, 128),
    Board("integratorcp", 0x00000000, 128),
    Board("realview-eb", 0x00000000, 128),
    Board("realview-eb-mpcore", 0x00000000, 128),
    Board("realview-pb-a8", 0x70000000, 128),
    Board("kzm", 0x80000000, 128),
    Board("raspi0", 0x00000000, 512),
    Board("collie", 0xc0000000, 512),
    Board("mainstone", 0xa0000000, 64),
    Board("akita", 0xa0000000, 64),
    Board("sx1", 0x10000000, 32),
)}


def board(machine: str) -> Board:
    try:
        return BOARDS[machine]
    except KeyError:
        raise ValueError(f"unknown board {machine!r}; known: {', '.join(sorted(BOARDS))}") from None
