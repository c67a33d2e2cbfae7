// The demo's media router: a leg's transports below the API, each an ICE
// stream and a DTLS-SRTP session: the callbacks of both, the connection
// states and the events they queue, making, describing and ending a
// transport, and the datagrams its peer sends.
#include "demo/router/zelkademorouter_impl.h"

using namespace zelkarouter;

// ---- Events

namespace {

// Under the router lock.
void QueueEvent_(ZelkaDemoRouter* r, RouterTransport* t, ZelkaDemoRouterEvent event) {
  if (r->eventCount == ROUTER_MAX_EVENTS) {
    JEX_LOG_WARNING(Cat_(), "router: event queue full; %s/%s event %d dropped", t->leg->id,
                    t->name, (int)event);
    return;
  }
  RouterEvent* e = &r->events[(r->eventHead + r->eventCount) % ROUTER_MAX_EVENTS];
  CopyName_(e->legId, t->leg->id);
  CopyName_(e->transportName, t->name);
  e->event = event;
  ++r->eventCount;
  r->eventKick = true;
}

}  // namespace

namespace zelkarouter {

// With no lock held: starts the event timer for the events queued since
// the last start. Never under the router lock: starting a timer waits for
// its running callback, which takes that lock.
void KickEvents_(ZelkaDemoRouter* r) {
  JexCriticalSectionEnter(&r->lock);
  bool kick = r->eventKick && r->eventTimerMade;
  r->eventKick = false;
  JexCriticalSectionLeave(&r->lock);
  if (kick) JexTimerStart(&r->eventTimer, 1);
}

void EventTimer_(JexTimer*, void* data) {
  ZelkaDemoRouter* r = (ZelkaDemoRouter*)data;
  for (;;) {
    JexCriticalSectionEnter(&r->lock);
    if (r->eventCount == 0) {
      JexCriticalSectionLeave(&r->lock);
      return;
    }
    RouterEvent e = r->events[r->eventHead];
    r->eventHead = (r->eventHead + 1) % ROUTER_MAX_EVENTS;
    --r->eventCount;
    JexCriticalSectionLeave(&r->lock);
    JEX_LOG_INFO(Cat_(), "router: %s/%s %s", e.legId, e.transportName,
                 e.event == ZELKA_DEMO_ROUTER_CONNECTED ? "connected"
                 : e.event == ZELKA_DEMO_ROUTER_FAILED  ? "failed"
                                                        : "closed");
    if (r->config.onEvent != nullptr)
      r->config.onEvent(r->config.context, e.legId, e.transportName, e.event);
  }
}

}  // namespace zelkarouter

// ---- Connection

namespace {

void ConnectTimer_(JexTimer*, void* data) {
  RouterTransport* t = (RouterTransport*)data;
  JexCriticalSectionEnter(&t->router->lock);
  bool late = !t->connected;
  JexCriticalSectionLeave(&t->router->lock);
  if (late) Fail_(t, "not connected in time (ICE and DTLS)");
}

RouterTransport* OfCallbacks_(JexCryptoCallbacks* const* c) {
  return reinterpret_cast<RouterTransport*>(const_cast<JexCryptoCallbacks**>(c));
}

}  // namespace

namespace zelkarouter {

// Under the router lock: connected once ICE and DTLS are both done. The
// key frames for the new receiver are asked for once its first packet
// shows that its side of DTLS is done too, and once more a moment later:
// the router's keys come up a flight before the peer's, a stack may send
// before its receivers run, and a key frame sent into that gap is lost to a
// receiver that asks for no other (one that asks only when its buffer
// overflows).
#define ROUTER_KEY_AGAIN (250 * ROUTER_MS)
void UpdateState_(RouterTransport* t) {
  if (t->closed || t->failed || t->connected) return;
  if (t->iceDone && t->keysUp) {
    t->connected = true;
    t->heard = false;
    t->heardAt = 0;
    t->keyAgainAt = JexTimeGetCurrentMonotonicTime() + ROUTER_KEY_AGAIN;
    QueueEvent_(t->router, t, ZELKA_DEMO_ROUTER_CONNECTED);
  }
}

// Under the router lock: a packet from a connected transport's peer.
void Heard_(RouterTransport* t) {
  if (t->heard || !t->connected) return;
  t->heard = true;
  t->heardAt = JexTimeGetCurrentMonotonicTime();
  RequestKeyFrames_(t->router, t);
}

void Fail_(RouterTransport* t, const char* why) {
  ZelkaDemoRouter* r = t->router;
  JexCriticalSectionEnter(&r->lock);
  if (!t->closed && !t->failed) {
    JEX_LOG_WARNING(Cat_(), "router: %s/%s failed: %s", t->leg->id, t->name, why);
    t->failed = true;
    t->connected = false;
    QueueEvent_(r, t, ZELKA_DEMO_ROUTER_FAILED);
  }
  JexCriticalSectionLeave(&r->lock);
  KickEvents_(r);
}

// With no lock held (starting waits for a running callback, which takes
// the router lock): arms the connect time-out, once per transport.
void StartConnectTimer_(ZelkaDemoRouter* r, RouterTransport* t) {
  JexCriticalSectionEnter(&r->lock);
  bool start = !t->connectTimerMade;
  if (start) {
    JexTimerConstruct(&t->connectTimer, &ConnectTimer_, t, &r->loop.timerManager);
    t->connectTimerMade = true;
  }
  JexTime timeout = r->connectTimeout;
  JexCriticalSectionLeave(&r->lock);
  if (start) JexTimerStart(&t->connectTimer, timeout);
}

// A callback of the transport's own counts itself in; false when the
// transport is closing.
bool Enter_(RouterTransport* t) {
  t->busy.fetch_add(1);
  if (t->closed) {
    t->busy.fetch_sub(1);
    return false;
  }
  return true;
}
void Leave_(RouterTransport* t) { t->busy.fetch_sub(1); }

}  // namespace zelkarouter

// ---- The crypto session's callbacks

namespace {

void DeliverRtp_(JexCryptoCallbacks* const* c, const JexDataBuffer* b, const JexTransportAddress*,
                 const JexTransportReceiveTime*) {
  RouterTransport* t = OfCallbacks_(c);
  ZelkaDemoRouter* r = t->router;
  ZelkaDemoRouterForwardRtp(r, t, b->data, b->length);
}

void DeliverRtcp_(JexCryptoCallbacks* const* c, const JexDataBuffer* b,
                  const JexTransportAddress*, const JexTransportReceiveTime*) {
  RouterTransport* t = OfCallbacks_(c);
  ZelkaDemoRouterForwardRtcp(t->router, t, b->data, b->length);
}

void KeysUp_(JexCryptoCallbacks* const* c) {
  RouterTransport* t = OfCallbacks_(c);
  ZelkaDemoRouter* r = t->router;
  JexCriticalSectionEnter(&r->lock);
  t->keysUp = true;
  UpdateState_(t);
  JexCriticalSectionLeave(&r->lock);
  KickEvents_(r);
}

void KeysLost_(JexCryptoCallbacks* const* c, const JexCryptoFailure* failure) {
  char why[JEX_CRYPTOFAILURE_TEXT + 64];
  snprintf(why, sizeof why, "DTLS keys lost or failed: %s: %s",
           JexCryptoFailureKindGetName(failure->kind), failure->text);
  Fail_(OfCallbacks_(c), why);
}

void SendPacket_(JexCryptoCallbacks* const* c, const JexDataBuffer* b, uint32_t) {
  RouterTransport* t = OfCallbacks_(c);
  if (!Enter_(t)) return;
  ZelkaDemoRouterSendHook hook = t->router->sendHook.load();
  if (hook != nullptr)
    hook(t->router->sendHookContext, t, b->data, b->length);
  else
    JexIceMediaStreamSend(&t->stream, 1, b->data, b->length);
  Leave_(t);
}

void Nothing_(JexCryptoCallbacks* const*) {}
void Event_(JexCryptoCallbacks* const* c, int32_t value) {
  RouterTransport* t = OfCallbacks_(c);
  JEX_LOG_DEBUG(Cat_(), "router: %s/%s crypto event %d", t->leg->id, t->name, value);
}

}  // namespace

namespace zelkarouter {

JexCryptoCallbacks g_cryptoCallbacks = {.keysEstablished = &KeysUp_,
                                        .keysLost = &KeysLost_,
                                        .sendPacket = &SendPacket_,
                                        .deliverRtp = &DeliverRtp_,
                                        .deliverRtcp = &DeliverRtcp_,
                                        .reserved = &Nothing_,
                                        .event = &Event_};

}  // namespace zelkarouter

// ---- ICE callbacks (loop thread)

namespace {

void IceData_(JexIceMediaStream* stream, uint32_t component, const uint8_t* bytes, JexSizeT length,
              const JexTransportAddress* source, const JexSocketPacketInfo*) {
  RouterTransport* t = (RouterTransport*)stream->userData;
  if (!Enter_(t)) return;
  ZelkaDemoRouterReceive(t->router, t, component, bytes, length, source);
  Leave_(t);
}

void IceClosed_(JexIceMediaStream* stream, uint32_t) {
  RouterTransport* t = (RouterTransport*)stream->userData;
  ZelkaDemoRouter* r = t->router;
  if (!Enter_(t)) return;
  JexCriticalSectionEnter(&r->lock);
  if (!t->closed && !t->failed) {
    JEX_LOG_INFO(Cat_(), "router: %s/%s: the peer stopped answering", t->leg->id, t->name);
    t->failed = true;
    t->connected = false;
    QueueEvent_(r, t, ZELKA_DEMO_ROUTER_CLOSED);
  }
  JexCriticalSectionLeave(&r->lock);
  KickEvents_(r);
  Leave_(t);
}

// A generation the peer's ICE restart replaced ends its checks as failed
// (at once, when it had not connected): the restart goes on checking the
// new one, so only the current generation's failure fails the transport.
bool IsCurrentGeneration_(RouterTransport* t, const JexSharedPtr* instance) {
  if (instance == nullptr || instance->object == nullptr) return true;
  JexSharedPtr current;
  JexSharedPtrConstructDefault(&current);
  const bool same =
      !JexIceMediaStreamGetInstance(&t->stream, &current) || current.object == instance->object;
  JexSharedPtrDestruct(&current);
  return same;
}

}  // namespace

namespace zelkarouter {

void IceChecked_(JexIceMediaStream*, bool success, const JexSharedPtr* instance, void* data) {
  RouterTransport* t = (RouterTransport*)data;
  if (!Enter_(t)) return;
  if (!success && !IsCurrentGeneration_(t, instance)) {
    JEX_LOG_INFO(Cat_(), "router: %s/%s: checks of a replaced ICE generation ended", t->leg->id,
                 t->name);
  } else if (!success) {
    Fail_(t, "ICE checks failed");
  } else {
    ZelkaDemoRouter* r = t->router;
    JexCriticalSectionEnter(&r->lock);
    t->iceDone = true;
    UpdateState_(t);
    JexCriticalSectionLeave(&r->lock);
    KickEvents_(r);
  }
  Leave_(t);
}

void IceGathered_(JexIceMediaStream*, bool, bool, const JexSharedPtr*, void* data) {
  static_cast<std::atomic<bool>*>(data)->store(true);
}

}  // namespace zelkarouter

// ---- Transports

// Socket buffers of a leg's transport: every other participant's streams
// go out over it, and a loaded loop thread must not lose what arrives
// meanwhile (the system's default of about 208 KB dropped tens of thousands
// of datagrams a minute at 16 participants).
#define ROUTER_SOCKET_BUFFER (4u << 20)

namespace zelkarouter {

// Stops and frees a transport that no forwarding can reach any more.
void DestroyTransport_(ZelkaDemoRouter* r, RouterTransport* t) {
  t->closed = true;
  if (t->connectTimerMade) JexTimerDestruct(&t->connectTimer);
  if (t->dtls != nullptr) t->dtls->ops->stop(t->dtls);
  if (t->streamMade) JexIceMediaStreamStop(&t->stream);
  while (t->busy.load() != 0) JexThreadSleep(1000000);
  JexCryptoPlugIn* const* p = const_cast<JexCryptoPlugIn* const*>(&r->dtls.operations);
  if (t->dtls != nullptr) (*p)->destructSession(p, t->dtls);
  JexSharedPtrDestruct(&t->instance);
  if (t->streamMade) JexIceMediaStreamDestruct(&t->stream);
  t->~RouterTransport();
  JexAllocatorDeallocate(Heap_(), t, sizeof(*t));
}

// Makes the ICE stream of a transport on the router's address (a free port
// of the range when one is set: the UDP transport picks it) and gathers its
// host candidate.
bool MakeStream_(ZelkaDemoRouter* r, RouterTransport* t) {
  char where[96];
  bool v6 = strchr(r->bindAddress, ':') != nullptr;
  snprintf(where, sizeof where, v6 ? "[%s]:0" : "%s:0", r->bindAddress);
  JexVector<JexTransportAddress> interfaces;
  JexTransportAddressVectorConstructDefault(&interfaces, Heap_());
  JexTransportAddress local;
  if (JexTransportAddressConstructFromName(&local, &r->udp.plugIn, where, strlen(where)) ==
      nullptr) {
    JexTransportAddressVectorDestruct(&interfaces);
    JEX_LOG_ERROR(Cat_(), "router: bind address %s cannot be used", where);
    return false;
  }
  if (r->config.portLow != 0) {
    local.portLow = r->config.portLow;
    local.portHigh = r->config.portHigh >= r->config.portLow ? r->config.portHigh
                                                             : r->config.portLow;
    local.flags |= JEX_TRANSPORTADDRESS_PORTLOW | JEX_TRANSPORTADDRESS_PORTHIGH;
  }
  bool pushed = JexTransportAddressVectorPushBack(&interfaces, &local);
  JexTransportAddressDestruct(&local);
  char streamName[2 * ROUTER_NAME_LENGTH];  // as its DTLS session is named
  snprintf(streamName, sizeof streamName, "%s/%s", t->leg->id, t->name);
  bool made = pushed && JexIceMediaStreamConstruct(&t->stream, 1, &t->leg->iceSession,
                                                   &interfaces, nullptr, &IceData_, &IceClosed_,
                                                   streamName, t, Heap_()) != nullptr;
  JexTransportAddressVectorDestruct(&interfaces);
  if (!made) {
    JEX_LOG_ERROR(Cat_(), "router: no ICE stream for %s/%s", t->leg->id, t->name);
    return false;
  }
  if (!JexIceMediaStreamSetSocketBufferSizes(&t->stream, ROUTER_SOCKET_BUFFER,
                                             ROUTER_SOCKET_BUFFER))
    JEX_LOG_WARNING(Cat_(), "router: %s/%s keeps the system's socket buffers", t->leg->id, t->name);
  std::atomic<bool> gathered{false};
  bool complete = false;
  if (JexIceMediaStreamGetInstance(&t->stream, &t->instance) &&
      JexIceMediaStreamStartAddressGathering(&t->stream, &t->instance, &IceGathered_, &gathered,
                                             &complete)) {
    // Host candidates only: gathering ends at once or within a few ticks.
    for (int i = 0; i < 500 && !complete && !gathered; ++i) JexThreadSleep(2000000);
    if (complete || gathered) {
      t->streamMade = true;
      uint32_t receive = 0, send = 0;
      if (JexIceMediaStreamGetSocketBufferSizes(&t->stream, 1, &receive, &send))
        JEX_LOG_INFO(Cat_(), "router: %s/%s socket buffers %u bytes in, %u out", t->leg->id,
                     t->name, (unsigned)receive, (unsigned)send);
      return true;
    }
  }
  JexSharedPtrDestruct(&t->instance);
  JexSharedPtrConstructDefault(&t->instance);
  JexIceMediaStreamDestruct(&t->stream);
  JEX_LOG_ERROR(Cat_(), "router: no socket on %s (ports %u-%u) for %s/%s", where,
                (unsigned)r->config.portLow, (unsigned)r->config.portHigh, t->leg->id, t->name);
  return false;
}

// The ICE part of a transport's description: the credentials and host
// candidates of its generation `instance`.
bool DescribeIce_(RouterTransport* t, const JexSharedPtr* instance, ZelkaDemoRouterTransport* out) {
  memset(out, 0, sizeof *out);
  JexString ufrag, password;
  JexStringConstructDefault(&ufrag, Heap_());
  JexStringConstructDefault(&password, Heap_());
  bool ok = JexIceMediaStreamGetLocalIceState(&t->stream, instance, &ufrag, &password, nullptr);
  if (ok) {
    snprintf(out->ufrag, sizeof out->ufrag, "%s", JexStringGetCStr(&ufrag));
    snprintf(out->pwd, sizeof out->pwd, "%s", JexStringGetCStr(&password));
  }
  JexStringDestruct(&ufrag);
  JexStringDestruct(&password);
  JexVector<JexTransportAddress> mine;
  JexTransportAddressVectorConstructDefault(&mine, Heap_());
  ok = ok && JexIceMediaStreamGetLocalAddresses(&t->stream, 1, instance, &mine, true);
  for (const JexTransportAddress* a = mine.begin; ok && a != mine.end; ++a) {
    if (out->candidateCount == ZELKA_DEMO_ROUTER_MAX_CANDIDATES) break;
    ZelkaDemoRouterCandidate* c = &out->candidates[out->candidateCount++];
    const JexString* foundation = JexTransportAddressGetHost(a);
    snprintf(c->foundation, sizeof c->foundation, "%s",
             foundation != nullptr ? JexStringGetCStr(foundation) : "1");
    c->component = 1;
    snprintf(c->protocol, sizeof c->protocol, "udp");
    const uint32_t* priority = JexTransportAddressGetPriority(a);
    c->priority = priority != nullptr ? *priority : 2130706431u;
    JexSocketAddressHostToString(&a->socketAddress, c->address, sizeof c->address);
    c->port = (uint16_t)a->socketAddress.port;
    snprintf(c->type, sizeof c->type, "host");
  }
  JexTransportAddressVectorDestruct(&mine);
  if (!ok || out->candidateCount == 0) return false;
  out->rtcpMux = true;
  snprintf(out->setup, sizeof out->setup, "passive");
  return true;
}

// The DTLS part: passive, this router's certificate; `configure` gives the
// DTLS session its local side first (once, before the handshake).
bool DescribeDtls_(RouterTransport* t, bool configure, ZelkaDemoRouterTransport* out) {
  JexConnection d;
  if (JexConnectionConstruct(&d, 1, 1, JEX_RTP_PROFILE_AVPF, Heap_()) == nullptr) return false;
  d.dtlsOffered = true;
  d.rtcpMux = true;
  d.setupRole = JEX_DTLS_SETUP_PASSIVE;
  d.setupRolePresent = true;
  bool ok = (!configure || t->dtls->ops->setLocalConnection(t->dtls, &d)) &&
            t->dtls->ops->fillLocalCryptoDescription(t->dtls, &d) &&
            !JexVectorIsEmpty(&d.fingerprints);
  if (ok) {
    snprintf(out->fingerprintHash, sizeof out->fingerprintHash, "%s",
             JexStringGetCStr(&d.fingerprints.begin->hashFunction));
    JexFingerprintToString(d.fingerprints.begin, out->fingerprint, sizeof out->fingerprint);
  }
  JexConnectionDestruct(&d);
  return ok;
}

// Fills the transport description of a gathered stream and the DTLS side.
bool DescribeLocal_(RouterTransport* t, ZelkaDemoRouterTransport* out) {
  return DescribeIce_(t, &t->instance, out) && DescribeDtls_(t, true, out);
}

// Gives the DTLS session the peer's fingerprint and the client role; this
// side stays passive. The texts need not end within their sizes.
bool SetRemoteDtls_(RouterTransport* t, const char* hashText, size_t hashSize,
                    const char* printText, size_t printSize) {
  JexConnection d;
  if (JexConnectionConstruct(&d, 1, 1, JEX_RTP_PROFILE_AVPF, Heap_()) == nullptr) return false;
  d.dtlsOffered = true;
  d.rtcpMux = true;
  d.setupRole = JEX_DTLS_SETUP_ACTIVE;
  d.setupRolePresent = true;
  char hash[64], print[256];
  snprintf(hash, sizeof hash, "%.*s", (int)hashSize, hashText);
  snprintf(print, sizeof print, "%.*s", (int)printSize, printText);
  JexFingerprint f;
  bool ok = JexFingerprintConstructFromString(&f, hash[0] != '\0' ? hash : "sha-256", print,
                                              Heap_()) != nullptr;
  if (ok) {
    ok = JexVectorFingerprintPushBack(&d.fingerprints, &f);
    d.fingerprintsPresent = true;
    JexFingerprintDestruct(&f);
  } else {
    JEX_LOG_WARNING(Cat_(), "router: %s/%s: unreadable fingerprint", t->leg->id, t->name);
  }
  ok = ok && t->dtls->ops->setRemoteConnection(t->dtls, &d);
  JexConnectionDestruct(&d);
  return ok;
}

// Gives a generation of the transport the peer's RTP candidates; false
// when none can be used.
bool SetRemoteCandidates_(ZelkaDemoRouter* r, RouterTransport* t, JexSharedPtr* instance,
                          const ZelkaDemoRouterTransport* remote) {
  bool ok = true;
  JexVector<JexTransportAddress> remotes;
  JexTransportAddressVectorConstructDefault(&remotes, Heap_());
  for (uint32_t i = 0; ok && i < remote->candidateCount; ++i) {
    const ZelkaDemoRouterCandidate* c = &remote->candidates[i];
    if (c->component != 1) continue;  // RTCP shares the RTP component
    char address[sizeof c->address + 1];
    snprintf(address, sizeof address, "%.*s", (int)sizeof c->address, c->address);
    char text[96];
    snprintf(text, sizeof text, strchr(address, ':') != nullptr ? "[%s]:%u" : "%s:%u", address,
             (unsigned)c->port);
    JexTransportAddress a;
    if (JexTransportAddressConstructFromName(&a, &r->udp.plugIn, text, strlen(text)) == nullptr) {
      JEX_LOG_WARNING(Cat_(), "router: %s/%s: candidate %s skipped", t->leg->id, t->name, text);
      continue;
    }
    int32_t type = JEX_TRANSPORTADDRESSTYPE_HOST;
    if (strncmp(c->type, "srflx", sizeof c->type) == 0) type = JEX_TRANSPORTADDRESSTYPE_SRFLX;
    if (strncmp(c->type, "prflx", sizeof c->type) == 0) type = JEX_TRANSPORTADDRESSTYPE_PRFLX;
    if (strncmp(c->type, "relay", sizeof c->type) == 0) type = JEX_TRANSPORTADDRESSTYPE_RELAY;
    JexTransportAddressSetType(&a, type);
    JexTransportAddressSetPriority(&a, c->priority);
    char foundation[sizeof c->foundation + 1];
    snprintf(foundation, sizeof foundation, "%.*s", (int)sizeof c->foundation, c->foundation);
    ok = JexTransportAddressSetHostCStr(&a, foundation[0] != '\0' ? foundation : "1") &&
         JexTransportAddressVectorPushBack(&remotes, &a);
    JexTransportAddressDestruct(&a);
  }
  // None (a peer that trickles them): the checks it sends make them.
  ok = ok && (JexVectorIsEmpty(&remotes) ||
              JexIceMediaStreamSetRemoteAddresses(&t->stream, 1, instance, &remotes));
  JexTransportAddressVectorDestruct(&remotes);
  return ok;
}

// Why a remote description cannot be used, or null. One without
// candidates is taken: the peer trickles them, or its checks make them.
const char* RemoteRefusal_(const ZelkaDemoRouterTransport* remote) {
  if (!remote->rtcpMux) return "RTP and RTCP must share the transport (rtcp-mux)";
  if (remote->ufrag[0] == '\0' || remote->pwd[0] == '\0' ||
      memchr(remote->ufrag, 0, sizeof remote->ufrag) == nullptr ||
      memchr(remote->pwd, 0, sizeof remote->pwd) == nullptr)
    return "no ICE credentials";
  if (remote->candidateCount > ZELKA_DEMO_ROUTER_MAX_CANDIDATES) return "too many candidates";
  return nullptr;
}

RouterLeg* FindLeg_(ZelkaDemoRouter* r, const char* id, uint32_t* index) {
  for (uint32_t i = 0; i < r->legCount; ++i) {
    if (strcmp(r->legs[i]->id, id) == 0) {
      if (index != nullptr) *index = i;
      return r->legs[i];
    }
  }
  return nullptr;
}

RouterTransport* FindTransport_(RouterLeg* leg, const char* name) {
  for (uint32_t k = 0; k < leg->transportCount; ++k)
    if (strcmp(leg->transports[k]->name, name) == 0) return leg->transports[k];
  return nullptr;
}

// Under the router lock: a transport that goes stops forwarding and keeps
// nothing of what it sent or owned; its end is queued as an event.
void Close_(ZelkaDemoRouter* r, RouterTransport* t) {
  t->closed = true;
  t->connected = false;
  ReleaseOuts_(r, t);
  ReleaseSsrcs_(r, t);
  ReleaseRewrites_(r, t);
  QueueEvent_(r, t, ZELKA_DEMO_ROUTER_CLOSED);
}

void DestroyLeg_(ZelkaDemoRouter* r, RouterLeg* leg) {
  for (uint32_t k = 0; k < leg->transportCount; ++k) DestroyTransport_(r, leg->transports[k]);
  JexArrivalTrackerDestruct(&leg->wideArrivals);
  FreeEstimate_(leg);
  JexSharedPtrDestruct(&leg->iceSession);
  JexAllocatorDeallocate(Heap_(), leg, sizeof(*leg));
}

bool ValidName_(const char* s) {
  return s != nullptr && s[0] != '\0' && strlen(s) < ROUTER_NAME_LENGTH;
}

}  // namespace zelkarouter

// ---- Packet entry point (internal header)

void ZelkaDemoRouterReceive(ZelkaDemoRouter* r, RouterTransport* t, uint32_t component,
                            const uint8_t* bytes, size_t length, const JexTransportAddress* source) {
  // RFC 7983 demultiplexing: DTLS 20-63, RTP and RTCP 128-191; STUN never
  // reaches here (the ICE agent answers it).
  uint8_t first = length > 0 ? bytes[0] : 0;
  bool dtls = first >= 20 && first <= 63;
  bool media = first >= 128 && first <= 191;
  if (!dtls && !media) {
    JexCriticalSectionEnter(&r->lock);
    ++r->counters.garbage;
    JexCriticalSectionLeave(&r->lock);
    JEX_LOG_DEBUG(Cat_(), "router: %s/%s: %u bytes of no known protocol dropped", t->leg->id,
                  t->name, (unsigned)length);
    return;
  }
  if (t->dtls == nullptr) return;
  // A view of the loop's receive buffer; the plug-in copies what it keeps.
  JexDataBuffer view;
  view.block = nullptr;
  view.data = const_cast<uint8_t*>(bytes);
  view.length = length;
  view.bitLength = 0;
  bool ok = t->dtls->ops->receive(t->dtls, &view, component, source, nullptr);
  if (!ok && media) {
    JexCriticalSectionEnter(&r->lock);
    ++t->leg->stats.unprotectFailures;
    JexCriticalSectionLeave(&r->lock);
  }
}
