// The portal session object: construction and destruction, references,
// the two worker threads and their queues, the small accessors, state
// changes and the bind outcome.
#include <inttypes.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "jex/portal/jexportalresult.h"
#include "jex/portal/jexportalsession.h"
#include "jex/os/jextime.h"
#include "jex/transport/jexnetworkinterface.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/os/jexrandom.h"
#include "jex/utils/jexinittable.h"

namespace {

// Both queues get this capacity. Posting uses the push that does not wait, so a full queue refuses
// the record, and whoever posted it still owns it and must destroy it.
constexpr JexSizeT kQueueCapacity = 32;

// A handle is the address of a pointer to the record. The record keeps such a pointer to itself in
// self, so callbacks can be given a handle without knowing where the owner keeps its own. self
// must therefore be set before a callback can run.
JexPortalSession* Handle(JexPortalSessionImpl* s) { return &s->self; }

// These four states count as logged in. UpdateState reports only moves into or out of this group,
// and PostPortalCmd_ refuses most commands outside it, so adding a state here changes both.
bool LoggedIn(JexPortalSessionState state) {
  return state == JEX_PORTALSESSION_STATE_Active || state == JEX_PORTALSESSION_STATE_RingAccepted ||
         state == JEX_PORTALSESSION_STATE_InConference ||
         state == JEX_PORTALSESSION_STATE_WaitJoinResponse;
}

// Takes sessionLock just for the copy. The answer may be out of date as soon as it returns, so
// code that must decide and act on the same state has to hold the lock itself.
JexPortalSessionState ReadState(JexPortalSessionImpl* s) {
  JexCriticalSectionEnter(&s->sessionLock);
  const JexPortalSessionState state = s->state;
  JexCriticalSectionLeave(&s->sessionLock);
  return state;
}

void DestroyPendingInvite(JexPortalSessionPendingInvite* invite) {
  JexPortalSessionPendingCallClear_(invite);
}

// Runs the queue's records in order; a record popped from a stopped queue
// is destroyed without being run.
template <class Record, void (*Run)(JexPortalSessionImpl*, Record*), void (*Destroy)(Record*)>
void* QueueLoop(JexPortalSessionImpl* s, JexQueue* queue) {
  for (;;) {
    void* item = nullptr;
    const JexQueueStatus status = JexQueuePop(queue, &item);
    if (status == JEX_QUEUESTATUS_StoppedAndEmpty) break;
    if (status == JEX_QUEUESTATUS_Ok) Run(s, (Record*)item);
    Destroy((Record*)item);
  }
  return nullptr;
}

void RunCommand(JexPortalSessionImpl* s, JexPortalSessionCommand* c) { DispatchOneCmd_(s, c); }

void* CommandLoop(JexThread*, void* argument) {
  auto* s = (JexPortalSessionImpl*)argument;
  return QueueLoop<JexPortalSessionCommand, &RunCommand, &JexPortalSessionCommandDestroy_>(
      s, &s->commandQueue);
}

void* EventLoop(JexThread*, void* argument) {
  auto* s = (JexPortalSessionImpl*)argument;
  return QueueLoop<JexPortalSessionEvent, &JexPortalSessionDispatchEvent_,
                   &JexPortalSessionEventDestroy_>(s, &s->eventQueue);
}

// For use once the worker is gone. The comparison relies on the order of the status values: Ok and
// Stopped must both sort at or below Stopped, and the statuses that come without a record must
// sort above it, or the loop would destroy the wrong thing or never end.
void DrainCommands(JexQueue* queue) {
  void* item = nullptr;
  while (JexQueueTryPop(queue, &item) <= JEX_QUEUESTATUS_Stopped)
    JexPortalSessionCommandDestroy_((JexPortalSessionCommand*)item);
}
void DrainEvents(JexQueue* queue) {
  void* item = nullptr;
  while (JexQueueTryPop(queue, &item) <= JEX_QUEUESTATUS_Stopped)
    JexPortalSessionEventDestroy_((JexPortalSessionEvent*)item);
}

// A null source is an empty list and succeeds. When a push fails, the pairs already copied stay in
// the target, and the target vector's own destruction releases them.
bool CopyPairs(JexVector<JexStringPair>* to, const JexVector<JexStringPair>* from) {
  if (from == nullptr) return true;
  for (const JexStringPair* p = from->begin; p != from->end; ++p) {
    if (!JexVectorStringPairPushBack(to, p)) return false;
  }
  return true;
}

// The local pair is destructed whether or not the push worked, so the vector has to hold its own
// copies of both strings. If the second string cannot be built, the first is released before
// returning, since the pair has no destructor call of its own here.
bool PushPair(JexVector<JexStringPair>* vector, const char* name, const char* value,
              JexAllocator* a) {
  JexStringPair pair;
  if (JexStringConstructCStr(&pair.first, name, a) == nullptr) return false;
  if (JexStringConstructCStr(&pair.second, value, a) == nullptr) {
    JexStringDestruct(&pair.first);
    return false;
  }
  const bool ok = JexVectorStringPairPushBack(vector, &pair);
  JexStringDestruct(&pair.second);
  JexStringDestruct(&pair.first);
  return ok;
}

// Posts a follow-up command of kind with no arguments (the session's
// endpoint id for GenerateAuthToken); the result is only logged.
void PostFollowUp(JexPortalSessionImpl* s, JexPortalSessionCommandType kind) {
  // GenerateAuthToken needs the endpoint id in its request. If that copy fails, the command is
  // dropped and c set to null, so the test below treats it like a failed creation.
  JexPortalSessionCommand* c = JexPortalSessionCommandCreate_(kind, s->allocator);
  if (c != nullptr && kind == JEX_PORTALSESSION_COMMANDTYPE_GenerateAuthToken &&
      JexStringAssign(&c->request.endpointId, &s->endpointId) == nullptr) {
    JexPortalSessionCommandDestroy_(c);
    c = nullptr;
  }
  // A refused post leaves the command with this function, so it is destroyed here. Callers get no
  // result: a follow-up that cannot be queued does not change the outcome of the login that asked
  // for it.
  if (c == nullptr || !PostPortalCmd_(s, c)) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "Failed to post, command : %s",
                  JexPortalSessionCommandTypeGetName(kind));
    JexPortalSessionCommandDestroy_(c);
  }
}

// GenerateAuthToken run at once on this thread with the session's endpoint
// id and validity 0: its result.
uint32_t GenerateAuthTokenNow(JexPortalSessionImpl* s) {
  // Calls the dispatcher directly instead of going through the queue, because the bind outcome
  // needs the result before it can go on. OnBindSuccess calls this with requestLock held, which
  // keeps the request fields it shares with the command worker from being used twice at once.
  JexPortalSessionCommand* c =
      JexPortalSessionCommandCreate_(JEX_PORTALSESSION_COMMANDTYPE_GenerateAuthToken, s->allocator);
  if (c == nullptr || JexStringAssign(&c->request.endpointId, &s->endpointId) == nullptr) {
    JexPortalSessionCommandDestroy_(c);
    return JEX_PORTALRESULT_MiscConstructFailure;
  }
  const uint32_t result = JexPortalSessionDispatchCommand_(s, c);
  JexPortalSessionCommandDestroy_(c);
  return result;
}

void CallLoginResult(JexPortalSessionImpl* s, uint32_t result, JexProperties* properties) {
  if (s->callbacks.loginResultCallback != nullptr)
    s->callbacks.loginResultCallback(Handle(s), result, properties, s->userData);
}

// Login complete: the tenant capabilities and endpoint behaviour with the
// result.
void CompleteLogin(JexPortalSessionImpl* s, uint32_t result) {
  // The properties live on this stack and are destructed as soon as the callback returns, so the
  // application must copy what it wants to keep. If they cannot be built, the login result is
  // still delivered, with null properties, so the callback has to accept null.
  JexProperties properties;
  if (JexPropertiesConstruct(&properties, s->allocator) == nullptr) {
    CallLoginResult(s, result, nullptr);
    return;
  }
  JexPortalSessionDoGetTenantCapabilities_(s, &properties);
  CallLoginResult(s, result, &properties);
  JexPropertiesDestruct(&properties);
}

}  // namespace

// --- references ------------------------------------------------------------------

void JexPortalSessionAddRef_(JexPortalSessionImpl* session) {
  // Relaxed order is enough for taking a reference, because the caller already holds one or
  // otherwise knows that the record is alive.
  session->refCount.fetch_add(1, std::memory_order_relaxed);
}

void JexPortalSessionRelease_(JexPortalSessionImpl* session) {
  // fetch_sub returns the count before the subtraction, so 1 means that this was the last
  // reference. The acquire and release order makes writes done by other threads before their own
  // release visible to the thread that frees the record.
  if (session->refCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
    JexPortalSessionImplDealloc_(session);
}

// --- construction -----------------------------------------------------------------

JexString* ConstructAndGenerateEndpointId_(JexString* string, JexAllocator* allocator) {
  if (JexStringConstructDefault(string, allocator) == nullptr) return nullptr;
  JexVector<JexNetworkInterface> interfaces;
  if (JexNetworkInterfaceVectorConstruct(&interfaces, allocator) == nullptr) {
    JexStringDestruct(string);
    return nullptr;
  }
  JexString* result = string;
  if (!JexNetworkInterfaceGetInterfaces(&interfaces, allocator)) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s",
                  "Error getting network interfaces. Can't create local id");
    result = nullptr;
  } else if (interfaces.begin == interfaces.end) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s",
                  "No network interfaces found. Can't create local id");
    result = nullptr;
  } else {
    const JexTime now = JexTimeGetCurrentSystemTime();
    const JexNetworkInterface* chosen = nullptr;
    // The first interface that is not loopback and has a hardware address wins. chosen points into
    // the vector, so the vector must outlive the formatting below.
    for (const JexNetworkInterface* i = interfaces.begin; i != interfaces.end && !chosen; ++i) {
      if (i->type != JEX_NETWORKINTERFACETYPE_LOOPBACK && i->hardwareLength > 0) chosen = i;
    }
    bool ok = true;
    if (chosen != nullptr) {
      // Each byte is written in hexadecimal without padding, so the text has no fixed length: the
      // bytes 00 1A 2B give "01A2B". The low 32 bits of the system time follow after a dash.
      for (JexSizeT b = 0; b < chosen->hardwareLength && ok; ++b)
        ok = JexStringAppendFormatted(string, "%X", chosen->hardwareAddress[b]) != nullptr;
      JEX_LOG_DEBUG(JexPortalSessionGetLogCategory(), "[interface %d] MAC address string = %s",
                    (int)(chosen - interfaces.begin), string->text);
      ok = ok && JexStringAppendFormatted(string, "-%" PRIX32, (uint32_t)now) != nullptr;
      JEX_LOG_DEBUG(JexPortalSessionGetLogCategory(), "Generated endpoint ID: %s", string->text);
    } else {
      // With interfaces present but none usable, the id is just a dash and the full 64-bit time.
      // This is logged as an error but still counts as success, unlike a failed or empty interface
      // list, which fails the construction.
      JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s", "Could not generate endpoint id");
      ok = JexStringAppendFormatted(string, "-%" PRIX64, (uint64_t)now) != nullptr;
    }
    if (!ok) result = nullptr;
  }
  JexNetworkInterfaceVectorDestruct(&interfaces);
  if (result == nullptr) JexStringDestruct(string);
  return result;
}

// Returns a record with one reference, owned by the caller, with both workers already running, or
// null with everything it allocated for the record itself given back. The timer manager and the
// allocator are required; an absent or empty endpoint id makes it generate one.
JexPortalSessionImpl* JexPortalSessionImplAlloc_(
    JexTimerManager* timerManager, const char* portalAddress, const char* endpointId,
    void* userData, const JexWebProxy* webProxy, bool autoDiscover,
    const JexVector<JexStringPair>* applicationProperties,
    const JexVector<JexStringPair>* endpointProperties, JexAllocator* allocator) {
  if (timerManager == nullptr || allocator == nullptr) return nullptr;
  auto* s = (JexPortalSessionImpl*)JexAllocatorAllocate(allocator, sizeof(JexPortalSessionImpl));
  if (s == nullptr) return nullptr;
  JexString generated;
  const bool haveId = endpointId != nullptr && endpointId[0] != '\0';
  if (haveId) {
    JEX_LOG_DEBUG(JexPortalSessionGetLogCategory(), "Application provided endpoint ID: %s",
                  endpointId);
  } else if (ConstructAndGenerateEndpointId_(&generated, allocator) == nullptr) {
    JexAllocatorDeallocate(allocator, s, sizeof(*s));
    return nullptr;
  }
  // The generated text is only lent for this call and is destructed right after it, so the
  // construction has to take its own copy of the id.
  JexPortalSessionImpl* built = JexPortalSessionImplConstruct_(
      s, timerManager, portalAddress, haveId ? endpointId : generated.text, allocator);
  if (!haveId) JexStringDestruct(&generated);
  if (built == nullptr) {
    JexAllocatorDeallocate(allocator, s, sizeof(*s));
    return nullptr;
  }
  // The record is raw memory from the allocator, so each atomic in it has to be started with
  // placement new before first use. The count of 1 is the reference that JexPortalSessionStop
  // later gives back.
  new (&s->refCount) std::atomic<int32_t>(1);
  s->self = s;
  s->timerManager = timerManager;
  s->userData = userData;
  s->retryWithWebProxy = true;
  s->state = JEX_PORTALSESSION_STATE_Idle;
  s->zelkaProxyPort = 443;
  s->zelkaProxyTls = true;
  JexPortalServerRouterRouteConstruct(&s->zrRoute);
  // The ladder: each step that succeeds is undone, in reverse, on failure.
  int step = 0;
  // step is raised just before each construction, so on failure it names the one that failed. If
  // extData cannot be built, step is 8 and the switch enters at case 8, destroying
  // endpointProperties first and then falling down to sessionLock. A step put in the middle
  // renumbers the cases after it and the comparison with 20.
  bool ok = JexCriticalSectionConstruct(&s->sessionLock) != nullptr;
  // requestLock has no number of its own in the ladder. Its flag records whether it was built, and
  // both the failure path and JexPortalSessionImplDealloc_ test that flag before destructing it.
  ok = ok && (s->requestLockBuilt = JexCriticalSectionConstruct(&s->requestLock) != nullptr);
  ok = ok && (++step, JexCriticalSectionConstruct(&s->epClientLock) != nullptr);
  ok = ok && (++step, JexCriticalSectionConstruct(&s->routeLock) != nullptr);
  ok = ok &&
       (++step, JexStringConstructDefault(&s->pendingInvite.conferenceId, allocator) != nullptr);
  ok = ok && (++step, JexStringConstructDefault(&s->pendingInvite.inviter, allocator) != nullptr);
  ok = ok &&
       (++step, JexVectorStringPairConstructDefault(&s->portalFeatures, allocator) != nullptr);
  ok = ok &&
       (++step, JexVectorStringPairConstructDefault(&s->endpointBehavior, allocator) != nullptr);
  ok = ok &&
       (++step, JexVectorStringPairConstructDefault(&s->endpointProperties, allocator) != nullptr);
  ok = ok && (++step, JexStringConstructDefault(&s->extData, allocator) != nullptr);
  ok = ok && (++step, JexStringConstructDefault(&s->recordingProfile, allocator) != nullptr);
  ok = ok && (++step, JexStringConstructDefault(&s->replayLibraryUrl, allocator) != nullptr);
  ok = ok && (++step, CopyPairs(&s->applicationProperties, applicationProperties) &&
                          CopyPairs(&s->endpointProperties, endpointProperties));
  ok = ok && (++step, JexTimerConstruct(&s->ringTimer, &JexPortalSessionRingTimerExpired_, s,
                                        timerManager) != nullptr);
  ok = ok && (++step, JexQueueConstruct(&s->eventQueue, kQueueCapacity, allocator) != nullptr);
  ok = ok && (++step, JexQueueConstruct(&s->commandQueue, kQueueCapacity, allocator) != nullptr);
  ok = ok && (++step, JexPortalWebProxyDataConstruct(&s->webProxyData, allocator, timerManager,
                                                     webProxy, autoDiscover, s) != nullptr);
  ok = ok && (++step, JexPortalServerRouteConstruct(&s->zmRoute, allocator, timerManager, s) !=
                          nullptr);
  ok = ok && (++step, JexPortalServerTransportConstruct(&s->serverTransport) != nullptr);
  ok = ok && (++step,
              JexThreadConstruct(&s->eventThread, "PortalSessionEvents",
                                 JexThreadGetNormalPriority(), nullptr, &EventLoop, s) != nullptr);
  ok = ok && (++step, JexThreadConstruct(&s->commandThread, "PortalSessionCmds",
                                         JexThreadGetNormalPriority(), nullptr, &CommandLoop,
                                         s) != nullptr);
  // Threads start last because their loops use the queues and hand records to code that uses the
  // rest of the session. The event worker starts first; if it fails, the command worker is not
  // started at all.
  ok = ok && (++step, JexThreadStart(&s->eventThread) && JexThreadStart(&s->commandThread));
  s->pendingMediaControls.allocator = allocator;
  if (ok) {
    // Timers on a manager cannot fail to be built.
    JexTimerConstruct(&s->epClientLoginTimer, &GetEpClientStateDuringLogin, s, timerManager);
    JexTimerConstruct(&s->bindCheckTimer, &JexPortalSessionBindCheckTimerExpired, s, timerManager);
    JexTimerConstruct(&s->bindMonitorTimer, &JexPortalSessionBindQrspMonitor, s, timerManager);
    new (&s->bindMonitorArmed) std::atomic<bool>(false);
    new (&s->epClientCheckCount) std::atomic<uint32_t>(0);
    new (&s->zmFailureReported) std::atomic<bool>(false);
    // Tells JexPortalSessionImplDealloc_ that the three bind and login timers exist and need
    // destructing.
    s->watchTimersBuilt = true;
    s->objectBuilt = true;
    // Not fatal: the session is returned even when the watch cannot start, and the failure is only
    // logged.
    if (!JexPortalSessionStartInterfaceWatch_(s))
      JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s",
                    "The network interfaces cannot be followed");
    return s;
  }
  JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "The portal session could not be built (step %d)",
                step);
  // Below step 20 no thread has been started, so there is no worker to wake. At 20 one of them may
  // be waiting in its queue, and it must be let go before the switch destructs the threads.
  if (step >= 20) {  // a started thread ends when its queue stops
    JexQueueStop(&s->commandQueue);
    JexQueueStop(&s->eventQueue);
  }
  // Step n failed: steps n-1 .. 0 are undone.
  switch (step) {
    case 20:
      JexThreadDestruct(&s->commandThread);
      [[fallthrough]];
    case 19:
      JexThreadDestruct(&s->eventThread);
      [[fallthrough]];
    case 18:
      JexPortalServerTransportDestruct(&s->serverTransport);
      [[fallthrough]];
    case 17:
      JexPortalServerRouteDestruct(&s->zmRoute);
      [[fallthrough]];
    case 16:
      JexPortalWebProxyDataDestruct(&s->webProxyData);
      [[fallthrough]];
    case 15:
      JexQueueDestruct(&s->commandQueue);
      [[fallthrough]];
    case 14:
      JexQueueDestruct(&s->eventQueue);
      [[fallthrough]];
    case 13:
      JexTimerDestruct(&s->ringTimer);
      [[fallthrough]];
    case 12:  // the copied properties go with their vectors
    case 11:
      JexStringDestruct(&s->replayLibraryUrl);
      [[fallthrough]];
    case 10:
      JexStringDestruct(&s->recordingProfile);
      [[fallthrough]];
    case 9:
      JexStringDestruct(&s->extData);
      [[fallthrough]];
    case 8:
      JexVectorStringPairDestruct(&s->endpointProperties);
      [[fallthrough]];
    case 7:
      JexVectorStringPairDestruct(&s->endpointBehavior);
      [[fallthrough]];
    case 6:
      JexVectorStringPairDestruct(&s->portalFeatures);
      [[fallthrough]];
    case 5:
      JexStringDestruct(&s->pendingInvite.inviter);
      [[fallthrough]];
    case 4:
      JexStringDestruct(&s->pendingInvite.conferenceId);
      [[fallthrough]];
    case 3:
      JexCriticalSectionDestruct(&s->routeLock);
      [[fallthrough]];
    case 2:
      JexCriticalSectionDestruct(&s->epClientLock);
      [[fallthrough]];
    case 1:
      JexCriticalSectionDestruct(&s->sessionLock);
      [[fallthrough]];
    default:
      break;
  }
  if (s->requestLockBuilt) JexCriticalSectionDestruct(&s->requestLock);
  JexPortalSessionImplDestruct_(s);
  JexAllocatorDeallocate(allocator, s, sizeof(*s));
  return nullptr;
}

// Reached when the last reference goes. By then nothing else may use the record, so members are
// taken down without locks, roughly in reverse of construction: threads before queues, users of
// the timers and routes before the locks they may need.
void JexPortalSessionImplDealloc_(JexPortalSessionImpl* s) {
  if (s == nullptr) return;
  JEX_LOG_DEBUG(JexPortalSessionGetLogCategory(), "%s", "JexPortalSessionImplDealloc_");
  JexAllocator* allocator = s->allocator;
  // The threads have ended (JexPortalSessionStop); a record the owner never
  // stopped gets its queues stopped and its threads joined here.
  JexQueueStop(&s->commandQueue);
  JexQueueStop(&s->eventQueue);
  JexThreadDestruct(&s->commandThread);
  JexThreadDestruct(&s->eventThread);
  // The queues hold plain pointers and know nothing of what they point to, so records still
  // waiting must be destroyed before the queues are. This comes after the threads are gone, so
  // nobody else is popping.
  DrainCommands(&s->commandQueue);
  DrainEvents(&s->eventQueue);
  if (s->watchTimersBuilt) {
    JexTimerDestruct(&s->bindMonitorTimer);
    JexTimerDestruct(&s->bindCheckTimer);
    JexTimerDestruct(&s->epClientLoginTimer);
  }
  JexPortalSessionDestructInterfaceWatch_(s);
  JexPortalServerTransportDestroyTransport(s);
  JexPortalSessionJoinConfDataRelease(&s->routerJoinData);
  JexPortalServerTransportDestruct(&s->serverTransport);
  JexPortalServerRouteDestruct(&s->zmRoute);
  JexPortalServerRouterRouteDestruct(&s->zrRoute);
  JexPortalWebProxyDataDestruct(&s->webProxyData);
  JexTimerDestruct(&s->ringTimer);
  // Built on demand by CreatePortalEntityAsSelf_ and dropped by a reset, so it may well be absent.
  if (s->selfEntity != nullptr) {
    JexPortalEntityDestruct(s->selfEntity);
    JexAllocatorDeallocate(allocator, s->selfEntity, sizeof(JexPortalEntity));
  }
  JexQueueDestruct(&s->commandQueue);
  JexQueueDestruct(&s->eventQueue);
  // The block is given back with its full capacity in bytes, the size it was allocated with, not
  // the number of entries in use. The entries are pairs of integers and need no destruction of
  // their own.
  if (s->pendingMediaControls.begin != nullptr)
    JexAllocatorDeallocate(
        s->pendingMediaControls.allocator, s->pendingMediaControls.begin,
        (JexSizeT)(s->pendingMediaControls.capacity - s->pendingMediaControls.begin) *
            sizeof(JexPortalSessionMediaControlPair));
  // Clearing only empties the invite; its two strings are destructed further down.
  DestroyPendingInvite(&s->pendingInvite);
  JexStringDestruct(&s->replayLibraryUrl);
  JexStringDestruct(&s->recordingProfile);
  JexStringDestruct(&s->extData);
  JexVectorStringPairDestruct(&s->endpointProperties);
  JexVectorStringPairDestruct(&s->endpointBehavior);
  JexVectorStringPairDestruct(&s->portalFeatures);
  JexStringDestruct(&s->pendingInvite.inviter);
  JexStringDestruct(&s->pendingInvite.conferenceId);
  JexCriticalSectionDestruct(&s->routeLock);
  JexCriticalSectionDestruct(&s->epClientLock);
  JexCriticalSectionDestruct(&s->sessionLock);
  if (s->requestLockBuilt) JexCriticalSectionDestruct(&s->requestLock);
  JexPortalSessionImplDestruct_(s);
  JexAllocatorDeallocate(allocator, s, sizeof(*s));
}

JexPortalSession* JexPortalSessionConstruct(
    JexPortalSession* session, JexTimerManager* timerManager, const char* portalAddress,
    const char* endpointId, void* userData, const JexWebProxy* webProxy, bool autoDiscover,
    const JexVector<JexStringPair>* applicationProperties,
    const JexVector<JexStringPair>* endpointProperties, JexAllocator* allocator) {
  // session is the owner's variable and receives the record. On failure it is left null, which
  // JexPortalSessionStop accepts and ignores.
  if (session == nullptr) return nullptr;
  *session = JexPortalSessionImplAlloc_(timerManager, portalAddress, endpointId, userData, webProxy,
                                        autoDiscover, applicationProperties, endpointProperties,
                                        allocator);
  if (*session == nullptr) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s", "Failed to construct portal session");
    return nullptr;
  }
  // Registered only once the record is complete, since a power event may arrive as soon as this is
  // done. JexPortalSessionStop undoes it near its start.
  JexPortalSessionRegisterForPowerEvents(*session);
  return session;
}

// Ends the session and gives back the owner's reference. The order matters: first refuse new work,
// then silence the sources that could add some, then wait for the workers, and only then close the
// connection. Because it joins both workers, it must be called from some other thread, so not from
// a callback that one of them is running.
void JexPortalSessionStop(JexPortalSession* session) {
  if (session == nullptr || *session == nullptr) return;
  JexPortalSessionImpl* s = *session;
  // Dead comes first: from here LogOut returns at once, ReportCmdFailure stays silent and
  // PostPortalCmd_ refuses the commands that need a login.
  UpdateThePortalSessionCurrentState_(s, JEX_PORTALSESSION_STATE_Dead);
  JEX_LOG_INFO(JexPortalSessionGetLogCategory(), "%s", "Portal session is stopped");
  JexPortalSessionUnregisterFromPowerEvents(s);
  JexPortalSessionStopInterfaceWatch_(s);
  // The workers sleep in their queues, so both queues must be stopped before the joins below or
  // those would wait forever. A record still queued is destroyed by its worker without being run.
  JexQueueStop(&s->commandQueue);
  JexQueueStop(&s->eventQueue);
  JexTimerStop(&s->bindMonitorTimer);
  JexTimerStop(&s->bindCheckTimer);
  JexTimerStop(&s->epClientLoginTimer);
  JexTimerStop(&s->ringTimer);
  JexPortalServerRouteStopDirectTest(s);
  // Outstanding discoveries end (their references returned) before the
  // owner's reference goes, so the record is never freed on the
  // resolver's own thread.
  JexPortalWebProxyDataStop(&s->webProxyData);
  JexThreadJoin(&s->commandThread);
  JexThreadJoin(&s->eventThread);
  // The workers have ended, so no restart can build a client behind the
  // close.
  JexPortalSessionCloseZMConnection(s);
  JexPortalHttpClientCloseIdleConnections(&s->httpClient);
  *session = nullptr;
  // Someone else may still hold a reference, for example a callback in progress, so the record can
  // live on after this call. The owner's handle is already null and can no longer reach it.
  JexPortalSessionRelease_(s);
}

// --- accessors ---------------------------------------------------------------------

JexPortalSessionState JexPortalSessionGetState(JexPortalSession* session) {
  return ReadState(*session);
}

const char* JexPortalSessionGetStateName(JexPortalSession* session) {
  return JexPortalSessionStateGetName(ReadState(*session));
}

bool JexPortalSessionIsRinging(JexPortalSession* session) {
  JexPortalSessionImpl* s = *session;
  JexCriticalSectionEnter(&s->sessionLock);
  const bool ringing = s->ringing;
  JexCriticalSectionLeave(&s->sessionLock);
  return ringing;
}

// False for null text and when no invite is pending. The conference id is compared under the lock
// because the ring's end and a reset of the invite rewrite it from other threads.
bool JexPortalSessionIsPendingInvite(JexPortalSession* session, const char* text) {
  JexPortalSessionImpl* s = *session;
  JexCriticalSectionEnter(&s->sessionLock);
  const bool pending = s->pendingInvite.present && text != nullptr &&
                       JexStringEqualCStr(&s->pendingInvite.conferenceId, text);
  JexCriticalSectionLeave(&s->sessionLock);
  return pending;
}

// Copies the entity out under the lock, so the caller gets a consistent picture and owns its copy.
// False means bad arguments or a failed copy.
bool JexPortalSessionGetJoinEntity(JexPortalSession* session, JexPortalEntity* entity) {
  if (session == nullptr || *session == nullptr || entity == nullptr) return false;
  JexPortalSessionImpl* s = *session;
  JexCriticalSectionEnter(&s->sessionLock);
  const bool ok = JexPortalEntityAssign(entity, &s->joinEntity) != nullptr;
  JexCriticalSectionLeave(&s->sessionLock);
  return ok;
}

bool JexPortalSessionGetCurrentRoomId(JexPortalSession* session, JexString* roomId) {
  if (session == nullptr || *session == nullptr || roomId == nullptr) return false;
  JexPortalSessionImpl* s = *session;
  JexCriticalSectionEnter(&s->sessionLock);
  const bool ok = JexStringAssign(roomId, &s->joinEntity.entityId) != nullptr;
  JexCriticalSectionLeave(&s->sessionLock);
  return ok;
}

bool JexPortalSessionSetCurrentRoomId(JexPortalSession* session, const char* roomId) {
  if (session == nullptr || *session == nullptr) return false;
  JexPortalSessionImpl* s = *session;
  JexCriticalSectionEnter(&s->sessionLock);
  // Null is stored as an empty room id, which clears the current room.
  const bool ok =
      JexStringAssignCStr(&s->joinEntity.entityId, roomId != nullptr ? roomId : "") != nullptr;
  JexCriticalSectionLeave(&s->sessionLock);
  return ok;
}

// Decides under which id the room being joined is known from now on, and returns true only if the
// stored id really changed. The conference number normally replaces it; guests, a number of 0 and
// a scheduled room in its own conference keep the old id, unless a pending direct call supplies
// one.
bool JexPortalSessionUpdateJoinEntityForJoinConf_(JexPortalSessionImpl* s,
                                                  const char* conferenceId,
                                                  uint32_t conferenceNumber) {
  // Room for the longest 32-bit number, 4294967295, which has ten digits, and its terminator.
  char number[16];
  snprintf(number, sizeof number, "%" PRIu32, conferenceNumber);
  const char* id = conferenceId != nullptr ? conferenceId : "";
  bool changed = false;
  JexCriticalSectionEnter(&s->sessionLock);
  const JexString* current = &s->joinEntity.entityId;
  const JexString* extension = &s->joinEntity.extension;
  const bool scheduled = current->length >= 10 && strncmp(current->text, "Scheduled_", 10) == 0;
  // A scheduled room keeps its own key for its own conference, whose id
  // begins with the room's extension.
  const bool ownConference = strncmp(id, extension->text, extension->length) == 0;
  if (!s->guest && (!scheduled || !ownConference) && conferenceNumber != 0) {
    // If the id already equals the number, nothing is written and the result is false, so callers
    // do not react to a change that did not happen.
    changed = !JexStringEqualCStr(current, number) &&
              JexStringAssignCStr(&s->joinEntity.entityId, number) != nullptr;
  } else if (s->pendingInvite.present &&
             strstr(s->pendingInvite.conferenceId.text, "LegacyDirectCall_") != nullptr) {
    // The invite has served its purpose once its conference id was taken over, so it is cleared
    // under the same lock. This keeps a later join from picking up the same call again.
    changed = JexStringAssign(&s->joinEntity.entityId, &s->pendingInvite.conferenceId) != nullptr;
    JexPortalSessionPendingCallClear_(&s->pendingInvite);
  }
  if (changed)
    JEX_LOG_INFO(JexPortalSessionGetLogCategory(), "The room being joined is now known as %s",
                 s->joinEntity.entityId.text);
  JexCriticalSectionLeave(&s->sessionLock);
  return changed;
}

bool JexPortalSessionIsPortalFeatureEnabled(JexPortalSession* session, const char* name) {
  JexPortalSessionImpl* s = *session;
  if (name == nullptr) return false;
  for (const JexStringPair* p = s->portalFeatures.begin; p != s->portalFeatures.end; ++p) {
    // Names match whatever their case, but the value must be exactly "enabled" in lower case. The
    // first entry with the name decides; a later duplicate is not looked at, and an unknown
    // feature is off.
    if (strcasecmp(p->first.text, name) == 0) return strcmp(p->second.text, "enabled") == 0;
  }
  return false;
}

void JexPortalSessionSetLogOutFromPortal(JexPortalSession* session, bool logOut) {
  (*session)->logOutFromPortal = logOut;
}

// Appends without looking for an earlier entry of the same name, so adding a name twice leaves two
// entries, which are later handed over in the order they were added. Null name or text becomes an
// empty string.
void JexPortalSessionAddEndpointBehavior(JexPortalSession* session, const char* name,
                                         const char* text) {
  JexPortalSessionImpl* s = *session;
  if (!PushPair(&s->endpointBehavior, name != nullptr ? name : "", text != nullptr ? text : "",
                s->allocator))
    JEX_LOG_WARNING(JexPortalSessionGetLogCategory(), "Endpoint behavior %s dropped: out of memory",
                    name != nullptr ? name : "");
}

void JexPortalSessionAddEndpointBehaviorNumber(JexPortalSession* session, const char* name,
                                               int32_t number) {
  // Room for -2147483648, eleven characters and the terminator.
  char text[16];
  snprintf(text, sizeof(text), "%d", (int)number);
  JexPortalSessionAddEndpointBehavior(session, name, text);
}

void JexPortalSessionMediaControlConstruct(JexPortalSessionMediaControlPair* pair, int32_t command,
                                           int32_t mediaType) {
  pair->command = command;
  pair->mediaType = mediaType;
}

// Makes room for at least count entries and never shrinks. The new block is allocated before the
// old one is touched, so a failure leaves the list as it was. Success may move the entries, which
// makes earlier pointers into the list invalid.
bool JexPortalSessionMediaControlListReserve(JexPortalSessionMediaControlList* list,
                                             JexSizeT count) {
  const JexSizeT capacity = (JexSizeT)(list->capacity - list->begin);
  if (capacity >= count) return true;
  const JexSizeT size = (JexSizeT)(list->end - list->begin);
  // Keeps the byte count below from wrapping around, which would give a block smaller than the
  // capacity recorded for it.
  if (count > (JexSizeT)-1 / sizeof(JexPortalSessionMediaControlPair)) return false;
  auto* block = (JexPortalSessionMediaControlPair*)JexAllocatorAllocate(
      list->allocator, count * sizeof(JexPortalSessionMediaControlPair));
  if (block == nullptr) return false;
  if (size != 0) memcpy(block, list->begin, size * sizeof(JexPortalSessionMediaControlPair));
  if (list->begin != nullptr)
    JexAllocatorDeallocate(list->allocator, list->begin,
                           capacity * sizeof(JexPortalSessionMediaControlPair));
  list->begin = block;
  list->end = block + size;
  list->capacity = block + count;
  return true;
}

bool JexPortalSessionMediaControlListAppend(JexPortalSessionMediaControlList* list, int32_t command,
                                            int32_t mediaType) {
  if (list->end == list->capacity) {
    const JexSizeT size = (JexSizeT)(list->end - list->begin);
    // end equals capacity here, so size is the whole capacity and doubling it makes room: the list
    // grows 0, 2, 4, 8. An empty list needs the fixed start, since twice 0 would leave no room for
    // the write below.
    if (!JexPortalSessionMediaControlListReserve(list, size == 0 ? 2 : size * 2)) {
      JEX_LOG_WARNING(JexPortalSessionGetLogCategory(), "%s", "Failed to push.");
      return false;
    }
  }
  JexPortalSessionMediaControlConstruct(list->end++, command, mediaType);
  return true;
}

// Creates the entity on first use and overwrites it on later calls. If the copy fails, the entity
// is dropped altogether, so selfEntity is either null or completely assigned, never half filled.
bool CreatePortalEntityAsSelf_(JexPortalSessionImpl* s, const JexPortalEntity* entity) {
  if (s->selfEntity == nullptr) {
    auto* e = (JexPortalEntity*)JexAllocatorAllocate(s->allocator, sizeof(JexPortalEntity));
    if (e == nullptr || JexPortalEntityConstructDefault(e, s->allocator) == nullptr) {
      // A non-null e here means that the memory was obtained but the construction failed, so the
      // bare block is returned without a destruct call.
      if (e != nullptr) JexAllocatorDeallocate(s->allocator, e, sizeof(JexPortalEntity));
      JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s",
                    "Failed to allocate memory for portal entity.");
      return false;
    }
    s->selfEntity = e;
  }
  if (JexPortalEntityAssign(s->selfEntity, entity) == nullptr) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s", "Failed to assign portal entity.");
    JexPortalEntityDestruct(s->selfEntity);
    JexAllocatorDeallocate(s->allocator, s->selfEntity, sizeof(JexPortalEntity));
    s->selfEntity = nullptr;
    return false;
  }
  return true;
}

// Tells the application first and then queues a Reset, which does the real work on the command
// worker. A dead session is left alone, since its queues are being stopped and its owner already
// knows.
void JexPortalSessionLogOut(JexPortalSession* session, uint32_t reason) {
  JexPortalSessionImpl* s = *session;
  if (ReadState(s) == JEX_PORTALSESSION_STATE_Dead) return;
  if (s->callbacks.loggedOutCallback != nullptr)
    s->callbacks.loggedOutCallback(Handle(s), reason, s->userData);
  JexPortalSessionCommand* c =
      JexPortalSessionCommandCreate_(JEX_PORTALSESSION_COMMANDTYPE_Reset, s->allocator);
  if (c == nullptr || !PostPortalCmd_(s, c)) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "Failed to post, command : %s",
                  JexPortalSessionCommandTypeGetName(JEX_PORTALSESSION_COMMANDTYPE_Reset));
    JexPortalSessionCommandDestroy_(c);
  }
}

// Carries out the Reset command: back to Idle, with the user's entity, portal version and features
// forgotten, then the manager connection closed. The state is set without the state change
// callback, because JexPortalSessionLogOut has already told the application.
void JexPortalSessionDoReset_(JexPortalSessionImpl* s) {
  JexCriticalSectionEnter(&s->sessionLock);
  // epClientLock is taken inside sessionLock, and just long enough to see whether a client exists.
  // Code that needs both must nest them in this order, or two threads could each wait for the
  // other.
  JexCriticalSectionEnter(&s->epClientLock);
  const bool hadClient = s->epClient != nullptr;
  JexCriticalSectionLeave(&s->epClientLock);
  if (s->selfEntity != nullptr) {
    JexPortalEntityDestruct(s->selfEntity);
    JexAllocatorDeallocate(s->allocator, s->selfEntity, sizeof(JexPortalEntity));
    s->selfEntity = nullptr;
  }
  // This call enters sessionLock again on the same thread, so the code depends on the critical
  // section being re-entrant.
  UpdateThePortalSessionCurrentState_(s, JEX_PORTALSESSION_STATE_Idle);
  s->directCallPending = false;
  s->directCallJoinParked = false;
  JexStringClear(&s->portalVersion);
  JexVectorStringPairClear(&s->portalFeatures);
  JexCriticalSectionLeave(&s->sessionLock);
  if (!hadClient) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s",
                  "The session has been logged out already.");
    return;
  }
  // Done after sessionLock has been released, so closing the connection does not hold up threads
  // that merely want to read the state.
  JexPortalSessionCloseZMConnection(s);
}

// --- posting ----------------------------------------------------------------------

bool IsConnectionStatusActive(JexPortalSessionImpl* s) {
  const JexPortalSessionState state = ReadState(s);
  // The flag is tested because the interface lock may not have been built, as when the interface
  // watch could not start.
  if (s->interfaceLockBuilt) JexCriticalSectionEnter(&s->interfaceLock);
  const bool interfaces = s->hasValidInterfaces;
  if (s->interfaceLockBuilt) JexCriticalSectionLeave(&s->interfaceLock);
  if (LoggedIn(state) && interfaces) return true;
  JEX_LOG_INFO(JexPortalSessionGetLogCategory(),
               "PortalSession connection status is Inactive. PortalSessionState is %s",
               JexPortalSessionStateGetName(state));
  if (!interfaces)
    JEX_LOG_INFO(JexPortalSessionGetLogCategory(), "%s",
                 "PortalSession connection status is Inactive because there are no valid "
                 "interfaces");
  return false;
}

// Puts a command on the command worker's queue without waiting. True passes ownership to the
// queue; false, for an inactive session or a queue that is full or stopped, leaves the command
// with the caller, who must destroy it.
bool PostPortalCmd_(JexPortalSessionImpl* s, JexPortalSessionCommand* command) {
  if (!IsConnectionStatusActive(s)) {
    switch (command->kind) {
      // A Reset after a fatal status finds the session inactive already and
      // must still run to close the manager connection.
      case JEX_PORTALSESSION_COMMANDTYPE_Reset:
      // Besides Reset, the kinds let through are those that log in or out or are needed before a
      // login, such as asking for the authentication type. A new command that has to work before
      // login must be added here, or it is refused until the session is active.
      case JEX_PORTALSESSION_COMMANDTYPE_Login:
      case JEX_PORTALSESSION_COMMANDTYPE_Logout:
      case JEX_PORTALSESSION_COMMANDTYPE_LoginWithToken:
      case JEX_PORTALSESSION_COMMANDTYPE_LoginAsGuest:
      case JEX_PORTALSESSION_COMMANDTYPE_GetAuthType:
      case JEX_PORTALSESSION_COMMANDTYPE_GetEntityDetailsByRoomKey:
      case JEX_PORTALSESSION_COMMANDTYPE_LoginWithCac:
      case JEX_PORTALSESSION_COMMANDTYPE_LoginWithSAML:
      case JEX_PORTALSESSION_COMMANDTYPE_LoginWithExtData:
        break;
      default:
        JEX_LOG_WARNING(JexPortalSessionGetLogCategory(),
                        "Commandtype %s failed as we are in an inactive state : %s. ",
                        JexPortalSessionCommandTypeGetName(command->kind),
                        JexPortalSessionStateGetName(ReadState(s)));
        return false;
    }
  }
  return JexQueueTryPush(&s->commandQueue, command);
}

// Ownership works as in PostPortalCmd_: true hands the event to the queue, false leaves it with
// the caller. There is no check of the session state, so events still flow while nobody is logged
// in.
bool JexPortalSessionPostEvent_(JexPortalSessionImpl* s, JexPortalSessionEvent* event) {
  // Never waits: a full queue (or a stopped one) refuses the event.
  if (JexQueueTryPush(&s->eventQueue, event)) return true;
  JEX_LOG_WARNING(JexPortalSessionGetLogCategory(),
                  "Event %s dropped: the event queue is full or stopped",
                  JexPortalSessionEventTypeGetName(event->type));
  return false;
}

// Takes over the command in both outcomes: it is queued or destroyed, and the caller must not
// touch it afterwards. When the post is refused, the error comes back as the return value and this
// function does not call done.
uint32_t JexPortalSessionPostFilledRequest_(JexPortalSessionImpl* s, JexPortalSessionCommand* c,
                                           JexPortalSessionCommandDone done, void* userData) {
  c->request.done = done;
  c->request.userData = userData;
  if (!PostPortalCmd_(s, c)) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "Failed to post, command : %s",
                  JexPortalSessionCommandTypeGetName(c->kind));
    JexPortalSessionCommandDestroy_(c);
    return JEX_PORTALRESULT_MiscellaneousError;
  }
  return JEX_PORTALRESULT_OK;
}

// Serves the requests that need nothing but a room id. OK means queued, not carried out; the real
// outcome comes later through done.
uint32_t JexPortalSessionPostRequest_(JexPortalSessionImpl* s, JexPortalSessionCommandType kind,
                                      const char* roomId, JexPortalSessionCommandDone done,
                                      void* userData) {
  JexPortalSessionCommand* c = JexPortalSessionCommandCreate_(kind, s->allocator);
  if (c == nullptr) return JEX_PORTALRESULT_MiscellaneousError;
  if (JexStringAssignCStr(&c->request.roomId, roomId != nullptr ? roomId : "") == nullptr) {
    JexPortalSessionCommandDestroy_(c);
    return JEX_PORTALRESULT_MiscellaneousError;
  }
  return JexPortalSessionPostFilledRequest_(s, c, done, userData);
}

uint32_t JexPortalSessionRemoveModeratorPinRequest(JexPortalSession* session, const char* roomId,
                                                   JexPortalSessionCommandDone done,
                                                   void* userData) {
  return JexPortalSessionPostRequest_(
      *session, JEX_PORTALSESSION_COMMANDTYPE_RemoveModeratorPinRequest, roomId, done, userData);
}

uint32_t JexPortalSessionRemoveRoomPinRequest(JexPortalSession* session, const char* roomId,
                                              JexPortalSessionCommandDone done, void* userData) {
  return JexPortalSessionPostRequest_(*session, JEX_PORTALSESSION_COMMANDTYPE_RemoveRoomPinRequest,
                                      roomId, done, userData);
}

uint32_t JexPortalSessionCreateModeratorPinRequest(JexPortalSession* session, const char* roomId,
                                                   const char* pin,
                                                   JexPortalSessionCommandDone done,
                                                   void* userData) {
  JexPortalSessionImpl* s = *session;
  JexPortalSessionCommand* c = JexPortalSessionCommandCreate_(
      JEX_PORTALSESSION_COMMANDTYPE_CreateModeratorPinRequest, s->allocator);
  // One test covers a failed creation and both copies, in that order, so the request fields are
  // never touched when c is null. Null arguments are sent as empty strings.
  if (c == nullptr || JexStringAssignCStr(&c->request.roomId, roomId ? roomId : "") == nullptr ||
      JexStringAssignCStr(&c->request.pin, pin ? pin : "") == nullptr) {
    JexPortalSessionCommandDestroy_(c);
    return JEX_PORTALRESULT_MiscellaneousError;
  }
  return JexPortalSessionPostFilledRequest_(s, c, done, userData);
}

uint32_t JexPortalSessionDestroyRoom(JexPortalSession* session, const char* roomId,
                                     JexPortalSessionCommandDone done, void* userData) {
  return JexPortalSessionPostRequest_(*session, JEX_PORTALSESSION_COMMANDTYPE_DestroyRoom, roomId,
                                      done, userData);
}

// --- state --------------------------------------------------------------------------

void PrintTheCurrentStateOfPortalSession_(JexPortalSessionImpl* s) {
  JEX_LOG_INFO(JexPortalSessionGetLogCategory(), "Current state of portal is : %s",
               JexPortalSessionStateGetName(ReadState(s)));
}

// Only stores the state and logs the change; it calls nobody back. Use JexPortalSessionUpdateState
// when the application should hear of it. Logging happens after this function has left the lock.
void UpdateThePortalSessionCurrentState_(JexPortalSessionImpl* s, JexPortalSessionState state) {
  JexCriticalSectionEnter(&s->sessionLock);
  const JexPortalSessionState old = s->state;
  s->state = state;
  JexCriticalSectionLeave(&s->sessionLock);
  JEX_LOG_INFO(JexPortalSessionGetLogCategory(), "The portal state has been changed from %s to %s",
               JexPortalSessionStateGetName(old), JexPortalSessionStateGetName(state));
}

// Stores the state and tells the application if the session became logged in or stopped being so.
// Idle to Active is reported, Active to InConference is not.
void JexPortalSessionUpdateState(JexPortalSessionImpl* s, JexPortalSessionState state,
                                 uint32_t status) {
  // A callback may drop the owner's reference. This one keeps the record alive until the function
  // has finished with it.
  JexPortalSessionAddRef_(s);
  const JexPortalSessionState old = ReadState(s);
  JEX_LOG_INFO(JexPortalSessionGetLogCategory(),
               "The state of the portal session is transitioning from %s to %s",
               JexPortalSessionStateGetName(old), JexPortalSessionStateGetName(state));
  UpdateThePortalSessionCurrentState_(s, state);
  if (LoggedIn(old) != LoggedIn(state) && s->callbacks.stateChangedCallback != nullptr) {
    JexPortalSessionAddRef_(s);
    s->callbacks.stateChangedCallback(Handle(s), status, s->userData);
    JexPortalSessionRelease_(s);
  }
  JexPortalSessionRelease_(s);
}

uint32_t JexPortalSessionSuppressContactList_(JexPortalSessionImpl* s) {
  JexCriticalSectionEnter(&s->sessionLock);
  s->contactListSuppressed = true;
  JexCriticalSectionLeave(&s->sessionLock);
  return JEX_PORTALRESULT_OK;
}

uint32_t JexPortalSessionAllowContactList_(JexPortalSessionImpl* s) {
  JexCriticalSectionEnter(&s->sessionLock);
  s->contactListSuppressed = false;
  JexCriticalSectionLeave(&s->sessionLock);
  return JEX_PORTALRESULT_OK;
}

// Returns true in every case, even for a null session, so the result says nothing about whether
// the application was told.
bool JexPortalSessionReportMediaEnableFailed(JexPortalSessionImpl* s, uint32_t reason) {
  if (s == nullptr) return true;
  JexPortalSessionAddRef_(s);
  if (s->callbacks.mediaEnableFailedCallback != nullptr)
    s->callbacks.mediaEnableFailedCallback(Handle(s), reason, s->userData);
  JexPortalSessionRelease_(s);
  return true;
}

// Empties the strings but keeps them constructed, so the invite can be filled again. Clearing an
// absent invite does nothing, so it may be repeated. While the session is in use, call it with
// sessionLock held.
void JexPortalSessionPendingCallClear_(JexPortalSessionPendingInvite* invite) {
  if (!invite->present) return;
  JexStringClear(&invite->conferenceId);
  JexStringClear(&invite->inviter);
  invite->value = 0;
  invite->present = false;
}

// Runs when a ring was not answered in time. It marks the session as no longer ringing at once and
// leaves the rest, including the pending invite, to JexPortalSessionRingExpiredEvent_ on the event
// worker.
void JexPortalSessionRingTimerExpired_(JexTimer* timer, void* data) {
  auto* s = (JexPortalSessionImpl*)data;
  JexTimerStop(timer);
  JexCriticalSectionEnter(&s->sessionLock);
  s->ringing = false;
  JexCriticalSectionLeave(&s->sessionLock);
  // The manager is told on the event worker: the endpoint client's own
  // thread stops this timer (waiting for this call) while it may hold the
  // client's lock, which telling it takes.
  JexPortalSessionEvent* e =
      JexPortalSessionEventCreate_(JEX_PORTALSESSION_EVENTTYPE_RingTimerExpired, s->allocator);
  // Once posted, the event belongs to the queue and its handler clears the invite. Otherwise the
  // event is destroyed and the invite cleared here, so that a stale call cannot be answered; the
  // manager is then not told.
  if (e != nullptr && JexPortalSessionPostEvent_(s, e)) return;
  JexPortalSessionEventDestroy_(e);
  JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s",
                "The end of an unanswered ring could not be queued");
  JexCriticalSectionEnter(&s->sessionLock);
  JexPortalSessionPendingCallClear_(&s->pendingInvite);
  JexCriticalSectionLeave(&s->sessionLock);
}

void JexPortalSessionRingExpiredEvent_(JexPortalSessionImpl* s) {
  // The ring ended unanswered (last ring 4), then nothing rings any more;
  // without a registration with the manager there is nobody to tell.
  JexCriticalSectionEnter(&s->epClientLock);
  if (s->epClient != nullptr) {
    JexCsEpClientSendEndpointChanged(s->epClient, nullptr, nullptr, nullptr, false, 4, false, 0);
    JexCsEpClientSendEndpointChanged(s->epClient, nullptr, nullptr, nullptr, false, 0, false, 0);
  }
  JexCriticalSectionLeave(&s->epClientLock);
  // Taken only after epClientLock has been left. JexPortalSessionDoReset_ nests the two the other
  // way round, so entering sessionLock inside epClientLock could block both threads for good.
  JexCriticalSectionEnter(&s->sessionLock);
  JexPortalSessionPendingCallClear_(&s->pendingInvite);
  JexCriticalSectionLeave(&s->sessionLock);
}

void JexPortalSessionTriggerTokenRecvCallbackGuest(JexPortalSessionImpl* s) {
  if (ReadState(s) == JEX_PORTALSESSION_STATE_Dead) {
    JEX_LOG_WARNING(JexPortalSessionGetLogCategory(), "%s",
                    "Failed to trigger token received callback as Portal session is dead");
    return;
  }
  // Logs just whether each token is there, never its text, so that credentials stay out of the
  // log.
  JEX_LOG_INFO(JexPortalSessionGetLogCategory(),
               "Trigger token received callback for Guest user, Jwt token is %s, Refresh token "
               "is %s",
               s->jwtToken.length != 0 ? "available" : "not available",
               s->refreshToken.length != 0 ? "available" : "not available");
  SendTokenCallback(s, false, true, true);
}

// Fills properties for the login result: tenant capabilities under their own names, then endpoint
// behaviours under a prefixed key. It is best effort: an entry that cannot be added is passed over
// and the result is OK regardless.
uint32_t JexPortalSessionDoGetTenantCapabilities_(JexPortalSessionImpl* s,
                                                  JexProperties* properties) {
  for (const JexStringPair* p = s->tenantCapabilities.begin; p != s->tenantCapabilities.end; ++p) {
    JEX_LOG_INFO(JexPortalSessionGetLogCategory(), "Tenant capability %s: %s", p->first.text,
                 p->second.text);
    JexPropertiesSetStringCStr(properties, p->first.text, p->second.text, false);
  }
  for (const JexStringPair* p = s->endpointBehavior.begin; p != s->endpointBehavior.end; ++p) {
    JEX_LOG_INFO(JexPortalSessionGetLogCategory(), "Endpoint behavior %s: %s", p->first.text,
                 p->second.text);
    JexString key;
    if (JexStringConstructDefault(&key, s->allocator) == nullptr) continue;
    // The key holds a real backslash before the dot: a behaviour named Foo is stored as
    // EndpointBehavior\.Foo.
    if (JexStringAssignFormatted(&key, "EndpointBehavior\\.%s", p->first.text) != nullptr)
      JexPropertiesSetStringCStr(properties, key.text, p->second.text, false);
    JexStringDestruct(&key);
  }
  return JEX_PORTALRESULT_OK;
}

// Called with the outcome of binding the endpoint. What follows depends on whether a login was
// waiting for the bind: if so, the bind finishes or fails that login; if not, it is a bind on a
// session already logged in, and failure logs the user out.
void JexPortalSessionOnBindSuccess(JexPortalSessionImpl* s, bool bound) {
  if (s == nullptr) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s", "Failed to construct session from impl.");
    return;
  }
  JexPortalSessionAddRef_(s);
  JexCriticalSectionEnter(&s->sessionLock);
  // Copied together under the lock so that the two belong to the same login; the rest of the
  // function works from these copies.
  const bool pending = s->loginPending;
  const int32_t kind = s->loginKind;
  JexCriticalSectionLeave(&s->sessionLock);
  if (!bound) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s",
                  "Bind was not sucessful.User Login will fail or user will be logged out.");
    JexPortalSessionUpdateState(s, JEX_PORTALSESSION_STATE_Idle,
                                JEX_PORTALSESSION_STATUS_BindFailed);
    if (pending)
      CallLoginResult(s, JEX_PORTALRESULT_EndpointNotBoundFault, nullptr);
    else if (s->callbacks.loggedOutCallback != nullptr)
      s->callbacks.loggedOutCallback(Handle(s), JEX_PORTALSESSION_ERRORREASON_EndpointNotBound,
                                     s->userData);
    JexPortalSessionRelease_(s);
    return;
  }
  JEX_LOG_INFO(JexPortalSessionGetLogCategory(), "%s", "Endpoint is bound.");
  // Must come before the follow-ups below: PostPortalCmd_ refuses them while the session is not in
  // a logged-in state. The application may thus see the state change before it gets the login
  // result.
  JexPortalSessionUpdateState(s, JEX_PORTALSESSION_STATE_Active, JEX_PORTALSESSION_STATUS_LoggedIn);
  if (pending) {
    // The bind's requests share the record's request fields with the
    // command worker: one worker sends at a time.
    JexCriticalSectionEnter(&s->requestLock);
    uint32_t result = JEX_PORTALRESULT_OK;
    bool failed = false;
    // A guest has no user entity of its own to fetch, so this step is skipped and cannot fail the
    // login.
    if (!s->guest) {
      result = JexPortalSessionDoGetMyEntity_(s);
      if (result != JEX_PORTALRESULT_OK) {
        JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s",
                      "getMyEntity failed. User Login will fail or user will be logged out.");
        failed = true;
      }
    }
    if (!failed) {
      switch (kind) {
        case JEX_PORTALSESSION_LOGINKIND_SMARTCARD:
          // Here the token is generated by the queued command, ahead of the others. The login
          // completes with OK without waiting for it, unlike the single sign-on case, where a
          // failed token fails the login.
          for (JexPortalSessionCommandType k :
               {JEX_PORTALSESSION_COMMANDTYPE_GenerateAuthToken,
                JEX_PORTALSESSION_COMMANDTYPE_SetEndpointDetails,
                JEX_PORTALSESSION_COMMANDTYPE_LogoutAllOtherSessions,
                JEX_PORTALSESSION_COMMANDTYPE_GetUserAccountType,
                JEX_PORTALSESSION_COMMANDTYPE_GetZelkaReplayLibrary})
            PostFollowUp(s, k);
          break;
        case JEX_PORTALSESSION_LOGINKIND_SINGLESIGNON:
          // The token is generated first and on this thread, since its result decides the login.
          // On failure none of the other commands is queued.
          result = GenerateAuthTokenNow(s);
          failed = result != JEX_PORTALRESULT_OK;
          if (!failed) {
            for (JexPortalSessionCommandType k :
                 {JEX_PORTALSESSION_COMMANDTYPE_SetEndpointDetails,
                  JEX_PORTALSESSION_COMMANDTYPE_LogoutAllOtherSessions,
                  JEX_PORTALSESSION_COMMANDTYPE_GetUserAccountType,
                  JEX_PORTALSESSION_COMMANDTYPE_GetZelkaReplayLibrary})
              PostFollowUp(s, k);
          }
          break;
        case JEX_PORTALSESSION_LOGINKIND_EXTDATA:
          // A failed token generation completes the login with its code.
          result = GenerateAuthTokenNow(s);
          if (result == JEX_PORTALRESULT_OK) {
            for (JexPortalSessionCommandType k :
                 {JEX_PORTALSESSION_COMMANDTYPE_SetEndpointDetails,
                  JEX_PORTALSESSION_COMMANDTYPE_GetUserAccountType,
                  JEX_PORTALSESSION_COMMANDTYPE_GetZelkaReplayLibrary})
              PostFollowUp(s, k);
          }
          break;
        default:
          if (s->guest) {
            // Guests skip token generation: the tokens the session already has are reported, and
            // the guest form of the endpoint details is sent.
            JexPortalSessionTriggerTokenRecvCallbackGuest(s);
            PostFollowUp(s, JEX_PORTALSESSION_COMMANDTYPE_SetEndpointDetailsGuest);
            break;
          }
          result = GenerateAuthTokenNow(s);
          failed = result != JEX_PORTALRESULT_OK;
          if (!failed) {
            for (JexPortalSessionCommandType k :
                 {JEX_PORTALSESSION_COMMANDTYPE_SetEndpointDetails,
                  JEX_PORTALSESSION_COMMANDTYPE_GetUserAccountType,
                  JEX_PORTALSESSION_COMMANDTYPE_GetZelkaReplayLibrary})
              PostFollowUp(s, k);
            if (s->authToken.length == 0)
              PostFollowUp(s, JEX_PORTALSESSION_COMMANDTYPE_LogoutAllOtherSessions);
          }
          break;
      }
    }
    if (failed) {
      // A failed login leaves nothing pending: a later bind must not run
      // the follow-ups of this login again.
      JexPortalSessionUpdateState(s, JEX_PORTALSESSION_STATE_Idle,
                                  JEX_PORTALSESSION_STATUS_BindFailed);
      CallLoginResult(s, result, nullptr);
    } else {
      // The application's callback runs inside this call while requestLock is held, so a slow
      // callback delays the next request of the command worker.
      CompleteLogin(s, result);
    }
    // Cleared after the result has been delivered and before requestLock is left. A later bind
    // then finds no pending login and takes the other branch. sessionLock is entered inside
    // requestLock here, and that order has to be kept.
    JexCriticalSectionEnter(&s->sessionLock);
    s->loginPending = false;
    s->loginKind = JEX_PORTALSESSION_LOGINKIND_NONE;
    JexCriticalSectionLeave(&s->sessionLock);
    JexCriticalSectionLeave(&s->requestLock);
  } else if (s->endpointDetailsFailed) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s",
                  "Previous attempt to SetEndpoint details had failed so resending after "
                  "successful bind.");
    PostFollowUp(s, s->guest ? JEX_PORTALSESSION_COMMANDTYPE_SetEndpointDetailsGuest
                             : JEX_PORTALSESSION_COMMANDTYPE_SetEndpointDetails);
    s->endpointDetailsFailed = false;
  }
  JexPortalSessionRelease_(s);
}

// Answers a command that guests may not use by calling its done with an error instead of running
// it. The command is not destroyed here and still belongs to the caller. A dead session answers
// nothing.
void ReportCmdFailure(JexPortalSessionImpl* s, JexPortalSessionCommand* command) {
  if (ReadState(s) == JEX_PORTALSESSION_STATE_Dead) return;
  JexPortalSessionAddRef_(s);
  JEX_LOG_WARNING(JexPortalSessionGetLogCategory(), "Command : %s is not supported in guest mode",
                  JexPortalSessionCommandTypeGetName(command->kind));
  const int32_t k = command->kind;
  // These are raw values of the command type: 25 is reported, while 22, 26 and 56 are not and end
  // in the log as unknown, without their done being called. Inserting a command type in the middle
  // of the enumeration shifts the values, so this list must be checked whenever that happens.
  const bool reported = k == 3 || (k >= 6 && k <= 25 && k != 22) || k == 27 ||
                        (k >= 29 && k <= 55) || (k >= 64 && k <= 69) || k == 72 || k == 73 ||
                        (k >= 77 && k <= 81);
  // Tested before the list, so this kind gets the general error instead of NotSupported whatever
  // its number is.
  if (k == JEX_PORTALSESSION_COMMANDTYPE_RefreshAccessToken) {
    if (command->request.done != nullptr)
      command->request.done(s, command, JEX_PORTALRESULT_MiscellaneousError,
                            command->request.userData);
  } else if (reported) {
    if (command->request.done != nullptr)
      command->request.done(s, command, JEX_PORTALRESULT_NotSupported, command->request.userData);
  } else {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "Unknown command : %s",
                  JexPortalSessionCommandTypeGetName(k));
  }
  JexPortalSessionRelease_(s);
}

// --- module -------------------------------------------------------------------------

namespace {

// Asks for the log category once at start-up, so that a category that cannot be registered fails
// the initialization rather than going unnoticed. It has nothing to undo, hence the null in the
// table.
bool PortalSessionCategoryInitialize() {
  return JexPortalSessionGetLogCategory() != JEX_LOGCATEGORY_INVALID;
}

// What a session needs before it can be built, each entry with its start, its end and a name. New
// entries belong after those they depend on.
const JexInitTableEntry kModuleTable[] = {
    {&JexWebProxyResolverInitialize, &JexWebProxyResolverUninitialize, "JexWebProxyResolver"},
    {&JexRandomInitialize, &JexRandomUninitialize, "JexRandom"},
    {&PortalSessionCategoryInitialize, nullptr, "JexPortalSession"},
    {&JexPortalSessionSystemPowerInitialize, &JexPortalSessionSystemPowerUninitialize,
     "JexPortalSessionSystemPower"},
};
// Shared by the two functions below, which must pass the same table and the same counter. Each
// successful initialize is to be paired with one uninitialize.
int32_t gModuleCounter = 0;

}  // namespace

bool JexPortalSessionInitialize(void) {
  return JexInitTableInitializeCounted(kModuleTable, JEX_INITTABLE_COUNT(kModuleTable),
                                       &gModuleCounter);
}

void JexPortalSessionUninitialize(void) {
  JexInitTableUninitializeCounted(kModuleTable, JEX_INITTABLE_COUNT(kModuleTable), &gModuleCounter);
}
