#include "jex/xmpp/plugin/jexxmppsignalingconnection.h"

#include <stdio.h>
#include <string.h>

#include "jex/os/jexlog.h"
#include "jex/security/jexhash.h"
#include "jex/signaling/jexsignaling.h"
#include "jex/utils/jexbase64.h"
#include "jex/utils/jexhex.h"
#include "jex/xml/jexxmltokenizer.h"
#include "jex/xmpp/plugin/jexxmppdatetime.h"
#include "jex/xmpp/plugin/jexxmppjid.h"
#include "jex/xmpp/plugin/jexxmppphoto.h"
#include "jex/xmpp/plugin/jexxmppsasl_gen.h"
#include "jex/xmpp/plugin/jexxmppstanza.h"
#include "jex/xmpp/plugin/jexxmppstream_gen.h"
#include "jex/xmpp/plugin/jexxmppstreamerrors_gen.h"

namespace {

const JexTime kSecond = JEX_TIME_NANOSECONDS_PER_SECOND;
enum { kConnect = 0, kKeepAlive = 1, kPing = 2, kWatchdog = 3, kClose = 4 };
const JexTime kDurations[JEX_XMPPCONNECTION_TIMER_COUNT] = {
    60 * kSecond, 300 * kSecond, 14 * kSecond, 60 * kSecond, 10 * kSecond};

JexXmppSignalingConnection* Self_(void* c) { return static_cast<JexXmppSignalingConnection*>(c); }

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
    .processIqRequest = &JexXmppSignalingConnectionProcessIqRequest};

// -- Sending -------------------------------------------------------------------

bool SendText_(JexXmppSignalingConnection* c, const JexString* text) {
  return c->remote != nullptr && JexRemoteEntitySendMessage(c->remote, text);
}

bool SendCStr_(JexXmppSignalingConnection* c, const char* text) {
  JexString t;
  JexStringWrapCStrLen(&t, text, strlen(text), c->allocator);
  return SendText_(c, &t);
}

// An iq of the sign-in written as text; "%u" stands for its transaction id.
struct TextIq_ {
  JexStackMessage* table;
  const JexString* text;
  uint32_t id;
};
bool TextIqSerialize_(JexStackMessage** m, JexString* out) {
  TextIq_* q = reinterpret_cast<TextIq_*>(m);
  const JexSizeT at = JexStringFindCStr(q->text, "%u");
  if (at == JEX_SIZET_NPOS) return JexStringAppend(out, q->text) != nullptr;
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

JexTransaction* SendTextIq_(JexXmppSignalingConnection* c, const JexString* text,
                            JexRemoteEntityCallback callback, void* data) {
  TextIq_ iq = {&g_textIqTable, text, 0};
  return JexRemoteEntitySendRequest(c->remote, &iq.table, callback, data);
}

void IgnoreAnswer_(JexTransaction*, void*, void*) {}

// The start of an iq written as text, its stanza namespace declared on the
// element: over the WebSocket framing each stanza is a document of its own
// and nothing else names it (on a TCP stream it repeats the header's, as
// the generated stanza writers do too).
bool AppendIqStart_(const JexXmppSignalingConnection* c, JexString* text, const char* type) {
  return JexStringAppendFormatted(text, "<iq xmlns=\"%s\" type=\"%s\" id=\"",
                                  c->component ? "jabber:component:accept" : "jabber:client",
                                  type) &&
         JexStringAppendCStr(text, "%u\"") != nullptr;
}

// The stream opening: the classic header, or the framing "open". A
// component's header names the component once, as its "to".
bool SendOpening_(JexXmppSignalingConnection* c, bool classic) {
  JexString t;
  JexStringConstructDefault(&t, c->allocator);
  const JexString* user = &c->credentials.userName;
  const JexString* to = c->component ? user : &c->domain;
  bool ok;
  if (c->framing && !classic) {
    ok = JexStringAppendCStr(&t, "<open xmlns=\"urn:ietf:params:xml:ns:xmpp-framing\"") != nullptr;
    if (ok && !c->component && JexStringGetLength(user) != 0)
      ok = JexStringAppendCStr(&t, " from=\"") && JexXmlStringAppendEscaped(&t, user) &&
           JexStringAppendChar(&t, '"');
  } else {
    ok = JexStringAppendCStr(&t,
                             "<stream:stream xmlns:stream=\"http://etherx.jabber.org/streams\" "
                             "xmlns=\"") &&
         JexStringAppendCStr(&t, c->component ? "jabber:component:accept\"" : "jabber:client\"");
    if (ok && !c->component && JexStringGetLength(user) != 0)
      ok = JexStringAppendCStr(&t, " from=\"") && JexXmlStringAppendEscaped(&t, user) &&
           JexStringAppendChar(&t, '"');
  }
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

void SendClose_(JexXmppSignalingConnection* c) {
  StartTimer_(c, kClose);
  SendCStr_(c, c->framing ? "<close xmlns=\"urn:ietf:params:xml:ns:xmpp-framing\"/>"
                          : "</stream:stream>");
}

// -- Reports -------------------------------------------------------------------

void CleanUp_(JexXmppSignalingConnection* c) {
  JexXmppSignalingConnectionStopTimers(c);
  JexCriticalSectionEnter(&c->stateLock);
  c->state = JEX_XMPPCONNECTIONSTATE_Idle;
  JexCriticalSectionLeave(&c->stateLock);
}

void ReportConnect_(JexXmppSignalingConnection* c, int32_t code) {
  JexXmppCallFrame frame;
  JexCriticalSectionEnter(&c->listenerLock);
  JexXmppSignalingConnectionListener* const listener = c->listener;
  JexXmppCallGateBegin(&c->listenerCalls, &frame);
  JexCriticalSectionLeave(&c->listenerLock);
  if (listener != nullptr && listener->ops->onConnectResult)
    listener->ops->onConnectResult(listener, c, code);
  JexXmppCallGateEnd(&c->listenerCalls, &c->listenerLock, &frame);
}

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

// Ends a negotiation with a result code: only while negotiating (or
// discovering), so that one attempt gets one report.
void EndAttempt_(JexXmppSignalingConnection* c, int32_t code) {
  JexCriticalSectionEnter(&c->stateLock);
  const bool negotiating = c->state == JEX_XMPPCONNECTIONSTATE_Negotiating ||
                           c->state == JEX_XMPPCONNECTIONSTATE_Discovering;
  if (negotiating) c->state = JEX_XMPPCONNECTIONSTATE_Ended;
  JexCriticalSectionLeave(&c->stateLock);
  if (!negotiating) return;
  ReportConnect_(c, code);
  CleanUp_(c);
}

// The stream is up: report, tell the owner and start the keep-alive timers.
void Established_(JexXmppSignalingConnection* c) {
  ReportConnect_(c, JEX_XMPPCONNECT_Success);
  if (c->ownerOps != nullptr && c->ownerOps->connected) c->ownerOps->connected(c->owner);
  JexTimerStop(&c->timers[kConnect]);
  StartTimer_(c, kKeepAlive);
  StartTimer_(c, kPing);
  StartTimer_(c, kWatchdog);
}

// -- Timers -------------------------------------------------------------------

void OnConnectTimer_(JexTimer*, void* data) {
  JexXmppSignalingConnection* c = Self_(data);
  JEX_LOG_WARNING(JexSignalingGetLogCategory(), "No answer from %s within 60 s",
                  JexStringGetCStr(&c->domain));
  EndAttempt_(c, JEX_XMPPCONNECT_NoResponse);
}

void OnKeepAliveTimer_(JexTimer*, void* data) {
  JexXmppSignalingConnection* c = Self_(data);
  if (JexXmppSignalingConnectionGetState(c) != JEX_XMPPCONNECTIONSTATE_Established) return;
  SendCStr_(c, " ");
  StartTimer_(c, kKeepAlive);
}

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
  const bool traffic = c->traffic;
  c->traffic = false;
  const bool established = c->state == JEX_XMPPCONNECTIONSTATE_Established;
  JexCriticalSectionLeave(&c->stateLock);
  if (established) {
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
  StartTimer_(c, kPing);
}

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
  if (JexXmppSignalingConnectionGetState(c) == JEX_XMPPCONNECTIONSTATE_Established)
    StartTimer_(c, kWatchdog);
}

void OnCloseTimer_(JexTimer*, void* data) {
  JexXmppSignalingConnection* c = Self_(data);
  if (c->remote != nullptr) JexRemoteEntityDropOutboundConnection(c->remote);
  JexXmppSignalingConnectionOnConnectionLost(c);
}

const JexTimerCallback kTimerCallbacks[JEX_XMPPCONNECTION_TIMER_COUNT] = {
    &OnConnectTimer_, &OnKeepAliveTimer_, &OnPingTimer_, &OnWatchdogTimer_, &OnCloseTimer_};

// -- Sign-in steps --------------------------------------------------------------

void OnBindAnswer_(JexTransaction*, void* response, void* data) {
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
    if (choice != nullptr && choice->kind == JEX_XMPPBINDCHOICE_JID) jid = &choice->jid;
  }
  JexCriticalSectionEnter(&c->stateLock);
  bool established = false;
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
    EndAttempt_(c, JEX_XMPPCONNECT_OtherFailure);
  }
}

void SendAuth_(JexXmppSignalingConnection* c, const JexSharedPtr* mechanisms) {
  const JexXmppSaslMechanismsElement* e = (const JexXmppSaslMechanismsElement*)mechanisms->object;
  const JexXmppSaslMechanismsContent* m =
      e != nullptr ? (const JexXmppSaslMechanismsContent*)e->content.object : nullptr;
  const char* offered[16];
  JexSizeT count = 0;
  for (const JexString* s = m ? m->mechanism.begin : nullptr; m && s != m->mechanism.end; ++s) {
    if (count < sizeof offered / sizeof offered[0]) offered[count++] = JexStringGetCStr(s);
  }
  if (c->saslBuilt) JexXmppSaslClientDestruct(&c->sasl);
  c->saslBuilt = JexXmppSaslClientConstruct(&c->sasl, &c->credentials, "",
                                            JexRemoteEntityHasSecureConnection(c->remote),
                                            c->allocator) != nullptr;
  const char* chosen = c->saslBuilt ? JexXmppSaslClientChoose(&c->sasl, offered, count) : nullptr;
  JexString auth, text;
  JexStringConstructDefault(&auth, c->allocator);
  JexStringConstructDefault(&text, c->allocator);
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
  Security_ security = kPlain;
  JexCriticalSectionEnter(&r->lock);
  JexStackConnection* sc = r->hasAddress ? r->outbound : r->inbound;
  JexTransportConnection t = sc != nullptr && r->tunnel == nullptr ? sc->socket : nullptr;
  bool secure = false;
  if (t != nullptr && (*t)->getSecure != nullptr && (*t)->getSecure(t, &secure))
    security = secure ? kSecure : kSecurable;
  JexCriticalSectionLeave(&r->lock);
  return security;
}

void SetTlsStarting_(JexXmppSignalingConnection* c, bool starting) {
  JexCriticalSectionEnter(&c->stateLock);
  c->tlsStarting = starting;
  JexCriticalSectionLeave(&c->stateLock);
}

// The stream's closing element.
const char* CloseText_(const JexXmppSignalingConnection* c) {
  return c->framing ? "<close xmlns=\"urn:ietf:params:xml:ns:xmpp-framing\"/>" : "</stream:stream>";
}

// Ends the attempt before anything more goes out in the clear.
void RefuseCleartext_(JexXmppSignalingConnection* c, const char* why) {
  JEX_LOG_ERROR(JexSignalingGetLogCategory(), "Sign-in to %s stopped: %s",
                JexStringGetCStr(&c->domain), why);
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
  JexCriticalSectionEnter(&c->stateLock);
  const bool first = !*taken;
  *taken = true;
  JexCriticalSectionLeave(&c->stateLock);
  return first;
}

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
  memset(c, 0, sizeof *c);
  c->protocolOwner.ops = &kProtocolOps;
  c->protocolOwner.component = false;
  c->ownerOps = ownerOps;
  c->owner = owner;
  c->allocator = allocator;
  c->framing = framing;
  int timers = 0;
  JexCriticalSectionConstruct(&c->stateLock);
  JexCriticalSectionConstruct(&c->listenerLock);
  if (JexXmppCallGateConstruct(&c->listenerCalls) == nullptr) {
    JexCriticalSectionDestruct(&c->listenerLock);
    JexCriticalSectionDestruct(&c->stateLock);
    return nullptr;
  }
  JexStringConstructDefault(&c->domain, allocator);
  JexStringConstructDefault(&c->resource, allocator);
  JexStringConstructDefault(&c->boundJid, allocator);
  bool ok = remote != nullptr && JexLoginCredentialsConstructCopy(&c->credentials, credentials);
  if (!ok) goto undoStrings;
  if (JexStringGetLength(&c->credentials.userName) == 0) {
    ok = JexStringAssignCStr(&c->domain, serverDomain ? serverDomain : "") &&
         JexXmppJidNormalize(&c->domain);
  } else {
    JexString bare, node;
    JexStringConstructDefault(&bare, allocator);
    JexStringConstructDefault(&node, allocator);
    ok = JexXmppJidSplit(&c->credentials.userName, &bare, &node, &c->domain, nullptr) &&
         JexStringAssign(&c->credentials.userName, &bare);
    c->component = JexStringGetLength(&node) == 0;
    c->protocolOwner.component = c->component;
    JexStringDestruct(&node);
    JexStringDestruct(&bare);
    if (ok && c->component) {
      const JexSizeT dot = JexStringFindChar(&c->domain, 0, '.');
      ok = dot != JEX_SIZET_NPOS && JexStringErase(&c->domain, 0, dot + 1);
    }
  }
  if (!ok || JexStringGetLength(&c->domain) == 0) {
    JEX_LOG_ERROR(JexSignalingGetLogCategory(), "No XMPP domain for user %s",
                  JexStringGetCStr(&c->credentials.userName));
    goto undoCredentials;
  }
  for (; timers < JEX_XMPPCONNECTION_TIMER_COUNT; ++timers) {
    if (JexTimerConstruct(&c->timers[timers], kTimerCallbacks[timers], c, timerManager) == nullptr)
      goto undoTimers;
  }
  JexRemoteEntityAddReference(remote);
  c->remote = remote;
  remote->ownerData = &c->protocolOwner;
  c->state = JEX_XMPPCONNECTIONSTATE_Idle;
  return c;
undoTimers:
  while (timers > 0) JexTimerDestruct(&c->timers[--timers]);
undoCredentials:
  JexLoginCredentialsDestruct(&c->credentials);
undoStrings:
  JexStringDestruct(&c->boundJid);
  JexStringDestruct(&c->resource);
  JexStringDestruct(&c->domain);
  JexXmppCallGateDestruct(&c->listenerCalls);
  JexCriticalSectionDestruct(&c->listenerLock);
  JexCriticalSectionDestruct(&c->stateLock);
  return nullptr;
}

void JexXmppSignalingConnectionDestruct(JexXmppSignalingConnection* c) {
  for (JexTimer& t : c->timers) JexTimerDestruct(&t);
  if (c->remote != nullptr) {
    c->remote->ownerData = nullptr;
    JexRemoteEntityRelease(c->remote);
  }
  if (c->saslBuilt) JexXmppSaslClientDestruct(&c->sasl);
  JexLoginCredentialsDestruct(&c->credentials);
  JexStringDestruct(&c->boundJid);
  JexStringDestruct(&c->resource);
  JexStringDestruct(&c->domain);
  JexXmppCallGateDestruct(&c->listenerCalls);
  JexCriticalSectionDestruct(&c->listenerLock);
  JexCriticalSectionDestruct(&c->stateLock);
}

void JexXmppSignalingConnectionStopTimers(JexXmppSignalingConnection* c) {
  for (JexTimer& t : c->timers) JexTimerStop(&t);
}

void JexXmppSignalingConnectionSetListener(JexXmppSignalingConnection* c,
                                           JexXmppSignalingConnectionListener* listener) {
  JexCriticalSectionEnter(&c->listenerLock);
  c->listener = listener;
  JexXmppCallGateWait(&c->listenerCalls, &c->listenerLock);
  JexCriticalSectionLeave(&c->listenerLock);
}

bool JexXmppSignalingConnectionSetResource(JexXmppSignalingConnection* c, const char* resource) {
  return JexStringAssignCStr(&c->resource, resource ? resource : "") != nullptr;
}

JexXmppSignalingConnectionState JexXmppSignalingConnectionGetState(JexXmppSignalingConnection* c) {
  JexCriticalSectionEnter(&c->stateLock);
  const JexXmppSignalingConnectionState s = c->state;
  JexCriticalSectionLeave(&c->stateLock);
  return s;
}

int32_t JexXmppSignalingConnectionConnect(JexXmppSignalingConnection* c) {
  JexCriticalSectionEnter(&c->stateLock);
  if (c->state != JEX_XMPPCONNECTIONSTATE_Idle) {
    JexCriticalSectionLeave(&c->stateLock);
    return 1;
  }
  StartTimer_(c, kConnect);
  c->state = JEX_XMPPCONNECTIONSTATE_Negotiating;
  c->tlsStarting = false;
  c->featuresSeen = false;
  c->saslPhase = JEX_XMPPSASLPHASE_None;
  c->bindSent = false;
  c->sessionSent = false;
  JexStringClear(&c->boundJid);
  JexCriticalSectionLeave(&c->stateLock);
  if (SendOpening_(c, false)) return 0;
  JexCriticalSectionEnter(&c->stateLock);
  const bool mine = c->state == JEX_XMPPCONNECTIONSTATE_Negotiating;
  if (mine) c->state = JEX_XMPPCONNECTIONSTATE_Ended;
  JexCriticalSectionLeave(&c->stateLock);
  if (mine) CleanUp_(c);
  return 4;
}

int32_t JexXmppSignalingConnectionDisconnect(JexXmppSignalingConnection* c) {
  JexCriticalSectionEnter(&c->stateLock);
  int32_t result = 2;
  if (c->state == JEX_XMPPCONNECTIONSTATE_Discovering ||
      c->state == JEX_XMPPCONNECTIONSTATE_Negotiating) {
    c->state = JEX_XMPPCONNECTIONSTATE_Cancelling;
    result = 1;
  } else if (c->state == JEX_XMPPCONNECTIONSTATE_Established) {
    c->state = JEX_XMPPCONNECTIONSTATE_Closing;
    result = 0;
  }
  JexCriticalSectionLeave(&c->stateLock);
  if (result != 2) SendClose_(c);
  return result;
}

bool JexXmppSignalingConnectionGetBoundJid(JexXmppSignalingConnection* c, JexString* jid) {
  JexCriticalSectionEnter(&c->stateLock);
  const bool ok = c->state == JEX_XMPPCONNECTIONSTATE_Established &&
                  JexStringAssign(jid, &c->boundJid) != nullptr;
  JexCriticalSectionLeave(&c->stateLock);
  return ok;
}

// -- Sending -------------------------------------------------------------------

namespace {

// While established, gives a stanza without "from" the bound JID.
template <typename Element, typename Attrs, typename SetFrom>
bool PrepareStanza_(JexXmppSignalingConnection* c, JexSharedPtr* stanza, SetFrom setFrom) {
  JexCriticalSectionEnter(&c->stateLock);
  bool ok = c->state == JEX_XMPPCONNECTIONSTATE_Established && stanza != nullptr &&
            stanza->object != nullptr;
  if (ok) {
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
  JexXmppRequestConstruct(&request, iq, 0);
  request.component = c->component;
  JexTransaction* t = JexRemoteEntitySendRequest(c->remote, &request.table, callback, data);
  if (t != nullptr && id != nullptr) *id = JexXmppIqGetTransactionId(iq);
  return t;
}

JexTransaction* SendIqPayload_(JexXmppSignalingConnection* c, JexXmppIqAttrsType type,
                               const char* to, const JexSharedPtr* payload,
                               JexRemoteEntityCallback callback, void* data, uint32_t* id) {
  JexSharedPtr iq;
  if (JexXmppIqConstructCStr(&iq, "", type, c->allocator) == nullptr) return nullptr;
  JexTransaction* t = nullptr;
  if ((to == nullptr || to[0] == '\0' || JexXmppIqSetToCStr(&iq, to) != nullptr) &&
      JexXmppIqSetPayload(&iq, payload) != nullptr)
    t = SendIq_(c, &iq, callback, data, id);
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
  return SendIqPayload_(c, type, to, payload, callback, data, id) != nullptr;
}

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
    if (item->kind == JEX_XMPPIQPAYLOAD_ERROR) {
      if (out->error == nullptr) out->error = (const JexXmppStanzaErrorElement*)item->error.object;
    } else if (out->payload == nullptr) {
      out->payload = item;
    }
  }
  return true;
}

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
    JexRemoteEntitySendResponse(c->remote, nullptr, transaction);
    return false;
  }
  JexXmppResponse response;
  JexXmppResponseConstruct(&response, reply);
  response.component = c->component;
  return JexRemoteEntitySendResponse(c->remote, &response.table, transaction);
}

namespace {

template <typename Element, typename Attrs, typename SetFrom, typename Write>
bool SendStanza_(JexXmppSignalingConnection* c, JexSharedPtr* stanza, SetFrom setFrom, Write client,
                 Write component) {
  if (!PrepareStanza_<Element, Attrs>(c, stanza, setFrom)) return false;
  JexString text;
  JexStringConstructDefault(&text, c->allocator);
  const bool ok = (c->component ? component : client)(stanza, 0, &text) && SendText_(c, &text);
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
  if (item == nullptr || item->object == nullptr || to == nullptr || to[0] == '\0') return false;
  JexSharedPtr message;
  if (JexXmppMessageConstructDefault(&message, c->allocator) == nullptr) return false;
  JexVector<JexSharedPtr> items;
  JexVectorSharedVoidPtrConstructDefault(&items, c->allocator);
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
  if (!ok) return nullptr;
  char time[40];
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
    const JexXmppPhotoError error = result->status == 1   ? JEX_XMPPPHOTOERROR_Invalid
                                    : result->status == 2 ? JEX_XMPPPHOTOERROR_Rejected
                                                          : JEX_XMPPPHOTOERROR_Failed;
    built = JexXmppFotoConstructWithError(&photo, error, &id, c->allocator);
  }
  JexStringDestruct(&id);
  if (built == nullptr) return false;
  const bool ok = SendChild_(c, &JexXmppMessageItemConstructPhoto, &photo, nullptr, to, false);
  JexXmppFotoDestruct(&photo);
  return ok;
}

bool JexXmppSignalingConnectionQueryTransport(JexXmppSignalingConnection* c) {
  JexCriticalSectionEnter(&c->stateLock);
  JexRemoteEntity* remote = c->remote;
  JexCriticalSectionLeave(&c->stateLock);
  return remote != nullptr && remote->tunnel == nullptr &&
         JexRemoteEntityHasSecureConnection(remote);
}

// -- Peer handles -------------------------------------------------------------------

namespace {

JexXmppPeer* PeerOf_(JexRefCount* ref) { return reinterpret_cast<JexXmppPeer*>(ref); }

void DestroyPeer_(JexRefCount* ref) {
  JexXmppPeer* p = PeerOf_(ref);
  JexStringDestruct(&p->localJid);
  JexStringDestruct(&p->peerJid);
  JexAllocatorDeallocate(p->allocator, p, sizeof(JexXmppPeer));
}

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
  const bool failed = !answered || answer.error != nullptr ||
                      (answer.attributes != nullptr &&
                       answer.attributes->type == JEX_XMPPIQATTRSTYPE_Error);
  const JexSharedPtr* replies =
      !failed && answer.payload != nullptr && answer.payload->kind == JEX_XMPPIQPAYLOAD_REPLIES
          ? &answer.payload->replies
          : nullptr;
  if (pending->callback != nullptr)
    pending->callback(pending->peer, replies, t, failed, answered ? &answer : nullptr,
                      pending->data);
  JexXmppPeer* peer = pending->peer;
  JexAllocatorDeallocate(peer->allocator, pending, sizeof(PeerCommands_));
  JexRefCountRelease(&peer->ref);
}

}  // namespace

JexXmppPeer* JexXmppSignalingConnectionGetPeer(JexXmppSignalingConnection* c, const char* peerJid) {
  if (peerJid == nullptr || peerJid[0] == '\0') return nullptr;
  JexXmppPeer* p = static_cast<JexXmppPeer*>(JexAllocatorAllocate(c->allocator, sizeof(JexXmppPeer)));
  if (p == nullptr) return nullptr;
  JexRefCountConstruct(&p->ref, &DestroyPeer_);
  p->ops = &kPeerOps;
  p->connection = c;
  p->allocator = c->allocator;
  if (JexStringConstructCStr(&p->peerJid, peerJid, c->allocator) == nullptr) goto on_peer;
  if (JexStringConstructDefault(&p->localJid, c->allocator) == nullptr) goto on_local;
  JexCriticalSectionEnter(&c->stateLock);
  {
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
    JexRefCountAddRef(&peer->ref);
    JexSharedPtr iq;
    if (JexXmppIqConstructCStr(&iq, "", JEX_XMPPIQATTRSTYPE_Set, c->allocator) != nullptr) {
      const bool from = !c->component || JexStringGetLength(&peer->localJid) == 0 ||
                        JexXmppIqSetFromCStr(&iq, JexStringGetCStr(&peer->localJid)) != nullptr;
      if (from && JexXmppIqSetToCStr(&iq, JexStringGetCStr(&peer->peerJid)) != nullptr &&
          JexXmppIqSetPayload(&iq, &payload) != nullptr)
        t = JexXmppSignalingConnectionSendIq(c, &iq, &OnCommandsAnswer_, pending);
      JexXmppIqDestruct(&iq);
    }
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
  SetTlsStarting_(c, false);
  bool starttls = false, mechanisms = false, bind = false;
  for (const JexSharedPtr* p = e ? e->items.begin : nullptr; e && p != e->items.end; ++p) {
    const JexXmppStreamsFeaturesFeatureRecord* f =
        (const JexXmppStreamsFeaturesFeatureRecord*)p->object;
    if (f == nullptr) continue;
    starttls = starttls || f->kind == JEX_XMPPSTREAMSFEATURESFEATURE_STARTTLS;
    mechanisms = mechanisms || f->kind == JEX_XMPPSTREAMSFEATURESFEATURE_MECHANISMS;
    bind = bind || f->kind == JEX_XMPPSTREAMSFEATURESFEATURE_BIND;
  }
  // Features are the start of a stream's negotiation: once per stream,
  // only while negotiating.
  JexCriticalSectionEnter(&c->stateLock);
  const JexXmppSignalingConnectionState state = c->state;
  const bool again = c->featuresSeen;
  c->featuresSeen = true;
  const uint8_t sasl = c->saslPhase;
  const bool bound = c->bindSent;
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
      if (sasl == JEX_XMPPSASLPHASE_Succeeded) continue;
      SetSaslPhase_(c, JEX_XMPPSASLPHASE_Sent);
      SendAuth_(c, &f->mechanisms);
      return;
    }
    // Binding waits for the stream after the authentication.
    if (sasl != JEX_XMPPSASLPHASE_Succeeded && !c->component) continue;
    if (f->kind == JEX_XMPPSTREAMSFEATURESFEATURE_BIND) {
      if (!TakeOnce_(c, &c->bindSent)) continue;
      JexString text;
      JexStringConstructDefault(&text, c->allocator);
      bool ok = AppendIqStart_(c, &text, "set") &&
                JexStringAppendCStr(&text, "><bind xmlns=\"urn:ietf:params:xml:ns:xmpp-bind\">");
      if (ok && JexStringGetLength(&c->resource) != 0)
        ok = JexStringAppendCStr(&text, "<resource>") &&
             JexXmlStringAppendEscaped(&text, &c->resource) &&
             JexStringAppendCStr(&text, "</resource>");
      ok = ok && JexStringAppendCStr(&text, "</bind></iq>") &&
           SendTextIq_(c, &text, &OnBindAnswer_, c) != nullptr;
      JexStringDestruct(&text);
      if (!ok) EndAttempt_(c, JEX_XMPPCONNECT_OtherFailure);
    } else if (f->kind == JEX_XMPPSTREAMSFEATURESFEATURE_SESSION) {
      if (!TakeOnce_(c, &c->sessionSent)) continue;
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
  SetTlsStarting_(c, true);
  RestartStream_(c);
  SendOpening_(c, true);
}

namespace {
// Whether a SASL answer comes while an authentication is on its way; ends
// the stream otherwise.
bool SaslAnswerExpected_(JexXmppSignalingConnection* c, const char* what) {
  JexCriticalSectionEnter(&c->stateLock);
  const bool expected = c->saslPhase == JEX_XMPPSASLPHASE_Sent;
  JexCriticalSectionLeave(&c->stateLock);
  if (!expected) EndStream_(c, what);
  return expected;
}
}  // namespace

void JexXmppSignalingConnectionProcessTlsFailure(void* self) {
  JexXmppSignalingConnection* c = Self_(self);
  RefuseCleartext_(c, "the server refused STARTTLS");
}

void JexXmppSignalingConnectionProcessSaslChallenge(void* self, const JexSharedPtr* challenge) {
  JexXmppSignalingConnection* c = Self_(self);
  if (!SaslAnswerExpected_(c, "a SASL challenge with no authentication on its way")) return;
  if (!c->saslBuilt) return;
  JexString response, text;
  JexStringConstructDefault(&response, c->allocator);
  JexStringConstructDefault(&text, c->allocator);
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
  if (!c->saslBuilt || !JexXmppSaslClientVerifySuccess(&c->sasl, SaslText_(success))) {
    EndAttempt_(c, JEX_XMPPCONNECT_AuthenticationFailed);
    return;
  }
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
  JexCriticalSectionEnter(&c->stateLock);
  const JexXmppSignalingConnectionState was = c->state;
  if (was == JEX_XMPPCONNECTIONSTATE_Negotiating || was == JEX_XMPPCONNECTIONSTATE_Established)
    c->state = JEX_XMPPCONNECTIONSTATE_ClosedByPeer;
  else if (was == JEX_XMPPCONNECTIONSTATE_Cancelling || was == JEX_XMPPCONNECTIONSTATE_Closing)
    c->state = JEX_XMPPCONNECTIONSTATE_Ended;
  JexCriticalSectionLeave(&c->stateLock);
  if (was == JEX_XMPPCONNECTIONSTATE_Negotiating) {
    SendClose_(c);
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
  } else if (was == JEX_XMPPCONNECTIONSTATE_Closing) {
    ReportDisconnect_(c, JEX_XMPPDISCONNECT_LoggedOut);
    CleanUp_(c);
  } else {
    JEX_LOG_WARNING(JexSignalingGetLogCategory(), "?: %d", (int)was);
  }
}

void JexXmppSignalingConnectionOnConnectionLost(void* self) {
  JexXmppSignalingConnection* c = Self_(self);
  JexCriticalSectionEnter(&c->stateLock);
  const JexXmppSignalingConnectionState was = c->state;
  if (was != JEX_XMPPCONNECTIONSTATE_Idle) c->state = JEX_XMPPCONNECTIONSTATE_Ended;
  const bool tlsStarting = c->tlsStarting;
  JexCriticalSectionLeave(&c->stateLock);
  switch (was) {
    case JEX_XMPPCONNECTIONSTATE_Negotiating:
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
      ReportDisconnect_(c, JEX_XMPPDISCONNECT_LoggedOut);
      break;
    case JEX_XMPPCONNECTIONSTATE_Idle:
    case JEX_XMPPCONNECTIONSTATE_Ended:
      return;
    default:
      break;
  }
  CleanUp_(c);
}

void JexXmppSignalingConnectionProcessIqRequest(void* self, const JexSharedPtr* request,
                                                JexSharedPtr* reply) {
  JexXmppSignalingConnection* c = Self_(self);
  if (c->ownerOps != nullptr && c->ownerOps->iqRequest)
    c->ownerOps->iqRequest(c->owner, request, reply);
}
