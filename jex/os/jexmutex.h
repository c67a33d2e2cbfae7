// Critical sections: recursive per thread, the framework's mutual exclusion.
// The JexMutex module registers the log category of every blocking
// primitive (critical sections, conditions, semaphores, reader/writer locks
// and callback guards).
#ifndef JEX_OS_JEXMUTEX_H
#define JEX_OS_JEXMUTEX_H

#include "jex/os/jextypes.h"

// A recursive lock: the thread that holds it may enter again and must leave
// as many times as it entered. The operating system's lock lives in opaque,
// suitably aligned storage so that this header stays free of system headers.
// It is a plain (non-recursive) lock taken once by the first enter: the
// owner's tag and the depth make the nested enters and leaves, so those
// cost no atomic read-modify-write and no call into the system.
struct JexCriticalSection {
  alignas(8) unsigned char platform[40];
  int32_t depth;   // holds of the owning thread; touched only by the owner
  uint32_t owner;  // the owning thread's tag, 0 when free; read atomically
};

// Returns the section, or null when the operating system refuses one.
JexCriticalSection* JexCriticalSectionConstruct(JexCriticalSection* section);
// The section must not be held.
void JexCriticalSectionDestruct(JexCriticalSection* section);
void JexCriticalSectionEnter(JexCriticalSection* section);
// Enters without waiting; false when another thread holds the section.
bool JexCriticalSectionTryEnter(JexCriticalSection* section);
// A leave by a thread that does not hold the section is refused and logged.
void JexCriticalSectionLeave(JexCriticalSection* section);

// The JexMutex entry of the JexOs module table: registers the category
// "JexMutex". False when the category cannot be registered.
bool JexMutexInitialize(void);
void JexMutexUninitialize(void);

#endif
