// Blocking-queue hand-off between two threads: one producer pushes, one
// consumer pops, through a bounded queue. The reference is the same bounded
// ring under std::mutex with two std::condition_variables.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "jex/os/jexmemory.h"
#include "jex/os/jexqueue.h"

namespace {

// Items handed over in one iteration of either hand-off benchmark, so the start and join of the
// consumer thread are spread over 200000 items.
const int kItems = 200000;

// One slot of the ring stays unused, which tells full from empty without a count: read_ == write_
// means empty, Next(write_) == read_ means full.
class StdQueue {
 public:
  // The extra slot makes room for the unused one: capacity 16 gives 17 slots and holds 16 items.
  explicit StdQueue(size_t capacity) : ring_(capacity + 1) {}
  void Push(void* item) {
    std::unique_lock<std::mutex> hold(mutex_);
    // wait releases the mutex while it sleeps and tests the condition again on each wake-up, so a
    // spurious wake-up can't overwrite an unread slot.
    notFull_.wait(hold, [&] { return Next(write_) != read_; });
    ring_[write_] = item;
    write_ = Next(write_);
    notEmpty_.notify_one();
  }
  void* Pop() {
    std::unique_lock<std::mutex> hold(mutex_);
    notEmpty_.wait(hold, [&] { return read_ != write_; });
    void* item = ring_[read_];
    read_ = Next(read_);
    notFull_.notify_one();
    return item;
  }

 private:
  // Steps an index round the ring; p must be below ring_.size(). With 17 slots, 15 goes to 16 and
  // 16 goes back to 0.
  size_t Next(size_t p) const { return p + 1 == ring_.size() ? 0 : p + 1; }
  std::mutex mutex_;
  std::condition_variable notEmpty_, notFull_;
  std::vector<void*> ring_;
  // Only Pop moves read_ and only Push moves write_, but each also reads the other's index, so
  // both are touched under mutex_ alone.
  size_t read_ = 0, write_ = 0;
};

void BM_JexQueueHandOff(benchmark::State& state) {
  JexQueue queue;
  if (JexQueueConstruct(&queue, (JexSizeT)state.range(0), JexMemoryGetAllocator()) == nullptr) {
    state.SkipWithError("queue construct failed");
    return;
  }
  for (auto _ : state) {
    std::thread consumer([&] {
      uintptr_t sum = 0;
      for (int i = 0; i < kItems; ++i) {
        void* item;
        JexQueuePop(&queue, &item);
        sum += reinterpret_cast<uintptr_t>(item);
      }
      benchmark::DoNotOptimize(sum);
    });
    // The items are the numbers 1 to kItems cast to pointers; they are summed and never
    // dereferenced.
    for (int i = 1; i <= kItems; ++i) JexQueuePush(&queue, reinterpret_cast<void*>(uintptr_t(i)));
    // The consumer pops exactly as many items as were pushed, so after the join the queue is empty
    // again for the next iteration.
    consumer.join();
  }
  state.SetItemsProcessed(state.iterations() * kItems);
  JexQueueDestruct(&queue);
}

void BM_StdQueueHandOff(benchmark::State& state) {
  StdQueue queue((size_t)state.range(0));
  for (auto _ : state) {
    std::thread consumer([&] {
      uintptr_t sum = 0;
      for (int i = 0; i < kItems; ++i) sum += reinterpret_cast<uintptr_t>(queue.Pop());
      benchmark::DoNotOptimize(sum);
    });
    for (int i = 1; i <= kItems; ++i) queue.Push(reinterpret_cast<void*>(uintptr_t(i)));
    consumer.join();
  }
  state.SetItemsProcessed(state.iterations() * kItems);
}

// One thread pushing and popping: the cost of the work done under the lock,
// which decides how often a hand-off between threads finds it taken.
void BM_JexQueuePushPop(benchmark::State& state) {
  JexQueue queue;
  if (JexQueueConstruct(&queue, 16, JexMemoryGetAllocator()) == nullptr) {
    state.SkipWithError("queue construct failed");
    return;
  }
  void* item = nullptr;
  for (auto _ : state) {
    // At most one item is queued at a time, so neither call has to wait for the other side. The
    // queue's own address serves as a handy non-null item.
    JexQueuePush(&queue, &queue);
    JexQueuePop(&queue, &item);
    benchmark::DoNotOptimize(item);
  }
  JexQueueDestruct(&queue);
}

void BM_StdQueuePushPop(benchmark::State& state) {
  StdQueue queue(16);
  for (auto _ : state) {
    queue.Push(&queue);
    benchmark::DoNotOptimize(queue.Pop());
  }
}

// Real time is used because the consumer works on a thread of its own, which the default CPU time
// of the benchmark thread would leave out. The argument is the queue's capacity.
BENCHMARK(BM_JexQueueHandOff)->Arg(16)->Arg(1024)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdQueueHandOff)->Arg(16)->Arg(1024)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JexQueuePushPop);
BENCHMARK(BM_StdQueuePushPop);

}  // namespace

BENCHMARK_MAIN();
