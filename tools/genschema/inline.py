"""Moves a binding's thin functions from its source into its header as
static inline definitions, so that a function nothing calls costs nothing.

The generator first writes a binding as a header of declarations and a
source of tables and definitions. inline() then takes from the source:

- each family macro JEX_BINDING_DEFINE_<F>(...) of jex/xml/jexbinding_impl.h
  whose functions are one runtime call each: the header defines the family
  by JEX_BINDING_INLINE_<F>(...) of jex/xml/jexbinding.h instead (an
  enumeration keeps its data, JEX_BINDING_DEFINE_ENUM, in the source);
- each function written out (setters, value constructors, aliases) that the
  header declares with the same signature and whose body uses only what the
  header sees: names the header declares, the runtime's functions, and the
  binding's record tables and field enumerations;
- the field enumerations and their JexBindingTablesOf lines.

Every moved function's declaration in the header becomes a static inline
declaration (the header still names each function on a line of its own),
and the definitions follow at the header's end, after an extern declaration
of each record table they use; those tables lose their static in the source.
Anything else stays where it was.
"""
import collections
import functools
import pathlib
import re

_BINDING_H = pathlib.Path(__file__).resolve().parents[2] / "jex/xml/jexbinding.h"
_FAMILIES = None

_TABLE_TYPES = ("JexBindingRecord", "JexBindingElement", "JexBindingChoice", "JexBindingEnum")
_MACRO = re.compile(r"^JEX_BINDING_DEFINE_(ELEMENT|RECORD|GROUP|CHOICE|ITEM|VALUE_LEVEL|ENUM)\((.*)\)$")
_TABLE = re.compile(r"^static const (%s) (\w+) = " % "|".join(_TABLE_TYPES))
_FIELD = re.compile(r"^enum class (\w+_Field) : uint32_t \{.*\};$")
_TABLES_OF = re.compile(r"^static inline JexBindingTables JexBindingTablesOf\((\w+)\) \{.*\}$")
_DEFINITION = re.compile(r"^(?!static |template|namespace|struct |typedef |enum |extern |#|//)"
                         r"[A-Za-z_][\w\s\*:<>,]*?[\s\*](\w+)\(.*\)\s*\{")
_DECLARATION = re.compile(r"^(?!static |typedef |extern |#|//|struct |enum )"
                          r"[A-Za-z_][\w\s\*:<>,]*?[\s\*](\w+)\(.*\);(\s*//.*)?$")
# The headers every binding header includes (by jex/xml/jexbinding.h): a
# moved body may call what they declare.
_SEEN_HEADERS = ("jex/xml/jexbinding.h", "jex/os/jexsharedptr.h", "jex/utils/jexstring.h",
                 "jex/utils/jexvector.h", "jex/utils/jexcontainers_gen.h", "jex/os/jexallocator.h")
_RUNTIME = None
# The generated tree the generated headers among them are read from (the
# generator's --out; the containers' generator writes it first).
GENERATED = None


def runtime_names():
    global _RUNTIME
    if _RUNTIME is None:
        root = _BINDING_H.parents[2]
        _RUNTIME = set()
        for rel in _SEEN_HEADERS:
            path = root / rel
            if not path.exists() and GENERATED is not None:
                path = pathlib.Path(GENERATED) / rel
            # Without one of them a moved body could call a name it does not
            # see: the bindings would differ, so the generator stops.
            if not path.exists():
                raise FileNotFoundError(f"{rel} is missing (a generated header is read from --out, "
                                        f"which the containers' generator writes first)")
            _RUNTIME |= set(re.findall(r"\b(\w+)\s*\(", path.read_text()))
    return _RUNTIME


def families():
    """{family: (parameters, [(parameter, suffix)] of the names it defines)}
    from the JEX_BINDING_INLINE_ macros of the runtime header."""
    global _FAMILIES
    if _FAMILIES is None:
        raw = {}
        for m in re.finditer(r"^#define JEX_BINDING_INLINE_(\w+)\(([^)]*)\)((?:.*\\\n)*.*)$",
                             _BINDING_H.read_text(), re.M):
            raw[m.group(1)] = ([p.strip() for p in m.group(2).split(",")], m.group(3))
        _FAMILIES = {}

        def names(family):
            params, body = raw[family]
            out = [(p, s) for p, s in re.findall(r"static inline [^;{}]*?\b(\w+)##(\w+)\s*\(", body)]
            for nested, args in re.findall(r"JEX_BINDING_INLINE_(\w+)\(([^)]*)\)", body):
                inner_params = raw[nested][0]
                mapping = dict(zip(inner_params, [a.strip() for a in args.split(",")]))
                out += [(mapping[p], s) for p, s in names(nested)]
            return out

        def refs(family):
            params, body = raw[family]
            out = re.findall(r"\b(\w+)##(\w+)", body)
            for nested, args in re.findall(r"JEX_BINDING_INLINE_(\w+)\(([^)]*)\)", body):
                mapping = dict(zip(raw[nested][0], [a.strip() for a in args.split(",")]))
                out += [(mapping.get(p, p), s) for p, s in refs(nested)]
            return out

        for family in raw:
            _FAMILIES[family] = (raw[family][0], names(family), refs(family))
    return _FAMILIES


def _definition_end(lines, i):
    """The index after the definition starting at lines[i]."""
    depth = 0
    j = i
    while j < len(lines):
        depth += lines[j].count("{") - lines[j].count("}")
        j += 1
        if depth <= 0:
            return j
    return j


_PARAM_NAME = re.compile(r"(?<=[\s\*&])[A-Za-z_]\w*$")
_SPACES = re.compile(r"\s+")


@functools.lru_cache(maxsize=None)
def _param_types(signature):
    """The signature with its parameter names left out: the name and the
    parameter types, which a declaration and its definition share. The
    same signatures come back for every header line and definition, so
    each is worked out once."""
    head, params = signature[:signature.index("(")], signature[signature.index("(") + 1:-1]
    if not any(ch in params for ch in "<>()"):
        # No brackets: every comma separates two parameters.
        parts = params.split(",")
    else:
        parts, depth, cur = [], 0, ""
        for ch in params:
            depth += ch in "<(" and 1 or 0
            depth -= ch in ">)" and 1 or 0
            if ch == "," and depth == 0:
                parts.append(cur)
                cur = ""
            else:
                cur += ch
        parts.append(cur)
    types = []
    for part in parts:
        part = part.strip()
        if part in ("", "void", "JEX_BINDING_WRITER_PARAMS"):
            types.append(part)
            continue
        types.append(_PARAM_NAME.sub("", part).replace(" ", ""))
    return _SPACES.sub(" ", head.strip()) + "(" + ",".join(types) + ")"


def inline(h_text, c_text):
    """(header, source) with the thin functions moved into the header."""
    H = h_text.split("\n")
    C = c_text.split("\n")
    # Part markers (parts.py): a part's moved definitions follow its own
    # declarations, and may call only what the header declares up to them.
    starts = {}
    for k, line in enumerate(H):
        if line.startswith(_MARKERS):
            starts[_group(line)] = k
    order = list(starts)
    ends = {}
    close = max(k for k, line in enumerate(H) if line.startswith("#endif"))
    for n, g in enumerate(order):
        ends[g] = starts[order[n + 1]] if n + 1 < len(order) else close
    ends[None] = starts[order[0]] if order else close
    ends[_END] = close
    # The names declared up to each end: each stretch between two ends is
    # read once (a name never spans a line).
    declared_by, seen, k = {}, set(), 0
    for g, e in sorted(ends.items(), key=lambda x: x[1]):
        seen |= set(re.findall(r"\b(\w+)\(", "\n".join(H[k:e])))
        declared_by[g] = set(seen)
        k = e
    tables = {}
    for line in C:
        m = _TABLE.match(line)
        if m:
            tables[m.group(2)] = m.group(1)
    fields = set()
    for line in C:
        m = _FIELD.match(line)
        if m:
            fields.add(m.group(1))
    decl_index = {}
    for k, line in enumerate(H):
        code = line.split("  //")[0].rstrip()
        if code.endswith(");") and not line.startswith((" ", "static ", "typedef ", "extern ", "#")):
            try:
                decl_index.setdefault(_param_types(code[:-1]), k)
            except ValueError:
                pass
    fams = families()
    inline_names = set()
    moved_by = {g: [] for g in ends}
    written = []  # (header line, name) of each written-out function moved
    macro_uses = set()  # the names the family macros call or define
    keep, used_tables = [], set()
    group = None
    i = 0
    while i < len(C):
        line = C[i]
        if line.startswith(_MARKERS):
            group = _group(line)
        moved = moved_by[group]
        declared = declared_by[group]
        m = _MACRO.match(line)
        if m:
            family, args = m.group(1), [a.strip() for a in m.group(2).split(",")]
            params, names, uses = fams[family]
            mapping = dict(zip(params, args))
            inline_names |= {mapping[p] + s for p, s in names}
            macro_uses |= {mapping[p] + s for p, s in uses if p in mapping}
            used_tables.add(mapping["D"])
            # The source keeps the family's deleters (an enumeration's data).
            keep.append(line)
            inline_args = args[:2] if family == "ENUM" else args
            moved.append(f"JEX_BINDING_INLINE_{family}({', '.join(inline_args)})")
            i += 1
            continue
        if _FIELD.match(line) or _TABLES_OF.match(line):
            moved.append(line)
            used_tables |= {t for t in re.findall(r"&(\w+)", line) if t in tables}
            i += 1
            continue
        d = _DEFINITION.match(line)
        if d:
            end = _definition_end(C, i)
            text = C[i:end]
            signature = line[:line.index("{")].rstrip() if end == i + 1 or line.rstrip().endswith("{") else None
            if signature is not None and signature.endswith(")"):
                signature = _param_types(signature)
            if signature is not None and signature in decl_index:
                body = "\n".join(text)
                movable = True
                refs = set()
                for ident in set(re.findall(r"\b([A-Za-z_]\w*)\b", body)):
                    if "_" in ident and not ident.isupper() and not ident.startswith("JEX_"):
                        if ident in tables:
                            refs.add(ident)
                        elif ident not in fields and not ident.endswith("_t"):
                            movable = False
                for call in set(re.findall(r"\b([A-Za-z_]\w*)\s*\(", body)):
                    if call in ("return", "sizeof", "static_cast", "if") or call in runtime_names():
                        continue
                    if call not in declared:
                        movable = False
                if movable:
                    moved.extend(["static inline " + text[0]] + text[1:])
                    used_tables |= refs
                    inline_names.add(d.group(1))
                    H[decl_index[signature]] = "static inline " + H[decl_index[signature]]
                    written.append((decl_index[signature], d.group(1)))
                    i = end
                    continue
            keep.extend(text)
            i = end
            continue
        keep.append(line)
        i += 1
    if not any(moved_by.values()):
        return h_text, c_text
    for k, line in enumerate(H):
        m = _DECLARATION.match(line)
        if m and m.group(1) in inline_names:
            H[k] = "static inline " + line
    # A moved function that nothing else in the header names needs no
    # declaration of its own: its definition names it.
    counts = collections.Counter(re.findall(r"\b\w+\b", "\n".join(H + [x for v in moved_by.values() for x in v])))
    for k, name in written:
        if counts[name] == 2 and name not in macro_uses and not (H[k - 1] or "").lstrip().startswith("//") and H[k].endswith(";"):
            H[k] = None
    used_tables &= set(tables)
    externs = [f"extern const {tables[t]} {t}Table_;" for t in sorted(used_tables, key=list(tables).index)]
    C = [("const " + line[len("static const "):]) if (m := _TABLE.match(line)) and m.group(2) in used_tables
         else line for line in keep]
    # A table the header declares is named <name>Table_, apart from the
    # file-local functions of the same stem (Name_) that hand-written
    # sources declare.
    rename = re.compile(r"\b(%s)\b" % "|".join(sorted(used_tables, key=len, reverse=True))) if used_tables else None
    if rename is not None:
        def table_name(m):
            return m.group(1) + "Table_"
        C = [rename.sub(table_name, line) for line in C]
        moved_by = {g: [rename.sub(table_name, line) for line in lines] for g, lines in moved_by.items()}
    blocks = {g: _spaced(lines) for g, lines in moved_by.items()}
    blocks[None] = (["", "// The inline definitions: the record tables they use, the field numbers of",
                     "// the setters, then each family and function declared above."] + externs + [""]
                    + blocks[None])
    if order:
        blocks[None].append("")
    out, k = [], 0
    for g, e in sorted(ends.items(), key=lambda x: (x[1], x[0] == _END)):
        segment = [line for line in H[k:e] if line is not None]
        while segment and segment[-1] == "":
            segment.pop()
        out += segment + (blocks[g] + [""] if blocks[g] and g is not None else blocks[g] if g is None else [""])
        k = e
    out += [line for line in H[k:] if line is not None]
    return "\n".join(out), "\n".join(C)


_MARKERS = ("//@part ", "//@end")
_END = "@end"


def _group(marker):
    return _END if marker.startswith("//@end") else marker.split()[1]


def _spaced(moved):
    """A blank line before each type's field numbers or family, so that the
    definitions read type by type."""
    spaced, previous = [], None
    for line in moved:
        starts = line.startswith(("enum class ", "JEX_BINDING_INLINE_"))
        if starts and previous is not None and not previous.startswith(("enum class ", "JEX_BINDING_INLINE_")):
            spaced.append("")
        spaced.append(line)
        previous = line
    return spaced
