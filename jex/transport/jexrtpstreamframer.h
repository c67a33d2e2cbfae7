// The RTP stream framer: RTP and RTCP packets over TCP (RFC 4571), each
// behind its length as a 16-bit big-endian number, so the largest packet is
// 65535 bytes (JEX_RTPSTREAMFRAMER_MAX_PACKET_SIZE) and the framer never
// buffers more than one packet and its prefix. A length of 0 carries no
// packet and is skipped.
//
// Frame with send-now false only accumulates the buffers (at most one
// packet's worth); send-now true sends the accumulated bytes and the new
// buffers as one packet. See jexstreamframer.h for the threading and
// callback rules.
#ifndef JEX_TRANSPORT_JEXRTPSTREAMFRAMER_H
#define JEX_TRANSPORT_JEXRTPSTREAMFRAMER_H

#include "jex/os/jexallocator.h"
#include "jex/transport/jexstreamframer.h"
#include "jex/utils/jexstring.h"

#define JEX_RTPSTREAMFRAMER_MAX_PACKET_SIZE 65535u

struct JexRtpStreamFramer {
  JexStreamFramer framer;
  JexString output;        // bytes of frame calls that did not send yet
  JexString input;         // received bytes not yet consumed
  uint32_t pendingLength;  // length of the packet being received; 0 = none
  bool* destroyed;         // the running parse's flag, set by destruct and reset
};

// Never fails (buffers are allocated on first use); returns the framer.
JexRtpStreamFramer* JexRtpStreamFramerConstruct(JexRtpStreamFramer* framer, bool completeOnly,
                                                JexAllocator* allocator);
void JexRtpStreamFramerDestruct(JexRtpStreamFramer* framer);
void JexRtpStreamFramerReset(JexStreamFramer* record, void* framer);
// sendNow false: keeps the buffers (false, with everything kept emptied,
// when they cannot be kept or would pass 65535 bytes). sendNow true: sends
// the kept bytes and the buffers as one packet; false (nothing sent) above
// 65535 bytes. The kept bytes are emptied after every send-now call.
bool JexRtpStreamFramerFrame(JexStreamFramer* record, void* framer, const JexSocketBuffer* buffers,
                             JexSizeT count, bool sendNow, JexStreamFramerSendFunc send,
                             void* sendData);

#endif
