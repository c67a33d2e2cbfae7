#!/usr/bin/env python3
"""Generates schema bindings (records, handles, setters, writers, parser
descriptors and thunks) from the schema tables in tools/genschema/schemas/.

Each table (format in README.md beside this file) names its output stem; the
generator writes <stem>_gen.h and <stem>_gen.cpp.

Usage: generate.py --out DIR [--check] [TABLE...]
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
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))

from jexgen import cpp, output, shape  # noqa: E402
import schema as sch  # noqa: E402
from choice import ChoiceMixin  # noqa: E402

GENERATOR = "tools/genschema/generate.py"
HERE = pathlib.Path(__file__).resolve().parent
# Member kind of the runtime's tables, by value category (single, repeated).
KIND = {"string": ("STRING", "STRINGS"), "uint": ("UINT", "UINTS"), "bool": ("BOOL", None),
        "int": ("INT", None), "uint16": ("UINT16", None), "int64": ("INT64", None), "double": ("DOUBLE", None),
        "uint64": ("UINT64", None), "positive64": ("UINT64", None), "enum": ("ENUM", None),
        "complex": ("ELEMENT", "ELEMENTS"), "extern": ("ELEMENT", "ELEMENTS"), "group": ("GROUP", None)}
# Parser value thunks (create, destroy, set) by stored form.
THUNKS = {"STRING": "String", "UINT": "Uint", "BOOL": "Bool", "UINT64": "Uint64", "ELEMENT": "Handle",
          "INT": "Uint", "UINT16": "Uint16", "INT64": "Uint64", "DOUBLE": "Uint64",
          "GROUP": "Handle"}
REPEATED_THUNKS = {"STRINGS": "String", "UINTS": "Uint", "ELEMENTS": "Handle"}


def ctype(m):
    """The stored C type of a member."""
    if m.cat in ("complex", "extern", "group"):
        return "JexVector<JexSharedPtr>" if m.repeated else "JexSharedPtr"
    if m.cat == "enum":
        return m.ref.name
    base = sch.SCALARS[m.cat]
    return f"JexVector<{base}>" if m.repeated else base


def has_string(members):
    return any(m.cat == "string" for m in members)


def by_value(m):
    return not m.repeated and m.cat not in ("string", "complex", "extern", "group")


def kind(m):
    return "JEX_BINDING_XML" if m.raw else "JEX_BINDING_" + KIND[m.cat][1 if m.repeated else 0]


class Gen(ChoiceMixin):
    def __init__(self, s, table_path):
        self.s = s
        self.table = table_path
        self.h = []
        self.c = []

    # -- names ---------------------------------------------------------------
    def rec(self, t, which):
        if t.is_group:
            return f"{t.name}Record"
        return {"element": f"{t.name}Element", "content": f"{t.name}{self.s.content_suffix}",
                "attrs": f"{t.name}{self.s.attrs_suffix}"}[which]

    def desc(self, t, which):
        """The file-local table of a record: T_Content_, T_Attributes_, T_Record_."""
        return f"{t.name}_{ {'content': 'Content', 'attrs': 'Attributes', 'group': 'Record'}[which] }_"

    def ns(self):
        return self.s.ns_macro

    def record_ns(self, t):
        """The namespace a record's children are written in (runtime tables):
        the type's own, none (inherit the one in force) or the schema's."""
        if t.ns_override:
            return f'"{t.ns_override}"'
        return "nullptr" if self.s.write_ns == "inherit" else self.ns()

    def writes_foreign(self, m):
        """Whether a member with ns= has a writer thunk declaring it: complex
        members, and single text members (a text element in its own namespace)."""
        return m.cat in ("complex", "extern") or (m.cat == "string" and not m.raw and not m.repeated
                                                   and m.kind == "elem" and not m.text)

    def foreign_writer(self, t, m):
        """The writer thunk of a member with a namespace of its own."""
        return f"{t.name}_{m.name}Write_"

    def qualified(self):
        """1 when the schema's elements match by name and namespace (ns_check=yes)."""
        return 1 if self.s.ns_check else 0

    def bitmacro(self, t, which, m):
        name = m.name.upper() if m else "UNPARSED"
        return f"{sch.macro(t.name)}{'' if t.is_group else ('CONTENT' if which == 'content' else 'ATTRIBUTES')}_{name}"

    def attrs_handle_setter(self, t):
        # A content member named "attributes" owns the plain setter name.
        return "AttributesHandle" if any(m.cap == "Attributes" for m in t.content + t.attrs) else "Attributes"

    # -- header ---------------------------------------------------------------
    def header(self):
        s = self.s
        h = self.h
        guard = cpp.guard(s.stem + "_gen.h")
        h.append(cpp.banner(GENERATOR, self.table))
        h.append(f"// {s.title}: records, handles and their operations, writers and parser descriptors.")
        h.append("// The operation families are those of the declaration macros of jex/xml/jexbinding.h.")
        h.append(f"#ifndef {guard}\n#define {guard}\n")
        h.append('#include "jex/os/jexsharedptr.h"\n#include "jex/utils/jexstring.h"\n#include "jex/utils/jexvector.h"')
        h.append('#include "jex/xml/jexbinding.h"')
        for inc in s.header_includes:
            h.append(f'#include "{inc}"')
        h.append("\nstruct JexXsdTypeRef;\nstruct JexXsdParticle;\nstruct JexXsdSimpleType;\n")
        h.append(f'#define {s.ns_macro} "{s.ns}"\n')
        for e in s.enums.values():
            self.enum_header(e)
        for t in s.order:
            h.append(f"typedef JexSharedPtr {t.name};")
            if t.choice and not t.nested:
                h.append(f"typedef JexSharedPtr {self.item(t)};")
        h.append("")
        for part, types in s.groups():
            if part is not None:
                h.append(s.marker(part))
            for t in types:
                if t.choice:
                    self.choice_records_header(t)
                else:
                    self.records_header(t)
            for t in types:
                if t.choice:
                    self.choice_ops_header(t)
                else:
                    self.ops_header(t)
        if s.parts:
            h.append(s.marker(None))
        for t in s.order:
            if not t.is_group and not t.nested:
                h.append(f"extern const JexXsdTypeRef {t.name}TypeRef;")
        for t in s.order:
            if t.names == "camel":
                h.append(f"// The log name of an alternative (camelCase of its element name); \"Unknown enum\" for any other kind.")
                h.append(f"const char* {t.name}GetName(uint32_t kind);")
        for name, target, element in s.writers:
            if element:
                v = "const JexString* value" if target == "string" else f"const {target.name}* h"
                h.append(f'// Appends a whole "{element}" element declaring its namespace; false when an append fails.')
                h.append(f"bool {name}({v}, int flags, JexString* output);")
                continue
            v = f"{target.name} value" if isinstance(target, sch.Enum) else f"const {target.name}* h"
            h.append(f"// The element writer of {target.name} under the name its users call.")
            h.append(f"bool {name}({v}, JEX_BINDING_WRITER_PARAMS);")
        self.alias_decls, self.alias_defs = self.function_aliases()
        if self.alias_decls:
            h.append("\n// Generated functions under the names their callers use.")
            h += self.alias_decls
        if s.globals:
            h.append("")
            h.append(f"// The root element list of a {s.short} document (one entry).")
            h.append(f"const JexXsdParticle* const* {s.root or s.prefix + 'GetRootElement'}(void);")
        h.append(f"\n#endif  // {guard}\n")

    def function_aliases(self):
        """(declarations, definitions) of the table's `alias NAME TARGET` lines:
        NAME takes TARGET's parameters (found in the header written so far)
        and calls it; a TARGET that is a handle type gets NAME as a typedef."""
        import re
        lines = "\n".join(self.h).split("\n")
        hs, cs = [], []
        for name, target in self.s.aliases_of:
            found = None
            for line in lines:
                m = re.match(rf"^(.*?)\b{re.escape(target)}\((.*)\);", line)
                if m:
                    found = m
                    break
            if found is None and f"typedef JexSharedPtr {target};" in lines:
                # A type: the handle under another name.
                hs.append(f"typedef {target} {name};")
                continue
            if found is None:
                raise sch.table.TableError(f"alias {name}: no generated function {target}")
            ret, params = found.group(1), found.group(2)
            args = []
            for p in [x.strip() for x in params.split(",")]:
                if p == "JEX_BINDING_WRITER_PARAMS":
                    args.append("name, prefix, ns, nsContext, shortNames, output")
                elif p and p != "void":
                    args.append(re.findall(r"\w+", p)[-1])
            hs.append(f"{ret}{name}({params});")
            cs.append(f"{ret}{name}({params}) {{ return {target}({', '.join(args)}); }}")
        return hs, cs

    def enum_header(self, e):
        h = self.h
        h.append(f"typedef uint32_t {e.name};")
        up = sch.macro(e.name)
        for i, v in enumerate(e.values):
            h.append(f"#define {up}_{sch.constant_part(v)} {i}u")
        h += sch.declare("ENUM", e.name)
        if e.name_fallback is not None:
            h.append(f'// The value\'s text for the log; "{e.name_fallback}" for any other value.')
            h.append(f"const char* {e.name}GetName({e.name} value);")
        h += self.enum_aliases(e)[0]
        h.append("")

    def enum_aliases(self, e):
        """(declarations, definitions) of the scheme's other names for an enumeration."""
        if self.s.aliases != "scheme":
            if not self.s.enum_conv:
                return [], []
            E = e.name
            decl = f"bool {E}ConvXml2C({E}* value, const JexString* text)"
            return [decl + ";"], [f"{decl} {{ return {E}FromString(value, text); }}"]
        E = e.name
        W = "const char* name, const char* prefix, const char* ns, const char* nsContext, int shortNames, JexString* output"
        hs, cs = [], []

        def one(decl, body):
            hs.append(decl + ";")
            cs.append(f"{decl} {{ {body} }}")

        # Constructing stores nothing: the slot keeps what it held.
        one(f"{E}* {E}Construct({E}* value)", "return value;")
        one(f"{E}* {E}ConstructDefault({E}* value)", "return value;")
        one(f"{E}* {E}ConstructCopy({E}* value, const {E}* other)", f"return {E}Copy(value, other);")
        one(f"{E}* {E}Assign({E}* value, const {E}* other)", f"return {E}Copy(value, other);")
        one(f"bool {E}ConvXml2C({E}* value, const JexString* text)", f"return {E}FromString(value, text);")
        one(f"bool {E}ConvC2Xml(const {E}* value, {W})",
            f"return {E}WriteElement(*value, name, prefix, ns, nsContext, shortNames, output);")
        one(f"JexString* {E}AppendText(const {E}* value, JexString* output)", f"return {E}AppendString(*value, output);")
        one(f"JexString* {E}AppendName({E} value, JexString* output)", f"return {E}AppendString(value, output);")
        one(f"const char* {E}GetName({E} value)", f"return {E}ToString(value);")
        one(f"bool {E}Check(const void* restriction, const JexString* text)", f"return {E}Validate(restriction, text);")
        if e.thunks:
            # The parser's value cell of the simple type: zero (the first
            # value) until a text is converted into it.
            one(f"void* {E}DescriptorConstruct(JexAllocator* allocator)", "return JexBindingNewEnum(allocator);")
            one(f"void {E}DescriptorDestruct(void* value, JexAllocator* allocator)", "JexBindingFreeEnum(value, allocator);")
        return hs, cs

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

    def setter_items(self, members, extra=()):
        """(name, return type, parameter, argument, member) of each setter; extra
        names the unparsed setters ('elements' or 'text')."""
        out = []
        for m in members:
            ct = ctype(m)
            if by_value(m):
                out.append((m.cap, ct, f"{ct} value", "&value", m))
            else:
                out.append((m.cap, ct, f"const {ct}* value", "value", m))
            if m.cat == "string" and not m.repeated:
                out.append((m.cap + "CStr", ct, "const char* value", "cstr", m))
        if "elements" in extra:
            out.append(("UnparsedElements", "JexVector<JexString>", "const JexVector<JexString>* value", "value", None))
        if "text" in extra:
            out.append(("UnparsedCStr", "JexString", "const char* value", "cstr", None))
            out.append(("Unparsed", "JexString", "const JexString* value", "value", None))
        return out

    def setter_decls(self, prefix, handle_type, items):
        return [f"{ret}* {prefix}Set{name}({handle_type}* h, {param});" for name, ret, param, _, _ in items]

    def ctor_params(self, members, cstr):
        out = []
        for m in members:
            if m.cat == "string":
                out.append(f"const char* {m.name}" if cstr else f"const JexString* {m.name}")
            elif m.cat in ("complex", "extern"):
                out.append(f"const JexSharedPtr* {m.name}")  # shared by the new record
            else:
                out.append(f"{ctype(m)} {m.name}")
        return ", ".join(out)

    def ctor_forms(self, members):
        """(suffix, cstr) of the value constructors taking members."""
        if not members:
            return []
        js = self.s.string_ctor
        if js == "String":
            return [("CStr", True)] + ([("String", False)] if has_string(members) else [])
        # Another name for the JexString form (an empty one overloads the
        # default constructor): both forms always exist.
        return [("CStr", True), (js, False)]

    def default_ctor_decls(self, names):
        """Declarations of the default constructor's alias for (name, handle type) pairs."""
        a = self.s.default_ctor
        return [f"{H}* {P}{a}({H}* h, JexAllocator* allocator);" for P, H in names] if a else []

    def default_ctor_defs(self, names):
        a = self.s.default_ctor
        if a:
            for P, H in names:
                self.c.append(f"{H}* {P}{a}({H}* h, JexAllocator* allocator) {{ return {P}Construct(h, allocator); }}")

    def ops_header(self, t):
        h = self.h
        T = t.name
        h.append(f"// {T}")
        if t.is_group:
            R = self.rec(t, "group")
            h += sch.declare("GROUP", T, R)
            h += self.default_ctor_decls([(T, T)])
            for form, cstr in self.ctor_forms(t.ctor):
                h.append(f"{T}* {T}Construct{form}({T}* h, {self.ctor_params(t.ctor, cstr)}, JexAllocator* allocator);")
            h += self.setter_decls(T, T, self.setter_items(t.content))
            h.append("")
            return
        C, A = self.rec(t, "content"), self.rec(t, "attrs")
        h += sch.declare("ELEMENT", T)
        h += self.default_ctor_decls([(T, T), (C, "JexSharedPtr"), (A, "JexSharedPtr")])
        for form, cstr in self.ctor_forms(t.ctor):
            h.append(f"{T}* {T}Construct{form}({T}* h, {self.ctor_params(t.ctor, cstr)}, JexAllocator* allocator);")
        h += self.named_ctors(t)[0]
        h.append(f"JexSharedPtr* {T}Set{self.attrs_handle_setter(t)}({T}* h, const JexSharedPtr* attributes);")
        h += self.setter_decls(T, T, self.setter_items(t.content + t.attrs, ("text", "elements")))
        for which, R, members, extra in (("content", C, t.content, ("elements",)), ("attrs", A, t.attrs, ("text",))):
            h += sch.declare("RECORD", R)
            ms = t.ctor_of[which]
            for form, cstr in self.ctor_forms(ms):
                h.append(f"JexSharedPtr* {R}Construct{form}(JexSharedPtr* h, {self.ctor_params(ms, cstr)}, JexAllocator* allocator);")
            h += self.setter_decls(R, "JexSharedPtr", self.setter_items(members, extra))
        h += self.scheme_aliases(t)[0]
        h.append("")

    def named_ctors(self, t):
        """(declarations, definitions) of a type's constructors under the names
        its users call: construct=NAME (the default one), ctor alias=NAME (the
        C-string form) and string_alias=NAME (the JexString form)."""
        T = t.name
        hs, cs = [], []
        if t.construct_alias:
            d = f"{T}* {T}{t.construct_alias}({T}* h, JexAllocator* allocator)"
            hs.append(d + ";")
            cs.append(f"{d} {{ return {T}Construct(h, allocator); }}")
        forms = dict((cstr, form) for form, cstr in self.ctor_forms(t.ctor or []))
        args = ", ".join(m.name for m in (t.ctor or []))
        for name, cstr in zip(t.ctor_names, (True, False)):
            if name is None:
                continue
            if cstr not in forms:
                raise t.where.error(f"{T}: no value constructor for {name}")
            d = f"{T}* {T}{name}({T}* h, {self.ctor_params(t.ctor, cstr)}, JexAllocator* allocator)"
            hs.append(d + ";")
            cs.append(f"{d} {{ return {T}Construct{forms[cstr]}(h, {args}, allocator); }}")
        return hs, cs

    def item_aliases(self, t):
        """(declarations, definitions) of a nested choice's other names."""
        I = t.name
        W = "const char* name, const char* prefix, const char* ns, const char* nsContext, int shortNames, JexString* output"
        hs = [f"typedef uint32_t {I}Kind;  // {self.kind_macro(t, 'None')} ...",
              f"void* {I}DescriptorConstruct(JexAllocator* allocator);",
              f"void {I}DescriptorDestruct(void* value, JexAllocator* allocator);",
              f"bool {I}DescriptorSetMember(void* value, const void* child, const JexXsdParticle* particle);"]
        cs = []
        for decl, body in ((f"{I}* {I}Clone({I}* h, const {I}* other)", f"{I}SharedPtrClone(h, other)"),
                           (f"bool {I}WriteContent(const {I}* h, {W})",
                            f"{I}WriteElement(h, name, prefix, ns, nsContext, shortNames, output)")):
            hs.append(decl + ";")
            cs.append(f"{decl} {{ return {body}; }}")
        return hs, cs

    def scheme_aliases(self, t):
        """(declarations, definitions) of the scheme's other names for a type."""
        if self.s.aliases != "scheme" or t.is_group:
            return [], []
        hs, cs = (self.item_aliases(t) if t.nested else self.type_aliases(t))
        extra = self.write_aliases(t)
        routines = self.routine_aliases(t)
        return hs + extra[0] + routines[0], cs + extra[1] + routines[1]

    def routine_aliases(self, t):
        """(declarations, definitions) of a type's routines=... and of its
        attributes' record_setter=S."""
        hs, cs = [], []

        def one(decl, body):
            hs.append(decl + ";")
            cs.append(f"{decl} {{ return {body}; }}")

        T = t.name
        if t.nested:
            I, D = self.item(t), f"{T}_"
            if "copy" in t.routines:
                one(f"{I}Record* {I}RecordConstructCopy({I}Record* record, const {I}Record* other)",
                    f"({I}Record*)JexBindingItemRecordCopy(&{D}, record, other)")
            if "release" in t.routines:
                one(f"void {I}ReleaseValue({I}Record* record)", f"JexBindingItemRelease(&{D}, record)")
            return hs, cs
        if "set_items" in t.routines and t.choice:
            I = self.item(t)
            suffix = t.item_suffix or self.s.item_suffix
            one(f"JexVector<JexSharedPtr>* {T}Set{suffix}s({T}* h, const JexVector<JexSharedPtr>* items)",
                f"{T}SetItems(h, items)")
        for which, name in (("content", "destruct"), ("attrs", "destruct_attrs")):
            if name in t.routines and not t.choice:
                R = self.rec(t, which)
                one(f"void {R}RecordDestructMembers({R}* record)",
                    f"JexBindingRecordDestructMembers(&{self.desc(t, which)}, record)")
        A = self.rec(t, "attrs")
        for m in t.attrs:
            if m.record_setter and m.cat == "string":
                S = m.record_setter
                one(f"JexString* {A}Set{S}(JexSharedPtr* h, const JexString* value)", f"{A}Set{m.cap}(h, value)")
                one(f"JexString* {A}Set{S}CStr(JexSharedPtr* h, const char* value)", f"{A}Set{m.cap}CStr(h, value)")
        return hs, cs

    def write_aliases(self, t):
        """(declarations, definitions) of write_alias=NAME: the element, content,
        attribute and choice-item writers also as <T>NAME, <C>NAME, <A>NAME
        and <Item>NAME."""
        X = self.s.write_alias
        if not X:
            return [], []
        W = "const char* name, const char* prefix, const char* ns, const char* nsContext, int shortNames, JexString* output"
        args = "name, prefix, ns, nsContext, shortNames, output"
        hs, cs = [], []

        def one(decl, body):
            hs.append(decl + ";  // as the writer")
            cs.append(f"{decl} {{ return {body}; }}")

        if t.nested:
            I = t.name
            one(f"bool {I}{X}(const {I}* h, {W})", f"{I}WriteElement(h, {args})")
            return hs, cs
        T, A = t.name, self.rec(t, "attrs")
        one(f"bool {T}{X}(const {T}* h, {W})", f"{T}WriteElement(h, {args})")
        one(f"bool {A}{X}(const JexSharedPtr* attrs, JexString* output)", f"{T}WriteAttributes(attrs, output)")
        if t.choice:
            I = self.item(t)
            one(f"bool {I}{X}(const {I}* h, {W})", f"{I}WriteElement(h, {args})")
        else:
            C = self.rec(t, "content")
            one(f"bool {C}{X}(const JexSharedPtr* content, {W})", f"{T}ContentWrite(content, {args})")
        return hs, cs

    def type_aliases(self, t):
        """(declarations, definitions) of the scheme's other names for a
        sequence or choice type."""
        T = t.name
        A = self.rec(t, "attrs")
        W = "const char* name, const char* prefix, const char* ns, const char* nsContext, int shortNames, JexString* output"
        WN = "const char* name, const char* prefix, const char* ns, int shortNames, JexString* output"
        hs, cs = [], []

        def one(decl, body):
            hs.append(decl + ";")
            cs.append(f"{decl} {{ return {body}; }}")

        hs.append(f"typedef struct {T}Element {T}Record;")
        hs.append(f"typedef struct {A} {A}Record;")
        one(f"{T}* {T}Clone({T}* h, const {T}* other)", f"{T}SharedPtrClone(h, other)")
        one(f"JexSharedPtr* {A}Clone(JexSharedPtr* h, const JexSharedPtr* other)", f"{A}SharedPtrClone(h, other)")
        one(f"{A}* {A}RecordConstructCopy({A}* record, const {A}* other)", f"{A}ConstructCopy(record, other)")
        one(f"JexSharedPtr* {T}SetAttrs({T}* h, const JexSharedPtr* attrs)", f"{T}Set{self.attrs_handle_setter(t) if not t.choice else 'Attributes'}(h, attrs)")
        one(f"bool {A}WriteAttributes(const JexSharedPtr* attrs, JexString* output)", f"{T}WriteAttributes(attrs, output)")
        one(f"bool {T}WriteElementInNamespace(const {T}* h, {WN})",
            f"{T}WriteElement(h, name, prefix, ns, ns, shortNames, output)")
        one(f"JexVector<JexSharedPtr>* {A}VectorClone(JexVector<JexSharedPtr>* x, const JexVector<JexSharedPtr>* other)",
            f"JexBindingVectorClone(x, other, &{A}SharedPtrClone)")
        if not t.choice and t.ctor and t.ctor_alias:
            with_ = t.ctor_alias
            args = ", ".join(m.name for m in t.ctor)
            forms = self.ctor_forms(t.ctor) if has_string(t.ctor) else self.ctor_forms(t.ctor)[-1:]
            for form, cstr in forms:
                one(f"{T}* {T}Construct{with_}({T}* h, {self.ctor_params(t.ctor, cstr)}, JexAllocator* allocator)",
                    f"{T}Construct{form}(h, {args}, allocator)")
        # The parser's thunks under the names of what they build (the
        # descriptors hold the runtime's shared thunks these forward to).
        group = self.item(t) if t.choice else self.rec(t, "content")
        for H, use in ((T, "JexXsdParticle* particle"), (group, "JexXsdParticle* particle"), (A, "JexXsdAttributeUse* use")):
            hs.append(f"void* {H}DescriptorConstruct(JexAllocator* allocator);")
            hs.append(f"void {H}DescriptorDestruct(void* value, JexAllocator* allocator);")
            hs.append(f"bool {H}DescriptorSetMember(void* value, const void* child, const {use});")
        if t.choice:
            I = self.item(t)
            hs.append(f"typedef uint32_t {I}Kind;  // {self.kind_macro(t, 'None')} ...")
            one(f"{I}* {I}Clone({I}* h, const {I}* other)", f"{I}SharedPtrClone(h, other)")
            one(f"bool {I}WriteContent(const {I}* h, {W})", f"{I}WriteElement(h, name, prefix, ns, nsContext, shortNames, output)")
            return hs, cs
        C = self.rec(t, "content")
        one(f"{T}Record* {T}RecordConstructCopy({T}Record* record, const {T}Record* other)",
            f"({T}Record*)JexBindingElementRecordCopy(record, other)")
        for R in (T, C, A):
            one(f"void {R}RecordDeleter(void* record, JexAllocator* allocator)", f"{R}Deleter(record, allocator)")
        one(f"bool {C}VectorWriteElements(const JexVector<JexSharedPtr>* x, {W})",
            f"JexBindingVectorWrite(&{T}ContentWrite, x, name, prefix, ns, nsContext, shortNames, output)")
        # A text member named like the content record has its setters also
        # under <Member>Text, apart from the record handle's setter.
        for m in t.content:
            if m.cat == "string" and not m.repeated and m.cap == self.s.content_suffix:
                one(f"JexString* {T}Set{m.cap}Text({T}* h, const JexString* value)", f"{T}Set{m.cap}(h, value)")
                one(f"JexString* {T}Set{m.cap}TextCStr({T}* h, const char* value)", f"{T}Set{m.cap}CStr(h, value)")
        hs.append(f"typedef struct {C} {C}Record;")
        one(f"JexSharedPtr* {C}Clone(JexSharedPtr* h, const JexSharedPtr* other)", f"{C}SharedPtrClone(h, other)")
        one(f"{C}* {C}RecordConstructCopy({C}* record, const {C}* other)", f"{C}ConstructCopy(record, other)")
        one(f"JexVector<JexString>* {C}SetUnparsed(JexSharedPtr* h, const JexVector<JexString>* value)",
            f"{C}SetUnparsedElements(h, value)")
        one(f"bool {C}WriteContent(const JexSharedPtr* content, {W})",
            f"{T}ContentWrite(content, name, prefix, ns, nsContext, shortNames, output)")
        one(f"bool {C}WriteContentInNamespace(const JexSharedPtr* content, {WN})",
            f"{T}ContentWrite(content, name, prefix, ns, ns, shortNames, output)")
        one(f"JexVector<JexSharedPtr>* {C}VectorClone(JexVector<JexSharedPtr>* x, const JexVector<JexSharedPtr>* other)",
            f"JexBindingVectorClone(x, other, &{C}SharedPtrClone)")
        return hs, cs

    # -- source ---------------------------------------------------------------
    def source(self):
        s = self.s
        c = self.c
        c.append(cpp.banner(GENERATOR, self.table))
        c.append(f'#include "{s.stem}_gen.h"\n')
        c.append("#include <stddef.h>\n")
        if s.module:
            c.append(f'#include "{s.module}"')
        c.append('#include "jex/xml/jexbinding_impl.h"')
        if any(t == "string" for _, t, _ in s.writers):
            c.append('#include "jex/xml/jexxmlwriter.h"')
        c.append("")
        for e in s.enums.values():
            self.enum_source(e)
        # Members in a namespace of their own: the element declares it
        # unless it is already in force, and its children inherit it.
        foreign = [(t, m) for t in s.order for m in t.content if m.ns and self.writes_foreign(m)]
        if foreign:
            c.append("#include <string.h>\n")
        if any(m.cat == "string" for _, m in foreign) and not any(t == "string" for _, t, _ in s.writers):
            c.append('#include "jex/xml/jexxmlwriter.h"\n')
        for t, m in foreign:
            w, u = self.foreign_writer(t, m), m.ns
            c.append(f"static bool {w}(const JexSharedPtr* h, JEX_BINDING_WRITER_PARAMS) {{")
            c.append("  (void)ns;")
            c.append(f'  bool inForce = nsContext != nullptr && strcmp(nsContext, "{u}") == 0;')
            if m.cat == "string":
                # The runtime hands a text member's writer the text's address.
                c.append(f'  return JexStringConvC2Xml((const JexString*)(const void*)h, name, prefix, inForce ? "" : "{u}", "{u}", shortNames, output);')
            else:
                c.append(f'  return {m.ref.name}WriteElement(h, name, prefix, inForce ? "" : "{u}", "{u}", shortNames, output);')
            c.append("}")
        if foreign:
            c.append("")
        for part, types in s.groups():
            if part is not None:
                c.append(s.marker(part))
            for t in types:
                self.type_source(t)
        if s.parts:
            c.append(s.marker(None))
        for t in s.order:
            if t.names == "camel":
                names = ", ".join(f'"{m.name}"' for m in t.content)
                c.append(f"const char* {t.name}GetName(uint32_t kind) {{")
                c.append(f"  static const char* const kNames[] = {{{names}}};")
                c.append(f'  return kind >= 1 && kind <= {len(t.content)}u ? kNames[kind - 1] : "Unknown enum";')
                c.append("}")
        for name, target, element in s.writers:
            if element:
                ns = f'"{s.writer_ns[name]}"' if name in s.writer_ns else self.ns()
                if target == "string":
                    c.append(f"bool {name}(const JexString* value, int flags, JexString* output) {{ "
                             f'return JexStringConvC2Xml(value, "{element}", "", {ns}, {ns}, flags, output); }}')
                else:
                    c.append(f"bool {name}(const {target.name}* h, int flags, JexString* output) {{ "
                             f'return {target.name}WriteElement(h, "{element}", "", {ns}, {ns}, flags, output); }}')
                continue
            v, a = (f"{target.name} value", "value") if isinstance(target, sch.Enum) else (f"const {target.name}* h", "h")
            c.append(f"bool {name}({v}, JEX_BINDING_WRITER_PARAMS) {{ "
                     f"return {target.name}WriteElement({a}, name, prefix, ns, nsContext, shortNames, output); }}")
        self.c += self.alias_defs
        self.globals_source()

    def enum_source(self, e):
        c = self.c
        n = e.name
        names = ", ".join(f'"{v}"' for v in e.values)
        c.append(f"static const char* const {n}Names_[] = {{{names}}};")
        c.append(f'static const JexBindingEnum {n}_ = {{"{n}", {n}Names_, {len(e.values)}u, &{self.s.log}}};')
        c.append(f"JEX_BINDING_DEFINE_ENUM({n}, {n}_, {self.ns()})")
        if e.unknown_past:
            c.append(f"static bool {n}CopyOrPast_(void* value, const void* converted) {{ "
                     f"return JexBindingCopyEnumOr(value, converted, {len(e.values)}u); }}")
        if e.name_fallback is not None:
            c.append(f"const char* {n}GetName({n} value) {{ "
                     f'return value < {len(e.values)}u ? {n}Names_[value] : "{e.name_fallback}"; }}')
        c += self.enum_aliases(e)[1]
        c.append("")

    def member_row(self, R, m, group, owner=None, value=None):
        """One row of a member table (value: a numbered choice alternative's kind)."""
        bit = 0 if (group or m.bit is None) else m.bit + 1
        has_default = 0
        if value is not None:
            pass
        elif m.parse_default is not None and not group and m.bit is not None:
            has_default, value = 1, self.number(m, m.parse_default)
        elif m.init is not None:
            value = self.number(m, m.init)
        else:
            value = "0"
        if m.refuse_empty:
            has_default = "JEX_BINDING_AT_LEAST_ONE"
        clone = write = enum = "nullptr"
        if m.cat in ("complex", "extern"):
            clone, write = f"&{m.ref.name}SharedPtrClone", f"&{m.ref.name}WriteElement"
            if m.ns:
                write = f"&{self.foreign_writer(m.owner, m)}"
        elif m.cat == "group":
            clone, write = f"&{m.ref.name}SharedPtrClone", f"&{m.ref.name}ContentWrite"
        elif m.ns and self.writes_foreign(m):
            write = f"&{self.foreign_writer(m.owner, m)}"
        elif m.cat == "enum":
            # An imported enumeration's rows use this binding's copy of its table.
            enum = f"&{m.ref.name}_" if m.ref.schema is self.s else f"&{m.ref.name}Imported_"
        return (f'  {{offsetof({R}, {m.name}), {kind(m)}, {bit}, {has_default}, "{m.xml}", "{m.short}", {value}, '
                f"{clone}, {write}, {enum}, nullptr}},")

    def number(self, m, text):
        if m.cat == "enum":
            return f"{sch.macro(m.ref.name)}_{sch.constant_part(text)}"
        if m.cat == "bool":
            return {"true": "1", "false": "0"}[text]
        if m.cat == "double":
            raise m.where.error("a double member takes no default")
        return text

    def record_table(self, t, which, R, members, unparsed):
        """The member table and record descriptor of a record."""
        c = self.c
        D = self.desc(t, which)
        group = t.is_group
        c.append(f"static const JexBindingMember {D}Members[] = {{")
        for m in members:
            c.append(self.member_row(R, m, group))
        if unparsed:
            field, k = self.unparsed_field(unparsed), "UNPARSED_ELEMENTS" if unparsed == "elements" else "UNPARSED_TEXT"
            bit = (t.content_unparsed_bit if which == "content" else t.attrs_unparsed_bit) + 1
            c.append(f'  {{offsetof({R}, {field}), JEX_BINDING_{k}, {bit}, 0, "", "", 0, nullptr, nullptr, nullptr, nullptr}},')
        c.append("};")
        fields = [m.name for m in members] + ([self.unparsed_field(unparsed)] if unparsed else [])
        if fields:
            c.append(f"enum class {D}Field : uint32_t {{{', '.join(fields)}}};")
        ctor = t.ctor_of["content" if group else which] if not group else (t.ctor or [])
        cells = "nullptr"
        if ctor:
            index = ", ".join(str(members.index(m)) for m in ctor)
            c.append(f"static const uint8_t {D}Ctor[] = {{{index}}};")
            cells = f"{D}Ctor"
        count = len(members) + (1 if unparsed else 0)
        presence = "-1" if group else f"offsetof({R}, presence)"
        deleter = f"&{R}Deleter"
        masks = self.masks(members, unparsed, group)
        c.append(f"static const JexBindingRecord {D} = {{sizeof({R}), {count}u, {D}Members, {presence}, "
                 f"offsetof({R}, allocator), {self.record_ns(t)}, {deleter}, {len(ctor)}u, {cells}, {masks}}};")

    @staticmethod
    def field_tables(D, **owner):
        """The lookup that finds the tables of a record's fields through the field enum's type:
        the record, and the type record, element or choice that holds it."""
        cells = ", ".join([f".record = &{D}"] + [f".{k} = {v}" for k, v in owner.items()])
        return f"static inline JexBindingTables JexBindingTablesOf({D}Field) {{ return {{{cells}}}; }}"

    @staticmethod
    def unparsed_field(unparsed):
        """The record member that keeps the unknown children or attributes."""
        return "unparsedElements" if unparsed == "elements" else "unparsed"

    def masks(self, members, unparsed, group):
        """constructMask, releaseMask and parseDefaultMask of a record (0 beyond 64 members)."""
        construct = release = defaults = 0
        scalar = ("uint", "bool", "uint64", "positive64", "enum", "int", "uint16", "int64", "double")
        for i, m in enumerate(members):
            mandatory = group or m.bit is None
            stored_scalar = m.cat in scalar and not m.repeated
            if mandatory:
                construct |= 1 << i
            if not stored_scalar:
                release |= 1 << i
            if not mandatory and m.parse_default is not None:
                defaults |= 1 << i
        if unparsed:
            release |= 1 << len(members)
        if len(members) + (1 if unparsed else 0) > 64:
            construct = release = defaults = 0
        return ", ".join(f"0x{v:x}u" for v in (construct, release, defaults))

    def values(self, ms):
        return "{" + ", ".join(m.name if m.cat in ("string", "complex", "extern") else f"&{m.name}" for m in ms) + "}"

    def record_ctors(self, t, P, H, D, ms):
        """The value constructors of a record (or group) P taking ms."""
        c = self.c
        for form, cstr in self.ctor_forms(ms):
            flag = "JEX_BINDING_CSTR" if cstr else "JEX_BINDING_JEXSTRING"
            c.append(f"{H}* {P}Construct{form}({H}* h, {self.ctor_params(ms, cstr)}, JexAllocator* allocator) {{")
            c.append(f"  const void* values[] = {self.values(ms)};")
            c.append(f"  return JexBindingRecordNew(&{D}, h, allocator, values, {flag}, false);\n}}")

    def setters(self, P, H, items, call):
        """One line per setter; call(field, argument, is_cstr) gives the typed runtime call."""
        c = self.c
        for name, ret, param, arg, field in items:
            if arg == "cstr":
                c.append(f"{ret}* {P}Set{name}({H}* h, {param}) {{ return {call(field, 'value', True)}; }}")
            else:
                c.append(f"{ret}* {P}Set{name}({H}* h, {param}) {{ return {call(field, arg, False)}; }}")

    def indexed(self, items, unparsed):
        """The setter items with the field each one sets (the member's name, or
        the record's unparsed member)."""
        return [(n, r, p, a, self.unparsed_field(unparsed) if m is None else m.name) for n, r, p, a, m in items]

    def type_source(self, t):
        c = self.c
        T = t.name
        c.append(f"// {T}")
        if t.choice:
            self.choice_source(t)
            return
        if t.is_group:
            R, D = self.rec(t, "group"), self.desc(t, "group")
            self.record_table(t, "group", R, t.content, None)
            # A group without members has no field enum to look its tables up by.
            if t.content:
                c.append(self.field_tables(D))
            c.append(f"JEX_BINDING_DEFINE_GROUP({T}, {R}, {D})")
            self.default_ctor_defs([(T, T)])
            self.record_ctors(t, T, T, D, t.ctor or [])
            items = self.indexed(self.setter_items(t.content), None)
            self.setters(T, T, items, lambda f, a, cs: f"JexBindingSet{'Text' if cs else 'Member'}(h, {D}Field::{f}, {a})")
            self.group_descriptors(t)
            c.append("")
            return
        C, A = self.rec(t, "content"), self.rec(t, "attrs")
        DC, DA = self.desc(t, "content"), self.desc(t, "attrs")
        self.record_table(t, "content", C, t.content, "elements")
        self.record_table(t, "attrs", A, t.attrs, "text")
        c.append(f"static const JexBindingElement {T}_ = {{&{DC}, &{DA}, &{T}Deleter}};")
        for D, w in ((DC, 0), (DA, 1)):
            c.append(self.field_tables(D, element=f"&{T}_", which=w))
        c.append(f"JEX_BINDING_DEFINE_ELEMENT({T}, {T}_)")
        c.append(f"JEX_BINDING_DEFINE_RECORD({C}, {DC})")
        c.append(f"JEX_BINDING_DEFINE_RECORD({A}, {DA})")
        self.default_ctor_defs([(T, T), (C, "JexSharedPtr"), (A, "JexSharedPtr")])
        for form, cstr in self.ctor_forms(t.ctor):
            flag = "JEX_BINDING_CSTR" if cstr else "JEX_BINDING_JEXSTRING"
            c.append(f"{T}* {T}Construct{form}({T}* h, {self.ctor_params(t.ctor, cstr)}, JexAllocator* allocator) {{")
            args = []
            for which, name in (("content", "content"), ("attrs", "attributes")):
                ms = t.ctor_of[which]
                if any(m.name == name for m in t.ctor):
                    name += "Values"  # a parameter has the plain name
                if ms:
                    c.append(f"  const void* {name}[] = {self.values(ms)};")
                args.append(name if ms else "nullptr")
            c.append(f"  return JexBindingElementNew(&{T}_, h, allocator, {args[0]}, {args[1]}, {flag});\n}}")
        self.c += self.named_ctors(t)[1]
        for R, D, which in ((C, DC, "content"), (A, DA, "attrs")):
            self.record_ctors(t, R, "JexSharedPtr", D, t.ctor_of[which])
        c.append(f"JexSharedPtr* {T}Set{self.attrs_handle_setter(t)}({T}* h, const JexSharedPtr* value) {{ "
                 f"return JexBindingElementSetRecord(h, 1, value); }}")
        for which, R, D, members, extra in (("content", C, DC, t.content, ("elements",)), ("attrs", A, DA, t.attrs, ("text",))):
            items = self.indexed(self.setter_items(members, extra), extra[0])
            w = 0 if which == "content" else 1
            self.setters(T, T, items, lambda f, a, cs, w=w, D=D:
                         f"JexBindingElementSet{'Text' if cs else 'Member'}(h, {D}Field::{f}, {a})")
            self.setters(R, "JexSharedPtr", items, lambda f, a, cs, D=D:
                         f"JexBindingSet{'Text' if cs else 'Member'}(h, {D}Field::{f}, {a})")
        self.c += self.scheme_aliases(t)[1]
        self.type_descriptors(t)
        c.append("")

    # -- descriptors ------------------------------------------------------------
    def value_thunks(self, m):
        """(create, destroy, set) of a member's particle or attribute use."""
        if m.cat == "enum":
            return "&JexBindingNewEnum", "&JexBindingFreeEnum", self.enum_copy(m.ref)
        k = KIND[m.cat][1 if m.repeated else 0]
        if m.repeated:
            n = REPEATED_THUNKS[k]
            return f"&JexBindingNew{n}s", f"&JexBindingFree{n}s", f"&JexBindingPush{n}"
        n = THUNKS[k]
        return f"&JexBindingNew{n}", f"&JexBindingFree{n}", f"&JexBindingAssign{n}"

    @staticmethod
    def enum_copy(e):
        """The parser's store of an enumeration value, by its unknown= rule."""
        if e.unknown_past:
            return f"&{e.name}CopyOrPast_"
        return "&JexBindingCopyEnumOrZero" if e.unknown_zero else "&JexBindingCopyEnum"

    def typeref(self, m):
        if m.raw:
            return "&JexXsdAnyTypeRef"
        if m.cat in sch.SCALARS:
            return f"&JexXsdBuiltinTypeRefs[{sch.BUILTIN_REF[m.cat]}]"
        if m.cat == "group":
            return "nullptr"
        return f"&{m.ref.name}TypeRef"

    def particle(self, name, kind, minimum, maximum, thunks, element="nullptr", attributes="nullptr", group="nullptr",
                 typeref="nullptr", ns=None, notify=False):
        mx = "JEX_XSD_UNBOUNDED" if maximum is None else f"{maximum}"
        return (f"static const JexXsdParticle {name} = {{JEX_XSDPARTICLE_{kind}, {ns or self.ns()}, {minimum}, {mx}, {1 if notify else 0}, "
                f"{', '.join(thunks)}, {element}, nullptr, {attributes}, {typeref}, {group}, nullptr}};")

    def handle_thunks(self):
        return ("&JexBindingNewHandle", "&JexBindingFreeHandle", "&JexBindingAssignHandle")

    def attribute_descriptors(self, t, D):
        """The attribute uses, the attribute set and the attribute particle of a type."""
        c = self.c
        uses = []
        for m in t.attrs:
            cr, de, se = self.value_thunks(m)
            c.append(f'static const JexXsdAttribute {D}{m.name}Decl_ = {{"{m.xml}", JexXsdHashNameConst("{m.xml}"), {self.typeref(m)}}};')
            # A required attribute's absence makes the parser refuse the element,
            # but for one read as optional.
            code = 2 if m.min == 1 and not m.read_optional else 1
            c.append(f"static const JexXsdAttributeUse {D}{m.name}Use_ = {{JEX_XSDATTRIBUTEUSE_ATTRIBUTE, {code}, nullptr, {cr}, {de}, {se}, &{D}{m.name}Decl_, nullptr}};")
            uses.append(f"&{D}{m.name}Use_")
        DA = self.desc(t, "attrs")
        c.append(f"static const JexXsdAttributeUse* const {D}Uses_[] = {{{', '.join(uses) or 'nullptr'}}};")
        if not t.is_group:
            self.named_thunks(self.rec(t, "attrs"), f"NewAttributes_<&{DA}>", f"AttributeSet_<&{DA}, {D}Uses_>",
                              "JexXsdAttributeUse* use")
        c.append(f"static const JexXsdAttributeSet {D}AttributeSet_ = {{&NewAttributes_<&{DA}>, &JexBindingFreeHandle, "
                 f"&AttributeSet_<&{DA}, {D}Uses_>, {len(uses)}u, {D}Uses_, 1}};")
        c.append(f"static const JexXsdAttributeSet* const {D}AttributeSetCell_ = &{D}AttributeSet_;")
        # The particle's value only receives the attribute set's record (an
        # empty handle until then); the type's set thunk ignores it empty.
        c.append(self.particle(f"{D}AttributeParticle_", "ATTRIBUTES", 1, 1, self.handle_thunks(),
                               attributes=f"&{D}AttributeSetCell_"))

    def element_particles(self, t, members, D, choice=False):
        c = self.c
        names = []
        for m in members:
            p = f"{D}{m.name}Particle_"
            lo, hi = (1, m.max if m.repeated else 1) if choice else (0 if t.lenient else m.min, m.max)
            if m.cat == "group":
                thunks = (f"&NewRecordHandle_<&{m.ref.name}Construct>", "&JexBindingFreeHandle", "&JexBindingAssignHandle")
                c.append(self.particle(p, "GROUP", lo, hi, thunks, group=f"&{m.ref.name}_GroupCell_"))
            elif getattr(m, "inline_choice", False):
                # A choice inside the sequence: its group in place.
                thunks = ("&NewRecordHandle_<&JexXsdStringChoiceHandleConstructDefault>", "&JexBindingFreeHandle",
                          "&JexBindingAssignHandle")
                c.append(self.particle(p, "GROUP", lo, hi, thunks, group=f"&{m.ref.name}_GroupCell_"))
            else:
                sh = f'JexXsdHashNameConst("{m.short}")' if m.short else "0"
                q = 1 if (m.qualified or self.s.ns_check) else 0
                # A qualified member stands in its own namespace, else in
                # the one its type writes its children in.
                own = m.ns or (t.ns_override if q else None)
                ens = f'"{own}"' if own else self.ns()
                c.append(f'static const JexXsdElement {D}{m.name}Element_ = {{"{m.xml}", JexXsdHashNameConst("{m.xml}"), {ens}, {q}, "{m.short}", {sh}, {self.typeref(m)}}};')
                c.append(self.particle(p, "ELEMENT", lo, hi, self.value_thunks(m), element=f"&{D}{m.name}Element_",
                                       ns=ens, notify=m.notify))
            names.append(p)
        return names

    def group_cell(self, D, compositor, create, set_thunk, particles, named=None, members=None, take_thunk="nullptr"):
        c = self.c
        c.append(f"static const JexXsdParticle* const {D}Particles_[] = {{{', '.join('&' + p for p in particles) or 'nullptr'}}};")
        if members:
            c.append(f"static const JexXsdParticle* const {D}Members_[] = {{{', '.join('&' + p for p in members)}}};")
        if named:
            self.named_thunks(named, create, set_thunk)
        c.append(f"static const JexXsdGroup {D}Group_ = {{JEX_XSDGROUP_{compositor}, {create}, &JexBindingFreeHandle, "
                 f"{set_thunk}, {len(particles)}u, {D}Particles_, 0, {take_thunk}}};")
        c.append(f"static const JexXsdGroup* const {D}GroupCell_ = &{D}Group_;")

    def group_descriptors(self, t):
        D = f"{t.name}_"
        parts = self.element_particles(t, t.content, D)
        R = self.desc(t, "group")
        self.group_cell(D, "SEQUENCE", f"&NewRecordHandle_<&{t.name}Construct>", f"&ParticleSet_<&{R}, {D}Particles_>", parts,
                        take_thunk=f"&ParticleTake_<&{R}, {D}Particles_>")

    def type_descriptors(self, t):
        c = self.c
        T = t.name
        D = f"{T}_"
        self.attribute_descriptors(t, D)
        if t.text:
            # Character data goes to the text member of the content record
            # built with the element; the type has no child elements.
            E, C = self.rec(t, "element"), self.rec(t, "content")
            c.append(f"static JexString* {D}TextTarget_(void* object, const JexXsdComplexType*, JexXsdParserFrame*) {{")
            c.append(f"  const {E}* e = (const {E}*)((JexSharedPtr*)object)->object;")
            c.append(f"  return e == nullptr || e->content.object == nullptr ? nullptr : &(({C}*)e->content.object)->{t.text.name};")
            c.append("}")
            self.complex_type(t, f"&NewElement_<&{T}_>", "&JexBindingElementTypeSet", text=f"&{D}TextTarget_", content="nullptr")
            return
        base = t.base
        own = [m for m in t.content if m is not base]
        parts = self.element_particles(t, own, D)
        c.append(self.particle(f"{D}Wildcard_", "ANY", 0, None, ("&JexBindingNewStrings", "&JexBindingFreeStrings", "&JexBindingPushString")))
        DC = self.desc(t, "content")
        members = None
        if base:
            # The base part is matched before the sequence and stored by the
            # type's set thunk; the member list keeps its place first.
            c.append(f"static const JexXsdTypeRef* const {D}BaseRef_ = &{base.ref.name}TypeRef;")
            c.append(self.particle(f"{D}BaseParticle_", "TYPEREF", 1, 1, self.handle_thunks(), typeref=f"&{D}BaseRef_"))
            members = [f"{D}BaseParticle_"] + parts + [f"{D}Wildcard_"]
        self.group_cell(D, "ALL" if t.any_order else "SEQUENCE", f"&NewRecordHandle_<&{self.rec(t, 'content')}Construct>",
                        f"&ParticleSet_<&{DC}, {D}{'Members' if base else 'Particles'}_>", parts + [f"{D}Wildcard_"],
                        self.rec(t, "content"), members,
                        take_thunk=f"&ParticleTake_<&{DC}, {D}{'Members' if base else 'Particles'}_>")
        c.append(self.particle(f"{D}ContentParticle_", "GROUP", 1, 1, self.handle_thunks(), group=f"&{D}GroupCell_"))
        self.complex_type(t, f"&NewElement_<&{T}_>", f"&ElementBaseSet_<&{T}_>" if base else "&JexBindingElementTypeSet",
                          f"&{D}BaseParticle_" if base else "nullptr")

    def named_thunks(self, H, create, set_thunk, use="JexXsdParticle* particle"):
        """The parser's thunks of one descriptor under the names of what it builds."""
        if self.s.aliases != "scheme":
            return
        c = self.c
        arg = use.split()[-1]
        c.append(f"void* {H}DescriptorConstruct(JexAllocator* allocator) {{ return {create.lstrip('&')}(allocator); }}")
        c.append(f"void {H}DescriptorDestruct(void* value, JexAllocator* allocator) {{ JexBindingFreeHandle(value, allocator); }}")
        c.append(f"bool {H}DescriptorSetMember(void* value, const void* child, const {use}) "
                 f"{{ return {set_thunk.lstrip('&')}(value, child, {arg}); }}")

    def complex_type(self, t, create, set_thunk, base="nullptr", text="nullptr", content=None):
        c = self.c
        T, D = t.name, f"{t.name}_"
        content = content or f"&{D}ContentParticle_"
        self.named_thunks(T, create, set_thunk)
        c.append(f'static const JexXsdComplexType {D}Type_ = {{"{T}", {self.ns()}, {create}, '
                 f"&JexBindingFreeHandle, {set_thunk}, {text}, &{D}AttributeParticle_, {base}, {content}}};")
        c.append(f"const JexXsdTypeRef {T}TypeRef = {{JEX_XSDTYPEREF_COMPLEX, nullptr, &{D}Type_}};")

    def globals_source(self):
        s = self.s
        c = self.c
        for name, tname in s.globals:
            G = f"{s.prefix}Global_{name}_"
            e = s.enums.get(s.prefix + tname)
            if e is not None:
                # A global element of an enumeration: its value is the enumeration's cell.
                thunks = ("&JexBindingNewEnum", "&JexBindingFreeEnum", self.enum_copy(e))
                ref = e.name
            else:
                thunks = self.handle_thunks()
                ref = s.types[s.prefix + tname].name
            c.append(f'static const JexXsdElement {G}Element_ = {{"{name}", JexXsdHashNameConst("{name}"), {self.ns()}, {self.qualified()}, "", 0, &{ref}TypeRef}};')
            c.append(self.particle(G, "ELEMENT", 1, 1, thunks, element=f"&{G}Element_"))
        if s.globals:
            cells = ", ".join(f"&{s.prefix}Global_{n}_" for n, _ in s.globals)
            # The array is named after its getter, which is unique in the
            # library: two schemas of one prefix may share a unity batch.
            getter = s.root or s.prefix + 'GetRootElement'
            c.append(f"static const JexXsdParticle* const {getter}Roots_[] = {{{cells}}};")
            c.append(f"const JexXsdParticle* const* {getter}(void) {{ return {getter}Roots_; }}")


def generate(table_path):
    rel = pathlib.Path(table_path).resolve().relative_to(ROOT)
    first = next(iter(sch.table.read(table_path)), None)
    if first is not None and first.option("scheme") == "selector":
        import selector
        return {ROOT / k: v for k, v in selector.generate(table_path, str(rel)).items()}
    s = sch.Schema(table_path)
    if s.scheme == "value":
        from value import ValueGen
        g = ValueGen(s, str(rel))
    else:
        g = Gen(s, str(rel))
    g.header()
    g.source()
    import inline
    import xsd
    h, c = inline.inline("\n".join(g.h), "\n".join(g.c))
    if s.parts:
        import parts
        files = parts.split(s, GENERATOR, str(rel), ROOT, h, c)
        files[ROOT / (s.stem + "_gen.cpp")] += "\n"
    else:
        files = {ROOT / (s.stem + "_gen.h"): h, ROOT / (s.stem + "_gen.cpp"): c + "\n"}
    files[ROOT / (s.stem + ".xsd")] = xsd.generate(s, str(rel))
    return files


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--check", action="store_true")
    output.add_out(ap)
    ap.add_argument("tables", nargs="*")
    args = ap.parse_args()
    import inline
    inline.GENERATED = args.out
    tables = args.tables or sorted(str(p) for p in (HERE / "schemas").glob("*.txt"))
    files = {}
    try:
        for t in tables:
            files.update(generate(t))
    except sch.table.TableError as e:
        print(e, file=sys.stderr)
        return 2
    # A binding is cut by the parts its table names, never at a line count:
    # a file over the limit fails tools/gencheck.py until the table names
    # more parts.
    status = output.finish(shape.shape(files, ROOT, cut=False), args.check, ROOT, args.out)
    # A part file of a binding that its table no longer names is stale:
    # removed, or (with --check) reported.
    stale = []
    written = {output.target(path, ROOT, args.out) for path in files}
    for path in sorted(written):
        if path.name.endswith("_gen.h"):
            base = path.name[:-len("_gen.h")]
            for other in sorted(path.parent.glob(base + "_*_gen.*")):
                if other not in written and other.suffix in (".h", ".inc"):
                    stale.append(other)
    for path in stale:
        if args.check:
            print(f"{path.relative_to(args.out)}: stale, its table names no such part", file=sys.stderr)
            status = 1
        else:
            path.unlink()
            print(f"{path.relative_to(args.out)}: removed")
    return status


if __name__ == "__main__":
    sys.exit(main())
