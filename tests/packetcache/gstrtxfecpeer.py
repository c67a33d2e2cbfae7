#!/usr/bin/env python3
# A GStreamer peer on 127.0.0.1 for the RTX and ULPFEC tests, driven from
# Python because the retransmission elements of rtpbin are only wired
# through its signals. It reports on descriptor 3 (standard output is left
# to GStreamer and its plug-ins). It binds its own sockets on port 0, reports
# "PORTS <rtp> <rtcp>" once it is playing, and runs until its standard input
# closes (or a bounded lifetime ends).
#
#   rtxreceive OUT RTCP   rtpbin with rtprtxreceive and do-retransmission:
#                         takes media (PT 96) and RTX (PT 97) on <rtp>,
#                         sends its RTCP (with NACKs) to RTCP and the
#                         restored media stream to OUT.
#   rtxsend RTP RTCP      rtpbin with rtprtxsend: sends COUNT (below)
#                         media packets of SSRC 0x1234, PT 96, sequence
#                         numbers from 1000, one every 10 ms, to RTP,
#                         answers the NACKs it gets on <rtcp> with RTX
#                         (PT 97) and sends its own RTCP to RTCP.
#   fecdecode OUT SSRC    rtpstorage, rtpjitterbuffer (do-lost) and
#                         rtpulpfecdec (PT 122): takes media and FEC of the
#                         SSRC on <rtp>, sends the media stream with the
#                         rebuilt packets to OUT (the decoder renumbers the
#                         media packets to close the gaps of the FEC
#                         packets it removes); prints "RECOVERED <n>
#                         UNRECOVERED <m>" when it stops.
#
# Payload of media packet n in rtxsend mode: 200 bytes, byte i = (n * 31 + i) & 255.
import os
import sys

import gi

gi.require_version("Gst", "1.0")
from gi.repository import Gio, GLib, Gst  # noqa: E402

COUNT = 100
LIFETIME_SECONDS = 120
REPORTS = []  # lines reported when the peer stops
results = os.fdopen(3, "w", 1)  # the test reads this channel only
MEDIA_CAPS = "application/x-rtp,media=video,clock-rate=90000,encoding-name=VP8"


def bound_socket():
    s = Gio.Socket.new(Gio.SocketFamily.IPV4, Gio.SocketType.DATAGRAM, Gio.SocketProtocol.UDP)
    s.bind(Gio.InetSocketAddress.new_from_string("127.0.0.1", 0), False)
    return s, s.get_local_address().get_port()


def make(factory, **props):
    e = Gst.ElementFactory.make(factory, None)
    if e is None:
        results.write("MISSING %s\n" % factory)
        results.flush()
        sys.exit(2)
    for k, v in props.items():
        e.set_property(k.replace("_", "-"), v)
    return e


def udpsrc(sock, caps=None):
    e = make("udpsrc", socket=sock, close_socket=False)
    if caps:
        e.set_property("caps", Gst.Caps.from_string(caps))
    return e


def udpsink(port):
    return make("udpsink", host="127.0.0.1", port=port, sync=False, **{"async": False})


def pt_caps(pt):
    if pt == 97:
        return Gst.Caps.from_string(
            "application/x-rtp,media=video,clock-rate=90000,encoding-name=RTX,payload=97,apt=(int)96")
    return Gst.Caps.from_string("%s,payload=%d" % (MEDIA_CAPS, pt))


def aux_bin(factory, session, **props):
    b = Gst.Bin.new(None)
    e = make(factory, **props)
    e.set_property("payload-type-map",
                   Gst.Structure.new_from_string("application/x-rtp-pt-map, 96=(uint)97"))
    b.add(e)
    b.add_pad(Gst.GhostPad.new("sink_%u" % session, e.get_static_pad("sink")))
    b.add_pad(Gst.GhostPad.new("src_%u" % session, e.get_static_pad("src")))
    return b


def rtpbin():
    b = make("rtpbin", latency=2000)
    Gst.util_set_object_arg(b, "rtp-profile", "avpf")
    b.connect("request-pt-map", lambda _bin, _session, pt: pt_caps(pt))
    return b


def link_request(element, pad_name, sink_or_src, other):
    pad = element.request_pad_simple(pad_name)
    if sink_or_src == "sink":
        other.get_static_pad("src").link(pad)
    else:
        pad.link(other.get_static_pad("sink"))


def build_rtxreceive(pipeline, out_port, rtcp_port):
    rtp_sock, rtp_port = bound_socket()
    rtcp_sock, rtcp_in = bound_socket()
    src = udpsrc(rtp_sock, MEDIA_CAPS)
    rtcp_src = udpsrc(rtcp_sock, "application/x-rtcp")
    out = udpsink(out_port)
    rtcp_out = udpsink(rtcp_port)
    b = rtpbin()
    b.set_property("do-retransmission", True)
    b.connect("request-aux-receiver", lambda _bin, session: aux_bin("rtprtxreceive", session))
    for e in (src, rtcp_src, out, rtcp_out, b):
        pipeline.add(e)
    link_request(b, "recv_rtp_sink_0", "sink", src)
    link_request(b, "recv_rtcp_sink_0", "sink", rtcp_src)
    link_request(b, "send_rtcp_src_0", "src", rtcp_out)

    def pad_added(_bin, pad):
        if pad.get_name().startswith("recv_rtp_src_"):
            pad.link(out.get_static_pad("sink"))

    b.connect("pad-added", pad_added)
    return (rtp_sock, rtcp_sock), rtp_port, rtcp_in


def payload_of(n):
    return bytes(((n * 31 + i) & 255) for i in range(200))


def build_rtxsend(pipeline, rtp_port, rtcp_port):
    rtcp_sock, rtcp_in = bound_socket()
    app = make("appsrc", is_live=True, do_timestamp=True, format=Gst.Format.TIME)
    app.set_property("caps", Gst.Caps.from_string(MEDIA_CAPS + ",payload=96,ssrc=(uint)4660"))
    rtcp_src = udpsrc(rtcp_sock, "application/x-rtcp")
    out = udpsink(rtp_port)
    rtcp_out = udpsink(rtcp_port)
    b = rtpbin()
    b.connect("request-aux-sender",
              lambda _bin, session: aux_bin("rtprtxsend", session, max_size_packets=1000))
    for e in (app, rtcp_src, out, rtcp_out, b):
        pipeline.add(e)
    link_request(b, "send_rtp_sink_0", "sink", app)
    b.get_static_pad("send_rtp_src_0").link(out.get_static_pad("sink"))
    link_request(b, "recv_rtcp_sink_0", "sink", rtcp_src)
    link_request(b, "send_rtcp_src_0", "src", rtcp_out)
    state = {"n": 0}

    def push():
        n = state["n"]
        if n >= COUNT:
            return False
        seq = 1000 + n
        ts = 900 * n
        header = bytes([0x80, 0x80 | 96, seq >> 8, seq & 255, ts >> 24 & 255, ts >> 16 & 255,
                        ts >> 8 & 255, ts & 255, 0, 0, 0x12, 0x34])
        app.emit("push-buffer", Gst.Buffer.new_wrapped(header + payload_of(seq)))
        state["n"] = n + 1
        return True

    GLib.timeout_add(10, push)
    return (rtcp_sock,), 0, rtcp_in


def build_fecdecode(pipeline, out_port, ssrc):
    rtp_sock, rtp_port = bound_socket()
    # The decoder needs the source in the caps (rtpbin's demuxer puts it
    # there).
    src = udpsrc(rtp_sock, MEDIA_CAPS + ",ssrc=(uint)%d" % ssrc)
    storage = make("rtpstorage", size_time=5 * Gst.SECOND)
    jitter = make("rtpjitterbuffer", latency=2000, do_lost=True)
    jitter.connect("request-pt-map", lambda _jb, pt: pt_caps(pt))
    dec = make("rtpulpfecdec", pt=122)
    dec.set_property("storage", storage.get_property("internal-storage"))
    out = udpsink(out_port)
    for e in (src, storage, jitter, dec, out):
        pipeline.add(e)
    src.link(storage)
    storage.link(jitter)
    jitter.link(dec)
    dec.link(out)
    REPORTS.append(lambda: "RECOVERED %d UNRECOVERED %d" % (dec.get_property("recovered"),
                                                             dec.get_property("unrecovered")))
    return (rtp_sock,), rtp_port, 0


def main():
    Gst.init(None)
    mode = sys.argv[1]
    ports = [int(a) for a in sys.argv[2:]]
    pipeline = Gst.Pipeline.new(None)
    if mode == "rtxreceive":
        keep, a, b = build_rtxreceive(pipeline, ports[0], ports[1])
    elif mode == "rtxsend":
        keep, a, b = build_rtxsend(pipeline, ports[0], ports[1])
    elif mode == "fecdecode":
        keep, a, b = build_fecdecode(pipeline, ports[0], ports[1])
    else:
        results.write("unknown mode %s\n" % mode)
        return 2
    loop = GLib.MainLoop()
    result = {"code": 0}

    def on_message(_bus, message):
        if message.type == Gst.MessageType.ERROR:
            err, debug = message.parse_error()
            results.write("ERROR %s %s\n" % (err.message, debug))
            results.flush()
            result["code"] = 1
            loop.quit()
        return True

    bus = pipeline.get_bus()
    bus.add_signal_watch()
    bus.connect("message", on_message)
    if pipeline.set_state(Gst.State.PLAYING) == Gst.StateChangeReturn.FAILURE:
        results.write("ERROR pipeline does not play\n")
        return 1
    results.write("PORTS %d %d\n" % (a, b))
    results.flush()
    GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_IN | GLib.IO_HUP | GLib.IO_ERR,
                      lambda *_: (loop.quit(), False)[1])
    GLib.timeout_add_seconds(LIFETIME_SECONDS, lambda: (loop.quit(), False)[1])
    loop.run()
    for report in REPORTS:
        results.write(report() + "\n")
    results.flush()
    pipeline.set_state(Gst.State.NULL)
    del keep
    return result["code"]


if __name__ == "__main__":
    sys.exit(main())
