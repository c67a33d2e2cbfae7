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

The output goes under --out DIR at its source-tree path (the build passes
<build>/generated); --check compares with what is there instead of writing.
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
HANDLE_TYPE = re.compile(r"(const\s+)?JexSharedVoidPtr\s*\*")
IMPL = "jex/zelkaclient/core/zelkaapi_impl.h"
NAME = re.compile(r"([A-Za-z_]\w*)\s*(\[\d*\])?$")
FUNCTION_PARAM = re.compile(r"\(\s*\*\s*([A-Za-z_]\w*)\s*\)")


KINDS = ("export", "construct", "vectorallocate", "vectordeallocate", "append", "copy", "checkedcopy", "destruct", "freearray", "elementarray", "getuserdata",
         "setuserdata")
GETTER_KINDS = ("copy", "checkedcopy", "destruct", "getuserdata", "setuserdata")
# How an append row adds the application's items: plain values copied, C
# texts, or records through their element operations.
APPENDS = {"values": "AppendValues", "texts": "AppendTexts", "elements": "AppendElements"}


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
        if self.refusal == "":
            raise record.error('an empty refusal: "" is written refuse="\\"\\""')
        if self.refusal is not None:
            exports.template_refusal(self.returns, self.refusal, record.error)
        self.given = {}
        for item in record.option_list("given"):
            arg, _, what = item.partition(":")
            if arg not in self.args or not what:
                raise record.error(f"given names a parameter and what it is: {item}")
            self.given[arg] = what.replace("_", " ")
        self.ops = record.option("ops")
        if self.kind in ("vectorallocate", "vectordeallocate") and self.ops is None:
            raise record.error("a vector row names the element operations (ops=)")
        if self.kind == "append":
            self.append = record.option("how", "values")
            if self.append not in APPENDS or (self.ops is None) != (self.append == "values"):
                raise record.error("an append row adds values, or texts or elements with ops=")
        # listener=arg,...: listener handles, refused as ids before any
        # handle is resolved and handed on unresolved.
        self.listeners = record.option_list("listener")
        if any(a not in self.args for a in self.listeners):
            raise record.error("listener names handle parameters")
        # What given_args reads, set for every kind that calls it.
        self.object_of, self.texts, self.fields, self.callbacks, self.pass_api = {}, {}, [], None, False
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
        # callbacks=Record fields="a, b, nullptr": those parameters (and
        # fixed values) make the record the target takes by address, last.
        self.callbacks = record.option("callbacks")
        self.fields = [f.strip() for f in record.option("fields", "").split(",") if f.strip()]
        if (self.callbacks is None) != (not self.fields) or (self.callbacks and self.object is None):
            raise record.error("an object export's callback record names its fields")
        # objectof=arg:Getter: the object of a later handle in its place.
        for item in record.option_list("objectof"):
            arg, _, getter = item.partition(":")
            if arg not in self.args or not getter:
                raise record.error(f"objectof names a handle parameter and its getter: {item}")
            self.object_of[arg] = getter
        # With checked=Getter the handle itself goes to the target once the
        # getter accepts it.
        self.checked = record.option("checked")
        if self.checked is not None and self.object is not None:
            raise record.error("an export names its object or the getter that checks the handle")
        # A field export answers a member of the object (field=name.text).
        # Without an object, a field belongs to the record the first
        # parameter points at, refused when null (given). setfield sets the
        # member of the object or record from the second parameter.
        self.field = record.option("field")
        self.set_field = record.option("setfield")
        record_given = self.object is None and bool(self.args) and self.args[0] in self.given
        if self.field is not None:
            if not (self.object is not None or record_given) or record.option("target") is not None:
                raise record.error("a field export names its object or record and no target")
            # field=&member: the member's address (a handle the record holds).
            member = self.field.removeprefix("&")
            address = "&" if member != self.field else ""
            self.target = f"[](auto* o) {{ return {address}o->{member}; }}"
            # lend=held: the handle the record holds is lent (accepted by
            # the exports) while the record keeps it (ZelkaApiLendHeld_).
            if record.option("lend") is not None:
                if record.option("lend") != "held" or not address:
                    raise record.error("lend=held belongs to a field=&member row")
                self.target = (f"[](auto* o) {{ return const_cast<JexSharedVoidPtr*>("
                               f"ZelkaApiLendHeld_(&o->{member})); }}")
        elif record.option("lend") is not None:
            raise record.error("lend=held belongs to a field=&member row")
        if self.set_field is not None:
            if not (record_given or self.object is not None) or self.field is not None \
                    or record.option("target") is not None or len(self.args) != 2 \
                    or self.returns != "void":
                raise record.error("a setfield export takes the object or given record and the value")
            self.target = f"[](auto* o, auto v) {{ o->{self.set_field} = v; }}"
        # result=text: the target's JexString (for a field, the member's
        # address) answered as its C text, "" for none.
        self.text_result = record.option("result") == "text"
        if self.text_result:
            if self.object is None:
                raise record.error("a text result belongs to object exports")
            if self.field is not None:
                if self.field.startswith("&"):
                    raise record.error("a text result reads the member's address itself")
                self.target = f"[](auto* o) {{ return ZelkaApiTextResult_(&o->{self.field}); }}"
        # texts=arg:what,...: C texts the target takes as JexStrings,
        # converted once the object is found (a null one refused, logged).
        for item in record.option_list("texts"):
            arg, _, what = item.partition(":")
            if arg not in self.args or not what:
                raise record.error(f"texts names a parameter and what it is: {item}")
            self.texts[arg] = what.replace("_", " ")
        if self.texts and (self.object is None or self.field is not None):
            raise record.error("texts belong to object exports with a target")
        # api=passed: the target takes the export's name last, for the
        # reasons it logs itself.
        self.pass_api = record.option("api") == "passed"
        if self.pass_api and self.field is not None:
            raise record.error("api belongs to rows that call a target")
        if self.listeners and self.object is None:
            raise record.error("listener handles belong to object and construct rows")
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
        types = {a: HANDLE_TYPE.match(p).group(0).strip() for a, p in zip(self.args, self.params)
                 if a in self.object_of}
        args = [f'zelkaapi::Given{{{a}, "{self.given[a]}"}}' if a in self.given
                else f'zelkaapi::Converted<ZelkaRoomExportText_>{{{a}, "{self.texts[a]}"}}' if a in self.texts
                else f"zelkaapi::Listener{{{a}}}" if a in self.listeners
                else f"zelkaapi::ObjectOf<{self.object_of[a]}, {types[a]}>{{{a}}}" if a in self.object_of
                else a
                for a in self.args if a not in self.fields]
        if self.callbacks:
            args.append(f"zelkaapi::Callbacks<{self.callbacks}>{{{{{', '.join(self.fields)}}}}}")
        if self.pass_api:
            args.append("__func__")
        return args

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
        if self.kind == "vectorallocate":
            return f"return zelkaapi::VectorAllocate<{self.ops}>", []
        if self.kind == "vectordeallocate":
            return f"zelkaapi::VectorDeallocate<{self.ops}>", self.args + ["__func__"]
        if self.kind == "append":
            ops = f"<{self.ops}>" if self.ops is not None else ""
            return f"zelkaapi::{APPENDS[self.append]}{ops}", self.args + ["__func__"]
        if self.kind == "freearray":
            return "ZelkaApiFreeElementArray_", [f"(void*){self.args[0]}", self.args[1], "__func__"]
        if self.kind == "elementarray":
            return (f"return ({self.returns})zelkaapi::GetElementArray",
                    self.args[:2] + ["__func__"])
        if self.plain:
            return back + self.target, list(self.args) + (["__func__"] if self.pass_api else [])
        args = ["__func__"] + self.given_args()
        refusal = exports.template_refusal(self.returns, self.refusal)
        if self.checked is not None:
            return (back + f"zelkaapi::ForwardChecked<{self.returns}, {refusal}, "
                    f"zelkaapi::IsKind<{self.checked}>, {self.target}>"), args
        if self.object is not None:
            result = ", zelkaapi::JexTextResult" if self.text_result and self.field is None else ""
            return (back + f"zelkaapi::ForwardObject<{self.returns}, {refusal}, {self.object}, "
                    f"{self.target}{result}>"), args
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


def gen_source(name, includes, aliases, exports):
    out = [cpp.banner(GENERATOR, name).rstrip("\n")]
    out += [f'#include "{i}"' for i in includes]
    if any(e.kind == "elementarray" for e in exports) and IMPL not in includes:
        out.append(f'#include "{IMPL}"')
    out += [f'#include "{TEMPLATES}"', ""]
    if aliases:
        out += ["namespace {", ""] + [f"using {a} = {t};" for a, t in aliases] + ["", "}  // namespace", ""]
    out += ['extern "C" {', ""]
    out += [e.line() for e in exports]
    out += ["", '}  // extern "C"', ""]
    return "\n".join(out)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--check", action="store_true")
    output.add_out(parser)
    args = parser.parse_args()
    files = {}
    names = set()
    for path in sorted((ROOT / TABLES).glob("*.txt")):
        name = f"{TABLES}/{path.name}"
        try:
            records = table.read(path)
            includes = [r.arg(0, "a header") for r in records if r.kind == "include"]
            # alias Name type="...": a short name for a type the rows use.
            aliases = [(r.arg(0, "a name"), r.option("type")) for r in records if r.kind == "alias"]
            if any(t is None for _, t in aliases):
                print(f"{name}: an alias names its type (type=)", file=sys.stderr)
                return 2
            exports = [Export(r) for r in records if r.kind not in ("include", "alias")]
        except table.TableError as error:
            print(error, file=sys.stderr)
            return 2
        for e in exports:
            if e.full in names:
                print(f"{name}: {e.full} is listed twice", file=sys.stderr)
                return 2
            names.add(e.full)
        files[ROOT / OUTPUT.format(stem=path.stem)] = gen_source(name, includes, aliases, exports)
    for module in (connector, room):
        made = module.files()
        if made is None:
            return 2
        files.update(made)
    # Every export is a row: a source that exports by hand is refused, so
    # that the handle check and the refusals stay the templates' own.
    written = [path for path in sorted((ROOT / "jex").rglob("*"))
               if path.suffix in (".c", ".cpp", ".h", ".inc") and "_gen." not in path.name
               and re.search(r"^(extern \"C\" )?ZELKA_EXPORT\b", path.read_text(errors="replace"), re.M)]
    for path in written:
        print(f"{path.relative_to(ROOT)}: exports by hand; make the export a row of its table",
              file=sys.stderr)
    if written:
        return 1
    return output.finish(shape.shape(files, ROOT), args.check, ROOT, args.out)


if __name__ == "__main__":
    sys.exit(main())
