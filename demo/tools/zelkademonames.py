"""The demo's names, read from demo/common/zelkademo.h and the headers it
includes, so that the scripts and the programs share one definition.

A define is a sequence of string literals and names of other defines;
anything else is left out. names()["ZELKA_DEMO_DOMAIN"] is its text.
"""
import os
import re

_HERE = os.path.dirname(os.path.abspath(__file__))
_ROOT = os.path.dirname(os.path.dirname(_HERE))
_HEADER = os.path.join(_ROOT, 'demo', 'common', 'zelkademo.h')
_DEFINE = re.compile(r'^#define\s+([A-Z0-9_]+)\s+(.+)$')
_INCLUDE = re.compile(r'^#include\s+"([^"]+)"')
_TOKEN = re.compile(r'\s*(?:"((?:[^"\\]|\\.)*)"|([A-Z0-9_]+))')


def _read(path, raw, seen):
    if path in seen or not os.path.exists(path):
        return
    seen.add(path)
    with open(path, encoding='utf-8') as f:
        for line in f:
            m = _INCLUDE.match(line)
            if m:
                _read(os.path.join(_ROOT, m.group(1)), raw, seen)
                continue
            m = _DEFINE.match(line.strip())
            if m:
                raw[m.group(1)] = m.group(2).strip()


def _value(name, raw, done, depth=0):
    if name in done:
        return done[name]
    if name not in raw or depth > 16:
        return None
    text, out, pos = raw[name], '', 0
    while pos < len(text):
        if text[pos:].lstrip().startswith('//'):
            break
        m = _TOKEN.match(text, pos)
        if not m or m.end() == pos:
            return None
        pos = m.end()
        if m.group(2) is not None:
            part = _value(m.group(2), raw, done, depth + 1)
            if part is None:
                return None
            out += part
        else:
            out += m.group(1)
    done[name] = out
    return out


def names():
    raw, done = {}, {}
    _read(_HEADER, raw, set())
    return {n: v for n in raw if (v := _value(n, raw, done)) is not None}


if __name__ == '__main__':
    for key, value in sorted(names().items()):
        print(f'{key}={value}')
