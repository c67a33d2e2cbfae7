#!/usr/bin/env python3
"""Generates the VP9 common code's format tables from the installed libvpx.

The VP9 format fixes scan orders, default probabilities and coding trees;
Debian's libvpx-dev ships the static library libvpx.a whose data symbols
hold them. This reads the symbols named in tables.txt out of the archive's
members (a minimal ELF64 reader over `ar p`) and writes them as C++ arrays.

Usage: generate.py --out DIR [--archive PATH] [--check]
The files go under --out DIR at their source-tree paths (the build passes
<build>/generated). With --check nothing is written: the output is compared
with the files there and the exit status is 1 when they differ.
"""
import argparse
import pathlib
import struct
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tools"))
from jexgen import cpp, output, table  # noqa: E402

ARCHIVE = "/usr/lib/x86_64-linux-gnu/libvpx.a"


def elf_symbols(data):
    """{name: (bytes of the symbol)} of the defined data symbols of an ELF64
    relocatable object."""
    if data[:4] != b"\x7fELF" or data[4] != 2 or data[5] != 1:
        raise SystemExit("not a little-endian ELF64 object")
    shoff, = struct.unpack_from("<Q", data, 0x28)
    shentsize, shnum = struct.unpack_from("<HH", data, 0x3A)
    sections = []
    for i in range(shnum):
        (name, kind, flags, addr, offset, size, link, info, align,
         entsize) = struct.unpack_from("<IIQQQQIIQQ", data, shoff + i * shentsize)
        sections.append((kind, offset, size, link, entsize))
    symbols = {}
    for kind, offset, size, link, entsize in sections:
        if kind != 2:  # SHT_SYMTAB
            continue
        strings = sections[link]
        for j in range(size // entsize):
            name, info, other, shndx, value, length = struct.unpack_from(
                "<IBBHQQ", data, offset + j * entsize)
            if shndx == 0 or shndx >= len(sections) or length == 0:
                continue
            end = data.index(b"\0", strings[1] + name)
            text = data[strings[1] + name:end].decode()
            section = sections[shndx]
            if section[0] == 8:  # SHT_NOBITS
                continue
            start = section[1] + value
            symbols[text] = data[start:start + length]
    return symbols


class Archive:
    def __init__(self, path):
        self.path = path
        self.members = {}

    def symbol(self, member, name, where):
        if member not in self.members:
            r = subprocess.run(["ar", "p", self.path, member], capture_output=True)
            if r.returncode != 0 or not r.stdout:
                raise table.TableError(f"{where}: no member {member} in {self.path}")
            self.members[member] = elf_symbols(r.stdout)
        symbols = self.members[member]
        if name not in symbols:
            raise table.TableError(f"{where}: no data symbol {name} in {member}")
        return symbols[name]


def rows(values, per_line=16):
    lines = []
    for i in range(0, len(values), per_line):
        lines.append("    " + ", ".join(str(v) for v in values[i:i + per_line]) + ",")
    return "\n".join(lines)


def neighbours(size, kind):
    """Per raster position, the two raster positions forming its context."""
    out = []
    for pos in range(size * size):
        r, c = divmod(pos, size)
        above, left = (r - 1) * size + c, r * size + c - 1
        if pos == 0:
            pair = (0, 0)
        elif kind == "row":
            pair = (above, above) if c == 0 else (left, left)
        elif kind == "col":
            pair = (left, left) if r == 0 else (above, above)
        elif r == 0:
            pair = (left, left)
        elif c == 0:
            pair = (above, above)
        else:
            pair = (above, left)
        out.extend(pair)
    return out


def generate(records, archive, table_path):
    files = {}
    groups = []
    for rec in records:
        if rec.kind == "output":
            groups.append((rec.arg(0, "a path stem"), rec.arg(1, "a description"), []))
        elif rec.kind in ("scan", "array"):
            if not groups:
                raise rec.error("a table before any output")
            groups[-1][2].append(rec)
        else:
            raise rec.error(f"unknown record {rec.kind}")
    rel_table = table_path.relative_to(ROOT)
    for stem, description, recs in groups:
        head = [cpp.banner("tools/genvp9commontables/generate.py", rel_table),
                f"// {description}"]
        guard = cpp.guard(stem + ".h")
        header = head + [f"#ifndef {guard}", f"#define {guard}", "",
                         '#include "jex/os/jextypes.h"', "", 'extern "C" {', ""]
        source = head + [f'#include "{stem}.h"', "", 'extern "C" {', ""]
        for rec in recs:
            name = rec.arg(0, "a name")
            raw = archive.symbol(rec.arg(1, "a member"), rec.arg(2, "a symbol"), rec.where)
            if rec.kind == "scan":
                size = int(rec.option("size"))
                count = size * size
                if len(raw) != 2 * count:
                    raise rec.error(f"{rec.args[2]} has {len(raw)} bytes, not {2 * count}")
                positions = struct.unpack(f"<{count}h", raw)
                if sorted(positions) != list(range(count)):
                    raise rec.error(f"{rec.args[2]} is not a permutation")
                values = [(p // size) * 256 + p % size for p in positions]
                pairs = neighbours(size, rec.option("neighbours", "default"))
                header.append(f"// Scan position -> row x 256 + column.")
                header.append(f"extern const uint16_t {name}[{count}];")
                header.append(f"// Raster position -> two raster positions of its context.")
                header.append(f"extern const uint16_t {name}Neighbours[{2 * count}];")
                source.append(f"const uint16_t {name}[{count}] = {{\n{rows(values)}\n}};")
                source.append(f"const uint16_t {name}Neighbours[{2 * count}] = {{\n{rows(pairs)}\n}};")
            else:
                kind = rec.option("type")
                dims = [int(d) for d in rec.option("dims").split(",")]
                count = 1
                for d in dims:
                    count *= d
                if len(raw) != count:
                    raise rec.error(f"{rec.args[2]} has {len(raw)} bytes, not {count}")
                fmt = "b" if kind == "int8" else "B"
                ctype = "int8_t" if kind == "int8" else "uint8_t"
                values = list(struct.unpack(f"<{count}{fmt}", raw))
                shape = "".join(f"[{d}]" for d in dims)
                header.append(f"extern const {ctype} {name}{shape};")
                source.append(f"const {ctype} {name}{shape} = {{\n{rows(values)}\n}};")
        header += ["}", "", "#endif", ""]
        source += ["}", ""]
        files[ROOT / (stem + ".h")] = "\n".join(header)
        files[ROOT / (stem + ".cpp")] = "\n".join(source)
    return files


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--archive", default=ARCHIVE)
    parser.add_argument("--check", action="store_true")
    output.add_out(parser)
    args = parser.parse_args()
    table_path = pathlib.Path(__file__).resolve().parent / "tables.txt"
    try:
        files = generate(table.read(table_path), Archive(args.archive), table_path)
    except table.TableError as e:
        print(e, file=sys.stderr)
        return 1
    return output.finish(files, args.check, ROOT, args.out)


if __name__ == "__main__":
    sys.exit(main())
