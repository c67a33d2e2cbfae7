#!/usr/bin/python3
"""The sweep's counting without namespaces: the relay's RTP and RTCP counts
of crafted datagrams, its drop-tail bottleneck on a scripted clock, and the
sweep's table over run folders written here (an aiortc run with known
frames, drops, resends and bytes; a library run that left nothing; link
cells on tbf and on the relays' drop-tail queues), checked figure by figure.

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

# -- the relay's drop-tail bottleneck, on a scripted clock ---------------------------
# 100 kbit/s and a 55 ms queue: a 125-byte packet takes 10 ms, so of 20
# arriving at once the first is sent at once and the next five wait 10 to
# 50 ms; the other 14 would wait longer and are dropped at the tail.
b = relay.Bottleneck(100, 55)
admitted = [b.offer(0.0, bytes(125), 'fd', True) for _ in range(20)]
expect('bottleneck: admitted', admitted.count(True), 6)
expect('bottleneck: dropped at the tail', b.dropped, 14)
expect('bottleneck: backlog at once', b.backlog(), (750, 6))
sent = b.serve(0.035)
expect('bottleneck: sent by 35 ms', [round(t * 1000) for t, _, _, _ in sent], [10, 20, 30])
expect('bottleneck: waits of those started', [w for _, w in b.waits], [0, 10, 20, 30])
sent = b.serve(1.0)
expect('bottleneck: the rest, back to back', [round(t * 1000) for t, _, _, _ in sent], [40, 50, 60])
expect('bottleneck: counts', (b.sent_packets, b.sent_bytes, b.dropped, b.backlog()),
       (6, 750, 14, (0, 0)))
expect('bottleneck: each wait', [w for _, w in b.waits], [0, 10, 20, 30, 40, 50])
# A new rate holds from the next packet on; an idle link sends at once.
b.set_rate(50)
b.offer(2.0, bytes(125), 'fd', True)
b.offer(2.0, bytes(125), 'fd', True)
expect('bottleneck: at the new rate', [round(t * 1000) for t, _, _, _ in b.serve(3.0)], [2020, 2040])
expect('bottleneck: sample columns', b.sample(3000.0), [3000.0, 1000, 8, 14, 0, 0])
# The timing noise holds each packet up to the jitter, never before the
# one ahead of it.
h = relay.Hold(5, 20, __import__('random').Random(3))
dues = [h.due(i * 0.001) for i in range(200)]
expect('hold: in order', dues == sorted(dues), True)
expect('hold: within the delay and the noise',
       all(0.005 + i * 0.001 <= d for i, d in enumerate(dues)) and dues[-1] <= 0.199 + 0.025, True)
expect('hold: no noise is the delay alone', relay.Hold(5, 0, None).due(1.0), 1.005)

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

# -- frames whose counter was misread -----------------------------------------------
# A damaged picture's strip may carry the bits of two frames, a counter of a
# frame not yet fed: not a frame, and no latency under zero.
sent_at = {0: 1000.0, 1: 1033.0, 2: 1066.0, 179: 6966.0}
got = [(0, 1100.0), (1, 1140.0), (179, 1170.0), (2, 1180.0)]
expect('misread: a counter read before its frame was fed left out',
       sweep_tool.receiver_figures(got, sent_at)[0::2], (3, [100.0, 107.0, 114.0]))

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

# -- the Chromium pair ------------------------------------------------------------
# Two endpoints, each sending to the other: A's stream (SSRC 3333, its
# resends on 4444) crosses relay a's up leg and relay b's down leg, B's
# (5555, 6666) the other way; each endpoint's CPU is its whole browser's.
with tempfile.TemporaryDirectory() as top:
    sweep = os.path.join(top, 'cells')
    run = os.path.join(sweep, 'loss3-delay0-chromium-vp8-run1')
    start = 3000.0
    ssrcs = {'A': (3333, 4444), 'B': (5555, 6666)}
    # 10 s at 10 fps each way: A's 100 frames all come 40 ms later, B's
    # lose frames 10 to 29 (two seconds: one freeze) and come 60 ms later.
    lost = {'A': (), 'B': range(10, 30)}
    latency = {'A': 40, 'B': 60}
    cpu = {'A': (3000, 1000), 'B': (4000, 2000)}  # user, system ms over the 10 s
    for me, peer in (('A', 'B'), ('B', 'A')):
        folder = os.path.join(run, 'chromium', me)
        os.makedirs(folder)
        sent = [[i, (start + i / 10) * 1000] for i in range(100)]
        media, rtx = ssrcs[me]
        with open(os.path.join(folder, 'sender.json'), 'w') as f:
            json.dump({'name': me, 'sent': sent, 'videoSsrc': media, 'rtxSsrc': rtx,
                       'startMs': start * 1000, 'endMs': (start + 10) * 1000,
                       'cpu': {'runUserMs': cpu[me][0], 'runSystemMs': cpu[me][1]}}, f)
    for me, peer in (('A', 'B'), ('B', 'A')):
        frames = [[i, (start + i / 10) * 1000 + latency[peer], peer]
                  for i in range(100) if i not in lost[peer]]
        with open(os.path.join(run, 'chromium', me, 'receiver.json'), 'w') as f:
            json.dump({'name': me, 'received': frames, 'plisSent': 1, 'lostAfterRepair': None}, f)
    for role, other in (('a', 'b'), ('b', 'a')):
        media, rtx = ssrcs[role.upper()]
        peer_media = ssrcs[other.upper()][0]
        with open(os.path.join(run, f'relay-{role}.json'), 'w') as f:
            json.dump({'up': {'streams': [{'ssrc': media, 'packets': 500, 'dropped': 15,
                                           'bytesPerTenth': []},
                                          {'ssrc': rtx, 'packets': 30, 'dropped': 0,
                                           'bytesPerTenth': []}], 'rtcp': {}},
                       'down': {'streams': [{'ssrc': peer_media, 'packets': 485, 'dropped': 5,
                                             'bytesPerTenth': []}], 'rtcp': {}}}, f)
    with open(os.path.join(run, 'cell.json'), 'w') as f:
        json.dump({'loss': 3, 'delay': 0, 'stack': 'chromium-vp8', 'run': 1, 'status': 0,
                   'load': '1.00 2.00 3.00'}, f)
    out = os.path.join(top, 'sweep.json')
    md = os.path.join(top, 'sweep.md')
    left = os.path.join(top, 'left-out.txt')
    with open(left, 'w') as f:
        f.write('webrtcbin pair: a reason given here\n')
    p = subprocess.run([sys.executable, os.path.join(SOURCE, 'demo/tools/zelka-demo-sweep'), sweep,
                        '--json', out, '--markdown', md, '--left-out', left],
                       capture_output=True, text=True, timeout=60)
    expect('chromium sweep: exit status', p.returncode, 0)
    print(p.stdout, end='')
    doc = json.load(open(out))
    rows = {r['stack']: r for r in doc['rows']}
    c = rows.get('chromium-vp8', {})
    expect('chromium: frames received (mean of A and B)', c.get('received'), 90)
    expect('chromium: frames sent', c.get('sent'), 100)
    expect('chromium: freezes (mean of the streams)', c.get('freezes'), 0.5)
    expect('chromium: packets sent per stream', c.get('packets'), 500)
    expect('chromium: lost before repair (both legs)', c.get('lostBefore'), 20)
    expect('chromium: resent', c.get('resent'), 30)
    expect('chromium: CPU per endpoint (40 % and 60 % of a core)', round(c.get('cpu') or 0), 50)
    expect('chromium: CPU range', [round(v) for v in c.get('cpuRange') or []], [40, 60])
    streams = doc['runs']['3/0/chromium-vp8'][0]['streams']
    expect('chromium: a stream to each', sorted(s['receiver'] for s in streams), ['A', 'B'])
    expect('chromium: the run\'s load at its start', doc['runs']['3/0/chromium-vp8'][0].get('load'),
           '1.00 2.00 3.00')
    text = open(md).read()
    expect('markdown: the chromium row', '| 3 % | 0 ms | Chromium pair, VP8 | 90 of 100 | 0.5 |' in text,
           True)
    expect('markdown: the chromium row\'s CPU', '| 50 % (40-60) |' in text, True)
    expect('markdown: the stack left out', 'Left out: webrtcbin pair: a reason given here' in text,
           True)
    expect('markdown: the load at the runs\' starts',
           "Load at the runs' starts (1 minute): lowest 1.00, median 1.00, highest 1.00 over 1 runs"
           in text, True)

# -- the link cells ----------------------------------------------------------------
# A rate cell and a schedule cell of the pairs, with the link tool's tbf
# counters and capacity steps written here.
with tempfile.TemporaryDirectory() as top:
    sweep = os.path.join(top, 'cells')
    start = 2000.0

    def pair_run(name, stack, cell, frames, relay_tenths, link, bottleneck=None):
        run = os.path.join(sweep, name)
        os.makedirs(os.path.join(run, stack))
        sent = [[i, t] for i, t, _ in frames]
        received = [[i, t + lat, 'S'] for i, t, lat in frames if lat is not None]
        end = sent[-1][1] + 100
        with open(os.path.join(run, stack, 'sender.json'), 'w') as f:
            json.dump({'name': 'S', 'sent': sent, 'videoSsrc': MEDIA, 'rtxSsrc': RTX,
                       'startMs': start * 1000, 'endMs': end}, f)
        with open(os.path.join(run, stack, 'receiver.json'), 'w') as f:
            json.dump({'received': received}, f)
        relays = [{'up': {'streams': [{'ssrc': MEDIA, 'packets': 1000, 'dropped': 0,
                                       'bytesPerTenth': relay_tenths}], 'rtcp': {}},
                   'down': {'streams': [], 'rtcp': {}}},
                  {'up': {'streams': [], 'rtcp': {}}, 'down': {'streams': [], 'rtcp': {}}}]
        for relay_doc, part in zip(relays, bottleneck or [None, None]):
            if part:
                relay_doc['bottleneck'] = part
        for role, relay_doc in zip('ab', relays):
            with open(os.path.join(run, f'relay-{role}.json'), 'w') as f:
                json.dump(relay_doc, f)
        if link is not None:
            with open(os.path.join(run, 'link.json'), 'w') as f:
                json.dump(link, f)
        with open(os.path.join(run, 'cell.json'), 'w') as f:
            json.dump(cell, f)

    ms = start * 1000
    # 500 kbit/s, 10 s at 10 fps: 100 ms of latency, frames 60 to 79 lost
    # (2.1 s without a new frame from the 5th second on); the sender's tbf
    # passes 90 % of its capacity from the 5th second and drops 10 packets,
    # the receiver's 5.
    frames = [(i, ms + i * 100, None if 60 <= i < 80 else 100) for i in range(100)]
    link = {'applied': [{'ms': ms - 1000, 'kbps': 500}, {'ms': ms, 'start': True}],
            'devices': {'zd1-a:zdr-a': [[ms + 5000, 0, 0, 0, 0, 0],
                                        [ms + 10000, 281250, 990, 10, 0, 0]],
                        'zd1-server:zdr-b': [[ms + 5000, 0, 0, 0, 0, 0],
                                             [ms + 10000, 281000, 985, 5, 0, 0]]}}
    pair_run('rate500-webrtcbin-run1', 'webrtcbin',
             {'loss': 0, 'delay': 0, 'stack': 'webrtcbin', 'run': 1, 'status': 0, 'rate': 500,
              'steps': ''}, frames, [], link)
    # 2000 kbit/s, 300 from 10 s, 2000 from 25 s, 40 s at 10 fps: 50 ms of
    # latency but 800 ms for what was sent in the drop's first 2 s; the
    # sender's video 200 kbit/s before the drop, 80 in it and for 3 s
    # after the restore, then 200 again.
    frames = [(i, ms + i * 100, 800 if 100 <= i < 120 else 50) for i in range(400)]
    tenths = [[int(start * 10) + k, 1000 if 100 <= k < 280 else 2500] for k in range(400)]
    link = {'applied': [{'ms': ms - 1000, 'kbps': 2000}, {'ms': ms, 'start': True},
                        {'ms': ms + 10000, 'kbps': 300}, {'ms': ms + 25000, 'kbps': 2000}],
            'devices': {'zd2-a:zdr-a': [[ms + 5000, 0, 0, 0, 0, 0],
                                        [ms + 40000, 1000000, 4000, 0, 0, 0]],
                        'zd2-server:zdr-b': [[ms + 5000, 0, 0, 0, 0, 0],
                                             [ms + 40000, 1000000, 4000, 0, 0, 0]]}}
    pair_run('schedule-aiortc-run1', 'aiortc',
             {'loss': 0, 'delay': 0, 'stack': 'aiortc', 'run': 1, 'status': 0, 'rate': 2000,
              'steps': '300@10,2000@25'}, frames, tenths, link)
    # The same rate on the relays' drop-tail queues (no link.json): each
    # relay's counters under its devices' names, and every packet's wait;
    # the sender's leg passes 80 % of its capacity and drops 20 packets,
    # the receiver's none. Waits before the 5th second do not count.
    frames = [(i, ms + i * 100, 120) for i in range(100)]
    columns = ['ms', 'bytes', 'packets', 'dropped', 'backlogBytes', 'backlogPackets']
    applied = [{'ms': ms - 1000, 'kbps': 500}, {'ms': ms, 'start': True}]

    def part(devices, waits):
        return {'kind': 'droptail', 'rateKbps': 500, 'queueMs': 80, 'jitterMs': 10, 'steps': [],
                'applied': applied, 'columns': columns, 'devices': devices, 'waits': waits}
    # The endpoints hang up after the run's end (the sender's endMs, the
    # last frame's time + 100 ms here): what their hang-up sends meets the
    # queue then, its drops and waits counted in neither.
    sender_waits = ([[ms + 1000, 500.0]] + [[ms + 5000 + 10 * k, float(k % 10)] for k in range(100)]
                    + [[ms + 13000, 80.0]] * 50)
    pair_run('rate500-droptail-aiortc-run1', 'aiortc',
             {'loss': 0, 'delay': 0, 'stack': 'aiortc', 'run': 1, 'status': 0, 'rate': 500,
              'steps': '', 'bottleneck': 'droptail'}, frames, [], None,
             [part({'zd3-a:zdr-a': [[ms + 5000, 0, 0, 0, 0, 0], [ms + 10000, 250000, 980, 20, 0, 0],
                                    [ms + 13200, 270000, 1000, 29, 1500, 1]],
                    'zd3-server:zdr-a': [[ms + 5000, 0, 0, 0, 0, 0], [ms + 10000, 0, 0, 0, 0, 0]]},
                   {'zd3-a:zdr-a': sender_waits, 'zd3-server:zdr-a': []}),
              part({'zd3-b:zdr-b': [[ms + 5000, 0, 0, 0, 0, 0], [ms + 10000, 0, 0, 0, 0, 0]],
                    'zd3-server:zdr-b': [[ms + 5000, 0, 0, 0, 0, 0], [ms + 10000, 249000, 1000, 0, 0, 0]]},
                   {'zd3-b:zdr-b': [], 'zd3-server:zdr-b': [[ms + 6000, 30.0]] * 100})])
    out = os.path.join(top, 'sweep.json')
    md = os.path.join(top, 'sweep.md')
    p = subprocess.run([sys.executable, os.path.join(SOURCE, 'demo/tools/zelka-demo-sweep'), sweep,
                        '--json', out, '--markdown', md], capture_output=True, text=True, timeout=60)
    expect('link sweep: exit status', p.returncode, 0)
    print(p.stdout, end='')
    all_rows = json.load(open(out))['rows']
    d = [r for r in all_rows if r.get('bottleneck') == 'droptail']
    expect('drop-tail cell: one row', len(d), 1)
    if d:
        x = d[0]['link'][0]
        expect('drop-tail cell: link use', round(100 * x['use']), 80)
        expect('drop-tail cell: dropped at both bottlenecks, none of the hang-up\'s',
               (x['dropped'], x['bottleneckPackets']), (20, 2000))
        # The sender's 100 waits of 0-9 ms and the receiver's 100 of 30 ms.
        expect('drop-tail cell: wait p50 / p95', (x['waitP50'], x['waitP95']), (9.0, 30.0))
    expect('markdown: the drop-tail row', '| 500 kbit/s, drop-tail | aiortc pair, VP8 |' in open(md).read(),
           True)
    rows = {r['stack']: r for r in all_rows if r.get('bottleneck') != 'droptail'}
    w = rows['webrtcbin']['link'][0]
    expect('rate cell: frames', w['received'], 80)
    expect('rate cell: p95 from the 5th second', round(w['p95']), 100)
    expect('rate cell: longest without a frame', round(w['longestGap']), 2100)
    expect('rate cell: link use', round(100 * w['use']), 90)
    expect('rate cell: dropped at both bottlenecks', (w['dropped'], w['bottleneckPackets']),
           (15, 1990))
    sc = rows['aiortc']['link'][0]['schedule'][0]
    expect('schedule: baseline', round(sc['baseline']), 50)
    drop, restore = sc['steps']
    expect('schedule: frames sent in the drop', drop['frames'], 150)
    expect('schedule: latency back under after the drop', round(drop['recovered']), 2700)
    expect('schedule: none over after the restore', restore['recovered'], 0.0)
    expect('schedule: video back at 80 % after the restore', restore['rateBack'], 4000.0)

for p in problems:
    print('FAILED: ' + p)
sys.exit(1 if problems else 0)
