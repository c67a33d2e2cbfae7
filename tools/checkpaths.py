#!/usr/bin/env python3
"""Checks docs/paths.md against the tree.

Usage: checkpaths.py <source root>

Every file a hop names (a path in backticks ending in .c, .cpp or .h) must
exist, and every function a hop names (an identifier in backticks that
starts with a capital letter and is not an operation-table entry, which is
written table::entry or given after "table") must appear in one of the
files named on the same line, or on an earlier line of the same road when
the hop names no file. Fails (exit 1, one line per finding) otherwise, so
that the document cannot keep naming a file that moved or a function that
was renamed. Before the real check it runs itself on a small document that
must fail.
"""
import os
import re
import sys
import tempfile

FILE = re.compile(r'`((?:jex|samples|tests|demo|bench|examples|kits|tools)/[A-Za-z0-9_./]+\.(?:c|cpp|h))`')
NAME = re.compile(r'`([A-Z][A-Za-z0-9_]*)`')
TABLE = re.compile(r'\*\([^)]*\)\*')


def check(root, text):
    problems = []
    known = []  # the files named so far on the current road
    for number, line in enumerate(text.split('\n'), 1):
        if line.startswith('## '):
            known = []
            continue
        files = FILE.findall(line)
        for f in files:
            if not os.path.isfile(os.path.join(root, f)):
                problems.append('docs/paths.md:%d: %s does not exist' % (number, f))
        here = [f for f in files if os.path.isfile(os.path.join(root, f))] or known[-1:]
        if files:
            known = [f for f in files if os.path.isfile(os.path.join(root, f))] or known
        body = TABLE.sub('', line)
        sources = ''
        for f in here:
            with open(os.path.join(root, f), encoding='utf-8', errors='replace') as fh:
                sources += fh.read()
        for name in NAME.findall(body):
            if sources and not re.search(r'\b%s\b' % re.escape(name), sources):
                problems.append('docs/paths.md:%d: %s is not in %s' % (number, name, ', '.join(here)))
    return problems


def self_test(root):
    with tempfile.TemporaryDirectory() as tree:
        os.makedirs(os.path.join(tree, 'jex', 'os'))
        with open(os.path.join(tree, 'jex', 'os', 'jexa.cpp'), 'w') as f:
            f.write('void JexThere() {}\n')
        bad = ('## Road\n\n1. `jex/os/jexa.cpp` `JexThere` -> `JexGone`.\n'
               '2. `jex/os/jexmissing.cpp` `JexThere`.\n')
        found = check(tree, bad)
        want = ['JexGone is not in', 'jexmissing.cpp does not exist']
        return [w for w in want if not any(w in p for p in found)]


def main(argv):
    root = argv[1] if len(argv) > 1 else '.'
    missed = self_test(root)
    if missed:
        for m in missed:
            print('checkpaths self-test: a document with "%s" passed' % m)
        return 1
    with open(os.path.join(root, 'docs', 'paths.md'), encoding='utf-8') as f:
        problems = check(root, f.read())
    for p in problems:
        print(p)
    if not problems:
        print('every file and function docs/paths.md names is in the tree')
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
