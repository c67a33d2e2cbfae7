// A reader/writer lock whose readers never block, for listener and callback
// slots: registering takes the write lock, raising an event tries the read
// lock and skips the listener when a writer is there.
#ifndef JEX_OS_JEXRWLOCK_H
#define JEX_OS_JEXRWLOCK_H

#include "jex/os/jexallocator.h"
#include "jex/os/jexcondition.h"
#include "jex/os/jexmutex.h"
#include "jex/os/jexthread.h"
#include "jex/utils/jexhashmap.h"

// Everything is guarded by `lock`. A thread may hold several read holds;
// the first reader's holds are counted in place, other threads' in `holds`
// (thread id -> count, stored in the pointer; an entry stays at count 0
// while the table is small, so that threads reading beside each other time
// and again allocate nothing).
//
// Writers exclude each other: `writerThread` holds the write lock (re-entered
// `writerDepth` times), and `writers` counts the threads that hold or wait
// for it. While it is above 0 every read attempt fails.
struct JexRwLock {
  JexCriticalSection lock;
  JexCondition condition;
  JexSizeT readers;  // read holds of all threads
  JexThreadId firstReader;
  JexSizeT firstReaderHolds;
  JexUnorderedMap<int32_t, void*> holds;
  uint32_t writers;          // holding or waiting for the write lock
  JexThreadId writerThread;  // valid while writerDepth > 0
  uint32_t writerDepth;
};

// Null, with everything undone, when the bucket storage cannot be made.
JexRwLock* JexRwLockConstruct(JexRwLock* lock, JexAllocator* allocator);
void JexRwLockDestruct(JexRwLock* lock);

// Never blocks. False while a writer holds or waits for the lock (also on
// the writing thread), or when the thread's count cannot be stored. Each
// success needs its own JexRwLockReadUnlock.
bool JexRwLockTryReadLock(JexRwLock* lock);
// Whether the unlock woke a waiting writer (the last read hold went away
// while a writer waited).
bool JexRwLockReadUnlock(JexRwLock* lock);
bool JexRwLockIsReadLockedByCurrentThread(JexRwLock* lock);

// Closes the gate to new readers at once, then waits until no other thread
// holds the write lock and, unless the caller holds a read lock itself, no
// reader is left. A thread that holds a read lock therefore proceeds while
// other readers remain (it must not wait for itself). The write lock may be
// re-entered by its holder; each WriteLock needs its WriteUnlock.
void JexRwLockWriteLock(JexRwLock* lock);
void JexRwLockWriteUnlock(JexRwLock* lock);

#endif
