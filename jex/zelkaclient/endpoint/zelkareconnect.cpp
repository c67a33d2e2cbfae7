#include "jex/zelkaclient/endpoint/zelkareconnect.h"

#include <atomic>

#include "jex/os/jexlog.h"
#include "jex/os/jexproperties.h"
#include "jex/os/jexpropertyvalue.h"
#include "jex/zelkaclient/core/zelkaapi.h"
#include "jex/zelkaclient/core/zelkaclient.h"
#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/core/zelkatransport.h"
#include "jex/zelkaclient/core/zelkaclientcategories.h"

namespace {

struct ReconnectHold {
  explicit ReconnectHold(JexCriticalSection* s) : section(s) { JexCriticalSectionEnter(section); }
  ~ReconnectHold() { JexCriticalSectionLeave(section); }
  JexCriticalSection* section;
};

template <typename T>
T Read(ZelkaReconnect* r, T ZelkaReconnect::*member) {
  ReconnectHold hold(&r->settingsLock);
  return r->*member;
}

template <typename T>
void Write(ZelkaReconnect* r, T ZelkaReconnect::*member, T value) {
  ReconnectHold hold(&r->settingsLock);
  r->*member = value;
}

std::atomic<const ZelkaReconnectRoomOps*> g_reconnectRoomOps{nullptr};
std::atomic<const ZelkaReconnectRoomOps*> g_defaultRoomOps{nullptr};
std::atomic<const ZelkaRoomReconnectOps*> g_reconnectForRooms{nullptr};
std::atomic<JexTimerManager*> g_timerManager{nullptr};

const ZelkaReconnectRoomOps* RoomOps() {
  const ZelkaReconnectRoomOps* ops = g_reconnectRoomOps.load();
  return ops != nullptr ? ops : g_defaultRoomOps.load();
}

JexTimerManager* TimerManager() {
  JexTimerManager* manager = g_timerManager.load();
  if (manager != nullptr) return manager;
  return ZelkaTransportGetTimerManager(ZelkaClientGetSharedTransport());
}

const int64_t kNanosecondsPerSecond = 1000000000;

bool Reconnecting(int32_t state) {
  return state == ZELKA_RECONNECTSTATE_WaitReconnect ||
         state == ZELKA_RECONNECTSTATE_AcquiringMediaRoute ||
         state == ZELKA_RECONNECTSTATE_EnablingMedia;
}

// Reasons after which another attempt may cure the loss.
bool AllowsAnotherAttempt(int32_t reason) {
  switch (reason) {
    case ZELKA_ROOMMEDIAFAILREASON_NoConference:
    case ZELKA_ROOMMEDIAFAILREASON_SignalingConnectionLost:
    case ZELKA_ROOMMEDIAFAILREASON_MediaConnectionLost:
    case ZELKA_ROOMMEDIAFAILREASON_NoResponse:
    case ZELKA_ROOMMEDIAFAILREASON_ConnectionError:
    case ZELKA_ROOMMEDIAFAILREASON_Rejected:
    case ZELKA_ROOMMEDIAFAILREASON_UnknownError:
    case ZELKA_ROOMMEDIAFAILREASON_MiscLocalError:
    case ZELKA_ROOMMEDIAFAILREASON_MiscRemoteError:
      return true;
    default:
      return false;
  }
}

// The media-failure reason a media-disable reason that starts a
// reconnection is recorded as; -1 for the others.
int32_t ReasonOfDisable(int32_t disableReason) {
  switch (disableReason) {
    case ZELKA_ROOMMEDIADISABLEREASON_SignalingConnectionLost:
      return ZELKA_ROOMMEDIAFAILREASON_SignalingConnectionLost;
    case ZELKA_ROOMMEDIADISABLEREASON_MediaConnectionLost:
      return ZELKA_ROOMMEDIAFAILREASON_MediaConnectionLost;
    case ZELKA_ROOMMEDIADISABLEREASON_MiscLocalError:
      return ZELKA_ROOMMEDIAFAILREASON_MiscLocalError;
    case ZELKA_ROOMMEDIADISABLEREASON_MiscRemoteError:
      return ZELKA_ROOMMEDIAFAILREASON_MiscRemoteError;
    default:
      return -1;
  }
}

// Under the state lock.
void SetState(ZelkaReconnect* r, int32_t state) {
  if (r->state == state) return;
  JEX_LOG_INFO(ZelkaClientLibraryLogCategory_(), "ZelkaReconnect update state from %s to %s",
               ZelkaReconnectStateToString(r->state), ZelkaReconnectStateToString(state));
  r->state = state;
}

// Under the state lock: queues a report. Reconnected and conference lost
// move the record to CleaningUp. True when the caller must post a delivery
// job (none queued yet): it does so with ZelkaReconnectReportAsync once the lock is left.
bool QueueReport(ZelkaReconnect* r, int32_t event, bool tryNow, bool pathOnly = false) {
  if (event != ZELKA_RECONNECTEVENT_Reconnecting && !pathOnly)
    SetState(r, ZELKA_RECONNECTSTATE_CleaningUp);
  // One slot stays free for the final report of a reconnection.
  uint32_t limit = event == ZELKA_RECONNECTEVENT_Reconnecting ? ZELKA_RECONNECT_REPORTS - 1
                                                              : ZELKA_RECONNECT_REPORTS;
  if (r->reportCount >= limit) {
    JEX_LOG_WARNING(ZelkaClientLibraryLogCategory_(),
                    "Reconnect report %d dropped, %u reports undelivered.", event, r->reportCount);
  } else {
    ZelkaReconnectReport* slot =
        &r->reports[(r->reportHead + r->reportCount) % ZELKA_RECONNECT_REPORTS];
    slot->event = event;
    slot->reason = r->reason;
    slot->attempt = r->attempts;
    slot->timeout = tryNow || pathOnly ? 0 : r->wait;
    slot->pathOnly = pathOnly;
    if (pathOnly) {
      slot->reason = ZELKA_ROOMMEDIAFAILREASON_MediaConnectionLost;
      slot->attempt = 1;
    }
    ++r->reportCount;
  }
  if (r->draining) return false;
  r->draining = true;
  return true;
}

// Under the state lock, in CleaningUp: the record gives up its room (left
// in `room` for the caller to release outside the lock) and is Idle again.
// ZelkaReconnectCleanUp takes the lock itself.
void CleanUpLocked(ZelkaReconnect* r, JexSharedVoidPtr* room) {
  if (r->state != ZELKA_RECONNECTSTATE_CleaningUp) return;
  JexSharedPtrSwap(room, &r->room);
  SetState(r, ZELKA_RECONNECTSTATE_Idle);
  JEX_LOG_DEBUG(ZelkaClientLibraryLogCategory_(), "Clean up finished.");
}

void Release(JexSharedVoidPtr* room) {
  if (!JexSharedPtrIsNull(room)) JexSharedVoidPtrDestruct(room);
  JexSharedVoidPtrConstructDefault(room);
}


// Reports that will never be delivered: the reconnection ends here. The
// room takes back its media-disabled callback and the record is Idle.
void AbandonReports(ZelkaReconnect* r) {
  JexSharedVoidPtr room;
  JexSharedVoidPtrConstructDefault(&room);
  bool ended = false;
  {
    ReconnectHold hold(&r->stateLock);
    for (uint32_t i = 0; i < r->reportCount; ++i) {
      const ZelkaReconnectReport* report =
          &r->reports[(r->reportHead + i) % ZELKA_RECONNECT_REPORTS];
      if (report->event != ZELKA_RECONNECTEVENT_Reconnecting && !report->pathOnly) ended = true;
    }
    r->reportHead = 0;
    r->reportCount = 0;
    r->draining = false;
    if (ended) CleanUpLocked(r, &room);
  }
  if (!ended) return;
  JEX_LOG_WARNING(ZelkaClientLibraryLogCategory_(),
                  "Reconnect reports can not be delivered, cleaned up at once.");
  if (!JexSharedPtrIsNull(&room)) RoomOps()->restoreMediaDisabledCallback(&room);
  Release(&room);
}

}  // namespace

void ZelkaReconnectReportAsync(ZelkaReconnect* r) {
  ZelkaEndpoint* e = r->endpoint;
  JexSharedVoidPtr strong;
  bool posted = false;
  if (ZelkaApiObjectPromote_(&e->head, &strong)) {
    JexProperties set;
    if (JexPropertiesConstruct(&set, e->allocator) != nullptr) {
      JexPropertyValue pointer;
      if (JexPropertyValueConstructSharedVoidPtr(&pointer, &strong, false) != nullptr) {
        posted = JexPropertiesAddValue(&set, "pointer", &pointer) &&
                 ZelkaEndpointExecuteAsync(e, &ZelkaReconnectReportAsyncCallback, &set);
        JexPropertyValueDestruct(&pointer);
      }
      JexPropertiesDestruct(&set);
    }
    JexSharedVoidPtrDestruct(&strong);
  }
  if (!posted) AbandonReports(r);
}

void ZelkaReconnectReportAsyncCallback(JexProperties* properties) {
  JexSharedVoidPtr* handle = JexPropertiesGetSharedVoidPtr(properties, "pointer");
  ZelkaEndpoint* e = handle != nullptr ? ZelkaEndpointGet(handle, "ZelkaReconnect") : nullptr;
  if (e == nullptr) {
    JEX_LOG_WARNING(ZelkaClientLibraryLogCategory_(),
                    "Fail to get data from properties, ZelkaReconnect %p.", (void*)e);
    return;
  }
  ZelkaReconnect* r = &e->reconnect;
  for (;;) {
    ZelkaReconnectReport report;
    JexSharedVoidPtr room;
    JexSharedVoidPtrConstructDefault(&room);
    {
      ReconnectHold hold(&r->stateLock);
      if (r->reportCount == 0) {
        r->draining = false;
        return;
      }
      report = r->reports[r->reportHead];
      r->reportHead = (r->reportHead + 1) % ZELKA_RECONNECT_REPORTS;
      --r->reportCount;
      if (!JexSharedPtrIsNull(&r->room)) JexSharedVoidPtrConstructCopy(&room, &r->room);
    }
    JEX_LOG_DEBUG(ZelkaClientLibraryLogCategory_(),
                  "Reconnect event = %d, reason = %d, attempt = %d, reconnectTimeout = %d",
                  report.event, report.reason, (int)report.attempt, (int)report.timeout);
    bool haveRoom = !JexSharedPtrIsNull(&room);
    if (report.pathOnly) {
      // The media session restores the path itself: only the application hears.
      if (report.event == ZELKA_RECONNECTEVENT_Reconnecting)
        ZelkaEndpointRaiseReconnecting_(e, report.attempt, report.timeout, report.reason);
      else
        ZelkaEndpointRaiseReconnected_(e);
      Release(&room);
      continue;
    }
    switch (report.event) {
      case ZELKA_RECONNECTEVENT_Reconnecting:
        JEX_LOG_DEBUG(ZelkaClientLibraryLogCategory_(), "Report OnReconnecting.");
        if (haveRoom) ZelkaEndpointRaiseReconnecting_(e, report.attempt, report.timeout, report.reason);
        break;
      case ZELKA_RECONNECTEVENT_Reconnected:
        JEX_LOG_DEBUG(ZelkaClientLibraryLogCategory_(), "Report OnReconnected.");
        if (haveRoom) {
          ZelkaEndpointRaiseReconnected_(e);
          RoomOps()->restoreMediaDisabledCallback(&room);
        }
        break;
      default:
        JEX_LOG_DEBUG(ZelkaClientLibraryLogCategory_(), "Report OnConferenceLost.");
        if (haveRoom) {
          ZelkaEndpointRaiseConferenceLost_(e, report.reason);
          RoomOps()->reportConferenceLost(&room, report.reason);
        }
        break;
    }
    if (report.event != ZELKA_RECONNECTEVENT_Reconnecting) ZelkaReconnectCleanUp(r);
    Release(&room);
  }
}

void ZelkaReconnectCleanUp(ZelkaReconnect* r) {
  JexSharedVoidPtr held;
  JexSharedVoidPtrConstructDefault(&held);
  {
    ReconnectHold hold(&r->stateLock);
    CleanUpLocked(r, &held);
  }
  Release(&held);
}

namespace {

// The next attempt, decided under the state lock and armed outside it: a
// timer start waits for an expiry of the timer running on another thread,
// and that expiry takes the state lock.
struct Attempt {
  uint32_t epoch = 0;
  int64_t delay = 0;
  bool tryNow = false;
  bool quiet = false;  // the attempt already announced starts sooner: no report of its own
};

// Under the state lock: counts the attempt and doubles the wait; WaitReconnect.
// False (nothing changed) when no attempt is allowed.
bool PrepareAttemptLocked(ZelkaReconnect* r, uint32_t maxAttempts, uint32_t backOff, Attempt* a) {
  if (!AllowsAnotherAttempt(r->reason) || r->attempts >= maxAttempts) {
    JEX_LOG_WARNING(ZelkaClientLibraryLogCategory_(),
                    "Will not continue auto-reconnect, attempt %u, reason %d.", r->attempts,
                    r->reason);
    return false;
  }
  // Doubled in 64 bits and held at one hour, so that many attempts never
  // wrap the wait around to a short (or zero) one.
  uint64_t wait = r->wait == 0 ? (uint64_t)backOff : 2 * (uint64_t)r->wait;
  if (wait > ZELKA_RECONNECT_MAXWAIT) wait = ZELKA_RECONNECT_MAXWAIT;
  ++r->attempts;
  r->wait = (uint32_t)wait;
  SetState(r, ZELKA_RECONNECTSTATE_WaitReconnect);
  a->epoch = ++r->epoch;
  // A back-off of 0 tries again at once (a timer of 0 is refused).
  a->delay = wait == 0 ? 1 : (int64_t)wait * kNanosecondsPerSecond;
  a->tryNow = false;
  return true;
}

// Without the state lock: starts the timer for a prepared attempt and
// queues its reconnecting report. False when the timer cannot start and the
// attempt is still the current one (the caller ends the reconnection).
bool Arm(ZelkaReconnect* r, const Attempt& a) {
  bool started = JexTimerStart(&r->timer, a.delay);
  bool post = false;
  {
    ReconnectHold hold(&r->stateLock);
    // A later attempt or try-now superseded this one and reports itself.
    if (r->epoch != a.epoch) return true;
    if (!started) {
      JEX_LOG_DEBUG(ZelkaClientLibraryLogCategory_(), "Failed to start timer, timeout %u secs.",
                    r->wait);
      return false;
    }
    if (!a.quiet && (Reconnecting(r->state) || r->state == ZELKA_RECONNECTSTATE_Terminating))
      post = QueueReport(r, ZELKA_RECONNECTEVENT_Reconnecting, a.tryNow);
    if (a.tryNow) {
      JEX_LOG_INFO(ZelkaClientLibraryLogCategory_(),
                   "ZelkaReconnectTryNow rescheduled the reconnect timer successfully.");
    } else {
      JEX_LOG_INFO(ZelkaClientLibraryLogCategory_(),
                   "ZelkaReconnect reconnect timer started. attempt: %u, timeout: %d secs.",
                   r->attempts, (int)r->wait);
    }
  }
  if (post) ZelkaReconnectReportAsync(r);
  return true;
}

}  // namespace

bool ZelkaReconnectStartReconnect_(ZelkaReconnect* r, int32_t expected) {
  uint32_t maxAttempts = ZelkaReconnectGetMaxAttempts(r);
  uint32_t backOff = ZelkaReconnectGetAttemptBackOff(r);
  Attempt attempt;
  bool prepared = false;
  bool post = false;
  {
    ReconnectHold hold(&r->stateLock);
    if (r->state == expected && PrepareAttemptLocked(r, maxAttempts, backOff, &attempt)) {
      prepared = true;
    } else if (Reconnecting(r->state) || r->state == ZELKA_RECONNECTSTATE_Terminating) {
      post = QueueReport(r, ZELKA_RECONNECTEVENT_ConferenceLost, false);
    }
  }
  bool scheduled = prepared;
  if (prepared && !Arm(r, attempt)) {
    scheduled = false;
    ReconnectHold hold(&r->stateLock);
    if (r->epoch == attempt.epoch && (Reconnecting(r->state) || r->state == ZELKA_RECONNECTSTATE_Terminating))
      post = QueueReport(r, ZELKA_RECONNECTEVENT_ConferenceLost, false);
  }
  if (post) ZelkaReconnectReportAsync(r);
  return scheduled;
}

namespace {

// The record of the endpoint a room belongs to, with the endpoint held.
struct FromRoom {
  explicit FromRoom(const JexSharedVoidPtr* room) {
    const JexWeakVoidPtr* weak = room != nullptr ? RoomOps()->getEndpoint(room) : nullptr;
    held = weak != nullptr && JexSharedVoidPtrConstructFromWeakPtr(&endpoint, weak) != nullptr;
    if (!held) return;
    ZelkaEndpoint* e = ZelkaEndpointGet(&endpoint, "ZelkaReconnect");
    r = e != nullptr ? &e->reconnect : nullptr;
    roomObject = JexSharedVoidPtrGet(room);
  }
  ~FromRoom() {
    if (held) JexSharedVoidPtrDestruct(&endpoint);
  }
  // Under the state lock: whether the answer is about the room reconnecting.
  bool Ours() const {
    if (JexSharedVoidPtrGet(&r->room) == roomObject) return true;
    JEX_LOG_WARNING(ZelkaClientLibraryLogCategory_(), "Room %p is not the room reconnecting.",
                    roomObject);
    return false;
  }
  JexSharedVoidPtr endpoint{};
  bool held = false;
  ZelkaReconnect* r = nullptr;
  const void* roomObject = nullptr;
};

// The room module's view of the record (installed by the endpoint).
ZelkaReconnect* OfEndpoint(const JexSharedVoidPtr* endpoint) {
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, "ZelkaReconnect");
  return e != nullptr ? &e->reconnect : nullptr;
}

const ZelkaRoomReconnectOps kForRooms = {
    .isReconnecting =
        [](const JexSharedVoidPtr* endpoint, const void** room) {
          ZelkaReconnect* r = OfEndpoint(endpoint);
          if (r == nullptr) return false;
          ReconnectHold hold(&r->stateLock);
          *room = JexSharedVoidPtrGet(&r->room);
          return Reconnecting(r->state);
        },
    .isTerminating =
        [](const JexSharedVoidPtr* endpoint) {
          ZelkaReconnect* r = OfEndpoint(endpoint);
          return r != nullptr && ZelkaReconnectIsTerminating_(r);
        },
    .cancel =
        [](const JexSharedVoidPtr* endpoint) {
          ZelkaReconnect* r = OfEndpoint(endpoint);
          if (r != nullptr) ZelkaReconnectCancel(r);
        },
    .reconnect =
        [](const JexSharedVoidPtr* endpoint, const JexSharedVoidPtr* room, int32_t disableReason) {
          ZelkaReconnect* r = OfEndpoint(endpoint);
          return r != nullptr && ZelkaReconnectReconnect(r, room, disableReason);
        }};

}  // namespace

const char* ZelkaReconnectStateToString(int32_t state) {
  static const char* const kNames[] = {
      "ZELKA_RECONNECTSTATE_Idle",        "ZELKA_RECONNECTSTATE_WaitReconnect",
      "ZELKA_RECONNECTSTATE_AcquiringMediaRoute", "ZELKA_RECONNECTSTATE_EnablingMedia",
      "ZELKA_RECONNECTSTATE_Terminating", "ZELKA_RECONNECTSTATE_CleaningUp"};
  return state >= 0 && state <= 5 ? kNames[state] : "Unknown";
}

void ZelkaReconnectSetRoomOps_(const ZelkaReconnectRoomOps* operations) {
  g_reconnectRoomOps.store(operations);
}

void ZelkaReconnectSetDefaultRoomOps_(const ZelkaReconnectRoomOps* operations) {
  g_defaultRoomOps.store(operations);
}

void ZelkaRoomSetReconnectOps_(const ZelkaRoomReconnectOps* operations) {
  g_reconnectForRooms.store(operations);
}

const ZelkaRoomReconnectOps* ZelkaRoomGetReconnectOps_(void) { return g_reconnectForRooms.load(); }

void ZelkaReconnectSetTimerManager_(JexTimerManager* manager) { g_timerManager.store(manager); }

bool ZelkaEndpointReconnectBuild(ZelkaEndpoint* e) {
  return ZelkaReconnectConstruct(&e->reconnect, e, e->allocator) != nullptr;
}

void ZelkaEndpointReconnectUndo(ZelkaEndpoint* e) { ZelkaReconnectImplDestruct(&e->reconnect); }

ZelkaReconnect* ZelkaReconnectConstruct(ZelkaReconnect* r, ZelkaEndpoint* e, JexAllocator* allocator) {
  if (r == nullptr || e == nullptr) return nullptr;
  r->endpoint = e;
  r->allocator = allocator;
  if (JexCriticalSectionConstruct(&r->settingsLock) == nullptr) return nullptr;
  if (JexCriticalSectionConstruct(&r->stateLock) == nullptr) {
    JexCriticalSectionDestruct(&r->settingsLock);
    return nullptr;
  }
  r->autoReconnect = false;
  r->maxAttempts = 3;
  r->backOff = 5;
  r->state = ZELKA_RECONNECTSTATE_Idle;
  JexSharedVoidPtrConstructDefault(&r->room);
  r->wait = 0;
  r->attempts = 0;
  r->reason = ZELKA_ROOMMEDIAFAILREASON_UnknownError;
  r->timerBuilt = false;
  r->pathLost = false;
  r->reportHead = 0;
  r->reportCount = 0;
  r->draining = false;
  r->epoch = 0;
  // The rooms reach the reconnection through this table from now on.
  ZelkaRoomSetReconnectOps_(&kForRooms);
  JEX_LOG_INFO(ZelkaClientLibraryLogCategory_(), "Construct zelka reconnect.");
  return r;
}

void ZelkaReconnectImplDestruct(ZelkaReconnect* r) {
  JEX_LOG_INFO(ZelkaClientLibraryLogCategory_(), "Destruct zelka reconnect.");
  bool timerBuilt;
  {
    ReconnectHold hold(&r->stateLock);
    if (Reconnecting(r->state)) SetState(r, ZELKA_RECONNECTSTATE_Terminating);
    timerBuilt = r->timerBuilt;
  }
  // Outside the lock: a running expiry takes it.
  if (timerBuilt) JexTimerDestruct(&r->timer);
  JexSharedVoidPtr room;
  JexSharedVoidPtrConstructDefault(&room);
  {
    ReconnectHold hold(&r->stateLock);
    r->timerBuilt = false;
    r->reportCount = 0;
    r->draining = false;
    if (r->state != ZELKA_RECONNECTSTATE_Idle) {
      SetState(r, ZELKA_RECONNECTSTATE_CleaningUp);
      CleanUpLocked(r, &room);
    }
  }
  Release(&room);
  JexSharedVoidPtrDestruct(&r->room);
  JexCriticalSectionDestruct(&r->stateLock);
  JexCriticalSectionDestruct(&r->settingsLock);
}

bool ZelkaReconnectSetAutoReconnect(ZelkaReconnect* r, bool enable) {
  JEX_LOG_DEBUG(ZelkaClientLibraryLogCategory_(), "%s auto-reconnect.",
                enable ? "Enable" : "Disable");
  Write(r, &ZelkaReconnect::autoReconnect, enable);
  return true;
}

bool ZelkaReconnectSetMaxAttempts(ZelkaReconnect* r, uint32_t maxAttempts) {
  JEX_LOG_DEBUG(ZelkaClientLibraryLogCategory_(), "Set max attempts to %u.", maxAttempts);
  Write(r, &ZelkaReconnect::maxAttempts, maxAttempts);
  return true;
}

bool ZelkaReconnectSetAttemptBackOff(ZelkaReconnect* r, uint32_t seconds) {
  JEX_LOG_DEBUG(ZelkaClientLibraryLogCategory_(), "Set back off time to %u sec.", seconds);
  Write(r, &ZelkaReconnect::backOff, seconds);
  return true;
}

bool ZelkaReconnectGetAutoReconnect(ZelkaReconnect* r) { return Read(r, &ZelkaReconnect::autoReconnect); }
uint32_t ZelkaReconnectGetMaxAttempts(ZelkaReconnect* r) { return Read(r, &ZelkaReconnect::maxAttempts); }
uint32_t ZelkaReconnectGetAttemptBackOff(ZelkaReconnect* r) { return Read(r, &ZelkaReconnect::backOff); }

bool ZelkaReconnectReconnect(ZelkaReconnect* r, const JexSharedVoidPtr* room, int32_t disableReason) {
  if (!ZelkaReconnectGetAutoReconnect(r)) {
    JEX_LOG_WARNING(ZelkaClientLibraryLogCategory_(), "Auto-reconnect is disabled.");
    return false;
  }
  int32_t reason = ReasonOfDisable(disableReason);
  if (reason < 0) {
    JEX_LOG_WARNING(
        ZelkaClientLibraryLogCategory_(),
        "Failed to start reconnect, media disable reason %d does not allow to reconnect.",
        disableReason);
    return false;
  }
  uint32_t maxAttempts = ZelkaReconnectGetMaxAttempts(r);
  uint32_t backOff = ZelkaReconnectGetAttemptBackOff(r);
  Attempt attempt;
  {
    ReconnectHold hold(&r->stateLock);
    if (r->state != ZELKA_RECONNECTSTATE_Idle) {
      JEX_LOG_WARNING(ZelkaClientLibraryLogCategory_(),
                      "Failed to continue, actual state %s, expected state %s.",
                      ZelkaReconnectStateToString(r->state),
                      ZelkaReconnectStateToString(ZELKA_RECONNECTSTATE_Idle));
      JEX_LOG_WARNING(ZelkaClientLibraryLogCategory_(), "Failed to start reconnect.");
      return false;
    }
    JEX_LOG_DEBUG(ZelkaClientLibraryLogCategory_(),
                  "Starting auto-reconnect, media disable reason %d", disableReason);
    if (room == nullptr || JexSharedPtrIsNull(room)) {
      JEX_LOG_WARNING(ZelkaClientLibraryLogCategory_(),
                      "Failed to start reconnect, can not construct room handle, room %p.",
                      room != nullptr ? JexSharedVoidPtrGet(room) : nullptr);
      return false;
    }
    if (!r->timerBuilt) {
      JexTimerManager* manager = TimerManager();
      if (manager == nullptr ||
          JexTimerConstruct(&r->timer, &ZelkaReconnectTimerCallback, r, manager) == nullptr) {
        JEX_LOG_WARNING(ZelkaClientLibraryLogCategory_(), "Failed to start reconnect, no timer.");
        return false;
      }
      r->timerBuilt = true;
    }
    r->wait = 0;
    r->attempts = 0;
    r->reason = reason;
    if (!PrepareAttemptLocked(r, maxAttempts, backOff, &attempt)) return false;
    // A lost media path reported already: this reconnection's end closes it.
    r->pathLost = false;
    // The room is held while the reconnection runs.
    JexSharedVoidPtrDestruct(&r->room);
    JexSharedVoidPtrConstructCopy(&r->room, room);
  }
  if (Arm(r, attempt)) return true;
  // No timer: no report was made, the room handles its loss itself.
  JexSharedVoidPtr held;
  JexSharedVoidPtrConstructDefault(&held);
  {
    ReconnectHold hold(&r->stateLock);
    if (r->epoch == attempt.epoch && r->state == ZELKA_RECONNECTSTATE_WaitReconnect) {
      JexSharedPtrSwap(&held, &r->room);
      SetState(r, ZELKA_RECONNECTSTATE_Idle);
    }
  }
  bool undone = !JexSharedPtrIsNull(&held);
  Release(&held);
  return !undone;
}

bool ZelkaReconnectMediaPath(ZelkaReconnect* r, bool lost) {
  // Told whether or not the room reconnects by itself: the media session
  // restores the path in any case, and the application registered to hear.
  bool post = false;
  {
    ReconnectHold hold(&r->stateLock);
    // A reconnection of the room reports for itself; a report stays
    // unanswered only once.
    if (r->state != ZELKA_RECONNECTSTATE_Idle || r->pathLost == lost) return false;
    r->pathLost = lost;
    JEX_LOG_INFO(ZelkaClientLibraryLogCategory_(), "Media path %s.",
                 lost ? "lost, the media session restores it" : "back");
    post = QueueReport(r, lost ? ZELKA_RECONNECTEVENT_Reconnecting : ZELKA_RECONNECTEVENT_Reconnected,
                       false, true);
  }
  if (post) ZelkaReconnectReportAsync(r);
  return true;
}

bool ZelkaReconnectCancel(ZelkaReconnect* r) {
  JEX_LOG_DEBUG(ZelkaClientLibraryLogCategory_(), "Cancel reconnect called");
  return ZelkaReconnectTerminate_(r);
}

bool ZelkaReconnectTerminate_(ZelkaReconnect* r) {
  bool wasWaiting = false;
  {
    ReconnectHold hold(&r->stateLock);
    if (!Reconnecting(r->state)) {
      JEX_LOG_WARNING(ZelkaClientLibraryLogCategory_(), "No reconnecting in progres.");
      return r->state == ZELKA_RECONNECTSTATE_Terminating;
    }
    JEX_LOG_INFO(ZelkaClientLibraryLogCategory_(), "Terminating auto-reconnect.");
    wasWaiting = r->state == ZELKA_RECONNECTSTATE_WaitReconnect;
    SetState(r, ZELKA_RECONNECTSTATE_Terminating);
    r->reason = ZELKA_ROOMMEDIAFAILREASON_Cancelled;
  }
  if (!wasWaiting) {
    // The room's pending answer finds Terminating and reports the loss.
    JEX_LOG_DEBUG(ZelkaClientLibraryLogCategory_(), "Waiting for reconnect terminated.");
    return true;
  }
  // Stopped outside the lock: an expiry running now takes the lock, finds
  // Terminating and leaves the report to this call.
  JEX_LOG_DEBUG(ZelkaClientLibraryLogCategory_(), "Stopping reconnect timer.");
  JexTimerStop(&r->timer);
  JEX_LOG_DEBUG(ZelkaClientLibraryLogCategory_(), "Reconnect timer stopped.");
  bool post = false;
  {
    ReconnectHold hold(&r->stateLock);
    if (r->state == ZELKA_RECONNECTSTATE_Terminating)
      post = QueueReport(r, ZELKA_RECONNECTEVENT_ConferenceLost, false);
  }
  if (post) ZelkaReconnectReportAsync(r);
  return true;
}

namespace {

bool TryNow(ZelkaReconnect* r, bool quiet) {
  Attempt attempt;
  {
    ReconnectHold hold(&r->stateLock);
    if (r->state != ZELKA_RECONNECTSTATE_WaitReconnect) {
      JEX_LOG_WARNING(ZelkaClientLibraryLogCategory_(),
                      "Failed to continue, actual state %s, expected state %s.",
                      ZelkaReconnectStateToString(r->state),
                      ZelkaReconnectStateToString(ZELKA_RECONNECTSTATE_WaitReconnect));
      return false;
    }
    JEX_LOG_DEBUG(ZelkaClientLibraryLogCategory_(), "Restarting reconnect timer.");
    attempt.epoch = ++r->epoch;
    attempt.delay = 1;
    attempt.tryNow = true;
    attempt.quiet = quiet;
  }
  // A start moves the pending expiry; when it fails the old one stays and
  // the reconnection goes on waiting.
  if (Arm(r, attempt)) return true;
  JEX_LOG_DEBUG(ZelkaClientLibraryLogCategory_(), "Failed to start the timer");
  return false;
}

}  // namespace

bool ZelkaReconnectTryNow(ZelkaReconnect* r) {
  JEX_LOG_DEBUG(ZelkaClientLibraryLogCategory_(), "ZelkaReconnectTryNow called");
  return TryNow(r, false);
}

bool ZelkaReconnectTryNowOnReturn(ZelkaReconnect* r) {
  JEX_LOG_INFO(ZelkaClientLibraryLogCategory_(),
               "The room's service answers again: the waiting attempt starts now.");
  return TryNow(r, true);
}

bool ZelkaReconnectIsReconnecting_(ZelkaReconnect* r) {
  bool reconnecting;
  {
    ReconnectHold hold(&r->stateLock);
    reconnecting = Reconnecting(r->state);
  }
  JEX_LOG_DEBUG(ZelkaClientLibraryLogCategory_(), "IsReconnecting = %s",
                reconnecting ? "true" : "false");
  return reconnecting;
}

bool ZelkaReconnectIsTerminating_(ZelkaReconnect* r) {
  ReconnectHold hold(&r->stateLock);
  if (r->state != ZELKA_RECONNECTSTATE_Terminating) return false;
  JEX_LOG_DEBUG(ZelkaClientLibraryLogCategory_(), "Reconnect is terminating.");
  return true;
}

bool ZelkaReconnectIsReconnectingRoom_(ZelkaReconnect* r, const void* room) {
  ReconnectHold hold(&r->stateLock);
  return Reconnecting(r->state) && room != nullptr && JexSharedVoidPtrGet(&r->room) == room;
}

int32_t ZelkaReconnectGetState_(ZelkaReconnect* r) {
  ReconnectHold hold(&r->stateLock);
  return r->state;
}

void ZelkaReconnectTimerCallback(JexTimer*, void* data) {
  auto* r = static_cast<ZelkaReconnect*>(data);
  JEX_LOG_DEBUG(ZelkaClientLibraryLogCategory_(), "Timer expired, will acquire media route.");
  JexSharedVoidPtr room;
  JexSharedVoidPtrConstructDefault(&room);
  {
    ReconnectHold hold(&r->stateLock);
    if (r->state == ZELKA_RECONNECTSTATE_Terminating) {
      // The cancel that stopped the wait reports the loss.
      return;
    }
    if (r->state != ZELKA_RECONNECTSTATE_WaitReconnect) {
      JEX_LOG_WARNING(ZelkaClientLibraryLogCategory_(),
                      "Failed to continue, actual state %s, expected state %s.",
                      ZelkaReconnectStateToString(r->state),
                      ZelkaReconnectStateToString(ZELKA_RECONNECTSTATE_WaitReconnect));
      JEX_LOG_WARNING(ZelkaClientLibraryLogCategory_(), "Failed to acquire media route.");
      return;
    }
    // Acquiring before the room is asked: its answer may come at once.
    SetState(r, ZELKA_RECONNECTSTATE_AcquiringMediaRoute);
    JexSharedVoidPtrConstructCopy(&room, &r->room);
  }
  // The room is called outside the state lock (it calls in under its own).
  if (RoomOps()->acquireMediaRoute(&room, &ZelkaReconnectOnMediaRouteAcquired_,
                                   &ZelkaReconnectOnMediaFailed_)) {
    JEX_LOG_INFO(ZelkaClientLibraryLogCategory_(), "Acquiring media route.");
  } else {
    JEX_LOG_DEBUG(ZelkaClientLibraryLogCategory_(), "Failed to acquire media route.");
    {
      ReconnectHold hold(&r->stateLock);
      if (r->state == ZELKA_RECONNECTSTATE_AcquiringMediaRoute)
        r->reason = ZELKA_ROOMMEDIAFAILREASON_ConnectionError;
    }
    (void)ZelkaReconnectStartReconnect_(r, ZELKA_RECONNECTSTATE_AcquiringMediaRoute);
  }
  Release(&room);
}

void ZelkaReconnectOnMediaRouteAcquired_(const JexSharedVoidPtr* room) {
  JEX_LOG_DEBUG(ZelkaClientLibraryLogCategory_(), "OnMediaRouteAcquired callback received.");
  FromRoom from(room);
  if (from.r == nullptr) return;
  ZelkaReconnect* r = from.r;
  bool enable = false;
  bool post = false;
  {
    ReconnectHold hold(&r->stateLock);
    if (!from.Ours()) return;
    if (r->state == ZELKA_RECONNECTSTATE_AcquiringMediaRoute) {
      JEX_LOG_INFO(ZelkaClientLibraryLogCategory_(), "Media route acquired, will enable media.");
      SetState(r, ZELKA_RECONNECTSTATE_EnablingMedia);
      enable = true;
    } else if (r->state == ZELKA_RECONNECTSTATE_Terminating || Reconnecting(r->state)) {
      JEX_LOG_WARNING(ZelkaClientLibraryLogCategory_(), "Failed to enable media.");
      post = QueueReport(r, ZELKA_RECONNECTEVENT_ConferenceLost, false);
    }
  }
  if (post) ZelkaReconnectReportAsync(r);
  if (!enable) return;
  if (RoomOps()->enableMedia(room, &ZelkaReconnectOnMediaEnabled_, &ZelkaReconnectOnMediaFailed_,
                             nullptr))
    return;
  JEX_LOG_DEBUG(ZelkaClientLibraryLogCategory_(), "Failed to enable media.");
  {
    ReconnectHold hold(&r->stateLock);
    if (r->state == ZELKA_RECONNECTSTATE_EnablingMedia)
      r->reason = ZELKA_ROOMMEDIAFAILREASON_ConnectionError;
  }
  (void)ZelkaReconnectStartReconnect_(r, ZELKA_RECONNECTSTATE_EnablingMedia);
}

void ZelkaReconnectOnMediaFailed_(const JexSharedVoidPtr* room, int32_t reason) {
  JEX_LOG_DEBUG(ZelkaClientLibraryLogCategory_(), "OnMediaFailed callback received.");
  FromRoom from(room);
  if (from.r == nullptr) return;
  ZelkaReconnect* r = from.r;
  int32_t state;
  {
    ReconnectHold hold(&r->stateLock);
    if (!from.Ours()) return;
    state = r->state;
    if (state == ZELKA_RECONNECTSTATE_AcquiringMediaRoute ||
        state == ZELKA_RECONNECTSTATE_EnablingMedia) {
      r->reason = reason;
    } else if (state != ZELKA_RECONNECTSTATE_Terminating) {
      JEX_LOG_WARNING(ZelkaClientLibraryLogCategory_(), "Failed to restart reconnect.");
      if (!Reconnecting(state)) return;
    }
  }
  (void)ZelkaReconnectStartReconnect_(r, state == ZELKA_RECONNECTSTATE_Terminating ? -1 : state);
}

void ZelkaReconnectOnMediaEnabled_(const JexSharedVoidPtr* room) {
  JEX_LOG_DEBUG(ZelkaClientLibraryLogCategory_(), "OnMediaEnabled callback received.");
  FromRoom from(room);
  if (from.r == nullptr) return;
  ZelkaReconnect* r = from.r;
  bool post = false;
  {
    ReconnectHold hold(&r->stateLock);
    if (!from.Ours()) return;
    if (r->state == ZELKA_RECONNECTSTATE_EnablingMedia) {
      JEX_LOG_INFO(ZelkaClientLibraryLogCategory_(),
                   "ZelkaReconnect media enabled, reconnect finished.");
      post = QueueReport(r, ZELKA_RECONNECTEVENT_Reconnected, false);
    } else if (r->state == ZELKA_RECONNECTSTATE_Terminating || Reconnecting(r->state)) {
      JEX_LOG_WARNING(ZelkaClientLibraryLogCategory_(), "Failed to finish reconnect.");
      post = QueueReport(r, ZELKA_RECONNECTEVENT_ConferenceLost, false);
    }
  }
  if (post) ZelkaReconnectReportAsync(r);
}

bool ZelkaEndpointSetAutoReconnect(ZelkaEndpoint* e, bool enable) {
  return ZelkaReconnectSetAutoReconnect(&e->reconnect, enable);
}
bool ZelkaEndpointSetAutoReconnectMaxAttempts(ZelkaEndpoint* e, uint32_t maxAttempts) {
  return ZelkaReconnectSetMaxAttempts(&e->reconnect, maxAttempts);
}
bool ZelkaEndpointSetAutoReconnectAttemptBackOff(ZelkaEndpoint* e, uint32_t seconds) {
  return ZelkaReconnectSetAttemptBackOff(&e->reconnect, seconds);
}
bool ZelkaEndpointGetAutoReconnect(ZelkaEndpoint* e) { return ZelkaReconnectGetAutoReconnect(&e->reconnect); }
uint32_t ZelkaEndpointGetAutoReconnectMaxAttempts(ZelkaEndpoint* e) {
  return ZelkaReconnectGetMaxAttempts(&e->reconnect);
}
uint32_t ZelkaEndpointGetAutoReconnectAttemptBackOff(ZelkaEndpoint* e) {
  return ZelkaReconnectGetAttemptBackOff(&e->reconnect);
}

bool ZelkaEndpointGetAutoReconnectSetting(ZelkaEndpoint* e,
                                          ZelkaEndpointOnGetAutoReconnectSetting onComplete) {
  if (onComplete == nullptr) return true;
  JexSharedVoidPtr strong;
  if (!ZelkaApiObjectPromote_(&e->head, &strong)) return false;
  bool enabled;
  uint32_t backOff;
  uint32_t maxAttempts;
  {
    ReconnectHold hold(&e->reconnect.settingsLock);
    enabled = e->reconnect.autoReconnect;
    backOff = e->reconnect.backOff;
    maxAttempts = e->reconnect.maxAttempts;
  }
  zelkaapi::CallApp(onComplete, &strong, enabled, backOff, maxAttempts);
  JexSharedVoidPtrDestruct(&strong);
  return true;
}
