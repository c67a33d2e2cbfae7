#!/usr/bin/env python3
"""Checks docs/paths.md against the tree.

Usage: checkpaths.py <source root> [<generated root>]

A file of the generated root (a build's generated tree, whose files stand
at the paths they would have under the source root) counts as the tree's.

Every file a hop names (a path in backticks ending in .c, .cpp or .h) must
exist, and every function a hop names (an identifier in backticks that
starts with a capital letter and is not an operation-table entry, which is
written table::entry or given after "table") must appear in one of the
files named on the same line, or on an earlier line of the same road when
the hop names no file. Fails (exit 1, one line per finding) otherwise, so
that the document cannot keep naming a file that moved or a function that
was renamed.

Its last section lists the test folders that do not mirror a folder of
jex/: every folder under tests/ that holds a *_test.cpp file must either
have the folder of its path under jex/ (tests/transport/tls for
jex/transport/tls) or a row there, and each row's test folder and the
folders it names must exist. Before the real check it runs itself on small
trees and documents that must fail.
"""
import os
import re
import sys
import tempfile

FILE = re.compile(r'`((?:jex|samples|tests|demo|bench|examples|kits|tools)/[A-Za-z0-9_./]+\.(?:c|cpp|h))`')
NAME = re.compile(r'`([A-Z][A-Za-z0-9_]*)`')
TABLE = re.compile(r'\*\([^)]*\)\*')


def located(roots, f):
    """Where the file a document names is read from: the first root that
    holds it, or None."""
    for root in roots:
        if os.path.isfile(os.path.join(root, f)):
            return os.path.join(root, f)
    return None


def check(root, text, generated=None):
    roots = [root] + ([generated] if generated else [])
    problems = []
    known = []  # the files named so far on the current road
    for number, line in enumerate(text.split('\n'), 1):
        if line.startswith('## '):
            known = []
            continue
        files = FILE.findall(line)
        for f in files:
            if not located(roots, f):
                problems.append('docs/paths.md:%d: %s does not exist' % (number, f))
        here = [f for f in files if located(roots, f)] or known[-1:]
        if files:
            known = [f for f in files if located(roots, f)] or known
        body = TABLE.sub('', line)
        sources = ''
        for f in here:
            with open(located(roots, f), encoding='utf-8', errors='replace') as fh:
                sources += fh.read()
        for name in NAME.findall(body):
            if sources and not re.search(r'\b%s\b' % re.escape(name), sources):
                problems.append('docs/paths.md:%d: %s is not in %s' % (number, name, ', '.join(here)))
    return problems


TEST_ROW = re.compile(r'^\| `(tests/[A-Za-z0-9_./]+)` \|(.*)\|\s*$')


def check_tests(root, text):
    """The findings of the test folders: a folder of *_test.cpp files with
    no jex/ folder of its path and no row, a row whose folders are gone."""
    problems = []
    listed = set()
    for number, line in enumerate(text.split('\n'), 1):
        m = TEST_ROW.match(line)
        if not m:
            continue
        listed.add(m.group(1))
        for folder in [m.group(1)] + re.findall(r'`([^`]+)`', m.group(2)):
            if not os.path.isdir(os.path.join(root, folder)):
                problems.append('docs/paths.md:%d: %s does not exist' % (number, folder))
    for path, folders, files in sorted(os.walk(os.path.join(root, 'tests'))):
        folders.sort()
        if not any(f.endswith('_test.cpp') for f in files):
            continue
        rel = os.path.relpath(path, root).replace(os.sep, '/')
        mirror = 'jex/' + rel[len('tests/'):]
        if rel not in listed and not os.path.isdir(os.path.join(root, mirror)):
            problems.append('%s: its tests mirror no folder (there is no %s) and docs/paths.md '
                            'does not list it' % (rel, mirror))
    return problems


def self_test(root):
    with tempfile.TemporaryDirectory() as tree:
        os.makedirs(os.path.join(tree, 'jex', 'os'))
        with open(os.path.join(tree, 'jex', 'os', 'jexa.cpp'), 'w') as f:
            f.write('void JexThere() {}\n')
        bad = ('## Road\n\n1. `jex/os/jexa.cpp` `JexThere` -> `JexGone`.\n'
               '2. `jex/os/jexmissing.cpp` `JexThere`.\n')
        found = check(tree, bad)
        for folder in ('tests/os', 'tests/stray', 'tests/listed'):
            os.makedirs(os.path.join(tree, folder))
            open(os.path.join(tree, folder, 'a_test.cpp'), 'w').close()
        rows = ('## Where the tests live\n\n| Test folder | Code it tests |\n|---|---|\n'
                '| `tests/listed` | `samples/gone` |\n| `tests/moved` | `jex/os` |\n')
        found += check_tests(tree, rows)
        want = ['JexGone is not in', 'jexmissing.cpp does not exist',
                'tests/stray: its tests mirror no folder', 'samples/gone does not exist',
                'tests/moved does not exist']
        missed = [w for w in want if not any(w in p for p in found)]
        if any('tests/os' in p or 'tests/listed:' in p for p in found):
            missed.append('no finding for tests/os and tests/listed')
        return missed


def main(argv):
    root = argv[1] if len(argv) > 1 else '.'
    generated = argv[2] if len(argv) > 2 else None
    missed = self_test(root)
    if missed:
        for m in missed:
            print('checkpaths self-test: a document with "%s" passed' % m)
        return 1
    with open(os.path.join(root, 'docs', 'paths.md'), encoding='utf-8') as f:
        text = f.read()
    problems = check(root, text, generated) + check_tests(root, text)
    for p in problems:
        print(p)
    if not problems:
        print('every file and function docs/paths.md names is in the tree, and every test '
              'folder mirrors its code or is listed there')
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
