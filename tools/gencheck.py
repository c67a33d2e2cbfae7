#!/usr/bin/env python3
"""Runs every code generator under tools/ in check mode, then holds every
committed generated file to the size limits of tools/jexgen/shape.py.

Each generator is a script tools/gen*/generate.py (or tools/gen*.py) that
accepts --check: it regenerates into memory, compares with the committed
files and exits non-zero on any difference.

A generated file (a tracked file named *_gen.*) may have at most
shape.FILE_LINES (5,000) lines, none longer than shape.LINE_CAP (200)
characters; each file over a limit is named once with its figures.
"""
import pathlib
import subprocess
import sys

root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
tools = root / "tools"
sys.path.insert(0, str(tools))
from jexgen import shape  # noqa: E402


def generated_files():
    """The tracked *_gen.* files, or, outside a git checkout, those found
    under the tree (build folders and hidden folders left out)."""
    r = subprocess.run(["git", "ls-files", "-z", "--", "*_gen.*"], cwd=root, capture_output=True)
    if r.returncode == 0 and r.stdout:
        return sorted(p for p in r.stdout.decode().split("\0") if p)
    found = []
    for path in root.rglob("*_gen.*"):
        rel = path.relative_to(root)
        if not any(part.startswith((".", "build")) for part in rel.parts[:-1]):
            found.append(rel.as_posix())
    return sorted(found)


def oversized(rel):
    """A finding for the file, or None when it keeps the limits."""
    lines = (root / rel).read_text(encoding="utf-8", errors="replace").split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    problems = []
    if len(lines) > shape.FILE_LINES:
        problems.append(f"{len(lines)} lines (at most {shape.FILE_LINES})")
    long_lines = [i + 1 for i, line in enumerate(lines) if len(line) > shape.LINE_CAP]
    if long_lines:
        problems.append(f"{len(long_lines)} lines over {shape.LINE_CAP} characters, the first at line {long_lines[0]}")
    return f"{rel}: {'; '.join(problems)}" if problems else None


generators = sorted(tools.glob("gen*/generate.py")) + sorted(
    p for p in tools.glob("gen*.py") if p.name != "gencheck.py")
failed = False
for gen in generators:
    r = subprocess.run([sys.executable, str(gen), "--check"], cwd=root)
    print(f"{gen.relative_to(root)}: {'ok' if r.returncode == 0 else 'DIFFERS'}")
    failed |= r.returncode != 0
findings = [f for f in (oversized(rel) for rel in generated_files()) if f]
for finding in findings:
    print(finding)
print(f"generated files within {shape.FILE_LINES} lines of {shape.LINE_CAP} characters: "
      f"{'ok' if not findings else 'NO'}")
failed |= bool(findings)
sys.exit(1 if failed else 0)
