#!/usr/bin/env python3
"""Compares the dynamic symbols that libZelkaClient.so defines with the
export lists beside this script (exports*.txt, one name a line, written by
the generators): every listed name must be exported and nothing else.

Usage: check_exports.py LIBRARY LIST_DIR
"""
import pathlib
import subprocess
import sys

# Names the linker defines in every shared object.
LINKER_NAMES = {"_init", "_fini", "_edata", "_end", "__bss_start"}


def main(library, list_dir):
    expected = set()
    for path in sorted(pathlib.Path(list_dir).glob("exports*.txt")):
        expected |= {line.strip() for line in path.read_text().splitlines() if line.strip()}
    nm = subprocess.run(["nm", "-D", "--defined-only", library], capture_output=True, text=True, check=True)
    actual = {line.split()[-1] for line in nm.stdout.splitlines() if line.strip()}
    actual = {name.split("@")[0] for name in actual} - LINKER_NAMES
    missing = sorted(expected - actual)
    extra = sorted(actual - expected)
    for name in missing:
        print(f"missing export: {name}")
    for name in extra:
        print(f"unexpected export: {name}")
    print(f"{len(actual)} exported, {len(expected)} listed, {len(missing)} missing, {len(extra)} unexpected")
    return 1 if missing or extra else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
