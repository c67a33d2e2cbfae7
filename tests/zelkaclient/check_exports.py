#!/usr/bin/env python3
"""Compares the dynamic symbols that libZelkaClient.so defines with what the
project says it exports.

    check_exports.py LIBRARY LIST_DIR...
        every name of the export lists of the folders (exports*.txt, one
        name a line: those beside this script and those the generators
        write into the build's generated tree) is exported, and nothing else;
    check_exports.py --declared LIBRARY INCLUDE_DIR...
        every exported Zelka... function is declared in a header of the
        INCLUDE_DIRs (what an application can see: include/ and the
        generated public headers), and every function declared there is
        exported.

Each difference is printed by name; the exit status is 1 when there is one.
"""
import pathlib
import re
import subprocess
import sys

# Names the linker defines in every shared object.
LINKER_NAMES = {"_init", "_fini", "_edata", "_end", "__bss_start"}

COMMENT = re.compile(r"/\*.*?\*/|//[^\n]*", re.S)
# A function declarator: the name followed by its parameter list. Function
# pointer types ("(*ZelkaCallback)(") and macros (ZELKA_...) do not match.
DECLARATOR = re.compile(r"\b(Zelka\w*)\s*\(")


def exported(library):
    nm = subprocess.run(["nm", "-D", "--defined-only", library], capture_output=True, text=True,
                        check=True)
    names = {line.split()[-1].split("@")[0] for line in nm.stdout.splitlines() if line.strip()}
    return names - LINKER_NAMES


def listed(list_dirs):
    names = set()
    for path in sorted(p for d in list_dirs for p in pathlib.Path(d).glob("exports*.txt")):
        names |= {line.strip() for line in path.read_text().splitlines() if line.strip()}
    return names


def declared(include_dirs):
    names = set()
    for path in sorted(p for d in include_dirs for p in pathlib.Path(d).glob("*.h")):
        names |= set(DECLARATOR.findall(COMMENT.sub(" ", path.read_text())))
    return names


def compare(actual, expected, missing_text, extra_text):
    missing = sorted(expected - actual)
    extra = sorted(actual - expected)
    for name in missing:
        print(f"{missing_text}: {name}")
    for name in extra:
        print(f"{extra_text}: {name}")
    return missing, extra


def main(argv):
    if len(argv) >= 3 and argv[0] == "--declared":
        library, include_dirs = argv[1], argv[2:]
        include_dir = " and ".join(include_dirs)
        actual = exported(library)
        expected = declared(include_dirs)
        missing, extra = compare(actual, expected, f"declared in {include_dir} but not exported",
                                 f"exported but not declared in {include_dir}")
        # Every dynamic symbol of the library is an API function.
        print(f"{len(actual)} exported, {len(expected)} declared, {len(missing)} not exported, "
              f"{len(extra)} not declared")
    elif len(argv) >= 2 and argv[0] != "--declared":
        library, list_dirs = argv[0], argv[1:]
        actual = exported(library)
        expected = listed(list_dirs)
        missing, extra = compare(actual, expected, "missing export", "unexpected export")
        print(f"{len(actual)} exported, {len(expected)} listed, {len(missing)} missing, "
              f"{len(extra)} unexpected")
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 1 if missing or extra else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
