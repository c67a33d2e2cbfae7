#!/usr/bin/env python3
"""Checks every #include "jex/..." and "samples/..." under jex/ and samples/ against the layer table of
docs/architecture.md.

Usage: checklayers.py <source root> [<generated root>]

The generated root is a build's generated tree (<build>/generated), whose
files stand at the paths they would have under the source root; its files
are checked as the tree's own.

Fails (exit 1, one line per finding) when a file includes a header of a
layer its own layer may not include, when a folder under jex/ that holds
files has no entry in the table, when a file that is not a platform file
includes an operating-system header, when a file sets instruction-set
flags itself instead of by its name's suffix, when a header of an API row
(a layer named "api ...") declares a function or an extern variable that
only a source of a higher API row defines (the lower row reaches it through
an operation table it owns instead; generated files are read too), or
when the table itself is malformed (an unknown layer name, a cycle, an
entry listed twice, a row naming a layer that comes later in the table, an
entry that names nothing in the tree). Folders not built yet stand in the
reserved table beside it, which must name only folders that do not exist
yet. Before the real check it runs itself on small trees that must fail,
so that a checker that accepts everything does not pass unnoticed.
"""
import os
import re
import sys
import tempfile

INCLUDE = re.compile(r'^\s*#\s*include\s+"((?:jex|samples)/[^"]+)"', re.M)
# Operating-system headers, allowed only in platform files.
OS_HEADER = re.compile(r'^\s*#\s*include\s+<((?:unistd|pthread|fcntl|dlfcn|dirent|termios|poll|'
                       r'netdb|sched|syslog|semaphore|spawn|windows)\.h|'
                       r'(?:sys|arpa|netinet|linux)/[^>]+)>', re.M)
PLATFORM_FILE = re.compile(r'(posix|win32)\.(c|cc|cpp)$')
# Instruction-set flags come from the build, by file suffix, and from
# nowhere else (docs/architecture.md, "File conventions").
TARGET_ATTRIBUTE = re.compile(r'__attribute__\s*\(\(\s*target\s*\(|#\s*pragma\s+GCC\s+target')
SOURCE_SUFFIXES = ('.h', '.hpp', '.c', '.cc', '.cpp', '.inc')


def table_rows(lines, columns):
    """The rows of the table whose header has these columns, or None."""
    for i, line in enumerate(lines):
        cells = [c.strip() for c in line.strip().strip('|').split('|')]
        if line.startswith('|') and cells == columns:
            rows = []
            for row in lines[i + 2:]:  # skip the separator row
                if not row.startswith('|'):
                    break
                rows.append((row, [c.strip() for c in row.strip().strip('|').split('|')]))
            return rows
    return None


def read_table(root, generated=None):
    """Returns ({layer: [entries]}, {layer: [allowed layers]}, [problems]).

    The layers keep the table's order, bottom-up: a row may name only rows
    above it."""
    path = os.path.join(root, 'docs', 'architecture.md')
    with open(path, encoding='utf-8') as f:
        lines = f.read().split('\n')
    entries, allows, problems = {}, {}, []
    rows = table_rows(lines, ['Layer', 'Folders', 'May include'])
    if rows is None:
        return {}, {}, ['%s: no table with the columns Layer | Folders | May include' % path]
    for line, cells in rows:
        if len(cells) != 3:
            problems.append('malformed row: %s' % line)
            continue
        layer, folders, may = cells
        if layer in entries:
            problems.append('layer listed twice: %s' % layer)
        entries[layer] = [e.strip() for e in folders.split(',') if e.strip()]
        allows[layer] = [] if may in ('-', '') else [m.strip() for m in may.split(',')]
    seen = {}
    for layer, folder_list in entries.items():
        for entry in folder_list:
            if entry in seen:
                problems.append('%s listed in both %s and %s' % (entry, seen[entry], layer))
            seen[entry] = layer
            if not any(os.path.exists(os.path.join(r, entry)) for r in roots(root, generated)):
                problems.append('layer %s names %s, which does not exist; a folder not built '
                                'yet goes in the reserved table' % (layer, entry))
    order = list(entries)
    for layer, names in allows.items():
        for name in names:
            if name not in entries:
                problems.append('layer %s may include unknown layer %s' % (layer, name))
            elif order.index(name) >= order.index(layer):
                problems.append('layer %s may include %s, which comes later in the table: '
                                'the rows go bottom-up' % (layer, name))
    reserved = table_rows(lines, ['Reserved folder', 'Layer'])
    for line, cells in reserved or []:
        if len(cells) != 2:
            problems.append('malformed reserved row: %s' % line)
            continue
        folder, layer = cells
        if layer not in entries:
            problems.append('reserved folder %s names unknown layer %s' % (folder, layer))
        if folder in seen:
            problems.append('%s is both reserved and listed in %s' % (folder, seen[folder]))
        if os.path.exists(os.path.join(root, folder)):
            problems.append('reserved folder %s exists: give it an entry in the %s row' %
                            (folder, layer))
    return entries, allows, problems


def closure(allows):
    """Every layer a layer may include, directly or through those it names."""
    result = {}
    for layer in allows:
        reach, stack = set(), list(allows[layer])
        while stack:
            name = stack.pop()
            if name in reach or name not in allows:
                continue
            reach.add(name)
            stack.extend(allows[name])
        result[layer] = reach
    return result


def owner(path, index):
    """The layer of a path: its exact entry, else its longest folder entry."""
    if path in index:
        return index[path]
    best, best_len = None, -1
    for entry, layer in index.items():
        if path.startswith(entry + '/') and len(entry) > best_len:
            best, best_len = layer, len(entry)
    return best


def roots(root, generated):
    """The source root and, where given, the generated tree beside it."""
    return [root] + ([generated] if generated else [])


def check(root, generated=None):
    entries, allows, problems = read_table(root, generated)
    if not entries:
        return problems
    reach = closure(allows)
    for layer, names in reach.items():
        if layer in names:
            problems.append('layer %s reaches itself: the table has a cycle' % layer)
    index = {e: layer for layer, es in entries.items() for e in es}
    walked = []
    for base in roots(root, generated):
        for top in ('jex', 'samples'):
            walked += [(base, w) for w in sorted(os.walk(os.path.join(base, top)))]
    for base, (folder, _, files) in walked:
        rel_folder = os.path.relpath(folder, base).replace(os.sep, '/')
        sources = sorted(f for f in files if f.endswith(SOURCE_SUFFIXES))
        if not sources:
            continue
        folder_layer = owner(rel_folder, index)
        if folder_layer is None:
            problems.append('%s: folder missing from the layer table' % rel_folder)
            continue
        for name in sources:
            rel = rel_folder + '/' + name
            layer = owner(rel, index) or folder_layer
            with open(os.path.join(folder, name), encoding='utf-8', errors='replace') as f:
                text = f.read()
            m = OS_HEADER.search(text)
            if m and not PLATFORM_FILE.search(name):
                line = text.count('\n', 0, m.start()) + 1
                problems.append('%s:%d: includes <%s>, which only *posix.cpp / *win32.cpp '
                                'files may' % (rel, line, m.group(1)))
            m = TARGET_ATTRIBUTE.search(text)
            if m:
                line = text.count('\n', 0, m.start()) + 1
                problems.append('%s:%d: sets instruction-set flags itself; name the file '
                                '<unit>_<isa>.cpp instead' % (rel, line))
            for m in INCLUDE.finditer(text):
                target = m.group(1)
                target_layer = owner(target, index)
                line = text.count('\n', 0, m.start()) + 1
                if target_layer is None:
                    problems.append('%s:%d: includes %s, which no layer owns' % (rel, line, target))
                elif target_layer != layer and target_layer not in reach[layer]:
                    problems.append('%s:%d: %s (%s) may not include %s (%s)' %
                                    (rel, line, rel, layer, target, target_layer))
    return problems + check_definitions(root, entries, generated)


# What the declaration scan reads: the top level of a C++ file, without
# comments, strings, character literals and preprocessor lines, with every
# brace body but a namespace's or an extern "C" block's reduced to "{}".
COMMENT_OR_LITERAL = re.compile(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'',
                                re.S)
PREPROCESSOR = re.compile(r'^[ \t]*#(?:[^\n]*\\\n)*[^\n]*', re.M)
SCOPE_OPENER = re.compile(r'(?:\bnamespace(?:\s+[\w:]+)?|\bextern\s*"C")\s*$')
# A free function's name and parameters, then ";" (a declaration) or a body.
FUNCTION = re.compile(r'(?<![\w:~.>])([A-Za-z_]\w*)\s*\(((?:[^()]|\((?:[^()]|\([^()]*\))*\))*)\)'
                      r'\s*(?:const\s*)?(?:noexcept\s*)?(;|\{\})')
EXTERN_VARIABLE = re.compile(r'^\s*extern\s+(?!"C")[^;(){}=]*?\b([A-Za-z_]\w*)\s*'
                             r'(?:\[[^\]]*\])?\s*;')
NOT_A_FUNCTION = {'if', 'for', 'while', 'switch', 'return', 'sizeof', 'alignof', 'decltype',
                  'static_assert', 'catch', 'defined'}


def top_level(text):
    """[(statement text, anonymous)] at namespace scope, bodies as "{}"."""
    text = PREPROCESSOR.sub('', COMMENT_OR_LITERAL.sub(lambda m: ' ' if m.group(0)[0] == '/'
                                                       else '""', text))
    statements, current, stack = [], [], []
    i = 0
    while i < len(text):
        c = text[i]
        if c == '{':
            head = ''.join(current)
            if SCOPE_OPENER.search(head):
                stack.append(bool(re.search(r'\bnamespace\s*$', head)))
                current = []
                i += 1
                continue
            depth, j = 1, i + 1
            while j < len(text) and depth:
                depth += {'{': 1, '}': -1}.get(text[j], 0)
                j += 1
            current.append('{}')
            i = j
            # A body ends a function definition; an initializer or a type
            # goes on to its semicolon.
            if not re.search(r'(?:=|\b(?:struct|class|union|enum)\b[^()]*)\{\}$',
                             ''.join(current).strip()):
                statements.append((''.join(current), any(stack)))
                current = []
            continue
        if c == '}':
            if stack:
                stack.pop()
            current = []
        elif c == ';':
            current.append(c)
            statements.append((''.join(current), any(stack)))
            current = []
        else:
            current.append(c)
        i += 1
    return statements


def declarations(text):
    """The free functions a header declares and the variables it declares extern."""
    found = set()
    for statement, _ in top_level(text):
        statement = statement.strip()
        if re.match(r'(?:typedef|using|template|static|friend|return)\b', statement):
            continue
        m = EXTERN_VARIABLE.match(statement)
        if m:
            found.add(m.group(1))
            continue
        m = FUNCTION.search(statement)
        if (m and m.group(3) == ';' and m.group(1) not in NOT_A_FUNCTION and
                re.search(r'\w', statement[:m.start()]) and '=' not in statement[:m.start()] and
                '(' not in statement[:m.start()]):
            found.add(m.group(1))
    return found


def definitions(text, names):
    """Which of these names a source defines with external linkage: a
    function body or an initialised variable outside anonymous namespaces."""
    found = set()
    for statement, anonymous in top_level(text):
        statement = statement.strip()
        if anonymous or re.match(r'(?:static|extern|typedef|using)\b', statement):
            continue
        m = FUNCTION.search(statement)
        if (m and m.group(3) == '{}' and m.group(1) in names and
                '(' not in statement[:m.start()] and '=' not in statement[:m.start()]):
            found.add(m.group(1))
            continue
        m = re.match(r'[^(=]*?\b([A-Za-z_]\w*)\s*(?:\[[^\]]*\])?\s*(?:=|\{\})', statement)
        if m and m.group(1) in names:
            found.add(m.group(1))
    return found


def api_rows(entries):
    """[(layer, [folders])] of the API rows, bottom-up."""
    return [(layer, folders) for layer, folders in entries.items() if layer.startswith('api ')]


def row_files(root, folders, generated=None):
    """(path to read, path in the tree) of the headers and sources of these
    folders (their own files, not their sub-folders'), generated ones
    included: a generator writes its declarations into the row that defines
    them."""
    files = []
    for top in roots(root, generated):
        for folder in folders:
            base = os.path.join(top, folder)
            if os.path.isdir(base):
                files += sorted((os.path.join(base, f), os.path.join(folder, f))
                                for f in os.listdir(base) if f.endswith(('.h', '.cpp')))
    return files


def upward_definitions(root, entries, generated=None):
    """[(lower layer, higher layer, name, declaring header, defining source)]:
    what a header of an API row declares and only a higher API row defines."""
    rows = api_rows(entries)
    order = {layer: i for i, (layer, _) in enumerate(rows)}
    texts = {}
    for layer, folders in rows:
        for path, rel in row_files(root, folders, generated):
            with open(path, encoding='utf-8', errors='replace') as f:
                texts[rel] = (layer, f.read())
    declared = {}
    for rel, (layer, text) in texts.items():
        if rel.endswith('.h'):
            for name in declarations(text):
                declared.setdefault(name, []).append((order[layer], layer, rel))
    names = set(declared)
    defined = {}
    for rel, (layer, text) in texts.items():
        if rel.endswith('.cpp'):
            for name in definitions(text, names):
                defined.setdefault(name, []).append((order[layer], layer, rel))
    found = []
    for name, decls in sorted(declared.items()):
        low = min(decls)
        defs = defined.get(name)
        if defs and min(defs)[0] > low[0]:
            found.append((low[1], min(defs)[1], name, low[2], min(defs)[2]))
    return found


def check_definitions(root, entries, generated=None):
    return ['%s: %s (%s) is defined only in %s (%s), a higher row; the lower row reaches it '
            'through an operation table it owns' % (header, name, low, source, high)
            for low, high, name, header, source in upward_definitions(root, entries, generated)]


def row_moved_first(table, layer):
    """The table with the row of this layer moved above all the others."""
    lines = table.split('\n')
    row = next(i for i, line in enumerate(lines) if line.startswith('| %s |' % layer))
    first = next(i for i, line in enumerate(lines) if line.startswith('| Layer |')) + 2
    lines.insert(first, lines.pop(row))
    return '\n'.join(lines)


def reserved_added(table, folder, layer):
    """The table with a reserved table naming one folder (after any it has)."""
    lines = table.split('\n')
    head = next((i for i, line in enumerate(lines) if line.startswith('| Reserved folder |')),
                None)
    if head is None:
        lines += ['', '| Reserved folder | Layer |', '|---|---|']
        head = len(lines) - 2
    lines.insert(head + 2, '| %s | %s |' % (folder, layer))
    return '\n'.join(lines)


def entry_added(table, layer, entry):
    """The table with one more entry in the row of this layer."""
    lines = table.split('\n')
    row = next(i for i, line in enumerate(lines) if line.startswith('| %s |' % layer))
    cells = lines[row].split('|')
    cells[2] = cells[2].rstrip() + ', %s ' % entry
    lines[row] = '|'.join(cells)
    return '\n'.join(lines)


def self_test(root):
    """The checker must refuse an upward include, an unlisted folder, a row
    naming a later row or a missing folder, a reserved folder that exists,
    and a function or variable an API row declares and a higher one
    defines (also where both files are generated). Each small tree holds
    the table's entries (empty), so that only the fault it was made with is
    found; a case of several files lists them, with no text of its own."""
    with open(os.path.join(root, 'docs', 'architecture.md'), encoding='utf-8') as f:
        table = f.read()
    entries = [e for es in read_table(root)[0].values() for e in es]
    cases = [
        ('jex/security/jexbad.h', '#include "jex/os/jexlog.h"\n', 'may not include', table),
        ('jex/unlisted/jexnew.h', '#include "jex/os/jextypes.h"\n', 'missing from the layer table',
         table),
        ('jex/zelkaclient/core/zelkabad.cpp',
         '#include "jex/zelkaclient/connector/zelkaconnector.h"\n', 'may not include', table),
        ('jex/zelkaclient/devices/zelkabad.cpp',
         '#include "jex/zelkaclient/renderers/zelkalocalrenderer.h"\n', 'may not include', table),
        ('jex/zelkaclient/renderers/zelkabad.cpp',
         '#include "jex/zelkaclient/endpoint/zelkaendpoint.h"\n', 'may not include', table),
        ('jex/zelkaclient/endpoint/zelkabad.cpp',
         '#include "jex/zelkaclient/room/zelkaroom.h"\n', 'may not include', table),
        ([('jex/zelkaclient/devices/zelkabad.h', '// Asks the renderer.\n'
           'bool ZelkaBadAsk(const char* name,\n                 int32_t count);\n'),
          ('jex/zelkaclient/renderers/zelkabad.cpp', '#include "jex/zelkaclient/devices/zelkabad.h"'
           '\n\nbool ZelkaBadAsk(const char* name, int32_t count) {\n  return count > 0;\n}\n')],
         None, 'ZelkaBadAsk (api devices) is defined only in', table),
        ([('jex/zelkaclient/connector/zelkabad_gen.h', 'bool ZelkaBadForward(int32_t value);\n'),
          ('jex/zelkaclient/exports/zelkabad_gen.cpp',
           'bool ZelkaBadForward(int32_t value) {\n  return value > 0;\n}\n')],
         None, 'ZelkaBadForward (api connector) is defined only in', table),
        ([('jex/zelkaclient/endpoint/zelkabad.h', 'extern const int32_t kZelkaBadLimit;\n'),
          ('jex/zelkaclient/room/zelkabad.cpp', 'const int32_t kZelkaBadLimit = 3;\n')],
         None, 'kZelkaBadLimit (api endpoint) is defined only in', table),
        ('jex/utils/jexnew.cpp', '__attribute__((target("avx2"))) void F() {}\n',
         'sets instruction-set flags', table),
        ('jex/utils/jexnew.cpp', '#include <unistd.h>\n', 'which only', table),
        ('jex/os/jextypes.h', '\n', 'which comes later in the table',
         row_moved_first(table, 'effect kits')),
        ('jex/os/jextypes.h', '\n', 'names jex/notbuilt, which does not exist',
         entry_added(table, 'calendar', 'jex/notbuilt')),
        ('jex/reservednew/jexnew.h', '#include "jex/os/jextypes.h"\n',
         'reserved folder jex/reservednew exists',
         reserved_added(table, 'jex/reservednew', 'runtime core')),
    ]
    for path, text, expected, case_table in cases:
        with tempfile.TemporaryDirectory(prefix='checklayers-%d-' % os.getpid()) as tmp:
            os.makedirs(os.path.join(tmp, 'docs'))
            for entry in entries:
                if entry.endswith(SOURCE_SUFFIXES):
                    os.makedirs(os.path.dirname(os.path.join(tmp, entry)), exist_ok=True)
                    open(os.path.join(tmp, entry), 'w').close()
                else:
                    os.makedirs(os.path.join(tmp, entry), exist_ok=True)
            with open(os.path.join(tmp, 'docs', 'architecture.md'), 'w', encoding='utf-8') as f:
                f.write(case_table)
            for name, content in (path if text is None else [(path, text)]):
                full = os.path.join(tmp, name)
                os.makedirs(os.path.dirname(full), exist_ok=True)
                with open(full, 'w', encoding='utf-8') as f:
                    f.write(content)
            found = check(tmp)
            if not any(expected in p for p in found):
                return ['self-test: %s was not refused as "%s" (%s)' % (path, expected, found)]
    return []


def main():
    if len(sys.argv) not in (2, 3):
        print(__doc__)
        return 2
    root = sys.argv[1]
    generated = sys.argv[2] if len(sys.argv) == 3 else None
    problems = self_test(root) + check(root, generated)
    for p in problems:
        print(p)
    if problems:
        print('%d layer problem(s); see docs/architecture.md' % len(problems))
        return 1
    print('every include under jex/ respects docs/architecture.md')
    return 0


if __name__ == '__main__':
    sys.exit(main())
