#!/usr/bin/env python3
"""Reference side of the JSON round-trip test, built on Python's json module.

  json_oracle.py generate COUNT SEED   writes COUNT cases, one a line:
                                       "<input hex> <canonical hex>" for a
                                       text json accepts, "<input hex> -" for
                                       one it refuses
  json_oracle.py canon                 reads one hex text a line from stdin
                                       and writes its canonical hex, or "-"

Results go to descriptor 3, the test's channel; standard output is left
alone.

The canonical form is what the C++ test writes for its own values: members
sorted by name, no whitespace, numbers exactly as they stood in the text, and
strings escaped the way the library's writer escapes them.
"""
import json
import os
import random
import sys

results = os.fdopen(3, "w", 1)


class Number(str):
    """A number kept as its text."""


def _refuse_constant(name):
    raise ValueError("not a JSON number: " + name)


def load(text):
    decoder = json.JSONDecoder(strict=False, parse_int=Number, parse_float=Number,
                               parse_constant=_refuse_constant)
    value = decoder.decode(text)
    if not isinstance(value, (dict, list)):
        raise ValueError("top level must be an object or an array")
    return value


_ESCAPES = {'"': '\\"', '\\': '\\\\', '/': '\\/', '\b': '\\b', '\t': '\\t', '\n': '\\n',
            '\f': '\\f', '\r': '\\r'}


def canon_string(s):
    out = ['"']
    for ch in s:
        if ch in _ESCAPES:
            out.append(_ESCAPES[ch])
        elif ord(ch) < 0x20:
            out.append('\\u%04x' % ord(ch))
        else:
            out.append(ch)
    out.append('"')
    return ''.join(out)


def canon(value):
    if isinstance(value, Number):
        return str.__str__(value)
    if isinstance(value, dict):
        items = sorted(value.items(), key=lambda kv: kv[0].encode('utf-8'))
        return '{' + ','.join(canon_string(k) + ':' + canon(v) for k, v in items) + '}'
    if isinstance(value, list):
        return '[' + ','.join(canon(v) for v in value) + ']'
    if isinstance(value, str):
        return canon_string(value)
    if value is True:
        return 'true'
    if value is False:
        return 'false'
    if value is None:
        return 'null'
    raise TypeError(type(value))


def canon_or_none(text):
    try:
        value = load(text)
    except (ValueError, RecursionError):
        return None
    return canon(value)


# ---------------------------------------------------------------------------
# Generator of texts.

class Generator:
    def __init__(self, seed):
        self.r = random.Random(seed)

    def ws(self):
        r = self.r
        if r.random() < 0.7:
            return ''
        return ''.join(r.choice(' \t\n\r') for _ in range(r.randint(1, 3)))

    def char(self):
        r = self.r
        k = r.random()
        if k < 0.55:
            return r.choice('abcdefghijklmnopqrstuvwxyzABCDEFXYZ0123456789 _-.:,{}[]')
        if k < 0.65:
            return r.choice(['\\"', '\\\\', '\\/', '\\b', '\\f', '\\n', '\\r', '\\t'])
        if k < 0.72:  # a raw control character (accepted, not strict JSON)
            return chr(r.choice([1, 2, 7, 9, 11, 27, 31]))
        if k < 0.80:  # an escaped code point of the basic plane, not NUL
            c = r.choice([r.randint(1, 0x7F), r.randint(0x80, 0x7FF), r.randint(0x800, 0xD7FF),
                          r.randint(0xE000, 0xFFFF)])
            return ('\\u%04x' if r.random() < 0.5 else '\\u%04X') % c
        if k < 0.86:  # an escaped surrogate pair
            c = r.randint(0x10000, 0x10FFFF) - 0x10000
            return '\\u%04x\\u%04x' % (0xD800 + (c >> 10), 0xDC00 + (c & 0x3FF))
        # Raw UTF-8.
        return chr(r.choice([r.randint(0x80, 0x7FF), r.randint(0x800, 0xD7FF), r.randint(0xE000, 0xFFFD),
                             r.randint(0x10000, 0x10FFFF)]))

    def string(self):
        n = self.r.choice([0, 1, 2, 3, 5, 8, 13])
        return '"' + ''.join(self.char() for _ in range(n)) + '"'

    def number(self):
        r = self.r
        text = r.choice(['', '-'])
        text += r.choice(['0', str(r.randint(1, 9)), str(r.randint(10, 10 ** 6)),
                          str(r.randint(10 ** 15, 10 ** 25))])
        if r.random() < 0.4:
            text += '.' + str(r.randint(0, 10 ** r.randint(1, 8))).zfill(r.randint(1, 3))
        if r.random() < 0.3:
            text += r.choice('eE') + r.choice(['', '+', '-']) + str(r.randint(0, 400))
        return text

    def value(self, depth):
        r = self.r
        k = r.random()
        if depth < 5 and k < 0.25:
            return self.container(depth + 1)
        if k < 0.5:
            return self.string()
        if k < 0.8:
            return self.number()
        return r.choice(['true', 'false', 'null'])

    def container(self, depth):
        r = self.r
        n = r.choice([0, 1, 2, 3, 4, 6])
        if r.random() < 0.5:
            keys = [self.string() for _ in range(n)]
            if n > 1 and r.random() < 0.2:
                keys[-1] = keys[0]  # a repeated name: the last value counts
            members = [self.ws() + k + self.ws() + ':' + self.ws() + self.value(depth) + self.ws() for k in keys]
            return '{' + (','.join(members) if members else self.ws()) + '}'
        elements = [self.ws() + self.value(depth) + self.ws() for _ in range(n)]
        return '[' + (','.join(elements) if elements else self.ws()) + ']'

    # Tokens the reference refuses, put in place of one value.
    BAD = ['NaN', '-NaN', 'Infinity', '-Infinity', 'nan', 'inf', '0x1F', '0X10', '+1', '.5', '1.', '-',
           '1e', '1e+', '-.5', '01', '00', '-01', 'tru', 'nul', 'fals', 'True', 'NULL', '"\\q"',
           '"\\u12G4"', '"\\u00e"', '"abc', "'single'", '[1 2]', '{"a" 1}', '{"a":}', '{1:2}',
           '{"a":1 "b":2}', '[1,,2]', '[,1]', '{,}', '"\\x41"', '1.5.2', '--1', '1e5e5', 'undefined']

    def invalid(self):
        text = self.container(1)
        bad = self.r.choice(self.BAD)
        # Replace a literal, or wrap the bad token in an array when there is none.
        for literal in ('true', 'false', 'null'):
            i = text.find(literal)
            if i >= 0:
                return text[:i] + bad + text[i + len(literal):]
        return '[' + bad + ']'


def generate(count, seed):
    g = Generator(seed)
    made = 0
    while made < count:
        if g.r.random() < 0.75:
            text = g.container(1)
        else:
            text = g.invalid()
        expected = canon_or_none(text)
        data = text.encode('utf-8')
        if b'\0' in data:
            continue
        print(data.hex(), expected.encode('utf-8').hex() if expected is not None else '-', file=results)
        made += 1


def canon_lines():
    for line in sys.stdin:
        line = line.strip()
        try:
            text = bytes.fromhex(line).decode('utf-8')
        except ValueError:
            print('-', file=results)
            continue
        expected = canon_or_none(text)
        print(expected.encode('utf-8').hex() if expected is not None else '-', file=results)


def main(argv):
    if len(argv) == 4 and argv[1] == 'generate':
        generate(int(argv[2]), int(argv[3]))
    elif len(argv) == 2 and argv[1] == 'canon':
        canon_lines()
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
