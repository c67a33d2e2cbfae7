// A condition variable over a critical section.
#ifndef JEX_OS_JEXCONDITION_H
#define JEX_OS_JEXCONDITION_H

#include "jex/os/jexmutex.h"

// Waiters hold `lock` when they call JexConditionWait. The waiter count is
// for diagnosis only: it is written to the log with every call.
struct JexCondition {
  JexCriticalSection* lock;
  alignas(8) unsigned char platform[48];
  int32_t waiterCount;
  uint32_t reserved;
};

// Binds the condition to its lock; null when the operating system refuses.
JexCondition* JexConditionConstruct(JexCondition* condition, JexCriticalSection* lock);
// No thread may be waiting.
void JexConditionDestruct(JexCondition* condition);

// Called with the lock held. Sleeps without limit until notified, with the
// lock released, and returns with it held again. A thread that holds the
// lock several times gives up every hold while it sleeps and gets all of
// them back before it returns, so the notifying thread can always enter.
// Wake-ups may be spurious: callers wait in a loop over their predicate.
void JexConditionWait(JexCondition* condition);
// Wakes one waiter.
void JexConditionNotify(JexCondition* condition);
// Wakes every waiter.
void JexConditionNotifyAll(JexCondition* condition);

#endif
