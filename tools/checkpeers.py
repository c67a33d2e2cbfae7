#!/usr/bin/env python3
"""Checks that every program and python3 module the tests start comes from
a Debian package that scripts/packages.txt installs.

Usage: checkpeers.py <source root> [<generated root>]

The tests' generated files (a build's generated tree, by their source-tree
paths) are read with the tests' own.

The set-up installs the listed packages with --no-install-recommends, so a
program or module that is present only because it was installed by hand,
or came as a Recommends, is missing on a fresh machine. This finds what the
tests start and where it comes from:

- python3 modules: the imports of every tests/**/*.py script and of the
  python3 programs the test sources carry in their string literals;
  standard-library modules and the tests' own scripts are left out;
- python3 itself: a peer script runs on /usr/bin/python3, Debian's
  interpreter, whose modules the listed packages install; a bare `python3`
  may find another interpreter first on PATH (one without those modules,
  or with other versions of them);
- programs: the first word of the commands in the test sources' string
  literals (a literal that reads as a command line, a command after
  `|`, `&&`, `;`, `$(`, `exec` or `timeout N`), the programs given to the
  exec* calls and the first element of a peer's argument list.

Each is looked up (importlib, PATH), and its file's package (dpkg -S) must
be listed, be a dependency of a listed package, or be part of every Debian
system (Essential or Priority: required). Fails (exit 1) with one line per
finding, naming the package to add. Before the real check it runs its
scanner on a small sample that must yield known names, so that a scanner
that finds nothing does not pass unnoticed.
"""
import ast
import importlib.util
import os
import re
import shutil
import subprocess
import sys

STRING = re.compile(r'R"(?P<d>[A-Za-z]*)\((?P<raw>.*?)\)(?P=d)"|"(?P<plain>(?:[^"\\\n]|\\.)*)"',
                    re.S)
# Adjacent C++ literals ("a" "b") are one string.
ADJACENT = re.compile(r'"\s*\n?\s*"')
COMMAND_START = re.compile(
    r'(?:^|\|\s*|&&\s*|;\s*|\$\(|\bexec\s+|\btimeout\s+\d+\s+|\bcommand -v\s+|\bwhich\s+)'
    r'(?:[A-Z_]+=\S*\s+)*(?P<name>/(?:usr/)?s?bin/[\w.+-]+|[a-z][\w.+-]*)'
    r'(?=\s+(?:-|/|\$|<|>|2>|\'|"|[\w.]+\.(?:py|xml|conf|yuv|ivf)\b))')
# A literal that begins a shell command with python3 found on PATH, also
# when the script's path follows in a macro ("python3 " JEX_TEST_...).
BARE_PYTHON = re.compile(r'"(?:exec\s+|timeout\s+\d+\s+)?python3\s+(?:-|/|"\s*[A-Z_]|\S+\.py\b)')
EXEC_CALL = re.compile(r'\bexec(?:l|lp|le|v|vp|vpe)\s*\(\s*"([^"]+)"')
ARGV_LIST = re.compile(r'(?:Peer\w*\s+\w+|Peer|argv|args)\s*(?:\(|=)\s*\{\s*"([^"]+)"')
PY_IMPORT = re.compile(r'(?:^|[;\'"(]|\bpython3 -c\s+[\'"]?)\s*import\s+([\w.]+(?:\s*,\s*[\w.]+)*)',
                       re.M)
PY_FROM = re.compile(r'(?:^|[;\'"])\s*from\s+([\w.]+)\s+import\b', re.M)
# Shell words that are not programs of a package.
SHELL_WORDS = {'exec', 'set', 'cd', 'command', 'export', 'read', 'wait', 'trap', 'ulimit',
               'source', 'eval', 'exit', 'return', 'local', 'then', 'do', 'done', 'fi', 'if',
               'for', 'while', 'case', 'esac', 'in', 'else', 'elif'}


def literals(text):
    """The contents of the C++ string literals of a source, adjacent ones joined."""
    found = []
    for m in STRING.finditer(text):
        if m.group('raw') is not None:
            found.append(m.group('raw'))
        else:
            s = m.group('plain')
            s = s.replace('\\n', '\n').replace('\\t', '\t').replace('\\"', '"').replace("\\'", "'")
            found.append(s.replace('\\\\', '\\'))
    return found


# A C++ comment, or a literal (kept) that may hold what reads as one.
COMMENT_OR_LITERAL = re.compile(r'(?P<keep>R"(?P<d>[A-Za-z]*)\(.*?\)(?P=d)"|"(?:[^"\\\n]|\\.)*"|'
                                r"'(?:[^'\\\n]|\\.)*')|//[^\n]*|/\*.*?\*/", re.S)


def without_comments(text):
    """A C++ source with its comments blanked: quotes in a comment are no literal."""
    return COMMENT_OR_LITERAL.sub(lambda m: m.group('keep') or ' ', text)


def scan_cpp(text):
    """(programs, modules) named by one C++ test source."""
    programs, modules = set(), set()
    text = without_comments(text)
    joined = ADJACENT.sub('', text)
    for s in literals(joined):
        for line in s.split('\n'):
            for m in COMMAND_START.finditer(line.strip()):
                programs.add(m.group('name'))
        modules |= python_imports_text(s)
    for m in EXEC_CALL.finditer(text):
        programs.add(m.group(1))
    for m in ARGV_LIST.finditer(text):
        programs.add(m.group(1))
    return {p for p in programs if p not in SHELL_WORDS}, modules


def python_imports_text(s):
    names = set()
    for m in PY_IMPORT.finditer(s):
        for part in m.group(1).split(','):
            names.add(part.strip().split('.')[0])
    for m in PY_FROM.finditer(s):
        if not m.group(1).startswith('.'):
            names.add(m.group(1).split('.')[0])
    return {n for n in names if re.fullmatch(r'[A-Za-z_]\w*', n)}


def python_imports_file(path):
    with open(path, encoding='utf-8') as f:
        tree = ast.parse(f.read(), path)
    names = set()
    for node in ast.walk(tree):
        if isinstance(node, ast.Import):
            names |= {a.name.split('.')[0] for a in node.names}
        elif isinstance(node, ast.ImportFrom) and node.level == 0 and node.module:
            names.add(node.module.split('.')[0])
    return names


def self_test():
    sample = r'''
  FILE* p = popen(("xmllint --c14n " + path + " 2>&1").c_str(), "r");
  system("timeout 60 gst-launch-1.0 -q videotestsrc ! fakesink");
  execl("/usr/bin/prosody", "prosody", "--config", conf.c_str(), (char*)nullptr);
  JexTestProcessPeer peer({"openssl", "s_server"});
  std::string s = "exec tinyproxy -d";
  const char kPeer[] = R"PY(
import sys, aioice
from slixmpp.xmlstream import ET
)PY";
  run("/usr/bin/python3 -c 'import websockets' >/dev/null");
  {"info", "info node=%s"},
'''
    programs, modules = scan_cpp(sample)
    want_programs = {'xmllint', 'gst-launch-1.0', '/usr/bin/prosody', 'openssl', 'tinyproxy',
                     '/usr/bin/python3'}
    want_modules = {'sys', 'aioice', 'slixmpp', 'websockets'}
    problems = []
    if programs != want_programs:
        problems.append('self-test: programs %s, expected %s' % (sorted(programs),
                                                                  sorted(want_programs)))
    if modules != want_modules:
        problems.append('self-test: modules %s, expected %s' % (sorted(modules),
                                                                 sorted(want_modules)))
    return problems


def provided_packages(listed):
    """Listed packages, their installed dependencies (transitively) and the
    packages every Debian system has."""
    out = subprocess.run(
        ['dpkg-query', '-W', '-f=${Package}\t${db:Status-Status}\t${Essential}\t${Priority}\t'
         '${Depends}, ${Pre-Depends}\t${Provides}\n'],
        check=True, capture_output=True, text=True).stdout
    installed, depends, providers = set(), {}, {}
    base = set()
    for line in out.splitlines():
        name, status, essential, priority, deps, provides = line.split('\t')
        if status != 'installed':
            continue
        installed.add(name)
        depends[name] = deps
        if essential == 'yes' or priority == 'required':
            base.add(name)
        for p in provides.split(','):
            p = p.strip().split(' ')[0]
            if p:
                providers.setdefault(p, set()).add(name)
    seen = set()
    todo = [p for p in listed | base if p in installed]
    while todo:
        name = todo.pop()
        if name in seen:
            continue
        seen.add(name)
        for group in depends.get(name, '').split(','):
            for alternative in group.split('|'):
                dep = alternative.strip().split(' ')[0].split(':')[0]
                if not dep:
                    continue
                for candidate in ({dep} & installed) | providers.get(dep, set()):
                    if candidate not in seen:
                        todo.append(candidate)
    return seen


def owners(paths):
    """{path: the packages that own it (or its real path)}, one dpkg -S for all."""
    asked = {}
    for path in paths:
        asked[path] = path
        asked.setdefault(os.path.realpath(path), path)
    r = subprocess.run(['dpkg', '-S'] + sorted(asked), capture_output=True, text=True)
    found = {path: set() for path in paths}
    for line in r.stdout.splitlines():
        # "pkg1, pkg2: /path"; diversions read "diversion by ...".
        if line.startswith('diversion') or ': ' not in line:
            continue
        names, path = line.rsplit(': ', 1)
        if path in asked:
            found[asked[path]] |= {n.strip().split(':')[0] for n in names.split(',')}
    return found


def main():
    if len(sys.argv) not in (2, 3):
        print(__doc__)
        return 2
    root = sys.argv[1]
    generated = sys.argv[2] if len(sys.argv) == 3 else None
    problems = self_test()
    if problems:
        print('\n'.join(problems))
        return 1
    with open(os.path.join(root, 'scripts', 'packages.txt'), encoding='utf-8') as f:
        listed = {l.strip() for l in f if l.strip() and not l.startswith('#')}
    tests = os.path.join(root, 'tests')
    walked = sorted(os.walk(tests))
    if generated:
        walked += [(folder, dirs, files) for folder, dirs, files
                   in sorted(os.walk(os.path.join(generated, 'tests')))]
    programs, modules, local = {}, {}, set()
    # The demo's own modules, which the tests' scripts may import too.
    for folder, _, files in os.walk(os.path.join(root, 'demo')):
        local.update(name[:-3] for name in files if name.endswith('.py'))
    for folder, _, files in walked:
        for name in sorted(files):
            path = os.path.join(folder, name)
            where = os.path.relpath(path, generated if generated and not path.startswith(tests)
                                    else root)
            if name.endswith('.py'):
                local.add(name[:-3])
                for m in python_imports_file(path):
                    modules.setdefault(m, where)
            elif name.endswith(('.cpp', '.h', '.c', '.inc')):
                with open(path, encoding='utf-8', errors='replace') as f:
                    found_programs, found_modules = scan_cpp(f.read())
                for p in found_programs:
                    programs.setdefault(p, where)
                for m in found_modules:
                    modules.setdefault(m, where)
    for folder, _, files in walked:
        for name in sorted(files):
            if name.endswith(('.cpp', '.h', '.c', '.inc')):
                path = os.path.join(folder, name)
                with open(path, encoding='utf-8', errors='replace') as f:
                    text = f.read()
                    if 'python3' in scan_cpp(text)[0] or BARE_PYTHON.search(text):
                        problems.append('%s: starts a bare python3; start /usr/bin/python3, whose '
                                        'modules scripts/packages.txt installs'
                                        % os.path.relpath(path, root))
    provided = provided_packages(listed)
    stdlib = set(sys.stdlib_module_names) | set(sys.builtin_module_names)
    paths = {}  # what was found: (kind, name, where) -> its path
    for module, where in sorted(modules.items()):
        if module in stdlib or module in local or module.startswith('_'):
            continue
        spec = importlib.util.find_spec(module)
        if spec is None:
            problems.append('%s: python3 module %s is not installed; add its python3-* package '
                            'to scripts/packages.txt' % (where, module))
            continue
        path = spec.origin if spec.origin not in (None, 'built-in', 'frozen') else \
            next(iter(spec.submodule_search_locations or []), None)
        if path:
            paths[('python3 module', module, where)] = path
    for program, where in sorted(programs.items()):
        path = program if program.startswith('/') else shutil.which(program)
        # A word that reads as a command but names no program here is left
        # to the test that starts it, which fails or says it is missing.
        if path is not None and os.path.exists(path):
            paths[('program', program, where)] = path
    packages = owners(set(paths.values()))
    for (kind, name, where), path in sorted(paths.items()):
        # No owner: not a packaged file (a program the test builds itself).
        if packages[path] and not packages[path] & provided:
            problems.append('%s: %s %s comes from %s, which scripts/packages.txt does not '
                            'install' % (where, kind, name, ' or '.join(sorted(packages[path]))))
    for p in problems:
        print(p)
    print('checkpeers: %d programs, %d modules checked, %d problems' %
          (len(programs), len(modules), len(problems)))
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
