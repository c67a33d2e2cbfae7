// The connector's listener families over the room and endpoint fakes: the
// guards, installation on the room, unregistration that waits for running
// relays, and the remote frame registry under concurrent use.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "jex/zelkaclient/zelkaconnectorlisteners.h"
#include "tests/common/connectorfakes.h"
#include "tests/common/logcapture.h"

namespace {

using namespace connectorfakes;

std::atomic<int> g_added{0};
std::atomic<int> g_bots{0};
void OnAdded(const JexSharedVoidPtr*, const JexSharedVoidPtr*) { g_added++; }
void OnRemoved(const JexSharedVoidPtr*, const JexSharedVoidPtr*) {}
void OnBot(const JexSharedVoidPtr*, const char*, const char*, const char*) { g_bots++; }

std::atomic<int> g_framesA{0}, g_framesB{0};
void OnFrameA(const JexSharedVoidPtr*, const JexSharedVoidPtr*, const JexSharedVoidPtr*,
              const JexSharedVoidPtr*) {
  g_framesA++;
}
void OnFrameB(const JexSharedVoidPtr*, const JexSharedVoidPtr*, const JexSharedVoidPtr*,
              const JexSharedVoidPtr*) {
  g_framesB++;
}

class ZelkaConnectorListenersTest : public ConnectorTest {
 protected:
  void SetUp() override {
    ConnectorTest::SetUp();
    g_added = 0;
    g_bots = 0;
    g_framesA = 0;
    g_framesB = 0;
    std::lock_guard<std::mutex> lock(g_frames.mutex);
    g_frames.accept = true;
    g_frames.registered.clear();
    g_frames.relay.store(nullptr);
  }
  // A device handle whose object is its id text.
  static JexSharedVoidPtr Device(const char* id) {
    JexSharedVoidPtr d;
    JexSharedVoidPtrConstructDefault(&d);
    d.object = const_cast<char*>(id);
    return d;
  }
  void Frame(const JexSharedVoidPtr* device) {
    g_frames.relay.load()(&c_->endpoint, device, nullptr, nullptr);
  }
};

TEST_F(ZelkaConnectorListenersTest, RoomFamiliesWaitForTheRoom) {
  ASSERT_TRUE(ZelkaConnectorRegisterParticipantEventListener(c_, &OnAdded, &OnRemoved));
  ASSERT_TRUE(ZelkaConnectorRegisterBotEventListener(c_, &OnBot, &OnBot));
  EXPECT_EQ(room()->participantAdded, nullptr);
  ConnectFully();
  ASSERT_NE(room()->participantAdded, nullptr);
  EXPECT_EQ(room()->botRegistrations, 1);
  JexSharedVoidPtr p = Device("p1");
  room()->participantAdded(&room_, &p);
  room()->botJoined(&room_, "bot", "b1", "");
  EXPECT_EQ(g_added.load(), 1);
  EXPECT_EQ(g_bots.load(), 1);
  ASSERT_TRUE(ZelkaConnectorUnregisterParticipantEventListener(c_));
  room()->participantAdded(&room_, &p);
  EXPECT_EQ(g_added.load(), 1);
  ASSERT_TRUE(ZelkaConnectorUnregisterBotEventListener(c_));
  EXPECT_EQ(room()->botJoined, nullptr);
}

TEST_F(ZelkaConnectorListenersTest, GuardsRefuseOnADeadConnector) {
  EXPECT_FALSE(ZelkaConnectorRegisterBotEventListener(c_, &OnBot, nullptr));
  ASSERT_TRUE(ZelkaConnectorDisable(c_));
  JexTestLogCapture log("warning@ZelkaConnector");
  EXPECT_FALSE(ZelkaConnectorRegisterBotEventListener(c_, &OnBot, &OnBot));
  EXPECT_FALSE(ZelkaConnectorRegisterParticipantEventListener(c_, &OnAdded, &OnRemoved));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "called while in state ZELKA_CONNECTORSTATE_Dead"), 2);
  EXPECT_EQ(c_->listeners.bot.slots[0].load(), nullptr);
}

// The application may free what its callback uses once unregistration has
// returned: a relay already running finishes first.
std::atomic<bool> g_entered{false}, g_release{false}, g_finished{false};
void OnAddedSlowly(const JexSharedVoidPtr*, const JexSharedVoidPtr*) {
  g_entered = true;
  while (!g_release.load()) std::this_thread::yield();
  g_finished = true;
}

TEST_F(ZelkaConnectorListenersTest, UnregistrationWaitsForRunningRelays) {
  g_entered = g_release = g_finished = false;
  ConnectFully();
  ASSERT_TRUE(ZelkaConnectorRegisterParticipantEventListener(c_, &OnAddedSlowly, &OnRemoved));
  JexSharedVoidPtr p = Device("p1");
  std::thread relay([&] { room()->participantAdded(&room_, &p); });
  while (!g_entered.load()) std::this_thread::yield();
  std::atomic<bool> returned{false};
  bool finishedAtReturn = false;
  std::thread application([&] {
    ZelkaConnectorUnregisterParticipantEventListener(c_);
    finishedAtReturn = g_finished.load();
    returned = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(returned.load());
  g_release = true;
  relay.join();
  application.join();
  EXPECT_TRUE(finishedAtReturn);
}

ZelkaConnector* g_connector = nullptr;
void OnAddedUnregisters(const JexSharedVoidPtr*, const JexSharedVoidPtr*) {
  ZelkaConnectorUnregisterParticipantEventListener(g_connector);
  g_added++;
}

TEST_F(ZelkaConnectorListenersTest, UnregistrationFromInsideARelay) {
  g_connector = c_;
  ConnectFully();
  ASSERT_TRUE(ZelkaConnectorRegisterParticipantEventListener(c_, &OnAddedUnregisters, &OnRemoved));
  JexSharedVoidPtr p = Device("p1");
  room()->participantAdded(&room_, &p);
  room()->participantAdded(&room_, &p);
  EXPECT_EQ(g_added.load(), 1);
}

TEST_F(ZelkaConnectorListenersTest, RemoteFrameRegistry) {
  JexSharedVoidPtr a = Device("camera-a");
  EXPECT_FALSE(ZelkaConnectorRegisterRemoteCameraFrameListener(c_, &OnFrameA, &a, 640, 360, 0));
  ConnectFully();
  ASSERT_TRUE(ZelkaConnectorRegisterRemoteCameraFrameListener(c_, &OnFrameA, &a, 640, 360, 0));
  Frame(&a);
  // A second registration replaces the callback.
  ASSERT_TRUE(ZelkaConnectorRegisterRemoteCameraFrameListener(c_, &OnFrameB, &a, 640, 360, 0));
  Frame(&a);
  EXPECT_EQ(g_framesA.load(), 1);
  EXPECT_EQ(g_framesB.load(), 1);
  // A refused registration puts the earlier callback back ...
  g_frames.accept = false;
  EXPECT_FALSE(ZelkaConnectorRegisterRemoteCameraFrameListener(c_, &OnFrameA, &a, 640, 360, 0));
  Frame(&a);
  EXPECT_EQ(g_framesB.load(), 2);
  // ... and leaves no entry for a device that had none.
  JexSharedVoidPtr b = Device("camera-b");
  EXPECT_FALSE(ZelkaConnectorRegisterRemoteCameraFrameListener(c_, &OnFrameA, &b, 640, 360, 0));
  Frame(&b);
  EXPECT_EQ(g_framesA.load(), 1);
  g_frames.accept = true;
  ASSERT_TRUE(ZelkaConnectorUnregisterRemoteCameraFrameListener(c_, &a));
  Frame(&a);
  EXPECT_EQ(g_framesB.load(), 2);
}

TEST_F(ZelkaConnectorListenersTest, RemoteFramesUnderConcurrentRegistration) {
  ConnectFully();
  JexSharedVoidPtr devices[4] = {Device("c0"), Device("c1"), Device("c2"), Device("c3")};
  ASSERT_TRUE(ZelkaConnectorRegisterRemoteCameraFrameListener(c_, &OnFrameA, &devices[0], 1, 1, 1));
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; !stop.load(); ++i) Frame(&devices[(i + t) % 4]);
    });
  for (int i = 0; i < 200; ++i) {
    JexSharedVoidPtr* d = &devices[i % 4];
    ZelkaConnectorRegisterRemoteCameraFrameListener(c_, i % 2 ? &OnFrameA : &OnFrameB, d, 1, 1, 1);
    if (i % 3 == 0) ZelkaConnectorUnregisterRemoteCameraFrameListener(c_, d);
  }
  stop = true;
  for (auto& t : threads) t.join();
  // Whatever the threads' timing delivered, the registry is whole afterwards:
  // a registration made now gets the next frame, once.
  const int before = g_framesA.load() + g_framesB.load();
  ASSERT_TRUE(ZelkaConnectorRegisterRemoteCameraFrameListener(c_, &OnFrameA, &devices[0], 1, 1, 1));
  Frame(&devices[0]);
  EXPECT_EQ(g_framesA.load() + g_framesB.load(), before + 1);
}

}  // namespace
