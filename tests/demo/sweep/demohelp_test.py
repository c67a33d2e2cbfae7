#!/usr/bin/python3
"""./scripts/demo --help lists every option the script takes, each on a
line of its own, and a wrong argument is refused (status 2) with a pointer
to that list; neither needs root or starts anything.

  demohelp_test.py SOURCE_DIR
"""
import os
import re
import subprocess
import sys

demo = os.path.join(sys.argv[1], 'scripts', 'demo')
problems = []
with open(demo) as f:
    script = f.read()
# The options of the argument loop: the case patterns of `while (($#))`.
loop = script[script.index('while (($#)); do'):script.index('done', script.index('while (($#)); do'))]
options = set()
for pattern in re.findall(r'^\s+(-[-\w|]+)\)', loop, re.M):
    options.update(pattern.split('|'))
if len(options) < 15:
    problems.append(f'only {sorted(options)} read from the argument loop: the scan is broken')

p = subprocess.run(['bash', demo, '--help'], capture_output=True, text=True, timeout=30)
if p.returncode != 0:
    problems.append(f'--help: status {p.returncode}')
lines = p.stdout.splitlines()
for option in sorted(options):
    listed = [l for l in lines if re.match(r'\s+(-\w, )?' + re.escape(option) + r"(?=[\s,])", l)]
    if len(listed) != 1:
        problems.append(f'{option}: {len(listed)} lines of --help start with it, not 1')
    elif len(listed[0].split(option, 1)[1].strip()) < 4:
        problems.append(f'{option}: no description on its line')

for argument in (['--bogus'], ['--seconds', 'many'], ['--sweep-loss', '3;10'],
                 ['--sweep-codecs', 'h264'], ['--sweep', '--aiortc'],
                 ['--sweep', '--sweep-loss', 'none'],
                 ['--sweep', '--sweep-loss', 'none', '--sweep-rates', 'none']):
    p = subprocess.run(['bash', demo] + argument, capture_output=True, text=True, timeout=30)
    if p.returncode != 2 or '--help' not in p.stderr:
        problems.append(f'{argument}: status {p.returncode}, "{p.stderr.strip()}": not refused '
                        'with a pointer to --help')

for p in problems:
    print('FAILED: ' + p)
print(f'{len(options)} options checked')
sys.exit(1 if problems else 0)
