// Listener calls made outside the lock that guards the listener: a call
// counts from the moment its listener is read (under the lock) until it
// returns, and a replacement of the listener waits for the calls other
// threads have under way. A listener replaced is thus never called once its
// replacement returns, while no lock is held across a call (a listener may
// take its own locks in any order). The thread replacing a listener from
// inside one of its calls is not held up by that call.
#ifndef JEX_XMPP_PLUGIN_JEXXMPPCALLGATE_H
#define JEX_XMPP_PLUGIN_JEXXMPPCALLGATE_H

#include <stdint.h>

#include "jex/os/jexmutex.h"
#include "jex/os/jexsemaphore.h"

struct JexXmppCallGate {
  int64_t inFlight;  // under the guarding lock
  int64_t waiters;   // under the guarding lock
  JexSemaphore done;
};

// One call under way on this thread, innermost first.
struct JexXmppCallFrame {
  JexXmppCallGate* gate;
  JexXmppCallFrame* next;
};

inline thread_local JexXmppCallFrame* tJexXmppCallFrames = nullptr;

// Null when the semaphore cannot be made.
inline JexXmppCallGate* JexXmppCallGateConstruct(JexXmppCallGate* gate) {
  gate->inFlight = 0;
  gate->waiters = 0;
  return JexSemaphoreConstructWithCount(&gate->done, 0, INT64_MAX) != nullptr ? gate : nullptr;
}

// No call may be under way.
inline void JexXmppCallGateDestruct(JexXmppCallGate* gate) { JexSemaphoreDestruct(&gate->done); }

// Under the guarding lock, right after the listener was read.
inline void JexXmppCallGateBegin(JexXmppCallGate* gate, JexXmppCallFrame* frame) {
  ++gate->inFlight;
  frame->gate = gate;
  frame->next = tJexXmppCallFrames;
  tJexXmppCallFrames = frame;
}

// Outside the guarding lock, after the call returned.
inline void JexXmppCallGateEnd(JexXmppCallGate* gate, JexCriticalSection* lock,
                               JexXmppCallFrame* frame) {
  tJexXmppCallFrames = frame->next;
  JexCriticalSectionEnter(lock);
  --gate->inFlight;
  for (; gate->waiters > 0; --gate->waiters) JexSemaphoreRelease(&gate->done);
  JexCriticalSectionLeave(lock);
}

// Under the guarding lock, after the listener was replaced: returns once
// the calls of other threads are over (the lock is left while waiting).
inline void JexXmppCallGateWait(JexXmppCallGate* gate, JexCriticalSection* lock) {
  int64_t own = 0;
  for (JexXmppCallFrame* f = tJexXmppCallFrames; f != nullptr; f = f->next)
    if (f->gate == gate) ++own;
  while (gate->inFlight > own) {
    ++gate->waiters;
    JexCriticalSectionLeave(lock);
    JexSemaphoreWaitUntil(&gate->done, INT64_MAX);
    JexCriticalSectionEnter(lock);
  }
}

#endif
