#!/usr/bin/python3
"""An outside participant of the demo's conference: python3-slixmpp for the
signalling and python3-aiortc for the media, nothing of the library's code.

  outsideclient.py --server ADDRESS:PORT --token-file FILE --ca FILE --room ROOM
                   --address A --out DIR [--seconds 8] [--width 320] [--height 180]
                   [--fps 15] [--tone 440] [--name B] [--peer A]

It signs in over the client port (STARTTLS, the CA given; the account the
token names, the token as its password), joins ROOM at the conference
host's room service as a MUC occupant (XEP-0045) under NAME, asks the room
for its media route (the room service's start request; the answer names
the router's JID) and offers the router one Jingle session (XEP-0166) of
its own making from aiortc's offer: an RTP description per m-line
(XEP-0167) with aiortc's own payload numbers, feedback (XEP-0293) and
header extensions (XEP-0294), `<rtcp-mux/>`, the sources and their FID
group in the standard form (XEP-0339), an ICE-UDP transport (XEP-0176)
with the DTLS fingerprint (XEP-0320). The session-accept becomes aiortc's
answer. Requests it does not know are answered with an error, as a
standard client answers them.

Media both ways: VP8 video with the demo endpoint's strip of blocks (4
sync bits, the sender's letter, a 24-bit frame counter) drawn into the
luma, and a sine of --tone Hz; the peer's strip is read back from every
decoded frame and its audio checked by a Goertzel filter at 440 and 880
Hz over every second of samples. The counters follow the demo endpoint's
warm-up, so that both runs start once each side decodes the other: from
0x800000 until a frame of PEER is decoded, from 0xC00000 until the peer's
frames show it decodes ours, then from 0 for --seconds (recorded as sent).
Three chat lines go to the room during the run.

DIR/summary.json is written in the demo endpoint's form (the fields the
demo's table reads), with CLOCK_MONOTONIC milliseconds, beside the offer
and answer (offer.sdp, answer.sdp) and the Jingle initiate and accept as
sent and received. Its "extensions" tell which negotiated RTP header
extensions the RTP packets of each content carried, from a capture of the
namespace's UDP (media.pcapng, by tshark), and what falls short. Logs go
to standard error (OUTSIDE_DEBUG names Python loggers to show at debug
level, comma-separated, and shows every message received); exit status 0
after a connect and a clean leave, 1 otherwise, 2 for bad options.
"""
import argparse
import asyncio
import fractions
import json
import logging
import math
import os
import re
import sys
import time
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..',
                                'demo', 'tools'))
from zelkademonames import names  # noqa: E402

JINGLE = 'urn:xmpp:jingle:1'
RTP = 'urn:xmpp:jingle:apps:rtp:1'
RTCP_FB = 'urn:xmpp:jingle:apps:rtp:rtcp-fb:0'
HDREXT = 'urn:xmpp:jingle:apps:rtp:rtp-hdrext:0'
SSMA = 'urn:xmpp:jingle:apps:rtp:ssma:0'
ICE_UDP = 'urn:xmpp:jingle:transports:ice-udp:1'
DTLS = 'urn:xmpp:jingle:apps:dtls:0'
JINGLE_ERRORS = 'urn:xmpp:jingle:errors:1'
MUC = 'http://jabber.org/protocol/muc'
STANZAS = 'urn:ietf:params:xml:ns:xmpp-stanzas'

STRIP_BITS = 36
WARM_UP, SEEN = 0x800000, 0xC00000
PEER_WAIT_S = 30
JOIN_WAIT_S = 30


def say(text):
    print('outsideclient: ' + text, file=sys.stderr, flush=True)


def now_ms():
    return time.monotonic() * 1000.0


def write_whole(path, text):
    with open(path + '.part', 'w') as f:
        f.write(text)
    os.replace(path + '.part', path)


# -- the strip ---------------------------------------------------------------------

def block_size(width):
    return max(4, (width // 40) & ~1)


def draw_strip(frame, height, name, counter):
    """Draws the strip into an I420 array of (height * 3 / 2, width)."""
    width = frame.shape[1]
    b = block_size(width)
    if b * (STRIP_BITS + 2) > width or 2 * b > height:
        return
    bits = (0xA << 32) | (ord(name) << 24) | (counter & 0xFFFFFF)
    for i in range(STRIP_BITS):
        one = (bits >> (STRIP_BITS - 1 - i)) & 1
        frame[b:2 * b, b * (i + 1):b * (i + 2)] = 235 if one else 16


def read_strip(y):
    """(letter, counter) from a decoded luma plane, or None without the sync bits."""
    width = y.shape[1]
    b = block_size(width)
    if b * (STRIP_BITS + 2) > width or 2 * b > y.shape[0]:
        return None
    bits = 0
    y0 = b + b // 4
    for i in range(STRIP_BITS):
        x0 = b * (i + 1) + b // 4
        bits = (bits << 1) | int(y[y0:y0 + b // 2, x0:x0 + b // 2].mean() > 128)
    if bits >> 32 != 0xA:
        return None
    return chr((bits >> 24) & 0xFF), bits & 0xFFFFFF


# -- SDP and Jingle -----------------------------------------------------------------

def q(ns, tag):
    return '{%s}%s' % (ns, tag)


def sdp_sections(sdp):
    session, media = [], []
    for line in sdp.splitlines():
        if line.startswith('m='):
            media.append([])
        (media[-1] if media else session).append(line)
    return session, media


def jingle_contents(sdp, jingle, mids=None, creator='initiator'):
    """Adds one content per m-line of the stack's own description (its
    offer, or its answer to a re-offer: only the m-lines of mids then, the
    contents the peer created) to the jingle element, in the standard
    forms only."""
    _, media = sdp_sections(sdp)
    for m in media:
        kind, _port, _proto, *formats = m[0][2:].split()
        attrs = [l[2:] for l in m if l.startswith('a=')]
        values = lambda key: [a[len(key) + 1:] for a in attrs if a.startswith(key + ':')]
        mid = (values('mid') or [kind])[0]
        if mids is not None and mid not in mids:
            continue
        direction = next((a for a in attrs if a in ('sendrecv', 'sendonly', 'recvonly', 'inactive')),
                         'sendrecv')
        senders = {'sendrecv': 'both', 'sendonly': 'initiator', 'recvonly': 'responder',
                   'inactive': 'none'}[direction]
        content = ET.SubElement(jingle, q(JINGLE, 'content'),
                                {'creator': creator, 'name': mid, 'senders': senders})
        description = ET.SubElement(content, q(RTP, 'description'), {'media': kind})
        rtpmap = {}
        for v in values('rtpmap'):
            pt, codec = v.split(' ', 1)
            rtpmap[pt] = codec.split('/')
        fmtp = {}
        for v in values('fmtp'):
            pt, params = v.split(' ', 1)
            fmtp[pt] = [p.strip().split('=', 1) for p in params.split(';') if '=' in p]
        feedback = {}
        for v in values('rtcp-fb'):
            pt, fb = v.split(' ', 1)
            feedback.setdefault(pt, []).append(fb.split(' ', 1))
        for pt in formats:
            codec = rtpmap.get(pt)
            if codec is None:
                continue
            p = {'id': pt, 'name': codec[0], 'clockrate': codec[1]}
            if len(codec) > 2:
                p['channels'] = codec[2]
            payload = ET.SubElement(description, q(RTP, 'payload-type'), p)
            for name, value in fmtp.get(pt, []):
                ET.SubElement(payload, q(RTP, 'parameter'), {'name': name, 'value': value})
            for fb in feedback.get(pt, []):
                a = {'type': fb[0]}
                if len(fb) > 1:
                    a['subtype'] = fb[1]
                ET.SubElement(payload, q(RTCP_FB, 'rtcp-fb'), a)
        for v in values('extmap'):
            ident, uri = v.split()[:2]
            ET.SubElement(description, q(HDREXT, 'rtp-hdrext'),
                          {'id': ident.split('/')[0], 'uri': uri})
        if 'rtcp-mux' in attrs:
            ET.SubElement(description, q(RTP, 'rtcp-mux'))
        msid = (values('msid') or [None])[0]
        ssrcs = {}
        for v in values('ssrc'):
            ssrc, rest = v.split(' ', 1)
            key, _, value = rest.partition(':')
            ssrcs.setdefault(ssrc, {})[key] = value
        for ssrc, params in ssrcs.items():
            if senders in ('responder', 'none'):
                break  # a content this side only receives on has no source of its own
            if msid is not None and 'msid' not in params:
                params['msid'] = msid
            source = ET.SubElement(description, q(SSMA, 'source'), {'ssrc': ssrc})
            for key in ('cname', 'msid'):
                if key in params:
                    ET.SubElement(source, q(SSMA, 'parameter'), {'name': key, 'value': params[key]})
        for v in values('ssrc-group') if senders not in ('responder', 'none') else []:
            semantics, *members = v.split()
            group = ET.SubElement(description, q(SSMA, 'ssrc-group'), {'semantics': semantics})
            for ssrc in members:
                ET.SubElement(group, q(SSMA, 'source'), {'ssrc': ssrc})
        transport = ET.SubElement(content, q(ICE_UDP, 'transport'),
                                  {'ufrag': values('ice-ufrag')[0], 'pwd': values('ice-pwd')[0]})
        hash_, fingerprint = values('fingerprint')[0].split()
        ET.SubElement(transport, q(DTLS, 'fingerprint'),
                      {'hash': hash_, 'setup': (values('setup') or ['actpass'])[0]}).text = fingerprint
        for n, v in enumerate(values('candidate')):
            f = v.split()
            if len(f) < 8 or f[2].lower() != 'udp':
                continue
            c = {'component': f[1], 'foundation': f[0], 'generation': '0', 'id': '%s-%d' % (mid, n),
                 'ip': f[4], 'network': '0', 'port': f[5], 'priority': f[3], 'protocol': 'udp',
                 'type': f[7]}
            extra = dict(zip(f[8::2], f[9::2]))
            if 'raddr' in extra:
                c['rel-addr'] = extra['raddr']
            if 'rport' in extra:
                c['rel-port'] = extra['rport']
            ET.SubElement(transport, q(ICE_UDP, 'candidate'), c)


def sdp_media(kind, mid, content, direction, fmt=None, setup=None):
    """One m-section of the peer's side from a Jingle content (its codecs,
    feedback, header extensions, sources and transport) with the
    direction given; a rejected section (port 0) for a content without
    description or transport. Raises ValueError for a transport without
    ICE credentials or fingerprint."""
    description = content.find(q(RTP, 'description')) if content is not None else None
    transport = content.find(q(ICE_UDP, 'transport')) if content is not None else None
    if description is None or transport is None:
        return ['m=%s 0 UDP/TLS/RTP/SAVPF %s' % (kind, fmt or '0'), 'a=mid:' + mid]
    fingerprint = transport.find(q(DTLS, 'fingerprint'))
    if not transport.get('ufrag') or not transport.get('pwd') or fingerprint is None:
        raise ValueError('content %s has no ICE credentials or fingerprint' % mid)
    payloads = description.findall(q(RTP, 'payload-type'))
    out = ['m=%s 9 UDP/TLS/RTP/SAVPF %s' % (kind, ' '.join(p.get('id') for p in payloads)),
           'c=IN IP4 0.0.0.0', 'a=mid:' + mid, 'a=' + direction]
    if description.find(q(RTP, 'rtcp-mux')) is not None or transport.get('usertcpmux') == 'true':
        out.append('a=rtcp-mux')
    for e in description.findall(q(HDREXT, 'rtp-hdrext')):
        out.append('a=extmap:%s %s' % (e.get('id'), e.get('uri')))
    for attribute in ('ptime', 'maxptime'):  # the first format's (XEP-0167, 7)
        if payloads and payloads[0].get(attribute):
            out.append('a=%s:%s' % (attribute, payloads[0].get(attribute)))
    for p in payloads:
        rate = p.get('clockrate', '90000' if kind == 'video' else '8000')
        channels = '/' + p.get('channels') if p.get('channels') not in (None, '1') else ''
        out.append('a=rtpmap:%s %s/%s%s' % (p.get('id'), p.get('name'), rate, channels))
        params = ['%s=%s' % (x.get('name'), x.get('value')) for x in p.findall(q(RTP, 'parameter'))]
        if params:
            out.append('a=fmtp:%s %s' % (p.get('id'), ';'.join(params)))
        for fb in p.findall(q(RTCP_FB, 'rtcp-fb')):
            out.append('a=rtcp-fb:%s %s' % (p.get('id'), ' '.join(
                x for x in (fb.get('type'), fb.get('subtype')) if x)))
    out.append('a=ice-ufrag:' + transport.get('ufrag'))
    out.append('a=ice-pwd:' + transport.get('pwd'))
    out.append('a=fingerprint:%s %s' % (fingerprint.get('hash'), (fingerprint.text or '').strip()))
    out.append('a=setup:' + (setup or fingerprint.get('setup', 'passive')))
    out.extend(ssrc_lines(description))
    for c in transport.findall(q(ICE_UDP, 'candidate')):
        out.append(candidate_line(c))
    out.append('a=end-of-candidates')
    return out


MIRROR = {'both': 'sendrecv', 'initiator': 'recvonly', 'responder': 'sendonly', 'none': 'inactive'}
# The peer's side of a content in its own offer (a content it created).
AS_OFFERED = {'both': 'sendrecv', 'initiator': 'sendonly', 'responder': 'recvonly', 'none': 'inactive'}


def own_sections(offer, accept, setup=None):
    """The session line and m-sections of the peer's side for each m-line
    of the stack's own offer, from the router's session-accept: the codecs,
    feedback and header extensions the accept kept and its transport (with
    setup given, that DTLS setup). Raises ValueError for an accept that
    leaves out a content's transport or fingerprint."""
    session, media = sdp_sections(offer)
    contents = {c.get('name'): c for c in accept.findall(q(JINGLE, 'content'))}
    out = [l for l in session if not l.startswith(('a=group:', 'a=msid-semantic'))]
    for m in media:
        kind = m[0][2:].split()[0]
        mid = next((l[6:] for l in m if l.startswith('a=mid:')), kind)
        content = contents.get(mid)
        out.extend(sdp_media(kind, mid, content, MIRROR.get(
            content.get('senders', 'both') if content is not None else 'both', 'sendrecv'),
            m[0].split()[3], setup=setup))
    return out


def sdp_answer(offer, accept):
    """The stack's answer from the router's session-accept (own_sections)."""
    return '\r\n'.join(own_sections(offer, accept)) + '\r\n'


def sdp_reoffer(offer, accept, added, removed):
    """The router's side as an offer, for the contents it added (Jingle
    content-add, in their order after the session's own) or removed
    (content-remove: inactive): the session's own m-lines as the accept
    answered them, each added content with its own transport. An offer's
    setup is actpass (RFC 5763, 5); the associations the accept set up
    stay as they are."""
    out = own_sections(offer, accept, setup='actpass')
    for content in added:
        description = content.find(q(RTP, 'description'))
        kind = description.get('media') if description is not None else 'audio'
        name = content.get('name')
        # A removed content stays in the description, inactive: every
        # m-section of an offer keeps its place, and aiortc takes no
        # rejected one (port 0) without the transport attributes.
        direction = 'inactive' if name in removed else AS_OFFERED.get(content.get('senders', 'both'),
                                                                      'sendrecv')
        out.extend(sdp_media(kind, name, content, direction, setup='actpass'))
    return '\r\n'.join(out) + '\r\n'


def ssrc_lines(description):
    """The sources a description names (XEP-0339) as SDP's a=ssrc and
    a=ssrc-group lines (RFC 5576), groups first."""
    lines = []
    for g in description.findall(q(SSMA, 'ssrc-group')):
        members = [m.get('ssrc') for m in g.findall(q(SSMA, 'source'))]
        lines.append('a=ssrc-group:%s %s' % (g.get('semantics'), ' '.join(members)))
    for source in description.findall(q(SSMA, 'source')):
        for p in source.findall(q(SSMA, 'parameter')):
            value = p.get('value')
            lines.append('a=ssrc:%s %s%s' % (source.get('ssrc'), p.get('name'),
                                             ':' + value if value else ''))
    return lines


def candidate_line(c):
    line = 'a=candidate:%s %s %s %s %s %s typ %s' % (
        c.get('foundation'), c.get('component'), c.get('protocol', 'udp'), c.get('priority'),
        c.get('ip'), c.get('port'), c.get('type'))
    if c.get('rel-addr'):
        line += ' raddr %s rport %s' % (c.get('rel-addr'), c.get('rel-port', '0'))
    return line


# -- the participant ----------------------------------------------------------------

class Goertzel:
    """Per second of samples: the levels at 440 and 880 Hz and the energy,
    in dB, as the demo endpoint's blocks."""

    def __init__(self):
        self.blocks, self.rate, self.pending = [], 0, []

    def add(self, samples, rate, at):
        import numpy
        if rate != self.rate:
            self.rate, self.pending = rate, []
        self.pending.append(samples)
        total = sum(len(s) for s in self.pending)
        if total < rate:
            return
        x = numpy.concatenate(self.pending)
        block, rest = x[:rate], x[rate:]
        self.pending = [rest] if len(rest) else []
        levels = []
        t = numpy.arange(len(block)) / rate
        for freq in (440, 880):
            # The filter's output power is that of the block's DFT at freq.
            power = abs(numpy.dot(block, numpy.exp(-2j * math.pi * freq * t))) ** 2
            levels.append(10 * math.log10(max(power, 1e-12) / (len(block) ** 2)))
        energy = float((block * block).mean())
        self.blocks.append([round(at, 1), round(levels[0], 1), round(levels[1], 1),
                            round(10 * math.log10(max(energy, 1e-12)), 1)])


# -- What arrives of the negotiated header extensions ------------------------

class ExtensionCheck:
    """The RTP header extensions that reach this participant, counted from a
    capture of its own namespace's UDP datagrams (tshark): the stack parses
    the extensions itself and shows none of them, and SRTP leaves the RTP
    header, its extension block included, in the clear. What each content
    negotiated comes from the descriptions this participant exchanged (the
    offer and the answer, each re-offer and its answer, as written to its
    folder); a content is told apart by the ports of its own candidates.

    The check: on every content that got at least MIN_PACKETS RTP packets,
    each negotiated extension is on at least SHARE of them, and each MID
    element names the content itself (RFC 8843)."""
    MIN_PACKETS, SHARE = 20, 0.95

    def __init__(self, folder):
        self.folder, self.process, self.path = folder, None, os.path.join(folder, 'media.pcapng')
        self.result = {'checked': False, 'reason': 'no capture was started'}

    def start(self):
        import shutil
        import subprocess
        if shutil.which('tshark') is None:
            self.result = {'checked': False, 'reason': 'tshark is not installed'}
            return
        try:
            log = open(os.path.join(self.folder, 'tshark.log'), 'w')
            self.process = subprocess.Popen(
                ['tshark', '-q', '-i', 'any', '-f', 'udp', '-w', self.path],
                stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        except OSError as e:
            self.result = {'checked': False, 'reason': 'tshark did not start: %s' % e}

    def stop(self):
        """Ends the capture (the process this started) and counts."""
        if self.process is None:
            return self.result
        import subprocess
        self.process.terminate()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.process = None
        try:
            self.result = self.count()
        except Exception as e:  # a capture that cannot be read is no finding
            self.result = {'checked': False, 'reason': 'the capture was not read: %r' % (e,)}
        return self.result

    @staticmethod
    def sections(sdp):
        out = []
        for lines in sdp_sections(sdp)[1]:
            s = {'kind': lines[0][2:].split()[0], 'mid': None, 'ports': set(), 'extmap': {}}
            for line in lines:
                if line.startswith('a=mid:'):
                    s['mid'] = line[6:]
                elif line.startswith('a=extmap:'):
                    f = line[9:].split()
                    if len(f) >= 2:
                        s['extmap'][int(f[0].split('/')[0])] = f[1]
                elif line.startswith('a=candidate:'):
                    s['ports'].add(int(line.split()[5]))
            out.append(s)
        return out

    def contents(self):
        """mid: {kind, ports, extensions {id: uri}}, what both sides listed."""
        read = lambda name: open(os.path.join(self.folder, name)).read()
        pairs = [('offer.sdp', 'answer.sdp')]
        n = 1
        while os.path.exists(os.path.join(self.folder, 'reanswer-%d.sdp' % n)):
            pairs.append(('reanswer-%d.sdp' % n, 'reoffer-%d.sdp' % n))
            n += 1
        contents = {}
        for own, theirs in pairs:
            if not all(os.path.exists(os.path.join(self.folder, f)) for f in (own, theirs)):
                continue
            other = {s['mid']: s for s in self.sections(read(theirs))}
            for s in self.sections(read(own)):
                if s['mid'] not in other:
                    continue
                theirs = other[s['mid']]['extmap']
                both = {i: u for i, u in s['extmap'].items() if theirs.get(i) == u}
                c = contents.setdefault(s['mid'], {'kind': s['kind'], 'ports': set()})
                c['ports'] |= s['ports']
                c['extensions'] = both
        return contents

    @staticmethod
    def elements(b):
        """The (id, bytes) of an RTP packet's header extension block."""
        at = 12 + 4 * (b[0] & 0x0F)
        if not b[0] & 0x10 or len(b) < at + 4:
            return None
        profile, words = b[at] << 8 | b[at + 1], b[at + 2] << 8 | b[at + 3]
        e, i, out = b[at + 4:at + 4 + 4 * words], 0, []
        while i < len(e):
            if e[i] == 0:
                i += 1
                continue
            if profile == 0xBEDE:
                x, n, h = e[i] >> 4, (e[i] & 0x0F) + 1, 1
                if x == 15:
                    break
            elif profile & 0xFFF0 == 0x1000 and i + 1 < len(e):
                x, n, h = e[i], e[i + 1], 2
            else:
                break
            out.append((x, bytes(e[i + h:i + h + n])))
            i += h + n
        return out

    def count(self):
        import subprocess
        contents = self.contents()
        by_port = {p: mid for mid, c in contents.items() for p in c['ports']}
        rows = subprocess.run(['tshark', '-n', '-r', self.path, '-Y', 'udp', '-T', 'fields',
                               '-e', 'udp.dstport', '-e', 'udp.payload'],
                              capture_output=True, text=True, timeout=120).stdout.splitlines()
        counts = {mid: {'kind': c['kind'], 'packets': 0, 'withoutBlock': 0,
                        'negotiated': {u: i for i, u in c['extensions'].items()},
                        'carried': {u: 0 for u in c['extensions'].values()}, 'midValues': {}}
                  for mid, c in contents.items()}
        for row in rows:
            f = row.split('\t')
            if len(f) < 2 or not f[1] or not f[0].isdigit() or int(f[0]) not in by_port:
                continue
            b = bytes.fromhex(f[1].replace(':', ''))
            # RTP only (RFC 7983: 128-191; RTCP's payload types 64-95 with the marker).
            if len(b) < 12 or b[0] >> 6 != 2 or 64 <= (b[1] & 0x7F) <= 95:
                continue
            mid = by_port[int(f[0])]
            c, names = counts[mid], contents[mid]['extensions']
            c['packets'] += 1
            found = self.elements(b)
            if found is None:
                c['withoutBlock'] += 1
                continue
            for x, value in found:
                uri = names.get(x)
                if uri is None:
                    c['carried']['id %d, not negotiated' % x] = c['carried'].get(
                        'id %d, not negotiated' % x, 0) + 1
                    continue
                c['carried'][uri] += 1
                if uri == 'urn:ietf:params:rtp-hdrext:sdes:mid':
                    v = value.decode('utf-8', 'replace')
                    c['midValues'][v] = c['midValues'].get(v, 0) + 1
        problems = []
        for mid, c in sorted(counts.items()):
            if c['packets'] < self.MIN_PACKETS:
                continue
            for uri, n in sorted(c['carried'].items()):
                if uri not in c['negotiated']:
                    problems.append('content %s: %d packets carry an extension under an id it did '
                                    'not negotiate (%s)' % (mid, n, uri))
                elif n < self.SHARE * c['packets']:
                    problems.append('content %s: %s (id %d) on %d of its %d RTP packets' % (
                        mid, uri, c['negotiated'][uri], n, c['packets']))
            wrong = {v: n for v, n in c['midValues'].items() if v != mid}
            if wrong:
                problems.append('content %s: MID elements naming another line: %r' % (mid, wrong))
        return {'checked': True, 'contents': counts, 'problems': problems}


class Outside:
    client = 'outside (slixmpp, aiortc)'

    def __init__(self, a):
        self.a = a
        n = names()
        self.rooms_domain = n['ZELKA_DEMO_ROOMS_DOMAIN']
        self.media_ns = n['ZELKA_DEMO_NAMESPACE_BASE'] + '/ns/JexXmppMucMedia.xsd'
        # The tenant's rooms are named ROOM_TENANT, the tenant being the
        # domain of the account the token names.
        self.room = '%s_%s@%s' % (a.room, token_account(a.token_file).rsplit('@', 1)[1],
                                  self.rooms_domain)
        self.received, self.sizes, self.undecoded = [], {}, 0
        self.sent, self.chat_sent, self.chat_received = [], [], []
        self.audio = Goertzel()
        self.audio_frames = self.audio_samples = self.audio_sent = 0
        self.counter_phase, self.warm, self.run_count = 'warm-up', 0, 0
        self.connected_ms = self.start_ms = self.end_ms = 0.0
        self.success = self.clean = False
        self.joined = asyncio.Event()
        self.conference = asyncio.get_event_loop().create_future()
        self.accepted = asyncio.get_event_loop().create_future()
        self.terminated = asyncio.Event()
        self.peer_left = asyncio.Event()
        self.sid = 'o%d' % int(time.time() * 1000)
        self.router = None
        self.errors_answered = 0
        # What each received track decoded: per track, the frames of each
        # sender's letter (a track that mixed two senders shows both).
        self.track_letters = []
        # The session's state for the router's content updates: the own
        # offer and the accept, the contents the router added (in order)
        # and the names of those it removed since.
        self.media = self.xmpp = self.offer_sdp = self.accept = None
        self.added, self.removed = [], set()
        self.updates = 0
        self.renegotiation = asyncio.Lock()
        self.answered = asyncio.Event()  # the stack took the accept
        self.connected_times = []  # each time the stack's connection state came to connected
        self.ice_restart = {}  # the restart's times (webrtcbin), when asked for
        self.recovery_restarts = []  # the mids of each restart of transports that never came up
        self.extensions = ExtensionCheck(a.out)  # what arrives of the negotiated extensions

    # The peer's frames: seen at all, and showing that it decodes ours.
    # --peer names one letter or several (every other participant).
    def peer_seen(self):
        return all(any(r[2] == p for r in self.received) for p in self.a.peer)

    def peer_sees_us(self):
        return all(any(r[2] == p and (r[0] < WARM_UP or r[0] >= SEEN) for r in self.received)
                   for p in self.a.peer)

    def connection_up(self):
        """The stack's connection came up (again: a content added brings
        transports of its own): its time is kept."""
        self.connected_times.append(round(now_ms(), 1))

    def next_counter(self):
        if self.counter_phase == 'run':
            c = self.run_count
            self.run_count += 1
            self.sent.append([c, round(now_ms(), 1)])
            return c
        if self.counter_phase == 'warm-up' and self.peer_seen():
            self.counter_phase, self.warm = 'seen', 0
        base = WARM_UP if self.counter_phase == 'warm-up' else SEEN
        self.warm += 1
        return base + self.warm - 1

    def tracks(self):
        import numpy
        from aiortc.mediastreams import MediaStreamTrack
        from av import AudioFrame, VideoFrame
        outside, a = self, self.a

        class Picture(MediaStreamTrack):
            kind = 'video'

            def __init__(self):
                super().__init__()
                self.index, self.t0 = 0, None
                h, w = a.height, a.width
                self.base = (numpy.add.outer(numpy.arange(h), numpy.arange(w)) % 220 + 16).astype(
                    numpy.uint8)

            async def recv(self):
                if self.t0 is None:
                    self.t0 = time.monotonic()
                await asyncio.sleep(max(0.0, self.t0 + self.index / a.fps - time.monotonic()))
                frame = numpy.full((a.height * 3 // 2, a.width), 128, numpy.uint8)
                frame[:a.height] = numpy.roll(self.base, 4 * self.index, axis=1)
                draw_strip(frame, a.height, a.name, outside.next_counter())
                out = VideoFrame.from_ndarray(frame, format='yuv420p')
                out.pts = self.index * 90000 // a.fps
                out.time_base = fractions.Fraction(1, 90000)
                self.index += 1
                return out

        class Tone(MediaStreamTrack):
            kind = 'audio'

            def __init__(self):
                super().__init__()
                self.samples, self.t0 = 0, None

            async def recv(self):
                rate, n = 48000, 960
                if self.t0 is None:
                    self.t0 = time.monotonic()
                await asyncio.sleep(max(0.0, self.t0 + self.samples / rate - time.monotonic()))
                t = (numpy.arange(n) + self.samples) / rate
                pcm = (numpy.sin(2 * math.pi * a.tone * t) * 8000).astype(numpy.int16)
                frame = AudioFrame(format='s16', layout='mono', samples=n)
                frame.planes[0].update(pcm.tobytes())
                frame.pts = self.samples
                frame.sample_rate = rate
                frame.time_base = fractions.Fraction(1, rate)
                self.samples += n
                if outside.counter_phase == 'run':
                    outside.audio_sent += 1
                return frame

        return Tone(), Picture()

    def new_track(self):
        """The index of a newly received track."""
        self.track_letters.append({})
        return len(self.track_letters) - 1

    def on_track(self, track):
        index = self.new_track()

        async def pull():
            try:
                await take(track)
            except Exception as e:
                say('%s track %d ended: %r' % (track.kind, index, e))

        async def take(track):
            import numpy
            say('receiving %s (track %d)' % (track.kind, index))
            while True:
                frame = await track.recv()
                at = now_ms()
                if track.kind == 'video':
                    y = frame.to_ndarray(format='yuv420p')[:frame.height]
                    self.picture_decoded(y, frame.width, frame.height, at, index)
                else:
                    pcm = frame.to_ndarray().reshape(-1)
                    channels = len(frame.layout.channels)
                    self.samples_decoded(pcm[::channels].astype(numpy.float64) / 32768.0,
                                         frame.sample_rate, at)
        asyncio.ensure_future(pull())

    def picture_decoded(self, y, width, height, at, track=None):
        """A decoded picture's luma of a track: its size counted, its strip
        read."""
        key = (width, height)
        self.sizes[key] = self.sizes.get(key, 0) + 1
        found = read_strip(y)
        if found is None:
            self.undecoded += 1
        else:
            self.received.append([found[1], round(at, 1), found[0]])
            if track is not None:
                letters = self.track_letters[track]
                letters[found[0]] = letters.get(found[0], 0) + 1

    async def reoffer(self):
        """The session's description with the router's contents as they
        stand now, taken by the stack as a re-offer (both kept in the run's
        folder); its answer."""
        self.updates += 1
        offer = sdp_reoffer(self.offer_sdp, self.accept, self.added, self.removed)
        write_whole(os.path.join(self.a.out, 'reoffer-%d.sdp' % self.updates), offer)
        answer = await self.media.renegotiate(offer)
        write_whole(os.path.join(self.a.out, 'reanswer-%d.sdp' % self.updates), answer)
        return answer

    async def contents_added(self, jingle):
        """The router's content-add (another sender's streams on contents of
        their own): the stack takes them as a re-offer and its answer goes
        back as the content-accept."""
        await self.answered.wait()
        async with self.renegotiation:
            new = jingle.findall(q(JINGLE, 'content'))
            self.added.extend(new)
            answer = await self.reoffer()
            accept = self.xmpp.Iq(stype='set', sto=self.router)
            j = ET.SubElement(accept.xml, q(JINGLE, 'jingle'),
                              {'action': 'content-accept', 'sid': self.sid})
            jingle_contents(answer, j, mids={c.get('name') for c in new}, creator='responder')
            await accept.send(timeout=JOIN_WAIT_S)
            say('took %d contents of the router' % len(new))

    async def contents_removed(self, jingle):
        """The router's content-remove (a sender left): the contents go from
        the stack's description (rejected in a re-offer)."""
        await self.answered.wait()
        async with self.renegotiation:
            gone = {c.get('name') for c in jingle.findall(q(JINGLE, 'content'))}
            self.removed |= gone
            await self.reoffer()
            say('dropped %d contents of the router' % len(gone))

    def samples_decoded(self, mono, rate, at):
        """A decoded block of mono samples (floats) for the tone check."""
        self.audio_frames += 1
        self.audio_samples += len(mono)
        self.audio.add(mono, rate, at)

    def summary(self, phase):
        a = self.a
        return {
            'name': a.name, 'room': a.room, 'phase': phase, 'client': self.client,
            'clock': 'CLOCK_MONOTONIC milliseconds',
            'video': {'width': a.width, 'height': a.height, 'fps': a.fps}, 'toneHz': a.tone,
            'connect': {'success': self.success, 'failureReason': 0 if self.success else 1,
                        'disconnected': phase == 'done', 'disconnectReason': 0,
                        'clean': self.clean, 'furthestState': 0,
                        'connectedMs': self.connected_ms, 'startMs': self.start_ms,
                        'endMs': self.end_ms},
            'sent': {'videoFrames': len(self.sent), 'audioFrames': self.audio_sent,
                     'frames': self.sent},
            'received': {'videoFrames': len(self.received), 'undecodedFrames': self.undecoded,
                         'sizes': [[w, h, n] for (w, h), n in sorted(self.sizes.items())],
                         'frames': self.received},
            'audioReceived': {'listener': 'accepted', 'frames': self.audio_frames,
                              'samples': self.audio_samples, 'rate': self.audio.rate,
                              'blocks': self.audio.blocks},
            'participants': {}, 'chat': {'sent': self.chat_sent, 'received': self.chat_received},
            'levels': {'local': [], 'remote': []}, 'pngs': [],
            'tracks': self.track_letters,
            'connectedTimes': self.connected_times, 'iceRestart': self.ice_restart,
            'recoveryRestarts': self.recovery_restarts,
            'contents': {'added': len(self.added), 'removed': len(self.removed)},
            'stats': {'reads': 0, 'nonEmpty': 0, 'firstMs': 0, 'first': '', 'lastMs': 0, 'last': ''},
            'errorsAnswered': self.errors_answered,
            'extensions': self.extensions.result}


def token_account(path):
    """The account a demo token names (its second NUL-terminated text)."""
    import base64
    with open(path) as f:
        fields = base64.b64decode(f.read().strip()).split(b'\0')
    if len(fields) < 2 or b'@' not in fields[1]:
        raise SystemExit('outsideclient: the token names no account')
    return fields[1].decode()


def build_client(o):
    import slixmpp
    from slixmpp.xmlstream.handler import Callback
    from slixmpp.xmlstream.matcher import MatchXPath
    a = o.a
    with open(a.token_file) as f:
        token = f.read().strip()
    n = names()
    account = token_account(a.token_file)
    at = account.rindex('@')
    jid = '%s_%s@%s/outside' % (account[:at], account[at + 1:], n['ZELKA_DEMO_DOMAIN'])
    xmpp = slixmpp.ClientXMPP(jid, token)
    xmpp.ca_certs = a.ca
    xmpp.register_plugin('xep_0030')
    xmpp.register_plugin('xep_0199')

    def on_presence(p):
        sender = p['from']
        if sender.bare != o.room:
            return
        if sender.resource == a.name:
            if p['type'] == 'error':
                say('the room refused the join: ' + ET.tostring(p.xml, 'unicode'))
            else:
                o.joined.set()
        elif p['type'] == 'unavailable':
            o.peer_left.set()  # the peer's nick is its own choice: any other occupant

    def on_message(m):
        if os.environ.get('OUTSIDE_DEBUG'):
            say('message ' + ET.tostring(m.xml, 'unicode'))
        if m['type'] == 'groupchat' and m['from'].bare == o.room and m['from'].resource != a.name \
                and m['body']:
            o.chat_received.append({'from': m['from'].resource, 'body': m['body']})

    def answer(iq, error=None, jingle_condition=None):
        reply = iq.reply(clear=True)
        if error is None:
            reply['type'] = 'result'
        else:
            o.errors_answered += 1
            reply['type'] = 'error'
            e = ET.SubElement(reply.xml, '{jabber:client}error', {'type': 'cancel'})
            ET.SubElement(e, q(STANZAS, error))
            if jingle_condition:
                ET.SubElement(e, q(JINGLE_ERRORS, jingle_condition))
        reply.send()

    def on_iq(iq):
        x = iq.xml
        if x.get('type') not in ('set', 'get'):
            return
        conf = x.find(q(o.media_ns, 'conf'))
        jingle = x.find(q(JINGLE, 'jingle'))
        if conf is not None and iq['from'].bare == o.room:
            answer(iq)
            if not o.conference.done():
                o.conference.set_result((conf.get('reflector'), conf.get('id')))
            return
        if jingle is not None and jingle.get('sid') == o.sid:
            action = jingle.get('action')
            if action == 'session-accept':
                answer(iq)
                if not o.accepted.done():
                    o.accepted.set_result(jingle)
            elif action == 'session-terminate':
                answer(iq)
                o.terminated.set()
            elif action == 'transport-info':
                answer(iq)
                asyncio.ensure_future(o.add_candidates(jingle))
            elif action in ('session-info', 'description-info'):
                answer(iq)
            elif action == 'content-add':
                answer(iq)
                asyncio.ensure_future(run_logged(o.contents_added(jingle), 'content-add'))
            elif action == 'content-remove':
                answer(iq)
                asyncio.ensure_future(run_logged(o.contents_removed(jingle), 'content-remove'))
            else:
                say('jingle action %s answered as not implemented' % action)
                answer(iq, 'feature-not-implemented', 'unsupported-info')
            return
        if jingle is not None:
            answer(iq, 'item-not-found', 'unknown-session')
            return
        # slixmpp answers the disco and ping requests itself.
        if x.find('{http://jabber.org/protocol/disco#info}query') is None and \
                x.find('{urn:xmpp:ping}ping') is None:
            answer(iq, 'service-unavailable')

    xmpp.register_handler(Callback('presence', MatchXPath('{jabber:client}presence'), on_presence))
    xmpp.register_handler(Callback('message', MatchXPath('{jabber:client}message'), on_message))
    xmpp.register_handler(Callback('iq', MatchXPath('{jabber:client}iq'), on_iq))
    return xmpp


async def run_logged(work, what):
    try:
        await work
    except Exception as e:
        say('%s not taken: %r' % (what, e))


async def add_candidates_of(pc, jingle):
    from aiortc.sdp import candidate_from_sdp
    for content in jingle.findall(q(JINGLE, 'content')):
        transport = content.find(q(ICE_UDP, 'transport'))
        if transport is None:
            continue
        for c in transport.findall(q(ICE_UDP, 'candidate')):
            candidate = candidate_from_sdp(candidate_line(c)[len('a=candidate:'):])
            candidate.sdpMid = content.get('name')
            await pc.addIceCandidate(candidate)


class AiortcMedia:
    """The media of one session through aiortc: an offer of its own, the
    answer, the peer's later candidates."""

    def __init__(self, o):
        self.o, self.pc = o, None

    async def offer(self):
        import aioice.ice
        from aiortc import RTCPeerConnection
        from aiortc.rtcrtpsender import RTCRtpSender
        a = self.o.a
        aioice.ice.get_host_addresses = lambda use_ipv4, use_ipv6: [a.address]
        pc = self.pc = RTCPeerConnection()
        tone, picture = self.o.tracks()
        pc.addTransceiver(tone, direction='sendrecv')
        video = pc.addTransceiver(picture, direction='sendrecv')
        codecs = RTCRtpSender.getCapabilities('video').codecs
        # VP8 and its rtx; with --codecs h264-first aiortc's H264 formats
        # (and their rtx) before them, under aiortc's own numbers.
        wanted = ('video/h264', 'video/vp8') if a.codecs == 'h264-first' else ('video/vp8',)
        video.setCodecPreferences([c for kind in wanted for c in codecs if c.mimeType.lower() == kind] +
                                  [c for c in codecs if c.mimeType.lower() == 'video/rtx'])
        pc.on('track', self.o.on_track)
        pc.on('connectionstatechange',
              lambda: pc.connectionState == 'connected' and self.o.connection_up())
        await pc.setLocalDescription(await pc.createOffer())
        return pc.localDescription.sdp

    async def answer(self, sdp):
        from aiortc import RTCSessionDescription
        await self.pc.setRemoteDescription(RTCSessionDescription(sdp=sdp, type='answer'))

    async def renegotiate(self, sdp):
        """The router's re-offer taken; aiortc's answer, with its candidates."""
        from aiortc import RTCSessionDescription
        before = {t.mid for t in self.pc.getTransceivers()}
        await self.pc.setRemoteDescription(RTCSessionDescription(sdp=sdp, type='offer'))
        # STOCK AIORTC DEPARTS FROM A STANDARD HERE, and this is the least
        # code that carries it: the agent that made the session's initial
        # offer keeps the controlling role for the whole session (RFC 8445,
        # 6.1.1; XEP-0176 has the initiator control), but aiortc 1.4 gives a
        # transport made for a later offer of the peer the controlled role.
        # With both sides controlled, the role conflict is resolved by the
        # tie-breakers, and where aiortc's side switches it nominates no
        # pair: the new transport never connects.
        for t in self.pc.getTransceivers():
            if t.mid not in before:
                t.receiver.transport.transport._connection.ice_controlling = True
        await self.pc.setLocalDescription(await self.pc.createAnswer())
        return self.pc.localDescription.sdp

    async def add_candidates(self, jingle):
        await add_candidates_of(self.pc, jingle)

    async def restart_ice(self, jingle, mids=None):
        raise NotImplementedError('aiortc 1.4 has no ICE restart')

    async def close(self):
        if self.pc is not None:
            await self.pc.close()


async def restart_ice(o, media, mids=None):
    """The stack's ICE restarted mid-call (of the contents of mids, or of
    every one): its new credentials and candidates go to the router in a
    transport-info (XEP-0176), whose answer (the router's own
    transport-info) media then takes. The times of the run's restart (every
    content) are kept."""
    transport_info = o.xmpp.Iq(stype='set', sto=o.router)
    jingle = ET.SubElement(transport_info.xml, q(JINGLE, 'jingle'),
                           {'action': 'transport-info', 'sid': o.sid})
    try:
        await media.restart_ice(jingle, mids)
        if mids is None:
            o.ice_restart['sentMs'] = round(now_ms(), 1)
        await transport_info.send(timeout=JOIN_WAIT_S)
        say('ICE restarted: %d contents' % len(jingle.findall(q(JINGLE, 'content'))))
    except Exception as e:
        say('ICE restart not made: %r' % (e,))


async def take_part(a, o, media):
    """Signs in, joins the room, offers the router media's own offer as one
    Jingle session, runs the warm-up and the run, and leaves; status 0 after
    a connect and a clean leave. o is the participant's state (Outside),
    media the stack (offer, answer, add_candidates, close)."""
    o.add_candidates = media.add_candidates
    if a.late:
        say('joining %d s late' % a.late)
        await asyncio.sleep(a.late)
    xmpp = build_client(o)
    o.media, o.xmpp = media, xmpp
    loop = asyncio.get_event_loop()
    signed_in = loop.create_future()
    xmpp.add_event_handler('session_start', lambda _: signed_in.done() or signed_in.set_result(True))
    xmpp.add_event_handler('failed_auth', lambda _: signed_in.done() or signed_in.set_result(False))
    host, port = a.server.rsplit(':', 1)
    xmpp.connect(address=(host, int(port)), force_starttls=True)
    status = 1
    try:
        if not await asyncio.wait_for(signed_in, JOIN_WAIT_S):
            say('sign-in refused')
            return 1
        xmpp.send_presence()
        say('signed in as %s' % xmpp.boundjid)
        # The room: a MUC join, then the room's media route.
        join = ET.Element('{jabber:client}presence', {'to': '%s/%s' % (o.room, a.name)})
        ET.SubElement(join, q(MUC, 'x'))
        xmpp.send_raw(ET.tostring(join, 'unicode'))
        await asyncio.wait_for(o.joined.wait(), JOIN_WAIT_S)
        say('joined %s as %s' % (o.room, a.name))
        start = xmpp.Iq(stype='set', sto=o.room)
        start.append(ET.Element(q(o.media_ns, 'start')))
        await start.send(timeout=JOIN_WAIT_S)
        o.router, conference = await asyncio.wait_for(o.conference, JOIN_WAIT_S)
        say('conference %s through %s' % (conference, o.router))

        o.extensions.start()  # before any media: the capture takes a moment to start
        offer = await media.offer()
        write_whole(os.path.join(a.out, 'offer.sdp'), offer)
        initiate = xmpp.Iq(stype='set', sto=o.router)
        jingle = ET.SubElement(initiate.xml, q(JINGLE, 'jingle'),
                               {'action': 'session-initiate', 'sid': o.sid,
                                'initiator': str(xmpp.boundjid)})
        jingle_contents(offer, jingle)
        write_whole(os.path.join(a.out, 'session-initiate.xml'), ET.tostring(initiate.xml, 'unicode'))
        await initiate.send(timeout=JOIN_WAIT_S)
        accept = await asyncio.wait_for(o.accepted, JOIN_WAIT_S)
        write_whole(os.path.join(a.out, 'session-accept.xml'), ET.tostring(accept, 'unicode'))
        o.offer_sdp, o.accept = offer, accept
        answer = sdp_answer(offer, accept)
        write_whole(os.path.join(a.out, 'answer.sdp'), answer)
        await media.answer(answer)
        o.answered.set()
        if hasattr(media, 'watch'):
            asyncio.ensure_future(run_logged(media.watch(lambda mids: restart_ice(o, media, mids)),
                                             'the transport watch'))
        o.success, o.connected_ms = True, now_ms()
        say('session accepted; media starts')

        # Warm-up until each side decodes the other, then the run.
        deadline = time.monotonic() + PEER_WAIT_S
        while not o.peer_sees_us() and time.monotonic() < deadline and not o.terminated.is_set():
            await asyncio.sleep(0.02)
        say('%s and %s see each other\'s video after %.1f s' % (a.peer, a.name,
                                                                 (now_ms() - o.connected_ms) / 1000)
            if o.peer_sees_us() else 'no video of %s within %d s, running alone' % (a.peer,
                                                                                    PEER_WAIT_S))
        o.counter_phase, o.start_ms = 'run', now_ms()
        lines = ['hello from ' + a.name, a.name + ' line 2', a.name + ' line 3']
        for second in range(a.seconds):
            await asyncio.sleep(1.0)
            if a.ice_restart and second + 1 == a.ice_restart:
                await restart_ice(o, media)
            if lines:
                line = lines.pop(0)
                xmpp.send_message(mto=o.room, mbody=line, mtype='groupchat')
                o.chat_sent.append(line)
        o.counter_phase, o.end_ms = 'tail', now_ms()
        # The peer's last frames are on their way and its run may end a
        # moment later: stay until it leaves (bounded).
        try:
            await asyncio.wait_for(o.peer_left.wait(), 10)
        except asyncio.TimeoutError:
            say('%s did not leave within 10 s' % a.peer)
        terminate = xmpp.Iq(stype='set', sto=o.router)
        t = ET.SubElement(terminate.xml, q(JINGLE, 'jingle'),
                          {'action': 'session-terminate', 'sid': o.sid})
        ET.SubElement(ET.SubElement(t, q(JINGLE, 'reason')), q(JINGLE, 'success'))
        try:
            if not o.terminated.is_set():
                await terminate.send(timeout=10)
            leave = ET.Element('{jabber:client}presence',
                               {'to': '%s/%s' % (o.room, a.name), 'type': 'unavailable'})
            xmpp.send_raw(ET.tostring(leave, 'unicode'))
            o.clean = True
        except Exception as e:  # an error answer or no answer: not clean
            say('the session did not end cleanly: %s' % e)
        status = 0 if o.clean else 1
    except asyncio.TimeoutError:
        say('timed out (joined %s, conference %s, accepted %s)' % (
            o.joined.is_set(), o.conference.done(), o.accepted.done()))
    except Exception as e:
        say('failed: %r' % (e,))
    finally:
        await media.close()
        found = o.extensions.stop()
        for problem in found.get('problems', []):
            say('header extensions: ' + problem)
        if not found.get('checked'):
            say('header extensions not checked: ' + found.get('reason', ''))
        write_whole(os.path.join(a.out, 'summary.json'), json.dumps(o.summary('done'), indent=1))
        xmpp.disconnect()
        await asyncio.sleep(0.2)
    return status


async def run(a):
    o = Outside(a)
    return await take_part(a, o, AiortcMedia(o))


def options(description):
    """The options both outside participants take."""
    p = argparse.ArgumentParser(description=description)

    def bounded(low, high):
        def parse(text):
            v = int(text)
            if not low <= v <= high:
                raise argparse.ArgumentTypeError('%d to %d' % (low, high))
            return v
        return parse

    def letter(text):
        if not re.fullmatch('[A-Z]', text):
            raise argparse.ArgumentTypeError('one capital letter')
        return text

    def letters(text):
        if not re.fullmatch('[A-Z]+', text):
            raise argparse.ArgumentTypeError('capital letters')
        return text
    p.add_argument('--server', required=True, help='the client port, ADDRESS:PORT')
    p.add_argument('--token-file', required=True)
    p.add_argument('--ca', required=True)
    p.add_argument('--room', required=True)
    p.add_argument('--address', required=True, help="this participant's own address")
    p.add_argument('--out', required=True)
    p.add_argument('--seconds', type=bounded(1, 3600), default=8)
    p.add_argument('--width', type=bounded(64, 1920), default=320)
    p.add_argument('--height', type=bounded(64, 1080), default=180)
    p.add_argument('--fps', type=bounded(1, 60), default=15)
    p.add_argument('--tone', type=bounded(100, 4000), default=440)
    p.add_argument('--name', type=letter, default='B')
    p.add_argument('--peer', type=letters, default='A',
                   help="the other participants' letters (each waited for)")
    p.add_argument('--late', type=bounded(0, 600), default=0,
                   help='seconds to wait before signing in')
    p.add_argument('--codecs', choices=('default', 'h264-first'), default='default',
                   help='h264-first: the video offer lists H264 before VP8')
    p.add_argument('--ice-restart', type=bounded(0, 3600), default=0,
                   help='restarts ICE that many seconds into the run (0: never)')
    return p


def start(p, runner):
    """Parses the options and runs runner(a) in an event loop; the exit status."""
    a = p.parse_args()
    if not os.path.isdir(a.out):
        print('outsideclient: %s is not a folder' % a.out, file=sys.stderr)
        return 2
    logging.basicConfig(level=logging.WARNING)
    for name in os.environ.get('OUTSIDE_DEBUG', '').split(','):
        if name:
            logging.getLogger(name).setLevel(logging.DEBUG)
    return asyncio.run(runner(a))


def main():
    return start(options(__doc__.split('\n')[0]), run)


if __name__ == '__main__':
    sys.exit(main())
