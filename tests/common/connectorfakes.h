// Test fixtures of the connector: a user and a room that record what the
// connector asks and keep the callbacks, which a test then calls in the
// order it scripts; the application's connect callbacks; tenant tokens
// encoded by coreutils; and a fixture that builds a connector over them with
// the disconnect timer on a driven timer manager.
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
#include "jex/zelkaclient/connector/zelkaconnector.h"
#include "tests/common/tempfolder.h"
#include "tests/common/lentblocks.h"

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
  ZelkaConnectorRoomBotEvent botJoined = nullptr;
  ZelkaConnectorRoomBotEvent botRemoved = nullptr;
  int botRegistrations = 0;
  ZelkaConnectorRoomMessageEvent messageReceived = nullptr;
  ZelkaConnectorRoomRecorderEvent recorderChanged = nullptr;
  std::function<void()> onTerminate;  // runs inside the room's termination
  std::function<void()> onEnable, onDisable;  // run inside those requests
  int recorderUnregistrations = 0;
};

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
  void* userData = nullptr;
  std::string displayName;
  std::string login;  // "tenant:<token>", "guest:<name>:<key>", "access:<token>", "password:<name>"
  std::string host, scheme;
  uint32_t port = 99;
  bool acceptLogin = true, acceptCreate = true, acceptLogout = true;
  std::string createdWith;  // "id:<x>", "key:<x>", "roomid:<x>"
  int logoutCalls = 0;
  // Connection settings handed over, in order.
  std::vector<std::string> settings;
  ZelkaConnectorLoginCallbacks callbacks = {};
  ZelkaConnectorUserRoomCreated created = nullptr;
};

inline FakeRoom* RoomOf(const JexSharedVoidPtr* r) { return static_cast<FakeRoom*>(r->object); }
inline FakeUser* UserOf(const JexSharedVoidPtr* u) { return static_cast<FakeUser*>(u->object); }

inline FakeUser* g_lastUser = nullptr;

template <typename T>
void DeleteObject(void* object, JexAllocator*) {
  delete static_cast<T*>(object);
}

inline bool Login(const JexSharedVoidPtr* user, std::string what, const ZelkaConnectorLogin* login,
           const ZelkaConnectorLoginCallbacks* callbacks) {
  FakeUser* u = UserOf(user);
  if (!u->acceptLogin) return false;
  u->login = std::move(what);
  u->host = login->host;
  u->port = login->port;
  u->scheme = login->scheme;
  u->callbacks = *callbacks;
  return true;
}

inline bool RoomOp(const JexSharedVoidPtr* r, std::string what, ZelkaConnectorRoomResult result) {
  FakeRoom* room = RoomOf(r);
  std::lock_guard<std::mutex> lock(room->opsMutex);
  if (!room->acceptOps) return false;
  room->sent.push_back(std::move(what));
  room->useCountWhileSending = r->refCount->useCount;
  if (result != nullptr) room->result = result;
  return true;
}

inline bool Create(const JexSharedVoidPtr* user, std::string what, ZelkaConnectorUserRoomCreated created) {
  FakeUser* u = UserOf(user);
  if (!u->acceptCreate) return false;
  u->createdWith = std::move(what);
  u->created = created;
  return true;
}

inline const ZelkaConnectorPeerOps kOps = {
    // user
    .userConstruct =
        [](JexSharedVoidPtr* user, const JexSharedVoidPtr*, JexAllocator* allocator) {
          g_lastUser = new FakeUser();
          return JexSharedVoidPtrConstruct(user, g_lastUser, allocator, &DeleteObject<FakeUser>) !=
                 nullptr;
        },
    .userSetTransports =
        [](const JexSharedVoidPtr* u, bool udp, bool tcp, bool proxy) {
          UserOf(u)->settings.push_back(std::string("transports:") + (udp ? "1" : "0") +
                                        (tcp ? "1" : "0") + (proxy ? "1" : "0"));
        },
    .userSetUserData = [](const JexSharedVoidPtr* u, void* data) { UserOf(u)->userData = data; },
    .userGetUserData = [](const JexSharedVoidPtr* u) { return UserOf(u)->userData; },
    .userSetDisplayName =
        [](const JexSharedVoidPtr* u, const char* name) {
          if (strlen(name) > 256) return false;
          UserOf(u)->displayName = name;
          return true;
        },
    .userSetCA =
        [](const JexSharedVoidPtr* u, const char* list, const char* file) {
          UserOf(u)->settings.push_back(std::string("ca:") + (list != nullptr ? list : "-") + ":" +
                                        (file != nullptr ? file : "-"));
        },
    .userSetWebProxyAddressCredentials =
        [](const JexSharedVoidPtr* u, const char* address, const char* name, const char*) {
          UserOf(u)->settings.push_back(std::string("proxy:") + address + ":" + name);
        },
    .userSetWebProxyTransportAddress =
        [](const JexSharedVoidPtr* u, const char* address, uint32_t port) {
          UserOf(u)->settings.push_back(std::string("explicit:") + address + ":" +
                                        std::to_string(port));
        },
    .userLoginWithTenantToken =
        [](const JexSharedVoidPtr* u, const char* token, const ZelkaConnectorLogin* l,
           const ZelkaConnectorLoginCallbacks* cb) {
          return Login(u, std::string("tenant:") + token, l, cb);
        },
    .userLoginAsGuest =
        [](const JexSharedVoidPtr* u, const char* name, const char* key,
           const ZelkaConnectorLogin* l, const ZelkaConnectorLoginCallbacks* cb) {
          return Login(u, std::string("guest:") + name + ":" + key, l, cb);
        },
    .userLoginWithAccessToken =
        [](const JexSharedVoidPtr* u, const char* token, const ZelkaConnectorLogin* l,
           const ZelkaConnectorLoginCallbacks* cb) {
          return Login(u, std::string("access:") + token, l, cb);
        },
    .userLogin =
        [](const JexSharedVoidPtr* u, const char* name, const char*, const ZelkaConnectorLogin* l,
           const ZelkaConnectorLoginCallbacks* cb) {
          return Login(u, std::string("password:") + name, l, cb);
        },
    .userCreateRoomWithId =
        [](const JexSharedVoidPtr* u, const char* id, ZelkaConnectorUserRoomCreated cb) {
          return Create(u, std::string("id:") + id, cb);
        },
    .userCreateRoomFromKey =
        [](const JexSharedVoidPtr* u, const char* key, ZelkaConnectorUserRoomCreated cb) {
          return Create(u, std::string("key:") + key, cb);
        },
    .userCreateRoomFromId =
        [](const JexSharedVoidPtr* u, const char* id, ZelkaConnectorUserRoomCreated cb) {
          return Create(u, std::string("roomid:") + id, cb);
        },
    .userLogout =
        [](const JexSharedVoidPtr* u) {
          UserOf(u)->logoutCalls++;
          return UserOf(u)->acceptLogout;
        },
    // room
    .roomSetUserData = [](const JexSharedVoidPtr* r, void* data) { RoomOf(r)->userData = data; },
    .roomGetUserData = [](const JexSharedVoidPtr* r) { return RoomOf(r)->userData; },
    .roomGetState = [](const JexSharedVoidPtr* r) { return RoomOf(r)->state; },
    .roomReportLocalParticipantOnJoined = [](const JexSharedVoidPtr*, bool) {},
    .roomSetMediaFailedCallback = [](const JexSharedVoidPtr* r,
                                     ZelkaConnectorRoomMediaFailed f) { RoomOf(r)->failed = f; },
    .roomEnter =
        [](const JexSharedVoidPtr* r, const char* pin, ZelkaConnectorRoomEntered entered,
           ZelkaConnectorRoomExited exited) {
          FakeRoom* room = RoomOf(r);
          room->enterCalled = true;
          room->pin = pin != nullptr ? pin : "";
          room->entered = entered;
          room->exited = exited;
          return true;
        },
    .roomAcquireMediaRoute =
        [](const JexSharedVoidPtr* r, ZelkaConnectorRoomMediaRouteAcquired acquired,
           ZelkaConnectorRoomMediaFailed) {
          RoomOf(r)->acquired = acquired;
          return RoomOf(r)->acceptAcquire;
        },
    .roomEnableMedia =
        [](const JexSharedVoidPtr* r, ZelkaConnectorRoomMediaEnabled enabled,
           ZelkaConnectorRoomMediaFailed, ZelkaConnectorRoomMediaDisabled disabled) {
          RoomOf(r)->enabled = enabled;
          RoomOf(r)->disabled = disabled;
          if (RoomOf(r)->onEnable != nullptr) RoomOf(r)->onEnable();
          return RoomOf(r)->acceptEnable;
        },
    .roomDisableMedia =
        [](const JexSharedVoidPtr* r) {
          RoomOf(r)->disableCalls++;
          if (RoomOf(r)->onDisable != nullptr) RoomOf(r)->onDisable();
          return RoomOf(r)->acceptDisable;
        },
    .roomLeave =
        [](const JexSharedVoidPtr* r) {
          RoomOf(r)->leaveCalls++;
          return RoomOf(r)->acceptLeave;
        },
    .roomTerminate =
        [](const JexSharedVoidPtr* r) {
          RoomOf(r)->terminateCalls++;
          if (RoomOf(r)->onTerminate != nullptr) RoomOf(r)->onTerminate();
        },
    .roomUnregisterListeners = [](const JexSharedVoidPtr*) {},
    .roomLockRoom = [](const JexSharedVoidPtr* r,
                       ZelkaConnectorRoomResult res) { return RoomOp(r, "lock", res); },
    .roomUnlockRoom = [](const JexSharedVoidPtr* r,
                         ZelkaConnectorRoomResult res) { return RoomOp(r, "unlock", res); },
    .roomSetRoomPIN =
        [](const JexSharedVoidPtr* r, const char* pin, ZelkaConnectorRoomResult res) {
          return RoomOp(r, std::string("pin:") + pin, res);
        },
    .roomRemoveRoomPIN = [](const JexSharedVoidPtr* r,
                            ZelkaConnectorRoomResult res) { return RoomOp(r, "nopin", res); },
    .roomStartRecording =
        [](const JexSharedVoidPtr* r, const char* prefix, ZelkaConnectorRoomResult res) {
          return RoomOp(r, std::string("record:") + (prefix != nullptr ? prefix : "(default)"),
                        res);
        },
    .roomStopRecording = [](const JexSharedVoidPtr* r,
                            ZelkaConnectorRoomResult res) { return RoomOp(r, "stop", res); },
    .roomPauseRecording = [](const JexSharedVoidPtr* r,
                             ZelkaConnectorRoomResult res) { return RoomOp(r, "pause", res); },
    .roomResumeRecording = [](const JexSharedVoidPtr* r,
                              ZelkaConnectorRoomResult res) { return RoomOp(r, "resume", res); },
    .roomRaiseHand =
        [](const JexSharedVoidPtr* r, const char* id, ZelkaConnectorRoomResult res) {
          return RoomOp(r, std::string("hand:") + id, res);
        },
    .roomUnraiseHand =
        [](const JexSharedVoidPtr* r, const char* id) {
          return RoomOp(r, std::string("lower:") + id, nullptr);
        },
    .roomSendMessage =
        [](const JexSharedVoidPtr* r, const char* message) {
          return RoomOp(r, std::string("chat:") + message, nullptr);
        },
    .roomSendPrivateMessage =
        [](const JexSharedVoidPtr* r, const JexSharedVoidPtr*, const char* message) {
          return RoomOp(r, std::string("private:") + message, nullptr);
        },
    .roomRegisterParticipantEventListener =
        [](const JexSharedVoidPtr* r, ZelkaConnectorRoomParticipantEvent added,
           ZelkaConnectorRoomParticipantEvent removed) {
          RoomOf(r)->participantAdded = added;
          RoomOf(r)->participantRemoved = removed;
          return true;
        },
    .roomUnregisterParticipantEventListener =
        [](const JexSharedVoidPtr* r) {
          RoomOf(r)->participantAdded = nullptr;
          RoomOf(r)->participantRemoved = nullptr;
        },
    .roomRegisterBotEventListener =
        [](const JexSharedVoidPtr* r, ZelkaConnectorRoomBotEvent joined,
           ZelkaConnectorRoomBotEvent removed) {
          RoomOf(r)->botJoined = joined;
          RoomOf(r)->botRemoved = removed;
          RoomOf(r)->botRegistrations++;
          return true;
        },
    .roomUnregisterBotEventListener =
        [](const JexSharedVoidPtr* r) {
          RoomOf(r)->botJoined = nullptr;
          RoomOf(r)->botRemoved = nullptr;
          return true;
        },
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
    .roomRegisterMessageEventListener =
        [](const JexSharedVoidPtr* r, ZelkaConnectorRoomMessageEvent received) {
          RoomOf(r)->messageReceived = received;
          return true;
        },
    .roomUnregisterMessageEventListener =
        [](const JexSharedVoidPtr* r) { RoomOf(r)->messageReceived = nullptr; },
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
    .roomRegisterRecorderInCallEventListener =
        [](const JexSharedVoidPtr* r, ZelkaConnectorRoomRecorderEvent changed) {
          RoomOf(r)->recorderChanged = changed;
          return true;
        },
    .roomUnregisterRecorderInCallEventListener =
        [](const JexSharedVoidPtr* r) {
          RoomOf(r)->recorderChanged = nullptr;
          RoomOf(r)->recorderUnregistrations++;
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
