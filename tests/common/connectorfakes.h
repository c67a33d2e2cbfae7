// Test fixtures of the connector: a user and a room that record what the
// connector asks and keep the callbacks, which a test then calls in the
// order it scripts; the application's connect callbacks; tenant tokens
// encoded by coreutils; and a fixture that builds a connector over them with
// the disconnect timer on a driven timer manager. The user's and the room's
// functions the connector calls are defined over these records, under their
// own names, by connectorfakes.cpp: a program that links it links no real
// user or room (tests/CMakeLists.txt, test_zelkaconnector).
#ifndef TESTS_COMMON_CONNECTORFAKES_H
#define TESTS_COMMON_CONNECTORFAKES_H

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "jex/os/jexmemory.h"
#include "jex/os/jextimermanager.h"
#include "jex/zelkaclient/core/zelkaclient.h"
#include "jex/zelkaclient/core/zelkarecords_gen.h"
#include "jex/zelkaclient/connector/zelkaconnector.h"
#include "tests/common/tempfolder.h"
#include "tests/common/lentblocks.h"

struct ZelkaUserLoginCallbacks;

namespace connectorfakes {

// ---------------------------------------------------------------------------
// Fakes: a user and a room that record what the connector asks and keep the
// callbacks, which the test then calls in the order it scripts.

struct FakeRoom {
  void* userData = nullptr;
  int32_t state = 1;
  std::string pin;
  bool enterCalled = false;
  bool acceptAcquire = true, acceptEnable = true, acceptDisable = true, acceptLeave = true;
  int disableCalls = 0, leaveCalls = 0, terminateCalls = 0;
  ZelkaConnectorRoomEntered entered = nullptr;
  ZelkaConnectorRoomExited exited = nullptr;
  ZelkaConnectorRoomMediaRouteAcquired acquired = nullptr;
  ZelkaConnectorRoomMediaFailed failed = nullptr;
  ZelkaConnectorRoomMediaEnabled enabled = nullptr;
  ZelkaConnectorRoomMediaDisabled disabled = nullptr;
  // Room operations: what was sent, and the result relay to answer with.
  std::mutex opsMutex;
  std::vector<std::string> sent;
  bool acceptOps = true;
  int32_t useCountWhileSending = 0;
  ZelkaConnectorRoomResult result = nullptr;
  // Listener families installed by the connector.
  ZelkaConnectorRoomParticipantEvent participantAdded = nullptr;
  ZelkaConnectorRoomParticipantEvent participantRemoved = nullptr;
  ZelkaRoomOnBotEvent botJoined = nullptr;
  ZelkaRoomOnBotEvent botRemoved = nullptr;
  int botRegistrations = 0;
  ZelkaConnectorRoomMessageEvent messageReceived = nullptr;
  ZelkaConnectorRoomRecorderEvent recorderChanged = nullptr;
  std::function<void()> onTerminate;  // runs inside the room's termination
  std::function<void()> onEnable, onDisable;  // run inside those requests
  int recorderUnregistrations = 0;
  std::vector<bool> statistics;  // the statistics window shown (true) or hidden, in order
};

// The room's own families the connector registers (the same for every fake
// room): the relays it handed over, or refusals when told so.
struct FakeRoomFamilies {
  std::atomic<bool> accept{true};
  std::atomic<int> unregistrations{0};
  std::atomic<ZelkaRoomOnConferenceModeChanged> mode{nullptr};
  std::atomic<ZelkaRoomOnConnectionPropertiesChanged> properties{nullptr};
  std::atomic<ZelkaRoomOnHostEvent> host{nullptr};
  std::atomic<ZelkaRoomOnPresenterChanged> presenter{nullptr};
  std::atomic<ZelkaRoomOnHandsRaised> hands{nullptr};
  std::atomic<ZelkaRoomOnModerationCommand> command{nullptr};
  std::atomic<ZelkaRoomOnModerationResult> result{nullptr};
  std::atomic<ZelkaRoomOnInCallEvent> inCall{nullptr};
  std::atomic<ZelkaRoomOnAvailableResourcesChanged> available{nullptr};
  std::atomic<ZelkaRoomOnMaxRemoteSourcesChanged> maxSources{nullptr};
  void Reset() {
    accept = true;
    unregistrations = 0;
    mode = nullptr;
    properties = nullptr;
    host = nullptr;
    presenter = nullptr;
    hands = nullptr;
    command = nullptr;
    result = nullptr;
    inCall = nullptr;
    available = nullptr;
    maxSources = nullptr;
  }
};
inline FakeRoomFamilies g_roomFamilies;

// The endpoint's event families the connector registers: the relays it
// handed over, or refusals when told so. The remote microphone rows stay
// empty (an endpoint that raises none of those events).
struct FakeEndpointFamilies {
  std::atomic<bool> accept{true};
  std::atomic<int> unregistrations{0};
  std::atomic<ZelkaConnectorLocalEnergyRelay> localEnergy{nullptr};
  std::atomic<ZelkaConnectorRemoteEnergyRelay> remoteEnergy{nullptr};
  std::atomic<ZelkaConnectorRemoteDeviceRelay> cameraAdded{nullptr}, cameraRemoved{nullptr};
  std::atomic<ZelkaConnectorRemoteDeviceStateRelay> cameraUpdated{nullptr};
};
inline FakeEndpointFamilies g_endpointFamilies;

// Remote devices: a device object is its id text; the endpoint's frame
// registrations are recorded, and refused when told so.
struct FakeFrames {
  std::mutex mutex;
  bool accept = true;
  std::atomic<ZelkaConnectorRemoteFrameRelay> relay{nullptr};  // read by frame threads
  std::vector<std::string> registered;
};
inline FakeFrames g_frames;

struct FakeUser {
  const JexSharedVoidPtr* handle = nullptr;  // the connector's handle of it
  void* userData = nullptr;
  std::string displayName;
  std::string login;  // "tenant:<token>", "guest:<name>:<key>", "access:<token>", "password:<name>"
  std::string host, scheme;
  uint32_t port = 99;
  bool acceptLogin = true, acceptCreate = true, acceptLogout = true;
  std::string createdWith;  // "id:<x>", "key:<x>", "roomid:<x>"
  int logoutCalls = 0;
  // Connection settings handed over, in order; the transports as one
  // "transports:<udp><tcp><proxy>" line once the web proxy's is set (the
  // connector sets all three, that one last).
  std::vector<std::string> settings;
  bool udp = false, tcp = false;
  // The login's callbacks in the connector's form: each calls the user's
  // own callbacks the connector handed to the login (userCallbacks).
  ZelkaConnectorLoginCallbacks callbacks = {};
  const ZelkaUserLoginCallbacks* userCallbacks = nullptr;
  // Runs inside an accepted login call, once it is recorded; its answer is
  // the call's (a login that fails as it starts).
  std::function<bool()> afterLogin;
  ZelkaConnectorUserRoomCreated created = nullptr;
  ZelkaConnectorUserRoomCreated pendingCreated = nullptr;  // handed over before the request
};

inline FakeRoom* RoomOf(const JexSharedVoidPtr* r) { return static_cast<FakeRoom*>(r->object); }

// Raises a bot event of the room as the room does: with the bot's record,
// which the room owns for the length of the call.
inline void RaiseBotEvent(ZelkaRoomOnBotEvent relay, const JexSharedVoidPtr* room, const char* name,
                          const char* id, const char* data) {
  ZelkaRoomBotInfo bot;
  ASSERT_NE(ZelkaRoomBotInfoConstructDefault(&bot, JexMemoryGetAllocator()), nullptr);
  const bool filled = JexStringAssignCStr(&bot.name, name) != nullptr &&
                      JexStringAssignCStr(&bot.id, id) != nullptr &&
                      JexStringAssignCStr(&bot.data, data) != nullptr;
  EXPECT_TRUE(filled);
  if (filled) relay(room, &bot);
  ZelkaRoomBotInfoDestruct(&bot);
}
inline FakeUser* UserOf(const JexSharedVoidPtr* u) { return static_cast<FakeUser*>(u->object); }

inline FakeUser* g_lastUser = nullptr;

template <typename T>
void DeleteObject(void* object, JexAllocator*) {
  delete static_cast<T*>(object);
}

// The room's records of what was sent (the room operations of
// connectorfakes.cpp record there too).
inline bool RoomOp(const JexSharedVoidPtr* r, std::string what, ZelkaConnectorRoomResult result) {
  FakeRoom* room = RoomOf(r);
  std::lock_guard<std::mutex> lock(room->opsMutex);
  if (!room->acceptOps) return false;
  room->sent.push_back(std::move(what));
  room->useCountWhileSending = r->refCount->useCount;
  if (result != nullptr) room->result = result;
  return true;
}

// The rows the connector reaches through its table: the endpoint's and the
// devices'.
inline const ZelkaConnectorPeerOps kOps = {
    .deviceGetId =
        [](const JexSharedVoidPtr* device) { return static_cast<const char*>(device->object); },
    .endpointRegisterRemoteCameraFrameListener =
        [](const JexSharedVoidPtr*, const JexSharedVoidPtr* camera,
           ZelkaConnectorRemoteFrameRelay relay, uint32_t, uint32_t, int64_t) {
          std::lock_guard<std::mutex> lock(g_frames.mutex);
          if (!g_frames.accept) return false;
          g_frames.relay = relay;
          g_frames.registered.push_back(static_cast<const char*>(camera->object));
          return true;
        },
    .endpointUnregisterRemoteCameraFrameListener = [](const JexSharedVoidPtr*,
                                                      const JexSharedVoidPtr*) { return true; },
    .endpointRegisterLocalMicrophoneEnergyListener =
        [](const JexSharedVoidPtr*, ZelkaConnectorLocalEnergyRelay relay) {
          g_endpointFamilies.localEnergy = relay;
          return g_endpointFamilies.accept.load();
        },
    .endpointUnregisterLocalMicrophoneEnergyListener =
        [](const JexSharedVoidPtr*) {
          g_endpointFamilies.unregistrations++;
          return true;
        },
    .endpointRegisterRemoteMicrophoneEnergyListener =
        [](const JexSharedVoidPtr*, ZelkaConnectorRemoteEnergyRelay relay) {
          g_endpointFamilies.remoteEnergy = relay;
          return g_endpointFamilies.accept.load();
        },
    .endpointUnregisterRemoteMicrophoneEnergyListener =
        [](const JexSharedVoidPtr*) {
          g_endpointFamilies.unregistrations++;
          return true;
        },
    .endpointRegisterRemoteCameraEventListener =
        [](const JexSharedVoidPtr*, ZelkaConnectorRemoteDeviceRelay added,
           ZelkaConnectorRemoteDeviceRelay removed, ZelkaConnectorRemoteDeviceStateRelay updated) {
          g_endpointFamilies.cameraAdded = added;
          g_endpointFamilies.cameraRemoved = removed;
          g_endpointFamilies.cameraUpdated = updated;
          return g_endpointFamilies.accept.load();
        },
    .endpointUnregisterRemoteCameraEventListener =
        [](const JexSharedVoidPtr*) {
          g_endpointFamilies.unregistrations++;
          return true;
        },
};

// What the application's callbacks saw.
struct Reports {
  std::mutex mutex;
  std::condition_variable changed;
  int successes = 0;
  std::vector<int32_t> failures;
  std::vector<int32_t> disconnects;
  std::thread::id failureThread;

  bool WaitFailures(size_t n) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), [&] { return failures.size() >= n; });
  }
};
inline Reports* g_reports = nullptr;

inline void OnSuccess(const JexSharedVoidPtr*) {
  std::lock_guard<std::mutex> lock(g_reports->mutex);
  g_reports->successes++;
  g_reports->changed.notify_all();
}
inline void OnFailure(const JexSharedVoidPtr*, int32_t reason) {
  std::lock_guard<std::mutex> lock(g_reports->mutex);
  g_reports->failures.push_back(reason);
  g_reports->failureThread = std::this_thread::get_id();
  g_reports->changed.notify_all();
}
inline void OnDisconnected(const JexSharedVoidPtr*, int32_t reason) {
  std::lock_guard<std::mutex> lock(g_reports->mutex);
  g_reports->disconnects.push_back(reason);
  g_reports->changed.notify_all();
}

// A tenant token: base64 of "x\0<jid>\0<number>", encoded by coreutils.
inline std::string TenantToken(const std::string& jid) {
  std::string path = JexTestTempPath("token.bin");
  {
    std::ofstream out(path, std::ios::binary);
    std::string raw = std::string("x") + '\0' + jid + '\0' + "1700000000";
    out.write(raw.data(), static_cast<std::streamsize>(raw.size()));
  }
  std::string command = "base64 -w0 " + path;
  FILE* pipe = popen(command.c_str(), "r");
  std::string text;
  char buffer[256];
  size_t n;
  while (pipe != nullptr && (n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) text.append(buffer, n);
  if (pipe != nullptr) pclose(pipe);
  return text;
}

class ConnectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TMPDIR", JexTestProcessFolder().c_str(), 1);
    g_reports = &reports_;
    g_roomFamilies.Reset();
    ZelkaConnectorSetPeerOps(&kOps);
    ASSERT_TRUE(ZelkaClientInitialize(nullptr));
    ASSERT_NE(JexTimerManagerConstructExternal(&timers_, 8, 1, JexMemoryGetAllocator()), nullptr);
    ZelkaConnectorSetTimerManager_(&timers_);
    ASSERT_NE(ZelkaConnectorConstruct(&handle_, nullptr, 0, 8, nullptr, 7), nullptr);
    c_ = static_cast<ZelkaConnector*>(handle_.object);
    user_ = g_lastUser;
    JexSharedVoidPtrConstruct(&room_, new FakeRoom(), JexMemoryGetAllocator(),
                              &DeleteObject<FakeRoom>);
  }
  void TearDown() override {
    // A failure job still queued holds the connector; it must be gone,
    // destructor and all, before the timer manager it uses. The strong
    // references give back their share of the weak count only after the
    // destructor has run, so the wait is for ours to be the last.
    JexWeakVoidPtr weak;
    JexWeakVoidPtrConstructFromShared(&weak, &handle_);
    JexSharedVoidPtrDestruct(&handle_);
    for (int i = 0; i < 1000 && weak.refCount != nullptr &&
                    __atomic_load_n(&weak.refCount->weakCount, __ATOMIC_ACQUIRE) > 1;
         ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    JexWeakVoidPtrDestruct(&weak);
    JexSharedVoidPtrDestruct(&room_);
    ZelkaConnectorSetTimerManager_(nullptr);
    JexTimerManagerDestructExternal(&timers_);
    ZelkaClientUninitialize();
    g_reports = nullptr;
  }

  FakeRoom* room() { return RoomOf(&room_); }
  int32_t State() { return ZelkaConnectorGetState(c_); }

  bool ConnectWithToken() {
    return ZelkaConnectorConnect(c_, "conf.test", TenantToken("alice@tenant.test").c_str(),
                                 "Alice", "room1", &OnSuccess, &OnFailure, &OnDisconnected);
  }
  // Drives a connect to Connected.
  void ConnectFully() {
    ASSERT_TRUE(ConnectWithToken());
    user_->callbacks.loginComplete(&handle_user(), 0);
    user_->created(&handle_user(), &room_, 0);
    room()->entered(&room_, 0);
    room()->acquired(&room_);
    room()->enabled(&room_);
    ASSERT_EQ(State(), ZELKA_CONNECTORSTATE_Connected);
  }
  const JexSharedVoidPtr& handle_user() { return c_->user; }

  Reports reports_;
  JexTimerManager timers_;
  JexSharedVoidPtr handle_;
  JexSharedVoidPtr room_;
  // The blocks the test hands to exports as a callback would.
  JexTestLent lent_{&handle_, &room_};
  ZelkaConnector* c_ = nullptr;
  FakeUser* user_ = nullptr;
};

}  // namespace connectorfakes

#endif
