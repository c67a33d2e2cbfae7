// Private to jex/os and its tests: the records behind a thread pool.
#ifndef JEX_OS_JEXTHREADPOOL_IMPL_H
#define JEX_OS_JEXTHREADPOOL_IMPL_H

#include "jex/os/jexthread.h"
#include "jex/os/jexthreadpool.h"

// A null function makes an exit token whose argument is the shrink record
// of the call that queued it. Work items come from the pool's item blocks
// and go back to its spare list when done; an item beyond what the blocks
// may hold (and every exit token) is an allocation of its own, freed when
// done.
struct JexThreadPoolWorkItem {
  void* argument;
  JexThreadPoolFunction function;
  bool single;  // its own allocation, not part of a block
};

// A block of work items, from the pool's allocator: the blocks of a pool
// are linked through `next` and freed with the pool.
struct JexThreadPoolItemBlock {
  JexThreadPoolItemBlock* next;
  JexSizeT count;  // items following the header
};

struct JexThreadPoolWorker {
  JexThread thread;
  bool exited;  // set, under the pool's lock, when the worker leaves for good
};

#endif
