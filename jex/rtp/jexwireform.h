// JexWireForm: the form of the datagrams an RTP session's packets leave
// in, and the bytes each datagram carries beyond the RTP packet itself.
//
// The rates a sender works in (the estimate, the pacer's budget, a probe's
// size) are rates on the wire: every packet also takes its IP header (20
// bytes on IPv4, 40 on IPv6), its UDP header (8), a TURN channel header (4)
// when the path goes through a relay, and the SRTP authentication tag (10
// bytes with an 80-bit HMAC-SHA1 tag, 4 with a 32-bit one, 16 with AES-GCM,
// and the MKI where one is sent). The RTP session keeps its form current
// (address family and relay from the path media takes, the SRTP trailer
// from what its crypto session actually appends); the functions here turn
// a form and a packet's RTP parts into bytes. No lock, no allocation.
#ifndef JEX_RTP_JEXWIREFORM_H
#define JEX_RTP_JEXWIREFORM_H

#include "jex/os/jextypes.h"

#define JEX_WIRE_IPV4_HEADER 20
#define JEX_WIRE_IPV6_HEADER 40
#define JEX_WIRE_UDP_HEADER 8
#define JEX_WIRE_TURN_CHANNEL_HEADER 4
// The trailer of the suite sessions use unless told otherwise
// (AES_CM_128_HMAC_SHA1_80), taken before the first protected packet.
#define JEX_WIRE_SRTP_DEFAULT_TRAILER 10
// A trailer above this is no SRTP suite's: such a measurement is ignored.
#define JEX_WIRE_SRTP_MOST_TRAILER 64

struct JexWireForm {
  bool ipv6;             // the path's IP version is 6
  bool relayed;          // through a TURN server, in a channel
  uint32_t srtpTrailer;  // bytes SRTP appends to each RTP packet; 0 unprotected
};

extern "C" {

// IP, UDP, the channel header and the SRTP trailer: what a datagram of the
// form carries beyond the RTP packet.
uint32_t JexWireFormDatagramOverhead(const JexWireForm* form);
// IP, UDP and the channel header: what an RTCP datagram of the form carries
// beyond the (S)RTCP packet.
uint32_t JexWireFormTransportOverhead(const JexWireForm* form);
// The RTP header extension of a packet whose one-byte elements take
// elementBytes: 0 without elements, else the 4-byte block header and the
// elements padded to whole 32-bit words.
uint32_t JexWireFormExtensionBlock(JexSizeT elementBytes);
// The bytes on the wire of one RTP packet of the form: its fixed header and
// CSRCs, the extension block of its elements, payload, padding and the
// datagram's overhead.
uint64_t JexWireFormPacketSize(const JexWireForm* form, JexSizeT csrcCount, JexSizeT elementBytes,
                               JexSizeT payloadLength, JexSizeT paddingCount);

}  // extern "C"

#endif  // JEX_RTP_JEXWIREFORM_H
