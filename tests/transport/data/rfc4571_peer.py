#!/usr/bin/env python3
"""An RFC 4571 peer: connects to the port given, sends RTP-sized packets
behind 16-bit lengths in uneven chunks, half-closes, reads back the packets
the test framed, and reports OK with their count when they match, on
descriptor 3 (the test's channel; standard output is left alone)."""
import os
import random
import socket
import struct
import sys

port = int(sys.argv[1])
results = os.fdopen(3, "w", 1)
random.seed(4571)
lengths = [0, 1, 12, 172, 1500, 65535, 3, 0, 200]
packets = [bytes((i * 7 + n + k) % 256 for k in range(n)) for i, n in enumerate(lengths)]
stream = b"".join(struct.pack("!H", len(p)) + p for p in packets)

s = socket.create_connection(("127.0.0.1", port))
s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
at = 0
while at < len(stream):
    n = random.choice([1, 2, 3, 5, 100, 1400, 9000])
    s.sendall(stream[at:at + n])
    at += n
s.shutdown(socket.SHUT_WR)

data = b""
while True:
    chunk = s.recv(65536)
    if not chunk:
        break
    data += chunk
s.close()

got = []
at = 0
while at + 2 <= len(data):
    (n,) = struct.unpack("!H", data[at:at + 2])
    got.append(data[at + 2:at + 2 + n])
    at += 2 + n
want = [p for p in packets if p]
if at == len(data) and got == want:
    print("OK %d" % len(got), file=results)
else:
    print("BAD got %d packets, %d of %d bytes parsed" % (len(got), at, len(data)), file=results)
