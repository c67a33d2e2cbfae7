// The TURN stream framer: cuts a stream to a TURN server into whole STUN
// and ChannelData messages, drops ChannelData padding on receipt and adds
// it on sending; once a relay data connection is bound it passes every
// byte through as peer data.
//
// Model. A framer belongs to one connection (an allocation's server
// connection or a relay data connection) and is used by one thread at a
// time: the connection's socket-timer loop parses, the sender frames (see
// jexstreamframer.h). The unit callback gets whole messages (complete, no
// packet info), valid only during the call; it may set passThrough, which
// takes effect for the rest of the same read, or destruct or reset the
// framer, which ends the parse at once. A first byte of 0x80 or more at a
// message start is neither STUN nor ChannelData: parse fails (logged).
//
// Bounds. A STUN message is at most 20 + 65535 bytes and a ChannelData
// message 4 + 65535 bytes plus 3 padding bytes, so the buffer holds at most
// one message plus the bytes of the last read.
#ifndef JEX_TURN_JEXTURNSTREAMFRAMER_H
#define JEX_TURN_JEXTURNSTREAMFRAMER_H

#include "jex/os/jexallocator.h"
#include "jex/transport/jexstreamframer.h"
#include "jex/utils/jexstring.h"

struct JexTurnStreamFramer {
  JexStreamFramer framer;  // user data is this record
  JexString buffer;        // bytes not yet delivered
  JexSizeT pendingSize;    // size of the message whose header was seen, without padding; 0 for none
  JexSizeT outgoingCount;  // ChannelData bytes framed so far; 1 inside a STUN message; 0 between
  bool pad;                // the pending message is ChannelData
  bool outgoingChannelData;  // the outgoing message is ChannelData
  bool passThrough;          // every byte is peer data (bound relay data connection)
  bool* destroyed;           // the running parse's flag; null outside a parse
};

// Null (nothing to destruct) when a step fails.
JexTurnStreamFramer* JexTurnStreamFramerConstruct(JexTurnStreamFramer* framer,
                                                  JexAllocator* allocator);
void JexTurnStreamFramerDestruct(JexTurnStreamFramer* framer);

#endif
