"""The XSD of a schema table, for validating written documents (xmllint).

Emitted as <stem>.xsd beside the generated code. It states what the writers
produce: elements qualified in the schema's namespace, attributes
unqualified; an element with a short name accepts either name; extern and
raw-XML members accept any content; the kept unknown children are a
wildcard over other namespaces (one wildcard per content model, so that the
model stays deterministic), the kept unknown attributes an attribute
wildcard.
"""
from xml.sax.saxutils import quoteattr

import schema as sch

XS_TYPES = {
    "string": "xs:string",
    "uint": "xs:unsignedInt",
    "bool": "xs:boolean",
    "uint64": "xs:unsignedLong",
    "positive64": "xs:positiveInteger",
    "int": "xs:int",
    "int64": "xs:long",
    "uint16": "xs:unsignedShort",
    "double": "xs:double",
}
ANY_OTHER = '<xs:any namespace="##other" processContents="skip" minOccurs="0" maxOccurs="unbounded"/>'


def occurs(lo, hi):
    out = ""
    if lo != 1:
        out += f' minOccurs="{lo}"'
    if hi != 1:
        out += ' maxOccurs="unbounded"' if hi is None else f' maxOccurs="{hi}"'
    return out


class XsdGen:
    def __init__(self, s, table):
        self.s = s
        self.table = table
        self.out = []

    def local(self, name):
        p = self.s.prefix
        return name[len(p):] if name.startswith(p) else name

    def type_attr(self, m):
        if m.raw or m.cat == "extern":
            return ""  # any content
        if m.cat in XS_TYPES:
            return f' type="{XS_TYPES[m.cat]}"'
        return f' type="tns:{self.local(m.ref.name)}"'

    def element(self, m, indent):
        lo, hi = m.min, m.max
        pad = " " * indent
        if m.short and m.short != m.xml:
            return [f"{pad}<xs:choice{occurs(lo, hi)}>",
                    f'{pad}  <xs:element name="{m.xml}"{self.type_attr(m)}/>',
                    f'{pad}  <xs:element name="{m.short}"{self.type_attr(m)}/>',
                    f"{pad}</xs:choice>"]
        return [f'{pad}<xs:element name="{m.xml}"{self.type_attr(m)}{occurs(lo, hi)}/>']

    def particles(self, members, indent):
        """Lines of the members' particles; whether one holds a wildcard."""
        lines, wild = [], False  # kept for the base's leading wildcard
        for m in members:
            if m.base:
                continue
            if m.kind == "nest":
                lines.append(f'{" " * indent}<xs:group ref="tns:{m.ref.short}"{occurs(m.min, m.max)}/>')
            else:
                lines += self.element(m, indent)
        return lines, wild

    def attributes(self, t, indent):
        pad = " " * indent
        lines = []
        for m in t.attrs:
            use = ' use="required"' if not m.optional else ""
            lines.append(f'{pad}<xs:attribute name="{m.xml}"{self.type_attr(m)}{use}/>')
        if t.attrs or self.s.scheme != "value":
            lines.append(f'{pad}<xs:anyAttribute processContents="skip"/>')
        return lines

    def complex_type(self, t):
        o = self.out
        inline = self.s.scheme == "value" and t.choice and t.choice_min == 1 and t.choice_max == 1
        if t.nested or inline:  # a choice within a sequence: a named group
            o.append(f'  <xs:group name="{t.short}">')
            o.append("    <xs:choice>")
            # Its kept unknown alternative is left to the enclosing type's
            # wildcard: two wildcards would make the content ambiguous.
            o += self.particles(t.content, 6)[0]
            o += ["    </xs:choice>", "  </xs:group>"]
            return
        if t.is_group:
            o.append(f'  <xs:group name="{t.short}">')
            o.append("    <xs:sequence>")
            o += self.particles(t.content, 6)[0]
            o += ["    </xs:sequence>", "  </xs:group>"]
            return
        o.append(f'  <xs:complexType name="{t.short}">')
        if t.text is not None:
            # Text content with attributes: no child elements.
            o.append("    <xs:simpleContent>")
            o.append('      <xs:extension base="xs:string">')
            o += self.attributes(t, 8)
            o += ["      </xs:extension>", "    </xs:simpleContent>", "  </xs:complexType>"]
            return
        if t.choice:
            o.append(f"    <xs:choice{occurs(t.choice_min, t.choice_max)}>")
            o += self.particles(t.content, 6)[0]
            if t.wildcard:
                o.append("      " + ANY_OTHER.replace(' minOccurs="0" maxOccurs="unbounded"', ""))
            o.append("    </xs:choice>")
        else:
            lines, wild = self.particles(t.content, 6)
            if t.base is not None:
                # The base's children come first, in their own namespace.
                lines.insert(0, "      " + ANY_OTHER)
                wild = True
            if t.wildcard and not wild:
                lines.append("      " + ANY_OTHER)
            if getattr(t, "extends", None) is not None:
                # An extension: the base's children, then the added members.
                o.append("    <xs:complexContent>")
                o.append(f'      <xs:extension base="tns:{t.extends.short}">')
                o.append("        <xs:sequence>")
                o += ["    " + x for x in lines]
                o += ["        </xs:sequence>", "      </xs:extension>", "    </xs:complexContent>"]
                o.append("  </xs:complexType>")
                return
            o.append("    <xs:sequence>")
            o += lines
            o.append("    </xs:sequence>")
        o += self.attributes(t, 4)
        o.append("  </xs:complexType>")

    def enum(self, e):
        o = self.out
        o.append(f'  <xs:simpleType name="{self.local(e.name)}">')
        o.append('    <xs:restriction base="xs:string">')
        for v in e.values:
            o.append(f"      <xs:enumeration value={quoteattr(v)}/>")
        o += ["    </xs:restriction>", "  </xs:simpleType>"]

    def generate(self):
        s, o = self.s, self.out
        o.append('<?xml version="1.0" encoding="UTF-8"?>')
        o.append(f"<!-- Generated by tools/genschema/generate.py from {self.table}. Do not edit. -->")
        o.append(f'<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:tns="{s.ns}"')
        o.append(f'           targetNamespace="{s.ns}" elementFormDefault="qualified">')
        for e in list(s.enums.values()) + s.imported_enums():
            self.enum(e)
        for t in s.order:
            self.complex_type(t)
        for name, tname in s.globals:
            o.append(f'  <xs:element name="{name}" type="tns:{tname}"/>')
        o.append("</xs:schema>")
        return "\n".join(o) + "\n"


def generate(s, table):
    return XsdGen(s, table).generate()
