#!/usr/bin/python3
# A crafted-RTCP peer for the media session: builds payload-specific
# feedback with scapy (a second RTCP implementation, field by field from the
# RTP/AVPF and REMB layouts and the service's show/hide feedback) and sends
# it from the socket the session is connected to; then listens for what the
# session sends back and reports every RTCP BYE it carries.
#
#   rtcpcrafter.py FD PORT MEDIA_SSRC UNKNOWN_SSRC BYE_SSRC
#
# FD is an inherited UDP socket bound on 127.0.0.1 (the session's remote
# address); PORT the session's video port. Results go to descriptor 3:
#   sent N          the number of datagrams sent
#   bye SSRC        an RTCP BYE for SSRC arrived
#   done            the BYE for BYE_SSRC arrived
import os
import socket
import struct
import sys
import time

from scapy.contrib.rtcp import RTCP
from scapy.fields import (BitField, ByteField, FieldLenField, FieldListField, IntField,
                          PacketListField, ShortField, StrFixedLenField, StrLenField,
                          X3BytesField, XIntField)
from scapy.packet import Packet

results = os.fdopen(3, "w", 1)


class Psfb(Packet):
    """Payload-specific feedback header (RFC 4585): the FCI follows."""
    name = "PSFB"
    fields_desc = [BitField("version", 2, 2), BitField("padding", 0, 1), BitField("fmt", 1, 5),
                   ByteField("pt", 206), ShortField("length", None),
                   XIntField("sender", 0), XIntField("media", 0)]

    def post_build(self, p, pay):
        p += pay
        p += b"\0" * ((4 - len(p) % 4) % 4)
        if self.length is None:
            p = p[:2] + struct.pack("!H", len(p) // 4 - 1) + p[4:]
        return p


class FirEntry(Packet):
    """One FIR entry (RFC 5104): SSRC, command sequence number, reserved."""
    name = "FIR"
    fields_desc = [XIntField("ssrc", 0), ByteField("seq", 0), X3BytesField("reserved", 0)]

    def extract_padding(self, s):
        return b"", s


class Remb(Packet):
    """Receiver estimated maximum bit rate: exponent and mantissa, SSRCs."""
    name = "REMB"
    fields_desc = [StrFixedLenField("id", b"REMB", 4),
                   FieldLenField("num", None, fmt="B", count_of="ssrcs"),
                   BitField("exp", 0, 6), BitField("mantissa", 0, 18),
                   FieldListField("ssrcs", [], XIntField("", 0), count_from=lambda p: p.num)]


class ShowItem(Packet):
    """One show/hide item: a 5-bit key, the value's octet count less one,
    the value big-endian."""
    name = "ShowItem"
    fields_desc = [BitField("key", 0, 5),
                   BitField("size", None, 3),
                   StrLenField("value", b"", length_from=lambda p: p.size + 1)]

    def post_build(self, p, pay):
        if self.size is None:
            p = bytes([(p[0] & 0xF8) | (len(self.value) - 1)]) + p[1:]
        return p + pay

    def extract_padding(self, s):
        return b"", s


class Show(Packet):
    """The service's show/hide feedback: 'Qz', subtype 3, a sequence
    number, then the items."""
    name = "Show"
    fields_desc = [StrFixedLenField("id", b"Qz", 2), ShortField("subtype", 3),
                   ByteField("seq", 0), PacketListField("items", [], ShowItem)]


def item(key, value):
    n = 1
    while n < 8 and value >> (8 * n):
        n += 1
    return ShowItem(key=key, value=value.to_bytes(n, "big"))


def remb(bitrate, ssrcs):
    exp = 0
    while bitrate >> exp > 0x3FFFF:
        exp += 1
    return Remb(exp=exp, mantissa=bitrate >> exp, ssrcs=ssrcs)


def main():
    fd, port, media, unknown, bye = (int(a, 0) for a in sys.argv[1:6])
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM, fileno=fd)
    me = 0x5EED
    packets = [
        Psfb(fmt=15, sender=me, media=0) / remb(1100000, [media]),
        Psfb(fmt=4, sender=me, media=0) / FirEntry(ssrc=unknown, seq=1),
        Psfb(fmt=4, sender=me, media=0) / FirEntry(ssrc=media, seq=2),
        Psfb(fmt=15, sender=me, media=media) / Show(seq=1, items=[item(1, 1), item(3, 640),
                                                               item(4, 360), item(5, 15)]),
        Psfb(fmt=15, sender=me, media=media) / Show(seq=2, items=[item(1, 0)]),
    ]
    for p in packets:
        sock.sendto(bytes(p), ("127.0.0.1", port))
        time.sleep(0.05)
    print("sent %d" % len(packets), file=results)
    sock.settimeout(0.5)
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        try:
            data = sock.recv(4096)
        except socket.timeout:
            continue
        # Multiplexed RTCP: packet types 200 to 206; a compound packet holds
        # several, each its own length.
        if len(data) < 8 or not 200 <= data[1] <= 206:
            continue
        at = 0
        while at + 4 <= len(data):
            length = (struct.unpack("!H", data[at + 2:at + 4])[0] + 1) * 4
            chunk = RTCP(data[at:at + length])
            if chunk.packet_type == 203:
                body = data[at + 4:at + length]
                for k in range(chunk.count):
                    ssrc = struct.unpack("!I", body[4 * k:4 * k + 4])[0]
                    print("bye %d" % ssrc, file=results)
                    if ssrc == bye:
                        print("done", file=results)
                        return 0
            at += length
    return 1


if __name__ == "__main__":
    sys.exit(main())
