#!/usr/bin/env python3
"""Generates the room's exports from one table.

Input: tools/genroomexports/room.txt (format: README.md beside this file).
Output:
- include/zelkaapi_room_gen.h: the declarations of every export;
- jex/zelkaclient/zelkaroomexports_gen.cpp: every export (the handle check,
  the text conversions, the call of the plain function);
- tests/zelkaclient/exports_room_gen.txt: every exported name, sorted.

--check compares instead of writing (the test generated_sources_current).
"""
import argparse
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tools"))

from jexgen import cpp, exports, output  # noqa: E402

TABLE = "tools/genroomexports/room.txt"
HEADER = "include/zelkaapi_room_gen.h"
SOURCE = "jex/zelkaclient/zelkaroomexports_gen.cpp"
EXPORT_LIST = "tests/zelkaclient/exports_room_gen.txt"
GENERATOR = "tools/genroomexports/generate.py"

REFUSAL = {"bool": "false", "void": None}
IDENT = re.compile(r"([A-Za-z_]\w*)\s*$")


class Export:
    def __init__(self, record):
        self.kind = record.kind
        if self.kind not in ("forward", "convert"):
            raise record.error(f"unknown kind {self.kind}")
        self.name = record.arg(0, "a name")
        self.full = "ZelkaRoom" + self.name + "Native"
        self.plain = "ZelkaRoom" + self.name
        self.returns = record.option("returns", "bool")
        if self.returns not in REFUSAL:
            raise record.error(f"unknown return type {self.returns}")
        text = record.option("params", "")
        self.params = [p.strip() for p in text.split(",") if p.strip()]
        self.args = []
        for p in self.params:
            m = IDENT.search(p.split("(")[0] if "(*" not in p else p)
            if m is None:
                raise record.error(f"parameter without a name: {p}")
            self.args.append(m.group(1))
        self.texts = [t.strip() for t in record.option("texts", "").split(",") if t.strip()]
        for t in self.texts:
            if t not in self.args:
                raise record.error(f"text {t} is not a parameter")
        if self.texts and self.kind != "convert":
            raise record.error("only convert rows convert texts")
        if self.kind == "convert" and not self.texts:
            raise record.error("a convert row names its texts")
        self.doc = record.option("doc")

    def declaration_params(self, head):
        return exports.fit_params(head, ["JexSharedVoidPtr* room"] + self.params)


def gen_header(items):
    return exports.header(GENERATOR, TABLE, HEADER, [
        "The room's exports; included by zelkaapi_room.h. A null handle or one",
        "that is not a live room, and a null text where a text is converted,",
        "return false (nothing for the void exports) with a logged reason.",
        "Record and array arguments are borrowed for the call."], items)


def gen_export(e):
    refuse = "return;" if e.returns == "void" else f"return {REFUSAL[e.returns]};"
    head = f"ZELKA_EXPORT {e.returns} {e.full}("
    lines = [f"{head}{e.declaration_params(head)}) {{"]
    lines.append(f"  if (!ZelkaRoomExportHandle_(room, __func__)) {refuse}")
    args = ["room"]
    for a in e.args:
        if a in e.texts:
            lines.append(f'  ZelkaRoomExportText_ {a}Text({a}, __func__, "{a}");')
            args.append(f"&{a}Text.value")
        else:
            args.append(a)
    if e.texts:
        test = " || ".join(f"!{t}Text.ok" for t in e.texts)
        lines.append(f"  if ({test}) {refuse}")
    call = exports.wrap_call(e.plain, args)
    if e.returns == "void":
        lines.append(f"  {call};")
    else:
        lines.append(f"  return {call};")
    lines.append("}")
    return "\n".join(lines)


def gen_source(items, includes):
    out = [cpp.banner(GENERATOR, TABLE).rstrip("\n"),
           '#include "jex/zelkaclient/zelkaroomexports.h"']
    out += [f'#include "{i}"' for i in includes] + ["", 'extern "C" {', ""]
    for e in items:
        out += [gen_export(e), ""]
    out += ['}  // extern "C"', ""]
    return "\n".join(out)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--check", action="store_true")
    args = parser.parse_args()
    read = exports.read(ROOT / TABLE, TABLE, Export)
    if read is None:
        return 2
    includes, items = read
    names = [e.full for e in items]
    files = {
        ROOT / HEADER: gen_header(items),
        ROOT / SOURCE: gen_source(items, includes),
        ROOT / EXPORT_LIST: "\n".join(sorted(names)) + "\n",
    }
    return output.finish(files, args.check, ROOT)


if __name__ == "__main__":
    sys.exit(main())
