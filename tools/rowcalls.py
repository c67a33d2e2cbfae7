#!/usr/bin/env python3
"""Counts what the API rows (the "api ..." layers of docs/architecture.md)
reach in the rows above them.

Usage: rowcalls.py [--list] <source root> [<build folder>]

From the sources: the functions (and extern variables) that a header
(generated ones too, read from the build folder's generated tree, so only
with a build folder) of one row declares and only a source of a higher row defines (the
layer check's own scan, tools/checklayers.py), and their uses: the lines of
the rows below the defining row that name them, other than their
declarations.

With a build folder: the row libraries' link references, read with nm from
each row's archive (lib<target>.a, the targets named in CMakeLists.txt, in
the rows' order): a symbol that a row's archive leaves undefined and a
higher row's archive defines. 0 means that each row links with the rows
below it alone, so the archives link in the layer order without a cycle.

--list prints one line per function or symbol. Exit 0 always: the layer
check decides what is refused.
"""
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import checklayers  # noqa: E402

# The row libraries, bottom-up (CMakeLists.txt).
ARCHIVES = ['jex_zelkaclientcore', 'jex_zelkaclientdevices', 'jex_zelkaclientrenderers',
            'jex_zelkaclientendpoint', 'jex_zelkaclientusers', 'jex_zelkaclientconnector',
            'jex_zelkaclient']


def source_calls(root, generated=None):
    """[(lower layer, higher layer, name, uses)]."""
    entries, _, _ = checklayers.read_table(root, generated)
    rows = checklayers.api_rows(entries)
    order = {layer: i for i, (layer, _) in enumerate(rows)}
    texts = []
    for layer, folders in rows:
        for path, rel in checklayers.row_files(root, folders, generated):
            with open(path, encoding='utf-8', errors='replace') as f:
                texts.append((layer, rel, f.read().split('\n')))
    found = []
    for low, high, name, _, _ in checklayers.upward_definitions(root, entries, generated):
        word = re.compile(r'\b%s\b' % re.escape(name))
        declaration = re.compile(r'^\s*(?:extern\s+)?[\w:<>,*&\s]+[\s*&]%s\s*[(;\[]' %
                                 re.escape(name))
        uses = 0
        for layer, rel, lines in texts:
            if order[layer] >= order[high]:
                continue
            for line in lines:
                if word.search(line) and not (rel.endswith('.h') and declaration.search(line)):
                    uses += 1
        found.append((low, high, name, uses))
    return found


def symbols(archive, flags):
    out = subprocess.run(['nm', '-C'] + flags + [archive], check=True, capture_output=True,
                         text=True).stdout
    return out.splitlines()


def link_references(build):
    """[(lower library, higher library, symbol)]."""
    defined, undefined = {}, {}
    for i, target in enumerate(ARCHIVES):
        archive = os.path.join(build, 'lib%s.a' % target)
        for line in symbols(archive, ['--defined-only', '-g']):
            parts = line.split(' ', 2)
            if len(parts) == 3 and parts[1] not in 'UVWvw':
                defined.setdefault(parts[2], i)
        undefined[i] = {line.strip()[2:].strip() for line in symbols(archive, ['-u'])
                        if line.strip().startswith('U ')}
    found = []
    for i, target in enumerate(ARCHIVES):
        for symbol in sorted(undefined[i]):
            if defined.get(symbol, -1) > i:
                found.append((target, ARCHIVES[defined[symbol]], symbol))
    return found


def main():
    args = sys.argv[1:]
    listing = '--list' in args
    args = [a for a in args if a != '--list']
    if len(args) not in (1, 2):
        print(__doc__)
        return 2
    generated = os.path.join(args[1], 'generated') if len(args) == 2 else None
    found = source_calls(args[0], generated)
    pairs = {}
    for low, high, name, uses in found:
        p = pairs.setdefault((low, high), [0, 0])
        p[0] += 1
        p[1] += uses
        if listing:
            print('%s -> %s: %s, %d uses' % (low, high, name, uses))
    for (low, high), (count, uses) in pairs.items():
        print('%s -> %s: %d declared below and defined above, %d uses' % (low, high, count, uses))
    print('sources: %d declared in a lower row and defined in a higher one, %d uses' %
          (len(found), sum(f[3] for f in found)))
    if len(args) == 2:
        references = link_references(args[1])
        for low, high, symbol in references:
            if listing:
                print('%s -> %s: %s' % (low, high, symbol))
        print('links: %d references from a row library into a higher one' % len(references))
    return 0


if __name__ == '__main__':
    sys.exit(main())
