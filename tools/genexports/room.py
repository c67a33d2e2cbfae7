"""Generates the room's exports from one table.

Input: tools/genexports/room.txt (format: README.md beside this file).
Output:
- include/zelkaapi_room_gen.h: the declarations of every export;
- jex/zelkaclient/exports/zelkaroomexports_gen.cpp: every export (the handle check,
  the text conversions, the call of the plain function);
- tests/zelkaclient/exports_room_gen.txt: every exported name, sorted.
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]

from jexgen import cpp, exports

TABLE = "tools/genexports/room.txt"
HEADER = "include/zelkaapi_room_gen.h"
SOURCE = "jex/zelkaclient/exports/zelkaroomexports_gen.cpp"
EXPORT_LIST = "tests/zelkaclient/exports_room_gen.txt"
GENERATOR = "tools/genexports/generate.py"

REFUSAL = {"bool": "false", "void": None, "int32_t": "0", "uint32_t": "0"}
IDENT = re.compile(r"([A-Za-z_]\w*)\s*$")

# The element kinds of the array and vector rows: the vector's element type,
# the type an array entry points at (const), and the container operations.
ELEMENTS = {
    "handle": ("JexSharedVoidPtr", "JexSharedVoidPtr", "zelkaapi::HandleElementOps"),
    "text": ("JexString", "char", "TextOps"),
}


def element(record):
    kind = record.option("element")
    if kind is None:
        raise record.error("an array or vector row names its element")
    if kind in ELEMENTS:
        return kind, ELEMENTS[kind]
    if not re.fullmatch(r"Zelka\w+", kind):
        raise record.error(f"unknown element {kind}")
    return "record", (kind, kind, f"RecordOps<{kind}>")


def refusal(returns):
    """What an export returns for a refused call (None: returns nothing)."""
    if returns.endswith("*"):
        return "nullptr"
    return REFUSAL[returns]


class Export:
    def __init__(self, record):
        self.kind = record.kind
        if self.kind not in ("forward", "convert"):
            raise record.error(f"unknown kind {self.kind}")
        self.name = record.arg(0, "a name")
        self.full = "ZelkaRoom" + self.name + "Native"
        self.plain = "ZelkaRoom" + self.name
        self.returns = record.option("returns", "bool")
        if self.returns not in REFUSAL and not self.returns.endswith("*"):
            raise record.error(f"unknown return type {self.returns}")
        text = record.option("params", "")
        self.params = [p.strip() for p in text.split(",") if p.strip()]
        self.args = []
        for p in self.params:
            p = cxx(p)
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
        # Enumeration arguments: name:count:type, the value 0 to count - 1.
        self.enums = []
        for item in record.option_list("enums"):
            parts = item.strip().split(":")
            if len(parts) != 3 or parts[0] not in self.args or not parts[1].isdigit():
                raise record.error(f"bad enumeration {item}")
            self.enums.append(parts)
        # The values are checked in the order of the parameters.
        if [a for a, _, _ in self.enums] != sorted((a for a, _, _ in self.enums), key=self.args.index):
            raise record.error("enumerations are listed in the order of the parameters")
        self.doc = exports.wrap_doc(record.option("doc"))

    def declaration_params(self, head):
        return exports.fit_params(head, ["JexSharedVoidPtr* room"] + self.params)

    def source(self):
        return gen_export(self)


class Plain:
    """One export of an array or vector row: its own parameters and body."""

    def __init__(self, full, returns, params, body, doc=None):
        self.full, self.returns, self.params, self.body, self.doc = (
            full, returns, params, body, exports.wrap_doc(doc))

    def declaration_params(self, head):
        return exports.fit_params(head, self.params)

    def source(self):
        head = cxx(f"ZELKA_EXPORT {self.returns} {self.full}(")
        params = exports.fit_params(head, [cxx(p) for p in self.params])
        return f"{head}{params}) {{\n  {self.body}\n}}"


def cxx(text):
    """A declaration in the library's own C++ spelling of the vector type."""
    return re.sub(r"ZELKA_VECTOR\((\w+)\)", r"JexVector<\1>", text)


def vector_type(c_type):
    return f"ZELKA_VECTOR({c_type})"


def array_exports(record):
    """array Name field=F element=E [set=yes]: the Get...Array and
    Free...Array of a vector (and with set, the Set...Array appending to an
    application vector)."""
    name = record.arg(0, "a name")
    field = record.option("field")
    if field is None:
        raise record.error("an array row names its field")
    kind, (vtype, entry, ops) = element(record)
    vector = vector_type(vtype)
    stem = f"ZelkaRoom{name}"
    out = [
        Plain(f"{stem}Get{field}ArrayNative", f"const {entry}**",
              [f"const {vector}* vector", "JexSizeT* count"],
              f"return (const {entry}**)zelkaapi::GetElementArray(vector, count, __func__);",
              record.option("doc")),
        Plain(f"{stem}Free{field}ArrayNative", "void",
              [f"const {entry}** array", "int32_t count"],
              "ZelkaApiFreeElementArray_((void*)array, count, __func__);"),
    ]
    if record.option("set") == "yes":
        append = "AppendTexts" if kind == "text" else "AppendElements"
        out.append(Plain(f"{stem}Set{field}ArrayNative", "void",
                         [f"{vector}* vector", f"const {entry}* const* items", "int32_t count"],
                         f"zelkaapi::{append}<{ops}>(vector, items, count, __func__);"))
    return out


def vector_exports(record):
    """vector Name element=E: an application vector's allocation and its
    release with its elements."""
    name = record.arg(0, "a name")
    _, (vtype, _, ops) = element(record)
    vector = vector_type(vtype)
    stem = f"ZelkaRoomVector{name}"
    return [
        Plain(f"{stem}AllocateNative", f"{vector}*", [],
              f"return zelkaapi::VectorAllocate<{ops}>();", record.option("doc")),
        Plain(f"{stem}DeallocateNative", "void", [f"{vector}* vector"],
              f"zelkaapi::VectorDeallocate<{ops}>(vector, __func__);"),
    ]


def make(record):
    if record.kind == "array":
        return array_exports(record)
    if record.kind == "vector":
        return vector_exports(record)
    return Export(record)


def gen_header(items):
    return exports.header(GENERATOR, TABLE, HEADER, [
        "The room's exports; included by zelkaapi_room.h. A null handle or one",
        "that is not a live room, and a null text where a text is converted,",
        "return false (nothing for the void exports) with a logged reason.",
        "Record and array arguments are borrowed for the call."], items)


def gen_export(e):
    """An export: the handle check, the room check, the refused
    enumeration values, the text conversions, the call."""
    refused = refusal(e.returns)
    head = f"ZELKA_EXPORT {e.returns} {e.full}("
    params = exports.fit_params(head, ["JexSharedVoidPtr* room"] + [cxx(p) for p in e.params],
                                exports.WIDTH)
    enums = {arg: (count, type_name) for arg, count, type_name in e.enums}
    args = ["__func__", "room"]
    for a in e.args:
        if a in e.texts:
            a = f'zelkaapi::Converted<ZelkaRoomExportText_>{{{a}, "{a}"}}'
        elif a in enums:
            a = f'zelkaapi::Enumeration{{{a}, {enums[a][0]}, "{enums[a][1]}"}}'
        args.append(a)
    target = (f"zelkaapi::ForwardChecked<{e.returns}, {refused or 0}, ZelkaRoomExportHandle_, "
              f"{e.plain}>")
    call = exports.template_call(("" if e.returns == "void" else "return ") + target, args)
    return f"{head}{params}) {{\n{call}\n}}"


def gen_ops(items):
    """The element operations the array and vector exports name."""
    records = sorted({e.body.split("RecordOps<")[1].split(">")[0] for e in items
                      if isinstance(e, Plain) and "RecordOps<" in e.body})
    out = ["// The element operations of the array and vector exports.",
           "namespace zelkaroomexports_gen {",
           "using TextOps = zelkarecord::ElementOps<JexString, &JexStringConstructCopy,"
           " &JexStringAssign,",
           "                                        &JexStringDestruct>;",
           "template <typename T>",
           "struct RecordOpsOf;",
           "template <typename T>",
           "using RecordOps = typename RecordOpsOf<T>::Type;"]
    for r in records:
        out += ["template <>", f"struct RecordOpsOf<{r}> {{",
                f"  using Type = zelkarecord::ElementOps<{r},",
                f"                                       &{r}ConstructCopy,",
                f"                                       &{r}Assign,",
                f"                                       &{r}Destruct>;", "};"]
    return out + ["}  // namespace zelkaroomexports_gen", "",
                  "using namespace zelkaroomexports_gen;", ""]


def gen_source(items, includes):
    out = [cpp.banner(GENERATOR, TABLE).rstrip("\n"),
           '#include "jex/zelkaclient/exports/zelkaroomexports.h"',
           '#include "jex/zelkaclient/exports/zelkaexportcall.h"']
    out += [f'#include "{i}"' for i in includes] + [""]
    out += gen_ops(items) + ['extern "C" {', ""]
    for e in items:
        out += [e.source(), ""]
    out += ['}  // extern "C"', ""]
    return "\n".join(out)


def files():
    """The room's generated files ({path: text}), or None after
    printing why the table is refused."""
    read = exports.read(ROOT / TABLE, TABLE, make)
    if read is None:
        return None
    includes, items = read
    names = [e.full for e in items]
    return {
        ROOT / HEADER: gen_header(items),
        ROOT / SOURCE: gen_source(items, includes),
        ROOT / EXPORT_LIST: "\n".join(sorted(names)) + "\n",
    }
