#!/usr/bin/env python3
"""Generates the exports of the API objects, one table per object.

Input (format: README.md beside this file):
- tools/genexports/tables/<table>.txt: the exports of an object whose
  declarations are written in its public header (include/zelkaapi_*.h,
  which the table includes); output jex/zelkaclient/exports/<table>_gen.cpp;
- tools/genexports/connector.txt (connector.py) and room.txt (room.py):
  the connector's and the room's exports, with their declarations, their
  export lists and the connector's plain functions.
Every export is one line over the templates of
jex/zelkaclient/exports/zelkaexportcall.h (the handle check, the object
behind the first handle, the refused null arguments, the call).

--check compares instead of writing (the test generated_sources_current).
"""
import argparse
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tools"))

from jexgen import cpp, exports, output, shape, table  # noqa: E402

sys.path.insert(0, str(ROOT / "tools" / "genexports"))
import connector  # noqa: E402
import room  # noqa: E402

TABLES = "tools/genexports/tables"
OUTPUT = "jex/zelkaclient/exports/{stem}_gen.cpp"
GENERATOR = "tools/genexports/generate.py"
TEMPLATES = "jex/zelkaclient/exports/zelkaexportcall.h"
HANDLE = re.compile(r"(const\s+)?JexSharedVoidPtr\s*\*\s*\w+")
IMPL = "jex/zelkaclient/core/zelkaapi_impl.h"
NAME = re.compile(r"([A-Za-z_]\w*)\s*(\[\d*\])?$")
FUNCTION_PARAM = re.compile(r"\(\s*\*\s*([A-Za-z_]\w*)\s*\)")


KINDS = ("export", "construct", "copy", "checkedcopy", "destruct", "freearray", "elementarray", "getuserdata",
         "setuserdata")
GETTER_KINDS = ("copy", "checkedcopy", "destruct", "getuserdata", "setuserdata")


class Export:
    def __init__(self, record):
        self.kind = record.kind
        if self.kind not in KINDS:
            raise record.error(f"unknown kind {record.kind}")
        self.full = record.arg(0, "a name")
        if not self.full.endswith("Native"):
            raise record.error("an export's name ends in Native")
        self.returns = record.option("returns", "bool")
        text = record.option("params", "")
        self.params = [p.strip() for p in split(text)]
        self.args = []
        for p in self.params:
            m = NAME.search(p) or FUNCTION_PARAM.search(p)
            if m is None:
                raise record.error(f"parameter without a name: {p}")
            self.args.append(m.group(1))
        self.getter = record.option("getter")
        if (self.getter is None) != (self.kind not in GETTER_KINDS):
            raise record.error("copy, destruct and user-data rows, and only they, name the getter")
        self.refusal = record.option("refuse")
        self.given = {}
        for item in record.option_list("given"):
            arg, _, what = item.partition(":")
            if arg not in self.args or not what:
                raise record.error(f"given names a parameter and what it is: {item}")
            self.given[arg] = what.replace("_", " ")
        if self.kind == "construct":
            # The constructor takes the new handle, then args (by default the
            # parameters and the heap allocator).
            self.target = record.option("target", self.full[: -len("Native")])
            self.construct_args = record.option(
                "args", ", ".join(self.args + ["JexMemoryGetAllocator()"]))
            return
        if self.kind != "export":
            return
        # Without handles and refused null arguments nothing is refused:
        # the export is the call.
        self.plain = not any(HANDLE.fullmatch(p) for p in self.params) and not record.option("given")
        if self.refusal is None and self.returns != "void" and not self.plain:
            raise record.error("a refusal value is needed")
        self.target = record.option("target", self.full[: -len("Native")])
        self.object = record.option("object")
        # A field export answers a member of the object (field=name.text).
        self.field = record.option("field")
        if self.field is not None:
            if self.object is None or record.option("target") is not None:
                raise record.error("a field export names its object and no target")
            self.target = f"[](auto* o) {{ return o->{self.field}; }}"
        if self.object is not None and not self.args:
            raise record.error("an object export takes the handle first")

    def line(self):
        head = f"ZELKA_EXPORT {self.returns} {self.full}("
        head += exports.fit_params(head, self.params, exports.WIDTH) + ")"
        call, args = self.call()
        body = f"{call}({', '.join(args)});"
        if "\n" not in head and len(head) + len(body) + 6 <= 100:
            return f"{head} {{ {body} }}"
        return f"{head} {{\n{exports.template_call(call, args)}\n}}"

    def given_args(self):
        return [f'zelkaapi::Given{{{a}, "{self.given[a]}"}}' if a in self.given else a
                for a in self.args]

    def call(self):
        """What the export calls and with which arguments."""
        back = "" if self.returns == "void" else "return "
        first = self.args[:1]
        if self.kind == "copy":
            return "return zelkaapi::CopyExport", first + ["__func__", f"zelkaapi::IsKind<{self.getter}>"]
        if self.kind == "destruct":
            return "zelkaapi::DestructExport", first + ["__func__", f"zelkaapi::IsKind<{self.getter}>"]
        if self.kind == "checkedcopy":
            return f"return zelkaapi::CheckedCopy<{self.getter}>", ["__func__"] + first
        if self.kind in ("getuserdata", "setuserdata"):
            what = "Get" if self.kind == "getuserdata" else "Set"
            return f"{back}zelkaapi::{what}UserData<{self.getter}>", ["__func__"] + self.args
        if self.kind == "construct":
            lambda_params = ", ".join(["JexSharedVoidPtr* handle"] + [f"auto {a}" for a in self.args])
            construct = (f"[]({lambda_params}) {{ return {self.target}(handle, "
                         f"{self.construct_args}); }}")
            return f"return zelkaapi::ConstructObject<{construct}>", ["__func__"] + self.given_args()
        if self.kind == "freearray":
            return "ZelkaApiFreeElementArray_", [f"(void*){self.args[0]}", self.args[1], "__func__"]
        if self.kind == "elementarray":
            return (f"return ({self.returns})zelkaapi::GetElementArray",
                    self.args[:2] + ["__func__"])
        if self.plain:
            return back + self.target, list(self.args)
        args = ["__func__"] + self.given_args()
        refusal = "0" if self.returns == "void" else self.refusal
        if refusal == '""':  # a template argument cannot be a literal
            refusal = "zelkaapi::kNoText"
        if self.object is not None:
            return (back + f"zelkaapi::ForwardObject<{self.returns}, {refusal}, {self.object}, "
                    f"{self.target}>"), args
        return back + f"zelkaapi::Forward<{self.returns}, {refusal}, {self.target}>", args


def split(text):
    """Parameters separated by commas outside of <> and ()."""
    parts, depth, cur = [], 0, ""
    for c in text:
        depth += c in "(<"
        depth -= c in ")>"
        if c == "," and depth == 0:
            parts.append(cur)
            cur = ""
        else:
            cur += c
    if cur.strip():
        parts.append(cur)
    return parts


def gen_source(name, includes, exports):
    out = [cpp.banner(GENERATOR, name).rstrip("\n")]
    out += [f'#include "{i}"' for i in includes]
    if any(e.kind == "elementarray" for e in exports) and IMPL not in includes:
        out.append(f'#include "{IMPL}"')
    out += [f'#include "{TEMPLATES}"', "", 'extern "C" {', ""]
    out += [e.line() for e in exports]
    out += ["", '}  // extern "C"', ""]
    return "\n".join(out)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--check", action="store_true")
    args = parser.parse_args()
    files = {}
    names = set()
    for path in sorted((ROOT / TABLES).glob("*.txt")):
        name = f"{TABLES}/{path.name}"
        try:
            records = table.read(path)
            includes = [r.arg(0, "a header") for r in records if r.kind == "include"]
            exports = [Export(r) for r in records if r.kind != "include"]
        except table.TableError as error:
            print(error, file=sys.stderr)
            return 2
        for e in exports:
            if e.full in names:
                print(f"{name}: {e.full} is listed twice", file=sys.stderr)
                return 2
            names.add(e.full)
        files[ROOT / OUTPUT.format(stem=path.stem)] = gen_source(name, includes, exports)
    for module in (connector, room):
        made = module.files()
        if made is None:
            return 2
        files.update(made)
    return output.finish(shape.shape(files, ROOT), args.check, ROOT)


if __name__ == "__main__":
    sys.exit(main())
