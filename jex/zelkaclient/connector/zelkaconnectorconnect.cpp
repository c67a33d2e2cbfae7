// The connector's connect road: the six connect operations and their
// worker, the tokens they build, the relays of the user and the room that
// carry a connect to Connected, and the disconnect engine that unwinds it.
#include <string.h>

#include <initializer_list>
#include <new>
#include <utility>

#include "jex/os/jexproperties.h"
#include "jex/os/jexrandom.h"
#include "jex/os/jextime.h"
#include "jex/utils/jexbase64.h"
#include "jex/zelkaclient/core/zelkaapi_impl.h"
#include "jex/zelkaclient/connector/zelkaconnector.h"
#include "jex/zelkaclient/connector/zelkaroomconnector.h"
#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/endpoint/zelkaendpointlisteners.h"
#include "jex/zelkaclient/core/zelkaexecutor.h"
#include "jex/zelkaclient/room/zelkaroom.h"
#include "jex/zelkaclient/user/zelkauser.h"
#include "zelkaapi_room.h"

namespace {

const JexTime kDisconnectTimeout = 10LL * 1000 * 1000 * 1000;

ZelkaEndpoint* EndpointOf(ZelkaConnector* c) {
  return static_cast<ZelkaEndpoint*>(c->endpoint.object);
}

bool IsEmpty(const char* text) { return text == nullptr || text[0] == '\0'; }

// Whether text begins with prefix (lower case) in any letter case.
bool StartsWithNoCase(const char* text, const char* prefix) {
  if (text == nullptr) return false;
  for (; *prefix != '\0'; ++text, ++prefix) {
    char ch = *text;
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    if (ch != *prefix) return false;
  }
  return true;
}

bool StartsWithHttp(const char* host) { return StartsWithNoCase(host, "http://"); }

// A connector held strongly for the length of a relay. The application may
// destruct its connector from inside the callback the relay calls; the
// destruction then ends the room and the user whose event runs the relay,
// so a last reference is handed to a clean-up thread, never released on
// that event's stack.
struct Held {
  JexSharedVoidPtr handle;
  ZelkaConnector* get() const { return static_cast<ZelkaConnector*>(handle.object); }
  ~Held() {
    if (handle.refCount != nullptr) ZelkaExecutorReleaseAway(&handle);
  }
};

bool HoldFromUser(Held* held, const JexSharedVoidPtr* user) {
  return ZelkaConnectorConstructFromHandleFromUser(&held->handle, user);
}

bool HoldFromRoom(Held* held, const JexSharedVoidPtr* room) {
  return ZelkaConnectorConstructFromHandleFromRoom(&held->handle, room);
}

// ---------------------------------------------------------------------------
// Reason tables.

int32_t LoginFailReason(int32_t result, uint32_t* unwind) {
  *unwind = ZELKA_CONNECTORDISCONNECTREASON_MiscError;
  switch (result) {
    case 1:
    case 6:
    case 7:
    case 8:
      return ZELKA_CONNECTORFAILREASON_ConnectionFailed;
    case 2:
    case 3:
    case 4:
    case 5:
      // ConnectionLost .. Terminated share their numbers in both tables.
      *unwind = static_cast<uint32_t>(result - 1);
      return result - 1;
    case 13:
      return ZELKA_CONNECTORFAILREASON_ResourceFull;
    default:
      return ZELKA_CONNECTORFAILREASON_MiscError;
  }
}

struct FailRow {
  int32_t reason;
  const char* text;
};

FailRow RoomCreateFailReason(int32_t result) {
  switch (result) {
    case 1:
      return {ZELKA_CONNECTORFAILREASON_NoResponseFromResource, "No response from resource"};
    case 3:
      return {ZELKA_CONNECTORFAILREASON_InvalidResourceId, "Invalid resource Id"};
    case 4:
      return {ZELKA_CONNECTORFAILREASON_MiscLocalError, "Misc local error"};
    case 5:
      return {ZELKA_CONNECTORFAILREASON_MiscRemoteError, "Misc remote error"};
    default:
      return {ZELKA_CONNECTORFAILREASON_MiscError, "Misc error"};
  }
}

FailRow EnterFailReason(int32_t result) {
  switch (result) {
    case 2:
      return {ZELKA_CONNECTORFAILREASON_NoResponseFromResource, "No response from resource"};
    case 3:
    case 4:
      return {ZELKA_CONNECTORFAILREASON_InvalidResourceId, "Invalid resource Id"};
    case 5:
      return {ZELKA_CONNECTORFAILREASON_ResourceFull, "Resource full"};
    case 7:
      return {ZELKA_CONNECTORFAILREASON_NotMember, "Not member"};
    case 8:
      return {ZELKA_CONNECTORFAILREASON_Banned, "Banned"};
    case 9:
      return {ZELKA_CONNECTORFAILREASON_MiscLocalError, "Misc local error"};
    case 10:
      return {ZELKA_CONNECTORFAILREASON_MiscRemoteError, "Misc remote error"};
    default:
      return {ZELKA_CONNECTORFAILREASON_MiscError, "Misc error"};
  }
}

uint32_t MediaDisabledReason(int32_t reason) {
  switch (reason) {
    case 0: return ZELKA_CONNECTORDISCONNECTREASON_Disconnected;
    case 1: case 2: case 4: return ZELKA_CONNECTORDISCONNECTREASON_ConnectionLost;
    case 3: return ZELKA_CONNECTORDISCONNECTREASON_Booted;
    case 5: case 6: return ZELKA_CONNECTORDISCONNECTREASON_Terminated;
    case 7: return ZELKA_CONNECTORDISCONNECTREASON_MiscLocalError;
    case 8: return ZELKA_CONNECTORDISCONNECTREASON_MiscRemoteError;
    default: return ZELKA_CONNECTORDISCONNECTREASON_MiscError;
  }
}

uint32_t ExitReason(int32_t reason) {
  switch (reason) {
    case 0: return ZELKA_CONNECTORDISCONNECTREASON_Disconnected;
    case 1: case 2: case 3: return ZELKA_CONNECTORDISCONNECTREASON_ConnectionLost;
    case 4: return ZELKA_CONNECTORDISCONNECTREASON_NoResponse;
    case 6: case 7: return ZELKA_CONNECTORDISCONNECTREASON_Terminated;
    case 8: return ZELKA_CONNECTORDISCONNECTREASON_MiscLocalError;
    case 9: return ZELKA_CONNECTORDISCONNECTREASON_MiscRemoteError;
    default: return ZELKA_CONNECTORDISCONNECTREASON_MiscError;
  }
}

uint32_t LogoutReason(int32_t reason) {
  if (reason >= 0 && reason <= 4) return static_cast<uint32_t>(reason);
  return ZELKA_CONNECTORDISCONNECTREASON_MiscError;
}

// The failure that answers a connect whose unwind began before its
// onSuccess: the reason the unwind was started for, in the failure table.
int32_t UnwindFailReason(uint32_t reason) {
  switch (reason) {
    case ZELKA_CONNECTORDISCONNECTREASON_ConnectionLost:
    case ZELKA_CONNECTORDISCONNECTREASON_ConnectionTimeout:
    case ZELKA_CONNECTORDISCONNECTREASON_NoResponse:
    case ZELKA_CONNECTORDISCONNECTREASON_Terminated:
      // ConnectionLost .. Terminated share their numbers in both tables.
      return static_cast<int32_t>(reason);
    case ZELKA_CONNECTORDISCONNECTREASON_MiscLocalError:
      return ZELKA_CONNECTORFAILREASON_MiscLocalError;
    case ZELKA_CONNECTORDISCONNECTREASON_Disconnected:
    case ZELKA_CONNECTORDISCONNECTREASON_Booted:
    case ZELKA_CONNECTORDISCONNECTREASON_MiscRemoteError:
      return ZELKA_CONNECTORFAILREASON_MiscRemoteError;
    default:
      return ZELKA_CONNECTORFAILREASON_MiscError;
  }
}

// Under the lock: the unwind in progress reports `reason` unless an earlier
// report gave it one. The application's own disconnect keeps Disconnected
// whatever the layers it unwinds report afterwards: a logout whose answer
// the server sends late, or never, is no lost conference.
void KeepDisconnectReasonLocked(ZelkaConnector* c, uint32_t reason) {
  if (c->pendingDisconnectReasonKept) return;
  c->pendingDisconnectReason = reason;
  c->pendingDisconnectReasonKept = 1;
}

// Under the lock: the kept reason, no longer kept.
uint32_t TakeDisconnectReasonLocked(ZelkaConnector* c) {
  const uint32_t reason = c->pendingDisconnectReason;
  c->pendingDisconnectReason = 0;
  c->pendingDisconnectReasonKept = 0;
  return reason;
}

// Whether the transient state is one the disconnect engine unwinds from.
bool Unwindable(int32_t transient) {
  return transient == ZELKA_CONNECTORSTATE_Connected ||
         transient == ZELKA_CONNECTORSTATE_EnablingMedia ||
         transient == ZELKA_CONNECTORSTATE_ConnectingToResource ||
         transient == ZELKA_CONNECTORSTATE_FindingResource ||
         transient == ZELKA_CONNECTORSTATE_EstablishingConnection;
}

// Whether the stable state is one of a connect not yet answered by onSuccess.
bool ConnectInFlight(int32_t state) {
  return state >= ZELKA_CONNECTORSTATE_EstablishingConnection &&
         state < ZELKA_CONNECTORSTATE_Connected;
}

// ---------------------------------------------------------------------------
// Signing in again (the road's states are in zelkaconnector.h).

const int32_t kAgainReason = ZELKA_ROOMMEDIAFAILREASON_SignalingConnectionLost;
// How long one attempt may take to reach Connected before it is cut (a
// service that never answers would otherwise hold it for good).
const int64_t kAgainAttemptBound = 15 * 1000000000LL;
// The pauses between the tries of an attempt: the first try at once, the
// second after about 150 ms, each further one half as long again as the
// last, up to 300 ms in the first two attempts and twice as long in each
// later one (the application's back-off sets how long the road lasts, not
// how long a server that is back waits for it; a server that is away
// refuses a try at once). A server restarted within the first two
// attempts' windows (15 s with a back-off of 5 s) is tried again at most
// 375 ms after its return: signing in, entering the room and a new media
// route take about 300 ms more, and media is meant to be back within a
// second. Each pause is drawn within a quarter of its length either way,
// so that the clients of a restarted server do not all come back at the
// same instant.
const uint32_t kAgainFirstPauseMs = 150;
const uint32_t kAgainPauseCapMs = 300;
const uint32_t kAgainShortAttempts = 2;

// The longest pause between two tries of the attempt.
uint32_t AgainPauseCapMs(uint32_t attempt) {
  uint64_t cap = kAgainPauseCapMs;
  for (uint32_t k = kAgainShortAttempts; k < attempt && cap < 3600000; ++k) cap *= 2;
  return (uint32_t)cap;
}

// The pause after a failed try: `pause` grown and bounded, in ms.
uint32_t NextAgainPauseMs(uint32_t pause, uint32_t attempt) {
  const uint64_t grown = pause == 0 ? kAgainFirstPauseMs : (uint64_t)pause * 3 / 2;
  const uint32_t cap = AgainPauseCapMs(attempt);
  return grown < cap ? (uint32_t)grown : cap;
}

// The pause drawn within a quarter of its length either way, in ns (1 ns
// for none: a timer of 0 is refused).
int64_t JitteredNs(uint32_t pauseMs) {
  if (pauseMs == 0) return 1;
  uint16_t r = 0x8000;
  (void)JexRandomGetBytes(&r, sizeof r);
  const int64_t ns = (int64_t)pauseMs * 1000000LL;
  return ns - ns / 4 + (int64_t)((__int128)(ns / 2) * r / 65536);
}

// Under the lock: the kept token wiped and emptied.
void WipeAgainToken(ZelkaConnector* c) {
  ZelkaStringWipe(&c->againToken);
  JexStringClear(&c->againToken);
}

// Under the lock: the road ends. Signed in again, the texts stay for a
// later loss; otherwise the token is wiped.
void EndAgainLocked(ZelkaConnector* c, bool signedIn = false) {
  c->againState = ZELKA_CONNECTORAGAIN_None;
  c->againAttempt = c->againWait = 0;
  if (!signedIn) WipeAgainToken(c);
}

// Under the lock: the texts of a tenant-token connect, kept for signing in
// again (none for a connect without a token).
void KeepAgainTexts(ZelkaConnector* c, const char* host, const char* token,
                    const char* displayName, const char* resourceId) {
  WipeAgainToken(c);
  const bool kept = !IsEmpty(token) && JexStringAssignCStr(&c->againHost, host) != nullptr &&
                    JexStringAssignCStr(&c->againToken, token) != nullptr &&
                    JexStringAssignCStr(&c->againName, displayName != nullptr ? displayName : "") != nullptr &&
                    JexStringAssignCStr(&c->againResource, resourceId != nullptr ? resourceId : "") != nullptr;
  if (!kept) WipeAgainToken(c);
}

// The server logged the user out: true when the road starts (connected,
// automatic reconnection on with an attempt allowed, a token kept), with
// the first wait in *wait.
bool BeginAgain(ZelkaConnector* c, uint32_t* wait) {
  ZelkaEndpoint* e = EndpointOf(c);
  const bool allowed = ZelkaEndpointGetAutoReconnect(e) && ZelkaEndpointGetAutoReconnectMaxAttempts(e) > 0;
  const uint32_t backOff = ZelkaEndpointGetAutoReconnectAttemptBackOff(e);
  JexCriticalSectionEnter(&c->lock);
  // A disconnect of the application's that has begun (its reason kept)
  // is never undone by signing in again.
  const bool begins = allowed && c->againState == ZELKA_CONNECTORAGAIN_None && !c->roomConnect &&
                      c->state.load() == ZELKA_CONNECTORSTATE_Connected &&
                      !c->pendingDisconnectReasonKept && !JexStringIsEmpty(&c->againToken);
  if (begins) {
    c->againState = ZELKA_CONNECTORAGAIN_Unwinding;
    c->againAttempt = 1;
    c->againWait = backOff < ZELKA_RECONNECT_MAXWAIT ? backOff : ZELKA_RECONNECT_MAXWAIT;
    c->againWindowEnd = JexTimeGetCurrentMonotonicTime() + (int64_t)c->againWait * 1000000000LL;
    c->againPauseMs = 0;
    *wait = c->againWait;
    JEX_LOG_INFO(ZelkaConnectorGetLogCategory(),
                 "The server logged the user out: signing in again at once and for %u s "
                 "(attempt 1)",
                 c->againWait);
  }
  JexCriticalSectionLeave(&c->lock);
  return begins;
}

// What the end of an unwind does on the road.
struct AgainStep {
  bool arm = false;        // start the disconnect timer for the next attempt
  int64_t delay = 0;
  bool reconnecting = false;  // report the next attempt
  uint32_t attempt = 0, wait = 0;
  bool lost = false;          // report the conference lost
  bool takesEnd = false;      // the road reports (or withholds) the end itself
  bool disconnected = false;  // ...with onDisconnected of `reason`
  uint32_t reason = 0;
};

// Under the lock, where an unwind (or a connect that never started) has
// reached Ready: the road's next step. `disabled`: the connector ended.
AgainStep AgainAtEndLocked(ZelkaConnector* c, bool disabled) {
  AgainStep step;
  const uint8_t state = c->againState;
  if (state == ZELKA_CONNECTORAGAIN_None || state == ZELKA_CONNECTORAGAIN_Waiting) return step;
  step.takesEnd = true;
  if (disabled) {
    EndAgainLocked(c);
    return step;
  }
  if (state == ZELKA_CONNECTORAGAIN_Cancelled) {
    EndAgainLocked(c);
    step.disconnected = true;
    step.reason = ZELKA_CONNECTORDISCONNECTREASON_Disconnected;
    return step;
  }
  ZelkaEndpoint* e = EndpointOf(c);
  if (state == ZELKA_CONNECTORAGAIN_Attempting) {
    // A try failed: the next one comes after a pause that grows while the
    // tries fail. Once the attempt's window has passed, the next attempt's
    // is twice as long; once the attempts run out, the conference is lost.
    const int64_t now = JexTimeGetCurrentMonotonicTime();
    const bool windowOver = now >= c->againWindowEnd;
    if (!ZelkaEndpointGetAutoReconnect(e) ||
        (windowOver && c->againAttempt >= ZelkaEndpointGetAutoReconnectMaxAttempts(e))) {
      JEX_LOG_WARNING(ZelkaConnectorGetLogCategory(),
                      "Signing in again failed %u times: the conference is lost", c->againAttempt);
      EndAgainLocked(c);
      step.lost = true;
      step.disconnected = true;
      step.reason = ZELKA_CONNECTORDISCONNECTREASON_ConnectionLost;
      return step;
    }
    if (windowOver) {
      ++c->againAttempt;
      const uint64_t doubled = c->againWait == 0 ? 1 : 2 * (uint64_t)c->againWait;
      c->againWait = doubled < ZELKA_RECONNECT_MAXWAIT ? (uint32_t)doubled
                                                       : ZELKA_RECONNECT_MAXWAIT;
      c->againWindowEnd = now + (int64_t)c->againWait * 1000000000LL;
      step.reconnecting = true;
      step.attempt = c->againAttempt;
      step.wait = c->againWait;
    }
    c->againPauseMs = NextAgainPauseMs(c->againPauseMs, c->againAttempt);
  }
  c->againState = ZELKA_CONNECTORAGAIN_Waiting;
  step.arm = true;
  step.delay = JitteredNs(c->againPauseMs);
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "Signing in again in %lld ms (attempt %u)",
               (long long)(step.delay / 1000000), c->againAttempt);
  return step;
}

// Without the lock: carries the step out.
void RunAgainStep(ZelkaConnector* c, const AgainStep& step) {
  if (!step.takesEnd) return;
  ZelkaEndpoint* e = EndpointOf(c);
  if (step.reconnecting) ZelkaEndpointRaiseReconnecting_(e, step.attempt, step.wait, kAgainReason);
  if (step.arm && !JexTimerStart(&c->disconnectTimer, step.delay)) {
    JEX_LOG_ERROR(ZelkaConnectorGetLogCategory(),
                  "The next sign-in cannot be timed: the conference is lost");
    JexCriticalSectionEnter(&c->lock);
    const bool ours = c->againState == ZELKA_CONNECTORAGAIN_Waiting;
    if (ours) EndAgainLocked(c);
    JexCriticalSectionLeave(&c->lock);
    if (!ours) return;
    AgainStep lost;
    lost.takesEnd = lost.lost = lost.disconnected = true;
    lost.reason = ZELKA_CONNECTORDISCONNECTREASON_ConnectionLost;
    RunAgainStep(c, lost);
    return;
  }
  if (step.lost) ZelkaEndpointRaiseConferenceLost_(e, kAgainReason);
  if (!step.disconnected) return;
  JexCriticalSectionEnter(&c->lock);
  ZelkaConnectorOnDisconnected onDisconnected = c->onDisconnected;
  JexCriticalSectionLeave(&c->lock);
  JexSharedVoidPtr self;
  if (onDisconnected == nullptr || !ZelkaApiObjectPromote_(&c->head, &self)) return;
  zelkaapi::CallApp(onDisconnected, &self, static_cast<int32_t>(step.reason));
  ZelkaExecutorReleaseHeld(&self);
}

// ---------------------------------------------------------------------------
// A connect started inside onFailure.
//
// When onFailure runs, the failed connect still unwinds (the unwind waits
// for the room's and the user's answers), so the connector is not Ready and
// a connect would be refused. One started there, on the thread that runs
// the callback, is kept with copies of its texts and answered true; once
// the unwind has reached Ready it starts from the endpoint's worker, as if
// the application had called it then. A queued connect that cannot start
// is answered by its onFailure.

// The connector whose onFailure this thread runs (nested calls restore it).
thread_local ZelkaConnector* t_answeringFailure = nullptr;

void CallOnFailure(ZelkaConnector* c, ZelkaConnectorOnFailure onFailure,
                   const JexSharedVoidPtr* self, int32_t reason) {
  ZelkaConnector* const outer = t_answeringFailure;
  t_answeringFailure = c;
  zelkaapi::CallApp(onFailure, self, reason);
  t_answeringFailure = outer;
}

}  // namespace

struct ZelkaConnectorQueuedConnect {
  static const int kTexts = 5;
  const char* caller;
  // Calls the export again with the kept texts.
  bool (*run)(ZelkaConnector*, const ZelkaConnectorQueuedConnect*);
  JexString texts[kTexts];
  bool given[kTexts];  // false for a null pointer
  ZelkaConnectorOnSuccess onSuccess;
  ZelkaConnectorOnFailure onFailure;
  ZelkaConnectorOnDisconnected onDisconnected;
  bool posted;  // its start is on the worker's queue
};

namespace {

// Frees a queued connect no longer on the connector, its texts wiped.
void FreeQueued(ZelkaConnector* c, ZelkaConnectorQueuedConnect* q) {
  for (JexString& text : q->texts) ZelkaStringWipeDestruct(&text);
  q->~ZelkaConnectorQueuedConnect();
  JexAllocatorDeallocate(c->allocator, q, sizeof *q);
}

}  // namespace

void ZelkaConnectorDropQueuedConnect_(ZelkaConnector* c) {
  ZelkaConnectorQueuedConnect* q = c->queuedConnect;
  if (q == nullptr) return;
  c->queuedConnect = nullptr;
  FreeQueued(c, q);
}

namespace {

const char* QueuedText(const ZelkaConnectorQueuedConnect* q, int i) {
  return q->given[i] ? JexStringGetCStr(&q->texts[i]) : nullptr;
}

typedef bool (*QueuedRun)(ZelkaConnector*, const ZelkaConnectorQueuedConnect*);

// Inside this connector's onFailure while the failed connect unwinds: keeps
// the connect for the unwind's end and sets *result (true when kept). False
// elsewhere: the export goes on as usual.
bool QueueInsideOnFailure(ZelkaConnector* c, const char* caller, QueuedRun run,
                          std::initializer_list<const char*> texts,
                          ZelkaConnectorOnSuccess onSuccess, ZelkaConnectorOnFailure onFailure,
                          ZelkaConnectorOnDisconnected onDisconnected, bool* result) {
  if (t_answeringFailure != c) return false;
  JexCriticalSectionEnter(&c->lock);
  const int32_t state = c->state.load();
  if (state == ZELKA_CONNECTORSTATE_Ready && c->transientState == ZELKA_CONNECTORSTATE_Ready &&
      !c->disconnectGuard) {
    JexCriticalSectionLeave(&c->lock);
    return false;  // nothing left to unwind: it starts now
  }
  *result = false;
  if (state == ZELKA_CONNECTORSTATE_Disabling || state == ZELKA_CONNECTORSTATE_Dead ||
      state == ZELKA_CONNECTORSTATE_Idle) {
    JexCriticalSectionLeave(&c->lock);
    JEX_LOG_ERROR(ZelkaConnectorGetLogCategory(),
                  "%s refused inside onFailure: the connector is ending", caller);
    return true;
  }
  if (onSuccess == nullptr || onFailure == nullptr || onDisconnected == nullptr) {
    JexCriticalSectionLeave(&c->lock);
    JEX_LOG_ERROR(ZelkaConnectorGetLogCategory(), "Invalid callbacks provided by the application.");
    return true;
  }
  if (c->queuedConnect != nullptr) {
    JexCriticalSectionLeave(&c->lock);
    JEX_LOG_ERROR(ZelkaConnectorGetLogCategory(),
                  "%s refused inside onFailure: a connect is queued already", caller);
    return true;
  }
  auto* q = static_cast<ZelkaConnectorQueuedConnect*>(
      JexAllocatorAllocate(c->allocator, sizeof(ZelkaConnectorQueuedConnect)));
  bool ok = q != nullptr;
  if (ok) {
    new (q) ZelkaConnectorQueuedConnect();
    q->caller = caller;
    q->run = run;
    q->onSuccess = onSuccess;
    q->onFailure = onFailure;
    q->onDisconnected = onDisconnected;
    int i = 0;
    for (const char* text : texts) {
      JexStringConstructDefault(&q->texts[i], c->allocator);
      q->given[i] = text != nullptr;
      if (text != nullptr && JexStringAssignCStr(&q->texts[i], text) == nullptr) ok = false;
      ++i;
    }
    for (; i < ZelkaConnectorQueuedConnect::kTexts; ++i)
      JexStringConstructDefault(&q->texts[i], c->allocator);
    if (ok)
      c->queuedConnect = q;
    else
      FreeQueued(c, q);
  }
  JexCriticalSectionLeave(&c->lock);
  if (!ok) {
    JEX_LOG_ERROR(ZelkaConnectorGetLogCategory(), "%s refused inside onFailure: out of memory",
                  caller);
    return true;
  }
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(),
               "%s inside onFailure: starts once the failed connect has unwound", caller);
  *result = true;
  return true;
}

// The run of a queued connect: the same connect again with the texts kept
// (as many as it takes) and its callbacks.
template <auto Connect, size_t... I>
bool RunQueued(ZelkaConnector* c, const ZelkaConnectorQueuedConnect* q, std::index_sequence<I...>) {
  return Connect(c, QueuedText(q, (int)I)..., q->onSuccess, q->onFailure, q->onDisconnected);
}
template <auto Connect, size_t N>
bool RunQueued(ZelkaConnector* c, const ZelkaConnectorQueuedConnect* q) {
  return RunQueued<Connect>(c, q, std::make_index_sequence<N>{});
}

// QueueInsideOnFailure for a connect export whose texts come first.
template <auto Connect, typename... Texts>
bool QueueConnectInsideOnFailure(ZelkaConnector* c, const char* caller,
                                 ZelkaConnectorOnSuccess onSuccess,
                                 ZelkaConnectorOnFailure onFailure,
                                 ZelkaConnectorOnDisconnected onDisconnected, bool* result,
                                 Texts... texts) {
  return QueueInsideOnFailure(c, caller, &RunQueued<Connect, sizeof...(Texts)>, {texts...},
                              onSuccess, onFailure, onDisconnected, result);
}

// Posts function to the endpoint's worker with a reference to the
// connector as the job's "pointer" and what fill(job) adds; false when the
// connector is going or the job cannot be posted.
template <typename Fill>
bool PostWithSelf(ZelkaConnector* c, ZelkaExecutorFunction function, Fill fill) {
  JexSharedVoidPtr self;
  if (!ZelkaApiObjectPromote_(&c->head, &self)) return false;
  JexProperties job;
  JexPropertiesConstruct(&job, c->allocator);
  const bool posted = JexPropertiesSetSharedVoidPtr(&job, "pointer", &self, true) && fill(&job) &&
                      ZelkaEndpointExecuteAsync(EndpointOf(c), function, &job);
  JexPropertiesDestruct(&job);
  ZelkaExecutorReleaseHeld(&self);
  return posted;
}

void PostQueuedConnect(ZelkaConnector* c);

// The worker's job: starts the queued connect if the connector is still
// Ready (another connect may have started meanwhile: the queued one is
// then refused and answered by its onFailure).
void ZelkaConnectorRunQueuedConnect_(JexProperties* properties) {
  JexSharedVoidPtr* handle = JexPropertiesGetSharedVoidPtr(properties, "pointer");
  if (handle == nullptr || handle->object == nullptr) return;
  auto* c = static_cast<ZelkaConnector*>(handle->object);
  JexCriticalSectionEnter(&c->lock);
  ZelkaConnectorQueuedConnect* q = c->queuedConnect;
  c->queuedConnect = nullptr;
  JexCriticalSectionLeave(&c->lock);
  if (q == nullptr) return;  // dropped: the connector was disabled
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "Starting the connect queued inside onFailure (%s)",
               q->caller);
  if (!q->run(c, q)) {
    JEX_LOG_ERROR(ZelkaConnectorGetLogCategory(),
                  "The connect queued inside onFailure (%s) did not start", q->caller);
    JexCriticalSectionEnter(&c->lock);
    const int32_t state = c->state.load();
    JexCriticalSectionLeave(&c->lock);
    // Its answer goes to its own callbacks (the refusal may have come
    // before the connect stored them).
    if (state != ZELKA_CONNECTORSTATE_Dead && state != ZELKA_CONNECTORSTATE_Disabling)
      CallOnFailure(c, q->onFailure, handle, ZELKA_CONNECTORFAILREASON_ConnectionFailed);
  }
  FreeQueued(c, q);  // one that its onFailure queued stays on the connector
  PostQueuedConnect(c);
}

// Where an unwind may have ended: once the outermost engine call is done
// and the connector is Ready, the queued connect's start goes to the
// worker.
void PostQueuedConnect(ZelkaConnector* c) {
  JexCriticalSectionEnter(&c->lock);
  ZelkaConnectorQueuedConnect* q = c->queuedConnect;
  const bool due = q != nullptr && !q->posted && c->unwindDepth == 0 &&
                   c->state.load() == ZELKA_CONNECTORSTATE_Ready &&
                   c->transientState == ZELKA_CONNECTORSTATE_Ready && !c->disconnectGuard &&
                   !c->terminateGuard;
  if (due) q->posted = true;
  JexCriticalSectionLeave(&c->lock);
  if (!due) return;
  if (PostWithSelf(c, &ZelkaConnectorRunQueuedConnect_, [](JexProperties*) { return true; }))
    return;
  JEX_LOG_ERROR(ZelkaConnectorGetLogCategory(),
                "The connect queued inside onFailure cannot be started");
  JexCriticalSectionEnter(&c->lock);
  if (c->queuedConnect == q) ZelkaConnectorDropQueuedConnect_(c);
  JexCriticalSectionLeave(&c->lock);
}

// Counts an engine call, so that the queued connect waits for the
// outermost one.
void EnterUnwind(ZelkaConnector* c) {
  JexCriticalSectionEnter(&c->lock);
  ++c->unwindDepth;
  JexCriticalSectionLeave(&c->lock);
}

void LeaveUnwind(ZelkaConnector* c) {
  JexCriticalSectionEnter(&c->lock);
  --c->unwindDepth;
  JexCriticalSectionLeave(&c->lock);
  PostQueuedConnect(c);
}

// ---------------------------------------------------------------------------
// Failing a connect that has started: reported once, then unwound.

void Fail(ZelkaConnector* c, const JexSharedVoidPtr* self, int32_t reason, uint32_t unwind) {
  JexCriticalSectionEnter(&c->lock);
  // A connect is answered once: a second failure only goes on unwinding.
  // An attempt of the sign-in-again road reports through the road instead.
  ZelkaConnectorOnFailure onFailure =
      c->connectFailed || c->againState != ZELKA_CONNECTORAGAIN_None ? nullptr : c->onFailure;
  c->connectFailed = 1;
  JexCriticalSectionLeave(&c->lock);
  if (onFailure != nullptr) CallOnFailure(c, onFailure, self, reason);
  ZelkaConnectorDisconnect_(c, false, unwind);
}

void FailRowLogged(ZelkaConnector* c, const JexSharedVoidPtr* self, FailRow row) {
  JEX_LOG_ERROR(ZelkaConnectorGetLogCategory(), "%s", row.text);
  Fail(c, self, row.reason, ZELKA_CONNECTORDISCONNECTREASON_MiscError);
}

// ---------------------------------------------------------------------------
// Relays of the connect road.

// A step whose states moved on to moved before a lower layer was asked,
// with the lock let go, puts them back when the layer refused, unless a
// report moved them on meanwhile.
void PutBack(ZelkaConnector* c, int32_t moved, int32_t transient, int32_t stable,
             const char* caller) {
  JexCriticalSectionEnter(&c->lock);
  if (c->transientState == moved && c->state.load() == moved) {
    ZelkaConnectorSetTransientState(c, transient, caller);
    ZelkaConnectorSetState(c, stable, caller);
  }
  JexCriticalSectionLeave(&c->lock);
}

void FromRoomOnMediaFailedCallback_(const JexSharedVoidPtr* room, int32_t reason);
void FromRoomOnMediaDisabledCallback_(const JexSharedVoidPtr* room, int32_t reason);

void FromRoomOnMediaEnabledCallback_(const JexSharedVoidPtr* room) {
  Held held;
  if (!HoldFromRoom(&held, room)) return;
  ZelkaConnector* c = held.get();
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "ZelkaConnectorConnected Successfully");
  JexCriticalSectionEnter(&c->lock);
  ZelkaConnectorSetTransientState(c, ZELKA_CONNECTORSTATE_Connected, __func__);
  ZelkaConnectorSetState(c, ZELKA_CONNECTORSTATE_Connected, __func__);
  // Signed in again: the application hears it reconnected, not connected.
  const bool again = c->againState == ZELKA_CONNECTORAGAIN_Attempting;
  if (again) EndAgainLocked(c, true);
  ZelkaConnectorOnSuccess onSuccess = again ? nullptr : c->onSuccess;
  JexCriticalSectionLeave(&c->lock);
  if (again) {
    JexTimerStop(&c->disconnectTimer);  // the attempt's bound
    JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "Signed in again: reconnected");
    ZelkaEndpointRaiseReconnected_(EndpointOf(c));
  }
  if (onSuccess != nullptr) zelkaapi::CallApp(onSuccess, &held.handle);
  ZelkaConnectorReportTokens_(c, &held.handle);
}

void FromRoomOnMediaRouteAcquiredCallback_(const JexSharedVoidPtr* room) {
  Held held;
  if (!HoldFromRoom(&held, room)) return;
  ZelkaConnector* c = held.get();
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "Media Route Acquired");
  // The states move on before the room is asked, with the lock let go: the
  // room takes its own locks and may report media enabled from another
  // thread before the call returns. A refusal puts them back unless a
  // report moved them on meanwhile.
  JexCriticalSectionEnter(&c->lock);
  int32_t transient = c->transientState, stable = c->state.load();
  ZelkaConnectorSetTransientState(c, ZELKA_CONNECTORSTATE_EnablingMedia, __func__);
  ZelkaConnectorSetState(c, ZELKA_CONNECTORSTATE_EnablingMedia, __func__);
  JexCriticalSectionLeave(&c->lock);
  bool started = ZelkaRoomEnableMedia(room, &FromRoomOnMediaEnabledCallback_,
                                      &FromRoomOnMediaFailedCallback_,
                                      &FromRoomOnMediaDisabledCallback_);
  if (!started) {
    PutBack(c, ZELKA_CONNECTORSTATE_EnablingMedia, transient, stable, __func__);
    JEX_LOG_ERROR(ZelkaConnectorGetLogCategory(), "Media not enabled");
    Fail(c, &held.handle, ZELKA_CONNECTORFAILREASON_MediaNotEnabled,
         ZELKA_CONNECTORDISCONNECTREASON_MiscError);
  }
}

void FromRoomOnEnteredCallback_(const JexSharedVoidPtr* room, int32_t result) {
  Held held;
  if (!HoldFromRoom(&held, room)) return;
  ZelkaConnector* c = held.get();
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "%s", __func__);
  if (result != 0) {
    FailRowLogged(c, &held.handle, EnterFailReason(result));
    return;
  }
  if (!ZelkaRoomAcquireMediaRoute(room, &FromRoomOnMediaRouteAcquiredCallback_,
                                  &FromRoomOnMediaFailedCallback_)) {
    JEX_LOG_ERROR(ZelkaConnectorGetLogCategory(),
                  "Failed to aquire media route: Media not enabled");
    Fail(c, &held.handle, ZELKA_CONNECTORFAILREASON_MediaNotEnabled,
         ZELKA_CONNECTORDISCONNECTREASON_MiscError);
  }
}

void FromRoomOnMediaFailedCallback_(const JexSharedVoidPtr* room, int32_t reason) {
  Held held;
  if (!HoldFromRoom(&held, room)) return;
  int32_t failReason = ZelkaConnectorMediaFailReasonToFailReason(reason);
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "%s", ZelkaConnectorFailReasonName(failReason));
  Fail(held.get(), &held.handle, failReason, ZELKA_CONNECTORDISCONNECTREASON_MiscError);
}

void FromRoomOnMediaDisabledCallback_(const JexSharedVoidPtr* room, int32_t reason) {
  Held held;
  if (!HoldFromRoom(&held, room)) return;
  uint32_t r = MediaDisabledReason(reason);
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "Media disabled %s",
               ZelkaConnectorDisconnectReasonName(r));
  ZelkaConnectorDisconnect_(held.get(), true, r);
}

void FromRoomOnExitedCallback_(const JexSharedVoidPtr* room, int32_t reason) {
  Held held;
  if (!HoldFromRoom(&held, room)) return;
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "%s", __func__);
  ZelkaConnectorDisconnect_(held.get(), true, ExitReason(reason));
}

void FromUserOnRoomCreatedCallback_(const JexSharedVoidPtr* user, const JexSharedVoidPtr* room,
                                    int32_t result) {
  Held held;
  if (!HoldFromUser(&held, user)) return;
  ZelkaConnector* c = held.get();
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "%s", __func__);
  // Only the connect that asked, while it waits for its room, takes a
  // report: one of an earlier sign-in, or a second one, would fail this
  // connect or enter a room beside the one it entered.
  JexCriticalSectionEnter(&c->lock);
  const bool asked = c->state.load() == ZELKA_CONNECTORSTATE_FindingResource &&
                     c->transientState == ZELKA_CONNECTORSTATE_FindingResource;
  JexCriticalSectionLeave(&c->lock);
  if (!asked) {
    JEX_LOG_WARNING(ZelkaConnectorGetLogCategory(),
                    "A room reported created (result %d) that no connect waits for: ignored",
                    (int)result);
    return;
  }
  if (result != 0 || room == nullptr || room->object == nullptr) {
    FailRowLogged(c, &held.handle, RoomCreateFailReason(result != 0 ? result : 4));
    return;
  }
  JexCriticalSectionEnter(&c->lock);
  ZelkaConnectorResetHandle_(&c->room);
  if (JexSharedVoidPtrConstructCopy(&c->room, room) == nullptr) {
    JexSharedVoidPtrConstructDefault(&c->room);
    JexCriticalSectionLeave(&c->lock);
    JEX_LOG_ERROR(ZelkaConnectorGetLogCategory(), "Copy resource failed: Misc local error");
    Fail(c, &held.handle, ZELKA_CONNECTORFAILREASON_MiscLocalError,
         ZELKA_CONNECTORDISCONNECTREASON_MiscError);
    return;
  }
  ZelkaConnectorSetRoomPeerData_(room, &c->head.weakSelf);
  ZelkaConnectorSetTransientState(c, ZELKA_CONNECTORSTATE_ConnectingToResource, __func__);
  ZelkaConnectorSetState(c, ZELKA_CONNECTORSTATE_ConnectingToResource, __func__);
  bool report = c->reportLocalParticipant;
  // A strong copy: a disconnect may release the connector's room meanwhile.
  JexSharedVoidPtr current;
  JexSharedVoidPtrConstructCopy(&current, &c->room);
  JexString pin;
  JexStringConstructCopy(&pin, &c->roomPin);
  JexCriticalSectionLeave(&c->lock);
  ZelkaRoomReportLocalParticipantOnJoined(&current, report);
  ZelkaConnectorInstallRoomListeners_(c, &current);
  ZelkaRoomSetMediaFailedCallback_(&current, &FromRoomOnMediaFailedCallback_);
  // The entered relay reports what the service answers; an enter the room
  // did not take is never answered, so it fails the connect here instead
  // of leaving it waiting for ever.
  bool entering = ZelkaRoomEnter(&current, JexStringIsEmpty(&pin) ? nullptr : pin.text,
                                 &FromRoomOnEnteredCallback_, &FromRoomOnExitedCallback_);
  JexStringDestruct(&pin);
  JexSharedVoidPtrDestruct(&current);
  if (!entering)
    FailRowLogged(c, &held.handle, EnterFailReason(ZELKA_ROOMENTERRESULT_MiscLocalError));
}

void FromUserOnLoginCompleteCallback_(const JexSharedVoidPtr* user, int32_t result) {
  Held held;
  if (!HoldFromUser(&held, user)) return;
  ZelkaConnector* c = held.get();
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "ZelkaConnectorOnLoginComplete");
  if (result != 0) {
    uint32_t unwind = 0;
    int32_t reason = LoginFailReason(result, &unwind);
    JEX_LOG_ERROR(ZelkaConnectorGetLogCategory(), "ZelkaConnectorOnLoginFailed %s",
                  ZelkaConnectorFailReasonName(reason));
    // Only the thread that starts the login sees the flag set (it holds the
    // lock meanwhile): the connect is answered when the login call returns.
    JexCriticalSectionEnter(&c->lock);
    const bool starting = c->loginStarting != 0;
    if (starting) c->loginFailedWhileStarting = 1;
    JexCriticalSectionLeave(&c->lock);
    if (starting) return;
    Fail(c, &held.handle, reason, unwind);
    return;
  }
  // The user is asked with the lock let go, as the room is on the rest of
  // the road: the user takes its rooms lock and then a room's, and a room
  // may report to this connector while holding its own. The states move on
  // first (and are put back on a refusal).
  JexCriticalSectionEnter(&c->lock);
  int32_t transient = c->transientState, stable = c->state.load();
  bool roomConnect = c->roomConnect != 0;
  bool byKey = !JexStringIsEmpty(&c->roomKey);
  JexString name;
  JexStringConstructCopy(&name, !roomConnect ? &c->resourceId : byKey ? &c->roomKey : &c->roomId);
  ZelkaConnectorSetTransientState(c, ZELKA_CONNECTORSTATE_FindingResource, __func__);
  ZelkaConnectorSetState(c, ZELKA_CONNECTORSTATE_FindingResource, __func__);
  JexCriticalSectionLeave(&c->lock);
  const char* text = name.text != nullptr ? name.text : "";
  bool started = false;
  if (!roomConnect) {
    started = ZelkaConnectorUserCreateRoomWithId_(user, text, &FromUserOnRoomCreatedCallback_);
  } else if (byKey) {
    started = ZelkaConnectorUserCreateRoomFromKey_(user, text, &FromUserOnRoomCreatedCallback_);
  } else {
    started = ZelkaConnectorUserCreateRoomFromId_(user, text, &FromUserOnRoomCreatedCallback_);
  }
  JexStringDestruct(&name);
  if (!started) {
    PutBack(c, ZELKA_CONNECTORSTATE_FindingResource, transient, stable, __func__);
    JEX_LOG_ERROR(ZelkaConnectorGetLogCategory(), "ZelkaConnectorFailedCreateResource %s",
                  ZelkaConnectorFailReasonName(ZELKA_CONNECTORFAILREASON_UnableToCreateResource));
    Fail(c, &held.handle, ZELKA_CONNECTORFAILREASON_UnableToCreateResource,
         ZELKA_CONNECTORDISCONNECTREASON_MiscError);
  }
}

void FromUserOnLoggedOutCallback_(const JexSharedVoidPtr* user, int32_t reason) {
  Held held;
  if (!HoldFromUser(&held, user)) return;
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "ZelkaConnectorOnLoggedOut");
  // A logout the server made (its stream closed or lost) is the user's
  // last report: the unwind asks for no logout of its own, whose answer
  // would never come.
  ZelkaConnector* c = held.get();
  JexCriticalSectionEnter(&c->lock);
  c->userLoggedOut = 1;
  JexCriticalSectionLeave(&c->lock);
  // With automatic reconnection on, a connected conference signs in again
  // with the same token once the unwind has reached Ready.
  uint32_t wait = 0;
  if (BeginAgain(c, &wait)) ZelkaEndpointRaiseReconnecting_(EndpointOf(c), 1, wait, kAgainReason);
  ZelkaConnectorDisconnect_(c, true, LogoutReason(reason));
}

const ZelkaConnectorLoginCallbacks kLoginCallbacks = {
    .loginComplete = &FromUserOnLoginCompleteCallback_,
    .loggedOut = &FromUserOnLoggedOutCallback_,
    .tokensReceived = &ZelkaConnectorFromUserOnTokenReceivedCallback_,
    .webProxyRequest = &ZelkaConnectorFromUserOnWebProxyCallback_,
};

// ---------------------------------------------------------------------------
// The connect worker.

struct ConnectArgs {
  const char* host;
  const char* token;  // the tenant token, or the access token of the room variants
  const char* displayName;
  const char* resourceId;  // ZelkaConnectorConnect only
  const char* userName;
  const char* password;
  const char* guestRoomKey;  // the guest login's room key
  ZelkaConnectorOnSuccess onSuccess;
  ZelkaConnectorOnFailure onFailure;
  ZelkaConnectorOnDisconnected onDisconnected;
};

void ZelkaConnectorRunOnAsyncLoginFailureCallback_(JexProperties* properties) {
  JexSharedVoidPtr* handle = JexPropertiesGetSharedVoidPtr(properties, "pointer");
  uint32_t* reason = JexPropertiesGetUint(properties, "reason");
  if (handle == nullptr || handle->object == nullptr || reason == nullptr) {
    JEX_LOG_WARNING(ZelkaConnectorGetLogCategory(), "ZelkaConnector is invalid");
    return;
  }
  auto* c = static_cast<ZelkaConnector*>(handle->object);
  JEX_LOG_ERROR(ZelkaConnectorGetLogCategory(), "ZelkaConnectorConnectFailed %s",
                ZelkaConnectorFailReasonName(static_cast<int32_t>(*reason)));
  JexCriticalSectionEnter(&c->lock);
  c->connectFailed = 1;
  // An attempt of the sign-in-again road that could not start: its next step.
  const AgainStep step = AgainAtEndLocked(c, false);
  ZelkaConnectorOnFailure onFailure = step.takesEnd ? nullptr : c->onFailure;
  JexCriticalSectionLeave(&c->lock);
  RunAgainStep(c, step);
  if (onFailure != nullptr) CallOnFailure(c, onFailure, handle, static_cast<int32_t>(*reason));
  PostQueuedConnect(c);
}

// Reports a failure found before the login started on the endpoint's
// worker. False when the job cannot be posted: the connect then did not
// start, and its callbacks are forgotten.
bool PostFailure(ZelkaConnector* c, int32_t reason) {
  const bool posted =
      PostWithSelf(c, &ZelkaConnectorRunOnAsyncLoginFailureCallback_, [&](JexProperties* job) {
        return JexPropertiesSetUint(job, "reason", static_cast<uint32_t>(reason), true);
      });
  if (!posted) {
    JEX_LOG_ERROR(ZelkaConnectorGetLogCategory(),
                  "The connect failure (%s) cannot be reported; connect refused",
                  ZelkaConnectorFailReasonName(reason));
    JexCriticalSectionEnter(&c->lock);
    c->onSuccess = nullptr;
    c->onFailure = nullptr;
    c->onDisconnected = nullptr;
    JexCriticalSectionLeave(&c->lock);
  }
  return posted;
}

// The user's display name; false for a handle that is no user (logged) or
// a name the user refuses.
bool SetDisplayName(const JexSharedVoidPtr* user, const char* name) {
  ZelkaUser* u = ZelkaConnectorUserOf_(user);
  return u != nullptr && ZelkaUserSetDisplayName(u, name);
}

// Hands the connect settings to the user; false when the display name is
// refused.
bool PrepareUser(ZelkaConnector* c, const char* displayName) {
  const JexSharedVoidPtr* user = &c->user;
  ZelkaConnectorUserSetTransports_(user, c->udpTransport, c->tcpTransport, c->webProxyTransport);
  ZelkaConnectorSetUserPeerData_(user, &c->head.weakSelf);
  if (!IsEmpty(displayName) && !SetDisplayName(user, displayName)) return false;
  if (!JexStringIsEmpty(&c->caList) || !JexStringIsEmpty(&c->caFile))
    ZelkaConnectorUserSetCA_(user, JexStringIsEmpty(&c->caList) ? nullptr : c->caList.text,
                             JexStringIsEmpty(&c->caFile) ? nullptr : c->caFile.text);
  ZelkaConnectorUserSetWebProxyAddressCredentials_(user, c->proxyAddress.text,
                                                   c->proxyUserName.text, c->proxyPassword.text);
  if (!c->proxyAutomatic)
    ZelkaConnectorUserSetWebProxyTransportAddress_(user, c->proxyAddress.text, c->proxyPort);
  return true;
}

bool StartLogin(ZelkaConnector* c, const ConnectArgs* a) {
  ZelkaConnectorLogin login = {c->host.text, c->port, c->roomConnect ? "v" : "wss"};
  if (!c->roomConnect) {
    if (!IsEmpty(a->token))
      return ZelkaConnectorUserLoginWithTenantToken_(&c->user, a->token, &login, &kLoginCallbacks);
    JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "Logging into sandbox");
    ZelkaEndpointSetOverlayImage(EndpointOf(c), &c->sandboxPicture);
    return ZelkaConnectorUserLoginAsGuest_(
        &c->user, a->displayName != nullptr ? a->displayName : "", "", &login, &kLoginCallbacks);
  }
  if (!IsEmpty(a->userName) && !IsEmpty(a->token))
    return ZelkaConnectorUserLoginWithAccessToken_(&c->user, a->token, &login, &kLoginCallbacks);
  if (!IsEmpty(a->userName))
    return ZelkaConnectorUserLogin_(
        &c->user, a->userName, a->password != nullptr ? a->password : "", &login, &kLoginCallbacks);
  return ZelkaConnectorUserLoginAsGuest_(&c->user, a->displayName != nullptr ? a->displayName : "",
                                         a->guestRoomKey != nullptr ? a->guestRoomKey : "", &login,
                                         &kLoginCallbacks);
}

// The names a connect sends in its stanzas (display name, account, room):
// one that holds a character XML cannot carry is refused, with the reason,
// before anything starts.
bool NamesCanBeSent(const char* caller,
                    std::initializer_list<std::pair<const char*, const char*>> names) {
  for (const auto& name : names)
    if (!ZelkaRoomTextCanBeSent_(name.second, caller, name.first)) return false;
  return true;
}

bool ZelkaConnectorConnect_(ZelkaConnector* c, const ConnectArgs* a) {
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "ZelkaConnectorConnect");
  if (a->onSuccess == nullptr || a->onFailure == nullptr || a->onDisconnected == nullptr) {
    JEX_LOG_ERROR(ZelkaConnectorGetLogCategory(), "Invalid callbacks provided by the application.");
    return false;
  }
  if (!NamesCanBeSent("ZelkaConnectorConnect", {{"display name", a->displayName},
                                                {"user name", a->userName},
                                                {"room name", a->resourceId},
                                                {"room key", a->guestRoomKey}}))
    return false;
  JexCriticalSectionEnter(&c->lock);
  c->onSuccess = a->onSuccess;
  c->onFailure = a->onFailure;
  c->onDisconnected = a->onDisconnected;
  int32_t failure = -1;
  uint32_t port = 0;
  if (!ZelkaConnectorSplitHostPort_(a->host, &c->host, &port)) {
    JEX_LOG_ERROR(ZelkaConnectorGetLogCategory(), "The host names no usable port: %s", a->host);
    failure = ZELKA_CONNECTORFAILREASON_ConnectionFailed;
  } else if (!c->roomConnect) {
    bool ok = false;
    if (IsEmpty(a->resourceId)) {
      JEX_LOG_ERROR(ZelkaConnectorGetLogCategory(), "Token or resourceId is empty.");
    } else if (IsEmpty(a->token)) {
      ok = JexStringAssignCStr(&c->resourceId, a->resourceId) != nullptr;  // the sandbox
    } else {
      ok = ZelkaConnectorTenantResourceId_(a->token, a->resourceId, &c->resourceId);
    }
    if (!ok) {
      JEX_LOG_ERROR(ZelkaConnectorGetLogCategory(), "Error setting tenant resourceId");
      failure = ZELKA_CONNECTORFAILREASON_InvalidToken;
    }
  }
  if (failure < 0) {
    ZelkaEndpointSetConnectStartTime(EndpointOf(c), JexTimeGetCurrentSystemTime());
    if (!PrepareUser(c, a->displayName)) failure = ZELKA_CONNECTORFAILREASON_InvalidDisplayNameLength;
  }
  if (failure < 0) {
    c->port = port;
    c->userLoggedOut = 0;
    // A reason left by an earlier unwind is not this connect's.
    TakeDisconnectReasonLocked(c);
    c->loginStarting = 1;
    c->loginFailedWhileStarting = 0;
    bool started = StartLogin(c, a);
    c->loginStarting = 0;
    if (started && c->loginFailedWhileStarting) {
      JEX_LOG_ERROR(ZelkaConnectorGetLogCategory(), "The login failed as it was started");
      started = false;
    }
    if (started) {
      ZelkaConnectorSetTransientState(c, ZELKA_CONNECTORSTATE_EstablishingConnection, __func__);
      ZelkaConnectorSetState(c, ZELKA_CONNECTORSTATE_EstablishingConnection, __func__);
      c->terminateGuard = 0;
      c->disconnectGuard = 0;
      c->connectFailed = 0;
      JexCriticalSectionLeave(&c->lock);
      return true;
    }
    failure = ZELKA_CONNECTORFAILREASON_ConnectionFailed;
  }
  JexCriticalSectionLeave(&c->lock);
  return PostFailure(c, failure);
}

// Stores the texts of a room variant: key or id (the other cleared) and
// the PIN.
void StoreRoom(ZelkaConnector* c, const char* key, const char* id, const char* pin) {
  JexCriticalSectionEnter(&c->lock);
  c->roomConnect = 1;
  JexStringAssignCStr(&c->roomKey, key != nullptr ? key : "");
  JexStringAssignCStr(&c->roomId, id != nullptr ? id : "");
  JexStringAssignCStr(&c->roomPin, pin != nullptr ? pin : "");
  JexStringAssignCStr(&c->resourceId, key != nullptr ? key : (id != nullptr ? id : ""));
  JexCriticalSectionLeave(&c->lock);
}

bool ConnectToRoomWithToken(ZelkaConnector* c, const char* caller, const char* host,
                            const char* userName, const char* token, const char* key,
                            const char* id, const char* pin, ZelkaConnectorOnSuccess onSuccess,
                            ZelkaConnectorOnFailure onFailure,
                            ZelkaConnectorOnDisconnected onDisconnected) {
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "%s called, host : %s", caller,
               host != nullptr ? host : "");
  if (!ZelkaConnectorInReadyState(c, caller) ||
      !NamesCanBeSent(caller, {{"room key", key}, {"room id", id}}))
    return false;
  JexString accessToken;
  JexStringConstructDefault(&accessToken, c->allocator);
  bool ok = ZelkaConnectorSerializeAccessToken_(userName, token,
                                                ZelkaEndpointGetId(EndpointOf(c)), host,
                                                &accessToken);
  if (ok) {
    StoreRoom(c, key, id, pin);
    ConnectArgs a = {host,    accessToken.text, "",      nullptr, userName,
                     nullptr, nullptr,          onSuccess, onFailure, onDisconnected};
    ok = ZelkaConnectorConnect_(c, &a);
  }
  JexStringDestruct(&accessToken);
  return ok;
}

bool ConnectToRoomWithPassword(ZelkaConnector* c, const char* caller, const char* host,
                               const char* userName, const char* password, const char* key,
                               const char* id, const char* pin, ZelkaConnectorOnSuccess onSuccess,
                               ZelkaConnectorOnFailure onFailure,
                               ZelkaConnectorOnDisconnected onDisconnected) {
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "%s called, host : %s", caller,
               host != nullptr ? host : "");
  if (!ZelkaConnectorInReadyState(c, caller) ||
      !NamesCanBeSent(caller, {{"room key", key}, {"room id", id}}))
    return false;
  StoreRoom(c, key, id, pin);
  ConnectArgs a = {host,     nullptr, "",      nullptr,   userName,
                   password, nullptr, onSuccess, onFailure, onDisconnected};
  return ZelkaConnectorConnect_(c, &a);
}

// JSON text of a string value.
bool AppendJsonString(JexString* out, const char* text, JexSizeT length) {
  if (JexStringAppendChar(out, '"') == nullptr) return false;
  for (JexSizeT i = 0; i < length; ++i) {
    unsigned char ch = static_cast<unsigned char>(text[i]);
    JexString* r;
    if (ch == '"' || ch == '\\') {
      char pair[3] = {'\\', static_cast<char>(ch), '\0'};
      r = JexStringAppendCStr(out, pair);
    } else if (ch < 0x20) {
      r = JexStringAppendFormatted(out, "\\u%04x", ch);
    } else {
      r = JexStringAppendChar(out, static_cast<char>(ch));
    }
    if (r == nullptr) return false;
  }
  return JexStringAppendChar(out, '"') != nullptr;
}

bool AppendJsonMember(JexString* out, const char* name, const char* text, JexSizeT length,
                      bool first) {
  return (first || JexStringAppendChar(out, ',') != nullptr) &&
         AppendJsonString(out, name, strlen(name)) && JexStringAppendChar(out, ':') != nullptr &&
         AppendJsonString(out, text, length);
}

}  // namespace

// ---------------------------------------------------------------------------

#define FAIL_NAME(name) "ZELKA_CONNECTORFAILREASON_" #name
#define DISCONNECT_NAME(name) "ZELKA_CONNECTORDISCONNECTREASON_" #name

const char* ZelkaConnectorFailReasonName(int32_t reason) {
  static const char* const kNames[] = {
      FAIL_NAME(ConnectionFailed),
      FAIL_NAME(ConnectionLost),
      FAIL_NAME(ConnectionTimeout),
      FAIL_NAME(NoResponse),
      FAIL_NAME(Terminated),
      FAIL_NAME(InvalidToken),
      FAIL_NAME(InvalidRoomPin),
      FAIL_NAME(UnableToCreateResource),
      FAIL_NAME(NoResponseFromResource),
      FAIL_NAME(InvalidResourceId),
      FAIL_NAME(ResourceFull),
      FAIL_NAME(NotMember),
      FAIL_NAME(Banned),
      FAIL_NAME(MediaNotEnabled),
      FAIL_NAME(MediaFailed),
      FAIL_NAME(MiscLocalError),
      FAIL_NAME(MiscRemoteError),
      FAIL_NAME(MiscError),
      FAIL_NAME(InvalidDisplayNameLength),
      FAIL_NAME(RoomLocked),
      FAIL_NAME(RoomDisabled),
      FAIL_NAME(AllLinesInUse),
  };
  if (reason == ZELKA_CONNECTORFAILREASON_Rejected) return FAIL_NAME(Rejected);
  if (reason < 0 || reason > ZELKA_CONNECTORFAILREASON_AllLinesInUse) return "Unknown";
  return kNames[reason];
}

const char* ZelkaConnectorDisconnectReasonName(int32_t reason) {
  static const char* const kNames[] = {
      DISCONNECT_NAME(Disconnected),
      DISCONNECT_NAME(ConnectionLost),
      DISCONNECT_NAME(ConnectionTimeout),
      DISCONNECT_NAME(NoResponse),
      DISCONNECT_NAME(Terminated),
      DISCONNECT_NAME(Booted),
      DISCONNECT_NAME(MiscLocalError),
      DISCONNECT_NAME(MiscRemoteError),
  };
  if (reason < 0 || reason > ZELKA_CONNECTORDISCONNECTREASON_MiscRemoteError)
    return DISCONNECT_NAME(MiscError);
  return kNames[reason];
}

int32_t ZelkaConnectorMediaFailReasonToFailReason(ZELKA_ROOMMEDIAFAILREASON reason) {
  static const int32_t kTable[] = {
      ZELKA_CONNECTORFAILREASON_MediaFailed,             // 0 Cancelled
      ZELKA_CONNECTORFAILREASON_InvalidResourceId,       // 1 NoConference
      ZELKA_CONNECTORFAILREASON_ConnectionLost,          // 2 SignalingConnectionLost
      ZELKA_CONNECTORFAILREASON_ConnectionLost,          // 3 MediaConnectionLost
      ZELKA_CONNECTORFAILREASON_NoResponseFromResource,  // 4 NoResponse
      ZELKA_CONNECTORFAILREASON_InvalidToken,            // 5 InvalidPassword
      ZELKA_CONNECTORFAILREASON_InvalidRoomPin,          // 6 InvalidRoomPin
      ZELKA_CONNECTORFAILREASON_ResourceFull,            // 7 RoomIsFull
      ZELKA_CONNECTORFAILREASON_InvalidResourceId,       // 8 InvalidRoomKey
      ZELKA_CONNECTORFAILREASON_RoomDisabled,            // 9 RoomDisabled
      ZELKA_CONNECTORFAILREASON_AllLinesInUse,           // 10 AllLinesInUse
      ZELKA_CONNECTORFAILREASON_ConnectionFailed,        // 11 ConnectionError
      ZELKA_CONNECTORFAILREASON_InvalidResourceId,       // 12 InvalidRoom
      ZELKA_CONNECTORFAILREASON_RoomLocked,              // 13 ConferenceLocked
      ZELKA_CONNECTORFAILREASON_MiscError,               // 14 (not reported)
      ZELKA_CONNECTORFAILREASON_MiscError,               // 15 (not reported)
      ZELKA_CONNECTORFAILREASON_Rejected,                // 16 Rejected
      ZELKA_CONNECTORFAILREASON_MiscError,               // 17 UnknownError
      ZELKA_CONNECTORFAILREASON_MiscLocalError,          // 18 MiscLocalError
      ZELKA_CONNECTORFAILREASON_MiscRemoteError,         // 19 MiscRemoteError
  };
  if (reason < 0 || reason > 19) return ZELKA_CONNECTORFAILREASON_MiscError;
  return kTable[reason];
}

uint32_t ZelkaConnectorDefaultHostPort_(const char* host) { return StartsWithHttp(host) ? 80 : 0; }

bool ZelkaConnectorSplitHostPort_(const char* host, JexString* name, uint32_t* port) {
  if (host == nullptr) host = "";
  *port = 0;
  const char* colon = strrchr(host, ':');
  // One ":" that is not a scheme's, or a bracketed address before it.
  const char* scheme = strstr(host, "://");
  const char* start = scheme != nullptr ? scheme + 3 : host;
  bool named = colon != nullptr && colon >= start &&
               (memchr(start, ':', static_cast<JexSizeT>(colon - start)) == nullptr ||
                (colon > start && colon[-1] == ']'));
  if (!named) {
    *port = ZelkaConnectorDefaultHostPort_(host);
    return JexStringAssignCStr(name, host) != nullptr;
  }
  uint32_t value = 0;
  bool ok = colon[1] != '\0';
  for (const char* p = colon + 1; ok && *p != '\0'; ++p) {
    ok = *p >= '0' && *p <= '9' && value <= 65535;
    value = value * 10 + static_cast<uint32_t>(*p - '0');
  }
  ok = ok && value >= 1 && value <= 65535 &&
       JexStringAssignCStrLen(name, host, static_cast<JexSizeT>(colon - host)) != nullptr;
  if (!ok) {
    JexStringClear(name);
    return false;
  }
  *port = value;
  return true;
}

bool ZelkaConnectorParseTenantToken_(const char* token, JexString* jid, uint64_t* number) {
  JexString decoded;
  JexStringConstructDefault(&decoded, jid->allocator);
  bool ok = token != nullptr && JexBase64DecodeToString(token, strlen(token), &decoded);
  if (ok) {
    // Fields: anything, JID, decimal number, each ended by NUL (the last
    // may end with the text).
    const char* fields[3] = {nullptr, nullptr, nullptr};
    JexSizeT lengths[3] = {0, 0, 0};
    JexSizeT start = 0;
    int count = 0;
    for (JexSizeT i = 0; i <= decoded.length && count < 3; ++i) {
      if (i == decoded.length || decoded.text[i] == '\0') {
        if (i == decoded.length && start == i && count < 3) break;
        fields[count] = decoded.text + start;
        lengths[count] = i - start;
        ++count;
        start = i + 1;
      }
    }
    ok = count == 3;
    if (ok) {
      uint64_t value = 0;
      ok = lengths[2] > 0;
      for (JexSizeT i = 0; ok && i < lengths[2]; ++i) {
        char ch = fields[2][i];
        ok = ch >= '0' && ch <= '9' && value <= (UINT64_MAX - 9) / 10;
        value = value * 10 + static_cast<uint64_t>(ch - '0');
      }
      if (ok) {
        *number = value;
        ok = JexStringAssignCStrLen(jid, fields[1], lengths[1]) != nullptr;
      }
    }
  }
  JexStringDestruct(&decoded);
  return ok;
}

bool ZelkaConnectorTenantResourceId_(const char* token, const char* resourceId, JexString* out) {
  JexString jid;
  JexStringConstructDefault(&jid, out->allocator);
  uint64_t number = 0;
  bool ok = false;
  if (!ZelkaConnectorParseTenantToken_(token, &jid, &number)) {
    JEX_LOG_ERROR(ZelkaConnectorGetLogCategory(), "Failed to parse the tenant token");
  } else {
    const char* at = strrchr(jid.text, '@');
    if (at == nullptr) {
      JEX_LOG_ERROR(ZelkaConnectorGetLogCategory(), "user jid missing @ in token: %s", jid.text);
    } else {
      ok = JexStringAssignFormatted(out, "%s_%s", resourceId, at + 1) != nullptr;
    }
  }
  JexStringDestruct(&jid);
  return ok;
}

bool ZelkaConnectorSerializeAccessToken_(const char* userName, const char* token,
                                         const char* endpointId, const char* host,
                                         JexString* out) {
  JexString decoded;
  JexStringConstructDefault(&decoded, out->allocator);
  if (token == nullptr || !JexBase64DecodeToString(token, strlen(token), &decoded)) {
    JexStringDestruct(&decoded);
    JEX_LOG_ERROR(ZelkaConnectorGetLogCategory(), "Failed to decode token");
    return false;
  }
  // The portal takes the service's scheme in place of any the host names.
  if (host == nullptr) host = "";
  bool http = StartsWithHttp(host);
  if (http) host += 7;
  else if (StartsWithNoCase(host, "https://")) host += 8;
  JexString portal;
  JexStringConstructFormatted(&portal, out->allocator, "%s%s", http ? "http://" : "https://",
                              host);
  if (userName == nullptr) userName = "";
  if (endpointId == nullptr) endpointId = "";
  JexStringClear(out);
  bool ok = portal.text != nullptr && JexStringAppendChar(out, '{') != nullptr &&
            AppendJsonMember(out, "username", userName, strlen(userName), true) &&
            JexStringAppendCStr(out, ",\"reusable\":true") != nullptr &&
            AppendJsonMember(out, "endpointId", endpointId, strlen(endpointId), false) &&
            AppendJsonMember(out, "authToken", decoded.text, decoded.length, false) &&
            AppendJsonMember(out, "portal", portal.text, portal.length, false) &&
            JexStringAppendChar(out, '}') != nullptr;
  JexStringDestruct(&portal);
  JexStringDestruct(&decoded);
  if (!ok) JEX_LOG_ERROR(ZelkaConnectorGetLogCategory(), "Failed to build the access token");
  return ok;
}

bool ZelkaConnectorConnect(ZelkaConnector* c, const char* host, const char* token,
                           const char* displayName, const char* resourceId,
                           ZelkaConnectorOnSuccess onSuccess, ZelkaConnectorOnFailure onFailure,
                           ZelkaConnectorOnDisconnected onDisconnected) {
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(),
               "%s called, host : %s, displayName : %s, resourceId : %s", __func__,
               host != nullptr ? host : "", displayName != nullptr ? displayName : "",
               resourceId != nullptr ? resourceId : "");
  bool queued = false;
  if (QueueConnectInsideOnFailure<&ZelkaConnectorConnect>(c, __func__, onSuccess, onFailure,
                                                          onDisconnected, &queued, host, token,
                                                          displayName, resourceId))
    return queued;
  if (!ZelkaConnectorInReadyState(c, __func__)) return false;
  JexCriticalSectionEnter(&c->lock);
  if (c->againState != ZELKA_CONNECTORAGAIN_None) {
    JexCriticalSectionLeave(&c->lock);
    JEX_LOG_ERROR(ZelkaConnectorGetLogCategory(), "%s refused: the connector is signing in again",
                  __func__);
    return false;
  }
  c->roomConnect = 0;
  KeepAgainTexts(c, host, token, displayName, resourceId);
  JexCriticalSectionLeave(&c->lock);
  ConnectArgs a = {host,    token,   displayName, resourceId, nullptr,
                   nullptr, nullptr, onSuccess,   onFailure,  onDisconnected};
  return ZelkaConnectorConnect_(c, &a);
}

bool ZelkaConnectorConnectToRoomAsGuest(ZelkaConnector* c, const char* host,
                                        const char* displayName, const char* roomKey,
                                        const char* roomPin, ZelkaConnectorOnSuccess onSuccess,
                                        ZelkaConnectorOnFailure onFailure,
                                        ZelkaConnectorOnDisconnected onDisconnected) {
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "%s called, host : %s, displayName : %s", __func__,
               host != nullptr ? host : "", displayName != nullptr ? displayName : "");
  bool queued = false;
  if (QueueConnectInsideOnFailure<&ZelkaConnectorConnectToRoomAsGuest>(
          c, __func__, onSuccess, onFailure, onDisconnected, &queued, host, displayName, roomKey,
          roomPin))
    return queued;
  if (!ZelkaConnectorInReadyState(c, __func__)) return false;
  StoreRoom(c, roomKey != nullptr ? roomKey : "", nullptr, roomPin);
  ConnectArgs a = {host,    nullptr, displayName, nullptr,   nullptr,
                   nullptr, roomKey, onSuccess,   onFailure, onDisconnected};
  return ZelkaConnectorConnect_(c, &a);
}

bool ZelkaConnectorConnectToRoomWithId(ZelkaConnector* c, const char* host, const char* userName,
                                       const char* password, const char* roomId,
                                       const char* roomPin, ZelkaConnectorOnSuccess onSuccess,
                                       ZelkaConnectorOnFailure onFailure,
                                       ZelkaConnectorOnDisconnected onDisconnected) {
  bool queued = false;
  if (QueueConnectInsideOnFailure<&ZelkaConnectorConnectToRoomWithId>(
          c, __func__, onSuccess, onFailure, onDisconnected, &queued, host, userName, password,
          roomId, roomPin))
    return queued;
  return ConnectToRoomWithPassword(c, __func__, host, userName, password, nullptr,
                                   roomId != nullptr ? roomId : "", roomPin, onSuccess, onFailure,
                                   onDisconnected);
}

bool ZelkaConnectorConnectToRoomWithKey(ZelkaConnector* c, const char* host, const char* userName,
                                        const char* password, const char* roomKey,
                                        const char* roomPin, ZelkaConnectorOnSuccess onSuccess,
                                        ZelkaConnectorOnFailure onFailure,
                                        ZelkaConnectorOnDisconnected onDisconnected) {
  bool queued = false;
  if (QueueConnectInsideOnFailure<&ZelkaConnectorConnectToRoomWithKey>(
          c, __func__, onSuccess, onFailure, onDisconnected, &queued, host, userName, password,
          roomKey, roomPin))
    return queued;
  return ConnectToRoomWithPassword(c, __func__, host, userName, password,
                                   roomKey != nullptr ? roomKey : "", nullptr, roomPin, onSuccess,
                                   onFailure, onDisconnected);
}

bool ZelkaConnectorConnectToRoomWithTokenAndId(ZelkaConnector* c, const char* host,
                                               const char* userName, const char* token,
                                               const char* roomId, const char* roomPin,
                                               ZelkaConnectorOnSuccess onSuccess,
                                               ZelkaConnectorOnFailure onFailure,
                                               ZelkaConnectorOnDisconnected onDisconnected) {
  bool queued = false;
  if (QueueConnectInsideOnFailure<&ZelkaConnectorConnectToRoomWithTokenAndId>(
          c, __func__, onSuccess, onFailure, onDisconnected, &queued, host, userName, token, roomId,
          roomPin))
    return queued;
  return ConnectToRoomWithToken(c, __func__, host, userName, token, nullptr,
                                roomId != nullptr ? roomId : "", roomPin, onSuccess, onFailure,
                                onDisconnected);
}

bool ZelkaConnectorConnectToRoomWithTokenAndKey(ZelkaConnector* c, const char* host,
                                                const char* userName, const char* token,
                                                const char* roomKey, const char* roomPin,
                                                ZelkaConnectorOnSuccess onSuccess,
                                                ZelkaConnectorOnFailure onFailure,
                                                ZelkaConnectorOnDisconnected onDisconnected) {
  bool queued = false;
  if (QueueConnectInsideOnFailure<&ZelkaConnectorConnectToRoomWithTokenAndKey>(
          c, __func__, onSuccess, onFailure, onDisconnected, &queued, host, userName, token,
          roomKey, roomPin))
    return queued;
  return ConnectToRoomWithToken(c, __func__, host, userName, token,
                                roomKey != nullptr ? roomKey : "", nullptr, roomPin, onSuccess,
                                onFailure, onDisconnected);
}

bool ZelkaConnectorDisconnect(ZelkaConnector* c) {
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "ZelkaConnectorDisconnect");
  JexCriticalSectionEnter(&c->lock);
  // On the sign-in-again road: waiting, it ends now; otherwise the unwind
  // or attempt in progress ends it (an attempt is cut like any connect).
  const uint8_t road = c->againState;
  if (road == ZELKA_CONNECTORAGAIN_Waiting) {
    EndAgainLocked(c);
    JexCriticalSectionLeave(&c->lock);
    JexTimerStop(&c->disconnectTimer);
    AgainStep step;
    step.takesEnd = step.disconnected = true;
    step.reason = ZELKA_CONNECTORDISCONNECTREASON_Disconnected;
    RunAgainStep(c, step);
    return true;
  }
  if (road == ZELKA_CONNECTORAGAIN_Unwinding || road == ZELKA_CONNECTORAGAIN_Attempting) {
    c->againState = ZELKA_CONNECTORAGAIN_Cancelled;
    const bool cut = road == ZELKA_CONNECTORAGAIN_Attempting && ConnectInFlight(c->state.load());
    JexCriticalSectionLeave(&c->lock);
    if (cut) ZelkaConnectorDisconnect_(c, true, ZELKA_CONNECTORDISCONNECTREASON_Disconnected);
    return true;
  }
  if (road == ZELKA_CONNECTORAGAIN_Cancelled) {
    JexCriticalSectionLeave(&c->lock);
    return true;
  }
  bool ignored = c->disconnectGuard != 0;
  bool connected = !ignored && ZelkaConnectorInConnectedState(c, __func__);
  // Kept before the lock is let go: a report of the user or the room that
  // starts the unwind first, on its own thread, then ends it as the
  // application's disconnect too.
  if (connected) KeepDisconnectReasonLocked(c, ZELKA_CONNECTORDISCONNECTREASON_Disconnected);
  JexCriticalSectionLeave(&c->lock);
  if (ignored) {
    JEX_LOG_WARNING(ZelkaConnectorGetLogCategory(),
                    "Ignored the request as disconnect already in progress");
    return true;
  }
  // The engine takes the lock itself and lets go of it around the room's
  // operations; a disconnect that started meanwhile is found by its guard.
  return connected && ZelkaConnectorDisconnect_(c, true, ZELKA_CONNECTORDISCONNECTREASON_Disconnected);
}

namespace {

// Runs one of the room's operations with the connector's lock let go: the
// layers below may wait for their own event deliveries, whose callbacks
// take this lock on their threads. True when the operation started and no
// other report took the unwind over meanwhile (its transient state moved
// on); *overtaken says that it did.
bool RoomOpUnlocked_(ZelkaConnector* c, bool (*op)(const JexSharedVoidPtr*), int32_t transient,
                     bool* overtaken) {
  JexSharedVoidPtr room;
  JexSharedVoidPtrConstructCopy(&room, &c->room);
  JexCriticalSectionLeave(&c->lock);
  bool started = op(&room);
  JexCriticalSectionEnter(&c->lock);
  JexSharedVoidPtrDestruct(&room);
  *overtaken = c->transientState != transient;
  return started && !*overtaken;
}

// A connect whose unwind begins before its onSuccess (the server logs the
// user out, cuts the stream, or the room is left while it is entered) was
// never connected: it is answered by onFailure, once, and unwinds as a
// failed connect, never with onDisconnected.
void AnswerUnwoundConnect(ZelkaConnector* c, uint32_t reason) {
  JexCriticalSectionEnter(&c->lock);
  ZelkaConnectorOnFailure onFailure = nullptr;
  if (!c->connectFailed && ConnectInFlight(c->state.load())) {
    c->connectFailed = 1;
    // An attempt of the sign-in-again road is answered by the road.
    onFailure = c->againState != ZELKA_CONNECTORAGAIN_None ? nullptr : c->onFailure;
  }
  JexCriticalSectionLeave(&c->lock);
  if (onFailure == nullptr) return;
  const int32_t failReason = UnwindFailReason(reason);
  JEX_LOG_ERROR(ZelkaConnectorGetLogCategory(), "The connect ended before it was connected: %s",
                ZelkaConnectorFailReasonName(failReason));
  JexSharedVoidPtr self;
  if (!ZelkaApiObjectPromote_(&c->head, &self)) return;
  CallOnFailure(c, onFailure, &self, failReason);
  ZelkaExecutorReleaseHeld(&self);
}

}  // namespace

namespace {

bool DisconnectEngine(ZelkaConnector* c, bool hasReason, uint32_t reason);
void DisconnectNowEngine(ZelkaConnector* c);

}  // namespace

bool ZelkaConnectorDisconnect_(ZelkaConnector* c, bool hasReason, uint32_t reason) {
  EnterUnwind(c);
  const bool result = DisconnectEngine(c, hasReason, reason);
  LeaveUnwind(c);
  return result;
}

void ZelkaConnectorDisconnectNow(ZelkaConnector* c) {
  EnterUnwind(c);
  DisconnectNowEngine(c);
  LeaveUnwind(c);
}

namespace {

bool DisconnectEngine(ZelkaConnector* c, bool hasReason, uint32_t reason) {
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "hasReason: %u, reason: %s", hasReason ? 1u : 0u,
               ZelkaConnectorDisconnectReasonName(static_cast<int32_t>(reason)));
  AnswerUnwoundConnect(c, reason);
  JexCriticalSectionEnter(&c->lock);
  if (c->terminateGuard) {
    JexCriticalSectionLeave(&c->lock);
    JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "already disabling");
    return false;
  }
  if (!c->disconnectGuard) {
    c->disconnectGuard = 1;
    if (c->state.load() == ZELKA_CONNECTORSTATE_Connected) {
      JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "Called to set stable state from: %s to : %s",
                   ZelkaConnectorStateName(c->state.load()),
                   ZelkaConnectorStateName(ZELKA_CONNECTORSTATE_Disconnecting));
      ZelkaConnectorSetState(c, ZELKA_CONNECTORSTATE_Disconnecting, __func__);
    }
  } else if ((c->state.load() != ZELKA_CONNECTORSTATE_Disconnecting && !c->connectFailed) ||
             c->transientState == ZELKA_CONNECTORSTATE_Connected) {
    // The unwind of a failed connect continues as a disconnect does: it
    // never passes through Disconnecting, and would otherwise wait for the
    // forced end.
    JexCriticalSectionLeave(&c->lock);
    JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "disconnect already in progress");
    return true;
  }
  // A call that finds nothing to unwind keeps nothing for a later one.
  if (Unwindable(c->transientState)) KeepDisconnectReasonLocked(c, reason);

  bool pending = false;
  bool reachedReady = false;
  bool disabled = false;
  bool overtaken = false;
  switch (c->transientState) {
    case ZELKA_CONNECTORSTATE_Connected:
      ZelkaConnectorSetTransientState(c, ZELKA_CONNECTORSTATE_EnablingMedia, __func__);
      if (c->room.object != nullptr &&
          (RoomOpUnlocked_(c, &ZelkaRoomDisableMedia, ZELKA_CONNECTORSTATE_EnablingMedia,
                           &overtaken) ||
           overtaken)) {
        pending = true;
        break;
      }
      [[fallthrough]];
    case ZELKA_CONNECTORSTATE_EnablingMedia: {
      ZelkaConnectorSetTransientState(c, ZELKA_CONNECTORSTATE_ConnectingToResource, __func__);
      if (c->room.object != nullptr) {
        int32_t roomState = ZelkaRoomGetState_(&c->room);
        if (roomState == 6 || roomState == 7)
          RoomOpUnlocked_(c, &ZelkaRoomDisableMedia, ZELKA_CONNECTORSTATE_ConnectingToResource,
                          &overtaken);
        if (!overtaken && c->room.object != nullptr &&
            RoomOpUnlocked_(c, &ZelkaRoomLeave, ZELKA_CONNECTORSTATE_ConnectingToResource,
                            &overtaken)) {
          pending = true;
          break;
        }
        if (overtaken) {
          pending = true;
          break;
        }
      }
      [[fallthrough]];
    }
    case ZELKA_CONNECTORSTATE_ConnectingToResource:
      if (c->room.object != nullptr) {
        ZelkaConnectorRoomUnregisterListeners_(&c->room);
        c->terminateGuard = 1;
        JexSharedVoidPtr room;
        JexSharedVoidPtrConstructCopy(&room, &c->room);
        JexCriticalSectionLeave(&c->lock);
        ZelkaConnectorRoomTerminate_(&room);
        JexCriticalSectionEnter(&c->lock);
        c->terminateGuard = 0;
        ZelkaConnectorSetRoomPeerData_(&room, nullptr);
        JexSharedVoidPtrDestruct(&room);
        ZelkaConnectorResetHandle_(&c->room);
      }
      [[fallthrough]];
    case ZELKA_CONNECTORSTATE_FindingResource:
      ZelkaConnectorSetTransientState(c, ZELKA_CONNECTORSTATE_EstablishingConnection, __func__);
      if (!c->userLoggedOut && ZelkaUserLogout(&c->user)) {
        pending = true;
        break;
      }
      [[fallthrough]];
    case ZELKA_CONNECTORSTATE_EstablishingConnection:
      ZelkaConnectorSetTransientState(c, ZELKA_CONNECTORSTATE_Ready, __func__);
      // A disable that came while this unwind had let go of the lock ended
      // the connector: it stays dead and nothing is reported.
      disabled = c->state.load() == ZELKA_CONNECTORSTATE_Disabling ||
                 c->state.load() == ZELKA_CONNECTORSTATE_Dead;
      if (!disabled) ZelkaConnectorSetState(c, ZELKA_CONNECTORSTATE_Ready, __func__);
      JexStringClear(&c->resourceId);
      c->disconnectGuard = 0;
      reachedReady = true;
      break;
    default:
      c->disconnectGuard = 0;
      JexCriticalSectionLeave(&c->lock);
      JEX_LOG_ERROR(ZelkaConnectorGetLogCategory(),
                    "Disconnect called when already in Ready state");
      return false;
  }
  // A lower layer that answered inside the call may have finished the
  // unwind already (and reported it in its own call of the engine).
  if (pending && c->transientState == ZELKA_CONNECTORSTATE_Ready) pending = false;
  ZelkaConnectorOnDisconnected onDisconnected = nullptr;
  uint32_t reportReason = 0;
  bool forceNow = false;
  AgainStep again;
  if (reachedReady) {
    // Results lost with the room would otherwise keep their slots set.
    ZelkaConnectorClearOneShots_(c);
    JexStringClear(&c->roomPin);
    again = AgainAtEndLocked(c, disabled);
    reportReason = TakeDisconnectReasonLocked(c);
    if (!again.takesEnd && !c->connectFailed && !disabled) onDisconnected = c->onDisconnected;
  } else if (reason == ZELKA_CONNECTORDISCONNECTREASON_ConnectionLost) {
    forceNow = pending;
  } else if (c->connectFailed) {
    TakeDisconnectReasonLocked(c);
  }
  // A call inside this one may have reached Ready and timed the next
  // sign-in on the disconnect timer: it stays.
  const bool roadWaits = c->againState == ZELKA_CONNECTORAGAIN_Waiting;
  JexCriticalSectionLeave(&c->lock);

  if (pending && reason != ZELKA_CONNECTORDISCONNECTREASON_ConnectionLost)
    JexTimerStart(&c->disconnectTimer, kDisconnectTimeout);
  else if (!again.arm && !roadWaits)
    JexTimerStop(&c->disconnectTimer);
  RunAgainStep(c, again);

  if (onDisconnected != nullptr) {
    JexSharedVoidPtr self;
    if (ZelkaApiObjectPromote_(&c->head, &self)) {
      zelkaapi::CallApp(onDisconnected, &self, static_cast<int32_t>(reportReason));
      ZelkaExecutorReleaseHeld(&self);
    }
  } else if (forceNow) {
    ZelkaConnectorDisconnectNow(c);
  }
  return true;
}

void DisconnectNowEngine(ZelkaConnector* c) {
  if (!ZelkaConnectorTerminate(c)) {
    JexCriticalSectionEnter(&c->lock);
    if (c->disconnectGuard) {
      c->disconnectGuard = 0;
      JEX_LOG_WARNING(ZelkaConnectorGetLogCategory(),
                      "Disconnect timeout/force terminate did not complete; cleared disconnect "
                      "guard");
    }
    JexCriticalSectionLeave(&c->lock);
    return;
  }
  JexCriticalSectionEnter(&c->lock);
  const uint32_t reason = TakeDisconnectReasonLocked(c);
  ZelkaConnectorClearOneShots_(c);
  JexStringClear(&c->roomPin);
  const bool disabled = c->state.load() == ZELKA_CONNECTORSTATE_Disabling ||
                        c->state.load() == ZELKA_CONNECTORSTATE_Dead;
  const AgainStep again = AgainAtEndLocked(c, disabled);
  ZelkaConnectorOnDisconnected onDisconnected =
      c->connectFailed || again.takesEnd ? nullptr : c->onDisconnected;
  JexCriticalSectionLeave(&c->lock);
  RunAgainStep(c, again);
  if (onDisconnected == nullptr) return;
  JexSharedVoidPtr self;
  if (ZelkaApiObjectPromote_(&c->head, &self)) {
    zelkaapi::CallApp(onDisconnected, &self, static_cast<int32_t>(reason));
    ZelkaExecutorReleaseHeld(&self);
  }
}

}  // namespace

bool ZelkaConnectorSignInAgainDue_(ZelkaConnector* c) {
  JexCriticalSectionEnter(&c->lock);
  if (c->againState == ZELKA_CONNECTORAGAIN_Attempting && !c->disconnectGuard &&
      ConnectInFlight(c->state.load())) {
    // The attempt's bound: cut like any connect; its unwind's end is the
    // road's next step.
    JexCriticalSectionLeave(&c->lock);
    JEX_LOG_WARNING(ZelkaConnectorGetLogCategory(),
                    "Signing in again made no progress within %d s: attempt cut",
                    (int)(kAgainAttemptBound / 1000000000LL));
    ZelkaConnectorDisconnect_(c, true, ZELKA_CONNECTORDISCONNECTREASON_ConnectionLost);
    return true;
  }
  if (c->againState != ZELKA_CONNECTORAGAIN_Waiting) {
    JexCriticalSectionLeave(&c->lock);
    return false;
  }
  c->againState = ZELKA_CONNECTORAGAIN_Attempting;
  c->roomConnect = 0;
  JexString host, token, name, resource;
  JexStringConstructCopy(&host, &c->againHost);
  JexStringConstructCopy(&token, &c->againToken);
  JexStringConstructCopy(&name, &c->againName);
  JexStringConstructCopy(&resource, &c->againResource);
  ConnectArgs a = {JexStringGetCStr(&host), JexStringGetCStr(&token), JexStringGetCStr(&name),
                   JexStringGetCStr(&resource), nullptr, nullptr, nullptr,
                   c->onSuccess, c->onFailure, c->onDisconnected};
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "Signing in again (attempt %u)", c->againAttempt);
  JexCriticalSectionLeave(&c->lock);
  // Timed before the road runs: its end (connected, or a step of its own)
  // stops or moves the timer after this start, never before it.
  JexTimerStart(&c->disconnectTimer, kAgainAttemptBound);
  const bool started = ZelkaConnectorConnect_(c, &a);
  ZelkaStringWipeDestruct(&token);
  JexStringDestruct(&resource);
  JexStringDestruct(&name);
  JexStringDestruct(&host);
  if (started) return true;
  // Nothing will answer this attempt: its failure is its end.
  JexCriticalSectionEnter(&c->lock);
  const AgainStep step = AgainAtEndLocked(c, false);
  JexCriticalSectionLeave(&c->lock);
  RunAgainStep(c, step);
  return true;
}

#undef FAIL_NAME
#undef DISCONNECT_NAME
