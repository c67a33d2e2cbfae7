"""Writes a binding whose table names parts (`part NAME` lines) as one file
pair per part: the types of part NAME, their records, declarations and
inline definitions, go into <stem>_<NAME>_gen.h, and their tables, writers
and parser descriptors into <stem>_<NAME>_gen.inc. The binding's own
<stem>_gen.h and _gen.cpp keep what every part uses (includes, enumerations,
handle typedefs, the extern record tables) and what follows the parts
(aliases, writers, the root list), and include the parts in their place, so
that callers include the same header and the schema still compiles as one
translation unit. The header starts with an index of one line per type
naming the part that holds it.
"""
import pathlib

from jexgen import cpp

MARK = "//@part "
END = "//@end"


def _segments(lines):
    """(head, [(part, lines)], tail) of a text cut at its markers."""
    head, parts, tail, current = [], [], [], None
    for line in lines:
        if line.startswith(MARK):
            current = (line[len(MARK):].strip(), [])
            parts.append(current)
        elif line.startswith(END):
            current = "tail"
        elif current is None:
            head.append(line)
        elif current == "tail":
            tail.append(line)
        else:
            current[1].append(line)
    return head, parts, tail


def _trim(lines):
    while lines and lines[0] == "":
        lines = lines[1:]
    while lines and lines[-1] == "":
        lines = lines[:-1]
    return lines


def split(s, generator, table, root, h_text, c_text):
    """{path: text} of the binding's files; h_text and c_text carry the part
    markers that the generator wrote."""
    stem = pathlib.Path(s.stem)
    base = stem.name
    banner = cpp.banner(generator, table).rstrip("\n").split("\n")
    h_head, h_parts, h_tail = _segments(h_text.split("\n"))
    c_head, c_parts, c_tail = _segments(c_text.split("\n"))
    files = {}
    index = ["// Where each type lives: its records, operations and inline definitions are in",
             f"// {base}_<part>_gen.h, its tables and parser descriptors in {base}_<part>_gen.inc."]
    width = max(len(t.name) for t in s.order)
    for t in s.order:
        where = "this file" if t.part is None else f"{base}_{t.part}_gen.h"
        index.append(f"//   {t.name.ljust(width)}  {where}")
    # The index goes after the header's opening comment.
    at = next(k for k, line in enumerate(h_head) if line.startswith("#ifndef"))
    h_main = h_head[:at] + index + h_head[at:]
    h_main = _trim(h_main) + [""]
    for part, lines in h_parts:
        path = stem.with_name(f"{base}_{part}_gen.h")
        guard = cpp.guard(f"{s.stem}_{part}_gen.h")
        note = f"// The {part} part of {base}_gen.h, which includes it in its place; not to be included on its own."
        files[root / path] = "\n".join(banner + [note, f"#ifndef {guard}", f"#define {guard}", ""] + _trim(lines)
                                       + ["", f"#endif  // {guard}", ""])
        h_main.append(f'#include "{path.as_posix()}"')
    h_main += [""] + _trim(h_tail) + [""]
    c_main = _trim(c_head) + [""]
    for part, lines in c_parts:
        path = stem.with_name(f"{base}_{part}_gen.inc")
        note = f"// The {part} part of {base}_gen.cpp, which includes it in its place; not to be included on its own."
        files[root / path] = "\n".join(banner + [note, ""] + _trim(lines) + [""])
        c_main.append(f'#include "{path.as_posix()}"')
    c_main += [""] + _trim(c_tail)
    files[root / (s.stem + "_gen.h")] = "\n".join(h_main)
    files[root / (s.stem + "_gen.cpp")] = "\n".join(c_main)
    return files
