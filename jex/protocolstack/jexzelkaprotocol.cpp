/*
 * Turns received bytes into messages for the owner's operations, and message text into what the
 * transport sends. A datagram goes whole through parsePacket to processMessage. Stream data
 * reaches JexZelkaProtocolStreamParseFramed directly or through the framer, and the parser calls
 * JexZelkaProtocolStreamProcessMessage from inside the parse, so a message is handled before the
 * call that delivered its last bytes returns. Parser state, log text and the discarding flag carry
 * over between the runs of one message and are cleared at its end.
 */
#include "jex/protocolstack/jexzelkaprotocol.h"

#include <stdint.h>
#include <string.h>

namespace {

JexStackProtocol g_protocolTable = {
    .processPacket = &JexZelkaProtocolProcessPacket,
    .createStream = &JexZelkaProtocolCreateStream,
    .buildEnvelope = &JexZelkaProtocolBuildEnvelope,
};
JexStackStream g_streamTable = {.destruct = &JexZelkaProtocolStreamDestruct,
                                .processData = &JexZelkaProtocolStreamProcessData,
                                .send = &JexZelkaProtocolStreamSend};

// The table pointer is the first member, so its address is also the record's address; moving it
// would break this cast and the one in Stream_.
JexZelkaProtocol* Protocol_(JexStackProtocol** p) { return reinterpret_cast<JexZelkaProtocol*>(p); }
JexZelkaProtocolStream* Stream_(JexStackStream** s) {
  return reinterpret_cast<JexZelkaProtocolStream*>(s);
}

// Hands one run of bytes to the tokenizer: the window first, then "more
// needed" at the end of an unfinished run or the end of input at the end of
// a message.
struct RunSource_ {
  // Must stay first: ReadRun_ gets this member's address and casts it back to the whole record.
  JexXmlCharSource source;
  bool complete;
};

int ReadRun_(JexXmlCharSource* source, char* byte) {
  RunSource_* run = reinterpret_cast<RunSource_*>(source);
  // A null cursor counts as an empty run, so an empty delivery can still end a message.
  if (run->source.cursor != nullptr && run->source.cursor < run->source.end) {
    *byte = *run->source.cursor++;
    return JEX_XMLCHARSOURCE_OK;
  }
  return run->complete ? JEX_XMLCHARSOURCE_END : 1;
}

void OnFramed_(JexStreamFramer*, const uint8_t* data, JexSizeT length, bool complete, uint32_t,
               void* stream) {
  JexZelkaProtocolStreamParseFramed(data, length, complete,
                                    static_cast<JexZelkaProtocolStream*>(stream));
}

bool SendFrame_(JexStreamFramer*, const JexSocketBuffer* buffers, JexSizeT count, void* socket) {
  JexTransportConnection c = static_cast<JexTransportConnection>(socket);
  return (*c)->sendMsg != nullptr && (*c)->sendMsg(c, buffers, count);
}

// A null transport, or one without the query, is treated as a byte stream, so its data goes
// through the framer.
bool WholeMessages_(JexTransportPlugIn** transport) {
  return transport != nullptr && (*transport)->isMessageOriented != nullptr &&
         (*transport)->isMessageOriented(transport);
}

}  // namespace

JexZelkaProtocol* JexZelkaProtocolConstruct(JexZelkaProtocol* protocol,
                                            const JexZelkaProtocolMessageOps* ops,
                                            JexAllocator* allocator) {
  protocol->table = &g_protocolTable;
  protocol->ops = ops;
  protocol->allocator = allocator;
  return protocol;
}

void JexZelkaProtocolProcessPacket(JexStackProtocol** p, const char* bytes, JexSizeT length,
                                   JexProtocolStack* stack, JexTransportPlugIn** transport,
                                   const JexTransportAddress* address, void* tunnelContext) {
  JexZelkaProtocol* protocol = Protocol_(p);
  void* message = protocol->ops->parsePacket(protocol, bytes, length, stack);
  if (message == nullptr) {
    JEX_LOG_ERROR(JexProtocolStackGetLogCategory(), "Could not parse received message.");
    return;
  }
  // From here every path reaches freeMessage. A message without a sender URI skips the lookup and
  // is freed unhandled, as is one for which no remote entity is returned.
  const char* uri = protocol->ops->getSourceUri(protocol, message);
  JexRemoteEntity* remote = uri == nullptr ? nullptr
                                           : JexProtocolStackGetRemote(stack, uri, true, transport,
                                                                       address, tunnelContext);
  if (remote != nullptr) {
    protocol->ops->processMessage(protocol, remote, message);
    JexRemoteEntityRelease(remote);
  }
  protocol->ops->freeMessage(protocol, message);
}

JexStackStream** JexZelkaProtocolCreateStream(JexStackProtocol** p, JexStackConnection* connection,
                                              JexRemoteEntity*) {
  JexZelkaProtocol* protocol = Protocol_(p);
  JexAllocator* a = protocol->allocator;
  JexZelkaProtocolStream* s =
      static_cast<JexZelkaProtocolStream*>(JexAllocatorAllocate(a, sizeof(JexZelkaProtocolStream)));
  if (s == nullptr) return nullptr;
  s->table = &g_streamTable;
  JexPacketStreamFramerConstruct(&s->framer, false, a);
  if (JexXsdParserConstruct(&s->parser, protocol->ops->getSchema(protocol), 0, a) == nullptr)
    goto undoFramer;
  JexXsdParserSetNonStrict(&s->parser, 1);
  JexXsdParserSetUserData(&s->parser, s);
  JexXsdParserSetRootHandler(&s->parser, &JexZelkaProtocolStreamProcessMessage);
  if (JexStringConstructDefault(&s->received, a) == nullptr) goto undoParser;
  s->discarding = false;
  s->broken = false;
  s->connection = connection;
  s->protocol = protocol;
  s->allocator = a;
  return &s->table;
// The labels fall through in reverse order of construction, so each failure undoes just what was
// already built; a part added above needs its own label here.
undoParser:
  JexXsdParserDestruct(&s->parser);
undoFramer:
  JexPacketStreamFramerDestruct(&s->framer);
  JexAllocatorDeallocate(a, s, sizeof *s);
  return nullptr;
}

bool JexZelkaProtocolBuildEnvelope(JexStackProtocol** p, const JexString* localUri,
                                   const JexString* remoteUri, JexString* prefix,
                                   JexString* suffix) {
  JexZelkaProtocol* protocol = Protocol_(p);
  return protocol->ops->buildEnvelope(protocol, localUri, remoteUri, prefix, suffix);
}

void JexZelkaProtocolStreamDestruct(JexStackStream** stream) {
  JexZelkaProtocolStream* s = Stream_(stream);
  JexStringDestruct(&s->received);
  JexXsdParserDestruct(&s->parser);
  JexPacketStreamFramerDestruct(&s->framer);
  JexAllocatorDeallocate(s->allocator, s, sizeof *s);
}

void JexZelkaProtocolStreamProcessData(JexStackStream** stream, JexTransportPlugIn** transport,
                                       bool final, const uint8_t* bytes, JexSizeT length) {
  JexZelkaProtocolStream* s = Stream_(stream);
  if (s->broken) return;
  // Each delivery is plain message text here, so it bypasses the framer and the final flag alone
  // marks the message's end.
  if (WholeMessages_(transport)) {
    JexZelkaProtocolStreamParseFramed(bytes, length, final, s);
    return;
  }
  if (!JexStreamFramerParse(&s->framer.framer, bytes, length, nullptr, &OnFramed_, s)) {
    // The framer cannot find the next frame again: the stream is useless,
    // so the connection is closed rather than left open and deaf.
    JEX_LOG_ERROR(JexProtocolStackGetLogCategory(), "Framing error. Protocol stream is hosed");
    JEX_LOG_ERROR(JexProtocolStackGetLogCategory(), "Closing the connection after a framing error");
    // Set before the close, so data handed in during or after it is dropped at the top of this
    // function.
    s->broken = true;
    JexStackConnectionClose(s->connection);
  }
}

void JexZelkaProtocolStreamParseFramed(const uint8_t* bytes, JexSizeT length, bool complete,
                                       JexZelkaProtocolStream* s) {
  // Collected before parsing, because the root handler runs inside the parse and logs this text.
  if (JexLogIsEnabled(JEX_LOGLEVEL_RECEIVED, JexProtocolStackGetLogCategory()))
    JexStringAppendCStrLen(&s->received, reinterpret_cast<const char*>(bytes), length);
  bool failed = s->discarding;
  // After a parse error the remaining runs of the message are skipped without another log line: if
  // the first of three frames fails, the second and third are not parsed, and the next message is
  // read normally.
  if (!s->discarding) {
    RunSource_ run;
    run.source.read = &ReadRun_;
    run.source.cursor = reinterpret_cast<const char*>(bytes);
    run.source.end = reinterpret_cast<const char*>(bytes) + length;
    run.complete = complete;
    if (!JexXsdParserParseSource(&s->parser, &run.source) ||
        s->parser.state == JEX_XSDPARSER_STATE_FAILED) {
      s->discarding = true;
      failed = true;
      JEX_LOG_ERROR(JexProtocolStackGetLogCategory(),
                    "Could not parse received message. Line %u, Column %u. %s",
                    (unsigned)s->parser.tokenizer.line, (unsigned)s->parser.tokenizer.column,
                    JexXmlParserGetErrorText(&s->parser.tokenizer));
    }
  }
  if (complete) {
    s->discarding = false;
    (void)failed;
    // Every message is a document of its own: the next one starts clean.
    JexXsdParserReset(&s->parser);
    JexStringAssignCStr(&s->received, "");
  }
}

void JexZelkaProtocolStreamProcessMessage(JexXsdParser*, void* message, void* stream) {
  JexZelkaProtocolStream* s = static_cast<JexZelkaProtocolStream*>(stream);
  JexZelkaProtocol* protocol = s->protocol;
  const char* uri = protocol->ops->getSourceUri(protocol, message);
  JexRemoteEntity* remote =
      JexProtocolStackAttachConnection(s->connection->stack, uri, s->connection);
  // Logged even when no remote entity was found, then cleared so that the same text is not logged
  // twice.
  if (!JexStringIsEmpty(&s->received)) {
    JexProtocolStackLogMessage(JEX_LOGLEVEL_RECEIVED, "", JexStringGetCStr(&s->received),
                               JexStringGetLength(&s->received));
    JexStringAssignCStr(&s->received, "");
  }
  if (remote == nullptr) return;
  // The receiving connection is set just for the owner's handling; an early return added before it
  // is cleared would leave it set and leak the reference. The message is not freed here, since
  // freeMessage is for messages made by parsePacket.
  JexRemoteEntitySetReceivingConnection_(s->connection);
  protocol->ops->processMessage(protocol, remote, message);
  JexRemoteEntitySetReceivingConnection_(nullptr);
  JexRemoteEntityRelease(remote);
}

bool JexZelkaProtocolStreamSend(JexStackStream** stream, JexTransportConnection socket,
                                JexTransportPlugIn** transport, const char* text, JexSizeT length) {
  JexZelkaProtocolStream* s = Stream_(stream);
  // The transport keeps message boundaries itself, so the text goes out unframed and the length
  // check below does not apply.
  if (WholeMessages_(transport))
    return (*socket)->send != nullptr && (*socket)->send(socket, text, length);
  // A length of 4294967295 passes this check and 4294967296 is refused, before anything is framed
  // or sent.
  if ((uint64_t)length > UINT32_MAX) {
    JEX_LOG_ERROR(JexProtocolStackGetLogCategory(), "Message of %zu bytes is too long to send",
                  (size_t)length);
    return false;
  }
  JexSocketBuffer buffer = {text, length};
  return JexStreamFramerFrame(&s->framer.framer, &buffer, 1, true, &SendFrame_, socket);
}
