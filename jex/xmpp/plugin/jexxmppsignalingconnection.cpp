/*
 * Runs one XMPP stream, as a client or as a component, from its opening to its end. The stack's
 * callbacks bring the server's answers, which carry the state from Idle through Negotiating to
 * Established, and CleanUp_ returns it to Idle, where a new connect is accepted. Outgoing text
 * passes through a few send helpers under sendLock, which also guards the stream management
 * counts; the state and its flags belong to stateLock, taken second when both are held. A lost
 * transport either starts a resumption the listener is not told of or leads to a report, made
 * after both locks are released. Timers supply the deadlines and pings and move some work off the
 * calling thread.
 */
#include "jex/xmpp/plugin/jexxmppsignalingconnection.h"

#include <stdio.h>
#include <string.h>

#include "jex/os/jexlog.h"
#include "jex/security/jexhash.h"
#include "jex/signaling/jexsignaling.h"
#include "jex/transport/jexsocket.h"
#include "jex/utils/jexbase64.h"
#include "jex/utils/jexhex.h"
#include "jex/xml/jexxmltokenizer.h"
#include "jex/xmpp/plugin/jexxmppdatetime.h"
#include "jex/xmpp/plugin/jexxmppjid.h"
#include "jex/xmpp/plugin/jexxmppphoto.h"
#include "jex/xmpp/plugin/jexxmppsasl_gen.h"
#include "jex/xmpp/plugin/jexxmppsm_gen.h"
#include "jex/xmpp/plugin/jexxmppstanza.h"
#include "jex/xmpp/plugin/jexxmppstream_gen.h"
#include "jex/xmpp/plugin/jexxmppstreamerrors_gen.h"

namespace {

const JexTime kSecond = JEX_TIME_NANOSECONDS_PER_SECOND;
// These values index the timers array, kDurations and kTimerCallbacks alike, so a new timer needs
// its entry at the same position in each table and a larger JEX_XMPPCONNECTION_TIMER_COUNT.
enum {
  kConnect = 0,
  kKeepAlive = 1,
  kPing = 2,
  kWatchdog = 3,
  kClose = 4,
  kResume = 5,
  kPath = 6,
  kLost = 7
};
// In the order of the enum: connect 60 s, keep-alive 300 s, ping 14 s, watchdog 60 s, close 10 s.
// The last three are 1 ms: they are not delays but a way to leave the current call stack and its
// locks before the work is done.
const JexTime kDurations[JEX_XMPPCONNECTION_TIMER_COUNT] = {
    60 * kSecond, 300 * kSecond, 14 * kSecond,   60 * kSecond,
    10 * kSecond, kSecond / 1000, kSecond / 1000, kSecond / 1000};
// The local address is checked this often while it is on no running
// interface, for at most a minute after a change.
const JexTime kPathInterval = kSecond / 5;
// The first check comes 1 ms after a change and the 300th is the last, so 299 gaps of 200 ms make
// about 59.8 s in all.
const uint32_t kMaxPathChecks = 300;
// How long a resumption may take, from the loss of the old connection to
// <resumed/>: a path that does not carry a new connection by then is
// reported lost (the server keeps the session for a minute or more).
const JexTime kResumeBound = 20 * kSecond;

// Asks the server how many stanzas it has handled. It is no stanza itself, so it goes out through
// SendCStr_ and is not counted.
const char kSmRequest[] = "<r xmlns=\"urn:xmpp:sm:3\"/>";

// Serves two kinds of caller: timers and transactions pass the connection itself, the protocol
// callbacks pass the owner record. Both give the same address only while protocolOwner stays the
// first member.
JexXmppSignalingConnection* Self_(void* c) { return static_cast<JexXmppSignalingConnection*>(c); }

bool SendOwnedResponse_(void* c, JexStackMessage** message, JexTransaction* transaction);
bool SendOwnedStanza_(void* c, const JexString* text);

// The stack drives the sign-in through this table: stream header or open, features, perhaps
// STARTTLS and a new stream, SASL and a new stream again. The bind's answer is not among these
// entries, as it reaches OnBindAnswer_ through its transaction.
const JexXmppProtocolOwnerOps kProtocolOps = {
    .processStreamHeader = &JexXmppSignalingConnectionProcessStreamHeader,
    .processOpen = &JexXmppSignalingConnectionProcessOpen,
    .processFeatures = &JexXmppSignalingConnectionProcessFeatures,
    .processTlsProceed = &JexXmppSignalingConnectionProcessTlsProceed,
    .processTlsFailure = &JexXmppSignalingConnectionProcessTlsFailure,
    .processSaslChallenge = &JexXmppSignalingConnectionProcessSaslChallenge,
    .processSaslSuccess = &JexXmppSignalingConnectionProcessSaslSuccess,
    .processSaslFailure = &JexXmppSignalingConnectionProcessSaslFailure,
    .processHandshake = &JexXmppSignalingConnectionProcessHandshake,
    .processMessage = &JexXmppSignalingConnectionProcessMessage,
    .processPresence = &JexXmppSignalingConnectionProcessPresence,
    .onStreamClosed = &JexXmppSignalingConnectionOnStreamClosed,
    .onConnectionLost = &JexXmppSignalingConnectionOnConnectionLost,
    .processIqRequest = &JexXmppSignalingConnectionProcessIqRequest,
    .stanzaReceived = &JexXmppSignalingConnectionStanzaReceived,
    .processStreamManagement = &JexXmppSignalingConnectionProcessStreamManagement,
    .sendResponse = &SendOwnedResponse_,
    .sendStanza = &SendOwnedStanza_};

// -- Sending -------------------------------------------------------------------

// Every write reaches the remote entity between these, under sendLock (the
// lock order's first), so that a loss the entity reports inside it is
// known to come from within a send.
void EnterSend_(JexXmppSignalingConnection* c) {
  // The lock has to be one its holder can enter again: a counted request enters it here and its
  // ack request enters it once more through SendCStr_.
  JexCriticalSectionEnter(&c->sendLock);
  // A count and not a flag, because sends nest: an iq followed by its ack request brings it to 2
  // and back to 1 before the outer send is over. With a flag, the inner LeaveSend_ would end the
  // outer send too early.
  ++c->sending;
}

void LeaveSend_(JexXmppSignalingConnection* c) {
  // Lowered while the lock is still held, so that a thread that gets the lock next sees 0 and does
  // not take its own loss report for one from inside a send.
  --c->sending;
  JexCriticalSectionLeave(&c->sendLock);
}

// Writes text as it is, without counting it. Stream-level text belongs here; a stanza sent this
// way would be missing from the stream management count, and the server's acks would no longer
// line up with what is kept.
bool SendText_(JexXmppSignalingConnection* c, const JexString* text) {
  EnterSend_(c);
  // Without a remote entity the result is false, and the enter and leave still pair up around it.
  const bool ok = c->remote != nullptr && JexRemoteEntitySendMessage(c->remote, text);
  LeaveSend_(c);
  return ok;
}

// For the fixed stream-level texts: ack requests, the closing element, the keep-alive space and
// the STARTTLS request. Like SendText_ it counts nothing.
bool SendCStr_(JexXmppSignalingConnection* c, const char* text) {
  JexString t;
  JexStringWrapCStrLen(&t, text, strlen(text), c->allocator);
  return SendText_(c, &t);
}

// Writes a stanza's text and counts it for stream management (sendLock
// held by the caller); an ack is asked for after it while none is out.
// During a resumption the stanza is only kept, to leave once the stream is
// resumed.
bool WriteStanzaLocked_(JexXmppSignalingConnection* c, const JexString* text) {
  // The old stream is gone and the new one not yet resumed, so the text is only recorded and true
  // is returned. Whether an ack is wanted is ignored here, as there is no stream to ask on;
  // Resumed_ writes the text later.
  if (c->resuming) {
    JexXmppStreamManagementOnSent(&c->sm, JexStringGetCStr(text), JexStringGetLength(text));
    return true;
  }
  // Counted only after the write succeeded: a stanza that did not go out must not raise the count
  // that the server's acks are compared with.
  if (!SendText_(c, text)) return false;
  if (JexXmppStreamManagementOnSent(&c->sm, JexStringGetCStr(text), JexStringGetLength(text)))
    SendCStr_(c, kSmRequest);
  return true;
}

// One hold of sendLock covers both the write and the count. If another thread could write between
// them, the kept texts would stand in another order than on the wire, and an ack would release the
// wrong ones.
bool WriteStanza_(JexXmppSignalingConnection* c, const JexString* text) {
  JexCriticalSectionEnter(&c->sendLock);
  const bool ok = WriteStanzaLocked_(c, text);
  JexCriticalSectionLeave(&c->sendLock);
  return ok;
}

// A stanza handed to the remote entity (an iq request or reply): its text
// is counted and kept as the entity writes it, which it does inside the
// send call, under sendLock.
struct CountedMessage_ {
  // Must stay first: the entity is handed the address of this member, and the functions below cast
  // it back to the whole record.
  JexStackMessage* table;
  JexStackMessage** inner;
  JexXmppSignalingConnection* connection;
  bool askAck;  // an ack is to be asked for once the send returns
};
bool CountedSerialize_(JexStackMessage** m, JexString* out) {
  CountedMessage_* q = reinterpret_cast<CountedMessage_*>(m);
  // The output may hold text already, and only what this call appends is the stanza. If it held 10
  // characters and the iq adds 50, the kept text starts at offset 10 and is 50 long.
  const JexSizeT at = JexStringGetLength(out);
  if (!(*q->inner)->serialize(q->inner, out)) return false;
  // The call stands on the left of the "or" so that it runs, and counts, at each serialisation;
  // the flag on the right keeps an earlier wish for an ack from being lost.
  q->askAck = JexXmppStreamManagementOnSent(&q->connection->sm, JexStringGetCStr(out) + at,
                                            JexStringGetLength(out) - at) ||
              q->askAck;
  return true;
}
// The number goes on to the wrapped message, so that the iq itself carries it. SendIq_ relies on
// this when it reads the id back from the iq after the send.
void CountedSetId_(JexStackMessage** m, uint32_t id, JexTransaction* t) {
  CountedMessage_* q = reinterpret_cast<CountedMessage_*>(m);
  (*q->inner)->setTransactionId(q->inner, id, t);
}
uint32_t CountedGetId_(JexStackMessage** m) {
  CountedMessage_* q = reinterpret_cast<CountedMessage_*>(m);
  return (*q->inner)->getTransactionId(q->inner);
}
JexStackMessage g_countedTable = {.serialize = &CountedSerialize_,
                                  .setTransactionId = &CountedSetId_,
                                  .getTransactionId = &CountedGetId_};

JexTransaction* SendCountedRequest_(JexXmppSignalingConnection* c, JexStackMessage** message,
                                    JexRemoteEntityCallback callback, void* data) {
  // The wrapper lives on the stack. That is enough because the entity serialises it during the
  // send call; nothing may keep its address beyond that.
  CountedMessage_ counted = {&g_countedTable, message, c, false};
  EnterSend_(c);
  JexTransaction* t = JexRemoteEntitySendRequest(c->remote, &counted.table, callback, data);
  // The ack request waits until the send has returned. Written from inside the serialisation, it
  // would get ahead of the iq it is meant to ask about.
  if (counted.askAck) SendCStr_(c, kSmRequest);
  LeaveSend_(c);
  return t;
}

bool SendCountedResponse_(JexXmppSignalingConnection* c, JexStackMessage** message,
                          JexTransaction* transaction) {
  // Replies are stanzas too and are counted in the same way as requests; leaving them out would
  // put the count behind the server's.
  CountedMessage_ counted = {&g_countedTable, message, c, false};
  EnterSend_(c);
  const bool ok = JexRemoteEntitySendResponse(c->remote, &counted.table, transaction);
  if (counted.askAck) SendCStr_(c, kSmRequest);
  LeaveSend_(c);
  return ok;
}

// The stack's answers to received requests and the stream's own answer
// to one it could not read, counted as the connection's stanzas. The
// owner data is the protocol owner record, the connection's first member.
bool SendOwnedResponse_(void* c, JexStackMessage** message, JexTransaction* transaction) {
  return SendCountedResponse_(Self_(c), message, transaction);
}
bool SendOwnedStanza_(void* c, const JexString* text) { return WriteStanza_(Self_(c), text); }

// An iq of the sign-in written as text; "%u" stands for its transaction id.
struct TextIq_ {
  JexStackMessage* table;
  // Borrowed from the caller, who destructs the string as soon as the send returns.
  const JexString* text;
  uint32_t id;
};
bool TextIqSerialize_(JexStackMessage** m, JexString* out) {
  TextIq_* q = reinterpret_cast<TextIq_*>(m);
  // Only the first marker is replaced. AppendIqStart_ writes it ahead of the variable parts, so a
  // "%u" inside a domain or resource further on is left as it stands.
  const JexSizeT at = JexStringFindCStr(q->text, "%u");
  if (at == JEX_SIZET_NPOS) return JexStringAppend(out, q->text) != nullptr;
  // The part before the marker, the number, then the part after its two characters: with id 7,
  // id="%u" becomes id="7".
  return JexStringAppendCStrLen(out, JexStringGetCStr(q->text), at) &&
         JexStringAppendFormatted(out, "%u", q->id) &&
         JexStringAppendCStr(out, JexStringGetCStr(q->text) + at + 2);
}
void TextIqSetId_(JexStackMessage** m, uint32_t id, JexTransaction*) {
  reinterpret_cast<TextIq_*>(m)->id = id;
}
uint32_t TextIqGetId_(JexStackMessage** m) { return reinterpret_cast<TextIq_*>(m)->id; }
JexStackMessage g_textIqTable = {.serialize = &TextIqSerialize_,
                                 .setTransactionId = &TextIqSetId_,
                                 .getTransactionId = &TextIqGetId_};

// Lets a hand-written iq take part in the transaction layer like a generated one: it gets its
// number from there, is counted for stream management, and its answer or timeout comes to the
// callback.
JexTransaction* SendTextIq_(JexXmppSignalingConnection* c, const JexString* text,
                            JexRemoteEntityCallback callback, void* data) {
  TextIq_ iq = {&g_textIqTable, text, 0};
  return SendCountedRequest_(c, &iq.table, callback, data);
}

// For a request whose outcome changes nothing here: the session request, which is sent without
// waiting for its answer.
void IgnoreAnswer_(JexTransaction*, void*, void*) {}

// The start of an iq written as text, its stanza namespace declared on the
// element: over the WebSocket framing each stanza is a document of its own
// and nothing else names it (on a TCP stream it repeats the header's, as
// the generated stanza writers do too).
bool AppendIqStart_(const JexXmppSignalingConnection* c, JexString* text, const char* type) {
  // Leaves the start tag open, so that the caller can add attributes before the ">": the ping adds
  // a "to", the bind closes it at once. The id marker is appended by the plain function, since the
  // formatting one would take "%u" for an argument.
  return JexStringAppendFormatted(text, "<iq xmlns=\"%s\" type=\"%s\" id=\"",
                                  c->component ? "jabber:component:accept" : "jabber:client",
                                  type) &&
         JexStringAppendCStr(text, "%u\"") != nullptr;
}

// The stream opening: the classic header, or the framing "open". A
// component's header names the component once, as its "to".
bool SendOpening_(JexXmppSignalingConnection* c, bool classic) {
  // Under framing, classic still selects the plain stream header; it is passed as true after
  // STARTTLS's proceed. Without framing both values give the header.
  JexString t;
  JexStringConstructDefault(&t, c->allocator);
  const JexString* user = &c->credentials.userName;
  // A component's domain was cut down to its parent when the connection was built, so its full
  // name has to come from the credentials.
  const JexString* to = c->component ? user : &c->domain;
  bool ok;
  if (c->framing && !classic) {
    ok = JexStringAppendCStr(&t, "<open xmlns=\"urn:ietf:params:xml:ns:xmpp-framing\"") != nullptr;
    // A sign-in without a user name has no address to give, so the "from" is left out. Names are
    // escaped, as a quote or "<" in them would break the element.
    if (ok && !c->component && JexStringGetLength(user) != 0)
      ok = JexStringAppendCStr(&t, " from=\"") && JexXmlStringAppendEscaped(&t, user) &&
           JexStringAppendChar(&t, '"');
  } else {
    // Only a start tag: the stream element stays open for the life of the stream and is ended by
    // the closing tag SendClose_ writes. The framing "open" above is a complete element instead.
    ok = JexStringAppendCStr(&t,
                             "<stream:stream xmlns:stream=\"http://etherx.jabber.org/streams\" "
                             "xmlns=\"") &&
         JexStringAppendCStr(&t, c->component ? "jabber:component:accept\"" : "jabber:client\"");
    if (ok && !c->component && JexStringGetLength(user) != 0)
      ok = JexStringAppendCStr(&t, " from=\"") && JexXmlStringAppendEscaped(&t, user) &&
           JexStringAppendChar(&t, '"');
  }
  // The closing quote of "to" is part of the literal after the name, which also decides between
  // "/>" for the framing element and ">" for the open header.
  ok = ok && JexStringAppendCStr(&t, " to=\"") && JexXmlStringAppendEscaped(&t, to) &&
       JexStringAppendCStr(&t,
                           c->framing && !classic ? "\" version=\"1.0\"/>" : "\" version=\"1.0\">");
  ok = ok && SendText_(c, &t);
  JexStringDestruct(&t);
  return ok;
}

void StartTimer_(JexXmppSignalingConnection* c, int which) {
  JexTimerStart(&c->timers[which], kDurations[which]);
}

// The timer starts before the text goes out, and the result of the send is not looked at: whether
// the write fails or the server stays silent, OnCloseTimer_ ends the connection after 10 s.
void SendClose_(JexXmppSignalingConnection* c) {
  StartTimer_(c, kClose);
  SendCStr_(c, c->framing ? "<close xmlns=\"urn:ietf:params:xml:ns:xmpp-framing\"/>"
                          : "</stream:stream>");
}

// -- The stream's path ------------------------------------------------------------

// The local and remote addresses of the stream's transport connection;
// false when there is none or its transport cannot tell.
bool StreamAddresses_(JexXmppSignalingConnection* c, JexSocketAddress* local,
                      JexSocketAddress* remote) {
  JexRemoteEntity* r = c->remote;
  if (r == nullptr) return false;
  // The transport's address operations construct the address they fill.
  JexTransportAddress l, p;
  // Each flag tells whether its address was constructed. The remote address is asked for only once
  // the local one is there, and the end of the function destructs exactly what was filled.
  bool gotLocal = false, gotRemote = false;
  // The entity's own lock is held while its connection is looked up and asked, as the outbound
  // connection may be replaced by another thread.
  JexCriticalSectionEnter(&r->lock);
  // Through a tunnel the socket does not give the stream's own path, so the addresses count as
  // unknown.
  JexStackConnection* sc = r->tunnel == nullptr ? r->outbound : nullptr;
  JexTransportConnection t = sc != nullptr ? sc->socket : nullptr;
  if (t != nullptr && (*t)->getLocalAddress != nullptr && (*t)->getRemoteAddress != nullptr) {
    gotLocal = (*t)->getLocalAddress(t, &l);
    gotRemote = gotLocal && (*t)->getRemoteAddress(t, &p);
  }
  JexCriticalSectionLeave(&r->lock);
  bool ok = gotLocal && gotRemote && (l.flags & JEX_TRANSPORTADDRESS_SOCKETADDRESS) != 0 &&
            (p.flags & JEX_TRANSPORTADDRESS_SOCKETADDRESS) != 0;
  if (ok) {
    *local = l.socketAddress;
    *remote = p.socketAddress;
    // A loopback or unspecified local address says nothing about a network interface coming or
    // going, so the path checks do not apply to it.
    ok = !JexSocketAddressIsUnspecified(local) && !JexSocketAddressIsLoopback(local);
  }
  if (gotRemote) JexTransportAddressDestruct(&p);
  if (gotLocal) JexTransportAddressDestruct(&l);
  return ok;
}

// Does no checking itself: it resets the count, which gives each change its own full run of
// checks, and starts the path timer, so that the work is done outside the interface manager's
// callback.
void OnInterfacesChanged_(JexNetworkInterfaceManagerClient*, const JexVector<JexNetworkInterface>*,
                          void* data) {
  JexXmppSignalingConnection* c = Self_(data);
  JexCriticalSectionEnter(&c->stateLock);
  const bool established = c->state == JEX_XMPPCONNECTIONSTATE_Established;
  c->pathChecks = 0;
  JexCriticalSectionLeave(&c->stateLock);
  if (established) StartTimer_(c, kPath);
}

void StartPathWatch_(JexXmppSignalingConnection* c) {
  // The client may not have been built. The connection then runs without path checks, and this and
  // StopPathWatch_ leave the client alone.
  if (!c->pathClientBuilt) return;
  JexCriticalSectionEnter(&c->stateLock);
  // The flag is claimed under the lock, so that of two callers only one starts the client. The
  // start itself is made outside it, because the callback takes the same lock.
  const bool start = !c->pathWatching;
  c->pathWatching = true;
  JexCriticalSectionLeave(&c->stateLock);
  if (start && !JexNetworkInterfaceManagerClientStart(&c->pathClient, &OnInterfacesChanged_, c)) {
    JexCriticalSectionEnter(&c->stateLock);
    // The claim is given back after a failed start, so that a later call can try again and
    // StopPathWatch_ does not stop a client that is not running.
    c->pathWatching = false;
    JexCriticalSectionLeave(&c->stateLock);
  }
}

void StopPathWatch_(JexXmppSignalingConnection* c) {
  JexCriticalSectionEnter(&c->stateLock);
  const bool stop = c->pathWatching;
  c->pathWatching = false;
  JexCriticalSectionLeave(&c->stateLock);
  // The client is stopped before the timer: a change reported in between could otherwise start the
  // path timer again after it was stopped.
  if (stop) JexNetworkInterfaceManagerClientStop(&c->pathClient);
  JexTimerStop(&c->timers[kPath]);
}

// The local address is still on a running interface.
bool AddressRunning_(JexXmppSignalingConnection* c, const JexSocketAddress* local) {
  JexSocketAddress host = *local;
  // The stream's address carries the port of its socket, while an address is looked for here only
  // as a host, so the port is taken out of the comparison.
  host.port = 0;
  return JexNetworkInterfaceManagerClientFindInterface(
      &c->pathClient,
      [](const JexNetworkInterface* i, void* context) {
        JexSocketAddress a = i->address;
        // The interface's scope id is overwritten with the one looked for, so that a difference in
        // scope alone does not make an address count as gone.
        a.scopeId = static_cast<const JexSocketAddress*>(context)->scopeId;
        return (i->up & JEX_NETWORKINTERFACE_UP) != 0 &&
               JexSocketAddressEqual(&a, static_cast<const JexSocketAddress*>(context));
      },
      &host);
}

// Has three outcomes: the address can no longer reach the server and the connection is dropped; it
// is on a running interface and the checks end until the next change; or neither, and the check is
// repeated after 200 ms.
void OnPathTimer_(JexTimer*, void* data) {
  JexXmppSignalingConnection* c = Self_(data);
  // The stream may have ended or gone into a resumption since the timer was started; there is then
  // no established path to judge.
  if (JexXmppSignalingConnectionGetState(c) != JEX_XMPPCONNECTIONSTATE_Established) return;
  JexSocketAddress local, remote;
  if (!StreamAddresses_(c, &local, &remote)) {
    JEX_LOG_DEBUG(JexSignalingGetLogCategory(),
                  "Interfaces changed; the stream's addresses are not known");
    return;
  }
  if (!JexSocketAddressStillReaches(&local, &remote)) {
    char text[64];
    JexSocketAddressHostToString(&local, text, sizeof text);
    JEX_LOG_INFO(JexSignalingGetLogCategory(),
                 "The stream's local address %s left the machine: its connection is dropped for "
                 "a new one",
                 text);
    JexRemoteEntityDropOutboundConnection(c->remote);
    return;
  }
  if (AddressRunning_(c, &local)) return;
  JexCriticalSectionEnter(&c->stateLock);
  // Counted under the lock because a new interface change sets the count back to 0 from another
  // thread.
  const bool again = ++c->pathChecks < kMaxPathChecks;
  JexCriticalSectionLeave(&c->stateLock);
  if (again) JexTimerStart(&c->timers[kPath], kPathInterval);
}

// -- Reports -------------------------------------------------------------------

void CleanUp_(JexXmppSignalingConnection* c) {
  // The order matters. The path watch stops first, as its callback starts a timer; then the timers
  // stop; the state turns Idle last. Were it Idle earlier, a new connect could start its timer and
  // have it stopped here.
  StopPathWatch_(c);
  JexXmppSignalingConnectionStopTimers(c);
  JexCriticalSectionEnter(&c->sendLock);
  // Drops the kept stanzas and the session's counts, so that nothing of this session is resumed or
  // sent again by the next one.
  JexXmppStreamManagementReset(&c->sm);
  JexCriticalSectionEnter(&c->stateLock);
  c->state = JEX_XMPPCONNECTIONSTATE_Idle;
  c->resuming = false;
  c->lostOnClose = false;
  JexCriticalSectionLeave(&c->stateLock);
  JexCriticalSectionLeave(&c->sendLock);
}

// The listener is read and the call entered in the gate under one hold of listenerLock. A thread
// that changes the listener therefore either comes first, and the new one is called, or finds this
// call registered and can wait for it.
void ReportConnect_(JexXmppSignalingConnection* c, int32_t code) {
  JexXmppCallFrame frame;
  JexCriticalSectionEnter(&c->listenerLock);
  JexXmppSignalingConnectionListener* const listener = c->listener;
  JexXmppCallGateBegin(&c->listenerCalls, &frame);
  JexCriticalSectionLeave(&c->listenerLock);
  // Called without listenerLock, so the listener may call back into the connection. While it runs
  // after a failed attempt the state is not yet Idle, so a connect from inside this call returns
  // 1.
  if (listener != nullptr && listener->ops->onConnectResult)
    listener->ops->onConnectResult(listener, c, code);
  JexXmppCallGateEnd(&c->listenerCalls, &c->listenerLock, &frame);
}

// Uses the same gate as ReportConnect_, so one wait in JexXmppSignalingConnectionSetListener
// covers both kinds of call.
void ReportDisconnect_(JexXmppSignalingConnection* c, int32_t reason) {
  JexXmppCallFrame frame;
  JexCriticalSectionEnter(&c->listenerLock);
  JexXmppSignalingConnectionListener* const listener = c->listener;
  JexXmppCallGateBegin(&c->listenerCalls, &frame);
  JexCriticalSectionLeave(&c->listenerLock);
  if (listener != nullptr && listener->ops->onDisconnected)
    listener->ops->onDisconnected(listener, c, reason);
  JexXmppCallGateEnd(&c->listenerCalls, &c->listenerLock, &frame);
}

// The end of a negotiation: its result code, or, for the negotiation of a
// resumption, the loss of the connection the listener still took as up.
void ReportEnd_(JexXmppSignalingConnection* c, bool resuming, int32_t code) {
  // A listener that was told of an established session must hear of its end as a disconnection; a
  // second connect result would not fit what it knows.
  if (resuming)
    ReportDisconnect_(c, JEX_XMPPDISCONNECT_ConnectionLost);
  else
    ReportConnect_(c, code);
}

// Ends a negotiation with a result code: only while negotiating (or
// discovering), so that one attempt gets one report.
void EndAttempt_(JexXmppSignalingConnection* c, int32_t code) {
  // Both locks, since resuming is cleared here and is read under either of them.
  JexCriticalSectionEnter(&c->sendLock);
  JexCriticalSectionEnter(&c->stateLock);
  const bool negotiating = c->state == JEX_XMPPCONNECTIONSTATE_Negotiating ||
                           c->state == JEX_XMPPCONNECTIONSTATE_Discovering;
  const bool resuming = c->resuming;
  if (negotiating) {
    // The first caller turns the state to Ended; a timer, an answer or an error that arrives later
    // finds it no longer negotiating and reports nothing. An attempt being cancelled is not ended
    // here either: its result comes when the stream or the transport closes.
    c->state = JEX_XMPPCONNECTIONSTATE_Ended;
    c->resuming = false;
  }
  JexCriticalSectionLeave(&c->stateLock);
  JexCriticalSectionLeave(&c->sendLock);
  if (!negotiating) return;
  ReportEnd_(c, resuming, code);
  CleanUp_(c);
}

// Asks for stream management with resumption right after the bind, before
// the listener hears of the session and sends its first stanza.
void EnableStreamManagement_(JexXmppSignalingConnection* c) {
  JexCriticalSectionEnter(&c->stateLock);
  // A component does not ask for it, even when the server offers it, so its lost connection is
  // reported and not resumed.
  const bool offered = c->smOffered && !c->component;
  JexCriticalSectionLeave(&c->stateLock);
  if (!offered) return;
  // Held over the send and the note that it was sent: a stanza from another thread in between
  // would follow <enable/> on the wire and yet be missing from the count.
  JexCriticalSectionEnter(&c->sendLock);
  if (SendCStr_(c, "<enable xmlns=\"urn:xmpp:sm:3\" resume=\"true\"/>"))
    JexXmppStreamManagementEnableSent(&c->sm);
  JexCriticalSectionLeave(&c->sendLock);
}

// The stream is up: report, tell the owner and start the keep-alive timers.
void Established_(JexXmppSignalingConnection* c) {
  // The caller has already set the state to Established and let go of the locks. Stream management
  // goes first, so that the first stanza the listener sends from its report is counted.
  EnableStreamManagement_(c);
  ReportConnect_(c, JEX_XMPPCONNECT_Success);
  if (c->ownerOps != nullptr && c->ownerOps->connected) c->ownerOps->connected(c->owner);
  // The attempt has succeeded, so its 60 s limit goes and the timers of a running stream take
  // over.
  JexTimerStop(&c->timers[kConnect]);
  StartTimer_(c, kKeepAlive);
  StartTimer_(c, kPing);
  StartTimer_(c, kWatchdog);
  StartPathWatch_(c);
}

// -- Resumption ------------------------------------------------------------------

// Under the state lock: a new stream is being negotiated, none of its
// steps taken yet.
void BeginNegotiation_(JexXmppSignalingConnection* c) {
  // Clears what the previous stream had reached, so that its SASL success or bind does not count
  // for the new one. The resuming flag is not touched: BeginResume_ sets it right after this call.
  c->state = JEX_XMPPCONNECTIONSTATE_Negotiating;
  c->tlsStarting = false;
  c->featuresSeen = false;
  c->saslPhase = JEX_XMPPSASLPHASE_None;
  c->bindSent = false;
  c->sessionSent = false;
  c->smOffered = false;
}

// The transport connection of an established stream went away: with a
// resumable session the stream is negotiated again on a new connection
// (opened from the resume timer, off the thread that lost the old one)
// and nothing is reported. False when there is nothing to resume.
bool BeginResume_(JexXmppSignalingConnection* c) {
  JexCriticalSectionEnter(&c->sendLock);
  JexCriticalSectionEnter(&c->stateLock);
  // The test and the change of state happen under one hold of both locks, so a loss reported twice
  // starts only one resumption, and a user's disconnect is not turned into one.
  const bool go = c->state == JEX_XMPPCONNECTIONSTATE_Established && !c->component &&
                  JexXmppStreamManagementCanResume(&c->sm);
  if (go) {
    BeginNegotiation_(c);
    c->resuming = true;
  }
  // Read while sendLock is held, as the list of kept stanzas belongs to that lock; it is used only
  // for the log line below.
  const uint32_t unacked = (uint32_t)c->sm.count;
  JexCriticalSectionLeave(&c->stateLock);
  JexCriticalSectionLeave(&c->sendLock);
  if (!go) return false;
  JEX_LOG_INFO(JexSignalingGetLogCategory(),
               "Transport connection closed: the stream with %s is resumed on a new connection "
               "(%u stanzas not yet acked)",
               JexStringGetCStr(&c->domain), (unsigned)unacked);
  // Pings and watchdog test a stream that no longer exists. Left running, the watchdog could tell
  // the listener of trouble while the resumption is still on its way.
  JexTimerStop(&c->timers[kKeepAlive]);
  JexTimerStop(&c->timers[kPing]);
  JexTimerStop(&c->timers[kWatchdog]);
  StopPathWatch_(c);
  // The connect timer serves again, with 20 s in place of its usual 60; OnConnectTimer_ tells the
  // two uses apart by Resuming_.
  JexTimerStart(&c->timers[kConnect], kResumeBound);
  StartTimer_(c, kResume);
  return true;
}

// Both conditions are needed: the new stream counts as a resumption only while it is still
// negotiating.
bool Resuming_(JexXmppSignalingConnection* c) {
  JexCriticalSectionEnter(&c->stateLock);
  const bool resuming = c->resuming && c->state == JEX_XMPPCONNECTIONSTATE_Negotiating;
  JexCriticalSectionLeave(&c->stateLock);
  return resuming;
}

// Ends the resumption under way (none: false), the state becoming
// `state`; both locks, as resuming is read under either. What was held for
// the old session is let go.
bool EndResumption_(JexXmppSignalingConnection* c, JexXmppSignalingConnectionState state,
                    bool lostOnClose) {
  JexCriticalSectionEnter(&c->sendLock);
  JexCriticalSectionEnter(&c->stateLock);
  // Of several ends that come together, such as the deadline and a <failed/> from the server, only
  // the first finds the resumption still under way; the others get false and must do nothing more.
  const bool mine = c->resuming && c->state == JEX_XMPPCONNECTIONSTATE_Negotiating;
  if (mine) {
    c->resuming = false;
    // Remembered for the end of the closing stream: with it set, the end is reported as a lost
    // connection, without it as the user's own logout.
    c->lostOnClose = lostOnClose;
    c->state = state;
  }
  JexCriticalSectionLeave(&c->stateLock);
  // Under sendLock still, so that no stanza is added to the session while its kept ones are let
  // go.
  if (mine) JexXmppStreamManagementReset(&c->sm);
  JexCriticalSectionLeave(&c->sendLock);
  return mine;
}

// A resumption whose new connection failed or did not get through in
// time: the connection is reported lost (the new one dropped first when
// asked).
void LoseResumption_(JexXmppSignalingConnection* c, const char* why, bool drop) {
  // The state is Ended before the transport is dropped, so a loss that the drop brings about
  // returns early in JexXmppSignalingConnectionOnConnectionLost and is not reported a second time.
  if (!EndResumption_(c, JEX_XMPPCONNECTIONSTATE_Ended, false)) return;
  JEX_LOG_WARNING(JexSignalingGetLogCategory(), "Stream with %s not resumed: %s",
                  JexStringGetCStr(&c->domain), why);
  if (drop && c->remote != nullptr) JexRemoteEntityDropOutboundConnection(c->remote);
  ReportDisconnect_(c, JEX_XMPPDISCONNECT_ConnectionLost);
  CleanUp_(c);
}

// A resumption the server did not take, on a stream that is up: the stream
// is closed and its end reported as the lost connection, so that the
// owner signs in afresh; what was held for the old session is let go.
void CloseFailedResumption_(JexXmppSignalingConnection* c, const char* why) {
  // Nothing is reported here. The state becomes Closing with lostOnClose set, and the report
  // follows when the transport connection ends, at the latest through the close timer after 10 s.
  if (!EndResumption_(c, JEX_XMPPCONNECTIONSTATE_Closing, true)) return;
  JEX_LOG_WARNING(JexSignalingGetLogCategory(),
                  "Stream with %s not resumed: %s; the session is signed in afresh",
                  JexStringGetCStr(&c->domain), why);
  SendClose_(c);
}

// The new stream is authenticated: ask to resume the session on it.
void SendResume_(JexXmppSignalingConnection* c, bool offered) {
  if (!offered) {
    CloseFailedResumption_(c, "the new stream offers no stream management");
    return;
  }
  JexString text;
  JexStringConstructDefault(&text, c->allocator);
  JexCriticalSectionEnter(&c->sendLock);
  // The count of received stanzas goes into <resume/>, so the lock is held from writing the text
  // to sending it; the count cannot move in between.
  const bool ok = JexXmppStreamManagementAppendResume(&c->sm, &text) && SendText_(c, &text);
  JexCriticalSectionLeave(&c->sendLock);
  JexStringDestruct(&text);
  if (!ok) CloseFailedResumption_(c, "<resume/> could not be sent");
}

void Resumed_(JexXmppSignalingConnection* c, const JexSharedPtr* element) {
  const JexXmppSmResumedElement* e = (const JexXmppSmResumedElement*)element->object;
  const JexXmppSmResumedAttrs* a =
      e != nullptr ? (const JexXmppSmResumedAttrs*)e->attributes.object : nullptr;
  // Stands in for a missing count, so that the check below has a string to judge even when the
  // element came without attributes.
  JexString empty;
  JexStringWrapCStrLen(&empty, "", 0, c->allocator);
  JexString* texts = nullptr;
  JexSizeT taken = 0;
  // Held from the check until the last kept stanza is written. A stanza sent by another thread
  // meanwhile has to wait, and so cannot overtake the older ones.
  JexCriticalSectionEnter(&c->sendLock);
  if (!Resuming_(c)) {
    JexCriticalSectionLeave(&c->sendLock);
    JEX_LOG_WARNING(JexSignalingGetLogCategory(),
                    "Stream management: <resumed/> with no resumption on its way: ignored");
    return;
  }
  // A different stream id is only logged; whether the resumption goes on is decided by the handled
  // count below.
  if (a == nullptr || !JexStringEqual(&a->previd, &c->sm.id))
    JEX_LOG_WARNING(JexSignalingGetLogCategory(),
                    "Stream management: <resumed/> names another stream than the one asked for");
  // Takes out the stanzas the server has not handled: with 10 sent and a handled count of 7, the
  // last three. A count that does not fit what was sent ends the resumption.
  if (!JexXmppStreamManagementTakeUnacked(&c->sm, a != nullptr ? &a->h : &empty, &texts, &taken)) {
    JexCriticalSectionLeave(&c->sendLock);
    CloseFailedResumption_(c, "the server's handled count does not match what was sent");
    return;
  }
  JexCriticalSectionEnter(&c->stateLock);
  // Has to come before the loop below: while resuming is set, WriteStanzaLocked_ would only keep
  // the texts again and not write them.
  c->state = JEX_XMPPCONNECTIONSTATE_Established;
  c->resuming = false;
  // Makes the first ping tick renew the watchdog, before an answer on the new stream can have come
  // in.
  c->traffic = true;
  JexCriticalSectionLeave(&c->stateLock);
  JexSizeT written = 0;
  // Each stanza goes through the normal path and is counted and kept afresh, so it survives a
  // second loss too. One that fails to go out is only missing from the number logged.
  for (JexSizeT i = 0; i < taken; ++i) written += WriteStanzaLocked_(c, &texts[i]) ? 1 : 0;
  JexCriticalSectionLeave(&c->sendLock);
  JexXmppStreamManagementFreeTaken(&c->sm, texts, taken);
  JEX_LOG_INFO(JexSignalingGetLogCategory(),
               "Stream with %s resumed on a new connection: %u stanzas the server had not "
               "handled sent again",
               JexStringGetCStr(&c->domain), (unsigned)written);
  // Stops the 20 s deadline and brings back what BeginResume_ stopped. The listener gets no
  // report, as it was not told of the loss.
  JexTimerStop(&c->timers[kConnect]);
  StartTimer_(c, kKeepAlive);
  StartTimer_(c, kPing);
  StartTimer_(c, kWatchdog);
  StartPathWatch_(c);
}

// -- Timers -------------------------------------------------------------------

void OnConnectTimer_(JexTimer*, void* data) {
  JexXmppSignalingConnection* c = Self_(data);
  // One timer bounds both a first sign-in and a resumption; the test decides whether the end is a
  // lost connection or a connect result.
  if (Resuming_(c)) {
    LoseResumption_(c, "no resumption within 20 s", true);
    return;
  }
  JEX_LOG_WARNING(JexSignalingGetLogCategory(), "No answer from %s within 60 s",
                  JexStringGetCStr(&c->domain));
  EndAttempt_(c, JEX_XMPPCONNECT_NoResponse);
}

void OnKeepAliveTimer_(JexTimer*, void* data) {
  JexXmppSignalingConnection* c = Self_(data);
  if (JexXmppSignalingConnectionGetState(c) != JEX_XMPPCONNECTIONSTATE_Established) return;
  // A single space between stanzas keeps the transport connection in use without being a stanza,
  // so it is not counted.
  SendCStr_(c, " ");
  StartTimer_(c, kKeepAlive);
}

// A missing response means the ping timed out. That is only logged, as the watchdog is what
// reports a silent stream. An error answer counts as traffic as well, since it shows that the
// other end is there.
void OnPingResponse_(JexTransaction*, void* response, void* data) {
  JexXmppSignalingConnection* c = Self_(data);
  JexCriticalSectionEnter(&c->stateLock);
  if (response != nullptr) c->traffic = true;
  JexCriticalSectionLeave(&c->stateLock);
  if (response == nullptr)
    JEX_LOG_WARNING(JexSignalingGetLogCategory(),
                    "Ping timed-out from client/component: %s to component: %s",
                    JexStringGetCStr(&c->boundJid), JexStringGetCStr(&c->domain));
}

void OnPingTimer_(JexTimer*, void* data) {
  JexXmppSignalingConnection* c = Self_(data);
  JexCriticalSectionEnter(&c->stateLock);
  // Read and cleared in one hold, so each tick learns whether a ping was answered since the tick
  // before it.
  const bool traffic = c->traffic;
  c->traffic = false;
  const bool established = c->state == JEX_XMPPCONNECTIONSTATE_Established;
  JexCriticalSectionLeave(&c->stateLock);
  if (established) {
    // Traffic pushes the watchdog out by another 60 s. The tick at 14 s moves it to 74 s; if the
    // ping sent then is answered, the tick at 28 s moves it to 88 s. If answers stop, it expires
    // 60 s after the last tick that saw one.
    if (traffic) StartTimer_(c, kWatchdog);
    JexString text;
    JexStringConstructDefault(&text, c->allocator);
    bool sent = AppendIqStart_(c, &text, "get") && JexStringAppendCStr(&text, " to=\"") &&
                JexXmlStringAppendEscaped(&text, &c->domain) &&
                JexStringAppendCStr(&text, "\"><ping xmlns=\"urn:xmpp:ping\"/></iq>") &&
                SendTextIq_(c, &text, &OnPingResponse_, c) != nullptr;
    JexStringDestruct(&text);
    if (!sent)
      JEX_LOG_ERROR(JexSignalingGetLogCategory(),
                    "Sending ping message from client/component: %s to server: %s failed.",
                    JexStringGetCStr(&c->boundJid), JexStringGetCStr(&c->domain));
  }
  // Started again whether or not the ping went out: one failed send does not end the pinging.
  StartTimer_(c, kPing);
}

// Only tells the listener that the stream has been silent and leaves the connection as it is;
// whether to disconnect is up to the listener.
void OnWatchdogTimer_(JexTimer*, void* data) {
  JexXmppSignalingConnection* c = Self_(data);
  JEX_LOG_WARNING(JexSignalingGetLogCategory(), "Watchdog expired on %s",
                  JexStringGetCStr(&c->domain));
  JexXmppCallFrame frame;
  JexCriticalSectionEnter(&c->listenerLock);
  JexXmppSignalingConnectionListener* const listener = c->listener;
  JexXmppCallGateBegin(&c->listenerCalls, &frame);
  JexCriticalSectionLeave(&c->listenerLock);
  if (listener != nullptr && listener->ops->onWatchdogExpired)
    listener->ops->onWatchdogExpired(listener, c);
  JexXmppCallGateEnd(&c->listenerCalls, &c->listenerLock, &frame);
  // The state is asked for after the call, since the listener may have ended the connection in it;
  // otherwise it is told again after another 60 s.
  if (JexXmppSignalingConnectionGetState(c) == JEX_XMPPCONNECTIONSTATE_Established)
    StartTimer_(c, kWatchdog);
}

void OnCloseTimer_(JexTimer*, void* data) {
  JexXmppSignalingConnection* c = Self_(data);
  // The loss is handled by the direct call on the next line, whether or not the drop reports one
  // of its own: the handling that comes second finds Ended or Idle and returns.
  if (c->remote != nullptr) JexRemoteEntityDropOutboundConnection(c->remote);
  JexXmppSignalingConnectionOnConnectionLost(c);
}

// Opens the resumption's new stream; the remote entity makes the new
// transport connection. A send that finds the old connection still going
// is tried again shortly (the connect timer bounds the whole).
void OnResumeTimer_(JexTimer*, void* data) {
  JexXmppSignalingConnection* c = Self_(data);
  // The resumption may have been ended by the user or its deadline since the timer was started; an
  // opening sent now would start a stream nobody waits for.
  if (!Resuming_(c)) return;
  // Tried again every 100 ms, so about 200 times at most before the 20 s deadline ends the
  // resumption.
  if (!SendOpening_(c, false)) JexTimerStart(&c->timers[kResume], kSecond / 10);
}

// A loss reported inside one of our sends, told now that no lock of the
// send is held.
void OnLostTimer_(JexTimer*, void* data) {
  JexXmppSignalingConnection* c = Self_(data);
  JexCriticalSectionEnter(&c->sendLock);
  // Read and cleared together, so that several losses noted during one send are handled once.
  const bool lost = c->lostInSend;
  c->lostInSend = false;
  JexCriticalSectionLeave(&c->sendLock);
  if (lost) JexXmppSignalingConnectionOnConnectionLost(c);
}

// In the order of the timer enum; construction pairs entry i with timer i.
const JexTimerCallback kTimerCallbacks[JEX_XMPPCONNECTION_TIMER_COUNT] = {
    &OnConnectTimer_, &OnKeepAliveTimer_, &OnPingTimer_, &OnWatchdogTimer_,
    &OnCloseTimer_,   &OnResumeTimer_,    &OnPathTimer_, &OnLostTimer_};

// -- Sign-in steps --------------------------------------------------------------

void OnBindAnswer_(JexTransaction*, void* response, void* data) {
  // A timeout, an error or a result without a JID leaves jid null, and the attempt then ends with
  // a failure.
  JexXmppSignalingConnection* c = Self_(data);
  const JexString* jid = nullptr;
  const JexXmppResponse* r = static_cast<const JexXmppResponse*>(response);
  const JexXmppIqElement* e = r != nullptr ? (const JexXmppIqElement*)r->iq->object : nullptr;
  for (const JexSharedPtr* p = e ? e->items.begin : nullptr; e && p != e->items.end; ++p) {
    const JexXmppIqPayloadRecord* item = (const JexXmppIqPayloadRecord*)p->object;
    if (item == nullptr || item->kind != JEX_XMPPIQPAYLOAD_BIND) continue;
    const JexXmppBindMessageElement* b = (const JexXmppBindMessageElement*)item->bind.object;
    const JexXmppBindMessageContent* bc =
        b != nullptr ? (const JexXmppBindMessageContent*)b->content.object : nullptr;
    const JexXmppBindChoiceRecord* choice =
        bc != nullptr ? (const JexXmppBindChoiceRecord*)bc->choice.object : nullptr;
    // The bind element holds either a resource, as in the request, or a JID, as in the answer;
    // only the latter gives the session its address.
    if (choice != nullptr && choice->kind == JEX_XMPPBINDCHOICE_JID) jid = &choice->jid;
  }
  JexCriticalSectionEnter(&c->stateLock);
  bool established = false;
  // The state is tested and changed under one hold: an answer that comes after a cancel or a
  // timeout must not bring the session up.
  if (c->state == JEX_XMPPCONNECTIONSTATE_Negotiating && jid != nullptr &&
      JexStringGetLength(jid) != 0 && JexStringAssign(&c->boundJid, jid) != nullptr) {
    c->state = JEX_XMPPCONNECTIONSTATE_Established;
    c->traffic = true;
    established = true;
  }
  JexCriticalSectionLeave(&c->stateLock);
  if (established) {
    Established_(c);
  } else {
    // Does nothing if the attempt has been ended or cancelled meanwhile, so a late answer causes
    // no second report.
    EndAttempt_(c, JEX_XMPPCONNECT_OtherFailure);
  }
}

void SendAuth_(JexXmppSignalingConnection* c, const JexSharedPtr* mechanisms) {
  const JexXmppSaslMechanismsElement* e = (const JexXmppSaslMechanismsElement*)mechanisms->object;
  const JexXmppSaslMechanismsContent* m =
      e != nullptr ? (const JexXmppSaslMechanismsContent*)e->content.object : nullptr;
  // Holds pointers into the features element, so it is valid only while that element is.
  // Mechanisms past the sixteenth are not considered.
  const char* offered[16];
  JexSizeT count = 0;
  for (const JexString* s = m ? m->mechanism.begin : nullptr; m && s != m->mechanism.end; ++s) {
    if (count < sizeof offered / sizeof offered[0]) offered[count++] = JexStringGetCStr(s);
  }
  // A client left over from an earlier sign-in is taken down first, as each authentication starts
  // from a fresh one.
  if (c->saslBuilt) JexXmppSaslClientDestruct(&c->sasl);
  // The SASL client is told whether the connection is encrypted, which can bear on the mechanism
  // it chooses.
  c->saslBuilt = JexXmppSaslClientConstruct(&c->sasl, &c->credentials, "",
                                            JexRemoteEntityHasSecureConnection(c->remote),
                                            c->allocator) != nullptr;
  const char* chosen = c->saslBuilt ? JexXmppSaslClientChoose(&c->sasl, offered, count) : nullptr;
  JexString auth, text;
  JexStringConstructDefault(&auth, c->allocator);
  JexStringConstructDefault(&text, c->allocator);
  // The chain stops at the first step that fails. An empty first response is written as "=", the
  // form XMPP uses to tell it from no response at all.
  const bool ok = chosen != nullptr && JexXmppSaslClientStart(&c->sasl, &auth) &&
                  JexStringAppendFormatted(
                      &text,
                      "<auth xmlns=\"urn:ietf:params:xml:ns:xmpp-sasl\" "
                      "mechanism=\"%s\">%s</auth>",
                      chosen, JexStringGetLength(&auth) != 0 ? JexStringGetCStr(&auth) : "=") &&
                  SendText_(c, &text);
  JexStringDestruct(&text);
  JexStringDestruct(&auth);
  // Without a usable mechanism the sign-in cannot go on: it ends now
  // rather than at the connect timer.
  if (!ok) EndAttempt_(c, JEX_XMPPCONNECT_AuthenticationFailed);
}

// What the stream's transport connection says of its encryption.
enum Security_ { kPlain, kSecurable, kSecure };
Security_ TransportSecurity_(JexXmppSignalingConnection* c) {
  JexRemoteEntity* r = c->remote;
  if (r == nullptr) return kPlain;
  // The starting value also stands for "cannot tell": no socket, a tunnel, or a transport that
  // does not answer the question gives kPlain, on which STARTTLS is not attempted.
  Security_ security = kPlain;
  JexCriticalSectionEnter(&r->lock);
  // An entity with an address has connected outwards; one without has its connection from the
  // other side.
  JexStackConnection* sc = r->hasAddress ? r->outbound : r->inbound;
  JexTransportConnection t = sc != nullptr && r->tunnel == nullptr ? sc->socket : nullptr;
  bool secure = false;
  if (t != nullptr && (*t)->getSecure != nullptr && (*t)->getSecure(t, &secure))
    security = secure ? kSecure : kSecurable;
  JexCriticalSectionLeave(&r->lock);
  return security;
}

// Marks the time from STARTTLS's proceed to the next features. A connection lost in between is
// reported as a failed TLS start and not as an ordinary loss.
void SetTlsStarting_(JexXmppSignalingConnection* c, bool starting) {
  JexCriticalSectionEnter(&c->stateLock);
  c->tlsStarting = starting;
  JexCriticalSectionLeave(&c->stateLock);
}

// The stream's closing element.
const char* CloseText_(const JexXmppSignalingConnection* c) {
  // The same text as in SendClose_ but without its timer, for callers that have already ended the
  // attempt and had the timers stopped.
  return c->framing ? "<close xmlns=\"urn:ietf:params:xml:ns:xmpp-framing\"/>" : "</stream:stream>";
}

// Ends the attempt before anything more goes out in the clear.
void RefuseCleartext_(JexXmppSignalingConnection* c, const char* why) {
  JEX_LOG_ERROR(JexSignalingGetLogCategory(), "Sign-in to %s stopped: %s",
                JexStringGetCStr(&c->domain), why);
  // The attempt ends before the closing text goes out, so an answer of the server to that text
  // finds nothing left to report.
  EndAttempt_(c, JEX_XMPPCONNECT_OtherFailure);
  SendCStr_(c, CloseText_(c));
}

// A server that asks for a step the negotiation does not take: while
// negotiating the attempt ends with code 11; once established the stream
// is closed and reason 4 reported, as when the server ends it.
void EndStream_(JexXmppSignalingConnection* c, const char* why) {
  JexCriticalSectionEnter(&c->stateLock);
  const JexXmppSignalingConnectionState was = c->state;
  const bool established = was == JEX_XMPPCONNECTIONSTATE_Established;
  // The end is reported here. When the transport goes later, this state makes
  // JexXmppSignalingConnectionOnConnectionLost clean up without a second report.
  if (established) c->state = JEX_XMPPCONNECTIONSTATE_ClosedByPeer;
  JexCriticalSectionLeave(&c->stateLock);
  if (was != JEX_XMPPCONNECTIONSTATE_Negotiating && !established) return;
  JEX_LOG_ERROR(JexSignalingGetLogCategory(), "Stream with %s ended: %s",
                JexStringGetCStr(&c->domain), why);
  if (established) {
    SendClose_(c);
    ReportDisconnect_(c, JEX_XMPPDISCONNECT_Terminated);
    return;
  }
  EndAttempt_(c, JEX_XMPPCONNECT_OtherFailure);
  SendCStr_(c, CloseText_(c));
}

// A stream begins again (after STARTTLS's proceed or SASL's success): its
// features are still to come.
void RestartStream_(JexXmppSignalingConnection* c) {
  // Must run before the new opening is sent: the features that answer it would otherwise look like
  // a second set on one stream and end it.
  JexCriticalSectionEnter(&c->stateLock);
  c->featuresSeen = false;
  JexCriticalSectionLeave(&c->stateLock);
}

void SetSaslPhase_(JexXmppSignalingConnection* c, uint8_t phase) {
  JexCriticalSectionEnter(&c->stateLock);
  c->saslPhase = phase;
  JexCriticalSectionLeave(&c->stateLock);
}

// Marks a step of the session taken (the bind, the session request) under
// the state lock; true the first time only.
bool TakeOnce_(JexXmppSignalingConnection* c, bool* taken) {
  // Test and set in one hold, so that of two threads only one goes on to send the request.
  JexCriticalSectionEnter(&c->stateLock);
  const bool first = !*taken;
  *taken = true;
  JexCriticalSectionLeave(&c->stateLock);
  return first;
}

// An element that is absent or empty gives "", so callers can hand the result on without a null
// check. The pointer lives as long as the element.
const char* SaslText_(const JexSharedPtr* h) {
  const JexXmppSaslTextElement* e = (const JexXmppSaslTextElement*)h->object;
  const JexXmppSaslTextContent* t = e != nullptr ? (const JexXmppSaslTextContent*)e->content.object
                                                 : nullptr;
  return t != nullptr ? JexStringGetCStr(&t->text) : "";
}

}  // namespace

// -- Construction --------------------------------------------------------------

JexXmppSignalingConnection* JexXmppSignalingConnectionConstruct(
    JexXmppSignalingConnection* c, const JexXmppSignalingConnectionOwnerOps* ownerOps, void* owner,
    JexRemoteEntity* remote, bool framing, const char* serverDomain,
    const JexLoginCredentials* credentials, JexTimerManager* timerManager,
    JexAllocator* allocator) {
  // Clears the flags, counters and pointers, so the code below sets only what differs: no
  // listener, no SASL client, not a component.
  memset(c, 0, sizeof *c);
  c->protocolOwner.ops = &kProtocolOps;
  c->protocolOwner.component = false;
  c->ownerOps = ownerOps;
  c->owner = owner;
  c->allocator = allocator;
  c->framing = framing;
  int timers = 0;
  JexCriticalSectionConstruct(&c->sendLock);
  JexCriticalSectionConstruct(&c->stateLock);
  JexCriticalSectionConstruct(&c->listenerLock);
  bool ok = JexXmppCallGateConstruct(&c->listenerCalls) != nullptr;
  // The gate and the stream management are undone here and not at the labels, because the strings
  // that those labels destruct do not exist yet.
  if (ok && JexXmppStreamManagementConstruct(&c->sm, allocator) == nullptr) {
    JexXmppCallGateDestruct(&c->listenerCalls);
    ok = false;
  }
  if (!ok) {
    JexCriticalSectionDestruct(&c->listenerLock);
    JexCriticalSectionDestruct(&c->stateLock);
    JexCriticalSectionDestruct(&c->sendLock);
    return nullptr;
  }
  JexStringConstructDefault(&c->domain, allocator);
  JexStringConstructDefault(&c->resource, allocator);
  JexStringConstructDefault(&c->boundJid, allocator);
  ok = remote != nullptr && JexLoginCredentialsConstructCopy(&c->credentials, credentials);
  if (!ok) goto undoStrings;
  if (JexStringGetLength(&c->credentials.userName) == 0) {
    // Without a user name the domain has to be given by the caller, and the connection is a
    // client's. A null domain becomes empty and is refused below.
    ok = JexStringAssignCStr(&c->domain, serverDomain ? serverDomain : "") &&
         JexXmppJidNormalize(&c->domain);
  } else {
    JexString bare, node;
    JexStringConstructDefault(&bare, allocator);
    JexStringConstructDefault(&node, allocator);
    ok = JexXmppJidSplit(&c->credentials.userName, &bare, &node, &c->domain, nullptr) &&
         JexStringAssign(&c->credentials.userName, &bare);
    // A name without a node is a component's. This choice decides the namespace of the stream, the
    // handshake in place of SASL, and whether sessions are resumed.
    c->component = JexStringGetLength(&node) == 0;
    c->protocolOwner.component = c->component;
    JexStringDestruct(&node);
    JexStringDestruct(&bare);
    if (ok && c->component) {
      // A component belongs to the domain above its own: for conf.example.org the dot is at index
      // 4, five characters are erased, and example.org is left. A name without a dot has no such
      // domain and is refused.
      const JexSizeT dot = JexStringFindChar(&c->domain, 0, '.');
      ok = dot != JEX_SIZET_NPOS && JexStringErase(&c->domain, 0, dot + 1);
    }
  }
  if (!ok || JexStringGetLength(&c->domain) == 0) {
    JEX_LOG_ERROR(JexSignalingGetLogCategory(), "No XMPP domain for user %s",
                  JexStringGetCStr(&c->credentials.userName));
    goto undoCredentials;
  }
  // The counter keeps the number of timers built, so that a failure at the fourth destructs just
  // the three before it.
  for (; timers < JEX_XMPPCONNECTION_TIMER_COUNT; ++timers) {
    if (JexTimerConstruct(&c->timers[timers], kTimerCallbacks[timers], c, timerManager) == nullptr)
      goto undoTimers;
  }
  // Without the interface manager the connection only misses the early
  // word of an address that went; its pings still find the stream dead.
  c->pathClientBuilt = JexNetworkInterfaceManagerClientConstruct(&c->pathClient, allocator) != nullptr;
  // The reference is taken after the last step that can fail, so none of the undo paths has to
  // give it back.
  JexRemoteEntityAddReference(remote);
  c->remote = remote;
  remote->ownerData = &c->protocolOwner;
  c->state = JEX_XMPPCONNECTIONSTATE_Idle;
  return c;
// The labels fall through from the latest step to the earliest, each undoing what was built before
// the failure. A new member needs its place in both orders, and in the destructor.
undoTimers:
  while (timers > 0) JexTimerDestruct(&c->timers[--timers]);
undoCredentials:
  JexLoginCredentialsDestruct(&c->credentials);
undoStrings:
  JexStringDestruct(&c->boundJid);
  JexStringDestruct(&c->resource);
  JexStringDestruct(&c->domain);
  JexXmppStreamManagementDestruct(&c->sm);
  JexXmppCallGateDestruct(&c->listenerCalls);
  JexCriticalSectionDestruct(&c->listenerLock);
  JexCriticalSectionDestruct(&c->stateLock);
  JexCriticalSectionDestruct(&c->sendLock);
  return nullptr;
}

void JexXmppSignalingConnectionDestruct(JexXmppSignalingConnection* c) {
  // Goes before the timers, since its callback starts one of them.
  if (c->pathClientBuilt) JexNetworkInterfaceManagerClientDestruct(&c->pathClient);
  for (JexTimer& t : c->timers) JexTimerDestruct(&t);
  if (c->remote != nullptr) {
    // The entity may live on with other holders, so its pointer back to this connection is cleared
    // before the reference is let go.
    c->remote->ownerData = nullptr;
    JexRemoteEntityRelease(c->remote);
  }
  if (c->saslBuilt) JexXmppSaslClientDestruct(&c->sasl);
  JexLoginCredentialsDestruct(&c->credentials);
  JexStringDestruct(&c->boundJid);
  JexStringDestruct(&c->resource);
  JexStringDestruct(&c->domain);
  JexXmppStreamManagementDestruct(&c->sm);
  JexXmppCallGateDestruct(&c->listenerCalls);
  JexCriticalSectionDestruct(&c->listenerLock);
  JexCriticalSectionDestruct(&c->stateLock);
  JexCriticalSectionDestruct(&c->sendLock);
}

void JexXmppSignalingConnectionStopTimers(JexXmppSignalingConnection* c) {
  for (JexTimer& t : c->timers) JexTimerStop(&t);
}

void JexXmppSignalingConnectionSetListener(JexXmppSignalingConnection* c,
                                           JexXmppSignalingConnectionListener* listener) {
  JexCriticalSectionEnter(&c->listenerLock);
  // The new listener is set before the wait: calls that begin from now on use it, and the wait
  // concerns those already under way with the old one.
  c->listener = listener;
  JexXmppCallGateWait(&c->listenerCalls, &c->listenerLock);
  JexCriticalSectionLeave(&c->listenerLock);
}

bool JexXmppSignalingConnectionSetResource(JexXmppSignalingConnection* c, const char* resource) {
  // Null means no wish, and the server then picks the resource. The value is read without a lock
  // when the bind is written, so it has to be set before connecting.
  return JexStringAssignCStr(&c->resource, resource ? resource : "") != nullptr;
}

// The answer can be out of date as soon as the lock is released. A step that changes the state
// must test it again under the lock, as EndAttempt_ does.
JexXmppSignalingConnectionState JexXmppSignalingConnectionGetState(JexXmppSignalingConnection* c) {
  JexCriticalSectionEnter(&c->stateLock);
  const JexXmppSignalingConnectionState s = c->state;
  JexCriticalSectionLeave(&c->stateLock);
  return s;
}

// Returns 0 when the opening went out, 1 when the connection is not Idle, and 4 when the opening
// could not be sent. After 0 the outcome comes to the listener.
int32_t JexXmppSignalingConnectionConnect(JexXmppSignalingConnection* c) {
  JexCriticalSectionEnter(&c->stateLock);
  if (c->state != JEX_XMPPCONNECTIONSTATE_Idle) {
    JexCriticalSectionLeave(&c->stateLock);
    return 1;
  }
  StartTimer_(c, kConnect);
  BeginNegotiation_(c);
  // An address from an earlier session must not be given to stanzas or peers of this one.
  JexStringClear(&c->boundJid);
  JexCriticalSectionLeave(&c->stateLock);
  if (SendOpening_(c, false)) return 0;
  JexCriticalSectionEnter(&c->stateLock);
  // If the attempt is still ours, the return value tells of the failure and the listener hears
  // nothing; if another thread has already ended it, that thread does the cleaning up.
  const bool mine = c->state == JEX_XMPPCONNECTIONSTATE_Negotiating;
  if (mine) c->state = JEX_XMPPCONNECTIONSTATE_Ended;
  JexCriticalSectionLeave(&c->stateLock);
  if (mine) CleanUp_(c);
  return 4;
}

// Returns 0 when a session is being closed, 1 when a sign-in is being cancelled, and 2 when there
// was nothing to end. In the first two cases the end itself comes to the listener later.
int32_t JexXmppSignalingConnectionDisconnect(JexXmppSignalingConnection* c) {
  JexCriticalSectionEnter(&c->sendLock);
  JexCriticalSectionEnter(&c->stateLock);
  int32_t result = 2;
  if (c->resuming && c->state == JEX_XMPPCONNECTIONSTATE_Negotiating) {
    // The listener holds the session for established: it ends as one.
    c->state = JEX_XMPPCONNECTIONSTATE_Closing;
    // With the flag gone, the resumption's timers and the server's answers to it find nothing
    // under way and leave the closing stream alone.
    c->resuming = false;
    result = 0;
  } else if (c->state == JEX_XMPPCONNECTIONSTATE_Discovering ||
             c->state == JEX_XMPPCONNECTIONSTATE_Negotiating) {
    // Cancelling ends as a connect result "cancelled", Closing as a disconnection: the state
    // chosen here decides which report the listener gets.
    c->state = JEX_XMPPCONNECTIONSTATE_Cancelling;
    result = 1;
  } else if (c->state == JEX_XMPPCONNECTIONSTATE_Established) {
    c->state = JEX_XMPPCONNECTIONSTATE_Closing;
    result = 0;
  }
  JexCriticalSectionLeave(&c->stateLock);
  JexCriticalSectionLeave(&c->sendLock);
  if (result != 2) SendClose_(c);
  return result;
}

bool JexXmppSignalingConnectionGetBoundJid(JexXmppSignalingConnection* c, JexString* jid) {
  JexCriticalSectionEnter(&c->stateLock);
  // During a resumption the session still counts as up, so its JID is given; in a first
  // negotiation there is none yet and the result is false.
  const bool ok = (c->state == JEX_XMPPCONNECTIONSTATE_Established || c->resuming) &&
                  JexStringAssign(jid, &c->boundJid) != nullptr;
  JexCriticalSectionLeave(&c->stateLock);
  return ok;
}

// -- Sending -------------------------------------------------------------------

namespace {

// While established (or, for a stanza that may be held, resuming), gives
// a stanza without "from" the bound JID.
template <typename Element, typename Attrs, typename SetFrom>
bool PrepareStanza_(JexXmppSignalingConnection* c, JexSharedPtr* stanza, SetFrom setFrom,
                    bool mayHold = false) {
  JexCriticalSectionEnter(&c->stateLock);
  // Only messages and presence may be held. An iq request is written by the entity as its
  // transaction begins, so while resuming it is refused here.
  bool ok = (c->state == JEX_XMPPCONNECTIONSTATE_Established || (mayHold && c->resuming)) &&
            stanza != nullptr && stanza->object != nullptr;
  if (ok) {
    // The caller's stanza itself is changed when it has no sender. A "from" that is already there
    // is kept, which lets a component send as one of its other addresses.
    const Attrs* a = (const Attrs*)((const Element*)stanza->object)->attributes.object;
    if (a == nullptr || JexStringGetLength(&a->from) == 0)
      ok = setFrom(stanza, JexStringGetCStr(&c->boundJid)) != nullptr;
  }
  JexCriticalSectionLeave(&c->stateLock);
  return ok;
}

}  // namespace

namespace {

// Sends the iq; *id (when given) = the id it went out with, read back from
// the iq the transaction layer numbered.
JexTransaction* SendIq_(JexXmppSignalingConnection* c, JexSharedPtr* iq,
                        JexRemoteEntityCallback callback, void* data, uint32_t* id) {
  if (!PrepareStanza_<JexXmppIqElement, JexXmppIqAttrs>(c, iq, &JexXmppIqSetFromCStr))
    return nullptr;
  JexXmppRequest request;
  // The number 0 is a placeholder: the transaction layer sets the real one during the send.
  JexXmppRequestConstruct(&request, iq, 0);
  request.component = c->component;
  JexTransaction* t = SendCountedRequest_(c, &request.table, callback, data);
  if (t != nullptr && id != nullptr) *id = JexXmppIqGetTransactionId(iq);
  return t;
}

JexTransaction* SendIqPayload_(JexXmppSignalingConnection* c, JexXmppIqAttrsType type,
                               const char* to, const JexSharedPtr* payload,
                               JexRemoteEntityCallback callback, void* data, uint32_t* id) {
  JexSharedPtr iq;
  if (JexXmppIqConstructCStr(&iq, "", type, c->allocator) == nullptr) return nullptr;
  JexTransaction* t = nullptr;
  // An empty "to" is left out altogether, which addresses the iq to the sender's own server or
  // account.
  if ((to == nullptr || to[0] == '\0' || JexXmppIqSetToCStr(&iq, to) != nullptr) &&
      JexXmppIqSetPayload(&iq, payload) != nullptr)
    t = SendIq_(c, &iq, callback, data, id);
  // The iq was written during the send, so it can go whether or not a transaction came back.
  JexXmppIqDestruct(&iq);
  return t;
}

}  // namespace

JexTransaction* JexXmppSignalingConnectionSendIq(JexXmppSignalingConnection* c, JexSharedPtr* iq,
                                                 JexRemoteEntityCallback callback, void* data) {
  return SendIq_(c, iq, callback, data, nullptr);
}

JexTransaction* JexXmppSignalingConnectionSendIqPayload(JexXmppSignalingConnection* c,
                                                        JexXmppIqAttrsType type, const char* to,
                                                        const JexSharedPtr* payload,
                                                        JexRemoteEntityCallback callback,
                                                        void* data) {
  return SendIqPayload_(c, type, to, payload, callback, data, nullptr);
}

bool JexXmppSignalingConnectionSendIqPayloadForId(JexXmppSignalingConnection* c,
                                                  JexXmppIqAttrsType type, const char* to,
                                                  const JexSharedPtr* payload,
                                                  JexRemoteEntityCallback callback, void* data,
                                                  uint32_t* id) {
  // For callers that match an answer by its number. The id is written only when the send
  // succeeded.
  return SendIqPayload_(c, type, to, payload, callback, data, id) != nullptr;
}

// False stands for no answer at all, with the output all null. The pointers handed out lead into
// the response and end with it.
bool JexXmppIqAnswerRead(const void* response, JexXmppIqAnswer* out) {
  *out = JexXmppIqAnswer{nullptr, nullptr, nullptr};
  const JexXmppResponse* r = static_cast<const JexXmppResponse*>(response);
  const JexXmppIqElement* e =
      r != nullptr && r->iq != nullptr ? (const JexXmppIqElement*)r->iq->object : nullptr;
  if (e == nullptr) return false;
  out->attributes = (const JexXmppIqAttrs*)e->attributes.object;
  for (const JexSharedPtr* p = e->items.begin; p != e->items.end; ++p) {
    const JexXmppIqPayloadRecord* item = (const JexXmppIqPayloadRecord*)p->object;
    if (item == nullptr || item->kind == JEX_XMPPIQPAYLOAD_NONE) continue;
    // The first error and the first other payload are each kept. An error answer may carry the
    // request's payload as well, so the error has to be looked at before the payload is used.
    if (item->kind == JEX_XMPPIQPAYLOAD_ERROR) {
      if (out->error == nullptr) out->error = (const JexXmppStanzaErrorElement*)item->error.object;
    } else if (out->payload == nullptr) {
      out->payload = item;
    }
  }
  return true;
}

// Gives 0 both for an answer without an error and for an error whose condition was not read, so 0
// alone does not mean success.
uint32_t JexXmppIqAnswerGetCondition(const JexXmppIqAnswer* answer) {
  const JexXmppStanzaErrorContent* content =
      answer->error != nullptr ? (const JexXmppStanzaErrorContent*)answer->error->content.object
                               : nullptr;
  const JexXmppStanzaErrorConditionRecord* condition =
      content != nullptr ? (const JexXmppStanzaErrorConditionRecord*)content->condition.object
                         : nullptr;
  return condition != nullptr ? condition->kind : 0;
}

bool JexXmppSignalingConnectionSendIqReply(JexXmppSignalingConnection* c, const JexSharedPtr* reply,
                                           JexTransaction* transaction) {
  if (JexXmppSignalingConnectionGetState(c) != JEX_XMPPCONNECTIONSTATE_Established) {
    // The transaction still gets its call, without a message, and false tells the caller that the
    // reply did not go out. Replies are not held for a resumption.
    JexRemoteEntitySendResponse(c->remote, nullptr, transaction);
    return false;
  }
  JexXmppResponse response;
  JexXmppResponseConstruct(&response, reply);
  response.component = c->component;
  return SendCountedResponse_(c, &response.table, transaction);
}

namespace {

template <typename Element, typename Attrs, typename SetFrom, typename Write>
bool SendStanza_(JexXmppSignalingConnection* c, JexSharedPtr* stanza, SetFrom setFrom, Write client,
                 Write component) {
  // The last argument lets a message or presence pass during a resumption; the true returned then
  // means that it is kept for the new stream and not yet written.
  if (!PrepareStanza_<Element, Attrs>(c, stanza, setFrom, true)) return false;
  JexString text;
  JexStringConstructDefault(&text, c->allocator);
  // The two writers differ in the stanza namespace, which has to be that of the stream the text
  // goes out on.
  const bool ok = (c->component ? component : client)(stanza, 0, &text) && WriteStanza_(c, &text);
  JexStringDestruct(&text);
  return ok;
}

}  // namespace

bool JexXmppSignalingConnectionSendMessage(JexXmppSignalingConnection* c, JexSharedPtr* message) {
  return SendStanza_<JexXmppMessageElement, JexXmppMessageAttrs>(
      c, message, &JexXmppMessageSetFromCStr, &JexXmppMessageWriteClient,
      &JexXmppMessageWriteComponent);
}

bool JexXmppSignalingConnectionSendPresence(JexXmppSignalingConnection* c, JexSharedPtr* presence) {
  return SendStanza_<JexXmppPresenceElement, JexXmppPresenceAttrs>(
      c, presence, &JexXmppPresenceSetFromCStr, &JexXmppPresenceWriteClient,
      &JexXmppPresenceWriteComponent);
}

namespace {

// A message of the one child to `to`; typed normal unless `untyped`.
bool SendOneChild_(JexXmppSignalingConnection* c, const JexXmppMessageItem* item, const char* from,
                   const char* to, bool untyped) {
  // A message needs a receiver here: unlike an iq, one without a "to" is refused.
  if (item == nullptr || item->object == nullptr || to == nullptr || to[0] == '\0') return false;
  JexSharedPtr message;
  if (JexXmppMessageConstructDefault(&message, c->allocator) == nullptr) return false;
  JexVector<JexSharedPtr> items;
  JexVectorSharedVoidPtrConstructDefault(&items, c->allocator);
  // Each step runs only if those before it worked, so one failure skips the rest and the common
  // clean-up below follows. An empty "from" is left out, and the bound JID is filled in at
  // sending.
  bool ok = JexVectorSharedVoidPtrPushBack(&items, item) &&
            JexXmppMessageSetItems(&message, &items) != nullptr &&
            JexXmppMessageSetToCStr(&message, to) != nullptr &&
            (untyped || JexXmppMessageSetType(&message, JEX_XMPPMESSAGEATTRSTYPE_Normal) != nullptr) &&
            (from == nullptr || from[0] == '\0' ||
             JexXmppMessageSetFromCStr(&message, from) != nullptr);
  JexVectorSharedVoidPtrDestruct(&items);
  ok = ok && JexXmppSignalingConnectionSendMessage(c, &message);
  JexXmppMessageDestruct(&message);
  return ok;
}

typedef JexXmppMessageItem* (*ItemConstruct)(JexXmppMessageItem*, const JexSharedPtr*,
                                            JexAllocator*);

// Wraps the child as a message item through the given constructor, so the public senders below
// differ only in that constructor and in whether the message is typed.
bool SendChild_(JexXmppSignalingConnection* c, ItemConstruct construct, const JexSharedPtr* child,
                const char* from, const char* to, bool untyped) {
  if (child == nullptr || child->object == nullptr) return false;
  JexXmppMessageItem item;
  if (construct(&item, child, c->allocator) == nullptr) return false;
  const bool ok = SendOneChild_(c, &item, from, to, untyped);
  JexXmppMessageItemDestruct(&item);
  return ok;
}

// The image of a status-0 result; null when there is none or out of memory.
JexXmppImage* PhotoImage_(JexXmppImage* image, const JexXmppPhotoResult* r, JexAllocator* a) {
  // A result without data cannot give an image. The caller then sends nothing, not even an error
  // photo.
  if (r->data == nullptr || r->size == 0) return nullptr;
  JexString data;
  if (JexStringConstructDefault(&data, a) == nullptr) return nullptr;
  char format[8] = {0};
  JexMediaFormatGetCStr(&r->format, format);
  bool ok = JexStringResize(&data, JEX_BASE64_ENCODED_SIZE(r->size) - 1, "");
  if (ok) {
    JexBase64Encode(r->data, r->size, data.text, false);
    ok = JexXmppImageConstructCStr(image, r->width, r->height, format, data.text, a) != nullptr;
  }
  JexStringDestruct(&data);
  // The image does not exist at this point, so there is nothing to destruct; from the next step
  // on, a failure has to take it down again.
  if (!ok) return nullptr;
  char time[40];
  // Optional attributes are written only when they say something: a rotation of 0 and "not
  // mirrored" are left out, and a time that cannot be formatted is dropped without failing the
  // photo.
  ok = (r->rotation == 0 || JexXmppImageSetRotation(image, r->rotation) != nullptr) &&
       (!r->mirrored || JexXmppImageSetMirrored(image, true) != nullptr) &&
       (!r->hasTime || JexXmppDateTimeFormat(r->time, time, sizeof time) <= 0 ||
        JexXmppImageSetTimeCStr(image, time) != nullptr);
  if (!ok) {
    JexXmppImageDestruct(image);
    return nullptr;
  }
  return image;
}

}  // namespace

bool JexXmppSignalingConnectionSendMessageElement(JexXmppSignalingConnection* c,
                                                  const JexXmppMessageItem* element,
                                                  const char* from, const char* to) {
  return SendOneChild_(c, element, from, to, false);
}

bool JexXmppSignalingConnectionSendFecc(JexXmppSignalingConnection* c, const JexSharedPtr* fecc,
                                        const char* from, const char* to) {
  return SendChild_(c, &JexXmppMessageItemConstructFecc, fecc, from, to, false);
}

bool JexXmppSignalingConnectionSendCapture(JexXmppSignalingConnection* c,
                                           const JexSharedPtr* capture, const char* from,
                                           const char* to) {
  return SendChild_(c, &JexXmppMessageItemConstructCapture, capture, from, to, false);
}

bool JexXmppSignalingConnectionSendConferenceInvite(JexXmppSignalingConnection* c,
                                                    const JexSharedPtr* invitation,
                                                    const char* from, const char* to) {
  // Untyped: a message without a type attribute is read as a normal one.
  return SendChild_(c, &JexXmppMessageItemConstructConference, invitation, from, to, true);
}

bool JexXmppSignalingConnectionSendMucUser(JexXmppSignalingConnection* c,
                                           const JexSharedPtr* mucUser, const char* from,
                                           const char* to) {
  return SendChild_(c, &JexXmppMessageItemConstructMucUser, mucUser, from, to, true);
}

bool JexXmppSignalingConnectionSendPhoto(JexXmppSignalingConnection* c, const char* to,
                                         const JexString* requestId,
                                         const JexXmppPhotoResult* result) {
  if (result == nullptr) return false;
  JexString id;
  if (JexStringConstructDefault(&id, c->allocator) == nullptr) return false;
  // A null request id becomes an empty one; only a failed copy stops the sending.
  if (requestId != nullptr && JexStringAssign(&id, requestId) == nullptr) {
    JexStringDestruct(&id);
    return false;
  }
  JexXmppFoto photo;
  JexXmppFoto* built = nullptr;
  if (result->status == 0) {
    JexXmppImage image;
    if (PhotoImage_(&image, result, c->allocator) != nullptr) {
      built = JexXmppFotoConstructWithImage(&photo, &image, &id, c->allocator);
      JexXmppImageDestruct(&image);
    }
  } else {
    // Status 1 is sent as invalid, 2 as rejected, and each other non-zero value, 3 for example, as
    // failed.
    const JexXmppPhotoError error = result->status == 1   ? JEX_XMPPPHOTOERROR_Invalid
                                    : result->status == 2 ? JEX_XMPPPHOTOERROR_Rejected
                                                          : JEX_XMPPPHOTOERROR_Failed;
    built = JexXmppFotoConstructWithError(&photo, error, &id, c->allocator);
  }
  JexStringDestruct(&id);
  if (built == nullptr) return false;
  // No sender is passed, so the photo goes out from the bound JID.
  const bool ok = SendChild_(c, &JexXmppMessageItemConstructPhoto, &photo, nullptr, to, false);
  JexXmppFotoDestruct(&photo);
  return ok;
}

// True only for a direct, encrypted connection: a stream through a tunnel gives false whatever the
// tunnel uses.
bool JexXmppSignalingConnectionQueryTransport(JexXmppSignalingConnection* c) {
  JexCriticalSectionEnter(&c->stateLock);
  JexRemoteEntity* remote = c->remote;
  JexCriticalSectionLeave(&c->stateLock);
  return remote != nullptr && remote->tunnel == nullptr &&
         JexRemoteEntityHasSecureConnection(remote);
}

// -- Peer handles -------------------------------------------------------------------

namespace {

// A plain cast without an offset, which works only while the count is the first member of the
// peer.
JexXmppPeer* PeerOf_(JexRefCount* ref) { return reinterpret_cast<JexXmppPeer*>(ref); }

void DestroyPeer_(JexRefCount* ref) {
  JexXmppPeer* p = PeerOf_(ref);
  JexStringDestruct(&p->localJid);
  JexStringDestruct(&p->peerJid);
  JexAllocatorDeallocate(p->allocator, p, sizeof(JexXmppPeer));
}

// The pointer leads into the peer's own string, so it is valid while a reference is held and the
// JID is not assigned anew.
const char* PeerLocalJid_(JexXmppPeer* p) { return JexStringGetCStr(&p->localJid); }
const char* PeerJid_(JexXmppPeer* p) { return JexStringGetCStr(&p->peerJid); }

const JexXmppPeerOps kPeerOps = {.getLocalJid = &PeerLocalJid_,
                                 .getPeerJid = &PeerJid_,
                                 .sendCommands = &JexXmppPeerSendCommands};

struct PeerCommands_ {
  JexXmppPeer* peer;  // one reference
  JexXmppPeerCommandsCallback callback;
  void* data;
};

void OnCommandsAnswer_(JexTransaction* t, void* response, void* data) {
  PeerCommands_* pending = static_cast<PeerCommands_*>(data);
  JexXmppIqAnswer answer;
  const bool answered = JexXmppIqAnswerRead(response, &answer);
  // Three things count as failure: no answer, an error element, and an iq of type error without
  // one.
  const bool failed = !answered || answer.error != nullptr ||
                      (answer.attributes != nullptr &&
                       answer.attributes->type == JEX_XMPPIQATTRSTYPE_Error);
  // Null without a failure is possible: a result that carries no replies.
  const JexSharedPtr* replies =
      !failed && answer.payload != nullptr && answer.payload->kind == JEX_XMPPIQPAYLOAD_REPLIES
          ? &answer.payload->replies
          : nullptr;
  // A null answer is how the callback recognises a timeout; OnAnswer_ of the conference control
  // tells silence from refusal by it.
  if (pending->callback != nullptr)
    pending->callback(pending->peer, replies, t, failed, answered ? &answer : nullptr,
                      pending->data);
  // The peer is taken out of the record first and released last: its allocator is needed to free
  // the record, and the release may destroy the peer.
  JexXmppPeer* peer = pending->peer;
  JexAllocatorDeallocate(peer->allocator, pending, sizeof(PeerCommands_));
  JexRefCountRelease(&peer->ref);
}

}  // namespace

// The caller owns the returned reference. The peer is not looked up but made anew at each call, so
// two calls with one JID give two handles.
JexXmppPeer* JexXmppSignalingConnectionGetPeer(JexXmppSignalingConnection* c, const char* peerJid) {
  if (peerJid == nullptr || peerJid[0] == '\0') return nullptr;
  JexXmppPeer* p = static_cast<JexXmppPeer*>(JexAllocatorAllocate(c->allocator, sizeof(JexXmppPeer)));
  if (p == nullptr) return nullptr;
  JexRefCountConstruct(&p->ref, &DestroyPeer_);
  p->ops = &kPeerOps;
  // A plain pointer without a reference: the connection has to outlive its peers.
  p->connection = c;
  p->allocator = c->allocator;
  if (JexStringConstructCStr(&p->peerJid, peerJid, c->allocator) == nullptr) goto on_peer;
  if (JexStringConstructDefault(&p->localJid, c->allocator) == nullptr) goto on_local;
  JexCriticalSectionEnter(&c->stateLock);
  {
    // A copy of the address as it is now, taken under the lock that guards it. A peer made before
    // the bind keeps an empty one, even after the session is up.
    const bool copied = JexStringAssign(&p->localJid, &c->boundJid) != nullptr;
    JexCriticalSectionLeave(&c->stateLock);
    if (!copied) goto on_copy;
  }
  return p;
on_copy:
  JexStringDestruct(&p->localJid);
on_local:
  JexStringDestruct(&p->peerJid);
on_peer:
  JexAllocatorDeallocate(c->allocator, p, sizeof(JexXmppPeer));
  return nullptr;
}

// Null means that nothing was sent and the callback will not come, so the caller still owns its
// data; otherwise the callback gets it back with the answer or the timeout.
JexTransaction* JexXmppPeerSendCommands(JexXmppPeer* peer, const JexSharedPtr* commands,
                                        JexXmppPeerCommandsCallback callback, void* data) {
  if (commands == nullptr || commands->object == nullptr) return nullptr;
  JexXmppSignalingConnection* c = peer->connection;
  JexSharedPtr payload;
  if (JexXmppIqPayloadConstructCommands(&payload, commands, c->allocator) == nullptr)
    return nullptr;
  PeerCommands_* pending =
      static_cast<PeerCommands_*>(JexAllocatorAllocate(c->allocator, sizeof(PeerCommands_)));
  JexTransaction* t = nullptr;
  if (pending != nullptr) {
    *pending = PeerCommands_{peer, callback, data};
    // Held by the pending record until the answer, so the caller may let go of its own reference
    // in the meantime.
    JexRefCountAddRef(&peer->ref);
    JexSharedPtr iq;
    if (JexXmppIqConstructCStr(&iq, "", JEX_XMPPIQATTRSTYPE_Set, c->allocator) != nullptr) {
      // Only a component names the sender itself, because it may answer from any address in its
      // domain. A client's iq goes without and gets the bound JID when it is sent.
      const bool from = !c->component || JexStringGetLength(&peer->localJid) == 0 ||
                        JexXmppIqSetFromCStr(&iq, JexStringGetCStr(&peer->localJid)) != nullptr;
      if (from && JexXmppIqSetToCStr(&iq, JexStringGetCStr(&peer->peerJid)) != nullptr &&
          JexXmppIqSetPayload(&iq, &payload) != nullptr)
        t = JexXmppSignalingConnectionSendIq(c, &iq, &OnCommandsAnswer_, pending);
      JexXmppIqDestruct(&iq);
    }
    // Without a transaction OnCommandsAnswer_ does not run, so the record and its reference are
    // given back here.
    if (t == nullptr) {
      JexAllocatorDeallocate(c->allocator, pending, sizeof(PeerCommands_));
      JexRefCountRelease(&peer->ref);
    }
  }
  JexXmppIqPayloadDestruct(&payload);
  return t;
}

// -- Processing -------------------------------------------------------------------

void JexXmppComponentHandshake(const char* streamId, const char* secret, char output[41]) {
  // The SHA-1 of the stream id followed directly by the secret. Its 20 bytes make 40 hex digits,
  // which with the terminator fill the 41 characters of the output.
  uint8_t digest[JEX_SHA1_DIGEST_SIZE];
  JexSha1 sha;
  JexSha1Construct(&sha);
  JexSha1Update(&sha, streamId, strlen(streamId));
  JexSha1Update(&sha, secret, strlen(secret));
  JexSha1Final(&sha, digest);
  JexSha1Destruct(&sha);
  JexHexEncode(digest, sizeof digest, output, true);
}

void JexXmppSignalingConnectionProcessStreamHeader(void* self, const JexXmppStreamHeader* header) {
  JexXmppSignalingConnection* c = Self_(self);
  // A client has nothing to do here and waits for the features. A component's proof is made from
  // the stream id, so without one it cannot answer, and the connect timer ends the attempt.
  if (!c->component || JexStringGetLength(&header->id) == 0) return;
  char handshake[41];
  JexXmppComponentHandshake(JexStringGetCStr(&header->id), JexStringGetCStr(&c->credentials.secret),
                            handshake);
  JexString text;
  JexStringConstructDefault(&text, c->allocator);
  if (JexStringAppendFormatted(&text, "<handshake xmlns=\"jabber:component:accept\">%s</handshake>",
                               handshake))
    SendText_(c, &text);
  JexStringDestruct(&text);
}

void JexXmppSignalingConnectionProcessOpen(void* self, const JexXmppStreamHeader* open) {
  JexXmppSignalingConnectionProcessStreamHeader(self, open);
}

void JexXmppSignalingConnectionProcessFeatures(void* self, const JexSharedPtr* features) {
  JexXmppSignalingConnection* c = Self_(self);
  const JexXmppStreamsFeaturesElement* e = (const JexXmppStreamsFeaturesElement*)features->object;
  // Features that can be read show that the stream after STARTTLS is working, so a later loss is
  // no longer put down to TLS.
  SetTlsStarting_(c, false);
  // A first pass only notes what is offered. Which step comes next depends on the whole set, and
  // not on the order in which the server lists it.
  bool starttls = false, mechanisms = false, bind = false, sm = false;
  for (const JexSharedPtr* p = e ? e->items.begin : nullptr; e && p != e->items.end; ++p) {
    const JexXmppStreamsFeaturesFeatureRecord* f =
        (const JexXmppStreamsFeaturesFeatureRecord*)p->object;
    if (f == nullptr) continue;
    starttls = starttls || f->kind == JEX_XMPPSTREAMSFEATURESFEATURE_STARTTLS;
    mechanisms = mechanisms || f->kind == JEX_XMPPSTREAMSFEATURESFEATURE_MECHANISMS;
    bind = bind || f->kind == JEX_XMPPSTREAMSFEATURESFEATURE_BIND;
    sm = sm || f->kind == JEX_XMPPSTREAMSFEATURESFEATURE_SM;
  }
  // Features are the start of a stream's negotiation: once per stream,
  // only while negotiating.
  JexCriticalSectionEnter(&c->stateLock);
  // Everything the decisions below need is read in one hold, together with marking the features as
  // seen, so two sets that arrive close together cannot both pass as the first.
  const JexXmppSignalingConnectionState state = c->state;
  const bool again = c->featuresSeen;
  c->featuresSeen = true;
  c->smOffered = sm;
  const uint8_t sasl = c->saslPhase;
  const bool bound = c->bindSent;
  const bool resuming = c->resuming;
  JexCriticalSectionLeave(&c->stateLock);
  if (state == JEX_XMPPCONNECTIONSTATE_Established) {
    EndStream_(c, "stream features after the session was established");
    return;
  }
  if (state != JEX_XMPPCONNECTIONSTATE_Negotiating) return;
  if (again) {
    EndStream_(c, "stream features twice on one stream");
    return;
  }
  // For a component the value only means that the TLS checks below do not apply to it.
  const Security_ security = c->component ? kSecure : TransportSecurity_(c);
  JEX_LOG_DEBUG(JexSignalingGetLogCategory(), "Stream features: STARTTLS %s, transport %s",
                starttls ? "offered" : "not offered",
                security == kSecure      ? "secure"
                : security == kSecurable ? "in the clear, securable"
                                         : "in the clear");
  if (security == kSecurable && !starttls) {
    RefuseCleartext_(c, "the server offers no STARTTLS and the stream does not go on in the clear");
    return;
  }
  if (security == kPlain && starttls) {
    RefuseCleartext_(c, "the server offers STARTTLS and this transport cannot start TLS");
    return;
  }
  // TLS comes first, wherever the server lists it (ejabberd names its
  // mechanisms before STARTTLS).
  if (starttls && security == kSecurable) {
    // Nothing else is taken from these features: the server's proceed leads to a new stream, which
    // brings its own.
    SendCStr_(c, "<starttls xmlns=\"urn:ietf:params:xml:ns:xmpp-tls\"/>");
    return;
  }
  // A client authenticates on the stream before the bind and never again
  // after its success; the bind comes on the stream after that success.
  if (!c->component && sasl == JEX_XMPPSASLPHASE_Succeeded && mechanisms) {
    EndStream_(c, "SASL offered again after a successful authentication");
    return;
  }
  if (!c->component && sasl != JEX_XMPPSASLPHASE_Succeeded && !mechanisms) {
    EndStream_(c, bind ? "resource binding offered before authentication"
                       : "no SASL mechanism offered");
    return;
  }
  if (!c->component && sasl == JEX_XMPPSASLPHASE_Succeeded && !bind) {
    EndStream_(c, bound ? "stream features after the bind" : "no resource binding offered");
    return;
  }
  if (bind && bound) {
    EndStream_(c, "resource binding offered again");
    return;
  }
  for (const JexSharedPtr* p = e ? e->items.begin : nullptr; e && p != e->items.end; ++p) {
    const JexXmppStreamsFeaturesFeatureRecord* f =
        (const JexXmppStreamsFeaturesFeatureRecord*)p->object;
    if (f == nullptr || f->kind == JEX_XMPPSTREAMSFEATURESFEATURE_STARTTLS) continue;
    if (f->kind == JEX_XMPPSTREAMSFEATURESFEATURE_MECHANISMS) {
      // Reached only by a component, as a client with this combination has been turned away above.
      if (sasl == JEX_XMPPSASLPHASE_Succeeded) continue;
      // The phase is set before the request goes out, because the answer may be handled by another
      // thread at once and would then count as unexpected.
      SetSaslPhase_(c, JEX_XMPPSASLPHASE_Sent);
      SendAuth_(c, &f->mechanisms);
      // The rest of the list is left alone: after the success a new stream begins, and its
      // features decide about the bind.
      return;
    }
    // Binding waits for the stream after the authentication.
    if (sasl != JEX_XMPPSASLPHASE_Succeeded && !c->component) continue;
    if (f->kind == JEX_XMPPSTREAMSFEATURESFEATURE_BIND && resuming) {
      // The session is there already: resumed rather than bound anew.
      if (TakeOnce_(c, &c->bindSent)) SendResume_(c, sm);
    } else if (f->kind == JEX_XMPPSTREAMSFEATURESFEATURE_BIND) {
      if (!TakeOnce_(c, &c->bindSent)) continue;
      JexString text;
      JexStringConstructDefault(&text, c->allocator);
      bool ok = AppendIqStart_(c, &text, "set") &&
                JexStringAppendCStr(&text, "><bind xmlns=\"urn:ietf:params:xml:ns:xmpp-bind\">");
      // Without a resource the bind element stays empty and the server chooses one.
      if (ok && JexStringGetLength(&c->resource) != 0)
        ok = JexStringAppendCStr(&text, "<resource>") &&
             JexXmlStringAppendEscaped(&text, &c->resource) &&
             JexStringAppendCStr(&text, "</resource>");
      ok = ok && JexStringAppendCStr(&text, "</bind></iq>") &&
           SendTextIq_(c, &text, &OnBindAnswer_, c) != nullptr;
      JexStringDestruct(&text);
      // Without a bind no answer will come, so the attempt ends now and does not wait for the
      // connect timer.
      if (!ok) EndAttempt_(c, JEX_XMPPCONNECT_OtherFailure);
    } else if (f->kind == JEX_XMPPSTREAMSFEATURESFEATURE_SESSION) {
      // A resumed session was requested once already. Otherwise the request goes out without
      // waiting for its answer, and a failure to send it is passed over.
      if (resuming || !TakeOnce_(c, &c->sessionSent)) continue;
      JexString text;
      JexStringConstructDefault(&text, c->allocator);
      if (AppendIqStart_(c, &text, "set") &&
          JexStringAppendCStr(&text,
                              "><session xmlns=\"urn:ietf:params:xml:ns:xmpp-session\"/></iq>"))
        SendTextIq_(c, &text, &IgnoreAnswer_, nullptr);
      JexStringDestruct(&text);
    }
  }
}

void JexXmppSignalingConnectionProcessTlsProceed(void* self) {
  JexXmppSignalingConnection* c = Self_(self);
  // Set before the opening goes out, so that a TLS handshake that fails while it is being sent is
  // already recognised as such.
  SetTlsStarting_(c, true);
  RestartStream_(c);
  SendOpening_(c, true);
}

namespace {
// Whether a SASL answer comes while an authentication is on its way; ends
// the stream otherwise.
bool SaslAnswerExpected_(JexXmppSignalingConnection* c, const char* what) {
  JexCriticalSectionEnter(&c->stateLock);
  // An answer is expected only between the sending of the authentication and its success. A second
  // success, for example, finds the phase at Succeeded and ends the stream.
  const bool expected = c->saslPhase == JEX_XMPPSASLPHASE_Sent;
  JexCriticalSectionLeave(&c->stateLock);
  if (!expected) EndStream_(c, what);
  return expected;
}
}  // namespace

void JexXmppSignalingConnectionProcessTlsFailure(void* self) {
  JexXmppSignalingConnection* c = Self_(self);
  // There is no falling back: a refused STARTTLS ends the attempt before any credentials are sent.
  RefuseCleartext_(c, "the server refused STARTTLS");
}

void JexXmppSignalingConnectionProcessSaslChallenge(void* self, const JexSharedPtr* challenge) {
  JexXmppSignalingConnection* c = Self_(self);
  if (!SaslAnswerExpected_(c, "a SASL challenge with no authentication on its way")) return;
  if (!c->saslBuilt) return;
  JexString response, text;
  JexStringConstructDefault(&response, c->allocator);
  JexStringConstructDefault(&text, c->allocator);
  // The step decides: Respond sends an answer, Fail ends the attempt, and anything else sends
  // nothing and waits for the server.
  const JexXmppSaslStep step = JexXmppSaslClientRespond(&c->sasl, SaslText_(challenge), &response);
  if (step == JEX_XMPPSASLSTEP_Respond &&
      JexStringAppendFormatted(&text,
                               "<response xmlns=\"urn:ietf:params:xml:ns:xmpp-sasl\">%s</response>",
                               JexStringGetCStr(&response)))
    SendText_(c, &text);
  JexStringDestruct(&text);
  JexStringDestruct(&response);
  if (step == JEX_XMPPSASLSTEP_Fail) EndAttempt_(c, JEX_XMPPCONNECT_AuthenticationFailed);
}

void JexXmppSignalingConnectionProcessSaslSuccess(void* self, const JexSharedPtr* success) {
  JexXmppSignalingConnection* c = Self_(self);
  if (!SaslAnswerExpected_(c, "a SASL success with no authentication on its way")) return;
  // The server's word alone is not enough: the data that comes with the success must satisfy the
  // chosen mechanism too, or the sign-in fails like a refused one.
  if (!c->saslBuilt || !JexXmppSaslClientVerifySuccess(&c->sasl, SaslText_(success))) {
    EndAttempt_(c, JEX_XMPPCONNECT_AuthenticationFailed);
    return;
  }
  // The phase and the features mark are set before the new stream is opened, since the features
  // that answer it are judged by both.
  SetSaslPhase_(c, JEX_XMPPSASLPHASE_Succeeded);
  RestartStream_(c);
  SendOpening_(c, false);
}

void JexXmppSignalingConnectionProcessSaslFailure(void* self, const JexSharedPtr* failure) {
  JexXmppSignalingConnection* c = Self_(self);
  const JexXmppSaslFailureElement* e = (const JexXmppSaslFailureElement*)failure->object;
  const JexXmppSaslFailureContent* f =
      e != nullptr ? (const JexXmppSaslFailureContent*)e->content.object : nullptr;
  const JexXmppSaslFailureConditionRecord* k =
      f != nullptr ? (const JexXmppSaslFailureConditionRecord*)f->condition.object : nullptr;
  const uint32_t kind = k != nullptr ? k->kind : JEX_XMPPSASLFAILURECONDITION_NONE;
  // The default for conditions that are not told apart. A disabled account or expired credentials
  // become "invalid user", and "not authorized" becomes "invalid password".
  int32_t code = JEX_XMPPCONNECT_AuthenticationFailed;
  if (kind == JEX_XMPPSASLFAILURECONDITION_ACCOUNTDISABLED ||
      kind == JEX_XMPPSASLFAILURECONDITION_CREDENTIALSEXPIRED)
    code = JEX_XMPPCONNECT_InvalidUser;
  else if (kind == JEX_XMPPSASLFAILURECONDITION_NOTAUTHORIZED)
    code = JEX_XMPPCONNECT_InvalidPassword;
  JEX_LOG_ERROR(JexSignalingGetLogCategory(), "Login failed: %s",
                k != nullptr ? JexXmppSaslFailureConditionGetName(kind) : "unknown error");
  EndAttempt_(c, code);
}

void JexXmppSignalingConnectionProcessHandshake(void* self) {
  JexXmppSignalingConnection* c = Self_(self);
  JexCriticalSectionEnter(&c->stateLock);
  bool established = false;
  // The server's acceptance makes a component's session at once: there is no bind, and its own
  // name serves as the bound JID.
  if (c->state == JEX_XMPPCONNECTIONSTATE_Negotiating &&
      JexStringAssign(&c->boundJid, &c->credentials.userName) != nullptr) {
    c->state = JEX_XMPPCONNECTIONSTATE_Established;
    c->traffic = true;
    established = true;
  }
  JexCriticalSectionLeave(&c->stateLock);
  if (established) Established_(c);
}

void JexXmppSignalingConnectionProcessMessage(void* self, const JexSharedPtr* message) {
  JexXmppSignalingConnection* c = Self_(self);
  if (c->ownerOps != nullptr && c->ownerOps->messageReceived)
    c->ownerOps->messageReceived(c->owner, message);
}

void JexXmppSignalingConnectionProcessPresence(void* self, const JexSharedPtr* presence) {
  JexXmppSignalingConnection* c = Self_(self);
  if (c->ownerOps != nullptr && c->ownerOps->presenceReceived)
    c->ownerOps->presenceReceived(c->owner, presence);
}

void JexXmppSignalingConnectionOnStreamClosed(void* self, const JexSharedPtr* error) {
  JexXmppSignalingConnection* c = Self_(self);
  JexCriticalSectionEnter(&c->sendLock);
  JexCriticalSectionEnter(&c->stateLock);
  const JexXmppSignalingConnectionState was = c->state;
  const bool resuming = c->resuming;
  const bool lost = c->lostOnClose;
  // The stream closed after a failed resumption ends when its transport
  // connection does (the server's close, or the close timer): the owner
  // signs in afresh on a new connection, not on the one going away.
  const bool awaitTransport = was == JEX_XMPPCONNECTIONSTATE_Closing && lost;
  // A stream ended by the server is reported below but cleaned up only when its transport goes, so
  // a connect before that is refused. One that we were closing ends here in full.
  if (was == JEX_XMPPCONNECTIONSTATE_Negotiating || was == JEX_XMPPCONNECTIONSTATE_Established)
    c->state = JEX_XMPPCONNECTIONSTATE_ClosedByPeer;
  else if ((was == JEX_XMPPCONNECTIONSTATE_Cancelling || was == JEX_XMPPCONNECTIONSTATE_Closing) &&
           !awaitTransport)
    c->state = JEX_XMPPCONNECTIONSTATE_Ended;
  c->resuming = false;
  JexCriticalSectionLeave(&c->stateLock);
  JexCriticalSectionLeave(&c->sendLock);
  if (was == JEX_XMPPCONNECTIONSTATE_Negotiating && resuming) {
    JEX_LOG_WARNING(JexSignalingGetLogCategory(),
                    "Stream with %s not resumed: the server ended the new stream",
                    JexStringGetCStr(&c->domain));
    // Answers the server's close with ours; the timer that goes with it sees to it that the
    // transport ends within 10 s.
    SendClose_(c);
    ReportDisconnect_(c, JEX_XMPPDISCONNECT_ConnectionLost);
  } else if (was == JEX_XMPPCONNECTIONSTATE_Negotiating) {
    SendClose_(c);
    // A close without an error counts as terminated. With an error the code starts as a general
    // failure, and the known conditions below narrow it.
    int32_t code = JEX_XMPPCONNECT_Terminated;
    const JexXmppStreamsErrorElement* e =
        error != nullptr ? (const JexXmppStreamsErrorElement*)error->object : nullptr;
    const JexXmppStreamsErrorContent* ec =
        e != nullptr ? (const JexXmppStreamsErrorContent*)e->content.object : nullptr;
    if (ec != nullptr) {
      const uint32_t* kind = (const uint32_t*)ec->condition.object;
      code = JEX_XMPPCONNECT_OtherFailure;
      switch (kind != nullptr ? *kind : 0) {
        case JEX_XMPPSTREAMERRORSCONDITION_CONFLICT:
          code = JEX_XMPPCONNECT_Conflict;
          break;
        case JEX_XMPPSTREAMERRORSCONDITION_CONNECTIONTIMEOUT:
          code = JEX_XMPPCONNECT_ConnectionTimeout;
          break;
        case JEX_XMPPSTREAMERRORSCONDITION_HOSTGONE:
        case JEX_XMPPSTREAMERRORSCONDITION_HOSTUNKNOWN:
          code = JEX_XMPPCONNECT_ConnectionFailed;
          break;
        case JEX_XMPPSTREAMERRORSCONDITION_INVALIDFROM:
          code = JEX_XMPPCONNECT_InvalidUser;
          break;
        case JEX_XMPPSTREAMERRORSCONDITION_NOTAUTHORIZED:
          code = JEX_XMPPCONNECT_InvalidPassword;
          break;
        default:
          break;
      }
    }
    ReportConnect_(c, code);
  } else if (was == JEX_XMPPCONNECTIONSTATE_Established) {
    SendClose_(c);
    ReportDisconnect_(c, JEX_XMPPDISCONNECT_Terminated);
  } else if (was == JEX_XMPPCONNECTIONSTATE_Cancelling) {
    ReportConnect_(c, JEX_XMPPCONNECT_Cancelled);
    CleanUp_(c);
  } else if (awaitTransport) {
    // The report is left to JexXmppSignalingConnectionOnConnectionLost, which reads lostOnClose
    // and gives a lost connection as the reason.
    return;
  } else if (was == JEX_XMPPCONNECTIONSTATE_Closing) {
    ReportDisconnect_(c, JEX_XMPPDISCONNECT_LoggedOut);
    CleanUp_(c);
  } else {
    JEX_LOG_WARNING(JexSignalingGetLogCategory(), "?: %d", (int)was);
  }
}

void JexXmppSignalingConnectionOnConnectionLost(void* self) {
  JexXmppSignalingConnection* c = Self_(self);
  // Inside one of our sends (this thread holds sendLock, and the entity
  // its own lock): told from the lost timer instead.
  JexCriticalSectionEnter(&c->sendLock);
  // Another thread's send would have kept us waiting at the lock, so a count above 0 can only come
  // from a send further up on this thread's own stack.
  const bool inSend = c->sending > 0;
  if (inSend) c->lostInSend = true;
  JexCriticalSectionLeave(&c->sendLock);
  if (inSend) {
    StartTimer_(c, kLost);
    return;
  }
  // Tried first: only if the session cannot be resumed is the loss turned into a report below.
  if (BeginResume_(c)) return;
  JexCriticalSectionEnter(&c->sendLock);
  JexCriticalSectionEnter(&c->stateLock);
  const JexXmppSignalingConnectionState was = c->state;
  // The state is changed before the report, so a second loss notice for the same connection
  // returns without one. Idle is kept, as there is no attempt to end.
  if (was != JEX_XMPPCONNECTIONSTATE_Idle) c->state = JEX_XMPPCONNECTIONSTATE_Ended;
  const bool tlsStarting = c->tlsStarting;
  const bool resuming = c->resuming;
  const bool lost = c->lostOnClose;
  c->resuming = false;
  JexCriticalSectionLeave(&c->stateLock);
  JexCriticalSectionLeave(&c->sendLock);
  switch (was) {
    case JEX_XMPPCONNECTIONSTATE_Negotiating:
      if (resuming) {
        JEX_LOG_WARNING(JexSignalingGetLogCategory(),
                        "Stream with %s not resumed: the new connection was lost",
                        JexStringGetCStr(&c->domain));
        ReportDisconnect_(c, JEX_XMPPDISCONNECT_ConnectionLost);
        break;
      }
      if (tlsStarting) {
        // The transport closed the connection whose TLS handshake failed.
        JEX_LOG_ERROR(JexSignalingGetLogCategory(),
                      "TLS with %s could not be started after STARTTLS",
                      JexStringGetCStr(&c->domain));
        ReportConnect_(c, JEX_XMPPCONNECT_OtherFailure);
        break;
      }
      ReportConnect_(c, JEX_XMPPCONNECT_ConnectionLost);
      break;
    case JEX_XMPPCONNECTIONSTATE_Discovering:
      ReportConnect_(c, JEX_XMPPCONNECT_ConnectionLost);
      break;
    case JEX_XMPPCONNECTIONSTATE_Established:
      JEX_LOG_ERROR(JexSignalingGetLogCategory(), "Transport connection closed");
      ReportDisconnect_(c, JEX_XMPPDISCONNECT_ConnectionLost);
      break;
    case JEX_XMPPCONNECTIONSTATE_Cancelling:
      ReportConnect_(c, JEX_XMPPCONNECT_Cancelled);
      break;
    case JEX_XMPPCONNECTIONSTATE_Closing:
      // The same state has two meanings: a stream closed after a failed resumption is a loss to
      // the listener, one closed on request is a logout.
      ReportDisconnect_(c, lost ? JEX_XMPPDISCONNECT_ConnectionLost : JEX_XMPPDISCONNECT_LoggedOut);
      break;
    case JEX_XMPPCONNECTIONSTATE_Idle:
    case JEX_XMPPCONNECTIONSTATE_Ended:
      // The end was already reported, or there was nothing to end, and whoever set Ended does the
      // cleaning up.
      return;
    default:
      // A stream the server closed comes here: its end was reported then, and only the cleaning up
      // is left.
      break;
  }
  CleanUp_(c);
}

void JexXmppSignalingConnectionProcessIqRequest(void* self, const JexSharedPtr* request,
                                                JexSharedPtr* reply) {
  JexXmppSignalingConnection* c = Self_(self);
  // Without an owner that handles requests the reply is left as it came.
  if (c->ownerOps != nullptr && c->ownerOps->iqRequest)
    c->ownerOps->iqRequest(c->owner, request, reply);
}

void JexXmppSignalingConnectionStanzaReceived(void* self) {
  JexXmppSignalingConnection* c = Self_(self);
  JexCriticalSectionEnter(&c->sendLock);
  // Counted under sendLock, as the answer to an ack request reads the same count under it.
  JexXmppStreamManagementOnReceived(&c->sm);
  JexCriticalSectionLeave(&c->sendLock);
}

namespace {
template <typename Element, typename Attrs>
const Attrs* SmAttrs_(const JexSharedPtr* element) {
  // Null for a missing element as well as for one without attributes, so callers test only once.
  const Element* e = element != nullptr ? (const Element*)element->object : nullptr;
  return e != nullptr ? (const Attrs*)e->attributes.object : nullptr;
}
}  // namespace

void JexXmppSignalingConnectionProcessStreamManagement(void* self, const char* name,
                                                       const JexSharedPtr* element) {
  JexXmppSignalingConnection* c = Self_(self);
  if (strcmp(name, "resumed") == 0) {
    Resumed_(c, element);
    return;
  }
  // One element name answers two requests: while resuming it refuses the resumption, otherwise it
  // refuses <enable/> and is handled further down.
  if (strcmp(name, "failed") == 0 && Resuming_(c)) {
    CloseFailedResumption_(c, "the server no longer holds the session");
    return;
  }
  JexCriticalSectionEnter(&c->sendLock);
  if (strcmp(name, "r") == 0) {
    // Answered even while nothing is enabled: a server asks only after
    // <enabled/>, and an answer of 0 tells it nothing was counted.
    JexString text;
    JexStringConstructDefault(&text, c->allocator);
    // The count covers the stanzas received so far: after five, h is "5". Reading and sending it
    // under one lock keeps a later, lower count from following a higher one.
    if (JexStringAppendFormatted(&text, "<a xmlns=\"urn:xmpp:sm:3\" h=\"%u\"/>",
                                 (unsigned)c->sm.received))
      SendText_(c, &text);
    JexStringDestruct(&text);
  } else if (strcmp(name, "a") == 0) {
    const JexXmppSmAckAttrs* a = SmAttrs_<JexXmppSmAckElement, JexXmppSmAckAttrs>(element);
    // An ack is taken only after <enable/> went out; before that nothing was counted that it could
    // confirm.
    if (a != nullptr && c->sm.enableSent) JexXmppStreamManagementOnAck(&c->sm, &a->h);
  } else if (strcmp(name, "enabled") == 0) {
    JexXmppStreamManagementOnEnabled(
        &c->sm, SmAttrs_<JexXmppSmEnabledElement, JexXmppSmEnabledAttrs>(element));
  } else if (strcmp(name, "failed") == 0) {
    if (c->sm.enableSent) JexXmppStreamManagementOnEnableFailed(&c->sm);
  }
  JexCriticalSectionLeave(&c->sendLock);
}
