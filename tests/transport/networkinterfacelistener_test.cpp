// Removal listeners in a network namespace of the test's own: listeners on
// one address share its entry and are all called when it is removed; a
// listener of another address is not; a stopped listener manager refuses
// listeners; constructors and starts undo on allocation failure.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/failingallocator.h"
#include "jex/os/jexmemory.h"
#include "jex/transport/jexhost.h"
#include "jex/transport/jexnetworkinterfacelistener.h"
#include "transport/transportlog.h"
#include "transport/netnamespace.h"

namespace {

struct Removals {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> seen;  // "<name> <address>"

  struct Who {
    Removals* removals;
    const char* name;
    bool stopInside;
  };
  static void Callback(JexSharedVoidPtr* listener, const JexSocketAddress* address, void* data) {
    Who* who = static_cast<Who*>(data);
    EXPECT_FALSE(JexNetworkInterfaceListenerIsStarted(listener));
    if (who->stopInside) {
      EXPECT_TRUE(JexNetworkInterfaceListenerStop(listener));
    }
    char text[64];
    JexSocketAddressToString(address, text, sizeof(text));
    std::lock_guard<std::mutex> lock(who->removals->mutex);
    who->removals->seen.push_back(std::string(who->name) + " " + text);
    who->removals->changed.notify_all();
  }
  void Wait(size_t n) {
    std::unique_lock<std::mutex> lock(mutex);
    EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return seen.size() >= n; }));
  }
};

JexSocketAddress Address(const char* text, uint32_t port) {
  JexSocketAddress a;
  EXPECT_TRUE(JexHostParseAddressLiteral(text, &a));
  a.port = port;
  return a;
}

}  // namespace

TEST(NetworkInterfaceListener, RemovalCallsEveryListenerOfTheAddress) {
  NetNamespace ns;
  if (!ns.Available()) GTEST_SKIP() << ns.Reason();
  JexTestTransportLog log("all@JexTransport");
  JexNetworkInterfaceManagerSetDefaultPollInterval(50000000);
  ASSERT_TRUE(ns.AddLink("t0"));
  ASSERT_TRUE(ns.Ip("addr add 192.0.2.1/24 dev t0"));
  ASSERT_TRUE(ns.Ip("-6 addr add 2001:db8::1/64 dev t0 nodad"));
  Removals removals;
  Removals::Who whoA{&removals, "a", false}, whoB{&removals, "b", true},
      whoC{&removals, "c", false};
  JexSharedVoidPtr manager, a, b, c;
  JexAllocator* allocator = JexMemoryGetAllocator();
  ns.Run([&] {
    ASSERT_NE(JexNetworkInterfaceListenerManagerConstruct(&manager, allocator), nullptr);
    ASSERT_NE(
        JexNetworkInterfaceListenerConstruct(&a, &manager, &Removals::Callback, &whoA, allocator),
        nullptr);
    ASSERT_NE(
        JexNetworkInterfaceListenerConstruct(&b, &manager, &Removals::Callback, &whoB, allocator),
        nullptr);
    ASSERT_NE(
        JexNetworkInterfaceListenerConstruct(&c, &manager, &Removals::Callback, &whoC, allocator),
        nullptr);
    JexSocketAddress a5000 = Address("192.0.2.1", 5000), a6000 = Address("192.0.2.1", 6000);
    JexSocketAddress c7000 = Address("2001:db8::1", 7000);
    ASSERT_TRUE(JexNetworkInterfaceListenerStart(&a, &a5000));
    EXPECT_FALSE(JexNetworkInterfaceListenerStart(&a, &a5000));  // started already
    ASSERT_TRUE(JexNetworkInterfaceListenerStart(&b, &a6000));
    ASSERT_TRUE(JexNetworkInterfaceListenerStart(&c, &c7000));
  });
  ASSERT_TRUE(ns.Ip("addr del 192.0.2.1/24 dev t0"));
  removals.Wait(2);
  EXPECT_EQ(removals.seen, (std::vector<std::string>{"a 192.0.2.1:0", "b 192.0.2.1:0"}));
  EXPECT_EQ(
      log.Count(JEX_LOGLEVEL_INFO,
                "Monitored address 192.0.2.1 not in interface list; calling removal callbacks"),
      1)
      << log.Dump();
  EXPECT_FALSE(JexNetworkInterfaceListenerIsStarted(&a));
  EXPECT_FALSE(JexNetworkInterfaceListenerIsStarted(&b));
  EXPECT_TRUE(JexNetworkInterfaceListenerIsStarted(&c));

  // Removing the last watched address too.
  ASSERT_TRUE(ns.Ip("-6 addr del 2001:db8::1/64 dev t0"));
  removals.Wait(3);
  EXPECT_EQ(removals.seen.back(), "c [2001:db8::1]:0");
  EXPECT_TRUE(JexNetworkInterfaceListenerStop(&c));

  JexNetworkInterfaceListenerManagerStop(&manager);
  JexSharedVoidPtr d;
  EXPECT_EQ(
      JexNetworkInterfaceListenerConstruct(&d, &manager, &Removals::Callback, &whoA, allocator),
      nullptr);
  JexSocketAddress again = Address("192.0.2.1", 5000);
  EXPECT_FALSE(JexNetworkInterfaceListenerStart(&a, &again));
  JexSharedVoidPtrDestruct(&a);
  JexSharedVoidPtrDestruct(&b);
  JexSharedVoidPtrDestruct(&c);
  JexSharedVoidPtrDestruct(&manager);
  JexNetworkInterfaceManagerUninitialize();
  JexNetworkInterfaceManagerSetDefaultPollInterval(1000000000);
}

// A connection may be made over a link whose carrier is still coming up:
// its address is not on a running interface yet, and is not taken for one
// that went. Once listed, its link stopping counts as a removal; an address
// first watched while the manager is subscribed counts from its snapshot.
TEST(NetworkInterfaceListener, AnAddressCountsOnceItsLinkRuns) {
  NetNamespace ns;
  if (!ns.Available()) GTEST_SKIP() << ns.Reason();
  JexTestTransportLog log("all@JexTransport");
  JexNetworkInterfaceManagerSetDefaultPollInterval(50000000);
  // t0's carrier is its peer t0p: up, it runs; down, it does not.
  ASSERT_TRUE(ns.Ip("link add t0 type veth peer name t0p"));
  ASSERT_TRUE(ns.Ip("link set t0 addrgenmode none") && ns.Ip("link set t0p addrgenmode none"));
  ASSERT_TRUE(ns.Ip("link set t0 up"));
  ASSERT_TRUE(ns.AddLink("t1"));
  ASSERT_TRUE(ns.Ip("addr add 192.0.2.1/24 dev t0"));
  ASSERT_TRUE(ns.Ip("addr add 198.51.100.1/24 dev t1"));
  Removals removals;
  Removals::Who whoA{&removals, "a", false}, whoB{&removals, "b", false};
  JexSharedVoidPtr manager, a, b;
  JexAllocator* allocator = JexMemoryGetAllocator();
  auto settle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(400)); };
  ns.Run([&] {
    ASSERT_NE(JexNetworkInterfaceListenerManagerConstruct(&manager, allocator), nullptr);
    ASSERT_NE(
        JexNetworkInterfaceListenerConstruct(&a, &manager, &Removals::Callback, &whoA, allocator),
        nullptr);
    ASSERT_NE(
        JexNetworkInterfaceListenerConstruct(&b, &manager, &Removals::Callback, &whoB, allocator),
        nullptr);
    JexSocketAddress a5000 = Address("192.0.2.1", 5000);
    ASSERT_TRUE(JexNetworkInterfaceListenerStart(&a, &a5000));
  });
  settle();  // several passes of the manager with t0 not running
  EXPECT_TRUE(JexNetworkInterfaceListenerIsStarted(&a));
  ASSERT_TRUE(ns.Ip("link set t0p up"));
  settle();
  EXPECT_TRUE(JexNetworkInterfaceListenerIsStarted(&a));
  {
    std::lock_guard<std::mutex> lock(removals.mutex);
    EXPECT_TRUE(removals.seen.empty()) << removals.seen.front();
  }
  // Watched while the manager is subscribed: t1's address is in its snapshot.
  ns.Run([&] {
    JexSocketAddress b6000 = Address("198.51.100.1", 6000);
    ASSERT_TRUE(JexNetworkInterfaceListenerStart(&b, &b6000));
  });
  ASSERT_TRUE(ns.Ip("link set t0p down"));
  removals.Wait(1);
  ASSERT_TRUE(ns.Ip("addr del 198.51.100.1/24 dev t1"));
  removals.Wait(2);
  EXPECT_EQ(removals.seen, (std::vector<std::string>{"a 192.0.2.1:0", "b 198.51.100.1:0"}));
  JexSharedVoidPtrDestruct(&a);
  JexSharedVoidPtrDestruct(&b);
  JexNetworkInterfaceListenerManagerStop(&manager);
  JexSharedVoidPtrDestruct(&manager);
  JexNetworkInterfaceManagerUninitialize();
  JexNetworkInterfaceManagerSetDefaultPollInterval(1000000000);
}

// An address whose listener manager subscribes while the interface
// manager's thread is busy, and that leaves before the thread's next pass,
// counts from the snapshot at the subscription: its removal is reported
// (the pass that follows reads the interfaces again and never lists it).
TEST(NetworkInterfaceListener, AnAddressLeavingBeforeTheFirstReportCounts) {
  NetNamespace ns;
  if (!ns.Available()) GTEST_SKIP() << ns.Reason();
  JexNetworkInterfaceManagerSetDefaultPollInterval(50000000);
  ASSERT_TRUE(ns.AddLink("t0"));
  ASSERT_TRUE(ns.Ip("addr add 192.0.2.1/24 dev t0"));
  ASSERT_TRUE(ns.Ip("addr add 198.51.100.1/24 dev t0"));
  // The first manager's removal callback holds the interface manager's
  // thread until the test lets it go.
  struct Holder {
    Removals removals;
    std::mutex mutex;
    std::condition_variable changed;
    bool go = false;
    static void Callback(JexSharedVoidPtr* listener, const JexSocketAddress* address, void* data) {
      Holder* self = static_cast<Holder*>(data);
      Removals::Who who{&self->removals, "held", false};
      Removals::Callback(listener, address, &who);
      std::unique_lock<std::mutex> lock(self->mutex);
      self->changed.wait_for(lock, std::chrono::seconds(60), [&] { return self->go; });
    }
  } holder;
  Removals removals;
  Removals::Who who{&removals, "late", false};
  JexAllocator* allocator = JexMemoryGetAllocator();
  JexSharedVoidPtr first, held, second, late;
  ns.Run([&] {
    ASSERT_NE(JexNetworkInterfaceListenerManagerConstruct(&first, allocator), nullptr);
    ASSERT_NE(JexNetworkInterfaceListenerConstruct(&held, &first, &Holder::Callback, &holder,
                                                   allocator),
              nullptr);
    JexSocketAddress a = Address("192.0.2.1", 5000);
    ASSERT_TRUE(JexNetworkInterfaceListenerStart(&held, &a));
  });
  ASSERT_TRUE(ns.Ip("addr del 192.0.2.1/24 dev t0"));
  holder.removals.Wait(1);  // the thread is inside the callback now
  ns.Run([&] {
    ASSERT_NE(JexNetworkInterfaceListenerManagerConstruct(&second, allocator), nullptr);
    ASSERT_NE(
        JexNetworkInterfaceListenerConstruct(&late, &second, &Removals::Callback, &who, allocator),
        nullptr);
    JexSocketAddress b = Address("198.51.100.1", 6000);
    ASSERT_TRUE(JexNetworkInterfaceListenerStart(&late, &b));
  });
  ASSERT_TRUE(ns.Ip("addr del 198.51.100.1/24 dev t0"));
  {
    std::lock_guard<std::mutex> lock(holder.mutex);
    holder.go = true;
  }
  holder.changed.notify_all();
  removals.Wait(1);
  EXPECT_EQ(removals.seen, std::vector<std::string>{"late 198.51.100.1:0"});
  JexSharedVoidPtrDestruct(&held);
  JexSharedVoidPtrDestruct(&late);
  JexNetworkInterfaceListenerManagerRelease(&first);
  JexNetworkInterfaceListenerManagerRelease(&second);
  JexNetworkInterfaceManagerUninitialize();
  JexNetworkInterfaceManagerSetDefaultPollInterval(1000000000);
}

TEST(NetworkInterfaceListener, StopAndReleaseWhileWatching) {
  // Listeners started and released in every order, without a removal: the
  // last stop takes the interface-manager client out.
  JexAllocator* allocator = JexMemoryGetAllocator();
  Removals removals;
  Removals::Who who{&removals, "x", false};
  JexSharedVoidPtr manager, x, y;
  ASSERT_NE(JexNetworkInterfaceListenerManagerConstruct(&manager, allocator), nullptr);
  ASSERT_NE(
      JexNetworkInterfaceListenerConstruct(&x, &manager, &Removals::Callback, &who, allocator),
      nullptr);
  ASSERT_NE(
      JexNetworkInterfaceListenerConstruct(&y, &manager, &Removals::Callback, &who, allocator),
      nullptr);
  JexSocketAddress loopback = Address("127.0.0.1", 1);
  ASSERT_TRUE(JexNetworkInterfaceListenerStart(&x, &loopback));
  ASSERT_TRUE(JexNetworkInterfaceListenerStart(&y, &loopback));
  JexSharedVoidPtrDestruct(&manager);  // the listeners keep it
  JexSharedVoidPtrDestruct(&x);        // stops x
  EXPECT_TRUE(JexNetworkInterfaceListenerStop(&y));
  EXPECT_TRUE(JexNetworkInterfaceListenerStart(&y, &loopback));
  JexSharedVoidPtrDestruct(&y);
  JexNetworkInterfaceManagerUninitialize();
  EXPECT_TRUE(removals.seen.empty());
}

TEST(NetworkInterfaceListener, ConstructAndStartUndoOnAllocationFailure) {
  JexTestForEachAllocationFailure([](JexAllocator* allocator) {
    Removals removals;
    Removals::Who who{&removals, "x", false};
    JexSharedVoidPtr manager, listener;
    if (JexNetworkInterfaceListenerManagerConstruct(&manager, allocator) == nullptr) return false;
    bool ok = JexNetworkInterfaceListenerConstruct(&listener, &manager, &Removals::Callback, &who,
                                                   allocator) != nullptr;
    if (ok) {
      JexSocketAddress loopback = Address("127.0.0.1", 1);
      ok = JexNetworkInterfaceListenerStart(&listener, &loopback);
      if (ok) {
        EXPECT_TRUE(JexNetworkInterfaceListenerIsStarted(&listener));
      }
      JexSharedVoidPtrDestruct(&listener);
    }
    JexSharedVoidPtrDestruct(&manager);
    JexNetworkInterfaceManagerUninitialize();
    return ok;
  });
}
