#!/usr/bin/env python3
"""The static check on its fixtures: the clean one passes, the faulty one fails with every
fault named and nothing of the clean code blamed."""

import argparse
import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
ARGS = None

# Each fault of the faulty fixture, as the routine the report must name.
EXPECTED_FAULTS = {
    "thumb_function": "Thumb",
    "uses_bx": "bx ",
    "uses_blx": "blx ",
    "uses_clz": "clz ",
    "uses_ldrd": "ldrd ",
    "uses_pld": "pld ",
    "uses_movw": "movw ",
    "uses_dmb": "dmb ",
    "uses_rev": "rev ",
    "uses_conditional_bx": "bxeq ",
    "uses_udiv": "udiv ",
    "uses_banked_msr": "banked register",
    "uefi_side_udiv": "sdiv ",
    "absolute_literal": "absolute relocation",
    "fixture_bad_got_reader": "GOT read",
}
CLEAN_ROUTINES = ["fixture_armv4_routine", "fixture_leaf", "fixture_uefi_side_routine",
                  "fixture_hyp_only_routine", "fixture_got_user", "image_layout_words"]


def run_check(elf_name):
    fixtures = ARGS.fixture_sources
    command = [sys.executable, os.path.join(HERE, "static_check.py"),
               os.path.join(ARGS.fixtures, elf_name),
               "--hyp-only", os.path.join(fixtures, "hyp_only_fixture.txt"),
               "--uefi-source", "uefi_side", "--got-user", "got_user.cpp"]
    result = subprocess.run(command, capture_output=True, text=True)
    return result.returncode, result.stdout + result.stderr


class MnemonicClassification(unittest.TestCase):
    """Condition suffixes must neither hide a later instruction nor make an ARMv4 one look new."""

    def test_conditional_and_flag_setting_forms(self):
        import static_check
        cases = [
            ("bls", True), ("blt", True), ("bleq", True), ("teq", True), ("teqeq", True),
            ("movsne", True), ("ldmfdeq", True), ("ldrsbne", True), ("swpb", True), ("mrs", True),
            ("umullseq", True), ("push", True), ("svcne", True), ("ldclne", True), ("rscs", True),
            ("bx", False), ("bxls", False), ("blx", False), ("blxne", False), ("ldrdeq", False),
            ("strd", False), ("clzne", False), ("smulbb", False), ("mcr2", False), ("mcrr", False),
            ("ldrex", False), ("rev16", False), ("uxtb", False), ("sel", False), ("cpsid", False),
            ("wfi", False), ("ubfx", False), ("movt", False), ("eret", False), ("hvc", False),
            ("bkpt", False), ("pld", False), ("qadd", False), ("smc", False),
        ]
        for mnemonic, armv4 in cases:
            with self.subTest(mnemonic):
                self.assertEqual(armv4, static_check.base_mnemonic(mnemonic) in static_check.ARMV4_MNEMONICS)


class StaticCheckOnFixtures(unittest.TestCase):
    def test_clean_fixture_passes(self):
        status, output = run_check("static_check_clean_fixture.elf")
        self.assertEqual(0, status, output)

    def test_every_fault_is_named_and_no_clean_code_is_blamed(self):
        status, output = run_check("static_check_faulty_fixture.elf")
        self.assertEqual(1, status, output)
        lines = output.splitlines()
        for routine, kind in EXPECTED_FAULTS.items():
            with self.subTest(routine=routine):
                self.assertTrue(any(f"{routine}+" in l and kind in l or f"{routine} at" in l and kind in l
                                    for l in lines), output)
        self.assertTrue(any("absolute relocation" in l and " in .data" in l for l in lines),
                        "an absolute word in data must be reported\n" + output)
        for routine in CLEAN_ROUTINES:
            self.assertFalse(any(f"({routine}+" in l for l in lines), output)

    def test_unlisted_hyp_code_is_boot_road_code(self):
        fixtures = ARGS.fixture_sources
        command = [sys.executable, os.path.join(HERE, "static_check.py"),
                   os.path.join(ARGS.fixtures, "static_check_clean_fixture.elf"),
                   "--hyp-only", os.devnull, "--uefi-source", "uefi_side", "--got-user", "got_user.cpp"]
        result = subprocess.run(command, capture_output=True, text=True)
        self.assertEqual(1, result.returncode, result.stdout)
        self.assertIn("eret", result.stdout)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--fixtures", required=True, help="Arm build folder holding the fixture ELFs")
    parser.add_argument("--fixture-sources", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest)
