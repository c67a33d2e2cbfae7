/*
 * Drives the endpoint's session with the conference manager as a state machine on top of the EMCP
 * client. A session goes from connecting, or waiting to be connected, through ConnCheck, Join and
 * StartUpdates to Running, and rests in Idle after an exit, a reset or a refusal. Three sources
 * push it: the owner's calls, the EMCP client's callbacks, and a heartbeat timer that retries,
 * notices silence and restarts. They share the state, the status and the pending marks under one
 * recursive mutex, which is released before the owner's callbacks, statusChanged excepted. The
 * address may be set before or after Start; Stop comes before the parts are taken down.
 */
#include "jex/conferenceserver/epclient/jexcsepclient.h"

#include <string.h>

#include <atomic>

#include "jex/conferenceserver/epclient/jexcsepclient_impl.h"
#include "jex/transport/tls/jexcsutils.h"
#include "jex/os/jexmemory.h"
#include "jex/os/jexos.h"
#include "jex/os/jexrandom.h"
#include "jex/os/jextime.h"
#include "jex/utils/jexinittable.h"
#include "jex/utils/jexutils.h"

namespace {

// Atomic because log calls on timer and socket threads read it while the module's start or stop
// writes it. It holds the invalid category before CategoryStart_ and after CategoryStop_.
std::atomic<JexLogCategory> g_category{JEX_LOGCATEGORY_INVALID};
int32_t g_counter = 0;

bool CategoryStart_(void) {
  JexLogCategory c = JexLogRegisterCategory("JexCsEpClient", "Endpoint Client");
  g_category.store(c, std::memory_order_release);
  return c != JEX_LOGCATEGORY_INVALID;
}
void CategoryStop_(void) { g_category.store(JEX_LOGCATEGORY_INVALID, std::memory_order_release); }

const JexInitTableEntry kTable[] = {
    {&JexUtilsInitialize, &JexUtilsUninitialize, "JexUtils"},
    {&JexOsInitialize, &JexOsUninitialize, "JexOs"},
    {&JexCsUtilsInitialize, &JexCsUtilsUninitialize, "JexCsUtils"},
    {&JexCsEmcpClientInitialize, &JexCsEmcpClientUninitialize, "JexCsEmcp"},
    {&CategoryStart_, &CategoryStop_, "JexCsEpClient"},
};

// The category is fetched anew for each log line, so no caller keeps one from before the module
// was stopped.
#define EP_LOG(level, ...) JEX_LOG_##level(JexCsEpClientGetLogCategory(), __VA_ARGS__)

JexAllocator* Allocator_() { return JexMemoryGetAllocator(); }
bool HasText_(const JexString* s) { return s != nullptr && !JexStringIsEmpty(s); }
const char* Text_(const JexString* s) { return s != nullptr ? JexStringGetCStr(s) : "NULL"; }
// Reads the EMCP client's copy of the id, so it works only once emcp is constructed. That is why
// the failure log in Construct_ carries no id.
const char* Id_(JexCsEpClient* c) { return JexStringGetCStr(&c->emcp.endpointId); }
JexTime Now_() { return JexTimeGetCurrentMonotonicTime(); }

void Enter_(JexCsEpClient* c) { JexCriticalSectionEnter(&c->mutex); }
void Leave_(JexCsEpClient* c) { JexCriticalSectionLeave(&c->mutex); }
JexCsEpClient* Of_(void* data) { return static_cast<JexCsEpClient*>(data); }

// The two joined states. Heartbeats, Exit, AppEvent, AppMsg, EndpointStatus and Reset are allowed
// in both; EndpointChanged and the conference, ring and alert commands need Running.
bool InUpdates_(JexCsEpClientState s) {
  return s == JEXCSEPCLIENT_State_WaitStartUpdating || s == JEXCSEPCLIENT_State_Running;
}

// Constructs into raw memory, so it must not be used on a string that is already constructed. A
// null value succeeds and leaves the string unconstructed with its mark false; FreeOpt_ relies on
// that mark.
bool SetOpt_(JexString* s, bool* present, const JexString* value) {
  *present = false;
  if (value == nullptr) return true;
  if (JexStringConstructCopy(s, value) == nullptr) return false;
  *present = true;
  return true;
}
// The counterpart for strings that exist from construction on, such as sessionId: it assigns
// instead of constructing. Null only clears the mark and leaves the old text in place, so readers
// must go through the mark. A failed assignment also ends with the mark false.
bool AssignOpt_(JexString* s, bool* present, const JexString* value) {
  if (value == nullptr) {
    *present = false;
    return true;
  }
  *present = JexStringAssign(s, value) != nullptr;
  return *present;
}
const JexString* Opt_(const JexString* s, bool present) { return present ? s : nullptr; }

// For strings made by SetOpt_ only. Strings handled by AssignOpt_ stay constructed whatever their
// mark says and are destructed without asking it.
void FreeOpt_(JexString* s, bool* present) {
  if (*present) JexStringDestruct(s);
  *present = false;
}

// The EMCP client requires every slot, so a command or acknowledgement added to its table needs a
// handler here, or construction fails.
const JexCsEmcpClientCallbacks kEmcpCallbacks = {
    .startUpdates = &JexCsEpClientReceivedStartUpdates,
    .joinConf = &JexCsEpClientReceivedJoinConf,
    .leaveConf = &JexCsEpClientReceivedLeaveConf,
    .startRing = &JexCsEpClientReceivedStartRing,
    .stopRing = &JexCsEpClientReceivedStopRing,
    .startAlert = &JexCsEpClientReceivedStartAlert,
    .stopAlert = &JexCsEpClientReceivedStopAlert,
    .endpointStatus = &JexCsEpClientReceivedEndpointStatus,
    .appMsg = &JexCsEpClientReceivedAppMsg,
    .reset = &JexCsEpClientReceivedReset,
    .joinAck = &JexCsEpClientReceivedJoinAck,
    .exitAck = &JexCsEpClientReceivedExitAck,
    .heartbeatAck = &JexCsEpClientReceivedHeartbeatAck,
    .endpointChangedAck = &JexCsEpClientReceivedEndpointChangedAck,
    .appEventAck = &JexCsEpClientReceivedAppEventAck,
    .connCheckAck = &JexCsEpClientReceivedConnCheckAck,
    .connect = &JexCsEpClientReceivedConnect};

// Shared by both public constructors; external is null when the client is to run its own timer
// manager. It builds the parts in a fixed order, counts them in step, and on failure undoes just
// those that were reached. Null comes back without a log for bad arguments, and after an ERROR log
// when a part fails.
JexCsEpClient* Construct_(JexCsEpClient* client, JexTimerManager* external,
                          const JexString* sysVersion, const JexString* endpointId,
                          const JexString* endpointName, const JexString* locationTag,
                          const JexString* externalAddress, const JexString* localAddress,
                          uint32_t heartbeatTimeout, const JexCsProxyInfo* proxyInfo,
                          int32_t precedence, bool enableTls,
                          const JexCsEpClientCallbacks* callbacks, void* owner) {
  if (client == nullptr || !HasText_(endpointId) || callbacks == nullptr) return nullptr;
  typedef void (*Slot)(void);
  // Views the callback table as an array of function pointers to test every slot in one loop. This
  // holds only while each member of JexCsEpClientCallbacks is a function pointer; a member of
  // another kind would be tested as if it were one.
  Slot slots[sizeof(JexCsEpClientCallbacks) / sizeof(Slot)];
  memcpy(slots, callbacks, sizeof(slots));
  for (Slot s : slots)
    if (s == nullptr) return nullptr;
  if (JexCriticalSectionConstruct(&client->mutex) == nullptr) return nullptr;
  // The steps in order; a failure undoes those before it in reverse.
  int step = 0;
  const char* failure = nullptr;
  // Constructed empty here and kept constructed until Destruct. Whether the first three hold a
  // value is told by their has marks, which are cleared further down.
  JexString* defaults[] = {&client->sessionId, &client->participantId, &client->serverSysVersion,
                           &client->expectedEndpointId};
  static const char* const kDefaultFailures[] = {
      "EpClientConstruct failed - StringConstructDefault for sessionId failed.",
      "EpClientConstruct failed - StringConstructDefault for participantId failed.",
      "EpClientConstruct failed - StringConstructDefault for serverSysVersion failed.",
      "EpClientConstruct failed - StringConstructDefault for expectedEndpointId failed."};
  // Steps 0 to 3. The break skips the increment, so step names the string that failed and the
  // clean-up destructs only those below it: a failure at step 2 frees strings 1 and 0.
  for (; step < 4 && failure == nullptr; ++step)
    if (JexStringConstructDefault(defaults[step], Allocator_()) == nullptr) {
      failure = kDefaultFailures[step];
      break;
    }
  struct {
    JexString* s;
    bool* present;
    const JexString* value;
    const char* failure;
  } optional[] = {
      {&client->endpointName, &client->hasEndpointName, endpointName,
       "EpClientConstruct failed - StringConstructCopy for endpointName failed."},
      {&client->locationTag, &client->hasLocationTag, locationTag,
       "EpClientConstruct failed - StringConstructCopy for locationTag failed."},
      {&client->externalAddress, &client->hasExternalAddress, externalAddress,
       "EpClientConstruct failed - StringConstructCopy for externalAddress failed."},
      {&client->localAddress, &client->hasLocalAddress, localAddress,
       "EpClientConstruct failed - StringConstructCopy for localAddress failed."}};
  // Steps 4 to 7. Here the increment does run after a failure, so step ends one past the failed
  // string. If locationTag fails at step 5, step becomes 6 and the clean-up visits both 5 and 4,
  // but FreeOpt_ passes over 5 because SetOpt_ left its mark false. Empty text counts as not
  // given.
  for (int i = 0; i < 4 && failure == nullptr; ++i, ++step)
    if (!SetOpt_(optional[i].s, optional[i].present,
                 HasText_(optional[i].value) ? optional[i].value : nullptr))
      failure = optional[i].failure;
  // step 8: timers
  if (failure == nullptr) {
    // Step becomes 9 once a timer manager is settled, and 10 once the heartbeat timer exists. The
    // manager comes first because both the heartbeat timer and the EMCP client are built on it.
    client->timers = external;
    if (external == nullptr) {
      if (JexTimerManagerConstruct(&client->ownTimers, "EpClient Timer Manager",
                                   JexThreadGetMaxPriority(), 1, Allocator_()) == nullptr)
        failure = "EpClientConstruct failed - TimerLoopConstruct failed.";
      else
        client->timers = &client->ownTimers;
    }
    if (failure == nullptr) ++step;
  }
  if (failure == nullptr) {
    if (JexTimerConstruct(&client->heartbeatTimer, &JexCsEpClientHeartbeatTimer, client,
                          client->timers) == nullptr)
      failure = "EpClientConstruct failed - TimerConstruct for heartbeat timer failed.";
    else
      ++step;
  }
  if (failure == nullptr) {
    // Without a version of its own the endpoint reports the build label.
    const JexString* version = sysVersion != nullptr ? sysVersion : JexCsUtilsGetBuildLabel();
    // Last of the parts, so its failure has nothing of its own to undo. The client passes itself
    // as owner; that pointer returns as the data argument of each handler in kEmcpCallbacks.
    if (JexCsEmcpClientConstruct(&client->emcp, version, endpointId, client->timers, 1,
                                 JexThreadGetNormalPriority(), proxyInfo, precedence, enableTls,
                                 &kEmcpCallbacks, client) == nullptr)
      failure = "EpClientConstruct failed - EmcpClientConstruct failed.";
  }
  if (failure != nullptr) {
    EP_LOG(ERROR, "%s", failure);
    // Undoes in reverse: the timer before the manager it runs on, then the optional strings, then
    // the default ones. A manager handed in by the caller is left alone.
    if (step >= 10) JexTimerDestruct(&client->heartbeatTimer);
    if (step >= 9 && external == nullptr) JexTimerManagerDestruct(&client->ownTimers);
    for (int i = (step < 8 ? step : 8) - 1; i >= 4; --i)
      FreeOpt_(optional[i - 4].s, optional[i - 4].present);
    for (int i = (step < 4 ? step : 4) - 1; i >= 0; --i) JexStringDestruct(defaults[i]);
    JexCriticalSectionDestruct(&client->mutex);
    return nullptr;
  }
  // The strings exist but hold nothing yet; without a session id the first Join asks for a new
  // session.
  client->hasSessionId = client->hasServerSysVersion = client->hasParticipantId = false;
  client->state = JEXCSEPCLIENT_State_NotStarted;
  // Since the status starts as OK, the first join's report of OK is no change and raises no
  // statusChanged.
  client->status = JEXCSEPCLIENT_Status_OK;
  client->pendingStatus = JEXCSEPCLIENT_Status_NoComms;
  client->connectFirst = client->authorized = client->heartbeatPending = client->joinPending = false;
  client->authWaitStart = client->lastHeartbeatAck = client->joinStart = 0;
  client->backoffCount = 0;
  client->heartbeatTimeout = heartbeatTimeout;
  // The limit on silence, in seconds: 0 means 40, anything from 1 to 19 is raised to 20, larger
  // values stand. A timeout of 5 thus gives 20000000000 ns. The largest 32-bit value gives about
  // 4.3e18 ns, which still fits 64 signed bits. Join sends the number as it was given, not this
  // adjusted one.
  JexTime effective = heartbeatTimeout == 0 ? 40 : heartbeatTimeout < 20 ? 20 : heartbeatTimeout;
  client->heartbeatTimeoutNs = effective * 1000000000LL;
  client->callbacks = *callbacks;
  client->owner = owner;
  // The back-off draws its random bytes through this pointer rather than by a direct call.
  client->randomBytes = &JexRandomGetBytes;
  EP_LOG(INFO,
         "EpClient %s Constructed (Name:%s, LocationTag:%s, ExternalAddress:%s, "
         "HeartbeatTimeout:%u, SysVersion:%s, EMCP Version:%s, OpenSSL version:%s, TLS %s, "
         "Proxy %s)",
         Id_(client), Text_(Opt_(&client->endpointName, client->hasEndpointName)),
         Text_(Opt_(&client->locationTag, client->hasLocationTag)),
         Text_(Opt_(&client->externalAddress, client->hasExternalAddress)), heartbeatTimeout,
         JexStringGetCStr(&client->emcp.sysVersion), Text_(JexCsEmcpGetVersion()),
         JexCsOpenSslGetVersionText(), enableTls ? "ENABLED" : "DISABLED",
         proxyInfo != nullptr ? "YES" : "NO");
  return client;
}

// Needs the mutex held. The state is set first because ChangeStatus hands it to the owner along
// with the status. In Idle the timer goes on ticking but neither joins nor sends heartbeats; an
// address change starts a new session from there.
void SetIdle_(JexCsEpClient* c, JexCsEpClientStatus status) {
  c->state = JEXCSEPCLIENT_State_Idle;
  JexCsEpClientChangeStatus(c, status);
}

// Refusal of a command in the wrong state, with result 1.
typedef bool (*Responder_)(JexCsEmcpClient*, const JexCsEmcpCommandHandle*, int32_t);

// The three owner answers that share one form.
bool OwnerAnswer_(JexCsEpClient* c, const JexCsEmcpCommandHandle* handle, bool accept,
                  const char* name, Responder_ respond) {
  // The return value tells whether an answer went out, not whether the command was accepted: a
  // refusal that was sent also returns true.
  if (c == nullptr) return false;
  Enter_(c);
  EP_LOG(INFO, "EpClient %s %sResponse:%d", Id_(c), name, accept);
  int32_t result = 0;
  if (!accept) {
    EP_LOG(WARNING, "EpClient %s rejecting %s command because of application request.", Id_(c),
           name);
    result = 1;
  }
  // The state is tested again because the owner answers later, possibly from another thread, and
  // the session may have ended since AcceptedForOwner_ let the command through. The manager then
  // gets 1 even if the owner accepted.
  if (c->state != JEXCSEPCLIENT_State_Running) {
    EP_LOG(WARNING, "EpClient %s rejecting %s command because client no longer running.", Id_(c),
           name);
    result = 1;
  }
  // Sent with the mutex held, so the state just tested cannot change before the answer is handed
  // over.
  bool sent = respond(&c->emcp, handle, result);
  if (!sent) EP_LOG(WARNING, "EpClient %s %sResponse send failed.", Id_(c), name);
  Leave_(c);
  return sent;
}

// The commands that are answered at once with 0 in Running and then told
// to the owner (LeaveConf, StopRing, StopAlert).
template <typename Tell>
void AnswerThenTell_(JexCsEpClient* c, const JexCsEmcpCommandHandle* handle, const char* name,
                     Responder_ respond, Tell tell) {
  // The manager is answered before the owner hears of the command, and the owner is told only if
  // that answer went out. The owner has no say in the result; its callback runs after the mutex is
  // released.
  EP_LOG(INFO, "EpClient %s %s received.", Id_(c), name);
  Enter_(c);
  if (c->state != JEXCSEPCLIENT_State_Running) {
    respond(&c->emcp, handle, 1);
    EP_LOG(WARNING, "EpClient %s received unexpected %s command, rejected.", Id_(c), name);
    Leave_(c);
    return;
  }
  bool sent = respond(&c->emcp, handle, 0);
  Leave_(c);
  if (sent)
    tell();
  else
    EP_LOG(WARNING, "EpClient %s %s response send failed.", Id_(c), name);
}

// The commands handed to the owner, who answers (JoinConf, StartRing,
// StartAlert, AppMsg); true when accepted by state.
bool AcceptedForOwner_(JexCsEpClient* c, const JexCsEmcpCommandHandle* handle, const char* name,
                       bool inWaitStartUpdating, Responder_ refuse) {
  // Only the state is judged here. An accepted command gets no answer from this function, as the
  // owner must give one through the matching response call; a refused one is answered with 1 at
  // once and must not be answered again.
  Enter_(c);
  bool ok = c->state == JEXCSEPCLIENT_State_Running ||
            (inWaitStartUpdating && c->state == JEXCSEPCLIENT_State_WaitStartUpdating);
  if (!ok) {
    refuse(&c->emcp, handle, 1);
    EP_LOG(WARNING, "EpClient %s received unexpected %s command, rejected.", Id_(c), name);
  }
  Leave_(c);
  return ok;
}

// Fits the AppMsg response, which takes a data buffer as well, to the three-argument form of the
// other refusals.
bool RefuseAppMsg_(JexCsEmcpClient* emcp, const JexCsEmcpCommandHandle* handle, int32_t result) {
  return JexCsEmcpClientAppMsgResponse(emcp, handle, result, nullptr);
}

}  // namespace

// ---------------------------------------------------------------------------
// Module and names

bool JexCsEpClientInitialize(void) {
  // Counted, so several users in one process can each initialize; each call needs its matching
  // JexCsEpClientUninitialize.
  return JexInitTableInitializeCounted(kTable, JEX_INITTABLE_COUNT(kTable), &g_counter);
}
void JexCsEpClientUninitialize(void) {
  JexInitTableUninitializeCounted(kTable, JEX_INITTABLE_COUNT(kTable), &g_counter);
}
JexLogCategory JexCsEpClientGetLogCategory(void) {
  return g_category.load(std::memory_order_acquire);
}

const char* JexCsEpClientStateGetName(JexCsEpClientState state) {
  // Indexed by the state's value, so the order must follow the state constants, and the bound
  // below must grow with the list.
  static const char* const kNames[] = {
      "JEXCSEPCLIENT_State_NotStarted",        "JEXCSEPCLIENT_State_WaitConnect",
      "JEXCSEPCLIENT_State_Joining",           "JEXCSEPCLIENT_State_WaitStartUpdating",
      "JEXCSEPCLIENT_State_Running",           "JEXCSEPCLIENT_State_WaitExitAck",
      "JEXCSEPCLIENT_State_Idle",              "JEXCSEPCLIENT_State_Disconnected",
      "JEXCSEPCLIENT_State_Stopped"};
  return state >= 0 && state <= 8 ? kNames[state] : "JEXCSEPCLIENT_State_Undefined";
}

const char* JexCsEpClientStatusGetName(JexCsEpClientStatus status) {
  // Indexed by the status value, 0 to 15, under the same condition as the state names.
  static const char* const kNames[] = {
      "JEXCSEPCLIENT_Status_OK",                "JEXCSEPCLIENT_Status_ContactLost",
      "JEXCSEPCLIENT_Status_ZmSysErr",          "JEXCSEPCLIENT_Status_NoComms",
      "JEXCSEPCLIENT_Status_LongAuthWait",      "JEXCSEPCLIENT_Status_BadConnect",
      "JEXCSEPCLIENT_Status_BadVersion",        "JEXCSEPCLIENT_Status_BadSessionId",
      "JEXCSEPCLIENT_Status_ExitAcked",         "JEXCSEPCLIENT_Status_ExitFailed",
      "JEXCSEPCLIENT_Status_BadComms",          "JEXCSEPCLIENT_Status_RebootRequested",
      "JEXCSEPCLIENT_Status_ShutdownRequested", "JEXCSEPCLIENT_Status_RestartRequested",
      "JEXCSEPCLIENT_Status_ClearRequested",    "JEXCSEPCLIENT_Status_InternalError"};
  return status >= 0 && status <= 15 ? kNames[status] : "JEXCSEPCLIENT_Status_Undefined";
}

// ---------------------------------------------------------------------------
// Lifetime and control

JexCsEpClient* JexCsEpClientConstruct(JexCsEpClient* client, const JexString* sysVersion,
                                      const JexString* endpointId, const JexString* endpointName,
                                      const JexString* locationTag,
                                      const JexString* externalAddress,
                                      const JexString* localAddress, uint32_t heartbeatTimeout,
                                      const JexCsProxyInfo* proxyInfo, int32_t precedence,
                                      bool enableTls, const JexCsEpClientCallbacks* callbacks,
                                      void* owner) {
  return Construct_(client, nullptr, sysVersion, endpointId, endpointName, locationTag,
                    externalAddress, localAddress, heartbeatTimeout, proxyInfo, precedence,
                    enableTls, callbacks, owner);
}

// Runs on the caller's timer manager, which must outlive the client: Destruct leaves it untouched
// but still takes the timer off it. Null is refused here because Construct_ would read it as a
// request for an own manager.
JexCsEpClient* JexCsEpClientConstructOnTimers(
    JexCsEpClient* client, JexTimerManager* timers, const JexString* sysVersion,
    const JexString* endpointId, const JexString* endpointName, const JexString* locationTag,
    const JexString* externalAddress, const JexString* localAddress, uint32_t heartbeatTimeout,
    const JexCsProxyInfo* proxyInfo, int32_t precedence, bool enableTls,
    const JexCsEpClientCallbacks* callbacks, void* owner) {
  if (timers == nullptr) return nullptr;
  return Construct_(client, timers, sysVersion, endpointId, endpointName, locationTag,
                    externalAddress, localAddress, heartbeatTimeout, proxyInfo, precedence,
                    enableTls, callbacks, owner);
}

// Acts only in NotStarted. In any other state, Stopped included, it changes nothing and still
// returns true.
bool JexCsEpClientStart(JexCsEpClient* client) {
  if (client == nullptr) return false;
  Enter_(client);
  if (client->state == JEXCSEPCLIENT_State_NotStarted) {
    JexCsEmcpClientStart(&client->emcp);
    JexTimerStart(&client->heartbeatTimer, JEXCSEPCLIENT_TICK);
    // connectFirst was set by an address change made before Start. Without an address the client
    // waits for the manager's Connect, and the join begins in JexCsEpClientReceivedConnect.
    if (client->connectFirst) {
      EP_LOG(INFO, "EpClient %s started, connecting to ZelkaManager and sending Join.",
             Id_(client));
      JexCsEpClientJoinStart(client, true);
    } else {
      client->state = JEXCSEPCLIENT_State_WaitConnect;
      EP_LOG(INFO, "EpClient %s started, waiting for ZelkaManager to connect.", Id_(client));
    }
  }
  Leave_(client);
  return true;
}

// The state is set under the mutex first: a timer run that gets the mutex afterwards sees Stopped
// and does not start the timer again, while one that ran before has its new start cancelled by
// JexTimerStop.
void JexCsEpClientStop(JexCsEpClient* client) {
  if (client == nullptr) return;
  Enter_(client);
  JexCsEpClientState was = client->state;
  client->state = JEXCSEPCLIENT_State_Stopped;
  Leave_(client);
  // Nothing was started in NotStarted, and a second Stop finds the work done, so Destruct may call
  // Stop in any state.
  if (was == JEXCSEPCLIENT_State_NotStarted || was == JEXCSEPCLIENT_State_Stopped) return;
  // Done without the mutex, since the timer and the EMCP client's callbacks take it on their own
  // threads and could be waiting for it.
  JexTimerStop(&client->heartbeatTimer);
  JexCsEmcpClientStop(&client->emcp);
  EP_LOG(INFO, "EpClient %s stopped", Id_(client));
}

void JexCsEpClientDestruct(JexCsEpClient* client) {
  if (client == nullptr) return;
  JexCsEpClientStop(client);
  EP_LOG(INFO, "EpClient %s Destructed", Id_(client));
  // The EMCP client goes before the timer manager because its time-outs run there; the heartbeat
  // timer goes before it for the same reason. The strings follow once the parts whose callbacks
  // read them are gone.
  JexCsEmcpClientDestruct(&client->emcp);
  JexTimerDestruct(&client->heartbeatTimer);
  if (client->timers == &client->ownTimers) JexTimerManagerDestruct(&client->ownTimers);
  FreeOpt_(&client->localAddress, &client->hasLocalAddress);
  FreeOpt_(&client->externalAddress, &client->hasExternalAddress);
  FreeOpt_(&client->locationTag, &client->hasLocationTag);
  FreeOpt_(&client->endpointName, &client->hasEndpointName);
  JexStringDestruct(&client->expectedEndpointId);
  JexStringDestruct(&client->serverSysVersion);
  JexStringDestruct(&client->participantId);
  JexStringDestruct(&client->sessionId);
  JexCriticalSectionDestruct(&client->mutex);
}

bool JexCsEpClientExit(JexCsEpClient* client) {
  if (client == nullptr) return false;
  Enter_(client);
  bool result = true;
  // Exit needs a joined session. After a successful send the timer does nothing for WaitExitAck;
  // the acknowledgement or its time-out moves the client on to Idle.
  if (InUpdates_(client->state)) {
    if (JexCsEmcpClientSendExit(&client->emcp, nullptr)) {
      client->state = JEXCSEPCLIENT_State_WaitExitAck;
      EP_LOG(INFO, "EpClient %s Exit sent.", Id_(client));
    } else {
      EP_LOG(WARNING, "EpClient %s Exit could not be sent.", Id_(client));
      // Nothing went out, so no acknowledgement will follow; the client goes to Idle here instead
      // of waiting for one.
      SetIdle_(client, JEXCSEPCLIENT_Status_ExitFailed);
      result = false;  // the owner learns that nothing went out
    }
  } else {
    EP_LOG(ERROR, "EpClient %s ZM Exit send not allowed.", Id_(client));
    result = false;
  }
  Leave_(client);
  return result;
}

namespace {

// The mutex stays held from the change until JexCsEpClientRestart releases it, so no timer run or
// callback comes between the new address and the move to Disconnected.
template <typename Change>
bool ChangeAddress_(JexCsEpClient* c, const JexString* zmId, const JexString* zmAddress,
                    const char* kind, Change change) {
  if (c == nullptr) return false;
  Enter_(c);
  // On failure neither connectFirst nor the state is touched, and no restart takes place.
  if (!change()) {
    EP_LOG(ERROR, "EpClient %s: ZM %s %saddress change to %s failed in EMCP Client.", Id_(c),
           Text_(zmId), kind, Text_(zmAddress));
    Leave_(c);
    return false;
  }
  EP_LOG(INFO, "EpClient %s: ZM %s %saddress change to %s", Id_(c), Text_(zmId), kind,
         Text_(zmAddress));
  // A null address selects waiting for the manager. Before Start this mark is all that is kept on
  // this side, as the restart returns at once in NotStarted.
  c->connectFirst = zmAddress != nullptr;
  JexCsEpClientRestart(c, true);
  Leave_(c);
  return true;
}

}  // namespace

bool JexCsEpClientChangeZmAddress(JexCsEpClient* client, const JexString* zmId,
                                  const JexString* zmAddress) {
  return ChangeAddress_(client, zmId, zmAddress, "", [&] {
    return JexCsEmcpClientChangeZmAddress(&client->emcp, zmId, zmAddress);
  });
}

bool JexCsEpClientChangeZmAddressSecure(JexCsEpClient* client, const JexString* zmId,
                                        const JexString* zmAddress, const JexString* caList,
                                        const JexString* caString, const JexString* cert,
                                        const JexString* privateKey, const JexString* keyPassword,
                                        bool disableOldTls) {
  // Differs from the plain change only in the EMCP call and the log word. The lambda captures by
  // reference, which holds because ChangeAddress_ runs it before returning.
  return ChangeAddress_(client, zmId, zmAddress, "secure ", [&] {
    return JexCsEmcpClientChangeZmAddressSecure(&client->emcp, zmId, zmAddress, caList, caString,
                                                cert, privateKey, keyPassword, disableOldTls);
  });
}

JexCsEpClientStatus JexCsEpClientGetStatus(JexCsEpClient* client, JexCsEpClientState* state) {
  if (client == nullptr) return JEXCSEPCLIENT_Status_InternalError;
  // Status and state are read under one hold of the mutex, so they belong together. The state
  // argument may be null.
  Enter_(client);
  JexCsEpClientStatus status = client->status;
  if (state != nullptr) *state = client->state;
  Leave_(client);
  return status;
}

JexString* JexCsEpClientGetParticipantId(JexCsEpClient* client, JexString* out) {
  if (client == nullptr || out == nullptr) return nullptr;
  Enter_(client);
  // Constructs into out, which must be raw memory; the caller destructs it when the result is not
  // null. Null is returned until a join has delivered an id. Later disconnects do not clear it, so
  // the last known id is still handed out while rejoining.
  JexString* result =
      client->hasParticipantId ? JexStringConstructCopy(out, &client->participantId) : nullptr;
  Leave_(client);
  return result;
}

// ---------------------------------------------------------------------------
// Events to the manager and answers

bool JexCsEpClientSendEndpointChanged(JexCsEpClient* client, void* requestData,
                                      const JexString* conferenceId, const JexString* routerId,
                                      bool ringing, uint32_t lastRing, bool alerting,
                                      uint32_t lastAlert) {
  if (client == nullptr) return false;
  Enter_(client);
  bool sent = false;
  // Running is required, not just joined: before StartUpdates has been answered the manager gets
  // no change reports.
  if (client->state == JEXCSEPCLIENT_State_Running) {
    // On true, requestData comes back through endpointChangedAck. That handler takes no mutex, so
    // the owner may see the acknowledgement on another thread before this call returns.
    sent = JexCsEmcpClientSendEndpointChanged(&client->emcp, requestData, conferenceId, routerId,
                                              ringing, lastRing, alerting, lastAlert);
    EP_LOG(INFO, "EpClient %s EndpointChanged send %s.", Id_(client), sent ? "successful" : "FAILED");
  } else {
    EP_LOG(ERROR, "EpClient %s ZM EndpointChanged send not allowed.", Id_(client));
  }
  Leave_(client);
  return sent;
}

bool JexCsEpClientSendAppEvent(JexCsEpClient* client, void* requestData,
                               const JexDataBuffer* appEvent) {
  if (client == nullptr || appEvent == nullptr) return false;
  Enter_(client);
  bool sent = false;
  // Wider than EndpointChanged: application events may also go out between the join and
  // StartUpdates, as AppMsg may come in then.
  if (InUpdates_(client->state)) {
    sent = JexCsEmcpClientSendAppEvent(&client->emcp, requestData, appEvent);
    EP_LOG(INFO, "EpClient %s AppEvent send %s.", Id_(client), sent ? "successful" : "FAILED");
  } else {
    EP_LOG(ERROR, "EpClient %s ZM AppEvent send not allowed.", Id_(client));
  }
  Leave_(client);
  return sent;
}

bool JexCsEpClientJoinConfResponse(JexCsEpClient* client, const JexCsEmcpCommandHandle* handle,
                                   bool accept) {
  return OwnerAnswer_(client, handle, accept, "JoinConf", &JexCsEmcpClientJoinConfResponse);
}
bool JexCsEpClientStartRingResponse(JexCsEpClient* client, const JexCsEmcpCommandHandle* handle,
                                    bool accept) {
  return OwnerAnswer_(client, handle, accept, "StartRing", &JexCsEmcpClientStartRingResponse);
}
bool JexCsEpClientStartAlertResponse(JexCsEpClient* client, const JexCsEmcpCommandHandle* handle,
                                     bool accept) {
  return OwnerAnswer_(client, handle, accept, "StartAlert", &JexCsEmcpClientStartAlertResponse);
}

bool JexCsEpClientAppMsgResponse(JexCsEpClient* client, const JexCsEmcpCommandHandle* handle,
                                 bool accept, const JexDataBuffer* message) {
  if (client == nullptr) return false;
  Enter_(client);
  EP_LOG(INFO, "EpClient %s AppMsgResponse:%d, msg:%s", Id_(client), accept,
         message != nullptr ? "Yes" : "No");
  int32_t result = 0;
  if (!accept) {
    EP_LOG(WARNING, "EpClient %s rejecting AppMsg command because of application request.",
           Id_(client));
    result = 1;
  }
  // The same second look at the state as for the other owner answers, but WaitStartUpdating passes
  // too, in line with what JexCsEpClientReceivedAppMsg lets through.
  if (!InUpdates_(client->state)) {
    EP_LOG(WARNING, "EpClient %s rejecting AppMsg command because client no longer running.",
           Id_(client));
    result = 1;
  }
  // The message is passed on even when the result was turned into 1.
  bool sent = JexCsEmcpClientAppMsgResponse(&client->emcp, handle, result, message);
  if (!sent) EP_LOG(WARNING, "EpClient %s AppMsgResponse send failed.", Id_(client));
  Leave_(client);
  return sent;
}

// ---------------------------------------------------------------------------
// Steps

void JexCsEpClientChangeStatus(JexCsEpClient* c, JexCsEpClientStatus status) {
  // Needs the mutex held. Equal statuses end here, so the timer can report the same trouble on
  // each tick while the owner hears of it once.
  if (status == c->status) return;
  EP_LOG(INFO, "EpClient %s status changed to %s.", Id_(c), JexCsEpClientStatusGetName(status));
  c->status = status;
  // Runs with the mutex held, unlike the owner's other callbacks. The mutex is recursive, so the
  // owner may call the client from here on the same thread; an address change made here is why
  // JexCsEpClientRestart has to release more than one hold. The new status is stored first, so
  // GetStatus called from the callback agrees with its arguments.
  c->callbacks.statusChanged(c, c->owner, status, c->state);
}

// Needs the mutex held. Begins a join with a ConnCheck; the Join itself goes out from
// JexCsEpClientReceivedConnCheckAck. joinStart restarts the clock for both the delayed status
// report and the give-up limit. reportOk is false on a retry after lost communication, so the
// owner does not see OK before anything has worked.
void JexCsEpClientJoinStart(JexCsEpClient* c, bool reportOk) {
  c->state = JEXCSEPCLIENT_State_Joining;
  c->joinStart = Now_();
  c->pendingStatus = JEXCSEPCLIENT_Status_NoComms;
  // A fresh join owes no answer to an older Heartbeat or ConnCheck: the
  // timer must not wait for them (they may never come after a restart).
  c->heartbeatPending = false;
  if (reportOk) JexCsEpClientChangeStatus(c, JEXCSEPCLIENT_Status_OK);
  c->joinPending = false;
  // The mark is set after the send, yet an early acknowledgement cannot be lost: its handler waits
  // for the mutex and clears the mark afterwards. If the send fails the mark stays false and the
  // timer tries again.
  if (JexCsEmcpClientSendConnCheck(&c->emcp, nullptr))
    c->joinPending = true;
  else
    EP_LOG(INFO, "EpClient %s: ConnCheck send failed.", Id_(c));
}

// authorized is false when the manager accepted the join with code 4; a heartbeat acknowledgement
// with status 0 sets it later.
void JexCsEpClientJoinComplete(JexCsEpClient* c, bool authorized) {
  c->state = JEXCSEPCLIENT_State_WaitStartUpdating;
  c->authorized = authorized;
  // Counting the silence from here keeps the time spent joining, or the last acknowledgement of an
  // earlier session, from counting against the new one.
  c->lastHeartbeatAck = c->authWaitStart = Now_();
  JexCsEpClientChangeStatus(c, JEXCSEPCLIENT_Status_OK);
}

// Needs the mutex held, and releases it on the way, so callers must not rely on values read before
// the call. reset is true for an address change and false after lost communication; then the
// back-off count and the status are kept, and retries keep spreading out across restarts.
void JexCsEpClientRestart(JexCsEpClient* c, bool reset) {
  if (c->state == JEXCSEPCLIENT_State_NotStarted || c->state == JEXCSEPCLIENT_State_Stopped) return;
  c->state = JEXCSEPCLIENT_State_Disconnected;
  // The recursive mutex may be held more than once: release all holds while
  // the contact is dropped, since its threads may be waiting for it.
  int32_t depth = 0;
  while (c->mutex.depth > 0) {
    ++depth;
    Leave_(c);
  }
  JexCsEmcpClientDisconnectZm(&c->emcp);
  for (int32_t i = 0; i < depth; ++i) Enter_(c);
  // Others may have run while the mutex was free. If Stop or another restart has moved the state
  // on, that result stands and this call leaves it alone.
  if (c->state != JEXCSEPCLIENT_State_Disconnected) return;
  if (reset) c->backoffCount = 0;
  // A dropped contact delivers no acknowledgements, so marks left set here would keep the timer
  // from sending anything more.
  c->heartbeatPending = false;
  c->joinPending = false;
  if (c->connectFirst) {
    EP_LOG(INFO, "EpClient %s Sending Join (after disconnect) to ZelkaManager.", Id_(c));
    JexCsEpClientJoinStart(c, reset);
  } else {
    EP_LOG(INFO, "EpClient %s waiting for ZelkaManager to connect.", Id_(c));
    // The join starts when the manager connects. Without reset the owner keeps seeing the old
    // trouble until then.
    c->state = JEXCSEPCLIENT_State_WaitConnect;
    if (reset) JexCsEpClientChangeStatus(c, JEXCSEPCLIENT_Status_OK);
  }
}

// Decides whether this tick may send. It has a side effect: each call in a trouble status advances
// backoffCount, so it must be called once per tick and only when nothing is pending, as the timer
// does by testing the pending mark first.
bool JexCsEpClientHeartbeatAttemptRequest(JexCsEpClient* c) {
  // In a status other than these three there is no back-off, and each tick may send.
  if (c->status != JEXCSEPCLIENT_Status_ContactLost && c->status != JEXCSEPCLIENT_Status_ZmSysErr &&
      c->status != JEXCSEPCLIENT_Status_NoComms) {
    c->backoffCount = 0;
    EP_LOG(DEBUG, "BackoffCount reset to 0 because of status %s.",
           JexCsEpClientStatusGetName(c->status));
    return true;
  }
  uint32_t n = c->backoffCount;
  c->backoffCount = n + 1;
  // The first six calls, counts 0 to 5, are let through one after another.
  if (n < 6) return true;
  n -= 6;
  uint32_t w = 12;
  // Finds the window that holds the count. Windows are 12, 24, 48 calls long and so on, and each
  // allows about six attempts. Count 20 gives n = 14; taking off 12 leaves 2 in the window of 24.
  // Doubling stops at 12288, the first length above 11000, and that window has no end.
  while (n >= w && w <= 11000) {
    n -= w;
    w *= 2;
  }
  // The spacing of attempts in this window: every 2nd call for 12, every 4th for 24, up to every
  // 2048th for 12288.
  uint32_t s = w / 6;
  // A window's first call is let through and also skips up to s - 1 counts, so endpoints that lost
  // the manager together drift apart. At count 18 the window is 24 and s is 4: the count becomes
  // 19 plus 0 to 3, and the next attempt, at count 22, comes 4 to 1 calls later.
  if (n == 0) {
    uint32_t r = 0;
    // Without random bytes the skip is 0; the attempt itself still goes ahead.
    if (!c->randomBytes(&r, sizeof(r))) {
      EP_LOG(WARNING, "JexRandomGetBytes failed, skipping random back-off.");
      r = 0;
    }
    c->backoffCount += r % s;
    return true;
  }
  return n % s == 0;
}

// One tick: it handles joining and joined states, then starts the timer again for the next. Other
// states just tick on, so a later join needs no new start of the timer.
void JexCsEpClientHeartbeatTimer(JexTimer*, void* data) {
  JexCsEpClient* c = Of_(data);
  EP_LOG(DEBUG, "EpClient %s heartbeat timer executing.", Id_(c));
  Enter_(c);
  if (c->state == JEXCSEPCLIENT_State_Stopped) {
    Leave_(c);
    EP_LOG(INFO, "EpClient %s heartbeat timer not rescheduled.", Id_(c));
    return;
  }
  JexTime now = Now_();
  if (c->state == JEXCSEPCLIENT_State_Joining) {
    JexTime elapsed = now - c->joinStart;
    // A join gets some time before its trouble is reported. Until then the status stays as it was
    // and a short outage goes unseen; afterwards the reason from the last answer, or NoComms, is
    // shown.
    if (elapsed >= JEXCSEPCLIENT_JOIN_STATUS_DELAY) JexCsEpClientChangeStatus(c, c->pendingStatus);
    if (!c->joinPending && JexCsEpClientHeartbeatAttemptRequest(c)) {
      // Giving up means dropping the contact and making a new one. This is done only for NoComms:
      // with ContactLost or ZmSysErr the manager did answer, so the connection works and another
      // ConnCheck on it is enough.
      if (c->status == JEXCSEPCLIENT_Status_NoComms && elapsed >= JEXCSEPCLIENT_JOIN_GIVE_UP) {
        JexCsEpClientRestart(c, false);
      } else {
        EP_LOG(INFO, "EpClient %s resending ConnCheck to ZelkaManager.", Id_(c));
        if (JexCsEmcpClientSendConnCheck(&c->emcp, nullptr))
          c->joinPending = true;
        else
          EP_LOG(INFO, "EpClient %s ConnCheck resend failed.", Id_(c));
      }
    }
  }
  // The state is read anew. A restart in the block above leaves Joining or WaitConnect behind, so
  // this block is then passed over.
  if (InUpdates_(c->state)) {
    // Measured from the last acknowledgement, not from the last send, so several lost heartbeats
    // add up. With a timeout of 0 given at construction, NoComms is reported after 40 s of
    // silence.
    if (now - c->lastHeartbeatAck >= c->heartbeatTimeoutNs)
      JexCsEpClientChangeStatus(c, JEXCSEPCLIENT_Status_NoComms);
    if (!c->heartbeatPending && JexCsEpClientHeartbeatAttemptRequest(c)) {
      // Once silence has been reported, no further heartbeat is tried on this contact. While one
      // is still pending the restart waits for its acknowledgement or time-out.
      if (c->status == JEXCSEPCLIENT_Status_NoComms) {
        JexCsEpClientRestart(c, false);
      } else {
        EP_LOG(DEBUG, "EpClient %s sending heartbeat.", Id_(c));
        if (JexCsEmcpClientSendHeartbeat(&c->emcp, nullptr))
          c->heartbeatPending = true;
        else
          EP_LOG(INFO, "EpClient %s heartbeat send failed.", Id_(c));
      }
    }
  }
  // Tested again because JexCsEpClientRestart lets go of the mutex, and Stop may have run
  // meanwhile.
  if (c->state != JEXCSEPCLIENT_State_Stopped) JexTimerStart(&c->heartbeatTimer, JEXCSEPCLIENT_TICK);
  Leave_(c);
}

// ---------------------------------------------------------------------------
// Acknowledgements

void JexCsEpClientReceivedConnCheckAck(JexCsEmcpClient*, void* data, void*, bool acknowledged,
                                       const JexString* zmId, const JexString* localAddress) {
  // Second step of a join. joinPending stays set from the ConnCheck through the Join and is
  // cleared by JoinAck, so the timer does not start another ConnCheck between the two.
  JexCsEpClient* c = Of_(data);
  Enter_(c);
  if (c->state != JEXCSEPCLIENT_State_Joining) {
    c->joinPending = false;
    EP_LOG(ERROR, "EpClient %s: unexpected ConnCheckAck.", Id_(c));
  } else if (acknowledged) {
    EP_LOG(INFO, "EpClient %s: ConnCheckAck received from %s (localAddress:%s).", Id_(c),
           Text_(zmId), Text_(localAddress));
    // A local address configured at construction wins over the one reported with the
    // acknowledgement.
    const JexString* local = c->hasLocalAddress ? &c->localAddress : localAddress;
    // A session id from an earlier join goes along, which lets the manager resume that session; it
    // can refuse it with code 2.
    if (!JexCsEmcpClientSendJoin(&c->emcp, nullptr, local, Opt_(&c->sessionId, c->hasSessionId),
                                 Opt_(&c->endpointName, c->hasEndpointName),
                                 Opt_(&c->locationTag, c->hasLocationTag),
                                 Opt_(&c->externalAddress, c->hasExternalAddress),
                                 c->heartbeatTimeout)) {
      EP_LOG(ERROR, "EpClient %s: Could not send Join in ConnCheckAck.", Id_(c));
      c->joinPending = false;
    }
  } else {
    // Resets a reason left by an earlier JoinAck: the manager no longer answers at all, and
    // NoComms is what allows the timer to give up and reconnect.
    c->pendingStatus = JEXCSEPCLIENT_Status_NoComms;
    c->joinPending = false;
    EP_LOG(INFO, "EpClient %s: ConnCheckAck timeout.", Id_(c));
  }
  Leave_(c);
}

void JexCsEpClientReceivedJoinAck(JexCsEmcpClient*, void* data, void*, bool acknowledged,
                                  int32_t rejectCode, const JexString* sysVersion,
                                  const JexString* sessionId, const JexString* participantId) {
  JexCsEpClient* c = Of_(data);
  EP_LOG(INFO, "EpClient %s JoinAck %s (rejectCode=%d, sysVersion=%s, sessionId=%s, participantId=%s)",
         Id_(c), acknowledged ? "received" : "timeout", rejectCode,
         acknowledged ? Text_(sysVersion) : "NONE", acknowledged ? Text_(sessionId) : "NONE",
         acknowledged ? Text_(participantId) : "NONE");
  Enter_(c);
  // Cleared before the state is tested, as the request is over whatever its result.
  c->joinPending = false;
  if (c->state != JEXCSEPCLIENT_State_Joining) {
    EP_LOG(ERROR, "EpClient %s unexpected JoinAck.", Id_(c));
    Leave_(c);
    return;
  }
  // The state stays Joining; the timer reports the status after its delay and sends the next
  // ConnCheck.
  if (!acknowledged) {
    c->pendingStatus = JEXCSEPCLIENT_Status_NoComms;
    Leave_(c);
    return;
  }
  // Kept for rejections too, so the manager's version is known after a refusal for a bad version.
  AssignOpt_(&c->serverSysVersion, &c->hasServerSysVersion, sysVersion);
  switch (rejectCode) {
    case 0:
    case 4:
      if (rejectCode == 0)
        EP_LOG(INFO, "EpClient %s joined to session %s, waiting for StartUpdates command.", Id_(c),
               Text_(sessionId));
      else
        EP_LOG(INFO,
               "EpClient %s joined to session %s but not yet authorized, waiting for StartUpdates "
               "command.",
               Id_(c), Text_(sessionId));
      // Stored before JoinComplete, whose status callback may already ask for the participant id.
      // A null text clears the mark and so forgets the earlier value.
      AssignOpt_(&c->sessionId, &c->hasSessionId, sessionId);
      AssignOpt_(&c->participantId, &c->hasParticipantId, participantId);
      JexCsEpClientJoinComplete(c, rejectCode == 0);
      break;
    case 1:
      EP_LOG(ERROR, "EpClient %s join rejected due to bad version.", Id_(c));
      // Codes 1, 2 and unknown ones end in Idle, since repeating the same Join would not change
      // the answer. Codes 3 and 5 stay in Joining and are retried.
      SetIdle_(c, JEXCSEPCLIENT_Status_BadVersion);
      break;
    case 2:
      EP_LOG(WARNING, "EpClient %s join rejected due to bad session ID, app must clear and restart.",
             Id_(c));
      SetIdle_(c, JEXCSEPCLIENT_Status_BadSessionId);
      break;
    case 3:
      EP_LOG(WARNING, "EpClient %s join rejected due to contact lost condition, retrying.", Id_(c));
      // Only the pending status is set. The timer shows it once the delay since joinStart has
      // passed, and from then on it also spaces out the retries.
      c->pendingStatus = JEXCSEPCLIENT_Status_ContactLost;
      break;
    case 5:
      EP_LOG(ERROR, "EpClient %s join rejected due to ZelkaManager error.", Id_(c));
      c->pendingStatus = JEXCSEPCLIENT_Status_ZmSysErr;
      break;
    default:
      EP_LOG(ERROR, "EpClient %s join rejected due to unknown error.", Id_(c));
      SetIdle_(c, JEXCSEPCLIENT_Status_BadComms);
      break;
  }
  Leave_(c);
}

void JexCsEpClientReceivedHeartbeatAck(JexCsEmcpClient*, void* data, void*, bool acknowledged,
                                       int32_t heartbeatStatus) {
  JexCsEpClient* c = Of_(data);
  Enter_(c);
  c->heartbeatPending = false;
  // A time-out leaves lastHeartbeatAck alone, so silence keeps adding up until the timer reports
  // NoComms. With the pending mark cleared, the next tick may send again.
  if (!acknowledged || !InUpdates_(c->state)) {
    EP_LOG(ERROR, "EpClient %s %s HeartbeatAck, ignoring", Id_(c),
           acknowledged ? "unexpected" : "timeout");
    Leave_(c);
    return;
  }
  // Any answer from the manager counts as a sign of life, whatever status it carries.
  c->lastHeartbeatAck = Now_();
  switch (heartbeatStatus) {
    case 0:
      EP_LOG(INFO, "EpClient %s HeartbeatAck received.", Id_(c));
      // The authorization that was missing at the join has come. Reporting OK ends a LongAuthWait;
      // StartUpdates is still needed to reach Running.
      if (c->state == JEXCSEPCLIENT_State_WaitStartUpdating && !c->authorized) {
        c->authorized = true;
        JexCsEpClientChangeStatus(c, JEXCSEPCLIENT_Status_OK);
      }
      break;
    case 1:
      EP_LOG(INFO, "EpClient %s HeartbeatAck received, still not authorized.", Id_(c));
      // Running implies that StartUpdates came, and authorized that the manager had agreed before,
      // so this answer contradicts it and ends the session. Otherwise the wait goes on and is
      // reported once it has lasted JEXCSEPCLIENT_AUTH_WAIT since the join.
      if (c->state == JEXCSEPCLIENT_State_Running || c->authorized) {
        EP_LOG(ERROR, "EpClient %s HeartbeatAck indicates not authorized after we were authorized.",
               Id_(c));
        SetIdle_(c, JEXCSEPCLIENT_Status_BadComms);
      } else if (Now_() - c->authWaitStart >= JEXCSEPCLIENT_AUTH_WAIT) {
        JexCsEpClientChangeStatus(c, JEXCSEPCLIENT_Status_LongAuthWait);
      }
      break;
    case 2:
      EP_LOG(INFO, "EpClient %s HeartbeatAck received, rejoin requested.", Id_(c));
      // Joins again over the same contact, with the stored session id and without a disconnect.
      JexCsEpClientJoinStart(c, true);
      break;
    default:
      EP_LOG(ERROR, "EpClient %s HeartbeatAck received, unknown status.", Id_(c));
      SetIdle_(c, JEXCSEPCLIENT_Status_BadComms);
      break;
  }
  Leave_(c);
}

void JexCsEpClientReceivedExitAck(JexCsEmcpClient*, void* data, void*, bool acknowledged) {
  JexCsEpClient* c = Of_(data);
  Enter_(c);
  if (c->state == JEXCSEPCLIENT_State_WaitExitAck) {
    EP_LOG(INFO, "EpClient %s ExitAck %s, going to idle.", Id_(c),
           acknowledged ? "received" : "timeout");
    // A time-out also ends in Idle, with a status that tells the owner the manager did not
    // confirm.
    SetIdle_(c, acknowledged ? JEXCSEPCLIENT_Status_ExitAcked : JEXCSEPCLIENT_Status_ExitFailed);
  } else {
    EP_LOG(ERROR, "EpClient %s unexpected ExitAck, ignoring", Id_(c));
  }
  Leave_(c);
}

void JexCsEpClientReceivedEndpointChangedAck(JexCsEmcpClient*, void* data, void* requestData,
                                             bool acknowledged, int32_t) {
  JexCsEpClient* c = Of_(data);
  EP_LOG(INFO, "EpClient %s EndpointChangedAck %s.", Id_(c), acknowledged ? "received" : "timeout");
  // Passed on in any state and without the mutex. The owner learns only whether an acknowledgement
  // came; the result code is dropped here.
  c->callbacks.endpointChangedAck(c, c->owner, requestData, acknowledged);
}

void JexCsEpClientReceivedAppEventAck(JexCsEmcpClient*, void* data, void* requestData,
                                      bool acknowledged, int32_t resultCode) {
  JexCsEpClient* c = Of_(data);
  EP_LOG(INFO, "EpClient %s AppEventAck %s.", Id_(c),
         !acknowledged ? "timeout" : resultCode == 0 ? "received" : "rejected");
  // The last argument is true only for an acknowledgement with result 0, so the owner can tell a
  // rejection (true, false) from a time-out (false, false).
  c->callbacks.appEventAck(c, c->owner, requestData, acknowledged, acknowledged && resultCode == 0);
}

void JexCsEpClientReceivedConnect(JexCsEmcpClient* emcp, void* data, const JexString* endpointId,
                                  const JexString* zmId, const JexString* localAddress,
                                  bool accepted) {
  JexCsEpClient* c = Of_(data);
  Enter_(c);
  // An accepted Connect starts a join only in WaitConnect. In other states the new contact is not
  // wanted and is dropped again.
  if (c->state == JEXCSEPCLIENT_State_WaitConnect && accepted) {
    EP_LOG(INFO, "EpClient %s: Connect received from %s on %s, sending join.", Id_(c), Text_(zmId),
           Text_(localAddress));
    JexCsEpClientJoinStart(c, true);
  } else if (accepted) {
    EP_LOG(INFO, "EpClient %s: Connect received during disconnect, dropping.", Id_(c));
    JexCsEmcpClientDisconnectZm(emcp);
    // The dropped contact's requests get no answer: the timer must not
    // wait for them.
    c->heartbeatPending = false;
    c->joinPending = false;
  } else {
    if (c->state == JEXCSEPCLIENT_State_WaitConnect)
      EP_LOG(ERROR,
             "EpClient %s: Connect received but ZM expected a different endpoint (endpointId:%s, "
             "zmId:%s, localAddress:%s).",
             Id_(c), Text_(endpointId), Text_(zmId), Text_(localAddress));
    else
      EP_LOG(ERROR,
             "EpClient %s: Connect received, connection went bad (endpointId:%s, zmId:%s, "
             "localAddress:%s).",
             Id_(c), Text_(endpointId), Text_(zmId), Text_(localAddress));
    // Keeps the id the manager asked for. It is stored before SetIdle_, whose callback runs at
    // once, so the owner finds it in place when it hears BadConnect. If there is no id or the copy
    // fails, the status is InternalError instead.
    bool stored = endpointId != nullptr && JexStringAssign(&c->expectedEndpointId, endpointId) != nullptr;
    if (!stored)
      EP_LOG(ERROR, "EpClient %s: StringAssign of expectedEndpoint failed in Connect received.",
             Id_(c));
    SetIdle_(c, stored ? JEXCSEPCLIENT_Status_BadConnect : JEXCSEPCLIENT_Status_InternalError);
  }
  Leave_(c);
}

// ---------------------------------------------------------------------------
// Commands

void JexCsEpClientReceivedStartUpdates(JexCsEmcpClient* emcp, void* data,
                                       const JexCsEmcpCommandHandle* handle) {
  JexCsEpClient* c = Of_(data);
  EP_LOG(INFO, "EpClient %s StartUpdates received.", Id_(c));
  Enter_(c);
  // The answer goes first and the state changes only if it was sent; otherwise the client stays in
  // WaitStartUpdating and a repeated command can still succeed.
  if (c->state == JEXCSEPCLIENT_State_WaitStartUpdating) {
    if (JexCsEmcpClientStartUpdatesResponse(emcp, handle, 0)) {
      c->state = JEXCSEPCLIENT_State_Running;
      // Released before the callback, so the owner can call back in, or wait for another thread
      // that does, and already finds Running.
      Leave_(c);
      c->callbacks.startUpdates(c, c->owner);
      return;
    }
    EP_LOG(ERROR, "EpClient %s StartUpdates response send failed.", Id_(c));
  } else {
    bool running = c->state == JEXCSEPCLIENT_State_Running;
    // A repeat in Running is answered with 0 but not passed to the owner a second time; in other
    // states it is refused with 1.
    JexCsEmcpClientStartUpdatesResponse(emcp, handle, running ? 0 : 1);
    EP_LOG(WARNING, "EpClient %s received unexpected StartUpdates command, %s.", Id_(c),
           running ? "ignoring" : "rejected");
  }
  Leave_(c);
}

void JexCsEpClientReceivedJoinConf(JexCsEmcpClient*, void* data,
                                   const JexCsEmcpCommandHandle* handle,
                                   const JexString* conferenceId, const JexString* displayName,
                                   bool resume, const JexString* routerId,
                                   const JexString* routerAddress, const JexString* routerInfo,
                                   const JexString* appInfo) {
  JexCsEpClient* c = Of_(data);
  // routerInfo and appInfo are logged only as present or absent, not by content.
  EP_LOG(INFO,
         "EpClient %s JoinConf received (conferenceId:%s, displayName=%s, resume=%s, routerId=%s, "
         "routerAddr=%s, routerInfo=%s, appInfo=%s).",
         Id_(c), Text_(conferenceId), Text_(displayName), resume ? "Yes" : "No", Text_(routerId),
         Text_(routerAddress), routerInfo != nullptr ? "yes" : "NULL",
         appInfo != nullptr ? "yes" : "No");
  // The texts are valid during the call only. The owner copies what it needs, and the handle too
  // if it answers after returning.
  if (AcceptedForOwner_(c, handle, "JoinConf", false, &JexCsEmcpClientJoinConfResponse))
    c->callbacks.joinConf(c, c->owner, handle, conferenceId, displayName, resume, routerId,
                          routerAddress, routerInfo, appInfo);
}

void JexCsEpClientReceivedStartRing(JexCsEmcpClient*, void* data,
                                    const JexCsEmcpCommandHandle* handle, const JexString* source,
                                    uint32_t duration, const JexString* ringInfo) {
  JexCsEpClient* c = Of_(data);
  EP_LOG(INFO, "EpClient %s StartRing received (source:%s, duration=%u, ringInfo=%s).", Id_(c),
         Text_(source), duration, ringInfo != nullptr ? "yes" : "No");
  if (AcceptedForOwner_(c, handle, "StartRing", false, &JexCsEmcpClientStartRingResponse))
    c->callbacks.startRing(c, c->owner, handle, source, duration, ringInfo);
}

void JexCsEpClientReceivedStartAlert(JexCsEmcpClient*, void* data,
                                     const JexCsEmcpCommandHandle* handle, const JexString* target,
                                     const JexString* alertInfo) {
  JexCsEpClient* c = Of_(data);
  EP_LOG(INFO, "EpClient %s StartAlert received (target:%s, alertInfo=%s).", Id_(c), Text_(target),
         alertInfo != nullptr ? "yes" : "No");
  if (AcceptedForOwner_(c, handle, "StartAlert", false, &JexCsEmcpClientStartAlertResponse))
    c->callbacks.startAlert(c, c->owner, handle, target, alertInfo);
}

void JexCsEpClientReceivedAppMsg(JexCsEmcpClient*, void* data, const JexCsEmcpCommandHandle* handle,
                                 const JexDataBuffer* message) {
  JexCsEpClient* c = Of_(data);
  EP_LOG(INFO, "EpClient %s AppMsg received.", Id_(c));
  // The one command of this form that is also taken in WaitStartUpdating.
  if (AcceptedForOwner_(c, handle, "AppMsg", true, &RefuseAppMsg_))
    c->callbacks.appMsg(c, c->owner, handle, message);
}

void JexCsEpClientReceivedLeaveConf(JexCsEmcpClient*, void* data,
                                    const JexCsEmcpCommandHandle* handle) {
  JexCsEpClient* c = Of_(data);
  AnswerThenTell_(c, handle, "LeaveConf", &JexCsEmcpClientLeaveConfResponse,
                  [&] { c->callbacks.leaveConf(c, c->owner); });
}

void JexCsEpClientReceivedStopRing(JexCsEmcpClient*, void* data,
                                   const JexCsEmcpCommandHandle* handle) {
  JexCsEpClient* c = Of_(data);
  AnswerThenTell_(c, handle, "StopRing", &JexCsEmcpClientStopRingResponse,
                  [&] { c->callbacks.stopRing(c, c->owner); });
}

void JexCsEpClientReceivedStopAlert(JexCsEmcpClient*, void* data,
                                    const JexCsEmcpCommandHandle* handle, uint32_t reasonCode) {
  JexCsEpClient* c = Of_(data);
  AnswerThenTell_(c, handle, "StopAlert", &JexCsEmcpClientStopAlertResponse,
                  [&] { c->callbacks.stopAlert(c, c->owner, reasonCode); });
}

void JexCsEpClientReceivedEndpointStatus(JexCsEmcpClient* emcp, void* data,
                                         const JexCsEmcpCommandHandle* handle) {
  JexCsEpClient* c = Of_(data);
  EP_LOG(INFO, "EpClient %s EndpointStatus received.", Id_(c));
  Enter_(c);
  // Unlike other commands in a wrong state, this one gets no refusal, because its response carries
  // a status and no result code.
  if (!InUpdates_(c->state)) {
    EP_LOG(WARNING, "EpClient %s received unexpected EndpointStatus command, ignoring.", Id_(c));
    Leave_(c);
    return;
  }
  // The owner fills these through the callback. They start as empty strings, false and 0, so
  // whatever it leaves untouched is sent like that.
  JexString conferenceId, routerId;
  if (JexStringConstructDefault(&conferenceId, Allocator_()) == nullptr) {
    EP_LOG(WARNING,
           "EpClient %s StringConstructDefault error creating EndpointStatus conference response, "
           "ignoring.",
           Id_(c));
    Leave_(c);
    return;
  }
  if (JexStringConstructDefault(&routerId, Allocator_()) == nullptr) {
    EP_LOG(WARNING,
           "EpClient %s StringConstructDefault error creating EndpointStatus routerId response, "
           "ignoring.",
           Id_(c));
    JexStringDestruct(&conferenceId);
    Leave_(c);
    return;
  }
  bool ringing = false, alerting = false;
  uint32_t lastRing = 0, lastAlert = 0;
  Leave_(c);
  // Called without the mutex, on the delivering thread. The answers must be written before the
  // callback returns, as the arguments point to local variables.
  c->callbacks.endpointStatus(c, c->owner, &conferenceId, &routerId, &ringing, &lastRing,
                              &alerting, &lastAlert);
  Enter_(c);
  // The session may have ended while the owner was being asked; then nothing is sent.
  if (InUpdates_(c->state)) {
    if (!JexCsEmcpClientEndpointStatusResponse(emcp, handle, &conferenceId, &routerId, ringing,
                                               lastRing, alerting, lastAlert))
      EP_LOG(WARNING, "EpClient %s EndpointStatus response send failed.", Id_(c));
  } else {
    EP_LOG(WARNING, "EpClient %s stopped during EndpointStatus command, ignoring.", Id_(c));
  }
  Leave_(c);
  // Freed on both paths, after the response has been built from them.
  JexStringDestruct(&routerId);
  JexStringDestruct(&conferenceId);
}

void JexCsEpClientReceivedReset(JexCsEmcpClient* emcp, void* data,
                                const JexCsEmcpCommandHandle* handle, uint32_t resetType) {
  JexCsEpClient* c = Of_(data);
  EP_LOG(INFO, "EpClient %s Reset received (resetOption:%d).", Id_(c), (int)resetType);
  Enter_(c);
  if (InUpdates_(c->state)) {
    // Answered before going to Idle. A failed send is only logged; the reset still takes effect.
    if (!JexCsEmcpClientResetResponse(emcp, handle, 0))
      EP_LOG(WARNING, "EpClient %s Reset response send failed.", Id_(c));
    static const JexCsEpClientStatus kStatus[] = {
        JEXCSEPCLIENT_Status_RebootRequested, JEXCSEPCLIENT_Status_ShutdownRequested,
        JEXCSEPCLIENT_Status_RestartRequested, JEXCSEPCLIENT_Status_ClearRequested};
    JexCsEpClientStatus status = JEXCSEPCLIENT_Status_BadComms;
    // 0 is reboot, 1 shutdown, 2 restart, 3 clear. The client performs none of these; the status
    // asks the owner to. Any other value, such as 4, ends the session with BadComms although the
    // command was answered with 0.
    if (resetType < 4)
      status = kStatus[resetType];
    else
      EP_LOG(WARNING, "EpClient %s received unknown reset option, dropping communications.", Id_(c));
    SetIdle_(c, status);
  } else {
    JexCsEmcpClientResetResponse(emcp, handle, 1);
    EP_LOG(WARNING, "EpClient %s received unexpected Reset command, rejected.", Id_(c));
  }
  Leave_(c);
}
