"""Writes generated files into the build's generated tree, or checks them
against the files already there."""
import pathlib
import sys


def add_out(parser):
    """The --out option every generator takes: the folder its files go to,
    mirroring their paths under the source tree (the build passes
    <build>/generated)."""
    parser.add_argument("--out", type=pathlib.Path, required=True,
                        help="folder the generated files are written to, by their source-tree paths")


def target(path, root, out):
    """Where the file the generator names by its source-tree path goes."""
    path = pathlib.Path(path)
    return pathlib.Path(out) / path.relative_to(root)


def finish(files, check, root, out):
    """files: {path under root: text}. Writes each file whose text changed
    to its place under out (an unchanged file keeps its time stamp, so that
    a build recompiles only what changed); with check, writes nothing and
    returns 1 when any file differs or is missing."""
    differs = []
    for path, text in files.items():
        path = target(path, root, out)
        old = path.read_text(encoding="utf-8") if path.exists() else None
        if old == text:
            continue
        differs.append(path)
        if not check:
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text, encoding="utf-8")
    for path in differs:
        rel = path.relative_to(out)
        verb = "differs from its generator" if check else "written"
        print(f"{rel}: {verb}", file=sys.stderr if check else None)
    return 1 if (check and differs) else 0
