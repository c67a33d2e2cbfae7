#!/usr/bin/env python3
"""Runs every code generator under tools/ twice, into two fresh folders, and
holds their output to be the same both times (the generators are
deterministic: a build makes the same sources from the same tables), then
holds every generated file to the size limits of tools/jexgen/shape.py and
tools/README.md to the generators and what they write.

Usage: gencheck.py <source root> [<generated tree>]

The generated tree is a build's (<build>/generated, which the build's
configuration writes with tools/generate.py); the size limits and the
README's check read it, and every file it holds must be one a generator
writes. Without it they read the first of the two fresh folders. Nothing
generated is committed: a file of the source tree at a path a generator
writes, or a tracked file named *_gen.*, is named too.

Each generator is a script tools/gen*/generate.py that takes --out;
tools/generate.py runs them all, each under a small wrapper that notes
every file it hands to jexgen/output.py, so that the check knows what each
generator writes.

A generated file (a file named *_gen.*) may have at most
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
*_gen.* file of the generated tree that no generator writes is named too.
Before the real check the README check runs on small made-up cases that
must each fail.
"""
import pathlib
import re
import subprocess
import sys
import tempfile
import time

root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
tools = root / "tools"
sys.path.insert(0, str(tools))
from jexgen import shape  # noqa: E402

# The generators whose every input table has a row of its own, and the
# folder of those tables.
PER_TABLE = {"genschema": "schemas", "genexports": "tables"}

def oversized(tree, rel):
    """A finding for the file of the generated tree, or None when it keeps
    the limits."""
    lines = (tree / rel).read_text(encoding="utf-8", errors="replace").split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    problems = []
    if len(lines) > shape.FILE_LINES:
        problems.append(f"{len(lines)} lines (at most {shape.FILE_LINES})")
    long_lines = [i + 1 for i, line in enumerate(lines) if len(line) > shape.LINE_CAP]
    if long_lines:
        problems.append(f"{len(long_lines)} lines over {shape.LINE_CAP} characters, the first at line {long_lines[0]}")
    return f"{rel}: {'; '.join(problems)}" if problems else None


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
    tracked: the *_gen.* files of the generated tree, or None to skip
    that part."""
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
            problems.append(f"{rel}: in the generated tree, but no generator writes it")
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
        "jex/old/jexold_gen.h: in the generated tree, but no generator writes it":
            case(tracked=tracked + ["jex/old/jexold_gen.h"]),
    }
    return [name for name, args in cases.items()
            if not any(name in p for p in readme_problems(**args))]


def tree_files(tree):
    """The *_gen.* files of a generated tree, relative to it."""
    return sorted(p.relative_to(tree).as_posix() for p in tree.rglob("*_gen.*") if p.is_file())


def committed(written):
    """The generated files kept in the source tree: a file at a path a
    generator writes, or a tracked *_gen.* file."""
    every = {f for files in written.values() for f in files}
    found = {f for f in every if (root / f).exists()}
    r = subprocess.run(["git", "ls-files", "-z", "--", "*_gen.*"], cwd=root, capture_output=True)
    if r.returncode == 0:
        found |= {p for p in r.stdout.decode().split("\0") if p}
    return sorted(found)


def differences(first, second, written):
    """{generator: the files whose text differs between the two runs, or
    that only one run wrote}."""
    out = {}
    for name, files in written[0].items():
        other = set(written[1].get(name, []))
        bad = sorted(set(files) ^ other)
        bad += [f for f in sorted(set(files) & other)
                if (first / f).read_bytes() != (second / f).read_bytes()]
        if bad:
            out[name] = bad
    for name in sorted(set(written[1]) - set(written[0])):
        out[name] = sorted(written[1][name])
    return out


def differences_self_test():
    """The comparison of two runs must name a file written differently, one
    only the second run wrote and one written under another generator;
    the names of the cases it let pass."""
    missed = []
    with tempfile.TemporaryDirectory(prefix="gencheck-") as tmp:
        first, second = pathlib.Path(tmp) / "a", pathlib.Path(tmp) / "b"
        for tree, text in ((first, "1\n"), (second, "2\n")):
            (tree / "jex").mkdir(parents=True)
            (tree / "jex" / "x_gen.h").write_text(text)
            (tree / "jex" / "y_gen.h").write_text("same\n")
        (second / "jex" / "z_gen.h").write_text("extra\n")
        written = [{"gena": ["jex/x_gen.h", "jex/y_gen.h"]},
                   {"gena": ["jex/x_gen.h", "jex/y_gen.h", "jex/z_gen.h"], "genb": ["jex/y_gen.h"]}]
        found = differences(first, second, written)
        if "jex/x_gen.h" not in found.get("gena", []):
            missed.append("a file written with other text")
        if "jex/z_gen.h" not in found.get("gena", []):
            missed.append("a file only the second run wrote")
        if "genb" not in found:
            missed.append("a generator only the second run ran")
        if "jex/y_gen.h" in found.get("gena", []):
            missed.append("(named the same file as differing)")
    return missed


def main():
    missed = self_test()
    for name in missed:
        print(f"gencheck self-test: a README with \"{name}\" passed")
    for name in differences_self_test():
        print(f"gencheck self-test: two runs differing by {name} passed")
        missed.append(name)
    if missed:
        return 1
    sys.path.insert(0, str(tools))
    import generate  # noqa: E402
    given = pathlib.Path(sys.argv[2]).resolve() if len(sys.argv) > 2 else None
    failed = False
    with tempfile.TemporaryDirectory(prefix="gencheck-") as tmp:
        runs = [pathlib.Path(tmp) / "first", pathlib.Path(tmp) / "second"]
        written = []
        for run in runs:
            start = time.monotonic()
            files = generate.generate(run, quiet=True)
            if files is None:
                print("the generators failed")
                return 1
            written.append(files)
            print(f"every generator into {run.name}: {time.monotonic() - start:.2f} s")
        differs = differences(runs[0], runs[1], written)
        for name in sorted(written[0]):
            print(f"tools/{name}/generate.py: {'DIFFERS between two runs' if name in differs else 'the same twice'}")
            for f in differs.get(name, [])[:5]:
                print(f"  {f}")
        failed |= bool(differs)
        tree = given or runs[0]
        files = {name: set(f) for name, f in written[0].items()}
        generated = tree_files(tree)
        findings = [f for f in (oversized(tree, rel) for rel in generated) if f]
        for finding in findings:
            print(finding)
        print(f"generated files within {shape.FILE_LINES} lines of {shape.LINE_CAP} characters: "
              f"{'ok' if not findings else 'NO'}")
        failed |= bool(findings)
        kept = committed(files)
        for rel in kept:
            print(f"{rel}: generated, but kept in the source tree; the build writes it")
        print(f"nothing generated in the source tree: {'ok' if not kept else 'NO'}")
        failed |= bool(kept)
        scripts = generate.generators()
        names = {name: script.relative_to(tools).as_posix() for name, script in scripts.items()}
        modules = sorted(p.name for p in (tools / "jexgen").glob("*.py") if p.name != "__init__.py")
        problems = readme_problems((tools / "README.md").read_text(encoding="utf-8"), names,
                                   modules, files, table_outputs(), generated)
        for problem in problems:
            print(problem)
        print(f"tools/README.md lists every generator, module and output family: "
              f"{'ok' if not problems else 'NO'}")
        failed |= bool(problems)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
