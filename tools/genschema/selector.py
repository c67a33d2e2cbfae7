"""Emitter of a selector choice (schema option scheme=selector).

A type T whose value holds exactly one element chosen from a table of
alternatives under fixed selector values (the SOAP Body): T is a handle to
its record {C0 handle, allocator}; the C0 handle leads to the choice record
{selector, element handle, allocator} (JexXsdSelectorHandleRecord). The work
is done by the runtime (jex/xml/jexxsdhandle.h); the output holds the
alternatives' table, the parser descriptors and one line per named function.

    schema NAME prefix=T scheme=selector output=STEM ns_macro=MACRO header=H [title=...]
    service NAME prefix=P [ns_macro=M header=H] [ns_check=yes] [bound=no]
    alt VALUE ELEMENT SERVICE [type=TYPE] [ctor=yes]

An alternative's type is its service's prefix followed by the element name
with a capital first letter, unless type= names it. Its name part Alt is the
element name with a capital first letter, or the type name when another
alternative has the same element name. Rows of a service with bound=no take
part in the naming but are emitted only once that service is bound.
"""
import collections

from jexgen import cpp, table

GENERATOR = "tools/genschema/generate.py"
W = "const char* name, const char* prefix, const char* ns, const char* nsContext, int option, JexString* output"


def cap(name):
    return name[0].upper() + name[1:]


class Service:
    def __init__(self, r):
        self.name = r.arg(0, "a service name")
        self.prefix = r.option("prefix")
        self.ns_macro = r.option("ns_macro")
        self.header = r.option("header")
        self.ns_check = r.option("ns_check", "no") == "yes"
        self.bound = r.option("bound", "yes") == "yes"
        if self.bound and not (self.ns_macro and self.header):
            raise table.TableError(f"{r.where}: a bound service needs ns_macro and header")


class Alt:
    def __init__(self, r, services):
        self.value = int(r.arg(0, "a selector value"))
        self.element = r.arg(1, "an element name")
        sname = r.arg(2, "a service")
        if sname not in services:
            raise table.TableError(f"{r.where}: unknown service {sname}")
        self.service = services[sname]
        self.type = r.option("type", self.service.prefix + cap(self.element))
        self.ctor = r.option("ctor", "no") == "yes"
        self.where = r.where


class SelectorTable:
    def __init__(self, path):
        self.services = {}
        self.alts = []
        for r in table.read(path):
            if r.kind == "schema":
                self.prefix = r.option("prefix")
                self.stem = r.option("output")
                self.ns_macro = r.option("ns_macro")
                self.header = r.option("header")
                self.title = r.option("title", r.arg(0, "a name"))
            elif r.kind == "service":
                s = Service(r)
                self.services[s.name] = s
            elif r.kind == "alt":
                self.alts.append(Alt(r, self.services))
            else:
                raise table.TableError(f"{r.where}: unknown record kind {r.kind}")
        values = [a.value for a in self.alts]
        if values != sorted(values) or len(set(values)) != len(values):
            raise table.TableError(f"{path}: selector values must ascend without repeats")
        count = collections.Counter(a.element for a in self.alts)
        for a in self.alts:
            a.name = a.type if count[a.element] > 1 else cap(a.element)
        self.bound = [a for a in self.alts if a.service.bound]


def generate(path, rel):
    t = SelectorTable(path)
    T = t.prefix
    C0 = T + "C0"
    h, c = [], []
    guard = cpp.guard(t.stem + "_gen.h")
    h.append(cpp.banner(GENERATOR, rel))
    h.append(f"// {t.title}: the choice of one element among the alternatives below,")
    h.append("// held through copy-on-write handles (jex/xml/jexxsdhandle.h).")
    h.append(f"#ifndef {guard}\n#define {guard}\n")
    h.append('#include "jex/xml/jexxsdhandle.h"\n')
    h.append("// The services whose elements the alternatives are, by type prefix:")
    for s in t.services.values():
        state = "" if s.bound else " (not bound yet)"
        h.append(f"//   {s.prefix}: {s.name}{state}")
    h.append("")
    h.append("struct JexXsdParticle;\nstruct JexXsdTypeRef;\n")
    h.append(f"typedef JexXsdHandle {T};")
    h.append(f"typedef JexXsdSelectorHandleRecord {C0};  // {{selector, element, allocator}}")
    h.append(f"typedef struct {T}Record {{\n  JexXsdHandle c0;\n  JexAllocator* allocator;\n}} {T}Record;\n")
    h.append("// Selector values of the alternatives bound so far.")
    for a in t.bound:
        h.append(f"#define JEX_{T[3:].upper()}_{a.name.upper()} {a.value}u")
    h.append("")
    decls = [
        f"{T}* {T}ConstructDefault({T}* h, JexAllocator* allocator)",
        f"{T}* {T}ConstructCopy({T}* h, const {T}* other)",
        f"void {T}Destruct({T}* h)",
        f"bool {T}MakeUnique({T}* h)",
        f"{T}* {T}Clone({T}* h, const {T}* other)",
        f"bool {T}Write(const {T}* h, {W})",
        f"bool {T}ElementEncode(const {T}* h, {W})",
        f"bool {T}SetMember(void* value, const void* child, const struct JexXsdParticle* particle)",
        f"JexXsdHandle* {T}Get({T}* h, uint32_t selector)",
        f"const JexXsdHandle* {T}GetConst(const {T}* h, uint32_t selector)",
        f"uint32_t {T}GetSelector(const {T}* h)",
        f"JexXsdHandle* {C0}ConstructDefault(JexXsdHandle* h, JexAllocator* allocator)",
        f"JexXsdHandle* {C0}Construct(JexXsdHandle* h, uint32_t selector, const JexXsdHandle* element, JexAllocator* allocator)",
        f"JexXsdHandle* {C0}HandleConstruct(JexXsdHandle* h, {C0}* record, JexAllocator* allocator)",
        f"void {C0}HandleDeleter(void* record, JexAllocator* allocator)",
        f"bool {C0}HandleMakeUnique(JexXsdHandle* h)",
        f"{C0}* {C0}ConstructCopy({C0}* record, const {C0}* other)",
        f"void {C0}Destruct({C0}* record)",
        f"JexXsdHandle* {C0}Clone(JexXsdHandle* h, const JexXsdHandle* other)",
        f"JexXsdHandle* {C0}Set(JexXsdHandle* h, uint32_t selector, const JexXsdHandle* element)",
        f"bool {C0}Encode(const JexXsdHandle* h, {W})",
        f"bool {C0}SetMember(void* value, const void* child, const struct JexXsdParticle* particle)",
    ]
    per = []
    for a in t.bound:
        if a.ctor:
            per.append((f"JexXsdHandle* {C0}Construct{a.name}(JexXsdHandle* h, const JexXsdHandle* element, "
                        f"JexAllocator* allocator)", f"return {C0}Construct(h, {a.value}u, element, allocator);"))
        per.append((f"JexXsdHandle* {C0}Set{a.name}(JexXsdHandle* h, const JexXsdHandle* element)",
                    f"return {C0}Set(h, {a.value}u, element);"))
        per.append((f"JexXsdHandle* {T}Get{a.name}({T}* h)", f"return {T}Get(h, {a.value}u);"))
        per.append((f"const JexXsdHandle* {T}Get{a.name}Const(const {T}* h)", f"return {T}GetConst(h, {a.value}u);"))
    for d in decls:
        h.append(d + ";")
    h.append("// Per alternative.")
    for d, _ in per:
        h.append(d + ";")
    h.append(f"extern const JexXsdTypeRef {T}TypeRef;")
    h.append(f"\n#endif  // {guard}\n")

    c.append(cpp.banner(GENERATOR, rel))
    c.append(f'#include "{t.stem}_gen.h"\n')
    c.append("#include <stddef.h>\n")
    headers = []
    for s in [t.header] + [a.service.header for a in t.bound]:
        if s and s not in headers:
            headers.append(s)
    for s in headers:
        c.append(f'#include "{s}"')
    c.append('#include "jex/xml/jexbinding_impl.h"\n')
    c.append(f"static const JexXsdSelectorAlternative {T}Alternatives_[] = {{")
    for a in t.bound:
        c.append(f'  {{{a.value}u, "{a.element}", {a.service.ns_macro}, &{a.type}Write, &{a.type}Clone}},')
    c.append("};")
    c.append(f"static const JexXsdSelectorChoice {T}Choice_ = {{{len(t.bound)}u, {T}Alternatives_}};\n")
    # The Body record: one member, the C0 handle, built empty with a new record.
    c.append(f"static const JexBindingMember {T}Members_[] = {{")
    c.append(f'  {{offsetof({T}Record, c0), JEX_BINDING_ELEMENT, 0, 0, "", "", 0, &{C0}Clone, &{C0}Encode, nullptr, '
             f"&{C0}ConstructDefault}},")
    c.append("};")
    c.append(f"static void {T}Deleter_(void* record, JexAllocator* allocator);")
    c.append(f"static const JexBindingRecord {T}Record_ = {{sizeof({T}Record), 1u, {T}Members_, -1, "
             f"offsetof({T}Record, allocator), {t.ns_macro}, &{T}Deleter_, 0u, nullptr, 0x1u, 0x1u, 0x0u}};")
    c.append(f"static void {T}Deleter_(void* record, JexAllocator* allocator) {{ JexBindingRecordDelete(&{T}Record_, record, allocator); }}\n")
    defs = [
        (decls[0], f"return JexBindingRecordNew(&{T}Record_, h, allocator, nullptr, JEX_BINDING_CSTR, false);"),
        (decls[1], "return JexSharedPtrConstructCopy(h, other);"),
        (decls[2], "JexSharedPtrDestruct(h);"),
        (decls[3], f"return JexBindingRecordMakeUnique(&{T}Record_, h);"),
        (decls[4], f"return JexBindingRecordClone(&{T}Record_, h, other);"),
        (decls[5], f"return h->object != nullptr &&\n         JexBindingWrapperWrite(&{C0}Encode, h, name, prefix, ns, nsContext, option, output);"),
        (decls[6], f"return {T}Write(h, name, prefix, ns, nsContext, option, output);"),
        (decls[7], f"return particle == &{T}ContentParticle_ && JexBindingSet(&{T}Record_, (JexSharedPtr*)value, 0, child) != nullptr;"),
        # Handing out the element for change: the Body record is made
        # private first, then its C0, so that no other holder sees the change.
        (decls[8], f"if (!{T}MakeUnique(h)) return nullptr;\n  return JexXsdSelectorHandleGet(&(({T}Record*)h->object)->c0, selector);"),
        (decls[9], f"if (h == nullptr || h->object == nullptr) return nullptr;\n  return JexXsdSelectorHandleGetConst(&((const {T}Record*)h->object)->c0, selector);"),
        (decls[10], f"if (h == nullptr || h->object == nullptr) return 0;\n  return JexXsdSelectorHandleGetSelector(&((const {T}Record*)h->object)->c0);"),
        (decls[11], "return JexXsdSelectorHandleConstructDefault(h, allocator);"),
        (decls[12], "return JexXsdSelectorHandleConstructWith(h, selector, element, allocator);"),
        (decls[13], "return JexXsdSelectorHandleConstruct(h, record, allocator);"),
        (decls[14], "JexXsdSelectorHandleDeleter(record, allocator);"),
        (decls[15], "return JexXsdSelectorHandleMakeUnique(h);"),
        (decls[16], "return JexXsdSelectorRecordCopy(record, other);"),
        (decls[17], "JexXsdSelectorRecordDestruct(record);"),
        (decls[18], f"return JexXsdSelectorHandleClone(&{T}Choice_, h, other);"),
        (decls[19], "return JexXsdSelectorHandleSet(h, selector, element);"),
        (decls[20], f"(void)name, (void)prefix, (void)ns;\n  return JexXsdSelectorHandleWrite(&{T}Choice_, h, nsContext, option, output);"),
        (decls[21], f"return JexXsdSelectorHandleParticleSet(&{T}Choice_, {T}Particles_, value, child, particle);"),
    ]
    # Descriptors: one element particle per alternative, in value order.
    names = []
    for a in t.bound:
        E = f"{T}Alt{a.value}_"
        check = 1 if a.service.ns_check else 0
        c.append(f'static const JexXsdElement {E}Element_ = {{"{a.element}", JexXsdHashNameConst("{a.element}"), '
                 f'{a.service.ns_macro}, {check}, "", 0, &{a.type}TypeRef}};')
        c.append(f"static const JexXsdParticle {E} = {{JEX_XSDPARTICLE_ELEMENT, {a.service.ns_macro}, 1, 1, 0, "
                 f"&JexBindingNewHandle, &JexBindingFreeHandle, &JexBindingAssignHandle, &{E}Element_, nullptr, "
                 f"nullptr, nullptr, nullptr, nullptr}};")
        names.append("&" + E)
    c.append(f"static const JexXsdParticle* const {T}Particles_[] = {{{', '.join(names) or 'nullptr'}}};")
    c.append(f"static const JexXsdGroup {T}Group_ = {{JEX_XSDGROUP_CHOICE, &NewRecordHandle_<&{C0}ConstructDefault>, "
             f"&JexBindingFreeHandle, &{C0}SetMember, {len(names)}u, {T}Particles_, 0, nullptr}};")
    c.append(f"static const JexXsdGroup* const {T}GroupCell_ = &{T}Group_;")
    c.append(f"static const JexXsdParticle {T}ContentParticle_ = {{JEX_XSDPARTICLE_GROUP, {t.ns_macro}, 1, 1, 0, "
             f"&JexBindingNewHandle, &JexBindingFreeHandle, &JexBindingAssignHandle, nullptr, nullptr, nullptr, "
             f"nullptr, &{T}GroupCell_, nullptr}};")
    c.append(f'static const JexXsdComplexType {T}Type_ = {{"{T}", {t.ns_macro}, &NewRecordHandle_<&{T}ConstructDefault>, '
             f"&JexBindingFreeHandle, &{T}SetMember, nullptr, nullptr, nullptr, &{T}ContentParticle_}};")
    c.append(f"const JexXsdTypeRef {T}TypeRef = {{JEX_XSDTYPEREF_COMPLEX, nullptr, &{T}Type_}};\n")
    for d, body in defs + per:
        c.append(f"{d} {{\n  {body}\n}}")
    return {t.stem + "_gen.h": "\n".join(h), t.stem + "_gen.cpp": "\n".join(c) + "\n"}
