// Energy levels from capture threads to the application's callback on the
// endpoint's energy worker, beside a bounded std::deque and mutex hand-off
// of the same values to one consumer thread. Four capture threads post 50
// levels a second each, as microphones do; one iteration is a second of
// that. CPU is what the posting threads spend in their posts (less the
// reading of the CPU clock) plus what the consumer (the energy worker, or
// the deque's thread) spends, per post; pacing sleeps are outside. p99 is
// the post-to-callback latency. Allocations are those made through the
// endpoint's allocator (the counting one) per post.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/countingallocator.h"
#include "bench/endpointsetup.h"
#include "jex/zelkaclient/endpoint/zelkaendpointenergy.h"

namespace {

const int kThreads = 4;
const int kPostsPerThread = 50;  // a second at 50 a second
const auto kPeriod = std::chrono::milliseconds(20);

int64_t Now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int64_t CpuOf(clockid_t clock) {
  timespec t;
  clock_gettime(clock, &t);
  return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

int64_t ThreadCpu() { return CpuOf(CLOCK_THREAD_CPUTIME_ID); }

int64_t CpuOfThread(pthread_t thread) {
  clockid_t clock;
  if (pthread_getcpuclockid(thread, &clock) != 0) return 0;
  return CpuOf(clock);
}

// A level of a capture thread's i-th post, the same on both sides.
int32_t LevelOf(int thread, int i) { return -100 + (thread * 13 + i * 7) % 101; }

// What the runs measure: post times per thread (callbacks of one thread
// come in its posting order), latencies, consumer thread, counts.
struct Tally {
  int64_t posted[kThreads][kPostsPerThread] = {};
  int heard[kThreads] = {};
  std::vector<int64_t> latencies;
  std::atomic<int> total{0};
  std::atomic<int64_t> postCpu{0};
  std::atomic<int> dropped{0};
  int64_t sum = 0;  // of the levels heard, checks the values
  pthread_t consumer = {};
  std::atomic<bool> consumerKnown{false};

  void Reset() {
    std::fill(heard, heard + kThreads, 0);
    latencies.clear();
    total = 0;
  }
  // On the consumer thread only.
  void Heard(int thread, int32_t level) {
    if (!consumerKnown.load(std::memory_order_relaxed)) {
      consumer = pthread_self();
      consumerKnown.store(true, std::memory_order_release);
    }
    if (thread < 0 || thread >= kThreads || heard[thread] >= kPostsPerThread) return;
    latencies.push_back(Now() - posted[thread][heard[thread]++]);
    sum += level;
    total.fetch_add(1, std::memory_order_release);
  }
};

// Runs the four capture threads for one iteration; post(thread, i, level)
// posts and says whether it was queued. Waits for every queued level.
template <typename Post>
void RunCaptureSecond(Tally* t, Post post) {
  t->Reset();
  std::atomic<int> queued{0};
  std::vector<std::thread> threads;
  for (int k = 0; k < kThreads; ++k) {
    threads.emplace_back([&, k] {
      // What reading the thread's CPU clock itself costs, taken off each
      // post's figure.
      int64_t clock = 0;
      for (int c = 0; c < 64; ++c) {
        int64_t a = ThreadCpu();
        clock += ThreadCpu() - a;
      }
      clock /= 64;
      auto next = std::chrono::steady_clock::now();
      int i = 0;
      for (int n = 0; n < kPostsPerThread; ++n) {
        const int32_t level = LevelOf(k, n);
        int64_t before = ThreadCpu();
        t->posted[k][i] = Now();
        bool ok = post(k, level);
        t->postCpu.fetch_add(std::max<int64_t>(0, ThreadCpu() - before - clock),
                             std::memory_order_relaxed);
        if (ok) {
          ++i;
          queued.fetch_add(1);
        } else {
          t->dropped.fetch_add(1);
        }
        next += kPeriod;
        std::this_thread::sleep_until(next);
      }
    });
  }
  for (std::thread& th : threads) th.join();
  while (t->total.load(std::memory_order_acquire) < queued.load())
    std::this_thread::sleep_for(std::chrono::microseconds(100));
}

void Report(benchmark::State& state, Tally* t, int64_t consumerCpu, uint64_t allocations) {
  const double posts = (double)state.iterations() * kThreads * kPostsPerThread;
  state.counters["cpu_ns_per_post"] = ((double)t->postCpu.load() + (double)consumerCpu) / posts;
  state.counters["post_cpu_ns"] = (double)t->postCpu.load() / posts;
  state.counters["consumer_cpu_ns"] = (double)consumerCpu / posts;
  state.counters["allocations_per_post"] = (double)allocations / posts;
  state.counters["dropped"] = t->dropped.load();
  std::vector<int64_t> all = t->latencies;
  std::sort(all.begin(), all.end());
  state.counters["p99_us"] =
      all.empty() ? 0.0 : (double)all[std::min(all.size() - 1, all.size() * 99 / 100)] / 1000.0;
  state.counters["p50_us"] = all.empty() ? 0.0 : (double)all[all.size() / 2] / 1000.0;
}

// A first level names the consumer thread, whose CPU clock is then read;
// then the iterations, each a second of the capture threads, and the
// figures over all of them. The allocations are counted where asked.
template <typename Post>
void Measure(benchmark::State& state, Tally* tally, Post post, bool countAllocations) {
  post(0, -50);
  while (!tally->consumerKnown.load(std::memory_order_acquire)) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  tally->postCpu = 0;
  tally->dropped = 0;
  tally->sum = 0;
  std::vector<int64_t> latencies;
  const int64_t consumerBefore = CpuOfThread(tally->consumer);
  const uint64_t allocationsBefore = jexbench::g_allocations.load();
  for (auto _ : state) {
    RunCaptureSecond(tally, post);
    latencies.insert(latencies.end(), tally->latencies.begin(), tally->latencies.end());
  }
  const uint64_t allocations = jexbench::g_allocations.load() - allocationsBefore;
  const int64_t consumerCpu = CpuOfThread(tally->consumer) - consumerBefore;
  tally->latencies = latencies;
  Report(state, tally, consumerCpu, allocations);
  if (!countAllocations) state.counters.erase("allocations_per_post");
  benchmark::DoNotOptimize(tally->sum);
}

Tally* g_tally = nullptr;
JexSharedVoidPtr g_microphones[kThreads];

void OnLocalEnergy(const JexSharedVoidPtr*, const JexSharedVoidPtr* microphone, int32_t energy) {
  int thread = -1;
  for (int k = 0; k < kThreads; ++k)
    if (g_microphones[k].object == microphone->object) thread = k;
  g_tally->Heard(thread, energy);
}

void BM_EnergyEndpoint(benchmark::State& state) {
  jexbench::BenchEndpoint b("endpointenergy");
  if (b.endpoint == nullptr) {
    state.SkipWithError("no endpoint");
    return;
  }
  static int marks[kThreads];
  for (int k = 0; k < kThreads; ++k)
    JexSharedVoidPtrConstruct(&g_microphones[k], &marks[k], JexMemoryGetAllocator(),
                              [](void*, JexAllocator*) {});
  Tally tally;
  g_tally = &tally;
  ZelkaEndpointRegisterLocalMicrophoneEnergyListener(b.endpoint, &OnLocalEnergy);
  Measure(
      state, &tally,
      [&](int k, int32_t level) {
        return ZelkaEndpointPostLocalAudioLevel(b.endpoint, &g_microphones[k], level);
      },
      true);
  ZelkaEndpointUnregisterLocalMicrophoneEnergyListener(b.endpoint);
  g_tally = nullptr;
  for (JexSharedVoidPtr& m : g_microphones) JexSharedVoidPtrDestruct(&m);
}
BENCHMARK(BM_EnergyEndpoint)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// The yardstick: the same levels through a bounded std::deque under a
// mutex with a condition variable, to one consumer thread that calls the
// same kind of callback.
void BM_EnergyDequeMutex(benchmark::State& state) {
  const size_t kCapacity = 1000;  // the endpoint's executor bound
  struct Level {
    int thread;
    int32_t level;
  };
  std::mutex lock;
  std::condition_variable ready;
  std::deque<Level> levels;
  bool stop = false;
  Tally tally;
  std::thread consumer([&] {
    for (;;) {
      Level l;
      {
        std::unique_lock<std::mutex> hold(lock);
        ready.wait(hold, [&] { return stop || !levels.empty(); });
        if (levels.empty()) return;
        l = levels.front();
        levels.pop_front();
      }
      tally.Heard(l.thread, l.level);
    }
  });
  auto post = [&](int k, int32_t level) {
    {
      std::lock_guard<std::mutex> hold(lock);
      if (levels.size() >= kCapacity) return false;
      levels.push_back({k, level});
    }
    ready.notify_one();
    return true;
  };
  // The deque's allocations are std::allocator's, not counted here.
  Measure(state, &tally, post, false);
  {
    std::lock_guard<std::mutex> hold(lock);
    stop = true;
  }
  ready.notify_one();
  consumer.join();
}
BENCHMARK(BM_EnergyDequeMutex)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
