// The listener scheme: relays during registration, unregistration waiting
// for a running relay, a callback unregistering its own family, the log
// listener sink's owner and its recursion guard, and the relays' mappings.
#include "jex/zelkaclient/core/zelkalisteners.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "common/tempfolder.h"
#include "jex/os/jexmemory.h"
#include "jex/zelkaclient/core/zelkaclient.h"

namespace {

struct Callbacks {
  void (*onEvent)(void* context, int value);
};

struct Seen {
  std::atomic<int> count{0};
  std::atomic<int> last{0};
};

void Count(void* context, int value) {
  auto* s = static_cast<Seen*>(context);
  s->last.store(value);
  s->count.fetch_add(1);
}

class ZelkaListenersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(ZelkaListenerFamilyConstruct(&family_, JexMemoryGetAllocator()), nullptr);
  }
  void TearDown() override { ZelkaListenerFamilyDestruct(&family_); }
  bool Raise(int value) {
    return ZelkaListenerFamilyRelay(&family_, [&](const Callbacks& c) {
      if (c.onEvent != nullptr) c.onEvent(&seen_, value);
    });
  }
  ZelkaListenerFamily<Callbacks> family_;
  Seen seen_;
};

TEST_F(ZelkaListenersTest, RegisteredCallbackRunsOnTheRaisingThread) {
  EXPECT_TRUE(Raise(1));
  EXPECT_EQ(seen_.count.load(), 0);  // nothing registered
  Callbacks c{&Count};
  ZelkaListenerFamilyStore(&family_, &c);
  std::thread([&] { EXPECT_TRUE(Raise(7)); }).join();
  EXPECT_EQ(seen_.count.load(), 1);
  EXPECT_EQ(seen_.last.load(), 7);
  ZelkaListenerFamilyStore<Callbacks>(&family_, nullptr);
  EXPECT_TRUE(Raise(8));
  EXPECT_EQ(seen_.count.load(), 1);
  // registered again, delivered again
  ZelkaListenerFamilyStore(&family_, &c);
  EXPECT_TRUE(Raise(9));
  EXPECT_EQ(seen_.count.load(), 2);
}

TEST_F(ZelkaListenersTest, EventDuringRegistrationIsDropped) {
  Callbacks c{&Count};
  ZelkaListenerFamilyStore(&family_, &c);
  ZelkaListenerLockWrite(&family_.lock);  // a registration in progress on this thread
  bool delivered = true;
  std::thread([&] { delivered = Raise(3); }).join();
  ZelkaListenerLockWriteUnlock(&family_.lock);
  EXPECT_FALSE(delivered);
  EXPECT_EQ(seen_.count.load(), 0);
}

TEST_F(ZelkaListenersTest, UnregisterWaitsForARunningRelay) {
  static std::atomic<bool> inside{false}, release{false}, finished{false};
  inside = release = finished = false;
  Callbacks slow{[](void*, int) {
    inside = true;
    while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    finished = true;
  }};
  ZelkaListenerFamilyStore(&family_, &slow);
  std::thread relay([&] { Raise(1); });
  while (!inside.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::thread unregister([&] {
    ZelkaListenerFamilyStore<Callbacks>(&family_, nullptr);
    // no callback of the family runs once the unregistration returns
    EXPECT_TRUE(finished.load());
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  release = true;
  unregister.join();
  relay.join();
}

TEST_F(ZelkaListenersTest, CallbackMayUnregisterItsOwnFamily) {
  static ZelkaListenerFamily<Callbacks>* self;
  self = &family_;
  Callbacks c{[](void* context, int) {
    ZelkaListenerFamilyStore<Callbacks>(self, nullptr);
    static_cast<Seen*>(context)->count.fetch_add(1);
  }};
  ZelkaListenerFamilyStore(&family_, &c);
  EXPECT_TRUE(Raise(1));
  EXPECT_TRUE(Raise(2));
  EXPECT_EQ(seen_.count.load(), 1);
}

TEST_F(ZelkaListenersTest, RelaysDuringRegistrationsOnManyThreads) {
  Callbacks c{&Count};
  std::atomic<bool> stop{false};
  std::thread relays[3];
  for (auto& t : relays)
    t = std::thread([&] {
      while (!stop.load()) Raise(1);
    });
  for (int i = 0; i < 500; ++i) ZelkaListenerFamilyStore(&family_, i % 2 ? &c : nullptr);
  stop = true;
  for (auto& t : relays) t.join();
}

TEST_F(ZelkaListenersTest, TwoCallbacksUnregisteringAtOnceDoNotWaitForEachOther) {
  // each relay holds a read and unregisters: neither may wait for the other
  static ZelkaListenerFamily<Callbacks>* self;
  static std::atomic<int> inside{0};
  self = &family_;
  inside = 0;
  Callbacks c{[](void*, int) {
    inside.fetch_add(1);
    while (inside.load() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ZelkaListenerFamilyStore<Callbacks>(self, nullptr);
  }};
  ZelkaListenerFamilyStore(&family_, &c);
  std::thread a([&] { Raise(1); }), b([&] { Raise(2); });
  a.join();
  b.join();
  EXPECT_TRUE(Raise(3));  // unregistered: nothing is called
  EXPECT_EQ(inside.load(), 2);
}

TEST_F(ZelkaListenersTest, CallbackUnregisteringWhileAnotherThreadUnregisters) {
  // the application unregisters while a relay's callback, on another
  // thread, unregisters too: the application waits for the relay, the
  // relay for the application's write lock; neither may wait for ever
  static ZelkaListenerFamily<Callbacks>* self;
  static std::atomic<bool> inside{false};
  self = &family_;
  inside = false;
  Callbacks c{[](void*, int) {
    inside = true;
    while ((self->lock.state.load() & 0x80000000u) == 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ZelkaListenerFamilyStore<Callbacks>(self, nullptr);
  }};
  ZelkaListenerFamilyStore(&family_, &c);
  std::thread relay([&] { Raise(1); });
  while (!inside.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ZelkaListenerFamilyStore<Callbacks>(&family_, nullptr);
  relay.join();
  EXPECT_TRUE(Raise(2));
  EXPECT_EQ(family_.lock.state.load(), 0u);
}

TEST_F(ZelkaListenersTest, NoLockSlotSeesOldOrNew) {
  ZelkaListenerSlot<void (*)(void*, int)> slot;
  EXPECT_EQ(slot.Load(), nullptr);
  slot.Store(&Count);
  EXPECT_EQ(slot.Load(), &Count);
}

TEST(ZelkaListenerMappings, CameraEffectAndReasonCodes) {
  const int32_t effect[][2] = {{0, 0}, {7, 7}, {8, 7}, {9, 9}, {10, 10}, {12, 10}};
  for (const auto& e : effect) EXPECT_EQ(ZelkaListenerMapCameraEffectError(e[0]), e[1]) << e[0];
  EXPECT_EQ(ZelkaListenerMapReason(2, 5, 4), 2);
  EXPECT_EQ(ZelkaListenerMapReason(5, 5, 4), 4);
  EXPECT_EQ(ZelkaListenerMapReason(-1, 5, 4), 4);
}

// The log listener sink with the library running.
class ZelkaLogListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TMPDIR", temp_.Path().c_str(), 1);
    ASSERT_TRUE(ZelkaClientInitialize(nullptr));
  }
  void TearDown() override {
    ZelkaClientLogListenerSinkStop(ZelkaClientLogListenerSinkGetOwner());
    ZelkaClientUninitialize();
  }
  JexTestTempFolder temp_{"zelkalistener"};
};

struct LogSeen {
  std::atomic<int> marked{0};
};

void OnRecord(void* context, const JexLogRecord* record) {
  auto* s = static_cast<LogSeen*>(context);
  if (std::string(record->message).find("listener-mark") == std::string::npos) return;
  s->marked.fetch_add(1);
  // logging from inside the callback reaches the log, not this callback
  JEX_LOG_WARNING(ZelkaClientGetLogCategory(), "listener-mark from the callback");
}

TEST_F(ZelkaLogListenerTest, OwnerReceivesRecordsOnceAndOnlyItStops) {
  LogSeen first, second;
  int ownerA = 0, ownerB = 0;
  ASSERT_TRUE(ZelkaClientLogListenerSinkStart(&OnRecord, &first, nullptr, &ownerA));
  // a second endpoint's start succeeds and changes nothing
  ASSERT_TRUE(ZelkaClientLogListenerSinkStart(&OnRecord, &second, nullptr, &ownerB));
  EXPECT_EQ(ZelkaClientLogListenerSinkGetOwner(), &ownerA);
  JEX_LOG_WARNING(ZelkaClientGetLogCategory(), "listener-mark one");
  EXPECT_EQ(first.marked.load(), 1);
  EXPECT_EQ(second.marked.load(), 0);
  // the second endpoint going away leaves the first endpoint's sink running
  ZelkaClientLogListenerSinkStop(&ownerB);
  JEX_LOG_WARNING(ZelkaClientGetLogCategory(), "listener-mark two");
  EXPECT_EQ(first.marked.load(), 2);
  // below the sink's level nothing arrives
  JEX_LOG_INFO(ZelkaClientGetLogCategory(), "listener-mark info");
  EXPECT_EQ(first.marked.load(), 2);
  ZelkaClientLogListenerSinkStop(&ownerA);
  EXPECT_EQ(ZelkaClientLogListenerSinkGetOwner(), nullptr);
  JEX_LOG_WARNING(ZelkaClientGetLogCategory(), "listener-mark three");
  EXPECT_EQ(first.marked.load(), 2);
}

TEST_F(ZelkaLogListenerTest, RefusedFilterLeavesTheSinkStopped) {
  LogSeen seen;
  int owner = 0;
  EXPECT_FALSE(ZelkaClientLogListenerSinkStart(&OnRecord, &seen, "nosuchlevel@nowhere", &owner));
  EXPECT_EQ(ZelkaClientLogListenerSinkGetOwner(), nullptr);
  ASSERT_TRUE(ZelkaClientLogListenerSinkStart(&OnRecord, &seen, "info@ZelkaClient", &owner));
  JEX_LOG_INFO(ZelkaClientGetLogCategory(), "listener-mark info");
  EXPECT_EQ(seen.marked.load(), 1);
}

}  // namespace
