// The Zelka protocol: the message format in which every signalling message
// is one XML document, read against the owner's schema. The SCIP plug-in
// and conference control each build one with their own message operations
// and hand it to their protocol stack.
//
// Framing. A datagram is one message; a tunnel hands in one message text
// per call; a transport that delivers whole messages (WebSocket) ends a
// message with the delivery whose final flag is set. On TCP and TLS every
// message is sent as one packet-stream frame (jexpacketstreamframer.h),
// and a received message may span several frames. A message is delivered
// when its root element closes.
//
// Bounds. A message is at most JEX_PACKETSTREAMFRAMER_MAX_PACKET_SIZE
// bytes in at most JEX_PACKETSTREAMFRAMER_MAX_FRAGMENTS frames, and nests
// at most JEX_XSDPARSER_MAX_FRAMES content frames deep. A malformed frame
// header breaks the stream for good: it is logged once and the connection
// is closed. An XML error inside a message skips the rest of that message
// only.
//
// Threads. A stream is used by the socket-loop thread of its connection;
// its Send also by senders, serialised by the remote entity's lock (framing
// a message touches no state of the stream). The protocol record is
// read-only after construction.
#ifndef JEX_PROTOCOLSTACK_JEXZELKAPROTOCOL_H
#define JEX_PROTOCOLSTACK_JEXZELKAPROTOCOL_H

#include "jex/protocolstack/jexprotocolstack.h"
#include "jex/protocolstack/jexremoteentity.h"
#include "jex/transport/jexpacketstreamframer.h"
#include "jex/xml/jexxsdparser.h"

struct JexZelkaProtocol;

// The owner's message operations.
struct JexZelkaProtocolMessageOps {
  // 0: the envelope around a batch of messages to a peer.
  bool (*buildEnvelope)(JexZelkaProtocol* protocol, const JexString* localUri,
                        const JexString* remoteUri, JexString* prefix, JexString* suffix);
  // 1: the root particle of the message schema.
  const JexXsdParticle* const* (*getSchema)(JexZelkaProtocol* protocol);
  // 2: a whole message text (length 0: NUL-terminated) read into a message,
  // or null.
  void* (*parsePacket)(JexZelkaProtocol* protocol, const char* bytes, JexSizeT length,
                       JexProtocolStack* stack);
  // 3: the sender's URI carried in the message, or null.
  const char* (*getSourceUri)(JexZelkaProtocol* protocol, void* message);
  // 4: the owner handles a message from a remote entity; it copies what it
  // keeps.
  void (*processMessage)(JexZelkaProtocol* protocol, JexRemoteEntity* remote, void* message);
  // 5: frees a message made by parsePacket.
  void (*freeMessage)(JexZelkaProtocol* protocol, void* message);
};

struct JexZelkaProtocol {
  JexStackProtocol* table;
  const JexZelkaProtocolMessageOps* ops;  // not owned
  JexAllocator* allocator;                // streams come from it
};

// A stream of one stack connection.
struct JexZelkaProtocolStream {
  JexStackStream* table;
  JexPacketStreamFramer framer;  // partial-delivery mode
  JexXsdParser parser;
  bool discarding;     // a parse error happened in the message now arriving
  bool broken;         // the framing broke; every later byte is dropped
  JexString received;  // the message now arriving, while RECEIVED logging is on
  JexStackConnection* connection;
  JexZelkaProtocol* protocol;
  JexAllocator* allocator;
};

// Fills the protocol; cannot fail.
JexZelkaProtocol* JexZelkaProtocolConstruct(JexZelkaProtocol* protocol,
                                            const JexZelkaProtocolMessageOps* ops,
                                            JexAllocator* allocator);
// The stack's view of the protocol.
inline JexStackProtocol** JexZelkaProtocolGetStackProtocol(JexZelkaProtocol* protocol) {
  return &protocol->table;
}

// The operations of JexStackProtocol, called by the stack.
void JexZelkaProtocolProcessPacket(JexStackProtocol** protocol, const char* bytes, JexSizeT length,
                                   JexProtocolStack* stack, JexTransportPlugIn** transport,
                                   const JexTransportAddress* address, void* tunnelContext);
JexStackStream** JexZelkaProtocolCreateStream(JexStackProtocol** protocol,
                                              JexStackConnection* connection,
                                              JexRemoteEntity* remote);
bool JexZelkaProtocolBuildEnvelope(JexStackProtocol** protocol, const JexString* localUri,
                                   const JexString* remoteUri, JexString* prefix,
                                   JexString* suffix);

// The operations of JexStackStream, called through a stack connection.
void JexZelkaProtocolStreamDestruct(JexStackStream** stream);
void JexZelkaProtocolStreamProcessData(JexStackStream** stream, JexTransportPlugIn** transport,
                                       bool final, const uint8_t* bytes, JexSizeT length);
bool JexZelkaProtocolStreamSend(JexStackStream** stream, JexTransportConnection socket,
                                JexTransportPlugIn** transport, const char* text, JexSizeT length);
// One run of message bytes; complete ends the message.
void JexZelkaProtocolStreamParseFramed(const uint8_t* bytes, JexSizeT length, bool complete,
                                       JexZelkaProtocolStream* stream);
// The parser's document callback: a message's root element closed.
void JexZelkaProtocolStreamProcessMessage(JexXsdParser* parser, void* message, void* stream);

#endif
