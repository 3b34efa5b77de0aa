#!/usr/bin/env python3
"""Runs a libFuzzer target for a bounded time on a fresh copy of its committed corpus.

usage: run_fuzzer.py FUZZER SEED_CORPUS WORK_CORPUS SECONDS
"""
import shutil
import subprocess
import sys

fuzzer, seeds, work, seconds = sys.argv[1:5]
shutil.rmtree(work, ignore_errors=True)
shutil.copytree(seeds, work)
result = subprocess.run([fuzzer, f"-max_total_time={seconds}", "-timeout=10", "-rss_limit_mb=2048",
                         "-print_final_stats=1", work])
sys.exit(result.returncode)
