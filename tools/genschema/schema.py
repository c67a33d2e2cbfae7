"""The schema table: schemas, enumerations, types, groups and their members.

Parsed from the plain-text table format of tools/jexgen/table.py; the format
is described in README.md beside this file.
"""
import os
import pathlib
import re

from jexgen import table

_BINDING_H = pathlib.Path(__file__).resolve().parents[2] / "jex/xml/jexbinding.h"
_DECLARE = None


def declare(family, *args):
    """The declarations of a JEX_BINDING_DECLARE_<family> macro of the runtime
    header, spelled out one per line for the given names, so that the
    generated header names every exported function itself."""
    global _DECLARE
    if _DECLARE is None:
        _DECLARE = {}
        for m in re.finditer(r"^#define JEX_BINDING_DECLARE_(\w+)\(([^)]*)\)((?:.*\\\n)*.*)$", _BINDING_H.read_text(), re.M):
            body = re.sub(r"\\\n", " ", m.group(3))
            _DECLARE[m.group(1)] = ([p.strip() for p in m.group(2).split(",")],
                                    [d.strip() for d in body.split(";") if d.strip()])
    params, decls = _DECLARE[family]
    out = []
    for d in decls:
        for p, a in zip(params, args):
            d = d.replace(f"{p}##", a)
            d = re.sub(rf"\b{p}\b", a, d)
        nested = re.fullmatch(r"JEX_BINDING_DECLARE_(\w+)\(([^)]*)\)", d)
        if nested:
            out += declare(nested.group(1), *[x.strip() for x in nested.group(2).split(",")])
        else:
            out.append(re.sub(r"\s+", " ", d) + ";")
    return out


SCALARS = {
    # name: (C type, writer, converter typeref index, attribute format)
    "string": "JexString",
    "uint": "uint32_t",
    "bool": "bool",
    "uint64": "uint64_t",
    "positive64": "uint64_t",
    "int": "int32_t",
    "uint16": "uint16_t",
    "int64": "int64_t",
    "double": "double",
}
BUILTIN_REF = {
    "string": "JEX_XSDBUILTIN_STRING",
    "uint": "JEX_XSDBUILTIN_UINT",
    "bool": "JEX_XSDBUILTIN_BOOL",
    "uint64": "JEX_XSDBUILTIN_UINT64",
    "positive64": "JEX_XSDBUILTIN_POSITIVE64",
    "int": "JEX_XSDBUILTIN_INT",
    "uint16": "JEX_XSDBUILTIN_UINT16",
    "int64": "JEX_XSDBUILTIN_INT64",
    "double": "JEX_XSDBUILTIN_FLOAT64",
}


def macro(name):
    """JexScelProfile -> JEX_SCELPROFILE."""
    return "JEX_" + name[3:].upper() if name.startswith("Jex") else name.upper()


def camel(name):
    return name[0].upper() + name[1:]


def constant_part(text):
    """'Simultaneous Open' -> 'SimultaneousOpen', 'sendonly' -> 'Sendonly';
    the empty text (the value of an element without content) -> 'EMPTY'."""
    if text == "":
        return "EMPTY"
    return "".join(camel(w) for w in text.replace("-", " ").split())


class Enum:
    def __init__(self, schema, record):
        self.name = schema.prefix + record.arg(0, "a name")
        self.values = list(record.args[1:])
        # unknown=zero: a text that names no value stores the first value
        # (the parse goes on); by default it fails the parse.
        self.unknown_zero = record.option("unknown", "fail") == "zero"
        # unknown=past: such a text stores the value after the last named
        # one, so that a reader tells it from every named value.
        self.unknown_past = record.option("unknown", "fail") == "past"
        if record.option("unknown", "fail") not in ("fail", "zero", "past"):
            raise record.error("unknown= takes fail, zero or past")
        # name=TEXT: <E>GetName(value) gives the value's text for the log,
        # TEXT for any other value.
        self.name_fallback = record.option("name")
        # thunks=yes (aliases=scheme): <E>DescriptorConstruct/Destruct, the
        # value cell of the enumeration's simple type, zero when made.
        self.thunks = record.option("thunks", "no") == "yes"
        if not self.values:
            raise record.error("an enumeration needs values")
        self.schema = schema


class Member:
    """One child element, attribute or nested group of a record."""

    def __init__(self, owner, record):
        self.owner = owner
        self.where = record
        self.kind = record.kind  # elem, attr, nest, text
        self.name = record.arg(0, "a member name")
        # text NAME: the element's character data, a string written in place.
        self.text = self.kind == "text"
        if self.text:
            self.kind = "elem"
        self.vtype = "string" if self.text else record.arg(1, "a value type")
        # ns=URI: the element stands in a namespace of its own, declared when
        # it differs from the one in force.
        self.ns = record.option("ns")
        # qualified=yes: the parser matches the element by name and namespace
        # (the member's ns, else the schema's), for names that two namespaces
        # share; notify=yes: its completion reaches element handlers.
        self.qualified = record.option("qualified", "no") == "yes"
        self.notify = record.option("notify", "no") == "yes"
        # refuse_empty=yes: a required list of elements that the writer
        # refuses to write empty.
        self.refuse_empty = record.option("refuse_empty", "no") == "yes"
        self.xml = "" if self.text else record.option("xml", self.name)
        self.short = record.option("short", "")
        occurs = record.option("occurs", "1..1" if self.kind != "attr" else None)
        if self.kind == "attr":
            self.min = 0 if record.option("use", "optional") == "optional" else 1
            self.max = 1
        else:
            lo, hi = occurs.split("..")
            self.min = int(lo)
            self.max = None if hi in ("n", "unbounded") else int(hi)
        self.parse_default = record.option("parse_default")
        # read=optional: a required attribute (always written) that the
        # parser also takes absent, the member then keeping its construct
        # value (a peer's omission read liberally).
        self.read_optional = record.option("read", "required") == "optional"
        self.init = record.option("init")
        self.setter = record.option("setter")
        # record_setter=S (aliases=scheme): the attribute record's setters
        # of this member also as Set<S>, Set<S>CStr.
        self.record_setter = record.option("record_setter")
        # base=yes: the member holds the type's base-type part, whose children
        # come first and without an element of their own.
        self.base = record.option("base", "no") == "yes"
        if self.base:
            self.xml = self.short = ""
        self.bit = None

    @property
    def optional(self):
        return self.min == 0

    @property
    def repeated(self):
        return self.max is None or self.max > 1

    @property
    def cap(self):
        """The member's part of its setter names (Set<cap>)."""
        return self.setter or camel(self.name)


class Type:
    """A complex type (kind 'type') or a nested group record (kind 'group')."""

    def __init__(self, schema, record):
        self.schema = schema
        self.short = record.arg(0, "a name")
        self.name = schema.prefix + self.short
        self.kind = record.kind
        self.where = record
        self.content = []
        self.attrs = []
        self.ctor = None  # the members the value constructors take, in the order given
        self.ctor_of = {"content": [], "attrs": []}  # the same, split by record
        self.ctor_alias = None  # with=X: the value constructor also as ConstructX
        # ctor alias=NAME / string_alias=NAME: the value constructor taking C
        # strings (taking JexString) also as <T>NAME.
        self.ctor_names = (None, None)
        # construct=NAME: the default constructor also as <T>NAME.
        self.construct_alias = record.option("construct")
        # Choice content: the element record holds a vector of item records,
        # each holding one alternative (a member of self.content) or, with
        # the wildcard, one unknown element as text.
        # choice NAME: a choice inside a sequence, nested with `nest`; its
        # handle is the item handle itself (no element or attribute record).
        self.nested = self.kind == "choice"
        self.choice = record.option("content", "sequence") == "choice" or self.nested
        if self.choice and self.kind == "group":
            raise record.error("a group cannot have choice content")
        self.wildcard = record.option("wildcard", "no" if self.nested else "yes") == "yes"
        # ns=URI: the children (a choice: its alternatives) are written in
        # this namespace instead of the schema's.
        self.ns_override = record.option("ns")
        # names=camel: <Item>GetName gives each alternative's element name in
        # camelCase ("bad-request" -> "badRequest") for the log.
        self.names = record.option("names")
        # item=SUFFIX: this choice type's item type is <T><SUFFIX>.
        self.item_suffix = record.option("item")
        occurs = record.option("occurs", "1..n")
        lo, hi = occurs.split("..")
        self.choice_min = int(lo)
        self.choice_max = None if hi in ("n", "unbounded") else int(hi)
        # base=T (value scheme): an extension of type T; the value is
        # {base value, content of the added members, allocator}.
        self.extends = record.option("base")
        # order=all: the children may come in any order (each member keeps
        # its occurrence bounds); the writer keeps the table's order.
        self.any_order = record.option("order", schema.default_order) == "all"
        # Read in any order by the schema's option: a member may also be
        # absent, as a sequence lets it be (the reader of the binding
        # decides what a missing member means), so that a message that
        # carries part of a record (a transport without its description)
        # still reads.
        self.lenient = self.any_order and record.option("order") is None
        # routines=... (aliases=scheme): record routines of particular types:
        # destruct (<C>RecordDestructMembers), destruct_attrs
        # (<A>RecordDestructMembers), set_items (<T>Set<Item>s), and for a
        # nested choice copy (<I>RecordConstructCopy) and release
        # (<I>ReleaseValue).
        # particles=yes (value scheme): <T>Particles(count) gives the
        # content's particles (members in table order, then the kept
        # unknown children), so that code outside the binding can tell
        # which member a parse callback is handed.
        self.particles = record.option("particles", "no") == "yes"
        self.routines = record.option_list("routines")
        unknown = set(self.routines) - {"destruct", "destruct_attrs", "set_items", "copy", "release"}
        if unknown:
            raise record.error(f"unknown routines {', '.join(sorted(unknown))}")

    def add(self, record):
        if record.kind == "ctor":
            self.ctor = record.option_list("members")
            self.ctor_alias = record.option("with")
            self.ctor_names = (record.option("alias"), record.option("string_alias"))
            return
        m = Member(self, record)
        if self.choice and m.kind != "attr":
            # A choice within a sequence may repeat an alternative: the
            # elements in a row are one occurrence, held as a vector.
            if m.kind != "elem" or m.min != 1 or (m.max != 1 and not self.nested):
                raise record.error("a choice alternative is an elem occurring once")
        (self.attrs if m.kind == "attr" else self.content).append(m)

    def finish(self):
        if self.text and (len(self.content) != 1 or self.choice or self.is_group):
            raise self.where.error(f"{self.name}: a text member is the only content of a type")
        for i, m in enumerate(self.content):
            if m.base and (i != 0 or self.choice or self.is_group or m.optional or m.repeated):
                raise m.where.error("a base is the first member of a type, present once")
        bit = 0
        for m in self.content:
            if m.optional:
                m.bit, bit = bit, bit + 1
        self.content_unparsed_bit = bit
        bit = 0
        for m in self.attrs:
            if m.optional:
                m.bit, bit = bit, bit + 1
        self.attrs_unparsed_bit = bit
        if max(self.content_unparsed_bit, self.attrs_unparsed_bit) > 31:
            raise self.where.error(f"{self.name}: more than 31 optional members in one record")
        if len(self.content) > 255 or len(self.attrs) > 255:
            raise self.where.error(f"{self.name}: more than 255 members in one record")
        if self.ctor:
            names = self.ctor
            found = {m.name: ("content", m) for m in self.content if not self.choice}
            found.update({m.name: ("attrs", m) for m in self.attrs})
            self.ctor = []
            for n in names:
                if n not in found:
                    raise self.where.error(f"ctor member {n} is not a mandatory member of {self.name}")
                which, m = found[n]
                if m.optional or m.repeated:
                    raise self.where.error(f"ctor member {n} of {self.name} is optional or repeated")
                self.ctor.append(m)
                self.ctor_of[which].append(m)
        if self.choice:
            # kind=N on every alternative (and unparsed_kind=N on the type
            # when it keeps other elements): the kinds of a published
            # numbering, distinct, gaps allowed; otherwise 1, 2, ... in order.
            given = [m.where.option("kind") for m in self.content]
            self.numbered = any(given)
            if self.numbered:
                if not all(given) or (self.wildcard and not self.where.option("unparsed_kind")):
                    raise self.where.error(f"{self.name}: kind=N on every alternative or on none")
                if self.names:
                    raise self.where.error(f"{self.name}: names=camel takes alternatives numbered in order")
                for m, k in zip(self.content, given):
                    m.kind_number = int(k)
                self.wildcard_kind = int(self.where.option("unparsed_kind", "0"))
                kinds = [m.kind_number for m in self.content] + ([self.wildcard_kind] if self.wildcard else [])
                if min(kinds) < 1 or len(set(kinds)) != len(kinds):
                    raise self.where.error(f"{self.name}: kinds are distinct numbers from 1")
            else:
                for i, m in enumerate(self.content):
                    m.kind_number = i + 1
                self.wildcard_kind = len(self.content) + 1

    @property
    def text(self):
        """The member holding the element's character data, or None."""
        return next((m for m in self.content if m.text), None)

    @property
    def base(self):
        """The member holding the base-type part, or None."""
        return self.content[0] if self.content and self.content[0].base else None

    @property
    def is_group(self):
        return self.kind == "group"


class Extern:
    def __init__(self, record):
        self.short = record.arg(0, "a name")
        self.name = record.option("cname", self.short)
        self.header = record.option("header")


class Imported:
    """A complex type of another table brought in by import: used as an extern."""
    def __init__(self, t, header):
        self.short = t.name
        self.name = t.name
        self.header = header


class Schema:
    def __init__(self, path):
        self.imports = []  # the tables brought in by import, in order
        self.enums = {}
        self.types = {}
        self.order = []
        self.externs = {}
        self.globals = []
        self.writers = []  # (name, type or enumeration): writers under another name
        self.writer_ns = {}  # writer name -> the namespace its element declares
        self.aliases_of = []  # (name, target): a generated function under another name
        self.header_includes = []
        self.default_order = "sequence"
        # part NAME: the types after it, up to the next part line, are a
        # group of their own, generated into <stem>_<NAME>_gen.h and .inc.
        self.parts = []
        part = None
        current = None
        for r in table.read(path):
            if r.kind == "schema":
                self.short = r.arg(0, "a name")
                self.prefix = r.option("prefix", "Jex" + self.short)
                self.ns = r.option("ns")
                self.ns_macro = r.option("ns_macro")
                self.stem = r.option("output")
                self.log = r.option("log")
                self.module = r.option("module")
                self.title = r.option("title", self.short)
                self.content_suffix = r.option("content", "Content")
                self.attrs_suffix = r.option("attributes", "Attributes")
                self.entry = r.option("entry")
                # root=NAME: the name of the root element list's function
                # (default <prefix>GetRootElement).
                self.root = r.option("root")
                # Naming of the value constructors' JexString form, of an
                # alias for the default constructor, of a choice's item type
                # and of its kind constants (JEX_<ITEM>_<CAP> or, with
                # kind_macro=kind, JEX_<ITEM>KIND_<Cap>).
                self.string_ctor = r.option("string_ctor", "String")
                self.default_ctor = r.option("default_ctor")
                self.item_suffix = r.option("item", "Item")
                self.kind_style = r.option("kind_macro", "upper")
                # aliases=scheme: the record-name typedefs and the one-line
                # operations of the handle/record/choice naming scheme
                # (<H>Clone, <T>SetAttrs, <H>WriteContent, ...InNamespace).
                self.aliases = r.option("aliases", "")
                # scheme=value: two-level values (tools/genschema/value.py)
                # instead of element records with content and attributes.
                self.scheme = r.option("scheme", "element")
                # write_ns=inherit: elements without a namespace of their own
                # are written in the namespace in force (no declaration), as
                # the children of an XMPP stanza take the stream's.
                self.write_ns = r.option("write_ns", "schema")
                # ns_check=yes: elements match by local name and namespace
                # (by default by local name alone).
                self.ns_check = r.option("ns_check", "no") == "yes"
                # order=all: every sequence type of the schema reads its
                # children in any order (a type's own order= overrides it),
                # for protocols that fix no order of their children.
                self.default_order = r.option("order", "sequence")
                # getters=yes (value scheme): Get<Member> per member.
                self.getters = r.option("getters", "no") == "yes"
                # cstr=yes (value scheme): string members are set and
                # constructed from C strings; a type without mandatory
                # members has Construct(h, allocator) too.
                self.cstr = r.option("cstr", "no") == "yes"
                # cstr_alias=yes (value scheme, with cstr=yes): the element
                # level's string setters also as Set<Member>CStr.
                self.cstr_alias = r.option("cstr_alias", "no") == "yes"
                # write_alias=NAME: every writer also as <T>NAME (value scheme;
                # in the element scheme with aliases=scheme, also the content,
                # attribute and choice-item writers).
                self.write_alias = r.option("write_alias")
                # enum_conv=yes: every enumeration also has <E>ConvXml2C (its
                # FromString) without the rest of the scheme's aliases.
                self.enum_conv = r.option("enum_conv", "no") == "yes"
            elif r.kind == "enum":
                e = Enum(self, r)
                self.enums[e.name] = e
            elif r.kind == "import":
                # import TABLE: the enumerations and complex types of another
                # value-scheme table (a path beside this one), by their names
                # in that table; their operations and descriptors are that
                # binding's, its header is included.
                other = Schema(os.path.join(os.path.dirname(path), r.arg(0, "a table")))
                self.imports.append(other)
                header = other.stem + "_gen.h"
                if header not in self.header_includes:
                    self.header_includes.append(header)
            elif r.kind == "extern":
                x = Extern(r)
                self.externs[x.short] = x
                if x.header and x.header not in self.header_includes:
                    self.header_includes.append(x.header)
            elif r.kind == "part":
                part = r.arg(0, "a part name")
                if not re.fullmatch(r"[a-z][a-z0-9]*", part) or part in self.parts:
                    raise r.error(f"part {part}: a new name of lower-case letters and digits expected")
                self.parts.append(part)
            elif r.kind in ("type", "group", "choice"):
                current = Type(self, r)
                current.part = part
                if current.name in self.types:
                    raise r.error(f"{current.name} declared twice")
                self.types[current.name] = current
                self.order.append(current)
            elif r.kind in ("elem", "attr", "nest", "ctor", "text"):
                if current is None:
                    raise r.error(f"{r.kind} outside a type")
                current.add(r)
            elif r.kind == "writer":
                # element=E: the top-level form (value, flags, output) writing
                # E with the schema's namespace declared.
                self.writers.append((r.arg(0, "a writer name"), r.arg(1, "a type"), r.option("element")))
                # ns=URI (with element=): the element declares URI instead of
                # the schema's namespace (a stanza of a component stream).
                if r.option("ns") is not None:
                    self.writer_ns[r.arg(0, "a writer name")] = r.option("ns")
            elif r.kind == "alias":
                # alias NAME TARGET: NAME(...) with TARGET's parameters calls it.
                self.aliases_of.append((r.arg(0, "a name"), r.arg(1, "a generated function")))
            elif r.kind == "global":
                self.globals.append((r.arg(0, "an element name"), r.arg(1, "a type")))
            else:
                raise r.error(f"unknown record kind {r.kind}")
        for t in self.order:
            t.finish()
            for m in t.content + t.attrs:
                self.resolve(m)
            if t.extends is not None:
                if self.prefix + t.extends not in self.types:
                    raise t.where.error(f"unknown base type {t.extends}")
                t.extends = self.types[self.prefix + t.extends]
        resolved = []
        for name, target, element in self.writers:
            found = self.types.get(self.prefix + target) or self.enums.get(self.prefix + target)
            if target == "string" and element:
                found = "string"
            if found is None:
                raise table.TableError(f"writer {name}: unknown type {target}")
            resolved.append((name, found, element))
        self.writers = resolved

    def groups(self):
        """[(part name or None, [types])] in table order: the types before
        the first part line (None) and those of each part."""
        out = []
        for t in self.order:
            if not out or out[-1][0] != t.part:
                out.append((t.part, []))
            out[-1][1].append(t)
        return out

    def marker(self, part):
        """The line that starts a part's text in a generated file (cut out
        by parts.py), or None when the table has no parts."""
        return None if not self.parts else ("//@end" if part is None else f"//@part {part}")

    def imported(self, v):
        """(cat, ref) of an imported enumeration or complex type named v, or None."""
        for other in self.imports:
            if other.prefix + v in other.enums:
                return "enum", other.enums[other.prefix + v]
            t = other.types.get(other.prefix + v)
            if t is not None and not t.is_group and not t.choice:
                return "extern", Imported(t, other.stem + "_gen.h")
        return None

    def imported_enums(self):
        """The imported enumerations the members use, in first use order."""
        found = {}
        for t in self.order:
            for m in t.content + t.attrs:
                if m.cat == "enum" and m.ref.schema is not self:
                    found.setdefault(m.ref.name, m.ref)
        return list(found.values())

    def resolve(self, m):
        """Sets m.cat: scalar name, 'enum', 'complex', 'group' or 'extern'."""
        v = m.vtype
        # xml: a string holding raw XML (any-type content), kept and written unchanged
        m.raw = v == "xml"
        if m.raw:
            if m.kind != "elem" or m.repeated:
                raise m.where.error("xml is the type of an element occurring at most once")
            v = "string"
        if v in SCALARS:
            m.cat = v
        elif self.prefix + v in self.enums:
            m.cat, m.ref = "enum", self.enums[self.prefix + v]
        elif self.prefix + v in self.types:
            t = self.types[self.prefix + v]
            m.cat, m.ref = ("group" if t.is_group or t.nested else "complex"), t
        elif v in self.externs:
            m.cat, m.ref = "extern", self.externs[v]
        elif self.imported(v) is not None:
            m.cat, m.ref = self.imported(v)
        else:
            raise m.where.error(f"unknown value type {v}")
        if m.kind == "attr" and m.cat not in SCALARS and m.cat != "enum":
            raise m.where.error("an attribute must be of a simple type")
        # Value scheme: a nested choice of strings, held as a handle of the
        # choice and written in place (the choice type is declared
        # content=choice occurs=1..1 wildcard=no).
        m.inline_choice = (m.kind == "nest" and self.scheme == "value" and m.cat == "complex" and m.ref.choice
                           and m.ref.choice_min == 1 and m.ref.choice_max == 1)
        if m.kind == "nest" and m.cat != "group" and not m.inline_choice:
            raise m.where.error("nest takes a group")
        if m.repeated and m.cat not in ("complex", "extern", "uint", "string"):
            raise m.where.error(f"a repeated {m.cat} member is not supported")
        if m.owner.choice and m.kind == "elem" and m.cat not in ("complex", "extern", "string"):
            raise m.where.error(f"a choice alternative of kind {m.cat} is not supported")
        if m.owner.choice and m.kind == "elem" and m.repeated and m.cat == "string":
            raise m.where.error("a repeated choice alternative holds elements, not strings")
