#!/usr/bin/env python3
"""Runs every code generator under tools/ into one folder, the build's
generated tree (<build>/generated), in parallel.

Usage: generate.py --out DIR [--check] [--jobs N]

Each generator is a script tools/gen*/generate.py that takes --out (and
--check). They run at once, as separate processes; a generator that
reads what another writes (AFTER) starts when that one is done. Every generator runs under a small wrapper that
notes each file it hands to jexgen/output.py; DIR/generated.txt then lists
every generated file, one "<generator> <path>" a line (the path relative
to DIR, which is the file's path in the source tree), for the build and
tools/gencheck.py. A file of DIR that no generator writes any more is
removed. A file whose text is unchanged is not rewritten, so that its time
stamp stays and a build recompiles only what changed.

The wall time of the whole set and of each generator is printed; a
generator that fails has its output printed and the run exits 1.
"""
import argparse
import concurrent.futures
import pathlib
import subprocess
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
TOOLS = ROOT / "tools"
LIST = "generated.txt"
# Generators that read what others write: {generator: those it waits for}.
# The handle sweep reads the generated public headers; the schema bindings'
# generator the names the containers' header declares.
AFTER = {"genhandlesweep": ("genapirecords", "genexports"), "genschema": ("gencontainers",)}

# Runs one generator as `python3 <generator> --out DIR [--check]` would,
# noting each file it hands to output.finish (one source-tree path a line).
RECORDING = r"""
import pathlib, runpy, sys
tools, generator, record = sys.argv[1:4]
sys.path[0:0] = [str(pathlib.Path(generator).parent), tools]
from jexgen import output
finish = output.finish
def recording(files, check, root, out):
    with open(record, "w", encoding="utf-8") as f:
        f.writelines(pathlib.Path(p).resolve().relative_to(root).as_posix() + "\n" for p in files)
    return finish(files, check, root, out)
output.finish = recording
sys.argv = [generator] + sys.argv[4:]
runpy.run_path(generator, run_name="__main__")
"""


def generators():
    """{name: script} of every generator folder of tools/."""
    return {p.name: p / "generate.py" for p in sorted(TOOLS.glob("gen*"))
            if p.is_dir() and (p / "generate.py").exists()}


def run(name, script, out, check):
    """(status, output text, the files it wrote, seconds) of one generator."""
    record = out / f".{name}.written"
    record.unlink(missing_ok=True)
    start = time.monotonic()
    args = [sys.executable, "-c", RECORDING, str(TOOLS), str(script), str(record), "--out", str(out)]
    r = subprocess.run(args + (["--check"] if check else []), cwd=ROOT,
                       capture_output=True, text=True)
    seconds = time.monotonic() - start
    files = record.read_text(encoding="utf-8").split() if record.exists() else []
    record.unlink(missing_ok=True)
    return r.returncode, r.stdout + r.stderr, files, seconds


def generate(out, check=False, jobs=None, quiet=False):
    """Runs every generator into out: {generator: the files it wrote}, or
    None when one failed."""
    out = pathlib.Path(out).resolve()
    out.mkdir(parents=True, exist_ok=True)
    scripts = generators()
    start = time.monotonic()
    # A generator waits for those it reads, which are submitted before it:
    # the pool starts its tasks in order, so whatever a waiting task waits
    # for has started already, with any number of workers.
    order = [n for n in scripts if n not in AFTER] + [n for n in scripts if n in AFTER]
    futures = {}

    def after(name):
        for need in AFTER.get(name, ()):
            if need in futures and futures[need].result()[0] != 0:
                return 1, f"not run: {need} failed", [], 0.0
        return run(name, scripts[name], out, check)
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs or len(scripts)) as pool:
        for name in order:
            futures[name] = pool.submit(after, name)
        results = {name: future.result() for name, future in futures.items()}
    failed = False
    for name, (status, text, _, seconds) in sorted(results.items()):
        if status != 0:
            failed = True
            print(f"tools/{name}/generate.py failed (exit {status}):\n{text.rstrip()}", file=sys.stderr)
        elif not quiet:
            print(f"  {name}: {seconds:.2f} s")
    if failed:
        return None
    written = {name: sorted(files) for name, (_, _, files, _) in results.items()}
    lines = [f"{name} {path}\n" for name, files in sorted(written.items()) for path in files]
    every = {path for files in written.values() for path in files}
    if not check:
        for path in sorted(out.rglob("*")):
            rel = path.relative_to(out).as_posix()
            if path.is_file() and rel != LIST and rel not in every:
                path.unlink()
        listing = out / LIST
        text = "".join(lines)
        if not listing.exists() or listing.read_text(encoding="utf-8") != text:
            listing.write_text(text, encoding="utf-8")
    if not quiet:
        print(f"generated {len(every)} files with {len(scripts)} generators "
              f"in {time.monotonic() - start:.2f} s")
    return written


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", type=pathlib.Path, required=True)
    parser.add_argument("--check", action="store_true",
                        help="compare with the files of --out instead of writing")
    parser.add_argument("--jobs", type=int, help="generators run at once (default: all)")
    parser.add_argument("--quiet", action="store_true", help="print only failures")
    args = parser.parse_args()
    return 0 if generate(args.out, args.check, args.jobs, args.quiet) is not None else 1


if __name__ == "__main__":
    sys.exit(main())
