// The connector's listener families over the room and endpoint fakes: the
// guards, installation on the room, unregistration that waits for running
// relays, and the remote frame registry under concurrent use.
#include <gtest/gtest.h>

#include <string.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "jex/zelkaclient/connector/zelkaconnectorlisteners.h"
#include "jex/zelkaclient/devices/zelkadevice.h"
#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/endpoint/zelkaendpointenergy.h"
#include "jex/zelkaclient/endpoint/zelkaendpointremote.h"
#include "jex/zelkaclient/endpoint/zelkaendpointvirtual.h"
#include "jex/zelkaclient/devices/zelkavirtualaudiosource.h"
#include "jex/zelkaclient/devices/zelkavirtualvideosource.h"
#include "jex/zelkaclient/exports/zelkaconnectorexports_gen.h"
#include "tests/common/connectorfakes.h"
#include "tests/common/failingallocator.h"
#include "tests/common/logcapture.h"

namespace zelkaconnectorlisteners_test {

namespace {

using namespace connectorfakes;

// Atomic because relays run on other threads in several of these tests.
std::atomic<int> g_added{0};
std::atomic<int> g_bots{0};
std::mutex g_botsMutex;
std::vector<std::string> g_botTexts;  // "<name> <id> <data>" of each bot event
void OnAdded(const JexSharedVoidPtr*, const JexSharedVoidPtr*) { g_added++; }
void OnRemoved(const JexSharedVoidPtr*, const JexSharedVoidPtr*) {}
void OnBot(const JexSharedVoidPtr*, const char* name, const char* id, const char* data) {
  {
    std::lock_guard<std::mutex> lock(g_botsMutex);
    // The text is stored before the counter below is raised, so whoever sees the new count also
    // finds the text.
    g_botTexts.push_back(std::string(name) + " " + id + " " + data);
  }
  g_bots++;
}

// Two listeners that differ only in their counter: the counters tell which callback the registry
// held when a frame came.
std::atomic<int> g_framesA{0}, g_framesB{0};
void OnFrameA(const JexSharedVoidPtr*, const JexSharedVoidPtr*, const JexSharedVoidPtr*,
              const JexSharedVoidPtr*) {
  g_framesA++;
}
void OnFrameB(const JexSharedVoidPtr*, const JexSharedVoidPtr*, const JexSharedVoidPtr*,
              const JexSharedVoidPtr*) {
  g_framesB++;
}

// Drives the connector through the relays it installs on the fakes: a test registers a listener,
// calls the relay the fake room or endpoint was given, and looks at the counters. The globals are
// reset in SetUp because the listeners take no context argument.
class ZelkaConnectorListenersTest : public ConnectorTest {
 protected:
  void SetUp() override {
    ConnectorTest::SetUp();
    g_added = 0;
    g_bots = 0;
    {
      std::lock_guard<std::mutex> lock(g_botsMutex);
      g_botTexts.clear();
    }
    g_framesA = 0;
    g_framesB = 0;
    std::lock_guard<std::mutex> lock(g_frames.mutex);
    g_frames.accept = true;
    g_frames.registered.clear();
    // No relay is known until a registration has been accepted by the fake endpoint. Frame calls
    // it without a check, so a test has to register before it sends a frame.
    g_frames.relay.store(nullptr);
  }
  // A device handle whose object is its id text.
  static JexSharedVoidPtr Device(const char* id) {
    JexSharedVoidPtr d;
    JexSharedVoidPtrConstructDefault(&d);
    // The handle owns nothing and needs no release. The text must outlive the handle, and the cast
    // is fine as long as nobody writes through it.
    d.object = const_cast<char*>(id);
    return d;
  }
  void Frame(const JexSharedVoidPtr* device) {
    // Sends a frame the way the endpoint would, with the connector's endpoint in front. The last
    // two handles are null, so the listeners used with it must not read them.
    g_frames.relay.load()(&c_->endpoint, device, nullptr, nullptr);
  }
};

TEST_F(ZelkaConnectorListenersTest, RoomFamiliesWaitForTheRoom) {
  ASSERT_TRUE(ZelkaConnectorRegisterParticipantEventListener(c_, &OnAdded, &OnRemoved));
  ASSERT_TRUE(ZelkaConnectorRegisterBotEventListener(c_, &OnBot, &OnBot));
  // Registration without a room only stores the callbacks; the room's relay appears after
  // connecting.
  EXPECT_EQ(room()->participantAdded, nullptr);
  ConnectFully();
  ASSERT_NE(room()->participantAdded, nullptr);
  // The joined and the removed callback go to the room as one registration.
  EXPECT_EQ(room()->botRegistrations, 1);
  JexSharedVoidPtr p = Device("p1");
  room()->participantAdded(&room_, &p);
  RaiseBotEvent(room()->botJoined, &room_, "bot", "b1", "");
  RaiseBotEvent(room()->botRemoved, &room_, "bot", "b1", "{\"k\":1}");
  EXPECT_EQ(g_added.load(), 1);
  EXPECT_EQ(g_bots.load(), 2);
  // An empty data text still leaves the separating space: "bot b1 ".
  EXPECT_EQ(g_botTexts, (std::vector<std::string>{"bot b1 ", "bot b1 {\"k\":1}"}));
  ASSERT_TRUE(ZelkaConnectorUnregisterParticipantEventListener(c_));
  // The fake room still has this relay after the unregistration, so the unchanged count shows that
  // the connector no longer passes the event on.
  room()->participantAdded(&room_, &p);
  EXPECT_EQ(g_added.load(), 1);
  ASSERT_TRUE(ZelkaConnectorUnregisterBotEventListener(c_));
  // The bot relays, in contrast, are taken off the room.
  EXPECT_EQ(room()->botJoined, nullptr);
}

// A connector whose own allocator the test can make fail.
class ZelkaConnectorBotInfoTest : public ZelkaConnectorListenersTest {
 protected:
  void SetUp() override {
    // Set before the base SetUp creates the connector and taken back right after it, so this one
    // connector uses the failing allocator and later ones do not.
    ZelkaConnectorSetAllocator_(allocator_.Get());
    ZelkaConnectorListenersTest::SetUp();
    ZelkaConnectorSetAllocator_(nullptr);
  }
  void TearDown() override {
    ZelkaConnectorListenersTest::TearDown();
    // Checked after the base TearDown, when the connector has given back its memory; earlier,
    // blocks still in use could be taken for a problem.
    EXPECT_EQ(allocator_.Problems(), "");
  }
  JexTestFailingAllocator allocator_;
};

// The application is handed the bot's texts from the connector's own copy:
// when that copy cannot be made the event is dropped with one error, and
// the next event goes through.
TEST_F(ZelkaConnectorBotInfoTest, ABotRecordThatCannotBeBuiltIsNotReported) {
  // Connecting and registering come before the allocator is armed, so their own allocations do not
  // use up the failure.
  ConnectFully();
  ASSERT_TRUE(ZelkaConnectorRegisterBotEventListener(c_, &OnBot, &OnBot));
  ASSERT_NE(room()->botJoined, nullptr);
  {
    JexTestLogCapture log("error@ZelkaConnector");
    // Arms the first allocation from here on, which has to be the one that copies the bot's texts.
    allocator_.FailAt(1);
    RaiseBotEvent(room()->botJoined, &room_, "helper", "h1", "{}");
    // Read before the failure is switched off. Without this check the test could not tell a
    // dropped event from an allocation that did not take place.
    const bool hit = allocator_.FailureHit();
    allocator_.NeverFail();
    EXPECT_TRUE(hit);
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "Failed to construct bot info."), 1);
    EXPECT_EQ(g_bots.load(), 0);
  }
  RaiseBotEvent(room()->botJoined, &room_, "helper", "h1", "{}");
  // One line and not two: the event whose copy failed is not delivered later.
  EXPECT_EQ(g_botTexts, (std::vector<std::string>{"helper h1 {}"}));
}

TEST_F(ZelkaConnectorListenersTest, GuardsRefuseOnADeadConnector) {
  // On a live connector a missing second callback is refused. It comes before the disabling and
  // before the log capture, so it does not enter the count of two below.
  EXPECT_FALSE(ZelkaConnectorRegisterBotEventListener(c_, &OnBot, nullptr));
  ASSERT_TRUE(ZelkaConnectorDisable(c_));
  JexTestLogCapture log("warning@ZelkaConnector");
  EXPECT_FALSE(ZelkaConnectorRegisterBotEventListener(c_, &OnBot, &OnBot));
  EXPECT_FALSE(ZelkaConnectorRegisterParticipantEventListener(c_, &OnAdded, &OnRemoved));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "called while in state ZELKA_CONNECTORSTATE_Dead"), 2);
  // Neither the refusal for the missing callback nor the one for the dead state may leave a
  // callback in the slot.
  EXPECT_EQ(c_->listeners.bot.slots[0].load(), nullptr);
}

// The application may free what its callback uses once unregistration has
// returned: a relay already running finishes first.
std::atomic<bool> g_entered{false}, g_release{false}, g_finished{false};
void OnAddedSlowly(const JexSharedVoidPtr*, const JexSharedVoidPtr*) {
  // Reports that the relay is running, stays inside until the test lets it go, and marks its end
  // last. g_finished is thus true only when the callback has nothing left to do.
  g_entered = true;
  while (!g_release.load()) std::this_thread::yield();
  g_finished = true;
}

TEST_F(ZelkaConnectorListenersTest, UnregistrationWaitsForRunningRelays) {
  g_entered = g_release = g_finished = false;
  ConnectFully();
  ASSERT_TRUE(ZelkaConnectorRegisterParticipantEventListener(c_, &OnAddedSlowly, &OnRemoved));
  JexSharedVoidPtr p = Device("p1");
  // The event runs on its own thread because it blocks until g_release is set further down.
  std::thread relay([&] { room()->participantAdded(&room_, &p); });
  while (!g_entered.load()) std::this_thread::yield();
  std::atomic<bool> returned{false};
  bool finishedAtReturn = false;
  std::thread application([&] {
    ZelkaConnectorUnregisterParticipantEventListener(c_);
    // Read directly after the unregistration has returned, which is the moment when the
    // application may free its data. The plain bool is read by the test only after the thread has
    // been joined.
    finishedAtReturn = g_finished.load();
    returned = true;
  });
  // Gives an unregistration that does not wait the time to return and be noticed. A slow machine
  // can only hide such an error; it cannot make the test fail wrongly.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(returned.load());
  // Has to come before the joins: the relay would otherwise spin forever and the unregistration
  // would wait for it.
  g_release = true;
  relay.join();
  application.join();
  EXPECT_TRUE(finishedAtReturn);
}

ZelkaConnector* g_connector = nullptr;
void OnAddedUnregisters(const JexSharedVoidPtr*, const JexSharedVoidPtr*) {
  // Called from within the relay that the unregistration would wait for. It must leave its own
  // thread's call out of that wait, or it would block on itself.
  ZelkaConnectorUnregisterParticipantEventListener(g_connector);
  g_added++;
}

TEST_F(ZelkaConnectorListenersTest, UnregistrationFromInsideARelay) {
  g_connector = c_;
  ConnectFully();
  ASSERT_TRUE(ZelkaConnectorRegisterParticipantEventListener(c_, &OnAddedUnregisters, &OnRemoved));
  JexSharedVoidPtr p = Device("p1");
  room()->participantAdded(&room_, &p);
  // The second event finds no callback, so the count stays at the one from the first.
  room()->participantAdded(&room_, &p);
  EXPECT_EQ(g_added.load(), 1);
}

TEST_F(ZelkaConnectorListenersTest, RemoteFrameRegistry) {
  JexSharedVoidPtr a = Device("camera-a");
  // Remote frames need a connected connector: unlike the participant family, this registration is
  // refused beforehand and not kept for later.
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
  // The refused registration named OnFrameA, yet the frame went to OnFrameB, whose count rises
  // from 1 to 2.
  EXPECT_EQ(g_framesB.load(), 2);
  // ... and leaves no entry for a device that had none.
  JexSharedVoidPtr b = Device("camera-b");
  EXPECT_FALSE(ZelkaConnectorRegisterRemoteCameraFrameListener(c_, &OnFrameA, &b, 640, 360, 0));
  Frame(&b);
  // The frame for camera-b reached nobody. OnFrameA still has the single frame from the beginning
  // of the test.
  EXPECT_EQ(g_framesA.load(), 1);
  g_frames.accept = true;
  ASSERT_TRUE(ZelkaConnectorUnregisterRemoteCameraFrameListener(c_, &a));
  Frame(&a);
  EXPECT_EQ(g_framesB.load(), 2);
}

TEST_F(ZelkaConnectorListenersTest, RemoteFramesUnderConcurrentRegistration) {
  ConnectFully();
  JexSharedVoidPtr devices[4] = {Device("c0"), Device("c1"), Device("c2"), Device("c3")};
  // Gives the fake endpoint its relay before the threads start, as they call it without checking
  // for null.
  ASSERT_TRUE(ZelkaConnectorRegisterRemoteCameraFrameListener(c_, &OnFrameA, &devices[0], 1, 1, 1));
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([&, t] {
      // The two threads start one device apart and walk through all four, so frames arrive for
      // devices with and without a listener.
      for (int i = 0; !stop.load(); ++i) Frame(&devices[(i + t) % 4]);
    });
  for (int i = 0; i < 200; ++i) {
    JexSharedVoidPtr* d = &devices[i % 4];
    // Even rounds register OnFrameB, odd ones OnFrameA, and every third round takes the listener
    // away again. As 3 and 4 have no common factor, rounds 0, 3, 6 and 9 unregister devices 0, 3,
    // 2 and 1, so each device loses its listener and gets one again.
    ZelkaConnectorRegisterRemoteCameraFrameListener(c_, i % 2 ? &OnFrameA : &OnFrameB, d, 1, 1, 1);
    if (i % 3 == 0) ZelkaConnectorUnregisterRemoteCameraFrameListener(c_, d);
  }
  stop = true;
  // Joined before the counters are read, so that no late frame can change them between here and
  // the last check.
  for (auto& t : threads) t.join();
  // Whatever the threads' timing delivered, the registry is whole afterwards:
  // a registration made now gets the next frame, once.
  const int before = g_framesA.load() + g_framesB.load();
  ASSERT_TRUE(ZelkaConnectorRegisterRemoteCameraFrameListener(c_, &OnFrameA, &devices[0], 1, 1, 1));
  Frame(&devices[0]);
  // Exactly one more: none would mean the registration was lost, two that the device had been left
  // with two entries.
  EXPECT_EQ(g_framesA.load() + g_framesB.load(), before + 1);
}

std::atomic<bool> g_frameEntered{false}, g_frameRelease{false}, g_frameFinished{false};
void OnFrameSlowly(const JexSharedVoidPtr*, const JexSharedVoidPtr*, const JexSharedVoidPtr*,
                   const JexSharedVoidPtr*) {
  // Blocks inside the frame in the same way as OnAddedSlowly does for participants, with flags of
  // its own.
  g_frameEntered = true;
  while (!g_frameRelease.load()) std::this_thread::yield();
  g_frameFinished = true;
}

TEST_F(ZelkaConnectorListenersTest, RemoteFrameUnregistrationWaitsForTheFrameInProgress) {
  g_frameEntered = g_frameRelease = g_frameFinished = false;
  ConnectFully();
  JexSharedVoidPtr a = Device("camera-a"), b = Device("camera-b");
  ASSERT_TRUE(ZelkaConnectorRegisterRemoteCameraFrameListener(c_, &OnFrameSlowly, &a, 1, 1, 1));
  // The second device has its own listener, so it can be seen whether a blocked frame of the first
  // one holds it up.
  ASSERT_TRUE(ZelkaConnectorRegisterRemoteCameraFrameListener(c_, &OnFrameB, &b, 1, 1, 1));
  std::thread relay([&] { Frame(&a); });
  while (!g_frameEntered.load()) std::this_thread::yield();
  // Another device's frames flow meanwhile: the relay holds no lock.
  Frame(&b);
  EXPECT_EQ(g_framesB.load(), 1);
  std::atomic<bool> returned{false};
  bool finishedAtReturn = false;
  std::thread application([&] {
    // Must wait for the frame of camera-a that is still inside its listener, and must not return
    // before it has finished.
    ZelkaConnectorUnregisterRemoteCameraFrameListener(c_, &a);
    finishedAtReturn = g_frameFinished.load();
    returned = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(returned.load());
  g_frameRelease = true;
  relay.join();
  application.join();
  EXPECT_TRUE(finishedAtReturn);
  // Cleared so that another call would be noticed. g_frameRelease stays true, so a listener called
  // by mistake would return instead of hanging the test.
  g_frameEntered = false;
  Frame(&a);
  EXPECT_FALSE(g_frameEntered.load());
  Frame(&b);
  // Taking camera-a out leaves the entry of camera-b as it was: one frame before and one after
  // make 2.
  EXPECT_EQ(g_framesB.load(), 2);
}

// The listener registers the other device from inside a frame and has no context argument, so the
// handles have to be global.
JexSharedVoidPtr g_selfDevice, g_otherDevice;
void OnFrameUnregistersItself(const JexSharedVoidPtr*, const JexSharedVoidPtr* device,
                              const JexSharedVoidPtr*, const JexSharedVoidPtr*) {
  g_framesA++;
  // Changes the registry twice while its own frame is being delivered: its entry goes and another
  // device's is added. A lock held by the relay, or a wait for the thread's own frame, would block
  // here.
  ZelkaConnectorUnregisterRemoteCameraFrameListener(g_connector, device);
  ZelkaConnectorRegisterRemoteCameraFrameListener(g_connector, &OnFrameB, &g_otherDevice, 1, 1,
                                                  1);
}

TEST_F(ZelkaConnectorListenersTest, RemoteFrameListenerChangedFromInsideItsFrame) {
  g_connector = c_;
  ConnectFully();
  g_selfDevice = Device("camera-self");
  g_otherDevice = Device("camera-other");
  ASSERT_TRUE(ZelkaConnectorRegisterRemoteCameraFrameListener(c_, &OnFrameUnregistersItself,
                                                              &g_selfDevice, 1, 1, 1));
  Frame(&g_selfDevice);
  Frame(&g_selfDevice);
  Frame(&g_otherDevice);
  // The first frame reaches the listener, which then removes itself, so the second reaches nobody.
  // The third goes to the listener registered from inside the first.
  EXPECT_EQ(g_framesA.load(), 1);
  EXPECT_EQ(g_framesB.load(), 1);
}

// A device object freed and another allocated at its address: the second
// device's frames go by its own id, never to the first one's listener.
TEST_F(ZelkaConnectorListenersTest, ADeviceAtAReusedAddressIsMatchedByItsId) {
  ConnectFully();
  // A writable buffer instead of a constant: the handle's object keeps its address while the id
  // stored there changes, just as with a new device at an old address.
  char text[16] = "camera-1";
  JexSharedVoidPtr d = Device(text);
  ASSERT_TRUE(ZelkaConnectorRegisterRemoteCameraFrameListener(c_, &OnFrameA, &d, 1, 1, 1));
  Frame(&d);
  // Nine bytes are the eight characters and the terminator.
  memcpy(text, "camera-2", 9);
  Frame(&d);
  // The registry knows this address but not the id camera-2, so the frame is not delivered and the
  // count stays at 1.
  EXPECT_EQ(g_framesA.load(), 1);
  // Adds an entry for camera-2 under the same address; the one for camera-1 stays, as the frame
  // after the next change of the id shows.
  ASSERT_TRUE(ZelkaConnectorRegisterRemoteCameraFrameListener(c_, &OnFrameB, &d, 1, 1, 1));
  Frame(&d);
  memcpy(text, "camera-1", 9);
  Frame(&d);
  // Back under its first id the device reaches its first listener: OnFrameA has 2 frames and
  // OnFrameB the one sent while the id was camera-2.
  EXPECT_EQ(g_framesA.load(), 2);
  EXPECT_EQ(g_framesB.load(), 1);
}

// Frames of several devices on several threads while their listeners come
// and go from another: each frame reaches a listener registered for its
// device or none, and nothing is read after it was freed.
TEST_F(ZelkaConnectorListenersTest, RemoteFramesOfManyDevicesWhileListenersChange) {
  ConnectFully();
  static const char* const kIds[8] = {"r0", "r1", "r2", "r3", "r4", "r5", "r6", "r7"};
  JexSharedVoidPtr devices[8];
  for (int i = 0; i < 8; ++i) devices[i] = Device(kIds[i]);
  // The first registration hands the fake endpoint the relay.
  ASSERT_TRUE(ZelkaConnectorRegisterRemoteCameraFrameListener(c_, &OnFrameA, &devices[0], 1, 1, 1));
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t)
    threads.emplace_back([&, t] {
      // Steps of 3 over 8 devices visit each of them, and the three threads start at different
      // ones, so frames for different devices are delivered at the same time.
      for (int i = 0; !stop.load(); ++i) Frame(&devices[(i * 3 + t) % 8]);
    });
  for (int i = 0; i < 400; ++i) {
    JexSharedVoidPtr* d = &devices[(i * 5) % 8];
    if (i % 4 == 3)
      ZelkaConnectorUnregisterRemoteCameraFrameListener(c_, d);
    else
      ZelkaConnectorRegisterRemoteCameraFrameListener(c_, i % 2 ? &OnFrameA : &OnFrameB, d, 1, 1,
                                                      1);
  }
  // Done while the frame threads are still running. Each call waits for a frame in progress on its
  // device, so when the loop ends no listener is running and none can be called again.
  for (auto& d : devices) ZelkaConnectorUnregisterRemoteCameraFrameListener(c_, &d);
  // Final already here, although the threads are joined later: their further frames find no entry.
  const int after = g_framesA.load() + g_framesB.load();
  for (auto& d : devices) Frame(&d);
  stop = true;
  for (auto& t : threads) t.join();
  // Covers the eight frames sent by this thread as well as those the other threads went on
  // sending.
  EXPECT_EQ(g_framesA.load() + g_framesB.load(), after);
}

// The application drops its last connector handle while frames arrive on
// an endpoint that outlives it: frames before reach the listener, frames
// after reach nothing, and nothing of the connector is read after it went.
TEST_F(ZelkaConnectorListenersTest, ConnectorDestroyedWhileFramesArrive) {
  ConnectFully();
  JexSharedVoidPtr a = Device("camera-a");
  ASSERT_TRUE(ZelkaConnectorRegisterRemoteCameraFrameListener(c_, &OnFrameA, &a, 1, 1, 1));
  JexSharedVoidPtr endpoint;
  // A reference of the test's own keeps the endpoint alive after the connector has released its
  // one.
  JexSharedVoidPtrConstructCopy(&endpoint, &c_->endpoint);
  // The relay is kept as a plain function pointer and called with the copied endpoint. Frame
  // cannot be used here, as it reads c_, which will be gone.
  ZelkaConnectorRemoteFrameRelay relay = g_frames.relay.load();
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t)
    threads.emplace_back([&] {
      while (!stop.load()) relay(&endpoint, &a, nullptr, nullptr);
    });
  while (g_framesA.load() < 100) std::this_thread::yield();
  JexWeakVoidPtr weak;
  // A weak handle can tell later whether the connector is gone without keeping it alive itself.
  JexWeakVoidPtrConstructFromShared(&weak, &handle_);
  // The relays' own promotions may keep it a little longer; the last of
  // them destroys it on its thread.
  JexSharedVoidPtrDestruct(&handle_);
  // Leaves an empty but valid handle behind, so that the fixture's TearDown does not release the
  // connector a second time. From here on c_ must not be used.
  JexSharedVoidPtrConstructDefault(&handle_);
  // Lets the relays run for a while with the connector already released.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  stop = true;
  // Joined before the probe, because a relay still running could hold the last reference for a
  // moment.
  for (auto& t : threads) t.join();
  JexSharedVoidPtr probe;
  // Null means that no strong reference is left: neither the registry nor a relay keeps the
  // connector alive.
  EXPECT_EQ(JexSharedVoidPtrConstructFromWeakPtr(&probe, &weak), nullptr);
  JexWeakVoidPtrDestruct(&weak);
  const int after = g_framesA.load();
  // The relay can still be called with the living endpoint; it finds no connector and has to
  // return without delivering.
  relay(&endpoint, &a, nullptr, nullptr);
  EXPECT_EQ(g_framesA.load(), after);
  JexSharedVoidPtrDestruct(&endpoint);
}

// ---------------------------------------------------------------------------
// Chat messages and the endpoint families.

std::atomic<int> g_messages{0};
const void* g_lastMessage = nullptr;
void OnMessage(const JexSharedVoidPtr*, const JexSharedVoidPtr*, const ZelkaChatMessage* m) {
  g_lastMessage = m;
  g_messages++;
}

TEST_F(ZelkaConnectorListenersTest, MessagesReachTheApplicationFromEveryRoom) {
  g_messages = 0;
  // Registered before there is a room, so the relay has to be installed when the room comes.
  ASSERT_TRUE(ZelkaConnectorRegisterMessageEventListener(c_, &OnMessage));
  ConnectFully();
  ASSERT_NE(room()->messageReceived, nullptr);
  JexSharedVoidPtr p = Device("p1");
  const int fakeMessage = 7;
  // An int stands behind the pointer, so only its address may be used. The test compares that
  // address: the connector must hand on the very pointer the room gave.
  auto* m = reinterpret_cast<const ZelkaChatMessage*>(&fakeMessage);
  room()->messageReceived(&room_, &p, m);
  room()->messageReceived(&room_, nullptr, m);  // a message without a sender
  EXPECT_EQ(g_messages.load(), 2);
  EXPECT_EQ(g_lastMessage, m);
  ASSERT_TRUE(ZelkaConnectorUnregisterMessageEventListener(c_));
  // Unregistering takes the relay off the room and does not merely empty the connector's slot.
  EXPECT_EQ(room()->messageReceived, nullptr);
  // Registered again while connected: on the room at once.
  ASSERT_TRUE(ZelkaConnectorRegisterMessageEventListener(c_, &OnMessage));
  ASSERT_NE(room()->messageReceived, nullptr);
  room()->messageReceived(&room_, &p, m);
  EXPECT_EQ(g_messages.load(), 3);
  ASSERT_TRUE(ZelkaConnectorDisable(c_));
  EXPECT_FALSE(ZelkaConnectorRegisterMessageEventListener(c_, &OnMessage));
  // On a dead connector unregistering is refused just like registering.
  EXPECT_FALSE(ZelkaConnectorUnregisterMessageEventListener(c_));
}

std::mutex g_seenMutex;
std::vector<std::string> g_seen;
// Appends under the lock because the endpoint delivers some of these events from its worker
// thread.
void Seen(const std::string& line) {
  std::lock_guard<std::mutex> l(g_seenMutex);
  g_seen.push_back(line);
}
// A missing handle becomes "-", which keeps events without a participant apart from those with
// one, as in "added cam@-".
std::string IdOf(const JexSharedVoidPtr* d) {
  return d != nullptr ? static_cast<const char*>(d->object) : "-";
}
void OnLocalEnergy(const JexSharedVoidPtr*, const JexSharedVoidPtr* m, int32_t e) {
  Seen("local energy " + IdOf(m) + " " + std::to_string(e));
}
void OnRemoteEnergy(const JexSharedVoidPtr*, const JexSharedVoidPtr* m, const JexSharedVoidPtr* p,
                    int32_t e) {
  Seen("remote energy " + IdOf(m) + "@" + IdOf(p) + " " + std::to_string(e));
}
void OnDeviceAdded(const JexSharedVoidPtr*, const JexSharedVoidPtr* d, const JexSharedVoidPtr* p) {
  Seen("added " + IdOf(d) + "@" + IdOf(p));
}
void OnDeviceRemoved(const JexSharedVoidPtr*, const JexSharedVoidPtr* d,
                     const JexSharedVoidPtr* p) {
  Seen("removed " + IdOf(d) + "@" + IdOf(p));
}
void OnDeviceState(const JexSharedVoidPtr*, const JexSharedVoidPtr* d, const JexSharedVoidPtr* p,
                   int32_t state) {
  Seen("state " + IdOf(d) + "@" + IdOf(p) + " " + std::to_string(state));
}

// Each endpoint family: its relays reach the application with the
// connector in front, a refusal below is the result, unregistration stops
// the events, and a dead connector refuses. The remote microphone family
// has no endpoint rows: its callbacks are kept, its relays still deliver.
TEST_F(ZelkaConnectorListenersTest, EndpointFamiliesRelayTheirEvents) {
  JexSharedVoidPtr mic = Device("mic"), cam = Device("cam"), p = Device("bob");
  // The relays are given the endpoint's handle, and the connector has to be found from it.
  const JexSharedVoidPtr* e = &c_->endpoint;
  struct Row {
    const char* name;
    // Kept as functions so that one loop can take each family through the same steps: register,
    // raise, unregister, refuse, disable.
    std::function<bool()> reg, unreg;
    std::function<void()> fire;  // raises each event of the family once
    std::vector<std::string> want;
    bool below;  // the endpoint has the family's rows
  } rows[] = {
      {"local energy", [&] { return ZelkaConnectorRegisterLocalMicrophoneEnergyListener(c_, &OnLocalEnergy); },
       [&] { return ZelkaConnectorUnregisterLocalMicrophoneEnergyListener(c_); },
       [&] { g_endpointFamilies.localEnergy.load()(e, &mic, -18); },
       {"local energy mic -18"}, true},
      {"remote energy", [&] { return ZelkaConnectorRegisterRemoteMicrophoneEnergyListener(c_, &OnRemoteEnergy); },
       [&] { return ZelkaConnectorUnregisterRemoteMicrophoneEnergyListener(c_); },
       [&] { g_endpointFamilies.remoteEnergy.load()(e, &mic, &p, -30); },
       {"remote energy mic@bob -30"}, true},
      {"remote camera",
       [&] {
         return ZelkaConnectorRegisterRemoteCameraEventListener(c_, &OnDeviceAdded, &OnDeviceRemoved,
                                                                &OnDeviceState);
       },
       [&] { return ZelkaConnectorUnregisterRemoteCameraEventListener(c_); },
       [&] {
         g_endpointFamilies.cameraAdded.load()(e, &cam, &p);
         g_endpointFamilies.cameraUpdated.load()(e, &cam, &p, 12);
         g_endpointFamilies.cameraRemoved.load()(e, &cam, &p);
       },
       {"added cam@bob", "state cam@bob 12", "removed cam@bob"}, true},
      {"remote microphone",
       [&] {
         return ZelkaConnectorRegisterRemoteMicrophoneEventListener(c_, &OnDeviceAdded,
                                                                    &OnDeviceRemoved, &OnDeviceState);
       },
       [&] { return ZelkaConnectorUnregisterRemoteMicrophoneEventListener(c_); },
       [&] {
         // With no endpoint rows there is no registration that would give the fake a relay, so the
         // relay functions are called directly.
         FromEndpointOnRemoteMicrophoneAddedCallback_(e, &mic, &p);
         FromEndpointOnRemoteMicrophoneStateUpdatedCallback_(e, &mic, &p, 3);
         FromEndpointOnRemoteMicrophoneRemovedCallback_(e, &mic, &p);
       },
       {"added mic@bob", "state mic@bob 3", "removed mic@bob"}, false},
  };
  auto seen = [] {
    std::lock_guard<std::mutex> l(g_seenMutex);
    std::vector<std::string> out;
    // Swapping empties the record as it is read, so each check sees only the lines since the
    // previous one.
    out.swap(g_seen);
    return out;
  };
  for (Row& r : rows) {
    SCOPED_TRACE(r.name);
    seen();
    g_endpointFamilies.accept = true;
    // The counter is shared by the families and runs on, so only its change within one round is
    // compared.
    const int unregistered = g_endpointFamilies.unregistrations.load();
    ASSERT_TRUE(r.reg());
    r.fire();
    EXPECT_EQ(seen(), r.want);
    ASSERT_TRUE(r.unreg());
    // A family with endpoint rows passes the unregistration down once; the remote microphone
    // family ends it in the connector and leaves the counter as it was.
    EXPECT_EQ(g_endpointFamilies.unregistrations.load(), unregistered + (r.below ? 1 : 0));
    // The fakes keep their relays, so the events are still raised; the connector has to drop them.
    r.fire();
    EXPECT_TRUE(seen().empty());
    // The endpoint's refusal is the result; the callbacks stay kept.
    g_endpointFamilies.accept = false;
    // For the three families with rows the refusal makes the registration false. The remote
    // microphone family asks nobody and stays true.
    EXPECT_EQ(r.reg(), !r.below);
    r.fire();
    EXPECT_EQ(seen(), r.want);
    ASSERT_TRUE(r.unreg());
  }
  // The switch is a global and is put back, so that the refusals below come from the dead state
  // alone.
  g_endpointFamilies.accept = true;
  ASSERT_TRUE(ZelkaConnectorDisable(c_));
  for (Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_FALSE(r.reg());
    // Unregistering is refused as well, although nothing is registered any more: the state is what
    // counts.
    EXPECT_FALSE(r.unreg());
  }
}

// The rows over the real endpoint: a local level posted on the endpoint and
// a remote camera it hears of reach the connector's listeners.
TEST_F(ZelkaConnectorListenersTest, TheEndpointsOwnFamiliesReachTheConnectorsListeners) {
  const ZelkaConnectorPeerOps* real = ZelkaConnectorGetPeerOps_();
  // Static because the connector keeps the pointer beyond the end of this test body, until
  // TearDown is done with it.
  static ZelkaConnectorPeerOps mixed;
  // Assigned separately and not as the initialiser, which would run only the first time the test
  // is run.
  mixed = *c_->ops;
  mixed.endpointRegisterLocalMicrophoneEnergyListener =
      real->endpointRegisterLocalMicrophoneEnergyListener;
  mixed.endpointUnregisterLocalMicrophoneEnergyListener =
      real->endpointUnregisterLocalMicrophoneEnergyListener;
  mixed.endpointRegisterRemoteMicrophoneEnergyListener =
      real->endpointRegisterRemoteMicrophoneEnergyListener;
  mixed.endpointUnregisterRemoteMicrophoneEnergyListener =
      real->endpointUnregisterRemoteMicrophoneEnergyListener;
  mixed.endpointRegisterRemoteCameraEventListener = real->endpointRegisterRemoteCameraEventListener;
  mixed.endpointUnregisterRemoteCameraEventListener =
      real->endpointUnregisterRemoteCameraEventListener;
  c_->ops = &mixed;
  ZelkaEndpoint* e = ZelkaEndpointGet(&c_->endpoint, "test");
  ASSERT_NE(e, nullptr);
  auto named = [](const char* id) {
    JexSharedVoidPtr h;
    // Unlike Device, this makes a counted handle, as the real endpoint may keep copies. The empty
    // deleter leaves the constant text alone.
    JexSharedVoidPtrConstruct(&h, const_cast<char*>(id), JexMemoryGetAllocator(),
                              [](void*, JexAllocator*) {});
    return h;
  };
  JexSharedVoidPtr mic = named("mic"), cam = named("cam"), bob = named("bob"), device;
  // Wraps the cam handle as a remote camera. The endpoint is given this device, while the
  // listeners see the handle inside it and so report "cam".
  ASSERT_NE(ZelkaDeviceConstruct_(&device, &cam, ZELKA_DEVICETYPE_RemoteCamera,
                                  JexMemoryGetAllocator()),
            nullptr);
  // Waits until at least n lines are there, up to 1000 times 10 ms or about ten seconds, then
  // takes everything. When the time runs out it returns what it has, so a missing event fails the
  // comparison instead of hanging the test.
  auto take = [](size_t n) {
    for (int i = 0; i < 1000; ++i) {
      {
        std::lock_guard<std::mutex> l(g_seenMutex);
        if (g_seen.size() >= n) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::lock_guard<std::mutex> l(g_seenMutex);
    std::vector<std::string> out;
    out.swap(g_seen);
    return out;
  };
  // Zero lines are there at once, so this only throws away what an earlier test left behind.
  take(0);
  ASSERT_TRUE(ZelkaConnectorRegisterLocalMicrophoneEnergyListener(c_, &OnLocalEnergy));
  ASSERT_TRUE(ZelkaConnectorRegisterRemoteMicrophoneEnergyListener(c_, &OnRemoteEnergy));
  ASSERT_TRUE(ZelkaEndpointPostLocalAudioLevel(e, &mic, -18));
  // The level is delivered by the endpoint's worker, so the test has to wait for the line.
  EXPECT_EQ(take(1), (std::vector<std::string>{"local energy mic -18"}));
  // (A remote level needs a participant of a room: the endpoint reads its id.)
  ASSERT_TRUE(ZelkaConnectorRegisterRemoteCameraEventListener(c_, &OnDeviceAdded, &OnDeviceRemoved,
                                                             &OnDeviceState));
  // The endpoint has to hear of the camera as added before its removal can be reported. bob is
  // passed as the participant and comes back as "@bob".
  ZelkaEndpointOnRemoteDeviceEvent_(e, &device, nullptr, nullptr, nullptr, &bob,
                                    ZELKA_DEVICESTATE_Added);
  ZelkaEndpointOnRemoteDeviceEvent_(e, &device, nullptr, nullptr, nullptr, &bob,
                                    ZELKA_DEVICESTATE_Removed);
  EXPECT_EQ(take(2), (std::vector<std::string>{"added cam@bob", "removed cam@bob"}));
  // Unregistered, the endpoint's events stop at the connector.
  ASSERT_TRUE(ZelkaConnectorUnregisterLocalMicrophoneEnergyListener(c_));
  ASSERT_TRUE(ZelkaConnectorUnregisterRemoteMicrophoneEnergyListener(c_));
  ASSERT_TRUE(ZelkaConnectorUnregisterRemoteCameraEventListener(c_));
  ASSERT_TRUE(ZelkaEndpointPostLocalAudioLevel(e, &mic, -12));
  ZelkaEndpointOnRemoteDeviceEvent_(e, &device, nullptr, nullptr, nullptr, &bob,
                                    ZELKA_DEVICESTATE_Added);
  ZelkaEndpointOnRemoteDeviceEvent_(e, &device, nullptr, nullptr, nullptr, &bob,
                                    ZELKA_DEVICESTATE_Removed);
  // The level goes through the endpoint's worker: one more post after it
  // marks when it has been handled. The marker listens to the endpoint's
  // own family, which may still hear the level before it (families are
  // read at delivery), so it counts only its own level.
  ASSERT_TRUE(ZelkaEndpointRegisterLocalMicrophoneEnergyListener(
      e, [](const JexSharedVoidPtr*, const JexSharedVoidPtr*, int32_t level) {
        if (level == -6) Seen("direct");
      }));
  ASSERT_TRUE(ZelkaEndpointPostLocalAudioLevel(e, &mic, -6));
  // Exactly one line: had the level of -12 or one of the camera events still reached the
  // connector's listeners, it would stand before "direct".
  EXPECT_EQ(take(1), (std::vector<std::string>{"direct"}));
  ASSERT_TRUE(ZelkaEndpointUnregisterLocalMicrophoneEnergyListener(e));
  for (JexSharedVoidPtr* h : {&device, &mic, &cam, &bob}) JexSharedVoidPtrDestruct(h);
}

// The endpoint's virtual source families through the connector: sources
// made through the connector reach the application in Added, selection and
// removal follow, and nothing more once unregistered.
std::string VideoId(const JexSharedVoidPtr* s) {
  return s == nullptr ? "none"
                      : ZelkaVirtualVideoSourceGetId(static_cast<ZelkaVirtualVideoSource*>(s->object));
}
std::string AudioId(const JexSharedVoidPtr* s) {
  return s == nullptr
             ? "none"
             : ZelkaVirtualAudioSourceGetId(static_cast<ZelkaVirtualAudioSource*>(s->object))->text;
}
JexSharedVoidPtr g_video, g_audio;  // copies of the Added handles
void OnVideoAdded(const JexSharedVoidPtr*, const JexSharedVoidPtr* s) {
  Seen("video added " + VideoId(s));
  // Constructs over the global without releasing what it held, so one Added event per run is
  // expected, and the test destroys the copy at the end. The copy is needed because the later
  // calls take the handle after this callback has returned.
  JexSharedVoidPtrConstructCopy(&g_video, s);
}
void OnVideoRemoved(const JexSharedVoidPtr*, const JexSharedVoidPtr* s) {
  Seen("video removed " + VideoId(s));
}
void OnAudioAdded(const JexSharedVoidPtr*, const JexSharedVoidPtr* s) {
  Seen("audio added " + AudioId(s));
  JexSharedVoidPtrConstructCopy(&g_audio, s);
}
void OnAudioRemoved(const JexSharedVoidPtr*, const JexSharedVoidPtr* s) {
  Seen("audio removed " + AudioId(s));
}
void OnAudioSelected(const JexSharedVoidPtr*, const JexSharedVoidPtr* s) {
  Seen("audio selected " + AudioId(s));
}

TEST_F(ZelkaConnectorListenersTest, VirtualSourcesMadeThroughTheConnectorReachItsFamilies) {
  {
    // The record is shared with other tests, so lines left by them are removed first.
    std::lock_guard<std::mutex> l(g_seenMutex);
    g_seen.clear();
  }
  auto seen = [] {
    std::lock_guard<std::mutex> l(g_seenMutex);
    std::vector<std::string> out;
    out.swap(g_seen);
    return out;
  };
  // The video family leaves its last two callbacks out, so selecting the camera below is accepted
  // but writes no line.
  ASSERT_TRUE(ZelkaConnectorRegisterVirtualVideoSourceEventListener(c_, &OnVideoAdded,
                                                                    &OnVideoRemoved, nullptr,
                                                                    nullptr));
  ASSERT_TRUE(ZelkaConnectorRegisterVirtualAudioSourceEventListener(
      c_, &OnAudioAdded, &OnAudioRemoved, nullptr, &OnAudioSelected, nullptr));
  ASSERT_TRUE(ZelkaConnectorCreateVirtualVideoSource(c_, ZELKA_VIRTUALVIDEOSOURCETYPE_Camera,
                                                     "v1", "Video"));
  ASSERT_TRUE(ZelkaConnectorCreateVirtualAudioSource(c_, "Audio", "a1", "{}"));
  // Both lines are there with no wait in between, so the sources were announced before the create
  // calls returned.
  EXPECT_EQ(seen(), (std::vector<std::string>{"video added v1", "audio added a1"}));
  // The handles come from the Added callbacks; without them the calls below would work on empty
  // handles.
  ASSERT_NE(g_video.object, nullptr);
  ASSERT_NE(g_audio.object, nullptr);
  EXPECT_TRUE(ZelkaConnectorSelectVirtualCamera(c_, &g_video));
  EXPECT_FALSE(ZelkaConnectorSelectVirtualCamera(c_, &g_video));  // already selected
  EXPECT_TRUE(ZelkaConnectorSelectVirtualMicrophone(c_, &g_audio));
  // Only the microphone has a selection listener, so two accepted selections give one line.
  EXPECT_EQ(seen(), (std::vector<std::string>{"audio selected a1"}));
  EXPECT_TRUE(ZelkaConnectorDestroyVirtualVideoSource(c_, &g_video));
  EXPECT_EQ(seen(), (std::vector<std::string>{"video removed v1"}));

  // Unregistered, the audio family hears nothing more; refused when dead.
  ASSERT_TRUE(ZelkaConnectorUnregisterVirtualAudioSourceEventListener(c_));
  // The source is still destroyed; only the report is missing, because the audio family is no
  // longer registered.
  EXPECT_TRUE(ZelkaConnectorDestroyVirtualAudioSource(c_, &g_audio));
  EXPECT_TRUE(seen().empty());
  // Destroying a source in the connector does not release the test's own copies; that has to be
  // done here, before the connector is disabled.
  JexSharedVoidPtrDestruct(&g_video);
  JexSharedVoidPtrDestruct(&g_audio);
  ASSERT_TRUE(ZelkaConnectorDisable(c_));
  EXPECT_FALSE(ZelkaConnectorCreateVirtualVideoSource(c_, 1, "v2", "Video"));
  EXPECT_FALSE(ZelkaConnectorRegisterVirtualVideoSourceEventListener(c_, &OnVideoAdded, nullptr,
                                                                     nullptr, nullptr));
}

std::vector<std::string> g_recorder;
void OnRecorder(const JexSharedVoidPtr*, bool hasRecorder, bool isPaused) {
  // Would write "recording paused" if the pause flag reached the application.
  g_recorder.push_back(std::string(hasRecorder ? "recording" : "none") +
                       (isPaused ? " paused" : ""));
}

// The recorder family reaches a room only while registered; a paused
// recording is only logged.
TEST_F(ZelkaConnectorListenersTest, RecorderFamilyOnTheRoomOnlyWhileRegistered) {
  g_recorder.clear();
  ConnectFully();
  EXPECT_EQ(room()->recorderChanged, nullptr);
  // When a room comes up and no recorder listener is registered, the connector unregisters the
  // family on it, which counts once.
  EXPECT_EQ(room()->recorderUnregistrations, 1);
  ASSERT_TRUE(ZelkaConnectorRegisterRecorderInCallEventListener(c_, &OnRecorder));
  ASSERT_NE(room()->recorderChanged, nullptr);
  // The room says recording and paused, but the application hears plain "recording": the pause
  // flag is not passed on.
  room()->recorderChanged(&room_, true, true);
  room()->recorderChanged(&room_, false, false);
  EXPECT_EQ(g_recorder, (std::vector<std::string>{"recording", "none"}));
  ASSERT_TRUE(ZelkaConnectorUnregisterRecorderInCallEventListener(c_));
  EXPECT_EQ(room()->recorderChanged, nullptr);
  // The first came from connecting without a listener, the second from the unregistration just
  // made.
  EXPECT_EQ(room()->recorderUnregistrations, 2);
  ASSERT_TRUE(ZelkaConnectorDisable(c_));
  EXPECT_FALSE(ZelkaConnectorRegisterRecorderInCallEventListener(c_, &OnRecorder));
}

TEST_F(ZelkaConnectorListenersTest, RecorderFamilyRegisteredBeforeTheRoom) {
  g_recorder.clear();
  ASSERT_TRUE(ZelkaConnectorRegisterRecorderInCallEventListener(c_, &OnRecorder));
  ConnectFully();
  // The callback stored before the room existed is installed on it while connecting, instead of
  // the unregistration seen in the test above.
  ASSERT_NE(room()->recorderChanged, nullptr);
  room()->recorderChanged(&room_, true, false);
  EXPECT_EQ(g_recorder, (std::vector<std::string>{"recording"}));
}

}  // namespace

}  // namespace zelkaconnectorlisteners_test
