#!/usr/bin/python3
"""The measurements page's writer (demo/tools/zelka-demo-measurements) over
sweep folders written here: what --record keeps at a sweep's start (with a
stand-in git on PATH, and with none), the page made of a full folder, of a
folder that kept no record, and the folders it must refuse.

  demomeasurements_test.py SOURCE_DIR
"""
import json
import os
import subprocess
import sys
import tempfile

SOURCE = sys.argv[1]
TOOL = os.path.join(SOURCE, 'demo/tools/zelka-demo-measurements')
problems = []

COMMIT = '0123456789abcdef0123456789abcdef01234567'
TABLE = ('| loss per leg | delay per leg | stack | frames received |\n'
         '|---|---|---|---|\n'
         '| 0 % | 0 ms | library, VP8 | 598 of 600 |\n'
         '| 0 % | 0 ms | aiortc pair, VP8 | 590 of 600 |\n')
SWEEP = {'bucketSeconds': 5.0, 'rows': [],
         'runs': {'0/0/vp8': [{'run': 1, 'load': '2.50 2.00 1.00'}, {'run': 2, 'load': '4.00 3.00 1.00'}],
                  '0/0/aiortc': [{'run': 1, 'load': '1.00 1.00 1.00'}, {'run': 2, 'load': None}]}}


def expect(what, got, want):
    if got != want:
        problems.append(f'{what}: {got!r}, not {want!r}')


def run(args, path=None):
    env = dict(os.environ)
    if path is not None:
        env['PATH'] = path
    p = subprocess.run([sys.executable, TOOL, *args], capture_output=True, text=True, env=env,
                       timeout=60)
    return p.returncode, p.stdout, p.stderr


def sweep_folder(parent, name, files):
    folder = os.path.join(parent, name)
    os.makedirs(folder)
    for file, content in files.items():
        with open(os.path.join(folder, file), 'w') as f:
            f.write(content if isinstance(content, str) else json.dumps(content))
    return folder


with tempfile.TemporaryDirectory() as tmp:
    # -- --record, with a stand-in git that names a commit and a changed file -----
    bin_dir = os.path.join(tmp, 'bin')
    os.makedirs(bin_dir)
    with open(os.path.join(bin_dir, 'git'), 'w') as f:
        f.write('#!/bin/sh\n'
                'for a; do case $a in\n'
                f'  rev-parse) echo {COMMIT}; exit 0 ;;\n'
                '  status) echo " M README.md"; exit 0 ;;\n'
                'esac; done\nexit 1\n')
    os.chmod(os.path.join(bin_dir, 'git'), 0o755)
    record = os.path.join(tmp, 'record.json')
    build = os.path.join(tmp, 'build')
    os.makedirs(build)
    with open(os.path.join(build, 'CMakeCache.txt'), 'w') as f:
        f.write('# a comment\nCMAKE_BUILD_TYPE:STRING=Debug\nZELKA_SANITIZE:BOOL=ON\n'
                'ZELKA_TSAN:BOOL=OFF\n')
    code, _, err = run(['--record', record, '--root', tmp, '--build', build, '--', './scripts/demo',
                        '--sweep', '--sweep-rates', '1000', 'two words'], path=bin_dir)
    expect('record: status', (code, err), (0, ''))
    doc = json.load(open(record))
    expect('record: the command line, word by word', doc['command'],
           ['./scripts/demo', '--sweep', '--sweep-rates', '1000', 'two words'])
    expect('record: the commit', doc['commit'], COMMIT)
    expect('record: the tree had changes', doc['uncommittedChanges'], True)
    expect('record: a date', doc['started'].endswith(' UTC') and len(doc['started']) == 20, True)
    expect('record: three loads', len(doc['loadAtStart'] or []), 3)
    expect('record: the cores', (doc['cores'], doc['usableCores']),
           (os.cpu_count(), len(os.sched_getaffinity(0))))
    expect('record: the build', doc['build'],
           {'folder': build, 'kind': 'Debug, AddressSanitizer and UndefinedBehaviorSanitizer'})

    # -- --record where there is no git: nothing made up -------------------------
    empty = os.path.join(tmp, 'nothing')
    os.makedirs(empty)
    code, _, _ = run(['--record', record, '--', './scripts/demo', '--sweep'], path=empty)
    doc = json.load(open(record))
    expect('record without git: status', code, 0)
    expect('record without git: no commit', (doc['commit'], doc['uncommittedChanges']), (None, None))
    expect('record without --build: none named', 'build' in doc, False)
    code, _, _ = run(['--record', record, '--build', empty, '--', './scripts/demo'], path=empty)
    expect('record of a folder with no cache: its kind unknown',
           (code, json.load(open(record))['build']), (0, {'folder': empty, 'kind': None}))

    # -- the page of a full folder -------------------------------------------------
    meta = {'command': ['./scripts/demo', '--sweep', '--sweep-loss', '0'], 'commit': COMMIT,
            'uncommittedChanges': False, 'started': '2027-01-02 10:20 UTC',
            'loadAtStart': [1.25, 2.5, 3.75], 'cores': 15,
            'build': {'folder': 'build/release', 'kind': 'Release'}}
    full = sweep_folder(tmp, 'full', {'sweep.json': SWEEP, 'sweep.md': TABLE, 'sweep-run.json': meta})
    out = os.path.join(tmp, 'measurements.md')
    code, text, err = run([full, '--output', out])
    expect('page: status and nothing printed', (code, text, err), (0, '', ''))
    page = open(out).read()
    lines = page.splitlines()
    for line in ['# Measurements', '- Date: 2027-01-02 10:20 UTC', f'- Commit: `{COMMIT}`',
                 '- Command: `./scripts/demo --sweep --sweep-loss 0`', '- Build: `build/release` (Release)',
                 '- Machine: 15 cores',
                 '- Load (1 minute, at the start of each of its 3 runs): lowest 1.00, median 2.50, '
                 'highest 4.00',
                 "- Load at the sweep's start (1, 5, 15 minutes): 1.25, 2.50, 3.75"]:
        expect(f'page: the line {line!r}', line in lines, True)
    expect('page: the tables as the sweep wrote them', page.endswith('## Tables\n\n' + TABLE), True)
    expect('page: nothing missing', 'not recorded' in page, False)
    code, text, _ = run([full])
    expect('page on the standard output, the same', (code, text), (0, page))
    held = sweep_folder(tmp, 'held', {'sweep.json': SWEEP, 'sweep.md': TABLE,
                                      'sweep-run.json': dict(meta, usableCores=9)})
    code, text, _ = run([held])
    expect('page of a sweep held to some cores', '- Machine: 15 cores, the sweep held to 9 of them'
           in text.splitlines(), True)
    whole = sweep_folder(tmp, 'whole', {'sweep.json': SWEEP, 'sweep.md': TABLE,
                                        'sweep-run.json': dict(meta, usableCores=15)})
    code, text, _ = run([whole])
    expect('page of a sweep on every core', '- Machine: 15 cores' in text.splitlines(), True)

    # -- a command with quotes and changes not committed ---------------------------
    meta2 = dict(meta, command=['./scripts/demo', '--sweep', "it's"], uncommittedChanges=True)
    odd = sweep_folder(tmp, 'odd', {'sweep.json': SWEEP, 'sweep.md': TABLE, 'sweep-run.json': meta2})
    code, text, _ = run([odd])
    expect('quoted: the command as a shell takes it back',
           '- Command: `./scripts/demo --sweep \'it\'"\'"\'s\'`' in text.splitlines(), True)
    expect('quoted: changes named', f'- Commit: `{COMMIT}`, with changes not committed' in text, True)

    # -- a folder from before the record: said so, never guessed -------------------
    old = sweep_folder(tmp, 'old', {'sweep.json': SWEEP, 'sweep.md': TABLE,
                                    'sweep-run.json': '{"commit": 7, "command": "x"'})
    code, text, _ = run([old])
    expect('no record: status', code, 0)
    expect('no record: commit', '- Commit: not recorded' in text.splitlines(), True)
    expect('no record: command', '- Command: not recorded' in text.splitlines(), True)
    expect('no record: the date of the table', "(when its table was written; its start was not "
           "recorded)" in text, True)
    expect('no record: the runs\' loads still', 'median 2.50' in text, True)
    loadless = sweep_folder(tmp, 'loadless', {'sweep.json': {'rows': [], 'runs': []}, 'sweep.md': TABLE})
    code, text, _ = run([loadless])
    expect('no loads: said so', (code, "- Load at the runs' starts: not recorded" in text), (0, True))

    # -- folders and command lines refused ------------------------------------------
    cases = [
        ('sweep.json not JSON', {'sweep.json': '{"rows": [', 'sweep.md': TABLE}, 1, 'no readable sweep.json'),
        ('sweep.json a list', {'sweep.json': [], 'sweep.md': TABLE}, 1, 'no readable sweep.json'),
        ('no sweep.md', {'sweep.json': SWEEP}, 1, 'no readable sweep.md'),
        ('sweep.md not text', {'sweep.json': SWEEP, 'sweep.md': None}, 1, 'no readable sweep.md'),
        ('sweep.md far too long', {'sweep.json': SWEEP, 'sweep.md': 'x' * (4 * 1024 * 1024 + 1)}, 1,
         'not a sweep\'s table'),
    ]
    for i, (what, files, want, says) in enumerate(cases):
        folder = sweep_folder(tmp, f'bad{i}', {k: v for k, v in files.items() if v is not None})
        if files.get('sweep.md', '') is None:
            with open(os.path.join(folder, 'sweep.md'), 'wb') as f:
                f.write(b'\xff\xfe\x00bad')
        target = os.path.join(tmp, f'bad{i}.md')
        code, text, err = run([folder, '--output', target])
        expect(f'{what}: status', code, want)
        expect(f'{what}: the reason', says in err, True)
        expect(f'{what}: no page written', os.path.exists(target), False)
    for what, args in [('no folder', []), ('two folders', [full, full]),
                       ('a folder that is not', [os.path.join(tmp, 'none')]),
                       ('an unknown option', [full, '--markdown', out]),
                       ('--record without a command', ['--record', record, '--']),
                       ('--record without --', ['--record', record, './scripts/demo']),
                       ('--record, --build without a folder', ['--record', record, '--build', '--'])]:
        code, _, err = run(args)
        expect(f'{what}: status', code, 2)
        expect(f'{what}: a reason', err.startswith('zelka-demo-measurements: '), True)

if problems:
    print('\n'.join(problems))
    sys.exit(1)
print('measurements page: every case as expected')
