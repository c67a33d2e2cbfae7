// The user's construction and destruction (its timer lane's thread, the
// framework user, settings, roster; the destruction runs on the endpoint's
// worker and is waited for) against its yardstick: creating and joining
// one std::thread.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>

#include "benchfolder.h"
#include "jex/os/jexmemory.h"
#include "jex/zelkaclient/core/zelkaclient.h"
#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/core/zelkaexecutor.h"
#include "jex/zelkaclient/core/zelkaidentity.h"
#include "jex/zelkaclient/user/zelkauser.h"

namespace {

void BM_UserConstructDestruct(benchmark::State& state) {
  std::string machineId = jexbench::RunFolder() + "/machine_id";
  std::ofstream(machineId) << "00112233445566778899aabbccddeeff\n";
  ZelkaIdentitySetMachineIdPath_(machineId.c_str());
  ZelkaEndpointSetWatchInterfaces_(false);
  JexSharedVoidPtr endpoint;
  if (ZelkaEndpointConstruct(&endpoint, nullptr, 0, 8, nullptr, JexMemoryGetAllocator()) ==
      nullptr) {
    state.SkipWithError("no endpoint");
    return;
  }
  for (auto _ : state) {
    JexSharedVoidPtr user;
    if (ZelkaUserConstruct(&user, &endpoint, JexMemoryGetAllocator()) == nullptr) {
      state.SkipWithError("no user");
      break;
    }
    JexSharedVoidPtrDestruct(&user);
    // The user is destroyed on the endpoint's worker: wait for it.
    static std::atomic<bool> done;
    done = false;
    ZelkaEndpointExecuteAsync(ZelkaEndpointGet(&endpoint, "bench"),
                              [](JexProperties*) { done = true; }, nullptr);
    while (!done.load()) std::this_thread::yield();
  }
  ZelkaEndpointDisable(ZelkaEndpointGet(&endpoint, "bench"));
  JexSharedVoidPtrDestruct(&endpoint);
  ZelkaExecutorJoinCleanUps(true);
  ZelkaIdentitySetMachineIdPath_(nullptr);
}
BENCHMARK(BM_UserConstructDestruct)->Unit(benchmark::kMicrosecond);

void BM_StdThreadCreateJoin(benchmark::State& state) {
  for (auto _ : state) {
    std::thread t([] {});
    t.join();
  }
}
BENCHMARK(BM_StdThreadCreateJoin)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
