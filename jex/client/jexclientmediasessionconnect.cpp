// The media session's connections and connect sequence: one media
// connection per local media description, their start (ICE gathering and
// RTP start), their connection to the remote descriptions, rejected media
// lines, new local addresses, and the completion reports to the owner.
#include <algorithm>

#include <atomic>

#include "jex/client/jexclientmediasession_impl.h"
#include "jex/client/jexcodecregistry.h"
#include "jex/client/jexresourcemanager.h"
#include "jex/ice/jexicechecks.h"
#include "jex/ice/jexicemultimediasession.h"
#include "jex/mediapayload/jexaba.h"
#include "jex/mediapayload/jexpayloadtypemanager.h"
#include "jex/mediapayload/jexrtpextensionheader.h"
#include "jex/os/jexrandom.h"

namespace {

JexClientMediaSession* SessionOf(JexMediaConnection* c) { return (JexClientMediaSession*)c->owner; }

uint32_t MediaId(JexMediaConnection* c) {
  JexCriticalSectionEnter(&c->lock);
  uint32_t id = c->localDescription.connectionId;
  JexCriticalSectionLeave(&c->lock);
  return id;
}

// The entry of a connection (connection lock held), or null.
JexClientMediaConnectionEntry* EntryOf(JexClientMediaSession* s, JexMediaConnection* c) {
  for (JexClientMediaConnectionEntry& e : s->registry->connections)
    if (e.connection == c) return &e;
  return nullptr;
}

const char* TrueFalse(bool v) { return v ? "TRUE" : "FALSE"; }

// The connection whose connect runs on this thread (connection lock held),
// with the connectivity result it reported inside that call: a crypto
// session that keys, or fails to, as its destination is set reports before
// the connection is pending, and the connect takes that result itself.
struct ConnectCall {
  JexMediaConnection* connection;
  int result;  // 0 none yet, 1 success, -1 failure
};
thread_local ConnectCall* t_connectCall = nullptr;

// ---- The RTP sessions' callbacks, led back to the connection and its session

void RtpReceived(JexRtpSession* rtp, const JexRtpPacket* packet, const JexDataBuffer* payload,
                 bool verdict, const JexTransportAddress*, const JexTransportReceiveTime* time) {
  JexClientMediaSessionOnRtpReceived((JexMediaConnection*)JexRtpSessionGetOwner(rtp), packet,
                                     payload, verdict ? 1 : 0, time);
}

void RtcpEvent(JexRtpSession* rtp, const JexRtcpPacket* packet) {
  JexClientMediaSessionOnRtcpReceived((JexMediaConnection*)JexRtpSessionGetOwner(rtp), packet);
}

void GatheringProgress(JexRtpSession* rtp, const JexSharedPtr*, bool complete, bool success) {
  JexClientMediaSessionOnStartupProgress((JexMediaConnection*)JexRtpSessionGetOwner(rtp),
                                         complete, success);
}

void Connectivity(JexRtpSession* rtp, void*, bool success) {
  JexClientMediaSessionOnSetDestinationComplete((JexMediaConnection*)JexRtpSessionGetOwner(rtp),
                                                success);
}

// A use of the RTP session's connection, or null when it is going away.
JexMediaConnection* AcquireOwner(JexRtpSession* rtp) {
  JexMediaConnection* c = nullptr;
  if (JexMediaConnectionTryAcquire(&c, (JexMediaConnection*)JexRtpSessionGetOwner(rtp)) == nullptr)
    return nullptr;
  return c;
}

void ReportSocketError(JexClientMediaSession* s, int32_t status, bool rtcp) {
  char name[16];
  snprintf(name, sizeof name, "error %d", (int)status);
  if (s->onSocketError != nullptr && JexCallbackGuardEnter(&s->callbackGuard)) {
    s->onSocketError(s, name, rtcp, true, s->userData);
    JexCallbackGuardLeave(&s->callbackGuard);
  }
}

void TransportError(JexRtpSession* rtp, int32_t status, bool rtcp, int32_t) {
  JexMediaConnection* c = AcquireOwner(rtp);
  if (c == nullptr) return;
  ReportSocketError(SessionOf(c), status, rtcp);
  JexMediaConnectionDestruct(&c);
}

bool IceActiveLocked(JexClientMediaSession* s);

// A connection's media path. When it is lost (the peer's consent lapsed)
// its ICE restarts at once, unless a restart or checks are under way: a
// new generation gathers and the startup completes as after an address
// change, for the owner to signal it. The owner hears every change.
void MediaPath(JexRtpSession* rtp, int32_t event) {
  JexMediaConnection* c = AcquireOwner(rtp);
  if (c == nullptr) return;
  JexClientMediaSession* s = SessionOf(c);
  bool report = false;
  if (event == JEX_RTPSESSION_PATH_LOST) {
    JexCriticalSectionEnter(&s->connectionLock);
    JexClientMediaConnectionEntry* e = EntryOf(s, c);
    bool ready = false;
    if (e != nullptr && !e->pathLost) {
      e->pathLost = true;
      __atomic_add_fetch(&s->lostPaths, 1, __ATOMIC_RELEASE);
    }
    if (e == nullptr || IceActiveLocked(s)) {
      JEX_LOG_INFO(JexClient, "Media path of connection %s lost while ICE is busy: no restart",
                   JexStringGetCStr(&c->name));
    } else if (JexRtpSessionRestartIce(&c->session, &c->iceHandle, &ready)) {
      JEX_LOG_INFO(JexClient, "Media path of connection %s lost: ICE restarted",
                   JexStringGetCStr(&c->name));
      if (s->useIce) JexIceMultimediaSessionSetOfferer(&s->ice, true);
      e->restarted = true;
      s->startupTotal = s->startupDone = 0;
      if (ready) {
        report = true;
      } else {
        e->startupPending = true;
        s->startupTotal = 1;
        s->startupPending = true;
      }
    }
    JexCriticalSectionLeave(&s->connectionLock);
  }
  if (JexCallbackGuardEnter(&s->callbackGuard)) {
    if (s->onMediaPath != nullptr)
      s->onMediaPath(s, JexStringGetCStr(&c->name), event, s->userData);
    JexCallbackGuardLeave(&s->callbackGuard);
  }
  if (report && s->onStartupComplete != nullptr) s->onStartupComplete(s, s->userData);
  JexMediaConnectionDestruct(&c);
}

}  // namespace

void JexClientMediaSessionNoteMediaFlowing(JexMediaConnection* c) {
  JexClientMediaSession* s = SessionOf(c);
  if (__atomic_load_n(&s->lostPaths, __ATOMIC_ACQUIRE) == 0) return;
  bool restored = false;
  JexCriticalSectionEnter(&s->connectionLock);
  JexClientMediaConnectionEntry* e = EntryOf(s, c);
  if (e != nullptr && e->pathLost) {
    e->pathLost = false;
    __atomic_sub_fetch(&s->lostPaths, 1, __ATOMIC_RELEASE);
    restored = true;
  }
  JexCriticalSectionLeave(&s->connectionLock);
  if (!restored) return;
  JEX_LOG_INFO(JexClient, "Media flows again on connection %s", JexStringGetCStr(&c->name));
  if (JexCallbackGuardEnter(&s->callbackGuard)) {
    if (s->onMediaPath != nullptr)
      s->onMediaPath(s, JexStringGetCStr(&c->name), JEX_CLIENT_MEDIAPATH_Restored, s->userData);
    JexCallbackGuardLeave(&s->callbackGuard);
  }
}

namespace {

// Raises the RTP session's buffers to the session's minimums and marks the
// destination set (connection lock held by the caller or not needed).
void HandleSetDestinationSuccess(JexClientMediaSession* s, JexClientMediaConnectionEntry* e) {
  JexMediaConnection* c = e->connection;
  uint32_t size = 0;
  uint32_t id = MediaId(c);
  if (JexRtpSessionGetReceiveBufferSize(&c->session, &size) && size < s->minRtpReceiveBuffer) {
    JEX_LOG_DEBUG(JexClient, "RTP receive buffer for connection %d: was %zu bytes, increasing to %zu",
                  (int)id, (size_t)size, (size_t)s->minRtpReceiveBuffer);
    (void)JexRtpSessionSetReceiveBufferSize(&c->session, (uint32_t)s->minRtpReceiveBuffer);
  }
  if (JexRtpSessionGetSendBufferSize(&c->session, &size) && size < s->minRtpSendBuffer) {
    JEX_LOG_DEBUG(JexClient, "RTP send buffer for connection %d: was %zu bytes, increasing to %zu",
                  (int)id, (size_t)size, (size_t)s->minRtpSendBuffer);
    (void)JexRtpSessionSetSendBufferSize(&c->session, (uint32_t)s->minRtpSendBuffer);
  }
  e->destinationSet = true;
}

bool IceActiveLocked(JexClientMediaSession* s) {
  for (const JexClientMediaConnectionEntry& e : s->registry->connections)
    if (e.startupPending || e.connectivityPending) return true;
  return false;
}

void ApplyPendingLocalAddresses(JexClientMediaSession* s) {
  JexVector<JexTransportAddress>* pending = nullptr;
  JexCriticalSectionEnter(&s->connectionLock);
  if (!IceActiveLocked(s)) {
    pending = s->pendingLocalAddresses;
    s->pendingLocalAddresses = nullptr;
  }
  JexCriticalSectionLeave(&s->connectionLock);
  if (pending == nullptr) return;
  (void)JexClientMediaSessionSetLocalTransportAddresses(s, pending);
  JexTransportAddressVectorDestruct(pending);
  JexAllocatorDeallocate(s->allocator, pending, sizeof *pending);
}

// Appends a connection's local codecs to list; false when they cannot be copied.
bool Append(JexMediaConnection* c, JexVector<JexSharedPtr>* list) {
  JexVector<JexSharedPtr> codecs;
  JexVectorSharedVoidPtrConstructDefault(&codecs, c->allocator);
  JexCriticalSectionEnter(&c->lock);
  JexMediaConnectionUpdateConnection_(c);
  bool ok = JexConnectionGetCodecs(&c->localDescription, &codecs) != nullptr;
  JexCriticalSectionLeave(&c->lock);
  for (const JexSharedPtr* p = codecs.begin; ok && p != codecs.end; ++p)
    ok = JexVectorSharedVoidPtrPushBack(list, p);
  JexVectorSharedVoidPtrDestruct(&codecs);
  return ok;
}

bool CreateMediaConnection(JexClientMediaSession* s, const JexConnection* description) {
  char name[300];
  snprintf(name, sizeof name, "%s conn %d", JexStringGetCStr(&s->localParticipantId),
           (int)description->connectionId);
  uint32_t localSsrc = 0;
  if (!JexRandomGetBytes(&localSsrc, sizeof localSsrc)) return false;
  // The connection lists (and so offers, and reads) the header elements
  // its bandwidth estimation needs: without the send times a receiver
  // measured no delay and reported no estimate, and the senders' rate knew
  // of congestion only from the loss a full queue at the bottleneck makes.
  JexConnection local;
  if (JexConnectionConstructCopy(&local, description) == nullptr) return false;
  if (!JexConnectionAddBandwidthRtpExtensions(&local, s->allocator))
    JEX_LOG_WARNING(JexClientBw, "%s: the bandwidth estimation's header elements could not be added",
                    name);
  // And the ones a standard receiver reads: the stream's MID, and the audio
  // level with the voice detector's flag.
  if (!JexConnectionAddStandardRtpExtensions(&local, s->allocator))
    JEX_LOG_WARNING(JexClient, "%s: the standard header elements could not be added", name);
  JexMediaConnection* c = nullptr;
  bool made = JexMediaConnectionConstruct(
                  &c, &s->connectionConfig, &local, nullptr,
                  JexStringGetCStr(&s->localParticipantId), JexStringGetCStr(&s->localDisplayName),
                  name, localSsrc, s->useIce ? &s->ice : nullptr, s->aba, nullptr, s,
                  s->allocator) != nullptr;
  JexConnectionDestruct(&local);
  if (!made) return false;
  JexClientMediaConnectionEntry e = {};
  e.connection = c;
  try {
    s->registry->connections.push_back(e);
  } catch (...) {
    JexMediaConnectionDestruct(&c);
    return false;
  }
  int32_t kind = JexClientMediaSessionConnectionKind(c);
  if (kind >= 0 && kind <= JEX_CLIENT_MEDIAKIND_Application) {
    const int32_t* m = s->qosMarkings[kind].values;
    JexMediaConnectionPrecedence p = {{m[0], m[1], m[2]}, m[3]};
    (void)JexMediaConnectionSetQosMarkings(c, &p);
  }
  return true;
}

// After media lines were rejected: a single remaining connection receives
// every codec the session offered, and the local senders of rejected
// connections move to the connection for their source type.
void MoveFromRejected(JexClientMediaSession* s, const std::vector<JexMediaConnection*>& rejected) {
  JexMediaConnection* remaining = nullptr;
  JexCriticalSectionEnter(&s->connectionLock);
  if (s->registry->connections.size() == 1)
    (void)JexMediaConnectionConstructCopy(&remaining, &s->registry->connections[0].connection);
  JexCriticalSectionLeave(&s->connectionLock);
  if (remaining != nullptr) {
    JexVector<JexSharedPtr> merged;
    JexVectorSharedVoidPtrConstructDefault(&merged, s->allocator);
    bool ok = true;
    for (JexMediaConnection* c : {remaining}) ok = ok && Append(c, &merged);
    for (JexMediaConnection* c : rejected) ok = ok && Append(c, &merged);
    if (ok) {
      JexMediaCodecListRemoveDuplicates(&merged);
      (void)JexMediaConnectionSetLocalReceiveMedia(remaining, &merged);
    }
    JexVectorSharedVoidPtrDestruct(&merged);
    JexMediaConnectionDestruct(&remaining);
  }
  std::vector<JexClientSender*> senders;
  JexCriticalSectionEnter(&s->localSourceLock);
  try {
    for (auto& entry : s->registry->localSources)
      if (std::find(rejected.begin(), rejected.end(), entry.second->connection) != rejected.end()) {
        senders.push_back(entry.second);
        JexClientSenderAcquire(entry.second);
      }
  } catch (...) {
  }
  JexCriticalSectionLeave(&s->localSourceLock);
  for (JexClientSender* sender : senders) {
    JexMediaConnection* c = nullptr;
    if (JexClientMediaSessionFindConnectionForSourceType(s, sender->source->type, &c) != nullptr)
      JexClientSenderSetMediaConnection(sender, c);
    else
      JEX_LOG_WARNING(JexClient, "No matching media connection found for source type %s",
                      JexSourceTypeGetName(sender->source->type));
    JexMediaConnectionDestruct(&c);
    JexClientSenderRelease(sender);
  }
}

}  // namespace

extern "C" {

namespace {
std::atomic<JexCryptoPlugIn* const*> g_defaultCrypto{nullptr};
}  // namespace

void JexClientMediaSessionSetDefaultCryptoPlugIn(JexCryptoPlugIn* const* plugIn) {
  g_defaultCrypto.store(plugIn);
}
JexCryptoPlugIn* const* JexClientMediaSessionGetDefaultCryptoPlugIn(void) {
  return g_defaultCrypto.load();
}

void JexClientMediaSessionFillConnectionConfig(JexClientMediaSession* s) {
  JexMediaConnectionConfig& k = s->connectionConfig;
  memset(&k, 0, sizeof k);
  k.rtcpMode = 1;
  k.rtpReceived = &RtpReceived;
  k.rtcpEvent = &RtcpEvent;
  k.transportError = &TransportError;
  k.gatheringProgress = &GatheringProgress;
  k.connectivity = &Connectivity;
  k.mediaPath = &MediaPath;
  k.timerManager = s->timerManager;
  // Regular reports once a second (randomized around it): the loss the
  // receivers' report blocks carry sizes the send rate and the protection,
  // which would otherwise follow a loss only 2.5-7.5 s after it began.
  k.feedbackInterval = 1000000000;
  k.reducedSize = 1;
  k.allocator = s->allocator;
}

bool JexClientMediaSessionDeleteConnections(JexClientMediaSession* s) {
  std::vector<JexClientMediaConnectionEntry> entries;
  JexCriticalSectionEnter(&s->connectionLock);
  entries.swap(s->registry->connections);
  __atomic_store_n(&s->lostPaths, 0, __ATOMIC_RELEASE);
  JexCriticalSectionLeave(&s->connectionLock);
  for (auto& e : entries) JexMediaConnectionStop(e.connection);
  for (auto it = entries.rbegin(); it != entries.rend(); ++it)
    JexMediaConnectionDestruct(&it->connection);
  return true;
}

bool JexClientMediaSessionCreateConnections(JexClientMediaSession* s,
                                            const JexVector<JexConnection>* descriptions) {
  JexCriticalSectionEnter(&s->connectionLock);
  bool any = !s->registry->connections.empty();
  JexCriticalSectionLeave(&s->connectionLock);
  if (any) (void)JexClientMediaSessionDeleteConnections(s);
  JexCriticalSectionEnter(&s->connectionLock);
  s->startupPending = false;
  s->startupTotal = s->startupDone = 0;
  bool ok = true;
  for (const JexConnection* d = descriptions->begin; ok && d != descriptions->end; ++d)
    ok = CreateMediaConnection(s, d);
  JexCriticalSectionLeave(&s->connectionLock);
  if (!ok) {
    JEX_LOG_ERROR(JexClient, "Cannot create the media connections");
    (void)JexClientMediaSessionDeleteConnections(s);
  }
  return ok;
}

bool JexClientMediaSessionGetPreferredConnection(JexClientMediaSession* s,
                                                 JexMediaConnection** out) {
  *out = nullptr;
  JexMediaConnection* best[3] = {nullptr, nullptr, nullptr};
  JexCriticalSectionEnter(&s->connectionLock);
  auto& list = s->registry->connections;
  JexMediaConnection* chosen = nullptr;
  if (list.size() == 1) {
    chosen = list[0].connection;
  } else {
    for (auto& e : list) {
      int32_t kind = JexClientMediaSessionConnectionKind(e.connection);
      if (kind >= 0 && kind < 3) best[kind] = e.connection;
    }
    chosen = best[JEX_CLIENT_MEDIAKIND_Video] != nullptr   ? best[JEX_CLIENT_MEDIAKIND_Video]
             : best[JEX_CLIENT_MEDIAKIND_Audio] != nullptr ? best[JEX_CLIENT_MEDIAKIND_Audio]
                                                           : best[JEX_CLIENT_MEDIAKIND_Application];
  }
  if (chosen != nullptr) (void)JexMediaConnectionConstructCopy(out, &chosen);
  JexCriticalSectionLeave(&s->connectionLock);
  return *out != nullptr;
}

bool JexClientMediaSessionGetLocalDescriptions(JexClientMediaSession* s,
                                               JexVector<JexConnection>* out) {
  bool ok = true;
  JexCriticalSectionEnter(&s->connectionLock);
  for (auto& e : s->registry->connections) {
    JexMediaConnection* c = e.connection;
    JexCriticalSectionEnter(&c->lock);
    JexMediaConnectionUpdateConnection_(c);
    ok = ok && JexVectorConnectionPushBack(out, &c->localDescription);
    JexCriticalSectionLeave(&c->lock);
  }
  JexCriticalSectionLeave(&s->connectionLock);
  return ok;
}

bool JexClientMediaSessionEnableIce(JexClientMediaSession* s, const char* stunServer) {
  JexCriticalSectionEnter(&s->connectionLock);
  bool busy = s->useIce || !s->registry->connections.empty();
  JexCriticalSectionLeave(&s->connectionLock);
  if (busy) return false;
  JexSharedPtr ice;
  if (JexIceMultimediaSessionConstruct(
          &ice, s->timerManager, JexStringGetCStr(&s->localParticipantId), s->allocator) == nullptr)
    return false;
  if (stunServer != nullptr && !JexIceMultimediaSessionSetStunServer(&ice, stunServer, 0)) {
    JEX_LOG_ERROR(JexClient, "Bad stun server name");
    JexSharedPtrDestruct(&ice);
    return false;
  }
  JexIceMultimediaSessionSetOfferer(&ice, true);
  JexCriticalSectionEnter(&s->connectionLock);
  s->ice = ice;
  s->useIce = true;
  JexCriticalSectionLeave(&s->connectionLock);
  return true;
}

void JexClientMediaSessionSetIceOfferer(JexClientMediaSession* s, bool offerer) {
  if (s->useIce) JexIceMultimediaSessionSetOfferer(&s->ice, offerer);
}

bool JexClientMediaSessionIsIceActive(JexClientMediaSession* s) {
  JexCriticalSectionEnter(&s->connectionLock);
  bool active = IceActiveLocked(s);
  JexCriticalSectionLeave(&s->connectionLock);
  return active;
}

bool JexClientMediaSessionStart(JexClientMediaSession* s) {
  if (!JexLeakyBucketStart(&s->shaper)) return false;
  JexCriticalSectionEnter(&s->connectionLock);
  s->startupPending = false;
  s->startupTotal = s->startupDone = 0;
  auto& list = s->registry->connections;
  for (size_t i = 0; i < list.size(); ++i) {
    bool ready = false;
    list[i].startupPending = true;
    if (!JexMediaConnectionStart(list[i].connection, s->cryptoToken, &ready)) {
      JEX_LOG_ERROR(JexClient, "Media connection %d failed to start",
                    (int)MediaId(list[i].connection));
      list[i].startupPending = false;
      for (size_t j = 0; j < i; ++j) {
        JexMediaConnectionStop(list[j].connection);
        if (list[j].startupPending) s->startupTotal--;
        list[j].startupPending = false;
      }
      JexCriticalSectionLeave(&s->connectionLock);
      return false;
    }
    if (ready)
      list[i].startupPending = false;
    else
      s->startupTotal++;
  }
  bool complete = false;
  if (list.empty()) {
    JexCriticalSectionLeave(&s->connectionLock);
    return false;
  }
  s->startupPending = true;
  if (s->startupTotal == 0) {
    s->startupPending = false;
    complete = true;
  }
  JexCriticalSectionLeave(&s->connectionLock);
  // The resource manager starts its evaluation ticks (CPU, send and
  // receive usage, each source's complexity) once media runs; a disabled
  // one refuses. Outside the connection lock: a tick holds the manager's
  // lock while it asks the session for its senders' figures.
  if (s->resourceManager != nullptr) JexResourceManagerStatisticsStartCpuMonitoring(s->resourceManager);
  if (complete && s->onStartupComplete != nullptr) s->onStartupComplete(s, s->userData);
  return true;
}

void JexClientMediaSessionOnStartupProgress(JexMediaConnection* connection, bool complete,
                                            bool success) {
  JexMediaConnection* c = nullptr;
  if (JexMediaConnectionTryAcquire(&c, connection) == nullptr || c == nullptr) return;
  JexClientMediaSession* s = SessionOf(c);
  bool report = false;
  JexCriticalSectionEnter(&s->connectionLock);
  JexClientMediaConnectionEntry* e = EntryOf(s, c);
  bool counts = e != nullptr && e->startupPending && complete;
  JEX_LOG_INFO(JexClient,
               "Media startup progress for connection %d: complete=%s, success=%s. %d of %d "
               "connections complete.",
               (int)MediaId(c), TrueFalse(complete), TrueFalse(success),
               s->startupDone + (counts ? 1 : 0), s->startupTotal);
  if (counts) {
    s->startupDone++;
    if (s->startupPending && s->startupDone == s->startupTotal) {
      report = true;
      s->startupTotal = s->startupDone = 0;
      s->startupPending = false;
    }
    e->startupPending = false;
  }
  JexCriticalSectionLeave(&s->connectionLock);
  if (counts) ApplyPendingLocalAddresses(s);
  if (report && s->onStartupComplete != nullptr) s->onStartupComplete(s, s->userData);
  JexMediaConnectionDestruct(&c);
}

namespace {

// The connect of the connections remote lists; with rejectUnlisted the
// others are rejected media lines (an answer), else left as they are (a
// peer's new transports for some of them).
void ConnectConnections(JexClientMediaSession* s, const JexVector<JexConnection>* remote,
                        int32_t connectMode, bool routeBySourceExtension, bool rejectUnlisted) {
  bool offerer = s->useIce ? JexIceMultimediaSessionGetOfferer(&s->ice) : true;
  // Media lines the answer no longer lists are rejected: their connections
  // are stopped first, with no session lock held (a stop waits for the
  // connection's callbacks in flight, which take the connection lock), and
  // then leave the list.
  auto listed = [&](JexMediaConnection* c) {
    uint32_t id = MediaId(c);
    for (const JexConnection* d = remote->begin; d != remote->end; ++d)
      if (d->connectionId == id) return true;
    return false;
  };
  std::vector<JexMediaConnection*> rejected;
  if (rejectUnlisted && !JexVectorIsEmpty(remote)) {
    JexCriticalSectionEnter(&s->connectionLock);
    for (auto& e : s->registry->connections) {
      JexMediaConnection* c = nullptr;
      if (!listed(e.connection) && JexMediaConnectionConstructCopy(&c, &e.connection) != nullptr) {
        try {
          rejected.push_back(c);
        } catch (...) {
          JexMediaConnectionDestruct(&c);
        }
      }
    }
    JexCriticalSectionLeave(&s->connectionLock);
    for (JexMediaConnection* c : rejected) {
      JEX_LOG_INFO(JexClient, "Media line %d rejected: its connection is removed", (int)MediaId(c));
      JexMediaConnectionStop(c);
    }
  }
  JexCriticalSectionEnter(&s->connectionLock);
  auto& list = s->registry->connections;
  for (size_t i = list.size(); i-- > 0;) {
    if (std::find(rejected.begin(), rejected.end(), list[i].connection) == rejected.end()) continue;
    JexMediaConnectionDestruct(&list[i].connection);
    list.erase(list.begin() + (ptrdiff_t)i);
  }
  bool newlyConnected = false, answeredRestart = false, settled = false, failedInside = false;
  int attempted = 0, failed = 0;
  for (const JexConnection* d = remote->begin; d != remote->end; ++d) {
    JexClientMediaConnectionEntry* e = nullptr;
    for (auto& x : list)
      if (MediaId(x.connection) == d->connectionId) e = &x;
    if (e == nullptr) continue;
    bool wasSet = e->destinationSet, wasPending = e->connectivityPending;
    // Only a connection at rest answers a restart with one of its own: one
    // whose checks or new generation are under way is in a restart already
    // (an answer that crossed another must not start a round of them).
    const bool atRest = wasSet && !wasPending && !e->startupPending;
    bool connectedNow = false;
    ++attempted;
    JexString ufrag;
    JexStringConstructDefault(&ufrag, s->allocator);
    JexCriticalSectionEnter(&e->connection->lock);
    bool copied = JexStringAssign(&ufrag, &e->connection->localDescription.iceUsername) != nullptr;
    JexCriticalSectionLeave(&e->connection->lock);
    ConnectCall call = {e->connection, 0};
    ConnectCall* outer = t_connectCall;
    t_connectCall = &call;
    const bool connecting =
        JexMediaConnectionConnect(e->connection, d, connectMode != 0, offerer, &connectedNow);
    t_connectCall = outer;
    if (!connecting) {
      JexStringDestruct(&ufrag);
      JEX_LOG_ERROR(JexClient, "Media connection %d failed to connect", (int)d->connectionId);
      ++failed;
      continue;
    }
    if (s->useIce && copied && atRest) {
      // The peer restarted ICE first: this connection answers with a new
      // generation of its own, whose credentials and candidates the owner
      // signals once it has gathered, as after a local restart.
      JexMediaConnection* c = e->connection;
      JexCriticalSectionEnter(&c->lock);
      bool renewed = !JexStringEqual(&ufrag, &c->localDescription.iceUsername);
      bool gathered = renewed && JexIceMediaStreamGetGatheringState(&c->session.ice, &c->iceHandle) ==
                                     JEX_ICE_STATE_COMPLETE;
      JexCriticalSectionLeave(&c->lock);
      if (renewed) {
        JEX_LOG_INFO(JexClient, "Media connection %d answers the peer's ICE restart with new credentials",
                     (int)d->connectionId);
        e->restarted = true;
        if (gathered) {
          answeredRestart = true;
        } else if (!e->startupPending) {
          e->startupPending = true;
          s->startupTotal++;
          s->startupPending = true;
        }
      }
    }
    JexStringDestruct(&ufrag);
    if (!e->connection->enabled && e->shownSenders > 0) JexMediaConnectionEnable(e->connection);
    // The estimator works in the feedback the peer's line negotiates.
    if (s->aba != nullptr) JexClientMediaSessionSetNegotiatedFeedback(s, JexConnectionGetFeedbackType(d));
    if (call.result != 0) {
      // Its checks (or keys) ended inside the call: a wait of an earlier
      // connect for them is over, and a failure fails this connect.
      settled = true;
      if (call.result > 0) connectedNow = true;
      if (call.result < 0) failedInside = true;
      if (wasPending) {
        e->connectivityPending = false;
        if (s->connectPending) s->connectDone++;
      }
    }
    if (connectedNow) {
      if (!wasSet) {
        HandleSetDestinationSuccess(s, e);
        newlyConnected = true;
      }
    } else if (!wasPending && call.result == 0) {
      e->connectivityPending = true;
      s->connectTotal++;
    }
  }
  bool report = false;
  // An answer none of whose connections can start (no DTLS fingerprint, no
  // ICE credentials) leaves nothing to wait for: the connect fails now, as
  // it does at the first connection whose keys failed inside the call.
  const bool fails =
      failedInside || (attempted > 0 && failed == attempted && s->connectTotal == 0);
  if (fails) {
    s->connectTotal = s->connectDone = 0;
    s->connectPending = false;
  } else if (s->connectTotal != 0 && s->connectDone == s->connectTotal) {
    // Every check an earlier connect waited for ended inside this one.
    report = true;
    s->connectTotal = s->connectDone = 0;
    s->connectPending = false;
  } else if (s->connectTotal != 0) {
    JEX_LOG_INFO(JexClient, "Media connectivity checking in progress for %d connections",
                 (int)s->connectTotal);
    s->connectPending = true;
  } else {
    report = newlyConnected;
  }
  // Read by the socket threads as packets arrive.
  __atomic_store_n(&s->routeBySourceExtension, routeBySourceExtension, __ATOMIC_RELAXED);
  JexCriticalSectionLeave(&s->connectionLock);
  if (!rejected.empty()) MoveFromRejected(s, rejected);
  for (JexMediaConnection*& c : rejected) JexMediaConnectionDestruct(&c);
  if (report && s->onConnectComplete != nullptr) s->onConnectComplete(s, true, s->userData);
  if (answeredRestart && s->onStartupComplete != nullptr) s->onStartupComplete(s, s->userData);
  if (fails) {
    if (failedInside)
      JEX_LOG_ERROR(JexClient, "A media connection of the answer failed as it connected");
    else
      JEX_LOG_ERROR(JexClient, "None of the %d media connections of the answer can start",
                    attempted);
    if (s->onConnectComplete != nullptr) s->onConnectComplete(s, false, s->userData);
  }
  if (settled) ApplyPendingLocalAddresses(s);
  // Every connect (re)arms the bandwidth reallocation for 100 ms.
  (void)JexClientMediaSessionStartBandwidthReallocation(s);
}

}  // namespace

void JexClientMediaSessionConnect(JexClientMediaSession* s,
                                  const JexVector<JexConnection>* remote, int32_t connectMode,
                                  bool routeBySourceExtension) {
  ConnectConnections(s, remote, connectMode, routeBySourceExtension, true);
}

void JexClientMediaSessionConnectListed(JexClientMediaSession* s,
                                        const JexVector<JexConnection>* remote) {
  ConnectConnections(s, remote, 0, __atomic_load_n(&s->routeBySourceExtension, __ATOMIC_RELAXED),
                     false);
}

uint32_t JexClientMediaSessionTakeRestarted(JexClientMediaSession* s, uint32_t* ids,
                                            uint32_t max) {
  uint32_t n = 0;
  JexCriticalSectionEnter(&s->connectionLock);
  for (JexClientMediaConnectionEntry& e : s->registry->connections) {
    if (!e.restarted || e.startupPending || n == max) continue;
    e.restarted = false;
    ids[n++] = MediaId(e.connection);
  }
  JexCriticalSectionLeave(&s->connectionLock);
  return n;
}

bool JexClientMediaSessionConnectPending(JexClientMediaSession* s) {
  JexCriticalSectionEnter(&s->connectionLock);
  bool pending = s->connectPending;
  JexCriticalSectionLeave(&s->connectionLock);
  return pending;
}

void JexClientMediaSessionOnSetDestinationComplete(JexMediaConnection* connection, bool success) {
  JexMediaConnection* c = nullptr;
  if (JexMediaConnectionTryAcquire(&c, connection) == nullptr || c == nullptr) return;
  JexClientMediaSession* s = SessionOf(c);
  bool report = false;
  if (success) {
    // ICE found its pair after the destinations were set: the connection
    // carries media from now on (its senders test this flag).
    JexCriticalSectionEnter(&c->lock);
    c->connected = true;
    c->icePending = false;
    JexCriticalSectionLeave(&c->lock);
  }
  JexCriticalSectionEnter(&s->connectionLock);
  JEX_LOG_INFO(JexClient,
               "Media connectivity complete for connection %d: success=%s. %d of %d connections "
               "complete.",
               (int)MediaId(c), TrueFalse(success), s->connectDone + 1, s->connectTotal);
  JexClientMediaConnectionEntry* e = EntryOf(s, c);
  if (t_connectCall != nullptr && t_connectCall->connection == c) {
    // Inside this connection's connect: the connect counts it and reports.
    t_connectCall->result = success ? 1 : -1;
    JexCriticalSectionLeave(&s->connectionLock);
    JexMediaConnectionDestruct(&c);
    return;
  }
  if (e != nullptr && e->connectivityPending) {
    if (s->connectPending) {
      s->connectDone++;
      if (!success || s->connectDone == s->connectTotal) {
        report = true;
        s->connectTotal = s->connectDone = 0;
        s->connectPending = false;
      }
    }
    e->connectivityPending = false;
  }
  if (success && e != nullptr) HandleSetDestinationSuccess(s, e);
  JexCriticalSectionLeave(&s->connectionLock);
  // The checks found the pair media takes from now on (the first, or a
  // new generation's after a restart): the own leg's delays are its own.
  if (success) JexClientMediaSessionRestartLegMeasure(s);
  if (report && s->onConnectComplete != nullptr) s->onConnectComplete(s, success, s->userData);
  // Checks that succeed on a lost path's new generation are the peer's
  // consent: the path is back even before media comes (a connection may
  // carry nothing toward this side).
  if (success) JexClientMediaSessionNoteMediaFlowing(c);
  ApplyPendingLocalAddresses(s);
  JexMediaConnectionDestruct(&c);
}

bool JexClientMediaSessionSetLocalTransportAddresses(JexClientMediaSession* s,
                                                     const JexVector<JexTransportAddress>* addresses) {
  JexCriticalSectionEnter(&s->connectionLock);
  if (s->registry->connections.empty()) {
    JexCriticalSectionLeave(&s->connectionLock);
    return true;
  }
  JEX_LOG_DEBUG(JexClient, "Setting new set of local transport addresses on client media session");
  if (IceActiveLocked(s)) {
    JEX_LOG_DEBUG(JexClient,
                  "Buffering set local addresses on media session: %p since there is pending ICE "
                  "activity",
                  (void*)s);
    if (s->pendingLocalAddresses == nullptr) {
      auto* v = (JexVector<JexTransportAddress>*)JexAllocatorAllocate(
          s->allocator, sizeof(JexVector<JexTransportAddress>));
      if (v != nullptr) JexTransportAddressVectorConstructDefault(v, s->allocator);
      s->pendingLocalAddresses = v;
    }
    if (s->pendingLocalAddresses != nullptr)
      (void)JexTransportAddressVectorAssign(s->pendingLocalAddresses, addresses);
    JexCriticalSectionLeave(&s->connectionLock);
    return true;
  }
  s->startupTotal = s->startupDone = 0;
  for (auto& e : s->registry->connections) {
    bool ready = false;
    if (!JexRtpSessionSetInterfaces(&e.connection->session, addresses, nullptr,
                                    &e.connection->iceHandle, &ready)) {
      JEX_LOG_ERROR(JexClient, "Set receive address on RTP session failed for media connection: %s",
                    JexStringGetCStr(&e.connection->name));
      continue;
    }
    // A new generation on the new addresses: the owner signals it.
    e.restarted = s->useIce;
    if (!ready) {
      e.startupPending = true;
      s->startupTotal++;
    }
  }
  s->startupPending = true;
  if (s->useIce) JexIceMultimediaSessionSetOfferer(&s->ice, true);
  JEX_LOG_DEBUG(JexClient,
                "Setting the client as offerer since setting new local addresses will initiate "
                "ICE restart");
  bool report = false;
  if (s->startupTotal != 0) {
    JEX_LOG_INFO(JexClient, "Media startup begun for %d connections", (int)s->startupTotal);
  } else {
    report = true;
    s->startupPending = false;
  }
  JexCriticalSectionLeave(&s->connectionLock);
  if (report && s->onStartupComplete != nullptr) s->onStartupComplete(s, s->userData);
  return true;
}

bool JexClientMediaSessionFollowLocalAddresses(JexClientMediaSession* s,
                                               const JexVector<JexTransportAddress>* addresses) {
  bool restart = false, moved = false;
  JexCriticalSectionEnter(&s->connectionLock);
  if (s->registry->connections.empty()) {
    JexCriticalSectionLeave(&s->connectionLock);
    return true;
  }
  // A start or check under way takes the addresses when it is done.
  restart = IceActiveLocked(s);
  for (auto& e : s->registry->connections) {
    if (restart) break;
    int32_t outcome = JEX_ICE_FAILOVER_NONE;
    if (!JexRtpSessionFailOver(&e.connection->session, addresses, &outcome) ||
        outcome == JEX_ICE_FAILOVER_NONE)
      restart = true;
    else if (outcome == JEX_ICE_FAILOVER_STARTED)
      moved = true;
  }
  JexCriticalSectionLeave(&s->connectionLock);
  if (restart) return JexClientMediaSessionSetLocalTransportAddresses(s, addresses);
  // Media moves to a pair on the addresses left: another path.
  if (moved) JexClientMediaSessionRestartLegMeasure(s);
  JEX_LOG_INFO(JexClient, "Media session %p: %s", (void*)s,
               moved ? "media moves to the addresses left within its ICE generation"
                     : "every media path stands on the addresses left: nothing moves");
  return true;
}

}  // extern "C"

extern "C" {

JexMediaConnection* JexClientMediaSessionFindConnectionForSourceType(JexClientMediaSession* s,
                                                                     int32_t sourceType,
                                                                     JexMediaConnection** out) {
  *out = nullptr;
  int32_t wanted = JexClientMediaSessionGetMediaKind(sourceType);
  JexCriticalSectionEnter(&s->connectionLock);
  auto& list = s->registry->connections;
  JexMediaConnection* chosen = list.size() == 1 ? list[0].connection : nullptr;
  JexMediaConnection* last[3] = {nullptr, nullptr, nullptr};
  for (size_t i = 0; chosen == nullptr && i < list.size(); ++i) {
    int32_t kind = JexClientMediaSessionConnectionKind(list[i].connection);
    if (kind == wanted) chosen = list[i].connection;
    if (kind >= 0 && kind < 3) last[kind] = list[i].connection;
  }
  if (chosen == nullptr && list.size() > 1) {
    if (wanted == JEX_CLIENT_MEDIAKIND_Audio)
      chosen = last[JEX_CLIENT_MEDIAKIND_Video];
    else if (wanted == JEX_CLIENT_MEDIAKIND_Video)
      chosen = last[JEX_CLIENT_MEDIAKIND_Audio];
    else if (wanted == JEX_CLIENT_MEDIAKIND_Application)
      chosen = last[JEX_CLIENT_MEDIAKIND_Video] != nullptr ? last[JEX_CLIENT_MEDIAKIND_Video]
                                                           : last[JEX_CLIENT_MEDIAKIND_Audio];
  }
  if (chosen != nullptr) (void)JexMediaConnectionConstructCopy(out, &chosen);
  JexCriticalSectionLeave(&s->connectionLock);
  return *out;
}

void JexClientMediaSessionRefreshReceiveCodecs(JexClientMediaSession* s) {
  JexCriticalSectionEnter(&s->connectionLock);
  for (auto& e : s->registry->connections) {
    JexMediaConnection* c = e.connection;
    JexVector<JexSharedPtr> codecs;
    JexVectorSharedVoidPtrConstructDefault(&codecs, s->allocator);
    JexCriticalSectionEnter(&c->lock);
    bool ok = JexConnectionGetCodecs(&c->localDescription, &codecs) != nullptr;
    JexCriticalSectionLeave(&c->lock);
    if (ok) JexMediaCodecListRemoveRtx(&codecs);
    // The list grows while it is walked: the index, not a pointer, goes on.
    for (JexSizeT i = 0; ok && i < JexVectorGetSize(&codecs); ++i) {
      JexSharedPtr codec;
      if (JexSharedPtrConstructCopy(&codec, &codecs.begin[i]) == nullptr) break;
      const JexMediaCodec* m = JexMediaCodecGet(&codec);
      void* context = nullptr;
      auto* record = s->codecRegistry == nullptr || strcasecmp(JexStringGetCStr(&m->name), "rtx") == 0
                         ? nullptr
                         : (const JexEncoderRecord*)JexCodecRegistryGetEncoder(
                               s->codecRegistry, &m->name, &context);
      if (record != nullptr && record->supportsRetransmission != nullptr &&
          record->supportsRetransmission(&codec)) {
        JexSharedPtr rtx;
        if (JexMediaCodecConstructRtx(&rtx, m->mediaType, m->clockRate, s->allocator) != nullptr) {
          if (JexVectorSharedVoidPtrPushBack(&JexMediaCodecGet(&rtx)->associatedCodecs, &codec))
            (void)JexVectorSharedVoidPtrPushBack(&codecs, &rtx);
          JexSharedPtrDestruct(&rtx);
        }
      }
      JexSharedPtrDestruct(&codec);
    }
    if (ok) (void)JexMediaConnectionSetLocalReceiveMedia(c, &codecs);
    JexVectorSharedVoidPtrDestruct(&codecs);
  }
  JexCriticalSectionLeave(&s->connectionLock);
}

bool JexClientMediaSessionGetTransportStats(JexClientMediaSession* s,
                                            JexVector<JexMediaConnectionPathInfo>* out) {
  bool ok = true;
  JexCriticalSectionEnter(&s->connectionLock);
  for (auto& e : s->registry->connections)
    if (!JexMediaConnectionGetTransportStats(e.connection, out)) {
      ok = false;
      break;
    }
  JexCriticalSectionLeave(&s->connectionLock);
  return ok;
}

}  // extern "C"

void JexClientMediaSessionReportSendError(JexClientMediaSession* session, int32_t status) {
  ReportSocketError(session, status, false);
}
