#!/usr/bin/env python3
"""Runs every code generator under tools/ in check mode, then holds every
committed generated file to the size limits of tools/jexgen/shape.py and
tools/README.md to the generators and what they write.

Each generator is a script tools/gen*/generate.py (or tools/gen*.py) that
accepts --check: it regenerates into memory, compares with the committed
files and exits non-zero on any difference. It runs under a small wrapper
that notes every file it hands to jexgen/output.py, so that the check knows
what each generator writes.

A generated file (a tracked file named *_gen.*) may have at most
shape.FILE_LINES (5,000) lines, none longer than shape.LINE_CAP (200)
characters; each file over a limit is named once with its figures.

tools/README.md must name every generator folder (a row whose first cell is
`gen<x>/generate.py`) and every module of tools/jexgen/ (a list item
"- `<module>.py`: ..."), and nothing of either that is gone. A row belongs
to the generator its first cell's path starts with; the rows of a generator
name its output families: a file <stem>_gen.<ext> (or <stem>.xsd) stands
for its stem, and a file <stem>_<part>_gen.<ext> that the same generator
writes beside <stem>_gen.* belongs to <stem>'s family. Every family a
generator writes must be named in its rows, and every stem its rows name
must be written by it. Each table of genschema/schemas/ and
genexports/tables/ has a row of its own (first cell the table, second its
output); a schema table's row names the stem of its output= option. A
tracked *_gen.* file that no generator writes is named too. Before the real
check the README check runs on small made-up cases that must each fail.
"""
import pathlib
import re
import subprocess
import sys
import tempfile

root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
tools = root / "tools"
sys.path.insert(0, str(tools))
from jexgen import shape  # noqa: E402

# The generators whose every input table has a row of its own, and the
# folder of those tables.
PER_TABLE = {"genschema": "schemas", "genexports": "tables"}

# Runs one generator as `python3 <generator> --check` would, noting each
# file it hands to output.finish (one absolute path a line).
RECORDING = r"""
import pathlib, runpy, sys
tools, generator, record = sys.argv[1:4]
sys.path[0:0] = [str(pathlib.Path(generator).parent), tools]
from jexgen import output
finish = output.finish
def recording(files, check, root):
    with open(record, "a", encoding="utf-8") as f:
        f.writelines(str(pathlib.Path(p).resolve()) + "\n" for p in files)
    return finish(files, check, root)
output.finish = recording
sys.argv = [generator, "--check"]
runpy.run_path(generator, run_name="__main__")
"""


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


def run_generator(script):
    """Runs the generator in check mode: its exit status and the files it
    writes, relative to the root."""
    with tempfile.TemporaryDirectory(prefix="gencheck-") as tmp:
        record = pathlib.Path(tmp) / "written.txt"
        record.touch()
        r = subprocess.run([sys.executable, "-c", RECORDING, str(tools), str(script), str(record)],
                           cwd=root)
        files = set()
        for line in record.read_text(encoding="utf-8").splitlines():
            path = pathlib.Path(line)
            files.add(path.relative_to(root).as_posix() if path.is_relative_to(root) else line)
    return r.returncode, files


def stem(path):
    """The stem a generated file or a README entry stands for: the path
    before "_gen", or without its .xsd."""
    base = path.rsplit("/", 1)[-1]
    at = base.find("_gen")
    if at >= 0:
        return path[:len(path) - len(base) + at]
    return path[:-4] if path.endswith(".xsd") else path


def families(files):
    """{family stem: the files of it} of one generator's files: a part
    file's family is its shortest stem prefix, at an underscore, that the
    generator writes a file of as well."""
    stems = {stem(f) for f in files}
    out = {}
    for f in files:
        s = stem(f)
        cut = [i for i, ch in enumerate(s) if ch == "_" and "/" not in s[i:]]
        family = next((s[:i] for i in cut if s[:i] in stems), s)
        out.setdefault(family, []).append(f)
    return out


def readme_rows(text):
    """(first cell's path, the other cells) of each table row of the README
    whose first cell is a path in backticks under a gen* folder or file."""
    for line in text.splitlines():
        if not line.startswith("|"):
            continue
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        m = re.fullmatch(r"`(gen[A-Za-z0-9_]*(?:/[^`]*|\.py))`", cells[0])
        if m:
            yield m.group(1), cells[1:]


def listed_stems(first, cells):
    """The stems a row names: every path in backticks with "_gen" in its
    name (a placeholder with <...> left out); in a table's row its second
    cell's path is a stem or a file as well."""
    out = set()
    for n, cell in enumerate(cells):
        for token in re.findall(r"`([^`]+)`", cell):
            # `<stem>_gen.h/.cpp` names the stem's header and source.
            token = re.sub(r"(/\.[A-Za-z0-9*]+)+$", "", token)
            if "<" in token or "/" not in token:
                continue
            if "_gen" in token.rsplit("/", 1)[-1] or (n == 0 and not first.endswith(".py")):
                out.add(stem(token))
    return out


def readme_problems(text, generators, modules, written, tables, tracked):
    """The README's findings.
    generators: {name: its script relative to tools/} of the tree;
    modules: the module files of jexgen/;
    written: {generator name: the files it writes}, for those that ran;
    tables: {generator name: {table relative to tools/: its output stem
    or None}} for the generators of PER_TABLE;
    tracked: the tracked *_gen.* files, or None to skip that part."""
    problems = []
    rows = list(readme_rows(text))
    named = {first for first, _ in rows if first.endswith(".py")}
    for name, script in sorted(generators.items()):
        if script not in named:
            problems.append(f"tools/README.md: no row for the generator {script}")
    for script in sorted(named - set(generators.values())):
        problems.append(f"tools/README.md: a row for {script}, which does not exist")
    listed_modules = set(re.findall(r"^- `([A-Za-z0-9_]+\.py)`", text, re.M))
    for module in sorted(set(modules) - listed_modules):
        problems.append(f"tools/README.md: the module jexgen/{module} is not listed")
    for module in sorted(listed_modules - set(modules)):
        problems.append(f"tools/README.md: lists the module jexgen/{module}, which does not exist")
    listed = {}
    for first, cells in rows:
        name = re.match(r"gen[A-Za-z0-9_]*", first).group(0)
        listed.setdefault(name, set()).update(listed_stems(first, cells))
    for name, own in sorted(tables.items()):
        table_rows = {first: cells for first, cells in rows
                      if first.startswith(f"{name}/{PER_TABLE[name]}/")}
        for table, output in sorted(own.items()):
            if table not in table_rows:
                problems.append(f"tools/README.md: no row for the table {table}")
                continue
            shown = listed_stems(table, table_rows[table][:1])
            if output is not None and shown != {output}:
                problems.append(f"tools/README.md: the row of {table} names "
                                f"{', '.join(sorted(shown)) or 'no stem'}; its output= is {output}")
        for table in sorted(set(table_rows) - set(own)):
            problems.append(f"tools/README.md: a row for the table {table}, which does not exist")
    for name, files in sorted(written.items()):
        fams = families(files)
        wanted = listed.get(name, set())
        for family in sorted(set(fams) - wanted):
            example = sorted(fams[family])[0]
            problems.append(f"tools/README.md: {name} writes {example}, whose family {family} "
                            f"is not in its rows")
        stems_written = set(fams) | {stem(f) for f in files}
        for gone in sorted(wanted - stems_written):
            problems.append(f"tools/README.md: the rows of {name} name {gone}, "
                            f"which it does not write")
    if tracked is not None:
        every = set().union(*written.values()) if written else set()
        for rel in sorted(set(tracked) - every):
            problems.append(f"{rel}: tracked as generated, but no generator writes it")
    return problems


def table_outputs():
    """{generator: {table: its output stem or None}} of the generators of
    PER_TABLE; a schema table's stem is its output= option."""
    out = {}
    for name, folder in PER_TABLE.items():
        own = {}
        for path in sorted((tools / name / folder).glob("*.txt")):
            output = None
            if name == "genschema":
                text = re.sub(r"\\\n", " ", path.read_text(encoding="utf-8"))
                m = re.search(r"^\s*schema\s.*?\boutput=(\S+)", text, re.M)
                output = m.group(1) if m else ""
            own[path.relative_to(tools).as_posix()] = output
        out[name] = own
    return out


def self_test():
    """The README check must refuse each made-up case; the names of the
    cases it let pass."""
    good = ("| Generator | Input | Output |\n|---|---|---|\n"
            "| `gena/generate.py` | `gena/a.txt` | `jex/a/jexa_gen.h/.cpp` |\n"
            "| `genschema/generate.py` | tables | per table |\n"
            "| `genschema/schemas/s.txt` | `jex/s/jexs` | a schema |\n"
            "- `table.py`: tables.\n")
    generators = {"gena": "gena/generate.py", "genschema": "genschema/generate.py"}
    written = {"gena": {"jex/a/jexa_gen.h", "jex/a/jexa_gen.cpp", "jex/a/jexa_2_gen.inc"},
               "genschema": {"jex/s/jexs_gen.h", "jex/s/jexs_part_gen.h", "jex/s/jexs.xsd"}}
    tables = {"genschema": {"genschema/schemas/s.txt": "jex/s/jexs"}}
    tracked = ["jex/a/jexa_gen.h", "jex/a/jexa_gen.cpp", "jex/a/jexa_2_gen.inc", "jex/s/jexs_gen.h",
               "jex/s/jexs_part_gen.h"]
    base = (good, generators, ["table.py"], written, tables, tracked)
    if readme_problems(*base):
        return ["the good case: " + "; ".join(readme_problems(*base))]

    def case(**changes):
        args = dict(zip(("text", "generators", "modules", "written", "tables", "tracked"), base))
        args.update(changes)
        return args
    cases = {
        "no row for the generator genb/generate.py":
            case(generators=dict(generators, genb="genb/generate.py"),
                 written=dict(written, genb=set())),
        "a row for gena/generate.py, which does not exist":
            case(generators={"genschema": "genschema/generate.py"}),
        "the module jexgen/exports.py is not listed": case(modules=["table.py", "exports.py"]),
        "lists the module jexgen/table.py, which does not exist": case(modules=[]),
        "gena writes jex/b/jexb_gen.h, whose family jex/b/jexb is not in its rows":
            case(written=dict(written, gena=written["gena"] | {"jex/b/jexb_gen.h"})),
        "the rows of gena name jex/a/jexa, which it does not write":
            case(written=dict(written, gena=set()), tracked=[]),
        "no row for the table genschema/schemas/t.txt":
            case(tables={"genschema": {**tables["genschema"],
                                       "genschema/schemas/t.txt": "jex/t/jext"}}),
        "a row for the table genschema/schemas/s.txt, which does not exist":
            case(tables={"genschema": {}}),
        "its output= is jex/s/jexother":
            case(tables={"genschema": {"genschema/schemas/s.txt": "jex/s/jexother"}}),
        "jex/old/jexold_gen.h: tracked as generated, but no generator writes it":
            case(tracked=tracked + ["jex/old/jexold_gen.h"]),
    }
    return [name for name, args in cases.items()
            if not any(name in p for p in readme_problems(**args))]


def main():
    missed = self_test()
    for name in missed:
        print(f"gencheck self-test: a README with \"{name}\" passed")
    if missed:
        return 1
    scripts = {p.name: p / "generate.py" for p in sorted(tools.glob("gen*")) if p.is_dir()}
    scripts.update({p.stem: p for p in sorted(tools.glob("gen*.py")) if p.name != "gencheck.py"})
    failed = False
    written = {}
    for name, script in sorted(scripts.items()):
        if not script.exists():
            continue
        status, files = run_generator(script)
        print(f"{script.relative_to(root)}: {'ok' if status == 0 else 'DIFFERS'}")
        failed |= status != 0
        if status == 0:
            written[name] = files
    tracked = generated_files()
    findings = [f for f in (oversized(rel) for rel in tracked) if f]
    for finding in findings:
        print(finding)
    print(f"generated files within {shape.FILE_LINES} lines of {shape.LINE_CAP} characters: "
          f"{'ok' if not findings else 'NO'}")
    failed |= bool(findings)
    generators = {name: script.relative_to(tools).as_posix() for name, script in scripts.items()}
    modules = sorted(p.name for p in (tools / "jexgen").glob("*.py") if p.name != "__init__.py")
    ran_all = len(written) == sum(1 for s in scripts.values() if s.exists())
    problems = readme_problems((tools / "README.md").read_text(encoding="utf-8"), generators,
                               modules, written, table_outputs(), tracked if ran_all else None)
    for problem in problems:
        print(problem)
    print(f"tools/README.md lists every generator, module and output family: "
          f"{'ok' if not problems else 'NO'}")
    failed |= bool(problems)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
