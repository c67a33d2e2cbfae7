"""Writes generated files, or checks them against the committed ones."""
import pathlib
import sys


def finish(files, check, root):
    """files: {path: text}. Writes each file whose text changed; with check,
    writes nothing and returns 1 when any file differs or is missing."""
    differs = []
    for path, text in files.items():
        path = pathlib.Path(path)
        old = path.read_text(encoding="utf-8") if path.exists() else None
        if old == text:
            continue
        differs.append(path)
        if not check:
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text, encoding="utf-8")
    for path in differs:
        rel = path.relative_to(root) if path.is_relative_to(root) else path
        verb = "differs from its generator" if check else "written"
        print(f"{rel}: {verb}", file=sys.stderr if check else sys.stdout)
    return 1 if (check and differs) else 0
