// The CPU time of the calling thread: what a piece of work cost the
// thread that ran it, without the time it waited for a core or slept.
#ifndef JEX_OS_JEXTHREADCPUTIME_H
#define JEX_OS_JEXTHREADCPUTIME_H

#include "jex/os/jextime.h"

// Nanoseconds of CPU the calling thread has run. Its own clock, never held
// or scripted as the monotonic clock may be; -1 where the system cannot
// tell.
JexTime JexTimeGetCurrentThreadCpuTime(void);

#endif  // JEX_OS_JEXTHREADCPUTIME_H
