// A test fixture that starts the library through a real endpoint, for API
// objects that post their jobs on its executor: a machine id in the test's
// own folder, no interface watching, and the start count checked back to 0
// at the end.
#ifndef TESTS_COMMON_ZELKAENDPOINTFIXTURE_H
#define TESTS_COMMON_ZELKAENDPOINTFIXTURE_H

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "jex/os/jexmemory.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/zelkaclient/core/zelkaclient.h"
#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/core/zelkaidentity.h"
#include "tests/common/lentblocks.h"
#include "tests/common/tempfolder.h"

// After a test released its last endpoint: waits (at most ten seconds) for
// the library to stop. A job still running on one of the endpoint's workers
// (a callback the test has just seen) may hold the last reference for a
// moment, and its release then goes to a clean-up thread; stopping the
// library under it would free the transports it still uses. Returns whether
// the library stopped by itself; it is stopped either way.
inline bool ZelkaTestAwaitLibraryStop() {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    ZelkaExecutorJoinCleanUps(true);
    // A last stop on a library thread finishes on a clean-up thread.
    if (ZelkaClientGetStartCount() == 0 && ZelkaClientAwaitStop_(5000)) return true;
    if (std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  while (ZelkaClientGetStartCount() > 0) ZelkaClientUninitialize();
  return false;
}

class ZelkaEndpointFixture : public ::testing::Test {
 protected:
  explicit ZelkaEndpointFixture(const char* name) : temp_(name) {}
  void SetUp() override {
    setenv("TMPDIR", temp_.Path().c_str(), 1);
    machineIdPath_ = temp_ / "machine-id";
    std::ofstream(machineIdPath_) << "00112233445566778899aabbccddeeff\n";
    ZelkaIdentitySetMachineIdPath_(machineIdPath_.c_str());
    ZelkaEndpointSetWatchInterfaces_(false);
    ASSERT_NE(ZelkaEndpointConstruct(&endpoint_, nullptr, 0, 8, nullptr, JexMemoryGetAllocator()),
              nullptr);
    lent_.Add(&endpoint_);  // handed to the exports as a callback would
  }
  void TearDown() override {
    lent_.Clear();
    JexSharedVoidPtrDestruct(&endpoint_);
    ZelkaEndpointSetWatchInterfaces_(true);
    ZelkaIdentitySetMachineIdPath_(nullptr);
    EXPECT_TRUE(ZelkaTestAwaitLibraryStop());
  }

 public:
  // Waits until done() holds under the fixture's lock; events signal with
  // Notify. The cap (a minute) is only against a hang: a starved machine
  // takes seconds for what an idle one does at once.
  bool WaitFor(const std::function<bool()>& done) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), done);
  }
  // The endpoint's product information: "ApplicationName" as name, alone.
  void SetApplicationName(const char* name) {
    JexVector<JexStringPair> info, features;
    JexVectorStringPairConstructDefault(&info, JexMemoryGetAllocator());
    JexVectorStringPairConstructDefault(&features, JexMemoryGetAllocator());
    JexStringPair pair;
    JexStringConstructCStr(&pair.first, "ApplicationName", JexMemoryGetAllocator());
    JexStringConstructCStr(&pair.second, name, JexMemoryGetAllocator());
    JexVectorStringPairPushBack(&info, &pair);
    ASSERT_TRUE(ZelkaEndpointSetProductInfo(ZelkaEndpointGet(&endpoint_, "test"), &info, &features));
    JexStringDestruct(&pair.first);
    JexStringDestruct(&pair.second);
    JexVectorStringPairDestruct(&info);
    JexVectorStringPairDestruct(&features);
  }
  template <typename F>
  void Notify(F change) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      change();
    }
    changed_.notify_all();
  }
  JexTestTempFolder temp_;
  std::string machineIdPath_;
  JexSharedVoidPtr endpoint_;
  JexTestLent lent_;  // the fixture's blocks the test hands to exports
  std::mutex mutex_;
  std::condition_variable changed_;
};

#endif
