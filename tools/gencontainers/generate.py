#!/usr/bin/env python3
"""Generates the named container instances (JexVectorStringPushBack, ...).

Reads the instance table tools/gencontainers/containers.txt (format in
README.md beside this file) and writes, for every output group of the table,
<stem>_gen.h with the declarations and the static inline operations and
<stem>_gen.cpp with one small function per out-of-line operation, each calling
the container kind's template in jex/utils/jexcontainers_impl.h.

Usage: generate.py --out DIR [--table FILE] [--check]
The files go under --out DIR at their source-tree paths (the build passes
<build>/generated). With --check nothing is written: the output is compared
with the files there and the exit status is 1 when they differ.
"""
import argparse
import pathlib
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.dont_write_bytecode = True  # no __pycache__ beside the shared package
sys.path.insert(0, str(ROOT / "tools"))

from jexgen import cpp, output, shape, table  # noqa: E402

GENERATOR = "tools/gencontainers/generate.py"
DEFAULT_TABLE = ROOT / "tools" / "gencontainers" / "containers.txt"


class ElementType:
    """An element, key or value type: how to copy, assign, release,
    compare and hash it."""

    def __init__(self, record):
        self.name = record.arg(0, "a name")
        self.ctype = record.arg(1, "a C type")
        kind = record.arg(2, "plain or owning")
        if kind not in ("plain", "owning"):
            raise record.error(f"type kind must be plain or owning, not {kind}")
        self.plain = kind == "plain"
        self.typedef = record.option("typedef")
        self.forward = record.option("forward")
        self.includes = record.option_list("include")
        # The header that defines the type and declares its functions, when
        # the generated header may include it (it does not include the
        # generated header in turn): the type is then complete there.
        self.header_includes = record.option_list("header_include")
        # A value that may move as its bytes (relocatable=yes): a vector
        # grows by moving such elements, not by copying and releasing each.
        relocatable = record.option("relocatable", "no")
        if relocatable not in ("yes", "no"):
            raise record.error(f"relocatable must be yes or no, not {relocatable}")
        self.relocatable = relocatable == "yes"
        prefix = record.option("prefix")
        self.functions = {}
        for op, suffix in (("copy", "ConstructCopy"), ("assign", "Assign"), ("destruct", "Destruct"),
                           ("equal", "Equal"), ("compare", "Compare")):
            value = record.option(op, prefix + suffix if prefix else None)
            if value == "none":
                value = None
            self.functions[op] = value
        if not self.plain:
            for op in ("copy", "assign", "destruct"):
                if not self.functions[op]:
                    raise record.error(f"owning type {self.name} needs a {op} function (prefix= or {op}=)")
        self.record = record

    # The namespaces of the operations records of the group being written
    # (see Group): the header's for the types its inline functions use, the
    # source's (file-local, so that two generated sources compiled as one
    # unity translation unit define no record twice) for the others.
    header_qualifier = ""
    source_qualifier = ""
    header_records = set()

    @property
    def ops(self):
        in_header = self.name in ElementType.header_records
        qualifier = ElementType.header_qualifier if in_header else ElementType.source_qualifier
        return f"{qualifier}{self.name}ElementOps"

    # Types the generated header can copy by itself: integers and pointer
    # typedefs, complete there without any element header.
    SCALAR_CTYPES = {"int8_t", "uint8_t", "int16_t", "uint16_t", "int32_t", "uint32_t", "int64_t",
                     "uint64_t", "char", "int", "unsigned", "long", "float", "double", "bool"}

    @property
    def header_copyable(self):
        return self.plain and (bool(self.typedef) or self.ctype in self.SCALAR_CTYPES)

    @property
    def header_complete(self):
        """Complete in the generated header, its functions declared there."""
        return self.header_copyable or bool(self.header_includes)

    def has(self, capability):
        if self.plain:
            return True
        return bool(self.functions[capability])

    def ops_definition(self):
        name = f"{self.name}ElementOps"
        if self.plain:
            return f"using {name} = JexPlainElementOps<{self.ctype}>;\n"
        t = self.ctype
        f = self.functions
        lines = [f"struct {name} : JexElementOpsBase {{",
                 f"  using Type = {t};",
                 *([ "  static constexpr bool kRelocatable = true;"] if self.relocatable else []),
                 f"  static bool Copy({t}* to, const {t}* from) {{ return Succeeded({f['copy']}(to, from)); }}",
                 f"  static bool Assign({t}* to, const {t}* from) {{ return Succeeded({f['assign']}(to, from)); }}",
                 f"  static void Destruct({t}* x) {{ {f['destruct']}(x); }}"]
        if f["equal"]:
            lines.append(f"  static bool Equal(const {t}* a, const {t}* b) {{ return {f['equal']}(a, b); }}")
        if f["compare"]:
            lines.append(f"  static int Compare(const {t}* a, const {t}* b) {{ return {f['compare']}(a, b); }}")
        lines.append("};")
        return "\n".join(lines) + "\n"


# Operations of each container kind: name -> (return type, parameters, call,
# element capabilities needed). Placeholders: {C} the container type, {T} the
# element type, {K} and {V} key and value types, {N} the node type, {R} the
# insert result and {G} the range type; the call is made on the kind's
# template ({I}).
VECTOR_OPS = {
    "ConstructDefault": ("{C}*", ["{C}* x", "JexAllocator* allocator"], "ConstructDefault(x, allocator)", []),
    "ConstructN": ("{C}*", ["{C}* x", "JexSizeT n", "const {T}* v", "JexAllocator* allocator"],
                   "ConstructN(x, n, v, allocator)", []),
    "ConstructRange": ("{C}*", ["{C}* x", "const {T}* first", "const {T}* last", "JexAllocator* allocator"],
                       "ConstructRange(x, first, last, allocator)", []),
    "ConstructCopy": ("{C}*", ["{C}* x", "const {C}* y"], "ConstructCopy(x, y)", []),
    "Assign": ("{C}*", ["{C}* x", "const {C}* y"], "Assign(x, y)", []),
    "Destruct": ("void", ["{C}* x"], "Destruct(x)", []),
    "Clear": ("void", ["{C}* x"], "Clear(x)", []),
    "Reserve": ("bool", ["{C}* x", "JexSizeT n"], "Reserve(x, n)", []),
    "Resize": ("bool", ["{C}* x", "JexSizeT n", "const {T}* v"], "Resize(x, n, v)", []),
    "PushBack": ("bool", ["{C}* x", "const {T}* v"], "PushBack(x, v)", []),
    "Insert": ("{T}*", ["{C}* x", "{T}* position", "const {T}* v"], "Insert(x, position, v)", []),
    "InsertN": ("bool", ["{C}* x", "{T}* position", "JexSizeT n", "const {T}* v"],
                "InsertN(x, position, n, v)", []),
    "InsertRange": ("bool", ["{C}* x", "{T}* position", "const {T}* first", "const {T}* last"],
                    "InsertRange(x, position, first, last)", []),
    "Erase": ("{T}*", ["{C}* x", "{T}* position"], "Erase(x, position)", []),
    "EraseRange": ("{T}*", ["{C}* x", "{T}* first", "{T}* last"], "EraseRange(x, first, last)", []),
    "Equal": ("bool", ["const {C}* x", "const {C}* y"], "Equal(x, y)", ["equal"]),
    "Swap": ("bool", ["{C}* x", "{C}* y"], "Swap(x, y)", []),
}

LIST_OPS = {
    "ConstructDefault": ("JexList*", ["JexList* l", "JexAllocator* allocator"], "ConstructDefault(l, allocator)", []),
    "ConstructCopy": ("JexList*", ["JexList* l", "const JexList* other"], "ConstructCopy(l, other)", []),
    "Assign": ("JexList*", ["JexList* l", "const JexList* other"], "Assign(l, other)", []),
    "Destruct": ("void", ["JexList* l"], "Destruct(l)", []),
    "Clear": ("void", ["JexList* l"], "Clear(l)", []),
    "Insert": ("{N}*", ["JexList* l", "{N}* before", "const {T}* v"], "Insert(l, before, v)", []),
    "PushBack": ("bool", ["JexList* l", "const {T}* v"], "PushBack(l, v)", []),
    "PushFront": ("bool", ["JexList* l", "const {T}* v"], "PushFront(l, v)", []),
    "Erase": ("{N}*", ["JexList* l", "{N}* node"], "Erase(l, node)", []),
    "Find": ("{N}*", ["JexList* l", "const {T}* v"], "Find(l, v)", ["equal"]),
}

HASHMAP_OPS = {
    "Construct": ("{C}*", ["{C}* m", "uint64_t (*hash)(const {K}* key)", "JexSizeT bucketCount",
                           "JexAllocator* bucketAllocator", "JexAllocator* nodeAllocator"],
                  "Construct(m, hash, bucketCount, bucketAllocator, nodeAllocator)", ["key:equal"]),
    "ConstructCopy": ("{C}*", ["{C}* m", "const {C}* other"], "ConstructCopy(m, other)", ["key:equal"]),
    "Destruct": ("void", ["{C}* m"], "Destruct(m)", ["key:equal"]),
    "Clear": ("void", ["{C}* m"], "Clear(m)", ["key:equal"]),
    "Insert": ("{R}*", ["{R}* result", "{C}* m", "const {K}* key", "const {V}* value"],
               "Insert(result, m, key, value)", ["key:equal"]),
    "InsertMulti": ("{N}*", ["{C}* m", "const {K}* key", "const {V}* value"], "InsertMulti(m, key, value)",
                    ["key:equal"]),
    "Find": ("{N}*", ["{C}* m", "const {K}* key"], "Find(m, key)", ["key:equal"]),
    "EqualRange": ("{G}*", ["{G}* result", "{C}* m", "const {K}* key"], "EqualRange(result, m, key)",
                   ["key:equal"]),
    "EraseKey": ("JexSizeT", ["{C}* m", "const {K}* key"], "EraseKey(m, key)", ["key:equal"]),
    "EraseNode": ("{N}*", ["{C}* m", "{N}* node"], "EraseNode(m, node)", ["key:equal"]),
    "Rehash": ("bool", ["{C}* m", "JexSizeT n"], "Rehash(m, n)", ["key:equal"]),
    "Begin": ("{N}*", ["{C}* m"], "Begin(m)", ["key:equal"]),
    "End": ("{N}*", ["{C}* m"], "End(m)", ["key:equal"]),
}

TREE_OPS = {
    "Construct": ("{C}*", ["{C}* s", "JexAllocator* allocator"], "Construct(s, allocator)", ["key:compare"]),
    "ConstructCopy": ("{C}*", ["{C}* s", "const {C}* other"], "ConstructCopy(s, other)", ["key:compare"]),
    "Destruct": ("void", ["{C}* s"], "Destruct(s)", ["key:compare"]),
    "Clear": ("void", ["{C}* s"], "Clear(s)", ["key:compare"]),
    "Begin": ("{N}*", ["{C}* s"], "Begin(s)", ["key:compare"]),
    "End": ("{N}*", ["{C}* s"], "End(s)", ["key:compare"]),
    "Next": ("{N}*", ["{N}* node"], "Next(node)", ["key:compare"]),
    "Find": ("{N}*", ["{C}* s", "const {K}* key"], "Find(s, key)", ["key:compare"]),
    "EqualRange": ("{G}*", ["{G}* result", "{C}* s", "const {K}* key"], "EqualRange(result, s, key)",
                   ["key:compare"]),
    "Erase": ("JexSizeT", ["{C}* s", "const {K}* key"], "Erase(s, key)", ["key:compare"]),
    "EraseNode": ("{N}*", ["{C}* s", "{N}* node"], "EraseNode(s, node)", ["key:compare"]),
}
SET_OPS = dict(TREE_OPS)
SET_OPS["Insert"] = ("{R}*", ["{R}* result", "{C}* s", "const {K}* key"],
                     "InsertImpl(result, s, key, (const void*)nullptr)", ["key:compare"])
MAP_OPS = dict(TREE_OPS)
MAP_OPS["Insert"] = ("{R}*", ["{R}* result", "{C}* s", "const {K}* key", "const {V}* value"],
                     "InsertImpl(result, s, key, value)", ["key:compare"])


# The operations written static inline in the header when the instance's
# types are complete there: those whose body is about the size of the call
# (making an empty container, the iteration positions, and releasing or
# clearing a vector of plain elements, which has no element to release).
# What nothing calls then costs nothing, and callers barely grow. The others
# keep one out-of-line definition per instance: inline, the optimiser would
# copy their loops into every caller (the library grew by 69 kB with lookup,
# release and erasing inline) and every including translation unit would
# compile them again.
INLINE_OPS = {
    "vector": {"ConstructDefault"},
    "list": {"ConstructDefault"},
    "hashmap": {"Begin", "End"},
    "set": {"Construct", "Begin", "End", "Next"},
    "map": {"Construct", "Begin", "End", "Next"},
}
INLINE_PLAIN_OPS = {"vector": {"Destruct", "Clear"}}


class Instance:
    """One container instance: every named function of one kind over one
    element type (or key and value types)."""

    KINDS = {
        # kind: (function prefix, operation table, number of type arguments)
        "vector": ("JexVector", VECTOR_OPS, 1),
        "list": ("JexList", LIST_OPS, 1),
        "hashmap": ("JexUnorderedMap", HASHMAP_OPS, 2),
        "set": ("JexSet", SET_OPS, 1),
        "map": ("JexMap", MAP_OPS, 2),
    }

    def __init__(self, record, types):
        self.kind = record.kind
        self.prefix, self.table, ntypes = self.KINDS[self.kind]
        self.name = record.arg(0, "an instance name")
        self.types = []
        for i in range(ntypes):
            type_name = record.arg(1 + i, "its element type" if ntypes == 1 else "its key and value types")
            if type_name not in types:
                raise record.error(f"unknown type {type_name}")
            self.types.append(types[type_name])
        explicit = record.option("ops") is not None
        ops = record.option_list("ops", self.table.keys())
        for op in ops:
            if op not in self.table:
                raise record.error(f"{self.kind} has no operation {op}")
        if not explicit:
            # The full set leaves out what the element type cannot support.
            ops = [op for op in ops if self._supported(op)]
        self.functions = [(op, op) for op in ops]
        for alias in record.option_list("alias"):
            if ":" not in alias:
                raise record.error(f"alias {alias} is not Name:Operation")
            new, op = alias.split(":", 1)
            if op not in self.table:
                raise record.error(f"{self.kind} has no operation {op}")
            self.functions.append((new, op))
        for _, op in self.functions:
            if not self._supported(op):
                raise record.error(f"{self.kind} {self.name} operation {op} needs what {self.types[0].name} lacks")
        self.record = record

    def _supported(self, op):
        # Capabilities are those of the element (or key) type.
        return all(self.types[0].has(need.rpartition(":")[2]) for need in self.table[op][3])

    def substitutions(self):
        if self.kind == "vector":
            t = self.types[0]
            return {"C": f"JexVector<{t.ctype}>", "T": t.ctype,
                    "I": f"jexcontainers::Vector<{t.ops}>"}
        if self.kind == "list":
            t = self.types[0]
            return {"T": t.ctype, "N": f"JexListNode<{t.ctype}>", "I": f"jexcontainers::List<{t.ops}>"}
        if self.kind == "hashmap":
            k, v = self.types
            kv = f"{k.ctype}, {v.ctype}"
            return {"C": f"JexUnorderedMap<{kv}>", "K": k.ctype, "V": v.ctype,
                    "N": f"JexUnorderedMapNode<{kv}>", "R": f"JexUnorderedMapInsertResult<{kv}>",
                    "G": f"JexUnorderedMapRange<{kv}>", "I": f"jexcontainers::HashMap<{k.ops}, {v.ops}>"}
        if self.kind == "set":
            k = self.types[0]
            return {"C": f"JexSet<{k.ctype}>", "K": k.ctype, "N": f"JexSetNode<{k.ctype}>",
                    "R": f"JexSetInsertResult<{k.ctype}>", "G": f"JexSetRange<{k.ctype}>",
                    "I": f"jexcontainers::Avl<JexSet<{k.ctype}>, JexSetNode<{k.ctype}>, {k.ops}, "
                         f"jexcontainers::NoValueOps>"}
        k, v = self.types
        kv = f"{k.ctype}, {v.ctype}"
        return {"C": f"JexMap<{kv}>", "K": k.ctype, "V": v.ctype, "N": f"JexMapNode<{kv}>",
                "R": f"JexMapInsertResult<{kv}>", "G": f"JexMapRange<{kv}>",
                "I": f"jexcontainers::Avl<JexMap<{kv}>, JexMapNode<{kv}>, {k.ops}, {v.ops}>"}

    @property
    def inline(self):
        """Whether the operations of INLINE_OPS are written inline in the
        header: every type must be complete there."""
        return all(t.header_complete for t in self.types)

    def is_inline(self, op):
        if not self.inline:
            return False
        if all(t.plain for t in self.types) and op in INLINE_PLAIN_OPS.get(self.kind, ()):
            return True
        return op in INLINE_OPS[self.kind]

    def functions_written(self):
        """Yields (header text, source text or None) for every function: a
        declaration and its out-of-line definition, or one static inline
        definition in the header."""
        sub = self.substitutions()
        for name, op in self.functions:
            ret, params, call, _ = self.table[op]
            function = f"{self.prefix}{self.name}{name}"
            ret_text = ret.format(**sub)
            param_text = cpp.join_params(p.format(**sub) for p in params)
            head = f"{ret_text} {function}({param_text})"
            body = call.format(**sub)
            statement = f"{sub['I']}::{body};" if ret == "void" else f"return {sub['I']}::{body};"
            if self.is_inline(op):
                yield f"static inline {head} {{\n  {statement}\n}}", None
                continue
            if self.kind == "vector" and op == "PushBack" and self.types[0].header_copyable:
                # Appending with room is a store and an increment, inline in
                # the header; growth stays out of line.
                grow = f"{self.prefix}{self.name}{name}Grow"
                grow_head = f"{ret_text} {grow}({param_text})"
                declaration = (f"// {function} on a full vector (out of line).\n{grow_head};\n"
                               f"inline {head} {{\n"
                               "  if (x->end != x->capacityEnd) {\n"
                               "    *x->end = *v;\n"
                               "    ++x->end;\n"
                               "    return true;\n"
                               "  }\n"
                               f"  return {grow}(x, v);\n}}")
                yield declaration, grow_head + " {\n  " + statement + "\n}\n"
                continue
            yield head + ";", head + " {\n  " + statement + "\n}\n"


class Group:
    """One output group: the instances written to <stem>_gen.h/.cpp."""

    def __init__(self, record):
        self.stem = record.arg(0, "an output path stem")
        self.title = record.option("title", "Container instances")
        self.header_includes = record.option_list("header_include")
        self.source_includes = record.option_list("include")
        self.instances = []
        self.record = record

    @property
    def namespace(self):
        # The header's records; the source's file-local ones add _local.
        return pathlib.PurePosixPath(self.stem).name + "_ops"

    def types_used(self, instances=None):
        seen = {}
        for inst in self.instances if instances is None else instances:
            for t in inst.types:
                seen.setdefault(t.name, t)
        return list(seen.values())

    def header_records(self):
        """The types whose records the header holds: those of the instances
        with an inline function."""
        inline = [inst for inst in self.instances if any(inst.is_inline(op) for _, op in inst.functions)]
        return self.types_used(inline)

    def _qualified(self, emit):
        ElementType.header_qualifier = self.namespace + "::"
        ElementType.source_qualifier = self.namespace + "_local::"
        ElementType.header_records = {t.name for t in self.header_records()}
        try:
            return emit()
        finally:
            ElementType.header_qualifier = ElementType.source_qualifier = ""
            ElementType.header_records = set()

    def header(self, table_name):
        return self._qualified(lambda: self._header(table_name))

    def source(self, table_name):
        return self._qualified(lambda: self._source(table_name))

    def _header(self, table_name):
        path = f"{self.stem}_gen.h"
        g = cpp.guard(path)
        out = [cpp.banner(GENERATOR, table_name), f"// {self.title}.\n",
               f"#ifndef {g}\n#define {g}\n\n"]
        types = self.types_used()
        # Records of the types the inline functions use; the source's
        # out-of-line functions use them too.
        records = self.header_records()
        includes = ["jex/os/jexallocator.h", "jex/utils/jexavl.h", "jex/utils/jexhashmap.h",
                    "jex/utils/jexlist.h", "jex/utils/jexvector.h"] + self.header_includes
        if records:
            includes.append("jex/utils/jexcontainers_impl.h")
        for t in records:
            includes += t.header_includes
        out += [f'#include "{i}"\n' for i in sorted(set(includes))]
        in_header = {t.name for t in records}
        forwards = [t for t in types if (t.forward or t.header_includes) and t.name not in in_header]
        if forwards:
            out.append("\n")
            out += [f"{t.forward or 'struct'} {t.ctype};\n" for t in sorted(forwards, key=lambda t: t.ctype)]
        typedefs = [t for t in types if t.typedef]
        if typedefs:
            out.append("\n")
            out += [f"typedef {t.typedef} {t.ctype};\n" for t in typedefs]
        if records:
            ns = self.namespace
            out.append(f"\nnamespace {ns} {{\n\n")
            out += [t.ops_definition() for t in records]
            out.append(f"\n}}  // namespace {ns}\n")
        for inst in self.instances:
            out.append(f"\n// {inst.prefix}({', '.join(t.ctype for t in inst.types)}) as {inst.prefix}{inst.name}\n")
            out += [d + "\n" for d, _ in inst.functions_written()]
        out.append(f"\n#endif  // {g}\n")
        return "".join(out)

    def _source(self, table_name):
        out = [cpp.banner(GENERATOR, table_name), f'#include "{self.stem}_gen.h"\n']
        outline = [inst for inst in self.instances
                   if any(not inst.is_inline(op) for _, op in inst.functions)]
        if not outline:
            out.append("\n// Every operation of this group is inline in the header.\n")
            return "".join(out)
        out.append("\n")
        includes = ["jex/utils/jexcontainers_impl.h"] + self.source_includes
        in_header = {t.name for t in self.header_records()}
        local = [t for t in self.types_used(outline) if t.name not in in_header]
        for t in self.types_used(outline):
            includes += t.includes + (t.header_includes if t.name not in in_header else [])
        out += [f'#include "{i}"\n' for i in sorted(set(includes))]
        if local:
            ns = self.namespace + "_local"
            out.append(f"\nnamespace {{\nnamespace {ns} {{\n\n")
            out += [t.ops_definition() for t in local]
            out.append(f"\n}}  // namespace {ns}\n}}  // namespace\n")
        for inst in outline:
            out.append(f"\n// {inst.prefix}{inst.name}\n\n")
            out.append("\n".join(body for _, body in inst.functions_written() if body))
        return "".join(out)


def load(table_path):
    types, groups = {}, []
    names = set()
    for record in table.read(table_path):
        if record.kind == "type":
            t = ElementType(record)
            if t.name in types:
                raise record.error(f"type {t.name} defined twice")
            types[t.name] = t
        elif record.kind == "output":
            groups.append(Group(record))
        elif record.kind in Instance.KINDS:
            if not groups:
                raise record.error("instance before the first output line")
            inst = Instance(record, types)
            for name, _ in inst.functions:
                function = inst.prefix + inst.name + name
                if function in names:
                    raise record.error(f"{function} generated twice")
                names.add(function)
            groups[-1].instances.append(inst)
        else:
            raise record.error(f"unknown record kind {record.kind}")
    return groups


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--table", default=str(DEFAULT_TABLE))
    parser.add_argument("--check", action="store_true")
    output.add_out(parser)
    args = parser.parse_args(argv)
    table_path = pathlib.Path(args.table).resolve()
    try:
        groups = load(table_path)
    except table.TableError as e:
        print(e, file=sys.stderr)
        return 2
    table_name = table_path.relative_to(ROOT) if table_path.is_relative_to(ROOT) else table_path
    files = {}
    for g in groups:
        files[ROOT / f"{g.stem}_gen.h"] = g.header(table_name)
        files[ROOT / f"{g.stem}_gen.cpp"] = g.source(table_name)
    return output.finish(shape.shape(files, ROOT), args.check, ROOT, args.out)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
