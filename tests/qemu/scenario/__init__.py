"""Pieces of the QEMU scenario runner (see tests/qemu/run_scenario.py)."""
