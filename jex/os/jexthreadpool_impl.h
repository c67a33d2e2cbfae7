// Private to jex/os and its tests: the records behind a thread pool.
#ifndef JEX_OS_JEXTHREADPOOL_IMPL_H
#define JEX_OS_JEXTHREADPOOL_IMPL_H

#include "jex/os/jexthread.h"
#include "jex/os/jexthreadpool.h"

// From the pool's allocator. A null function makes an exit token whose
// argument is the shrink record of the call that queued it.
struct JexThreadPoolWorkItem {
  void* argument;
  JexThreadPoolFunction function;
};

struct JexThreadPoolWorker {
  JexThread thread;
  bool exited;  // set, under the pool's lock, when the worker leaves for good
};

#endif
