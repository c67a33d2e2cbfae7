// The media session's record, construction, stopping and closing, the
// connection entries and the plain bandwidth limits.
#include "jex/client/jexclientmediasession.h"

#include <new>

#include "jex/client/jexclientmediasession_impl.h"
#include "jex/client/jexclientsender.h"
#include "jex/ice/jexicemultimediasession.h"
#include "jex/mediapayload/jexaba.h"
#include "jex/transport/jexudptransport.h"

// Two rows with one limit for each shaper priority, handed whole to the shaper at construction.
// Within a row the limits fall as the index rises, and INT64_MAX in the first two places is a
// limit that no finite delay can exceed.
const int64_t JexClientMediaSessionShaperDelays[2][JEX_LEAKY_BUCKET_PRIORITIES] = {
    {INT64_MAX, INT64_MAX, 200000000, 150000000, 120000000, 100000000, 80000000, 60000000},
    {INT64_MAX, INT64_MAX, 2500000000, 2000000000, 1800000000, 1600000000, 1200000000,
     800000000}};

namespace {

// Starting value of the send, receive and remote limits alike, in the bps the setters take.
const uint32_t kInitialBandwidth = 100000000;
// Counted in bytes by strlen without the terminator: a name of 255 bytes passes, one of 256 is
// refused.
const size_t kMaxNameLength = 255;

// The pacer's callbacks: the paced send and drop of the send path.
void SendShaped(void* session, void* packet) {
  (void)JexClientMediaSessionSendShaped(static_cast<JexClientMediaSession*>(session),
                                        static_cast<JexShapedPacket*>(packet));
}
void DropShaped(void* session, void* packet) {
  JexClientMediaSessionDropShaped(static_cast<JexClientMediaSession*>(session),
                                  static_cast<JexShapedPacket*>(packet));
}
// A datagram the kernel refuses at the end of a pass is logged by the
// transport (the pacer has already counted it as sent) and told to the
// owner as a refused send is; not once the pass destructed the session.
void EndSendBatch(void* session) {
  // The batch is ended before the session pointer is looked at, so the held datagrams are flushed
  // even when the session is gone; only the report depends on it.
  if (JexUdpTransportEndSendBatch() != 0 && session != nullptr)
    JexClientMediaSessionReportSendError(static_cast<JexClientMediaSession*>(session),
                                         JEX_RTPSESSION_TRANSPORT_ERROR_STATUS);
}

// A connection's keys failed: its owner hears why, on the thread that
// found it, inside the callback guard.
void KeysFailed(JexRtpSession* rtp, const JexCryptoFailure* failure) {
  // The RTP session's owner is its connection. A use is taken before any field is read, so the
  // connection and its name last through the callback; when no use can be had, the failure goes
  // unreported.
  JexMediaConnection* c = nullptr;
  if (JexMediaConnectionTryAcquire(&c, (JexMediaConnection*)JexRtpSessionGetOwner(rtp)) == nullptr ||
      c == nullptr)
    return;
  JexClientMediaSession* s = (JexClientMediaSession*)c->owner;
  // The callback is tested before the guard is entered, so the leave below matches exactly the
  // enters that succeeded.
  if (s->onKeysFailed != nullptr && JexCallbackGuardEnter(&s->callbackGuard)) {
    s->onKeysFailed(s, JexStringGetCStr(&c->name), failure, s->userData);
    JexCallbackGuardLeave(&s->callbackGuard);
  }
  JexMediaConnectionDestruct(&c);
}

}  // namespace

// Reads the kind under the connection's own lock. Several callers already hold connectionLock, so
// the order is connectionLock first, then the connection's lock; code that takes them the other
// way round can deadlock.
int32_t JexClientMediaSessionConnectionKind(JexMediaConnection* c) {
  JexCriticalSectionEnter(&c->lock);
  int32_t kind = c->mediaKind;
  JexCriticalSectionLeave(&c->lock);
  return kind;
}

extern "C" {

// Both audio types share one kind, but only interactive video counts as video: noninteractive
// video falls through to the application kind and so travels on that connection.
int32_t JexClientMediaSessionGetMediaKind(int32_t sourceType) {
  if (sourceType == JEX_SOURCETYPE_InteractiveAudio ||
      sourceType == JEX_SOURCETYPE_NoninteractiveAudio)
    return JEX_CLIENT_MEDIAKIND_Audio;
  if (sourceType == JEX_SOURCETYPE_InteractiveVideo) return JEX_CLIENT_MEDIAKIND_Video;
  return JEX_CLIENT_MEDIAKIND_Application;
}

// Finer than the media kind: noninteractive video has class 2 of its own although its kind is
// application, while noninteractive audio takes the default and has no class.
int32_t JexClientMediaSessionGetDelayClass(int32_t sourceType) {
  switch (sourceType) {
    case JEX_SOURCETYPE_InteractiveAudio: return 0;
    case JEX_SOURCETYPE_InteractiveVideo: return 1;
    case JEX_SOURCETYPE_NoninteractiveVideo: return 2;
    default: return JEX_CLIENT_DELAYCLASS_None;
  }
}

// The result is the index into the table, so the order of the texts has to follow the result
// codes: 8 gives "Not shared", 9 is past the end and gives "?". The texts are static and need no
// freeing.
const char* JexClientMediaSessionSendFrameResultText(uint32_t result) {
  static const char* const kTexts[] = {"OK",           "Not registered",      "Not connected",
                                       "Disabled",     "Paused",              "No encoder",
                                       "Encode failed", "No connection found", "Not shared"};
  return result < sizeof kTexts / sizeof kTexts[0] ? kTexts[result] : "?";
}

// Builds the parts in a fixed order and returns null with everything undone when one fails, so a
// session that failed here must not be destructed. The shaper, the feedback sender and others keep
// the address of s, so the record must not be moved afterwards.
JexClientMediaSession* JexClientMediaSessionConstruct(JexClientMediaSession* s,
                                                      const char* localParticipantId,
                                                      const char* localDisplayName,
                                                      JexTimerManager* timerManager,
                                                      JexAllocator* allocator, void* userData) {
  memset((void*)s, 0, sizeof *s);  // zeroed whole, its atomic members too
  s->allocator = allocator;
  // A null name counts as an empty one, which keeps strlen and the string constructors below off a
  // null pointer.
  if (localParticipantId == nullptr) localParticipantId = "";
  if (localDisplayName == nullptr) localDisplayName = "";
  if (strlen(localParticipantId) > kMaxNameLength) {
    JEX_LOG_ERROR(JexClient, "local participant ID %s too long: max length 255",
                  localParticipantId);
    // Nothing has been built yet, so a plain return is enough; once the request pool exists, a
    // failure has to go through on_error.
    return nullptr;
  }
  if (strlen(localDisplayName) > kMaxNameLength) {
    JEX_LOG_ERROR(JexClient, "local display name %s too long: max length 255", localDisplayName);
    return nullptr;
  }
  // The number of the last part built, raised only after that part succeeded. It and memory are
  // declared ahead of the first goto because C++ forbids a jump past an initialised local into its
  // scope.
  int step = 0;
  void* memory = nullptr;
  // Enough records for a few frames in the shaper at once.
  if (JexRtpSendRequestPoolConstruct(&s->requestPool, 512, allocator) == nullptr) {
    JEX_LOG_ERROR(JexClient, "Cannot construct the media session: no lock for its packet records");
    return nullptr;
  }
  if (JexStringConstructCStr(&s->localParticipantId, localParticipantId, allocator) == nullptr)
    goto on_error;
  step = 1;
  if (JexStringConstructCStr(&s->localDisplayName, localDisplayName, allocator) == nullptr)
    goto on_error;
  step = 2;
  if (JexLeakyBucketConstruct(&s->shaper, allocator, timerManager, s, &SendShaped, &DropShaped,
                              JexClientMediaSessionShaperDelays) == nullptr)
    goto on_error;
  step = 3;
  JexClientProbeReset(&s->probe);
  s->probeLossAt = INT64_MIN;
  // A pass's packets go to the kernel together.
  JexLeakyBucketSetPassHooks(&s->shaper, &JexUdpTransportBeginSendBatch, &EndSendBatch);
  // A failure here or at the next lock leaves step at 3: the shaper is undone, and no lock is
  // touched.
  if (!JexLeakyBucketSetName(&s->shaper, localDisplayName)) goto on_error;
  if (JexCriticalSectionConstruct(&s->localSourceLock) == nullptr) goto on_error;
  step = 4;
  if (JexCriticalSectionConstruct(&s->remoteSourceLock) == nullptr) goto on_error;
  step = 5;
  if (JexCriticalSectionConstruct(&s->connectionLock) == nullptr) goto on_error;
  step = 6;
  if (JexCallbackGuardConstruct(&s->callbackGuard, 0, allocator) == nullptr) goto on_error;
  step = 7;
  memory = JexAllocatorAllocate(allocator, sizeof(JexClientSourceRegistry));
  if (memory == nullptr) goto on_error;
  try {
    s->registry = new (memory) JexClientSourceRegistry();
  } catch (...) {
    // The step is still 7, so the unwinding does not know of this memory and it has to be given
    // back here.
    JexAllocatorDeallocate(allocator, memory, sizeof(JexClientSourceRegistry));
    goto on_error;
  }
  step = 8;
  if (!JexClientMediaSessionReceiveConstruct(s)) goto on_error;
  step = 9;
  // The last part that can fail. It has no step of its own, so its memory is returned on the spot,
  // and step 9 then undoes the receive side and all before it.
  memory = JexAllocatorAllocate(allocator, sizeof(JexAba));
  if (memory == nullptr ||
      JexAbaConstruct((JexAba*)memory, &JexClientMediaSessionSendFeedback, localDisplayName,
                      nullptr, false, s, allocator) == nullptr) {
    if (memory != nullptr) JexAllocatorDeallocate(allocator, memory, sizeof(JexAba));
    goto on_error;
  }
  // Both pointers start at the same object, but the destructor frees only through ownedAba; aba is
  // merely the one in use.
  s->aba = s->ownedAba = (JexAba*)memory;
  for (auto& marking : s->qosMarkings)
    for (int32_t& v : marking.values) v = -1;
  s->maxSendBandwidth = s->maxReceiveBandwidth = s->remoteBandwidth = kInitialBandwidth;
  s->timerManager = timerManager;
  s->userData = userData;
  s->decoderExpiry = 5000000000;
  JexVectorStringConstructDefault(&s->dynamicSources, allocator);
  JexClientMediaSessionFillConnectionConfig(s);
  // Set after the configuration is filled, so that the fill cannot overwrite it.
  s->connectionConfig.keysFailed = &KeysFailed;
  if (JexCryptoPlugIn* const* crypto = JexClientMediaSessionGetDefaultCryptoPlugIn()) {
    // Without shared data the plug-in makes no session: the connections
    // then go unprotected, which the peer refuses, so say why.
    s->cryptoToken = (*crypto)->createSharedData(crypto, 0);
    // The plug-in is entered in the configuration only together with a token. The destructor
    // relies on the pair: a token that is not null means that the plug-in pointer can be followed.
    if (s->cryptoToken != nullptr)
      s->connectionConfig.cryptoPlugIn = crypto;
    else
      JEX_LOG_ERROR(JexClient, "The crypto plug-in made no shared data for the media session");
  }
  return s;

on_error:
  // Each case undoes one part and falls into the one before it, the reverse of construction. If
  // connectionLock fails, step is 5: the remote and local source locks, the shaper and the two
  // strings go, and cases 6 to 9 are skipped.
  switch (step) {
    case 9: JexClientMediaSessionReceiveDestruct(s); [[fallthrough]];
    case 8:
      s->registry->~JexClientSourceRegistry();
      JexAllocatorDeallocate(allocator, s->registry, sizeof(JexClientSourceRegistry));
      [[fallthrough]];
    case 7: JexCallbackGuardDestruct(&s->callbackGuard); [[fallthrough]];
    case 6: JexCriticalSectionDestruct(&s->connectionLock); [[fallthrough]];
    case 5: JexCriticalSectionDestruct(&s->remoteSourceLock); [[fallthrough]];
    case 4: JexCriticalSectionDestruct(&s->localSourceLock); [[fallthrough]];
    case 3: JexLeakyBucketDestruct(&s->shaper); [[fallthrough]];
    case 2: JexStringDestruct(&s->localDisplayName); [[fallthrough]];
    case 1: JexStringDestruct(&s->localParticipantId); [[fallthrough]];
    default: break;
  }
  // The pool was built before step began to count, so it is undone on every path that gets here.
  JexRtpSendRequestPoolDestruct(&s->requestPool);
  JEX_LOG_ERROR(JexClient, "Cannot construct the media session: out of memory");
  return nullptr;
}

// Closes first, so that connections are stopped and sources unregistered before the parts they use
// are taken down. The caller must see to it that no other thread still uses the session, since its
// locks are destroyed too.
void JexClientMediaSessionDestruct(JexClientMediaSession* s) {
  s->closed = true;
  JexClientMediaSessionClose(s);
  JexCallbackGuardDestruct(&s->callbackGuard);
  std::vector<JexClientMediaConnectionEntry> entries;
  JexCriticalSectionEnter(&s->connectionLock);
  // Swapping the list out lets the uses be released with no connectionLock held, and leaves an
  // empty list to whoever looks meanwhile.
  entries.swap(s->registry->connections);
  JexCriticalSectionLeave(&s->connectionLock);
  for (auto& e : entries) JexMediaConnectionDestruct(&e.connection);
  // Released only after the session has given up its uses of the connections, which were
  // configured with this plug-in.
  if (s->cryptoToken != nullptr)
    (*s->connectionConfig.cryptoPlugIn)->releaseSharedData(s->connectionConfig.cryptoPlugIn,
                                                           s->cryptoToken);
  s->cryptoToken = nullptr;
  JexClientMediaSessionReceiveDestruct(s);
  if (s->pendingLocalAddresses != nullptr) {
    JexTransportAddressVectorDestruct(s->pendingLocalAddresses);
    JexAllocatorDeallocate(s->allocator, s->pendingLocalAddresses, sizeof *s->pendingLocalAddresses);
  }
  s->registry->~JexClientSourceRegistry();
  JexAllocatorDeallocate(s->allocator, s->registry, sizeof(JexClientSourceRegistry));
  s->registry = nullptr;
  if (s->ownedAba != nullptr) {
    JexAbaDestruct(s->ownedAba);
    JexAllocatorDeallocate(s->allocator, s->ownedAba, sizeof(JexAba));
  }
  s->aba = s->ownedAba = nullptr;
  JexCriticalSectionDestruct(&s->connectionLock);
  JexCriticalSectionDestruct(&s->remoteSourceLock);
  JexCriticalSectionDestruct(&s->localSourceLock);
  JexLeakyBucketDestruct(&s->shaper);
  JexRtpSendRequestPoolDestruct(&s->requestPool);
  JexStringDestruct(&s->localDisplayName);
  JexStringDestruct(&s->localParticipantId);
  // Construction leaves useIce false by the zeroing, so the handle is destructed only if ICE was
  // set up later.
  if (s->useIce) JexSharedPtrDestruct(&s->ice);
  s->useIce = false;
  JexVectorStringDestruct(&s->dynamicSources);
  // Comes last, when every part is gone, and gets its own data instead of the session. The
  // session's memory must outlast the call, because the field is written once more after it.
  if (s->onDestructed != nullptr) s->onDestructed(s->onDestructedData);
  s->onDestructed = nullptr;
}

}  // extern "C"

namespace {

// A snapshot of the connections, each with a use taken.
std::vector<JexMediaConnection*> SnapshotConnections(JexClientMediaSession* s) {
  std::vector<JexMediaConnection*> out;
  JexCriticalSectionEnter(&s->connectionLock);
  // Each copy is a use the caller has to release with JexMediaConnectionDestruct. A connection
  // whose copy fails is left out.
  for (auto& e : s->registry->connections) {
    JexMediaConnection* c = nullptr;
    if (JexMediaConnectionConstructCopy(&c, &e.connection) != nullptr) out.push_back(c);
  }
  JexCriticalSectionLeave(&s->connectionLock);
  return out;
}

void StopConnections(JexClientMediaSession* s) {
  // Only the snapshot holds connectionLock. Stopping runs without it, so threads that need the
  // lock are not held up, and the use keeps a connection alive if its entry disappears meanwhile.
  for (JexMediaConnection* c : SnapshotConnections(s)) {
    JexMediaConnectionStop(c);
    JexMediaConnectionDestruct(&c);
  }
}

}  // namespace

extern "C" {

// Unlike closing, this leaves the connections, the sources and the callback guard in place, so the
// session can be started again; the senders lose only their encoders.
bool JexClientMediaSessionStop(JexClientMediaSession* s) {
  JexClientMediaSessionStopBandwidthReallocation(s);
  StopConnections(s);
  std::vector<JexClientSender*> senders;
  JexCriticalSectionEnter(&s->localSourceLock);
  try {
    for (auto& [id, sender] : s->registry->localSources) {
      // The use keeps the sender alive once localSourceLock is released, so its encoder can be
      // dropped outside the lock even if the source is unregistered meanwhile.
      JexClientSenderAcquire(sender);
      senders.push_back(sender);
    }
  } catch (...) {
    // Out of memory: the senders collected so far lose their encoders.
  }
  JexCriticalSectionLeave(&s->localSourceLock);
  for (JexClientSender* sender : senders) {
    JexClientSenderDropEncoder(sender);
    JexClientSenderRelease(sender);
  }
  if (s->useIce) {
    // A later start is a new ICE session to the peer: fresh credentials,
    // and the role is decided anew.
    (void)JexIceMultimediaSessionResetCredentials(&s->ice);
  }
  return true;
}

// The order matters: the guard closes first, so that whatever the stopping connections still
// report meets a closed guard, and the shaper is emptied last, after the local sources that feed
// it are gone. The destructor calls this too, so it may run twice on one session.
void JexClientMediaSessionClose(JexClientMediaSession* s) {
  JexClientMediaSessionStopBandwidthReallocation(s);
  JexCallbackGuardClose(&s->callbackGuard);
  StopConnections(s);
  JexClientMediaSessionUnregisterAllLocalSources(s);
  JexClientMediaSessionUnregisterAllRemoteSources(s);
  JexLeakyBucketQueueReset(&s->shaper);
}

bool JexClientMediaSessionSetQosMarkings(JexClientMediaSession* s, int32_t kind,
                                         const int32_t values[4]) {
  // The kind indexes qosMarkings, so it is checked before anything is touched.
  if (kind < 0 || kind > JEX_CLIENT_MEDIAKIND_Application) return false;
  JexCriticalSectionEnter(&s->connectionLock);
  // Storing and applying share one hold of connectionLock, so a connection being added is either
  // met by the loop below or enters the list after the new values are stored.
  for (int i = 0; i < 4; ++i) s->qosMarkings[kind].values[i] = values[i];
  // The connections of the kind take them now; later ones at creation.
  JexMediaConnectionPrecedence p = {{values[0], values[1], values[2]}, values[3]};
  // A connection that refuses the markings does not change the answer: true means that the values
  // were stored.
  for (auto& e : s->registry->connections)
    if (JexClientMediaSessionConnectionKind(e.connection) == kind)
      (void)JexMediaConnectionSetQosMarkings(e.connection, &p);
  JexCriticalSectionLeave(&s->connectionLock);
  return true;
}

// Keeps at most one connection of each kind: with an audio connection present, a second one is
// refused with false. The session takes a use of its own, so the caller still has to release the
// one it came with.
bool JexClientMediaSessionAddConnection(JexClientMediaSession* s, JexMediaConnection* connection) {
  int32_t kind = JexClientMediaSessionConnectionKind(connection);
  JexMediaConnection* use = nullptr;
  if (JexMediaConnectionConstructCopy(&use, &connection) == nullptr) return false;
  bool ok = true;
  JexCriticalSectionEnter(&s->connectionLock);
  // The search and the insertion below share one hold of the lock; otherwise two threads could
  // each find the kind free and both add.
  for (auto& e : s->registry->connections)
    if (JexClientMediaSessionConnectionKind(e.connection) == kind) ok = false;
  if (ok) {
    try {
      s->registry->connections.push_back({use, 0, false, false, false, false, false});
    } catch (...) {
      ok = false;
    }
  }
  JexCriticalSectionLeave(&s->connectionLock);
  // A refused or failed insertion gives back the use taken above, after the lock is released.
  if (!ok) JexMediaConnectionDestruct(&use);
  return ok;
}

// The result carries a use that the caller releases with JexMediaConnectionDestruct; it is null
// when no connection has the kind. Interactive and noninteractive audio find the same connection.
JexMediaConnection* JexClientMediaSessionFindConnection(JexClientMediaSession* s,
                                                        int32_t sourceType) {
  int32_t kind = JexClientMediaSessionGetMediaKind(sourceType);
  JexMediaConnection* found = nullptr;
  JexCriticalSectionEnter(&s->connectionLock);
  for (auto& e : s->registry->connections) {
    if (JexClientMediaSessionConnectionKind(e.connection) == kind) {
      // Copied while the lock is held, so the entry cannot be swapped out and released between
      // finding it and taking the use.
      JexMediaConnectionConstructCopy(&found, &e.connection);
      break;
    }
  }
  JexCriticalSectionLeave(&s->connectionLock);
  return found;
}

// Gives -1 for a connection that is not in the list, which keeps it apart from a listed one with
// 0. The pointer is only compared, never followed.
int64_t JexClientMediaSessionGetShownSenders(JexClientMediaSession* s,
                                             JexMediaConnection* connection) {
  int64_t shown = -1;
  JexCriticalSectionEnter(&s->connectionLock);
  for (auto& e : s->registry->connections)
    if (e.connection == connection) shown = e.shownSenders;
  JexCriticalSectionLeave(&s->connectionLock);
  return shown;
}

// Common part of the five functions below: connectionLock guards the listener lists as well. The
// function is stored as a plain pointer, so only the list it stands in tells its real type. Adding
// the same pair twice stores it twice.
static bool AddListener(JexClientMediaSession* s, std::vector<JexClientListener>* list,
                        void* function, void* userData) {
  bool ok = true;
  JexCriticalSectionEnter(&s->connectionLock);
  try {
    list->push_back({function, userData});
  } catch (...) {
    // Caught here so that the lock is released and no exception leaves through the C interface; a
    // failed push_back leaves the list as it was.
    ok = false;
  }
  JexCriticalSectionLeave(&s->connectionLock);
  return ok;
}

bool JexClientMediaSessionAddSourceShowListener(JexClientMediaSession* s,
                                                JexClientSourceShowListener function,
                                                void* userData) {
  return AddListener(s, &s->registry->showListeners, (void*)function, userData);
}

bool JexClientMediaSessionAddSourceHideListener(JexClientMediaSession* s,
                                                JexClientSourceHideListener function,
                                                void* userData) {
  return AddListener(s, &s->registry->hideListeners, (void*)function, userData);
}

bool JexClientMediaSessionAddSendBandwidthListener(JexClientMediaSession* s,
                                                   JexClientSendBandwidthListener function,
                                                   void* userData) {
  return AddListener(s, &s->registry->sendBandwidthListeners, (void*)function, userData);
}

// Has the same function type as the destroyed listener below, so the compiler cannot notice if the
// two lists are mixed up.
bool JexClientMediaSessionAddEncoderCreatedListener(JexClientMediaSession* s,
                                                    JexClientEncoderListener function,
                                                    void* userData) {
  return AddListener(s, &s->registry->encoderCreatedListeners, (void*)function, userData);
}

bool JexClientMediaSessionAddEncoderDestroyedListener(JexClientMediaSession* s,
                                                      JexClientEncoderListener function,
                                                      void* userData) {
  return AddListener(s, &s->registry->encoderDestroyedListeners, (void*)function, userData);
}

uint32_t JexClientMediaSessionGetMaxSendBandwidth(JexClientMediaSession* s) {
  return s->maxSendBandwidth;
}
uint32_t JexClientMediaSessionGetMaxReceiveBandwidth(JexClientMediaSession* s) {
  return s->maxReceiveBandwidth;
}
// Only stores the number: no connection is told here, so the new limit counts from the next time
// the field is read.
void JexClientMediaSessionSetMaxReceiveBandwidth(JexClientMediaSession* s, uint32_t bps) {
  s->maxReceiveBandwidth = bps;
}
uint32_t JexClientMediaSessionGetRemoteBandwidth(JexClientMediaSession* s) {
  return s->remoteBandwidth;
}
void JexClientMediaSessionSetRemoteBandwidth(JexClientMediaSession* s, uint32_t bps) {
  s->remoteBandwidth = bps;
}

// Like the two setters after it, keeps the value as given, with no range check and no word to
// existing encoders.
void JexClientMediaSessionSetAudioPacketInterval(JexClientMediaSession* s, uint32_t value) {
  s->audioPacketInterval = value;
}
void JexClientMediaSessionSetAudioPacketLossPercentage(JexClientMediaSession* s, uint32_t value) {
  s->audioPacketLossPercentage = value;
}
void JexClientMediaSessionSetAudioBitrateMultiplier(JexClientMediaSession* s, uint32_t value) {
  s->audioBitrateMultiplier = value;
}

}  // extern "C"
