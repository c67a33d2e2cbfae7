"""Choice content: a type declared `type NAME content=choice` has no content
record. Its element record holds a vector of item handles, one item per
occurrence of the choice, and the attributes handle. An item record holds a
32-bit kind (0 none, then 1, 2, ... for the alternatives in table order, the
wildcard last) and one storage area shared by the alternatives.

Alternatives are `elem` members occurring once, of a complex or extern type
(held as a handle) or of type string (held as a JexString); the wildcard
alternative keeps an unknown element as its raw XML text. The operations are
the runtime's (JEX_BINDING_DEFINE_CHOICE over the alternatives' table).
"""

from schema import declare, macro


class ChoiceMixin:
    # -- names ------------------------------------------------------------------
    def item(self, t):
        return t.name if t.nested else f"{t.name}{t.item_suffix or self.s.item_suffix}"

    def alternatives(self, t):
        """(kind number, member or None for the wildcard, capitalised name, is handle)."""
        out = [(m.kind_number, m, m.cap, m.cat != "string") for m in t.content]
        # handle is "vector" for a repeated alternative (a vector of handles)
        out = [(k, m, cap, "vector" if m.repeated else handle) for k, m, cap, handle in out]
        if t.wildcard:
            out.append((t.wildcard_kind, None, "Unparsed", False))
        return out

    def value_type(self, handle):
        return {"vector": "JexVector<JexSharedPtr>", True: "JexSharedPtr", False: "JexString"}[handle]

    def kind_macro(self, t, cap):
        if self.s.kind_style == "kind":
            return f"{macro(self.item(t))}KIND_{cap}"
        return f"{macro(self.item(t))}_{cap.upper()}"

    # -- header -----------------------------------------------------------------
    def choice_records_header(self, t):
        h = self.h
        I = self.item(t)
        if not t.nested:
            h.append(f"struct {t.name}Element {{\n  JexVector<JexSharedPtr> items;  // {I} handles, document order")
            h.append("  JexSharedPtr attributes;\n  JexAllocator* allocator;\n};")
        h.append(f"// One occurrence of the choice: kind {self.kind_macro(t, 'None')} holds nothing.")
        h.append(f"struct {I}Record {{\n  uint32_t kind;\n  union {{")
        for _, m, cap, handle in self.alternatives(t):
            h.append(f"    {self.value_type(handle)} {m.name if m else 'unparsed'};")
        h.append("  };\n  JexAllocator* allocator;\n};")
        h.append(f"#define {self.kind_macro(t, 'None')} 0u")
        for n, _, cap, _ in self.alternatives(t):
            h.append(f"#define {self.kind_macro(t, cap)} {n}u")
        h.append("")
        if not t.nested:
            self.members_struct(t, "attrs", t.attrs, "text")

    def choice_ops_header(self, t):
        h = self.h
        T, I = t.name, self.item(t)
        A = self.rec(t, "attrs")
        V = "JexVector<JexSharedPtr>"
        if not t.nested:
            h.append(f"// {T}")
            h += declare("HANDLE", T)
            h.append(f"{T}* {T}Construct({T}* h, JexAllocator* allocator);")
            h.append(f"// As Construct, the item vector a copy of items (the items shared).")
            h.append(f"{T}* {T}ConstructWithItems({T}* h, const {V}* items, JexAllocator* allocator);")
            h.append(f"{V}* {T}SetItems({T}* h, const {V}* items);")
            h.append(f"JexSharedPtr* {T}SetAttributes({T}* h, const JexSharedPtr* attributes);")
            items = self.setter_items(t.attrs, ("text",))
            h += self.setter_decls(T, T, items)
            h.append(f"bool {T}WriteAttributes(const JexSharedPtr* attributes, JexString* output);")
            for form, cstr in self.ctor_forms(t.ctor_of["attrs"]):
                h.append(f"{T}* {T}Construct{form}({T}* h, {self.ctor_params(t.ctor_of['attrs'], cstr)}, JexAllocator* allocator);")
            h += declare("RECORD", A)
            ms = t.ctor_of["attrs"]
            for form, cstr in self.ctor_forms(ms):
                h.append(f"JexSharedPtr* {A}Construct{form}(JexSharedPtr* h, {self.ctor_params(ms, cstr)}, JexAllocator* allocator);")
            h += self.setter_decls(A, "JexSharedPtr", items)
            h.append("")
        whole = "a choice within a sequence" if t.nested else T
        h.append(f"// {I}: one alternative of {whole}. Setters build the new alternative, then")
        h.append(f"// release the one held; a text that cannot be built leaves the item as it")
        h.append(f'// was and gives null. KindToString gives "Unknown enum" for none and unknown')
        h.append(f"// kinds; WriteElement writes the alternative under its own name.")
        h += declare("HANDLE", I)
        h.append(f"{I}* {I}Construct({I}* h, JexAllocator* allocator);  // kind none")
        h += self.default_ctor_decls([(I, I)] if t.nested else [(T, T), (A, "JexSharedPtr"), (I, I)])
        if t.nested:
            h.append(f"// Writes the alternative held in place (the name is not used), as a member.")
            h.append(f"bool {I}ContentWrite(const {I}* h, JEX_BINDING_WRITER_PARAMS);")
        for _, m, cap, handle in self.alternatives(t):
            if handle:
                h.append(f"{I}* {I}Construct{cap}({I}* h, const {self.value_type(handle)}* value, JexAllocator* allocator);")
            else:
                h.append(f"{I}* {I}Construct{cap}CStr({I}* h, const char* value, JexAllocator* allocator);")
                h.append(f"{I}* {I}Construct{cap}({I}* h, const JexString* value, JexAllocator* allocator);")
        h.append(f"uint32_t {I}GetKind(const {I}* h);")
        for _, m, cap, handle in self.alternatives(t):
            if handle:
                V = self.value_type(handle)
                h.append(f"{V}* {I}Set{cap}({I}* h, const {V}* value);")
            else:
                h.append(f"JexString* {I}Set{cap}CStr({I}* h, const char* value);")
                h.append(f"JexString* {I}Set{cap}({I}* h, const JexString* value);")
        h.append(f"const char* {I}KindToString(uint32_t kind);")
        h.append(f"JexSharedPtr* {I}SharedPtrConstruct({I}* h, {I}Record* record, JexAllocator* allocator);")
        h += self.scheme_aliases(t)[0]
        h.append("")

    # -- source -----------------------------------------------------------------
    def choice_source(self, t):
        c = self.c
        T, I = t.name, self.item(t)
        A, IR = self.rec(t, "attrs"), f"{I}Record"
        DA = self.desc(t, "attrs")
        D = f"{T}_"
        if not t.nested:
            self.record_table(t, "attrs", A, t.attrs, "text")
        c.append(f"static const JexBindingMember {D}Alternatives[] = {{")
        for k, m, cap, handle in self.alternatives(t):
            # A numbered choice carries each alternative's kind in its row.
            value = str(k) if getattr(t, "numbered", False) else "0"
            if m is None:
                c.append(f'  {{offsetof({IR}, unparsed), JEX_BINDING_UNPARSED_TEXT, 0, 0, "unparsed", "", {value}, nullptr, nullptr, nullptr, nullptr}},')
            else:
                c.append(self.member_row(IR, m, True, value=value))
        c.append("};")
        n = len(self.alternatives(t))
        owner = ("nullptr", "nullptr") if t.nested else (f"&{T}Deleter", f"&{DA}")
        c.append(f"static const JexBindingChoice {D} = {{sizeof({IR}), {n}u, {D}Alternatives, offsetof({IR}, allocator), "
                 f"&{I}Deleter, {owner[0]}, &{I}SharedPtrClone, &{I}WriteElement, {owner[1]}, {self.record_ns(t)}}};")
        if t.nested:
            c.append(f"JEX_BINDING_DEFINE_ITEM({I}, {IR}, {D})")
            c.append(f"bool {I}ContentWrite(const {I}* h, JEX_BINDING_WRITER_PARAMS) {{ "
                     f"return {I}WriteElement(h, name, prefix, ns, nsContext, shortNames, output); }}")
            self.item_source(t, I, D)
            self.default_ctor_defs([(I, I)])
            self.c += self.scheme_aliases(t)[1]
            self.choice_descriptors(t)
            c.append("")
            return
        c.append(self.field_tables(DA, choice=f"&{D}"))
        c.append(f"JEX_BINDING_DEFINE_CHOICE({T}, {I}, {IR}, {D})")
        c.append(f"JEX_BINDING_DEFINE_RECORD({A}, {DA})")
        self.record_ctors(t, A, "JexSharedPtr", DA, t.ctor_of["attrs"])
        # The value constructors of the choice type: its attribute record
        # built from the values, no items.
        for form, cstr in self.ctor_forms(t.ctor_of["attrs"]):
            args = ", ".join(m.name for m in t.ctor_of["attrs"])
            c.append(f"{T}* {T}Construct{form}({T}* h, {self.ctor_params(t.ctor_of['attrs'], cstr)}, JexAllocator* allocator) {{")
            c.append("  JexSharedPtr attrs;")
            c.append(f"  if ({A}Construct{form}(&attrs, {args}, allocator) == nullptr) return nullptr;")
            c.append(f"  {T}* made = JexBindingChoiceNew(&{D}, h, allocator, nullptr);")
            c.append("  if (made != nullptr && JexBindingChoiceSetAttributes(h, &attrs) == nullptr) {")
            c.append("    JexSharedPtrDestruct(h);")
            c.append("    made = nullptr;")
            c.append("  }")
            c.append("  JexSharedPtrDestruct(&attrs);")
            c.append("  return made;\n}")
        items = self.indexed(self.setter_items(t.attrs, ("text",)), "text")
        self.setters(T, T, items, lambda f, a, cs: f"JexBindingChoiceSet{'Text' if cs else 'Member'}(h, {DA}Field::{f}, {a})")
        self.setters(A, "JexSharedPtr", items, lambda f, a, cs: f"JexBindingSet{'Text' if cs else 'Member'}(h, {DA}Field::{f}, {a})")
        self.item_source(t, I, D)
        self.default_ctor_defs([(T, T), (A, "JexSharedPtr"), (I, I)])
        self.c += self.scheme_aliases(t)[1]
        self.choice_descriptors(t)
        c.append("")

    def item_source(self, t, I, D):
        """The item's constructors and setters, one per alternative."""
        c = self.c
        for k, m, cap, handle in self.alternatives(t):
            if handle:
                V = self.value_type(handle)
                c.append(f"{I}* {I}Construct{cap}({I}* h, const {V}* value, JexAllocator* allocator) {{ "
                         f"return JexBindingItemNew(&{D}, h, allocator, {k}, value, JEX_BINDING_CSTR); }}")
                c.append(f"{V}* {I}Set{cap}({I}* h, const {V}* value) {{ "
                         f"return ({V}*)JexBindingItemSet(&{D}, h, {k}, value, JEX_BINDING_CSTR); }}")
                continue
            for form, param, flag in (("CStr", "const char*", "JEX_BINDING_CSTR"), ("", "const JexString*", "JEX_BINDING_JEXSTRING")):
                c.append(f"{I}* {I}Construct{cap}{form}({I}* h, {param} value, JexAllocator* allocator) {{ "
                         f"return JexBindingItemNew(&{D}, h, allocator, {k}, value, {flag}); }}")
                c.append(f"JexString* {I}Set{cap}{form}({I}* h, {param} value) {{ "
                         f"return (JexString*)JexBindingItemSet(&{D}, h, {k}, value, {flag}); }}")

    # -- descriptors ----------------------------------------------------------------
    def choice_descriptors(self, t):
        c = self.c
        T, I = t.name, self.item(t)
        D = f"{T}_"
        if not t.nested:
            self.attribute_descriptors(t, D)
        parts = self.element_particles(t, t.content, D, choice=True)
        if t.wildcard:
            c.append(self.particle(f"{D}Wildcard_", "ANY", 1, 1, ("&JexBindingNewString", "&JexBindingFreeString", "&JexBindingAssignString")))
            parts.append(f"{D}Wildcard_")
        self.group_cell(D, "CHOICE", f"&NewRecordHandle_<&{I}Construct>", f"&ItemSet_<&{D}, {D}Particles_>", parts, I,
                        take_thunk=f"&ItemTake_<&{D}, {D}Particles_>")
        if t.nested:
            return
        c.append(self.particle(f"{D}ContentParticle_", "GROUP", t.choice_min, t.choice_max,
                               ("&JexBindingNewHandles", "&JexBindingFreeHandles", "&JexBindingPushHandle"), group=f"&{D}GroupCell_"))
        self.complex_type(t, f"&NewChoice_<&{D}>", "&JexBindingChoiceTypeSet")
