// CPU-utilization monitor: the system-wide CPU use in percent, averaged over
// the last few samples, and the decision when that use has been above the
// upper or below the lower threshold for a whole window.
//
// The monitor either samples on its own thread ("CpuUtilizationMonitor",
// one step per sampling period, started and stopped by its owner) or is
// driven by a caller through JexCpuUtilizationCompute (the resource manager
// stops a lent monitor's thread and drives it from its one-second tick).
// One lock serialises sampling, deciding and reading; the thread waits for
// its next period outside the lock, on a semaphore that a stop releases.
// The state moves only by compare-and-exchange, so a racing start and stop
// leave it in one of its four states. A listener, when set, is called after
// every decision with the lock held; it must not call back into the monitor
// from another thread and wait for it.
#ifndef JEX_CLIENT_JEXCPUUTILIZATION_H
#define JEX_CLIENT_JEXCPUUTILIZATION_H

#include <atomic>

#include "jex/client/jexclient.h"
#include "jex/os/jexmutex.h"
#include "jex/os/jexprocessor.h"
#include "jex/os/jexsemaphore.h"
#include "jex/os/jexthread.h"

#define JEX_CPUUTILIZATION_MAX_SAMPLES 100

#define JEX_CPUUTILIZATIONSTATE_Starting 0
#define JEX_CPUUTILIZATIONSTATE_Running 1
#define JEX_CPUUTILIZATIONSTATE_Stopping 2
#define JEX_CPUUTILIZATIONSTATE_Stopped 3

struct JexCpuUtilization;
typedef void (*JexCpuUtilizationListener)(JexCpuUtilization* monitor, int32_t currentUsage,
                                          bool triggered, void* userData);

struct JexCpuUtilizationTimes {
  uint64_t idle;
  uint64_t total;
};

struct JexCpuUtilization {
  JexCpuFactors factors;              // copied at construction
  const JexProcessorInfo* processor;  // gives the cumulative idle and total times
  JexCpuUtilizationTimes previousTimes;
  JexCpuUtilizationTimes currentTimes;
  int32_t samples[JEX_CPUUTILIZATION_MAX_SAMPLES];  // percent; -1 = empty slot
  uint32_t nextIndex;
  uint32_t overCount, underCount, validCount;  // of the last calculation
  int32_t previousUsage, currentUsage;          // -1 = not calculated yet
  JexTime silenceStart;                         // 0 = no silence running
  JexThread thread;
  JexSemaphore wake;
  JexCriticalSection lock;
  std::atomic<int32_t> state;  // JEX_CPUUTILIZATIONSTATE_*
  JexCpuUtilizationListener listener;
  void* listenerData;
};

// Null (logged) when factors or processor is null; otherwise the monitor,
// stopped and reset. numberOfSamples is held to 1..100.
JexCpuUtilization* JexCpuUtilizationConstruct(JexCpuUtilization* monitor,
                                              const JexCpuFactors* factors,
                                              const JexProcessorInfo* processor);
// With the process-wide processor record and the default factors.
JexCpuUtilization* JexCpuUtilizationConstructDefault(JexCpuUtilization* monitor);
// Stops the thread and deletes the lock; the storage stays the caller's.
void JexCpuUtilizationDestruct(JexCpuUtilization* monitor);
void JexCpuUtilizationReset(JexCpuUtilization* monitor);
void JexCpuUtilizationSetListener(JexCpuUtilization* monitor, JexCpuUtilizationListener listener,
                                  void* userData);

// True when the thread runs (a running monitor gets no second thread);
// false when it cannot be made.
bool JexCpuUtilizationStart(JexCpuUtilization* monitor);
// False when already stopping or stopped.
bool JexCpuUtilizationStop(JexCpuUtilization* monitor);
// The owner's names for the same two steps.
bool JexCpuUtilizationStartThread(JexCpuUtilization* monitor);
bool JexCpuUtilizationStopThread(JexCpuUtilization* monitor);

// One sample and its decision; *triggered tells whether a change of the CPU
// level was reported.
void JexCpuUtilizationCompute(JexCpuUtilization* monitor, bool* triggered);
// The averaged use in percent; the first call samples once.
int32_t JexCpuUtilizationGetCurrentUsage(JexCpuUtilization* monitor);

// The steps, for tests: one sample into the ring; the average over it.
void JexCpuUtilizationTakeSample(JexCpuUtilization* monitor);
void JexCpuUtilizationCalculateCurrentUsage(JexCpuUtilization* monitor);

#endif  // JEX_CLIENT_JEXCPUUTILIZATION_H
