/*
 * Runs XMPP streams over the signalling stack's connections. Received bytes go through
 * JexXmppProtocolStreamProcessData to the stream parser, which calls back with headers, elements
 * and skipped stanzas. Iqs go to the connection's remote entity as requests or responses, and the
 * rest goes to that entity's owner through its table of callbacks. An initiating stream leaves
 * negotiation to the owner, while an accepting one answers by itself. Once a stream is marked
 * closed, further bytes are ignored. Log text passes through redaction in both directions.
 */
#include "jex/xmpp/plugin/jexxmppprotocol.h"

#include <stdio.h>
#include <string.h>

#include "jex/os/jexlog.h"
#include "jex/os/jexrandom.h"
#include "jex/signaling/jexsignaling.h"
#include "jex/utils/jexbase64.h"
#include "jex/xml/jexxmltokenizer.h"
#include "jex/xmpp/plugin/jexxmpplogredaction.h"
#include "jex/xmpp/plugin/jexxmppframing_gen.h"
#include "jex/xmpp/plugin/jexxmppsignalingstack.h"
#include "jex/xmpp/plugin/jexxmppstanzaerror_gen.h"
#include "jex/xmpp/plugin/jexxmppstreamerrors_gen.h"

namespace {

const char kStreamsNs[] = "http://etherx.jabber.org/streams";
const char kTlsNs[] = "urn:ietf:params:xml:ns:xmpp-tls";
const char kSaslNs[] = "urn:ietf:params:xml:ns:xmpp-sasl";
const char kFramingNs[] = "urn:ietf:params:xml:ns:xmpp-framing";
const char kSmNs[] = "urn:xmpp:sm:3";

// Fills the processPacket slot, so a message arriving outside a stream is logged and dropped.
void ProtocolNothing_(JexStackProtocol**, const char*, JexSizeT, JexProtocolStack*,
                      JexTransportPlugIn**, const JexTransportAddress*, void*) {
  JEX_LOG_WARNING(JexSignalingGetLogCategory(),
                  "XMPP is not carried in datagrams or tunnels: message dropped");
}

bool NoEnvelope_(JexStackProtocol**, const JexString*, const JexString*, JexString* prefix,
                 JexString* suffix) {
  // Stanzas stand in the stream without a wrapper. Both strings are cleared so that nothing the
  // caller left in them is sent.
  JexStringClear(prefix);
  JexStringClear(suffix);
  return true;
}

// Stanzas the stack sends are logged with the stream log's masking.
void RedactForStack_(JexStackProtocol**, const char* text, JexSizeT length, JexString* output) {
  // A fresh state for each call treats the text as whole, and the count of consumed bytes is not
  // needed.
  JexXmppLogRedaction redaction;
  JexXmppLogRedactionReset(&redaction);
  JexStringClear(output);
  JexXmppLogRedactionRead(&redaction, text, length, output);
}

// The way in for the stack: createStream makes a stream, whose own table below then receives the
// data, the sends and the destruction.
JexStackProtocol g_protocolTable = {.processPacket = &ProtocolNothing_,
                                    .createStream = &JexXmppProtocolCreate,
                                    .buildEnvelope = &NoEnvelope_,
                                    .redact = &RedactForStack_};
JexStackStream g_streamTable = {.destruct = &JexXmppProtocolDestroy,
                                .processData = &JexXmppProtocolStreamProcessData,
                                .send = &JexXmppProtocolStreamSend};

JexXmppProtocolStream* Stream_(JexStackStream** s) {
  // JexXmppProtocolCreate hands out the address of the table field, so this cast holds only while
  // table is the first member of the stream. The request, response and protocol casts depend on
  // the same layout.
  return reinterpret_cast<JexXmppProtocolStream*>(s);
}

// -- The request and response wrappers ----------------------------------------

// A component stream's iqs are in jabber:component:accept.
bool SerializeIq_(const JexSharedPtr* iq, bool component, JexString* output) {
  // The flag must match the stream the iq goes out on, because the two writers differ in the
  // namespace they use.
  return component ? JexXmppIqWriteComponent(iq, 0, output) : JexXmppIqWriteClient(iq, 0, output);
}
bool RequestSerialize_(JexStackMessage** m, JexString* output) {
  const JexXmppRequest* r = reinterpret_cast<JexXmppRequest*>(m);
  return SerializeIq_(r->iq, r->component, output);
}
// Numbers a request this side sends (a received one is never sent).
void RequestSetId_(JexStackMessage** m, uint32_t id, JexTransaction*) {
  // The largest 32-bit number, 4294967295, needs 10 digits and a terminator.
  char text[16];
  snprintf(text, sizeof text, "%u", id);
  // The request holds the iq as const, yet the number is written through that pointer, so the
  // caller's iq carries the new id afterwards.
  JexXmppIqSetIdCStr((JexSharedPtr*)reinterpret_cast<JexXmppRequest*>(m)->iq, text);
}
// Gives the local sequence number and not the iq's id, which on a received request is the peer's
// own text and need not be a number.
uint32_t RequestGetId_(JexStackMessage** m) { return reinterpret_cast<JexXmppRequest*>(m)->sequence; }
bool ResponseSerialize_(JexStackMessage** m, JexString* output) {
  const JexXmppResponse* r = reinterpret_cast<JexXmppResponse*>(m);
  return SerializeIq_(r->iq, r->component, output);
}
// A response keeps the id already in its iq, since the peer matches it to its request by that id.
void ResponseSetId_(JexStackMessage**, uint32_t, JexTransaction*) {}
uint32_t ResponseGetId_(JexStackMessage** m) {
  // Parsed from the id text on each call; 0 when the text is no 32-bit decimal number.
  return JexXmppIqGetTransactionId(reinterpret_cast<JexXmppResponse*>(m)->iq);
}
JexStackMessage g_requestTable = {.serialize = &RequestSerialize_,
                                  .setTransactionId = &RequestSetId_,
                                  .getTransactionId = &RequestGetId_};
JexStackMessage g_responseTable = {.serialize = &ResponseSerialize_,
                                   .setTransactionId = &ResponseSetId_,
                                   .getTransactionId = &ResponseGetId_};

// -- Owner lookup and the receive log ----------------------------------------

// The connection's remote entity with a reference, or null.
JexRemoteEntity* Remote_(JexXmppProtocolStream* s) {
  // Whoever calls this must release the reference, as the header, element and dropped-stanza
  // callbacks do at their ends.
  return JexProtocolStackAttachConnection(s->connection->stack, nullptr, s->connection);
}

const JexXmppProtocolOwnerOps* Ops_(JexRemoteEntity* r, void** owner) {
  // The owner data must be a JexXmppProtocolOwner or null. The owner is written even when there is
  // none, so callers can pass it on without testing it, as long as they test the ops before
  // calling.
  JexXmppProtocolOwner* o = r != nullptr ? (JexXmppProtocolOwner*)r->ownerData : nullptr;
  *owner = o;
  return o != nullptr ? o->ops : nullptr;
}

// Logs stream text at SENT or RECEIVED with its secrets masked (see
// jexxmpplogredaction.h); gives the bytes consumed, short of an unfinished
// tag at the end.
JexSizeT LogText_(JexLogLevel level, JexXmppLogRedaction* redaction, const char* text,
                  JexSizeT length) {
  JexString redacted;
  JexStringConstructDefault(&redacted, JexAllocatorGetDefault());
  const JexSizeT consumed = JexXmppLogRedactionRead(redaction, text, length, &redacted);
  // Nothing is logged when the redaction gives no text, for instance while only part of a tag has
  // arrived.
  if (JexStringGetLength(&redacted) > 0)
    JEX_LOG(level, JexSignalingGetLogCategory(), "%s", JexStringGetCStr(&redacted));
  JexStringDestruct(&redacted);
  return consumed;
}

// Received text is logged up to the end of what has been read; an
// unfinished tag waits for the next piece (or is dropped when it grows past
// any stanza's size rather than logged unread).
void FlushReceiveLog_(JexXmppProtocolStream* s) {
  static const JexSizeT kHeldAtMost = 64 * 1024;
  const JexSizeT length = JexStringGetLength(&s->receiveLog);
  if (length == 0) return;
  // With the level off, the held text and the redaction state go together, since the state
  // describes text that came before and would not fit what is logged later.
  if (!JexLogIsEnabled(JEX_LOGLEVEL_RECEIVED, JexSignalingGetLogCategory())) {
    JexStringClear(&s->receiveLog);
    JexXmppLogRedactionReset(&s->receiveRedaction);
    return;
  }
  // The redaction state is kept from one flush to the next, unlike on the sending side, where each
  // text starts afresh.
  const JexSizeT consumed = LogText_(JEX_LOGLEVEL_RECEIVED, &s->receiveRedaction,
                                     JexStringGetCStr(&s->receiveLog), length);
  if (consumed == 0 || length - consumed > kHeldAtMost)
    JexStringClear(&s->receiveLog);
  else
    JexStringErase(&s->receiveLog, 0, consumed);
}

bool Is_(const char* name, const char* ns, const char* wantName, const char* wantNs) {
  // A null namespace matches nothing; the name must not be null.
  return strcmp(name, wantName) == 0 && ns != nullptr && strcmp(ns, wantNs) == 0;
}

bool IsStanzaNs_(const char* ns) {
  // Either stanza namespace is accepted on any stream, whether or not it belongs to a component.
  return ns != nullptr &&
         (strcmp(ns, "jabber:client") == 0 || strcmp(ns, "jabber:component:accept") == 0);
}

void SendText_(JexXmppProtocolStream* s, const JexString* text) {
  if (JexLogIsEnabled(JEX_LOGLEVEL_SENT, JexSignalingGetLogCategory())) {
    // Each sent text is whole: a tag left unfinished is not logged.
    JexXmppLogRedaction redaction;
    JexXmppLogRedactionReset(&redaction);
    LogText_(JEX_LOGLEVEL_SENT, &redaction, JexStringGetCStr(text), JexStringGetLength(text));
  }
  // A failed send is only logged. Callers get no result, so they must not take the text as
  // delivered.
  if (!JexStackConnectionSend(s->connection, JexStringGetCStr(text), JexStringGetLength(text)))
    JEX_LOG_WARNING(JexSignalingGetLogCategory(), "Could not send on the XMPP connection");
}

// Sends the text as it stands, with no escaping, which suits fixed answers such as those of
// RefuseOnAccepting_.
void SendCStr_(JexXmppProtocolStream* s, const char* text) {
  JexString t;
  JexStringWrapCStrLen(&t, text, strlen(text), s->allocator);
  SendText_(s, &t);
}

// -- Accepting side --------------------------------------------------------------

// A version text: major number and, after a full stop, minor; a text that
// does not begin with a digit reads as 9.0 (higher than anything spoken).
void ReadVersion_(const JexString* v, uint32_t* major, uint32_t* minor) {
  // "1.0" gives 1 and 0, "1" gives 1 and 0, "0.9" gives 0 and 9, and an empty text gives 9 and 0.
  const char* p = JexStringGetCStr(v);
  *major = 9;
  *minor = 0;
  if (*p < '0' || *p > '9') return;
  *major = 0;
  // The bound stops the loop before the number can overflow: the last step starts from at most
  // 99999, so the result is at most 999999.
  for (; *p >= '0' && *p <= '9' && *major < 100000; ++p) *major = *major * 10 + (uint32_t)(*p - '0');
  // For "1" this reads the terminator, which is no full stop, and the minor number stays 0.
  if (*p++ != '.') return;
  for (; *p >= '0' && *p <= '9' && *minor < 100000; ++p) *minor = *minor * 10 + (uint32_t)(*p - '0');
}

bool AppendAttribute_(JexString* out, const char* name, const JexString* value) {
  // An absent value leaves the whole attribute out and counts as success. Other values are
  // escaped, because the peer's own addresses are echoed inside the quotes.
  if (JexStringGetLength(value) == 0) return true;
  return JexStringAppendFormatted(out, " %s=\"", name) && JexXmlStringAppendEscaped(out, value) &&
         JexStringAppendChar(out, '"');
}

// Answers a peer's stream header or "open" with ours and the features.
void Answer_(JexXmppProtocolStream* s, const JexXmppStreamHeader* h, bool framed) {
  // 18 bytes are a multiple of three, so they encode to exactly 24 characters with no padding.
  uint8_t random[18];
  char id[JEX_BASE64_ENCODED_SIZE(sizeof random)];
  // Without random bytes there is no stream id to give, so the connection is closed unanswered.
  if (!JexRandomGetBytes(random, sizeof random)) {
    JEX_LOG_ERROR(JexSignalingGetLogCategory(), "Could not draw a stream id");
    JexStackConnectionClose(s->connection);
    return;
  }
  JexBase64Encode(random, sizeof random, id, false);
  // A peer that gives no "from" is attached under the new stream id, so that its entity still has
  // a name.
  const char* uri = JexStringGetLength(&h->from) != 0 ? JexStringGetCStr(&h->from) : id;
  // The accepted peer's entity lives as long as this stream: the stream
  // keeps the reference and gives it back when the connection goes.
  JexRemoteEntity* r = JexProtocolStackAttachConnection(s->connection->stack, uri, s->connection);
  // Only the first header's reference is kept. On a later header accepted is already set, so the
  // reference stays in r and is released at the end.
  if (r != nullptr && s->accepted == nullptr) {
    s->accepted = r;
    r = nullptr;
  }
  JexString out, idText;
  JexStringConstructDefault(&out, s->allocator);
  JexStringWrapCStrLen(&idText, id, strlen(id), s->allocator);
  // Both openings are left without their closing bracket, so that the attributes can follow. It is
  // added further down: the framed element ends at once, while the TCP stream tag stays open for
  // the stanzas.
  bool ok = framed ? JexStringAppendCStr(&out, "<open xmlns=\"urn:ietf:params:xml:ns:xmpp-framing\"")
                   : JexStringAppendCStr(&out,
                                         "<?xml version=\"1.0\"?><stream:stream "
                                         "xmlns=\"jabber:client\" "
                                         "xmlns:stream=\"http://etherx.jabber.org/streams\"");
  // The addresses are swapped: the peer's "to" is this side's "from".
  ok = ok && AppendAttribute_(&out, "from", &h->to) && AppendAttribute_(&out, "to", &h->from) &&
       AppendAttribute_(&out, "id", &idText);
  // A version is given only to a peer that sent one.
  if (ok && JexStringGetLength(&h->version) != 0) {
    uint32_t major, minor;
    ReadVersion_(&h->version, &major, &minor);
    // The answer is capped at 1.0: "1.5", "2.0" and an unreadable text all become 1.0, while "0.9"
    // stays 0.9. The comma keeps both assignments under the condition.
    if (major > 1 || (major == 1 && minor > 0)) major = 1, minor = 0;
    ok = JexStringAppendFormatted(&out, " version=\"%u.%u\"", major, minor) != nullptr;
  }
  ok = ok && JexStringAppendCStr(&out, framed ? "/>" : ">") &&
       JexStringAppendCStr(&out,
                           "<stream:features xmlns:stream=\"http://etherx.jabber.org/streams\">"
                           "<mechanisms xmlns=\"urn:ietf:params:xml:ns:xmpp-sasl\">"
                           "<mechanism>PLAIN</mechanism></mechanisms></stream:features>");
  if (ok) {
    SendText_(s, &out);
  } else {
    JEX_LOG_ERROR(JexSignalingGetLogCategory(), "Out of memory answering a stream header");
  }
  JexStringDestruct(&out);
  if (r != nullptr) JexRemoteEntityRelease(r);
}

// -- Element handlers -----------------------------------------------------------

// A TCP stream's start tag (or, with null, its end tag).
void JexXmppProtocolStreamProcessHeader(void* user, const JexXmppStreamHeader* h) {
  JexXmppProtocolStream* s = (JexXmppProtocolStream*)user;
  // Flushed before anything is handled, so that the log shows the received text ahead of the
  // answer to it.
  FlushReceiveLog_(s);
  // Only a start tag is answered. An end tag goes on below for both kinds of stream and is
  // reported to the owner with a null error.
  if (h != nullptr && !s->initiating) {
    Answer_(s, h, false);
    return;
  }
  JexRemoteEntity* r = Remote_(s);
  void* owner;
  const JexXmppProtocolOwnerOps* ops = Ops_(r, &owner);
  if (ops != nullptr) {
    if (h == nullptr) {
      if (ops->onStreamClosed) ops->onStreamClosed(owner, nullptr);
    } else if (ops->processStreamHeader) {
      ops->processStreamHeader(owner, h);
    }
  }
  if (r != nullptr) JexRemoteEntityRelease(r);
}

void HeaderFromOpen_(const JexSharedPtr* open, JexXmppStreamHeader* h, JexAllocator* a) {
  // All five strings are constructed before anything can be missing, so DestructHeader_ fits every
  // outcome, including an "open" without attributes.
  JexString* fields[] = {&h->id, &h->from, &h->to, &h->version, &h->ns};
  for (JexString* f : fields) JexStringConstructDefault(f, a);
  const JexXmppFramingOpenElement* e = (const JexXmppFramingOpenElement*)open->object;
  const JexXmppFramingOpenAttrs* attrs =
      e != nullptr ? (const JexXmppFramingOpenAttrs*)e->attributes.object : nullptr;
  if (attrs != nullptr) {
    JexStringAssign(&h->id, &attrs->id);
    JexStringAssign(&h->from, &attrs->from);
    JexStringAssign(&h->to, &attrs->to);
    JexStringAssign(&h->version, &attrs->version);
  }
  // The namespace is not read from the element; the framing one is filled in for every "open".
  JexStringAssignCStr(&h->ns, kFramingNs);
}

void DestructHeader_(JexXmppStreamHeader* h) {
  JexString* fields[] = {&h->id, &h->from, &h->to, &h->version, &h->ns};
  for (JexString* f : fields) JexStringDestruct(f);
}

void LogStanzaError_(const char* format, const JexSharedPtr* error, const char* jid) {
  // No error means nothing to log, so callers can pass a lookup's result directly. The format
  // needs two string places, the description first; callers without an address pass an empty text
  // for the second.
  if (error == nullptr) return;
  JEX_LOG_ERROR(JexSignalingGetLogCategory(), format, JexXmppStanzaErrorDescribe(error), jid);
}

// The first error child of a stanza (its items of record type Record,
// the error of kind errorKind), or null.
template <typename Element, typename Record>
const JexSharedPtr* StanzaError_(const JexSharedPtr* stanza, uint32_t errorKind) {
  const Element* e = (const Element*)stanza->object;
  if (e == nullptr) return nullptr;
  // The pointer returned lies inside the stanza's own item, so it is good only while the stanza is
  // held and unchanged.
  for (const JexSharedPtr* p = e->items.begin; p != e->items.end; ++p) {
    const Record* item = (const Record*)p->object;
    if (item != nullptr && item->kind == errorKind) return &item->error;
  }
  return nullptr;
}

const JexSharedPtr* IqError_(const JexSharedPtr* iq) {
  return StanzaError_<JexXmppIqElement, JexXmppIqPayloadRecord>(iq, JEX_XMPPIQPAYLOAD_ERROR);
}
const JexSharedPtr* MessageError_(const JexSharedPtr* m) {
  return StanzaError_<JexXmppMessageElement, JexXmppMessageItemRecord>(m,
                                                                       JEX_XMPPMESSAGEITEM_ERROR);
}
const JexSharedPtr* PresenceError_(const JexSharedPtr* p) {
  return StanzaError_<JexXmppPresenceElement, JexXmppPresenceChildRecord>(
      p, JEX_XMPPPRESENCECHILD_ERROR);
}

void JexXmppProtocolStreamProcessIq(JexXmppProtocolStream* s, JexRemoteEntity* r,
                                    const JexSharedPtr* iq) {
  // Logged before the entity is looked at, so an error is seen even when there is nobody to hand
  // the iq to.
  LogStanzaError_("Request failed: %s%s", IqError_(iq), "");
  if (r == nullptr) return;
  const JexXmppIqElement* e = (const JexXmppIqElement*)iq->object;
  const JexXmppIqAttrs* attrs = e != nullptr ? (const JexXmppIqAttrs*)e->attributes.object : nullptr;
  // Without attributes there is no type to tell a request from a response, so the iq is dropped.
  if (attrs == nullptr) return;
  // Marks the connection being read while the entity handles the iq. Both early returns come
  // before this line, so the mark is always cleared again below.
  JexRemoteEntitySetReceivingConnection_(s->connection);
  if (attrs->type == JEX_XMPPIQATTRSTYPE_Error || attrs->type == JEX_XMPPIQATTRSTYPE_Result) {
    // The wrapper lives on the stack and only points at the iq, so it must not be kept after the
    // call.
    JexXmppResponse response;
    JexXmppResponseConstruct(&response, iq);
    JexRemoteEntityProcessResponse(r, &response.table);
  } else {
    // The count belongs to the protocol, which all its streams share, hence the atomic step. It
    // starts at 0, so the first request gets 1; a nextRequest callback replaces the count
    // altogether.
    JexXmppProtocol* p = s->protocol;
    const uint32_t sequence =
        p->nextRequest != nullptr ? p->nextRequest(p->context)
                                  : __atomic_add_fetch(&p->requestCount, 1u, __ATOMIC_RELAXED);
    JexXmppRequest request;
    JexXmppRequestConstruct(&request, iq, sequence);
    JexRemoteEntityProcessRequest(r, &request.table);
  }
  JexRemoteEntitySetReceivingConnection_(nullptr);
}

void JexXmppProtocolStreamProcessMessage(JexRemoteEntity*, const JexXmppProtocolOwnerOps* ops,
                                         void* owner, const JexSharedPtr* message) {
  // An error message is logged and still handed on, so the owner sees it too.
  LogStanzaError_("Message failed: %s%s", MessageError_(message), "");
  if (ops && ops->processMessage) ops->processMessage(owner, message);
}

void JexXmppProtocolStreamProcessPresence(JexRemoteEntity* r, const JexXmppProtocolOwnerOps* ops,
                                          void* owner, const JexSharedPtr* presence) {
  // A presence may arrive with no entity attached, which the log shows as "N/A".
  LogStanzaError_("Presence message failed: %s (%s)", PresenceError_(presence),
                  r != nullptr ? JexRemoteEntityGetUri(r) : "N/A");
  if (ops && ops->processPresence) ops->processPresence(owner, presence);
}

// The stream's end: its end tag or the framing "close".
void JexXmppProtocolStreamProcessEnd(const JexXmppProtocolOwnerOps* ops, void* owner) {
  // The null error tells the owner of an orderly end; JexXmppProtocolStreamProcessError passes the
  // error through the same callback.
  if (ops && ops->onStreamClosed) ops->onStreamClosed(owner, nullptr);
}

void JexXmppProtocolStreamProcessError(const JexXmppProtocolOwnerOps* ops, void* owner,
                                       const JexSharedPtr* error) {
  JEX_LOG_ERROR(JexSignalingGetLogCategory(), "XMPP stream error: %s",
                JexXmppStreamErrorDescribe(error));
  if (ops && ops->onStreamClosed) ops->onStreamClosed(owner, error);
}

// The framing "open": answered on an accepting stream, handed to the owner
// on an initiating one.
void JexXmppProtocolStreamProcessOpen(JexXmppProtocolStream* s, const JexXmppProtocolOwnerOps* ops,
                                      void* owner, const JexSharedPtr* open) {
  // The header exists only during this call, so an owner has to copy whatever it wants to keep.
  JexXmppStreamHeader h;
  HeaderFromOpen_(open, &h, s->allocator);
  if (!s->initiating) {
    Answer_(s, &h, true);
  } else if (ops && ops->processOpen) {
    ops->processOpen(owner, &h);
  }
  DestructHeader_(&h);
}

// Answers what an accepting stream cannot perform.
bool RefuseOnAccepting_(JexXmppProtocolStream* s, const char* name, const char* ns) {
  // Ends the stream as well as the connection. The true result tells OnElement_ that the element
  // is dealt with.
  if (Is_(name, ns, "starttls", kTlsNs)) {
    SendCStr_(s, "<failure xmlns=\"urn:ietf:params:xml:ns:xmpp-tls\"/></stream:stream>");
    JexStackConnectionClose(s->connection);
    return true;
  }
  // Here the connection stays open after the refusal.
  if (Is_(name, ns, "auth", kSaslNs)) {
    SendCStr_(s,
              "<failure xmlns=\"urn:ietf:params:xml:ns:xmpp-sasl\"><not-authorized/></failure>");
    return true;
  }
  return false;
}

// TLS proceed: the connection must become secure before the stream goes on.
bool UpgradeToTls_(JexXmppProtocolStream* s) {
  JexTransportConnection c = s->connection->socket;
  // A transport with no setSecure is treated like one whose upgrade fails, so the stream does not
  // go on unencrypted after proceed.
  if (c != nullptr && (*c)->setSecure != nullptr && (*c)->setSecure(c, true)) return true;
  JEX_LOG_ERROR(JexSignalingGetLogCategory(),
                "The connection cannot be secured after STARTTLS: it is closed");
  // Set ahead of the close, so that elements still to come from the same bytes are ignored.
  s->closed = true;
  JexStackConnectionClose(s->connection);
  return false;
}

void OnElement_(void* user, const char* name, const char* ns, const JexSharedPtr* element) {
  JexXmppProtocolStream* s = (JexXmppProtocolStream*)user;
  FlushReceiveLog_(s);
  // One piece of data can hold several elements, and an earlier one may have closed the stream.
  if (s->closed) return;
  if (!s->initiating && RefuseOnAccepting_(s, name, ns)) return;
  // Handled ahead of the entity lookup, because on an accepting stream it is Answer_ that attaches
  // the entity.
  if (!s->initiating && Is_(name, ns, "open", kFramingNs)) {
    JexXmppProtocolStreamProcessOpen(s, nullptr, nullptr, element);
    return;
  }
  // The reference is held until the last line, so the branches below must not return early.
  JexRemoteEntity* r = Remote_(s);
  void* owner;
  const JexXmppProtocolOwnerOps* ops = Ops_(r, &owner);
  const bool stanza = IsStanzaNs_(ns);
  // Counted before the stanza is handled, and on initiating streams only. OnDropped_ counts
  // skipped stanzas under the same conditions.
  if (stanza && ops && ops->stanzaReceived && s->initiating) ops->stanzaReceived(owner);
  if (stanza && strcmp(name, "iq") == 0) {
    // Iqs go to the entity's transaction handling; messages and presences go directly to the
    // owner.
    JexXmppProtocolStreamProcessIq(s, r, element);
  } else if (stanza && strcmp(name, "message") == 0) {
    JexXmppProtocolStreamProcessMessage(r, ops, owner, element);
  } else if (stanza && strcmp(name, "presence") == 0) {
    JexXmppProtocolStreamProcessPresence(r, ops, owner, element);
  } else if (Is_(name, ns, "close", kFramingNs)) {
    // The end and error branches stand above the accepting check, so both kinds of stream report
    // them.
    JexXmppProtocolStreamProcessEnd(ops, owner);
  } else if (Is_(name, ns, "error", kStreamsNs)) {
    JexXmppProtocolStreamProcessError(ops, owner, element);
  } else if (!s->initiating) {
    // An accepting stream reads nothing else.
  } else if (Is_(name, ns, "open", kFramingNs)) {
    JexXmppProtocolStreamProcessOpen(s, ops, owner, element);
  } else if (Is_(name, ns, "features", kStreamsNs)) {
    if (ops && ops->processFeatures) ops->processFeatures(owner, element);
  } else if (JexXmppStreamParserRestartsAfter(name, ns)) {
    // TLS's proceed or SASL's success: the stream starts again.
    JexXmppProtocolRestartStream(s);
    // The parser has already been restarted here, so that whatever the owner sends next is
    // answered into a fresh stream.
    if (Is_(name, ns, "proceed", kTlsNs)) {
      // The owner hears of the proceed only once the connection is secure; after a failed upgrade
      // the stream is closed instead.
      if (UpgradeToTls_(s) && ops && ops->processTlsProceed) ops->processTlsProceed(owner);
    } else if (ops && ops->processSaslSuccess) {
      ops->processSaslSuccess(owner, element);
    }
  } else if (Is_(name, ns, "failure", kTlsNs)) {
    if (ops && ops->processTlsFailure) ops->processTlsFailure(owner);
  } else if (Is_(name, ns, "challenge", kSaslNs)) {
    if (ops && ops->processSaslChallenge) ops->processSaslChallenge(owner, element);
  } else if (Is_(name, ns, "failure", kSaslNs)) {
    if (ops && ops->processSaslFailure) ops->processSaslFailure(owner, element);
  } else if (Is_(name, ns, "handshake", "jabber:component:accept")) {
    if (ops && ops->processHandshake) ops->processHandshake(owner);
  } else if (ns != nullptr && strcmp(ns, kSmNs) == 0) {
    // Every element of this namespace goes to one callback, which gets the name to tell them
    // apart.
    if (ops && ops->processStreamManagement) ops->processStreamManagement(owner, name, element);
  }
  if (r != nullptr) JexRemoteEntityRelease(r);
}

// A get or set iq the reader skipped because it does not read gets the
// error bad-request (a request is always answered); what else is skipped
// is only logged (and counted as read).
void AnswerDropped_(JexXmppProtocolStream* s, const JexXmppStreamDropped* d,
                    const JexXmppProtocolOwnerOps* ops, void* owner) {
  JEX_LOG_WARNING(JexSignalingGetLogCategory(),
                  "Request %s does not read: answered with bad-request", JexStringGetCStr(&d->id));
  // Decides which stanza namespace the reply is written in; with no owner it is a client's.
  const bool component = owner != nullptr && ((JexXmppProtocolOwner*)owner)->component;
  // The reader's texts end in a NUL.
  JexSharedPtr reply;
  // Nothing else has been built yet, so this return has nothing to free.
  if (JexXmppIqConstructCStr(&reply, JexStringGetCStr(&d->id), JEX_XMPPIQATTRSTYPE_Error,
                             s->allocator) == nullptr)
    return;
  bool ok = true;
  // The reply goes back the way the request came, with sender and receiver swapped. An address the
  // request lacked stays out of the reply.
  if (JexStringGetLength(&d->from) != 0) ok = JexXmppIqSetTo(&reply, &d->from) != nullptr;
  if (ok && JexStringGetLength(&d->to) != 0) ok = JexXmppIqSetFrom(&reply, &d->to) != nullptr;
  ok = ok && JexXmppIqSetError(&reply, JEX_XMPPSTANZAERRORCONDITION_BADREQUEST,
                               JEX_XMPPSTANZAERRORATTRSTYPE_Modify, s->allocator);
  JexString text;
  // Constructed even when an earlier step failed, so that the destruct below fits every path.
  JexStringConstructDefault(&text, s->allocator);
  ok = ok && SerializeIq_(&reply, component, &text);
  if (ok && ops && ops->sendStanza)
    ops->sendStanza(owner, &text);  // counted with the owner's stanzas
  else if (ok)
    SendText_(s, &text);
  else
    JEX_LOG_ERROR(JexSignalingGetLogCategory(), "Could not answer request %s",
                  JexStringGetCStr(&d->id));
  JexStringDestruct(&text);
  JexXmppIqDestruct(&reply);
}

void OnDropped_(void* user, const char* name, const JexXmppStreamDropped* d) {
  JexXmppProtocolStream* s = (JexXmppProtocolStream*)user;
  FlushReceiveLog_(s);
  // Elements read after the stream closed are neither counted nor answered.
  if (s->closed) return;
  JexRemoteEntity* r = Remote_(s);
  void* owner;
  const JexXmppProtocolOwnerOps* ops = Ops_(r, &owner);
  // A stanza skipped is still one the server sent: stream management
  // counts it, or the server would send it again on a resumption.
  const bool stanza = strcmp(name, "iq") == 0 || strcmp(name, "message") == 0 ||
                      strcmp(name, "presence") == 0;
  if (stanza && s->initiating && ops && ops->stanzaReceived) ops->stanzaReceived(owner);
  // Only a get or set awaits a reply; answering a skipped result or error would be answering an
  // answer.
  if (strcmp(name, "iq") == 0 &&
      (JexStringEqualCStr(&d->type, "get") || JexStringEqualCStr(&d->type, "set")))
    AnswerDropped_(s, d, ops, owner);
  if (r != nullptr) JexRemoteEntityRelease(r);
}

}  // namespace

JexXmppProtocol* JexXmppProtocolPlugInInit(JexXmppProtocol* protocol,
                                           JexXmppProtocolNextRequestFunc nextRequest,
                                           void* context, JexAllocator* allocator) {
  // Streams keep a pointer to this record and take their memory from its allocator, so both must
  // outlive them. A null nextRequest selects the protocol's own count.
  protocol->table = &g_protocolTable;
  protocol->nextRequest = nextRequest;
  protocol->context = context;
  protocol->requestCount = 0;
  protocol->allocator = allocator;
  return protocol;
}

JexStackStream** JexXmppProtocolCreate(JexStackProtocol** p, JexStackConnection* connection,
                                       JexRemoteEntity* remote) {
  JexXmppProtocol* protocol = reinterpret_cast<JexXmppProtocol*>(p);
  JexAllocator* a = protocol->allocator;
  JexXmppProtocolStream* s =
      (JexXmppProtocolStream*)JexAllocatorAllocate(a, sizeof(JexXmppProtocolStream));
  if (s == nullptr) return nullptr;
  // A given remote means this side opened the connection; with none the stream is an accepting
  // one.
  if (JexXmppProtocolConstruct(s, connection, remote != nullptr, protocol, a) != nullptr)
    return &s->table;
  JEX_LOG_ERROR(JexSignalingGetLogCategory(), "Out of memory for an XMPP stream");
  // Construction undoes its own steps on failure, so only the bare memory is left to free.
  JexAllocatorDeallocate(a, s, sizeof *s);
  return nullptr;
}

JexXmppProtocolStream* JexXmppProtocolConstruct(JexXmppProtocolStream* s,
                                                JexStackConnection* connection, bool initiating,
                                                JexXmppProtocol* protocol, JexAllocator* a) {
  s->table = &g_streamTable;
  s->connection = connection;
  s->protocol = protocol;
  s->initiating = initiating;
  s->closed = false;
  s->accepted = nullptr;
  s->allocator = a;
  // The stream passes itself as the callbacks' user pointer, so it must not move in memory while
  // the reader exists.
  if (JexXmppStreamParserConstruct(&s->reader, &OnElement_, s, a) == nullptr) goto undoStream;
  JexXmppStreamParserSetHeaderCallback(&s->reader, &JexXmppProtocolStreamProcessHeader);
  JexXmppStreamParserSetDroppedCallback(&s->reader, &OnDropped_);
  if (JexStringConstructDefault(&s->receiveLog, a) == nullptr) goto undoReader;
  JexXmppLogRedactionReset(&s->receiveRedaction);
  return s;
// The labels undo the steps in reverse order; a reader that failed to construct is not destructed.
undoReader:
  JexXmppStreamParserDestruct(&s->reader);
undoStream:
  return nullptr;
}

void JexXmppProtocolDestroy(JexStackStream** stream) {
  JexXmppProtocolStream* s = Stream_(stream);
  JexStackConnection* c = s->connection;
  // The owner is told of the loss only if the connection was still attached to an entity.
  if (c->state == JEX_STACKCONNECTIONSTATE_Attached && c->remote != nullptr) {
    JexRemoteEntity* r = c->remote;  // the stack holds it while its connection goes
    void* owner;
    const JexXmppProtocolOwnerOps* ops = Ops_(r, &owner);
    if (ops && ops->onConnectionLost) ops->onConnectionLost(owner);
  }
  // Released after the owner's callback, as the entity used above may be this very one.
  if (s->accepted != nullptr) JexProtocolStackReleaseRemote(c->stack, s->accepted);
  JexStringDestruct(&s->receiveLog);
  JexXmppStreamParserDestruct(&s->reader);
  JexAllocatorDeallocate(s->allocator, s, sizeof *s);
}

void JexXmppProtocolStreamProcessData(JexStackStream** stream, JexTransportPlugIn**, bool,
                                      const uint8_t* bytes, JexSizeT length) {
  JexXmppProtocolStream* s = Stream_(stream);
  if (s->closed) return;
  // Stored before parsing, because the parser's callbacks flush this log while the bytes are being
  // read.
  if (JexLogIsEnabled(JEX_LOGLEVEL_RECEIVED, JexSignalingGetLogCategory()))
    JexStringAppendCStrLen(&s->receiveLog, (const char*)bytes, length);
  if (JexXmppStreamParserFeed(&s->reader, (const char*)bytes, length)) return;
  // The position is read from the tokenizer only if the reader says it is built; otherwise line
  // and column are logged as 0.
  const JexXmlParser* t = &s->reader.parser.tokenizer;
  const char* condition = JexXmppStreamParserGetError(&s->reader);
  JEX_LOG_ERROR(JexSignalingGetLogCategory(),
                "Could not parse received message. Line %u, Column %u. %s",
                s->reader.built ? (unsigned)t->line : 0u,
                s->reader.built ? (unsigned)t->column : 0u, condition != nullptr ? condition : "");
  // Marked closed before the error is sent, so that no later data reaches the failed parser.
  s->closed = true;
  JexString text;
  JexStringConstructDefault(&text, s->allocator);
  // The condition becomes the name of the inner element, with "not-well-formed" when the parser
  // gives none.
  if (JexStringAppendFormatted(&text,
                               "<stream:error xmlns:stream=\"http://etherx.jabber.org/streams\">"
                               "<%s xmlns=\"urn:ietf:params:xml:ns:xmpp-streams\"/>"
                               "</stream:error>",
                               condition != nullptr ? condition : "not-well-formed")) {
    SendText_(s, &text);
  }
  JexStringDestruct(&text);
  JexStackConnectionClose(s->connection);
}

bool JexXmppProtocolStreamSend(JexStackStream**, JexTransportConnection socket,
                               JexTransportPlugIn**, const char* text, JexSizeT length) {
  // The text goes to the socket unchanged, and a transport without a send function counts as a
  // failure.
  return (*socket)->send != nullptr && (*socket)->send(socket, text, length);
}

void JexXmppProtocolRestartStream(JexXmppProtocolStream* stream) {
  // Only the parser starts over; the connection, the receive log and its redaction state carry on.
  JexXmppStreamParserRestart(&stream->reader);
}

JexXmppRequest* JexXmppRequestConstruct(JexXmppRequest* r, const JexSharedPtr* iq,
                                        uint32_t sequence) {
  r->table = &g_requestTable;
  // Just the pointer is stored, so the caller's iq handle must outlive the request.
  r->iq = iq;
  r->sequence = sequence;
  // Starts as a client request; for a component stream the flag has to be set before the request
  // is serialized.
  r->component = false;
  return r;
}

JexXmppResponse* JexXmppResponseConstruct(JexXmppResponse* r, const JexSharedPtr* iq) {
  r->table = &g_responseTable;
  r->iq = iq;
  // As with a request, the iq is borrowed and the flag starts as a client's.
  r->component = false;
  return r;
}

uint32_t JexXmppIqGetTransactionId(const JexSharedPtr* iq) {
  const JexXmppIqElement* e = iq != nullptr ? (const JexXmppIqElement*)iq->object : nullptr;
  const JexXmppIqAttrs* attrs = e != nullptr ? (const JexXmppIqAttrs*)e->attributes.object : nullptr;
  // Zero stands for "no usable number", and an id of "0" cannot be told from it.
  if (attrs == nullptr) return 0;
  const char* p = JexStringGetCStr(&attrs->id);
  if (*p == '\0') return 0;
  uint64_t value = 0;
  for (; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return 0;
    value = value * 10 + (uint64_t)(*p - '0');
    // Testing after each digit keeps the 64-bit sum far from overflow. "42" gives 42 and "007"
    // gives 7, while "12a" and "4294967296" give 0.
    if (value > UINT32_MAX) return 0;
  }
  return (uint32_t)value;
}

const char* JexXmppStanzaErrorDescribe(const JexSharedPtr* error) {
  const JexXmppStanzaErrorElement* e =
      error != nullptr ? (const JexXmppStanzaErrorElement*)error->object : nullptr;
  const JexXmppStanzaErrorContent* c =
      e != nullptr ? (const JexXmppStanzaErrorContent*)e->content.object : nullptr;
  if (c == nullptr) return "unknown error";
  const JexXmppTextLangElement* t = (const JexXmppTextLangElement*)c->text.object;
  const JexXmppTextLangContent* tc =
      t != nullptr ? (const JexXmppTextLangContent*)t->content.object : nullptr;
  // The sender's own text is preferred to the condition's name. It is returned in place, so it is
  // valid only while the error is held.
  if (tc != nullptr && JexStringGetLength(&tc->text) != 0) return JexStringGetCStr(&tc->text);
  const JexXmppStanzaErrorConditionRecord* k =
      (const JexXmppStanzaErrorConditionRecord*)c->condition.object;
  // With neither a text nor a condition the fixed wording is used, so the result is never a null
  // made here.
  return k != nullptr ? JexXmppStanzaErrorConditionGetName(k->kind) : "unknown error";
}

const char* JexXmppStreamErrorDescribe(const JexSharedPtr* error) {
  const JexXmppStreamsErrorElement* e =
      error != nullptr ? (const JexXmppStreamsErrorElement*)error->object : nullptr;
  const JexXmppStreamsErrorContent* c =
      e != nullptr ? (const JexXmppStreamsErrorContent*)e->content.object : nullptr;
  // Follows the same order as for stanzas: first the text, then the condition's name, then the
  // fixed wording.
  if (c == nullptr) return "unknown error";
  const JexXmppStreamErrorsTextElement* t = (const JexXmppStreamErrorsTextElement*)c->text.object;
  const JexXmppStreamErrorsTextContent* tc =
      t != nullptr ? (const JexXmppStreamErrorsTextContent*)t->content.object : nullptr;
  if (tc != nullptr && JexStringGetLength(&tc->text) != 0) return JexStringGetCStr(&tc->text);
  // The condition object is read here as the bare kind number, unlike a stanza error's, which is a
  // record with a kind field.
  const uint32_t* kind = (const uint32_t*)c->condition.object;
  return kind != nullptr ? JexXmppStreamErrorsConditionGetName(*kind) : "unknown error";
}
