// The socket-timer loop: one named thread ("Sockets-%u") that runs the due
// timers of its own timer manager and then waits in its socket engine until
// a socket is ready, a wake-up arrives or the next timer is due. All network
// input and output of the library happens on such loops.
//
// Lifecycle. The creator builds the loop (the thread starts at once), hands
// &loop->engine to the transports and &loop->timerManager to whoever needs
// timers on the loop's thread, destroys those users first and then the
// loop, never from the loop's own thread. Timers may be started from any
// thread: one due earlier than the current wait wakes the loop. Socket and
// timer callbacks run on the loop thread and must not block.
//
// Locks: the loop's critical section is taken inside a timer lane's lock
// (by the wake-up callback) and takes the engine's lock inside it; the loop
// thread holds it only briefly and never while it waits or runs callbacks.
#ifndef JEX_TRANSPORT_JEXSOCKETTIMERLOOP_H
#define JEX_TRANSPORT_JEXSOCKETTIMERLOOP_H

#include "jex/os/jexmutex.h"
#include "jex/os/jexthread.h"
#include "jex/os/jextimermanager.h"
#include "jex/transport/jexsocketengine.h"

// Loop states.
#define JEX_SOCKETTIMERLOOP_STATE_STARTED 0
#define JEX_SOCKETTIMERLOOP_STATE_RUNNING 1
#define JEX_SOCKETTIMERLOOP_STATE_STOP_REQUESTED 2
#define JEX_SOCKETTIMERLOOP_STATE_NOT_RUNNING 3

struct JexSocketTimerLoop {
  JexCriticalSection lock;
  JexSocketEngine engine;
  JexTimerManager timerManager;  // driven by the loop: one lane
  JexThread thread;
  JexTime nextDeadline;  // JEX_TIME_INFINITE = none
  int32_t state;         // JEX_SOCKETTIMERLOOP_STATE_*
};

// Builds the lock, the engine, the timer manager and the thread, and starts
// the thread. Null (everything undone) when any of them fails.
JexSocketTimerLoop* JexSocketTimerLoopConstruct(JexSocketTimerLoop* loop, const char* threadName,
                                                int32_t priority, JexAllocator* allocator);
// Stops the thread and destroys the loop; not on the loop's own thread.
void JexSocketTimerLoopDestruct(JexSocketTimerLoop* loop);
// The thread body (argument: the loop); returns null.
void* JexSocketTimerLoopExecute(JexThread* thread, void* loop);

#endif
