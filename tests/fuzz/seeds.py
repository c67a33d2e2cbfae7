#!/usr/bin/env python3
"""Writes the seed corpus of every libFuzzer target of this folder into
corpus/<target>/: a few valid inputs per target, taken from the project's
own tests (the documents and messages their C string literals hold) or
built here from the protocols' own forms, each with the leading bytes its
target reads as options. Only the files this script writes (seed-NN) are
replaced: regression inputs (regression-*) and inputs added by hand under
other names are kept as they are. Run it again after a target's input form changes:
    python3 tests/fuzz/seeds.py
"""
import glob
import os
import re
import struct
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.path.dirname(HERE)
CORPUS = os.path.join(HERE, "corpus")
MAX_SEED = 4096  # the fuzz script's -max_len
MAX_TARGET = 12 * 1024

_ESCAPES = {"n": "\n", "r": "\r", "t": "\t", "0": "\0", "\\": "\\", '"': '"', "'": "'", "a": "\a",
            "b": "\b", "f": "\f", "v": "\v", "?": "?"}


def _unescape(body):
    out = bytearray()
    i = 0
    while i < len(body):
        c = body[i]
        if c != "\\":
            out += c.encode("utf-8")
            i += 1
            continue
        n = body[i + 1]
        if n == "x":
            j = i + 2
            while j < len(body) and body[j] in "0123456789abcdefABCDEF":
                j += 1
            out.append(int(body[i + 2:j], 16) & 0xFF)
            i = j
        elif n in "01234567" and not (n == "0" and (i + 2 >= len(body) or body[i + 2] not in "01234567")):
            j = i + 1
            while j < len(body) and j < i + 4 and body[j] in "01234567":
                j += 1
            out.append(int(body[i + 1:j], 8) & 0xFF)
            i = j
        else:
            out += _ESCAPES.get(n, n).encode("utf-8")
            i += 2
    return bytes(out)


_LITERAL = re.compile(r'R"([^(]*)\((.*?)\)\1"|"((?:[^"\\\n]|\\.)*)"', re.S)


def literals(paths):
    """The string literals of C++ sources, adjacent pieces joined."""
    found = []
    for path in paths:
        text = open(path, encoding="utf-8", errors="replace").read()
        text = re.sub(r"//[^\n]*", lambda m: "" if '"' not in m.group(0) else m.group(0), text)
        pieces, end = [], -1
        for m in _LITERAL.finditer(text):
            gap = text[end:m.start()] if end >= 0 else "x"
            value = m.group(2).encode("utf-8") if m.group(2) is not None else _unescape(m.group(3))
            if end >= 0 and gap.strip() == "":
                pieces[-1] += value
            else:
                pieces.append(value)
            end = m.end()
        found += pieces
    return found


def harvest(pattern, start, count=4, prefix=b"", need=None):
    """Up to count distinct literals of the test sources matching pattern
    that start with start (a regular expression over bytes)."""
    paths = sorted(glob.glob(os.path.join(TESTS, pattern), recursive=True))
    out, seen = [], set()
    for value in literals(paths):
        if not re.match(start, value) or value in seen or len(value) + len(prefix) > MAX_SEED:
            continue
        if need is not None and need not in value:
            continue
        seen.add(value)
        out.append(prefix + value)
    # The longest few carry the most structure.
    out.sort(key=len, reverse=True)
    return out[:count]


# --- protocol forms ------------------------------------------------------------------------

# Offers as outside peers write them: the standard elements (rtcp-mux,
# header extensions, ssma sources and groups) before and among the
# library's own, and elements of other namespaces under the same names.
_RTP = b"urn:xmpp:jingle:apps:rtp:1"
_SSMA = b"urn:xmpp:jingle:apps:rtp:ssma:0"
JINGLE_STANDARD_OFFERS = [
    b"<jingle xmlns='urn:xmpp:jingle:1' action='session-initiate' sid='o1'>"
    b"<content creator='initiator' name='0' senders='both'>"
    b"<description xmlns='" + _RTP + b"' media='video'><rtcp-mux/>"
    b"<ssrc-group xmlns='" + _SSMA + b"' semantics='SIM'><source ssrc='10'/><source ssrc='20'/></ssrc-group>"
    b"<ssrc-group xmlns='" + _SSMA + b"' semantics='FID'><source ssrc='10'/><source ssrc='11'/></ssrc-group>"
    b"<source xmlns='" + _SSMA + b"' ssrc='10'><parameter name='cname' value='c'/>"
    b"<parameter name='msid' value='s cam'/></source>"
    b"<source xmlns='" + _SSMA + b"' ssrc='11'><parameter name='msid' value='s cam'/></source>"
    b"<source xmlns='" + _SSMA + b"' ssrc='20'><parameter name='msid' value='s cam'/></source>"
    b"<rtp-hdrext xmlns='urn:xmpp:jingle:apps:rtp:rtp-hdrext:0' id='3' uri='urn:ietf:params:rtp-hdrext:sdes:mid'/>"
    b"<payload-type id='96' name='VP8' clockrate='90000'><rtcp-fb "
    b"xmlns='urn:xmpp:jingle:apps:rtp:rtcp-fb:0' type='nack' subtype='pli'/></payload-type>"
    b"<payload-type id='97' name='rtx' clockrate='90000'><parameter name='apt' value='96'/></payload-type>"
    b"</description><transport xmlns='urn:xmpp:jingle:transports:ice-udp:1' ufrag='u' pwd='p'>"
    b"<fingerprint xmlns='urn:xmpp:jingle:apps:dtls:0' hash='sha-256' setup='actpass'>"
    b"AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89"
    b"</fingerprint><candidate component='1' foundation='1' generation='0' id='c1' ip='127.0.0.1' "
    b"network='0' port='5000' priority='1' protocol='udp' type='host'/></transport></content></jingle>",
    b"<jingle xmlns='urn:xmpp:jingle:1' sid='o2' action='session-accept'>"
    b"<content name='1' creator='responder'><transport xmlns='urn:xmpp:jingle:transports:ice-udp:1' "
    b"ufrag='v' pwd='q' usertcpmux='true'/><description xmlns='" + _RTP + b"' media='audio'>"
    b"<source xmlns='urn:example:other' ssrc='1'/><x xmlns='urn:example:other'><source/></x>"
    b"<source xmlns='urn:xmpp:jingle:apps:rtp:src-desc:1' name='mic' cname='A' content='interactive audio'>"
    b"<ssrc id='7'/></source><source xmlns='" + _SSMA + b"' ssrc='7'><parameter name='cname' value='A'/>"
    b"</source><payload-type id='111' name='opus' clockrate='48000' channels='2'/>"
    b"</description></content></jingle>",
]

# Offers the translation refuses for their SSRCs (one SSRC 0, one SSRC on
# two contents, a stream's SSRC as another's resends in a FID group), one
# whose codecs nobody offered, and answers whose ssrc-groups name SSRC 0 or
# an SSRC none of their sources has: each near a valid offer, so that
# mutations cross the line both ways.
def _ssma_content(name, media, payload, sources):
    return (b"<content creator='initiator' name='" + name + b"'><description xmlns='" + _RTP +
            b"' media='" + media + b"'>" + payload + sources + b"</description><transport "
            b"xmlns='urn:xmpp:jingle:transports:ice-udp:1' ufrag='u' pwd='p'/></content>")


def _ssma_source(ssrc, msid):
    return (b"<source xmlns='" + _SSMA + b"' ssrc='" + ssrc + b"'><parameter name='cname' value='c'/>"
            b"<parameter name='msid' value='" + msid + b"'/></source>")


_OPUS = b"<payload-type id='111' name='opus' clockrate='48000' channels='2'/>"
_VP8 = b"<payload-type id='100' name='VP8' clockrate='90000'/>"
_FID = (b"<ssrc-group xmlns='" + _SSMA + b"' semantics='FID'><source ssrc='6'/><source ssrc='5'/>"
        b"</ssrc-group>")
JINGLE_REFUSED_SSRCS = [
    b"<jingle xmlns='urn:xmpp:jingle:1' action='session-initiate' sid='z1'>" +
    _ssma_content(b"0", b"audio", _OPUS, _ssma_source(b"0", b"s a")) +
    _ssma_content(b"1", b"video", _VP8, _ssma_source(b"2", b"s v")) + b"</jingle>",
    b"<jingle xmlns='urn:xmpp:jingle:1' action='session-initiate' sid='z2'>" +
    _ssma_content(b"0", b"audio", _OPUS, _ssma_source(b"5", b"s a")) +
    _ssma_content(b"1", b"video", _VP8, _ssma_source(b"5", b"s v")) + b"</jingle>",
    b"<jingle xmlns='urn:xmpp:jingle:1' action='session-initiate' sid='z3'>" +
    _ssma_content(b"0", b"audio", _OPUS, _ssma_source(b"5", b"s a")) +
    _ssma_content(b"1", b"video", _VP8, _ssma_source(b"6", b"s v") + _ssma_source(b"5", b"s v") + _FID) +
    b"</jingle>",
    b"<jingle xmlns='urn:xmpp:jingle:1' action='session-accept' sid='z4'>" +
    _ssma_content(b"0", b"audio", b"<payload-type id='111' name='X-NONE' clockrate='48000'/>",
                  _ssma_source(b"7", b"s a")) + b"</jingle>",
    b"<jingle xmlns='urn:xmpp:jingle:1' action='session-accept' sid='z5'>" +
    _ssma_content(b"1", b"video", _VP8, _ssma_source(b"6", b"s v") + _ssma_source(b"5", b"s v") +
                  _FID.replace(b"'5'", b"'0'")) + b"</jingle>",
    b"<jingle xmlns='urn:xmpp:jingle:1' action='session-accept' sid='z6'>" +
    _ssma_content(b"1", b"video", _VP8, _ssma_source(b"6", b"s v") + _ssma_source(b"5", b"s v") +
                  _FID.replace(b"'5'", b"'9'")) + b"</jingle>",
]


def stun(kind, attributes=b"", cookie=True):
    body = attributes
    head = struct.pack(">HH", kind, len(body)) + (b"\x21\x12\xa4\x42" if cookie else b"\0" * 4)
    return head + b"\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c" + body


def attribute(kind, value):
    pad = (4 - len(value) % 4) % 4
    return struct.pack(">HH", kind, len(value)) + value + b"\0" * pad


def fingerprinted(message):
    """The STUN message with a FINGERPRINT of its bytes appended."""
    longer = message[:2] + struct.pack(">H", len(message) - 20 + 8) + message[4:]
    crc = zlib.crc32(longer) ^ 0x5354554E
    return longer + attribute(0x8028, struct.pack(">I", crc))


def channel(number, payload, pad=True):
    data = struct.pack(">HH", number, len(payload)) + payload
    return data + (b"\0" * ((4 - len(payload) % 4) % 4) if pad else b"")


def rtp(pt, seq, ts=1000, ssrc=0x11223344, payload=b"\x90\x80\x00\x01payload", marker=False,
        extension=b"", profile=0xBEDE):
    first = 0x80 | (0x10 if extension else 0)
    head = struct.pack(">BBHII", first, pt | (0x80 if marker else 0), seq, ts, ssrc)
    if extension:
        head += struct.pack(">HH", profile, (len(extension) + 3) // 4)
        head += extension + b"\0" * ((4 - len(extension) % 4) % 4)
    return head + payload


def rtcp_sr(ssrc=0x11223344):
    body = struct.pack(">IIIIII", ssrc, 0xE0000000, 0, 1000, 10, 1200)
    return struct.pack(">BBH", 0x80, 200, len(body) // 4) + body


def rtcp_rr(ssrc=0x11223344, source=0x55667788):
    block = struct.pack(">IIIIII", source, 0x01000005, 100, 7, 0, 0)
    body = struct.pack(">I", ssrc) + block
    return struct.pack(">BBH", 0x81, 201, len(body) // 4) + body


def rtcp_feedback(pt, fmt, fci, ssrc=0x11223344, media=0x55667788):
    """A transport-layer (205) or payload-specific (206) feedback packet."""
    body = struct.pack(">II", ssrc, media) + fci
    return struct.pack(">BBH", 0x80 | fmt, pt, len(body) // 4) + body


def rtcp_nack(ssrc=0x11223344, media=0x55667788):
    return rtcp_feedback(205, 1, struct.pack(">HH", 100, 0x0005), ssrc, media)


def rtcp_pli(ssrc=0x11223344, media=0x55667788):
    return rtcp_feedback(206, 1, b"", ssrc, media)


def rtcp_fir(ssrc=0x11223344, media=0x55667788, number=7):
    return rtcp_feedback(206, 4, struct.pack(">IB3x", media, number), ssrc, 0)


def rtcp_remb(bitrate, sources=(0x55667788,), ssrc=0x11223344):
    """Receiver-estimated maximum bitrate: an 18-bit mantissa and its
    power-of-two exponent, then the sources it applies to."""
    exponent = 0
    while bitrate >> exponent >= 1 << 18:
        exponent += 1
    fci = b"REMB" + struct.pack(">I", len(sources) << 24 | exponent << 18 | bitrate >> exponent)
    return rtcp_feedback(206, 15, fci + b"".join(struct.pack(">I", x) for x in sources), ssrc, 0)


# Transport-wide feedback after the common head: base sequence, status
# count, reference time, feedback count, chunks, deltas.
TRANSPORT_CC = [bytes.fromhex(x.replace(" ", "")) for x in (
    "0005 0008 00000a 03 2006 9000 04 01 02 03 04 05 ff 00",
    "fffe 0003 ffffff 00 e400 ff38 10 000000",
    "0000 000b 00000f 07 d515 c7c0 01020304050607 00")]


def rtcp_bye(ssrc=0x11223344, reason=b"gone"):
    body = struct.pack(">IB", ssrc, len(reason)) + reason
    body += b"\0" * ((4 - len(body) % 4) % 4)
    return struct.pack(">BBH", 0x81, 203, len(body) // 4) + body


def rtcp_app(ssrc=0x11223344, name=b"ZELK", data=b"\x00\x01\x02\x03"):
    body = struct.pack(">I", ssrc) + name + data
    return struct.pack(">BBH", 0x80, 204, len(body) // 4) + body


# One-byte header extension elements (id << 4 | length - 1, then the
# value) as the connection's readers are numbered: audio level, a selected
# source, absolute send time, frame marking short and long, the TFRC pair,
# the session sequence and generation, MID, RID, repaired RID and the
# transport-wide sequence.
EXTENSIONS = {
    "level": b"\x10\x9a", "source": b"\x33\x55\x66\x77\x88", "abs": b"\x42\x12\x34\x56",
    "marking": b"\x50\xa0", "marking-long": b"\x52\x98\x03\x11", "tfrc": b"\x66" + bytes(range(1, 8)),
    "sequence": b"\x72\x00\x01\x02", "generation": b"\x82\x00\x00\x05", "mid": b"\xb0" + b"0",
    "rid": b"\xc1hi", "rrid": b"\xd0l", "transport": b"\xe1\x01\x2c"}


def rtcp_sdes(ssrc=0x11223344):
    item = b"\x01\x05alice\x00"  # the null item ends the list at a word boundary
    body = struct.pack(">I", ssrc) + item
    body += b"\0" * ((4 - len(body) % 4) % 4)
    return struct.pack(">BBH", 0x81, 202, len(body) // 4) + body


def wave(channels=1, rate=8000, bits=16, frames=32):
    data = b"".join(struct.pack("<h", (i * 997) % 20000 - 10000) for i in range(frames * channels))
    fmt = struct.pack("<HHIIHH", 1, channels, rate, rate * channels * bits // 8, channels * bits // 8,
                      bits)
    chunks = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack(
        "<I", len(data)) + data
    return b"RIFF" + struct.pack("<I", len(chunks)) + chunks


def png1x1():
    raw = b"\x00\xff\x00\x00"
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 1, 1, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def http_response(status, reason, headers, body=b""):
    head = b"HTTP/1.1 %d %s\r\n" % (status, reason)
    for name, value in headers:
        head += name + b": " + value + b"\r\n"
    return head + b"\r\n" + body


def chunked(*pieces):
    return b"".join(b"%x\r\n%s\r\n" % (len(p), p) for p in pieces) + b"0\r\n\r\n"


def ws_frame(opcode, payload, fin=True):
    first = (0x80 if fin else 0) | opcode
    if len(payload) < 126:
        return bytes([first, len(payload)]) + payload
    return bytes([first, 126]) + struct.pack(">H", len(payload)) + payload


def tls_record(kind, body):
    return struct.pack(">BHH", kind, 0x0303, len(body)) + body


def records(items):
    """VP8/VP9 tracker records: sequence step, marker and timestamp step, length, bytes."""
    out = b""
    for step, flags, payload in items:
        out += struct.pack("<HBB", step, flags, len(payload)) + payload
    return out


# Three pictures of 16x16 test video, coded by libvpx (vpxenc's library)
# through ffmpeg: a key frame and two inter frames each.
VP9_FRAMES = [
    bytes.fromhex(
        "a2498342e000f000f60238241c184200002020007b43ffffffe3dcca50ce3c2e85d8004d347ce7cd97ffbffe"
        "aa73026971b0509ccf00f6add3bffb838de033d545a425245a7b457f3d937ffffffc6ac7b35a61e643a0cde7"
        "b39f30c937fffdf02bb38a0a13816879444d7d66f867fffded2ec2acd67f73eaeda160e133b3b13ffffbb7de"
        "a76c83f05413d87593e29e32bd8ff85bfffd715fcf153659df19b1facd16538fffb8a2cd0accb5b0c52d8467"
        "987bc27b94aa0fffc23d6618ee19dabfb7f64aebe1afa908766e15cb5d226f6ffffcedcb3daa06ca6500e10f"
        "b146227ffff81f48099067147ffffbe0477895176843130ebb94031345c13fffe00d1f963432a0a8caefe090"
        "781310cffffcb8fffd40a3ff9a3ffffe58ffaa5fe9effcb1493fff7bcf6ceee4a2817a6dffc779ef20ea81b1"
        "bfff754e8069427b4fe0c2bfb53a652e8e7f0afff46043b6e7a8eccf5b8613ff286332d15b3a8fb1d031e248"
        "aaac5a725ffffffe1b1dd6f1ed4362ffffffecdeefe68671b1633ecbfda2274d07e4ddffffffd3c14b48fb11"
        "fc51014ff726687974a818bfffff25f3e9ea6f23bffe4dbf17d95854f2e89f6b7ffffeb8b3b2cf0fc0f0b7f5"
        "9919eda9affffff0d7cd00fe78ac8bffffffcb3792b49d2503469474610fffffcffab9cead3fc441180bf951"
        "040515581affff35a7f901607a3aca9c1db5649795c500"
    ),
    bytes.fromhex(
        "a60040929c0449400003000000041effed2b37731c9b09e3ffdf67536361c86e6fffdf748c20e216ffff7137"
        "60cc136bffb3030f6b99910ffa5088a7267efb1829694389677ff1a1f7417b2f40"
    ),
    bytes.fromhex(
        "a60040929c044ac0000300000060159fec9a424cc52f8bff916ca5078ddbffff105775fae66fbbfffe58592a"
        "611c443fff747cfbd6856ffb414e229a2a8ff8d140708baaaf0b2eb0f220e000"
    ),
]
VP8_FRAMES = [
    bytes.fromhex(
        "f00c009d012a10001000004708858588858488020202756201fc01dc20fc25de01fe41bc41c003fb01d603fa"
        "81fe03f80fc00ff0dfe24ef03f835fae5a2cff083f64b28cff183f1035c07500ff92fc01f605fd57ec07ac07"
        "f8b7f11febbf919fd83ffff280fe95fb6196619a631ed130f0feffedf9b2ff20c6590dcfcf0eac75bea99482"
        "054d27f6d95174b088018faa3619ffedd1c3fe69bf31154741c6e9fffa395aa5e532fc97e620276b107b447b"
        "6fff135427865ebe93f6daf75ffc2a7a6adfd7d0634ffc3c778dc34c205a99f0189d1e6f2104bfc92783acb0"
        "17dd412d2a4e42a17fd9047f78b6bf2a106029a0459eff965a7bfd76f5ef7ff8ffff2107a271dcd67ec729a1"
        "fc7fe7ffff89b469752fb2fbe8a84fed0fddbfffcc45cf2d43d976ca78698e7c0fed5dabebafe6e1a96ba91b"
        "aece994b939c17b98067fe0a5147763c1bdc7ffeea8a2f9a4290df6084b2b91e37733bfffc88e4b94bb12695"
        "7fa2eb0509b22bf5bf26fb5167ffff7890a169f90644f1538b4ca65cef92946e0a88fa10a3ff9fcd18"
    ),
    bytes.fromhex(
        "d1020001101000180c520a8cfd66ebff29addcd1dce8c48800c92c9029bf7ae090ff9da6ac51c074cc96a734"
        "ffe6b3e638ca1cb5d8d42c76be163c8b5e4cf69c64ac6a732ed507ff94ed1e7e425c3f39130ae729896103f9"
        "a72bd1b5200d8120f3b4c8a29cfa99eafe1800"
    ),
    bytes.fromhex(
        "510200011010001801c0aa4c9de557a92da79615609e52064d873f01cb1f76b1a0853fdb2a99f2af81e9a468"
        "6e36324f9070171a8d4a4b111d23fe12e6592d633faaeb04718febdd43399623e31a0df8023fddd1d7facba3"
        "59a6534b2e644d23f8e6f5ae242420"
    ),
]

STREAM = (b"<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
          b"xmlns:stream='http://etherx.jabber.org/streams' from='example.org' id='s1' "
          b"version='1.0'>")

# --- the seeds of every target ---------------------------------------------------------------

def seeds():
    s = {}
    s["alsapcmname_fuzz"] = [b"hw:0,0", b"plughw:CARD=PCH,DEV=0", b"default", b"dmix"]
    s["audiodecoder_fuzz"] = [bytes([w, 1, 0, 160, 0, len(p)]) + p for w, p in
                              [(0, b"\xf8\xff\xfe"), (1, b"\x1e\x9d\x42\x00\x1c\x40"),
                               (2, b"\x80\x00\x00\x05\x00\xf8\xff\xfe"),
                               (3, bytes(range(0, 160, 4)))]]
    s["audiowave_fuzz"] = [wave(), wave(2, 48000, 16, 16), wave(1, 16000, 8, 40)]
    s["calendar_datetime_fuzz"] = [b"20250325T043000", b"20250330T021500Z",
                                   b"19970101T180000Z/19970102T070000Z",
                                   b"19970101T180000Z/PT5H30M"]
    s["calendar_duration_fuzz"] = [b"PT1H", b"P15DT5H0M20S", b"-P7W", b"+P1D"]
    s["calendar_rrule_fuzz"] = [b"FREQ=DAILY;COUNT=10", b"FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,WE,FR",
                                b"FREQ=YEARLY;BYWEEKNO=-1;BYDAY=SU",
                                b"FREQ=MONTHLY;BYDAY=-1FR;UNTIL=20251231T000000Z",
                                b"FREQ=SECONDLY;INTERVAL=3600;BYMONTHDAY=1"]
    s["calendar_vtimezone_fuzz"] = [
        b"BEGIN:VTIMEZONE\r\nTZID:Europe/Berlin\r\nBEGIN:DAYLIGHT\r\nTZOFFSETFROM:+0100\r\n"
        b"TZOFFSETTO:+0200\r\nTZNAME:CEST\r\nDTSTART:19700329T020000\r\n"
        b"RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\r\nEND:DAYLIGHT\r\nBEGIN:STANDARD\r\n"
        b"TZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\nTZNAME:CET\r\nDTSTART:19701025T030000\r\n"
        b"RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n",
        b"BEGIN:VTIMEZONE\r\nTZID:UTC\r\nBEGIN:STANDARD\r\nTZOFFSETFROM:+0000\r\n"
        b"TZOFFSETTO:+0000\r\nDTSTART:19700101T000000\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n"]
    s["channeldata_fuzz"] = [channel(0x4000, b"hello"), channel(0x7FFF, b""),
                             channel(0x4001, bytes(range(64)), pad=False)]
    s["clientreceive_fuzz"] = [bytes([0x00, 0x00, 0x01]) + b"\x90\x80\x00\x01vp8",
                               bytes([0x15, 0x00, 0x02]) + b"\x00\x01" + b"\x90\x80",
                               bytes([0x0A, 0x01, 0x00]) + b"\x80\x61\x00\x05\x00\x00\x03\xe8"]
    s["clientroute_fuzz"] = [b"\x00\x01a\x01\x02r0\x02\x02r1\x03\x01\x80", b"\x00\x05audio",
                             b"\x01\x03low\x03\x01\x7f"]
    s["cmcpmanager_fuzz"] = harvest("cmcp/*_test.cpp", rb"<packet", 4)
    s["cmcppacket_fuzz"] = harvest("cmcp/*_test.cpp", rb"<packet", 4, b"\x00")
    confclient = "conferenceserver/confclient/*_test.cpp"
    s["confclientreceive_fuzz"] = (harvest(confclient, rb"<ConfData", 2, b"\x00") +
                                   harvest(confclient, rb"<ConfMsg", 2, b"\x03"))
    s["confdata_fuzz"] = harvest("conferenceserver/confdata/*_test.cpp", rb"<", 4, need=b"ConfData")
    s["confmsg_fuzz"] = harvest("conferenceserver/confmsg/*_test.cpp", rb"<", 4, need=b"ConfMsg")
    s["connectortokens_fuzz"] = [b"\x00meet.example.com:443", b"\x01tenant@example.org;42",
                                 b"\x02resource-1234"]
    s["csconnmgrconn_fuzz"] = [b"\x00" + struct.pack(">I", 11) + b"<ConfMsg/>\n",
                               b"\x02\x03\x05" + struct.pack(">I", 5) + b"hello"]
    emcp = harvest("conferenceserver/emcp/*_test.cpp",
                   rb"<(Command|Notification|Response|Acknowledgement)", 4)
    s["emcpclientreceive_fuzz"] = emcp
    s["emcpmessage_fuzz"] = emcp
    s["emcpreceive_fuzz"] = emcp
    s["fingerprint_fuzz"] = [b"sha-256 " + b":".join(b"%02X" % i for i in range(32)),
                             b"sha-1 " + b":".join(b"%02x" % (i * 7 % 256) for i in range(20))]
    s["fontfile_fuzz"] = [b"\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00",
                          b"OTTO\x00\x00\x00\x00\x00\x00\x00\x00"]
    framed = struct.pack(">H", 12) + rtp(96, 1, payload=b"")[:12]
    s["framer_fuzz"] = [b"\x00" + framed + struct.pack(">H", 5) + b"hello",
                        b"\x02\x01\x02" + framed * 2]
    key, iv, aad = bytes(16), bytes(12), b"header"
    s["gcm_decrypt_fuzz"] = [bytes([0, 11, 6, 0]) + key + iv + aad + bytes(16) + b"ciphertext",
                             bytes([2, 11, 0, 0]) + bytes(32) + iv + bytes(16) + b"x" * 40]
    s["httpmessage_fuzz"] = [b"GET /logRecords?callback=f HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
                             http_response(200, b"OK", [(b"Content-Length", b"2")], b"{}"),
                             b"POST /a HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\nabc"]
    ok = http_response(200, b"OK", [(b"Content-Type", b"text/plain"), (b"Content-Length", b"5")],
                       b"hello")
    chunks = http_response(200, b"OK", [(b"Transfer-Encoding", b"chunked")], chunked(b"hel", b"lo"))
    s["httpreader_fuzz"] = [b"\x00\x07" + ok, b"\x02\x03" + chunks,
                            b"\x01\x09GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
                            b"\x01\x05POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\n\r\nhi"]
    s["httpresponse_fuzz"] = [b"\x07" + ok, b"\x03" + chunks,
                              b"\x10" + http_response(404, b"Not Found", [(b"Content-Length", b"0"),
                                                                          (b"Connection", b"close")]),
                              b"\x01" + b"HTTP/1.1 100 Continue\r\n\r\n" + ok,
                              b"\x20HTTP/1.0 200 OK\r\n\r\nclose-delimited body"]
    s["integerlist_fuzz"] = [b"1,2,3", b"-5,0,65535", b"42"]
    s["jingletranslation_fuzz"] = (harvest("xmpp/jingle*_test.cpp", rb"<jingle", 4) + JINGLE_STANDARD_OFFERS +
                                   JINGLE_REFUSED_SSRCS)
    s["jpeg_fuzz"] = [bytes.fromhex("ffd8ffe000104a46494600010200000100010000fffe00104c61766335392e33372e31303000ffdb0043000804040404040505050505050606060606060606060606060607070708080807070706060707080808080909090808080809090a0a0a0c0c0b0b0e0e0e111114ffc4004c0001010000000000000000000000000000000601010100000000000000000000000000000607100100000000000000000000000000000000110100000000000000000000000000000000ffc00011080008000803012200021100031100ffda000c03010002110311003f008b00517f7fffd9"), bytes.fromhex(
        "ffd8ffe000104a46494600010100000100010000ffdb004300080606070605080707070909080a0c140d0c0b"
        "0b0c1912130f141d1a1f1e1d1a1c1c20242e2720222c231c1c2837292c30313434341f27393d38323c2e3334"
        "32ffc0000b080001000101011100ffc4001f0000010501010101010100000000000000000102030405060708"
        "090a0bffc400b5100002010303020403050504040000017d01020300041105122131410613516107227114"
        "328191a1082342b1c11552d1f02433627282090a161718191a25262728292a3435363738393a434445464748"
        "494a535455565758595a636465666768696a737475767778797a838485868788898a92939495969798999a"
        "a2a3a4a5a6a7a8a9aab2b3b4b5b6b7b8b9bac2c3c4c5c6c7c8c9cad2d3d4d5d6d7d8d9dae1e2e3e4e5e6e7"
        "e8e9eaf1f2f3f4f5f6f7f8f9faffda0008010100003f00fbd3ffd9")]
    s["json_fuzz"] = [b'{"a":1,"b":[true,false,null],"c":"\\u00e9\\n"}', b"[1.5e3,-0,\"x\"]",
                      b'{"records":[{"level":"INFO","text":"hi"}],"next":null}']
    s["localparticipantmessage_fuzz"] = harvest("client/localparticipant_test.cpp",
                                                rb"<(m|message)>", 3)
    s["mediaproxymessage_fuzz"] = [b"\x00\x00\x00\x01" + bytes(12) + b"payload",
                                   b"\x00\x00\x00\x02127.0.0.1:5000\x00\x00data"]
    stanzas = [STREAM + x for x in harvest("xmpp/*_test.cpp", rb"<iq ", 4)]
    s["mediaroute_fuzz"] = stanzas
    s["membershipanswer_fuzz"] = stanzas
    s["ntlm_fuzz"] = [b"NTLMSSP\x00\x02\x00\x00\x00\x00\x00\x00\x00\x38\x00\x00\x00"
                      b"\x05\x82\x89\x02" + bytes(range(8)) + bytes(8) +
                      b"\x0c\x00\x0c\x00\x38\x00\x00\x00" +
                      b"\x02\x00\x08\x00D\x00O\x00M\x00\x00\x00\x00\x00",
                      b"NTLMSSP\x00\x02\x00\x00\x00\x0c\x00\x0c\x00\x30\x00\x00\x00\x35\x82\x89\xe2"
                      b"\x01\x23\x45\x67\x89\xab\xcd\xef" + bytes(8) + b"\x00\x00\x00\x00\x00\x00\x00"
                      b"\x00D\x00O\x00M\x00A\x00I\x00N\x00"]
    s["participantpackage_fuzz"] = harvest("scel/eventpackages/*_test.cpp",
                                           rb"<(p|c|content|event)", 3)
    s["portallogin_fuzz"] = harvest("portal/*_test.cpp", rb"<", 3, need=b"ogin")
    s["portalmoderation_fuzz"] = [b"\x00" + b"<ConfMsg/>", b"\x04" + b'{"body":"mute"}',
                                  b"\x02" + b"hello"]
    s["portalparticipants_fuzz"] = harvest("conferenceserver/confdata/*_test.cpp", rb"<", 3,
                                           need=b"ConfData")
    s["portalresponse_fuzz"] = [b"\x00" + x for x in harvest("portal/*_test.cpp", rb"<", 3,
                                                             need=b"Envelope")]
    s["portalwebproxy_fuzz"] = [b"PROXY proxy.example.org:3128; DIRECT", b"http://user@proxy:8080",
                                b"[::1]:3128"] + harvest("portal/portalwebproxy_test.cpp",
                                                         rb"http://", 2)
    s["portalzmaddress_fuzz"] = [b"zm.example.org:443;transport=TLS", b"10.0.0.1:17992"]
    ns = b' xmlns="http://xml.zelkaclient.invalid/ns/JexProtocol.xsd"'
    s["protocol_fuzz"] = [
        b"\x00<headerInfo" + ns + b"><dialogId><local>5</local><remote>9</remote></dialogId>"
        b"</headerInfo>",
        b"\x01<source" + ns + b' id="3" type="" dyn="false"><ssrcMap connId="4" rid="l">'
        b"<ssrc>10</ssrc><ssrc>11</ssrc></ssrcMap></source>",
        b"\x06<showParameters" + ns + b"/>", b"\x03<versionMismatch" + ns + b"/>"]
    s["proxytcptunnel_fuzz"] = [b"\x00\x00\x00\x01\x00\x00\x00\x00", b"HTTP/1.1 200 OK\r\n\r\n"]
    s["qrsp_fuzz"] = harvest("portal/*_test.cpp", rb"<Root xmlns=\"http://xml.zelkaclient.invalid/QRSP", 3)
    s["red_fuzz"] = [b"\x80\x00\x05\x03" + b"\x00\x01\x02" + b"primary",
                     b"\x6f" + b"only primary"]
    s["restservice_fuzz"] = harvest("networkservice/restservice_test.cpp", rb'\{"', 4)
    s["riff_fuzz"] = [wave(), b"RIFF\x0c\x00\x00\x00AVI LIST\x00\x00\x00\x00"]
    s["roomsecret_fuzz"] = [b"\x00c2FsdA==", b"\x01ZGVyaXZlZA==", b"\x021000", b"\x03answer",
                            b"\x04YXV4"]
    vp9 = rtp(98, 7, payload=b"\x8c\x00\x01\x00\x82\x49\x83\x42\x00")
    s["router_fuzz"] = [vp9, rtcp_sr() + rtcp_rr(), rtcp_nack()]
    s["routerentry_fuzz"] = [b"\x01" + vp9, b"\x02" + rtcp_sr() + rtcp_sdes(), b"\x03" + vp9]
    # A browser's compounds beside the library's: receiver reports with
    # REMB and transport-wide feedback, key-picture requests, a goodbye.
    s["rtcpcompound_fuzz"] = [rtcp_sr() + rtcp_sdes(), rtcp_rr() + rtcp_nack(), rtcp_rr(),
                              rtcp_rr() + rtcp_sdes() + rtcp_remb(480000) +
                              rtcp_feedback(205, 15, TRANSPORT_CC[0]),
                              rtcp_sr() + rtcp_pli() + rtcp_fir(), rtcp_rr() + rtcp_bye(),
                              rtcp_sr() + rtcp_app(), rtcp_remb(2500000, (1, 2, 3))]
    s["transportcc_fuzz"] = TRANSPORT_CC
    e = EXTENSIONS
    s["rtpextension_fuzz"] = [b"\x10\x01\x22\x00\x00\x33", b"\x31\x12\x34\x00", b"\x90\xff",
                              b"".join(e.values()),
                              e["level"] + e["abs"] + e["transport"] + e["mid"] + b"\0\0",
                              e["marking-long"] + b"\0" + e["tfrc"] + e["rid"] + e["rrid"] + b"\xf0" +
                              e["sequence"]]
    s["rtppacket_fuzz"] = [rtp(96, 1), rtp(111, 65535, marker=True, extension=b"\x10\x01"),
                           rtp(96, 2, extension=e["abs"] + e["transport"] + e["marking"]),
                           rtp(96, 3, extension=b"\x0e\x02\x01\x2c\x03\x03\x12\x34\x56",
                               profile=0x1000),
                           b"\xa0\x60\x00\x01\x00\x00\x00\x01\x00\x00\x00\x01pad\x03"]
    s["rtpsession_fuzz"] = [b"\x00" + rtp(96, 1), b"\x01" + rtcp_sr() + rtcp_sdes(),
                            b"\x02" + struct.pack(">H", 20) + rtp(96, 2, payload=b"abcdefgh")]
    scel = open(os.path.join(TESTS, "scel/data/capabilities.xml"), "rb").read()
    s["scel_fuzz"] = harvest("scel/*_test.cpp", rb"<", 3, b"\x00", need=b"apabilit")
    if len(scel) < MAX_SEED:
        s["scel_fuzz"].append(b"\x00" + scel)
    s["sceltranslation_fuzz"] = [x[1:] for x in s["scel_fuzz"]]
    s["scip_fuzz"] = harvest("scip/*_test.cpp", rb"<packet", 4, b"\x00")
    s["scipsession_fuzz"] = harvest("scip/*_test.cpp", rb"<packet", 4, b"\x00")
    s["selectedparticipantpackage_fuzz"] = harvest("scel/eventpackages/*_test.cpp",
                                                   rb"<(sp|selected)", 3) + [
        b'<selectedParticipant><sp generation="0">ann</sp><sp generation="1">bob</sp>'
        b"</selectedParticipant>"]
    s["soapenvelope_fuzz"] = harvest("portal/*_test.cpp", rb"<", 3, b"\x00", need=b"Envelope")
    s["srtpunprotect_fuzz"] = [b"\x00" + rtp(96, 1) + bytes(10), b"\x01" + rtcp_sr() + bytes(14),
                               b"\x08\x16\xfe\xfd" + bytes(10)]
    s["stunmessage_fuzz"] = [
        stun(0x0001, attribute(0x0006, b"alice:bob") + attribute(0x8028, b"\0\0\0\0")),
        stun(0x0101, attribute(0x0020, b"\x00\x01\xa1\x47\xe1\x12\xa6\x43")),
        stun(0x0111, attribute(0x0009, b"\x00\x00\x04\x01Unauthorized") +
             attribute(0x0014, b"example.org") + attribute(0x0015, b"nonce123")),
        # a FINGERPRINT that matches, and one followed by another attribute
        fingerprinted(stun(0x0101, attribute(0x0020, b"\x00\x01\xa1\x47\xe1\x12\xa6\x43"))),
        stun(0x0001, attribute(0x0006, b"alice:bob") + attribute(0x8028, b"\x01\x02\x03\x04") +
             attribute(0x8022, b"after"))]
    allocate = stun(0x0003, attribute(0x0019, b"\x11\0\0\0"))
    success = stun(0x0103, attribute(0x0016, b"\x00\x01\xa1\x47\xe1\x12\xa6\x43"))
    s["stunstreamframer_fuzz"] = [b"\x00" + allocate + success,
                                  b"\x03\x01\x05\x09" + allocate * 3,
                                  b"\x08" + stun(0x0001, b"") + stun(0x0101, b"")]
    s["turnstreamframer_fuzz"] = [b"\x00" + allocate + channel(0x4000, b"abc") + success,
                                  b"\x02\x01\x04" + channel(0x4001, b"hello") + channel(0x4001, b"x" * 8),
                                  b"\x80" + stun(0x010b, b"") + b"peer bytes after the bind"]
    hello = tls_record(22, b"\x01\x00\x00\x04\x03\x03\x00\x00")
    s["tlsrecords_fuzz"] = [b"\x00" + hello + tls_record(23, b"data"),
                            b"\x03\x01\x02\x03" + hello * 3]
    s["transportaddress_fuzz"] = [b"127.0.0.1:5000", b"[::1]:443", b"[fe80::1%eth0]:80",
                                  b"example.org:17992"]
    fec = bytes([0x80, 0x00, 0x00, 0x01, 0x00, 0x00, 0x03, 0xe8, 0x00, 0x04, 0x00, 0x01,
                 0x00, 0x04, 0x80, 0x00]) + b"abcd"
    s["ulpfec_fuzz"] = [fec, b"\x00\x05" + b"rtx payload"]
    s["ulpfecreceiver_fuzz"] = [b"\x02" + b"\x02\x00\x05\x03abc" + b"\x02\x00\x06\x02de" +
                                b"\x03\x00\x07" + bytes([len(fec)]) + fec, b"\x04" + b"\x00\x00\x01\x04abcd" + b"\x01\x00\x02" + bytes([len(fec)]) + fec]
    s["updaterinstaller_fuzz"] = [b"https://portal.example.org/download/client-1.2.3.deb\x001.2.3",
                                  b"installer.msi\x00" + b"2.0"]
    s["uri_fuzz"] = [b"scip:router@10.0.0.1:17992;transport=TLS",
                     b"https://meet.example.com/flex.html?roomdirect.html&key=AbC123",
                     b"http://user:pw@host:8080/a;p=1/b%20c?x=1&y=%41#frag",
                     b"xmpp:alice@example.org/desk"]
    s["scipuri_fuzz"] = [b"scip:router@10.0.0.1:17992;transport=TLS",
                         b"scip:participant-42@conference.example.org;transport=TCP",
                         b"scip:10.1.1.1:443;transport=PROXY-SIG", b"scip:bob@host"]
    s["userlogininput_fuzz"] = [b"\x00YWxpY2UAZXhhbXBsZS5vcmcA", b"\x01https://portal.example.org:443",
                                b"\x02tenant=acme;region=eu"]
    s["usersearchrecords_fuzz"] = [b"\x01\x01\x41\x01\x04room\x01\x05Lobby\x00",
                                   b"\x01\x02\x04name\x05alice\x03jid\x0falice@example.org"]
    s["v4l2camera_fuzz"] = [bytes(range(256)), b"\x00" * 64 + b"\xff" * 64]
    def rtp_chunks(descriptor, frames):
        out = b""
        for i, f in enumerate(frames):
            payload = descriptor(i) + f
            out += struct.pack("<BBHBH", 1, 1, 3000 & 0xFFFF, 0, len(payload)) + payload
        return out
    s["videodecoderplugin_fuzz"] = [
        b"\x00" + rtp_chunks(lambda i: bytes([0x90, 0x80, 0x00, i]), VP8_FRAMES),
        b"\x01" + rtp_chunks(lambda i: bytes([0x8c, 0x00, i]), VP9_FRAMES)]
    s["videofile_fuzz"] = [
        b"version=1,format=I420,width=4,height=2,rate=10,size=12\n" + b"a" * 12 +
        b"version=1,format=I420,width=4,height=2,interval=50000000,size=12\n" + b"b" * 12,
        b"clip_640x480x30.yuv", b"/a/b_c/cam_320-240-25.yuv"]
    s["virtualaudioconfiguration_fuzz"] = harvest("zelkaclient/devices/zelkavirtualaudiosource_test.cpp",
                                                  rb'\{"', 3)
    s["vp8packettracker_fuzz"] = [records([(1, 0, b"\x90\x80\x00\x01\x9d\x01\x2a"),
                                           (1, 1, b"\x80\x80\x00\x02")]),
                                  records([(1, 3, b"\x10" + f[:200]) for f in VP8_FRAMES])]
    s["vp8keyframeheader_fuzz"] = [VP8_FRAMES[0], VP8_FRAMES[1],
                                   b"\x10\x02\x00\x9d\x01\x2a\xff\x3f\xff\x3f" + bytes(8)]
    s["vp9decoder_fuzz"] = [b"".join(struct.pack("<HB", len(f), 0) + f for f in VP9_FRAMES),
                            struct.pack("<HB", len(VP9_FRAMES[0]), 0x20) + VP9_FRAMES[0]]
    s["vp9encoderconfigxml_fuzz"] = harvest("video/**/*_test.cpp", rb"<", 3, need=b"ncoder") or [
        b"<Vp9EncoderConfiguration/>"]
    s["vp9packettracker_fuzz"] = [records([(1, 0, b"\x8c\x00\x01\x00"),
                                           (1, 1, b"\x84\x00\x01\x00")]),
                                  records([(1, 3, b"\x0c" + f[:200]) for f in VP9_FRAMES])]
    s["vp9payloaddescriptor_fuzz"] = [b"\x0c" + VP9_FRAMES[0], b"\x8c\x00\x01" + VP9_FRAMES[1],
                                      b"\x8c\x00\x01\x00\x82\x49\x83\x42\x00",
                                      b"\xbe\x80\x01\x00\x12\x34"]
    webproxy = "transport/webproxy/webproxyprotocol_test.cpp"
    s["webproxy_fuzz"] = [b"\x05" + x for x in harvest(webproxy, rb"HTTP/1", 3)] + [
                          b"\x03HTTP/1.1 200 Connection established\r\nProxy-Agent: x\r\n\r\n",
                          b"\x01HTTP/1.1 407 Proxy Authentication Required\r\n"
                          b"Proxy-Authenticate: NTLM\r\nContent-Length: 0\r\n\r\n"]
    s["webproxystring_fuzz"] = [b"http://proxy.example.org:3128", b"localhost,*.example.org,10.0.0.0/8"]
    accept = b"s3pPLMBiTxaQ9kYGzzhZRbK+xOo="
    answer = (b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
              b"Sec-WebSocket-Accept: %s\r\n\r\n")
    s["websocketframe_fuzz"] = [b"\x00\x05" + ws_frame(1, b"hello") + ws_frame(9, b"ping"),
                                b"\x00\x02" + ws_frame(2, b"ab", fin=False) + ws_frame(0, b"cd"),
                                b"\x01\x10" + answer % accept + ws_frame(1, b"hi"),
                                # lengths in longer forms than their shortest
                                b"\x00\x03" + (bytes([0x81, 126, 0, 2]) + b"hi") * 3 +
                                bytes([0x82, 127]) + struct.pack(">Q", 3) + b"abc"]
    chosen = (b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
              b"Sec-WebSocket-Accept: @ACCEPT@\r\nSec-WebSocket-Protocol: xmpp\r\n"
              b"Sec-WebSocket-Extensions: x-test; a=1\r\n\r\n")
    s["websockethandshake_fuzz"] = [b"\x00" + answer % b"@ACCEPT@", b"\x83" + chosen,
                                    b"\x05" + answer % b"@ACCEPT@" + ws_frame(1, b"hello") +
                                    ws_frame(8, b"\x03\xe8bye"),
                                    b"\x02" + answer % b"wrong=",
                                    b"\x03HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"]
    s["windowicon_fuzz"] = [struct.pack("<II", 2, 2) + struct.pack("<4I", *[0xff00ff00] * 4),
                            struct.pack("<II", 1, 1) + b"\xff\xff\xff\xff" +
                            struct.pack("<II", 2, 1) + bytes(8)]
    s["xml_parser_fuzz"] = [b"\x00<a><b x='1'>text</b><c/></a>", b"\x10<root xmlns='urn:x'/>"]
    s["xml_tokenizer_fuzz"] = [b"<?xml version='1.0'?><a b='c'>t&amp;<![CDATA[x]]><!-- c --></a>",
                               b"<r xmlns:p='urn:p'><p:e p:a=\"&#233;\"/></r>"]
    chat = [STREAM + x for x in harvest("xmpp/*_test.cpp", rb"<iq ", 4, need=b"disco")]
    s["xmppchatservice_fuzz"] = chat
    s["xmppfecc_fuzz"] = harvest("xmpp/*_test.cpp", rb"<fecc", 3) or [b"<fecc xmlns='urn:x'/>"]
    s["xmppforms_fuzz"] = [b"\x00" + x for x in harvest("xmpp/*_test.cpp", rb"<x ", 3,
                                                        need=b"jabber:x:data")]
    s["xmpplogredaction_fuzz"] = [b"\x10<auth xmlns='urn:ietf:params:xml:ns:xmpp-sasl' "
                                  b"mechanism='PLAIN'>AGFsaWNlAHNlY3JldA==</auth>",
                                  b"\x05<iq type='set'><query><password>x</password></query></iq>"]
    s["xmpppeeraddress_fuzz"] = [b"alice@example.org", b"room@muc.example.org/nick"] + harvest(
        "xmpp/xmpppeeraddress_test.cpp", rb"xmpp:", 3)
    s["xmppphoto_fuzz"] = harvest("xmpp/*_test.cpp", rb"<photo", 3) or [b"<photo/>"]
    component = STREAM.replace(b"jabber:client", b"jabber:component:accept")
    room = [component + x for x in harvest("xmpp/xmpproomservice*_test.cpp",
                                           rb"<(presence|message|iq) ", 4)]
    s["xmpproomservice_fuzz"] = room
    s["xmppsasl_fuzz"] = [b"\x01" + x for x in harvest("xmpp/xmppsaslclient_test.cpp",
                                                        rb"(realm=|r=|v=|c=)", 3)] + [b"\x00r=fyko+d2lbbFgONRv9qkxdawL3rfcNHYJY1ZVvWVs7j,s=QSXCR+Q6sek8bf92,i=4096",
                          b"\x01realm=\"example.org\",nonce=\"OA6MG9tEQGm2hh\",qop=\"auth\"",
                          b"\x02v=rmF9pqV8S7suAoZWja4dJRkFsKQ="]
    presence = (b"<presence from='bob@example.org/desk'><show>away</show><status>lunch</status>"
                b"<delay xmlns='urn:xmpp:delay' stamp='2025-03-09T07:30:00Z'/></presence>")
    push = (b"<iq type='set' id='p1'><query xmlns='jabber:iq:roster'><item jid='bob@example.org' "
            b"name='Bob' subscription='both'><group>Friends</group></item><item "
            b"jid='carol@example.org' subscription='remove'/></query></iq>")
    card = (b"<iq type='result' id='7' from='bob@example.org'><vCard xmlns='vcard-temp'>"
            b"<FN>Bob Builder</FN><NICKNAME>bob</NICKNAME><PHOTO><TYPE>image/png</TYPE>"
            b"<BINVAL>/9j/4AAQSkZJRgABAQ==</BINVAL></PHOTO><TEL><HOME/><VOICE/>"
            b"<NUMBER>+47 555 0101</NUMBER></TEL><EMAIL><INTERNET/><PREF/>"
            b"<USERID>bob@example.org</USERID></EMAIL></vCard></iq>")
    s["xmppcontacts_fuzz"] = [STREAM + presence + push + card,
                              STREAM + b"<presence from='dave@example.org' type='subscribe'/>"
                              b"<presence from='bob@example.org' type='subscribed'/>"
                              b"<presence from='bob@example.org/phone' type='unavailable'/>",
                              STREAM + b"<iq type='set' from='mallory@evil.example' id='x'>"
                              b"<query xmlns='jabber:iq:roster'><item jid='a@b'/></query></iq>",
                              STREAM + b"<iq type='error' id='8'><vCard xmlns='vcard-temp'/>"
                              b"<error type='cancel'><item-not-found "
                              b"xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>"]
    s["xmppservice_fuzz"] = [STREAM + presence + push,
                             STREAM + b"<message from='room@muc.example.org/bob' type='groupchat'>"
                             b"<body>hi</body></message>",
                             STREAM + b"<iq type='get' id='d1' from='example.org'>"
                             b"<query xmlns='http://jabber.org/protocol/disco#info'/></iq>"]
    s["xmppstanza_fuzz"] = [b"\x10" + x for x in s["xmppservice_fuzz"]]
    SASL_FEATURES = (b"<stream:features><mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>"
                     b"<mechanism>ANONYMOUS</mechanism></mechanisms></stream:features>")
    sm = b"xmlns='urn:xmpp:sm:3'"
    s["xmppstreammanagement_fuzz"] = [
        b"\x83" + STREAM + b"<enabled " + sm + b" id='some-long-sm-id' resume='true' max='300'/>"
        b"<message from='a@b/c'><body>x</body></message><r " + sm + b"/><a " + sm + b" h='2'/>",
        b"\x85" + STREAM + b"<enabled " + sm + b" id='s1' resume='1'/><resumed " + sm +
        b" h='3' previd='s1'/><a " + sm + b" h='4294967295'/>",
        b"\x80" + STREAM + b"<failed " + sm + b" h='0'><item-not-found "
        b"xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></failed>",
        b"\x01" + STREAM + b"<stream:features><sm " + sm + b"><optional/></sm></stream:features>"
        b"<a " + sm + b" h='99999999999'/>",
    ]
    s["xmppstream_fuzz"] = [b"\x20" + STREAM + b"<stream:features><starttls "
                            b"xmlns='urn:ietf:params:xml:ns:xmpp-tls'/></stream:features><proceed "
                            b"xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>" + STREAM + b"</stream:stream>",
                            b"\x08" + STREAM + b"<stream:features><mechanisms "
                            b"xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><mechanism>PLAIN</mechanism>"
                            b"</mechanisms></stream:features><success "
                            b"xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>" + STREAM,
                            b"\x05" + STREAM + b"<iq type='set' id='j1' from='a@b/c' to='d@e'><jingle "
                            b"xmlns='urn:xmpp:jingle:1' action='session-initiate' sid='s'><content>"
                            b"<junk/></content></jingle></iq><iq type='get' id='p'><ping "
                            b"xmlns='urn:xmpp:ping'/></iq></stream:stream>",
                            # features twice on one stream, SASL offered again after the success
                            b"\x09" + STREAM + SASL_FEATURES * 2 + b"<success "
                            b"xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>" + STREAM + SASL_FEATURES +
                            b"<stream:features><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/>"
                            b"</stream:features>"]
    s["xmppjid_fuzz"] = [b"Alice@Example.ORG/Desk", b"room@muc.example.org/Bob Builder",
                         b"Stra\xc3\x9fe@D\xc3\x96MAIN.example/R\xc3\xa9s ", b"example.org",
                         b"\xef\xbc\xa1bc@server"]
    s["joinlink_fuzz"] = [b"\x24Weekly sync https://Meet.Example.com/flex.html?roomdirect.html&key=AbC123xY.",
                          b"\x1bRoom: https://meet.example.com/join/Key42-more text",
                          b"\x48see https://conference.foreign.example/join/K1 and "
                          b"https://meet.example.com/join/K2"]
    s["y4m_fuzz"] = [b"YUV4MPEG2 W4 H2 F30:1 Ip A1:1 C420jpeg\nFRAME\n" + bytes(12),
                     b"YUV4MPEG2 W2 H2 F25:1\n" + (b"FRAME\n" + bytes(6)) * 2]
    s["zelkaconfiguration_fuzz"] = harvest("zelkaclient/core/zelkaoptions_test.cpp", rb'\{"', 4)
    s["zelkalatencytest_fuzz"] = harvest("zelkaclient/user/zelkalatencytest_test.cpp", rb'\{"pools"', 3)
    s["zelkaprotocol_fuzz"] = [b"\x0f" + x[1:] for x in s["scip_fuzz"][:2]]
    return s


def main():
    targets = sorted(os.path.basename(p)[:-4] for p in glob.glob(os.path.join(HERE, "*_fuzz.cpp")))
    table = seeds()
    missing = [t for t in targets if not table.get(t)]
    if missing:
        sys.exit("no seeds for: " + " ".join(missing))
    # Every target of the table gets its corpus, also one whose source is
    # on its way from another branch; a folder of no target is left alone.
    for target in sorted(table):
        folder = os.path.join(CORPUS, target)
        os.makedirs(folder, exist_ok=True)
        for name in os.listdir(folder):
            if re.fullmatch(r"seed-\d\d", name):
                os.remove(os.path.join(folder, name))
        total = 0
        for i, seed in enumerate(table[target]):
            seed = seed[:MAX_SEED]
            if total + len(seed) > MAX_TARGET:
                break
            total += len(seed)
            with open(os.path.join(folder, "seed-%02d" % i), "wb") as f:
                f.write(seed)
    for stale in sorted(set(os.listdir(CORPUS)) - set(table)):
        print("corpus/%s belongs to no target of the table" % stale)


if __name__ == "__main__":
    main()
