// One-shot timers on a timer manager's lanes, watchdog (time-out) timers
// with a fixed period, and timers kept behind pointers.
//
// All times are signed 64-bit nanoseconds on the monotonic clock
// (JexTimeGetCurrentMonotonicTime); JEX_TIME_INFINITE means "never". A time
// of 0 is refused: hand work to a manager's thread with 1 nanosecond.
//
// A timer is bound to one lane of its manager at construction and always
// fires on that lane. Start, Stop and Destruct may be called from any
// thread. Stop and Destruct called from another thread wait until a running
// callback of the timer has returned; called from inside the timer's own
// callback they do not wait (Stop then returns false). A callback must not
// wait for a thread that is stopping or destructing the same timer.
#ifndef JEX_OS_JEXTIMER_H
#define JEX_OS_JEXTIMER_H

#include "jex/os/jexallocator.h"
#include "jex/os/jexmutex.h"
#include "jex/os/jextime.h"

struct JexTimer;
struct JexTimerManager;
struct JexTimerManagerLane;

typedef void (*JexTimerCallback)(JexTimer* timer, void* data);

// Timer states.
#define JEX_TIMER_STATE_NONE 0       // destructed
#define JEX_TIMER_STATE_IDLE 1       // constructed, never started
#define JEX_TIMER_STATE_SCHEDULED 2  // waiting for its expiry, or its callback running
#define JEX_TIMER_STATE_DONE 3       // stopped or fired

// Expiry block states.
#define JEX_TIMERBLOCK_STATE_WAITING 1    // in the lane's heap
#define JEX_TIMERBLOCK_STATE_EXECUTING 2  // popped, its callback running

// One expiry of one start of a timer, allocated from the manager's
// allocator and owned by the lane while it is in the heap or executing.
struct JexTimerBlock {
  JexSizeT heapIndex;  // position in the lane's heap
  JexTime expiry;
  int32_t state;
  JexTimer* timer;  // cleared when the timer is destructed from its own callback
};

// Fields are guarded by the lane's critical section; treat them as private.
struct JexTimer {
  JexTimerCallback callback;
  void* data;
  JexTimerManagerLane* lane;      // fixed for the timer's life
  int32_t busy;                   // Stop calls of this timer in progress
  int32_t state;                  // JEX_TIMER_STATE_*
  JexTimerBlock* pendingBlock;    // expiry of the current start, or null
  JexTimerBlock* executingBlock;  // block whose callback runs now, or null
};

// Binds the timer to the manager's next lane (round robin); state idle.
// Null only for a null timer or manager.
JexTimer* JexTimerConstruct(JexTimer* timer, JexTimerCallback callback, void* data,
                            JexTimerManager* manager);
// Stops the timer (waiting for a callback running on another thread) and
// clears it. From inside its own callback the running callback is left to
// finish; the manager forgets the timer when it returns.
void JexTimerDestruct(JexTimer* timer);

// Schedules the timer; a scheduled timer has its expiry moved. False, with
// the previous schedule kept, for a time of 0, while a Stop of the timer is
// running on another thread, or when memory runs out.
bool JexTimerStart(JexTimer* timer, JexTime relativeNanoseconds);
bool JexTimerStartAbsolute(JexTimer* timer, JexTime absoluteNanoseconds);
// As above; a non-null callback replaces the stored one when the start
// succeeds.
bool JexTimerStartWithCallback(JexTimer* timer, JexTime relativeNanoseconds,
                               JexTimerCallback callback);
bool JexTimerStartAbsoluteWithCallback(JexTimer* timer, JexTime absoluteNanoseconds,
                                       JexTimerCallback callback);
// True: the timer will not fire from its current start and no callback of
// it runs any more. False: called from the timer's own running callback
// (the timer is marked stopped and does not fire again unless started).
// An idle, stopped or fired timer is left as it is (true).
bool JexTimerStop(JexTimer* timer);
// Whether the timer has a pending expiry (scheduled, or its callback running).
bool JexTimerIsPending(JexTimer* timer);
// Whether the timer's callback is running now on the calling thread.
bool JexTimerIsExecutingInCurrentThread(JexTimer* timer);

// Timers kept behind a pointer: one record {allocator, timer} from the
// given allocator. Null when an argument is null or the record cannot be
// allocated. The timer is idle.
JexTimer* JexTimerCreate(JexTimerCallback callback, void* data, JexTimerManager* manager,
                         JexAllocator* allocator);
// Destructs the timer (waiting for a callback running on another thread)
// and frees the record. Null is ignored.
void JexTimerFree(JexTimer* timer);
// The same, under the name the conference-server code gives it.
void JexTimerDelete(JexTimer* timer);

// A watchdog: fires its callback once when a full period passes after a
// Start or Restart without Stop. Disable switches it off for good.
struct JexTimeoutTimer;
typedef void (*JexTimeoutTimerCallback)(JexTimeoutTimer* timer, void* data);

struct JexTimeoutTimer {
  JexTimer timer;
  JexTime period;
  bool running;
  bool enabled;
  JexTimeoutTimerCallback callback;
  void* data;
  JexCriticalSection lock;  // guards the flags; the timer's callback takes it
  bool firing;
  bool restarting;
};

JexTimeoutTimer* JexTimeoutTimerConstruct(JexTimeoutTimer* timer, JexTime period,
                                          JexTimeoutTimerCallback callback, void* data,
                                          JexTimerManager* manager);
void JexTimeoutTimerDestruct(JexTimeoutTimer* timer);
// Arms the watchdog unless it already runs; the start's result, or true
// when nothing was to be done.
bool JexTimeoutTimerStart(JexTimeoutTimer* timer);
// Moves a running watchdog's expiry a full period from now; false while
// its expiry is being delivered. True, doing nothing, when not running.
bool JexTimeoutTimerRestart(JexTimeoutTimer* timer);
// Disarms; true.
bool JexTimeoutTimerStop(JexTimeoutTimer* timer);
// Disarms and switches off for good; true.
bool JexTimeoutTimerDisable(JexTimeoutTimer* timer);

#endif
