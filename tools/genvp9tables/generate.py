#!/usr/bin/env python3
"""Generates the VP9 constant tables of jex/video/vp9/codec/common.

The values are the VP9 standard's. Debian's libvpx-dev installs a static
library that carries the same constants as data symbols; this reads them
out of its object files (an ar archive of ELF64 relocatable objects) and
writes them as C++ arrays:

  - JexVp9SubPelFilters[4][16][8]: the sub-pixel filter kernels, kinds in
    the order smooth, regular, sharp, bilinear (the library keeps them in
    the objects that define vp9_filter_kernels, under the local names
    sub_pel_filters_8lp, sub_pel_filters_8, sub_pel_filters_8s and
    bilinear_filters);
  - JexVp9SubPelFilters8: the same taps as signed bytes, with the centre tap
    of each position-0 row (128) held as 1;
  - JexVp9MvRefBlocks: the neighbours of the motion vector candidate
    search (mv_ref_blocks, in the object that defines vp9_find_mv_refs),
    expanded for every count of rows above and columns left, and the
    mode_2_counter and counter_to_context tables beside it;
  - JexVp9DcQLookup[256] and JexVp9AcQLookup[256]: the 8-bit dequantisation
    factors (the local names dc_qlookup and ac_qlookup in the object that
    defines vp9_dc_quant).

Usage: generate.py --out DIR [--library PATH] [--check]
The files go under --out DIR at their source-tree paths (the build passes
<build>/generated). With --check nothing is written: the output is compared
with the files there and the exit status is 1 when they differ.
"""
import argparse
import pathlib
import struct
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.dont_write_bytecode = True
sys.path.insert(0, str(ROOT / "tools"))

from jexgen import cpp, output  # noqa: E402

LIBRARY = pathlib.Path("/usr/lib/x86_64-linux-gnu/libvpx.a")
OUT_DIR = ROOT / "jex" / "video" / "vp9" / "codec" / "common"
OUT_CPP = OUT_DIR / "jexvp9tables_gen.cpp"
OUT_H = OUT_DIR / "jexvp9tables_gen.h"


def archive_members(data):
    """Yields (name, bytes) of every member of an ar archive."""
    if data[:8] != b"!<arch>\n":
        raise SystemExit("not an ar archive")
    pos = 8
    while pos + 60 <= len(data):
        header = data[pos:pos + 60]
        name = header[:16].decode().strip()
        size = int(header[48:58].decode().strip())
        yield name, data[pos + 60:pos + 60 + size]
        pos += 60 + size + (size & 1)


def elf_symbols(obj):
    """{name: (bind, defined, bytes)} of the data symbols of an ELF64 object."""
    if obj[:4] != b"\x7fELF" or obj[4] != 2:
        return {}
    shoff, = struct.unpack_from("<Q", obj, 0x28)
    shentsize, shnum = struct.unpack_from("<HH", obj, 0x3A)
    sections = []
    for i in range(shnum):
        fields = struct.unpack_from("<IIQQQQIIQQ", obj, shoff + i * shentsize)
        sections.append(fields)
    out = {}
    for sh in sections:
        if sh[1] != 2:  # SHT_SYMTAB
            continue
        strtab = sections[sh[6]]
        for off in range(sh[4], sh[4] + sh[5], 24):
            st_name, st_info, _, st_shndx, st_value, st_size = struct.unpack_from(
                "<IBBHQQ", obj, off)
            if st_info & 0xF not in (1, 2):  # STT_OBJECT, STT_FUNC
                continue
            end = obj.index(b"\0", strtab[4] + st_name)
            name = obj[strtab[4] + st_name:end].decode()
            body = None
            if 0 < st_shndx < len(sections) and sections[st_shndx][1] != 8:  # not NOBITS
                start = sections[st_shndx][4] + st_value
                body = obj[start:start + st_size]
            out[name] = (st_info >> 4, body is not None, body)
    return out


def find_object(library, defined):
    """The symbols of the archive member that defines the global `defined`."""
    for name, obj in archive_members(library.read_bytes()):
        symbols = elf_symbols(obj)
        entry = symbols.get(defined)
        if entry is not None and entry[1] and entry[0] == 1:
            return symbols
    raise SystemExit(f"{library}: no object defines {defined}")


def int32s(symbols, name, count):
    body = symbols[name][2]
    if body is None or len(body) < 4 * count:
        raise SystemExit(f"{name}: expected {count} 32-bit values")
    return list(struct.unpack(f"<{count}i", body[:4 * count]))


def int16s(symbols, name, count):
    body = symbols[name][2]
    if body is None or len(body) != 2 * count:
        raise SystemExit(f"{name}: expected {count} 16-bit values")
    return list(struct.unpack(f"<{count}h", body))


def rows(values, per_row, indent):
    lines = []
    for i in range(0, len(values), per_row):
        lines.append(indent + ", ".join(str(v) for v in values[i:i + per_row]) + ",")
    return "\n".join(lines)


def generate(library):
    filters = find_object(library, "vp9_filter_kernels")
    kinds = [int16s(filters, n, 128) for n in
             ("sub_pel_filters_8lp", "sub_pel_filters_8", "sub_pel_filters_8s", "bilinear_filters")]
    mvref = find_object(library, "vp9_find_mv_refs")
    # 13 block sizes (4x4 .. 64x64) x 8 neighbours x (row, column).
    blocks = int32s(mvref, "mv_ref_blocks", 13 * 8 * 2)
    mode_to_counter = int32s(mvref, "mode_2_counter", 14)
    counter_to_context = int32s(mvref, "counter_to_context", 19)
    quant = find_object(library, "vp9_dc_quant")
    dc = int16s(quant, "dc_qlookup", 256)
    ac = int16s(quant, "ac_qlookup", 256)

    h = cpp.banner("tools/genvp9tables/generate.py", "the VP9 standard's constant tables")
    g = cpp.guard("jex/video/vp9/codec/common/jexvp9tables_gen.h")
    h += f"""#ifndef {g}
#define {g}

#include "jex/os/jextypes.h"

// Sub-pixel filter kernels: [kind][position in sixteenths][tap]; kinds 0
// smooth, 1 regular, 2 sharp, 3 bilinear. Tap j weighs the sample at offset
// j - 3; every row sums to 128.
extern const int16_t JexVp9SubPelFilters[4][16][8];
// The same as signed bytes, for byte multiply-adds; the centre tap of every
// position-0 row, 128, does not fit and is held as 1 (never filtered with).
extern const int8_t JexVp9SubPelFilters8[4][16][8];
// Dequantisation factors of 8-bit video by quantiser index.
extern const int16_t JexVp9DcQLookup[256];
extern const int16_t JexVp9AcQLookup[256];
// Neighbours searched for motion vector candidates: [size slot][rows above
// 0..3][columns left 0..3][entry] = (column, row) offsets in 8x8 units;
// (0, 0) is an empty entry. Size slot 3 x (log2 width - 3) + (log2 height -
// log2 width + 1); slots 0 and 11 are empty.
extern const int8_t JexVp9MvRefBlocks[12][4][4][8][2];
// The inter-mode context counter of each block mode (0..13) and the
// context of each counter value (9: cannot occur).
extern const uint8_t JexVp9ModeToCounter[14];
extern const uint8_t JexVp9CounterToContext[19];

#endif
"""
    c = cpp.banner("tools/genvp9tables/generate.py", "the VP9 standard's constant tables")
    c += '#include "jex/video/vp9/codec/common/jexvp9tables_gen.h"\n\n'
    c += "const int16_t JexVp9SubPelFilters[4][16][8] = {\n"
    for kind in kinds:
        c += "    {\n"
        for p in range(16):
            c += "        {" + ", ".join(str(v) for v in kind[p * 8:p * 8 + 8]) + "},\n"
        c += "    },\n"
    c += "};\n\n"
    c += "const int8_t JexVp9SubPelFilters8[4][16][8] = {\n"
    for kind in kinds:
        c += "    {\n"
        for p in range(16):
            taps = [1 if v == 128 else v for v in kind[p * 8:p * 8 + 8]]
            if any(v < -128 or v > 127 for v in taps):
                raise SystemExit("a tap does not fit a signed byte")
            c += "        {" + ", ".join(str(v) for v in taps) + "},\n"
        c += "    },\n"
    c += "};\n\n"
    c += "const int16_t JexVp9DcQLookup[256] = {\n" + rows(dc, 12, "    ") + "\n};\n\n"
    c += "const int16_t JexVp9AcQLookup[256] = {\n" + rows(ac, 12, "    ") + "\n};\n\n"
    c += "const int8_t JexVp9MvRefBlocks[12][4][4][8][2] = {\n"
    for slot in range(12):
        c += "    {\n"
        for above in range(4):
            c += "        {\n"
            for left in range(4):
                entries = []
                for e in range(8):
                    col = row = 0
                    if 1 <= slot <= 10:
                        base = ((slot + 2) * 8 + e) * 2
                        row, col = blocks[base], blocks[base + 1]
                        if row < -above or col < -left:
                            row = col = 0
                    entries.append(f"{{{col}, {row}}}")
                c += "            {" + ", ".join(entries) + "},\n"
            c += "        },\n"
        c += "    },\n"
    c += "};\n\n"
    c += "const uint8_t JexVp9ModeToCounter[14] = {" + ", ".join(map(str, mode_to_counter)) + "};\n"
    c += ("const uint8_t JexVp9CounterToContext[19] = {" +
          ", ".join(map(str, counter_to_context)) + "};\n")
    return {OUT_H: h, OUT_CPP: c}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--library", type=pathlib.Path, default=LIBRARY)
    parser.add_argument("--check", action="store_true")
    output.add_out(parser)
    args = parser.parse_args()
    sys.exit(output.finish(generate(args.library), args.check, ROOT, args.out))


if __name__ == "__main__":
    main()
