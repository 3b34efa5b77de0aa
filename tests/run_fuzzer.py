#!/usr/bin/env python3
"""Runs a libFuzzer target on a fresh copy of its committed seed corpus, so that what a run
adds to the corpus never reaches the source tree and every run starts from the same seeds.

usage: run_fuzzer.py FUZZER SEED_CORPUS WORK_CORPUS [LIBFUZZER_OPTION...]
"""
import shutil
import subprocess
import sys

fuzzer, seeds, work = sys.argv[1:4]
shutil.rmtree(work, ignore_errors=True)
shutil.copytree(seeds, work)
sys.exit(subprocess.run([fuzzer, *sys.argv[4:], work]).returncode)
