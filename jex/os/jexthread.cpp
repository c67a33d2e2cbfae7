// The portable half of framework threads: states, names and ids.
#include "jex/os/jexthread.h"

#include <string.h>

#include <atomic>

#include "jex/os/jexcom.h"
#include "jex/os/jexthread_impl.h"

// Holds the invalid category before JexThreadInitialize and again after JexThreadUninitialize.
static std::atomic<JexLogCategory> g_threadCategory{JEX_LOGCATEGORY_INVALID};

JexLogCategory JexThreadGetLogCategory_(void) {
  return g_threadCategory.load(std::memory_order_relaxed);
}

// The current-thread slot is a thread_local of the POSIX half and needs no
// allocation; the module only registers its log category, and a category
// that cannot be registered leaves the threads working without log lines.
bool JexThreadInitialize(void) {
  g_threadCategory.store(
      JexLogRegisterCategory("JexThread", "Threads, thread pools and COM apartments"),
      std::memory_order_relaxed);
  return true;
}

void JexThreadUninitialize(void) {
  g_threadCategory.store(JEX_LOGCATEGORY_INVALID, std::memory_order_relaxed);
}

JexThread* JexThreadConstruct(JexThread* thread, const char* name, int32_t priority,
                              void* attributes, JexThreadStartRoutine startRoutine,
                              void* argument) {
  if (thread == nullptr || startRoutine == nullptr) {
    JEX_LOG_ERROR(JexThreadGetLogCategory_(), "invalid arguments");
    return nullptr;
  }
  memset(thread->name, 0, sizeof thread->name);
  // The copy stops at 31 bytes and the memset has zeroed the rest, so a 40-byte name keeps its
  // first 31 and byte 31 stays the terminator.
  if (name != nullptr) memcpy(thread->name, name, strnlen(name, sizeof thread->name - 1));
  thread->priority = priority;
  thread->attributes = attributes;
  thread->startRoutine = startRoutine;
  thread->argument = argument;
  thread->result = nullptr;
  thread->state = 0;
  thread->id = 0;
  thread->handle = 0;
  // The gate state and the fields above are set before the thread exists, because the new thread
  // works from this same record.
  thread->gateState = 0;
  if (!JexThreadCreate_(thread)) {
    JEX_LOG_ERROR(JexThreadGetLogCategory_(), "Failed to create thread \"%s\"", thread->name);
    return nullptr;
  }
  return thread;
}

bool JexThreadStart(JexThread* thread) {
  if (thread == nullptr || thread->state != 0 || thread->handle == 0) return false;
  // Set before the gate opens, since the thread may run at once. A failed resume restores 0, so
  // that JexThreadDestruct abandons the thread instead of waiting for one that never ran.
  thread->state = 1;
  if (!JexThreadResume_(thread)) {
    thread->state = 0;
    return false;
  }
  return true;
}

void* JexThreadJoin(JexThread* thread) {
  if (thread == nullptr) return nullptr;
  // Only state 1 waits. Moving to 2 keeps a second join, or a later destruct, from joining the
  // handle twice; a thread never started yields null at once.
  if (thread->state == 1) {
    JexThreadWaitEnd_(thread);
    thread->state = 2;
  }
  return thread->result;
}

void JexThreadDestruct(JexThread* thread) {
  if (thread == nullptr) return;
  if (thread->state == 1) {
    JexThreadWaitEnd_(thread);
    thread->state = 2;
  } else if (thread->state == 0 && thread->handle != 0) {
    JexThreadAbandon_(thread);
  }
}

void JexThreadRun_(JexThread* thread) {
  // If the apartment cannot be entered, the start routine is skipped and JexThreadJoin returns
  // null, just as for a routine that returned null.
  if (!JexComEnter(JEX_COMMODE_Multi)) return;
  thread->result = thread->startRoutine(thread, thread->argument);
  JexComLeave();
}

const char* JexThreadGetName(const JexThread* thread) {
  return thread != nullptr ? thread->name : "unknown";
}

bool JexThreadIdIsCurrent(JexThreadId id) { return id == JexThreadGetCurrentId(); }

bool JexThreadIdEqual(JexThreadId a, JexThreadId b) { return a == b; }

int32_t JexThreadGetNormalPriority(void) { return 0; }
