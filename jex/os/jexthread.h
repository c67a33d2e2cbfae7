// Framework threads: named, created suspended, started and joined
// explicitly, and known to themselves so that the log can name them.
#ifndef JEX_OS_JEXTHREAD_H
#define JEX_OS_JEXTHREAD_H

#include "jex/os/jexcondition.h"
#include "jex/os/jexmutex.h"

// The operating system's 32-bit id of a thread.
typedef uint32_t JexThreadId;

struct JexThread;
typedef void* (*JexThreadStartRoutine)(JexThread* thread, void* argument);

#define JEX_THREAD_NAME_SIZE 32

// One record per thread, in storage the owner provides; it must stay in
// place until the thread is joined or destructed.
struct JexThread {
  char name[JEX_THREAD_NAME_SIZE];  // NUL-terminated; longer names cut to 31 bytes
  int32_t priority;                 // the framework's scale (see below)
  void* attributes;                 // reserved; nothing reads it
  JexThreadStartRoutine startRoutine;
  void* argument;
  void* result;   // the start routine's result; null until it returns
  int32_t state;  // 0 created (suspended), 1 started, 2 joined
  JexThreadId id;
  uintptr_t handle;  // the operating system's thread handle
  // The start gate a created thread waits at until it is started or, when
  // it is destructed without ever starting, told to end without running.
  JexCriticalSection gateLock;
  JexCondition gate;
  int32_t gateState;
};

// Copies the name (cut to 31 bytes), creates the thread suspended and gives
// it its priority. A priority the operating system refuses is logged and
// the thread keeps the priority it inherited. Null if the thread cannot be
// created.
JexThread* JexThreadConstruct(JexThread* thread, const char* name, int32_t priority,
                              void* attributes, JexThreadStartRoutine startRoutine, void* argument);
// False unless the thread is created and not yet started.
bool JexThreadStart(JexThread* thread);
// Waits for a started thread to end (once); returns the stored result in
// every state.
void* JexThreadJoin(JexThread* thread);
// Joins a started thread. A thread that was never started ends without
// running its start routine.
void JexThreadDestruct(JexThread* thread);

// The calling thread's record; null for a thread the framework did not make.
JexThread* JexThreadGetCurrent(void);
// The thread's name, or "unknown" for a null thread.
const char* JexThreadGetName(const JexThread* thread);

JexThreadId JexThreadGetCurrentId(void);
bool JexThreadIdIsCurrent(JexThreadId id);
bool JexThreadIdEqual(JexThreadId a, JexThreadId b);

// The priority scale: normal 0; in a process of real-time class the minimum
// is -8 and the maximum 7, otherwise -3 and 3. The minimum runs at the
// system's idle priority, the maximum at its time-critical priority, values
// between are relative steps (1 above normal, 2 highest, -1 below normal,
// -2 lowest). Read from the process at each call.
int32_t JexThreadGetMinPriority(void);
int32_t JexThreadGetNormalPriority(void);
int32_t JexThreadGetMaxPriority(void);
// A call's media work (the socket loops that receive it, the encoders and
// the decode pools): one step above normal, so that batch work sharing the
// machine (a build, a render) does not hold the call's packets in full
// receive buffers or its pictures in full queues. Where the system refuses
// the raise (no privilege for it), such a thread runs at normal priority.
int32_t JexThreadGetMediaPriority(void);

// Sleeps the whole milliseconds (rounded toward zero); 0 yields.
void JexThreadSleep(int64_t nanoseconds);
// Until an absolute time of JexTimeGetCurrentMonotonicTime; a time already
// past yields.
void JexThreadSleepUntil(int64_t monotonicNanoseconds);

// The JexThread entry of the JexOs module table; always succeeds.
bool JexThreadInitialize(void);
void JexThreadUninitialize(void);

#endif
