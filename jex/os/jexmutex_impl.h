// Private to the blocking primitives of jex/os: their shared log category
// and the operating-system halves of the critical section and condition.
#ifndef JEX_OS_JEXMUTEX_IMPL_H
#define JEX_OS_JEXMUTEX_IMPL_H

#include "jex/os/jexcondition.h"
#include "jex/os/jexlog.h"

// "JexMutex", or JEX_LOGCATEGORY_INVALID before the module has started.
JexLogCategory JexMutexGetLogCategory_(void);

// The condition wait's halves of the critical section: Relinquish gives up
// every hold of the calling owner (the system lock itself stays locked for
// the wait to release) and returns the depth; Reclaim takes the holds back
// once the wait has locked it again. IsHeld: the calling thread holds it.
int32_t JexCriticalSectionRelinquish_(JexCriticalSection* section);
void JexCriticalSectionReclaim_(JexCriticalSection* section, int32_t depth);
bool JexCriticalSectionIsHeld_(JexCriticalSection* section);

// Sleeps on the condition without limit, giving up every hold of its lock.
void JexConditionSleep_(JexCondition* condition);
void JexConditionWake_(JexCondition* condition);
void JexConditionWakeAll_(JexCondition* condition);

// Relative waits are handed to the operating system in whole milliseconds,
// rounded up; -1 means without limit.
int64_t JexMutexTimeoutToMilliseconds_(int64_t nanoseconds);
int64_t JexMutexDeadlineToMilliseconds_(int64_t monotonicNanoseconds);

struct JexSemaphore;
// Takes one count, waiting at most the given milliseconds (-1: no limit).
bool JexSemaphoreWaitMilliseconds_(JexSemaphore* semaphore, int64_t milliseconds);

#endif
