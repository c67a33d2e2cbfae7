#!/usr/bin/python3
"""A second outside participant of the demo's conference: GStreamer's
webrtcbin for the media (python3-gi, gstreamer1.0-plugins-bad/good,
gstreamer1.0-nice) and python3-slixmpp for the signalling, nothing of the
library's code.

  webrtcbinclient.py --server ADDRESS:PORT --token-file FILE --ca FILE --room ROOM
                     --address A --out DIR [--seconds 8] [--width 320] [--height 180]
                     [--fps 15] [--tone 440] [--name B] [--peer A]

The same participant as outsideclient.py (its options, its room join and
Jingle session, its strip of blocks and tone, its summary.json), with
webrtcbin's own offer: VP8 (vp8enc) and Opus (opusenc) each on a
transceiver of their own, NACK on for video as a browser has it, every
m-line its own transport (no BUNDLE). What webrtcbin decodes of the peer
goes through decodebin to app sinks, where the strip is read back from the
luma and the tone checked per second of samples. Exit status as
outsideclient.py's.
"""
import asyncio
import os
import re
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import outsideclient as oc  # noqa: E402


def gst():
    import gi
    gi.require_version('Gst', '1.0')
    gi.require_version('GstWebRTC', '1.0')
    gi.require_version('GstSdp', '1.0')
    from gi.repository import Gst, GstSdp, GstWebRTC
    Gst.init(None)
    return Gst, GstSdp, GstWebRTC


def nice():
    import gi
    gi.require_version('Nice', '0.1')
    from gi.repository import Nice
    return Nice


_HELD = []  # webrtcbin's ICE object and its libnice agent, once read
WATCH_S = 6  # how long a transport may take to connect before it is restarted


class WebrtcbinParticipant(oc.Outside):
    client = 'outside (slixmpp, webrtcbin)'


def with_candidates(sdp, candidates):
    """The SDP with the candidates webrtcbin gathered (mline index, line)
    added to their m-sections, UDP only (the router takes UDP)."""
    session, media = oc.sdp_sections(sdp)
    out = list(session)
    for index, m in enumerate(media):
        out.extend(l for l in m if not l.startswith('a=end-of-candidates'))
        have = {l for l in m if l.startswith('a=candidate:')}
        for mline, line in candidates:
            text = 'a=' + line if not line.startswith('a=') else line
            if mline == index and text not in have and ' udp ' in text.lower():
                out.append(text)
        out.append('a=end-of-candidates')
    return '\r\n'.join(out) + '\r\n'


class WebrtcbinMedia:
    """The media of one session through webrtcbin."""

    def __init__(self, o):
        self.o, self.a = o, o.a
        self.Gst, self.GstSdp, self.GstWebRTC = gst()
        self.loop = asyncio.get_event_loop()
        self.pipeline = self.webrtc = self.video_source = None
        self.candidates, self.mids = [], []
        self.restarted = {}  # mid: the libnice stream restarted
        self.gathered = asyncio.Event()
        self.feeding = None

    def _pipeline(self):
        import random
        a = self.a
        # Each stream's SSRC fixed in its caps, so that webrtcbin's offer names
        # both (it names a stream's SSRC only once its caps carry one).
        video_ssrc, audio_ssrc = random.sample(range(1, 1 << 32), 2)
        # With --codecs h264-first the video offer lists H264 (100) before
        # VP8, and every number the library uses for its own formats (VP8
        # 100, rtx 101, Opus 111) names another here: VP8 111, Opus 101.
        h264_first = a.codecs == 'h264-first'
        vp8_pt, opus_pt = (111, 101) if h264_first else (97, 96)
        description = (
            'webrtcbin name=w bundle-policy=none '
            'appsrc name=v is-live=true format=time do-timestamp=true '
            'caps=video/x-raw,format=I420,width=%d,height=%d,framerate=%d/1 '
            '! videoconvert ! vp8enc deadline=1 cpu-used=8 error-resilient=partitions '
            'keyframe-max-dist=3000 target-bitrate=600000 ! rtpvp8pay picture-id-mode=15-bit '
            '! application/x-rtp,media=video,encoding-name=VP8,payload=%d,clock-rate=90000,'
            'ssrc=(uint)%d ! queue ! w.sink_1 '
            'audiotestsrc name=t is-live=true wave=sine freq=%d volume=0.25 samplesperbuffer=960 '
            '! audio/x-raw,rate=48000,channels=1 ! audioconvert ! audioresample ! opusenc '
            '! rtpopuspay ! application/x-rtp,media=audio,encoding-name=OPUS,payload=%d,'
            'clock-rate=48000,encoding-params=(string)2,ssrc=(uint)%d ! queue ! w.sink_0 '
            % (a.width, a.height, a.fps, vp8_pt, video_ssrc, a.tone, opus_pt, audio_ssrc))
        self.pipeline = self.Gst.parse_launch(description)
        self.webrtc = self.pipeline.get_by_name('w')
        self.video_source = self.pipeline.get_by_name('v')
        tone = self.pipeline.get_by_name('t').get_static_pad('src')
        tone.add_probe(self.Gst.PadProbeType.BUFFER, self._tone_sent)
        self.webrtc.connect('on-ice-candidate', self._candidate)
        self.webrtc.connect('notify::ice-gathering-state', self._gathering)
        self.webrtc.connect('pad-added', self._incoming)
        self.webrtc.connect('notify::connection-state', self._connection)
        self.webrtc.connect('on-new-transceiver', self._new_transceiver)
        for i in range(2):
            transceiver = self.webrtc.emit('get-transceiver', i)
            if transceiver is not None:
                transceiver.set_property('direction',
                                         self.GstWebRTC.WebRTCRTPTransceiverDirection.SENDRECV)
        # NACK (with its rtx) for the video, as a browser has it: the
        # transceiver of the video's sink pad (its kind is known only once
        # caps are negotiated).
        video = self.webrtc.get_static_pad('sink_1').get_property('transceiver')
        if video is not None:
            video.set_property('do-nack', True)
            transceiver = video
            if h264_first:
                transceiver.set_property('codec-preferences', self.Gst.Caps.from_string(
                            'application/x-rtp,media=video,encoding-name=H264,payload=100,'
                            'clock-rate=90000,packetization-mode=(string)1,'
                            'profile-level-id=(string)42e01f,rtcp-fb-nack-pli=(boolean)true;'
                            'application/x-rtp,media=video,encoding-name=VP8,payload=%d,'
                            'clock-rate=90000,ssrc=(uint)%d,rtcp-fb-nack=(boolean)true,'
                            'rtcp-fb-nack-pli=(boolean)true,rtcp-fb-ccm-fir=(boolean)true'
                            % (vp8_pt, video_ssrc)))
        bus = self.pipeline.get_bus()
        bus.add_signal_watch()

    def _new_transceiver(self, element, transceiver):
        # A transceiver for a content the router added: NACK on its video,
        # as a browser receives video (its kind is the offer's m-line's).
        if transceiver.get_property('kind') != self.GstWebRTC.WebRTCKind.AUDIO:
            transceiver.set_property('do-nack', True)

    def _connection(self, element, spec):
        state = element.get_property('connection-state')
        if state == self.GstWebRTC.WebRTCPeerConnectionState.CONNECTED:
            self.loop.call_soon_threadsafe(self.o.connection_up)

    def _tone_sent(self, pad, info):
        if self.o.counter_phase == 'run':
            self.o.audio_sent += 1
        return self.Gst.PadProbeReturn.OK

    def _candidate(self, element, mline, candidate):
        self.candidates.append((mline, candidate))

    def _gathering(self, element, spec):
        state = element.get_property('ice-gathering-state')
        if state == self.GstWebRTC.WebRTCICEGatheringState.COMPLETE:
            self.loop.call_soon_threadsafe(self.gathered.set)

    # -- what comes in ---------------------------------------------------------

    def _incoming(self, element, pad):
        if pad.direction != self.Gst.PadDirection.SRC:
            return
        caps = pad.get_current_caps()
        kind = caps.get_structure(0).get_value('media') if caps is not None else None
        track = self.o.new_track()
        decode = self.Gst.ElementFactory.make('decodebin')
        decode.connect('pad-added', lambda d, p: self._decoded(kind, p, track))
        decode.connect('deep-element-added', self._depayloader)
        self.pipeline.add(decode)
        decode.sync_state_with_parent()
        pad.link(decode.get_static_pad('sink'))
        oc.say('receiving %s (track %d)' % (kind, track))

    def _depayloader(self, bin, sub, element):
        # A receiver that asks for a key frame when it sees a loss it could
        # not repair, as a browser's does (the depayloader's own option; off
        # by default).
        # The same for audio: a browser conceals a lost packet (from the
        # next one's in-band FEC where the sender put it there) rather than
        # leaving a gap in what it plays; the decoder's own options, off by
        # default.
        factory = element.get_factory()
        if factory is not None and factory.get_name() == 'rtpvp8depay':
            element.set_property('request-keyframe', True)
        elif factory is not None and factory.get_name() == 'opusdec':
            element.set_property('plc', True)
            element.set_property('use-inband-fec', True)

    def _decoded(self, kind, pad, track):
        Gst = self.Gst
        name = pad.get_current_caps().get_structure(0).get_name()
        if name.startswith('video'):
            chain = 'videoconvert ! video/x-raw,format=I420 ! appsink name=s emit-signals=true sync=false'
            take = lambda sink: self._picture(sink, track)
        elif name.startswith('audio'):
            chain = ('audioconvert ! audioresample ! audio/x-raw,format=S16LE,rate=48000,channels=1 '
                     '! appsink name=s emit-signals=true sync=false')
            take = self._samples
        else:
            return
        sink = Gst.parse_bin_from_description(chain, True)
        self.pipeline.add(sink)
        sink.sync_state_with_parent()
        pad.link(sink.get_static_pad('sink'))
        sink.get_by_name('s').connect('new-sample', take)

    def _picture(self, sink, track):
        import numpy
        sample = sink.emit('pull-sample')
        s = sample.get_caps().get_structure(0)
        width, height = s.get_value('width'), s.get_value('height')
        buffer = sample.get_buffer()
        ok, info = buffer.map(self.Gst.MapFlags.READ)
        if ok:
            try:
                y = numpy.frombuffer(info.data, numpy.uint8, width * height).reshape(height, width)
                self.o.picture_decoded(y, width, height, oc.now_ms(), track)
            finally:
                buffer.unmap(info)
        return self.Gst.FlowReturn.OK

    def _samples(self, sink):
        import numpy
        sample = sink.emit('pull-sample')
        buffer = sample.get_buffer()
        ok, info = buffer.map(self.Gst.MapFlags.READ)
        if ok:
            try:
                pcm = numpy.frombuffer(info.data, numpy.int16).astype(numpy.float64) / 32768.0
                self.o.samples_decoded(pcm, 48000, oc.now_ms())
            finally:
                buffer.unmap(info)
        return self.Gst.FlowReturn.OK

    # -- what goes out ---------------------------------------------------------

    async def _feed(self):
        """The strip's frames at the frame rate into the video source."""
        import numpy
        a, Gst = self.a, self.Gst
        base = (numpy.add.outer(numpy.arange(a.height), numpy.arange(a.width)) % 220 + 16).astype(
            numpy.uint8)
        t0, index = time.monotonic(), 0
        while True:
            await asyncio.sleep(max(0.0, t0 + index / a.fps - time.monotonic()))
            frame = numpy.full((a.height * 3 // 2, a.width), 128, numpy.uint8)
            frame[:a.height] = numpy.roll(base, 4 * index, axis=1)
            oc.draw_strip(frame, a.height, a.name, self.o.next_counter())
            self.video_source.emit('push-buffer', Gst.Buffer.new_wrapped(frame.tobytes()))
            index += 1

    def _promise(self, future, key):
        """A promise whose reply's description (key) resolves future as its SDP
        text, taken while the reply lives."""
        def done(promise):
            reply = promise.get_reply()
            value = reply.get_value(key) if reply is not None and key else None
            text = value.sdp.as_text() if value is not None else None
            self.loop.call_soon_threadsafe(lambda: future.done() or future.set_result(text))
        return self.Gst.Promise.new_with_change_func(done)

    def _description(self, kind, sdp):
        ok, message = self.GstSdp.SDPMessage.new_from_text(sdp)
        if ok != self.GstSdp.SDPResult.OK:
            raise ValueError('the %s does not parse as SDP' % kind)
        types = {'offer': self.GstWebRTC.WebRTCSDPType.OFFER,
                 'answer': self.GstWebRTC.WebRTCSDPType.ANSWER}
        return self.GstWebRTC.WebRTCSessionDescription.new(types[kind], message)

    async def _call(self, signal, kind, argument):
        """One of webrtcbin's promise signals awaited (bounded): create-offer
        or create-answer give the SDP text of `kind`, set-local-description
        and set-remote-description take a description."""
        future = self.loop.create_future()
        self.webrtc.emit(signal, argument, self._promise(future, kind))
        return await asyncio.wait_for(future, oc.JOIN_WAIT_S)

    async def _made(self, kind):
        """webrtcbin's own offer or answer, set as its local description."""
        made = self._description(kind, await self._call('create-' + kind, kind, None))
        await self._call('set-local-description', None, made)

    async def offer(self):
        self._pipeline()
        self.pipeline.set_state(self.Gst.State.PLAYING)
        await self._made('offer')
        await asyncio.wait_for(self.gathered.wait(), oc.JOIN_WAIT_S)
        sdp = self.webrtc.get_property('local-description').sdp.as_text()
        self.mids = [l[6:].strip() for l in sdp.splitlines() if l.startswith('a=mid:')]
        self.feeding = asyncio.ensure_future(self._feed())
        return with_candidates(sdp, self.candidates)

    def unconnected(self):
        """The mids whose DTLS transport is not connected."""
        out = []
        for i in range(64):
            t = self.webrtc.emit('get-transceiver', i)
            if t is None:
                break
            mid = t.get_property('mid')
            dtls = t.get_property('receiver').get_property('transport')
            if mid and dtls is not None and \
                    dtls.get_property('state') != self.GstWebRTC.WebRTCDTLSTransportState.CONNECTED:
                out.append(mid)
        return out

    async def watch(self, restart):
        """What a WebRTC application does when a transport does not come up:
        an ICE restart of it (restart: the session's transport-info sender,
        given the mids). webrtcbin's libnice fails a pair for good when a
        check cannot be sent (a local firewall's drop, say), and a transport
        whose only pair failed so never connects."""
        await asyncio.sleep(WATCH_S)
        stuck = self.unconnected()
        if stuck:
            oc.say('transports %s not connected after %d s: ICE restarted' % (stuck, WATCH_S))
            self.o.recovery_restarts.append(stuck)
            await restart(set(stuck))

    async def answer(self, sdp):
        await self._call('set-remote-description', None, self._description('answer', sdp))

    async def renegotiate(self, sdp):
        """The router's re-offer taken; webrtcbin's answer, with the
        candidates it gathered for the new m-lines (bounded wait)."""
        self.gathered.clear()
        await self._call('set-remote-description', None, self._description('offer', sdp))
        await self._made('answer')
        local = self.webrtc.get_property('local-description').sdp.as_text()
        self.mids = [l[6:].strip() for l in local.splitlines() if l.startswith('a=mid:')]
        count = len(self.mids)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and not (
                self.gathered.is_set() and
                all(any(m == i for m, _ in self.candidates) for i in range(count))):
            await asyncio.sleep(0.05)
        return with_candidates(local, self.candidates)

    async def add_candidates(self, jingle):
        for content in jingle.findall(oc.q(oc.JINGLE, 'content')):
            transport = content.find(oc.q(oc.ICE_UDP, 'transport'))
            name = content.get('name')
            if transport is None or name not in self.mids:
                continue
            stream = self.restarted.get(name)
            if stream is not None and transport.get('ufrag'):
                # The router's answer to the restart: its new credentials and
                # candidates go to the restarted stream of libnice.
                self._answer_restart(stream, transport)
                continue
            for c in transport.findall(oc.q(oc.ICE_UDP, 'candidate')):
                self.webrtc.emit('add-ice-candidate', self.mids.index(name),
                                 oc.candidate_line(c)[len('a='):])

    # -- ICE restart -------------------------------------------------------------
    # webrtcbin of GStreamer 1.22 has no ICE restart of its own (no
    # "ice-restart" offer option): the restart is libnice's, on the agent
    # webrtcbin runs (its "ice-agent"'s "agent"), as a browser's restart
    # gives every transport new credentials, its DTLS going on unchanged.

    def _agent(self):
        # Read once and held for the process's life: PyGObject takes the
        # reference webrtcbin's "ice-agent" getter lends as its own and
        # drops it with the wrapper, which would free webrtcbin's ICE.
        if not _HELD:
            ice = self.webrtc.get_property('ice-agent')
            _HELD.extend([ice, ice.get_property('agent')])
        return _HELD[1]

    async def restart_ice(self, jingle, mids=None):
        Nice = nice()
        agent = self._agent()
        local = self.webrtc.get_property('local-description').sdp.as_text()
        _, media = oc.sdp_sections(local)
        ufrags = {}
        for m in media:
            attrs = [l[2:] for l in m if l.startswith('a=')]
            mid = next((x[4:] for x in attrs if x.startswith('mid:')), None)
            ufrag = next((x[10:] for x in attrs if x.startswith('ice-ufrag:')), None)
            if mid is not None and ufrag is not None:
                ufrags[ufrag] = (mid, m)
        if not hasattr(self, 'selected_signal'):
            self.selected_signal = agent.connect('new-selected-pair-full', self._selected)
        for stream in range(1, 2 * len(media) + 4):
            got = agent.get_local_credentials(stream)
            if not got or not got[0] or got[1] not in ufrags:
                continue
            mid, m = ufrags[got[1]]
            if mids is not None and mid not in mids:
                continue
            if not agent.restart_stream(stream):
                raise RuntimeError('libnice did not restart stream %d' % stream)
            _, ufrag, pwd = agent.get_local_credentials(stream)
            self.restarted[mid] = stream
            fingerprint = next(l[14:] for l in m if l.startswith('a=fingerprint:'))
            content = oc.ET.SubElement(jingle, oc.q(oc.JINGLE, 'content'), {
                'creator': 'responder' if mid in {c.get('name') for c in self.o.added} else 'initiator',
                'name': mid})
            transport = oc.ET.SubElement(content, oc.q(oc.ICE_UDP, 'transport'),
                                         {'ufrag': ufrag, 'pwd': pwd})
            hash_, value = fingerprint.split()
            oc.ET.SubElement(transport, oc.q(oc.DTLS, 'fingerprint'),
                             {'hash': hash_, 'setup': 'active'}).text = value
            for n, c in enumerate(agent.get_local_candidates(stream, 1)):
                if c.transport != Nice.CandidateTransport.UDP:
                    continue
                f = agent.generate_local_candidate_sdp(c)[len('a=candidate:'):].split()
                oc.ET.SubElement(transport, oc.q(oc.ICE_UDP, 'candidate'), {
                    'component': f[1], 'foundation': f[0], 'generation': '1',
                    'id': '%s-r%d' % (mid, n), 'ip': f[4], 'network': '0', 'port': f[5],
                    'priority': f[3], 'protocol': 'udp', 'type': f[7]})
        if not self.restarted:
            raise RuntimeError('no libnice stream has the credentials of an m-line')

    def _answer_restart(self, stream, transport):
        agent = self._agent()
        if 'sentMs' in self.o.ice_restart:
            self.o.ice_restart.setdefault('answeredMs', round(oc.now_ms(), 1))
        agent.set_remote_credentials(stream, transport.get('ufrag'), transport.get('pwd'))
        candidates = []
        for c in transport.findall(oc.q(oc.ICE_UDP, 'candidate')):
            parsed = agent.parse_remote_candidate_sdp(stream, oc.candidate_line(c))
            if parsed is not None:
                candidates.append(parsed)
        if candidates:
            agent.set_remote_candidates(stream, 1, candidates)

    def _selected(self, agent, stream, component, local, remote):
        if stream in self.restarted.values() and 'sentMs' in self.o.ice_restart:
            times = self.o.ice_restart.setdefault('selectedMs', {})
            times.setdefault(str(stream), round(oc.now_ms(), 1))

    async def close(self):
        if self.feeding is not None:
            self.feeding.cancel()
        if self.pipeline is not None:
            self.pipeline.set_state(self.Gst.State.NULL)


async def run(a):
    o = WebrtcbinParticipant(a)
    return await oc.take_part(a, o, WebrtcbinMedia(o))


def main():
    return oc.start(oc.options(__doc__.split('\n')[0]), run)


if __name__ == '__main__':
    sys.exit(main())
