#!/usr/bin/env python3
"""Generates the conference tiles' table of candidate arrangements.

For every tile count from 1 to 32 the table lists arrangements of square
cells on a grid of preferred-aspect units, biggest cell first. The rows of
HAND below are fixed at their indices; the generator fills the others:
equal unit tiles on every full grid of the count (a single row only up to
16 tiles, and as the last candidate), staggered rows (not transposable),
grids with empty corners, and then full arrangements of squares that cut
the grid into strips (at most two cuts deep, at most three sizes), simplest
first. COUNTS fixes how many candidates each tile count gets; the
layout engine's tie-breaking follows table order, so rows it picks for equal
scores may differ from another table with the same properties.

The output goes under --out DIR at its source-tree path (the build passes
<build>/generated); --check compares with what is there instead of writing.
"""
import argparse
import functools
import math
import pathlib
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tools"))

from jexgen import cpp, output, shape  # noqa: E402

OUTPUT = "jex/ui/jexconferencetileslayout_gen.cpp"
GENERATOR = "tools/gentileslayouts/generate.py"
MAX_TILES = 32
COUNTS = [1, 1, 3, 5, 12, 22, 29, 35, 28, 37, 35, 46, 23, 38, 37, 32,
          13, 12, 9, 6, 6, 7, 10, 8, 6, 9, 7, 12, 9, 5, 6, 8]
LARGEST_GRID = 12  # cut arrangements stay within 12 x 12 units


def units(cols, rows, x0=0, y0=0):
    return [(x0 + x, y0 + y, 1) for y in range(rows) for x in range(cols)]


def around_centre():
    # One 12-unit tile with tiles of 5 on its left and of 4 around the rest.
    cells = [(5, 4, 12)]
    cells += [(0, 5 * i, 5) for i in range(4)]
    cells += [(17, 4 * i, 4) for i in range(5)]
    cells += [(5 + 4 * i, 0, 4) for i in range(3)]
    cells += [(5 + 4 * i, 16, 4) for i in range(3)]
    return (21, 20, cells)


def staggered(lengths):
    """Rows of size-2 tiles, alternate rows offset by one unit; the longest
    row starts at the left edge."""
    longest = max(lengths)
    cells = []
    for row, n in enumerate(lengths):
        offset = longest - n
        cells += [(offset + 2 * i, 2 * row, 2) for i in range(n)]
    return (2 * longest, 2 * len(lengths), cells)


def without_corners(cols, rows, corners):
    """Unit tiles on a grid with its bottom corners (2) or all four (4) empty."""
    empty = {(0, rows - 1), (cols - 1, rows - 1)}
    if corners == 4:
        empty |= {(0, 0), (cols - 1, 0)}
    return (cols, rows, [c for c in units(cols, rows) if (c[0], c[1]) not in empty])


# tile count -> {index: (columns, rows, cells in tile order)}
HAND = {
    1: {0: (1, 1, [(0, 0, 1)])},
    2: {0: (2, 1, [(0, 0, 1), (1, 0, 1)])},
    3: {0: staggered([1, 2]),
        1: (3, 2, [(0, 0, 2), (2, 0, 1), (2, 1, 1)]),
        2: (3, 1, units(3, 1))},
    4: {0: (2, 2, units(2, 2)),
        1: (4, 3, [(0, 0, 3), (3, 0, 1), (3, 1, 1), (3, 2, 1)]),
        2: (5, 3, [(0, 0, 3), (3, 0, 2), (3, 2, 1), (4, 2, 1)]),
        3: (5, 2, [(0, 0, 2), (2, 0, 2), (4, 0, 1), (4, 1, 1)]),
        4: (4, 1, units(4, 1))},
    5: {0: (7, 6, [(0, 0, 4), (4, 0, 3), (4, 3, 3), (0, 4, 2), (2, 4, 2)]),
        1: (6, 5, [(0, 0, 3), (3, 0, 3), (0, 3, 2), (2, 3, 2), (4, 3, 2)]),
        2: (5, 4, [(0, 0, 4), (4, 0, 1), (4, 1, 1), (4, 2, 1), (4, 3, 1)]),
        3: (7, 5, [(0, 0, 5), (5, 0, 2), (5, 2, 2), (5, 4, 1), (6, 4, 1)]),
        4: staggered([2, 3]),
        5: (8, 5, [(0, 0, 5), (5, 0, 3), (5, 3, 2), (7, 3, 1), (7, 4, 1)]),
        6: (7, 4, [(0, 0, 4), (4, 0, 3), (4, 3, 1), (5, 3, 1), (6, 3, 1)]),
        7: (4, 2, [(0, 0, 2), (2, 0, 1), (2, 1, 1), (3, 0, 1), (3, 1, 1)]),
        8: (7, 3, [(0, 0, 3), (3, 0, 3), (6, 0, 1), (6, 1, 1), (6, 2, 1)]),
        9: (8, 3, [(0, 0, 3), (3, 0, 3), (6, 0, 2), (6, 2, 1), (7, 2, 1)]),
        10: (7, 2, [(0, 0, 2), (2, 0, 2), (4, 0, 2), (6, 0, 1), (6, 1, 1)]),
        11: (5, 1, units(5, 1))},
    6: {0: (3, 3, [(0, 0, 2), (2, 0, 1), (2, 1, 1), (0, 2, 1), (1, 2, 1), (2, 2, 1)]),
        6: (3, 2, units(3, 2))},
    7: {1: staggered([3, 4]), 16: staggered([2, 3, 2])},
    9: {6: (4, 3, [(1, 0, 2), (0, 0, 1), (3, 0, 1), (0, 1, 1), (3, 1, 1),
                   (0, 2, 1), (1, 2, 1), (2, 2, 1), (3, 2, 1)])},
    12: {0: without_corners(4, 4, 4)},
    16: {0: (4, 4, units(4, 4)), 3: around_centre()},
}
# Placed at the first free index of their count; none of them transposable.
STAGGERED = [[4, 5], [5, 6], [6, 7], [3, 4, 3], [4, 5, 4], [5, 6, 5]]
NOT_TRANSPOSABLE = {(3, 0), (5, 4), (7, 1), (7, 16), (9, 6)}
# Unit grids with empty corners: (columns, rows, corners left empty).
CORNERLESS = [(4, 3, 4), (5, 3, 4), (6, 3, 4), (7, 3, 4), (8, 3, 4), (9, 3, 4),
              (10, 3, 4), (11, 3, 4), (12, 3, 4), (5, 4, 4), (6, 4, 4), (7, 4, 4),
              (8, 4, 4), (9, 4, 4), (5, 5, 4), (6, 5, 4), (7, 5, 4), (6, 6, 4),
              (4, 3, 2), (5, 3, 2), (6, 3, 2), (7, 3, 2), (4, 4, 2), (5, 4, 2),
              (6, 4, 2), (7, 4, 2), (8, 4, 2), (5, 5, 2)]


@functools.lru_cache(maxsize=None)
def cut(w, h, depth):
    """Arrangements of a w x h rectangle: equal squares, or a cut into two
    arranged parts. Each is a tuple of (x, y, size), at most MAX_TILES."""
    found = set()
    for s in range(1, min(w, h) + 1):
        if w % s == 0 and h % s == 0 and (w // s) * (h // s) <= MAX_TILES:
            found.add(tuple((x * s, y * s, s) for y in range(h // s) for x in range(w // s)))
    if depth > 0:
        for k in range(1, w):
            for a in cut(k, h, depth - 1):
                for b in cut(w - k, h, depth - 1):
                    if len(a) + len(b) <= MAX_TILES:
                        found.add(a + tuple((x + k, y, s) for x, y, s in b))
        for k in range(1, h):
            for a in cut(w, k, depth - 1):
                for b in cut(w, h - k, depth - 1):
                    if len(a) + len(b) <= MAX_TILES:
                        found.add(a + tuple((x, y + k, s) for x, y, s in b))
    return frozenset(found)


def ordered(cells):
    return sorted(cells, key=lambda c: (-c[2], c[1], c[0]))


def canonical(cols, rows, cells):
    """The same arrangement up to mirroring and transposing, reduced to the
    smallest unit: the form used to find duplicates."""
    g = 0
    for x, y, s in cells:
        g = math.gcd(g, x, y, s)
    cols, rows = cols // g, rows // g
    cells = [(x // g, y // g, s // g) for x, y, s in cells]
    forms = []
    for w, h, base in ((cols, rows, cells), (rows, cols, [(y, x, s) for x, y, s in cells])):
        forms.append((w, h, tuple(sorted(base))))
        forms.append((w, h, tuple(sorted([(x, h - y - s, s) for x, y, s in base]))))
        forms.append((w, h, tuple(sorted([(w - x - s, y, s) for x, y, s in base]))))
        forms.append((w, h, tuple(sorted([(w - x - s, h - y - s, s) for x, y, s in base]))))
    return min(forms)


def presentable(cols, rows, cells):
    """Columns at least rows, the biggest cell towards the top left."""
    if rows > cols:
        cols, rows = rows, cols
        cells = [(y, x, s) for x, y, s in cells]
    best = None
    for mx in (False, True):
        for my in (False, True):
            out = ordered([(cols - x - s if mx else x, rows - y - s if my else y, s)
                           for x, y, s in cells])
            key = [(c[1], c[0]) for c in out]
            if best is None or key < best[0]:
                best = (key, out)
    return (cols, rows, best[1])


def cut_pool():
    """Full arrangements of two or three sizes, simplest first, by count."""
    seen = set()
    pool = {n: [] for n in range(1, MAX_TILES + 1)}
    for w in range(1, LARGEST_GRID + 1):
        for h in range(1, w + 1):
            for cells in cut(w, h, 2):
                sizes = {s for _, _, s in cells}
                if not 2 <= len(sizes) <= 3:
                    continue
                key = canonical(w, h, cells)
                if key in seen:
                    continue
                seen.add(key)
                kw, kh, kcells = key
                pool[len(cells)].append((len(sizes), kw * kh, abs(kw - kh), key))
    for n in pool:
        pool[n].sort()
        pool[n] = [presentable(*entry[3]) for entry in pool[n]]
    return pool


def build():
    table = {n: [None] * COUNTS[n - 1] for n in range(1, MAX_TILES + 1)}
    seen = set()
    flags = {}

    def put(n, index, entry, transposable=True):
        cols, rows, cells = entry
        table[n][index] = (cols, rows, list(cells))
        flags[(n, index)] = transposable
        seen.add(canonical(cols, rows, cells))

    def first_free(n):
        for i, e in enumerate(table[n]):
            if e is None:
                return i
        return None

    for n, rows in HAND.items():
        for index, entry in rows.items():
            put(n, index, entry, (n, index) not in NOT_TRANSPOSABLE)
    for n in range(1, 17):
        if table[n][-1] is None:
            put(n, COUNTS[n - 1] - 1, (n, 1, units(n, 1)))
    for n in range(1, MAX_TILES + 1):
        for r in range(2, n + 1):
            if n % r == 0 and n // r >= r:
                entry = (n // r, r, units(n // r, r))
                if canonical(*entry) not in seen:
                    put(n, first_free(n), entry)
    for lengths in STAGGERED:
        put(sum(lengths), first_free(sum(lengths)), staggered(lengths), False)
    for cols, rows, corners in CORNERLESS:
        entry = without_corners(cols, rows, corners)
        put(len(entry[2]), first_free(len(entry[2])), entry)
    pool = cut_pool()
    for n in range(1, MAX_TILES + 1):
        for entry in pool[n]:
            index = first_free(n)
            if index is None:
                break
            if canonical(*entry) not in seen:
                put(n, index, entry)
        if first_free(n) is not None:
            sys.exit(f"too few arrangements of {n} tiles")
    return table, flags


def check(table, flags):
    total = sum(len(v) for v in table.values())
    assert total == sum(COUNTS) == 517, total
    assert sum(1 for t in flags.values() if not t) == 11
    not_full = 0
    for n, entries in table.items():
        for cols, rows, cells in entries:
            assert len(cells) == n
            assert all(a[2] >= b[2] for a, b in zip(cells, cells[1:]))
            covered = set()
            for x, y, s in cells:
                assert x + s <= cols and y + s <= rows
                square = {(x + i, y + j) for i in range(s) for j in range(s)}
                assert not covered & square
                covered |= square
            not_full += len(covered) != cols * rows
    assert not_full == 39, not_full


def generate():
    table, flags = build()
    check(table, flags)
    lines = [cpp.banner(GENERATOR, "the arrangements in the generator").rstrip("\n"),
             '#include "jex/ui/jexconferencetileslayout.h"', "", "namespace {", ""]
    for n in range(1, MAX_TILES + 1):
        for i, (cols, rows, cells) in enumerate(table[n]):
            body = ", ".join(f"{{{x}, {y}, {s}}}" for x, y, s in cells)
            lines.append(f"const JexConferenceTilesLayoutCell kCells{n}_{i}[] = {{{body}}};")
    lines.append("")
    for n in range(1, MAX_TILES + 1):
        lines.append(f"const JexConferenceTilesLayoutCandidate kCandidates{n}[] = {{")
        for i, (cols, rows, cells) in enumerate(table[n]):
            covered = sum(s * s for _, _, s in cells)
            full = 1 if covered == cols * rows else 0
            t = 1 if flags[(n, i)] else 0
            lines.append(f"    {{{cols}, {rows}, {full}, 1, {t}, kCells{n}_{i}}},")
        lines.append("};")
    lines += ["", "}  // namespace", "",
              "const JexConferenceTilesLayoutTable kJexConferenceTilesLayoutTable[] = {",
              "    {nullptr, 0},"]
    for n in range(1, MAX_TILES + 1):
        lines.append(f"    {{kCandidates{n}, {len(table[n])}}},")
    lines += ["};", ""]
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--check", action="store_true")
    output.add_out(parser)
    args = parser.parse_args()
    return output.finish(shape.shape({ROOT / OUTPUT: generate()}, ROOT), args.check, ROOT, args.out)


if __name__ == "__main__":
    sys.exit(main())
