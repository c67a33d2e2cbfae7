// The slim reader/writer lock wrapper: one operating-system call per
// operation. It guards the log core's global state.
#ifndef JEX_OS_JEXSRWLOCK_H
#define JEX_OS_JEXSRWLOCK_H

#include "jex/os/jextypes.h"

// Readers are preferred: a thread that already holds the lock shared may
// take it shared again while a writer waits, without deadlock (a log sink
// that logs re-enters the log's shared lock on its own thread). The price is
// that a steady stream of readers can hold a writer up.
struct JexSrwLock {
  alignas(8) unsigned char platform[56];
};

JexSrwLock* JexSrwLockConstruct(JexSrwLock* lock);
void JexSrwLockDestruct(JexSrwLock* lock);
void JexSrwLockAcquireShared(JexSrwLock* lock);
void JexSrwLockReleaseShared(JexSrwLock* lock);
void JexSrwLockAcquireExclusive(JexSrwLock* lock);
void JexSrwLockReleaseExclusive(JexSrwLock* lock);

#endif
