// Timers: start and stop operations per second on a driven lane (against
// a std::multimap timer queue under std::mutex), and the firing jitter of
// a lane thread on the real clock (reported, not judged).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

#include "jex/os/jexmemory.h"
#include "jex/os/jexmutex.h"
#include "jex/os/jexthread.h"
#include "jex/os/jextime.h"
#include "jex/os/jextimer.h"
#include "jex/os/jextimermanager.h"

namespace {

const JexTime kSecond = JEX_TIME_NANOSECONDS_PER_SECOND;

void Nothing(JexTimer*, void*) {}

void Init() {
  static bool done = [] {
    JexMutexInitialize();
    JexThreadInitialize();
    JexTimerManagerInitialize();
    return true;
  }();
  (void)done;
}

// Start then stop one timer, with `background` other timers pending on
// the lane (so the heap has depth).
void BM_JexTimerStartStop(benchmark::State& state) {
  Init();
  JexTimerManager manager;
  JexTimerManagerConstructExternal(&manager, 1024, 1, JexMemoryGetAllocator());
  std::vector<JexTimer> others((size_t)state.range(0));
  for (size_t i = 0; i < others.size(); ++i) {
    JexTimerConstruct(&others[i], Nothing, nullptr, &manager);
    JexTimerStart(&others[i], kSecond + (JexTime)i * 1000);
  }
  JexTimer timer;
  JexTimerConstruct(&timer, Nothing, nullptr, &manager);
  JexTime delay = kSecond / 2;
  for (auto _ : state) {
    JexTimerStart(&timer, delay);
    JexTimerStop(&timer);
    delay += 7;
  }
  state.SetItemsProcessed(state.iterations() * 2);
  JexTimerDestruct(&timer);
  for (JexTimer& t : others) JexTimerDestruct(&t);
  JexTimerManagerDestructExternal(&manager);
}
BENCHMARK(BM_JexTimerStartStop)->Arg(0)->Arg(1000);

// Moving the expiry of a scheduled timer (the watchdog pattern).
void BM_JexTimerRestart(benchmark::State& state) {
  Init();
  JexTimerManager manager;
  JexTimerManagerConstructExternal(&manager, 1024, 1, JexMemoryGetAllocator());
  std::vector<JexTimer> others((size_t)state.range(0));
  for (size_t i = 0; i < others.size(); ++i) {
    JexTimerConstruct(&others[i], Nothing, nullptr, &manager);
    JexTimerStart(&others[i], kSecond + (JexTime)i * 1000);
  }
  JexTimer timer;
  JexTimerConstruct(&timer, Nothing, nullptr, &manager);
  JexTime delay = kSecond / 2;
  for (auto _ : state) {
    JexTimerStart(&timer, delay);
    delay += 7;
  }
  state.SetItemsProcessed(state.iterations());
  JexTimerDestruct(&timer);
  for (JexTimer& t : others) JexTimerDestruct(&t);
  JexTimerManagerDestructExternal(&manager);
}
BENCHMARK(BM_JexTimerRestart)->Arg(0)->Arg(1000);

// The reference: expiries in a std::multimap under a std::mutex, each
// operation locking like a lane does.
void BM_StdMultimapStartStop(benchmark::State& state) {
  std::mutex mutex;
  std::multimap<int64_t, void*> queue;
  for (int64_t i = 0; i < state.range(0); ++i) queue.emplace(kSecond + i * 1000, nullptr);
  int64_t delay = kSecond / 2;
  int token = 0;
  for (auto _ : state) {
    std::multimap<int64_t, void*>::iterator it;
    {
      std::lock_guard<std::mutex> hold(mutex);
      it = queue.emplace(JexTimeGetCurrentMonotonicTime() + delay, &token);
    }
    {
      std::lock_guard<std::mutex> hold(mutex);
      queue.erase(it);
    }
    delay += 7;
  }
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_StdMultimapStartStop)->Arg(0)->Arg(1000);

// Firing jitter of a manager's own lane thread: a timer that restarts
// itself every millisecond records how late each firing was.
struct Jitter {
  JexTimer timer;
  JexTime expiry = 0;
  std::vector<JexTime> late;
  size_t wanted = 0;
  std::mutex mutex;
  std::condition_variable done;
};

void JitterFired(JexTimer* timer, void* data) {
  Jitter* j = static_cast<Jitter*>(data);
  JexTime now = JexTimeGetCurrentMonotonicTime();
  std::lock_guard<std::mutex> hold(j->mutex);
  j->late.push_back(now - j->expiry);
  if (j->late.size() < j->wanted) {
    j->expiry = JexTimeGetCurrentMonotonicTime() + JEX_TIME_NANOSECONDS_PER_MILLISECOND;
    JexTimerStartAbsolute(timer, j->expiry);
  } else {
    j->done.notify_all();
  }
}

void BM_JexTimerFiringJitter(benchmark::State& state) {
  Init();
  for (auto _ : state) {
    JexTimerManager manager;
    JexTimerManagerConstruct(&manager, "BenchTimer", JexThreadGetNormalPriority(), 1,
                             JexMemoryGetAllocator());
    Jitter j;
    j.wanted = 500;
    JexTimerConstruct(&j.timer, JitterFired, &j, &manager);
    {
      std::unique_lock<std::mutex> hold(j.mutex);
      j.expiry = JexTimeGetCurrentMonotonicTime() + JEX_TIME_NANOSECONDS_PER_MILLISECOND;
      JexTimerStartAbsolute(&j.timer, j.expiry);
      j.done.wait_for(hold, std::chrono::seconds(30), [&] { return j.late.size() >= j.wanted; });
    }
    JexTimerStop(&j.timer);
    JexTimerDestruct(&j.timer);
    JexTimerManagerDestruct(&manager);
    std::vector<JexTime> late = j.late;
    std::sort(late.begin(), late.end());
    double sum = 0;
    for (JexTime l : late) sum += (double)l;
    auto us = [](JexTime t) { return (double)t / 1000.0; };
    state.counters["firings"] = (double)late.size();
    state.counters["mean_late_us"] = late.empty() ? 0 : sum / (double)late.size() / 1000.0;
    state.counters["p50_late_us"] = late.empty() ? 0 : us(late[late.size() / 2]);
    state.counters["p99_late_us"] = late.empty() ? 0 : us(late[late.size() * 99 / 100]);
    state.counters["max_late_us"] = late.empty() ? 0 : us(late.back());
  }
}
BENCHMARK(BM_JexTimerFiringJitter)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
