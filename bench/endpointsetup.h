// A real endpoint for the endpoint benchmarks, built over the counting
// allocator so that the allocations of its paths can be counted: a machine
// id in a temporary folder, no interface watching. The library is started
// once more around the endpoint's life, so that the endpoint's last frees
// still find the default allocator the counting one passes to.
#ifndef BENCH_ENDPOINTSETUP_H
#define BENCH_ENDPOINTSETUP_H

#include <stdlib.h>

#include <fstream>
#include <string>

#include "bench/benchfolder.h"
#include "bench/countingallocator.h"
#include "jex/zelkaclient/core/zelkaclient.h"
#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/endpoint/zelkaendpointinterfaces.h"
#include "jex/zelkaclient/core/zelkaexecutor.h"
#include "jex/zelkaclient/core/zelkaidentity.h"

namespace jexbench {

class BenchEndpoint {
 public:
  explicit BenchEndpoint(const char* name) {
    machineId_ = RunFolder() + "/bench_" + name + "_machine_id";
    std::ofstream(machineId_) << "00112233445566778899aabbccddeeff\n";
    ZelkaIdentitySetMachineIdPath_(machineId_.c_str());
    ZelkaEndpointSetWatchInterfaces_(false);
    started_ = ZelkaClientInitialize(nullptr);
    if (ZelkaEndpointConstruct(&handle, nullptr, 0, 8, nullptr, Counting()) != nullptr)
      endpoint = ZelkaEndpointGet(&handle, "bench");
  }
  ~BenchEndpoint() {
    if (endpoint != nullptr) ZelkaEndpointDisable(endpoint);
    JexSharedVoidPtrDestruct(&handle);
    ZelkaExecutorJoinCleanUps(true);
    if (started_) ZelkaClientUninitialize();
    ZelkaEndpointSetWatchInterfaces_(true);
    ZelkaIdentitySetMachineIdPath_(nullptr);
    remove(machineId_.c_str());
  }
  JexSharedVoidPtr handle = {};
  ZelkaEndpoint* endpoint = nullptr;

 private:
  std::string machineId_;
  bool started_ = false;
};

}  // namespace jexbench

#endif
