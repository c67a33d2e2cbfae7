// Timer managers: the lanes that keep pending timer expiries and run their
// callbacks.
//
// Each lane keeps a binary min-heap of expiry blocks and is run by one
// thread at a time. A manager is either driven from outside (a socket loop
// calls JexTimerManagerExecute for its lane and sleeps until the returned
// time, woken early through the lane's wake-up callback) or has its own
// thread per lane, named "<name>-<lane index>". Callbacks of one lane never
// overlap; callbacks of different lanes run in parallel.
#ifndef JEX_OS_JEXTIMERMANAGER_H
#define JEX_OS_JEXTIMERMANAGER_H

#include "jex/os/jexcondition.h"
#include "jex/os/jexmutex.h"
#include "jex/os/jexsemaphore.h"
#include "jex/os/jexthread.h"
#include "jex/os/jextimer.h"
#include "jex/utils/jexvector.h"

// Called with the lane's critical section held when an expiry earlier than
// the lane's sleep was added; `expiry` is the time the lane should wake at.
typedef void (*JexTimerManagerWakeUpCallback)(JexTimerManager* manager, void* data, JexTime expiry);

struct JexTimerManagerLane {
  JexTimerManager* manager;
  uint32_t index;
  // Expiry blocks (JexTimerBlock*) as a binary min-heap by expiry: the
  // parent of position i is (i - 1) / 2.
  JexVector<void*> heap;
  JexCriticalSection lock;  // guards the lane, its heap and its timers
  JexCondition condition;   // notified after every callback
  JexTimerManagerWakeUpCallback wakeUp;
  void* wakeUpData;
  JexThreadId executingThread;  // the thread that last ran Execute on the lane
  JexTime requestedWakeTime;    // the last result of Execute; "never" at first
  bool executing;               // true while Execute runs on the lane
};

// Lane thread states.
#define JEX_TIMERTHREAD_STATE_CREATED 0
#define JEX_TIMERTHREAD_STATE_RUNNING 1
#define JEX_TIMERTHREAD_STATE_STOP_REQUESTED 2
#define JEX_TIMERTHREAD_STATE_EXITED 3

// One per lane of a manager with its own threads.
struct JexTimerManagerThread {
  JexCriticalSection lock;
  JexTimerManager* manager;
  JexSemaphore semaphore;  // maximum 1: wake-ups before a wait wake it once
  JexThread thread;
  int32_t state;  // JEX_TIMERTHREAD_STATE_*
  uint32_t laneIndex;
  // Which parts were built, so that a failed construction undoes exactly those.
  bool lockBuilt;
  bool semaphoreBuilt;
  bool threadBuilt;
  bool started;
};

struct JexTimerManager {
  JexAllocator* allocator;
  JexTimerManagerLane* lanes;
  uint32_t laneCount;
  uint32_t nextLane;  // lane of the next constructed timer
  JexCriticalSection nextLaneLock;
  JexTimerManagerThread* threads;  // one per lane; null for a driven manager
};

// The JexTimerManager module: registers the log category "JexTimer".
bool JexTimerManagerInitialize(void);
void JexTimerManagerUninitialize(void);

// The driven form, without threads. maximumTimerCount only sizes the heaps'
// first storage (divided over the lanes, rounded up); a heap grows beyond
// it. Null when laneCount is 0 or something cannot be built (everything
// undone).
JexTimerManager* JexTimerManagerConstructExternal(JexTimerManager* manager,
                                                  JexSizeT maximumTimerCount, uint32_t laneCount,
                                                  JexAllocator* allocator);
// Every timer of the manager must be stopped or destructed first; expiries
// still pending are dropped (logged).
void JexTimerManagerDestructExternal(JexTimerManager* manager);
void JexTimerManagerSetWakeUpCallback(JexTimerManager* manager, uint32_t laneIndex,
                                      JexTimerManagerWakeUpCallback callback, void* data);
// Runs the callbacks of the lane that are due now; returns the lane's next
// expiry, or JEX_TIME_INFINITE.
JexTime JexTimerManagerExecute(JexTimerManager* manager, uint32_t laneIndex);

// A manager with one thread per lane, named "<name>-<lane index>" (cut to
// 31 bytes), at the given priority. Null when something cannot be built
// (everything undone).
JexTimerManager* JexTimerManagerConstruct(JexTimerManager* manager, const char* name,
                                          int32_t priority, uint32_t laneCount,
                                          JexAllocator* allocator);
// Stops and joins every lane thread; frees nothing. No callback runs
// afterwards.
void JexTimerManagerStop(JexTimerManager* manager);
// The same, under the name the conference-server code gives it.
void JexTimerManagerStopThreads(JexTimerManager* manager);
// Stops and joins the lane threads still running, then frees everything.
void JexTimerManagerDestruct(JexTimerManager* manager);

#endif
