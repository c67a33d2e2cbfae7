// Framework threads on POSIX: pthreads waiting at a start gate, names
// through pthread_setname_np, priorities as nice values and policies.
#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "jex/os/jexthread.h"
#include "jex/os/jextimeposix_impl.h"
#include "jex/os/jexthread_impl.h"
#include "jex/os/jextime.h"

// Starts a pthread that reports its id through a gate shared with its creator and then waits there
// until JexThreadResume_ opens the gate or JexThreadAbandon_ cancels it. The flags gather in
// gateState under gateLock, and each change notifies the gate. Creation returns only after the
// thread has arrived and its priority has been tried, so both are settled before JexThreadRun_
// begins. A created thread has to end in JexThreadWaitEnd_, directly or through JexThreadAbandon_,
// because that joins it and destructs the gate.
enum : int32_t { kGateArrived = 1, kGateOpen = 2, kGateCancelled = 4 };

// Set by Entry_ for the time a framework thread runs; null on threads started any other way, such
// as the main thread.
static thread_local JexThread* t_currentThread;
static thread_local JexThreadId t_currentId;

JexThread* JexThreadGetCurrent(void) { return t_currentThread; }

JexThreadId JexThreadGetCurrentId(void) {
  // Zero means not read yet, as kernel thread ids are positive; the system call is made once per
  // thread.
  if (t_currentId == 0) t_currentId = (JexThreadId)gettid();
  return t_currentId;
}

static bool IsRealTimePolicy_(int policy) { return policy == SCHED_FIFO || policy == SCHED_RR; }

static int ProcessPolicy_(void) {
  int policy = sched_getscheduler(getpid());
  // A failed query counts as SCHED_OTHER, which gives the priority range -3 to 3.
  return policy < 0 ? SCHED_OTHER : policy;
}

int32_t JexThreadGetMinPriority(void) { return IsRealTimePolicy_(ProcessPolicy_()) ? -8 : -3; }
int32_t JexThreadGetMaxPriority(void) { return IsRealTimePolicy_(ProcessPolicy_()) ? 7 : 3; }
int32_t JexThreadGetMediaPriority(void) { return 1; }

JexThreadPosixPriority JexThreadPriorityToPosix_(int32_t priority, int processPolicy,
                                                 int processNice) {
  bool realTime = IsRealTimePolicy_(processPolicy);
  int32_t minimum = realTime ? -8 : -3;
  int32_t maximum = realTime ? 7 : 3;
  priority = std::clamp(priority, minimum, maximum);
  // The static priority stays 0 unless the policy is real-time, since the other policies accept no
  // other value.
  JexThreadPosixPriority result = {SCHED_OTHER, processNice, 0};
  if (!realTime) {
    // Idle and time-critical are the ends of the scale; each relative step
    // between them moves the nice value by 5.
    if (priority == minimum) {
      result.policy = SCHED_IDLE;
    } else if (priority == maximum) {
      result.nice = -20;
    } else {
      // With a process nice value of 0, priority 2 gives -10 and priority -1 gives 5; with 10,
      // priority -2 would give 20 and is cut to 19.
      result.nice = std::clamp(processNice - 5 * priority, -20, 19);
    }
    return result;
  }
  int low = sched_get_priority_min(processPolicy);
  int high = sched_get_priority_max(processPolicy);
  result.policy = processPolicy;
  if (priority == minimum) {
    result.staticPriority = low;
  } else if (priority == maximum) {
    result.staticPriority = high;
  } else {
    // For a range of 1 to 99 the middle is 50 and the step 98 / 16 = 6, so priority 3 becomes 68
    // and -2 becomes 38. A narrow range still moves by at least 1.
    int middle = (low + high) / 2;
    int step = std::max(1, (high - low) / 16);
    result.staticPriority = std::clamp(middle + step * priority, low, high);
  }
  return result;
}

// A process without the privilege to raise priorities is refused for every
// thread it raises (each decode pool of a call): the first refusal of each
// priority is a warning, later ones are debug lines.
static void LogRefusedPriority_(JexThread* thread, const char* call, int error) {
  static std::atomic<uint32_t> warned{0};
  // Priorities -8 to 7 map to bits 0 to 15; the clamp keeps the shift in range for a priority
  // outside them.
  const uint32_t bit = 1u << (uint32_t)(std::clamp(thread->priority, -8, 7) + 8);
  // fetch_or returns the mask from before, so of several threads refused at the same moment
  // exactly one finds the bit clear and warns.
  const bool first = (warned.fetch_or(bit, std::memory_order_relaxed) & bit) == 0;
  char text[128];
  const char* message = strerror_r(error, text, sizeof text);
  JEX_LOG(first ? JEX_LOGLEVEL_WARNING : JEX_LOGLEVEL_DEBUG, JexThreadGetLogCategory_(),
          "Cannot give thread \"%s\" priority %d (%s: %s); it keeps the priority it "
          "inherited",
          thread->name, thread->priority, call, message);
}

// A refusal (no privilege for a higher priority, for example) degrades the
// thread to the priority it inherited instead of failing it.
static void ApplyPriority_(JexThread* thread) {
  // getpriority can return -1 as a genuine nice value, so only errno, cleared beforehand, tells a
  // failure.
  errno = 0;
  int processNice = getpriority(PRIO_PROCESS, (id_t)getpid());
  if (errno != 0) processNice = 0;
  JexThreadPosixPriority p =
      JexThreadPriorityToPosix_(thread->priority, ProcessPolicy_(), processNice);
  struct sched_param parameters;
  memset(&parameters, 0, sizeof parameters);
  parameters.sched_priority = p.staticPriority;
  pthread_t handle = (pthread_t)thread->handle;
  int error = pthread_setschedparam(handle, p.policy, &parameters);
  if (error != 0) {
    LogRefusedPriority_(thread, "pthread_setschedparam", error);
    return;
  }
  // On Linux a nice value belongs to a single thread, so passing the thread's id leaves the others
  // alone. That id must already be known here, which is why JexThreadCreate_ waits for the arrival
  // first.
  if (p.policy == SCHED_OTHER && setpriority(PRIO_PROCESS, (id_t)thread->id, p.nice) != 0) {
    LogRefusedPriority_(thread, "setpriority", errno);
  }
}

static void* Entry_(void* argument) {
  JexThread* thread = static_cast<JexThread*>(argument);
  t_currentThread = thread;
  // The kernel keeps 15 bytes of a thread's name; the framework keeps all.
  char shortName[16];
  // pthread_setname_np refuses a name longer than 15 bytes and its terminator, so a longer one is
  // cut rather than lost.
  size_t length = strnlen(thread->name, sizeof shortName - 1);
  memcpy(shortName, thread->name, length);
  shortName[length] = '\0';
  pthread_setname_np(pthread_self(), shortName);

  JexCriticalSectionEnter(&thread->gateLock);
  thread->id = JexThreadGetCurrentId();
  thread->gateState |= kGateArrived;
  JexConditionNotifyAll(&thread->gate);
  while ((thread->gateState & (kGateOpen | kGateCancelled)) == 0) JexConditionWait(&thread->gate);
  bool run = (thread->gateState & kGateOpen) != 0;
  JexCriticalSectionLeave(&thread->gateLock);

  // Runs with gateLock released, so the work never holds up a caller of OpenGate_.
  if (run) JexThreadRun_(thread);
  t_currentThread = nullptr;
  return nullptr;
}

static void DestructGate_(JexThread* thread) {
  JexConditionDestruct(&thread->gate);
  JexCriticalSectionDestruct(&thread->gateLock);
}

bool JexThreadCreate_(JexThread* thread) {
  if (JexCriticalSectionConstruct(&thread->gateLock) == nullptr) return false;
  if (JexConditionConstruct(&thread->gate, &thread->gateLock) == nullptr) {
    JexCriticalSectionDestruct(&thread->gateLock);
    return false;
  }
  pthread_t handle;
  int error = pthread_create(&handle, nullptr, Entry_, thread);
  if (error != 0) {
    char text[128];
    JEX_LOG_ERROR(JexThreadGetLogCategory_(), "pthread_create failed (%s)",
                  strerror_r(error, text, sizeof text));
    // No thread exists to use the gate, so it is undone here and the caller has nothing to join.
    DestructGate_(thread);
    return false;
  }
  thread->handle = (uintptr_t)handle;
  // Waits until the thread knows its id, so that the id is there from
  // construction on, as is the priority.
  JexCriticalSectionEnter(&thread->gateLock);
  while ((thread->gateState & kGateArrived) == 0) JexConditionWait(&thread->gate);
  JexCriticalSectionLeave(&thread->gateLock);
  ApplyPriority_(thread);
  return true;
}

static void OpenGate_(JexThread* thread, int32_t flag) {
  JexCriticalSectionEnter(&thread->gateLock);
  thread->gateState |= flag;
  JexConditionNotifyAll(&thread->gate);
  JexCriticalSectionLeave(&thread->gateLock);
}

bool JexThreadResume_(JexThread* thread) {
  OpenGate_(thread, kGateOpen);
  return true;
}

void JexThreadWaitEnd_(JexThread* thread) {
  // The join comes first because the thread may still be leaving gateLock; only after it can the
  // gate be destructed.
  pthread_join((pthread_t)thread->handle, nullptr);
  thread->handle = 0;
  DestructGate_(thread);
}

void JexThreadAbandon_(JexThread* thread) {
  // A thread still at the gate leaves it without entering JexThreadRun_, so the join that follows
  // is short.
  OpenGate_(thread, kGateCancelled);
  JexThreadWaitEnd_(thread);
}

void JexThreadSleep(int64_t nanoseconds) {
  // Rounds down to whole milliseconds: 1,999,999 ns sleeps for 1 ms, and anything below 1 ms only
  // yields the processor.
  int64_t milliseconds = nanoseconds > 0 ? nanoseconds / JEX_TIME_NANOSECONDS_PER_MILLISECOND : 0;
  if (milliseconds == 0) {
    sched_yield();
    return;
  }
  struct timespec deadline = JexMonotonicDeadlineAfterMilliseconds_(milliseconds);
  // The deadline is absolute, so going back to sleep after a signal does not lengthen the wait.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
  }
}

void JexThreadSleepUntil(int64_t monotonicNanoseconds) {
  JexTime now = JexTimeGetCurrentMonotonicTime();
  JexThreadSleep(monotonicNanoseconds > now ? monotonicNanoseconds - now : 0);
}
