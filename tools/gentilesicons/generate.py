#!/usr/bin/env python3
"""Generates the tiles' built-in icons from their vector shapes.

Each icon of icons.txt is painted from its shapes, sampled 4 x 4 times per
pixel at its size (64 x 64 unless the table says otherwise) and kept where
at least half covered. The output lists each icon's mask as rectangles:
runs of covered pixels on a row, merged with the same runs on the rows
below (jex/ui/jexconferencetilesicons_gen.cpp). The tiles draw an icon as
those rectangles in its colour, at any size.

The output goes under --out DIR at its source-tree path (the build passes
<build>/generated); --check compares with what is there instead of writing.
"""
import argparse
import math
import pathlib
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tools"))

from jexgen import cpp, output, table  # noqa: E402

TABLE = pathlib.Path(__file__).resolve().parent / "icons.txt"
OUTPUT = "jex/ui/jexconferencetilesicons_gen.cpp"
GENERATOR = "tools/gentilesicons/generate.py"
GRID = 64.0
SAMPLES = 4


def numbers(record, shape, text, count=None):
    try:
        values = [float(v) for v in text.split(",")]
    except ValueError:
        raise record.error(f"shape {shape}: numbers expected, got {text!r}")
    if count is not None and len(values) != count:
        raise record.error(f"shape {shape} takes {count} numbers, got {len(values)}")
    return values


def polygon_crossings(points, y):
    """The x of each edge of the polygon that the row at y crosses: a point
    of the row lies inside where an odd number of them are right of it."""
    crossings = []
    n = len(points)
    for i in range(n):
        x0, y0 = points[i]
        x1, y1 = points[(i + 1) % n]
        if (y0 > y) != (y1 > y):
            crossings.append(x0 + (y - y0) * (x1 - x0) / (y1 - y0))
    return crossings


def _never(x):
    return False


def shape_test(record, word):
    """A shape's test of one row: a function of y that gives the predicate
    over x on that row (what depends on y alone is worked out once a row);
    and whether the shape erases."""
    erase = word.startswith("-")
    if erase:
        word = word[1:]
    kind, _, args = word.partition(":")
    if kind == "rect":
        x0, y0, x1, y1 = numbers(record, kind, args, 4)
        return (lambda y: (lambda x: x0 <= x < x1) if y0 <= y < y1 else _never), erase
    if kind == "circle":
        cx, cy, r = numbers(record, kind, args, 3)
        rr = r * r

        def circle_row(y):
            dy2 = (y - cy) ** 2
            return lambda x: (x - cx) ** 2 + dy2 <= rr
        return circle_row, erase
    if kind == "ring":
        cx, cy, r0, r1 = numbers(record, kind, args, 4)
        rr0, rr1 = r0 * r0, r1 * r1

        def ring_row(y):
            dy2 = (y - cy) ** 2
            return lambda x: rr0 <= (x - cx) ** 2 + dy2 <= rr1
        return ring_row, erase
    if kind == "poly":
        v = numbers(record, kind, args)
        if len(v) < 6 or len(v) % 2:
            raise record.error("shape poly takes at least three x,y pairs")
        points = list(zip(v[0::2], v[1::2]))

        def poly_row(y):
            crossings = polygon_crossings(points, y)
            if not crossings:
                return _never
            return lambda x: sum(x < c for c in crossings) % 2 == 1
        return poly_row, erase
    if kind == "line":
        x0, y0, x1, y1, w = numbers(record, kind, args, 5)
        length = math.hypot(x1 - x0, y1 - y0)
        if length == 0:
            raise record.error("shape line needs two distinct ends")
        ux, uy = (x1 - x0) / length, (y1 - y0) / length
        low, high, half = -w / 2, length + w / 2, w / 2

        def line_row(y):
            along_y = (y - y0) * uy
            across_y = (y - y0) * ux

            def on_line(x):
                return low <= (x - x0) * ux + along_y <= high and abs(-(x - x0) * uy + across_y) <= half
            return on_line
        return line_row, erase
    raise record.error(f"unknown shape {kind!r}")


def rasterise(shapes, size):
    """Each pixel is set where at least half of its samples are covered; a
    sample is covered where the last shape that contains it draws rather
    than erases."""
    scale = GRID / size
    xs = [[(px + (sx + 0.5) / SAMPLES) * scale for sx in range(SAMPLES)] for px in range(size)]
    mask = []
    for py in range(size):
        # The shapes' tests of each sample row, last shape first.
        rows = [[(test(y), not erase) for test, erase in reversed(shapes)] for y in xs[py]]
        row = []
        for px in range(size):
            covered = 0
            for tests in rows:
                for x in xs[px]:
                    for test, draws in tests:
                        if test(x):
                            covered += draws
                            break
            row.append(2 * covered >= SAMPLES * SAMPLES)
        mask.append(row)
    return mask


def rectangles(mask):
    """Row runs, each merged with identical runs on the rows below."""
    size_y = len(mask)
    runs = []
    for y, row in enumerate(mask):
        x = 0
        while x < len(row):
            if not row[x]:
                x += 1
                continue
            start = x
            while x < len(row) and row[x]:
                x += 1
            runs.append((y, start, x))
    open_rects = {}  # (x0, x1) -> [x0, y0, x1, y1]
    done = []
    for y in range(size_y + 1):
        here = {(x0, x1) for (ry, x0, x1) in runs if ry == y}
        for key in list(open_rects):
            if key not in here:
                done.append(tuple(open_rects.pop(key)))
        for key in sorted(here):
            if key in open_rects:
                open_rects[key][3] = y + 1
            else:
                open_rects[key] = [key[0], y, key[1], y + 1]
    return sorted(done, key=lambda r: (r[1], r[0]))


def read_icons():
    icons = []
    for record in table.read(TABLE):
        if record.kind != "icon":
            raise record.error(f"unknown record {record.kind!r}")
        index = int(record.arg(0, "an index"))
        if index != len(icons):
            raise record.error(f"icon {index} out of order (expected {len(icons)})")
        name = record.arg(1, "a name")
        size = int(record.option("size", "64"))
        if size < 1 or size > 255:
            raise record.error("size must be 1-255")
        color = [int(v) for v in record.option("color", "255,255,255").split(",")]
        if len(color) != 3 or any(c < 0 or c > 255 for c in color):
            raise record.error("color takes three values 0-255")
        shapes = [shape_test(record, w) for w in record.args[2:]]
        if not shapes:
            raise record.error("an icon needs at least one shape")
        icons.append((name, size, color, rectangles(rasterise(shapes, size))))
    return icons


def generate():
    icons = read_icons()
    lines = [cpp.banner(GENERATOR, "tools/gentilesicons/icons.txt").rstrip("\n"),
             '#include "jex/ui/jexconferencetilesicons.h"', "",
             f"const uint32_t kJexConferenceTilesIconCount = {len(icons)};", "",
             "// Each icon's mask as rectangles {x0, y0, x1, y1} in its pixels, y down.",
             "const JexConferenceTilesIconRect kJexConferenceTilesIconRects[] = {"]
    first = 0
    infos = []
    for name, size, color, rects in icons:
        lines.append(f"    // {len(infos)} {name}")
        row = []
        for r in rects:
            row.append("{%d, %d, %d, %d}" % r)
            if len(row) == 6:
                lines.append("    " + ", ".join(row) + ",")
                row = []
        if row:
            lines.append("    " + ", ".join(row) + ",")
        infos.append(f'    {{"{name}", {size}, {size}, {{{color[0]}, {color[1]}, {color[2]}}}, '
                     f"{first}, {len(rects)}}},")
        first += len(rects)
    lines += ["};", "",
              "const JexConferenceTilesIconInfo kJexConferenceTilesIcons[] = {"]
    lines += infos
    lines += ["};", ""]
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--check", action="store_true")
    output.add_out(parser)
    args = parser.parse_args()
    try:
        files = {ROOT / OUTPUT: generate()}
    except table.TableError as e:
        print(e, file=sys.stderr)
        return 2
    return output.finish(files, args.check, ROOT, args.out)


if __name__ == "__main__":
    sys.exit(main())
