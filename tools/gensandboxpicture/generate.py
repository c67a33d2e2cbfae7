#!/usr/bin/env python3
"""Generates the connector's sandbox picture as a run-length table.

The sandbox login draws this 640 x 360 RGBA picture over the video: fully
transparent except for a translucent label band in the lower left corner
with a light frame. The picture is described below as rectangles; the
output lists it row after row as runs of one colour
(jex/zelkaclient/connector/zelkaconnectorsandbox_gen.cpp).

The output goes under --out DIR at its source-tree path (the build passes
<build>/generated); --check compares with what is there instead of writing.
"""
import argparse
import pathlib
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tools"))

from jexgen import cpp, output  # noqa: E402

OUTPUT = "jex/zelkaclient/connector/zelkaconnectorsandbox_gen.cpp"
GENERATOR = "tools/gensandboxpicture/generate.py"
WIDTH, HEIGHT = 640, 360
TRANSPARENT = 0x00000000
# Later rectangles paint over earlier ones: (left, top, right, bottom, RGBA).
RECTANGLES = [
    (16, 316, 304, 348, 0xF0F0F0C0),  # frame
    (18, 318, 302, 346, 0x202020A0),  # band
    (26, 326, 34, 338, 0x3CB371FF),   # status mark
]


def pixel(x, y):
    colour = TRANSPARENT
    for left, top, right, bottom, rgba in RECTANGLES:
        if left <= x < right and top <= y < bottom:
            colour = rgba
    return colour


def runs():
    out = []
    for y in range(HEIGHT):
        x = 0
        while x < WIDTH:
            colour = pixel(x, y)
            n = 1
            while x + n < WIDTH and pixel(x + n, y) == colour:
                n += 1
            out.append((n, colour))
            x += n
    return out


def generate():
    table = runs()
    lines = [cpp.banner(GENERATOR, "the rectangles in the generator").rstrip("\n"),
             '#include "jex/zelkaclient/connector/zelkaconnectorsandbox.h"', "",
             f"const uint32_t kZelkaSandboxPictureWidth = {WIDTH};",
             f"const uint32_t kZelkaSandboxPictureHeight = {HEIGHT};",
             f"const JexSizeT kZelkaSandboxPictureRunCount = {len(table)};",
             "// {pixel count, RGBA as 0xRRGGBBAA}, row after row.",
             "const ZelkaSandboxRun kZelkaSandboxPictureRuns[] = {"]
    row = []
    for n, colour in table:
        row.append(f"{{{n}, 0x{colour:08X}u}}")
        if len(row) == 4:
            lines.append("    " + ", ".join(row) + ",")
            row = []
    if row:
        lines.append("    " + ", ".join(row) + ",")
    lines += ["};", ""]
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--check", action="store_true")
    output.add_out(parser)
    args = parser.parse_args()
    return output.finish({ROOT / OUTPUT: generate()}, args.check, ROOT, args.out)


if __name__ == "__main__":
    sys.exit(main())
