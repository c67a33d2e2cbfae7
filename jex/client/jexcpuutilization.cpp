/*
 * Each step reads the processor's cumulative idle and total times, turns their growth since the
 * last reading into a percentage, stores it in a ring and averages the ring. A step triggers when
 * the whole window lies above the upper or below the lower threshold, and then opens a silence in
 * which no further step triggers. The monitor's own thread and outside callers share one locked
 * step routine, which also calls the listener. The atomic state decides who may build or tear down
 * the thread and its semaphore.
 */
#include "jex/client/jexcpuutilization.h"

#include "jex/client/jexresourcemanager.h"
#include "jex/os/jextime.h"

namespace {

JexLogCategory Category_(void) { return JexResourceManagerGetLogCategory(); }

// Empties every slot, not just those in use. The zeroed times make the next sample count as a
// first one, and a full window must build up again before a step can trigger.
void Clear_(JexCpuUtilization* m) {
  for (int32_t& s : m->samples) s = -1;
  m->nextIndex = 0;
  m->overCount = m->underCount = m->validCount = 0;
  m->previousUsage = m->currentUsage = -1;
  m->silenceStart = 0;
  m->previousTimes = JexCpuUtilizationTimes{0, 0};
  m->currentTimes = JexCpuUtilizationTimes{0, 0};
}

// Keeps the count inside the array and above zero, since it is also the divisor of the ring index:
// 0 gives 1, 250 gives 100.
uint32_t SampleCount_(const JexCpuUtilization* m) {
  uint32_t n = m->factors.numberOfSamples;
  if (n < 1) return 1;
  return n > JEX_CPUUTILIZATION_MAX_SAMPLES ? JEX_CPUUTILIZATION_MAX_SAMPLES : n;
}

// One deciding step; under the lock.
bool Decide_(JexCpuUtilization* m) {
  bool triggered = false;
  uint32_t n = SampleCount_(m);
  // Sampling goes on during a silence, so the window is current when the silence ends.
  JexCpuUtilizationTakeSample(m);
  JexCpuUtilizationCalculateCurrentUsage(m);
  if (m->silenceStart != 0) {
    JexTime elapsed = (JexTimeGetCurrentMonotonicTime() - m->silenceStart) /
                      JEX_TIME_NANOSECONDS_PER_MILLISECOND;
    if (elapsed < 0) elapsed = 0;
    // With a silenceDuration of 5000, an elapsed time of 1200 leaves 3800 to go; exactly 5000 is
    // still silent, 5001 is not.
    if (elapsed <= (JexTime)m->factors.silenceDuration) {
      JEX_LOG_DEBUG(Category_(),
                    "Currently in silence duration. %d msecs remaining. CPU update not triggered.",
                    (int)((JexTime)m->factors.silenceDuration - elapsed));
      return false;
    }
    m->silenceStart = 0;
  }
  if (m->validCount < n) {
    JEX_LOG_DEBUG(Category_(),
                  "Not enough valid samples.  Number of samples: %d, Number of valid samples: %d."
                  "  CPU update not triggered.",
                  (int)n, (int)m->validCount);
    return false;
  }
  // The whole window must lie on one side: with n = 3 and an upper threshold of 80, the samples
  // 85, 90 and 95 trigger, while 85, 80 and 95 give an overCount of 2 and do not. The level last
  // reported is not compared, so a lasting load triggers again after each silence.
  if (m->overCount == n || m->underCount == n) {
    JEX_LOG_DEBUG(Category_(),
                  "Number of Samples over threshold: %d, Number of Samples Under Threshold: %d, "
                  "Number of Cpu Samples: %d. CPU update triggered.",
                  (int)m->overCount, (int)m->underCount, (int)n);
    JEX_LOG_INFO(Category_(),
                 "Reporting CPU usage change, Prev: %u, Curr: %u. numSamples=%u, nextIndex=%u",
                 (unsigned)m->previousUsage, (unsigned)m->currentUsage, (unsigned)n,
                 (unsigned)m->nextIndex);
    m->silenceStart = JexTimeGetCurrentMonotonicTime();
    // Zero means that no silence is running, so a clock reading of 0 is stored as 1.
    if (m->silenceStart == 0) m->silenceStart = 1;
    triggered = true;
  } else {
    JEX_LOG_DEBUG(Category_(),
                  "Number of Samples over threshold: %d, Number of Samples Under Threshold: %d, "
                  "Number of Cpu Samples: %d. CPU update not triggered.",
                  (int)m->overCount, (int)m->underCount, (int)n);
  }
  return triggered;
}

// The listener runs on each step, triggered or not, and before the lock is left, so a slow
// listener holds up everyone else who needs the lock.
void Step_(JexCpuUtilization* m, bool* triggered) {
  JexCriticalSectionEnter(&m->lock);
  bool t = Decide_(m);
  if (triggered != nullptr) *triggered = t;
  if (m->listener != nullptr) m->listener(m, m->currentUsage, t, m->listenerData);
  JexCriticalSectionLeave(&m->lock);
}

void* Loop_(JexThread*, void* argument) {
  JexCpuUtilization* m = (JexCpuUtilization*)argument;
  while (m->state.load(std::memory_order_acquire) == JEX_CPUUTILIZATIONSTATE_Running ||
         m->state.load(std::memory_order_acquire) == JEX_CPUUTILIZATIONSTATE_Starting) {
    JexCriticalSectionEnter(&m->lock);
    JexTime period = (JexTime)m->factors.samplingPeriod * JEX_TIME_NANOSECONDS_PER_MILLISECOND;
    JexCriticalSectionLeave(&m->lock);
    Step_(m, nullptr);
    if (m->state.load(std::memory_order_acquire) != JEX_CPUUTILIZATIONSTATE_Running &&
        m->state.load(std::memory_order_acquire) != JEX_CPUUTILIZATIONSTATE_Starting)
      break;
    // The deadline is computed after the step, so steps start one period plus the step's own
    // duration apart. The release in the stop cuts the wait short.
    JexSemaphoreWaitUntil(&m->wake, JexTimeGetCurrentMonotonicTime() + period);
  }
  return nullptr;
}

}  // namespace

JexCpuUtilization* JexCpuUtilizationConstruct(JexCpuUtilization* m, const JexCpuFactors* factors,
                                              const JexProcessorInfo* processor) {
  if (factors == nullptr || processor == nullptr) {
    JEX_LOG_DEBUG(Category_(),
                  "Can't construct CPU utilization, processor(%p) or(and) cpu factors(%p) are not "
                  "set.",
                  (const void*)processor, (const void*)factors);
    return nullptr;
  }
  if (JexCriticalSectionConstruct(&m->lock) == nullptr) return nullptr;
  m->state.store(JEX_CPUUTILIZATIONSTATE_Stopped);
  m->processor = processor;
  JexCpuFactorsCopy(&m->factors, factors);
  m->listener = nullptr;
  m->listenerData = nullptr;
  Clear_(m);
  return m;
}

JexCpuUtilization* JexCpuUtilizationConstructDefault(JexCpuUtilization* m) {
  JexCpuFactors factors;
  JexCpuFactorsInitDefault(&factors);
  return JexCpuUtilizationConstruct(m, &factors, JexProcessorGetInfo());
}

void JexCpuUtilizationDestruct(JexCpuUtilization* m) {
  (void)JexCpuUtilizationStop(m);
  // The lock goes after the stop has joined the thread, because the loop takes it in each round.
  JexCriticalSectionDestruct(&m->lock);
}

void JexCpuUtilizationReset(JexCpuUtilization* m) {
  JexCriticalSectionEnter(&m->lock);
  Clear_(m);
  JexCriticalSectionLeave(&m->lock);
}

void JexCpuUtilizationSetListener(JexCpuUtilization* m, JexCpuUtilizationListener listener,
                                  void* userData) {
  JexCriticalSectionEnter(&m->lock);
  m->listener = listener;
  m->listenerData = userData;
  JexCriticalSectionLeave(&m->lock);
}

bool JexCpuUtilizationStart(JexCpuUtilization* m) {
  JexCriticalSectionEnter(&m->lock);
  int32_t s = m->state.load();
  if (s == JEX_CPUUTILIZATIONSTATE_Starting || s == JEX_CPUUTILIZATIONSTATE_Running) {
    JexCriticalSectionLeave(&m->lock);
    return true;
  }
  for (;;) {  // a stop in progress finishes first
    // A failed exchange overwrites expected with the state it found, so it is set anew in each
    // round.
    int32_t expected = JEX_CPUUTILIZATIONSTATE_Stopped;
    if (m->state.compare_exchange_strong(expected, JEX_CPUUTILIZATIONSTATE_Starting)) break;
    JexThreadSleep(JEX_TIME_NANOSECONDS_PER_MILLISECOND);
  }
  JexCriticalSectionLeave(&m->lock);
  if (JexSemaphoreConstruct(&m->wake) == nullptr) goto on_semaphore;
  if (JexThreadConstruct(&m->thread, "CpuUtilizationMonitor", JexThreadGetNormalPriority(),
                         nullptr, &Loop_, m) == nullptr)
    goto on_thread;
  {
    int32_t expected = JEX_CPUUTILIZATIONSTATE_Starting;
    m->state.compare_exchange_strong(expected, JEX_CPUUTILIZATIONSTATE_Running);
  }
  if (!JexThreadStart(&m->thread)) goto on_start;
  return true;
// The labels undo the finished steps in reverse order, each falling into the next, and the state
// returns to Stopped so that a later start can succeed.
on_start:
  JexThreadDestruct(&m->thread);
on_thread:
  JexSemaphoreDestruct(&m->wake);
on_semaphore:
  m->state.store(JEX_CPUUTILIZATIONSTATE_Stopped);
  return false;
}

bool JexCpuUtilizationStop(JexCpuUtilization* m) {
  JexCriticalSectionEnter(&m->lock);
  int32_t expected = JEX_CPUUTILIZATIONSTATE_Running;
  if (!m->state.compare_exchange_strong(expected, JEX_CPUUTILIZATIONSTATE_Stopping)) {
    JexCriticalSectionLeave(&m->lock);
    return false;
  }
  // Left before the join: the loop needs this lock to finish its round, so joining with it held
  // could wait forever.
  JexCriticalSectionLeave(&m->lock);
  JexSemaphoreRelease(&m->wake);
  JexThreadJoin(&m->thread);
  JexThreadDestruct(&m->thread);
  JexSemaphoreDestruct(&m->wake);
  // Stored last, since a start that sees Stopped constructs the thread and the semaphore again in
  // the same storage.
  m->state.store(JEX_CPUUTILIZATIONSTATE_Stopped);
  return true;
}

bool JexCpuUtilizationStartThread(JexCpuUtilization* m) { return JexCpuUtilizationStart(m); }
bool JexCpuUtilizationStopThread(JexCpuUtilization* m) { return JexCpuUtilizationStop(m); }

void JexCpuUtilizationTakeSample(JexCpuUtilization* m) {
  JexCpuTimeSample now = {0, 0};
  if (m->processor->getSystemTimes != nullptr) (void)m->processor->getSystemTimes(m->processor, &now);
  JexCpuUtilizationTimes t = {now.idleTime, now.totalTime};
  // A first reading has no predecessor and is compared with itself, which makes dt 0 and leads to
  // the branch for the use since the system started.
  m->previousTimes = m->currentTimes.total != 0 ? m->currentTimes : t;
  m->currentTimes = t;
  uint64_t di = m->currentTimes.idle - m->previousTimes.idle;
  uint64_t dt = m->currentTimes.total - m->previousTimes.total;
  int32_t usage;
  if (dt != 0) {
    // The idle share is rounded to the nearest percent and subtracted: di = 30 and dt = 40 give
    // (3000 + 20) / 40 = 75, so a usage of 25.
    usage = 100 - (int32_t)((100 * di + dt / 2) / dt);
  } else if (t.total != 0) {  // the use since the system started
    usage = 100 - (int32_t)((100 * t.idle + t.total / 2) / t.total);
  } else {
    usage = 0;
  }
  m->samples[m->nextIndex] = usage;
  m->nextIndex = (m->nextIndex + 1) % SampleCount_(m);
}

void JexCpuUtilizationCalculateCurrentUsage(JexCpuUtilization* m) {
  uint32_t n = SampleCount_(m);
  m->overCount = m->underCount = m->validCount = 0;
  int64_t sum = 0;
  for (uint32_t k = 0; k < n; ++k) {
    // Walks from the newest sample back; adding n keeps the unsigned sum from going below zero.
    // With n = 4 and nextIndex = 1 the slots are 0, 3, 2, 1.
    uint32_t slot = (m->nextIndex + n - 1 - k) % n;
    int32_t v = m->samples[slot];
    if (v == -1) continue;
    ++m->validCount;
    // Both comparisons are strict, so a sample equal to a threshold counts for neither side.
    if (v > (int32_t)m->factors.upperThreshold) ++m->overCount;
    if (v < (int32_t)m->factors.lowerThreshold) ++m->underCount;
    sum += v;
  }
  m->previousUsage = m->currentUsage;
  m->currentUsage = m->validCount != 0 ? (int32_t)(sum / m->validCount) : 0;
  JEX_LOG_DEBUG(Category_(), "Calculated CPU usage: prev: %d, cur: %d.", m->previousUsage,
                m->currentUsage);
}

void JexCpuUtilizationCompute(JexCpuUtilization* m, bool* triggered) { Step_(m, triggered); }

int32_t JexCpuUtilizationGetCurrentUsage(JexCpuUtilization* m) {
  JexCriticalSectionEnter(&m->lock);
  // Holds after construction or a reset until the first calculation; the sample taken here fills a
  // ring slot like any other.
  if (m->currentUsage == -1) {
    JexCpuUtilizationTakeSample(m);
    JexCpuUtilizationCalculateCurrentUsage(m);
  }
  int32_t usage = m->currentUsage;
  JexCriticalSectionLeave(&m->lock);
  return usage;
}
