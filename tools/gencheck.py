#!/usr/bin/env python3
"""Runs every code generator under tools/ in check mode.

Each generator is a script tools/gen*/generate.py (or tools/gen*.py) that
accepts --check: it regenerates into memory, compares with the committed
files and exits non-zero on any difference.
"""
import pathlib
import subprocess
import sys

root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
tools = root / "tools"
generators = sorted(tools.glob("gen*/generate.py")) + sorted(
    p for p in tools.glob("gen*.py") if p.name != "gencheck.py")
failed = False
for gen in generators:
    r = subprocess.run([sys.executable, str(gen), "--check"], cwd=root)
    print(f"{gen.relative_to(root)}: {'ok' if r.returncode == 0 else 'DIFFERS'}")
    failed |= r.returncode != 0
sys.exit(1 if failed else 0)
