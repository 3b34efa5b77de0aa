#!/usr/bin/env python3
"""Checks that only the typed calls hand a GUID to the firmware.

Outside uefi_stub/firmware/efi/, where the typed calls live, no stub source calls a service
that takes a GUID through its table pointer, and none keeps an EFI_GUID copy of its own: a
GUID is named by the type it belongs to (its static `guid` member), so a call written
against the type cannot ask for another type's GUID, and no copy can be reached through the
GOT.

Usage: check_guid_calls.py <uefi_stub folder>
"""
import re
import sys
from pathlib import Path

# Services whose arguments include a GUID. GetRNG with no algorithm (a null pointer) takes
# none and may be called directly.
GUID_SERVICE_CALL = re.compile(
    r"->\s*(HandleProtocol|LocateHandle|LocateHandleBuffer|LocateProtocol|LocateDevicePath"
    r"|OpenProtocol|CloseProtocol|InstallProtocolInterface|UninstallProtocolInterface"
    r"|RegisterProtocolNotify|install_configuration_table|GetVariable|SetVariable"
    r"|GetInfo|SetInfo)\s*\(|->\s*GetRNG\s*\(\s*\w+\s*,\s*(?!\s|nullptr\b)")
# An EFI_GUID object other than a type's own `guid` member.
GUID_COPY = re.compile(r"\b(EFI_GUID|EFI_RNG_ALGORITHM)\s+(?!guid\b)\w+\s*(=|\{)")


def without_comments(text):
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    return re.sub(r"//[^\n]*", "", text)


def main():
    stub = Path(sys.argv[1])
    typed_calls = stub / "firmware" / "efi"
    problems = []
    sources = sorted(p for p in stub.rglob("*") if p.suffix in (".cpp", ".h"))
    for path in sources:
        if typed_calls in path.parents:
            continue
        text = without_comments(path.read_text())
        for number, line in enumerate(text.splitlines(), 1):
            if GUID_SERVICE_CALL.search(line):
                problems.append(f"{path}:{number}: GUID-taking service called directly: "
                                f"{line.strip()}")
            if GUID_COPY.search(line) and "::guid" not in line:
                problems.append(f"{path}:{number}: a GUID of its own: {line.strip()}")
    if not sources:
        print("no sources under", stub)
        return 1
    for problem in problems:
        print(problem)
    print(f"{len(sources)} sources: {'ok' if not problems else f'{len(problems)} problems'}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
