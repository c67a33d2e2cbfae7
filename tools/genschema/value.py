"""Emitter of the two-level value scheme (schema option scheme=value).

A complex type T is a handle (JexSharedPtr) to its type record TRecord
{content, allocator}, whose content handle TContent leads to the content
record TContentRecord {members in element order, unparsed (when the type
ends in a wildcard), allocator, presence (idem)}. Both levels have the same
operation family (ConstructDefault, ConstructFromRecord, ConstructWithDeleter,
Deleter, MakeUnique, Construct, ConstructCopy, Assign, Destruct, Equal,
Clone, CopyRecord, GetAllocator, Write, WriteWithNamespace, member setters)
and a vector instance JexVector<T without Jex><Op>. The work is done by the
table-driven runtime (jex/xml/jexbinding.cpp): the type record is a record of
one element member, the content handle, whose value a new record builds with
the content's default constructor; every element member of a content record
starts as a default value of its type in the same way.
"""
from jexgen import cpp
import schema as sch
from generate import GENERATOR, Gen, ctype

W = ("const char* name, const char* prefix, const char* ns, const char* nsContext, int option, "
     "JexString* output")
WN = "const char* name, const char* prefix, const char* ns, int option, JexString* output"
VEC = "JexVector<JexSharedPtr>"


def vname(level):
    """JexVideoOperatingModeContent -> JexVectorVideoOperatingModeContent."""
    return "JexVector" + level[3:]


class ValueGen(Gen):
    # -- names -----------------------------------------------------------------
    def levels(self, t):
        T = t.name
        return T, T + self.s.content_suffix

    def desc_type(self, t):
        return f"{t.name}_Record_"

    def desc_content(self, t):
        return f"{t.name}_Content_"

    def param(self, m):
        if m.cat in ("complex", "extern"):
            return f"const {VEC}* {m.name}" if m.repeated else f"const {m.ref.name}* {m.name}"
        if m.repeated:
            return f"const {ctype(m)}* {m.name}"
        if self.cstr(m):
            return f"const char* {m.name}"
        return f"{ctype(m)} {m.name}"

    def cstr(self, m):
        """A single string member taken as a C string (schema option cstr=yes)."""
        return self.s.cstr and m.cat == "string" and not m.repeated

    def params(self, t):
        return ", ".join(self.param(m) for m in self.ctor_members(t))

    def type_params(self, t):
        """The type-level constructor's parameters: an extension's base value first."""
        p = self.params(t)
        return f"const {t.extends.name}* base, {p}" if t.extends is not None else p

    def args(self, t):
        return ", ".join(m.name for m in self.ctor_members(t))

    def ctor_members(self, t):
        """The members Construct takes: the mandatory ones, in element order."""
        return [m for m in t.content if not m.optional]

    def value_args(self, t):
        return "{" + ", ".join(m.name if (m.repeated or m.cat in ("complex", "extern") or self.cstr(m)) else f"&{m.name}"
                               for m in self.ctor_members(t)) + "}"

    # -- header ------------------------------------------------------------------
    def header(self):
        s, h = self.s, self.h
        guard = cpp.guard(s.stem + "_gen.h")
        h.append(cpp.banner(GENERATOR, self.table))
        h.append(f"// {s.title}: two-level values (type record and content record behind")
        h.append("// copy-on-write handles), their operations, writers and parser descriptors.")
        h.append(f"#ifndef {guard}\n#define {guard}\n")
        h.append('#include "jex/os/jexsharedptr.h"\n#include "jex/utils/jexstring.h"\n#include "jex/utils/jexvector.h"')
        h.append('#include "jex/xml/jexbinding.h"')
        for inc in s.header_includes:
            h.append(f'#include "{inc}"')
        h.append("\nstruct JexXsdTypeRef;\n")
        h.append(f'#define {s.ns_macro} "{s.ns}"\n')
        for e in s.enums.values():
            self.value_enum_header(e)
        for t in s.order:
            T, C = self.levels(t)
            h.append(f"typedef JexSharedPtr {T};")
            h.append(f"typedef JexSharedPtr {T}Choice;" if t.choice else f"typedef JexSharedPtr {C};")
        h.append("")
        if any(t.choice for t in s.order):
            h.append('#include "jex/xml/jexxsdhandle.h"\n')
        for part, types in s.groups():
            if part is not None:
                h.append(s.marker(part))
            for t in types:
                if not t.choice:
                    self.value_records_header(t)
            for t in types:
                if t.choice:
                    self.string_choice_header(t)
                else:
                    self.value_ops_header(t)
        if s.parts:
            h.append(s.marker(None))
        for t in s.order:
            h.append(f"extern const JexXsdTypeRef {t.name}TypeRef;")
        if s.globals or any(t.particles for t in s.order):
            h.append("struct JexXsdParticle;")
        if s.globals:
            h.append(f"const JexXsdParticle* const* {s.prefix}GetRootElement(void);")
        for t in s.order:
            if t.particles:
                h.append(f"// The content's particles in table order, the kept unknown children last.")
                h.append(f"const JexXsdParticle* const* {t.name}Particles(JexSizeT* count);")
        h.append(f"\n#endif  // {guard}\n")

    def value_enum_header(self, e):
        h = self.h
        E = e.name
        h.append(f"typedef uint32_t {E};")
        up = sch.macro(E)
        for i, v in enumerate(e.values):
            h.append(f"#define {up}_{sch.constant_part(v)} {i}u")
        h += sch.declare("ENUM", E)
        h += self.enum_aliases(e)[0]
        h.append("")

    def enum_aliases(self, e):
        """(declarations, definitions) of the value scheme's enumeration operations."""
        E = e.name
        hs, cs = [], []

        def one(decl, body):
            hs.append(decl + ";")
            cs.append(f"{decl} {{ {body} }}")

        # A constructed value holds the first number until it is assigned.
        one(f"{E}* {E}Construct({E}* value, JexAllocator* allocator)", "(void)allocator;\n  *value = 0;\n  return value;")
        one(f"{E}* {E}ConstructCopy({E}* value, const {E}* other)", f"return {E}Copy(value, other);")
        one(f"{E}* {E}Assign({E}* value, const {E}* other)", f"return {E}Copy(value, other);")
        one(f"{E}* {E}Clone({E}* value, const {E}* other)", f"return {E}Copy(value, other);")
        one(f"void {E}ConvXml2C({E}* value, const JexString* text)", f"{E}FromString(value, text);")
        one(f"JexString* {E}AppendText(const {E}* value, JexString* output)", f"return {E}AppendString(*value, output);")
        one(f"bool {E}ConvC2Xml(const {E}* value, {W})",
            f"return {E}WriteElement(*value, name, prefix, ns, nsContext, option, output);")
        return hs, cs

    def value_records_header(self, t):
        h = self.h
        T, C = self.levels(t)
        h.append(f"struct {C}Record {{")
        for m in t.content:
            h.append(f"  {ctype(m)} {m.name};")
        if t.wildcard:
            h.append("  JexVector<JexString> unparsed;  // kept while JEX_..._UNPARSED is set in presence")
        h.append("  JexAllocator* allocator;")
        if self.has_presence(t):
            h.append("  uint32_t presence;")
        h.append("};")
        for m in t.content:
            if m.optional:
                h.append(f"#define {sch.macro(C)}_{m.name.upper()} (1u << {m.bit})")
        if t.wildcard:
            h.append(f"#define {sch.macro(C)}_UNPARSED (1u << {t.content_unparsed_bit})")
        if t.extends is not None:
            h.append(f"struct {T}Record {{\n  {t.extends.name} base;\n  {C} content;  // the added members\n"
                     "  JexAllocator* allocator;\n};\n")
        else:
            h.append(f"struct {T}Record {{\n  {C} content;\n  JexAllocator* allocator;\n}};\n")

    def setter_items_value(self, t, content_level):
        """(declaration, member index, return type, argument) of each setter."""
        T, C = self.levels(t)
        L = C if content_level else T
        out = []
        for i, m in enumerate(t.content):
            if m.cat in ("complex", "extern"):
                ret = VEC if m.repeated else m.ref.name
                arg, param = "value", f"const {ret}* value"
            elif m.repeated:
                ret = ctype(m)
                arg, param = "value", f"const {ret}* value"
            elif self.cstr(m):
                out.append((f"JexString* {L}Set{m.cap}({L}* h, const char* value)", i, "cstr", "value"))
                continue
            else:
                ret = ctype(m)
                arg, param = "&value", f"{ret} value"
            void = content_level and not m.repeated and m.cat not in ("complex", "extern")
            decl = f"{'void' if void else ret + '*'} {L}Set{m.cap}({L}* h, {param})"
            out.append((decl, i, None if void else ret, arg))
        if t.wildcard:
            ret = "JexVector<JexString>"
            out.append((f"{ret}* {L}SetUnparsed({L}* h, const {ret}* value)", len(t.content), ret, "value"))
        return out

    def value_ops_header(self, t):
        h = self.h
        T, C = self.levels(t)
        h.append(f"// {T}")
        for L in (T, C):
            R = L + "Record"
            h.append(f"{L}* {L}ConstructWithDeleter({L}* h, {R}* record, JexSharedPtrDeleter deleter, JexAllocator* allocator);")
            h.append(f"void {L}Deleter(void* record, JexAllocator* allocator);")
            h.append(f"{L}* {L}ConstructFromRecord({L}* h, {R}* record, JexAllocator* allocator);")
            h.append(f"bool {L}MakeUnique({L}* h);")
            h.append(f"void {L}Destruct({L}* h);")
            h.append(f"{L}* {L}ConstructDefault({L}* h, JexAllocator* allocator);")
            h.append(f"{L}* {L}ConstructCopy({L}* h, const {L}* other);")
            h.append(f"{L}* {L}Assign({L}* h, const {L}* other);")
            h.append(f"bool {L}Equal(const {L}* a, const {L}* b);")
            h.append(f"{L}* {L}Clone({L}* h, const {L}* other);")
            h.append(f"JexAllocator* {L}GetAllocator(const {L}* h);")
            h.append(f"{R}* {L}CopyRecord({R}* record, const {R}* other);")
            if self.ctor_members(t):
                ps = self.type_params(t) if L == T else self.params(t)
                h.append(f"{L}* {L}Construct({L}* h, {ps}, JexAllocator* allocator);")
            h.append(f"bool {L}Write(const {L}* h, {W});")
            h.append(f"bool {L}WriteWithNamespace(const {L}* h, {WN});")
            for decl, _, _, _ in self.setter_items_value(t, L == C):
                h.append(decl + ";")
            V = vname(L)
            h.append(f"{VEC}* {V}ConstructN({VEC}* x, JexSizeT n, const {L}* value, JexAllocator* allocator);")
            h.append(f"{VEC}* {V}ConstructRange({VEC}* x, const {L}* first, const {L}* last, JexAllocator* allocator);")
            h.append(f"{VEC}* {V}ConstructCopy({VEC}* x, const {VEC}* other);")
            h.append(f"void {V}Destruct({VEC}* x);")
            h.append(f"{VEC}* {V}Assign({VEC}* x, const {VEC}* other);")
            h.append(f"bool {V}Swap({VEC}* x, {VEC}* y);")
            h.append(f"bool {V}Reserve({VEC}* x, JexSizeT n);")
            h.append(f"bool {V}Append({VEC}* x, const {L}* value);")
            h.append(f"{L}* {V}Insert({VEC}* x, {L}* position, const {L}* value);")
            h.append(f"bool {V}InsertN({VEC}* x, {L}* position, JexSizeT n, const {L}* value);")
            h.append(f"bool {V}InsertRange({VEC}* x, {L}* position, const {L}* first, const {L}* last);")
            h.append(f"{L}* {V}Erase({VEC}* x, {L}* position);")
            h.append(f"{L}* {V}EraseRange({VEC}* x, {L}* first, {L}* last);")
            h.append(f"void {V}Clear({VEC}* x);")
            h.append(f"bool {V}Resize({VEC}* x, JexSizeT n, const {L}* value);")
            h.append(f"{VEC}* {V}Clone({VEC}* x, const {VEC}* other);")
            h.append(f"bool {V}Write(const {VEC}* x, {W});")
        if self.s.write_alias:
            for L in (T, C):
                h.append(f"bool {L}{self.s.write_alias}(const {L}* h, {W});  // as Write")
        if self.s.cstr and not self.ctor_members(t):
            h.append(f"{T}* {T}Construct({T}* h, JexAllocator* allocator);  // as ConstructDefault")
        h.append(f"{C}* {T}SetContent({T}* h, const {C}* content);")
        if self.s.getters:
            for decl, _, _ in self.getter_decls(t):
                h.append(decl + ";")
        for decl, _ in self.choice_ctors(t):
            h.append(decl + ";")
        for decl, _ in self.cstr_aliases(t):
            h.append(decl + ";  // as the setter without CStr")
        h.append("")

    def cstr_aliases(self, t):
        """cstr_alias=yes: the element-level string setters also as Set<M>CStr."""
        out = []
        if not self.s.cstr_alias:
            return out
        T, _ = self.levels(t)
        for m in t.content:
            if self.cstr(m):
                decl = f"JexString* {T}Set{m.cap}CStr({T}* h, const char* value)"
                out.append((decl, f"{decl} {{ return {T}Set{m.cap}(h, value); }}"))
        return out

    def choice_ctors(self, t):
        """Per alternative of a choice inside the sequence, Construct<Alt> at
        both levels: the mandatory members with the chosen text in the
        choice's place. (declaration, body) pairs."""
        out = []
        choices = [m for m in self.ctor_members(t) if getattr(m, "inline_choice", False)]
        if len(choices) != 1:
            return out
        ch = choices[0]
        T, C = self.levels(t)
        for alt in ch.ref.content:
            params = ", ".join("const char* text" if m is ch else self.param(m) for m in self.ctor_members(t))
            args = ", ".join(f"&{ch.name}" if m is ch else m.name for m in self.ctor_members(t))
            for L in (T, C):
                decl = f"{L}* {L}Construct{sch.camel(alt.name)}({L}* h, {params}, JexAllocator* allocator)"
                body = (f"{decl} {{\n  {ch.ref.name} {ch.name};\n"
                        f"  if ({ch.ref.name}Construct{sch.camel(alt.name)}(&{ch.name}, text, allocator) == nullptr) return nullptr;\n"
                        f"  {L}* made = {L}Construct(h, {args}, allocator);\n"
                        f"  JexSharedPtrDestruct(&{ch.name});\n  return made;\n}}")
                out.append((decl, body))
        return out

    def has_presence(self, t):
        return t.wildcard or any(m.optional for m in t.content)

    def getter_decls(self, t):
        """Get<Member> of the type (getters=yes): the member of the content
        record, null for an empty handle or an absent optional member."""
        T, C = self.levels(t)
        out = []
        for i, m in enumerate(t.content):
            ret = VEC if (m.repeated and m.cat in ("complex", "extern")) else \
                (m.ref.name if m.cat in ("complex", "extern") else ctype(m))
            out.append((f"const {ret}* {T}Get{m.cap}(const {T}* h)", i, ret))
        return out

    # -- optional choices of elements -------------------------------------------
    # A type declared content=choice occurs=0..1 whose alternatives are of
    # complex types, each with its selector number (selector=N): T is a
    # JexXsdOptRefHandle value, TChoice the JexXsdSelectorHandle it holds
    # while present {selector, element, allocator}.
    def element_choice(self, t):
        return t.choice and any(m.cat in ("complex", "extern") for m in t.content)

    def selectors(self, t):
        out = []
        for m in t.content:
            n = m.where.option("selector")
            if n is None or m.cat not in ("complex", "extern"):
                raise m.where.error("an element choice's alternatives are complex, with selector=N")
            out.append((int(n), m))
        if [n for n, _ in out] != sorted(set(n for n, _ in out)) or out[0][0] < 1:
            raise t.where.error("selector numbers ascend from 1 without repeats")
        return out

    def element_choice_header(self, t):
        h = self.h
        T = t.name
        if t.choice_min != 0 or t.choice_max != 1 or t.attrs:
            raise t.where.error("a value-scheme choice is optional and without attributes")
        h.append(f"// {T}: an optional choice (JexXsdOptRefHandleRecord) of {T}Choice")
        h.append("// (JexXsdSelectorHandleRecord: selector, element).")
        # Named as the elements are: two may differ in case alone.
        for n, m in self.selectors(t):
            h.append(f"#define {sch.macro(T)}_{m.name} {n}u")
        h.append(f"{T}* {T}ConstructDefault({T}* h, JexAllocator* allocator);")
        h.append(f"void {T}Destruct({T}* h);")
        h.append(f"bool {T}MakeUnique({T}* h);")
        h.append(f"{T}* {T}Clone({T}* h, const {T}* other);")
        h.append(f"bool {T}Write(const {T}* h, {W});")
        h.append(f"{T}Choice* {T}SetContent({T}* h, const {T}Choice* choice);")
        h.append(f"uint32_t {T}GetSelector(const {T}* h);")
        h.append(f"{T}Choice* {T}ChoiceConstructDefault({T}Choice* h, JexAllocator* allocator);")
        h.append(f"bool {T}ChoiceWrite(const {T}Choice* h, {W});")
        h.append(f"// The alternative's name for the log; \"Unknown enum\" for another selector.")
        h.append(f"const char* {T}ChoiceGetName(uint32_t selector);")
        for n, m in self.selectors(t):
            h.append(f"JexXsdHandle* {T}ChoiceSet{sch.camel(m.name)}({T}Choice* choice, const {m.ref.name}* element);")
        h.append("// The alternative of a selector number of the table; null for another number.")
        h.append(f"JexXsdHandle* {T}ChoiceSet({T}Choice* choice, uint32_t selector, const JexXsdHandle* element);")
        h.append(f"// The parser's store of a fault element into the choice: the alternative")
        h.append(f"// of the element's particle, the element shared; false for another particle.")
        h.append(f"bool {T}SetMember(void* choice, const void* element, const struct JexXsdParticle* particle);")
        if self.s.write_alias:
            for L in (T, T + "Choice"):
                h.append(f"bool {L}{self.s.write_alias}(const {L}* h, {W});  // as Write")
        h.append("")

    def element_choice_source(self, t):
        c = self.c
        T, D = t.name, f"{t.name}_"
        sel = self.selectors(t)
        n = len(sel)
        c.append(f"// {T}")
        c.append(f"static const JexXsdSelectorAlternative {D}Alternatives_[] = {{")
        for k, m in sel:
            c.append(f'  {{{k}u, "{m.xml}", {self.ns()}, &{m.ref.name}Write, &{m.ref.name}Clone}},')
        c.append("};")
        c.append(f"static const JexXsdSelectorChoice {D}Choice_ = {{{n}u, {D}Alternatives_}};")
        c.append(f"{T}* {T}ConstructDefault({T}* h, JexAllocator* allocator) {{ return JexXsdOptRefHandleConstructDefault(h, allocator); }}")
        c.append(f"void {T}Destruct({T}* h) {{ JexSharedPtrDestruct(h); }}")
        c.append(f"bool {T}MakeUnique({T}* h) {{ return JexXsdOptRefHandleMakeUnique(h); }}")
        c.append(f"{T}* {T}Clone({T}* h, const {T}* other) {{ return JexXsdOptChoiceClone(&{D}Choice_, h, other); }}")
        c.append(f"bool {T}Write(const {T}* h, {W}) {{\n"
                 f"  return JexXsdOptChoiceWrite(&{D}Choice_, h, name, prefix, ns, nsContext, option, output);\n}}")
        c.append(f"{T}Choice* {T}SetContent({T}* h, const {T}Choice* choice) {{ return JexXsdOptRefHandleSet(h, choice); }}")
        c.append(f"uint32_t {T}GetSelector(const {T}* h) {{\n"
                 f"  if (h == nullptr || h->object == nullptr) return 0;\n"
                 f"  const JexXsdOptRefHandleRecord* r = (const JexXsdOptRefHandleRecord*)h->object;\n"
                 f"  return (r->presence & 1u) != 0 ? JexXsdSelectorHandleGetSelector(&r->ref) : 0u;\n}}")
        c.append(f"{T}Choice* {T}ChoiceConstructDefault({T}Choice* h, JexAllocator* allocator) {{ return JexXsdSelectorHandleConstructDefault(h, allocator); }}")
        c.append(f"bool {T}ChoiceWrite(const {T}Choice* h, {W}) {{\n  (void)name, (void)prefix, (void)ns;\n"
                 f"  return JexXsdSelectorHandleWrite(&{D}Choice_, h, nsContext, option, output);\n}}")
        c.append(f"const char* {T}ChoiceGetName(uint32_t selector) {{\n  switch (selector) {{")
        for k, m in sel:
            c.append(f'    case {k}u: return "{m.name[0].lower() + m.name[1:]}";')
        c.append('    default: return "Unknown enum";\n  }\n}')
        numbers = " || ".join(f"selector == {k}u" for k, _ in sel)
        c.append(f"JexXsdHandle* {T}ChoiceSet({T}Choice* choice, uint32_t selector, const JexXsdHandle* element) {{\n"
                 f"  if (!({numbers})) return nullptr;\n"
                 f"  return JexXsdSelectorHandleSet(choice, selector, element);\n}}")
        if self.s.write_alias:
            for L in (T, T + "Choice"):
                c.append(f"bool {L}{self.s.write_alias}(const {L}* h, {W}) {{\n"
                         f"  return {L}Write(h, name, prefix, ns, nsContext, option, output);\n}}")
        for k, m in sel:
            c.append(f"JexXsdHandle* {T}ChoiceSet{sch.camel(m.name)}({T}Choice* choice, const {m.ref.name}* element) {{ "
                     f"return JexXsdSelectorHandleSet(choice, {k}u, element); }}")
        parts = []
        for k, m in sel:
            E = f"{D}{m.name}"
            c.append(f'static const JexXsdElement {E}Element_ = {{"{m.xml}", JexXsdHashNameConst("{m.xml}"), {self.ns()}, '
                     f'{self.qualified()}, "", 0, &{m.ref.name}TypeRef}};')
            c.append(self.particle(f"{E}Particle_", "ELEMENT", 1, 1, self.handle_thunks(), element=f"&{E}Element_"))
            parts.append(f"&{E}Particle_")
        c.append(f"static const JexXsdParticle* const {D}Particles_[] = {{{', '.join(parts)}}};")
        c.append(f"static bool {D}ChoiceSet_(void* value, const void* child, const JexXsdParticle* particle) {{\n"
                 f"  return JexXsdSelectorHandleParticleSet(&{D}Choice_, {D}Particles_, value, child, particle);\n}}")
        c.append(f"bool {T}SetMember(void* choice, const void* element, const struct JexXsdParticle* particle) {{\n"
                 f"  return {D}ChoiceSet_(choice, element, particle);\n}}")
        c.append(f"static const JexXsdGroup {D}Group_ = {{JEX_XSDGROUP_CHOICE, &NewRecordHandle_<&JexXsdSelectorHandleConstructDefault>, "
                 f"&JexBindingFreeHandle, &{D}ChoiceSet_, {n}u, {D}Particles_, 0, nullptr}};")
        c.append(f"static const JexXsdGroup* const {D}GroupCell_ = &{D}Group_;")
        c.append(self.particle(f"{D}ContentParticle_", "GROUP", 0, 1, self.handle_thunks(), group=f"&{D}GroupCell_"))
        c.append(f"static bool {D}Set_(void* value, const void* child, const JexXsdParticle* particle) {{\n"
                 f"  return JexXsdOptRefTypeSet(&{D}ContentParticle_, value, child, particle);\n}}")
        c.append(f'static const JexXsdComplexType {D}Type_ = {{"{T}", {self.ns()}, &NewRecordHandle_<&JexXsdOptRefHandleConstructDefault>, '
                 f"&JexBindingFreeHandle, &{D}Set_, nullptr, nullptr, nullptr, &{D}ContentParticle_}};")
        c.append(f"const JexXsdTypeRef {T}TypeRef = {{JEX_XSDTYPEREF_COMPLEX, nullptr, &{D}Type_}};\n")

    # -- choices of strings inside a sequence ----------------------------------------
    # A type declared content=choice occurs=1..1 wildcard=no with string
    # alternatives, held by a sequence type as `nest MEMBER T`: its value is a
    # JexXsdStringChoiceHandle itself (selector, text), parsed as a choice
    # group in the sequence and written in place, without an element of its own.
    def inline_choice(self, t):
        return t.choice and t.choice_min == 1 and t.choice_max == 1

    def inline_choice_header(self, t):
        h = self.h
        T = t.name
        if any(m.cat != "string" for m in t.content) or t.attrs or t.wildcard:
            raise t.where.error("a choice inside a sequence has string alternatives, no attributes, no wildcard")
        h.append(f"// {T}: a choice held in place by a sequence (JexXsdStringChoiceHandleRecord:")
        h.append(f"// selector, text; selector 0 while none is chosen).")
        for m in t.content:
            h.append(f"#define {sch.macro(T)}_{m.name.upper()} {m.kind_number}u")
        h.append(f"{T}* {T}ConstructDefault({T}* h, JexAllocator* allocator);")
        for m in t.content:
            h.append(f"{T}* {T}Construct{sch.camel(m.name)}({T}* h, const char* text, JexAllocator* allocator);")
        h.append(f"void {T}Destruct({T}* h);")
        h.append(f"bool {T}MakeUnique({T}* h);")
        h.append(f"{T}* {T}Clone({T}* h, const {T}* other);")
        h.append(f"// The chosen alternative as its element; nothing while none is chosen.")
        h.append(f"bool {T}Write(const {T}* h, {W});")
        if self.s.write_alias:
            h.append(f"bool {T}{self.s.write_alias}(const {T}* h, {W});")
        h.append(f"uint32_t {T}GetSelector(const {T}* h);")
        for m in t.content:
            h.append(f"JexString* {T}Set{sch.camel(m.name)}({T}* h, const char* text);")
        h.append("")

    def inline_choice_source(self, t):
        c = self.c
        T, D = t.name, f"{t.name}_"
        n = len(t.content)
        names = ", ".join(f'"{m.xml}"' for m in t.content)
        c.append(f"// {T}")
        c.append(f"static const char* const {D}Names_[] = {{{names}}};")
        c.append(f"{T}* {T}ConstructDefault({T}* h, JexAllocator* allocator) {{ return JexXsdStringChoiceHandleConstructDefault(h, allocator); }}")
        for m in t.content:
            c.append(f"{T}* {T}Construct{sch.camel(m.name)}({T}* h, const char* text, JexAllocator* allocator) {{\n"
                     f"  if (JexXsdStringChoiceHandleConstructDefault(h, allocator) == nullptr) return nullptr;\n"
                     f"  if (JexXsdStringChoiceHandleSelectCStr(h, {m.kind_number}u, text) != nullptr) return h;\n"
                     f"  JexSharedPtrDestruct(h);\n  return nullptr;\n}}")
        c.append(f"void {T}Destruct({T}* h) {{ JexSharedPtrDestruct(h); }}")
        c.append(f"bool {T}MakeUnique({T}* h) {{ return JexXsdStringChoiceHandleMakeUnique(h); }}")
        c.append(f"{T}* {T}Clone({T}* h, const {T}* other) {{\n"
                 f"  if (h == nullptr || other == nullptr) return nullptr;\n"
                 f"  if (other->object == nullptr) return JexSharedPtrConstructDefault(h);\n"
                 f"  auto* r = (const JexXsdStringChoiceHandleRecord*)other->object;\n"
                 f"  if (JexXsdStringChoiceHandleConstructDefault(h, r->allocator) == nullptr) return nullptr;\n"
                 f"  if (r->selector == 0 || JexXsdStringChoiceHandleSelectCStr(h, r->selector, r->value.text) != nullptr) return h;\n"
                 f"  JexSharedPtrDestruct(h);\n  return nullptr;\n}}")
        c.append(f"bool {T}Write(const {T}* h, {W}) {{\n  (void)name, (void)prefix, (void)ns, (void)option;\n"
                 f"  return JexXsdStringChoiceHandleWriteInPlace({D}Names_, {n}u, {self.ns()}, h, nsContext, output);\n}}")
        if self.s.write_alias:
            c.append(f"bool {T}{self.s.write_alias}(const {T}* h, {W}) {{\n"
                     f"  return {T}Write(h, name, prefix, ns, nsContext, option, output);\n}}")
        c.append(f"uint32_t {T}GetSelector(const {T}* h) {{ return JexXsdStringChoiceHandleGetSelector(h); }}")
        for m in t.content:
            c.append(f"JexString* {T}Set{sch.camel(m.name)}({T}* h, const char* text) {{ "
                     f"return JexXsdStringChoiceHandleSelectCStr(h, {m.kind_number}u, text); }}")
        parts = []
        for m in t.content:
            E = f"{D}{m.name}"
            c.append(f'static const JexXsdElement {E}Element_ = {{"{m.xml}", JexXsdHashNameConst("{m.xml}"), {self.ns()}, '
                     f'{self.qualified()}, "", 0, &JexXsdBuiltinTypeRefs[JEX_XSDBUILTIN_STRING]}};')
            c.append(self.particle(f"{E}Particle_", "ELEMENT", 1, 1,
                                   ("&JexBindingNewString", "&JexBindingFreeString", "&JexBindingAssignString"),
                                   element=f"&{E}Element_"))
            parts.append(f"&{E}Particle_")
        c.append(f"static const JexXsdParticle* const {D}Particles_[] = {{{', '.join(parts)}}};")
        c.append(f"static bool {D}ChoiceSet_(void* value, const void* child, const JexXsdParticle* particle) {{\n"
                 f"  return JexXsdStringChoiceParticleSet({D}Particles_, {n}u, value, child, particle);\n}}")
        c.append(f"static const JexXsdGroup {D}Group_ = {{JEX_XSDGROUP_CHOICE, &NewRecordHandle_<&JexXsdStringChoiceHandleConstructDefault>, "
                 f"&JexBindingFreeHandle, &{D}ChoiceSet_, {n}u, {D}Particles_, 0, nullptr}};")
        c.append(f"static const JexXsdGroup* const {D}GroupCell_ = &{D}Group_;")
        # The choice has no element of its own: its type reference is the
        # group alone, for the declarations that name every type.
        c.append(self.particle(f"{D}ContentParticle_", "GROUP", 1, 1, self.handle_thunks(), group=f"&{D}GroupCell_"))
        c.append(f"static bool {D}Set_(void* value, const void* child, const JexXsdParticle* particle) {{\n"
                 f"  return particle == &{D}ContentParticle_ && JexSharedPtrAssign((JexSharedPtr*)value, (const JexSharedPtr*)child) != nullptr;\n}}")
        c.append(f'static const JexXsdComplexType {D}Type_ = {{"{T}", {self.ns()}, &NewRecordHandle_<&JexXsdStringChoiceHandleConstructDefault>, '
                 f"&JexBindingFreeHandle, &{D}Set_, nullptr, nullptr, nullptr, &{D}ContentParticle_}};")
        c.append(f"const JexXsdTypeRef {T}TypeRef = {{JEX_XSDTYPEREF_COMPLEX, nullptr, &{D}Type_}};\n")

    # -- optional choices of strings ---------------------------------------------
    # A type declared content=choice occurs=0..1 whose alternatives are strings
    # (the fault details): T is a JexXsdOptRefHandle value, TChoice the
    # JexXsdStringChoiceHandle it holds while present (jex/xml/jexxsdhandle.h).
    def string_choice_header(self, t):
        h = self.h
        T = t.name
        if self.element_choice(t):
            return self.element_choice_header(t)
        if self.inline_choice(t):
            return self.inline_choice_header(t)
        if t.choice_min != 0 or t.choice_max != 1 or any(m.cat != "string" for m in t.content) or t.attrs:
            raise t.where.error("a value-scheme choice is optional, of string alternatives, without attributes")
        h.append(f"// {T}: an optional choice (JexXsdOptRefHandleRecord) of {T}Choice")
        h.append(f"// (JexXsdStringChoiceHandleRecord: selector, text).")
        for m in t.content:
            h.append(f"#define {sch.macro(T)}_{m.name.upper()} {m.kind_number}u")
        h.append(f"{T}* {T}ConstructDefault({T}* h, JexAllocator* allocator);")
        h.append(f"void {T}Destruct({T}* h);")
        h.append(f"bool {T}MakeUnique({T}* h);")
        h.append(f"{T}* {T}Clone({T}* h, const {T}* other);")
        h.append(f"bool {T}Write(const {T}* h, {W});")
        h.append(f"{T}Choice* {T}SetChoice({T}* h, const {T}Choice* choice);")
        h.append(f"uint32_t {T}GetSelector(const {T}* h);")
        h.append(f"{T}Choice* {T}ChoiceConstructDefault({T}Choice* h, JexAllocator* allocator);")
        for m in t.content:
            h.append(f"JexString* {T}Set{sch.camel(m.name)}({T}Choice* choice, const char* text);")
        h.append(f"// Alternative selector (1 to {len(t.content)}); null for another number.")
        h.append(f"JexString* {T}Set({T}Choice* choice, uint32_t selector, const char* text);")
        h.append("")

    def string_choice_source(self, t):
        if self.element_choice(t):
            return self.element_choice_source(t)
        if self.inline_choice(t):
            return self.inline_choice_source(t)
        c = self.c
        T, D = t.name, f"{t.name}_"
        names = ", ".join(f'"{m.xml}"' for m in t.content)
        n = len(t.content)
        c.append(f"// {T}")
        c.append(f"static const char* const {D}Names_[] = {{{names}}};")
        c.append(f"{T}* {T}ConstructDefault({T}* h, JexAllocator* allocator) {{ return JexXsdOptRefHandleConstructDefault(h, allocator); }}")
        c.append(f"void {T}Destruct({T}* h) {{ JexSharedPtrDestruct(h); }}")
        c.append(f"bool {T}MakeUnique({T}* h) {{ return JexXsdOptRefHandleMakeUnique(h); }}")
        c.append(f"{T}* {T}Clone({T}* h, const {T}* other) {{ return JexXsdStringChoiceClone(h, other); }}")
        c.append(f"bool {T}Write(const {T}* h, {W}) {{\n  (void)option;\n"
                 f"  return JexXsdStringChoiceWrite({D}Names_, {n}u, {self.ns()}, h, name, prefix, ns, nsContext, output);\n}}")
        c.append(f"{T}Choice* {T}SetChoice({T}* h, const {T}Choice* choice) {{ return JexXsdOptRefHandleSet(h, choice); }}")
        c.append(f"uint32_t {T}GetSelector(const {T}* h) {{\n"
                 f"  if (h == nullptr || h->object == nullptr) return 0;\n"
                 f"  const JexXsdOptRefHandleRecord* r = (const JexXsdOptRefHandleRecord*)h->object;\n"
                 f"  return (r->presence & 1u) != 0 ? JexXsdStringChoiceHandleGetSelector(&r->ref) : 0u;\n}}")
        c.append(f"{T}Choice* {T}ChoiceConstructDefault({T}Choice* h, JexAllocator* allocator) {{ return JexXsdStringChoiceHandleConstructDefault(h, allocator); }}")
        c.append(f"JexString* {T}Set({T}Choice* choice, uint32_t selector, const char* text) {{\n"
                 f"  if (selector == 0 || selector > {n}u) return nullptr;\n"
                 f"  return JexXsdStringChoiceHandleSelectCStr(choice, selector, text);\n}}")
        for m in t.content:
            c.append(f"JexString* {T}Set{sch.camel(m.name)}({T}Choice* choice, const char* text) {{ "
                     f"return JexXsdStringChoiceHandleSelectCStr(choice, {m.kind_number}u, text); }}")
        parts = []
        for m in t.content:
            E = f"{D}{m.name}"
            c.append(f'static const JexXsdElement {E}Element_ = {{"{m.xml}", JexXsdHashNameConst("{m.xml}"), {self.ns()}, '
                     f'{self.qualified()}, "", 0, &JexXsdBuiltinTypeRefs[JEX_XSDBUILTIN_STRING]}};')
            c.append(self.particle(f"{E}Particle_", "ELEMENT", 1, 1,
                                   ("&JexBindingNewString", "&JexBindingFreeString", "&JexBindingAssignString"),
                                   element=f"&{E}Element_"))
            parts.append(f"&{E}Particle_")
        c.append(f"static const JexXsdParticle* const {D}Particles_[] = {{{', '.join(parts)}}};")
        c.append(f"static bool {D}ChoiceSet_(void* value, const void* child, const JexXsdParticle* particle) {{\n"
                 f"  return JexXsdStringChoiceParticleSet({D}Particles_, {n}u, value, child, particle);\n}}")
        c.append(f"static const JexXsdGroup {D}Group_ = {{JEX_XSDGROUP_CHOICE, &NewRecordHandle_<&JexXsdStringChoiceHandleConstructDefault>, "
                 f"&JexBindingFreeHandle, &{D}ChoiceSet_, {n}u, {D}Particles_, 0, nullptr}};")
        c.append(f"static const JexXsdGroup* const {D}GroupCell_ = &{D}Group_;")
        c.append(self.particle(f"{D}ContentParticle_", "GROUP", 0, 1, self.handle_thunks(), group=f"&{D}GroupCell_"))
        c.append(f"static bool {D}Set_(void* value, const void* child, const JexXsdParticle* particle) {{\n"
                 f"  return JexXsdOptRefTypeSet(&{D}ContentParticle_, value, child, particle);\n}}")
        c.append(f'static const JexXsdComplexType {D}Type_ = {{"{T}", {self.ns()}, &NewRecordHandle_<&JexXsdOptRefHandleConstructDefault>, '
                 f"&JexBindingFreeHandle, &{D}Set_, nullptr, nullptr, nullptr, &{D}ContentParticle_}};")
        c.append(f"const JexXsdTypeRef {T}TypeRef = {{JEX_XSDTYPEREF_COMPLEX, nullptr, &{D}Type_}};\n")

    # -- source ------------------------------------------------------------------
    def source(self):
        s, c = self.s, self.c
        c.append(cpp.banner(GENERATOR, self.table))
        c.append(f'#include "{s.stem}_gen.h"\n')
        c.append("#include <stddef.h>\n")
        if s.module:
            c.append(f'#include "{s.module}"')
        c.append('#include "jex/xml/jexbinding_impl.h"\n')
        for e in s.enums.values():
            self.enum_source(e)
        for e in s.imported_enums():
            # An imported enumeration's table, for the member rows: its
            # operations and parser descriptors are its own binding's.
            names = ", ".join(f'"{v}"' for v in e.values)
            c.append(f"static const char* const {e.name}Names_[] = {{{names}}};")
            c.append(f'static const JexBindingEnum {e.name}Imported_ = {{"{e.name}", {e.name}Names_, {len(e.values)}u, '
                     f"&{s.log}}};\n")
        for part, types in s.groups():
            if part is not None:
                c.append(s.marker(part))
            for t in types:
                if t.choice:
                    self.string_choice_source(t)
                else:
                    self.value_type_source(t)
        if s.parts:
            c.append(s.marker(None))
        self.globals_source()

    def value_row(self, R, m):
        clone = write = enum = construct = "nullptr"
        bit = 0 if m.bit is None else m.bit + 1
        if m.cat in ("complex", "extern"):
            clone, write = f"&{m.ref.name}Clone", f"&{m.ref.name}Write"
            if not m.repeated:
                construct = f"&{m.ref.name}ConstructDefault"
        elif m.cat == "enum":
            # An imported enumeration's rows use this binding's copy of its table.
            enum = f"&{m.ref.name}_" if m.ref.schema is self.s else f"&{m.ref.name}Imported_"
        kind = "JEX_BINDING_GROUP" if getattr(m, "inline_choice", False) else self.kind_of(m)
        return (f'  {{offsetof({R}, {m.name}), {kind}, {bit}, 0, "{m.xml}", "", 0, '
                f"{clone}, {write}, {enum}, {construct}}},")

    def kind_of(self, m):
        from generate import kind
        return kind(m)

    def value_type_source(self, t):
        c = self.c
        T, C = self.levels(t)
        DT, DC = self.desc_type(t), self.desc_content(t)
        c.append(f"// {T}")
        # The content record.
        R = C + "Record"
        c.append(f"static const JexBindingMember {DC}Members[] = {{")
        for m in t.content:
            c.append(self.value_row(R, m))
        if t.wildcard:
            c.append(f'  {{offsetof({R}, unparsed), JEX_BINDING_UNPARSED_ELEMENTS, {t.content_unparsed_bit + 1}, 0, "", "", 0, '
                     "nullptr, nullptr, nullptr, nullptr},")
        c.append("};")
        fields = [m.name for m in t.content] + (["unparsed"] if t.wildcard else [])
        c.append(f"enum class {DC}Field : uint32_t {{{', '.join(fields)}}};")
        n = len(t.content)
        ctor = [i for i, m in enumerate(t.content) if not m.optional]
        cells = "nullptr"
        if ctor:
            c.append(f"static const uint8_t {DC}Ctor[] = {{{', '.join(str(i) for i in ctor)}}};")
            cells = f"{DC}Ctor"
        presence = f"offsetof({R}, presence)" if self.has_presence(t) else "-1"
        masks = self.masks(t.content, t.wildcard, False)
        c.append(f"static const JexBindingRecord {DC} = {{sizeof({R}), {n + (1 if t.wildcard else 0)}u, {DC}Members, "
                 f"{presence}, offsetof({R}, allocator), {self.ns()}, &{C}Deleter, {len(ctor)}u, {cells}, {masks}}};")
        # The type record: one member, the content handle.
        R = T + "Record"
        c.append(f"static const JexBindingMember {DT}Members[] = {{")
        c.append(f'  {{offsetof({R}, content), JEX_BINDING_ELEMENT, 0, 0, "", "", 0, &{C}Clone, &{C}Write, nullptr, '
                 f"&{C}ConstructDefault}},")
        B = t.extends.name if t.extends is not None else None
        if B:
            # The base value, member 1: the content stays member 0 for the setters.
            c.append(f'  {{offsetof({R}, base), JEX_BINDING_ELEMENT, 0, 0, "", "", 0, &{B}Clone, &{B}Write, nullptr, '
                     f"&{B}ConstructDefault}},")
        c.append("};")
        c.append(f"enum class {DT}Field : uint32_t {{{'content, base' if B else 'content'}}};")
        c.append(f"static const uint8_t {DT}Ctor[] = {{{'0, 1' if B else '0'}}};")
        c.append(f"static const JexBindingRecord {DT} = {{sizeof({R}), {2 if B else 1}u, {DT}Members, -1, "
                 f"offsetof({R}, allocator), {self.ns()}, &{T}Deleter, {2 if B else 1}u, {DT}Ctor, "
                 f"{'0x3u, 0x3u' if B else '0x1u, 0x1u'}, 0x0u}};")
        c.append(self.field_tables(DT))
        c.append(self.field_tables(DC, wrapper=f"&{DT}"))
        for L, D in ((T, DT), (C, DC)):
            c.append(f"JEX_BINDING_DEFINE_VALUE_LEVEL({L}, {L}Record, {vname(L)}, {D})")
        c.append(f"bool {C}Write(const {C}* h, {W}) {{\n  (void)name, (void)prefix, (void)ns;\n"
                 f"  return JexBindingContentWrite(&{DC}, h, nsContext, option, output);\n}}")
        if t.extends is not None:
            c.append(f"bool {T}Write(const {T}* h, {W}) {{\n"
                     f"  return h->object != nullptr &&\n"
                     f"         JexBindingExtensionWrite(&{t.extends.name}Write, &{C}Write, h, offsetof({T}Record, base),\n"
                     f"                                  offsetof({T}Record, content), name, prefix, ns, nsContext, option, output);\n}}")
        else:
            c.append(f"bool {T}Write(const {T}* h, {W}) {{\n"
                     f"  return h->object != nullptr &&\n"
                     f"         JexBindingWrapperWrite(&{C}Write, h, name, prefix, ns, nsContext, option, output);\n}}")
        if self.ctor_members(t):
            # Strings come as JexString values.
            form = "JEX_BINDING_JEXSTRING" if any(m.cat == "string" for m in t.content) and not self.s.cstr \
                else "JEX_BINDING_CSTR"
            c.append(f"{C}* {C}Construct({C}* h, {self.params(t)}, JexAllocator* allocator) {{")
            c.append(f"  const void* values[] = {self.value_args(t)};")
            c.append(f"  return JexBindingRecordNew(&{DC}, h, allocator, values, {form}, false);\n}}")
            c.append(f"{T}* {T}Construct({T}* h, {self.type_params(t)}, JexAllocator* allocator) {{")
            # A member named "content" keeps its name as the parameter; the local then differs.
            lc = "contentValue" if any(m.name == "content" for m in t.content) else "content"
            c.append(f"  {C} {lc};")
            c.append(f"  if ({C}Construct(&{lc}, {self.args(t)}, allocator) == nullptr) return nullptr;")
            c.append(f"  const void* values[] = {{&{lc}, base}};" if t.extends is not None else
                     f"  const void* values[] = {{&{lc}}};")
            c.append(f"  {T}* made = JexBindingRecordNew(&{DT}, h, allocator, values, JEX_BINDING_CSTR, false);")
            c.append(f"  JexSharedPtrDestruct(&{lc});\n  return made;\n}}")
        if self.s.write_alias:
            for L in (T, C):
                c.append(f"bool {L}{self.s.write_alias}(const {L}* h, {W}) {{\n"
                         f"  return {L}Write(h, name, prefix, ns, nsContext, option, output);\n}}")
        if self.s.cstr and not self.ctor_members(t):
            c.append(f"{T}* {T}Construct({T}* h, JexAllocator* allocator) {{ return {T}ConstructDefault(h, allocator); }}")
        c.append(f"{C}* {T}SetContent({T}* h, const {C}* content) {{ return JexBindingSetMember(h, {DT}Field::content, content); }}")
        F = f"{DC}Field::"
        for decl, i, ret, arg in self.setter_items_value(t, False):
            if ret == "cstr":
                c.append(f"{decl} {{ return JexBindingWrapperSetText(h, {F}{fields[i]}, value); }}")
            else:
                c.append(f"{decl} {{ return JexBindingWrapperSetMember(h, {F}{fields[i]}, {arg}); }}")
        for decl, i, ret, arg in self.setter_items_value(t, True):
            if ret == "cstr":
                c.append(f"{decl} {{ return JexBindingSetText(h, {F}{fields[i]}, value); }}")
            elif ret is None:
                c.append(f"{decl} {{ JexBindingSetMember(h, {F}{fields[i]}, {arg}); }}")
            else:
                c.append(f"{decl} {{ return JexBindingSetMember(h, {F}{fields[i]}, {arg}); }}")
        if self.s.getters:
            for decl, i, ret in self.getter_decls(t):
                c.append(f"{decl} {{ return JexBindingWrapperGetMember<{ret}>(h, {F}{fields[i]}); }}")
        for _, body in self.choice_ctors(t) + self.cstr_aliases(t):
            c.append(body)
        self.value_descriptors(t)
        c.append("")

    # -- descriptors ---------------------------------------------------------------
    def value_descriptors(self, t):
        c = self.c
        T, C = self.levels(t)
        D = f"{T}_"
        parts = self.element_particles(t, t.content, D)
        if t.wildcard:
            c.append(self.particle(f"{D}Wildcard_", "ANY", 0, None,
                                   ("&JexBindingNewStrings", "&JexBindingFreeStrings", "&JexBindingPushString")))
            parts.append(f"{D}Wildcard_")
        self.group_cell(D, "SEQUENCE", f"&NewRecordHandle_<&{C}ConstructDefault>",
                        f"&ParticleSet_<&{self.desc_content(t)}, {D}Particles_>", parts,
                        take_thunk=f"&ParticleTake_<&{self.desc_content(t)}, {D}Particles_>")
        if t.particles:
            c.append(f"const JexXsdParticle* const* {T}Particles(JexSizeT* count) {{\n"
                     f"  if (count != nullptr) *count = {len(parts)}u;\n  return {D}Particles_;\n}}")
        c.append(self.particle(f"{D}ContentParticle_", "GROUP", 1, 1, self.handle_thunks(), group=f"&{D}GroupCell_"))
        base, set_thunk = "nullptr", f"&WrapperSet_<&{self.desc_type(t)}, &{D}ContentParticle_>"
        if t.extends is not None:
            # The base type's children are matched first, through the base
            # particle; the set thunk stores the base value (member 1) or the
            # content of the added members (member 0).
            c.append(f"static const JexXsdTypeRef* const {D}BaseRef_ = &{t.extends.name}TypeRef;")
            c.append(self.particle(f"{D}BaseParticle_", "TYPEREF", 1, 1, self.handle_thunks(), typeref=f"&{D}BaseRef_"))
            c.append(f"static bool {D}Set_(void* value, const void* child, const JexXsdParticle* particle) {{")
            c.append(f"  uint32_t index = particle == &{D}ContentParticle_ ? 0u : particle == &{D}BaseParticle_ ? 1u : 2u;")
            c.append(f"  return index < 2u && JexBindingSet(&{self.desc_type(t)}, (JexSharedPtr*)value, index, child) != nullptr;\n}}")
            base, set_thunk = f"&{D}BaseParticle_", f"&{D}Set_"
        c.append(f'static const JexXsdComplexType {D}Type_ = {{"{T}", {self.ns()}, &NewRecordHandle_<&{T}ConstructDefault>, '
                 f"&JexBindingFreeHandle, {set_thunk}, nullptr, nullptr, "
                 f"{base}, &{D}ContentParticle_}};")
        c.append(f"const JexXsdTypeRef {T}TypeRef = {{JEX_XSDTYPEREF_COMPLEX, nullptr, &{D}Type_}};")
