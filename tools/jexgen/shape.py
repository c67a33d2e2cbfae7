"""Keeps generated C++ readable: no line longer than LINE_CAP characters and
no file longer than FILE_LINES lines.

wrap() breaks a long line at blanks outside literals and comments (after a
comma where it can), continuing it four blanks deeper; C++ reads the same
tokens. split() cuts a long file at blank lines outside any brace or
preprocessor block: a header keeps its first part and includes the others
(`<stem>_2_gen.h`, ...) before its closing guard, a source includes its
other parts (`<stem>_2_gen.inc`, ...) at its end, so that the compiler sees
the same text and the build the same translation units. shape() does both
for every C++ file of a generator's output. tools/gencheck.py holds every
generated file to the same two limits.
"""
import pathlib
import re

LINE_CAP = 200
FILE_LINES = 5000
# A part is cut a little below the limit so that its banner and guard fit.
PART_LINES = FILE_LINES - 40
CPP_SUFFIXES = (".h", ".cpp", ".inc")
_BLANK = re.compile(" ")


def _scan(line):
    """Returns (break points, comment start): the blanks of the line outside
    string and character literals, and where a // comment starts (or None)."""
    if '"' not in line and "'" not in line and "/" not in line:
        # Most long generated lines are declarations: every blank counts.
        return [m.start() for m in _BLANK.finditer(line)], None
    spaces, i, n = [], 0, len(line)
    while i < n:
        c = line[i]
        if c in "\"'":
            if c == '"' and i > 0 and line[i - 1] == "R" and (i < 2 or not (line[i - 2].isalnum() or line[i - 2] == "_")):
                end = line.find("(", i)
                close = line.find(")" + line[i + 1:end] + '"', end)
                i = n if end < 0 or close < 0 else close + end - i + 1
                continue
            i += 1
            while i < n and line[i] != c:
                i += 2 if line[i] == "\\" else 1
            i += 1
            continue
        if line.startswith("//", i):
            return spaces, i
        if line.startswith("/*", i):
            end = line.find("*/", i + 2)
            i = n if end < 0 else end + 2
            continue
        if c == " ":
            spaces.append(i)
        i += 1
    return spaces, None


def wrap_line(line, cap=LINE_CAP):
    """The line as one or more lines of at most cap characters where blanks
    allow it."""
    stripped = line.lstrip()
    if len(line) <= cap or stripped.startswith("#") or line.endswith("\\"):
        return [line]
    indent = line[:len(line) - len(stripped)]
    spaces, comment = _scan(line)
    out = []
    if comment is not None:
        code = line[:comment].rstrip()
        note = indent + line[comment:]
        if len(code) + 2 + len(note) - len(indent) > cap and code.strip():
            # The comment goes on its own line before the code it annotates.
            out.append(note)
            line = code
            spaces = [s for s in spaces if s < len(code)]
    cont = indent + "    "
    rest, offset, head = line, 0, True
    while len(rest) > cap:
        lead = len(indent) if head else len(cont)
        usable = [s - offset for s in spaces if lead < s - offset]
        after_comma = [p for p in usable if p <= cap and rest[p - 1] in ",;{"]
        any_blank = [p for p in usable if p <= cap]
        if after_comma and after_comma[-1] > cap // 2:
            p = after_comma[-1]
        elif any_blank:
            p = any_blank[-1]
        elif usable:
            p = usable[0]
        else:
            break
        out.append(rest[:p].rstrip())
        tail = rest[p + 1:]
        skipped = len(tail) - len(tail.lstrip(" "))
        offset += p + 1 + skipped - len(cont)
        rest = cont + tail.lstrip(" ")
        head = False
    out.append(rest)
    return out


def wrap(text, cap=LINE_CAP):
    lines = []
    for line in text.split("\n"):
        lines.extend(wrap_line(line, cap))
    return "\n".join(lines)


def _cut_points(lines, start, end):
    """Indices in [start, end) of blank lines outside braces and
    preprocessor blocks, followed by a line that starts a declaration."""
    points, braces, depth = [], 0, 0
    for i in range(start, end):
        line = lines[i]
        s = line.strip()
        if s.startswith("#"):
            word = s[1:].strip().split(" ")[0]
            if word in ("if", "ifdef", "ifndef"):
                depth += 1
            elif word == "endif":
                depth -= 1
            continue
        if (not s and braces == 0 and depth == 0 and i + 1 < end and lines[i + 1]
                and not lines[i + 1][0].isspace() and lines[i + 1][0] != "}"):
            points.append(i)
        comment = _scan(line)[1]
        braces += _braces(line if comment is None else line[:comment])
    return points


def _braces(code):
    """The braces opened less those closed, outside literals."""
    count, i, n = 0, 0, len(code)
    while i < n:
        c = code[i]
        if c in "\"'":
            i += 1
            while i < n and code[i] != c:
                i += 2 if code[i] == "\\" else 1
        elif c == "{":
            count += 1
        elif c == "}":
            count -= 1
        i += 1
    return count


def _chunks(lines, start, end, budget_first):
    """Cuts lines[start:end] into runs: the first of at most budget_first
    lines, the others of at most PART_LINES."""
    points = _cut_points(lines, start, end)
    runs, begin, budget = [], start, budget_first
    while end - begin > budget:
        fitting = [p for p in points if begin < p <= begin + budget]
        if not fitting:
            raise ValueError("no place to cut a generated file at line %d" % (begin + 1))
        cut = fitting[-1]
        runs.append((begin, cut))
        begin, budget = cut + 1, PART_LINES
    runs.append((begin, end))
    return runs


def _part_name(path, k):
    stem = path.name[:-len(path.suffix)]
    base = stem[:-len("_gen")] if stem.endswith("_gen") else stem
    suffix = ".h" if path.suffix == ".h" else ".inc"
    return path.with_name(f"{base}_{k}_gen{suffix}")


def _include_path(path, root):
    try:
        return path.relative_to(root).as_posix()
    except ValueError:
        return path.name


def split(path, text, root):
    """{path: text} for the file and its parts."""
    path = pathlib.Path(path)
    lines = text.split("\n")
    if len(lines) <= FILE_LINES:
        return {path: text}
    banner = []
    for line in lines:
        if not line.startswith("//"):
            break
        banner.append(line)
    if path.suffix == ".h":
        define = next(i for i, line in enumerate(lines) if line.startswith("#define "))
        guard = lines[define].split()[1]
        close = max(i for i, line in enumerate(lines) if line.startswith("#endif"))
        body_start, body_end, tail = define + 1, close, lines[close:]
    else:
        body_start, body_end, tail = 0, len(lines), []
        while body_end > 0 and lines[body_end - 1] == "":
            body_end -= 1
    parts_guess = (body_end - body_start) // PART_LINES + 2
    runs = _chunks(lines, body_start, body_end, PART_LINES - body_start - parts_guess)
    files = {}
    main = lines[:runs[0][1]]
    while main and main[-1] == "":
        main.pop()
    main.append("")
    for k in range(2, len(runs) + 1):
        part = _part_name(path, k)
        main.append(f'#include "{_include_path(part, root)}"')
        chunk = lines[runs[k - 1][0]:runs[k - 1][1]]
        while chunk and chunk[0] == "":
            chunk.pop(0)
        while chunk and chunk[-1] == "":
            chunk.pop()
        note = f"// Part {k} of {path.name}, which includes it in its place; not to be included on its own."
        if path.suffix == ".h":
            part_guard = guard[:-len("_GEN_H_")] + f"_{k}_GEN_H_" if guard.endswith("_GEN_H_") else guard + f"{k}_"
            body = ([note, f"#ifndef {part_guard}", f"#define {part_guard}", ""] + chunk
                    + ["", f"#endif  // {part_guard}", ""])
        else:
            body = [note, ""] + chunk + [""]
        files[part] = "\n".join(banner + [""] + body)
    if path.suffix == ".h":
        main.append("")
    files[path] = "\n".join(main + tail) if path.suffix == ".h" else "\n".join(main) + "\n"
    return {path: files[path], **{p: t for p, t in files.items() if p != path}}


def shape(files, root, cut=True):
    """Wraps every C++ file of {path: text} and, with cut, splits the long
    ones; other files pass."""
    out = {}
    for path, text in files.items():
        path = pathlib.Path(path)
        if path.suffix not in CPP_SUFFIXES:
            out[path] = text
            continue
        out.update(split(path, wrap(text), root) if cut else {path: wrap(text)})
    return out
