"""Choice content: a type declared `type NAME content=choice` has no content
record. Its element record holds a vector of item handles, one item per
occurrence of the choice, and the attributes handle. An item record holds a
32-bit kind (0 none, then 1, 2, ... for the alternatives in table order, the
wildcard last) and one storage area shared by the alternatives.

Alternatives are `elem` members occurring once, of a complex or extern type
(held as a handle) or of type string (held as a JexString); the wildcard
alternative keeps an unknown element as its raw XML text.
"""

WRITER_ARGS = ("const char* name, const char* prefix, const char* ns, const char* nsContext, "
               "int shortNames, JexString* output")


def macro(name):
    return "JEX_" + name[3:].upper() if name.startswith("Jex") else name.upper()


class ChoiceMixin:
    # -- names ------------------------------------------------------------------
    def item(self, t):
        return f"{t.name}Item"

    def alternatives(self, t):
        """(kind number, member or None for the wildcard, capitalised name, is handle)."""
        out = [(m.kind_number, m, m.cap, m.cat != "string") for m in t.content]
        if t.wildcard:
            out.append((t.wildcard_kind, None, "Unparsed", False))
        return out

    def kind_macro(self, t, cap):
        return f"{macro(self.item(t))}_{cap.upper()}"

    # -- header -----------------------------------------------------------------
    def choice_records_header(self, t):
        h = self.h
        I = self.item(t)
        h.append(f"struct {t.name}Element {{\n  JexVector<JexSharedPtr> items;  // {I} handles, document order")
        h.append("  JexSharedPtr attributes;\n  JexAllocator* allocator;\n};")
        h.append(f"// One occurrence of the choice: kind {self.kind_macro(t, 'None')} holds nothing.")
        h.append(f"struct {I}Record {{\n  uint32_t kind;\n  union {{")
        for _, m, cap, handle in self.alternatives(t):
            h.append(f"    {'JexSharedPtr' if handle else 'JexString'} {m.name if m else 'unparsed'};")
        h.append("  };\n  JexAllocator* allocator;\n};")
        h.append(f"#define {self.kind_macro(t, 'None')} 0u")
        for n, _, cap, _ in self.alternatives(t):
            h.append(f"#define {self.kind_macro(t, cap)} {n}u")
        h.append("")
        self.members_struct(t, "attrs", t.attrs, "text")

    def choice_ops_header(self, t):
        h = self.h
        T, I = t.name, self.item(t)
        A = self.rec(t, "attrs")
        V = "JexVector<JexSharedPtr>"
        h.append(f"// {T}")
        h.append(f"{T}* {T}Construct({T}* h, JexAllocator* allocator);")
        h.append(f"// As Construct, the item vector a copy of items (the items shared).")
        h.append(f"{T}* {T}ConstructWithItems({T}* h, const {V}* items, JexAllocator* allocator);")
        h.append(f"{T}* {T}ConstructCopy({T}* h, const {T}* other);")
        h.append(f"{T}* {T}Assign({T}* h, const {T}* other);")
        h.append(f"void {T}Destruct({T}* h);")
        h.append(f"bool {T}Equal(const {T}* a, const {T}* b);")
        h.append(f"{T}* {T}SharedPtrClone({T}* h, const {T}* other);")
        h.append(f"bool {T}MakeUnique({T}* h);")
        h.append(f"JexAllocator* {T}GetAllocator(const {T}* h);")
        h.append(f"void {T}Deleter(void* record, JexAllocator* allocator);")
        h.append(f"{V}* {T}SetItems({T}* h, const {V}* items);")
        h.append(f"JexSharedPtr* {T}SetAttributes({T}* h, const JexSharedPtr* attributes);")
        h += self.setter_decls(t, T, t.attrs, T)
        h.append(f"JexString* {T}SetUnparsedCStr({T}* h, const char* value);")
        h.append(f"JexString* {T}SetUnparsed({T}* h, const JexString* value);")
        h.append(f"bool {T}WriteElement(const {T}* h, {WRITER_ARGS});")
        h.append(f"bool {T}WriteAttributes(const JexSharedPtr* attributes, JexString* output);")
        h.append(f"JexSharedPtr* {A}Construct(JexSharedPtr* h, JexAllocator* allocator);")
        if t.ctor_of["attrs"]:
            ms = t.ctor_of["attrs"]
            h.append(f"JexSharedPtr* {A}ConstructCStr(JexSharedPtr* h, {self.ctor_params(ms, True)}, JexAllocator* allocator);")
        self.common_handle_decls(t, A, A, record_copy=True)
        h += self.setter_decls(t, A, t.attrs, "JexSharedPtr")
        h.append(f"JexString* {A}SetUnparsedCStr(JexSharedPtr* h, const char* value);")
        h.append(f"JexString* {A}SetUnparsed(JexSharedPtr* h, const JexString* value);")
        self.vector_decls(T)
        h.append("")
        h.append(f"// {I}: one alternative of {T}")
        h.append(f"{I}* {I}Construct({I}* h, JexAllocator* allocator);  // kind none")
        for _, m, cap, handle in self.alternatives(t):
            if handle:
                h.append(f"{I}* {I}Construct{cap}({I}* h, const JexSharedPtr* value, JexAllocator* allocator);")
            else:
                h.append(f"{I}* {I}Construct{cap}CStr({I}* h, const char* value, JexAllocator* allocator);")
                h.append(f"{I}* {I}Construct{cap}({I}* h, const JexString* value, JexAllocator* allocator);")
        h.append(f"uint32_t {I}GetKind(const {I}* h);")
        h.append(f"// Setters release the alternative held, then store the new one; a text that")
        h.append(f"// cannot be built leaves the item at kind none and gives null.")
        for _, m, cap, handle in self.alternatives(t):
            if handle:
                h.append(f"JexSharedPtr* {I}Set{cap}({I}* h, const JexSharedPtr* value);")
            else:
                h.append(f"JexString* {I}Set{cap}CStr({I}* h, const char* value);")
                h.append(f"JexString* {I}Set{cap}({I}* h, const JexString* value);")
        h.append(f'const char* {I}KindToString(uint32_t kind);  // "Unknown enum" for none and unknown kinds')
        h.append(f"{I}* {I}ConstructCopy({I}* h, const {I}* other);")
        h.append(f"{I}* {I}Assign({I}* h, const {I}* other);")
        h.append(f"void {I}Destruct({I}* h);")
        h.append(f"bool {I}Equal(const {I}* a, const {I}* b);")
        h.append(f"bool {I}MakeUnique({I}* h);")
        h.append(f"JexSharedPtr* {I}SharedPtrConstruct({I}* h, {I}Record* record, JexAllocator* allocator);")
        h.append(f"{I}* {I}SharedPtrClone({I}* h, const {I}* other);")
        h.append(f"JexAllocator* {I}GetAllocator(const {I}* h);")
        h.append(f"void {I}Deleter(void* record, JexAllocator* allocator);")
        h.append(f"// Writes the alternative (the element name, prefix and namespace are not used).")
        h.append(f"bool {I}WriteElement(const {I}* h, {WRITER_ARGS});")
        self.vector_decls(I)
        h.append("")

    # -- source -----------------------------------------------------------------
    def choice_source(self, t):
        c = self.c
        T, I = t.name, self.item(t)
        E, A = f"{T}Element", self.rec(t, "attrs")
        IR = f"{I}Record"
        alts = self.alternatives(t)
        ns = self.ns()

        # attribute record (as for every type)
        self.destruct_members(A, t.attrs, "unparsed", t.attrs_unparsed_bit, False)
        self.copy_members(A, t.attrs, "unparsed", t.attrs_unparsed_bit, False, False)
        self.copy_members(A, t.attrs, "unparsed", t.attrs_unparsed_bit, False, True)
        self.record_construct(t, A, t.attrs, t.ctor_of["attrs"], False)
        self.handle_ops(t, A, A, False)
        self.setters(t, A, A, t.attrs, False, "JexSharedPtr")
        c.append(f"JexString* {A}SetUnparsed(JexSharedPtr* h, const JexString* value) {{")
        c.append(f"  if (value == nullptr || !{A}MakeUnique(h)) return nullptr;\n  {A}* r = ({A}*)h->object;")
        c.append(f"  return Store_(&r->unparsed, &r->presence, (1u << {t.attrs_unparsed_bit}), value);\n}}")
        c.append(f"JexString* {A}SetUnparsedCStr(JexSharedPtr* h, const char* value) {{")
        c.append(f"  if (value == nullptr || {A}GetAllocator(h) == nullptr) return nullptr;")
        c.append(f"  JexString text;\n  if (JexStringConstructCStr(&text, value, {A}GetAllocator(h)) == nullptr) return nullptr;")
        c.append(f"  JexString* result = {A}SetUnparsed(h, &text);\n  JexStringDestruct(&text);\n  return result;\n}}\n")
        self.attribute_writer(t)

        # item record
        c.append(f"static void {IR}Release_({IR}* r) {{\n  switch (r->kind) {{")
        for n, m, cap, handle in alts:
            field = m.name if m else "unparsed"
            fn = "JexSharedPtrDestruct" if handle else "JexStringDestruct"
            c.append(f"    case {n}u:\n      {fn}(&r->{field});\n      break;")
        c.append("    default:\n      break;\n  }\n  r->kind = 0;\n}")
        c.append(f"void {I}Deleter(void* record, JexAllocator* allocator) {{")
        c.append(f"  {IR}Release_(({IR}*)record);\n  JexAllocatorDeallocate(allocator, record, sizeof({IR}));\n}}")
        for deep in (False, True):
            name = f"{IR}DeepCopy_" if deep else f"{IR}ShareCopy_"
            c.append(f"static {IR}* {name}({IR}* r, const {IR}* s) {{")
            c.append(f"  r->allocator = s->allocator;\n  r->kind = 0;\n  switch (s->kind) {{")
            for n, m, cap, handle in alts:
                field = m.name if m else "unparsed"
                if handle and deep:
                    c.append(f"    case {n}u:\n      if ({m.ref.name}SharedPtrClone(&r->{field}, &s->{field}) == nullptr) return nullptr;\n      break;")
                elif handle:
                    c.append(f"    case {n}u:\n      JexSharedPtrConstructCopy(&r->{field}, &s->{field});\n      break;")
                else:
                    c.append(f"    case {n}u:\n      if (JexStringConstructCopy(&r->{field}, &s->{field}) == nullptr) return nullptr;\n      break;")
            c.append("    default:\n      return r;\n  }\n  r->kind = s->kind;\n  return r;\n}")
        c.append(f"{I}* {I}Construct({I}* h, JexAllocator* allocator) {{")
        c.append(f"  return NewRecord_<{IR}>(h, allocator, &{I}Deleter, [&]({IR}* r) {{\n    r->kind = 0;\n    r->allocator = allocator;\n    return true;\n  }});\n}}")
        for n, m, cap, handle in alts:
            field = m.name if m else "unparsed"
            if handle:
                c.append(f"{I}* {I}Construct{cap}({I}* h, const JexSharedPtr* value, JexAllocator* allocator) {{")
                c.append(f"  if (value == nullptr) return nullptr;")
                c.append(f"  return NewRecord_<{IR}>(h, allocator, &{I}Deleter, [&]({IR}* r) {{")
                c.append(f"    r->allocator = allocator;\n    JexSharedPtrConstructCopy(&r->{field}, value);\n    r->kind = {n}u;\n    return true;\n  }});\n}}")
            else:
                for form, arg, make in (("CStr", "const char* value", "JexStringConstructCStr(&r->{f}, value, allocator)"),
                                        ("", "const JexString* value", "JexStringConstructCStrLen(&r->{f}, value->text, value->length, allocator)")):
                    c.append(f"{I}* {I}Construct{cap}{form}({I}* h, {arg}, JexAllocator* allocator) {{")
                    c.append(f"  if (value == nullptr) return nullptr;")
                    c.append(f"  return NewRecord_<{IR}>(h, allocator, &{I}Deleter, [&]({IR}* r) {{")
                    c.append(f"    r->allocator = allocator;\n    r->kind = 0;")
                    c.append(f"    if ({make.format(f=field)} == nullptr) return false;")
                    c.append(f"    r->kind = {n}u;\n    return true;\n  }});\n}}")
        c.append(f"uint32_t {I}GetKind(const {I}* h) {{\n  return h != nullptr && h->object != nullptr ? ((const {IR}*)h->object)->kind : 0u;\n}}")
        c.append(f"bool {I}MakeUnique({I}* h) {{ return MakeUnique_<{IR}>(h, &{IR}ShareCopy_); }}")
        for n, m, cap, handle in alts:
            field = m.name if m else "unparsed"
            if handle:
                c.append(f"JexSharedPtr* {I}Set{cap}({I}* h, const JexSharedPtr* value) {{")
                c.append(f"  if (value == nullptr || !{I}MakeUnique(h)) return nullptr;\n  {IR}* r = ({IR}*)h->object;")
                c.append(f"  JexSharedPtr copy;  // taken first: value may be the handle the item holds")
                c.append(f"  JexSharedPtrConstructCopy(&copy, value);\n  {IR}Release_(r);")
                c.append(f"  r->{field} = copy;\n  r->kind = {n}u;\n  return &r->{field};\n}}")
            else:
                c.append(f"JexString* {I}Set{cap}({I}* h, const JexString* value) {{")
                c.append(f"  if (value == nullptr || !{I}MakeUnique(h)) return nullptr;\n  {IR}* r = ({IR}*)h->object;")
                c.append(f"  JexString text;  // built first: value may be the text the item holds")
                c.append(f"  bool built = JexStringConstructCStrLen(&text, value->text, value->length, r->allocator) != nullptr;")
                c.append(f"  {IR}Release_(r);\n  if (!built) return nullptr;")
                c.append(f"  r->{field} = text;\n  r->kind = {n}u;\n  return &r->{field};\n}}")
                c.append(f"JexString* {I}Set{cap}CStr({I}* h, const char* value) {{")
                c.append(f"  if (value == nullptr) return nullptr;\n  JexString text;")
                c.append(f"  JexStringWrapCStrLen(&text, value, strlen(value), nullptr);\n  return {I}Set{cap}(h, &text);\n}}")
        c.append(f"const char* {I}KindToString(uint32_t kind) {{\n  switch (kind) {{")
        for n, m, cap, handle in alts:
            c.append(f'    case {n}u:\n      return "{m.xml if m else "unparsed"}";')
        c.append('    default:\n      return "Unknown enum";\n  }\n}')
        c.append(f"{I}* {I}ConstructCopy({I}* h, const {I}* other) {{ return JexSharedPtrConstructCopy(h, other); }}")
        c.append(f"{I}* {I}Assign({I}* h, const {I}* other) {{")
        c.append(f"  if (h->refCount == other->refCount) {{\n    *h = *other;\n    return h;\n  }}\n  return JexSharedPtrAssign(h, other);\n}}")
        c.append(f"void {I}Destruct({I}* h) {{ JexSharedPtrDestruct(h); }}")
        c.append(f"bool {I}Equal(const {I}* a, const {I}* b) {{ return a->object == b->object; }}")
        c.append(f"JexSharedPtr* {I}SharedPtrConstruct({I}* h, {IR}* record, JexAllocator* allocator) {{")
        c.append(f"  return JexSharedPtrConstruct(h, record, allocator, &{I}Deleter);\n}}")
        c.append(f"JexAllocator* {I}GetAllocator(const {I}* h) {{\n  return h != nullptr && h->object != nullptr ? ((const {IR}*)h->object)->allocator : nullptr;\n}}")
        c.append(f"{I}* {I}SharedPtrClone({I}* h, const {I}* other) {{")
        c.append(f"  if (h == nullptr || other == nullptr) return nullptr;")
        c.append(f"  if (other->object == nullptr) return JexSharedPtrConstructDefault(h);")
        c.append(f"  const {IR}* s = (const {IR}*)other->object;")
        c.append(f"  return NewRecord_<{IR}>(h, s->allocator, &{I}Deleter, [&]({IR}* r) {{ return {IR}DeepCopy_(r, s) != nullptr; }});\n}}")
        c.append(f"bool {I}WriteElement(const {I}* h, const char*, const char*, const char*, const char* nsContext, int shortNames, JexString* output) {{")
        c.append(f"  if (h == nullptr || h->object == nullptr) return true;")
        c.append(f"  const {IR}* r = (const {IR}*)h->object;")
        c.append(f"  const char* childNs;\n  const char* childContext;")
        c.append(f"  ChildNamespace_(nsContext, {ns}, &childNs, &childContext);")
        c.append(f"  switch (r->kind) {{")
        for n, m, cap, handle in alts:
            if m is None:
                c.append(f'    case {n}u:\n      JexStringConvC2XmlRaw(&r->unparsed, "", "", "", childContext, shortNames, output);\n      break;')
                continue
            nm = f'Name_(shortNames, "{m.xml}", "{m.short}")'
            fn = f"{m.ref.name}WriteElement" if handle else "JexStringConvC2Xml"
            c.append(f'    case {n}u:\n      {fn}(&r->{m.name}, {nm}, "", childNs, childContext, shortNames, output);\n      break;')
        c.append("    default:\n      break;\n  }\n  return true;\n}")
        c.append(f"bool {I}VectorWriteElements(const JexVector<JexSharedPtr>* x, {WRITER_ARGS}) {{")
        c.append(f"  for (const JexSharedPtr* e = x->begin; e != x->end; ++e) {I}WriteElement(e, name, prefix, ns, nsContext, shortNames, output);")
        c.append("  return true;\n}\n")
        self.vector_source(I)

        # element record
        c.append(f"static void {E}Deleter_(void* record, JexAllocator* allocator) {{")
        c.append(f"  {E}* e = ({E}*)record;\n  JexVectorSharedVoidPtrDestruct(&e->items);\n  JexSharedPtrDestruct(&e->attributes);")
        c.append(f"  JexAllocatorDeallocate(allocator, record, sizeof({E}));\n}}")
        c.append(f"void {T}Deleter(void* record, JexAllocator* allocator) {{ {E}Deleter_(record, allocator); }}")
        c.append(f"static {E}* {E}ShareCopy_({E}* e, const {E}* s) {{")
        c.append(f"  if (JexVectorSharedVoidPtrConstructCopy(&e->items, &s->items) == nullptr) return nullptr;")
        c.append(f"  JexSharedPtrConstructCopy(&e->attributes, &s->attributes);\n  e->allocator = s->allocator;\n  return e;\n}}")
        for sig, fill in ((f"{T}* {T}Construct({T}* h, JexAllocator* allocator)", None),
                          (f"{T}* {T}ConstructWithItems({T}* h, const JexVector<JexSharedPtr>* items, JexAllocator* allocator)", "items")):
            c.append(sig + " {")
            if fill:
                c.append(f"  if (items == nullptr) return nullptr;")
            c.append(f"  return NewRecord_<{E}>(h, allocator, &{T}Deleter, [&]({E}* e) {{")
            c.append(f"    e->allocator = allocator;\n    JexVectorSharedVoidPtrConstructDefault(&e->items, allocator);")
            if fill:
                c.append(f"    if (JexVectorSharedVoidPtrAssign(&e->items, items) == nullptr) {{\n      JexVectorSharedVoidPtrDestruct(&e->items);\n      return false;\n    }}")
            c.append(f"    if ({A}Construct(&e->attributes, allocator) == nullptr) {{\n      JexVectorSharedVoidPtrDestruct(&e->items);\n      return false;\n    }}")
            c.append("    return true;\n  });\n}")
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
        c.append(f"  return NewRecord_<{E}>(h, allocator, &{T}Deleter, [&]({E}* e) {{")
        c.append(f"    e->allocator = allocator;")
        c.append(f"    if (VectorClone_(&e->items, &s->items, &{I}SharedPtrClone) == nullptr) return false;")
        c.append(f"    if ({A}SharedPtrClone(&e->attributes, &s->attributes) == nullptr) {{\n      JexVectorSharedVoidPtrDestruct(&e->items);\n      return false;\n    }}")
        c.append("    return true;\n  });\n}")
        c.append(f"JexVector<JexSharedPtr>* {T}SetItems({T}* h, const JexVector<JexSharedPtr>* items) {{")
        c.append(f"  if (items == nullptr || !{T}MakeUnique(h)) return nullptr;")
        c.append(f"  {E}* e = ({E}*)h->object;\n  return JexVectorSharedVoidPtrAssign(&e->items, items);\n}}")
        c.append(f"JexSharedPtr* {T}SetAttributes({T}* h, const JexSharedPtr* value) {{")
        c.append(f"  if (value == nullptr || !{T}MakeUnique(h)) return nullptr;")
        c.append(f"  return {A}Assign(&(({E}*)h->object)->attributes, value);\n}}")
        items = []
        for m in t.attrs:
            items.append((m.cap, self.ctype_of(m), self.by_value_of(m)))
            if m.cat == "string":
                items.append((m.cap + "CStr", "JexString", "cstr"))
        items += [("Unparsed", "JexString", False), ("UnparsedCStr", "JexString", "cstr")]
        for name, ct, mode in items:
            if mode == "cstr":
                arg, ret = "const char* value", "JexString"
            elif mode:
                arg, ret = f"{ct} value", ct
            else:
                arg, ret = f"const {ct}* value", ct
            c.append(f"{ret}* {T}Set{name}({T}* h, {arg}) {{")
            c.append(f"  if (!{T}MakeUnique(h)) return nullptr;")
            c.append(f"  return {A}Set{name}(&(({E}*)h->object)->attributes, value);\n}}")
        c.append(f"bool {T}WriteElement(const {T}* h, {WRITER_ARGS}) {{")
        c.append(f"  if (h == nullptr || h->object == nullptr) return false;")
        c.append(f"  const {E}* e = (const {E}*)h->object;")
        c.append(f"  bool tags = name != nullptr && name[0] != 0;")
        c.append(f"  if (tags) {{\n    JexXmlAppendStartTagOpen(name, prefix, ns, output);\n    {T}WriteAttributes(&e->attributes, output);")
        c.append(f'    JexStringAppendCStr(output, ">");\n  }}')
        c.append(f'  {I}VectorWriteElements(&e->items, "", "", "", nsContext, shortNames, output);')
        c.append(f"  if (tags) JexXmlAppendEndTag(name, prefix, output);\n  return true;\n}}")
        c.append(f"bool {T}VectorWriteElements(const JexVector<JexSharedPtr>* x, {WRITER_ARGS}) {{")
        c.append(f"  for (const JexSharedPtr* e = x->begin; e != x->end; ++e) {T}WriteElement(e, name, prefix, ns, nsContext, shortNames, output);")
        c.append("  return true;\n}\n")
        self.vector_source(T)

    # -- descriptors ----------------------------------------------------------------
    def choice_descriptors(self, t):
        c = self.c
        ns = self.ns()
        T, I = t.name, self.item(t)
        D = f"{T}_"
        self.attribute_descriptors(t, D)
        parts = self.element_particles(t, t.content, D)
        alts = list(zip(t.content, parts))
        if t.wildcard:
            c.append(f"static const JexXsdParticle {D}Wildcard_ = {{JEX_XSDPARTICLE_ANY, {ns}, 1, 1, 0, &NewValue_<JexString>, &FreeValue_<JexString>, &AssignValue_<JexString>, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}};")
        c.append(f"static bool {D}ChoiceSet_(void* value, const void* child, const JexXsdParticle* particle) {{")
        c.append(f"  JexSharedPtr* h = (JexSharedPtr*)value;")
        for m, p in alts:
            ct = "JexSharedPtr" if m.cat != "string" else "JexString"
            c.append(f"  if (particle == &{p}) return {I}Set{m.cap}(h, (const {ct}*)child) != nullptr;")
        if t.wildcard:
            c.append(f"  if (particle == &{D}Wildcard_) return {I}SetUnparsed(h, (const JexString*)child) != nullptr;")
        c.append("  return false;\n}")
        lst = ", ".join([f"&{p}" for p in parts] + ([f"&{D}Wildcard_"] if t.wildcard else []))
        count = len(parts) + (1 if t.wildcard else 0)
        c.append(f"static const JexXsdParticle* const {D}Particles_[] = {{{lst}}};")
        c.append(f"static const JexXsdGroup {D}Group_ = {{JEX_XSDGROUP_CHOICE, &NewRecordHandle_<&{I}Construct>, &FreeHandle_, &{D}ChoiceSet_, {count}u, {D}Particles_, 0}};")
        c.append(f"static const JexXsdGroup* const {D}GroupCell_ = &{D}Group_;")
        mx = "JEX_XSD_UNBOUNDED" if t.choice_max is None else f"{t.choice_max}"
        c.append(f"static const JexXsdParticle {D}ContentParticle_ = {{JEX_XSDPARTICLE_GROUP, {ns}, {t.choice_min}, {mx}, 0, &NewValue_<JexVector<JexSharedPtr>>, &FreeValue_<JexVector<JexSharedPtr>>, &PushHandle_, nullptr, nullptr, nullptr, nullptr, &{D}GroupCell_, nullptr}};")
        c.append(f"static bool {D}TypeSet_(void* value, const void* child, const JexXsdParticle* particle) {{")
        c.append(f"  {T}* h = ({T}*)value;")
        c.append(f"  if (particle == &{D}ContentParticle_) return {T}SetItems(h, (const JexVector<JexSharedPtr>*)child) != nullptr;")
        c.append(f"  if (particle != &{D}AttributeParticle_) return false;")
        c.append(f"  if (((const JexSharedPtr*)child)->object == nullptr) return true;  // the record built with the type stays")
        c.append(f"  return {T}SetAttributes(h, (const JexSharedPtr*)child) != nullptr;")
        c.append("  return false;\n}")
        c.append(f'static const JexXsdComplexType {D}Type_ = {{"{T}", {ns}, &NewRecordHandle_<&{T}Construct>, &FreeHandle_, &{D}TypeSet_, nullptr, &{D}AttributeParticle_, nullptr, &{D}ContentParticle_}};')
        c.append(f"const JexXsdTypeRef {T}TypeRef = {{JEX_XSDTYPEREF_COMPLEX, nullptr, &{D}Type_}};\n")
