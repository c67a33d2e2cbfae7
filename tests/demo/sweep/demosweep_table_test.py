#!/usr/bin/python3
"""The sweep's counting without namespaces: the relay's RTP and RTCP counts
of crafted datagrams, and the sweep's table over run folders written here
(an aiortc run with known frames, drops, resends and bytes; a library run
that left nothing), checked figure by figure.

  demosweep_table_test.py SOURCE_DIR
"""
import importlib.machinery
import importlib.util
import json
import os
import struct
import subprocess
import sys
import tempfile

SOURCE = sys.argv[1]
problems = []


def load(path, name):
    loader = importlib.machinery.SourceFileLoader(name, path)
    spec = importlib.util.spec_from_loader(name, loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


def expect(what, got, want):
    if got != want:
        problems.append(f'{what}: {got!r}, not {want!r}')


def udp(payload):
    """An IPv4 header (20 bytes) and a UDP header before the payload."""
    ip = bytes([0x45, 0, 0, 0, 0, 0, 0, 0, 64, 17]) + bytes(10)
    return ip + bytes(8) + payload


def rtp(ssrc, pt, seq):
    return struct.pack('!BBHII', 0x80, pt, seq, 0, ssrc) + bytes(100)


# -- the relay's counts ------------------------------------------------------------
relay = load(os.path.join(SOURCE, 'demo/relay/zelka-demo-relay'), 'zelka_demo_relay')
d = relay.Direction('up')
d.media(udp(rtp(1111, 96, 1)), False)
d.media(udp(rtp(1111, 96, 2)), True)
d.media(udp(rtp(2222, 97, 1)), False)
d.media(udp(rtp(2222, 126, 2)), False)  # FEC on the retransmission SSRC
d.media(udp(rtp(2222, 97, 3)), True)
d.media(udp(bytes([0x81, 206, 0, 2]) + bytes(8)), False)   # PLI
d.media(udp(bytes([0x81, 201, 0, 7]) + bytes(28)), False)   # RR (a NACK behind it is not seen)
d.media(udp(bytes([0x00, 0x01, 0, 0]) + bytes(16)), False)  # STUN: not media
d.media(udp(bytes(3)), False)                               # too short for anything
doc = d.document()
streams = {s['ssrc']: s for s in doc['streams']}
expect('relay: SSRCs', sorted(streams), [1111, 2222])
expect('relay: packets of 1111', streams[1111]['packets'], 2)
expect('relay: dropped of 1111', streams[1111]['dropped'], 1)
expect('relay: bytes of 1111 passed', sum(b for _, b in streams[1111]['bytesPerTenth']), 112)
expect('relay: payload type of 2222', streams[2222]['payloadType'], 97)
expect('relay: packets of 2222 by payload type', streams[2222]['packetsByPayloadType'],
       {'97': 2, '126': 1})
expect('relay: RTCP by first header', doc['rtcp'], {'pli': 1, 'rr': 1})

# -- resends and FEC apart ---------------------------------------------------------
MEDIA, RTX = 1111, 2222
sweep_tool = load(os.path.join(SOURCE, 'demo/tools/zelka-demo-sweep'), 'zelka_demo_sweep')
up = {'up': {'streams': [{'ssrc': MEDIA, 'packets': 1000, 'dropped': 60,
                          'packetsByPayloadType': {'96': 1000}},
                         {'ssrc': RTX, 'packets': 130, 'dropped': 5,
                          'packetsByPayloadType': {'97': 80, '126': 50}}]}}
down = {'down': {'streams': [{'ssrc': MEDIA, 'packets': 940, 'dropped': 40}]}}
expect('legs: FEC on the RTX SSRC counted apart',
       sweep_tool.leg_figures(up, down, MEDIA, [RTX], {RTX: 126}), (1000, 100, 80, 50))
expect('legs: no FEC seen', sweep_tool.leg_figures(up, down, MEDIA, [RTX], {}),
       (1000, 100, 130, None))

# -- the sweep's table -------------------------------------------------------------
with tempfile.TemporaryDirectory() as top:
    sweep = os.path.join(top, 'cells')
    run = os.path.join(sweep, 'loss10-delay60-aiortc-run1')
    os.makedirs(os.path.join(run, 'aiortc'))
    start = 1000.0  # seconds of CLOCK_MONOTONIC
    # 10 s at 10 fps: 100 frames sent, 90 decoded 50 ms later, with one
    # gap of a second (a freeze) where frames 40 to 49 were lost.
    sent = [[i, (start + i / 10) * 1000] for i in range(100)]
    received = [[i, t + 50, 'S'] for i, t in sent if not 40 <= i < 50]
    # Frame 60 shown a second time, late: still one frame, and no latency
    # or freeze of its own.
    received.append([60, (start + 9.9) * 1000, 'S'])
    with open(os.path.join(run, 'aiortc', 'sender.json'), 'w') as f:
        json.dump({'name': 'S', 'sent': sent, 'videoSsrc': MEDIA, 'rtxSsrc': RTX,
                   'startMs': start * 1000, 'endMs': (start + 10) * 1000}, f)
    with open(os.path.join(run, 'aiortc', 'receiver.json'), 'w') as f:
        json.dump({'received': received, 'lostAfterRepair': 3, 'plisSent': 2, 'expected': 1000,
                   'lostBeforeRepair': 99, 'rtxPackets': 9}, f)

    def leg(streams, rtcp=None):
        return {'streams': streams, 'rtcp': rtcp or {}}
    # The sender's leg: 1000 packets of media, 60 dropped; 1250 bytes a
    # tenth of a second in the run's first 5 s (100 kbit/s), 2500 in the
    # next (200 kbit/s), and a burst before the run that counts in neither.
    per_tenth = [[int(start * 10) + i, 1250 if i < 50 else 2500] for i in range(100)]
    per_tenth.append([int(start * 10) - 5, 99999])
    with open(os.path.join(run, 'relay-a.json'), 'w') as f:
        json.dump({'up': leg([{'ssrc': MEDIA, 'payloadType': 96, 'packets': 1000, 'dropped': 60,
                               'bytesPerTenth': per_tenth},
                              {'ssrc': RTX, 'payloadType': 97, 'packets': 80, 'dropped': 5,
                               'bytesPerTenth': []}]),
                   'down': leg([])}, f)
    # The receiver's leg: 40 more of the media dropped; it sent 4 PLIs
    # first in their datagrams (more than it counted itself).
    with open(os.path.join(run, 'relay-b.json'), 'w') as f:
        json.dump({'up': leg([], {'pli': 4, 'rr': 20}),
                   'down': leg([{'ssrc': MEDIA, 'payloadType': 96, 'packets': 940, 'dropped': 40,
                                 'bytesPerTenth': []}])}, f)
    with open(os.path.join(run, 'cell.json'), 'w') as f:
        json.dump({'loss': 10, 'delay': 60, 'stack': 'aiortc', 'run': 1, 'status': 0}, f)
    failed = os.path.join(sweep, 'loss10-delay60-vp8-run1')
    os.makedirs(failed)
    with open(os.path.join(failed, 'cell.json'), 'w') as f:
        json.dump({'loss': 10, 'delay': 60, 'stack': 'vp8', 'run': 1, 'status': 1}, f)

    out = os.path.join(top, 'sweep.json')
    md = os.path.join(top, 'sweep.md')
    p = subprocess.run([sys.executable, os.path.join(SOURCE, 'demo/tools/zelka-demo-sweep'), sweep,
                        '--json', out, '--markdown', md], capture_output=True, text=True, timeout=60)
    expect('sweep: exit status', p.returncode, 0)
    print(p.stdout, end='')
    rows = {r['stack']: r for r in json.load(open(out))['rows']}
    a = rows['aiortc']
    expect('aiortc: frames received', a['received'], 90)
    expect('aiortc: frames sent', a['sent'], 100)
    expect('aiortc: freezes', a['freezes'], 1)
    expect('aiortc: latency p50', round(a['latencyP50']), 50)
    expect('aiortc: kbit/s per 5 s', [round(v) for v in a['kbps']], [100, 200])
    expect('aiortc: packets sent', a['packets'], 1000)
    expect('aiortc: lost before repair (both legs)', a['lostBefore'], 100)
    expect('aiortc: lost after repair', a['lostAfter'], 3)
    expect('aiortc: resent (the RTX SSRC on the sender\'s leg)', a['resent'], 80)
    expect('aiortc: key-frame requests (the relay saw more)', a['keyFrameRequests'], 4)
    expect('vp8: a failed run', rows['vp8'].get('failed'), [{'run': 1, 'status': 1}])
    expect('vp8: no figures', 'received' in rows['vp8'], False)
    text = open(md).read()
    # The library's row of the cell comes before aiortc's.
    vp8_at, aiortc_at = text.find('| library, VP8 |'), text.find('| aiortc pair, VP8 |')
    expect('markdown: both rows, the library first', 0 <= vp8_at < aiortc_at, True)
    expect('markdown: the aiortc row', '| 10 % | 60 ms | aiortc pair, VP8 | 90 of 100 | 1.0 | 50 ms / 50 ms |'
           ' 100 200 | 10.0 % (100) | 3 | 80 | - | - | 4 |' in text, True)
    expect('markdown: the failed row', 'failed (run 1 status 1)' in text, True)

for p in problems:
    print('FAILED: ' + p)
sys.exit(1 if problems else 0)
