#!/usr/bin/python3
"""A DTLS-SRTP media peer on GStreamer's dtlssrtpenc and dtlssrtpdec.

gstdtlspeer.py REPORT PEER_PORT PEM_FILE

Sends PCMU RTP through dtlssrtpenc (DTLS client) to 127.0.0.1:PEER_PORT and
receives on the same socket through dtlssrtpdec, presenting the
certificate and key of PEM_FILE. It writes to REPORT (its own channel):
"port N" once bound, "peer-pem" once it has the peer's certificate, and
"received N" for the clear RTP packets it has decoded; it runs until killed.
"""
import socket
import sys

import gi

gi.require_version("Gst", "1.0")
gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib, Gst  # noqa: E402


def main():
    report_path, peer_port, pem_file = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    Gst.init(None)
    report = open(report_path, "w", buffering=1)
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.bind(("127.0.0.1", 0))
    port = udp.getsockname()[1]
    sock = Gio.Socket.new_from_fd(udp.detach())
    pem = open(pem_file).read()
    pipeline = Gst.parse_launch(
        "dtlssrtpenc name=enc connection-id=peer is-client=true ! "
        "udpsink name=out host=127.0.0.1 port=%d sync=false async=false "
        "audiotestsrc is-live=true ! audio/x-raw,rate=8000,channels=1 ! mulawenc ! "
        "rtppcmupay ssrc=287454020 ! enc.rtp_sink_0 "
        "udpsrc name=in ! dtlssrtpdec name=dec connection-id=peer "
        "dec.rtp_src ! fakesink name=sink signal-handoffs=true sync=false async=false" % peer_port)
    pipeline.get_by_name("in").set_property("socket", sock)
    pipeline.get_by_name("out").set_property("socket", sock)
    pipeline.get_by_name("dec").set_property("pem", pem)
    count = [0]

    def on_handoff(_sink, _buffer, _pad):
        count[0] += 1
        report.write("received %d\n" % count[0])

    pipeline.get_by_name("sink").connect("handoff", on_handoff)

    def poll_peer():
        if pipeline.get_by_name("dec").get_property("peer-pem"):
            report.write("peer-pem\n")
            return False
        return True

    GLib.timeout_add(50, poll_peer)
    pipeline.set_state(Gst.State.PLAYING)
    report.write("port %d\n" % port)
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
