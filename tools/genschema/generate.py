#!/usr/bin/env python3
"""Generates schema bindings (records, handles, setters, writers, parser
descriptors and thunks) from the schema tables in tools/genschema/schemas/.

Each table (format in README.md beside this file) names its output stem; the
generator writes <stem>_gen.h and <stem>_gen.cpp.

Usage: generate.py [--check] [TABLE...]
With --check nothing is written: the output is compared with the committed
files and the exit status is 1 when they differ.
"""
import argparse
import pathlib
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.dont_write_bytecode = True
sys.path.insert(0, str(ROOT / "tools"))
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))

from jexgen import cpp, output  # noqa: E402
import schema as sch  # noqa: E402
from choice import ChoiceMixin  # noqa: E402

GENERATOR = "tools/genschema/generate.py"
HERE = pathlib.Path(__file__).resolve().parent
WRITER_ARGS = "const char* name, const char* prefix, const char* ns, const char* nsContext, int shortNames, JexString* output"
SCALAR_WRITER = {"string": "JexStringConvC2Xml", "uint": "JexUintConvC2Xml", "bool": "JexBoolConvC2Xml",
                 "uint64": "JexUint64ConvC2Xml", "positive64": "JexUint64ConvC2Xml"}


def ctype(m):
    """The stored C type of a member."""
    if m.cat in ("complex", "extern", "group"):
        return "JexVector<JexSharedPtr>" if m.repeated else "JexSharedPtr"
    if m.cat == "enum":
        return m.ref.name
    base = sch.SCALARS[m.cat]
    return f"JexVector<{base}>" if m.repeated else base


def macro(name):
    """JexScelProfile -> JEX_SCELPROFILE."""
    return "JEX_" + name[3:].upper() if name.startswith("Jex") else name.upper()


def has_string(members):
    return any(m.cat == "string" for m in members)


def by_value(m):
    return not m.repeated and m.cat not in ("string", "complex", "extern", "group")


def ops_prefix(m):
    return m.ref.name


class Gen(ChoiceMixin):
    def __init__(self, s, table_path):
        self.s = s
        self.table = table_path
        self.h = []
        self.c = []

    # -- names ---------------------------------------------------------------
    def ctype_of(self, m):
        return ctype(m)

    def by_value_of(self, m):
        return by_value(m)

    def rec(self, t, which):
        if t.is_group:
            return f"{t.name}Record"
        return {"element": f"{t.name}Element", "content": f"{t.name}{self.s.content_suffix}",
                "attrs": f"{t.name}{self.s.attrs_suffix}"}[which]

    def ns(self):
        return self.s.ns_macro

    def bitmacro(self, t, which, m):
        name = m.name.upper() if m else "UNPARSED"
        return f"{macro(t.name)}{'' if t.is_group else ('CONTENT' if which == 'content' else 'ATTRIBUTES')}_{name}"

    # -- header ---------------------------------------------------------------
    def header(self):
        s = self.s
        h = self.h
        guard = cpp.guard(s.stem + "_gen.h")
        h.append(cpp.banner(GENERATOR, self.table))
        h.append(f"// {s.title}: records, handles and their operations, writers and parser descriptors.")
        h.append(f"#ifndef {guard}\n#define {guard}\n")
        h.append('#include "jex/os/jexsharedptr.h"\n#include "jex/utils/jexstring.h"\n#include "jex/utils/jexvector.h"')
        for inc in s.header_includes:
            h.append(f'#include "{inc}"')
        h.append("\nstruct JexXsdTypeRef;\nstruct JexXsdParticle;\nstruct JexXsdSimpleType;\n")
        h.append(f'#define {s.ns_macro} "{s.ns}"\n')
        for e in s.enums.values():
            self.enum_header(e)
        for t in s.order:
            h.append(f"typedef JexSharedPtr {t.name};")
            if t.choice:
                h.append(f"typedef JexSharedPtr {t.name}Item;")
        h.append("")
        for t in s.order:
            if t.choice:
                self.choice_records_header(t)
            else:
                self.records_header(t)
        for t in s.order:
            if t.choice:
                self.choice_ops_header(t)
            else:
                self.ops_header(t)
        for t in s.order:
            if not t.is_group:
                h.append(f"extern const JexXsdTypeRef {t.name}TypeRef;")
        if s.globals:
            h.append("")
            h.append(f"// The root element list of a {s.short} document (one entry).")
            h.append(f"const JexXsdParticle* const* {s.prefix}GetRootElement(void);")
        h.append(f"\n#endif  // {guard}\n")

    def enum_header(self, e):
        h = self.h
        h.append(f"typedef uint32_t {e.name};")
        up = macro(e.name)
        for i, v in enumerate(e.values):
            h.append(f"#define {up}_{sch.constant_part(v)} {i}u")
        n = e.name
        h.append(f"// Stores the number of the value named exactly by the text; false (output unchanged) otherwise.")
        h.append(f"bool {n}FromString({n}* value, const JexString* text);")
        h.append(f'const char* {n}ToString({n} value);  // "ERROR!" for an unknown number')
        h.append(f"JexString* {n}AppendString({n} value, JexString* output);")
        h.append(f"bool {n}WriteElement({n} value, {WRITER_ARGS});")
        h.append(f"bool {n}Validate(const void* restriction, const JexString* text);")
        h.append(f"{n}* {n}Copy({n}* value, const {n}* other);")
        h.append(f"{n} {n}Get(const {n}* value);")
        h.append(f"void {n}Destruct({n}* value);")
        h.append(f"extern const JexXsdSimpleType {n}SimpleType;")
        h.append(f"extern const JexXsdTypeRef {n}TypeRef;\n")

    def members_struct(self, t, which, members, unparsed):
        h = self.h
        h.append(f"struct {self.rec(t, which)} {{")
        for m in members:
            h.append(f"  {ctype(m)} {m.name};")
        if unparsed == "elements":
            h.append("  JexVector<JexString> unparsedElements;")
        elif unparsed == "text":
            h.append("  JexString unparsed;")
        h.append("  JexAllocator* allocator;")
        if not t.is_group:
            h.append("  uint32_t presence;")
        h.append("};")
        for m in members:
            if m.bit is not None:
                h.append(f"#define {self.bitmacro(t, which, m)} (1u << {m.bit})")
        if unparsed:
            bit = t.content_unparsed_bit if which == "content" else t.attrs_unparsed_bit
            h.append(f"#define {self.bitmacro(t, which, None)} (1u << {bit})")
        h.append("")

    def records_header(self, t):
        if t.is_group:
            self.members_struct(t, "group", t.content, None)
            return
        self.h.append(f"struct {self.rec(t, 'element')} {{\n  JexSharedPtr content;\n  JexSharedPtr attributes;\n  JexAllocator* allocator;\n}};")
        self.members_struct(t, "content", t.content, "elements")
        self.members_struct(t, "attrs", t.attrs, "text")

    def setter_decls(self, t, prefix, members, handle_type):
        out = []
        for m in members:
            ct = ctype(m)
            if by_value(m):
                out.append(f"{ct}* {prefix}Set{m.cap}({handle_type}* h, {ct} value);")
            else:
                out.append(f"{ct}* {prefix}Set{m.cap}({handle_type}* h, const {ct}* value);")
            if m.cat == "string" and not m.repeated:
                out.append(f"{ct}* {prefix}Set{m.cap}CStr({handle_type}* h, const char* value);")
        return out

    def ctor_params(self, members, cstr):
        out = []
        for m in members:
            if m.cat == "string":
                out.append(f"const char* {m.name}" if cstr else f"const JexString* {m.name}")
            else:
                out.append(f"{ctype(m)} {m.name}")
        return ", ".join(out)

    def ops_header(self, t):
        h = self.h
        T = t.name
        h.append(f"// {T}")
        if t.is_group:
            R = self.rec(t, "group")
            h.append(f"{T}* {T}Construct({T}* h, JexAllocator* allocator);")
            if t.ctor:
                h.append(f"{T}* {T}ConstructCStr({T}* h, {self.ctor_params(t.ctor, True)}, JexAllocator* allocator);")
                if has_string(t.ctor):
                    h.append(f"{T}* {T}ConstructString({T}* h, {self.ctor_params(t.ctor, False)}, JexAllocator* allocator);")
            self.common_handle_decls(t, T, R)
            h += self.setter_decls(t, T, t.content, T)
            h.append(f"bool {T}ContentWrite(const {T}* h, {WRITER_ARGS});")
            h.append(f"// The group's children at the writer's place (the same as {T}ContentWrite).")
            h.append(f"bool {T}Write(const {T}* h, {WRITER_ARGS});")
            h.append("")
            return
        C, A = self.rec(t, "content"), self.rec(t, "attrs")
        h.append(f"{T}* {T}Construct({T}* h, JexAllocator* allocator);")
        if t.ctor:
            h.append(f"{T}* {T}ConstructCStr({T}* h, {self.ctor_params(t.ctor, True)}, JexAllocator* allocator);")
            if has_string(t.ctor):
                h.append(f"{T}* {T}ConstructString({T}* h, {self.ctor_params(t.ctor, False)}, JexAllocator* allocator);")
        h.append(f"{T}* {T}ConstructCopy({T}* h, const {T}* other);")
        h.append(f"{T}* {T}Assign({T}* h, const {T}* other);")
        h.append(f"void {T}Destruct({T}* h);")
        h.append(f"bool {T}Equal(const {T}* a, const {T}* b);")
        h.append(f"{T}* {T}SharedPtrClone({T}* h, const {T}* other);")
        h.append(f"bool {T}MakeUnique({T}* h);")
        h.append(f"JexAllocator* {T}GetAllocator(const {T}* h);")
        h.append(f"void {T}Deleter(void* record, JexAllocator* allocator);")
        h.append(f"JexSharedPtr* {T}SetContent({T}* h, const JexSharedPtr* content);")
        h.append(f"JexSharedPtr* {T}Set{self.attrs_handle_setter(t)}({T}* h, const JexSharedPtr* attributes);")
        h += self.setter_decls(t, T, t.content + t.attrs, T)
        h.append(f"JexString* {T}SetUnparsedCStr({T}* h, const char* value);")
        h.append(f"JexString* {T}SetUnparsed({T}* h, const JexString* value);")
        h.append(f"JexVector<JexString>* {T}SetUnparsedElements({T}* h, const JexVector<JexString>* value);")
        h.append(f"bool {T}WriteElement(const {T}* h, {WRITER_ARGS});")
        h.append(f"bool {T}WriteAttributes(const JexSharedPtr* attributes, JexString* output);")
        h.append(f"bool {T}ContentWrite(const JexSharedPtr* content, {WRITER_ARGS});")
        for which, R, members in (("content", C, t.content), ("attrs", A, t.attrs)):
            h.append(f"JexSharedPtr* {R}Construct(JexSharedPtr* h, JexAllocator* allocator);")
            ms = t.ctor_of[which]
            if ms:
                h.append(f"JexSharedPtr* {R}ConstructCStr(JexSharedPtr* h, {self.ctor_params(ms, True)}, JexAllocator* allocator);")
                if has_string(ms):
                    h.append(f"JexSharedPtr* {R}ConstructString(JexSharedPtr* h, {self.ctor_params(ms, False)}, JexAllocator* allocator);")
            self.common_handle_decls(t, R, R, record_copy=True)
            h += self.setter_decls(t, R, members, "JexSharedPtr")
            if which == "content":
                h.append(f"JexVector<JexString>* {R}SetUnparsedElements(JexSharedPtr* h, const JexVector<JexString>* value);")
            else:
                h.append(f"JexString* {R}SetUnparsedCStr(JexSharedPtr* h, const char* value);")
                h.append(f"JexString* {R}SetUnparsed(JexSharedPtr* h, const JexString* value);")
        self.vector_decls(T)
        h.append("")

    def attrs_handle_setter(self, t):
        # A content member named "attributes" owns the plain setter name.
        return "AttributesHandle" if any(m.cap == "Attributes" for m in t.content + t.attrs) else "Attributes"

    def common_handle_decls(self, t, P, R, record_copy=False):
        h = self.h
        H = "JexSharedPtr" if P != t.name else t.name
        if record_copy:
            h.append(f"{R}* {R}ConstructCopy({R}* record, const {R}* other);")
            h.append(f"JexSharedPtr* {R}SharedPtrConstruct(JexSharedPtr* h, {R}* record, JexAllocator* allocator);")
            h.append(f"JexSharedPtr* {R}Assign(JexSharedPtr* h, const JexSharedPtr* other);")
            h.append(f"void {R}Destruct(JexSharedPtr* h);")
        else:
            h.append(f"{H}* {P}ConstructCopy({H}* h, const {H}* other);")
            h.append(f"{H}* {P}Assign({H}* h, const {H}* other);")
            h.append(f"void {P}Destruct({H}* h);")
        h.append(f"void {R}Deleter(void* record, JexAllocator* allocator);")
        h.append(f"bool {P}MakeUnique({H}* h);")
        h.append(f"{H}* {P}SharedPtrClone({H}* h, const {H}* other);")
        h.append(f"JexAllocator* {P}GetAllocator(const {H}* h);")

    def vector_decls(self, T):
        V = "JexVector<JexSharedPtr>"
        h = self.h
        h.append(f"{V}* {T}VectorConstructN({V}* x, JexSizeT n, const {T}* value, JexAllocator* allocator);")
        h.append(f"{V}* {T}VectorConstructRange({V}* x, const {T}* first, const {T}* last, JexAllocator* allocator);")
        h.append(f"{V}* {T}VectorConstructCopy({V}* x, const {V}* other);")
        h.append(f"void {T}VectorDestruct({V}* x);")
        h.append(f"{V}* {T}VectorAssign({V}* x, const {V}* other);")
        h.append(f"bool {T}VectorSwap({V}* x, {V}* y);")
        h.append(f"bool {T}VectorReserve({V}* x, JexSizeT n);")
        h.append(f"bool {T}VectorPushBack({V}* x, const {T}* value);")
        h.append(f"{T}* {T}VectorInsert({V}* x, {T}* position, const {T}* value);")
        h.append(f"bool {T}VectorInsertN({V}* x, {T}* position, JexSizeT n, const {T}* value);")
        h.append(f"bool {T}VectorInsertRange({V}* x, {T}* position, const {T}* first, const {T}* last);")
        h.append(f"{T}* {T}VectorErase({V}* x, {T}* position);")
        h.append(f"{T}* {T}VectorEraseRange({V}* x, {T}* first, {T}* last);")
        h.append(f"void {T}VectorClear({V}* x);")
        h.append(f"bool {T}VectorResize({V}* x, JexSizeT n, const {T}* value);")
        h.append(f"{V}* {T}VectorClone({V}* x, const {V}* other);")
        h.append(f"bool {T}VectorWriteElements(const {V}* x, {WRITER_ARGS});")

    # -- source ---------------------------------------------------------------
    def source(self):
        s = self.s
        c = self.c
        c.append(cpp.banner(GENERATOR, self.table))
        c.append(f'#include "{s.stem}_gen.h"\n')
        c.append("#include <string.h>\n")
        for inc in ("jex/os/jexlog.h", "jex/utils/jexcontainers_gen.h", "jex/xml/jexxmlwriter.h",
                    "jex/xml/jexxsd.h"):
            c.append(f'#include "{inc}"')
        if s.module:
            c.append(f'#include "{s.module}"')
        c.append("")
        c.append('#include "jex/xml/jexbinding_impl.h"\n')
        for e in s.enums.values():
            self.enum_source(e)
        for t in s.order:
            self.type_source(t)
        self.descriptors()

    def enum_source(self, e):
        c = self.c
        n = e.name
        names = ", ".join(f'"{v}"' for v in e.values)
        c.append(f"static const char* const {n}Names_[] = {{{names}}};")
        c.append(f"static const uint32_t {n}Count_ = {len(e.values)}u;\n")
        c.append(f"bool {n}FromString({n}* value, const JexString* text) {{")
        c.append(f"  if (value == nullptr || text == nullptr) return false;")
        c.append(f"  for (uint32_t i = 0; i < {n}Count_; ++i) {{")
        c.append(f"    if (JexStringCompareCStr(text, {n}Names_[i]) == 0 && strlen({n}Names_[i]) == text->length) {{")
        c.append(f"      *value = i;\n      return true;\n    }}\n  }}\n  return false;\n}}\n")
        c.append(f'const char* {n}ToString({n} value) {{ return value < {n}Count_ ? {n}Names_[value] : "ERROR!"; }}\n')
        c.append(f"JexString* {n}AppendString({n} value, JexString* output) {{")
        c.append(f"  if (value >= {n}Count_) return nullptr;\n  return JexStringAppendCStr(output, {n}Names_[value]);\n}}\n")
        c.append(f"bool {n}WriteElement({n} value, const char* name, const char* prefix, const char* ns, const char*, int, JexString* output) {{")
        c.append(f"  if (!JexXmlAppendStartTag(name, prefix, ns, output)) return false;")
        c.append(f"  if (value < {n}Count_ && JexStringAppendCStr(output, {n}Names_[value]) == nullptr) return false;")
        c.append(f"  return name == nullptr || name[0] == 0 || JexXmlAppendEndTag(name, prefix, output);\n}}\n")
        c.append(f"bool {n}Validate(const void*, const JexString*) {{ return true; }}")
        c.append(f"{n}* {n}Copy({n}* value, const {n}* other) {{\n  *value = *other;\n  return value;\n}}")
        c.append(f"{n} {n}Get(const {n}* value) {{ return *value; }}")
        c.append(f"void {n}Destruct({n}*) {{}}\n")
        log = self.s.log
        c.append(f"static void {n}Convert_(void* value, const JexString* text) {{")
        c.append(f"  EnumHolder_* holder = (EnumHolder_*)value;")
        c.append(f"  if ({n}FromString(&holder->value, text)) {{\n    holder->matched = 1;\n    return;\n  }}")
        c.append(f'  JEX_LOG_ERROR({log}(), "%s: \\"%s\\" names no value; the member is not stored", "{n}", text->text);')
        c.append("}")
        c.append(f'static const JexXsdSimpleValueOps {n}Ops_ = {{"{n}", &AcceptAnyText_, &{n}Convert_, nullptr}};')
        c.append(f'const JexXsdSimpleType {n}SimpleType = {{"{n}", {self.ns()}, &NewEnum_, &FreeEnum_, nullptr, nullptr, &{n}Ops_}};')
        c.append(f"const JexXsdTypeRef {n}TypeRef = {{JEX_XSDTYPEREF_SIMPLE, &{n}SimpleType, nullptr}};\n")

    # record-level pieces ------------------------------------------------------
    def destruct_members(self, R, members, unparsed, unparsed_bit, grp):
        c = self.c
        c.append(f"static void {R}DestructMembers_({R}* r) {{")
        for m in members:
            if m.bit is None or grp:
                c.append(f"  Destruct_(&r->{m.name});")
            else:
                c.append(f"  if ((r->presence & (1u << {m.bit})) != 0) Destruct_(&r->{m.name});")
        if unparsed:
            c.append(f"  if ((r->presence & (1u << {unparsed_bit})) != 0) Destruct_(&r->{unparsed});")
        c.append("}\n")
        c.append(f"void {R}Deleter(void* record, JexAllocator* allocator) {{")
        c.append(f"  {R}DestructMembers_(({R}*)record);\n  JexAllocatorDeallocate(allocator, record, sizeof({R}));\n}}\n")

    def copy_members(self, R, members, unparsed, unparsed_bit, grp, deep):
        """Member-wise copy (deep: children cloned) into raw storage; undoes itself."""
        c = self.c
        name = f"{R}ConstructCopy" if not deep else f"{R}DeepCopy_"
        static = "static " if deep else ""
        c.append(f"{static}{R}* {name}({R}* r, const {R}* s) {{")
        c.append(f"  if (r == nullptr || s == nullptr) return nullptr;")
        c.append(f"  r->allocator = s->allocator;")
        if not grp:
            c.append(f"  r->presence = 0;")
        mand = [m for m in members if m.bit is None or grp]
        for m in mand:
            c.append(f"  Default_(&r->{m.name}, s->allocator);")
        for m in members:
            src = f"&s->{m.name}"
            dst = f"&r->{m.name}"
            if deep and m.cat in ("complex", "extern", "group"):
                fn = f"{ops_prefix(m)}VectorClone" if m.repeated else f"{ops_prefix(m)}SharedPtrClone"
                op = f"{fn}({dst}, {src}) != nullptr"
                if m.bit is None or grp:
                    c.append(f"  Destruct_({dst});")
            elif m.bit is None or grp:
                op = f"Assign_({dst}, {src})"
            else:
                op = f"Copy_({dst}, {src})"
            if m.bit is None or grp:
                if deep and m.cat in ("complex", "extern", "group"):
                    # the member was released for the clone: keep it valid on failure
                    c.append(f"  if (!({op})) {{\n    Default_({dst}, s->allocator);\n    {R}DestructMembers_(r);\n    return nullptr;\n  }}")
                else:
                    c.append(f"  if (!{op}) {{\n    {R}DestructMembers_(r);\n    return nullptr;\n  }}")
            else:
                bit = f"(1u << {m.bit})"
                c.append(f"  if ((s->presence & {bit}) != 0) {{\n    if (!({op})) {{\n      {R}DestructMembers_(r);\n      return nullptr;\n    }}\n    r->presence |= {bit};\n  }}")
        if unparsed:
            bit = f"(1u << {unparsed_bit})"
            c.append(f"  if ((s->presence & {bit}) != 0) {{\n    if (!Copy_(&r->{unparsed}, &s->{unparsed})) {{\n      {R}DestructMembers_(r);\n      return nullptr;\n    }}\n    r->presence |= {bit};\n  }}")
        c.append("  return r;\n}\n")

    def record_construct(self, t, R, members, ctor_here, grp):
        """ctor_here: the members of this record the value constructors take."""
        c = self.c
        params_c = f", {self.ctor_params(ctor_here, True)}" if ctor_here else ""
        params_s = f", {self.ctor_params(ctor_here, False)}" if ctor_here else ""
        H = t.name if grp else "JexSharedPtr"

        def body(values, kind):
            c.append(f"  return NewRecord_<{R}>(h, allocator, &{R}Deleter, [&]({R}* r) {{")
            c.append(f"    r->allocator = allocator;")
            if not grp:
                c.append(f"    r->presence = 0;")
            for m in members:
                if m.bit is None or grp:
                    c.append(f"    Default_(&r->{m.name}, allocator);")
                    if m.init is not None:
                        init = m.init
                        if m.cat == "enum":
                            init = f"{macro(m.ref.name)}_{sch.constant_part(init)}"
                        c.append(f"    r->{m.name} = {init};")
            if values:
                for m in ctor_here:
                    if m.cat == "string":
                        fn = "JexStringAssignCStr" if kind == "cstr" else "JexStringAssign"
                        c.append(f"    if ({fn}(&r->{m.name}, {m.name}) == nullptr) {{\n      {R}DestructMembers_(r);\n      return false;\n    }}")
                    else:
                        c.append(f"    r->{m.name} = {m.name};")
            c.append("    return true;\n  });\n}\n")

        c.append(f"{'JexSharedPtr' if not grp else H}* {R if not grp else t.name}Construct({H}* h, JexAllocator* allocator) {{")
        body(False, None)
        if ctor_here:
            P = t.name if grp else R
            c.append(f"JexSharedPtr* {P}ConstructCStr(JexSharedPtr* h{params_c}, JexAllocator* allocator) {{")
            body(True, "cstr")
            if has_string(ctor_here):
                c.append(f"JexSharedPtr* {P}ConstructString(JexSharedPtr* h{params_s}, JexAllocator* allocator) {{")
                body(True, "string")

    def handle_ops(self, t, P, R, grp):
        """ConstructCopy/Assign/Destruct/MakeUnique/SharedPtrClone/GetAllocator for a record handle."""
        c = self.c
        H = t.name if grp else "JexSharedPtr"
        if not grp:
            c.append(f"JexSharedPtr* {R}SharedPtrConstruct(JexSharedPtr* h, {R}* record, JexAllocator* allocator) {{")
            c.append(f"  return JexSharedPtrConstruct(h, record, allocator, &{R}Deleter);\n}}\n")
        if grp:
            c.append(f"{H}* {P}ConstructCopy({H}* h, const {H}* other) {{ return JexSharedPtrConstructCopy(h, other); }}")
        c.append(f"{H}* {P}Assign({H}* h, const {H}* other) {{")
        c.append(f"  if (h->refCount == other->refCount) {{\n    *h = *other;\n    return h;\n  }}\n  return JexSharedPtrAssign(h, other);\n}}")
        c.append(f"void {P}Destruct({H}* h) {{ JexSharedPtrDestruct(h); }}")
        c.append(f"bool {P}MakeUnique({H}* h) {{ return MakeUnique_<{R}>(h, &{R}ConstructCopy); }}")
        c.append(f"JexAllocator* {P}GetAllocator(const {H}* h) {{\n  return h != nullptr && h->object != nullptr ? ((const {R}*)h->object)->allocator : nullptr;\n}}")
        c.append(f"{H}* {P}SharedPtrClone({H}* h, const {H}* other) {{")
        c.append(f"  if (h == nullptr || other == nullptr) return nullptr;")
        c.append(f"  if (other->object == nullptr) return JexSharedPtrConstructDefault(h);")
        c.append(f"  const {R}* s = (const {R}*)other->object;")
        c.append(f"  return NewRecord_<{R}>(h, s->allocator, &{R}Deleter, [&]({R}* r) {{ return {R}DeepCopy_(r, s) != nullptr; }});\n}}\n")

    def setters(self, t, P, R, members, grp, H):
        c = self.c
        for m in members:
            ct = ctype(m)
            bit = "0u" if (m.bit is None or grp) else f"(1u << {m.bit})"
            pres = "&dummy" if grp else "&r->presence"
            pre = f"  if (!{P}MakeUnique(h)) return nullptr;\n  {R}* r = ({R}*)h->object;"
            if grp:
                pre += "\n  uint32_t dummy = 0;"
            if by_value(m):
                c.append(f"{ct}* {P}Set{m.cap}({H}* h, {ct} value) {{\n{pre}\n  return Store_(&r->{m.name}, {pres}, {bit}, &value);\n}}")
            else:
                c.append(f"{ct}* {P}Set{m.cap}({H}* h, const {ct}* value) {{\n  if (value == nullptr) return nullptr;\n{pre}\n  return Store_(&r->{m.name}, {pres}, {bit}, value);\n}}")
            if m.cat == "string" and not m.repeated:
                c.append(f"JexString* {P}Set{m.cap}CStr({H}* h, const char* value) {{")
                c.append(f"  if (value == nullptr || {P}GetAllocator(h) == nullptr) return nullptr;")
                c.append(f"  JexString text;\n  if (JexStringConstructCStr(&text, value, {P}GetAllocator(h)) == nullptr) return nullptr;")
                c.append(f"  JexString* result = {P}Set{m.cap}(h, &text);\n  JexStringDestruct(&text);\n  return result;\n}}")
        c.append("")

    def element_setters(self, t):
        """Setters on the element handle: copy-on-write of the element record, then of the child record."""
        c = self.c
        T = t.name
        for which, members in (("content", t.content), ("attrs", t.attrs)):
            R = self.rec(t, which)
            field = "content" if which == "content" else "attributes"
            extra = []
            if which == "content":
                extra.append(("UnparsedElements", "JexVector<JexString>", False))
            else:
                extra.append(("Unparsed", "JexString", False))
                extra.append(("UnparsedCStr", "JexString", "cstr"))
            items = []
            for m in members:
                items.append((m.cap, ctype(m), by_value(m)))
                if m.cat == "string" and not m.repeated:
                    items.append((m.cap + "CStr", "JexString", "cstr"))
            for name, ct, mode in items + extra:
                if mode == "cstr":
                    arg, argn = "const char* value", "value"
                    ret = "JexString"
                elif mode:
                    arg, argn, ret = f"{ct} value", "value", ct
                else:
                    arg, argn, ret = f"const {ct}* value", "value", ct
                c.append(f"{ret}* {T}Set{name}({T}* h, {arg}) {{")
                c.append(f"  if (!{T}MakeUnique(h)) return nullptr;")
                c.append(f"  return {R}Set{name}(&(({self.rec(t, 'element')}*)h->object)->{field}, {argn});\n}}")
        c.append("")

    def unparsed_setters(self, t):
        c = self.c
        C, A = self.rec(t, "content"), self.rec(t, "attrs")
        c.append(f"JexVector<JexString>* {C}SetUnparsedElements(JexSharedPtr* h, const JexVector<JexString>* value) {{")
        c.append(f"  if (value == nullptr || !{C}MakeUnique(h)) return nullptr;\n  {C}* r = ({C}*)h->object;")
        c.append(f"  return Store_(&r->unparsedElements, &r->presence, (1u << {t.content_unparsed_bit}), value);\n}}")
        c.append(f"JexString* {A}SetUnparsed(JexSharedPtr* h, const JexString* value) {{")
        c.append(f"  if (value == nullptr || !{A}MakeUnique(h)) return nullptr;\n  {A}* r = ({A}*)h->object;")
        c.append(f"  return Store_(&r->unparsed, &r->presence, (1u << {t.attrs_unparsed_bit}), value);\n}}")
        c.append(f"JexString* {A}SetUnparsedCStr(JexSharedPtr* h, const char* value) {{")
        c.append(f"  if (value == nullptr || {A}GetAllocator(h) == nullptr) return nullptr;")
        c.append(f"  JexString text;\n  if (JexStringConstructCStr(&text, value, {A}GetAllocator(h)) == nullptr) return nullptr;")
        c.append(f"  JexString* result = {A}SetUnparsed(h, &text);\n  JexStringDestruct(&text);\n  return result;\n}}\n")

    def member_writer(self, m, rv, lines):
        """Appends the writer lines of one content member (r is the record)."""
        nm = f'Name_(shortNames, "{m.xml}", "{m.short}")'
        v = f"&{rv}->{m.name}"
        args = f'{nm}, "", childNs, childContext, shortNames, output'
        if m.cat == "group":
            lines.append(f'  if (!{m.ref.name}ContentWrite({v}, "", "", "", nsContext, shortNames, output)) return false;')
        elif m.cat in ("complex", "extern"):
            if m.repeated:
                lines.append(f"  {ops_prefix(m)}VectorWriteElements({v}, {args});")
            else:
                lines.append(f"  if (!{ops_prefix(m)}WriteElement({v}, {args})) return false;")
        elif m.cat == "enum":
            lines.append(f"  if (!{m.ref.name}WriteElement({rv}->{m.name}, {args})) return false;")
        elif m.repeated:
            fn = "JexUintVectorConvC2Xml" if m.cat == "uint" else "JexStringVectorConvC2Xml"
            lines.append(f"  {fn}({v}, {args});")
        else:
            lines.append(f"  if (!{SCALAR_WRITER[m.cat]}({v}, {args})) return false;")

    def content_writer(self, t, fname, R, members, grp):
        c = self.c
        H = t.name if grp else "JexSharedPtr"
        c.append(f"bool {fname}(const {H}* h, const char*, const char*, const char*, const char* nsContext, int shortNames, JexString* output) {{")
        c.append(f"  if (h == nullptr || h->object == nullptr) return true;")
        c.append(f"  const {R}* r = (const {R}*)h->object;")
        c.append(f"  const char* childNs;\n  const char* childContext;")
        c.append(f"  ChildNamespace_(nsContext, {self.ns()}, &childNs, &childContext);")
        c.append(f"  (void)childNs;\n  (void)childContext;")
        for m in members:
            lines = []
            self.member_writer(m, "r", lines)
            if m.bit is not None and not grp:
                c.append(f"  if ((r->presence & (1u << {m.bit})) != 0) {{")
                c += ["  " + x for x in lines]
                c.append("  }")
            else:
                c += lines
        if not grp:
            c.append(f"  if ((r->presence & (1u << {t.content_unparsed_bit})) != 0)")
            c.append(f'    JexStringVectorConvC2XmlRaw(&r->unparsedElements, "", "", "", childContext, shortNames, output);')
        c.append("  return true;\n}\n")

    def attribute_writer(self, t):
        c = self.c
        A = self.rec(t, "attrs")
        c.append(f"bool {t.name}WriteAttributes(const JexSharedPtr* h, JexString* output) {{")
        c.append(f"  if (h == nullptr || h->object == nullptr) return true;")
        c.append(f"  const {A}* r = (const {A}*)h->object;")
        for m in t.attrs:
            lines = [f'  JexStringAppendCStr(output, " {m.xml}=\\"");']
            v = f"r->{m.name}"
            if m.cat == "string":
                lines.append(f"  JexXmlAppendEscapedText(&{v}, output);")
            elif m.cat == "uint":
                lines.append(f'  JexStringAppendFormatted(output, "%u", (unsigned){v});')
            elif m.cat in ("uint64", "positive64"):
                lines.append(f'  JexStringAppendFormatted(output, "%llu", (unsigned long long){v});')
            elif m.cat == "bool":
                lines.append(f'  JexStringAppendCStr(output, {v} ? "true" : "false");')
            elif m.cat == "enum":
                lines.append(f"  {m.ref.name}AppendString({v}, output);")
            lines.append('  JexStringAppendCStr(output, "\\"");')
            if m.bit is not None:
                c.append(f"  if ((r->presence & (1u << {m.bit})) != 0) {{")
                c += ["  " + x for x in lines]
                c.append("  }")
            else:
                c += lines
        c.append(f"  if ((r->presence & (1u << {t.attrs_unparsed_bit})) != 0) JexXmlAppendUnparsedAttribute(&r->unparsed, output);")
        c.append("  return true;\n}\n")

    def type_source(self, t):
        c = self.c
        T = t.name
        c.append(f"// ---------------------------------------------------------------------------\n// {T}\n")
        if t.is_group:
            R = self.rec(t, "group")
            self.destruct_members(R, t.content, None, None, True)
            self.copy_members(R, t.content, None, None, True, False)
            self.copy_members(R, t.content, None, None, True, True)
            self.record_construct(t, R, t.content, t.ctor_of["content"], True)
            self.handle_ops(t, T, R, True)
            self.setters(t, T, R, t.content, True, T)
            self.content_writer(t, f"{T}ContentWrite", R, t.content, True)
            c.append(f"bool {T}Write(const {T}* h, {WRITER_ARGS}) {{")
            c.append(f"  return {T}ContentWrite(h, name, prefix, ns, nsContext, shortNames, output);\n}}\n")
            return
        if t.choice:
            self.choice_source(t)
            return
        E, C, A = self.rec(t, "element"), self.rec(t, "content"), self.rec(t, "attrs")
        for which, R, members, unp, bit in (("content", C, t.content, "unparsedElements", t.content_unparsed_bit),
                                            ("attrs", A, t.attrs, "unparsed", t.attrs_unparsed_bit)):
            self.destruct_members(R, members, unp, bit, False)
            self.copy_members(R, members, unp, bit, False, False)
            self.copy_members(R, members, unp, bit, False, True)
            here = t.ctor_of[which]
            self.record_construct(t, R, members, here, False)
            self.handle_ops(t, R, R, False)
            self.setters(t, R, R, members, False, "JexSharedPtr")
        self.unparsed_setters(t)
        # element record
        c.append(f"void {E}Deleter(void* record, JexAllocator* allocator) {{")
        c.append(f"  {E}* e = ({E}*)record;\n  JexSharedPtrDestruct(&e->content);\n  JexSharedPtrDestruct(&e->attributes);")
        c.append(f"  JexAllocatorDeallocate(allocator, record, sizeof({E}));\n}}")
        c.append(f"void {T}Deleter(void* record, JexAllocator* allocator) {{ {E}Deleter(record, allocator); }}")
        c.append(f"static {E}* {E}ShareCopy_({E}* e, const {E}* s) {{")
        c.append(f"  JexSharedPtrConstructCopy(&e->content, &s->content);\n  JexSharedPtrConstructCopy(&e->attributes, &s->attributes);")
        c.append(f"  e->allocator = s->allocator;\n  return e;\n}}\n")

        def element_ctor(sig, content_call, attrs_call):
            c.append(sig + " {")
            c.append(f"  return NewRecord_<{E}>(h, allocator, &{E}Deleter, [&]({E}* e) {{")
            c.append(f"    e->allocator = allocator;")
            c.append(f"    if ({content_call} == nullptr) return false;")
            c.append(f"    if ({attrs_call} == nullptr) {{\n      JexSharedPtrDestruct(&e->content);\n      return false;\n    }}")
            c.append("    return true;\n  });\n}\n")

        element_ctor(f"{T}* {T}Construct({T}* h, JexAllocator* allocator)",
                     f"{C}Construct(&e->content, allocator)", f"{A}Construct(&e->attributes, allocator)")
        if t.ctor:
            forms = [("CStr", True)] + ([("String", False)] if has_string(t.ctor) else [])
            for form, cstr in forms:
                calls = []
                for R, ms in ((C, t.ctor_of["content"]), (A, t.ctor_of["attrs"])):
                    field = "content" if R == C else "attributes"
                    if ms:
                        f2 = form if has_string(ms) else "CStr"
                        names = ", ".join(m.name for m in ms)
                        calls.append(f"{R}Construct{f2}(&e->{field}, {names}, allocator)")
                    else:
                        calls.append(f"{R}Construct(&e->{field}, allocator)")
                element_ctor(f"{T}* {T}Construct{form}({T}* h, {self.ctor_params(t.ctor, cstr)}, JexAllocator* allocator)", *calls)
        c.append(f"{T}* {T}ConstructCopy({T}* h, const {T}* other) {{ return JexSharedPtrConstructCopy(h, other); }}")
        c.append(f"{T}* {T}Assign({T}* h, const {T}* other) {{")
        c.append(f"  if (h->refCount == other->refCount) {{\n    *h = *other;\n    return h;\n  }}\n  return JexSharedPtrAssign(h, other);\n}}")
        c.append(f"void {T}Destruct({T}* h) {{ JexSharedPtrDestruct(h); }}")
        c.append(f"bool {T}Equal(const {T}* a, const {T}* b) {{ return a->object == b->object; }}")
        c.append(f"bool {T}MakeUnique({T}* h) {{ return MakeUnique_<{E}>(h, &{E}ShareCopy_); }}")
        c.append(f"JexAllocator* {T}GetAllocator(const {T}* h) {{\n  return h != nullptr && h->object != nullptr ? ((const {E}*)h->object)->allocator : nullptr;\n}}")
        c.append(f"{T}* {T}SharedPtrClone({T}* h, const {T}* other) {{")
        c.append(f"  if (h == nullptr || other == nullptr) return nullptr;")
        c.append(f"  if (other->object == nullptr) return JexSharedPtrConstructDefault(h);")
        c.append(f"  const {E}* s = (const {E}*)other->object;\n  JexAllocator* allocator = s->allocator;")
        c.append(f"  return NewRecord_<{E}>(h, allocator, &{E}Deleter, [&]({E}* e) {{")
        c.append(f"    e->allocator = allocator;")
        c.append(f"    if ({C}SharedPtrClone(&e->content, &s->content) == nullptr) return false;")
        c.append(f"    if ({A}SharedPtrClone(&e->attributes, &s->attributes) == nullptr) {{\n      JexSharedPtrDestruct(&e->content);\n      return false;\n    }}")
        c.append("    return true;\n  });\n}")
        for which, name in (("content", "Content"), ("attributes", self.attrs_handle_setter(t))):
            c.append(f"JexSharedPtr* {T}Set{name}({T}* h, const JexSharedPtr* value) {{")
            c.append(f"  if (value == nullptr || !{T}MakeUnique(h)) return nullptr;")
            c.append(f"  JexSharedPtr* member = &(({E}*)h->object)->{which};")
            c.append(f"  return {T}Assign(member, value);\n}}")
        c.append("")
        self.element_setters(t)
        # writers
        self.attribute_writer(t)
        self.content_writer(t, f"{T}ContentWrite", C, t.content, False)
        c.append(f"bool {T}WriteElement(const {T}* h, {WRITER_ARGS}) {{")
        c.append(f"  if (h == nullptr || h->object == nullptr) return false;")
        c.append(f"  const {E}* e = (const {E}*)h->object;")
        c.append(f"  bool tags = name != nullptr && name[0] != 0;")
        c.append(f"  if (tags) {{\n    JexXmlAppendStartTagOpen(name, prefix, ns, output);\n    {T}WriteAttributes(&e->attributes, output);")
        c.append(f'    JexStringAppendCStr(output, ">");\n  }}')
        c.append(f"  if (!{T}ContentWrite(&e->content, name, prefix, ns, nsContext, shortNames, output)) return false;")
        c.append(f"  if (tags) JexXmlAppendEndTag(name, prefix, output);\n  return true;\n}}")
        c.append(f"bool {T}VectorWriteElements(const JexVector<JexSharedPtr>* x, {WRITER_ARGS}) {{")
        c.append(f"  for (const JexSharedPtr* e = x->begin; e != x->end; ++e) {T}WriteElement(e, name, prefix, ns, nsContext, shortNames, output);")
        c.append(f"  return true;\n}}\n")
        self.vector_source(T)

    def vector_source(self, T):
        c = self.c
        V = "JexVector<JexSharedPtr>"
        P = "JexVectorSharedVoidPtr"
        c.append(f"{V}* {T}VectorConstructN({V}* x, JexSizeT n, const {T}* value, JexAllocator* allocator) {{ return {P}ConstructN(x, n, value, allocator); }}")
        c.append(f"{V}* {T}VectorConstructRange({V}* x, const {T}* first, const {T}* last, JexAllocator* allocator) {{ return {P}ConstructRange(x, first, last, allocator); }}")
        c.append(f"{V}* {T}VectorConstructCopy({V}* x, const {V}* other) {{ return {P}ConstructCopy(x, other); }}")
        c.append(f"void {T}VectorDestruct({V}* x) {{ {P}Destruct(x); }}")
        c.append(f"{V}* {T}VectorAssign({V}* x, const {V}* other) {{ return {P}Assign(x, other); }}")
        c.append(f"bool {T}VectorSwap({V}* x, {V}* y) {{ return {P}Swap(x, y); }}")
        c.append(f"bool {T}VectorReserve({V}* x, JexSizeT n) {{ return {P}Reserve(x, n); }}")
        c.append(f"bool {T}VectorPushBack({V}* x, const {T}* value) {{ return {P}PushBack(x, value); }}")
        c.append(f"{T}* {T}VectorInsert({V}* x, {T}* position, const {T}* value) {{ return {P}Insert(x, position, value); }}")
        c.append(f"bool {T}VectorInsertN({V}* x, {T}* position, JexSizeT n, const {T}* value) {{ return {P}InsertN(x, position, n, value); }}")
        c.append(f"bool {T}VectorInsertRange({V}* x, {T}* position, const {T}* first, const {T}* last) {{ return {P}InsertRange(x, position, first, last); }}")
        c.append(f"{T}* {T}VectorErase({V}* x, {T}* position) {{ return {P}Erase(x, position); }}")
        c.append(f"{T}* {T}VectorEraseRange({V}* x, {T}* first, {T}* last) {{ return {P}EraseRange(x, first, last); }}")
        c.append(f"void {T}VectorClear({V}* x) {{ {P}Clear(x); }}")
        c.append(f"bool {T}VectorResize({V}* x, JexSizeT n, const {T}* value) {{ return {P}Resize(x, n, value); }}")
        c.append(f"{V}* {T}VectorClone({V}* x, const {V}* other) {{ return VectorClone_(x, other, &{T}SharedPtrClone); }}\n")

    # -- descriptors ------------------------------------------------------------
    def value_thunks(self, m):
        """(create, destroy, set) of a member's particle or attribute use."""
        if m.cat == "enum":
            return "&NewEnum_", "&FreeEnum_", "&CopyEnum_"
        if m.cat in ("complex", "extern", "group"):
            if m.repeated:
                return ("&NewValue_<JexVector<JexSharedPtr>>", "&FreeValue_<JexVector<JexSharedPtr>>", "&PushHandle_")
            return "&NewValue_<JexSharedPtr>", "&FreeValue_<JexSharedPtr>", "&AssignValue_<JexSharedPtr>"
        base = sch.SCALARS[m.cat]
        if m.repeated:
            push = "&PushUint_" if m.cat == "uint" else "&PushString_"
            return f"&NewValue_<JexVector<{base}>>", f"&FreeValue_<JexVector<{base}>>", push
        return f"&NewValue_<{base}>", f"&FreeValue_<{base}>", f"&AssignValue_<{base}>"

    def typeref(self, m):
        if m.cat in sch.SCALARS:
            return f"&JexXsdBuiltinTypeRefs[{sch.BUILTIN_REF[m.cat]}]"
        if m.cat == "group":
            return "nullptr"
        return f"&{m.ref.name}TypeRef"

    def store_call(self, t, R, m, value):
        ct = ctype(m)
        if m.cat == "enum":
            return f"{R}Set{m.cap}(h, ((const EnumHolder_*){value})->value) != nullptr"
        if by_value(m):
            return f"{R}Set{m.cap}(h, *(const {ct}*){value}) != nullptr"
        return f"{R}Set{m.cap}(h, (const {ct}*){value}) != nullptr"

    def descriptors(self):
        s = self.s
        c = self.c
        ns = self.ns()
        c.append("// ---------------------------------------------------------------------------")
        c.append("// Parser descriptors. Every descriptor exists once: the set thunks recognise")
        c.append("// a member by the address of its descriptor.\n")
        c.append("namespace {")
        c.append("inline void* NewHandle_(JexAllocator* a) { return NewValue_<JexSharedPtr>(a); }")
        c.append("inline void FreeHandle_(void* v, JexAllocator* a) { FreeValue_<JexSharedPtr>(v, a); }")
        c.append("inline bool AssignHandle_(void* v, const void* c) { return AssignValue_<JexSharedPtr>(v, c); }")
        c.append("template <JexSharedPtr* (*construct)(JexSharedPtr*, JexAllocator*)>")
        c.append("void* NewRecordHandle_(JexAllocator* a) {")
        c.append("  JexSharedPtr* h = (JexSharedPtr*)JexAllocatorAllocate(a, sizeof(JexSharedPtr));")
        c.append("  if (h != nullptr && construct(h, a) == nullptr) {\n    JexAllocatorDeallocate(a, h, sizeof(JexSharedPtr));\n    return nullptr;\n  }")
        c.append("  return h;\n}")
        c.append("}  // namespace\n")
        for t in s.order:
            if t.choice:
                self.choice_descriptors(t)
            else:
                self.type_descriptors(t)
        for name, tname in s.globals:
            t = s.types[s.prefix + tname]
            c.append(f'static const JexXsdElement {s.prefix}Global_{name}_Element_ = {{"{name}", JexXsdHashNameConst("{name}"), {ns}, 0, "", 0, &{t.name}TypeRef}};')
            c.append(f"static const JexXsdParticle {s.prefix}Global_{name}_ = {{JEX_XSDPARTICLE_ELEMENT, {ns}, 1, 1, 0, &NewHandle_, &FreeHandle_, &AssignHandle_, &{s.prefix}Global_{name}_Element_, nullptr, nullptr, nullptr, nullptr, nullptr}};")
        if s.globals:
            cells = ", ".join(f"&{s.prefix}Global_{n}_" for n, _ in s.globals)
            c.append(f"static const JexXsdParticle* const {s.prefix}Roots_[] = {{{cells}}};")
            c.append(f"const JexXsdParticle* const* {s.prefix}GetRootElement(void) {{ return {s.prefix}Roots_; }}")

    def type_descriptors(self, t):
        c = self.c
        ns = self.ns()
        T = t.name
        D = f"{T}_"
        if t.is_group:
            R = self.rec(t, "group")
            parts = self.element_particles(t, t.content, D)
            c.append(f"static bool {D}GroupSet_(void* value, const void* child, const JexXsdParticle* particle) {{")
            c.append(f"  JexSharedPtr* h = (JexSharedPtr*)value;")
            for m, p in zip(t.content, parts):
                c.append(f"  if (particle == &{p}) return {self.store_call(t, T, m, 'child')};")
            c.append("  return false;\n}")
            lst = ", ".join(f"&{p}" for p in parts)
            c.append(f"static const JexXsdParticle* const {D}Particles_[] = {{{lst}}};")
            c.append(f"static const JexXsdGroup {D}Group_ = {{JEX_XSDGROUP_SEQUENCE, &NewRecordHandle_<&{T}Construct>, &FreeHandle_, &{D}GroupSet_, {len(parts)}u, {D}Particles_, 0}};")
            c.append(f"static const JexXsdGroup* const {D}GroupCell_ = &{D}Group_;\n")
            return
        C, A = self.rec(t, "content"), self.rec(t, "attrs")
        self.attribute_descriptors(t, D)
        # content
        parts = self.element_particles(t, t.content, D)
        c.append(f"static const JexXsdParticle {D}Wildcard_ = {{JEX_XSDPARTICLE_ANY, {ns}, 0, JEX_XSD_UNBOUNDED, 0, &NewValue_<JexVector<JexString>>, &FreeValue_<JexVector<JexString>>, &PushString_, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}};")
        c.append(f"static bool {D}ContentSet_(void* value, const void* child, const JexXsdParticle* particle) {{")
        c.append(f"  JexSharedPtr* h = (JexSharedPtr*)value;")
        for m, p in zip(t.content, parts):
            c.append(f"  if (particle == &{p}) return {self.store_call(t, C, m, 'child')};")
        c.append(f"  if (particle == &{D}Wildcard_) return {C}SetUnparsedElements(h, (const JexVector<JexString>*)child) != nullptr;")
        c.append("  return false;\n}")
        lst = ", ".join([f"&{p}" for p in parts] + [f"&{D}Wildcard_"])
        c.append(f"static const JexXsdParticle* const {D}Particles_[] = {{{lst}}};")
        c.append(f"static const JexXsdGroup {D}Group_ = {{JEX_XSDGROUP_SEQUENCE, &NewRecordHandle_<&{C}Construct>, &FreeHandle_, &{D}ContentSet_, {len(parts) + 1}u, {D}Particles_, 0}};")
        c.append(f"static const JexXsdGroup* const {D}GroupCell_ = &{D}Group_;")
        c.append(f"static const JexXsdParticle {D}ContentParticle_ = {{JEX_XSDPARTICLE_GROUP, {ns}, 1, 1, 0, &NewHandle_, &FreeHandle_, &AssignHandle_, nullptr, nullptr, nullptr, nullptr, &{D}GroupCell_, nullptr}};")
        # type
        c.append(f"static bool {D}TypeSet_(void* value, const void* child, const JexXsdParticle* particle) {{")
        c.append(f"  {T}* h = ({T}*)value;")
        c.append(f"  if (((const JexSharedPtr*)child)->object == nullptr) return true;  // the record built with the type stays")
        c.append(f"  if (particle == &{D}ContentParticle_) return {T}SetContent(h, (const JexSharedPtr*)child) != nullptr;")
        c.append(f"  if (particle == &{D}AttributeParticle_) return {T}Set{self.attrs_handle_setter(t)}(h, (const JexSharedPtr*)child) != nullptr;")
        c.append("  return false;\n}")
        c.append(f'static const JexXsdComplexType {D}Type_ = {{"{T}", {ns}, &NewRecordHandle_<&{T}Construct>, &FreeHandle_, &{D}TypeSet_, nullptr, &{D}AttributeParticle_, nullptr, &{D}ContentParticle_}};')
        c.append(f"const JexXsdTypeRef {T}TypeRef = {{JEX_XSDTYPEREF_COMPLEX, nullptr, &{D}Type_}};\n")

    def attribute_descriptors(self, t, D):
        """The attribute uses, the attribute set and the attribute particle of a type."""
        c = self.c
        ns = self.ns()
        A = self.rec(t, "attrs")
        uses = []
        for m in t.attrs:
            cr, de, se = self.value_thunks(m)
            c.append(f'static const JexXsdAttribute {D}{m.name}Decl_ = {{"{m.xml}", JexXsdHashNameConst("{m.xml}"), {self.typeref(m)}}};')
            c.append(f"static const JexXsdAttributeUse {D}{m.name}Use_ = {{JEX_XSDATTRIBUTEUSE_ATTRIBUTE, 1, nullptr, {cr}, {de}, {se}, &{D}{m.name}Decl_, nullptr}};")
            uses.append((m, f"{D}{m.name}Use_"))
        c.append(f'static const JexXsdAttribute {D}unparsedDecl_ = {{"unparsed", JexXsdHashNameConst("unparsed"), &JexXsdAnyTypeRef}};')
        c.append(f"static const JexXsdAttributeUse {D}unparsedUse_ = {{JEX_XSDATTRIBUTEUSE_ATTRIBUTE, 1, nullptr, &NewValue_<JexString>, &FreeValue_<JexString>, &AssignValue_<JexString>, &{D}unparsedDecl_, nullptr}};")
        c.append(f"static void* {D}AttributeSetCreate_(JexAllocator* a) {{")
        c.append(f"  JexSharedPtr* h = (JexSharedPtr*)NewRecordHandle_<&{A}Construct>(a);")
        defaults = [m for m in t.attrs if m.parse_default is not None]
        if defaults:
            c.append(f"  if (h == nullptr) return nullptr;\n  {A}* r = ({A}*)h->object;")
            for m in defaults:
                v = m.parse_default
                if m.cat == "enum":
                    v = f"{macro(m.ref.name)}_{sch.constant_part(v)}"
                c.append(f"  r->{m.name} = {v};\n  r->presence |= (1u << {m.bit});")
        c.append("  return h;\n}")
        c.append(f"static bool {D}AttributeSetSet_(void* value, const void* child, const JexXsdAttributeUse* use) {{")
        c.append(f"  JexSharedPtr* h = (JexSharedPtr*)value;")
        for m, u in uses:
            c.append(f"  if (use == &{u}) return {self.store_call(t, A, m, 'child')};")
        c.append(f"  if (use == &{D}unparsedUse_) return {A}SetUnparsed(h, (const JexString*)child) != nullptr;")
        c.append("  return false;\n}")
        lst = ", ".join(f"&{u}" for _, u in uses) or "nullptr"
        c.append(f"static const JexXsdAttributeUse* const {D}Uses_[] = {{{lst}}};")
        c.append(f"static const JexXsdAttributeSet {D}AttributeSet_ = {{&{D}AttributeSetCreate_, &FreeHandle_, &{D}AttributeSetSet_, {len(uses)}u, {D}Uses_, 1}};")
        c.append(f"static const JexXsdAttributeSet* const {D}AttributeSetCell_ = &{D}AttributeSet_;")
        # The particle's value only receives the attribute set's record (an
        # empty handle until then); the type's set thunk ignores it empty.
        c.append(f"static const JexXsdParticle {D}AttributeParticle_ = {{JEX_XSDPARTICLE_ATTRIBUTES, {ns}, 1, 1, 0, &NewHandle_, &FreeHandle_, &AssignHandle_, nullptr, nullptr, &{D}AttributeSetCell_, nullptr, nullptr, nullptr}};")

    def element_particles(self, t, members, D):
        c = self.c
        ns = self.ns()
        names = []
        for m in members:
            mx = "JEX_XSD_UNBOUNDED" if m.max is None else f"{m.max}"
            cr, de, se = self.value_thunks(m)
            p = f"{D}{m.name}Particle_"
            if m.cat == "group":
                g = m.ref.name + "_"
                c.append(f"static const JexXsdParticle {p} = {{JEX_XSDPARTICLE_GROUP, {ns}, {m.min}, {mx}, 0, &NewRecordHandle_<&{m.ref.name}Construct>, &FreeHandle_, &AssignHandle_, nullptr, nullptr, nullptr, nullptr, &{g}GroupCell_, nullptr}};")
            else:
                sh = f'JexXsdHashNameConst("{m.short}")' if m.short else "0"
                c.append(f'static const JexXsdElement {D}{m.name}Element_ = {{"{m.xml}", JexXsdHashNameConst("{m.xml}"), {ns}, 0, "{m.short}", {sh}, {self.typeref(m)}}};')
                c.append(f"static const JexXsdParticle {p} = {{JEX_XSDPARTICLE_ELEMENT, {ns}, {m.min}, {mx}, 0, {cr}, {de}, {se}, &{D}{m.name}Element_, nullptr, nullptr, nullptr, nullptr, nullptr}};")
            names.append(p)
        return names


def generate(table_path):
    s = sch.Schema(table_path)
    rel = pathlib.Path(table_path).resolve().relative_to(ROOT)
    g = Gen(s, str(rel))
    g.header()
    g.source()
    return {ROOT / (s.stem + "_gen.h"): "\n".join(g.h), ROOT / (s.stem + "_gen.cpp"): "\n".join(g.c) + "\n"}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--check", action="store_true")
    ap.add_argument("tables", nargs="*")
    args = ap.parse_args()
    tables = args.tables or sorted(str(p) for p in (HERE / "schemas").glob("*.txt"))
    files = {}
    try:
        for t in tables:
            files.update(generate(t))
    except sch.table.TableError as e:
        print(e, file=sys.stderr)
        return 2
    return output.finish(files, args.check, ROOT)


if __name__ == "__main__":
    sys.exit(main())
