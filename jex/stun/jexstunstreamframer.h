// The STUN stream framer: cuts a byte stream (TCP, TLS) into whole STUN
// messages by the 16-bit length of each header; sending adds nothing.
//
// Model. A framer belongs to one connection of the STUN endpoint and is
// used by that connection's socket-timer loop thread (see
// jexstreamframer.h). Parse delivers every whole message to the unit
// callback (complete, no packet info); the bytes are valid only during the
// call, and the callback may destruct or reset the framer, which ends the
// parse at once. A first byte above 63 at a message start is no STUN: parse
// fails (logged) and the owner closes the connection.
//
// Bounds. A message is at most 20 + 65535 bytes, so the buffer holds at
// most one message plus the bytes of the last read.
#ifndef JEX_STUN_JEXSTUNSTREAMFRAMER_H
#define JEX_STUN_JEXSTUNSTREAMFRAMER_H

#include "jex/os/jexallocator.h"
#include "jex/transport/jexstreamframer.h"
#include "jex/utils/jexstring.h"

struct JexStunStreamFramer {
  JexStreamFramer framer;  // user data is this record
  JexString buffer;        // bytes not yet delivered
  JexSizeT pendingSize;    // 20 + length of the message whose header was seen; 0 for none
  bool* destroyed;         // the running parse's flag; null outside a parse
};

// Null (nothing to destruct) when a step fails.
JexStunStreamFramer* JexStunStreamFramerConstruct(JexStunStreamFramer* framer,
                                                  JexAllocator* allocator);
void JexStunStreamFramerDestruct(JexStunStreamFramer* framer);

#endif
