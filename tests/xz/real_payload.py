#!/usr/bin/env python3
"""Real A32 machine code for the benchmarks: the C++ compiler proper of Debian's armel g++
package (ARM state code, not generated words), cut to the benchmark sizes.

  real_payload.py CACHE_DIR [--print]

Fetches the package once with the ordinary package tools (apt-get update and apt-get download
with their own lists under CACHE_DIR, so the machine's apt configuration stays as it is), takes
the binary out with dpkg-deb -x and writes CACHE_DIR/real_a32_15m.bin (15 MiB) and
CACHE_DIR/real_a32_3m.bin (3 MiB), both from the start of the file. Files already there are
kept. --print names the source and the files made."""
import argparse
import glob
import os
import shutil
import subprocess
import sys

PACKAGE = "g++-12:armel"
MEMBER = "usr/lib/gcc/arm-linux-gnueabi/12/cc1plus"
SIZES = {"real_a32_15m.bin": 15 << 20, "real_a32_3m.bin": 3 << 20}
SOURCES = ("deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] "
           "http://deb.debian.org/debian bookworm main\n")


def apt_options(apt_dir):
    return ["-o", f"Dir::State::Lists={apt_dir}/lists", "-o", f"Dir::State::status={apt_dir}/status",
            "-o", f"Dir::Cache={apt_dir}/cache", "-o", f"Dir::Etc::SourceList={apt_dir}/sources.list",
            "-o", "Dir::Etc::SourceParts=/nonexistent", "-o", "APT::Architecture=armel",
            "-o", "APT::Architectures::=armel", "-o", "APT::Sandbox::User=root", "-qq"]


def fetch_binary(cache):
    binary = os.path.join(cache, "cc1plus")
    if os.path.exists(binary):
        return binary
    apt_dir = os.path.join(cache, "apt")
    for sub in ("lists/partial", "cache/archives/partial", "download"):
        os.makedirs(os.path.join(apt_dir, sub), exist_ok=True)
    with open(os.path.join(apt_dir, "sources.list"), "w") as f:
        f.write(SOURCES)
    open(os.path.join(apt_dir, "status"), "a").close()
    options = apt_options(apt_dir)
    download = os.path.join(apt_dir, "download")
    subprocess.run(["apt-get", *options, "update"], check=True)
    subprocess.run(["apt-get", *options, "download", PACKAGE], check=True, cwd=download)
    debs = glob.glob(os.path.join(download, "*.deb"))
    if len(debs) != 1:
        raise SystemExit(f"real_payload: expected one package in {download}, found {len(debs)}")
    tree = os.path.join(apt_dir, "tree")
    subprocess.run(["dpkg-deb", "-x", debs[0], tree], check=True)
    shutil.copyfile(os.path.join(tree, MEMBER), binary + ".part")
    os.replace(binary + ".part", binary)
    shutil.rmtree(tree)
    return binary


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("cache")
    p.add_argument("--print", action="store_true")
    a = p.parse_args(argv)
    a.cache = os.path.abspath(a.cache)
    os.makedirs(a.cache, exist_ok=True)
    made = [os.path.join(a.cache, name) for name in SIZES]
    if not all(os.path.exists(path) for path in made):
        binary = fetch_binary(a.cache)
        with open(binary, "rb") as f:
            data = f.read()
        for name, size in SIZES.items():
            if len(data) < size:
                raise SystemExit(f"real_payload: {MEMBER} holds {len(data)} bytes, fewer than {size}")
            path = os.path.join(a.cache, name)
            with open(path + ".part", "wb") as f:
                f.write(data[:size])
            os.replace(path + ".part", path)
    if a.print:
        for path in made:
            print(f"{path}: {os.path.getsize(path)} bytes of {MEMBER} from Debian's {PACKAGE}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
