#!/usr/bin/python3
"""Packs bit fields with bitstring, most significant bit first.

    bitpack.py FILE
        FILE holds one sequence a line, fields as "count:value" separated by
        spaces; for each line the packed bytes (the last one padded with zero
        bits) are written as lower-case hex, one line each, to descriptor 3.
"""
import os
import sys

import bitstring

results = os.fdopen(3, "w", 1)
with open(sys.argv[1]) as lines:
    for line in lines:
        fields = [field.split(":") for field in line.split()]
        packed = bitstring.BitArray()
        for count, value in fields:
            packed.append(bitstring.pack("uint:%d" % int(count), int(value)))
        padding = (8 - packed.len % 8) % 8
        packed.append(bitstring.Bits(padding))
        print(packed.tobytes().hex(), file=results)
