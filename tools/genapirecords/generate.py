#!/usr/bin/env python3
"""Generates the API value records, their exports and the callback text
accessors from the table tools/genapirecords/records.txt.

Writes:
- include/zelkaapi_gen.h: the public C declarations (media format
  enumeration, record type names, every export);
- jex/zelkaclient/core/zelkarecords_gen.h: the records' layouts and their
  ConstructDefault, ConstructCopy, Assign and Destruct functions;
- jex/zelkaclient/core/zelkarecords_gen.cpp: those functions and the exports;
- tests/zelkaclient/exports_gen.txt: every exported name, sorted (the
  dynamic symbol test compares the shared library against it);
- tests/zelkaclient/recordfields_gen.inc: one macro line per record field
  with its type and default, for table-driven tests.

Usage: generate.py --out DIR [--table FILE] [--check]
The files go under --out DIR at their source-tree paths (the build passes
<build>/generated). With --check nothing is written: the output is compared
with the files there and the exit status is 1 when they differ.
"""
import argparse
import pathlib
import struct
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.dont_write_bytecode = True  # no __pycache__ beside the shared package
sys.path.insert(0, str(ROOT / "tools"))

from jexgen import cpp, output, shape, table  # noqa: E402

GENERATOR = "tools/genapirecords/generate.py"
DEFAULT_TABLE = ROOT / "tools" / "genapirecords" / "records.txt"
TABLE_NAME = "tools/genapirecords/records.txt"

PUBLIC_HEADER = "include/zelkaapi_gen.h"
INTERNAL_STEM = "jex/zelkaclient/core/zelkarecords_gen"
EXPORT_LIST = "tests/zelkaclient/exports_gen.txt"
FIELD_TABLE = "tests/zelkaclient/recordfields_gen.inc"

# Scalar field types: C type, default text.
SCALARS = {
    "u32": ("uint32_t", "0"),
    "s32": ("int32_t", "0"),
    "u64": ("uint64_t", "0"),
    "s64": ("int64_t", "0"),
    "f64": ("double", "0"),
    "bool": ("bool", "false"),
    "format": ("ZelkaMediaFormat", "ZELKA_MEDIAFORMAT_IN16"),
}


class Field:
    def __init__(self, record, rec):
        self.name = record.arg(0, "a field name")
        spec = record.arg(1, "a field type")
        self.member = record.option("member", self.name)
        self.default = record.option("default")
        # accessor=no: laid out, constructed and copied, but without exports.
        accessor = record.option("accessor", "yes")
        if accessor not in ("yes", "no"):
            raise record.error("accessor is yes or no")
        self.accessor = accessor == "yes"
        self.target = None
        if ":" in spec:
            self.kind, self.target = spec.split(":", 1)
            if self.kind not in ("array", "nested"):
                raise record.error(f"unknown field kind {self.kind}")
            if self.kind == "array" and self.target in SCALARS:
                # A vector of plain values, set from a value array and a count.
                self.kind = "values"
                if self.target == "bool" or self.target == "format":
                    raise record.error(f"no value arrays of {self.target}")
        elif spec == "text" or spec in SCALARS:
            self.kind = spec
        else:
            raise record.error(f"unknown field type {spec}")
        if self.kind == "nested":
            # A nested record starts with its own defaults, or with its
            # scalars zero (default=zero).
            if self.default not in (None, "zero"):
                raise record.error("a nested field's only default is zero")
        elif self.default is not None and self.kind not in SCALARS:
            raise record.error("only scalar and nested fields take a default")
        self.owner = rec
        self.where = record.where
        self.held_ctype = None  # a nested record laid out elsewhere: its C type

    @property
    def scalar(self):
        return self.kind in SCALARS

    @property
    def texts(self):
        """An array of texts (set from C texts, read as C texts)."""
        return self.kind == "array" and self.target == "text"

    @property
    def record_target(self):
        """The record the field holds (nested and record arrays), else None."""
        return self.target if self.kind in ("array", "nested") and not self.texts else None

    def element_ctype(self):
        """A value array's element C type."""
        return SCALARS[self.target][0]

    def ctype(self):
        if self.kind == "text":
            return "JexString"
        if self.texts:
            return "JexVector<JexString>"
        if self.kind == "values":
            return f"JexVector<{self.element_ctype()}>"
        if self.kind == "array":
            return f"JexVector<{self.target}>"
        if self.kind == "nested":
            return self.held_ctype or self.target
        return SCALARS[self.kind][0]

    def default_value(self):
        if self.default is not None:
            return self.default
        return SCALARS[self.kind][1]


class Record:
    def __init__(self, record):
        self.name = record.arg(0, "a record name")
        self.external = record.option("external")
        self.prefix = record.option("prefix", self.name)
        self.header = record.option("header")
        # alias=NAME: the same exports once more under NAME (the record's
        # type is NAME too).
        self.alias = record.option("alias")
        self.fields = []
        self.where = record.where

    @property
    def ctype(self):
        return self.external or self.name

    def export(self, what):
        return f"{self.name}{what}Native"

    def export_sets(self):
        """(type name, export function) per name the exports appear under."""
        yield self.name, self.export
        if self.alias:
            yield self.alias, lambda what: f"{self.alias}{what}Native"

    def exported_fields(self):
        return [f for f in self.fields if f.accessor]


class Model:
    def __init__(self, records):
        self.enums = []
        self.records = []
        self.cstrs = []
        current = None
        for r in records:
            if r.kind == "enum":
                self.enums.append((r.arg(0, "a name"), r.arg(1, "a prefix"), enum_values(r)))
            elif r.kind == "record":
                current = Record(r)
                self.records.append(current)
            elif r.kind == "field":
                if current is None:
                    raise r.error("field outside a record")
                current.fields.append(Field(r, current))
            elif r.kind == "cstr":
                self.cstrs.append((r.arg(0, "a callback"), r.arg(1, "a parameter")))
                current = None
            else:
                raise r.error(f"unknown record kind {r.kind}")
        self.by_name = {rec.name: rec for rec in self.records}
        for rec in self.records:
            for f in rec.fields:
                if f.record_target and f.record_target not in self.by_name:
                    raise table.TableError(f"{f.where}: unknown record {f.target}")
                if f.kind == "nested" and self.by_name[f.target].external:
                    f.held_ctype = self.by_name[f.target].external
        names = set()
        for name in self.export_names():
            if name in names:
                raise table.TableError(f"export {name} generated twice")
            names.add(name)

    def internal_records(self):
        return [r for r in self.records if not r.external]

    def ordered(self):
        """Internal records with every nested record before its holder."""
        done, out = set(), []

        def visit(rec, path):
            if rec.name in done or rec.external:
                return
            if rec.name in path:
                raise table.TableError(f"{rec.where}: {rec.name} nests itself")
            for f in rec.fields:
                if f.kind == "nested":
                    visit(self.by_name[f.target], path | {rec.name})
            done.add(rec.name)
            out.append(rec)

        for rec in self.internal_records():
            visit(rec, set())
        return out

    def export_names(self):
        for rec in self.records:
            for _, export in rec.export_sets():
                yield from (export("ConstructDefault"), export("ConstructCopy"), export("Destruct"))
                for f in rec.exported_fields():
                    yield export(f"Get{f.name}")
                    yield export(f"Set{f.name}")
                    if f.kind in ("array", "values"):
                        yield export(f"Get{f.name}Array")
                        yield export(f"Free{f.name}Array")
        for callback, parameter in self.cstrs:
            yield f"{callback}Get{parameter}CStr"


def enum_values(r):
    """An enumeration's (name, value) list: numbered from 0 in order, a
    word NAME:N restarting the count at N (a gap the service leaves)."""
    values, n = [], 0
    for word in r.args[2:]:
        name, _, number = word.partition(":")
        if number:
            n = int(number)
        values.append((name, n))
        n += 1
    if not values:
        raise r.error("an enumeration needs values")
    return values


# ---------------------------------------------------------------------------
# Public header


def public_prototypes(rec, t, export):
    lines = [f"/* {t} */",
             f"ZELKA_EXPORT {t}* {export('ConstructDefault')}(void);",
             f"ZELKA_EXPORT {t}* {export('ConstructCopy')}(const {t}* other);",
             f"ZELKA_EXPORT void {export('Destruct')}({t}* record);"]
    for f in rec.exported_fields():
        get, set_ = export(f"Get{f.name}"), export(f"Set{f.name}")
        if f.texts:
            lines.append(f"ZELKA_EXPORT const ZELKA_VECTOR(JexString)* {get}(const {t}* record);")
            lines.append(f"ZELKA_EXPORT void {set_}({t}* record, const char* const* {f.name}, int32_t count);")
            lines.append(f"ZELKA_EXPORT const char** {export(f'Get{f.name}Array')}"
                         f"(const ZELKA_VECTOR(JexString)* vector, JexSizeT* count);")
            lines.append(f"ZELKA_EXPORT void {export(f'Free{f.name}Array')}(const char** array, int32_t count);")
        elif f.kind == "text":
            lines.append(f"ZELKA_EXPORT const char* {get}(const {t}* record);")
            lines.append(f"ZELKA_EXPORT void {set_}({t}* record, const char* {f.name});")
        elif f.kind == "nested":
            lines.append(f"ZELKA_EXPORT const {f.target}* {get}(const {t}* record);")
            lines.append(f"ZELKA_EXPORT void {set_}({t}* record, const {f.target}* {f.name});")
        elif f.kind == "array":
            e = f.target
            lines.append(f"ZELKA_EXPORT const ZELKA_VECTOR({e})* {get}(const {t}* record);")
            lines.append(f"ZELKA_EXPORT void {set_}({t}* record, const {e}* const* {f.name}, int32_t count);")
            lines.append(f"ZELKA_EXPORT const {e}** {export(f'Get{f.name}Array')}"
                         f"(const ZELKA_VECTOR({e})* vector, JexSizeT* count);")
            lines.append(f"ZELKA_EXPORT void {export(f'Free{f.name}Array')}(const {e}** array, int32_t count);")
        elif f.kind == "values":
            e = f.element_ctype()
            lines.append(f"ZELKA_EXPORT const ZELKA_VECTOR({e})* {get}(const {t}* record);")
            lines.append(f"ZELKA_EXPORT void {set_}({t}* record, const {e}* {f.name}, int32_t count);")
            lines.append(f"ZELKA_EXPORT const {e}** {export(f'Get{f.name}Array')}"
                         f"(const ZELKA_VECTOR({e})* vector, JexSizeT* count);")
            lines.append(f"ZELKA_EXPORT void {export(f'Free{f.name}Array')}(const {e}** array, int32_t count);")
        else:
            c = f.ctype()
            lines.append(f"ZELKA_EXPORT {c} {get}(const {t}* record);")
            lines.append(f"ZELKA_EXPORT void {set_}({t}* record, {c} {f.name});")
    return lines


def gen_public(model):
    out = [cpp.banner(GENERATOR, TABLE_NAME),
           "/* Value records, their exports and the callback text accessors.\n"
           " * Included by ZelkaClient.h; compiles as C99 and as C++. */",
           f"#ifndef {cpp.guard(PUBLIC_HEADER[len('include/'):-2] + '_h')}",
           f"#define {cpp.guard(PUBLIC_HEADER[len('include/'):-2] + '_h')}", "",
           '#include "zelkaexport.h"', ""]
    for name, prefix, values in model.enums:
        out.append(f"typedef enum {name} {{")
        for i, (v, n) in enumerate(values):
            out.append(f"  {prefix}{v} = {n}{',' if i + 1 < len(values) else ''}")
        out.append(f"}} {name};")
        out.append("")
    out.append("/* Records are handled through their exports only. */")
    for rec in model.records:
        for t, _ in rec.export_sets():
            out.append(f"typedef struct {rec.ctype} {t};")
    out.append("")
    out.append("ZELKA_EXTERN_C_BEGIN")
    out.append("")
    for rec in model.records:
        for t, export in rec.export_sets():
            out.extend(public_prototypes(rec, t, export))
            out.append("")
    out.append("/* Callback text accessors: the C text of a string argument, valid")
    out.append(" * until the callback returns. */")
    for callback, parameter in model.cstrs:
        out.append(f"ZELKA_EXPORT const char* {callback}Get{parameter}CStr(const JexString* {parameter});")
    out.append("")
    out.append("ZELKA_EXTERN_C_END")
    out.append("")
    out.append("#endif")
    return "\n".join(out) + "\n"


# ---------------------------------------------------------------------------
# Internal header and source


def gen_internal_header(model):
    g = cpp.guard(INTERNAL_STEM + "_h")
    out = [cpp.banner(GENERATOR, TABLE_NAME),
           "// Layouts of the API value records (fields in storage order) and their",
           "// internal operations. ConstructCopy and Assign do not fail: a text or",
           "// array that cannot be copied is left empty and the failure logged.",
           f"#ifndef {g}", f"#define {g}", "",
           '#include "zelkaapi_gen.h"', '#include "jex/utils/jexstring.h"',
           '#include "jex/utils/jexvector.h"']
    held = []
    for rec in model.internal_records():
        for f in rec.fields:
            if f.held_ctype:
                h = model.by_name[f.target].header or "jex/utils/jexstringpair.h"
                if h not in held:
                    held.append(h)
    out += [f'#include "{h}"' for h in held]
    out.append("")
    for rec in model.ordered():
        out.append(f"struct {rec.name} {{")
        for f in rec.fields:
            out.append(f"  {f.ctype()} {f.member};")
        out.append("};")
        out.append("")
    for rec in model.internal_records():
        t = rec.name
        out.append(f"{t}* {t}ConstructDefault({t}* x, JexAllocator* allocator);")
        out.append(f"{t}* {t}ConstructCopy({t}* x, const {t}* y);")
        out.append(f"{t}* {t}Assign({t}* x, const {t}* y);")
        out.append(f"void {t}Destruct({t}* x);")
    out.append("")
    out.append("#endif")
    return "\n".join(out) + "\n"


# Field kinds of the runtime's tables (zelkarecord_impl.h), by table type.
KINDS = {
    "text": "ZELKA_RECORDFIELD_TEXT",
    "array": "ZELKA_RECORDFIELD_ARRAY",
    "nested": "ZELKA_RECORDFIELD_NESTED",
    "u32": "ZELKA_RECORDFIELD_U32",
    "s32": "ZELKA_RECORDFIELD_S32",
    "u64": "ZELKA_RECORDFIELD_U64",
    "s64": "ZELKA_RECORDFIELD_S64",
    "f64": "ZELKA_RECORDFIELD_F64",
    "bool": "ZELKA_RECORDFIELD_BOOL",
    "format": "ZELKA_RECORDFIELD_ENUM",
    # A value array's row is an array row whose record is the element type
    # of its values (value_table_name).
    "values": "ZELKA_RECORDFIELD_ARRAY",
}


def table_name(rec):
    return f"{rec.name}_"


def value_table_name(kind):
    """The element type of value arrays of a scalar kind."""
    return f"{kind}Values_"


def value_kinds(model):
    """The scalar kinds held in value arrays, in table order."""
    kinds = []
    for r in model.records:
        for f in r.fields:
            if f.kind == "values" and f.target not in kinds:
                kinds.append(f.target)
    return kinds


def default_row_value(f):
    """A scalar's default as the row's 64-bit value (a double as its bits);
    1 for a nested record that starts with its scalars zero."""
    if f.kind == "nested":
        return "1" if f.default == "zero" else "0"
    if not f.scalar or f.default is None:
        return "0"
    if f.kind == "f64":
        bits = struct.unpack("<Q", struct.pack("<d", float(f.default)))[0]
        return f"0x{bits:x}u /* {f.default} */"
    return f"(uint64_t)({f.default})"


def table_rows(rec):
    """The record's fields in table order: those that hold storage first,
    then the scalars, each group in storage order."""
    return [f for f in rec.fields if not f.scalar] + [f for f in rec.fields if f.scalar]


def record_table(rec, model, targets):
    t, c = rec.name, rec.ctype
    out = [f"// {t}", f"const ZelkaRecordField {t}Fields_[] = {{"]
    for f in table_rows(rec):
        if f.texts:
            held = "&ZelkaRecordText_"
        elif f.kind == "values":
            held = f"&{value_table_name(f.target)}"
        elif f.record_target:
            held = f"&{table_name(model.by_name[f.target])}"
        else:
            held = "nullptr"
        enum = f"&{f.ctype()}_" if f.kind == "format" else "nullptr"
        out.append(f'  {{offsetof({c}, {f.member}), {KINDS[f.kind]}, {held}, "{f.name}", {enum}, '
                   f"{default_row_value(f)}}},")
    out.append("};")
    owned = sum(1 for f in rec.fields if not f.scalar)
    ops = f"&ZELKA_RECORD_OPS({c}, {rec.prefix})" if rec.external else "nullptr"
    vector = f"&ZELKA_RECORD_VECTOR_OPS({c}, {rec.prefix})" if t in targets else "nullptr"
    out.append(f'const ZelkaRecordType {table_name(rec)} = {{"{t}", sizeof({c}), {len(rec.fields)}u, '
               f"{t}Fields_, {ops}, {vector}, {owned}u}};")
    return out


def export_functions(rec, model, t, export):
    d = "&" + table_name(rec)
    x = 'extern "C" ZELKA_EXPORT'
    out = [f"// {t}",
           f"{x} {t}* {export('ConstructDefault')}(void) {{ return static_cast<{t}*>(ZelkaRecordNew({d})); }}",
           f"{x} {t}* {export('ConstructCopy')}(const {t}* other) {{ "
           f"return static_cast<{t}*>(ZelkaRecordNewCopy({d}, other, __func__)); }}",
           f"{x} void {export('Destruct')}({t}* record) {{ ZelkaRecordDelete({d}, record, __func__); }}"]
    rows = table_rows(rec)
    for f in rec.exported_fields():
        get, set_ = export(f"Get{f.name}"), export(f"Set{f.name}")
        row = f"{d}, {rows.index(f)}"
        if f.texts:
            v = "JexVector<JexString>"
            ga, fa = export(f"Get{f.name}Array"), export(f"Free{f.name}Array")
            out += [f"{x} const {v}* {get}(const {t}* record) {{ "
                    f"return static_cast<const {v}*>(ZelkaRecordGetMember({row}, record, __func__)); }}",
                    f"{x} void {set_}({t}* record, const char* const* {f.name}, int32_t count) {{ "
                    f"ZelkaRecordSetArray({row}, record, (const void* const*){f.name}, count, __func__); }}",
                    f"{x} const char** {ga}(const {v}* vector, JexSizeT* count) {{ "
                    f"return (const char**)ZelkaRecordGetElements(&ZelkaRecordText_, vector, count, __func__); }}",
                    f"{x} void {fa}(const char** array, int32_t count) {{ "
                    f"ZelkaApiFreeElementArray_((void*)array, count, __func__); }}"]
        elif f.kind == "text":
            out += [f"{x} const char* {get}(const {t}* record) {{ return ZelkaRecordGetText({row}, record, __func__); }}",
                    f"{x} void {set_}({t}* record, const char* {f.name}) {{ "
                    f"ZelkaRecordSetText({row}, record, {f.name}, __func__); }}"]
        elif f.kind == "nested":
            e = f.target
            out += [f"{x} const {e}* {get}(const {t}* record) {{ "
                    f"return static_cast<const {e}*>(ZelkaRecordGetMember({row}, record, __func__)); }}",
                    f"{x} void {set_}({t}* record, const {e}* {f.name}) {{ "
                    f"ZelkaRecordSetNested({row}, record, {f.name}, __func__); }}"]
        elif f.kind == "array":
            e = f.target
            v = f"JexVector<{e}>"
            ga, fa = export(f"Get{f.name}Array"), export(f"Free{f.name}Array")
            out += [f"{x} const {v}* {get}(const {t}* record) {{ "
                    f"return static_cast<const {v}*>(ZelkaRecordGetMember({row}, record, __func__)); }}",
                    f"{x} void {set_}({t}* record, const {e}* const* {f.name}, int32_t count) {{ "
                    f"ZelkaRecordSetArray({row}, record, (const void* const*){f.name}, count, __func__); }}",
                    f"{x} const {e}** {ga}(const {v}* vector, JexSizeT* count) {{ "
                    f"return (const {e}**)ZelkaRecordGetElements(&{table_name(model.by_name[e])}, vector, count, __func__); }}",
                    f"{x} void {fa}(const {e}** array, int32_t count) {{ "
                    f"ZelkaApiFreeElementArray_((void*)array, count, __func__); }}"]
        elif f.kind == "values":
            e = f.element_ctype()
            v = f"JexVector<{e}>"
            ga, fa = export(f"Get{f.name}Array"), export(f"Free{f.name}Array")
            out += [f"{x} const {v}* {get}(const {t}* record) {{ "
                    f"return static_cast<const {v}*>(ZelkaRecordGetMember({row}, record, __func__)); }}",
                    f"{x} void {set_}({t}* record, const {e}* {f.name}, int32_t count) {{ "
                    f"ZelkaRecordSetValues({row}, record, {f.name}, count, __func__); }}",
                    f"{x} const {e}** {ga}(const {v}* vector, JexSizeT* count) {{ "
                    f"return (const {e}**)ZelkaRecordGetElements(&{value_table_name(f.target)}, vector, count, __func__); }}",
                    f"{x} void {fa}(const {e}** array, int32_t count) {{ "
                    f"ZelkaApiFreeElementArray_((void*)array, count, __func__); }}"]
        else:
            ct = f.ctype()
            out += [f"{x} {ct} {get}(const {t}* record) {{ return ZelkaRecordGet<{ct}>({row}, record, __func__); }}",
                    f"{x} void {set_}({t}* record, {ct} {f.name}) {{ "
                    f"ZelkaRecordSet<{ct}>({row}, record, {f.name}, __func__); }}"]
    return out


def gen_internal_source(model):
    headers = []
    for r in model.records:
        if r.external and r.header and r.header not in headers:
            headers.append(r.header)
    out = [cpp.banner(GENERATOR, TABLE_NAME).rstrip("\n"),
           f'#include "{INTERNAL_STEM}.h"', "",
           "#include <stddef.h>", "#include <string.h>", "",
           '#include "jex/utils/jexstringpair.h"',
           '#include "jex/zelkaclient/core/zelkarecord_impl.h"']
    out += [f'#include "{h}"' for h in headers]
    targets = {f.target for r in model.records for f in r.fields if f.kind == "array" and not f.texts}
    out += ["", "namespace {", "", "// Enumerations held by fields."]
    for name, _, values in model.enums:
        out.append(f'const ZelkaRecordEnum {name}_ = {{"{name}", {values[-1][1] + 1}}};')
    kinds = value_kinds(model)
    if kinds:
        out += ["", "// The element types of value arrays."]
    for kind in kinds:
        c = SCALARS[kind][0]
        out.append(f'const ZelkaRecordType {value_table_name(kind)} = {{"{kind}", sizeof({c}), 0u, nullptr, nullptr, '
                   f"&ZELKA_VALUE_VECTOR_OPS({c}), 0u}};")
    out += ["", "// The records' tables, which refer to each other by address."]
    out += [f"extern const ZelkaRecordType {table_name(r)};" for r in model.records]
    for rec in model.records:
        out.append("")
        out += record_table(rec, model, targets)
    out += ["", "}  // namespace", "", "// The named operations of the laid-out records."]
    out += [f"ZELKA_RECORD_DEFINE({r.name}, {table_name(r)})" for r in model.internal_records()]
    out += ["", "const ZelkaRecordType* ZelkaRecordTypeFind(const char* name) {",
            "  static const ZelkaRecordType* const kAll[] = {"]
    out += [f"      &{table_name(r)}," for r in model.records]
    out += ["  };",
            "  for (const ZelkaRecordType* t : kAll) {",
            "    if (strcmp(t->name, name) == 0) return t;",
            "  }",
            "  return nullptr;",
            "}"]
    for rec in model.records:
        for t, export in rec.export_sets():
            out.append("")
            out += export_functions(rec, model, t, export)
    out += ["", "// Callback text accessors"]
    for callback, parameter in model.cstrs:
        name = f"{callback}Get{parameter}CStr"
        out.append(f'extern "C" ZELKA_EXPORT const char* {name}(const JexString* {parameter}) {{ '
                   f"return ZelkaApiTextOf_({parameter}, __func__); }}")
    return "\n".join(out) + "\n"


# ---------------------------------------------------------------------------
# Test tables


def gen_exports(model):
    return "".join(n + "\n" for n in sorted(model.export_names()))


def gen_field_table(model):
    out = [cpp.banner(GENERATOR, TABLE_NAME).rstrip("\n"),
           "// ZELKA_RECORD(record) starts a record; then one line per field:",
           "//   ZELKA_FIELD_TEXT(record, field)",
           "//   ZELKA_FIELD_SCALAR(record, field, kind, ctype, default)",
           "//   ZELKA_FIELD_NESTED(record, field, nested record)",
           "//   ZELKA_FIELD_ARRAY(record, field, element record)",
           "//   ZELKA_FIELD_TEXTS(record, field)",
           "//   ZELKA_FIELD_VALUES(record, field, kind, element ctype)",
           "// and ZELKA_RECORD_END(record). Fields without exports are left out."]
    for rec in model.records:
        out.append(f"ZELKA_RECORD({rec.name})")
        for f in rec.exported_fields():
            if f.texts:
                out.append(f"ZELKA_FIELD_TEXTS({rec.name}, {f.name})")
            elif f.kind == "text":
                out.append(f"ZELKA_FIELD_TEXT({rec.name}, {f.name})")
            elif f.kind == "nested":
                out.append(f"ZELKA_FIELD_NESTED({rec.name}, {f.name}, {f.target})")
            elif f.kind == "array":
                out.append(f"ZELKA_FIELD_ARRAY({rec.name}, {f.name}, {f.target})")
            elif f.kind == "values":
                out.append(f"ZELKA_FIELD_VALUES({rec.name}, {f.name}, {f.target}, {f.element_ctype()})")
            else:
                out.append(f"ZELKA_FIELD_SCALAR({rec.name}, {f.name}, {f.kind}, {f.ctype()}, {f.default_value()})")
        out.append(f"ZELKA_RECORD_END({rec.name})")
    return "\n".join(out) + "\n"


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--table", default=str(DEFAULT_TABLE))
    parser.add_argument("--check", action="store_true")
    output.add_out(parser)
    args = parser.parse_args(argv)
    try:
        model = Model(table.read(args.table))
    except table.TableError as e:
        print(e, file=sys.stderr)
        return 2
    files = {
        ROOT / PUBLIC_HEADER: gen_public(model),
        ROOT / (INTERNAL_STEM + ".h"): gen_internal_header(model),
        ROOT / (INTERNAL_STEM + ".cpp"): gen_internal_source(model),
        ROOT / EXPORT_LIST: gen_exports(model),
        ROOT / FIELD_TABLE: gen_field_table(model),
    }
    return output.finish(shape.shape(files, ROOT), args.check, ROOT, args.out)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
