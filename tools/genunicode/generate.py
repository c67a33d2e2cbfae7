#!/usr/bin/env python3
"""Generates the Unicode character tables of jex/utils.

Reads the Unicode Character Database (Debian's unicode-data package, in
/usr/share/unicode by default) and writes two-stage lookup tables: every
table is indexed by code point in blocks of 128; the first stage gives the
number of a distinct block, the second stage holds the distinct blocks one
after another, so a lookup is two indexed loads.

Tables:
  - canonical combining class;
  - NFC quick-check value (0 yes, 1 maybe, 2 no);
  - full canonical decomposition (an index into a pool of code points);
  - canonical composition pairs (first code point -> range of (second,
    composite) pairs sorted by second);
  - case and width mapping: full case folding (statuses C and F) merged with
    the <wide> and <narrow> compatibility mappings, the width mapping first
    (so a fullwidth capital A maps to a small Latin a);
  - bidirectional class, over the whole code space (DerivedBidiClass.txt
    supplies the defaults of unassigned code points).

Usage: generate.py --out DIR [--ucd DIR] [--check]
The files go under --out DIR at their source-tree paths (the build passes
<build>/generated). With --check nothing is written: the output is compared
with the files there and the exit status is 1 when they differ.
"""
import argparse
import pathlib
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.dont_write_bytecode = True
sys.path.insert(0, str(ROOT / "tools"))

from jexgen import output, shape  # noqa: E402

OUT_CPP = ROOT / "jex" / "utils" / "jexunicodetables_gen.cpp"
OUT_H = ROOT / "jex" / "utils" / "jexunicodetables_gen.h"

BLOCK = 128
MAX_CP = 0x110000

# Order of the bidirectional class enumeration; the C++ code relies on it
# (the explicit formatting classes come last, from LRE on).
BIDI_CLASSES = [
    "L", "R", "AL", "EN", "ES", "ET", "AN", "CS", "NSM", "BN", "B", "S", "WS",
    "ON", "LRE", "LRO", "RLE", "RLO", "PDF", "LRI", "RLI", "FSI", "PDI",
]


def ucd_lines(path):
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                yield [field.strip() for field in line.split(";")]


def code_range(text):
    if ".." in text:
        lo, hi = text.split("..")
        return int(lo, 16), int(hi, 16)
    return int(text, 16), int(text, 16)


def read_unicode_data(ucd):
    """Returns {code point: fields} with the First/Last ranges expanded."""
    data = {}
    first = None
    for fields in ucd_lines(ucd / "UnicodeData.txt"):
        cp = int(fields[0], 16)
        name = fields[1]
        if name.endswith(", First>"):
            first = cp
            continue
        if name.endswith(", Last>"):
            for c in range(first, cp + 1):
                data[c] = fields
            first = None
            continue
        data[cp] = fields
    return data


def read_version(ucd):
    with open(ucd / "DerivedAge.txt", encoding="utf-8") as f:
        header = f.readline()
    # "# DerivedAge-15.0.0.txt"
    return header.strip().lstrip("# ").split("-", 1)[1].rsplit(".txt", 1)[0]


class Tables:
    def __init__(self, ucd):
        self.version = read_version(ucd)
        data = read_unicode_data(ucd)

        self.ccc = {}
        decomposition = {}  # canonical, one level
        width = {}
        for cp, f in data.items():
            cc = int(f[3])
            if cc:
                self.ccc[cp] = cc
            d = f[5]
            if d and not d.startswith("<"):
                decomposition[cp] = [int(x, 16) for x in d.split()]
            elif d.startswith("<wide>") or d.startswith("<narrow>"):
                width[cp] = [int(x, 16) for x in d.split()[1:]]

        # Full canonical decompositions.
        def expand(cp):
            if cp not in decomposition:
                return [cp]
            out = []
            for c in decomposition[cp]:
                out.extend(expand(c))
            return out

        self.decomposition = {cp: expand(cp) for cp in decomposition}

        # Composition pairs: two-code-point canonical decompositions of
        # characters that are not fully excluded from composition.
        excluded = set()
        qc = {}
        for fields in ucd_lines(ucd / "DerivedNormalizationProps.txt"):
            lo, hi = code_range(fields[0])
            if fields[1] == "Full_Composition_Exclusion":
                excluded.update(range(lo, hi + 1))
            elif fields[1] == "NFC_QC":
                value = {"M": 1, "N": 2}[fields[2]]
                for c in range(lo, hi + 1):
                    qc[c] = value
        self.qc = qc
        self.compose = {}
        for cp, d in decomposition.items():
            if len(d) == 2 and cp not in excluded:
                self.compose.setdefault(d[0], []).append((d[1], cp))
        for pairs in self.compose.values():
            pairs.sort()

        fold = {}
        for fields in ucd_lines(ucd / "CaseFolding.txt"):
            if fields[1] in ("C", "F"):
                fold[int(fields[0], 16)] = [int(x, 16) for x in fields[2].split()]

        def fold_all(seq):
            out = []
            for c in seq:
                out.extend(fold.get(c, [c]))
            return out

        self.casemap = {}
        for cp in sorted(set(fold) | set(width)):
            seq = fold_all(width[cp]) if cp in width else fold[cp]
            if seq != [cp]:
                self.casemap[cp] = seq
        assert max(len(s) for s in self.casemap.values()) <= 3

        bidi = {}
        for fields in ucd_lines(ucd / "extracted" / "DerivedBidiClass.txt"):
            lo, hi = code_range(fields[0])
            value = BIDI_CLASSES.index(fields[1])
            for c in range(lo, hi + 1):
                bidi[c] = value
        self.bidi = bidi


def limit_of(keys):
    """First multiple of the block size above every key."""
    top = max(keys) + 1
    return (top + BLOCK - 1) // BLOCK * BLOCK


def two_stage(values, limit, default=0):
    """Splits values[0:limit] into a first stage and deduplicated blocks."""
    blocks = []
    index = {}
    stage1 = []
    for start in range(0, limit, BLOCK):
        block = tuple(values.get(c, default) for c in range(start, start + BLOCK))
        if block not in index:
            index[block] = len(blocks)
            blocks.append(block)
        stage1.append(index[block])
    stage2 = [v for b in blocks for v in b]
    return stage1, stage2


def ctype_for(values):
    top = max(values) if values else 0
    if top < 0x100:
        return "uint8_t"
    if top < 0x10000:
        return "uint16_t"
    return "uint32_t"


def format_array(ctype, name, values, per_line=16, hexa=False):
    out = [f"const {ctype} {name}[{len(values)}] = {{"]
    for i in range(0, len(values), per_line):
        chunk = values[i:i + per_line]
        if hexa:
            out.append("    " + ", ".join(f"0x{v:X}" for v in chunk) + ",")
        else:
            out.append("    " + ",".join(str(v) for v in chunk) + ",")
    out.append("};")
    return "\n".join(out) + "\n"


def sequence_pool(mapping):
    """Packs code point sequences into one pool; entry = offset << 2 | length."""
    pool = [0]  # offset 0 is never used, so entry 0 means "no mapping"
    entries = {}
    seen = {}
    for cp in sorted(mapping):
        seq = tuple(mapping[cp])
        assert 1 <= len(seq) <= 4
        if seq not in seen:
            seen[seq] = len(pool)
            pool.extend(seq)
        entries[cp] = (seen[seq] << 3) | len(seq)
    return pool, entries


class Writer:
    def __init__(self, tables):
        self.t = tables
        self.cpp = []
        self.h = []

    def stage_table(self, name, macro, values, limit, default=0):
        stage1, stage2 = two_stage(values, limit, default)
        t1 = ctype_for(stage1)
        t2 = ctype_for(stage2)
        self.cpp.append(format_array(t1, f"kJexUnicode{name}Stage1", stage1))
        self.cpp.append(format_array(t2, f"kJexUnicode{name}Stage2", stage2))
        self.h.append(f"#define JEX_UNICODE_{macro}_LIMIT 0x{limit:X}u\n"
                      f"extern const {t1} kJexUnicode{name}Stage1[{len(stage1)}];\n"
                      f"extern const {t2} kJexUnicode{name}Stage2[{len(stage2)}];\n")
        return t2

    def lookup(self, ret, func, name, macro, default):
        self.h.append(
            f"inline {ret} {func}(JexUnicodeChar c) {{\n"
            f"  if (c >= JEX_UNICODE_{macro}_LIMIT) {{\n"
            f"    return {default};\n"
            f"  }}\n"
            f"  JexSizeT block = kJexUnicode{name}Stage1[c >> 7];\n"
            f"  return static_cast<{ret}>(kJexUnicode{name}Stage2[(block << 7) | (c & 127u)]);\n"
            f"}}\n")

    def generate(self):
        t = self.t
        # Combining class.
        self.stage_table("Ccc", "CCC", t.ccc, limit_of(t.ccc))
        self.lookup("uint8_t", "JexUnicodeGetCombiningClass", "Ccc", "CCC", "0")
        # NFC quick check.
        self.stage_table("NfcQc", "NFCQC", t.qc, limit_of(t.qc))
        self.lookup("uint8_t", "JexUnicodeGetNfcQuickCheck", "NfcQc", "NFCQC", "0")
        # Decomposition.
        pool, entries = sequence_pool(t.decomposition)
        assert max(pool) < MAX_CP and len(pool) < (1 << 13)
        self.stage_table("Decomp", "DECOMP", entries, limit_of(entries))
        self.cpp.append(format_array("uint32_t", "kJexUnicodeDecompPool", pool, 12, True))
        self.h.append(f"extern const uint32_t kJexUnicodeDecompPool[{len(pool)}];\n")
        self.lookup("uint16_t", "JexUnicodeGetDecompositionEntry_", "Decomp", "DECOMP", "0")
        # Composition.
        firsts = sorted(t.compose)
        first_index = {cp: i + 1 for i, cp in enumerate(firsts)}
        ranges = [0, 0]
        pairs = []
        for cp in firsts:
            ranges.extend([len(pairs) // 2, len(t.compose[cp])])
            for second, composite in t.compose[cp]:
                pairs.extend([second, composite])
        self.stage_table("ComposeFirst", "COMPOSE", first_index, limit_of(first_index))
        self.cpp.append(format_array("uint16_t", "kJexUnicodeComposeRanges", ranges))
        self.cpp.append(format_array("uint32_t", "kJexUnicodeComposePairs", pairs, 12, True))
        self.h.append(f"extern const uint16_t kJexUnicodeComposeRanges[{len(ranges)}];\n"
                      f"extern const uint32_t kJexUnicodeComposePairs[{len(pairs)}];\n")
        self.lookup("uint16_t", "JexUnicodeGetComposeFirstIndex_", "ComposeFirst", "COMPOSE", "0")
        # Case and width mapping.
        pool, entries = sequence_pool(t.casemap)
        assert len(pool) < (1 << 13)
        self.stage_table("CaseMap", "CASEMAP", entries, limit_of(entries))
        self.cpp.append(format_array("uint32_t", "kJexUnicodeCaseMapPool", pool, 12, True))
        self.h.append(f"extern const uint32_t kJexUnicodeCaseMapPool[{len(pool)}];\n")
        self.lookup("uint16_t", "JexUnicodeGetCaseMapEntry_", "CaseMap", "CASEMAP", "0")
        # Bidirectional class, whole code space.
        self.stage_table("Bidi", "BIDI", t.bidi, MAX_CP, BIDI_CLASSES.index("L"))
        self.lookup("JexUnicodeBidiClass", "JexUnicodeGetBidiClass", "Bidi", "BIDI",
                    "JEX_UNICODE_BIDI_L")
        return self.header_text(), self.cpp_text()

    def header_text(self):
        enum = "\n".join(f"  JEX_UNICODE_BIDI_{name} = {i}," for i, name in enumerate(BIDI_CLASSES))
        return (
            "// Generated by tools/genunicode/generate.py from the Unicode Character\n"
            f"// Database {self.t.version}. Do not edit; run the generator instead.\n"
            "//\n"
            "// Private to the Unicode code of jex/utils: two-stage tables indexed by\n"
            "// code point in blocks of 128 and their lookups.\n"
            "#ifndef JEX_UTILS_JEXUNICODETABLES_GEN_H\n"
            "#define JEX_UTILS_JEXUNICODETABLES_GEN_H\n\n"
            "#include \"jex/utils/jexutf.h\"\n\n"
            f"#define JEX_UNICODE_VERSION \"{self.t.version}\"\n\n"
            "// Bidirectional classes; the explicit formatting classes come last.\n"
            "enum JexUnicodeBidiClass : uint8_t {\n"
            f"{enum}\n"
            "};\n\n"
            "// A decomposition or case mapping entry: offset into its pool << 3 |\n"
            "// number of code points; 0 when the code point maps to itself.\n"
            "#define JEX_UNICODE_SEQUENCE_OFFSET(entry) ((entry) >> 3)\n"
            "#define JEX_UNICODE_SEQUENCE_LENGTH(entry) ((entry) & 7u)\n\n"
            "// Composition: the first-stage lookup gives an index i (0: the code\n"
            "// point starts no composition); kJexUnicodeComposeRanges[2i] is the\n"
            "// first pair and [2i + 1] the number of pairs; each pair is (second code\n"
            "// point, composite), sorted by the second code point.\n\n"
            + "\n".join(self.h)
            + "\n#endif\n")

    def cpp_text(self):
        return (
            "// Generated by tools/genunicode/generate.py from the Unicode Character\n"
            f"// Database {self.t.version}. Do not edit; run the generator instead.\n"
            "#include \"jex/utils/jexunicodetables_gen.h\"\n\n"
            + "\n".join(self.cpp))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--ucd", default="/usr/share/unicode", type=pathlib.Path)
    parser.add_argument("--check", action="store_true")
    output.add_out(parser)
    args = parser.parse_args()
    header, source = Writer(Tables(args.ucd)).generate()
    return output.finish(shape.shape({OUT_H: header, OUT_CPP: source}, ROOT), args.check, ROOT, args.out)


if __name__ == "__main__":
    sys.exit(main())
