// Automatic reconnection of the endpoint's rooms.
//
// The endpoint keeps one reconnection record. Its three settings (enabled,
// maximum attempts, back-off in seconds) are guarded by the settings lock;
// no value of a setting is refused. Automatic reconnection is off until the
// application turns it on.
//
// States: Idle -> WaitReconnect (a room lost its media for a reason a new
// connection may cure) -> AcquiringMediaRoute (the back-off timer fired and
// the room asked for a route) -> EnablingMedia (route acquired) ->
// CleaningUp (reconnected or conference lost, until the report is
// delivered) -> Idle. A failure while acquiring or enabling schedules the
// next attempt (WaitReconnect) while the reason allows one and attempts
// remain; otherwise the conference is lost. Cancel moves a reconnecting
// record to Terminating: while waiting the conference is lost at once,
// otherwise when the room's pending answer arrives.
//
// The wait starts at the back-off and doubles per attempt (computed in 64
// bits, at most one hour). One room is reconnected at a time; the record
// tells which (ZelkaReconnectIsReconnectingRoom_), so that another room's
// DisableMedia leaves it alone.
//
// Threads and locks. Room callbacks, the back-off timer (on the
// transport's timer lane) and application calls arrive on different
// threads; every decision is made under the state lock, and no room, timer
// stop or application callback is called while it is held (a room calls in
// while holding its own lock: the order is room, then reconnection). Reports
// (reconnecting, reconnected, conference lost) are queued in order under the
// state lock and delivered by one job at a time on the endpoint's "Execute
// Async" worker, outside every lock of the record. A report that cannot be
// posted (the endpoint disabled or going away) ends the reconnection at
// once: the room gets its media-disabled callback back and the record is
// Idle again.
//
// A media path that the media session restores itself (an ICE restart on
// a lost or silent path) does not run the states above: its loss and
// return are told through ZelkaReconnectMediaPath, which reports
// reconnecting (attempt 1, wait 0, MediaConnectionLost) and reconnected
// through the same queue, while the record stays Idle. A reconnection of
// the room that starts meanwhile takes over and makes the final report.
#ifndef JEX_ZELKACLIENT_ENDPOINT_ZELKARECONNECT_H
#define JEX_ZELKACLIENT_ENDPOINT_ZELKARECONNECT_H

#include <stdint.h>
#include "jex/os/jexmemory.h"
#include "jex/os/jexmutex.h"
#include "jex/os/jexproperties.h"
#include "jex/os/jexsharedptr.h"
#include "jex/os/jextimer.h"
#include "zelkaapi_room.h"

struct ZelkaEndpoint;

enum ZelkaReconnectState {
  ZELKA_RECONNECTSTATE_Idle = 0,
  ZELKA_RECONNECTSTATE_WaitReconnect = 1,
  ZELKA_RECONNECTSTATE_AcquiringMediaRoute = 2,
  ZELKA_RECONNECTSTATE_EnablingMedia = 3,
  ZELKA_RECONNECTSTATE_Terminating = 4,
  ZELKA_RECONNECTSTATE_CleaningUp = 5
};
// The constant's name; "Unknown" otherwise.
const char* ZelkaReconnectStateToString(int32_t state);

// Report events.
#define ZELKA_RECONNECTEVENT_Reconnecting 0
#define ZELKA_RECONNECTEVENT_Reconnected 1
#define ZELKA_RECONNECTEVENT_ConferenceLost 2

// Longest wait between attempts, in seconds.
#define ZELKA_RECONNECT_MAXWAIT 3600u

// One report waiting for delivery.
struct ZelkaReconnectReport {
  int32_t event;
  int32_t reason;
  uint32_t attempt;
  uint32_t timeout;  // seconds; 0 for a try-now report
  bool pathOnly;     // a media path's loss or return: no room call, no clean-up
};
#define ZELKA_RECONNECT_REPORTS 16

struct ZelkaReconnect {
  ZelkaEndpoint* endpoint;  // the owner (the record is one of its members)
  JexAllocator* allocator;  // the endpoint's
  JexCriticalSection settingsLock;
  bool autoReconnect;    // false at start
  uint32_t maxAttempts;  // 3 at start
  uint32_t backOff;      // seconds, 5 at start

  // Under the state lock.
  JexCriticalSection stateLock;
  int32_t state;         // ZELKA_RECONNECTSTATE_...
  JexSharedVoidPtr room;  // strong while a reconnection runs, empty otherwise
  uint32_t wait;         // seconds of the current attempt
  uint32_t attempts;
  int32_t reason;        // the last room media-failure reason, UnknownError at start
  uint32_t epoch;        // counts the timer starts decided (attempts and try-now)
  bool pathLost;          // a media path's loss was reported, its return not yet
  bool timerBuilt;       // the timer is made on the first reconnection
  JexTimer timer;
  // Reports in the order they were made; `draining` while a delivery job
  // is queued or running.
  ZelkaReconnectReport reports[ZELKA_RECONNECT_REPORTS];
  uint32_t reportHead;
  uint32_t reportCount;
  bool draining;
};

// Builds the endpoint's record (defaults: off, 3 attempts, 5 s); null
// when a lock cannot be made. The destruct ends a running reconnection
// without a report and releases its room.
ZelkaReconnect* ZelkaReconnectConstruct(ZelkaReconnect* reconnect, ZelkaEndpoint* endpoint,
                                        JexAllocator* allocator);
void ZelkaReconnectImplDestruct(ZelkaReconnect* reconnect);
// The endpoint's construction step over the two above, and its undo.
bool ZelkaEndpointReconnectBuild(ZelkaEndpoint* endpoint);
void ZelkaEndpointReconnectUndo(ZelkaEndpoint* endpoint);

// The settings; each setter logs the value and returns true.
bool ZelkaReconnectSetAutoReconnect(ZelkaReconnect* reconnect, bool enable);
bool ZelkaReconnectSetMaxAttempts(ZelkaReconnect* reconnect, uint32_t maxAttempts);
bool ZelkaReconnectSetAttemptBackOff(ZelkaReconnect* reconnect, uint32_t seconds);
bool ZelkaReconnectGetAutoReconnect(ZelkaReconnect* reconnect);
uint32_t ZelkaReconnectGetMaxAttempts(ZelkaReconnect* reconnect);
uint32_t ZelkaReconnectGetAttemptBackOff(ZelkaReconnect* reconnect);

// Starts reconnecting `room` after its media was disabled with
// `disableReason` (a ZelkaRoomMediaDisableReason): only when enabled, for
// the reasons 1, 2, 7 and 8, from Idle, and while an attempt is allowed.
// True when the first attempt is scheduled (reported as reconnecting).
bool ZelkaReconnectReconnect(ZelkaReconnect* reconnect, const JexSharedVoidPtr* room,
                             int32_t disableReason);
// Ends a running reconnection (Terminating, reason Cancelled); true when
// one ran or is terminating already.
bool ZelkaReconnectCancel(ZelkaReconnect* reconnect);
// The media session lost the room's media path (`lost`) or has it back:
// reports reconnecting, then reconnected, while no reconnection of the room
// runs (with automatic reconnection on or off: the path is restored anyway). True when a report was queued.
// For the media-path watcher (ICE restart on a lost or silent path); any
// thread, no lock of the record held.
bool ZelkaReconnectMediaPath(ZelkaReconnect* reconnect, bool lost);
// Brings the waiting attempt forward (1 ns); true only in WaitReconnect.
// The attempt count is kept and the report's wait is 0.
bool ZelkaReconnectTryNow(ZelkaReconnect* reconnect);
// The room being reconnected was entered again (its service answers): the
// attempt waiting out its back-off starts now, without a report of its own
// (the application heard of it as that attempt). False outside
// WaitReconnect.
bool ZelkaReconnectTryNowOnReturn(ZelkaReconnect* reconnect);
bool ZelkaReconnectIsReconnecting_(ZelkaReconnect* reconnect);
bool ZelkaReconnectIsTerminating_(ZelkaReconnect* reconnect);
// Whether a reconnection runs (states 1-3) for the room whose record is
// `room` (JexSharedVoidPtrGet of its handle).
bool ZelkaReconnectIsReconnectingRoom_(ZelkaReconnect* reconnect, const void* room);
int32_t ZelkaReconnectGetState_(ZelkaReconnect* reconnect);

// The endpoint's operations over its record.
bool ZelkaEndpointSetAutoReconnect(ZelkaEndpoint* endpoint, bool enable);
bool ZelkaEndpointSetAutoReconnectMaxAttempts(ZelkaEndpoint* endpoint, uint32_t maxAttempts);
bool ZelkaEndpointSetAutoReconnectAttemptBackOff(ZelkaEndpoint* endpoint, uint32_t seconds);
bool ZelkaEndpointGetAutoReconnect(ZelkaEndpoint* endpoint);
uint32_t ZelkaEndpointGetAutoReconnectMaxAttempts(ZelkaEndpoint* endpoint);
uint32_t ZelkaEndpointGetAutoReconnectAttemptBackOff(ZelkaEndpoint* endpoint);
// Calls onComplete at once, on the calling thread and outside every lock,
// with the three settings read together; true also without onComplete.
// False (onComplete not called) once the endpoint is going away.
typedef void (*ZelkaEndpointOnGetAutoReconnectSetting)(const JexSharedVoidPtr* endpoint,
                                                       bool enabled, uint32_t backOff,
                                                       uint32_t maxAttempts);
bool ZelkaEndpointGetAutoReconnectSetting(ZelkaEndpoint* endpoint,
                                          ZelkaEndpointOnGetAutoReconnectSetting onComplete);

// The room calls the reconnection makes; tests put fakes in (null: the
// room module's own functions). getEndpoint gives the room's weak endpoint.
struct ZelkaReconnectRoomOps {
  bool (*acquireMediaRoute)(const JexSharedVoidPtr* room, ZelkaRoomOnMediaRouteAcquired acquired,
                            ZelkaRoomOnMediaFailed failed);
  bool (*enableMedia)(const JexSharedVoidPtr* room, ZelkaRoomOnMediaEnabled enabled,
                      ZelkaRoomOnMediaFailed failed, ZelkaRoomOnMediaDisabled disabled);
  void (*restoreMediaDisabledCallback)(const JexSharedVoidPtr* room);
  void (*reportConferenceLost)(const JexSharedVoidPtr* room, int32_t reason);
  const JexWeakVoidPtr* (*getEndpoint)(const JexSharedVoidPtr* room);
};
void ZelkaReconnectSetRoomOps_(const ZelkaReconnectRoomOps* operations);
// The room module's own functions, the default: set by the room's module
// (ZelkaRoomReconnectTargets_, zelkaroomreconnect.cpp) before the program
// starts.
void ZelkaReconnectSetDefaultRoomOps_(const ZelkaReconnectRoomOps* operations);

// The endpoint's reconnection as the room sees it; set by the module that
// runs it (without one the room never reconnects and nothing is
// reconnecting). The endpoint keeps it (zelkareconnect.cpp); the room
// reads it (zelkaroomreconnect.cpp).
struct ZelkaRoomReconnectOps {
  // Whether a reconnection runs; *room (when running) is the record of the
  // room it runs for.
  bool (*isReconnecting)(const JexSharedVoidPtr* endpoint, const void** room);
  bool (*isTerminating)(const JexSharedVoidPtr* endpoint);
  void (*cancel)(const JexSharedVoidPtr* endpoint);
  // Starts a reconnection of the room after a loss; whether it started.
  bool (*reconnect)(const JexSharedVoidPtr* endpoint, const JexSharedVoidPtr* room,
                    int32_t disableReason);
};
void ZelkaRoomSetReconnectOps_(const ZelkaRoomReconnectOps* operations);
// The table set last; null before one is.
const ZelkaRoomReconnectOps* ZelkaRoomGetReconnectOps_(void);
// Tests: the timer manager of timers made from now on (null: the shared
// transport's).
void ZelkaReconnectSetTimerManager_(JexTimerManager* manager);

// Schedules the next attempt after a failure seen in state `expected`
// (the reason already recorded): counts it, doubles the wait and starts the
// timer, reported as reconnecting. When no attempt is allowed, the timer
// cannot start or the record moved on meanwhile (cancelled: Terminating),
// the conference-lost report is made instead. True when scheduled. Called
// without the state lock.
bool ZelkaReconnectStartReconnect_(ZelkaReconnect* reconnect, int32_t expected);
// Ends a running reconnection (cancel): Terminating with reason Cancelled;
// while waiting the timer stops and the conference is lost at once, otherwise
// the room's pending answer makes that report. True when one ran or is
// terminating already.
bool ZelkaReconnectTerminate_(ZelkaReconnect* reconnect);
// Posts a delivery job for the queued reports to the endpoint's "Execute
// Async" worker; when it cannot be posted the reconnection ends at once.
void ZelkaReconnectReportAsync(ZelkaReconnect* reconnect);
// The delivery job: the reports in the order they were made, outside every
// lock of the record; reconnected and conference lost end in clean-up.
void ZelkaReconnectReportAsyncCallback(JexProperties* properties);
// In CleaningUp: releases the room and returns to Idle.
void ZelkaReconnectCleanUp(ZelkaReconnect* reconnect);

// The room's answers (the callbacks the reconnection hands to the room).
void ZelkaReconnectTimerCallback(JexTimer* timer, void* data);
void ZelkaReconnectOnMediaRouteAcquired_(const JexSharedVoidPtr* room);
void ZelkaReconnectOnMediaEnabled_(const JexSharedVoidPtr* room);
void ZelkaReconnectOnMediaFailed_(const JexSharedVoidPtr* room, int32_t reason);

#endif
