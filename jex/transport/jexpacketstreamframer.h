// The packet stream framer: packets of the system's own protocols over a
// stream, each sent as one or more fragments behind an 8-byte header
// {'J', 'X', 0x00, type (0 last fragment, 1 more follow), payload length
// (32-bit big-endian)}.
//
// Bounds. A packet carries at most JEX_PACKETSTREAMFRAMER_MAX_PACKET_SIZE
// payload bytes in at most JEX_PACKETSTREAMFRAMER_MAX_FRAGMENTS fragments.
// A peer that declares more fails the parse (logged) instead of making the
// framer buffer it; frame refuses larger packets too. A failed parse leaves
// the framer unusable until it is reset. See jexstreamframer.h for the
// threading and callback rules.
#ifndef JEX_TRANSPORT_JEXPACKETSTREAMFRAMER_H
#define JEX_TRANSPORT_JEXPACKETSTREAMFRAMER_H

#include "jex/os/jexallocator.h"
#include "jex/transport/jexstreamframer.h"
#include "jex/utils/jexstring.h"

#define JEX_PACKETSTREAMFRAMER_HEADER_SIZE 8
// The largest signalling document or proxied datagram, with room to spare.
#define JEX_PACKETSTREAMFRAMER_MAX_PACKET_SIZE (16u * 1024u * 1024u)
#define JEX_PACKETSTREAMFRAMER_MAX_FRAGMENTS 1024u

struct JexPacketStreamFramer {
  JexStreamFramer framer;
  JexString input;        // received bytes not yet consumed
  uint64_t remaining;     // partial mode: payload left in the current fragment
  bool* destroyed;        // the running parse's flag, set by destruct and reset
  bool final;             // partial mode: the current fragment ends its packet
  bool inPacket;          // partial mode: a piece of the current packet was delivered
  uint32_t fragments;     // partial mode: fragments of the current packet so far
  uint64_t packetLength;  // partial mode: payload of the current packet so far
};

// completeOnly: deliver whole packets, contiguous (fragments joined in
// place); otherwise deliver every piece as it arrives. Never fails (the
// buffer is allocated on first use); returns the framer.
JexPacketStreamFramer* JexPacketStreamFramerConstruct(JexPacketStreamFramer* framer,
                                                      bool completeOnly, JexAllocator* allocator);
void JexPacketStreamFramerDestruct(JexPacketStreamFramer* framer);
void JexPacketStreamFramerReset(JexStreamFramer* record, void* framer);
// Sends the buffers as one fragment: type 0 when final, else 1. False when
// the payload exceeds the bound, a long gather list cannot be allocated, or
// the send function fails.
bool JexPacketStreamFramerFrame(JexStreamFramer* record, void* framer,
                                const JexSocketBuffer* buffers, JexSizeT count, bool final,
                                JexStreamFramerSendFunc send, void* sendData);

#endif
