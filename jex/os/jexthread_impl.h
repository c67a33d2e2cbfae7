// Private to jex/os: the thread module's log category and the mapping of
// framework priorities onto POSIX scheduling.
#ifndef JEX_OS_JEXTHREAD_IMPL_H
#define JEX_OS_JEXTHREAD_IMPL_H

#include "jex/os/jexlog.h"
#include "jex/os/jexthread.h"

// "JexThread": threads, thread pools and COM apartments.
JexLogCategory JexThreadGetLogCategory_(void);

// How one framework priority is applied: a scheduling policy, and either a
// nice value (SCHED_OTHER) or a static priority (SCHED_FIFO, SCHED_RR).
struct JexThreadPosixPriority {
  int policy;
  int nice;
  int staticPriority;
};

// processPolicy: the process's scheduling policy (SCHED_FIFO or SCHED_RR
// make it a real-time class process); processNice: the process's nice
// value, the base of relative steps. Values outside the scale are clamped.
JexThreadPosixPriority JexThreadPriorityToPosix_(int32_t priority, int processPolicy,
                                                 int processNice);

// The operating-system halves of JexThread, called by the portable half.
bool JexThreadCreate_(JexThread* thread);   // suspended at its start gate
bool JexThreadResume_(JexThread* thread);   // opens the gate
void JexThreadWaitEnd_(JexThread* thread);  // joins a resumed thread
void JexThreadAbandon_(JexThread* thread);  // ends a never-resumed thread
// Runs on the new thread once its gate opens: the start routine inside the
// COM multi-threaded apartment.
void JexThreadRun_(JexThread* thread);

#endif
