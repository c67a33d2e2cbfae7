// The connector over the real user and room: its own operations table, a
// scripted signalling service behind the user and a scripted membership
// behind the room. A connect reaches Connected and a disconnect Ready; a
// refused login and a refused room each give one onFailure; the room's bots
// reach the application's bot listener.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "jex/client/jexremoteparticipant.h"
#include "jex/os/jexmemory.h"
#include "jex/zelkaclient/core/zelkaclient.h"
#include "jex/zelkaclient/connector/zelkaconnector.h"
#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/core/zelkaexecutor.h"
#include "jex/zelkaclient/core/zelkaidentity.h"
#include "jex/zelkaclient/room/zelkaparticipant.h"
#include "jex/zelkaclient/room/zelkaroom.h"
#include "jex/zelkaclient/user/zelkauser.h"
#include "tests/common/logcapture.h"
#include "tests/common/scriptedmembership.h"
#include "tests/common/scriptedsignalling.h"
#include "tests/common/tempfolder.h"

namespace {

using Events = std::vector<std::string>;

// What the connect callbacks reported, from whichever thread.
std::mutex reportsMutex;
std::condition_variable reportsChanged;
Events reports;
void Report(const std::string& r) {
  std::lock_guard<std::mutex> l(reportsMutex);
  reports.push_back(r);
  reportsChanged.notify_all();
}
// The application's connector handle, released inside the callback whose
// report begins with releaseOn (an application may destruct the connector
// from any of its connect callbacks).
// The membership's kept descriptions hold transports of the library, whose
// last stop that release may run: they go first.
JexSharedVoidPtr* releaseIn = nullptr;
std::string releaseOn;
ScriptedMembership* releasedMembership = nullptr;
void ReleaseIfAsked(const std::string& report) {
  if (releaseIn == nullptr || report.rfind(releaseOn, 0) != 0) return;
  if (releasedMembership != nullptr) releasedMembership->ForgetConnections();
  JexSharedVoidPtrDestruct(releaseIn);
  JexSharedVoidPtrConstructDefault(releaseIn);
  releaseIn = nullptr;
}
// Released before the report, so that a test woken by the report finds the
// handle already let go.
void ReportAndRelease(const std::string& r) {
  ReleaseIfAsked(r);
  Report(r);
}
void OnSuccess(const JexSharedVoidPtr*) { ReportAndRelease("success"); }
void OnFailure(const JexSharedVoidPtr*, int32_t reason) {
  ReportAndRelease(std::string("failure ") + ZelkaConnectorFailReasonName(reason));
}
void OnDisconnected(const JexSharedVoidPtr*, int32_t reason) {
  ReportAndRelease(std::string("disconnected ") + ZelkaConnectorDisconnectReasonName(reason));
}

class ZelkaConnectorPeersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      std::lock_guard<std::mutex> l(reportsMutex);
      reports.clear();
    }
    setenv("TMPDIR", temp_.Path().c_str(), 1);
    machineIdPath_ = temp_ / "machine-id";
    std::ofstream(machineIdPath_) << "00112233445566778899aabbccddeeff\n";
    ZelkaIdentitySetMachineIdPath_(machineIdPath_.c_str());
    ZelkaEndpointSetWatchInterfaces_(false);
    ZelkaConnectorSetPeerOps(nullptr);  // the real user and room
    ZelkaUserSetServiceFactory_(&Factory, this);
    service_.membership = membership_.Handle();
    ASSERT_NE(ZelkaConnectorConstruct(&handle_, nullptr, 0, 8, nullptr, 0), nullptr);
    c_ = static_cast<ZelkaConnector*>(handle_.object);
  }
  void TearDown() override {
    releaseIn = nullptr;
    releasedMembership = nullptr;
    // The descriptions the membership kept hold transport addresses: free
    // them while the library (and its transports) still runs.
    membership_.ForgetConnections();
    JexSharedVoidPtrDestruct(&handle_);
    ZelkaExecutorJoinCleanUps(true);
    // A framework room whose last reference went inside one of its events
    // is destroyed by a job on a library thread: the membership it calls
    // lives in this fixture, so wait (bounded) for the room to let it go.
    for (int i = 0; i < 2000 && membership_.References() > 1; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      ZelkaExecutorJoinCleanUps(false);
    }
    ZelkaExecutorJoinCleanUps(true);
    ZelkaUserSetServiceFactory_(nullptr, nullptr);
    ZelkaEndpointSetWatchInterfaces_(true);
    ZelkaIdentitySetMachineIdPath_(nullptr);
  }
  static JexUserService* Factory(const ZelkaUserServiceRequest* r, void* context) {
    auto* self = static_cast<ZelkaConnectorPeersTest*>(context);
    self->loginType_ = r->credentials->type;
    self->loginSecret_ = JexStringGetCStr(&r->credentials->secret);
    self->loginHost_ = r->host != nullptr ? r->host : "";
    self->loginPort_ = r->target->port;
    self->loginPath_ = r->target->path;
    JexRefCountAddRef(self->service_.Service()->refCount);
    return self->service_.Service();
  }
  // The reports once there are n of them (bounded wait).
  Events WaitReports(size_t n) {
    std::unique_lock<std::mutex> l(reportsMutex);
    reportsChanged.wait_for(l, std::chrono::seconds(20), [&] { return reports.size() >= n; });
    return reports;
  }
  // Waits until the endpoint's worker ran every job queued before.
  void Drain() {
    static std::atomic<bool> drained;
    drained = false;
    ASSERT_TRUE(ZelkaEndpointExecuteAsync(ZelkaEndpointGet(&c_->endpoint, "test"),
                                          [](JexProperties*) { drained = true; }, nullptr));
    for (int i = 0; i < 2000 && !drained; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(drained.load());
  }
  int32_t State() { return ZelkaConnectorGetState(c_); }
  bool ConnectWithId() {
    return ZelkaConnectorConnectToRoomWithId(c_, "chat.test", "alice", "pw", "room1", nullptr,
                                             &OnSuccess, &OnFailure, &OnDisconnected);
  }
  // Login answered, the room found and its enter asked for.
  void EnterRoom() {
    int reads = membership_.Count("GetProperties");
    int joins = membership_.Count("Join");
    ASSERT_TRUE(ConnectWithId());
    EXPECT_EQ(State(), ZELKA_CONNECTORSTATE_EstablishingConnection);
    service_.LoginResult(0, "alice");
    EXPECT_EQ(State(), ZELKA_CONNECTORSTATE_FindingResource);
    EXPECT_EQ(membership_.Count("GetProperties"), reads + 1);
    ASSERT_TRUE(membership_.AnswerRead(0));
    EXPECT_EQ(membership_.Count("Join"), joins + 1);
    if (!membership_.joinResult) return;  // refused: already unwinding
    EXPECT_EQ(State(), ZELKA_CONNECTORSTATE_ConnectingToResource);
    EXPECT_NE(c_->room.object, nullptr);
  }

  void ConnectedRoad();
  void DisconnectToReady();
  void ConnectedRoadAndDisconnect() {
    ConnectedRoad();
    DisconnectToReady();
  }

  // What the last login handed the service.
  int32_t loginType_ = -1;
  std::string loginSecret_, loginHost_;
  uint32_t loginPort_ = 0;
  int32_t loginPath_ = -1;

  JexTestTempFolder temp_{"zelkaconnectorpeers"};
  std::string machineIdPath_;
  JexTestScriptedService service_;
  ScriptedMembership membership_;
  JexSharedVoidPtr handle_;
  ZelkaConnector* c_ = nullptr;
};

// The road from an entered room to Connected.
void ZelkaConnectorPeersTest::ConnectedRoad() {
  membership_.Joined();
  EXPECT_EQ(membership_.Count("GetReflector"), 1);
  membership_.ReflectorAcquired();
  EXPECT_EQ(State(), ZELKA_CONNECTORSTATE_EnablingMedia);
  membership_.MediaStarted();
  EXPECT_EQ(WaitReports(1), (Events{"success"}));
  EXPECT_EQ(State(), ZELKA_CONNECTORSTATE_Connected);
}

// The disconnect from Connected back to Ready: media off, the room left,
// the user logged out.
void ZelkaConnectorPeersTest::DisconnectToReady() {
  ASSERT_TRUE(ZelkaConnectorDisconnect(c_));
  EXPECT_EQ(State(), ZELKA_CONNECTORSTATE_Disconnecting);
  membership_.MediaStopped(0);
  membership_.Left();
  Drain();
  service_.LoggedOut(0);
  EXPECT_EQ(WaitReports(2),
            (Events{"success", "disconnected ZELKA_CONNECTORDISCONNECTREASON_Disconnected"}));
  EXPECT_EQ(State(), ZELKA_CONNECTORSTATE_Ready);
  EXPECT_EQ(c_->room.object, nullptr);
  EXPECT_GE(membership_.terminated, 1);
  EXPECT_EQ(ZelkaUserGetState(ZelkaUserGet(&c_->user, "test")), ZELKA_USERSTATE_Idle);
}

TEST_F(ZelkaConnectorPeersTest, PasswordConnectReachesTheRoomAndDisconnectEndsInReady) {
  EnterRoom();
  ConnectedRoadAndDisconnect();
}

// Bots of a real room reach the application through the connector: one
// already present is reported as joined, with its name, id and data, when
// the listener is registered during the conference. (The room reports the
// leaving of a bot it announced through the participant family, so the
// removed relay is driven over the fake room, in the scripted suites.)
std::mutex botsMutex;
Events bots;
void OnBotJoined(const JexSharedVoidPtr*, const char* name, const char* id, const char* data) {
  std::lock_guard<std::mutex> l(botsMutex);
  bots.push_back(std::string("joined ") + name + " " + id + " " + data);
}
void OnBotRemoved(const JexSharedVoidPtr*, const char* name, const char* id, const char* data) {
  std::lock_guard<std::mutex> l(botsMutex);
  bots.push_back(std::string("removed ") + name + " " + id + " " + data);
}
Events Bots() {
  std::lock_guard<std::mutex> l(botsMutex);
  return bots;
}

TEST_F(ZelkaConnectorPeersTest, BotsOfTheRoomReachTheBotListener) {
  {
    std::lock_guard<std::mutex> l(botsMutex);
    bots.clear();
  }
  EnterRoom();
  ConnectedRoad();
  membership_.AddMembers({"helper", "bob"});
  // The framework marks the helper as a bot with its data.
  JexVector<JexSharedPtr> all;
  JexVectorSharedVoidPtrConstructDefault(&all, JexMemoryGetAllocator());
  ASSERT_TRUE(ZelkaRoomGetParticipants_(&c_->room, &all));
  int marked = 0;
  for (JexSharedPtr* p = all.begin; p != all.end; ++p) {
    if (std::string(ZelkaParticipantGetId(p)) != "helper") continue;
    const JexSharedPtr* framework = &ZelkaParticipantGetImpl_(p)->participant;
    JexRemoteParticipantSetApplicationType(framework, 4);
    JexString data;
    JexStringConstructCStr(&data, "{\"k\":1}", JexMemoryGetAllocator());
    JexRemoteParticipantSetBotInfo(framework, &data);
    JexStringDestruct(&data);
    marked++;
  }
  JexVectorSharedVoidPtrDestruct(&all);
  ASSERT_EQ(marked, 1);
  EXPECT_TRUE(Bots().empty());

  ASSERT_TRUE(ZelkaConnectorRegisterBotEventListener(c_, &OnBotJoined, &OnBotRemoved));
  EXPECT_EQ(Bots(), (Events{"joined helper helper {\"k\":1}"}));
  // Unregistered, the room reports nothing more to the application.
  ASSERT_TRUE(ZelkaConnectorUnregisterBotEventListener(c_));
  membership_.RemoveMembers({"helper"});
  EXPECT_EQ(Bots(), (Events{"joined helper helper {\"k\":1}"}));
  DisconnectToReady();
}

// A token and a room id: the user signs in with the access token (a JSON
// text the portal reads, not an account the user could read itself) at the
// port the host names, and the road goes on as for a password.
TEST_F(ZelkaConnectorPeersTest, TokenConnectSignsInWithTheAccessTokenAtTheNamedPort) {
  // "t\0carol@tenant.test\0" "7\0"
  const char kToken[] = "dABjYXJvbEB0ZW5hbnQudGVzdAA3AA==";
  ASSERT_TRUE(ZelkaConnectorConnectToRoomWithTokenAndId(c_, "chat.test:5443", "carol", kToken,
                                                        "room1", nullptr, &OnSuccess, &OnFailure,
                                                        &OnDisconnected));
  EXPECT_EQ(State(), ZELKA_CONNECTORSTATE_EstablishingConnection);
  EXPECT_EQ(loginType_, ZELKA_USERLOGINTYPE_AccessToken);
  EXPECT_EQ(loginSecret_.rfind("{\"username\":\"carol\",\"reusable\":true,\"endpointId\":", 0),
            0u)
      << loginSecret_;
  EXPECT_NE(loginSecret_.find("\"authToken\":\"t\\u0000carol@tenant.test\\u00007\\u0000\""),
            std::string::npos)
      << loginSecret_;
  EXPECT_NE(loginSecret_.find("\"portal\":\"https://chat.test:5443\"}"), std::string::npos)
      << loginSecret_;
  EXPECT_EQ(loginHost_, "chat.test");
  EXPECT_EQ(loginPort_, 5443u);
  EXPECT_EQ(loginPath_, ZELKA_USERLOGINPATH_Portal);
  service_.LoginResult(0, "carol");
  EXPECT_EQ(State(), ZELKA_CONNECTORSTATE_FindingResource);
  ASSERT_TRUE(membership_.AnswerRead(0));
  EXPECT_EQ(State(), ZELKA_CONNECTORSTATE_ConnectingToResource);
  ConnectedRoadAndDisconnect();
}

// A host whose port is no port starts nothing at the user and fails once.
TEST_F(ZelkaConnectorPeersTest, AHostWithABadPortFailsOnce) {
  ASSERT_TRUE(ZelkaConnectorConnectToRoomWithId(c_, "chat.test:70000", "alice", "pw", "room1",
                                                nullptr, &OnSuccess, &OnFailure, &OnDisconnected));
  EXPECT_EQ(WaitReports(1), (Events{"failure ZELKA_CONNECTORFAILREASON_ConnectionFailed"}));
  EXPECT_EQ(loginType_, -1);
  Drain();
  EXPECT_EQ(State(), ZELKA_CONNECTORSTATE_Ready);
}

// Each refusal is reported once, with its reason, and the connector is
// Ready again with no room.
TEST_F(ZelkaConnectorPeersTest, RefusedLoginsAndRoomsFailOnceWithTheirReason) {
  enum Step { kLoginRefused, kLoginAnswered, kGuestByKey, kRoomUnknown, kEnterRefused, kEnterFailed };
  struct Row {
    const char* name;
    Step step;
    const char* want;
    int32_t joinCode = 0;  // the service's answer to the enter
  } const rows[] = {
      // The service does not take the login: nothing will answer it.
      {"login refused", kLoginRefused, "failure ZELKA_CONNECTORFAILREASON_ConnectionFailed"},
      // The service answers the login with a failure.
      {"login answered", kLoginAnswered, "failure ZELKA_CONNECTORFAILREASON_ConnectionFailed"},
      // A room key is looked up in the user's room search, and this
      // service offers none: the user refuses the look-up.
      {"guest by key", kGuestByKey, "failure ZELKA_CONNECTORFAILREASON_UnableToCreateResource"},
      {"room unknown", kRoomUnknown, "failure ZELKA_CONNECTORFAILREASON_MiscLocalError"},
      // The framework does not take the enter: nothing would answer it.
      {"enter refused", kEnterRefused, "failure ZELKA_CONNECTORFAILREASON_MiscLocalError"},
      // The service answers the enter with "room full", "banned".
      {"room full", kEnterFailed, "failure ZELKA_CONNECTORFAILREASON_ResourceFull", 7},
      {"banned", kEnterFailed, "failure ZELKA_CONNECTORFAILREASON_Banned", 10},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    {
      std::lock_guard<std::mutex> l(reportsMutex);
      reports.clear();
    }
    service_.loginResult = r.step == kLoginRefused ? 1 : 0;
    membership_.joinResult = r.step != kEnterRefused;
    switch (r.step) {
      case kLoginRefused:
        ASSERT_TRUE(ConnectWithId());
        break;
      case kLoginAnswered:
        ASSERT_TRUE(ConnectWithId());
        service_.LoginResult(1, "");
        break;
      case kGuestByKey: {
        JexTestLogCapture log("warning@ZelkaClient");
        ASSERT_TRUE(ZelkaConnectorConnectToRoomAsGuest(c_, "chat.test", "Guest", "key1", nullptr,
                                                       &OnSuccess, &OnFailure, &OnDisconnected));
        service_.LoginResult(0, "guest");
        EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "knows no room search service"), 1) << log.Dump();
        break;
      }
      case kRoomUnknown:
        ASSERT_TRUE(ConnectWithId());
        service_.LoginResult(0, "alice");
        ASSERT_TRUE(membership_.AnswerRead(3));
        break;
      case kEnterRefused:
        EnterRoom();
        break;
      case kEnterFailed:
        EnterRoom();
        membership_.JoinFailed(r.joinCode);
        break;
    }
    EXPECT_EQ(WaitReports(1), (Events{r.want}));
    Drain();
    // The unwind's logout, once the service answers it, brings Ready back.
    if (ZelkaUserGetState(ZelkaUserGet(&c_->user, "test")) != ZELKA_USERSTATE_Idle) {
      service_.LoggedOut(0);
      Drain();
    }
    EXPECT_EQ(WaitReports(1).size(), 1u);
    EXPECT_EQ(State(), ZELKA_CONNECTORSTATE_Ready);
    EXPECT_EQ(c_->room.object, nullptr);
  }
}

// A display name, account or room that holds a character XML cannot carry
// would end the stream at the join: each connect refuses it at the call,
// with one line that says why, and starts nothing.
TEST_F(ZelkaConnectorPeersTest, NamesXmlCannotCarryRefuseTheConnect) {
  const char kBell[] = "Ali\x07" "ce";
  struct Row {
    const char* name;
    std::function<bool()> connect;
  } const rows[] = {
      {"display name",
       [&] {
         return ZelkaConnectorConnect(c_, "chat.test", "dA==", kBell, "demo", &OnSuccess,
                                      &OnFailure, &OnDisconnected);
       }},
      {"room name",
       [&] {
         return ZelkaConnectorConnect(c_, "chat.test", "dA==", "Alice", "de\x1Bmo", &OnSuccess,
                                      &OnFailure, &OnDisconnected);
       }},
      {"room id",
       [&] {
         return ZelkaConnectorConnectToRoomWithId(c_, "chat.test", "alice", "pw", "room\x01",
                                                  nullptr, &OnSuccess, &OnFailure,
                                                  &OnDisconnected);
       }},
      {"user name",
       [&] {
         return ZelkaConnectorConnectToRoomWithId(c_, "chat.test", kBell, "pw", "room1", nullptr,
                                                  &OnSuccess, &OnFailure, &OnDisconnected);
       }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    JexTestLogCapture log("all@all");
    EXPECT_FALSE(r.connect());
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "is no character XML can carry"), 1) << log.Dump();
    EXPECT_EQ(State(), ZELKA_CONNECTORSTATE_Ready);
    EXPECT_EQ(loginType_, -1);  // the service was never asked
  }
  // A sound connect after them takes the road.
  EXPECT_TRUE(ZelkaConnectorConnectToRoomWithId(c_, "chat.test", "alice", "pw", "room1", nullptr,
                                                &OnSuccess, &OnFailure, &OnDisconnected));
  EXPECT_EQ(State(), ZELKA_CONNECTORSTATE_EstablishingConnection);
  service_.LoginResult(1, "");
  EXPECT_EQ(WaitReports(1).size(), 1u);
}

// The application destructs the connector from inside the callback that
// reports a step of the connect road: the road's remaining work (the media
// watchdog started after onSuccess, the unwind after onFailure, the last
// report after onDisconnected) finds the connector, its user and room gone
// and reads nothing freed; the room is ended and the user let go.
TEST_F(ZelkaConnectorPeersTest, TheConnectorDestructedInsideItsConnectCallbacks) {
  enum Step { kConnected, kLoginFailed, kEnterFailed, kLost };
  struct Row {
    const char* name;
    Step step;
    const char* releaseOn;
  } const rows[] = {
      {"in onSuccess", kConnected, "success"},
      {"in onFailure after the login", kLoginFailed, "failure"},
      {"in onFailure after the enter", kEnterFailed, "failure"},
      {"in onDisconnected", kLost, "disconnected"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    {
      std::lock_guard<std::mutex> l(reportsMutex);
      reports.clear();
    }
    if (handle_.refCount == nullptr) {
      ASSERT_NE(ZelkaConnectorConstruct(&handle_, nullptr, 0, 8, nullptr, 0), nullptr);
      c_ = static_cast<ZelkaConnector*>(handle_.object);
    }
    const int terminated = membership_.terminated;
    releaseOn = r.releaseOn;
    releaseIn = r.step == kLost ? nullptr : &handle_;
    releasedMembership = &membership_;
    switch (r.step) {
      case kConnected:
      case kLost:
        EnterRoom();
        membership_.Joined();
        membership_.ReflectorAcquired();
        membership_.MediaStarted();
        ASSERT_EQ(WaitReports(1), (Events{"success"}));
        if (r.step == kConnected) break;
        // The server ends the conference: media stops, the room is left.
        releaseIn = &handle_;
        membership_.MediaStopped(5);
        membership_.Left();
        service_.LoggedOut(2);
        ASSERT_EQ(WaitReports(2).size(), 2u);
        break;
      case kLoginFailed:
        ASSERT_TRUE(ConnectWithId());
        service_.LoginResult(1, "");
        ASSERT_EQ(WaitReports(1).size(), 1u);
        break;
      case kEnterFailed:
        EnterRoom();
        membership_.JoinFailed(7);
        ASSERT_EQ(WaitReports(1).size(), 1u);
        break;
    }
    // Released by the callback; what the connector ran on finishes.
    EXPECT_EQ(handle_.refCount, nullptr);
    c_ = nullptr;
    ZelkaExecutorJoinCleanUps(true);
    if (r.step == kLoginFailed) continue;
    // The room ends off the callback's stack (terminated by the room, then
    // by the framework room's destruction): bounded wait for both.
    for (int i = 0;
         i < 2000 && (membership_.terminated < terminated + 2 || membership_.References() > 1);
         ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      ZelkaExecutorJoinCleanUps(false);
    }
    EXPECT_GE(membership_.terminated, terminated + 2);
  }
}

}  // namespace
