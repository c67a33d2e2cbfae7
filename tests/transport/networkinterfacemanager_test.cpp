// The interface manager in a network namespace of the test's own: a new
// client is called at once, a global address change calls clients, a
// trivial change calls none, a link-local change is reported one pass
// late, and a client may stop itself from its callback.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "jex/os/jexmemory.h"
#include "jex/os/jexthread.h"
#include "jex/transport/jexnetworkinterfacemanager.h"
#include "transport/transportlog.h"
#include "transport/netnamespace.h"

namespace {

struct Seen {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> calls;  // the description of every entry, per call
  bool stopInside = false;

  static void Callback(JexNetworkInterfaceManagerClient* client,
                       const JexVector<JexNetworkInterface>* interfaces, void* data) {
    Seen* self = static_cast<Seen*>(data);
    JexString text;
    JexStringConstructDefault(&text, JexMemoryGetAllocator());
    JexNetworkInterfaceVectorDescribe(interfaces, &text, true);
    if (self->stopInside) JexNetworkInterfaceManagerClientStop(client);
    std::lock_guard<std::mutex> lock(self->mutex);
    self->calls.push_back(JexStringGetCStr(&text));
    JexStringDestruct(&text);
    self->changed.notify_all();
  }
  // Waits for the n-th call; the limit only guards against a hang.
  std::string WaitCall(size_t n) {
    std::unique_lock<std::mutex> lock(mutex);
    EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return calls.size() >= n; }))
        << "call " << n << " never came";
    return calls.size() >= n ? calls[n - 1] : "";
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mutex);
    return calls.size();
  }
};

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

}  // namespace

TEST(NetworkInterfaceManager, ClientsHearOfActiveChanges) {
  NetNamespace ns;
  if (!ns.Available()) GTEST_SKIP() << ns.Reason();
  JexTestTransportLog log("all@JexNetworkInterface", "JexNetworkInterface");
  JexNetworkInterfaceManagerSetDefaultPollInterval(50000000);
  ASSERT_TRUE(ns.AddLink("t0"));
  ASSERT_TRUE(ns.Ip("addr add 192.0.2.1/24 dev t0"));
  Seen first, second;
  JexNetworkInterfaceManagerClient a, b;
  ns.Run([&] {
    ASSERT_NE(JexNetworkInterfaceManagerClientConstruct(&a, JexMemoryGetAllocator()), nullptr);
    ASSERT_TRUE(JexNetworkInterfaceManagerClientStart(&a, &Seen::Callback, &first));
    EXPECT_FALSE(JexNetworkInterfaceManagerClientStart(&a, &Seen::Callback, &first));
  });
  // Called once at the first pass although nothing changed.
  EXPECT_TRUE(Has(first.WaitCall(1), "t0 (wired ethernet): 192.0.2.1"));
  JexVector<JexNetworkInterface> copy;
  JexNetworkInterfaceVectorConstruct(&copy, JexMemoryGetAllocator());
  EXPECT_TRUE(JexNetworkInterfaceManagerClientGetInterfaces(&a, &copy));
  EXPECT_EQ(JexVectorGetSize(&copy), 2u);  // lo (down) and t0
  JexNetworkInterfaceVectorDestruct(&copy);

  // A global address: clients are called.
  ASSERT_TRUE(ns.Ip("-6 addr add 2001:db8::5/64 dev t0 nodad"));
  EXPECT_TRUE(Has(first.WaitCall(2), "2001:db8::5"));

  // A down adapter appearing is trivial: no call. A link-local address on
  // the active link is reported, one pass late.
  ASSERT_TRUE(ns.Ip("link add t1 type bridge"));
  ASSERT_TRUE(ns.Ip("link set t1 addrgenmode none"));
  ASSERT_TRUE(ns.Ip("-6 addr add fe80::7/64 dev t0 nodad"));
  std::string third = first.WaitCall(3);
  EXPECT_TRUE(Has(third, "fe80::7")) << third;
  EXPECT_TRUE(Has(third, "t1 (wired ethernet): not enabled")) << third;
  EXPECT_GE(log.Count(JEX_LOGLEVEL_INFO,
                      "Active network interface addresses changed (link-local change only)"),
            1)
      << log.Dump();
  EXPECT_GE(log.Count(JEX_LOGLEVEL_DEBUG, " (trivial change only)"), 1) << log.Dump();

  // A second client is called at once, and may stop itself.
  second.stopInside = true;
  ns.Run([&] {
    ASSERT_NE(JexNetworkInterfaceManagerClientConstruct(&b, JexMemoryGetAllocator()), nullptr);
    ASSERT_TRUE(JexNetworkInterfaceManagerClientStart(&b, &Seen::Callback, &second));
  });
  second.WaitCall(1);
  ASSERT_TRUE(ns.Ip("addr add 192.0.2.9/24 dev t0"));
  EXPECT_TRUE(Has(first.WaitCall(4), "192.0.2.9"));
  EXPECT_EQ(second.Count(), 1u);

  JexNetworkInterfaceManagerClientStop(&a);
  EXPECT_FALSE(JexNetworkInterfaceManagerClientGetInterfaces(&a, &copy));
  JexNetworkInterfaceManagerClientStop(&a);  // nothing for a stopped client
  JexNetworkInterfaceManagerClientDestruct(&a);
  JexNetworkInterfaceManagerClientDestruct(&b);
  JexNetworkInterfaceManagerUninitialize();
  JexNetworkInterfaceManagerSetDefaultPollInterval(1000000000);
}

TEST(NetworkInterfaceManager, StopWaitsForARunningCallback) {
  NetNamespace ns;
  if (!ns.Available()) GTEST_SKIP() << ns.Reason();
  struct Slow {
    std::mutex mutex;
    std::condition_variable changed;
    bool inside = false;
    bool release = false;
    bool returned = false;
    static void Callback(JexNetworkInterfaceManagerClient*, const JexVector<JexNetworkInterface>*,
                         void* data) {
      Slow* self = static_cast<Slow*>(data);
      std::unique_lock<std::mutex> lock(self->mutex);
      self->inside = true;
      self->changed.notify_all();
      self->changed.wait(lock, [&] { return self->release; });
      self->returned = true;
    }
  } slow;
  JexNetworkInterfaceManagerClient client;
  ns.Run([&] {
    ASSERT_NE(JexNetworkInterfaceManagerClientConstruct(&client, JexMemoryGetAllocator()), nullptr);
    ASSERT_TRUE(JexNetworkInterfaceManagerClientStart(&client, &Slow::Callback, &slow));
  });
  {
    std::unique_lock<std::mutex> lock(slow.mutex);
    slow.changed.wait(lock, [&] { return slow.inside; });
  }
  std::thread opener([&] {
    // Lets the callback return only after Stop has begun waiting for it;
    // Stop cannot return before the callback has.
    JexThreadSleep(20000000);
    std::lock_guard<std::mutex> lock(slow.mutex);
    slow.release = true;
    slow.changed.notify_all();
  });
  JexNetworkInterfaceManagerClientStop(&client);
  {
    std::lock_guard<std::mutex> lock(slow.mutex);
    EXPECT_TRUE(slow.returned);
  }
  opener.join();
  JexNetworkInterfaceManagerClientDestruct(&client);
  JexNetworkInterfaceManagerUninitialize();
}

TEST(NetworkInterfaceManager, ModuleStartResetsTheDefaultPollInterval) {
  JexNetworkInterfaceManagerSetDefaultPollInterval(50000000);
  EXPECT_EQ(JexNetworkInterfaceManagerGetDefaultPollInterval(), 50000000);
  ASSERT_TRUE(JexNetworkInterfaceManagerInitialize());
  EXPECT_EQ(JexNetworkInterfaceManagerGetDefaultPollInterval(), 1000000000);
  JexNetworkInterfaceManagerClient client;
  ASSERT_NE(JexNetworkInterfaceManagerClientConstruct(&client, JexMemoryGetAllocator()), nullptr);
  EXPECT_EQ(client.pollInterval, 1000000000);
  JexNetworkInterfaceManagerClientDestruct(&client);
  JexNetworkInterfaceManagerUninitialize();
}
