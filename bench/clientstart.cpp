// The library's start and stop against starting the same threads by hand
// (one socket loop, one timer lane), and a listener relay on 4 threads
// against std::shared_mutex::try_lock_shared around the same call.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <shared_mutex>

#include "benchfolder.h"
#include "jex/os/jexmemory.h"
#include "jex/os/jexos.h"
#include "jex/os/jextimermanager.h"
#include "jex/transport/jexsockettimerloop.h"
#include "jex/transport/jextransport.h"
#include "jex/zelkaclient/core/zelkaclient.h"
#include "jex/zelkaclient/core/zelkalisteners.h"

namespace {

void BM_LibraryStartAndStop(benchmark::State& state) {
  jexbench::RunFolder();  // the library's default log set lies in the process's folder
  for (auto _ : state) {
    if (!ZelkaClientInitialize(nullptr)) state.SkipWithError("start failed");
    ZelkaClientUninitialize();
  }
}
BENCHMARK(BM_LibraryStartAndStop)->Unit(benchmark::kMillisecond);

// Reference: the threads the start brings up, made and joined directly.
void BM_ThreadsStartAndStop(benchmark::State& state) {
  JexOsInitialize();
  JexTransportInitialize();
  for (auto _ : state) {
    JexSocketTimerLoop loop;
    JexTimerManager timers;
    if (JexSocketTimerLoopConstruct(&loop, "Sockets-0", 0, JexMemoryGetAllocator()) == nullptr ||
        JexTimerManagerConstruct(&timers, "ZelkaTransportTimer", 0, 1, JexMemoryGetAllocator()) ==
            nullptr) {
      state.SkipWithError("threads failed");
      break;
    }
    JexTimerManagerDestruct(&timers);
    JexSocketTimerLoopDestruct(&loop);
  }
  JexTransportUninitialize();
  JexOsUninitialize();
}
BENCHMARK(BM_ThreadsStartAndStop)->Unit(benchmark::kMillisecond);

struct Callbacks {
  void (*onEvent)(int* counter);
};

void Bump(int* counter) { ++*counter; }

ZelkaListenerFamily<Callbacks>* Family_() {
  static ZelkaListenerFamily<Callbacks>* family = [] {
    JexOsInitialize();
    auto* f = new ZelkaListenerFamily<Callbacks>;
    ZelkaListenerFamilyConstruct(f, JexMemoryGetAllocator());
    Callbacks c{&Bump};
    ZelkaListenerFamilyStore(f, &c);
    return f;
  }();
  return family;
}

void BM_ListenerRelay(benchmark::State& state) {
  ZelkaListenerFamily<Callbacks>* family = Family_();
  int counter = 0;
  for (auto _ : state) {
    ZelkaListenerFamilyRelay(family, [&](const Callbacks& c) {
      if (c.onEvent != nullptr) c.onEvent(&counter);
    });
  }
  benchmark::DoNotOptimize(counter);
}
BENCHMARK(BM_ListenerRelay)->Threads(4);

// Reference: the same call under std::shared_mutex::try_lock_shared.
std::shared_mutex g_reference;
Callbacks g_referenceCallbacks{&Bump};

void BM_SharedMutexRelay(benchmark::State& state) {
  int counter = 0;
  for (auto _ : state) {
    if (g_reference.try_lock_shared()) {
      if (g_referenceCallbacks.onEvent != nullptr) g_referenceCallbacks.onEvent(&counter);
      g_reference.unlock_shared();
    }
  }
  benchmark::DoNotOptimize(counter);
}
BENCHMARK(BM_SharedMutexRelay)->Threads(4);

}  // namespace

BENCHMARK_MAIN();
