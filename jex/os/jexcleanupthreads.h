// Clean-up threads: a call that must not run on the thread that asks for it
// (the last release of an object on one of its own threads, whose
// destruction would join that thread) runs on a thread of its own. The
// records of the calls handed over live in one process-wide list, each
// linked from its start until a join takes it out after it ended.
#ifndef JEX_OS_JEXCLEANUPTHREADS_H
#define JEX_OS_JEXCLEANUPTHREADS_H

#include "jex/os/jexallocator.h"

// Starts a thread named `name` (static text) that makes the call; false
// when no thread could be started (nothing is called then). The caller's
// module joins the finished threads later.
bool JexCleanUpThreadsRun(const char* name, void (*function)(void*), void* data);
// Joins the threads whose calls ended; with wait, waits for every call
// handed over until then (a module's uninitialization, before the modules
// those calls need go). The threads joined.
JexSizeT JexCleanUpThreadsJoin(bool wait);

#endif
