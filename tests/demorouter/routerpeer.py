# An outside ICE and DTLS-SRTP peer of the media router: python3-aiortc.
#
# Usage: routerpeer.py send|receive SECONDS [NAME=PT,...]
# The optional list renumbers this peer's codecs (an rtx's apt follows its
# codec), as a client with numbers of its own would offer them.
# The peer offers one audio and one video m-line (sendonly with a 440 Hz
# tone and solid-colour frames, or recvonly), on loopback only, and reports
# on the `results` channel (descriptor 3), never on standard output:
#   transport KIND UFRAG PWD HASH FINGERPRINT SETUP
#   cand KIND FOUNDATION COMPONENT PRIORITY ADDRESS PORT TYPE
#   codec KIND PT NAME RATE CHANNELS APT      (APT 0 but for rtx)
#   ext KIND ID URI
#   end
# It then reads the router's side on standard input, in the same form,
# answers itself with it (no BUNDLE, so one transport per m-line), runs for
# SECONDS and reports what it received:
#   connected KIND            once a transport's DTLS is up
#   video FRAMES WIDTH HEIGHT Y U V    (mean of the last frame)
#   audio FRAMES LEVEL440 LEVEL880     (Goertzel levels, dB)
#   done
import asyncio
import fractions
import math
import sys
import time

import aioice.ice
import numpy
from aiortc import (RTCPeerConnection, RTCSessionDescription, MediaStreamTrack)
from aiortc.mediastreams import AudioStreamTrack, VideoStreamTrack
from av import AudioFrame, VideoFrame

# Loopback only: the router under test listens there.
aioice.ice.get_host_addresses = lambda use_ipv4, use_ipv6: ["127.0.0.1"]

import logging, os
if os.environ.get("ROUTERPEER_DEBUG"): logging.basicConfig(level=logging.DEBUG)
ROLE = sys.argv[1]
SECONDS = float(sys.argv[2])
COLOUR = (180, 60, 200)  # Y, U, V of every frame sent

if len(sys.argv) > 3 and sys.argv[3]:
    # Only the named codecs stay (and the rtx of a named one), under their
    # new numbers.
    import aiortc.codecs
    wanted = dict((n.lower(), int(v)) for n, v in (x.split("=") for x in sys.argv[3].split(",")))
    for kind in ("audio", "video"):
        table = aiortc.codecs.CODECS[kind]
        renumbered = {}
        for c in table:
            name = c.mimeType.split("/")[1].lower()
            if name in wanted and name != "rtx" and name not in renumbered.values():
                renumbered[c.payloadType] = name
        kept = []
        for c in table:
            if c.payloadType in renumbered:
                c.payloadType = wanted[renumbered[c.payloadType]]
                kept.append(c)
            elif c.mimeType.lower().endswith("/rtx") and "rtx" in wanted and \
                    c.parameters.get("apt") in renumbered:
                c.parameters["apt"] = wanted[renumbered[c.parameters["apt"]]]
                c.payloadType = wanted["rtx"]
                kept.append(c)
        table[:] = kept


def say(line):
    print(line, file=results, flush=True)


class Tone(AudioStreamTrack):
    def __init__(self):
        super().__init__()
        self.samples = 0

    async def recv(self):
        rate, n = 48000, 960
        if hasattr(self, "_start"):
            self._timestamp += n
            wait = self._start + (self._timestamp / rate) - time.time()
            await asyncio.sleep(max(0, wait))
        else:
            self._start = time.time()
            self._timestamp = 0
        t = (numpy.arange(n) + self.samples) / rate
        self.samples += n
        pcm = (numpy.sin(2 * math.pi * 440 * t) * 8000).astype(numpy.int16)
        frame = AudioFrame(format="s16", layout="mono", samples=n)
        frame.planes[0].update(pcm.tobytes())
        frame.pts = self._timestamp
        frame.sample_rate = rate
        frame.time_base = fractions.Fraction(1, rate)
        return frame


class Colour(VideoStreamTrack):
    async def recv(self):
        pts, time_base = await self.next_timestamp()
        w, h = 320, 240
        y = numpy.full((h, w), COLOUR[0], numpy.uint8)
        u = numpy.full((h // 2, w // 2), COLOUR[1], numpy.uint8)
        v = numpy.full((h // 2, w // 2), COLOUR[2], numpy.uint8)
        frame = VideoFrame(width=w, height=h, format="yuv420p")
        frame.planes[0].update(y.tobytes())
        frame.planes[1].update(u.tobytes())
        frame.planes[2].update(v.tobytes())
        frame.pts = pts
        frame.time_base = time_base
        return frame


def goertzel(samples, rate, freq):
    k = 2 * math.cos(2 * math.pi * freq / rate)
    s1 = s2 = 0.0
    for x in samples:
        s0 = x + k * s1 - s2
        s2, s1 = s1, s0
    power = s1 * s1 + s2 * s2 - k * s1 * s2
    return 10 * math.log10(max(power, 1e-9) / max(len(samples), 1) ** 2)


def sections(sdp):
    """The session part and the media sections of an SDP text."""
    parts, current = [[]], None
    for line in sdp.splitlines():
        if line.startswith("m="):
            parts.append([])
        parts[-1].append(line)
    return parts[0], parts[1:]


def describe(sdp):
    session, media = sections(sdp)
    for m in media:
        kind = m[0][2:].split()[0]
        attrs = [l[2:] for l in m if l.startswith("a=")]
        get = lambda name: next((a.split(":", 1)[1] for a in attrs if a.startswith(name + ":")), "")
        prints = [a.split(":", 1)[1].split() for a in attrs if a.startswith("fingerprint:")]
        fp = next((p for p in prints if p[0].lower() == "sha-256"), prints[0])
        say("transport %s %s %s %s %s %s" % (kind, get("ice-ufrag"), get("ice-pwd"), fp[0], fp[1],
                                             get("setup")))
        apts = dict((a.split()[0][5:], a.split("apt=")[1].split(";")[0]) for a in attrs
                    if a.startswith("fmtp:") and "apt=" in a)
        for a in attrs:
            if a.startswith("rtpmap:"):
                pt, codec = a[7:].split(" ", 1)
                f = codec.split("/")
                say("codec %s %s %s %s %s %s" % (kind, pt, f[0], f[1], f[2] if len(f) > 2 else 1,
                                                 apts.get(pt, 0)))
            elif a.startswith("extmap:"):
                f = a[7:].split()
                say("ext %s %s %s" % (kind, f[0].split("/")[0], f[1]))
        for a in attrs:
            if a.startswith("candidate:"):
                f = a[len("candidate:"):].split()
                if f[2].lower() != "udp":
                    continue
                say("cand %s %s %s %s %s %s %s" % (kind, f[0], f[1], f[3], f[4], f[5], f[7]))
    say("end")


def answer_from(offer, router):
    """The answer the router would give: the offer's media with the router's
    transport, passive DTLS, no BUNDLE, directions mirrored."""
    session, media = sections(offer)
    out = [l for l in session if not l.startswith("a=group:")]
    mirror = {"sendonly": "recvonly", "recvonly": "sendonly", "sendrecv": "sendrecv"}
    for m in media:
        kind = m[0][2:].split()[0]
        t = router[kind]
        for line in m:
            if line.startswith(("a=ice-ufrag", "a=ice-pwd", "a=fingerprint", "a=setup",
                                "a=candidate", "a=end-of-candidates", "a=ssrc", "a=msid")):
                continue
            if line[2:] in mirror and line.startswith("a="):
                line = "a=" + mirror[line[2:]]
            out.append(line)
            if line.startswith("c="):
                pass
        out.append("a=ice-ufrag:" + t["ufrag"])
        out.append("a=ice-pwd:" + t["pwd"])
        out.append("a=fingerprint:%s %s" % (t["hash"], t["fingerprint"]))
        out.append("a=setup:" + t["setup"])
        for c in t["candidates"]:
            out.append("a=candidate:%s %s udp %s %s %s typ %s" % tuple(c))
        out.append("a=end-of-candidates")
    return "\r\n".join(out) + "\r\n"


async def read_router():
    loop = asyncio.get_running_loop()
    router = {}
    while True:
        line = (await loop.run_in_executor(None, sys.stdin.readline)).split()
        if not line or line[0] == "end":
            return router
        if line[0] == "transport":
            router[line[1]] = {"ufrag": line[2], "pwd": line[3], "hash": line[4],
                               "fingerprint": line[5], "setup": line[6], "candidates": []}
        elif line[0] == "cand":
            router[line[1]]["candidates"].append(line[2:])


async def main():
    pc = RTCPeerConnection()
    got = {"video": [], "audio": []}
    if ROLE == "send":
        pc.addTransceiver(Tone(), direction="sendonly")
        pc.addTransceiver(Colour(), direction="sendonly")
    else:
        pc.addTransceiver("audio", direction="recvonly")
        pc.addTransceiver("video", direction="recvonly")

        @pc.on("track")
        def on_track(track):
            async def pull():
                while True:
                    try:
                        frame = await track.recv()
                    except Exception:
                        return
                    got[track.kind].append(frame)
                    if len(got[track.kind]) > 400:
                        del got[track.kind][:200]
                        got[track.kind + "-dropped"] = got.get(track.kind + "-dropped", 0) + 200
            asyncio.ensure_future(pull())

    await pc.setLocalDescription(await pc.createOffer())
    describe(pc.localDescription.sdp)
    router = await read_router()
    await pc.setRemoteDescription(RTCSessionDescription(
        sdp=answer_from(pc.localDescription.sdp, router), type="answer"))
    if ROLE == "send":
        # What this peer sends, for checks that look at the wire: the media
        # SSRC (the first a=ssrc) and the payload type (the first of m=).
        for m in sections(pc.localDescription.sdp)[1]:
            ssrc = next((l[7:].split()[0] for l in m if l.startswith("a=ssrc:")), "0")
            say("sent-%s %s %s" % (m[0][2:].split()[0], ssrc, m[0].split()[3]))
    reported = set()
    deadline = time.time() + SECONDS
    while time.time() < deadline:
        for t in pc.getTransceivers():
            state = t.sender.transport.state if t.sender.transport else ""
            if state == "connected" and t.kind not in reported:
                reported.add(t.kind)
                say("connected " + t.kind)
        await asyncio.sleep(0.05)
    if ROLE == "receive":
        frames = got["video"]
        if frames:
            f = frames[-1].reformat(format="yuv420p")
            planes = [numpy.frombuffer(bytes(p), numpy.uint8).mean() for p in f.planes]
            say("video %d %d %d %d %d %d" % (len(frames) + got.get("video-dropped", 0), f.width,
                                             f.height, planes[0], planes[1], planes[2]))
        else:
            say("video 0 0 0 0 0 0")
        audio = got["audio"]
        if audio:
            pcm = numpy.concatenate([a.to_ndarray().reshape(-1) for a in audio[-50:]])
            rate = audio[-1].sample_rate
            channels = len(audio[-1].layout.channels)
            mono = pcm[::channels].astype(numpy.float64) / 32768.0
            say("audio %d %.1f %.1f" % (len(audio) + got.get("audio-dropped", 0),
                                        goertzel(mono, rate, 440), goertzel(mono, rate, 880)))
        else:
            say("audio 0 -200 -200")
    say("done")
    await pc.close()


asyncio.run(main())
