#!/usr/bin/python3
# Independent checks of one demo run (the one demorun_capture.sh keeps), by
# tools that share no code with the library or the router, so that a fault
# both sides share cannot hide:
#
#   demorun_check.py tshark|opusdec|vpxdec OUT
#
# tshark: the capture of the server's link, dissected. STUN binding
#   requests and success responses carry MESSAGE-INTEGRITY, which is the
#   HMAC under the ICE password the Jingle named (computed here), and a
#   FINGERPRINT whose CRC tshark finds good; the endpoints' requests are
#   controlling and the router's controlled, and an endpoint nominates;
#   every transport has a DTLS ClientHello and ServerHello offering and
#   choosing use_srtp; the router's ports decoded as RTP (decode-as, after
#   the STUN, DTLS and RTCP heuristics) give version-2 packets of the
#   payload types the host's Jingle answers named for the SSRC's content
#   (read from the component link's capture) and of the SSRCs the router
#   dumped; every SRTCP compound is encrypted; nothing else is malformed
#   or warned about.
# opusdec: every audio dump of the router, its Opus written as Ogg Opus and
#   decoded by opus-tools (tests/demorouter/routerdump.py), decodes, and
#   the same as ffmpeg's decoder hears it (frames, length, tone); a stream
#   of a second or more carries the tone of the endpoint the capture shows
#   sent its SSRC (440 Hz for A, 880 Hz for B).
# vpxdec: every video dump of a VP8 payload type the answers named is
#   decoded by libvpx's vpxdec (at its key frame's size) and the endpoint's
#   block strip is read back from the frames: the sender's initial and a
#   frame counter rising through the warm-up's two parts and the run. Skipped, with the reason, while the run's dumps
#   hold no VP8.
#
# Exit 0 when the check holds, 1 with the reasons printed when it does not,
# 77 (skipped, reason printed) when the run or a tool is missing.
import collections
import glob
import hmac
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

ROUTER_ADDRESS = "192.0.2.1"  # the server namespace's address (scripts/demo)
COMPONENT_PORT = 5347  # Prosody's component port in the namespaces
DUMP_SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "demorouter",
                           "routerdump.py")
problems = []


def skip(reason):
    print("SKIPPED: " + reason)
    sys.exit(77)


def check(condition, text):
    if not condition:
        problems.append(text)
    return condition


def tshark(*args):
    run = subprocess.run(["/usr/bin/tshark", "-n"] + list(args), capture_output=True, text=True,
                         timeout=300)
    if run.returncode != 0:
        problems.append("tshark %s: %s" % (" ".join(args[:4]), run.stderr.strip()[:400]))
    return run.stdout


def fields(capture, names, extra=()):
    """One list of field values per packet ('|'-separated, ',' inside)."""
    out = tshark("-r", capture, *extra, "-T", "fields", "-E", "separator=|",
                 *sum((["-e", n] for n in names), []))
    rows = []
    for line in out.splitlines():
        values = line.split("|")
        values += [""] * (len(names) - len(values))
        rows.append(dict(zip(names, values)))
    return rows


def numbers(text):
    return [int(x, 0) for x in text.split(",") if x]


# ---- the negotiated payload types, from the host's Jingle answers

def component_text(signalling):
    """The component link's XML: (what the host sent, what it was sent)."""
    streams = {True: bytearray(), False: bytearray()}
    for row in fields(signalling, ["tcp.dstport", "tcp.payload"], ["-Y", "tcp.len > 0"]):
        streams[row["tcp.dstport"] == str(COMPONENT_PORT)] += bytes.fromhex(
            row["tcp.payload"].replace(":", ""))
    return tuple(streams[k].decode("utf-8", errors="replace") for k in (True, False))


def ice_passwords(texts):
    """{ufrag: pwd} of every ICE transport either side described."""
    out = {}
    for text in texts:
        for tag in re.findall(r"<(?:\w+:)?transport\b[^>]*>", text):
            ufrag = re.search(r"\bufrag=['\"]([^'\"]+)['\"]", tag)
            pwd = re.search(r"\bpwd=['\"]([^'\"]+)['\"]", tag)
            if ufrag and pwd:
                out[ufrag.group(1)] = pwd.group(1)
    return out


def stun_integrity(message, key):
    """Whether a STUN message's MESSAGE-INTEGRITY is the HMAC-SHA1 under key
    (RFC 5389 15.4: over the message up to the attribute, its length field
    counting the attribute and not what follows)."""
    if len(message) < 20:
        return False
    end = min(len(message), 20 + struct.unpack("!H", message[2:4])[0])
    at = 20
    while at + 4 <= end:
        kind, n = struct.unpack("!HH", message[at:at + 4])
        if kind == MESSAGE_INTEGRITY:
            if n != 20 or at + 24 > end:
                return False
            head = bytearray(message[:at])
            struct.pack_into("!H", head, 2, at - 20 + 24)
            digest = hmac.new(key, bytes(head), "sha1").digest()
            return hmac.compare_digest(digest, bytes(message[at + 4:at + 24]))
        at += 4 + ((n + 3) & ~3)
    return False


def negotiated(text):
    """{media: {payload type: name}} of the session-accepts the host sent."""
    out = collections.defaultdict(dict)
    accepts = re.findall(r"<(?:\w+:)?jingle\b[^>]*action=['\"]session-accept['\"].*?</(?:\w+:)?jingle>",
                         text, re.S)
    for accept in accepts:
        for attributes, body in re.findall(
                r"<(?:\w+:)?description\b([^>]*)>(.*?)</(?:\w+:)?description>", accept, re.S):
            media = re.search(r"media=['\"](\w+)['\"]", attributes)
            for tag in re.findall(r"<(?:\w+:)?payload-type\b([^>]*)>", body):
                pt = re.search(r"\bid=['\"](\d+)['\"]", tag)
                name = re.search(r"\bname=['\"]([^'\"]*)['\"]", tag)
                if media and pt:
                    out[media.group(1)][int(pt.group(1))] = name.group(1) if name else "?"
    return len(accepts), out


def dumped_ssrcs(run):
    """{ssrc: content} of the router's dumps (<content>-<leg>-<ssrc>.rtp;
    the leg's part holds no '-')."""
    out = {}
    for path in glob.glob(os.path.join(run, "dumps", "*.rtp")):
        m = re.match(r"(.+)-[A-Za-z0-9_]+-(\d+)\.rtp$", os.path.basename(path))
        if m and os.path.getsize(path) > 0:
            out[int(m.group(2))] = m.group(1)
    return out


def media_decoding(capture):
    """The router's media ports (every UDP port on its address) and the
    tshark options that read them: the STUN, DTLS and RTCP heuristics first,
    then RTP by decode-as."""
    ports = set()
    for row in fields(capture, ["ip.src", "udp.srcport", "ip.dst", "udp.dstport"], ["-Y", "udp"]):
        if row["ip.src"] == ROUTER_ADDRESS:
            ports.add(int(row["udp.srcport"]))
        if row["ip.dst"] == ROUTER_ADDRESS:
            ports.add(int(row["udp.dstport"]))
    decode = ["-o", "udp.try_heuristic_first:TRUE", "--enable-heuristic", "rtcp_udp"]
    for p in sorted(ports):
        decode += ["-d", "udp.port==%d,rtp" % p]
    return ports, decode


def ssrc_senders(capture):
    """{ssrc: {addresses}} of the RTP the endpoints sent the router."""
    ports, decode = media_decoding(capture)
    out = collections.defaultdict(set)
    if ports:
        for row in fields(capture, ["ip.src", "ip.dst", "rtp.ssrc"],
                          decode + ["-Y", "rtp and not rtcp"]):
            if row["ip.dst"] == ROUTER_ADDRESS and row["rtp.ssrc"]:
                out[int(row["rtp.ssrc"], 0)].add(row["ip.src"])
    return out


STUN_BINDING_REQUEST, STUN_BINDING_SUCCESS = 0x0001, 0x0101
MESSAGE_INTEGRITY, FINGERPRINT = 0x0008, 0x8028
USE_CANDIDATE, ICE_CONTROLLED, ICE_CONTROLLING = 0x0025, 0x8029, 0x802A
CLIENT_HELLO, SERVER_HELLO, USE_SRTP = 1, 2, 14
WARNING = 0x00600000  # tshark's expert severity: warning and above


def check_tshark(out):
    capture = os.path.join(out, "capture.pcapng")
    signalling = os.path.join(out, "signalling.pcapng")
    texts = component_text(signalling)
    accepts, types = negotiated(texts[0])
    passwords = ice_passwords(texts)
    check(len(passwords) >= 2, "the Jingle on the component link named %d ICE passwords" %
          len(passwords))
    check(accepts > 0, "no Jingle session-accept on the component link")
    allowed = {pt for media in types.values() for pt in media}
    print("negotiated: %s" % {m: dict(sorted(t.items())) for m, t in types.items()})
    check(allowed, "the answers named no payload types")
    ssrcs = dumped_ssrcs(os.path.join(out, "run"))
    print("dumped SSRCs: %s" % {hex(s): c for s, c in ssrcs.items()})

    ports, decode = media_decoding(capture)
    if not check(ports, "no UDP to or from the router in the capture"):
        return
    print("router ports: %s" % sorted(ports))
    names = ["frame.number", "ip.src", "udp.srcport", "udp.dstport", "frame.protocols",
             "_ws.malformed", "_ws.expert.severity", "_ws.expert.message", "stun.type",
             "stun.att.type", "stun.att.crc32.status", "dtls.handshake.type",
             "dtls.handshake.extension.type", "dtls.use_srtp.protection_profile", "rtp.version",
             "rtp.p_type", "rtp.ssrc", "stun.id", "stun.att.username", "udp.payload"]
    rows = fields(capture, names, decode + ["-Y", "udp"])
    count = collections.Counter()
    hellos = collections.defaultdict(set)  # router port: handshake types with use_srtp
    wire_ssrcs, profiles, flagged = set(), set(), 0
    keys = {}  # transaction id: the short-term key of its request
    for r in rows:
        protocols = r["frame.protocols"].split(":")
        from_router = r["ip.src"] == ROUTER_ADDRESS
        port = int(r["udp.srcport"] if from_router else r["udp.dstport"])
        where = "frame %s (%s)" % (r["frame.number"], "router" if from_router else "endpoint")
        severities = numbers(r["_ws.expert.severity"])
        messages = r["_ws.expert.message"].split(",")
        # SRTCP leaves only the first report's header clear: tshark notes the
        # rest as encrypted, which is what encryption looks like, not a fault.
        warned = [m for s, m in zip(severities, messages + [""] * len(severities))
                  if s >= WARNING and m != "Encrypted RTCP Payload - not dissected"]
        # SRTCP is checked below, by its own framing: tshark reads the
        # encrypted rest of a compound as further reports when its first
        # byte happens to look like one.
        srtcp = "rtcp" in protocols
        if not srtcp and (r["_ws.malformed"] or "_ws.malformed" in protocols or warned):
            flagged += 1
            if flagged <= 5:
                problems.append("%s flagged: %s %s" % (where, r["frame.protocols"], warned))
        if "stun" in protocols and r["stun.type"]:
            kind = int(r["stun.type"], 0)
            attributes = numbers(r["stun.att.type"])
            if kind in (STUN_BINDING_REQUEST, STUN_BINDING_SUCCESS):
                count["stun request" if kind == STUN_BINDING_REQUEST else "stun success"] += 1
                check(MESSAGE_INTEGRITY in attributes, "%s: STUN without MESSAGE-INTEGRITY" % where)
                check(FINGERPRINT in attributes, "%s: STUN without FINGERPRINT" % where)
                check(numbers(r["stun.att.crc32.status"]) == [1],
                      "%s: FINGERPRINT not found good (status %r)" % (where, r["stun.att.crc32.status"]))
                # The request's USERNAME is "receiver's ufrag:sender's"; the
                # receiver's password keys the request and its response.
                if kind == STUN_BINDING_REQUEST:
                    receiver = r["stun.att.username"].split(":")[0]
                    if receiver in passwords:
                        keys[r["stun.id"]] = passwords[receiver].encode()
                key = keys.get(r["stun.id"])
                if key is None:
                    count["stun unverified"] += 1
                elif check(stun_integrity(bytes.fromhex(r["udp.payload"].replace(":", "")), key),
                           "%s: MESSAGE-INTEGRITY does not match the ICE password" % where):
                    count["stun integrity good"] += 1
            if kind == STUN_BINDING_REQUEST:
                role = ICE_CONTROLLED if from_router else ICE_CONTROLLING
                check(role in attributes, "%s: a binding request without %s" %
                      (where, "ICE-CONTROLLED" if from_router else "ICE-CONTROLLING"))
                if USE_CANDIDATE in attributes and not from_router:
                    count["nominations"] += 1
        elif "dtls" in protocols:
            count["dtls"] += 1
            extensions = numbers(r["dtls.handshake.extension.type"])
            for h in numbers(r["dtls.handshake.type"]):
                if h in (CLIENT_HELLO, SERVER_HELLO) and USE_SRTP in extensions:
                    check(from_router == (h == SERVER_HELLO),
                          "%s: handshake type %d from the wrong side" % (where, h))
                    hellos[port].add(h)
            if from_router and r["dtls.use_srtp.protection_profile"]:
                profiles.update(numbers(r["dtls.use_srtp.protection_profile"]))
        elif "rtp" in protocols and r["rtp.version"]:
            count["rtp"] += 1
            pt, ssrc = int(r["rtp.p_type"]), int(r["rtp.ssrc"], 0)
            wire_ssrcs.add(ssrc)
            if not check(r["rtp.version"] == "2", "%s: RTP version %s" % (where, r["rtp.version"])):
                continue
            # An SSRC's content is its dump's; the payload type must be one
            # the answers named for that content's media.
            media = types.get(ssrcs.get(ssrc, "").split("-")[0], {}) if ssrc in ssrcs else allowed
            if pt not in media and count["stranger pt"] < 5:
                count["stranger pt"] += 1
                problems.append("%s: payload type %d was not negotiated for SSRC %#x" %
                                (where, pt, ssrc))
            if ssrc not in ssrcs and count["stranger ssrc"] < 5:
                count["stranger ssrc"] += 1
                problems.append("%s: SSRC %#x is in no dump of the router" % (where, ssrc))
        elif "rtcp" in protocols:
            count["rtcp"] += 1
            # SRTCP: a clear first header, then the encrypted rest, and the
            # E flag set before the tag (80 bits for AES-CM, RFC 3711; the
            # index follows the 128-bit tag for AES-GCM, RFC 7714).
            p = bytes.fromhex(r["udp.payload"].replace(":", ""))
            at = {1: len(p) - 14, 2: len(p) - 14, 7: len(p) - 4, 8: len(p) - 4}.get(
                next(iter(profiles)) if len(profiles) == 1 else 0)
            if not check(len(p) >= 8 + 4 + 4 and p[0] >> 6 == 2 and 200 <= p[1] <= 207,
                         "%s: RTCP without a clear first header" % where):
                continue
            if at is not None and check(p[at] & 0x80, "%s: SRTCP not encrypted (E flag clear)" %
                                        where):
                count["srtcp encrypted"] += 1
    print("dissected: %s" % dict(count))
    print("DTLS-SRTP profiles the router chose: %s" % sorted(hex(p) for p in profiles))
    check(count["stun request"] >= 2 and count["stun success"] >= 2,
          "too few STUN bindings: %s" % dict(count))
    check(count["nominations"] >= 1, "no endpoint nominated a pair (USE-CANDIDATE)")
    check(count["stun integrity good"] >= 4,
          "only %d STUN messages' integrity checked" % count["stun integrity good"])
    for p in sorted(ports):
        check(hellos[p] == {CLIENT_HELLO, SERVER_HELLO},
              "port %d: ClientHello and ServerHello with use_srtp not both seen (%s)" %
              (p, sorted(hellos[p])))
    check(profiles, "the router's ServerHello chose no SRTP profile")
    check(count["rtp"] >= 100, "only %d RTP packets" % count["rtp"])
    check(flagged == 0, "%d packets flagged by tshark" % flagged)
    missing = set(ssrcs) - wire_ssrcs
    check(not missing, "dumped SSRCs never seen on the wire: %s" % sorted(hex(s) for s in missing))


# ---- the router's dumps through outside decoders

def decode_dump(kind, dump, size=None):
    """routerdump.py's report for one dump, or None with the reason kept."""
    work = tempfile.mkdtemp(prefix="demorun-")
    results = os.path.join(work, "results.txt")
    # Its report comes on descriptor 3, a file here.
    run = subprocess.run(["/bin/sh", "-c", 'exec /usr/bin/python3 "$@" 3>"$0"', results, DUMP_SCRIPT,
                          kind, dump, work] + ([size] if size else []), capture_output=True,
                         timeout=300)
    report = open(results).read().strip() if os.path.exists(results) else ""
    if run.returncode != 0 or not report or report.startswith("error"):
        problems.append("%s of %s: %s %s" % (kind, os.path.basename(dump), report,
                                             run.stderr.decode(errors="replace")[-400:]))
        shutil.rmtree(work, ignore_errors=True)
        return None, None
    return report.split(), work


def tone_of(at440, at880):
    """The tone that stands out by 20 dB of the two levels, or None."""
    return 440 if at440 > at880 + 20 else 880 if at880 > at440 + 20 else None


def check_opusdec(out):
    if shutil.which("opusdec") is None:
        skip("opusdec (opus-tools) is not installed")
    ffmpeg = subprocess.run(["/usr/bin/python3", "-c", "import av, numpy"]).returncode == 0
    dumps = sorted(glob.glob(os.path.join(out, "run", "dumps", "audio-*.rtp")))
    if not check(dumps, "the router dumped no audio"):
        return
    heard, streams = set(), 0
    # Whose each stream is, from the capture: A is 192.0.2.2 and sends
    # 440 Hz, B 192.0.2.3 and 880 Hz.
    senders = ssrc_senders(os.path.join(out, "capture.pcapng"))
    tones = {"192.0.2.2": 440, "192.0.2.3": 880}
    for dump in dumps:
        name = os.path.basename(dump)
        ssrc = int(re.search(r"-(\d+)\.rtp$", name).group(1))
        # An SSRC two endpoints both sent is kept by the router for the
        # first; whose the dump is cannot be told.
        if len(senders.get(ssrc, ())) > 1:
            print("NOTE: %s: SSRC %#x was sent by %s" % (name, ssrc, sorted(senders[ssrc])))
        expected = tones.get(next(iter(senders[ssrc]))) if len(senders.get(ssrc, ())) == 1 else None
        # The endpoints send Opus in redundancy blocks (their preferred
        # audio codec); the primary block of each packet is decoded.
        report, work = decode_dump("opusdec-red", dump)
        if report is None:
            continue
        shutil.rmtree(work, ignore_errors=True)
        print("%s: opusdec: %s" % (name, " ".join(report)))
        frames, at440, at880, seconds = (int(report[1]), float(report[2]), float(report[3]),
                                         float(report[4]))
        check(frames > 0, "%s: no Opus frame decoded" % name)
        # ffmpeg's libopus, the other outside decoder, hears the same.
        if ffmpeg:
            other, work = decode_dump("opus-red", dump)
            if other is not None:
                shutil.rmtree(work, ignore_errors=True)
                print("%s: ffmpeg:  %s" % (name, " ".join(other)))
                # Levels are not compared: where no tone stands out they sit
                # near the noise floor, where two decoders differ by design;
                # a tone one of them hears, the other must hear too.
                check(other[1] == report[1] and abs(float(other[4]) - seconds) < 0.05 and
                      tone_of(at440, at880) == tone_of(float(other[2]), float(other[3])),
                      "%s: opusdec and ffmpeg disagree: %s / %s" % (name, report, other))
        if seconds < 1.0:
            print("NOTE: %s holds %.2f s of sound, too little for its tone" % (name, seconds))
            continue
        streams += 1
        if check(tone_of(at440, at880), "%s: no tone stands out (%.1f dB at 440 Hz, %.1f dB at "
                 "880 Hz)" % (name, at440, at880)):
            heard.add(tone_of(at440, at880))
            if expected is not None:
                check(tone_of(at440, at880) == expected, "%s: %s sent it, but %d Hz is heard" %
                      (name, sorted(senders[ssrc]), tone_of(at440, at880)))
    print("tones heard in the router's audio: %s (A sends 440 Hz, B 880 Hz)" % sorted(heard))
    if heard != {440, 880}:
        print("NOTE: %d stream(s) of a second or more reached the router; both tones are "
              "checked once each endpoint's does" % streams)


def dump_packets(path):
    """The RTP packets of a dump, whole records only."""
    data = open(path, "rb").read()
    at = 0
    while at + 2 <= len(data):
        n = data[at] << 8 | data[at + 1]
        if n >= 12 and at + 2 + n <= len(data):
            yield data[at + 2:at + 2 + n]
        at += 2 + n


def dump_payload_types(path):
    """The payload types of a dump's RTP packets."""
    return {p[1] & 0x7F for p in dump_packets(path)}


def vp8_key_frame_size(path):
    """(width, height) of the first VP8 key frame in a dump (RFC 7741 payload
    descriptor, RFC 6386 9.1 frame header), None without one."""
    for p in dump_packets(path):
        at = 12 + 4 * (p[0] & 0x0F)
        if p[0] & 0x10 and at + 4 <= len(p):
            at += 4 + 4 * (p[at + 2] << 8 | p[at + 3])
        if at >= len(p) or not p[at] & 0x10 or p[at] & 0x07:
            continue  # not the start of a frame's first partition
        if p[at] & 0x80:
            x = p[at + 1] if at + 1 < len(p) else 0
            at += 2
            if x & 0x80:
                at += 2 if at < len(p) and p[at] & 0x80 else 1
            at += (1 if x & 0x40 else 0) + (1 if x & 0x30 else 0)
        else:
            at += 1
        frame = p[at:]
        if len(frame) >= 10 and not frame[0] & 1 and frame[3:6] == b"\x9d\x01\x2a":
            return (frame[6] | frame[7] << 8) & 0x3FFF, (frame[8] | frame[9] << 8) & 0x3FFF
    return None


def read_strip(luma, width, height):
    """(initial, counter) from a frame's block strip, None without sync bits
    (the strip as demo/endpoint draws it: 36 blocks of width/40 pixels, one
    block below the top edge and one block in)."""
    b = max(4, (width // 40) & ~1)
    if b * 38 > width or 2 * b > height:
        return None
    bits = 0
    for i in range(36):
        x0, y0 = b * (i + 1) + b // 4, b + b // 4
        total = count = 0
        for row in range(y0, y0 + b // 2):
            line = luma[row * width + x0:row * width + x0 + b // 2]
            total += sum(line)
            count += len(line)
        bits = bits << 1 | (1 if count and total // count > 128 else 0)
    if bits >> 32 != 0xA:
        return None
    return chr(bits >> 24 & 0xFF), bits & 0xFFFFFF


def check_vpxdec(out):
    if shutil.which("vpxdec") is None:
        skip("vpxdec (vpx-tools) is not installed")
    dumps = [d for d in sorted(glob.glob(os.path.join(out, "run", "dumps", "video-*.rtp")))
             if os.path.getsize(d) > 0]
    if not dumps:
        skip("the run's dumps hold no video: no video reached the router")
    # Only the streams of the VP8 payload types the answers named: a
    # retransmission or FEC stream, or another codec, has a dump of its own.
    signalling = os.path.join(out, "signalling.pcapng")
    video = negotiated(component_text(signalling)[0])[1].get("video", {})
    vp8 = {pt for pt, name in video.items() if name.upper() == "VP8"}
    if not check(vp8, "the answers named no VP8 payload type"):
        return
    kinds = {d: dump_payload_types(d) for d in dumps}
    for d, pts in kinds.items():
        print("%s: payload types %s" % (os.path.basename(d), sorted(pts)))
    dumps = [d for d in dumps if kinds[d] & vp8]
    if not dumps:
        skip("no video dump holds VP8 (payload types %s)" % sorted(vp8))
    decoded = 0
    senders = set()
    for dump in dumps:
        # The CI variant's size unless the key frame says otherwise (a
        # sender may scale down).
        width, height = vp8_key_frame_size(dump) or (320, 180)
        report, work = decode_dump("vp8", dump, "%dx%d" % (width, height))
        if report is None:
            continue
        name = os.path.basename(dump)
        print("%s: %s" % (name, " ".join(report)))
        frame = width * height * 3 // 2
        raw = os.path.join(work, "video.i420")
        data = open(raw, "rb").read() if os.path.exists(raw) else b""
        shutil.rmtree(work, ignore_errors=True)
        strips = [read_strip(data[i:i + width * height], width, height)
                  for i in range(0, len(data) - frame + 1, frame)]
        read = [s for s in strips if s is not None]
        decoded += len(strips)
        print("%s: %d frames decoded, %d strips read%s" %
              (name, len(strips), len(read), ", last %s %d" % read[-1] if read else ""))
        if not check(len(read) * 10 >= len(strips) * 8 and read,
                     "%s: the strip was read in %d of %d frames" % (name, len(read), len(strips))):
            continue
        initials = {s[0] for s in read}
        check(len(initials) == 1 and initials <= {"A", "B"},
              "%s: strips of senders %s" % (name, sorted(initials)))
        senders |= initials
        # The endpoint's warm-up frames come first (counters from 0x800000
        # before it decoded its peer, from 0xC00000 after), then its run's
        # from 0, then the frames it sends uncounted while its peers leave
        # (from 0xC00000 again): the counter rises within each part, the
        # parts in that order.
        counters = [s[1] for s in read]
        kinds = [1 if c >= 0xC00000 else 0 if c >= 0x800000 else 2 for c in counters]
        parts = [k for i, k in enumerate(kinds) if i == 0 or k != kinds[i - 1]]
        expected = [0, 1, 2, 1]
        in_order = True
        for k in parts:
            while expected and expected[0] != k:
                expected.pop(0)
            if not expected:
                in_order = False
                break
            expected.pop(0)
        rising = all(b > a for a, b, ka, kb in zip(counters, counters[1:], kinds, kinds[1:])
                     if ka == kb)
        check(in_order and rising,
              "%s: frame counters do not rise: %s" % (name, counters[:20]))
    check(decoded >= 15, "only %d frames decoded from the router's video" % decoded)
    print("senders whose video the router forwarded: %s" % sorted(senders))


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("tshark", "opusdec", "vpxdec"):
        print("usage: demorun_check.py tshark|opusdec|vpxdec OUT", file=sys.stderr)
        return 2
    kind, out = sys.argv[1], sys.argv[2]
    if os.path.exists(os.path.join(out, "skipped")):
        skip("the demo run was skipped: " + open(os.path.join(out, "skipped")).read().strip())
    if not os.path.isdir(os.path.join(out, "run", "dumps")):
        skip("no demo run to check in %s (demorun_capture did not leave one)" % out)
    if kind == "tshark":
        if not os.path.exists("/usr/bin/tshark"):
            skip("tshark is not installed")
        check_tshark(out)
    elif kind == "opusdec":
        check_opusdec(out)
    else:
        check_vpxdec(out)
    for p in problems:
        print("FAILED: " + p)
    return 1 if problems else 0


sys.exit(main())
