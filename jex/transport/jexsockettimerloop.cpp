/*
 * Runs timers and socket waits in turn on one thread: a timer pass yields the next expiry, the
 * engine waits up to it, and the outcome decides whether another pass is due. The lock guards the
 * state and nextDeadline, through which a stop request or an earlier timer reaches the waiting
 * thread, both paired with an engine wake-up. Construction starts the thread last; destruction
 * requests the stop and joins the thread before it takes the parts down.
 */
#include "jex/transport/jexsockettimerloop.h"

#include "jex/os/jexlog.h"

namespace {

const JexSizeT kTimerCapacity = 16;

// Called with the lane's lock held when a timer was started earlier than the
// loop's wait: the loop wakes and recomputes its deadline.
void WakeUp_(JexTimerManager*, void* data, JexTime expiry) {
  JexSocketTimerLoop* loop = (JexSocketTimerLoop*)data;
  // The deadline is lowered before the wake-up goes out, both under the loop's lock. An expiry
  // that is not earlier leaves the deadline as it is.
  JexCriticalSectionEnter(&loop->lock);
  if (expiry < loop->nextDeadline) loop->nextDeadline = expiry;
  JexSocketEngineUserWakeup(&loop->engine);
  JexCriticalSectionLeave(&loop->lock);
}

}  // namespace

void* JexSocketTimerLoopExecute(JexThread*, void* argument) {
  JexSocketTimerLoop* loop = (JexSocketTimerLoop*)argument;
  JexCriticalSectionEnter(&loop->lock);
  // Destruct may request the stop before this thread first runs. Storing RUNNING without this
  // check would erase the request and leave the join waiting.
  if (loop->state == JEX_SOCKETTIMERLOOP_STATE_STOP_REQUESTED) {
    loop->state = JEX_SOCKETTIMERLOOP_STATE_NOT_RUNNING;
    JexCriticalSectionLeave(&loop->lock);
    return nullptr;
  }
  loop->state = JEX_SOCKETTIMERLOOP_STATE_RUNNING;
  JexCriticalSectionLeave(&loop->lock);
  JexTime expiry = JexTimerManagerExecute(&loop->timerManager, 0);
  for (;;) {
    JexCriticalSectionEnter(&loop->lock);
    if (loop->state == JEX_SOCKETTIMERLOOP_STATE_STOP_REQUESTED) break;
    loop->nextDeadline = expiry;
    JexCriticalSectionLeave(&loop->lock);
    int32_t status = JexSocketEngineExecute(&loop->engine, expiry);
    JexCriticalSectionEnter(&loop->lock);
    if (status == JEX_SOCKETENGINE_EXECUTESTATUS_Destructed) {
      JEX_LOG_ERROR(JexTransportGetLogCategory(),
                    "JexSocketEngine destructed out from underneath JexSocketTimerLoop");
      break;
    }
    if (loop->state == JEX_SOCKETTIMERLOOP_STATE_STOP_REQUESTED) break;
    JexTime deadline = loop->nextDeadline;  // a timer started meanwhile may have moved it
    JexCriticalSectionLeave(&loop->lock);
    // Woken before the deadline, the loop waits again without a timer pass. With a wait until 100
    // and a timer started for 40, a Normal return at 10 finds deadline 40 and waits again until
    // 40.
    if (status == JEX_SOCKETENGINE_EXECUTESTATUS_Normal &&
        deadline > JexTimeGetCurrentMonotonicTime()) {
      expiry = deadline;
      continue;
    }
    expiry = JexTimerManagerExecute(&loop->timerManager, 0);
  }
  // The breaks above leave the loop with the lock held, so this store is still covered by it.
  loop->state = JEX_SOCKETTIMERLOOP_STATE_NOT_RUNNING;
  JexCriticalSectionLeave(&loop->lock);
  return nullptr;
}

JexSocketTimerLoop* JexSocketTimerLoopConstruct(JexSocketTimerLoop* loop, const char* threadName,
                                                int32_t priority, JexAllocator* allocator) {
  if (loop == nullptr || allocator == nullptr) return nullptr;
  loop->state = JEX_SOCKETTIMERLOOP_STATE_NOT_RUNNING;
  loop->nextDeadline = JEX_TIME_INFINITE;
  if (JexCriticalSectionConstruct(&loop->lock) == nullptr) return nullptr;
  if (JexSocketEngineConstruct(&loop->engine, allocator) == nullptr) goto noEngine;
  if (JexTimerManagerConstructExternal(&loop->timerManager, kTimerCapacity, 1, allocator) ==
      nullptr)
    goto noTimers;
  if (JexThreadConstruct(&loop->thread, threadName, priority, nullptr, &JexSocketTimerLoopExecute,
                         loop) == nullptr)
    goto noThread;
  JexTimerManagerSetWakeUpCallback(&loop->timerManager, 0, &WakeUp_, loop);
  // Stored before the thread starts, because the running thread replaces this value itself.
  loop->state = JEX_SOCKETTIMERLOOP_STATE_STARTED;
  if (!JexThreadStart(&loop->thread)) goto noStart;
  return loop;

noStart:
  loop->state = JEX_SOCKETTIMERLOOP_STATE_NOT_RUNNING;
  JexThreadDestruct(&loop->thread);
noThread:
  JexTimerManagerDestructExternal(&loop->timerManager);
noTimers:
  JexSocketEngineDestruct(&loop->engine);
noEngine:
  JexCriticalSectionDestruct(&loop->lock);
  return nullptr;
}

void JexSocketTimerLoopDestruct(JexSocketTimerLoop* loop) {
  if (loop == nullptr) return;
  JexCriticalSectionEnter(&loop->lock);
  bool running = loop->state != JEX_SOCKETTIMERLOOP_STATE_NOT_RUNNING;
  if (running) {
    loop->state = JEX_SOCKETTIMERLOOP_STATE_STOP_REQUESTED;
    JexSocketEngineUserWakeup(&loop->engine);
  }
  JexCriticalSectionLeave(&loop->lock);
  JexThreadDestruct(&loop->thread);  // joins the started thread
  JexTimerManagerDestructExternal(&loop->timerManager);
  JexSocketEngineDestruct(&loop->engine);
  JexCriticalSectionDestruct(&loop->lock);
}
