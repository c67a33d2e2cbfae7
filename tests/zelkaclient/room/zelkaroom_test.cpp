// The room object over a logged-in user (scripted service) and a scripted
// membership: construction and release, the state machine with its
// refusals, the result and reason tables, entering and leaving, the media
// route and media, and a room released inside its own event.
#include "common/heap.h"
#include "jex/zelkaclient/room/zelkaroom.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "jex/client/jexclientmediasession.h"
#include "jex/client/jexclientroom_impl.h"
#include "jex/ui/jexdialogview.h"
#include "jex/os/jexmemory.h"
#include "jex/zelkaclient/core/zelkaclient.h"
#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/endpoint/zelkaendpointdevices.h"
#include "jex/zelkaclient/endpoint/zelkaendpointshare.h"
#include "jex/zelkaclient/endpoint/zelkaendpointremote.h"
#include "jex/zelkaclient/endpoint/zelkaendpointvirtual.h"
#include "jex/zelkaclient/core/zelkaexecutor.h"
#include "jex/zelkaclient/core/zelkaidentity.h"
#include "jex/client/jexremoteparticipant.h"
#include "jex/zelkaclient/room/zelkaparticipant.h"
#include "jex/zelkaclient/room/zelkaroom_impl.h"
#include "jex/zelkaclient/room/zelkaroomproperties.h"
#include "jex/zelkaclient/room/zelkaroomstatisticsrows.h"
#include "jex/zelkaclient/core/zelkarecords_gen.h"
#include "jex/zelkaclient/room/zelkaroomconnector.h"
#include "jex/zelkaclient/user/zelkausersettings.h"
#include "jex/zelkaclient/devices/zelkadevice.h"
#include "jex/zelkaclient/renderers/zelkalocalrenderer.h"
#include "jex/zelkaclient/devices/zelkaremotecamera.h"
#include "jex/zelkaclient/devices/zelkaremotemicrophone.h"
#include "jex/os/jextime.h"
#include "jex/os/jextimermanager.h"
#include "jex/zelkaclient/endpoint/zelkaendpointlowbandwidth.h"
#include "jex/zelkaclient/endpoint/zelkaendpointlisteners.h"
#include "jex/zelkaclient/connector/zelkareconnect.h"
#include "jex/zelkaclient/devices/zelkaremotespeaker.h"
#include "jex/video/common/jexvideoframe.h"
#include "jex/zelkaclient/devices/zelkavirtualaudiosource.h"
#include "jex/zelkaclient/devices/zelkavirtualvideosource.h"
#include "jex/os/jexproperties.h"
#include "jex/signaling/jexsource.h"
#include "jex/signaling/jexchatmessage.h"
#include "jex/signaling/jexsearchrequest.h"
#include "jex/xmpp/plugin/jexxmppcore.h"
#include "jex/xmpp/plugin/jexxmppdataforms_gen.h"
#include "jex/zelkaclient/user/zelkausersearch.h"
#include "jex/utils/jexvectorstring.h"
#include "jex/web/jexjson.h"
#include "jex/client/jexconstraint.h"
#include "jex/client/jexlocalsource.h"
#include "jex/client/jexresourcemanager.h"
#include "jex/zelkaclient/user/zelkauser.h"
#include "jex/zelkaclient/user/zelkauserrooms.h"
#include "tests/common/scriptedmembership.h"
#include "tests/common/scriptedsignalling.h"
#include "tests/common/tempfolder.h"
#include "tests/common/zelkaendpointfixture.h"
#include "tests/common/logcapture.h"
#include "jex/zelkaclient/devices/zelkalocalcamera.h"
#include "jex/zelkaclient/devices/zelkalocalmicrophone.h"
#include "zelkaapi_userobject.h"

namespace zelkaroom_test {

namespace {

// What the room's callbacks saw.
std::mutex seenMutex;
std::vector<std::string> seen;
void Add(const std::string& e) {
  std::lock_guard<std::mutex> l(seenMutex);
  seen.push_back(e);
}
std::vector<std::string> Seen() {
  std::lock_guard<std::mutex> l(seenMutex);
  return seen;
}
// The handle a callback releases (the application's last).
JexSharedVoidPtr* releaseInCallback = nullptr;
void ReleaseIfAsked() {
  if (releaseInCallback == nullptr) return;
  JexSharedVoidPtrDestruct(releaseInCallback);
  JexSharedVoidPtrConstructDefault(releaseInCallback);
  releaseInCallback = nullptr;
}

void OnEntered(const JexSharedVoidPtr*, int32_t r) {
  Add("entered " + std::to_string(r));
  ReleaseIfAsked();
}
void OnExited(const JexSharedVoidPtr*, int32_t r) {
  Add("exited " + std::to_string(r));
  ReleaseIfAsked();
}
void OnRoute(const JexSharedVoidPtr*) { Add("route"); }
void OnRouteFailed(const JexSharedVoidPtr*, int32_t r) { Add("route failed " + std::to_string(r)); }
void OnMediaEnabled(const JexSharedVoidPtr*) {
  Add("media enabled");
  ReleaseIfAsked();
}
void OnMediaFailed(const JexSharedVoidPtr*, int32_t r) { Add("media failed " + std::to_string(r)); }
void OnMediaDisabled(const JexSharedVoidPtr*, int32_t r) {
  Add("media disabled " + std::to_string(r));
}

// The latest created room (a strong copy), and what was reported.
JexSharedVoidPtr createdRoom{};
void OnCreated(const JexSharedVoidPtr*, const JexSharedVoidPtr* room, int32_t result,
               const char* token) {
  Add("created " + std::to_string(result) + " " + (room != nullptr ? "room" : "null") + " " +
      std::string(token).substr(0, 6));
  if (room != nullptr) {
    if (createdRoom.refCount != nullptr) JexSharedVoidPtrDestruct(&createdRoom);
    JexSharedVoidPtrConstructCopy(&createdRoom, room);
  }
}
void DropCreated() {
  if (createdRoom.refCount != nullptr) JexSharedVoidPtrDestruct(&createdRoom);
  JexSharedVoidPtrConstructDefault(&createdRoom);
}

void OnLogin(JexSharedVoidPtr*, ZelkaUserLoginResult, bool, const ZelkaTenantCapabilities*) {}
const ZelkaUserLoginCallbacks kLogin = {
    .onLoginComplete = &OnLogin,
};

std::atomic<bool> drained{false};
std::atomic<bool> gateOpen{true};

using Events = std::vector<std::string>;

class ZelkaRoomTest : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      std::lock_guard<std::mutex> l(seenMutex);
      seen.clear();
    }
    setenv("TMPDIR", temp_.Path().c_str(), 1);
    machineIdPath_ = temp_ / "machine-id";
    std::ofstream(machineIdPath_) << "00112233445566778899aabbccddeeff\n";
    ZelkaIdentitySetMachineIdPath_(machineIdPath_.c_str());
    ZelkaEndpointSetWatchInterfaces_(false);
    ASSERT_NE(ZelkaEndpointConstruct(&endpoint_, nullptr, 0, 8, nullptr, Heap()), nullptr);
    ZelkaUserSetServiceFactory_(&Factory, this);
    ASSERT_NE(ZelkaUserConstruct(&user_, &endpoint_, Heap()), nullptr);
    ZelkaUser* u = ZelkaUserGet(&user_, "test");
    ASSERT_NE(u, nullptr);
    service_.membership = membership_.Handle();
    ASSERT_TRUE(ZelkaUserLogin(u, "alice", "pw", "chat.test", 0, "WSS", &kLogin));
    service_.LoginResult(0, "alice");
    JexSharedVoidPtrConstructDefault(&room_);
  }
  void TearDown() override {
    // Kept descriptions hold transport addresses: freed while the
    // library's transports are still there.
    membership_.ForgetConnections();
    DropCreated();
    if (room_.refCount != nullptr) JexSharedVoidPtrDestruct(&room_);
    JexSharedVoidPtrDestruct(&user_);
    Drain();
    ZelkaUserSetServiceFactory_(nullptr, nullptr);
    ZelkaEndpointDisable(ZelkaEndpointGet(&endpoint_, "test"));
    JexSharedVoidPtrDestruct(&endpoint_);
    ZelkaExecutorJoinCleanUps(true);
    ZelkaEndpointSetWatchInterfaces_(true);
    ZelkaIdentitySetMachineIdPath_(nullptr);
    ZelkaTestAwaitLibraryStop();
  }
  static JexUserService* Factory(const ZelkaUserServiceRequest*, void* context) {
    auto* self = static_cast<ZelkaRoomTest*>(context);
    JexRefCountAddRef(self->service_.Service()->refCount);
    return self->service_.Service();
  }
  // Waits until the endpoint's worker ran every job queued before.
  void Drain() {
    drained = false;
    ASSERT_TRUE(ZelkaEndpointExecuteAsync(ZelkaEndpointGet(&endpoint_, "test"),
                                          [](JexProperties*) { drained = true; }, nullptr));
    for (int i = 0; i < 1000 && !drained; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(drained.load());
  }
  // Holds the endpoint's worker until OpenGate, so that a destruction handed
  // to it runs after the event that handed it over has returned.
  void CloseGate() {
    gateOpen = false;
    ASSERT_TRUE(ZelkaEndpointExecuteAsync(ZelkaEndpointGet(&endpoint_, "test"),
                                          [](JexProperties*) {
                                            while (!gateOpen) {
                                              std::this_thread::sleep_for(
                                                  std::chrono::milliseconds(1));
                                            }
                                          },
                                          nullptr));
  }
  void OpenGate() { gateOpen = true; }
  void Build() {
    ASSERT_NE(ZelkaRoomImplConstructWithIdAfterSharedPtr(&room_, &user_, "room1", "token1", Heap()),
              nullptr);
  }
  int32_t State() { return ZelkaRoomGetState_(&room_); }
  void Enter() {
    ASSERT_TRUE(ZelkaRoomEnter(&room_, nullptr, &OnEntered, &OnExited));
    membership_.Joined();
    ASSERT_EQ(State(), ZELKA_ROOMSTATE_Entered);
  }
  // The framework room's events, raised directly.
  const JexRoomUserEvents* Events_() { return ZelkaRoomFrameworkEvents_(); }
  const JexSharedPtr* Framework() { return ZelkaRoomGetJexRoom_(&room_); }
  void Force(int32_t state) { ASSERT_TRUE(ZelkaRoomSetState_(&room_, state)); }

  JexTestTempFolder temp_{"zelkaroom"};
  std::string machineIdPath_;
  JexSharedVoidPtr endpoint_;
  JexSharedVoidPtr user_;
  JexSharedVoidPtr room_;
  JexTestScriptedService service_;
  ScriptedMembership membership_;
};

// ---- Construction

TEST_F(ZelkaRoomTest, ConstructionEndsInCreatingAndReleaseTerminatesTheFrameworkRoom) {
  Build();
  EXPECT_EQ(State(), ZELKA_ROOMSTATE_Creating);
  EXPECT_STREQ(ZelkaRoomGetCreateToken_(&room_)->text, "token1");
  EXPECT_EQ(ZelkaRoomGetUser(&room_)->object, user_.object);
  EXPECT_EQ(ZelkaRoomGetUserSelf_(&room_)->object, user_.object);
  EXPECT_EQ(membership_.calls, (Events{"AttachListener", "SetInitialProperties"}));
  int sentinel = 0;
  ZelkaRoomSetUserData(&room_, &sentinel);
  EXPECT_EQ(ZelkaRoomGetUserData(&room_), &sentinel);
  EXPECT_FALSE(ZelkaRoomIsInConference_(&room_));
  JexSharedVoidPtrDestruct(&room_);
  JexSharedVoidPtrConstructDefault(&room_);
  // Terminated (and again by the framework room's own destruction).
  EXPECT_GE(membership_.terminated, 1);
  EXPECT_EQ(membership_.References(), 1);
}

// A room's or an endpoint's handle given where a user belongs is refused
// with its reason, never read as a user; the user's own handle still works.
TEST_F(ZelkaRoomTest, AHandleOfAnotherObjectIsNoUser) {
  Build();
  const JexSharedVoidPtr* others[] = {&room_, &endpoint_};
  for (const JexSharedVoidPtr* other : others) {
    JexTestLogCapture log("error");
    EXPECT_EQ(ZelkaUserGetEndpointNative(other), nullptr);
    EXPECT_STREQ(ZelkaUserGetIdNative(other), "");
    EXPECT_EQ(ZelkaUserConstructCopyNative(other), nullptr);
    EXPECT_FALSE(ZelkaUserLoginWithAccessTokenNative(const_cast<JexSharedVoidPtr*>(other), "token",
                                                     "host.test", 443, "wss", nullptr, nullptr,
                                                     nullptr, nullptr, nullptr));
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "the handle is not a user"), 4) << log.Dump();
  }
  {
    JexTestLogCapture log("error");
    EXPECT_EQ(ZelkaEndpointGet(&user_, "test"), nullptr);
    EXPECT_EQ(ZelkaEndpointGet(&room_, "test"), nullptr);
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "the handle is not an endpoint"), 2) << log.Dump();
    EXPECT_EQ(ZelkaLocalMicrophoneGet(&user_, "test"), nullptr);
    EXPECT_EQ(ZelkaLocalCameraGet(&room_, "test"), nullptr);
    EXPECT_EQ(ZelkaVirtualAudioSourceGet(&endpoint_, "test"), nullptr);
    EXPECT_EQ(ZelkaVirtualVideoSourceGet(&user_, "test"), nullptr);
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "the handle is not a "), 4) << log.Dump();
  }
  const JexSharedVoidPtr* endpoint = ZelkaUserGetEndpointNative(&user_);
  ASSERT_NE(endpoint, nullptr);
  EXPECT_EQ(endpoint->object, endpoint_.object);
  EXPECT_NE(ZelkaEndpointGet(endpoint, "test"), nullptr);
}

TEST_F(ZelkaRoomTest, ConstructionBeforeLoginFailsWithNothingLeft) {
  JexSharedVoidPtr other;
  JexSharedVoidPtr endpointLess;
  JexSharedVoidPtrConstructDefault(&endpointLess);
  EXPECT_EQ(ZelkaRoomImplConstructWithIdAfterSharedPtr(&other, &endpointLess, "r", "", Heap()),
            nullptr);
  EXPECT_EQ(other.refCount, nullptr);
  EXPECT_EQ(ZelkaRoomImplConstructWithIdAfterSharedPtr(&other, &user_, nullptr, "", Heap()),
            nullptr);
}

TEST_F(ZelkaRoomTest, EveryVariantBuildsItsFrameworkRoom) {
  const char* members[] = {"bob", "carol"};
  JexSharedVoidPtr h;
  ASSERT_NE(ZelkaRoomImplConstructConversationAfterSharedPtr(&h, &user_, members, 2, "t", Heap()),
            nullptr);
  ZelkaRoomImpl* impl = ZelkaRoomGetImpl_(&h);
  ASSERT_EQ(impl->invitees.end - impl->invitees.begin, 2);
  EXPECT_STREQ(impl->invitees.begin[1].text, "carol");
  EXPECT_EQ(impl->type, ZELKA_ROOMTYPE_Conversation);
  JexSharedVoidPtrDestruct(&h);
  ASSERT_NE(ZelkaRoomImplConstructTopicAfterSharedPtr(&h, &user_, "name", "subject", "t", Heap()),
            nullptr);
  EXPECT_EQ(ZelkaRoomGetImpl_(&h)->type, ZELKA_ROOMTYPE_Topic);
  JexSharedVoidPtrDestruct(&h);
  ASSERT_NE(ZelkaRoomImplConstructTestCallAfterSharedPtr(&h, &user_, nullptr, Heap()), nullptr);
  EXPECT_EQ(ZelkaRoomGetImpl_(&h)->type, ZELKA_ROOM_TYPE_TestCall);
  EXPECT_STREQ(ZelkaRoomGetCreateToken_(&h)->text, "");
  JexSharedVoidPtrDestruct(&h);
  EXPECT_GE(membership_.terminated, 3);
}

// ---- Tables

TEST_F(ZelkaRoomTest, FrameworkCodesMapToTheRoomsNumbering) {
  struct Row {
    int32_t code, enter, exit, fail, disable;
  };
  const Row rows[] = {{0, 1, 0, 0, 0},    {1, 2, 4, 5, 1},    {2, 3, 5, 6, 2},
                      {3, 4, 6, 7, 3},    {4, 5, 7, 8, 4},    {5, 10, 8, 9, 5},
                      {6, 7, 9, 10, 6},   {7, 8, 9, 11, 7},   {8, 9, 9, 12, 8},
                      {9, 10, 9, 13, 8},  {10, 10, 9, 17, 8}, {13, 10, 9, 1, 8},
                      {16, 10, 9, 4, 8},  {17, 10, 9, 16, 8}, {18, 10, 9, 18, 8},
                      {19, 10, 9, 19, 8}, {-1, 10, 9, 17, 8}, {99, 10, 9, 17, 8}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.code);
    EXPECT_EQ(ZelkaRoomEnterResultFromFramework(r.code), r.enter);
    EXPECT_EQ(ZelkaRoomExitReasonFromFramework(r.code), r.exit);
    EXPECT_EQ(ZelkaRoomMediaFailReasonFromFramework(r.code), r.fail);
    EXPECT_EQ(ZelkaRoomMediaDisableReasonFromFramework(r.code), r.disable);
  }
  EXPECT_STREQ(ZelkaRoomStateToString(12), "ZELKA_ROOMSTATE_UnKnown");
  EXPECT_STREQ(ZelkaRoomExitReasonToString(6), "ZELKA_ROOMEXITREASON_Booted");
  EXPECT_STREQ(ZelkaRoomEnterResultToString(6), "ZELKA_ROOMENTERRESULT_MiscRemoteError");
  EXPECT_STREQ(ZelkaRoomMediaFailReasonToString(14), "ZELKA_ROOMMEDIAFAILREASON_MiscRemoteError");
  EXPECT_STREQ(ZelkaRoomMediaDisableReasonToString(9), "ZELKA_ROOMMEDIADISABLEREASON_Disabled");
  EXPECT_STREQ(ZelkaRoomMediaFailAnalyticsAction(6), "JoinConferenceFailedWrongPin");
  EXPECT_STREQ(ZelkaRoomMediaFailAnalyticsAction(17), "JoinConferenceFailedUnknownError");
  EXPECT_STREQ(ZelkaRoomMediaDisableAnalyticsAction(3), "ConferenceEndBooted");
  EXPECT_STREQ(ZelkaRoomMediaDisableAnalyticsAction(6), "ConferenceEndUnknownError");
}

// ---- Entering and leaving

TEST_F(ZelkaRoomTest, EnterEnteredAndASecondEnterIsRefused) {
  Build();
  ASSERT_TRUE(ZelkaRoomEnter(&room_, "secret", &OnEntered, &OnExited));
  EXPECT_EQ(State(), ZELKA_ROOMSTATE_Entering);
  EXPECT_FALSE(ZelkaRoomEnter(&room_, nullptr, nullptr, nullptr));
  membership_.Joined();
  EXPECT_EQ(State(), ZELKA_ROOMSTATE_Entered);
  EXPECT_FALSE(ZelkaRoomEnter(&room_, nullptr, nullptr, nullptr));
  EXPECT_EQ(membership_.Count("Join"), 1);
  EXPECT_EQ(Seen(), (Events{"entered 0"}));  // the refused enter stored nothing
  EXPECT_TRUE(ZelkaRoomIsInConference_(&room_));
}

TEST_F(ZelkaRoomTest, AFrameworkRefusingTheEnterRestoresTheStateAndReturnsFalse) {
  Build();
  membership_.joinResult = false;
  EXPECT_FALSE(ZelkaRoomEnter(&room_, nullptr, &OnEntered, &OnExited));
  EXPECT_EQ(State(), ZELKA_ROOMSTATE_Creating);
  membership_.joinResult = true;
  EXPECT_TRUE(ZelkaRoomEnter(&room_, nullptr, &OnEntered, &OnExited));
}

TEST_F(ZelkaRoomTest, AFailedEnterStaysEnteringWithTheMappedResult) {
  const int32_t codes[][2] = {{0, 1}, {2, 3}, {5, 10}, {6, 7}, {42, 10}};
  for (const auto& c : codes) {
    SCOPED_TRACE(c[0]);
    {
      std::lock_guard<std::mutex> l(seenMutex);
      seen.clear();
    }
    Build();
    ASSERT_TRUE(ZelkaRoomEnter(&room_, nullptr, &OnEntered, &OnExited));
    Events_()->EnterFailed(Framework(), c[0], nullptr);
    EXPECT_EQ(State(), ZELKA_ROOMSTATE_Entering);
    EXPECT_EQ(Seen(), (Events{"entered " + std::to_string(c[1])}));
    JexSharedVoidPtrDestruct(&room_);
  }
  JexSharedVoidPtrConstructDefault(&room_);
}

TEST_F(ZelkaRoomTest, LeaveExitsWithTheMappedReason) {
  Build();
  Enter();
  ASSERT_TRUE(ZelkaRoomLeave(&room_));
  EXPECT_EQ(State(), ZELKA_ROOMSTATE_Exiting);
  EXPECT_FALSE(ZelkaRoomLeave(&room_));
  Events_()->RoomExited(Framework(), 3, nullptr);
  EXPECT_EQ(State(), ZELKA_ROOMSTATE_Exited);
  EXPECT_FALSE(ZelkaRoomLeave(&room_));
  EXPECT_EQ(Seen(), (Events{"entered 0", "exited 6"}));
}

TEST_F(ZelkaRoomTest, AFrameworkRefusingTheLeaveRestoresTheStateAndReturnsFalse) {
  Build();
  Enter();
  membership_.leaveResult = false;
  EXPECT_FALSE(ZelkaRoomLeave(&room_));
  EXPECT_EQ(State(), ZELKA_ROOMSTATE_Entered);
}

TEST_F(ZelkaRoomTest, WithTheEndpointGoneNoTransitionHappens) {
  Build();
  ZelkaRoomImpl* impl = ZelkaRoomGetImpl_(&room_);
  JexWeakVoidPtr saved = impl->endpoint;
  JexWeakVoidPtrConstructDefault(&impl->endpoint);
  EXPECT_FALSE(ZelkaRoomSetState_(&room_, ZELKA_ROOMSTATE_Entered));
  EXPECT_FALSE(ZelkaRoomEnter(&room_, nullptr, &OnEntered, &OnExited));
  EXPECT_EQ(State(), ZELKA_ROOMSTATE_Creating);
  EXPECT_EQ(membership_.Count("Join"), 0);
  impl->endpoint = saved;
}

// ---- Media route and media

TEST_F(ZelkaRoomTest, AcquireMediaRouteIsAcquiringBeforeTheFrameworkCanAnswer) {
  Build();
  Enter();
  ASSERT_TRUE(ZelkaRoomAcquireMediaRoute(&room_, &OnRoute, &OnRouteFailed));
  EXPECT_EQ(State(), ZELKA_ROOMSTATE_MediaRouteAcquiring);
  EXPECT_FALSE(ZelkaRoomAcquireMediaRoute(&room_, &OnRoute, &OnRouteFailed));
  EXPECT_FALSE(ZelkaRoomEnableMedia(&room_, &OnMediaEnabled, &OnMediaFailed, &OnMediaDisabled));
  // The answer finds the room acquiring and is taken: the route is there.
  membership_.ReflectorAcquired();
  EXPECT_EQ(State(), ZELKA_ROOMSTATE_MediaRouteAcquired);
  EXPECT_EQ(Seen(), (Events{"entered 0", "route"}));
}

TEST_F(ZelkaRoomTest, AFrameworkRefusingTheRouteRestoresTheState) {
  Build();
  Enter();
  membership_.reflectorResult = false;
  EXPECT_FALSE(ZelkaRoomAcquireMediaRoute(&room_, &OnRoute, &OnRouteFailed));
  EXPECT_EQ(State(), ZELKA_ROOMSTATE_Entered);
  // A late answer finds no acquisition and changes nothing.
  Events_()->MediaReflectorAcquired(Framework(), 1, nullptr);
  EXPECT_EQ(State(), ZELKA_ROOMSTATE_Entered);
  EXPECT_EQ(Seen(), (Events{"entered 0"}));
}

TEST_F(ZelkaRoomTest, MediaFailedReportsThroughTheRouteCallbackOnlyWhileAcquiring) {
  struct Row {
    int32_t state;
    int32_t after;
    const char* event;
  };
  const Row rows[] = {{ZELKA_ROOMSTATE_MediaRouteAcquiring, 9, "route failed 7"},
                      {ZELKA_ROOMSTATE_MediaRouteAcquired, 9, "media failed 7"},
                      {ZELKA_ROOMSTATE_MediaEnabling, 9, "media failed 7"},
                      {ZELKA_ROOMSTATE_MediaEnabled, 7, "media failed 7"},
                      {ZELKA_ROOMSTATE_Entered, 3, "media failed 7"}};
  Build();
  ZelkaRoomImpl* impl = ZelkaRoomGetImpl_(&room_);
  impl->onMediaRouteAcquireFailed = &OnRouteFailed;
  impl->onMediaFailed = &OnMediaFailed;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.state);
    {
      std::lock_guard<std::mutex> l(seenMutex);
      seen.clear();
    }
    Force(r.state);
    Events_()->MediaEnableFailed(Framework(), 3, nullptr);  // framework 3: room full
    EXPECT_EQ(State(), r.after);
    EXPECT_EQ(Seen(), (Events{r.event}));
  }
}

TEST_F(ZelkaRoomTest, WatchdogEndsMediaOnlyWhileEnablingOrEnabled) {
  struct Row {
    int32_t state, status;
    const char* event;  // null: nothing
    int32_t after;
  };
  const Row rows[] = {{ZELKA_ROOMSTATE_MediaEnabling, 1, "media failed 3", 9},
                      {ZELKA_ROOMSTATE_MediaEnabling, 0, "media failed 2", 9},
                      {ZELKA_ROOMSTATE_MediaEnabled, 1, "media disabled 2", 9},
                      {ZELKA_ROOMSTATE_MediaEnabled, 5, "media disabled 7", 9},
                      {ZELKA_ROOMSTATE_MediaRouteAcquired, 1, nullptr, 5},
                      {ZELKA_ROOMSTATE_MediaDisabled, 0, nullptr, 9}};
  Build();
  Enter();
  ZelkaRoomImpl* impl = ZelkaRoomGetImpl_(&room_);
  impl->onMediaFailed = &OnMediaFailed;
  impl->onMediaDisabled = &OnMediaDisabled;
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.state) + "/" + std::to_string(r.status));
    {
      std::lock_guard<std::mutex> l(seenMutex);
      seen.clear();
    }
    // The framework takes a stop only while its media is on.
    JexRoomImplOf(Framework())->mediaState = JEX_ROOMMEDIASTATE_Enabled;
    Force(r.state);
    Events_()->WatchdogExpired(Framework(), r.status, nullptr);
    EXPECT_EQ(State(), r.after);
    EXPECT_EQ(Seen(), r.event != nullptr ? Events{r.event} : Events{});
  }
  // The framework refusing the stop: the old state comes back, nothing is
  // reported.
  {
    std::lock_guard<std::mutex> l(seenMutex);
    seen.clear();
  }
  JexRoomImplOf(Framework())->mediaState = JEX_ROOMMEDIASTATE_Disabled;
  Force(ZELKA_ROOMSTATE_MediaEnabled);
  Events_()->WatchdogExpired(Framework(), 1, nullptr);
  EXPECT_EQ(State(), ZELKA_ROOMSTATE_MediaEnabled);
  EXPECT_TRUE(Seen().empty());
}

TEST_F(ZelkaRoomTest, DisableMediaAndTheDisabledReport) {
  Build();
  Enter();
  ZelkaRoomImpl* impl = ZelkaRoomGetImpl_(&room_);
  impl->onMediaDisabled = &OnMediaDisabled;
  Force(ZELKA_ROOMSTATE_MediaEnabled);
  JexRoomImplOf(Framework())->mediaState = JEX_ROOMMEDIASTATE_Enabled;
  ASSERT_TRUE(ZelkaRoomDisableMedia(&room_));
  EXPECT_EQ(State(), ZELKA_ROOMSTATE_MediaDisabling);
  EXPECT_EQ(membership_.Count("StopMedia"), 1);
  EXPECT_FALSE(ZelkaRoomDisableMedia(&room_));
  Events_()->MediaDisabled(Framework(), 0, nullptr);
  EXPECT_EQ(State(), ZELKA_ROOMSTATE_MediaDisabled);
  EXPECT_FALSE(ZelkaRoomDisableMedia(&room_));
  // A disabled report outside MediaEnabled and MediaDisabling says nothing.
  Events_()->MediaDisabled(Framework(), 2, nullptr);
  EXPECT_EQ(Seen(), (Events{"entered 0", "media disabled 0"}));
  // The framework refusing the stop (its media is off): the state comes back.
  Force(ZELKA_ROOMSTATE_MediaEnabled);
  EXPECT_TRUE(ZelkaRoomDisableMedia(&room_));
  EXPECT_EQ(State(), ZELKA_ROOMSTATE_MediaEnabled);
}

// An application whose media-disabled callback drops its last handle of
// the room while the framework stops at once, inside DisableMedia: the
// room is destroyed only after DisableMedia is done with it.
JexSharedVoidPtr* g_releasedInCallback = nullptr;
TEST_F(ZelkaRoomTest, TheLastHandleDroppedInsideDisableMediaOutlivesTheCall) {
  Build();
  Enter();
  ZelkaRoomImpl* impl = ZelkaRoomGetImpl_(&room_);
  impl->onMediaDisabled = [](const JexSharedVoidPtr*, int32_t) {
    JexSharedVoidPtrDestruct(g_releasedInCallback);
    JexSharedVoidPtrConstructDefault(g_releasedInCallback);
  };
  Force(ZELKA_ROOMSTATE_MediaEnabled);
  JexRoomImplOf(Framework())->mediaState = JEX_ROOMMEDIASTATE_Enabled;
  JexSharedPtr framework;
  JexSharedVoidPtrConstructCopy(&framework, Framework());
  // The caller's handle is the only one, and the one the callback drops.
  JexSharedVoidPtr caller;
  JexSharedVoidPtrConstructDefault(&caller);
  JexSharedPtrSwap(&caller, &room_);
  g_releasedInCallback = &caller;
  membership_.onStopMedia = [&] {
    Events_()->MediaDisabled(&framework, 0, nullptr);
    Drain();  // a destruction posted by now has run
  };
  EXPECT_TRUE(ZelkaRoomDisableMedia(&caller));
  membership_.onStopMedia = nullptr;
  EXPECT_TRUE(JexSharedPtrIsNull(&caller));
  Drain();
  JexSharedVoidPtrDestruct(&framework);
  g_releasedInCallback = nullptr;
}

TEST_F(ZelkaRoomTest, MediaEnabledAfterLeaveRevivesTheRoom) {
  Build();
  Enter();
  ZelkaRoomImpl* impl = ZelkaRoomGetImpl_(&room_);
  impl->onMediaEnabled = &OnMediaEnabled;
  ASSERT_TRUE(ZelkaRoomLeave(&room_));
  EXPECT_EQ(State(), ZELKA_ROOMSTATE_Exiting);
  membership_.MediaStarted();
  EXPECT_EQ(State(), ZELKA_ROOMSTATE_MediaEnabled);
  EXPECT_EQ(Seen(), (Events{"entered 0", "media enabled"}));
}

TEST_F(ZelkaRoomTest, MediaEnabledGivesTheNewSessionTheRoomsLimits) {
  struct Row {
    int32_t lowBandwidth;
    int32_t audioSets;  // SetMaxAudioSources(2) reaching the membership
  };
  const Row rows[] = {{ZELKA_ROOMLOWBANDWIDTH_None, 1}, {ZELKA_ROOMLOWBANDWIDTH_VideoOff, 0}};
  Build();
  Enter();
  ZelkaRoomImpl* impl = ZelkaRoomGetImpl_(&room_);
  JexRoomImpl* framework = JexRoomImplOf(Framework());
  JexClientMediaSession* session = framework->mediaSession;
  ASSERT_NE(session, nullptr);
  ZelkaEndpointSetMaxSendBitRate(ZelkaEndpointGet(&endpoint_, "test"), 512000);
  const uint32_t receive = JexClientMediaSessionGetMaxReceiveBandwidth(session);
  impl->maxAudioSources.store(2);
  impl->maxVideoSources.store(4);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.lowBandwidth);
    const int before = membership_.Count("SetMaxAudioSources(2)");
    impl->lowBandwidthState.store(r.lowBandwidth);
    // The session's settings as a fresh one would have them.
    JexClientMediaSessionSetMaxSendBandwidth(session, 1000);
    JexClientMediaSessionSetDynamicSourceCount(session, 9);
    framework->maxRemoteSources = UINT32_MAX;
    impl->staticVideoStreams.store(3);
    Force(ZELKA_ROOMSTATE_MediaEnabling);
    Events_()->MediaEnabled(Framework(), nullptr);
    EXPECT_EQ(State(), ZELKA_ROOMSTATE_MediaEnabled);
    EXPECT_EQ(membership_.Count("SetMaxAudioSources(2)") - before, r.audioSets);
    EXPECT_EQ(framework->maxRemoteSources, 4u);
    EXPECT_EQ(JexClientMediaSessionGetDynamicSourceCount(session), 4u);
    EXPECT_EQ(impl->staticVideoStreams.load(), 0);
    // The endpoint's send limit; no receive limit anywhere: left alone.
    EXPECT_EQ(JexClientMediaSessionGetMaxSendBandwidth(session), 512000u);
    EXPECT_EQ(JexClientMediaSessionGetMaxReceiveBandwidth(session), receive);
    // Later counts are held to the limit too.
    JexRoomSetDynamicSourceCount(Framework(), 7);
    EXPECT_EQ(JexClientMediaSessionGetDynamicSourceCount(session), 4u);
    JexRoomSetDynamicSourceCount(Framework(), 3);
    EXPECT_EQ(JexClientMediaSessionGetDynamicSourceCount(session), 3u);
  }
}

TEST_F(ZelkaRoomTest, TheChatStateReachesTheMembershipWithUnknownStatesAsTheLast) {
  Build();
  Enter();
  const int32_t states[][2] = {{0, 0}, {4, 4}, {5, 5}, {-1, 5}, {9, 5}};
  for (const auto& s : states) {
    SCOPED_TRACE(s[0]);
    const std::string sent = "ChatState(" + std::to_string(s[1]) + ")";
    const int before = membership_.Count(sent);
    EXPECT_TRUE(ZelkaRoomSendMessageTypingIndication(&room_, s[0]));
    EXPECT_EQ(membership_.Count(sent) - before, 1);
  }
}

TEST_F(ZelkaRoomTest, EnableMediaIsRefusedOutsideMediaRouteAcquired) {
  Build();
  Enter();
  EXPECT_FALSE(ZelkaRoomEnableMedia(&room_, &OnMediaEnabled, &OnMediaFailed, &OnMediaDisabled));
  // In MediaRouteAcquired with a framework that cannot start (no route of
  // its own): back to MediaRouteAcquired, the session id made.
  Force(ZELKA_ROOMSTATE_MediaRouteAcquired);
  JexRoomImplOf(Framework())->mediaState = JEX_ROOMMEDIASTATE_Enabled;
  EXPECT_FALSE(ZelkaRoomEnableMedia(&room_, &OnMediaEnabled, &OnMediaFailed, &OnMediaDisabled));
  EXPECT_EQ(State(), ZELKA_ROOMSTATE_MediaRouteAcquired);
  JexString id;
  JexStringConstructDefault(&id, Heap());
  ASSERT_TRUE(ZelkaRoomGetMediaSessionId_(&room_, &id));
  EXPECT_EQ(id.length, 20u);
  for (JexSizeT i = 0; i < id.length; ++i) {
    char c = id.text[i];
    EXPECT_TRUE(isalnum((unsigned char)c) || c == '-' || c == '_') << c;
  }
  JexStringDestruct(&id);
}

// ---- Last release inside the room's own events

TEST_F(ZelkaRoomTest, TheLastHandleReleasedInsideOnExitedIsDestroyedOnTheWorker) {
  Build();
  Enter();
  ASSERT_TRUE(ZelkaRoomLeave(&room_));
  releaseInCallback = &room_;
  uint64_t deferred = ZelkaRoomGetDeferredDestructionCount_();
  CloseGate();
  membership_.Left();  // the framework's exit, raised inside the membership's report
  EXPECT_EQ(room_.refCount, nullptr);
  EXPECT_EQ(ZelkaRoomGetDeferredDestructionCount_(), deferred + 1);  // not inside the event
  EXPECT_EQ(membership_.terminated, 0);
  OpenGate();
  Drain();
  EXPECT_GE(membership_.terminated, 1);
  EXPECT_EQ(membership_.References(), 1);
  EXPECT_EQ(Seen(), (Events{"entered 0", "exited 0"}));
}

TEST_F(ZelkaRoomTest, TheLastHandleReleasedInsideOnEnteredIsDestroyedOnTheWorker) {
  Build();
  ASSERT_TRUE(ZelkaRoomEnter(&room_, nullptr, &OnEntered, &OnExited));
  releaseInCallback = &room_;
  uint64_t deferred = ZelkaRoomGetDeferredDestructionCount_();
  CloseGate();
  membership_.Joined();
  EXPECT_EQ(ZelkaRoomGetDeferredDestructionCount_(), deferred + 1);  // not inside the event
  EXPECT_EQ(membership_.terminated, 0);
  OpenGate();
  Drain();
  EXPECT_GE(membership_.terminated, 1);
  EXPECT_EQ(membership_.References(), 1);
  // A late event finds no room.
  EXPECT_EQ(Seen(), (Events{"entered 0"}));
}

// ---- Creation by the user

class ZelkaUserRoomsTest : public ZelkaRoomTest {
 protected:
  ZelkaUser* U() { return ZelkaUserGet(&user_, "test"); }
  // The service announces its multi-user chat (and an administration
  // component).
  void Announce() {
    const ZelkaUserServiceInfo added[] = {{"admin.test", ZELKA_USERSERVICE_Administration},
                                          {"conference.test", ZELKA_USERSERVICE_MultiUserChat}};
    ZelkaUserServicesChangedCallback(&user_, added, 2, nullptr, 0);
  }
  // The framework's created report for the room being created.
  void Created(int32_t code) { membership_.L()->RoomCreated(membership_.listener, code); }
};

TEST_F(ZelkaUserRoomsTest, CreateWithIdIsReportedByTheService) {
  Announce();
  ASSERT_TRUE(ZelkaUserCreateRoomWithId(&user_, "room1", "token-1", &OnCreated));
  EXPECT_EQ(ZelkaUserGetPendingCreationCount_(U()), 1u);
  EXPECT_TRUE(Seen().empty());
  Created(0);
  EXPECT_EQ(Seen(), (Events{"created 0 room token-"}));
  EXPECT_EQ(ZelkaUserGetPendingCreationCount_(U()), 0u);
  ASSERT_NE(createdRoom.object, nullptr);
  EXPECT_EQ(ZelkaRoomGetState_(&createdRoom), ZELKA_ROOMSTATE_Created);
  EXPECT_STREQ(ZelkaRoomGetCreateToken_(&createdRoom)->text, "token-1");
  // The room enters on the main road.
  ASSERT_TRUE(ZelkaRoomEnter(&createdRoom, nullptr, &OnEntered, &OnExited));
  membership_.Joined();
  EXPECT_EQ(ZelkaRoomGetState_(&createdRoom), ZELKA_ROOMSTATE_Entered);
  // Released by the application: terminated.
  DropCreated();
  EXPECT_GE(membership_.terminated, 1);
}

TEST_F(ZelkaUserRoomsTest, RequestsWaitForTheRoomServiceAndGetItsAddress) {
  ASSERT_TRUE(ZelkaUserCreateRoomWithId(&user_, "tenant_room1", "t1", &OnCreated));
  ASSERT_TRUE(ZelkaUserCreateRoomWithId(&user_, "notenant", "t2", &OnCreated));
  ASSERT_TRUE(ZelkaUserCreateRoomWithId(&user_, "", "t3", &OnCreated));
  EXPECT_EQ(ZelkaUserGetPendingCreationCount_(U()), 0u);
  EXPECT_TRUE(membership_.calls.empty());
  Announce();
  // The first became an address on the announced service and is reported at
  // once; the other two cannot be addressed.
  EXPECT_EQ(Seen(), (Events{"created 0 room t1", "created 4 null t2", "created 4 null t3"}));
  JexString admin;
  JexStringConstructDefault(&admin, Heap());
  ASSERT_TRUE(ZelkaUserGetAdminComponent_(&user_, &admin));
  EXPECT_STREQ(admin.text, "admin.test");
  JexStringDestruct(&admin);
  // A second announcement finds nothing waiting.
  Announce();
  EXPECT_EQ(Seen().size(), 3u);
}

TEST_F(ZelkaUserRoomsTest, ARoomAddressIsReportedBeforeTheCallReturns) {
  Announce();
  ASSERT_TRUE(ZelkaUserCreateRoomWithId(&user_, "room1@conference.test", nullptr, &OnCreated));
  std::vector<std::string> s = Seen();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].substr(0, 14), "created 0 room");
  // A token was made: 20 Base64 characters.
  EXPECT_EQ(strlen(ZelkaRoomGetCreateToken_(&createdRoom)->text), 20u);
  EXPECT_EQ(ZelkaUserGetPendingCreationCount_(U()), 0u);
  JexSharedVoidPtr found;
  ASSERT_TRUE(ZelkaUserFindRoom_(U(), "room1@conference.test", &found) ||
              ZelkaUserFindRoom_(U(), "", &found));
  EXPECT_EQ(found.object, createdRoom.object);
  JexSharedVoidPtrDestruct(&found);
}

TEST_F(ZelkaUserRoomsTest, ATokenGivenTwiceWhilePendingIsRefused) {
  Announce();
  ASSERT_TRUE(ZelkaUserCreateRoomWithId(&user_, "room1", "same", &OnCreated));
  EXPECT_FALSE(ZelkaUserCreateRoomWithId(&user_, "room2", "same", &OnCreated));
  EXPECT_EQ(ZelkaUserGetPendingCreationCount_(U()), 1u);
  Created(0);
  EXPECT_EQ(ZelkaUserGetPendingCreationCount_(U()), 0u);
}

TEST_F(ZelkaUserRoomsTest, AFailedCreationReportsTheMappedResultWithNoRoom) {
  // Through both layers: the framework room turns 7 into 8 and unknown codes
  // into 4; the user keeps 0 and 1, adds one to 2..7, and makes 8 MiscLocalError.
  const int32_t rows[][2] = {{1, 1}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 7}, {7, 4}, {9, 5}};
  Announce();
  for (const auto& row : rows) {
    SCOPED_TRACE(row[0]);
    {
      std::lock_guard<std::mutex> l(seenMutex);
      seen.clear();
    }
    ASSERT_TRUE(ZelkaUserCreateRoomWithId(&user_, "room1", "tok", &OnCreated));
    Created(row[0]);
    EXPECT_EQ(Seen(), (Events{"created " + std::to_string(row[1]) + " null tok"}));
    EXPECT_EQ(ZelkaUserGetPendingCreationCount_(U()), 0u);
  }
  EXPECT_EQ(ZelkaUserRoomCreateResultFromFramework(7), 8);
  EXPECT_EQ(ZelkaUserRoomCreateResultFromFramework(9), 4);
  EXPECT_EQ(ZelkaUserRoomCreateResultFromFramework(-1), 4);
}

TEST_F(ZelkaUserRoomsTest, CreationIsRefusedBeforeLogin) {
  JexSharedVoidPtr other;
  ASSERT_NE(ZelkaUserConstruct(&other, &endpoint_, Heap()), nullptr);
  EXPECT_FALSE(ZelkaUserCreateRoomWithId(&other, "room1", nullptr, &OnCreated));
  EXPECT_FALSE(ZelkaUserCreateRoomWithId(&user_, nullptr, nullptr, &OnCreated));
  JexSharedVoidPtrDestruct(&other);
  Drain();
}

TEST_F(ZelkaUserRoomsTest, FromIdAsksForThePropertiesAndRefusesASecondRequestForTheId) {
  ASSERT_TRUE(ZelkaUserCreateRoomFromId(&user_, "room7", "", &OnCreated));
  EXPECT_EQ(membership_.Count("GetProperties"), 1);
  EXPECT_FALSE(ZelkaUserCreateRoomFromId(&user_, "room7", "", &OnCreated));
  ASSERT_TRUE(membership_.AnswerRead(0));
  std::vector<std::string> s = Seen();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].substr(0, 14), "created 0 room");
  // A failed properties answer reports MiscLocalError with no room.
  ASSERT_TRUE(ZelkaUserCreateRoomFromId(&user_, "room8", "t8", &OnCreated));
  ASSERT_TRUE(membership_.AnswerRead(3));
  EXPECT_EQ(Seen().back(), "created 4 null t8");
  EXPECT_EQ(ZelkaUserGetPendingCreationCount_(U()), 0u);
}

TEST_F(ZelkaUserRoomsTest, AScheduledRoomTakesItsScheduleToTheServiceAndWaitsForTheReport) {
  ZelkaEventSchedule schedule;
  ASSERT_NE(ZelkaEventScheduleConstructDefault(&schedule, Heap()), nullptr);
  JexStringAssignCStr(&schedule.startTime, "20270104T090000Z");
  ASSERT_TRUE(ZelkaUserCreateScheduledRoom(&user_, &schedule, "sched", &OnCreated));
  ZelkaEventScheduleDestruct(&schedule);
  EXPECT_EQ(membership_.initialType, JEX_ROOMTYPE_SCHEDULED);
  EXPECT_EQ(membership_.initialStartTime, "20270104T090000Z");
  EXPECT_TRUE(Seen().empty());
  Created(0);
  // Without a schedule: a scheduled room all the same.
  ASSERT_TRUE(ZelkaUserCreateScheduledRoom(&user_, nullptr, "bare", &OnCreated));
  EXPECT_EQ(membership_.initialType, JEX_ROOMTYPE_SCHEDULED);
  EXPECT_EQ(membership_.initialStartTime, "");
  Created(0);
  EXPECT_EQ(Seen(), (Events{"created 0 room sched", "created 0 room bare"}));
  EXPECT_EQ(ZelkaRoomGetImpl_(&createdRoom)->type, ZELKA_ROOMTYPE_Scheduled);
}

TEST_F(ZelkaUserRoomsTest, TestCallAndTopicRoomsWaitForTheReport) {
  ASSERT_TRUE(ZelkaUserCreateTestCallRoom(&user_, "call", &OnCreated));
  Created(0);
  ASSERT_TRUE(ZelkaUserCreateTopicRoom(&user_, "name", "subject", "topic", &OnCreated));
  Created(0);
  EXPECT_EQ(Seen(), (Events{"created 0 room call", "created 0 room topic"}));
  EXPECT_EQ(ZelkaRoomGetImpl_(&createdRoom)->type, ZELKA_ROOMTYPE_Topic);
}

TEST_F(ZelkaRoomTest, TheMediaPortRangeIsTakenOnlyWhenSound) {
  Build();
  struct Row {
    int32_t low, high;  // -1: absent
    bool ok;
  } rows[] = {{5000, 6000, true}, {1, 65535, true},  {0, 6000, false},   {5000, 65536, false},
              {-1, 6000, false},  {7000, 6000, false}, {6000, 6000, true}, {-5, 10, false}};
  JexRoomImpl* framework = JexRoomImplOf(Framework());
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.low) + "-" + std::to_string(r.high));
    JexPropertiesDestruct(&framework->reflector.properties);
    JexPropertiesConstruct(&framework->reflector.properties, Heap());
    if (r.low != -1) {
      JexPropertiesSetInt(&framework->reflector.properties, "MEDIA_LOW_PORT", r.low, true);
    }
    JexPropertiesSetInt(&framework->reflector.properties, "MEDIA_HIGH_PORT", r.high, true);
    uint16_t low = 1234, high = 4321;
    EXPECT_EQ(ZelkaRoomGetMediaPortRange(&room_, &low, &high), r.ok);
    if (r.ok) {
      EXPECT_EQ(low, r.low);
      EXPECT_EQ(high, r.high);
    } else {
      EXPECT_EQ(low, 1234);  // the default range stays
      EXPECT_EQ(high, 4321);
    }
  }
}

// The reflector's media proxy and TURN servers reach the room; the user's
// own TURN server wins over the reflector's.
TEST_F(ZelkaRoomTest, TheReflectorsProxyAndTurnServersReachTheRoom) {
  Build();
  JexRoomImpl* framework = JexRoomImplOf(Framework());
  JexProperties* p = &framework->reflector.properties;
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(&room_);
  auto turnTexts = [&]() {
    std::vector<std::string> texts;
    JexVector<JexString> out;
    EXPECT_TRUE(ZelkaRoomGetTurnServers_(&room_, &out));
    for (const JexString* t = out.begin; t != out.end; ++t) texts.push_back(JexStringGetCStr(t));
    JexVectorStringDestruct(&out);
    return texts;
  };
  // Nothing before a reflector named them.
  EXPECT_EQ(ZelkaRoomGetProxyUdpTransport_(&room_), nullptr);
  EXPECT_TRUE(turnTexts().empty());
  const char* kTurnA = "turn:127.0.0.1:3478?transport=udp&usr=u&pwd=secretA";
  const char* kTurnB = "turn:127.0.0.1:3479?transport=tcp&usr=u&pwd=secretB";
  ASSERT_TRUE(JexPropertiesSetStringCStr(p, "PROXY_ADDR", "127.0.0.1", true));
  ASSERT_TRUE(JexPropertiesSetInt(p, "PROXY_PORT", 4443, true));
  ASSERT_TRUE(JexPropertiesSetBool(p, "PROXY_ONTLS", false, true));
  ASSERT_TRUE(JexPropertiesSetStringCStr(p, "turn.a", kTurnA, true));
  ASSERT_TRUE(JexPropertiesSetStringCStr(p, "turn.b", kTurnB, true));
  ZelkaRoomApplyReflectorMedia_(room);
  JexCsZelkaProxyUdpTransport* proxy = ZelkaRoomGetProxyUdpTransport_(&room_);
  ASSERT_NE(proxy, nullptr);
  EXPECT_FALSE(proxy->useTls);
  EXPECT_EQ(turnTexts(), (std::vector<std::string>{kTurnA, kTurnB}));
  // A reflector naming no proxy keeps the one there is; one without either
  // TLS flag names none.
  JexPropertiesDestruct(p);
  JexPropertiesConstruct(p, Heap());
  ASSERT_TRUE(JexPropertiesSetStringCStr(p, "PROXY_ADDR", "127.0.0.2", true));
  ASSERT_TRUE(JexPropertiesSetInt(p, "PROXY_PORT", 4443, true));
  ZelkaRoomApplyReflectorMedia_(room);
  EXPECT_EQ(ZelkaRoomGetProxyUdpTransport_(&room_), proxy);
  EXPECT_EQ(turnTexts().size(), 2u);  // no "turn": unchanged
  // A named proxy replaces it, over TLS 1.2 only.
  ASSERT_TRUE(JexPropertiesSetBool(p, "PROXY_ONTLS12", true, true));
  ZelkaRoomApplyReflectorMedia_(room);
  proxy = ZelkaRoomGetProxyUdpTransport_(&room_);
  ASSERT_NE(proxy, nullptr);
  EXPECT_TRUE(proxy->tls12Only);
  // A named proxy with a port outside 1-65535 leaves none.
  ASSERT_TRUE(JexPropertiesSetInt(p, "PROXY_PORT", 70000, true));
  ZelkaRoomApplyReflectorMedia_(room);
  EXPECT_EQ(ZelkaRoomGetProxyUdpTransport_(&room_), nullptr);
  // With a TURN server of the user's own the reflector's leave the list alone.
  ZelkaUser* u = ZelkaUserGet(&user_, "test");
  ASSERT_TRUE(ZelkaUserSettingsSetTurnAddress(&u->settings, "turn:127.0.0.1:5000?transport=udp"));
  ASSERT_TRUE(JexPropertiesSetStringCStr(p, "turn.c", "turn:127.0.0.1:5001?transport=udp", true));
  ZelkaRoomApplyReflectorMedia_(room);
  EXPECT_EQ(turnTexts(), (std::vector<std::string>{kTurnA, kTurnB}));
  // Without it the reflector's list replaces the old one.
  ASSERT_TRUE(ZelkaUserSettingsSetTurnAddress(&u->settings, ""));
  ZelkaRoomApplyReflectorMedia_(room);
  EXPECT_EQ(turnTexts(), (std::vector<std::string>{"turn:127.0.0.1:5001?transport=udp"}));
}

// The connector's rows drive a real room over the scripted membership.
std::vector<std::string> connectorSeen;
JexSharedVoidPtr connectorRoom{};
TEST_F(ZelkaUserRoomsTest, TheConnectorsRowsReachARealRoom) {
  ZelkaConnectorPeerOps ops{};
  ZelkaRoomFillConnectorOps(&ops);
  connectorSeen.clear();
  JexSharedVoidPtrConstructDefault(&connectorRoom);
  Announce();
  ASSERT_TRUE(ops.userCreateRoomWithId(
      &user_, "room1", [](const JexSharedVoidPtr*, const JexSharedVoidPtr* room, int32_t result) {
        connectorSeen.push_back("created " + std::to_string(result));
        if (room != nullptr) JexSharedVoidPtrConstructCopy(&connectorRoom, room);
      }));
  Created(0);
  ASSERT_NE(connectorRoom.object, nullptr);
  int marker = 0;
  ops.roomSetUserData(&connectorRoom, &marker);
  EXPECT_EQ(ops.roomGetUserData(&connectorRoom), &marker);
  ops.roomSetMediaFailedCallback(&connectorRoom, [](const JexSharedVoidPtr*, int32_t reason) {
    connectorSeen.push_back("media failed " + std::to_string(reason));
  });
  ASSERT_TRUE(ops.roomEnter(
      &connectorRoom, nullptr,
      [](const JexSharedVoidPtr*, int32_t r) { connectorSeen.push_back("entered " + std::to_string(r)); },
      [](const JexSharedVoidPtr*, int32_t r) { connectorSeen.push_back("exited " + std::to_string(r)); }));
  membership_.Joined();
  EXPECT_EQ(ops.roomGetState(&connectorRoom), ZELKA_ROOMSTATE_Entered);
  ASSERT_TRUE(ops.roomAcquireMediaRoute(
      &connectorRoom, [](const JexSharedVoidPtr*) { connectorSeen.push_back("route"); },
      [](const JexSharedVoidPtr*, int32_t r) {
        connectorSeen.push_back("route failed " + std::to_string(r));
      }));
  EXPECT_EQ(ops.roomGetState(&connectorRoom), ZELKA_ROOMSTATE_MediaRouteAcquiring);
  EXPECT_FALSE(ops.roomEnableMedia(&connectorRoom, nullptr, nullptr, nullptr));
  ASSERT_TRUE(ops.roomLeave(&connectorRoom));
  membership_.Left();
  EXPECT_EQ(ops.roomGetState(&connectorRoom), ZELKA_ROOMSTATE_Exited);
  ops.roomUnregisterListeners(&connectorRoom);
  ops.roomTerminate(&connectorRoom);
  EXPECT_GE(membership_.terminated, 1);
  JexSharedVoidPtrDestruct(&connectorRoom);
  EXPECT_EQ(connectorSeen, (Events{"created 0", "entered 0", "exited 0"}));
}

// ---- Participants

void OnJoined(const JexSharedVoidPtr*, const JexSharedVoidPtr* p) {
  Add(std::string("joined ") + ZelkaParticipantGetId(p));
}
void OnLeft(const JexSharedVoidPtr*, const JexSharedVoidPtr* p) {
  Add(std::string("left ") + ZelkaParticipantGetId(p));
}

TEST_F(ZelkaRoomTest, ParticipantsJoinAndLeaveThroughTheFamily) {
  Build();
  Enter();
  ASSERT_TRUE(ZelkaRoomRegisterParticipantEventListener(&room_, &OnJoined, &OnLeft, nullptr, nullptr));
  membership_.AddMembers({"alice", "bob"});
  membership_.AddMembers({"me"}, true);  // the local one: not reported
  membership_.RemoveMembers({"alice"});
  EXPECT_EQ(Seen(), (Events{"entered 0", "joined alice", "joined bob", "left alice"}));
  JexSharedVoidPtr local;
  ASSERT_TRUE(ZelkaRoomGetLocalParticipant_(&room_, &local));
  EXPECT_STREQ(ZelkaParticipantGetId(&local), "me");
  // A second added report of one participant changes nothing.
  ZelkaRoomOnParticipantAdded_(&room_, &ZelkaParticipantGetImpl_(&local)->participant);
  JexVector<JexSharedPtr> all;
  JexVectorSharedVoidPtrConstructDefault(&all, Heap());
  ASSERT_TRUE(ZelkaRoomGetParticipants_(&room_, &all));
  EXPECT_EQ(all.end - all.begin, 2);
  JexVectorSharedVoidPtrDestruct(&all);
  JexSharedVoidPtrDestruct(&local);
  EXPECT_EQ(Seen().size(), 4u);
}

TEST_F(ZelkaRoomTest, TheLocalParticipantIsReportedWhenAsked) {
  Build();
  ZelkaRoomReportLocalParticipantOnJoined(&room_, true);
  Enter();
  ASSERT_TRUE(ZelkaRoomRegisterParticipantEventListener(&room_, &OnJoined, &OnLeft, nullptr, nullptr));
  membership_.AddMembers({"me"}, true);
  membership_.RemoveMembers({"me"});
  EXPECT_EQ(Seen(), (Events{"entered 0", "joined me", "left me"}));
  JexSharedVoidPtr local;
  EXPECT_FALSE(ZelkaRoomGetLocalParticipant_(&room_, &local));
}

TEST_F(ZelkaRoomTest, RegistrationReplaysOnlyReportableParticipants) {
  Build();
  Enter();
  membership_.AddMembers({"alice", "recorder", "ghost", "bob"});
  JexVector<JexSharedPtr> all;
  JexVectorSharedVoidPtrConstructDefault(&all, Heap());
  ASSERT_TRUE(ZelkaRoomGetParticipants_(&room_, &all));
  for (JexSharedPtr* p = all.begin; p != all.end; ++p) {
    const JexSharedPtr* framework = &ZelkaParticipantGetImpl_(p)->participant;
    std::string id = ZelkaParticipantGetId(p);
    if (id == "recorder") JexRemoteParticipantSetMediaFlags(framework, true, false, true);
    if (id == "ghost") JexRemoteParticipantSetMediaFlags(framework, false, true, true);
  }
  JexVectorSharedVoidPtrDestruct(&all);
  ASSERT_TRUE(ZelkaRoomRegisterParticipantEventListener(&room_, &OnJoined, &OnLeft, nullptr, nullptr));
  std::vector<std::string> s = Seen();
  std::sort(s.begin() + 1, s.end());  // the map's order
  EXPECT_EQ(s, (Events{"entered 0", "joined alice", "joined bob"}));
  // The hidden and recording ones do not leave through left either.
  membership_.RemoveMembers({"recorder", "ghost", "alice"});
  EXPECT_EQ(Seen().back(), "left alice");
  EXPECT_EQ(Seen().size(), 4u);
}

// ---- Remote sources

// Show and hide requests the engine's room would send for a source.
std::vector<std::string> sourceRequests;
std::string SourceIdOf(const JexSharedPtr* source) {
  JexSource d;
  if (!JexRemoteSourceCopyDescription(source, &d)) return "?";
  std::string id = d.id.text != nullptr ? d.id.text : "";
  JexSourceDestruct(&d);
  return id;
}
JexRemoteSourceController fakeController = {
    .show =
        [](JexRemoteSourceController*, const JexSharedPtr* s, const JexShowParameters* p) {
          sourceRequests.push_back("show " + SourceIdOf(s) + " " + std::to_string(p->width) + "x" +
                                   std::to_string(p->height));
          return true;
        },
    .hide =
        [](JexRemoteSourceController*, const JexSharedPtr* s) {
          sourceRequests.push_back("hide " + SourceIdOf(s));
          return true;
        },
};

// A framework participant as the engine reports it, with one source per
// kind (ids s0, s1, ...); properties go on every source.
struct EngineParticipant {
  JexSharedPtr handle{};
  EngineParticipant(const char* id, std::vector<JexSourceType> kinds, bool local = false,
                    std::vector<std::pair<const char*, const char*>> properties = {}) {
    JexVector<JexSource> sources;
    JexVectorSourceConstructDefault(&sources, Heap());
    for (size_t i = 0; i < kinds.size(); ++i) {
      JexString text;
      JexStringConstructCStr(&text, ("s" + std::to_string(i)).c_str(), Heap());
      JexSource s;
      JexSourceConstruct(&s, kinds[i], &text, Heap());
      JexStringAssignCStr(&s.name, ("source " + std::to_string(i)).c_str());
      for (auto [n, value] : properties) {
        JexStringPair pair;
        JexStringPairConstructCStr(&pair, n, value, Heap());
        EXPECT_TRUE(JexSourceSetProperty(&s, &pair));
        JexStringPairDestruct(&pair);
      }
      EXPECT_TRUE(JexVectorSourcePushBack(&sources, &s));
      JexSourceDestruct(&s);
      JexStringDestruct(&text);
    }
    JexString idText, name;
    JexStringConstructCStr(&idText, id, Heap());
    JexStringConstructCStr(&name, (std::string("name of ") + id).c_str(), Heap());
    EXPECT_NE(JexRemoteParticipantConstruct(&handle, 0, &idText, &name, nullptr, nullptr, local,
                                            &sources, nullptr, &fakeController, Heap()),
              nullptr);
    JexStringDestruct(&name);
    JexStringDestruct(&idText);
    JexVectorSourceDestruct(&sources);
  }
  ~EngineParticipant() {
    JexVector<JexSharedPtr> removed;
    JexVectorSharedVoidPtrConstructDefault(&removed, Heap());
    JexRemoteParticipantReleaseSources(&handle, &removed);  // ends the source cycle
    JexVectorSharedVoidPtrDestruct(&removed);
    JexSharedPtrDestruct(&handle);
  }
  // A strong copy of source i.
  JexSharedPtr Source(size_t i) {
    JexVector<JexSharedPtr> all;
    JexVectorSharedVoidPtrConstructDefault(&all, Heap());
    JexRemoteParticipantGetSources(&handle, &all);
    JexSharedPtr out;
    JexSharedPtrConstructCopy(&out, all.begin + i);
    JexVectorSharedVoidPtrDestruct(&all);
    return out;
  }
  void SetProperty(size_t i, const char* n, const char* value) {
    JexSharedPtr s = Source(i);
    auto* r = static_cast<JexRemoteSource*>(JexSharedPtrGet(&s));
    JexStringPair pair;
    JexStringPairConstructCStr(&pair, n, value, Heap());
    JexCriticalSectionEnter(&r->lock);
    EXPECT_TRUE(JexSourceSetProperty(&r->source, &pair));
    JexCriticalSectionLeave(&r->lock);
    JexStringPairDestruct(&pair);
    JexSharedPtrDestruct(&s);
  }
};

const char* const kRemoteKindNames[] = {"camera", "microphone", "share"};
template <int Kind, bool Added>
void OnRemoteDevice(const JexSharedVoidPtr*, const JexSharedVoidPtr*, const JexSharedVoidPtr*,
                    const JexSharedVoidPtr*, const JexSharedVoidPtr* room,
                    const JexSharedVoidPtr* participant) {
  Add(std::string(kRemoteKindNames[Kind]) + (Added ? " added " : " removed ") +
      (participant != nullptr ? ZelkaParticipantGetId(participant) : "?") +
      (room != nullptr ? "" : " (no room)"));
}
template <int Kind>
void OnRemoteDeviceState(const JexSharedVoidPtr*, const JexSharedVoidPtr*, const JexSharedVoidPtr*,
                         const JexSharedVoidPtr*, const JexSharedVoidPtr*,
                         const JexSharedVoidPtr*, int32_t state) {
  Add(std::string(kRemoteKindNames[Kind]) + " state " + std::to_string(state));
}

class ZelkaRoomRemoteTest : public ZelkaRoomTest {
 protected:
  void SetUp() override {
    ZelkaRoomTest::SetUp();
    sourceRequests.clear();
    ZelkaEndpoint* e = ZelkaEndpointGet(&endpoint_, "test");
    const ZelkaEndpointRemoteCallbacks families[] = {
        {&OnRemoteDevice<0, true>, &OnRemoteDevice<0, false>, &OnRemoteDeviceState<0>},
        {&OnRemoteDevice<1, true>, &OnRemoteDevice<1, false>, &OnRemoteDeviceState<1>},
        {&OnRemoteDevice<2, true>, &OnRemoteDevice<2, false>, &OnRemoteDeviceState<2>}};
    for (int kind = 0; kind < 3; ++kind)
      ASSERT_TRUE(ZelkaEndpointRegisterRemoteDeviceListener_(e, kind, &families[kind]));
    Build();
    Enter();
    Clear();
  }
  void TearDown() override {
    ZelkaEndpoint* e = ZelkaEndpointGet(&endpoint_, "test");
    for (int kind = 0; kind < 3; ++kind) ZelkaEndpointUnregisterRemoteDeviceListener_(e, kind);
    ZelkaRoomTest::TearDown();
  }
  void Clear() {
    std::lock_guard<std::mutex> l(seenMutex);
    seen.clear();
  }
  // Devices listed on the endpoint: cameras, microphones, shares.
  std::string Listed() {
    ZelkaEndpoint* e = ZelkaEndpointGet(&endpoint_, "test");
    std::string out;
    for (int kind = 0; kind < 3; ++kind)
      out += std::to_string(ZelkaEndpointGetRemoteDeviceCount_(e, kind));
    return out;
  }
  void Raise(EngineParticipant* p, size_t i, int which) {
    JexSharedPtr s = p->Source(i);
    if (which == 0) Events_()->RemoteSourceAdded(Framework(), &p->handle, &s, nullptr);
    if (which == 1) Events_()->RemoteSourceRemoved(Framework(), &p->handle, &s, nullptr);
    if (which == 2) Events_()->RemoteSourceUpdated(Framework(), &p->handle, &s, nullptr);
    JexSharedPtrDestruct(&s);
  }
  // The participant's only camera (its object, held by the device).
  ZelkaRemoteCamera* Camera(EngineParticipant* p) {
    JexSharedVoidPtr participant;
    EXPECT_TRUE(ZelkaParticipantFromFramework_(&p->handle, &participant));
    JexVector<JexSharedPtr> cameras;
    JexVectorSharedVoidPtrConstructDefault(&cameras, Heap());
    EXPECT_TRUE(ZelkaParticipantGetRemoteCameras_(&participant, &cameras));
    ZelkaRemoteCamera* c = nullptr;
    if (cameras.end - cameras.begin == 1) {
      JexSharedVoidPtr object;
      if (ZelkaDeviceGetRemoteCamera(&object, cameras.begin) != nullptr) {
        c = static_cast<ZelkaRemoteCamera*>(JexSharedVoidPtrGet(&object));
        JexSharedVoidPtrDestruct(&object);
      }
    }
    JexVectorSharedVoidPtrDestruct(&cameras);
    JexSharedVoidPtrDestruct(&participant);
    return c;
  }
};

TEST_F(ZelkaRoomRemoteTest, EachMediaSourceBecomesADeviceOfItsKindOnTheEndpoint) {
  struct Case {
    JexSourceType kind;
    const char* listed;
    Events seen;
  };
  const Case cases[] = {
      {JEX_SOURCETYPE_InteractiveVideo, "100", {"camera added bob", "camera removed bob"}},
      {JEX_SOURCETYPE_InteractiveAudio, "010", {"microphone added bob", "microphone removed bob"}},
      {JEX_SOURCETYPE_NoninteractiveVideo, "001", {"share added bob", "share removed bob"}},
      {JEX_SOURCETYPE_InteractiveOther, "000", {}},
      {JEX_SOURCETYPE_NoninteractiveAudio, "000", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    Clear();
    EngineParticipant bob("bob", {c.kind});
    ZelkaRoomOnParticipantAdded_(&room_, &bob.handle);
    Raise(&bob, 0, 0);
    EXPECT_EQ(Listed(), c.listed);
    Raise(&bob, 0, 1);
    EXPECT_EQ(Listed(), "000");
    EXPECT_EQ(Seen(), c.seen);
    ZelkaRoomOnParticipantRemoved_(&room_, &bob.handle);
  }
}

TEST_F(ZelkaRoomRemoteTest, SourcesOfTheLocalParticipantOfBotsAndOfStrangersMakeNoDevice) {
  EngineParticipant me("me", {JEX_SOURCETYPE_InteractiveVideo}, true);
  EngineParticipant bot("bot", {JEX_SOURCETYPE_InteractiveVideo});
  JexRemoteParticipantSetApplicationType(&bot.handle, 4);
  EngineParticipant stranger("stranger", {JEX_SOURCETYPE_InteractiveVideo});
  EngineParticipant bob("bob", {JEX_SOURCETYPE_InteractiveVideo});
  for (EngineParticipant* p : {&me, &bot, &bob}) ZelkaRoomOnParticipantAdded_(&room_, &p->handle);
  Clear();
  for (EngineParticipant* p : {&me, &bot, &stranger}) Raise(p, 0, 0);
  EXPECT_EQ(Listed(), "000");
  // A source reported twice has one device.
  Raise(&bob, 0, 0);
  Raise(&bob, 0, 0);
  EXPECT_EQ(Listed(), "100");
  EXPECT_EQ(Seen(), (Events{"camera added bob"}));
  // Removing a source of a stranger, or one never added, changes nothing.
  Raise(&stranger, 0, 1);
  Raise(&me, 0, 1);
  EXPECT_EQ(Listed(), "100");
  for (EngineParticipant* p : {&me, &bot, &bob}) ZelkaRoomOnParticipantRemoved_(&room_, &p->handle);
  EXPECT_EQ(Listed(), "000");
}

TEST_F(ZelkaRoomRemoteTest, DevicesGoWithTheirParticipantTheRoomsMediaAndTheRoom) {
  EngineParticipant bob("bob", {JEX_SOURCETYPE_InteractiveVideo, JEX_SOURCETYPE_InteractiveAudio});
  ZelkaRoomOnParticipantAdded_(&room_, &bob.handle);
  Raise(&bob, 0, 0);
  Raise(&bob, 1, 0);
  EXPECT_EQ(Listed(), "110");
  ZelkaRoomOnParticipantRemoved_(&room_, &bob.handle);
  EXPECT_EQ(Listed(), "000");
  EngineParticipant carol("carol", {JEX_SOURCETYPE_NoninteractiveVideo});
  ZelkaRoomOnParticipantAdded_(&room_, &carol.handle);
  Raise(&carol, 0, 0);
  ZelkaRoomImpl* impl = ZelkaRoomGetImpl_(&room_);
  ZelkaRoomAnnounceRemoteSinks_(impl, true);
  ZelkaRoomAnnounceRemoteSinks_(impl, false);  // media ended
  EXPECT_EQ(Listed(), "000");
  // Sources added again after media came back, then the room destroyed.
  Raise(&carol, 0, 0);
  EngineParticipant dave("dave", {JEX_SOURCETYPE_InteractiveVideo});
  ZelkaRoomOnParticipantAdded_(&room_, &dave.handle);
  Raise(&dave, 0, 0);
  EXPECT_EQ(Listed(), "101");
  JexSharedVoidPtrDestruct(&room_);
  JexSharedVoidPtrConstructDefault(&room_);
  EXPECT_EQ(Listed(), "000");
  Events s = Seen();
  EXPECT_EQ(std::count(s.begin(), s.end(), "camera removed bob"), 1);
  EXPECT_EQ(std::count(s.begin(), s.end(), "microphone removed bob"), 1);
  EXPECT_EQ(std::count(s.begin(), s.end(), "share removed carol"), 1);
  EXPECT_EQ(std::count(s.begin(), s.end(), "share removed carol (no room)"), 1);
  EXPECT_EQ(std::count(s.begin(), s.end(), "camera removed dave (no room)"), 1);
}

std::atomic<int> framesHeard{0};
void OnCameraFrame(const JexSharedVoidPtr*, const JexSharedVoidPtr*, const JexSharedVoidPtr*,
                   void*) {
  ++framesHeard;
}

TEST_F(ZelkaRoomRemoteTest, FramesReachTheDeviceOfTheirSourceUntilItGoes) {
  EngineParticipant bob("bob", {JEX_SOURCETYPE_InteractiveVideo});
  ZelkaRoomOnParticipantAdded_(&room_, &bob.handle);
  Raise(&bob, 0, 0);
  ZelkaRemoteCamera* camera = Camera(&bob);
  ASSERT_NE(camera, nullptr);
  framesHeard = 0;
  ASSERT_TRUE(ZelkaRemoteCameraRegisterFrameEventListener(camera, &OnCameraFrame, nullptr));
  JexVideoFrame frame;
  ASSERT_NE(JexVideoFrameConstructFromKnownFormat(&frame, JexVideoFourcc("I420"), 32, 16, nullptr,
                                                  0, nullptr, Heap(), Heap()),
            nullptr);
  JexSharedPtr source = bob.Source(0);
  Events_()->MediaReceived(Framework(), &source, &frame, nullptr);
  Events_()->MediaReceived(Framework(), &source, &frame, nullptr);
  EXPECT_EQ(framesHeard.load(), 2);
  Raise(&bob, 0, 1);
  Events_()->MediaReceived(Framework(), &source, &frame, nullptr);
  EXPECT_EQ(framesHeard.load(), 2);
  JexSharedPtrDestruct(&source);
  JexVideoFrameDestruct(&frame);
  ZelkaRoomOnParticipantRemoved_(&room_, &bob.handle);
}

TEST_F(ZelkaRoomRemoteTest, PauseAndCameraControlChangesAreReportedAsStates) {
  EngineParticipant bob("bob", {JEX_SOURCETYPE_InteractiveAudio, JEX_SOURCETYPE_InteractiveVideo},
                        false, {{"paused", "true"}});
  ZelkaRoomOnParticipantAdded_(&room_, &bob.handle);
  Clear();
  Raise(&bob, 0, 0);
  Raise(&bob, 1, 0);
  bob.SetProperty(0, "paused", "false");
  Raise(&bob, 0, 2);
  // Preset support makes the camera controllable; an update that changes
  // nothing reports nothing.
  {
    JexSharedPtr s = bob.Source(1);
    auto* r = static_cast<JexRemoteSource*>(JexSharedPtrGet(&s));
    JexCriticalSectionEnter(&r->lock);
    r->source.cameraControl.hasPresetSupport = true;
    JexCriticalSectionLeave(&r->lock);
    JexSharedPtrDestruct(&s);
  }
  Raise(&bob, 1, 2);
  Raise(&bob, 1, 2);
  EXPECT_EQ(Seen(), (Events{"microphone added bob", "microphone state 8", "camera added bob",
                            "microphone state 9", "camera state 12"}));
  ZelkaRoomOnParticipantRemoved_(&room_, &bob.handle);
}

TEST_F(ZelkaRoomRemoteTest, AGrantedStaticSinkShowsItsSourceAndAStopHidesIt) {
  EngineParticipant bob("bob", {JEX_SOURCETYPE_InteractiveVideo});
  ZelkaRoomOnParticipantAdded_(&room_, &bob.handle);
  Raise(&bob, 0, 0);
  JexShowParameters p{};
  p.flags = JEX_SHOWPARAMETERS_WindowSize;
  p.width = 640;
  p.height = 360;
  EXPECT_TRUE(ZelkaRoomShowStaticSource_(&room_, "s0", &p));
  EXPECT_FALSE(ZelkaRoomShowStaticSource_(&room_, "nobody's", &p));
  // The room's resource manager takes the sink request before media too;
  // the camera is shown statically (the manager's pass over the sinks may
  // show it again at the same size) and a stop withdraws it from the
  // engine. A room that is gone takes no request.
  ZelkaRemoteCamera* camera = Camera(&bob);
  ASSERT_NE(camera, nullptr);
  EXPECT_TRUE(ZelkaRoomAddVideoSinkRequest_(&room_, "s0", 640, 360, 33333333, true));
  JexSharedVoidPtr none{};
  EXPECT_FALSE(ZelkaRoomAddVideoSinkRequest_(&none, "s0", 640, 360, 33333333, true));
  auto completion = [](const JexSharedVoidPtr*, void*) {};
  ASSERT_TRUE(ZelkaRemoteCameraRequestVideo(camera, 640, 360, 33333333, completion, nullptr));
  EXPECT_EQ(ZelkaRoomGetImpl_(&room_)->staticVideoStreams.load(), 1);
  EXPECT_TRUE(ZelkaRemoteCameraRequestVideo(camera, 0, 0, 0, completion, nullptr));
  EXPECT_EQ(ZelkaRoomGetImpl_(&room_)->staticVideoStreams.load(), 0);
  ASSERT_GE(sourceRequests.size(), 2u);
  EXPECT_EQ(sourceRequests.back(), "hide s0");
  for (size_t i = 0; i + 1 < sourceRequests.size(); ++i)
    EXPECT_EQ(sourceRequests[i], "show s0 640x360") << i;
  ZelkaRoomOnParticipantRemoved_(&room_, &bob.handle);
}

// A room with media whose engine divides no resources (its resource
// manager is off) shows a source a renderer asks for straight away, with
// the size the renderer draws it at, so that the conference's show carries
// it; a renderer's stop hides it.
TEST_F(ZelkaRoomRemoteTest, WithoutAResourceManagerASinkRequestShowsItsSourceAtItsSize) {
  EngineParticipant bob("bob", {JEX_SOURCETYPE_InteractiveVideo});
  ZelkaRoomOnParticipantAdded_(&room_, &bob.handle);
  Raise(&bob, 0, 0);
  ZelkaRoomImpl* impl = ZelkaRoomGetImpl_(&room_);
  const int32_t before = impl->state.load();
  impl->state.store(ZELKA_ROOMSTATE_MediaEnabled);
  ZelkaRemoteCamera* camera = Camera(&bob);
  ASSERT_NE(camera, nullptr);
  auto completion = [](const JexSharedVoidPtr*, void*) {};
  ASSERT_TRUE(ZelkaRemoteCameraRequestVideo(camera, 160, 90, 66666666, completion, nullptr));
  EXPECT_TRUE(ZelkaRemoteCameraRequestVideo(camera, 0, 0, 0, completion, nullptr));
  EXPECT_EQ(sourceRequests, (std::vector<std::string>{"show s0 160x90", "hide s0"}));
  impl->state.store(before);
  ZelkaRoomOnParticipantRemoved_(&room_, &bob.handle);
}

// A virtual local renderer that records its streams and frames.
std::vector<std::string>* RendererLog(void* c) { return static_cast<std::vector<std::string>*>(c); }
const ZelkaLocalRendererVirtualHooks kRecordingRenderer = {
    .onAddParticipant = [](const JexSharedVoidPtr*, const JexSharedVoidPtr*, void*) -> void* {
      return nullptr;
    },
    .onRemoveParticipant = [](const JexSharedVoidPtr*, const char*, void*) {},
    .onAddStream = [](const JexSharedVoidPtr*, const JexSharedVoidPtr* participant,
                      const JexSharedVoidPtr* device, const JexSharedVoidPtr*,
                      void* c) -> uint64_t {
      RendererLog(c)->push_back(std::string("add stream ") + ZelkaDeviceGetNameNative(device) +
                                (participant != nullptr ? " remote" : " local"));
      return 7;
    },
    .onRemoveStream =
        [](const JexSharedVoidPtr*, const JexSharedVoidPtr*, const JexSharedVoidPtr* device,
           void* c, uint64_t) {
          RendererLog(c)->push_back(std::string("remove stream ") +
                                    ZelkaDeviceGetNameNative(device));
        },
    .onFrame =
        [](const JexSharedVoidPtr*, const JexSharedVoidPtr*, const JexSharedVoidPtr*, void* c,
           uint64_t token, const JexSharedVoidPtr*) {
          RendererLog(c)->push_back("frame " + std::to_string(token));
        },
};

TEST_F(ZelkaRoomRemoteTest, RemoteCamerasReachTheRoomsRenderersWithTheirFrames) {
  std::vector<std::string> first, second;
  JexSharedVoidPtr one, two;
  ASSERT_NE(ZelkaLocalRendererConstructVirtual(&one, "view-1", "One", &kRecordingRenderer, &first,
                                               "", Heap()),
            nullptr);
  ASSERT_NE(ZelkaLocalRendererConstructVirtual(&two, "view-2", "Two", &kRecordingRenderer,
                                               &second, "", Heap()),
            nullptr);
  ZelkaRoomAddLocalRenderer(&room_, &one, false);
  EngineParticipant bob("bob", {JEX_SOURCETYPE_InteractiveVideo, JEX_SOURCETYPE_InteractiveAudio});
  ZelkaRoomOnParticipantAdded_(&room_, &bob.handle);
  Raise(&bob, 0, 0);
  Raise(&bob, 1, 0);
  JexVideoFrame frame;
  ASSERT_NE(JexVideoFrameConstructFromKnownFormat(&frame, JexVideoFourcc("I420"), 32, 16, nullptr,
                                                  0, nullptr, Heap(), Heap()),
            nullptr);
  JexSharedPtr source = bob.Source(0);
  Events_()->MediaReceived(Framework(), &source, &frame, nullptr);
  // A renderer added later takes the cameras already there.
  ZelkaRoomAddLocalRenderer(&room_, &two, false);
  Events_()->MediaReceived(Framework(), &source, &frame, nullptr);
  ZelkaRoomRemoveLocalRenderer(&room_, &one);
  Events_()->MediaReceived(Framework(), &source, &frame, nullptr);
  EXPECT_EQ(first, (std::vector<std::string>{"add stream source 0 remote", "frame 7", "frame 7",
                                             "remove stream source 0"}));
  EXPECT_EQ(second, (std::vector<std::string>{"add stream source 0 remote", "frame 7",
                                              "frame 7"}));
  // The source going takes its stream away.
  Raise(&bob, 0, 1);
  EXPECT_EQ(second.back(), "remove stream source 0");
  JexSharedPtrDestruct(&source);
  JexVideoFrameDestruct(&frame);
  ZelkaRoomOnParticipantRemoved_(&room_, &bob.handle);
  ZelkaRoomRemoveLocalRenderer(&room_, &two);
  JexSharedVoidPtrDestruct(&one);
  JexSharedVoidPtrDestruct(&two);
}

void OnUnprocessedChanged(const JexSharedVoidPtr*, bool active) {
  Add(std::string("unprocessed ") + (active ? "on" : "off"));
}

TEST_F(ZelkaRoomRemoteTest, OnlyAnUnprocessedLocalMicrophoneSwitchesTheUnprocessedAudioFlag) {
  ASSERT_TRUE(ZelkaRoomRegisterUnprocessedAudioEventListener(&room_, nullptr,
                                                             &OnUnprocessedChanged));
  struct Case {
    int32_t type;
    const char* signal;
    Events seen;
  };
  const Case cases[] = {
      {JEX_SOURCETYPE_InteractiveAudio, "unprocessed", {"unprocessed on", "unprocessed off"}},
      {JEX_SOURCETYPE_InteractiveAudio, "speech", {}},
      {JEX_SOURCETYPE_InteractiveVideo, "unprocessed", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signal);
    Clear();
    JexSharedPtr source;
    ASSERT_NE(JexLocalSourceConstruct(&source, c.type, nullptr, "Mic", nullptr, nullptr, nullptr,
                                      Heap()),
              nullptr);
    ASSERT_TRUE(JexLocalSourceSetSignal(&source, c.signal));
    // Shown twice, hidden twice: each change is told once.
    Events_()->ShowLocalSource(Framework(), &source, nullptr, nullptr);
    Events_()->ShowLocalSource(Framework(), &source, nullptr, nullptr);
    Events_()->HideLocalSource(Framework(), &source, nullptr);
    Events_()->HideLocalSource(Framework(), &source, nullptr);
    EXPECT_EQ(Seen(), c.seen);
    JexSharedPtrDestruct(&source);
  }
}

std::vector<std::string> hides;
bool RecordHide(const JexSharedPtr*, uint32_t generation) {
  hides.push_back(std::to_string(generation));
  return true;
}
std::vector<std::string> timedShows;
bool RecordTimedShow(const JexSharedPtr*, uint32_t generation, const JexShowParameters* p) {
  timedShows.push_back(std::to_string(generation) + ":" +
                       (p != nullptr ? std::to_string(p->height) : std::string("none")));
  return true;
}

TEST_F(ZelkaRoomRemoteTest, HidingAGenerationDropsWhatTheTimedThrottleKeptForIt) {
  hides.clear();
  timedShows.clear();
  ZelkaRoomSetShowSelectedFunction_(&RecordTimedShow);
  ZelkaRoomSetHideSelectedFunction_(&RecordHide);
  ASSERT_TRUE(ZelkaRoomSetShowThrottle(&room_, ZELKA_ROOMSHOWTHROTTLE_Timed));
  JexShowParameters p{};
  p.flags = JEX_SHOWPARAMETERS_WindowSize;
  p.width = 640;
  for (uint32_t generation : {4u, 5u}) {
    p.height = 360;
    EXPECT_TRUE(ZelkaRoomShowSelected_(&room_, generation, &p));  // the first goes at once
    p.height = 480;
    EXPECT_TRUE(ZelkaRoomShowSelected_(&room_, generation, &p));  // kept
  }
  EXPECT_TRUE(ZelkaRoomHideSelected_(&room_, 5));
  ZelkaRoomShowThrottleTimerCallback(ZelkaRoomGetImpl_(&room_));
  EXPECT_EQ(timedShows, (std::vector<std::string>{"4:360", "5:360", "4:480"}));
  EXPECT_EQ(hides, (std::vector<std::string>{"5"}));
  ZelkaRoomSetShowSelectedFunction_(nullptr);
  ZelkaRoomSetHideSelectedFunction_(nullptr);
  EXPECT_FALSE(ZelkaRoomHideSelected_(&room_, 4));  // no way to hide
}

void OnLoudest(const JexSharedVoidPtr*, const JexSharedVoidPtr* p, bool audioOnly, bool isStatic) {
  Add(std::string("loudest ") + ZelkaParticipantGetId(p) + (audioOnly ? " audio only" : "") +
      (isStatic ? " static" : " dynamic"));
}

TEST_F(ZelkaRoomRemoteTest, TheLoudestParticipantIsToldWithItsCameras) {
  ASSERT_TRUE(ZelkaRoomRegisterParticipantEventListener(&room_, nullptr, nullptr, nullptr,
                                                        &OnLoudest));
  std::vector<std::string> log;
  JexSharedVoidPtr renderer;
  ASSERT_NE(ZelkaLocalRendererConstructVirtual(&renderer, "view-1", "One", &kRecordingRenderer,
                                               &log, "", Heap()),
            nullptr);
  EngineParticipant bob("bob", {JEX_SOURCETYPE_InteractiveAudio});
  EngineParticipant carol("carol", {JEX_SOURCETYPE_InteractiveVideo});
  EngineParticipant dave("dave", {JEX_SOURCETYPE_InteractiveVideo});
  EngineParticipant bot("bot", {JEX_SOURCETYPE_InteractiveAudio});
  JexRemoteParticipantSetApplicationType(&bot.handle, 4);
  for (EngineParticipant* p : {&bob, &carol, &dave, &bot}) {
    ZelkaRoomOnParticipantAdded_(&room_, &p->handle);
    Raise(p, 0, 0);
  }
  // Dave's camera is placed dynamically in a renderer, carol's is taken
  // out of it again.
  ZelkaRoomAddLocalRenderer(&room_, &renderer, false);
  {
    JexSharedVoidPtr participant;
    ASSERT_TRUE(ZelkaParticipantFromFramework_(&carol.handle, &participant));
    JexVector<JexSharedPtr> cameras;
    JexVectorSharedVoidPtrConstructDefault(&cameras, Heap());
    ASSERT_TRUE(ZelkaParticipantGetRemoteCameras_(&participant, &cameras));
    ASSERT_EQ(cameras.end - cameras.begin, 1);
    EXPECT_TRUE(ZelkaDeviceRemoveFromLocalRenderer(
        static_cast<const ZelkaDevice*>(JexSharedVoidPtrGet(cameras.begin)), &renderer));
    JexVectorSharedVoidPtrDestruct(&cameras);
    JexSharedVoidPtrDestruct(&participant);
  }
  Clear();
  EngineParticipant stranger("stranger", {});
  for (EngineParticipant* p : {&bob, &carol, &dave, &bot, &stranger})
    Events_()->LoudestParticipantChanged(Framework(), &p->handle, nullptr);
  EXPECT_EQ(Seen(), (Events{"loudest bob audio only static", "loudest carol static",
                            "loudest dave dynamic"}));
  for (EngineParticipant* p : {&bob, &carol, &dave, &bot})
    ZelkaRoomOnParticipantRemoved_(&room_, &p->handle);
  ZelkaRoomRemoveLocalRenderer(&room_, &renderer);
  JexSharedVoidPtrDestruct(&renderer);
}

TEST_F(ZelkaRoomRemoteTest, FramesRaceTheirSourceComingAndGoing) {
  EngineParticipant bob("bob", {JEX_SOURCETYPE_InteractiveVideo});
  ZelkaRoomOnParticipantAdded_(&room_, &bob.handle);
  Raise(&bob, 0, 0);
  JexVideoFrame frame;
  ASSERT_NE(JexVideoFrameConstructFromKnownFormat(&frame, JexVideoFourcc("I420"), 32, 16, nullptr,
                                                  0, nullptr, Heap(), Heap()),
            nullptr);
  JexSharedPtr source = bob.Source(0);
  std::atomic<bool> done{false};
  std::thread media([&] {
    while (!done.load()) Events_()->MediaReceived(Framework(), &source, &frame, nullptr);
  });
  for (int i = 0; i < 50; ++i) {
    Raise(&bob, 0, 1);
    Raise(&bob, 0, 0);
  }
  ZelkaRoomOnParticipantRemoved_(&room_, &bob.handle);
  done = true;
  media.join();
  EXPECT_EQ(Listed(), "000");
  JexSharedPtrDestruct(&source);
  JexVideoFrameDestruct(&frame);
}

TEST_F(ZelkaRoomTest, MaxAudioSourcesWaitForTheEndOfLowBandwidth) {
  Build();
  Enter();
  ZelkaRoomImpl* impl = ZelkaRoomGetImpl_(&room_);
  ZelkaRoomSetMaxAudioSources(&room_, 5);
  EXPECT_EQ(membership_.Count("SetMaxAudioSources(5)"), 1);
  impl->lowBandwidthState.store(ZELKA_ROOMLOWBANDWIDTH_VideoOff);
  EXPECT_TRUE(ZelkaRoomSetMaxAudioSources(&room_, 7));  // kept, not sent
  EXPECT_EQ(membership_.Count("SetMaxAudioSources(7)"), 0);
  EXPECT_EQ(impl->maxAudioSources.load(), 7u);
  impl->lowBandwidthState.store(ZELKA_ROOMLOWBANDWIDTH_None);
  ASSERT_TRUE(ZelkaRoomSetId_(&room_, "room2"));
  EXPECT_STREQ(ZelkaRoomGetId(&room_)->text, "room2");
  ASSERT_TRUE(ZelkaRoomSetCreateToken_(&room_, "token2"));
  EXPECT_STREQ(ZelkaRoomGetCreateToken_(&room_)->text, "token2");
}

TEST_F(ZelkaRoomTest, SinkRequestsCarrySixConstraintsFromTheSizeAndInterval) {
  struct Case {
    bool slot;
    uint32_t width, height;
    int64_t interval;
    bool atLeast15;
    const char* id;
    uint64_t values[6];  // max/min width, max/min height, max/min interval
  };
  const Case cases[] = {
      {false, 320, 180, 33333333, false, "cam", {320, 160, 180, 90, 1000000000, 33333333}},
      {false, 1920, 1080, 33333333, true, "cam", {1920, 320, 1080, 180, 66666666, 33333333}},
      {false, 640, 360, 400000000, false, "cam", {640, 320, 360, 180, 1000000000, 400000000}},
      {true, 1280, 720, 33333333, true, "SLOT:3", {1280, 320, 720, 180, 66666666, 33333333}},
      {true, 640, 360, 0, true, "SLOT:3", {640, 320, 360, 180, 66666666, 0}},
  };
  const char* const names[6] = {JexMaxWidthConstraint,         JexMinWidthConstraint,
                                JexMaxHeightConstraint,        JexMinHeightConstraint,
                                JexMaxFrameIntervalConstraint, JexMinFrameIntervalConstraint};
  ASSERT_TRUE(JexResourceManagerInitialize());  // the constraint registry
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    JexVideoSinkConstraints s;
    ASSERT_TRUE(c.slot ? ZelkaRoomBuildSlotSinkRequest(&s, c.width, c.height, c.interval, 3,
                                                       nullptr, Heap())
                       : ZelkaRoomBuildNamedSinkRequest(&s, c.width, c.height, c.interval,
                                                        nullptr, c.atLeast15, "cam", Heap()));
    EXPECT_STREQ(s.id.text, c.id);
    EXPECT_EQ(s.idKind, c.slot ? 2 : 1);
    EXPECT_EQ(s.slot, c.slot ? 3 : -1);
    for (int i = 0; i < 6; ++i) {
      JexConstraint* k = JexConstraintsFindObject(&s.constraints, names[i], nullptr);
      ASSERT_NE(k, nullptr) << names[i];
      EXPECT_EQ(k->value.u64, c.values[i]) << names[i];
    }
    JexVideoSinkConstraintsDestruct(&s);
  }
  JexResourceManagerUninitialize();
}

// ---- Show throttle

std::vector<std::string> shows;
bool RecordShow(const JexSharedPtr*, uint32_t generation, const JexShowParameters* p) {
  shows.push_back(std::to_string(generation) + ":" +
                  (p != nullptr ? std::to_string(p->height) : std::string("none")));
  return true;
}
JexShowParameters Height(uint64_t h) {
  JexShowParameters p{};
  p.flags = JEX_SHOWPARAMETERS_WindowSize;
  p.width = h * 16 / 9;
  p.height = h;
  return p;
}

TEST_F(ZelkaRoomTest, TheSizedThrottleLetsThroughOnlyTheThresholdsChanges) {
  Build();
  shows.clear();
  ZelkaRoomSetShowSelectedFunction_(&RecordShow);
  EXPECT_EQ(ZelkaRoomGetShowThrottle(&room_), ZELKA_ROOMSHOWTHROTTLE_Sized);
  EXPECT_EQ(ZelkaRoomGetShowThrottleTimerInterval(&room_), 1u);
  EXPECT_EQ(ZelkaRoomGetShowThrottleWindowSizeChangeThreshold(&room_), 40u);
  const uint64_t heights[] = {360, 480, 540, 540, 200};
  for (uint64_t h : heights) {
    JexShowParameters p = Height(h);
    EXPECT_TRUE(ZelkaRoomShowSelected_(&room_, 3, &p));
  }
  EXPECT_TRUE(ZelkaRoomShowSelected_(&room_, 3, nullptr));
  // 480 is 33 % of 360: dropped; 540 is 50 %: sent; 540 again: dropped; 200
  // is 62 % down from 540: sent.
  EXPECT_EQ(shows, (Events{"3:360", "3:540", "3:200", "3:none"}));
  ZelkaRoomSetShowSelectedFunction_(nullptr);
}

TEST_F(ZelkaRoomTest, AnOldHeightOfZeroLetsTheRequestThrough) {
  EXPECT_TRUE(ZelkaRoomShowThrottleCheckWindowSize_(0, 480, 40));
  EXPECT_TRUE(ZelkaRoomShowThrottleCheckWindowSize_(0, 0, 40));
  EXPECT_FALSE(ZelkaRoomShowThrottleCheckWindowSize_(360, 480, 40));
  EXPECT_TRUE(ZelkaRoomShowThrottleCheckWindowSize_(360, 540, 40));
  EXPECT_TRUE(ZelkaRoomShowThrottleCheckWindowSize_(360, 0, 40));
}

TEST_F(ZelkaRoomTest, SetShowThrottleRefusesUnknownAndUnchangedTypes) {
  Build();
  EXPECT_FALSE(ZelkaRoomSetShowThrottle(&room_, 3));
  EXPECT_FALSE(ZelkaRoomSetShowThrottle(&room_, -1));
  EXPECT_FALSE(ZelkaRoomSetShowThrottle(&room_, ZELKA_ROOMSHOWTHROTTLE_Sized));
  EXPECT_EQ(ZelkaRoomGetShowThrottle(&room_), ZELKA_ROOMSHOWTHROTTLE_Sized);
  EXPECT_TRUE(ZelkaRoomSetShowThrottle(&room_, ZELKA_ROOMSHOWTHROTTLE_None));
  shows.clear();
  ZelkaRoomSetShowSelectedFunction_(&RecordShow);
  JexShowParameters p = Height(360);
  EXPECT_TRUE(ZelkaRoomShowSelected_(&room_, 1, &p));  // none: nothing is sent
  EXPECT_TRUE(shows.empty());
  ZelkaRoomSetShowSelectedFunction_(nullptr);
}

TEST_F(ZelkaRoomTest, TheTimedThrottleSendsTheFirstAtOnceAndThenTheNewestPerInterval) {
  Build();
  shows.clear();
  ZelkaRoomSetShowSelectedFunction_(&RecordShow);
  ASSERT_TRUE(ZelkaRoomSetShowThrottleTimerInterval(&room_, 3600));  // the test expires it
  ASSERT_TRUE(ZelkaRoomSetShowThrottle(&room_, ZELKA_ROOMSHOWTHROTTLE_Timed));
  const uint64_t heights[] = {360, 480, 540};
  for (uint64_t h : heights) {
    JexShowParameters p = Height(h);
    EXPECT_TRUE(ZelkaRoomShowSelected_(&room_, 5, &p));
  }
  JexShowParameters p = Height(720);
  EXPECT_TRUE(ZelkaRoomShowSelected_(&room_, 6, &p));
  EXPECT_EQ(shows, (Events{"5:360", "6:720"}));
  JexShowParameters q = Height(100);
  EXPECT_TRUE(ZelkaRoomShowSelected_(&room_, 6, &q));
  ZelkaRoomShowThrottleTimerCallback(ZelkaRoomGetImpl_(&room_));
  std::sort(shows.begin() + 2, shows.end());
  EXPECT_EQ(shows, (Events{"5:360", "6:720", "5:540", "6:100"}));
  ZelkaRoomSetShowSelectedFunction_(nullptr);
}

// ---- Video sinks

std::vector<uint32_t> shownRates;
bool RecordRate(const JexSharedPtr*, uint32_t, const JexShowParameters* p) {
  shownRates.push_back(p != nullptr ? p->frameRate : 9999);
  return true;
}

TEST_F(ZelkaRoomTest, ASinkConfigurationWithNoIntervalGivesFrameRateZero) {
  EXPECT_EQ(ZelkaRoomFrameRateFromInterval_(0), 0u);
  EXPECT_EQ(ZelkaRoomFrameRateFromInterval_(-5), 0u);
  EXPECT_EQ(ZelkaRoomFrameRateFromInterval_(33333333), 30u);
  Build();
  shownRates.clear();
  ZelkaRoomSetShowSelectedFunction_(&RecordRate);
  ZelkaRoomVideoSinkConfigChangedCallback(&room_, 2, 0, 640, 360, 0, 1000, -1);
  ZelkaRoomVideoSinkConfigChangedCallback(&room_, 2, 1, 640, 360, 66666666, 1000, -1);
  EXPECT_EQ(shownRates, (std::vector<uint32_t>{0, 15}));
  ZelkaRoomSetShowSelectedFunction_(nullptr);
  JexShowParameters p;
  ASSERT_TRUE(ZelkaRoomBuildShowParameters_(1, 1, 0, 5000000000ull, 5000000000LL, false, &p));
  EXPECT_EQ(p.flags & (JEX_SHOWPARAMETERS_PixelRate | JEX_SHOWPARAMETERS_Bandwidth), 0u);
}

TEST_F(ZelkaRoomTest, TheDynamicSourceCountNeverGoesBelowZero) {
  Build();
  EXPECT_EQ(ZelkaRoomGetNumDynamicSources_(&room_), 16);
  ZelkaRoomVideoSinkCountChangedCallback(&room_, 4);
  EXPECT_EQ(ZelkaRoomGetNumDynamicSources_(&room_), 4);
  for (int i = 0; i < 6; ++i) ZelkaRoomUpdateStaticSourceCount_(&room_, true);
  EXPECT_EQ(ZelkaRoomGetNumDynamicSources_(&room_), 0);  // 4 - 6: none, not -2
  for (int i = 0; i < 8; ++i) ZelkaRoomUpdateStaticSourceCount_(&room_, false);
  EXPECT_EQ(ZelkaRoomGetImpl_(&room_)->staticVideoStreams.load(), 0);
  EXPECT_EQ(ZelkaRoomGetNumDynamicSources_(&room_), 4);
}

// ---- Endpoint settings and low bandwidth

uint32_t HalfVideos(const JexSharedVoidPtr*, int32_t event) { return event == 1 ? 2 : 9; }

TEST_F(ZelkaRoomTest, ReenablingLowBandwidthHandlingClearsTheStopLatch) {
  Build();
  Enter();
  ZelkaRoomImpl* impl = ZelkaRoomGetImpl_(&room_);
  ZelkaRoomConfigureLowBandwidth_(&room_, true, 1, &HalfVideos);
  ZelkaRoomOnLowBandwidth_(&room_, ZELKA_ROOMLOWBANDWIDTH_VideoOff);
  EXPECT_EQ(impl->lowBandwidthState.load(), ZELKA_ROOMLOWBANDWIDTH_VideoOff);
  EXPECT_EQ(impl->remoteVideosAllowed.load(), 2u);
  // Stopping while video is off gives video back and latches.
  ZelkaRoomConfigureLowBandwidth_(&room_, false, 1, &HalfVideos);
  EXPECT_EQ(impl->lowBandwidthState.load(), ZELKA_ROOMLOWBANDWIDTH_Stopped);
  EXPECT_EQ(impl->remoteVideosAllowed.load(), 9u);
  ZelkaRoomOnLowBandwidth_(&room_, ZELKA_ROOMLOWBANDWIDTH_VideoOff);
  EXPECT_EQ(impl->lowBandwidthState.load(), ZELKA_ROOMLOWBANDWIDTH_Stopped);
  // On again: the monitor's events count again.
  ZelkaRoomConfigureLowBandwidth_(&room_, true, 1, &HalfVideos);
  EXPECT_EQ(impl->lowBandwidthState.load(), ZELKA_ROOMLOWBANDWIDTH_None);
  ZelkaRoomOnLowBandwidth_(&room_, ZELKA_ROOMLOWBANDWIDTH_VideoOff);
  EXPECT_EQ(impl->lowBandwidthState.load(), ZELKA_ROOMLOWBANDWIDTH_VideoOff);
  ZelkaRoomOnLowBandwidth_(&room_, ZELKA_ROOMLOWBANDWIDTH_Ended);
  EXPECT_EQ(impl->lowBandwidthState.load(), ZELKA_ROOMLOWBANDWIDTH_Ended);
  EXPECT_EQ(impl->remoteVideosAllowed.load(), 9u);
}

TEST_F(ZelkaUserRoomsTest, ACreatedRoomTakesTheEndpointsSettings) {
  ZelkaEndpoint* e = ZelkaEndpointGet(&endpoint_, "test");
  ASSERT_TRUE(ZelkaEndpointAddMessageClass(e, "chat"));
  Announce();
  ASSERT_TRUE(ZelkaUserCreateRoomWithId(&user_, "room1", "t", &OnCreated));
  Created(0);
  ASSERT_NE(createdRoom.object, nullptr);
  ZelkaRoomImpl* impl = ZelkaRoomGetImpl_(&createdRoom);
  bool found = false;
  for (JexString* c = impl->messageClasses.begin; c != impl->messageClasses.end; ++c) {
    found = found || std::string(c->text) == "chat";
  }
  EXPECT_TRUE(found);
}

// ---- Chat

void OnMessage(const JexSharedVoidPtr*, const JexSharedVoidPtr* participant,
               const ZelkaChatMessage* m) {
  Add(std::string("message ") + ZelkaParticipantGetId(participant) + " " + m->body.text);
}

TEST_F(ZelkaRoomTest, ChatReachesTheApplicationOnlyFromParticipantsAndThroughTheFilters) {
  Build();
  Enter();
  membership_.AddMembers({"alice"});
  ASSERT_TRUE(ZelkaRoomRegisterMessageEventListener(&room_, &OnMessage, nullptr, nullptr, nullptr));
  ZelkaRoomImpl* impl = ZelkaRoomGetImpl_(&room_);
  JexString poll;
  JexStringConstructCStr(&poll, "poll", Heap());
  JexVectorStringPushBack(&impl->messageClasses, &poll);
  JexStringDestruct(&poll);
  struct Row {
    const char* from;
    const char* body;
    bool dropWhiteboard;
    const char* seen;  // null: not delivered
  } rows[] = {
      {"alice", "hello", false, "message alice hello"},
      {"stranger", "hello", false, nullptr},
      {"alice", "draw messageBody:whiteboard", true, nullptr},
      {"alice", "draw messageBody:whiteboard", false, "message alice draw messageBody:whiteboard"},
      {"alice", "SpecialMessage::msgClass:poll messageBody:vote", false, "message alice vote"},
      {"alice", "SpecialMessage::msgClass:quiz messageBody:answer", false, nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.from) + ": " + r.body);
    {
      std::lock_guard<std::mutex> l(seenMutex);
      seen.clear();
    }
    impl->dropWhiteboardMessages.store(r.dropWhiteboard);
    JexSharedPtr message;
    ASSERT_NE(JexChatMessageSharedPtrConstruct(&message, r.from, false, r.from, nullptr, 0, r.body,
                                               0, nullptr, Heap()),
              nullptr);
    JexString from;
    JexStringConstructCStr(&from, r.from, Heap());
    membership_.L()->MessageReceived(membership_.listener, &from, 0,
                                     static_cast<const JexChatMessage*>(message.object));
    JexStringDestruct(&from);
    JexSharedPtrDestruct(&message);
    EXPECT_EQ(Seen(), r.seen != nullptr ? Events{r.seen} : Events{});
  }
  EXPECT_FALSE(ZelkaRoomSendMessage(&room_, ""));
  EXPECT_FALSE(ZelkaRoomSendPrivateMessage(&room_, nullptr, "hi"));
}

TEST_F(ZelkaRoomTest, ChatFromATenantTokenParticipantReachesTheApplicationUnderItsShownId) {
  ZelkaUserGet(&user_, "test")->tenantLogin = true;
  Build();
  Enter();
  membership_.AddMembers({"ann_t1@example.test"});
  ASSERT_TRUE(ZelkaRoomRegisterMessageEventListener(&room_, &OnMessage, nullptr, nullptr, nullptr));
  {
    std::lock_guard<std::mutex> l(seenMutex);
    seen.clear();
  }
  JexSharedPtr message;
  const char* from = "ann_t1@example.test";
  ASSERT_NE(JexChatMessageSharedPtrConstruct(&message, from, false, from, nullptr, 0, "hello", 0,
                                             nullptr, Heap()),
            nullptr);
  JexString sender;
  JexStringConstructCStr(&sender, from, Heap());
  membership_.L()->MessageReceived(membership_.listener, &sender, 0,
                                   static_cast<const JexChatMessage*>(message.object));
  JexStringDestruct(&sender);
  JexSharedPtrDestruct(&message);
  EXPECT_EQ(Seen(), Events{"message ann@t1 hello"});
}

// ---- Room information

TEST_F(ZelkaRoomTest, TheRoomInformationTimerAsksForPropertiesOnlyInMediaEnabled) {
  Build();
  Enter();
  ZelkaRoomImpl* impl = ZelkaRoomGetImpl_(&room_);
  ASSERT_NE(impl->roomInformationTimer, nullptr);
  ZelkaRoomGetRoomInformationTimeOut_(impl);
  EXPECT_EQ(membership_.Count("GetProperties"), 0);
  EXPECT_TRUE(JexTimerIsPending(impl->roomInformationTimer));  // restarted
  Force(ZELKA_ROOMSTATE_MediaEnabled);
  ZelkaRoomGetRoomInformationTimeOut_(impl);
  EXPECT_EQ(membership_.Count("GetProperties"), 1);
  ZelkaRoomRoomInformationTimer_(impl, false);
  EXPECT_FALSE(JexTimerIsPending(impl->roomInformationTimer));
  // A room being destroyed does not start it again.
  impl->living.store(false);
  ZelkaRoomRoomInformationTimer_(impl, true);
  EXPECT_FALSE(JexTimerIsPending(impl->roomInformationTimer));
  impl->living.store(true);
}

// ---- Local devices

// Devices are plain records here: the room knows them by their records and
// reaches their sinks through the operations the tests set.
struct FakeDevice {
  std::string name;
};
JexSharedVoidPtr MakeDevice(const std::string& name) {
  JexSharedVoidPtr h;
  auto* d = new FakeDevice{name};
  JexSharedVoidPtrConstruct(&h, d, Heap(), [](void* o, JexAllocator*) {
    delete static_cast<FakeDevice*>(o);
  });
  return h;
}
std::string NameOf(const JexSharedVoidPtr* h) {
  return static_cast<FakeDevice*>(JexSharedVoidPtrGet(h))->name;
}
const void* expectedRenderer = nullptr;
const void* expectedSpeaker = nullptr;
bool RecordAttach(const JexSharedVoidPtr* d, const JexSharedVoidPtr* sink) {
  const void* s = JexSharedVoidPtrGet(sink);
  Add("attach " + NameOf(d) + (s == expectedRenderer ? " renderer" : s == expectedSpeaker ? " speaker" : " ?"));
  return true;
}
bool RecordDetach(const JexSharedVoidPtr* d, const JexSharedVoidPtr*) {
  Add("detach " + NameOf(d));
  return true;
}
void RecordEcho(const JexSharedVoidPtr* m, const JexSharedVoidPtr* s, bool on) {
  Add("echo " + NameOf(m) + " " + NameOf(s) + (on ? " on" : " off"));
}
std::vector<std::string> listed;
void OnListed(const JexSharedVoidPtr*, const JexVector<JexSharedPtr>* devices) {
  listed.clear();
  for (const JexSharedPtr* p = devices->begin; p != devices->end; ++p) listed.push_back(NameOf(p));
  listed.push_back("#" + std::to_string(devices->end - devices->begin));
}

class ZelkaRoomDevicesTest : public ZelkaRoomTest {
 protected:
  void SetUp() override {
    ZelkaRoomTest::SetUp();
    for (int32_t kind : {ZELKA_ROOMDEVICE_Camera, ZELKA_ROOMDEVICE_Microphone,
                         ZELKA_ROOMDEVICE_VirtualVideoSource, ZELKA_ROOMDEVICE_VirtualAudioSource}) {
      ZelkaRoomSetSenderOperations_(kind, &RecordAttach, &RecordDetach);
    }
    ZelkaRoomSetEchoCancellation_(&RecordEcho);
    Build();
    Enter();
    ZelkaRoomImpl* impl = ZelkaRoomGetImpl_(&room_);
    expectedRenderer = JexSharedVoidPtrGet(&impl->remoteRenderer);
    expectedSpeaker = JexSharedVoidPtrGet(&impl->remoteSpeaker);
    for (const char* n : {"cam1", "cam2", "mic1", "spk1", "spk2", "ren1", "vv1", "va1"}) {
      devices_.emplace(n, MakeDevice(n));
    }
    Clear();
  }
  void TearDown() override {
    for (auto& d : devices_) JexSharedVoidPtrDestruct(&d.second);
    ZelkaRoomSetSenderOperations_(ZELKA_ROOMDEVICE_Camera, nullptr, nullptr);
    ZelkaRoomSetSenderOperations_(ZELKA_ROOMDEVICE_Microphone, nullptr, nullptr);
    ZelkaRoomSetSenderOperations_(ZELKA_ROOMDEVICE_VirtualVideoSource,
                                  &ZelkaVirtualVideoSourceAddToRemoteRenderer,
                                  &ZelkaVirtualVideoSourceRemoveFromRemoteRenderer);
    ZelkaRoomSetSenderOperations_(ZELKA_ROOMDEVICE_VirtualAudioSource,
                                  &ZelkaVirtualAudioSourceAddToRemoteSpeaker,
                                  &ZelkaVirtualAudioSourceRemoveFromRemoteSpeaker);
    ZelkaRoomSetEchoCancellation_(nullptr);
    ZelkaRoomTest::TearDown();
  }
  void Clear() {
    std::lock_guard<std::mutex> l(seenMutex);
    seen.clear();
  }
  const JexSharedVoidPtr* D(const char* n) { return &devices_.at(n); }
  std::map<std::string, JexSharedVoidPtr> devices_;
};

TEST_F(ZelkaRoomDevicesTest, SendersAreAttachedOnlyInMediaEnabledAndReplacedInOrder) {
  // Entered: listed, not attached.
  ZelkaRoomAddLocalCamera(&room_, D("cam1"), false);
  EXPECT_TRUE(Seen().empty());
  EXPECT_EQ(ZelkaRoomGetLocalDeviceCount_(&room_, ZELKA_ROOMDEVICE_Camera), 1u);
  Force(ZELKA_ROOMSTATE_MediaEnabled);
  // Replacing in MediaEnabled detaches the old camera, then attaches the new.
  ZelkaRoomAddLocalCamera(&room_, D("cam2"), true);
  ZelkaRoomAddVirtualVideoSource(&room_, D("vv1"), false);
  ZelkaRoomAddVirtualAudioSource(&room_, D("va1"), false);
  EXPECT_EQ(Seen(), (Events{"detach cam1", "attach cam2 renderer", "attach vv1 renderer",
                            "attach va1 speaker"}));
  EXPECT_EQ(ZelkaRoomGetLocalDeviceCount_(&room_, ZELKA_ROOMDEVICE_Camera), 1u);
  // Removing one not listed changes nothing; a listed one is detached.
  Clear();
  ZelkaRoomRemoveLocalCamera(&room_, D("cam1"));
  EXPECT_TRUE(Seen().empty());
  ZelkaRoomRemoveVirtualVideoSource(&room_, D("vv1"));
  EXPECT_EQ(Seen(), (Events{"detach vv1"}));
  // Disabling media detaches every sender, in the sinks' order.
  Clear();
  JexRoomImplOf(Framework())->mediaState = JEX_ROOMMEDIASTATE_Enabled;
  ASSERT_TRUE(ZelkaRoomDisableMedia(&room_));
  EXPECT_EQ(Seen(), (Events{"detach cam2", "detach va1"}));
  // A null device is refused without a trace.
  ZelkaRoomAddLocalCamera(&room_, nullptr, false);
  EXPECT_EQ(ZelkaRoomGetLocalDeviceCount_(&room_, ZELKA_ROOMDEVICE_Camera), 1u);
}

TEST_F(ZelkaRoomDevicesTest, EnablingMediaAttachesTheSendersAndARefusedStartDetachesThem) {
  ZelkaRoomAddLocalCamera(&room_, D("cam1"), false);
  EXPECT_FALSE(ZelkaRoomAddLocalMicrophone(&room_, D("mic1"), false, true));
  Force(ZELKA_ROOMSTATE_MediaRouteAcquired);
  JexRoomImplOf(Framework())->mediaState = JEX_ROOMMEDIASTATE_Enabled;  // cannot start
  EXPECT_FALSE(ZelkaRoomEnableMedia(&room_, &OnMediaEnabled, &OnMediaFailed, &OnMediaDisabled));
  EXPECT_EQ(Seen(), (Events{"attach cam1 renderer", "attach mic1 speaker", "detach cam1",
                            "detach mic1"}));
  EXPECT_FALSE(ZelkaRoomGetImpl_(&room_)->remoteSinksAnnounced.load());
}

TEST_F(ZelkaRoomDevicesTest, MicrophonesAndSpeakersCancelEachOthersEcho) {
  ZelkaRoomAddLocalSpeaker(&room_, D("spk1"), false, true);
  EXPECT_TRUE(Seen().empty());  // no microphone yet
  ZelkaRoomAddLocalMicrophone(&room_, D("mic1"), false, true);
  ZelkaRoomAddLocalSpeaker(&room_, D("spk2"), false, true);
  EXPECT_EQ(Seen(), (Events{"echo mic1 spk1 on", "echo mic1 spk2 on"}));
  Clear();
  ZelkaRoomRemoveLocalSpeaker(&room_, D("spk1"));
  ZelkaRoomRemoveLocalMicrophone(&room_, D("mic1"));
  EXPECT_EQ(Seen(), (Events{"echo mic1 spk1 off", "echo mic1 spk2 off"}));
  // Replacing the speakers ends the echo cancellation with the old ones.
  ZelkaRoomAddLocalMicrophone(&room_, D("mic1"), false, false);
  Clear();
  ZelkaRoomAddLocalSpeaker(&room_, D("spk1"), true, false);
  EXPECT_EQ(Seen(), (Events{"echo mic1 spk2 off"}));
  EXPECT_EQ(ZelkaRoomGetLocalDeviceCount_(&room_, ZELKA_ROOMDEVICE_Speaker), 1u);
}

TEST_F(ZelkaRoomDevicesTest, ARendererStaysListedInTheLobby) {
  ZelkaRoomAddLocalRenderer(&room_, D("ren1"), false);
  ZelkaRoomGetImpl_(&room_)->conferenceMode.store(ZELKA_ROOMCONFERENCEMODE_Lobby);
  ZelkaRoomRemoveLocalRenderer(&room_, D("ren1"));
  EXPECT_EQ(ZelkaRoomGetLocalDeviceCount_(&room_, ZELKA_ROOMDEVICE_Renderer), 1u);
  ZelkaRoomGetImpl_(&room_)->conferenceMode.store(ZELKA_ROOMCONFERENCEMODE_Group);
  ZelkaRoomRemoveLocalRenderer(&room_, D("ren1"));
  EXPECT_EQ(ZelkaRoomGetLocalDeviceCount_(&room_, ZELKA_ROOMDEVICE_Renderer), 0u);
}

TEST_F(ZelkaRoomDevicesTest, TheGettersHandOutCopiesOfTheListInOrder) {
  EXPECT_TRUE(ZelkaRoomGetSelectedLocalCameras(&room_, &OnListed));
  EXPECT_EQ(listed, (std::vector<std::string>{"#0"}));
  ZelkaRoomAddLocalCamera(&room_, D("cam1"), false);
  ZelkaRoomAddLocalCamera(&room_, D("cam2"), false);
  EXPECT_TRUE(ZelkaRoomGetSelectedLocalCameras(&room_, &OnListed));
  EXPECT_EQ(listed, (std::vector<std::string>{"cam1", "cam2", "#2"}));
  EXPECT_FALSE(ZelkaRoomGetSelectedLocalSpeakers(&room_, nullptr));
  // The room keeps its own handles: the application's release leaves them.
  JexSharedVoidPtrDestruct(&devices_.at("cam1"));
  devices_.erase("cam1");
  EXPECT_TRUE(ZelkaRoomGetSelectedLocalCameras(&room_, &OnListed));
  EXPECT_EQ(listed, (std::vector<std::string>{"cam1", "cam2", "#2"}));
}

// A sender or echo operation whose callback changes the room's lists (an
// application that removes devices, or ends the room, from a callback the
// detach raises): it runs the test's action once, then records as usual.
std::function<void()> onceInOperation;
void RunOnce() {
  if (!onceInOperation) return;
  std::function<void()> action = std::move(onceInOperation);
  onceInOperation = nullptr;
  action();
}
bool ChangingDetach(const JexSharedVoidPtr* d, const JexSharedVoidPtr* s) {
  RecordDetach(d, s);
  RunOnce();
  return true;
}
bool ChangingAttach(const JexSharedVoidPtr* d, const JexSharedVoidPtr* s) {
  RecordAttach(d, s);
  RunOnce();
  return true;
}
void ChangingEcho(const JexSharedVoidPtr* m, const JexSharedVoidPtr* s, bool on) {
  RecordEcho(m, s, on);
  RunOnce();
}

class ZelkaRoomDeviceWalksTest : public ZelkaRoomDevicesTest {
 protected:
  void SetUp() override {
    ZelkaRoomDevicesTest::SetUp();
    for (int32_t kind : {ZELKA_ROOMDEVICE_Camera, ZELKA_ROOMDEVICE_Microphone})
      ZelkaRoomSetSenderOperations_(kind, &ChangingAttach, &ChangingDetach);
    ZelkaRoomSetEchoCancellation_(&ChangingEcho);
    devices_.emplace("cam3", MakeDevice("cam3"));
  }
  void TearDown() override {
    onceInOperation = nullptr;
    ZelkaRoomDevicesTest::TearDown();
  }
  void MediaEnabled() {
    Force(ZELKA_ROOMSTATE_MediaEnabled);
    JexRoomImplOf(Framework())->mediaState = JEX_ROOMMEDIASTATE_Enabled;
  }
};

// Disabling media walks the senders; the first detach's callback removes
// every camera, the one the walk stands on included. The walk goes on over
// its own references: both cameras are detached once, the lists are empty.
TEST_F(ZelkaRoomDeviceWalksTest, ADetachThatRemovesTheWalkedCamerasLeavesTheWalkSound) {
  ZelkaRoomAddLocalCamera(&room_, D("cam1"), false);
  ZelkaRoomAddLocalCamera(&room_, D("cam2"), false);
  ZelkaRoomAddLocalMicrophone(&room_, D("mic1"), false, false);
  MediaEnabled();
  Clear();
  onceInOperation = [this] {
    ZelkaRoomRemoveLocalCamera(&room_, D("cam1"));
    ZelkaRoomRemoveLocalCamera(&room_, D("cam2"));
  };
  ASSERT_TRUE(ZelkaRoomDisableMedia(&room_));
  EXPECT_EQ(Seen(), (Events{"detach cam1", "detach cam2", "detach mic1"}));
  EXPECT_EQ(ZelkaRoomGetLocalDeviceCount_(&room_, ZELKA_ROOMDEVICE_Camera), 0u);
  EXPECT_EQ(ZelkaRoomGetLocalDeviceCount_(&room_, ZELKA_ROOMDEVICE_Microphone), 1u);
}

// Disabling media detaches the senders with the state lock let go: a
// detach may end the media session, whose member meanwhile delivers media
// enabled into the room under its own lock and then takes the state lock.
// Another thread takes that lock inside the first detach (with the lock
// held it would wait until the disable returned) and finds the state
// already changed; every sender is still detached once.
TEST_F(ZelkaRoomDeviceWalksTest, ADisableDetachesItsSendersWithTheStateLockLetGo) {
  ZelkaRoomAddLocalCamera(&room_, D("cam1"), false);
  ZelkaRoomAddLocalCamera(&room_, D("cam2"), false);
  ZelkaRoomAddLocalMicrophone(&room_, D("mic1"), false, false);
  MediaEnabled();
  Clear();
  ZelkaRoomImpl* impl = ZelkaRoomGetImpl_(&room_);
  std::atomic<bool> taken{false};
  std::atomic<int32_t> stateSeen{-1};
  std::thread member;
  onceInOperation = [&] {
    member = std::thread([&] {
      ZelkaRoomStateLock lock(impl);
      stateSeen = impl->state.load();
      taken = true;
    });
    // Generous: the other thread only waits when the lock is held.
    for (int i = 0; i < 1000 && !taken; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  };
  ASSERT_TRUE(ZelkaRoomDisableMedia(&room_));
  bool takenInDetach = taken.load();
  if (member.joinable()) member.join();
  EXPECT_TRUE(takenInDetach);
  EXPECT_EQ(stateSeen.load(), ZELKA_ROOMSTATE_MediaDisabling);
  EXPECT_EQ(Seen(), (Events{"detach cam1", "detach cam2", "detach mic1"}));
}

// The callback of a camera's detach removes that camera again, from a
// replace and from a remove: it is detached and unlisted once.
TEST_F(ZelkaRoomDeviceWalksTest, ADetachThatRemovesItsOwnDeviceAgainUnlistsItOnce) {
  ZelkaRoomAddLocalCamera(&room_, D("cam1"), false);
  ZelkaRoomAddLocalCamera(&room_, D("cam2"), false);
  MediaEnabled();
  Clear();
  onceInOperation = [this] { ZelkaRoomRemoveLocalCamera(&room_, D("cam1")); };
  ZelkaRoomAddLocalCamera(&room_, D("cam3"), true);  // replaces cam1 and cam2
  EXPECT_EQ(Seen(), (Events{"detach cam1", "detach cam2", "attach cam3 renderer"}));
  EXPECT_EQ(ZelkaRoomGetLocalDeviceCount_(&room_, ZELKA_ROOMDEVICE_Camera), 1u);
  Clear();
  onceInOperation = [this] { ZelkaRoomRemoveLocalCamera(&room_, D("cam3")); };
  ZelkaRoomRemoveLocalCamera(&room_, D("cam3"));
  EXPECT_EQ(Seen(), (Events{"detach cam3"}));
  EXPECT_EQ(ZelkaRoomGetLocalDeviceCount_(&room_, ZELKA_ROOMDEVICE_Camera), 0u);
}

// Enabling media attaches the senders; the first attach's callback removes
// the second camera: a device no longer listed is not attached.
TEST_F(ZelkaRoomDeviceWalksTest, AnAttachThatRemovesALaterCameraSkipsIt) {
  ZelkaRoomAddLocalCamera(&room_, D("cam1"), false);
  ZelkaRoomAddLocalCamera(&room_, D("cam2"), false);
  Force(ZELKA_ROOMSTATE_MediaRouteAcquired);
  JexRoomImplOf(Framework())->mediaState = JEX_ROOMMEDIASTATE_Enabled;  // cannot start
  onceInOperation = [this] { ZelkaRoomRemoveLocalCamera(&room_, D("cam2")); };
  EXPECT_FALSE(ZelkaRoomEnableMedia(&room_, &OnMediaEnabled, &OnMediaFailed, &OnMediaDisabled));
  // cam2 went while media was enabling: its remove detached it.
  EXPECT_EQ(Seen(), (Events{"attach cam1 renderer", "detach cam2", "detach cam1"}));
  EXPECT_EQ(ZelkaRoomGetLocalDeviceCount_(&room_, ZELKA_ROOMDEVICE_Camera), 1u);
}

// The echo walks: the first pairing's callback removes both speakers.
TEST_F(ZelkaRoomDeviceWalksTest, AnEchoCallbackThatRemovesTheSpeakersLeavesTheWalkSound) {
  ZelkaRoomAddLocalSpeaker(&room_, D("spk1"), false, false);
  ZelkaRoomAddLocalSpeaker(&room_, D("spk2"), false, false);
  Clear();
  onceInOperation = [this] {
    ZelkaRoomRemoveLocalSpeaker(&room_, D("spk1"));
    ZelkaRoomRemoveLocalSpeaker(&room_, D("spk2"));
  };
  ZelkaRoomAddLocalMicrophone(&room_, D("mic1"), false, true);
  EXPECT_EQ(Seen()[0], "echo mic1 spk1 on");
  EXPECT_EQ(ZelkaRoomGetLocalDeviceCount_(&room_, ZELKA_ROOMDEVICE_Speaker), 0u);
}

// The callback releases the application's last handle of the room while
// the framework's media-disabled report walks the senders: the walk and the
// report end before the room goes.
TEST_F(ZelkaRoomDeviceWalksTest, ADetachThatReleasesTheLastRoomHandleEndsTheWalkFirst) {
  ZelkaRoomAddLocalCamera(&room_, D("cam1"), false);
  ZelkaRoomAddLocalCamera(&room_, D("cam2"), false);
  MediaEnabled();
  Clear();
  onceInOperation = [this] {
    ZelkaRoomRemoveLocalCamera(&room_, D("cam1"));
    ZelkaRoomRemoveLocalCamera(&room_, D("cam2"));
    JexSharedVoidPtrDestruct(&room_);
    JexSharedVoidPtrConstructDefault(&room_);
  };
  JexSharedPtr framework;
  JexSharedPtrConstructCopy(&framework, Framework());
  Events_()->MediaDisabled(&framework, 0, nullptr);
  JexSharedPtrDestruct(&framework);
  Drain();
  EXPECT_EQ(Seen(), (Events{"detach cam1", "detach cam2"}));
}

// ---- The room's sinks at the endpoint

const void* sinkRoom = nullptr;
template <bool kRenderer, bool kAdded>
void OnSink(const JexSharedVoidPtr*, const JexSharedVoidPtr*, const JexSharedVoidPtr* user,
            const JexSharedVoidPtr*, const JexSharedVoidPtr* room) {
  Add(std::string(kRenderer ? "renderer" : "speaker") + (kAdded ? " added" : " removed") +
      (user != nullptr && room != nullptr && JexSharedVoidPtrGet(room) == sinkRoom ? "" : " ?"));
}

TEST_F(ZelkaRoomTest, TheEndpointListsTheRoomsSinksWhileMediaRuns) {
  ZelkaEndpoint* e = ZelkaEndpointGet(&endpoint_, "test");
  ZelkaEndpointRemoteCallbacks renderer = {};
  renderer.onSinkAdded = &OnSink<true, true>;
  renderer.onSinkRemoved = &OnSink<true, false>;
  ZelkaEndpointRemoteCallbacks speaker = {};
  speaker.onSinkAdded = &OnSink<false, true>;
  speaker.onSinkRemoved = &OnSink<false, false>;
  ASSERT_TRUE(ZelkaEndpointRegisterRemoteDeviceListener_(e, ZELKA_ENDPOINTREMOTE_Renderer, &renderer));
  ASSERT_TRUE(ZelkaEndpointRegisterRemoteDeviceListener_(e, ZELKA_ENDPOINTREMOTE_Speaker, &speaker));
  Build();
  Enter();
  sinkRoom = JexSharedVoidPtrGet(&room_);
  auto listed = [&] {
    return std::to_string(ZelkaEndpointGetRemoteDeviceCount_(e, ZELKA_ENDPOINTREMOTE_Renderer)) +
           std::to_string(ZelkaEndpointGetRemoteDeviceCount_(e, ZELKA_ENDPOINTREMOTE_Speaker));
  };
  // A start the framework refuses lists the sinks and withdraws them.
  Force(ZELKA_ROOMSTATE_MediaRouteAcquired);
  JexRoomImplOf(Framework())->mediaState = JEX_ROOMMEDIASTATE_Enabled;
  {
    std::lock_guard<std::mutex> l(seenMutex);
    seen.clear();
  }
  EXPECT_FALSE(ZelkaRoomEnableMedia(&room_, &OnMediaEnabled, &OnMediaFailed, &OnMediaDisabled));
  EXPECT_EQ(Seen(), (Events{"renderer added", "speaker added", "renderer removed",
                            "speaker removed"}));
  EXPECT_EQ(listed(), "00");
  // Media disabled: withdrawn once.
  Force(ZELKA_ROOMSTATE_MediaEnabled);
  ZelkaRoomAnnounceRemoteSinks_(ZelkaRoomGetImpl_(&room_), true);
  ZelkaRoomAnnounceRemoteSinks_(ZelkaRoomGetImpl_(&room_), true);
  EXPECT_EQ(listed(), "11");
  ASSERT_TRUE(ZelkaRoomDisableMedia(&room_));
  EXPECT_EQ(listed(), "00");
  EXPECT_EQ(Seen().size(), 8u);
  ASSERT_TRUE(ZelkaEndpointUnregisterRemoteDeviceListener_(e, ZELKA_ENDPOINTREMOTE_Renderer));
  ASSERT_TRUE(ZelkaEndpointUnregisterRemoteDeviceListener_(e, ZELKA_ENDPOINTREMOTE_Speaker));
}

// ---- Devices the endpoint selects

// The endpoint's virtual sources by id, as its Added events hand them out.
std::map<std::string, JexSharedVoidPtr> endpointSources;
void Learn(const std::string& id, const JexSharedVoidPtr* source) {
  if (endpointSources.count(id) != 0) return;
  JexSharedVoidPtrConstructCopy(&endpointSources[id], source);
}
void OnVideoAdded(const JexSharedVoidPtr*, const JexSharedVoidPtr* source) {
  Learn(ZelkaVirtualVideoSourceGetId(ZelkaVirtualVideoSourceGet(source, "test")), source);
}
void OnAudioAdded(const JexSharedVoidPtr*, const JexSharedVoidPtr* source) {
  Learn(ZelkaVirtualAudioSourceGetId(ZelkaVirtualAudioSourceGet(source, "test"))->text, source);
}
std::string SourceName(const JexSharedVoidPtr* h) {
  for (auto& s : endpointSources)
    if (JexSharedVoidPtrGet(&s.second) == JexSharedVoidPtrGet(h)) return s.first;
  return "?";
}
bool RecordSourceAttach(const JexSharedVoidPtr* d, const JexSharedVoidPtr* sink) {
  const void* s = JexSharedVoidPtrGet(sink);
  Add("attach " + SourceName(d) +
      (s == expectedRenderer ? " renderer" : s == expectedSpeaker ? " speaker" : " ?"));
  return true;
}
bool RecordSourceDetach(const JexSharedVoidPtr* d, const JexSharedVoidPtr*) {
  Add("detach " + SourceName(d));
  return true;
}

class ZelkaRoomEndpointDevicesTest : public ZelkaRoomTest {
 protected:
  void SetUp() override {
    ZelkaRoomTest::SetUp();
    e_ = ZelkaEndpointGet(&endpoint_, "test");
    for (int32_t kind : {ZELKA_ROOMDEVICE_VirtualVideoSource, ZELKA_ROOMDEVICE_VirtualAudioSource})
      ZelkaRoomSetSenderOperations_(kind, &RecordSourceAttach, &RecordSourceDetach);
    ZelkaEndpointVirtualVideoCallbacks video = {
        .onAdded = &OnVideoAdded,
    };
    ZelkaEndpointVirtualAudioCallbacks audio = {
        .onAdded = &OnAudioAdded,
    };
    ASSERT_TRUE(ZelkaEndpointRegisterVirtualVideoSourceEventListener(e_, &video));
    ASSERT_TRUE(ZelkaEndpointRegisterVirtualAudioSourceEventListener(e_, &audio));
    ASSERT_TRUE(ZelkaEndpointCreateVirtualVideoSource(e_, ZELKA_VIRTUALVIDEOSOURCETYPE_Camera,
                                                      "vcam", "Camera"));
    ASSERT_TRUE(ZelkaEndpointCreateVirtualAudioSource(e_, "Microphone", "vmic", "{}"));
    Drain();
    ASSERT_EQ(endpointSources.size(), 2u);
  }
  void TearDown() override {
    ZelkaEndpointUnregisterVirtualVideoSourceEventListener(e_);
    ZelkaEndpointUnregisterVirtualAudioSourceEventListener(e_);
    for (auto& s : endpointSources) JexSharedVoidPtrDestruct(&s.second);
    endpointSources.clear();
    ZelkaRoomSetSenderOperations_(ZELKA_ROOMDEVICE_VirtualVideoSource,
                                  &ZelkaVirtualVideoSourceAddToRemoteRenderer,
                                  &ZelkaVirtualVideoSourceRemoveFromRemoteRenderer);
    ZelkaRoomSetSenderOperations_(ZELKA_ROOMDEVICE_VirtualAudioSource,
                                  &ZelkaVirtualAudioSourceAddToRemoteSpeaker,
                                  &ZelkaVirtualAudioSourceRemoveFromRemoteSpeaker);
    ZelkaRoomTest::TearDown();
  }
  // Built and listed with the user, as a room the service reports created.
  void BuildRoom() {
    Build();
    ZelkaRoomImpl* impl = ZelkaRoomGetImpl_(&room_);
    ASSERT_TRUE(ZelkaUserAddRoom_(ZelkaUserGet(&user_, "test"), &room_, &impl->id));
    expectedRenderer = JexSharedVoidPtrGet(&impl->remoteRenderer);
    expectedSpeaker = JexSharedVoidPtrGet(&impl->remoteSpeaker);
  }
  void Clear() {
    std::lock_guard<std::mutex> l(seenMutex);
    seen.clear();
  }
  void Select(bool on) {
    ASSERT_TRUE(ZelkaEndpointSelectVirtualCamera(e_, on ? &endpointSources.at("vcam") : nullptr));
    ASSERT_TRUE(
        ZelkaEndpointSelectVirtualMicrophone(e_, on ? &endpointSources.at("vmic") : nullptr));
  }
  JexSizeT Count(int32_t kind) { return ZelkaRoomGetLocalDeviceCount_(&room_, kind); }
  ZelkaEndpoint* e_ = nullptr;
};

TEST_F(ZelkaRoomEndpointDevicesTest, SourcesSelectedOnTheEndpointAreSentAndWithdrawn) {
  BuildRoom();
  Enter();
  Force(ZELKA_ROOMSTATE_MediaEnabled);
  Clear();
  Select(true);
  EXPECT_EQ(Seen(), (Events{"attach vcam renderer", "attach vmic speaker"}));
  EXPECT_EQ(Count(ZELKA_ROOMDEVICE_VirtualVideoSource), 1u);
  EXPECT_EQ(Count(ZELKA_ROOMDEVICE_VirtualAudioSource), 1u);
  Clear();
  Select(false);
  EXPECT_EQ(Seen(), (Events{"detach vcam", "detach vmic"}));
  EXPECT_EQ(Count(ZELKA_ROOMDEVICE_VirtualVideoSource), 0u);
  EXPECT_EQ(Count(ZELKA_ROOMDEVICE_VirtualAudioSource), 0u);
}

// Every local device type goes to its own list and leaves it again; the
// remote types and unknown ones are left alone.
TEST_F(ZelkaRoomEndpointDevicesTest, EachLocalDeviceTypeIsListedByItsKindAndOtherTypesIgnored) {
  BuildRoom();
  const struct {
    int32_t type;
    int32_t kind;  // -1: ignored
  } rows[] = {{ZELKA_DEVICETYPE_LocalCamera, ZELKA_ROOMDEVICE_Camera},
              {ZELKA_DEVICETYPE_LocalMicrophone, ZELKA_ROOMDEVICE_Microphone},
              {ZELKA_DEVICETYPE_LocalMonitor, ZELKA_ROOMDEVICE_Monitor},
              {ZELKA_DEVICETYPE_LocalWindowShare, ZELKA_ROOMDEVICE_WindowShare},
              {ZELKA_DEVICETYPE_LocalSpeaker, ZELKA_ROOMDEVICE_Speaker},
              {ZELKA_DEVICETYPE_LocalRenderer, ZELKA_ROOMDEVICE_Renderer},
              {ZELKA_DEVICETYPE_VirtualVideoSource, ZELKA_ROOMDEVICE_VirtualVideoSource},
              {ZELKA_DEVICETYPE_VirtualAudioSource, ZELKA_ROOMDEVICE_VirtualAudioSource},
              {ZELKA_DEVICETYPE_RemoteCamera, -1},
              {ZELKA_DEVICETYPE_RemoteMicrophone, -1},
              {ZELKA_DEVICETYPE_RemoteWindowShare, -1},
              {ZELKA_DEVICETYPE_RemoteSpeaker, -1},
              {ZELKA_DEVICETYPE_RemoteRenderer, -1},
              {42, -1}};
  auto total = [&] {
    JexSizeT n = 0;
    for (int32_t kind = 0; kind < ZELKA_ROOMDEVICE_COUNT; ++kind) n += Count(kind);
    return n;
  };
  ASSERT_EQ(total(), 0u);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.type);
    // The device wraps an object the room only lists (no media runs).
    JexSharedVoidPtr device;
    ASSERT_NE(ZelkaDeviceConstruct_(&device, &user_, row.type, Heap()), nullptr);
    ZelkaRoomAddRemoveDevice_(&room_, &device, false);
    ZelkaRoomAddRemoveDevice_(&room_, &device, false);  // twice: listed once
    if (row.kind >= 0) {
      EXPECT_EQ(Count(row.kind), 1u);
      EXPECT_EQ(total(), 1u);
    } else {
      EXPECT_EQ(total(), 0u);
    }
    ZelkaRoomAddRemoveDevice_(&room_, &device, true);
    EXPECT_EQ(total(), 0u);
    JexSharedVoidPtrDestruct(&device);
  }
}

TEST_F(ZelkaRoomEndpointDevicesTest, ALateRoomListsTheSelectedSourcesOnce) {
  Select(true);
  Clear();
  BuildRoom();
  // Listed, not sent: the room is not in a call yet.
  EXPECT_TRUE(Seen().empty());
  EXPECT_EQ(Count(ZELKA_ROOMDEVICE_VirtualVideoSource), 1u);
  EXPECT_EQ(Count(ZELKA_ROOMDEVICE_VirtualAudioSource), 1u);
  // Heard of again (the endpoint replays on a second arrival), still once.
  ZelkaEndpointAnnounceVirtualSources_(e_, &room_, true);
  EXPECT_EQ(Count(ZELKA_ROOMDEVICE_VirtualVideoSource), 1u);
  EXPECT_EQ(Count(ZELKA_ROOMDEVICE_VirtualAudioSource), 1u);
  // A null handle is refused without a trace.
  ZelkaRoomAddRemoveDevice_(&room_, nullptr, false);
  Select(false);
  EXPECT_EQ(Count(ZELKA_ROOMDEVICE_VirtualVideoSource), 0u);
  EXPECT_EQ(Count(ZELKA_ROOMDEVICE_VirtualAudioSource), 0u);
}

TEST_F(ZelkaRoomDevicesTest, TheRemoteSinksResumeOnlyWhileAnnouncedInMediaEnabled) {
  ZelkaRoomImpl* impl = ZelkaRoomGetImpl_(&room_);
  ASSERT_NE(expectedRenderer, nullptr);
  ASSERT_NE(expectedSpeaker, nullptr);
  EXPECT_FALSE(ZelkaRoomResumeRemoteRenderer_(&room_));
  Force(ZELKA_ROOMSTATE_MediaEnabled);
  EXPECT_FALSE(ZelkaRoomResumeRemoteSpeaker_(&room_));
  ZelkaRoomAnnounceRemoteSinks_(impl, true);
  EXPECT_TRUE(ZelkaRoomResumeRemoteRenderer_(&room_));  // not paused
  EXPECT_TRUE(ZelkaRoomResumeRemoteSpeaker_(&room_));
  ASSERT_TRUE(ZelkaRemoteSpeakerPause(static_cast<ZelkaRemoteSpeaker*>(
      JexSharedVoidPtrGet(&impl->remoteSpeaker))));
  EXPECT_TRUE(ZelkaRoomResumeRemoteSpeaker_(&room_));
  EXPECT_FALSE(ZelkaRemoteSpeakerIsPaused(static_cast<ZelkaRemoteSpeaker*>(
      JexSharedVoidPtrGet(&impl->remoteSpeaker))));
  ZelkaRoomAnnounceRemoteSinks_(impl, false);
  EXPECT_FALSE(ZelkaRoomResumeRemoteSpeaker_(&room_));
}

// ---- In-call events

void OnInCall(const JexSharedVoidPtr*, const ZelkaRoomInCallEvent* e) {
  Add("incall " + std::to_string(e->type) + " " + std::to_string(e->code) + " '" +
      (e->details.text != nullptr ? e->details.text : "") + "'");
}

TEST_F(ZelkaRoomTest, InCallEventsComeFromTheFrameworkRoomOnlyWhileAListenerIsRegistered) {
  Build();
  JexRoomImpl* framework = JexRoomImplOf(Framework());
  EXPECT_FALSE(ZelkaRoomRegisterInCallEventListener(&room_, nullptr));
  EXPECT_EQ(framework->callbacks.MediaTransportError, nullptr);
  EXPECT_EQ(framework->callbacks.DtlsError, nullptr);
  ASSERT_TRUE(ZelkaRoomRegisterInCallEventListener(&room_, &OnInCall));
  ASSERT_NE(framework->callbacks.MediaTransportError, nullptr);
  void* context = framework->userData;
  struct Row {
    bool rtcp, sending;
    const char* description;
    const char* expected;
  };
  const Row rows[] = {{true, true, "a", "incall 0 0 'a'"},
                      {true, false, "b", "incall 0 1 'b'"},
                      {false, true, "c", "incall 0 2 'c'"},
                      {false, false, nullptr, "incall 0 3 ''"}};
  Events expected;
  for (const Row& r : rows) {
    framework->callbacks.MediaTransportError(context, r.rtcp, r.sending, r.description);
    expected.push_back(r.expected);
  }
  framework->callbacks.EncoderPaused(context, true);
  framework->callbacks.EncoderPaused(context, false);
  framework->callbacks.DtlsError(context, "handshake");
  expected.insert(expected.end(), {"incall 0 4 ''", "incall 0 5 ''", "incall 2 9 'handshake'"});
  EXPECT_EQ(Seen(), expected);
  EXPECT_STREQ(ZelkaRoomInCallEventCodeToString(9), "ZELKA_ROOMINCALLEVENTCODE_DtlsError");
  EXPECT_STREQ(ZelkaRoomInCallEventCodeToString(10), "ZELKA_ROOMINCALLEVENTCODE_UnKnown");
  EXPECT_STREQ(ZelkaRoomInCallEventClassToString(-1), "ZELKA_ROOMINCALLEVENTCLASS_UnKnown");
  ASSERT_TRUE(ZelkaRoomUnregisterInCallEventListener(&room_));
  EXPECT_EQ(framework->callbacks.MediaTransportError, nullptr);
  EXPECT_EQ(framework->callbacks.EncoderPaused, nullptr);
  EXPECT_EQ(framework->callbacks.DtlsError, nullptr);
  EXPECT_FALSE(ZelkaRoomReportInCallEvent_(&room_, 0, 0, "x"));
  // A default event is a resumed encoder.
  ZelkaRoomInCallEvent e;
  ASSERT_NE(ZelkaRoomInCallEventConstructDefault(&e, Heap()), nullptr);
  EXPECT_EQ(e.type, 0);
  EXPECT_EQ(e.code, ZELKA_ROOMINCALLEVENTCODE_EncoderResumed);
  ZelkaRoomInCallEventDestruct(&e);
}

TEST_F(ZelkaRoomTest, ACodecFirstUsedInARowIsRaisedOnceAndRememberedWithoutAListener) {
  Build();
  ZelkaRoomImpl* impl = ZelkaRoomGetImpl_(&room_);
  // No listener: nothing raised, the use remembered.
  ZelkaRoomReportCodecUse_(&room_, 1, "H264");
  EXPECT_EQ(impl->lastVideoCodecAction.load(), 27);
  EXPECT_TRUE(Seen().empty());
  ASSERT_TRUE(ZelkaRoomRegisterInCallEventListener(&room_, &OnInCall));
  const std::pair<int32_t, const char*> uses[] = {
      {1, "H264-SVC"}, {1, "H264-SVC"}, {1, "H264"}, {1, "H264-SVC"}, {1, "VP9"},
      {0, "SPEEX RED"}, {0, "SPEEX RED"}, {0, "opus"}, {2, "H264"}};
  for (const auto& u : uses) ZelkaRoomReportCodecUse_(&room_, u.first, u.second);
  EXPECT_EQ(Seen(), (Events{"incall 1 7 'H264-SVC video codec is used in a conference'",
                            "incall 1 6 'H264 video codec is used in a conference'",
                            "incall 1 7 'H264-SVC video codec is used in a conference'",
                            "incall 1 8 'SPEEX RED audio codec is used in a conference'"}));
  // Entering again forgets them.
  ASSERT_TRUE(ZelkaRoomEnter(&room_, nullptr, &OnEntered, &OnExited));
  EXPECT_EQ(impl->lastVideoCodecAction.load(), 31);
  EXPECT_EQ(impl->lastAudioCodecAction.load(), 31);
}

// ---- Listener families

void OnConnection(const JexSharedVoidPtr*, const ZelkaRoomConnectionProperties* p) {
  Add("connection " + std::string(p->roomName.text != nullptr ? p->roomName.text : "") + " " +
      std::to_string(p->maxSendBandWidth));
}
void OnBot(const JexSharedVoidPtr*, const ZelkaRoomBotInfo* bot) {
  Add(std::string("bot ") + bot->name.text + " " + bot->id.text + " " + bot->data.text);
}
void OnMode(const JexSharedVoidPtr*, int32_t mode) { Add("mode " + std::to_string(mode)); }
void OnSubject(const JexSharedVoidPtr*, const char* subject) { Add(std::string("subject ") + subject); }

TEST_F(ZelkaRoomTest, TheConnectionPropertiesFamilyHearsTheCurrentPropertiesAtOnce) {
  Build();
  ASSERT_TRUE(ZelkaRoomRegisterConnectionPropertiesEventListener(&room_, &OnConnection));
  EXPECT_EQ(Seen(), (Events{"connection  4294967295"}));
  // Every unregister is true, also for a family never registered.
  using Unregister = bool (*)(const JexSharedVoidPtr*);
  for (Unregister f : {&ZelkaRoomUnregisterConnectionPropertiesEventListener,
                       &ZelkaRoomUnregisterBotEventListener, &ZelkaRoomUnregisterHostEventListener,
                       &ZelkaRoomUnregisterConferenceModeEventListener,
                       &ZelkaRoomUnregisterRoomPropertiesEventListener,
                       &ZelkaRoomUnregisterSubjectEventListener,
                       &ZelkaRoomUnregisterLectureModeEventListener,
                       &ZelkaRoomUnregisterModerationCommandEventListener,
                       &ZelkaRoomUnregisterModerationResultEventListener,
                       &ZelkaRoomUnregisterResourceManagerEventListener}) {
    EXPECT_TRUE(f(&room_));
  }
  JexSharedVoidPtr none{};
  EXPECT_FALSE(ZelkaRoomRegisterSubjectEventListener(&none, &OnSubject));
}

TEST_F(ZelkaRoomTest, BotsAreReportedThroughTheirOwnFamilyAlsoAtRegistration) {
  Build();
  Enter();
  membership_.AddMembers({"helper", "alice"});
  JexVector<JexSharedPtr> all;
  JexVectorSharedVoidPtrConstructDefault(&all, Heap());
  ASSERT_TRUE(ZelkaRoomGetParticipants_(&room_, &all));
  for (JexSharedPtr* p = all.begin; p != all.end; ++p) {
    const JexSharedPtr* framework = &ZelkaParticipantGetImpl_(p)->participant;
    if (std::string(ZelkaParticipantGetId(p)) != "helper") continue;
    JexRemoteParticipantSetApplicationType(framework, 4);
    JexString data;
    JexStringConstructCStr(&data, "{\"k\":1}", Heap());
    JexRemoteParticipantSetBotInfo(framework, &data);
    JexStringDestruct(&data);
    EXPECT_EQ(ZelkaParticipantGetApplicationType(p), 3);
    EXPECT_FALSE(ZelkaParticipantIsMediaParticipant_(p));
  }
  JexVectorSharedVoidPtrDestruct(&all);
  ASSERT_TRUE(ZelkaRoomRegisterBotEventListener(&room_, &OnBot, &OnBot));
  EXPECT_EQ(Seen(), (Events{"entered 0", "bot helper helper {\"k\":1}"}));
  // A bot leaving without a participant family is reported as a bot.
  membership_.RemoveMembers({"helper"});
  EXPECT_EQ(Seen().back(), "bot helper helper {\"k\":1}");
  EXPECT_EQ(Seen().size(), 3u);
}

TEST_F(ZelkaRoomTest, TheConferenceModeIsReportedOnlyWhenItChanges) {
  Build();
  ASSERT_TRUE(ZelkaRoomRegisterConferenceModeEventListener(&room_, &OnMode));
  ASSERT_TRUE(ZelkaRoomRegisterSubjectEventListener(&room_, &OnSubject));
  ZelkaRoomReportConferenceMode_(&room_, ZELKA_ROOMCONFERENCEMODE_Lobby);
  ZelkaRoomReportConferenceMode_(&room_, ZELKA_ROOMCONFERENCEMODE_Lobby);
  ZelkaRoomReportConferenceMode_(&room_, ZELKA_ROOMCONFERENCEMODE_Group);
  ZelkaRoomReportSubject_(&room_, "plans");
  ASSERT_TRUE(ZelkaRoomUnregisterSubjectEventListener(&room_));
  ZelkaRoomReportSubject_(&room_, "gone");
  EXPECT_EQ(Seen(), (Events{"mode 0", "mode 2", "subject plans"}));
}

// ---- Automatic reconnection

// The endpoint's reconnection as a fake: which room reconnects, whether a
// loss starts one, and what was asked.
const void* reconnectingRoom = nullptr;
bool startReconnection = false;
const ZelkaRoomReconnectOperations kReconnect = {
    .isReconnecting =
        [](const JexSharedVoidPtr*, const void** room) {
          *room = reconnectingRoom;
          return reconnectingRoom != nullptr;
        },
    .isTerminating = [](const JexSharedVoidPtr*) { return false; },
    .cancel =
        [](const JexSharedVoidPtr*) {
          Add("cancel");
          reconnectingRoom = nullptr;
        },
    .reconnect =
        [](const JexSharedVoidPtr*, const JexSharedVoidPtr* room, int32_t reason) {
          Add("reconnect " + std::to_string(reason));
          if (startReconnection) reconnectingRoom = JexSharedVoidPtrGet(room);
          return startReconnection;
        }};

class ZelkaRoomReconnectTest : public ZelkaRoomTest {
 protected:
  void SetUp() override {
    ZelkaRoomTest::SetUp();
    reconnectingRoom = nullptr;
    startReconnection = false;
    ZelkaRoomSetReconnectOperations_(&kReconnect);
    Build();
    Enter();
    ZelkaRoomImpl* impl = ZelkaRoomGetImpl_(&room_);
    impl->onMediaDisabled = &OnMediaDisabled;
    impl->onMediaEnabled = &OnMediaEnabled;
    Force(ZELKA_ROOMSTATE_MediaEnabled);
    JexRoomImplOf(Framework())->mediaState = JEX_ROOMMEDIASTATE_Enabled;
    std::lock_guard<std::mutex> l(seenMutex);
    seen.clear();
  }
  void TearDown() override {
    ZelkaRoomSetReconnectOperations_(nullptr);
    reconnectingRoom = nullptr;
    ZelkaRoomTest::TearDown();
  }
};

TEST_F(ZelkaRoomReconnectTest, DisablingAnotherRoomLeavesThisRoomsReconnectionAlone) {
  JexSharedVoidPtr other;
  ASSERT_NE(ZelkaRoomImplConstructWithIdAfterSharedPtr(&other, &user_, "room2", "token2", Heap()),
            nullptr);
  ASSERT_TRUE(ZelkaRoomSetState_(&other, ZELKA_ROOMSTATE_MediaEnabled));
  JexRoomImplOf(ZelkaRoomGetJexRoom_(&other))->mediaState = JEX_ROOMMEDIASTATE_Enabled;
  reconnectingRoom = ZelkaRoomGetImpl_(&room_);
  int stops = membership_.Count("StopMedia");
  // Room B disables its own media; room A's reconnection goes on.
  ASSERT_TRUE(ZelkaRoomDisableMedia(&other));
  EXPECT_EQ(ZelkaRoomGetState_(&other), ZELKA_ROOMSTATE_MediaDisabling);
  EXPECT_EQ(membership_.Count("StopMedia"), stops + 1);
  EXPECT_EQ(reconnectingRoom, ZelkaRoomGetImpl_(&room_));
  // Room A's disable cancels its reconnection and leaves the room as it is.
  ASSERT_TRUE(ZelkaRoomDisableMedia(&room_));
  EXPECT_EQ(State(), ZELKA_ROOMSTATE_MediaEnabled);
  EXPECT_EQ(membership_.Count("StopMedia"), stops + 1);
  EXPECT_EQ(Seen(), (Events{"cancel"}));
  JexSharedVoidPtrDestruct(&other);
}

TEST_F(ZelkaRoomReconnectTest, ALossInMediaEnabledIsOfferedToTheReconnectionFirst) {
  struct Row {
    bool starts;
    Events expected;
  };
  const Row rows[] = {{false, {"reconnect 2", "media disabled 2"}}, {true, {"reconnect 2"}}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.starts);
    {
      std::lock_guard<std::mutex> l(seenMutex);
      seen.clear();
    }
    startReconnection = r.starts;
    Force(ZELKA_ROOMSTATE_MediaEnabled);
    Events_()->MediaDisabled(Framework(), 2, nullptr);
    EXPECT_EQ(State(), ZELKA_ROOMSTATE_MediaDisabled);
    EXPECT_EQ(Seen(), r.expected);
  }
  // Parked while reconnecting; given back once reconnected.
  ZelkaRoomImpl* impl = ZelkaRoomGetImpl_(&room_);
  EXPECT_EQ(impl->onMediaDisabled, nullptr);
  EXPECT_EQ(impl->onMediaEnabled, nullptr);
  ZelkaRoomRestoreMediaDisabledCallback_(&room_);
  EXPECT_EQ(impl->onMediaDisabled, &OnMediaDisabled);
}

TEST_F(ZelkaRoomReconnectTest, AConferenceLostEndsMediaAndReportsTheSavedReason) {
  startReconnection = true;
  Events_()->WatchdogExpired(Framework(), 1, nullptr);  // media connection lost
  EXPECT_EQ(Seen(), (Events{"reconnect 2"}));
  Force(ZELKA_ROOMSTATE_MediaEnabled);  // the reconnection got media back, then lost it
  ZelkaRoomReportConferenceLost_(&room_, 0);
  EXPECT_EQ(State(), ZELKA_ROOMSTATE_MediaDisabled);
  EXPECT_EQ(Seen(), (Events{"reconnect 2", "media disabled 0"}));
}

// The endpoint's own reconnection over real rooms, on a driven timer lane
// and the virtual clock.
void OnReconnectingReport(const JexSharedVoidPtr*, uint32_t attempt, uint32_t timeout, int32_t reason) {
  Add("reconnecting " + std::to_string(attempt) + " " + std::to_string(timeout) + " " +
      std::to_string(reason));
}
void OnReconnectedReport(const JexSharedVoidPtr*) { Add("reconnected"); }
void OnConferenceLostReport(const JexSharedVoidPtr*, int32_t reason) {
  Add("lost " + std::to_string(reason));
}

class ZelkaRoomAutoReconnectTest : public ZelkaRoomTest {
 protected:
  void SetUp() override {
    ASSERT_NE(JexTimerManagerConstructExternal(&timers_, 8, 1, Heap()), nullptr);
    ZelkaReconnectSetTimerManager_(&timers_);
    JexTimeTestClockStart(1000LL * kSecond);
    ZelkaRoomTest::SetUp();
    e_ = ZelkaEndpointGet(&endpoint_, "test");
    ZelkaEndpointSetAutoReconnect(e_, true);
    const ZelkaEndpointReconnectCallbacks callbacks = {.onReconnecting = &OnReconnectingReport,
                                                       .onReconnected = &OnReconnectedReport,
                                                       .onConferenceLost = &OnConferenceLostReport};
    ASSERT_TRUE(ZelkaEndpointRegisterReconnectEventListener(e_, &callbacks));
    Build();
    Enter();
    ZelkaRoomImpl* impl = ZelkaRoomGetImpl_(&room_);
    impl->onMediaDisabled = &OnMediaDisabled;
    impl->onMediaEnabled = &OnMediaEnabled;
    Force(ZELKA_ROOMSTATE_MediaEnabled);
    JexRoomImplOf(Framework())->mediaState = JEX_ROOMMEDIASTATE_Enabled;
    std::lock_guard<std::mutex> l(seenMutex);
    seen.clear();
  }
  void TearDown() override {
    ZelkaRoomTest::TearDown();
    ZelkaReconnectSetTimerManager_(nullptr);
    JexTimerManagerDestructExternal(&timers_);
    JexTimeTestClockStop();
  }
  // What the framework's own media and reflector states are after a loss or
  // a failed route (the events are injected here without them).
  // Under the framework room's lock: its media session's gathering may
  // still be moving those states on its own thread.
  static void FrameworkIdle(const JexSharedPtr* framework) {
    JexRoomImpl* room = JexRoomImplOf(framework);
    JexCriticalSectionEnter(&room->lock);
    room->mediaState = JEX_ROOMMEDIASTATE_Disabled;
    room->reflectorState = JEX_ROOMREFLECTORSTATE_Idle;
    JexCriticalSectionLeave(&room->lock);
  }
  void Lose(int32_t code) {
    FrameworkIdle(Framework());
    Events_()->MediaDisabled(Framework(), code, nullptr);
  }
  void Advance(int64_t nanoseconds) {
    JexTimeTestClockAdvance(nanoseconds);
    JexTimerManagerExecute(&timers_, 0);
  }
  static constexpr int64_t kSecond = 1000000000;
  JexTimerManager timers_;
  ZelkaEndpoint* e_ = nullptr;
};

TEST_F(ZelkaRoomAutoReconnectTest, ALostConnectionIsReconnectedAndTheRoomGetsItsCallbackBack) {
  Lose(2);  // media connection lost
  EXPECT_EQ(State(), ZELKA_ROOMSTATE_MediaDisabled);
  Drain();
  EXPECT_EQ(Seen(), (Events{"reconnecting 1 5 3"}));  // the application's callback waits
  ZelkaRoomImpl* impl = ZelkaRoomGetImpl_(&room_);
  EXPECT_TRUE(ZelkaRoomIsReconnecting_(impl));
  Advance(5 * kSecond);
  EXPECT_EQ(State(), ZELKA_ROOMSTATE_MediaRouteAcquiring);
  membership_.ReflectorAcquired();
  EXPECT_EQ(State(), ZELKA_ROOMSTATE_MediaEnabling);
  membership_.MediaStarted();
  EXPECT_EQ(State(), ZELKA_ROOMSTATE_MediaEnabled);
  Drain();
  EXPECT_EQ(Seen(), (Events{"reconnecting 1 5 3", "reconnected"}));
  EXPECT_FALSE(ZelkaRoomIsReconnecting_(impl));
  EXPECT_EQ(impl->onMediaDisabled, &OnMediaDisabled);
  // The next loss starts over at attempt 1.
  Lose(1);
  Drain();
  EXPECT_EQ(Seen().back(), "reconnecting 1 5 2");
  // DisableMedia while waiting cancels: the application hears the loss with
  // reason 0 through both the listener and its media-disabled callback.
  ASSERT_TRUE(ZelkaRoomDisableMedia(&room_));
  Drain();
  EXPECT_EQ(Seen(), (Events{"reconnecting 1 5 3", "reconnected", "reconnecting 1 5 2", "lost 0",
                            "media disabled 0"}));
  EXPECT_EQ(State(), ZELKA_ROOMSTATE_MediaDisabled);
}

// A media path the media session lost and restarted: the application hears
// reconnecting (attempt 1, no wait, MediaConnectionLost) at the first loss
// and reconnected once media flows again, each once in a row; while the
// endpoint's own reconnection has the room, only that one speaks.
TEST_F(ZelkaRoomAutoReconnectTest, ALostMediaPathIsReportedAsReconnectingThenReconnected) {
  JexRoomImpl* framework = JexRoomImplOf(Framework());
  void (*path)(void*, bool) = framework->callbacks.MediaPath;
  ASSERT_NE(path, nullptr);
  void* data = framework->userData;
  path(data, true);
  path(data, true);  // a second connection's loss
  Drain();
  EXPECT_EQ(Seen(), (Events{"reconnecting 1 0 3"}));
  path(data, false);
  path(data, false);
  Drain();
  EXPECT_EQ(Seen(), (Events{"reconnecting 1 0 3", "reconnected"}));
  EXPECT_EQ(State(), ZELKA_ROOMSTATE_MediaEnabled);
  // Lost again, and then the whole media route is lost: the endpoint's
  // reconnection takes over and the path's return is not reported beside it.
  path(data, true);
  Drain();
  Lose(2);
  path(data, false);
  path(data, true);
  Drain();
  EXPECT_EQ(Seen(), (Events{"reconnecting 1 0 3", "reconnected", "reconnecting 1 0 3",
                            "reconnecting 1 5 3"}));
  ASSERT_TRUE(ZelkaRoomDisableMedia(&room_));
  Drain();
}

TEST_F(ZelkaRoomAutoReconnectTest, AnotherRoomsDisableMediaLeavesTheReconnectionAlone) {
  JexSharedVoidPtr other;
  ASSERT_NE(ZelkaRoomImplConstructWithIdAfterSharedPtr(&other, &user_, "room2", "token2", Heap()),
            nullptr);
  ASSERT_TRUE(ZelkaRoomSetState_(&other, ZELKA_ROOMSTATE_MediaEnabled));
  JexRoomImplOf(ZelkaRoomGetJexRoom_(&other))->mediaState = JEX_ROOMMEDIASTATE_Enabled;
  Lose(1);  // room 1 reconnects
  ASSERT_TRUE(ZelkaRoomDisableMedia(&other));
  EXPECT_EQ(ZelkaRoomGetState_(&other), ZELKA_ROOMSTATE_MediaDisabling);
  EXPECT_TRUE(ZelkaRoomIsReconnecting_(ZelkaRoomGetImpl_(&room_)));
  EXPECT_FALSE(ZelkaRoomIsReconnecting_(ZelkaRoomGetImpl_(&other)));
  // Three failed routes: 5, 10 and 20 seconds, then the conference is lost.
  const int64_t waits[] = {5, 10, 20};
  for (int64_t wait : waits) {
    Advance(wait * kSecond);
    ASSERT_EQ(State(), ZELKA_ROOMSTATE_MediaRouteAcquiring);
    FrameworkIdle(Framework());
    Events_()->MediaEnableFailed(Framework(), 16, nullptr);  // framework 16: no response
  }
  Drain();
  EXPECT_EQ(Seen(), (Events{"reconnecting 1 5 2", "reconnecting 2 10 4", "reconnecting 3 20 4",
                            "lost 4", "media disabled 1"}));
  EXPECT_FALSE(ZelkaRoomIsReconnecting_(ZelkaRoomGetImpl_(&room_)));
  JexSharedVoidPtrDestruct(&other);
}

// ---- Statistics

void OnResources(const JexSharedVoidPtr*, uint32_t encode, uint32_t decode, uint32_t send,
                 int32_t receive) {
  Add("resources " + std::to_string(encode == decode) + " " + std::to_string(send <= 100) + " " +
      std::to_string(receive <= 100));
}

TEST_F(ZelkaRoomTest, TheStatisticsIntervalTakesOnlyItsFiveValues) {
  uint32_t before = ZelkaRoomGetStatisticRate_();
  const std::pair<uint32_t, bool> rows[] = {{2, true},  {5, true},  {10, true}, {20, true},
                                            {30, true}, {0, false}, {3, false}, {31, false}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.first);
    ASSERT_TRUE(ZelkaRoomSetStatisticRate_(20));
    EXPECT_EQ(ZelkaRoomSetStatisticRate_(r.first), r.second);
    EXPECT_EQ(ZelkaRoomGetStatisticRate_(), r.second ? r.first : 20u);
    EXPECT_EQ(ZelkaEndpointGetStatisticRate(), ZelkaRoomGetStatisticRate_());  // one interval
  }
  ZelkaRoomSetStatisticRate_(before);
}

// The framework room runs its resource manager, so that a local source's
// configuration (its operating mode among it) reaches the source's encoder.
TEST_F(ZelkaRoomTest, TheFrameworkRoomRunsItsResourceManager) {
  Build();
  JexRoomImpl* framework = JexRoomImplOf(Framework());
  ASSERT_NE(framework, nullptr);
  ASSERT_NE(framework->resourceManager, nullptr);
  EXPECT_TRUE(framework->resourceManager->enabled);
  EXPECT_EQ(framework->mediaSession->resourceManager, framework->resourceManager);
}

TEST_F(ZelkaRoomTest, TheCpuMonitorReachesTheResourceManagerOnlyWhenThereIsOne) {
  Build();
  JexSharedVoidPtr none{};
  EXPECT_FALSE(ZelkaRoomSetCpuUtilizationObject_(&none, nullptr));
  JexRoomImpl* framework = JexRoomImplOf(Framework());
  EXPECT_EQ(ZelkaRoomSetCpuUtilizationObject_(&room_, nullptr),
            framework->resourceManager != nullptr &&
                JexResourceManagerSetCpuUtilizationObject(framework->resourceManager, nullptr));
}

TEST_F(ZelkaRoomTest, TheRoomsStatisticsAreFilledOnlyInMediaEnabled) {
  Build();
  Enter();
  ASSERT_TRUE(ZelkaRoomRegisterResourceManagerEventListener(&room_, &OnResources, nullptr));
  ZelkaRoomStats stats;
  ASSERT_NE(ZelkaRoomStatsConstructDefault(&stats, Heap()), nullptr);
  EXPECT_FALSE(ZelkaRoomCalculateAvailableResourcesChanged(&room_, &stats));
  EXPECT_EQ(stats.maxEncodePixelRate, 0u);  // untouched
  Force(ZELKA_ROOMSTATE_MediaEnabled);
  ZelkaRoomImpl* impl = ZelkaRoomGetImpl_(&room_);
  impl->maxVideoSourcesConstrained.store(4);
  impl->staticVideoStreams.store(1);
  ASSERT_TRUE(ZelkaRoomCalculateAvailableResourcesChanged(&room_, &stats));
  EXPECT_STREQ(stats.id.text, ZelkaRoomGetId(&room_)->text);
  EXPECT_EQ(stats.maxEncodePixelRate, 100u);
  EXPECT_EQ(stats.maxVideoSources, 4u);
  EXPECT_EQ(stats.staticSources, 1u);
  EXPECT_EQ(Seen().back(), "resources 1 1 1");
  EXPECT_EQ(JexVectorGetSize(&stats.participantStats), 0u);
  ZelkaRoomStatsDestruct(&stats);
  // Each participant present adds its entry.
  EngineParticipant bob("bob", {JEX_SOURCETYPE_InteractiveVideo});
  ZelkaRoomOnParticipantAdded_(&room_, &bob.handle);
  ASSERT_NE(ZelkaRoomStatsConstructDefault(&stats, Heap()), nullptr);
  ASSERT_TRUE(ZelkaRoomCalculateAvailableResourcesChanged(&room_, &stats));
  ASSERT_EQ(JexVectorGetSize(&stats.participantStats), 1u);
  EXPECT_STREQ(stats.participantStats.begin[0].id.text, "bob");
  ZelkaRoomStatsDestruct(&stats);
  ZelkaRoomOnParticipantRemoved_(&room_, &bob.handle);
}

// ---- History

void OnHistory(const JexSharedVoidPtr*, const ZelkaChatMessage* messages, int32_t count,
               int64_t passThrough, int32_t result) {
  std::string e = "history " + std::to_string(result) + " " + std::to_string(passThrough);
  for (int32_t i = 0; i < count; ++i) {
    e += std::string(" ") + messages[i].userId.text + ":" + messages[i].body.text + ":" +
         std::to_string(messages[i].id);
  }
  Add(e);
}

TEST_F(ZelkaRoomTest, HistoryIsAskedAtItsAnchorAndAnsweredAsChatMessages) {
  Build();
  Enter();
  membership_.historySupported = false;
  EXPECT_FALSE(ZelkaRoomGetHistory(&room_, 5, &OnHistory));
  membership_.historySupported = true;
  ASSERT_TRUE(ZelkaRoomGetHistory(&room_, 5, &OnHistory));
  ASSERT_TRUE(ZelkaRoomGetHistoryById(&room_, 42, 2, 3, &OnHistory));
  ASSERT_TRUE(ZelkaRoomGetHistoryByTime(&room_, 1000, 1, 0, &OnHistory));
  EXPECT_EQ(membership_.Count("GetHistory(1,5,0)"), 1);
  EXPECT_EQ(membership_.Count("GetHistory(0,2,3)"), 1);
  EXPECT_EQ(membership_.Count("GetHistory(1,1,0)"), 1);
  JexSharedPtr response;
  ASSERT_NE(JexHistoryResponseConstruct(&response, Heap()), nullptr);
  auto* r = static_cast<JexHistoryResponse*>(JexSharedPtrGet(&response));
  r->value64 = 7;
  for (const char* who : {"bob", "carol"}) {
    JexSharedPtr m;
    int64_t t = 5;
    ASSERT_NE(JexChatMessageSharedPtrConstruct(&m, who, false, who, nullptr, 0, "hi", 0, &t, Heap()),
              nullptr);
    static_cast<JexChatMessage*>(JexSharedPtrGet(&m))->id = 9;
    JexVectorSharedVoidPtrPushBack(&r->items, &m);
    JexSharedPtrDestruct(&m);
  }
  membership_.AnswerHistory(r, 0);
  Events history = Seen();
  history.erase(history.begin());  // entered
  EXPECT_EQ(history, (Events(3, "history 0 7 bob:hi:9 carol:hi:9")));
  JexSharedPtrDestruct(&response);
  const std::pair<int32_t, int32_t> statuses[] = {{0, 0}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {-1, 5}};
  for (const auto& st : statuses) EXPECT_EQ(ZelkaRoomHistoryResultFromFramework_(st.first), st.second);
  EXPECT_STREQ(ZelkaRoomSearchResultToString(1), "ZELKA_ROOMSEARCHRESULT_MiscRemoteError");
}

// ---- Presenter

void OnPresenter(const JexSharedVoidPtr*, const JexSharedVoidPtr* participant) {
  Add(std::string("presenter ") +
      (participant != nullptr ? ZelkaParticipantGetId(participant) : "none"));
}

TEST_F(ZelkaRoomTest, TheLocalSidePresentsAsTheDesignatedPresenterAndOnlyThenMayShare) {
  Build();
  Enter();
  ZelkaEndpoint* e = ZelkaEndpointGet(&endpoint_, "test");
  ZelkaRoomImpl* impl = ZelkaRoomGetImpl_(&room_);
  ASSERT_TRUE(ZelkaRoomRegisterLectureModeEventListener(&room_, &OnPresenter, nullptr));
  membership_.scipPrefix = "scip-";
  // The local participant joins while it is the designated presenter.
  membership_.presenter = "alice";
  membership_.AddMembers({"alice"}, true);
  membership_.AddMembers({"bob"});
  EXPECT_TRUE(impl->localIsPresenter.load());
  // Outside MediaEnabled a presenter change is ignored.
  membership_.presenter = "bob";
  membership_.L()->PresenterChanged(membership_.listener);
  EXPECT_TRUE(impl->localIsPresenter.load());
  Force(ZELKA_ROOMSTATE_MediaEnabled);
  struct Row {
    const char* presenter;
    const char* heard;
    bool local, mayShare;
  } rows[] = {{"bob", "presenter bob", false, false},
              {"alice", "presenter alice", true, true},
              {"carol", "presenter none", false, true}};  // nobody found: the endpoint unchanged
  for (const Row& r : rows) {
    SCOPED_TRACE(r.presenter);
    membership_.presenter = r.presenter;
    membership_.L()->PresenterChanged(membership_.listener);
    EXPECT_EQ(Seen().back(), r.heard);
    EXPECT_EQ(impl->localIsPresenter.load(), r.local);
    EXPECT_EQ(ZelkaEndpointCheckSharingAllowed_(e, "test"), r.mayShare);
  }
  // In Group mode everybody presents.
  membership_.presenter = "bob";
  membership_.L()->PresenterChanged(membership_.listener);
  EXPECT_FALSE(ZelkaEndpointCheckSharingAllowed_(e, "test"));
  impl->conferenceMode.store(ZELKA_ROOMCONFERENCEMODE_Group);
  ZelkaRoomUpdateLocalPresenting_(&room_);
  EXPECT_TRUE(ZelkaEndpointCheckSharingAllowed_(e, "test"));
  membership_.presenter.clear();
}

// ---- Message search

TEST(ZelkaRoomMessageSearchFind, OneClauseOrOneClausePerWord) {
  const std::pair<const char*, const char*> cases[] = {
      {"hello", "message=hello"},
      {"hello ", "message=hello "},  // the only blank is the last character
      {" ", "message= "},
      {"a b", "and(message=a, message=b)"},
      {"a  b", "and(message=a, message=, message=b)"},  // two blanks: an empty word
      {"a b  ", "and(message=a, message=b)"},           // trailing blanks dropped
      {" a", "and(message=, message=a)"},
  };
  for (const auto& c : cases) {
    ZelkaUserFind f;
    ASSERT_TRUE(ZelkaRoomMessageSearchFind_(c.first, &f)) << c.first;
    EXPECT_EQ(ZelkaUserFindToText(f), c.second) << "[" << c.first << "]";
  }
  ZelkaUserFind f;
  EXPECT_FALSE(ZelkaRoomMessageSearchFind_("", &f));
  EXPECT_FALSE(ZelkaRoomMessageSearchFind_(nullptr, &f));
  const std::pair<int32_t, int32_t> statuses[] = {{0, 0}, {1, 1}, {2, 4}, {3, 5}, {4, 2}, {9, 4}};
  for (const auto& st : statuses)
    EXPECT_EQ(ZelkaRoomMessageSearchResultFromFramework_(st.first), st.second) << st.first;
}

// A search record: (field, value) pairs as the service's data item.
JexSharedPtr RoomSearchRecord(const std::vector<std::pair<std::string, std::string>>& fields) {
  JexVector<JexSharedPtr> list;
  JexVectorSharedVoidPtrConstructDefault(&list, Heap());
  for (const auto& f : fields) {
    JexSharedPtr h;
    JexXmppDataFieldConstructDefault(&h, Heap());
    JexXmppDataFieldSetVarCStr(&h, f.first.c_str());
    JexVector<JexString> values;
    JexVectorStringConstructDefault(&values, Heap());
    JexVectorStringAddCStr(&values, f.second.c_str(), false);
    JexXmppDataFieldSetValues(&h, &values);
    JexVectorStringDestruct(&values);
    JexVectorSharedVoidPtrPushBack(&list, &h);
    JexSharedPtrDestruct(&h);
  }
  JexSharedPtr item;
  JexXmppDataItemConstruct(&item, &list, Heap());
  JexVectorSharedVoidPtrDestruct(&list);
  return item;
}

void OnMessageSearch(const JexSharedVoidPtr*, const char* text,
                     const ZELKA_VECTOR(ZelkaChatMessage) * messages, int32_t result) {
  std::string e = std::string("search ") + text + " " + std::to_string(result);
  for (const ZelkaChatMessage* m = messages->begin; m != messages->end; ++m) {
    e += std::string(" ") + m->userId.text + "/" + m->userName.text + ":" + m->body.text + ":" +
         std::to_string(m->id) + ":" + std::to_string(m->type) + ":" +
         (m->timestamp == INT64_MAX ? std::string("max") : std::to_string(m->timestamp));
  }
  Add(e);
}

TEST_F(ZelkaRoomTest, AMessageSearchAsksTheRoomsArchiveAndCarriesFieldsOverBetweenRecords) {
  std::vector<JexAdvancedSearchRequest*> asked;
  std::vector<std::pair<int32_t, int32_t>> pages;
  service_.onSearch = [&](const JexAdvancedSearchRequest* r, int32_t first, int32_t second) {
    asked.push_back(const_cast<JexAdvancedSearchRequest*>(r));
    pages.emplace_back(first, second);
  };
  Build();
  EXPECT_FALSE(ZelkaRoomMessageSearch(&room_, "", 0, 10, &OnMessageSearch));
  EXPECT_FALSE(ZelkaRoomMessageSearch(&room_, nullptr, 0, 10, &OnMessageSearch));
  // Without a room address the framework room has nowhere to ask.
  EXPECT_FALSE(ZelkaRoomMessageSearch(&room_, "hi", 0, 10, &OnMessageSearch));
  membership_.address = "room1@muc.test";
  ASSERT_TRUE(ZelkaRoomMessageSearch(&room_, "hi", 3, 20, &OnMessageSearch));
  ASSERT_TRUE(ZelkaRoomMessageSearch(&room_, "hi there", 0, 5, &OnMessageSearch));
  ASSERT_TRUE(ZelkaRoomMessageSearch(&room_, "gone", 0, 5, &OnMessageSearch));
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_STREQ(JexStringGetCStr(&asked[0]->service), "room1@muc.test");
  EXPECT_TRUE(asked[0]->hasService);
  EXPECT_EQ(asked[0]->searchType, 2);
  EXPECT_EQ(pages[0], std::make_pair(3, 20));
  EXPECT_EQ(JexVectorGetSize(&asked[0]->forms), 7u);  // the requested fields
  JexSearchResult result;
  JexSearchResultConstruct(&result, Heap());
  const std::vector<std::vector<std::pair<std::string, std::string>>> records = {
      {{"messageId", "1"}, {"userId", "bob"}, {"userName", "Bob"}, {"message", "hi"},
       {"type", "2"}, {"time", "2026-01-01T00:00:00Z"}, {"occupantId", "o"}},
      {{"messageId", "2"}, {"message", "hi again"}},  // the rest carried over
      {{"messageId", "3"}, {"message", ""}},          // no text: no message
      {{"messageId", "4"}, {"message", "x"}, {"type", "7"}, {"time", "soon"}},
  };
  for (const auto& r : records) {
    JexSharedPtr item = RoomSearchRecord(r);
    JexVectorSharedVoidPtrPushBack(&result.items, &item);
    JexSharedPtrDestruct(&item);
  }
  result.result = 0;
  asked[0]->completion(asked[0]->userData, &result);
  // Not OK: the status alone; no result set: a local failure, still told.
  result.result = 4;
  asked[1]->completion(asked[1]->userData, &result);
  const std::string jan1 = std::to_string(1767225600LL * 1000000000LL);
  EXPECT_EQ(Seen(), (Events{"search hi 0 bob/Bob:hi:1:2:" + jan1 + " bob/Bob:hi again:2:2:" + jan1 +
                                " bob/Bob:x:4:2:max",
                            "search hi there 2"}));
  // The room gone before its answer: dropped, nothing leaks.
  JexSharedVoidPtrDestruct(&room_);
  JexSharedVoidPtrConstructDefault(&room_);
  asked[2]->completion(asked[2]->userData, nullptr);
  EXPECT_EQ(Seen().size(), 2u);
  JexSearchResultDestruct(&result);
  // A refused search frees what it built and says so.
  Build();
  service_.requestResult = false;
  EXPECT_FALSE(ZelkaRoomMessageSearch(&room_, "hi", 0, 5, &OnMessageSearch));
  service_.requestResult = true;
  ASSERT_TRUE(ZelkaRoomMessageSearch(&room_, "hi", 0, 5, &OnMessageSearch));
  ASSERT_EQ(asked.size(), 4u);
  asked[3]->completion(asked[3]->userData, nullptr);
  EXPECT_EQ(Seen().back(), "search hi 4");
  JexSharedVoidPtrDestruct(&room_);
  JexSharedVoidPtrConstructDefault(&room_);
  membership_.address.clear();
}

// ---- Statistics runs

TEST_F(ZelkaRoomTest, TheStatisticsReportLabelsTheLocalParticipantOnlyHashed) {
  Build();
  Enter();
  membership_.AddMembers({"me"}, true);
  Drain();  // the first run, posted as the local participant came in, skipped
  JexJson stats;
  ASSERT_NE(JexJsonConstruct(&stats, "{\"a\":1}", Heap()), nullptr);
  JexString report;
  JexStringConstructDefault(&report, Heap());
  ASSERT_NE(ZelkaRoomBuildStatisticsReport(&room_, &report, &stats, nullptr, nullptr), nullptr);
  JexJson parsed;
  ASSERT_NE(JexJsonConstruct(&parsed, report.text, Heap()), nullptr);
  JexJson* stream = JexJsonArrayGetElement(JexJsonObjectGet(&parsed, "streams"), 0);
  ASSERT_NE(stream, nullptr);
  EXPECT_STREQ(JexJsonGetString(JexJsonObjectGet(JexJsonObjectGet(stream, "stream"), "app"))->text,
               "zelka_client");
  JexJson* pair = JexJsonArrayGetElement(JexJsonObjectGet(stream, "values"), 0);
  JexJson line;
  ASSERT_NE(JexJsonConstruct(&line, JexJsonGetString(JexJsonArrayGetElement(pair, 1))->text, Heap()),
            nullptr);
  JexJson* labels = JexJsonObjectGet(&line, "labels");
  EXPECT_STREQ(JexJsonGetString(JexJsonObjectGet(labels, "EventType"))->text, "BinaryClientStats");
  const JexString* id = JexJsonGetString(JexJsonObjectGet(labels, "ClientParticipantId"));
  ASSERT_NE(id, nullptr);
  EXPECT_STRNE(id->text, "me");
  EXPECT_EQ(std::string(report.text).find("\"me\""), std::string::npos);
  JexJsonDestruct(&line);
  JexJsonDestruct(&parsed);
  JexStringDestruct(&report);
  JexJsonDestruct(&stats);
  // Outside MediaEnabled a run is skipped.
  EXPECT_FALSE(ZelkaRoomStatisticsAsyncRun(ZelkaRoomGetSelf_(&room_)));
}

TEST_F(ZelkaRoomTest, AStatisticsRunSendsTheSnapshotCompressedToTheConference) {
  Build();
  Enter();
  membership_.AddMembers({"me"}, true);
  const std::string head = "SendStatistics(client_stats_compressed,";
  const auto sent = [&] {
    std::vector<std::string> payloads;
    for (const std::string& c : membership_.calls)
      if (c.rfind(head, 0) == 0) payloads.push_back(c.substr(head.size(), c.size() - head.size() - 1));
    return payloads;
  };
  Drain();  // the run posted as the local participant came in: outside MediaEnabled
  EXPECT_TRUE(sent().empty());
  Force(ZELKA_ROOMSTATE_MediaEnabled);
  ZelkaRoomStatisticsAsyncRun(ZelkaRoomGetSelf_(&room_));
  ASSERT_EQ(sent().size(), 1u) << "one statistics message a run";
  const std::string payload = sent()[0];
  // zlib, then standard base64 of the JSON text with its NUL: python3
  // reads it back into the endpoint's snapshot.
  const std::string file = temp_ / "stats.b64";
  std::ofstream(file) << payload;
  const std::string check = temp_ / "check.py";
  std::ofstream(check) << "import base64, json, sys, zlib\n"
                          "raw = zlib.decompress(base64.b64decode(open(sys.argv[1]).read(), validate=True))\n"
                          "assert raw.endswith(b'\\0'), raw[-8:]\n"
                          "doc = json.loads(raw[:-1].decode())\n"
                          "assert isinstance(doc, dict) and doc, doc\n";
  EXPECT_EQ(system(("/usr/bin/python3 " + check + " " + file).c_str()), 0);
  // No user, no session: nothing sent.
  JexSharedVoidPtr none;
  JexSharedVoidPtrConstructDefault(&none);
  EXPECT_FALSE(ZelkaUserSendStatistics_(&none, &room_, "client_stats", "{}"));
  EXPECT_EQ(ZelkaUserGetActiveSession_(&none), nullptr);
  EXPECT_EQ(ZelkaUserGetTransport_(&none), nullptr);
  EXPECT_EQ(ZelkaUserGetTransport_(&user_), ZelkaClientGetSharedTransport());
  // Signed in: the session, with a reference for the caller.
  JexUserService* session = ZelkaUserGetActiveSession_(&user_);
  ASSERT_NE(session, nullptr);
  JexRefCountRelease(session->refCount);
}

TEST_F(ZelkaRoomTest, TheStatisticsTimerAndWindowLiveFromMediaEnabledToItsEnd) {
  Build();
  Enter();
  ZelkaRoomImpl* impl = ZelkaRoomGetImpl_(&room_);
  ASSERT_NE(impl->statisticsTimer, nullptr);
  ZelkaRoomShowStatisticsDialog(&room_);  // no window yet
  EXPECT_EQ(impl->statisticsWindow.load(), ZELKA_ROOMSTATISTICSWINDOW_None);
  membership_.MediaStarted();
  EXPECT_TRUE(JexTimerIsPending(impl->statisticsTimer));
  ZelkaRoomShowStatisticsDialog(&room_);
  EXPECT_EQ(impl->statisticsWindow.load(), ZELKA_ROOMSTATISTICSWINDOW_Shown);
  ZelkaRoomHideStatisticsDialog(&room_);
  EXPECT_EQ(impl->statisticsWindow.load(), ZELKA_ROOMSTATISTICSWINDOW_Hidden);
  Events_()->MediaDisabled(Framework(), 0, nullptr);
  EXPECT_FALSE(JexTimerIsPending(impl->statisticsTimer));
  EXPECT_EQ(impl->statisticsWindow.load(), ZELKA_ROOMSTATISTICSWINDOW_None);
}

// The statistics window: its model is built hidden when media is enabled,
// bound to the framework room; shown, it opens in a render window of its
// own titled "Client Statistics" that draws the model (where a window can
// be drawn); a resize moves the window to the new size; hidden, the window
// closes; media off frees the model.
TEST_F(ZelkaRoomTest, TheStatisticsWindowOpensInAWindowOfItsOwnWhileShown) {
  Build();
  Enter();
  ZelkaRoomImpl* impl = ZelkaRoomGetImpl_(&room_);
  EXPECT_EQ(ZelkaRoomGetStatisticsDialog_(impl), nullptr);
  membership_.MediaStarted();
  JexStatisticsDialog* dialog = ZelkaRoomGetStatisticsDialog_(impl);
  ASSERT_NE(dialog, nullptr);
  EXPECT_FALSE(dialog->shown);
  EXPECT_EQ(ZelkaRoomGetStatisticsWindow_(impl), nullptr);
  ZelkaRoomShowStatisticsDialog(&room_);
  EXPECT_TRUE(dialog->shown);
  JexDialogWindow* window = ZelkaRoomGetStatisticsWindow_(impl);
  if (window != nullptr) {
    EXPECT_STREQ(JexStringGetCStr(&window->title), "Client Statistics");
    EXPECT_TRUE(JexWindowVirtualIsShown(&window->window));
    // The refresh fills the bandwidth figures from the room's media
    // session; the window draws them.
    auto refreshes = [&] {
      JexCriticalSectionEnter(&dialog->lock);
      const uint32_t n = dialog->refreshes;
      JexCriticalSectionLeave(&dialog->lock);
      return n;
    };
    for (int i = 0; i < 500 && (refreshes() == 0 || window->presented.load() < 3); i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GT(refreshes(), 0u);
    EXPECT_GE(window->presented.load(), 3u);
    // The send bandwidth available: the media session's local estimate.
    char available[16];
    snprintf(available, sizeof(available), "%i",
             (int32_t)(JexRoomGetLocalAbaRate(&impl->jexRoom) / 1000));
    EXPECT_STRNE(available, "0");
    JexCriticalSectionEnter(&dialog->lock);
    const std::string shown = JexStatisticsDialogFindControl_(dialog, 208)->text;
    JexCriticalSectionLeave(&dialog->lock);
    EXPECT_EQ(shown, available);
    uint8_t pixel[4];
    EXPECT_TRUE(JexDialogWindowGetPixel_(window, 2, 2, pixel));
    EXPECT_EQ(pixel[0], 240);
    ZelkaRoomResizeStatisticsDialog(&room_, 700, 520);
    window = ZelkaRoomGetStatisticsWindow_(impl);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->window.clientRect.right, 700);
    EXPECT_EQ(window->window.clientRect.bottom, 520);
    EXPECT_EQ(window->view.width, 700);
  }
  ZelkaRoomHideStatisticsDialog(&room_);
  EXPECT_FALSE(dialog->shown);
  EXPECT_EQ(ZelkaRoomGetStatisticsWindow_(impl), nullptr);
  ZelkaRoomShowStatisticsDialog(&room_);
  EXPECT_TRUE(dialog->shown);
  Events_()->MediaDisabled(Framework(), 0, nullptr);
  EXPECT_EQ(ZelkaRoomGetStatisticsDialog_(impl), nullptr);
  if (window == nullptr) GTEST_SKIP() << "no window can be drawn here (no EGL context)";
}

// Per-stream records as a sending and a receiving engine would give them
// (a sender and receivers need media connections this room does not have).
bool ScriptedSentStreams(const JexSharedPtr*, std::vector<JexClientSenderStats>* out) {
  JexClientSenderStats r{};
  r.frameWidth = 1280, r.frameHeight = 720, r.inputFrameRate = 30;
  r.runnel.frameRate = 30, r.runnel.bitRate = 900000, r.runnel.lastRtt = INT64_MAX;
  r.stream.ssrc = 77;
  out->push_back(r);
  r.frameWidth = 640, r.frameHeight = 360, r.runnel.bitRate = 300000, r.stream.ssrc = 78;
  out->push_back(r);
  return true;
}
bool ScriptedSentCodec(const JexSharedPtr*, JexSharedPtr*) { return false; }
bool ScriptedReceivedStreams(const JexSharedPtr*, std::vector<JexClientStreamStats>* out) {
  JexClientStreamStats r{};
  JexSharedPtrConstructDefault(&r.codec);
  JexSourceStreamConstruct(&r.stream, 99, Heap());
  r.frameWidth = 320, r.frameHeight = 180, r.frameRate = 15, r.decodedRate = 15;
  r.mediaRate = 14, r.bitRate = 250000, r.roundTripTime = INT64_MAX;
  out->push_back(r);
  return true;
}
const ZelkaRoomStatisticsReaders kScriptedReaders = {.sentStreams = ScriptedSentStreams,
                                                     .sentCodec = ScriptedSentCodec,
                                                     .receivedStreams = ScriptedReceivedStreams};

// The window's stream rows come from the framework room's sources on each
// refresh: one row per stream of each local source, one per received
// stream of each remote participant's sources; a participant that leaves
// takes its rows with it at the next refresh.
TEST_F(ZelkaRoomTest, TheStatisticsWindowsRowsFollowTheRoomsSources) {
  Build();
  Enter();
  ZelkaRoomImpl* impl = ZelkaRoomGetImpl_(&room_);
  membership_.MediaStarted();
  JexStatisticsDialog* dialog = ZelkaRoomGetStatisticsDialog_(impl);
  ASSERT_NE(dialog, nullptr);
  ZelkaRoomSetStatisticsReaders_(&kScriptedReaders);
  JexRoomImpl* framework = JexRoomImplOf(Framework());
  JexSharedPtr camera;
  ASSERT_NE(JexRoomConstructLocalSource(Framework(), &camera, JEX_SOURCETYPE_InteractiveVideo,
                                        nullptr, "Camera", nullptr, Heap()),
            nullptr);
  JexCriticalSectionEnter(&framework->lock);  // as a started source is listed
  const bool pushed = JexVectorSharedVoidPtrPushBack(&framework->localSources, &camera);
  JexCriticalSectionLeave(&framework->lock);
  ASSERT_TRUE(pushed);
  // Bob with a camera and a microphone, listed as the framework lists a
  // participant that joined.
  EngineParticipant bob("bob", {JEX_SOURCETYPE_InteractiveVideo, JEX_SOURCETYPE_InteractiveAudio});
  {
    JexCriticalSectionEnter(&framework->lock);
    auto* slot = static_cast<JexSharedPtr*>(
        JexAllocatorAllocate(framework->allocator, sizeof(JexSharedPtr)));
    JexSharedPtrConstructCopy(slot, &bob.handle);
    JexVoidPtr value = slot;
    JexUnorderedMapInsertResult<JexString, JexVoidPtr> inserted;
    JexUnorderedMapStringInsert(&inserted, &framework->participants,
                                JexRemoteParticipantGetId(&bob.handle), &value);
    JexCriticalSectionLeave(&framework->lock);
    ASSERT_TRUE(inserted.inserted);
  }
  auto refreshed = [&](uint32_t after) {
    for (int i = 0; i < 1000; i++) {
      JexCriticalSectionEnter(&dialog->lock);
      const uint32_t n = dialog->refreshes;
      JexCriticalSectionLeave(&dialog->lock);
      if (n > after) return n;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0u;
  };
  auto rows = [&](uint32_t list) {
    std::vector<std::vector<std::string>> out;
    JexCriticalSectionEnter(&dialog->lock);
    const JexStatisticsDialogList& l = dialog->lists[list];
    for (uint32_t r = 0; r < l.rowCount; r++) {
      std::vector<std::string> cells;
      for (uint32_t c = 0; c < l.columnCount; c++) cells.push_back(l.rows[r].cells[c]);
      out.push_back(cells);
    }
    JexCriticalSectionLeave(&dialog->lock);
    return out;
  };
  JexCriticalSectionEnter(&dialog->lock);
  const uint32_t before = dialog->refreshes;
  JexCriticalSectionLeave(&dialog->lock);
  ZelkaRoomShowStatisticsDialog(&room_);  // refreshes at once
  const uint32_t first = refreshed(before);
  ASSERT_GT(first, before);
  typedef std::vector<std::vector<std::string>> Rows;
  EXPECT_EQ(rows(JEX_STATISTICSDIALOG_VIDEO_ENCODERS),
            (Rows{{"Camera (77)", "", "1280 x 720", "30/30", "0/0", "0", "0", "900", "0/0"},
                  {"Camera (78)", "", "640 x 360", "30/30", "0/0", "0", "0", "300", "0/0"}}));
  EXPECT_TRUE(rows(JEX_STATISTICSDIALOG_AUDIO_ENCODERS).empty());
  EXPECT_EQ(rows(JEX_STATISTICSDIALOG_VIDEO_DECODERS),
            (Rows{{"name of bob", "source 0 (99)", "", "320 x 180", "15/15/14", "0/0", "0.0/0",
                   "0", "250", "0"}}));
  EXPECT_EQ(rows(JEX_STATISTICSDIALOG_AUDIO_DECODERS),
            (Rows{{"name of bob", "source 1", "", "", "0.0/0", "0", "250"}}));
  // Bob leaves and the camera stops: the next refresh deletes their rows.
  JexCriticalSectionEnter(&framework->lock);
  auto* node = JexUnorderedMapStringFind(&framework->participants,
                                         JexRemoteParticipantGetId(&bob.handle));
  const bool listed = node != nullptr && node != JexUnorderedMapStringEnd(&framework->participants);
  if (listed) {
    auto* slot = static_cast<JexSharedPtr*>(node->value);
    JexSharedPtrDestruct(slot);
    JexAllocatorDeallocate(framework->allocator, slot, sizeof(JexSharedPtr));
    JexUnorderedMapStringEraseNode(&framework->participants, node);
  }
  for (JexSharedPtr* p = framework->localSources.begin; p != framework->localSources.end; ++p) {
    if (JexSharedPtrGet(p) == JexSharedPtrGet(&camera)) {
      JexVectorSharedVoidPtrErase(&framework->localSources, p);
      break;
    }
  }
  JexCriticalSectionLeave(&framework->lock);
  EXPECT_TRUE(listed);
  JexCriticalSectionEnter(&dialog->lock);
  const uint32_t atChange = dialog->refreshes;
  JexCriticalSectionLeave(&dialog->lock);
  EXPECT_GT(refreshed(atChange + 1), atChange + 1);  // one that began after the change
  EXPECT_TRUE(rows(JEX_STATISTICSDIALOG_VIDEO_ENCODERS).empty());
  EXPECT_TRUE(rows(JEX_STATISTICSDIALOG_VIDEO_DECODERS).empty());
  EXPECT_TRUE(rows(JEX_STATISTICSDIALOG_AUDIO_DECODERS).empty());
  ZelkaRoomHideStatisticsDialog(&room_);
  ZelkaRoomSetStatisticsReaders_(nullptr);
  JexSharedPtrDestruct(&camera);
}

}  // namespace

// ---- Participants: relays, lip sync and statistics inside a room

namespace {

// Every camera (or microphone) object of an engine participant's room
// participant, in arrival order.
template <typename T>
std::vector<T*> DevicesOf(EngineParticipant* p, bool cameras) {
  std::vector<T*> out;
  JexSharedVoidPtr participant;
  if (!ZelkaParticipantFromFramework_(&p->handle, &participant)) return out;
  JexVector<JexSharedPtr> devices;
  JexVectorSharedVoidPtrConstructDefault(&devices, Heap());
  if (cameras) {
    ZelkaParticipantGetRemoteCameras_(&participant, &devices);
  } else {
    ZelkaParticipantGetRemoteMicrophones_(&participant, &devices);
  }
  for (JexSharedPtr* d = devices.begin; d != devices.end; ++d) {
    const auto* device = static_cast<const ZelkaDevice*>(JexSharedVoidPtrGet(d));
    out.push_back(static_cast<T*>(JexSharedVoidPtrGet(&device->object)));  // held by the participant
  }
  JexVectorSharedVoidPtrDestruct(&devices);
  JexSharedVoidPtrDestruct(&participant);
  return out;
}

void SetShowState(ZelkaRemoteCamera* c, int32_t state) {
  JexCriticalSectionEnter(&c->stateLock);
  c->showState = state;
  JexCriticalSectionLeave(&c->stateLock);
}

}  // namespace

std::vector<int32_t> conferenceModes;
void OnConferenceMode(const JexSharedVoidPtr*, int32_t mode) { conferenceModes.push_back(mode); }

// Properties announcing a waiting room (or none) and a presenter (or none).
void AnnounceMode(const JexSharedVoidPtr* room, bool waitingRoom, const char* presenter) {
  JexRoomProperties p;
  ASSERT_NE(JexRoomPropertiesConstructDefault(&p, Heap()), nullptr);
  JexStringAssignCStr(&p.name, "room");
  p.isWaitingRoomEnabled = waitingRoom;
  if (presenter != nullptr) {
    JexStringAssignCStr(&p.designatedPresenter, presenter);
    JexBitSetInsert(&p.changeMask, JEX_ROOMPROPERTIES_DESIGNATEDPRESENTER);
  }
  ZelkaRoomOnPropertiesChanged_(room, &p);
  JexRoomPropertiesDestruct(&p);
}

TEST_F(ZelkaRoomRemoteTest, TheLobbyTakesTheConferenceFromEveryRendererAndGivesItBack) {
  conferenceModes.clear();
  ZelkaRoomRegisterConferenceModeEventListener(&room_, &OnConferenceMode);
  std::vector<std::string> first, second;
  JexSharedVoidPtr one, two;
  ASSERT_NE(ZelkaLocalRendererConstructVirtual(&one, "view-1", "One", &kRecordingRenderer, &first,
                                               "", Heap()),
            nullptr);
  ASSERT_NE(ZelkaLocalRendererConstructVirtual(&two, "view-2", "Two", &kRecordingRenderer,
                                               &second, "", Heap()),
            nullptr);
  ZelkaRoomAddLocalRenderer(&room_, &one, false);
  ZelkaRoomAddLocalRenderer(&room_, &two, false);
  EngineParticipant bob("bob", {JEX_SOURCETYPE_InteractiveVideo});
  ZelkaRoomOnParticipantAdded_(&room_, &bob.handle);
  Raise(&bob, 0, 0);
  AnnounceMode(&room_, false, nullptr);  // the first announcement is always told
  AnnounceMode(&room_, false, nullptr);
  AnnounceMode(&room_, true, nullptr);   // the lobby
  EXPECT_EQ(ZelkaRoomGetLocalDeviceCount_(&room_, ZELKA_ROOMDEVICE_Renderer), 2u);
  AnnounceMode(&room_, true, "carol");   // a lecture: both renderers show bob again
  const std::vector<std::string> expected = {"add stream source 0 remote",
                                             "remove stream source 0",
                                             "add stream source 0 remote"};
  EXPECT_EQ(first, expected);
  EXPECT_EQ(second, expected);
  EXPECT_EQ(conferenceModes, (std::vector<int32_t>{ZELKA_ROOMCONFERENCEMODE_Group,
                                                   ZELKA_ROOMCONFERENCEMODE_Lobby,
                                                   ZELKA_ROOMCONFERENCEMODE_Lecture}));
  // A failed refresh carries no properties: the mode stays.
  ZelkaRoomOnRoomInformation_(&room_, nullptr, 3);
  EXPECT_EQ(conferenceModes.size(), 3u);
  Raise(&bob, 0, 1);
  ZelkaRoomOnParticipantRemoved_(&room_, &bob.handle);
  ZelkaRoomRemoveLocalRenderer(&room_, &one);
  ZelkaRoomRemoveLocalRenderer(&room_, &two);
  JexSharedVoidPtrDestruct(&one);
  JexSharedVoidPtrDestruct(&two);
}

TEST_F(ZelkaRoomRemoteTest, TheParticipantsInCallEventsCarryTheMediaTransportCodes) {
  EngineParticipant bob("bob", {JEX_SOURCETYPE_InteractiveVideo});
  ZelkaRoomOnParticipantAdded_(&room_, &bob.handle);
  JexSharedVoidPtr participant;
  ASSERT_TRUE(ZelkaParticipantFromFramework_(&bob.handle, &participant));
  JexSharedVoidPtr owner;
  ASSERT_NE(ZelkaParticipantGetRoom_(&participant, &owner), nullptr);
  EXPECT_EQ(owner.object, room_.object);
  JexSharedVoidPtrDestruct(&owner);
  EXPECT_NE(ZelkaParticipantGetTimerManager_(&participant), nullptr);
  // Without a listener nothing is raised.
  EXPECT_FALSE(ZelkaParticipantReportInCallEvent_(&participant, true, true, "x"));
  ASSERT_TRUE(ZelkaRoomRegisterInCallEventListener(&room_, &OnInCall));
  const struct {
    bool isRtcp, isSend;
    int code;
  } cases[] = {{true, true, 0}, {true, false, 1}, {false, true, 2}, {false, false, 3}};
  for (const auto& c : cases) {
    Clear();
    EXPECT_TRUE(ZelkaParticipantReportInCallEvent_(&participant, c.isRtcp, c.isSend, "d"));
    EXPECT_EQ(Seen(), (Events{"incall 0 " + std::to_string(c.code) + " 'd'"}));
  }
  ZelkaRoomUnregisterInCallEventListener(&room_);
  JexSharedVoidPtrDestruct(&participant);
  ZelkaRoomOnParticipantRemoved_(&room_, &bob.handle);
}

TEST_F(ZelkaRoomRemoteTest, LipSyncGivesTheCamerasTheWindowAndTheAudioDelta) {
  constexpr int64_t kMs = 1000000;
  JexTimeTestClockStart(10000 * kMs);
  EngineParticipant bob("bob", {JEX_SOURCETYPE_InteractiveVideo, JEX_SOURCETYPE_InteractiveAudio});
  ZelkaRoomOnParticipantAdded_(&room_, &bob.handle);
  Raise(&bob, 0, 0);
  Raise(&bob, 1, 0);
  std::vector<ZelkaRemoteCamera*> cameras = DevicesOf<ZelkaRemoteCamera>(&bob, true);
  std::vector<ZelkaRemoteMicrophone*> microphones = DevicesOf<ZelkaRemoteMicrophone>(&bob, false);
  ASSERT_EQ(cameras.size(), 1u);
  ASSERT_EQ(microphones.size(), 1u);
  // Audio heard 4 s after its media time; video arriving 4.12 s after its own.
  microphones[0]->lastFrameTimestamp = 1000 * kMs;
  microphones[0]->lastFrameTime = 5000 * kMs;
  cameras[0]->lastFrameTimestamp = 1000 * kMs;
  cameras[0]->lastFrameTime = 5120 * kMs;
  JexSharedVoidPtr participant;
  ASSERT_TRUE(ZelkaParticipantFromFramework_(&bob.handle, &participant));
  ZelkaParticipantSyncSources_(&participant);
  int64_t low = -1, high = -1;
  ZelkaRemoteCameraGetStreamDelay_(cameras[0], &low, &high);
  EXPECT_EQ(low, 0);
  EXPECT_EQ(high, 75 * kMs);
  EXPECT_EQ(cameras[0]->deltaMs.load(), 120);
  // Within 3 s nothing changes.
  cameras[0]->lastFrameTime = 5200 * kMs;
  JexTimeTestClockAdvance(2999 * kMs);
  ZelkaParticipantSyncSources_(&participant);
  EXPECT_EQ(cameras[0]->deltaMs.load(), 120);
  JexTimeTestClockAdvance(1 * kMs);
  ZelkaParticipantSyncSources_(&participant);
  EXPECT_EQ(cameras[0]->deltaMs.load(), 200);

  // The statistics: the identity and each device that had a frame lately.
  ZelkaParticipantStats stats;
  ZelkaParticipantStatsConstructDefault(&stats, Heap());
  JexTimeTestClockAdvance(200000 * kMs);
  cameras[0]->lastFrameTime = JexTimeGetCurrentMonotonicTime() - 250 * kMs;
  // The microphone's last frame is 200 s old: left out.
  ASSERT_TRUE(ZelkaParticipantGetStats(&participant, &stats));
  EXPECT_STREQ(stats.id.text, "bob");
  EXPECT_STREQ(stats.userId.text, "bob");
  ASSERT_EQ(JexVectorGetSize(&stats.remoteCameraStats), 1u);
  EXPECT_STREQ(stats.remoteCameraStats.begin[0].id.text, "s0");
  EXPECT_STREQ(stats.remoteCameraStats.begin[0].showState.text, "off");
  EXPECT_EQ(stats.remoteCameraStats.begin[0].lastFrameMs, 250);
  EXPECT_EQ(stats.remoteCameraStats.begin[0].videoDeltaFromAudioMs, 200);
  EXPECT_EQ(JexVectorGetSize(&stats.remoteMicrophoneStats), 0u);
  ZelkaParticipantStatsDestruct(&stats);
  JexSharedVoidPtrDestruct(&participant);
  ZelkaRoomOnParticipantRemoved_(&room_, &bob.handle);
  JexTimeTestClockStop();
}

// ---- Dynamic sources

std::vector<std::string> dynamicSeen;
void OnDynamicChanged(const JexSharedVoidPtr*, const JexSharedVoidPtr* participants,
                      int32_t count) {
  std::string line = "dynamic";
  for (int32_t i = 0; i < count; ++i)
    line += std::string(" ") + (participants[i].object != nullptr
                                    ? ZelkaParticipantGetId(participants + i)
                                    : "-");
  dynamicSeen.push_back(line);
}

class ZelkaRoomDynamicTest : public ZelkaRoomRemoteTest {
 protected:
  // Raises the engine's selection: the participants at positions 0, 1, ...
  void Select(std::vector<EngineParticipant*> order) {
    std::vector<JexRoomGenerationDiff> diff(order.size());
    for (size_t i = 0; i < order.size(); ++i) {
      diff[i].participant = order[i]->handle;  // borrowed
      diff[i].token = JexSharedPtr{};
      diff[i].newIndex = (int32_t)i;
      diff[i].oldIndex = -1;
    }
    Events_()->SelectedParticipantsChanged(Framework(), diff.data(), diff.size(), order.size(),
                                           nullptr);
  }
  // Generation i as "participant/camera widthxheight".
  std::vector<std::string> Generations() {
    // The room's statistics record carries a vector of generation records.
    ZelkaRoomStats stats;
    ZelkaRoomStatsConstructDefault(&stats, Heap());
    JexVector<ZelkaParticipantGenerationStats>* g = &stats.selectedParticipantsStats;
    EXPECT_TRUE(ZelkaRoomGetGenerations_(&room_, g, nullptr));
    std::vector<std::string> out;
    for (auto* r = g->begin; r != g->end; ++r)
      out.push_back(std::string(r->id.text) + "/" + r->cameraId.text + " " +
                    std::to_string(r->width) + "x" + std::to_string(r->height));
    ZelkaRoomStatsDestruct(&stats);
    return out;
  }
};

TEST_F(ZelkaRoomDynamicTest, SelectedParticipantsTakeGenerationsWithTheirFirstDynamicCamera) {
  dynamicSeen.clear();
  ASSERT_TRUE(ZelkaRoomRegisterParticipantEventListener(&room_, nullptr, nullptr,
                                                        &OnDynamicChanged, nullptr));
  EngineParticipant bob("bob", {JEX_SOURCETYPE_InteractiveVideo, JEX_SOURCETYPE_InteractiveVideo});
  EngineParticipant dave("dave", {JEX_SOURCETYPE_InteractiveVideo});
  EngineParticipant carol("carol", {JEX_SOURCETYPE_InteractiveVideo, JEX_SOURCETYPE_NoninteractiveVideo});
  for (EngineParticipant* p : {&bob, &dave, &carol}) {
    ZelkaRoomOnParticipantAdded_(&room_, &p->handle);
    for (size_t i = 0; i < 2; ++i) Raise(p, i, 0);
  }
  for (ZelkaRemoteCamera* c : DevicesOf<ZelkaRemoteCamera>(&bob, true)) SetShowState(c, 2);
  SetShowState(DevicesOf<ZelkaRemoteCamera>(&dave, true)[0], 1);  // static: never picked
  SetShowState(DevicesOf<ZelkaRemoteCamera>(&carol, true)[0], 2);
  Select({&bob, &dave, &carol});
  EXPECT_EQ(Generations(), (std::vector<std::string>{"bob/s0 0x0", "carol/s0 0x0"}));
  EXPECT_EQ(dynamicSeen, (std::vector<std::string>{"dynamic bob dave carol"}));
  // The same choice again tells nobody.
  Select({&bob, &dave, &carol});
  EXPECT_EQ(dynamicSeen.size(), 1u);
  // A granted configuration of generation 1 is kept and reaches carol's camera.
  ZelkaRoomVideoSinkConfigChangedCallback(&room_, 2, 1, 640, 360, 33333333, 0, -1);
  EXPECT_EQ(Generations(), (std::vector<std::string>{"bob/s0 0x0", "carol/s0 640x360"}));
  ZelkaRemoteCamera* carolCamera = DevicesOf<ZelkaRemoteCamera>(&carol, true)[0];
  EXPECT_EQ(carolCamera->showParams[0], 640u);
  EXPECT_EQ(carolCamera->showParams[2], 30u);
  // Only as many selected participants as there are dynamic sources count:
  // one sink leaves bob alone.
  ZelkaRoomVideoSinkCountChangedCallback(&room_, 1);
  Select({&bob, &dave, &carol});
  EXPECT_EQ(Generations(), (std::vector<std::string>{"bob/s0 0x0"}));
  EXPECT_EQ(carolCamera->showParams[0], 0u);  // asked for nothing again
  EXPECT_EQ(ZelkaRoomUpdateGenerationStats_(&room_, 5, true), true);  // logged only
  ZelkaRoomUnregisterParticipantEventListener(&room_);
  for (EngineParticipant* p : {&bob, &dave, &carol}) ZelkaRoomOnParticipantRemoved_(&room_, &p->handle);
}

TEST_F(ZelkaRoomDynamicTest, GenerationsArePlacedOnlyBelowTheLimitAndWithARenderer) {
  std::vector<std::string> log;
  JexSharedVoidPtr renderer;
  ASSERT_NE(ZelkaLocalRendererConstructVirtual(&renderer, "view-1", "One", &kRecordingRenderer,
                                               &log, "", Heap()),
            nullptr);
  ZelkaRoomVideoSinkCountChangedCallback(&room_, 4);
  ZelkaRoomUpdateStaticSourceCount_(&room_, true);
  EXPECT_EQ(ZelkaRoomGetNumDynamicSources_(&room_), 3);
  EXPECT_FALSE(ZelkaRoomSetDynamicGenerationPosition(&room_, 2, 0, 0, 320, 180, 33333333));
  // Null with no renderer set only logs.
  EXPECT_TRUE(ZelkaRoomSetDynamicLocalRenderer(&room_, nullptr));
  ASSERT_TRUE(ZelkaRoomSetDynamicLocalRenderer(&room_, &renderer));
  auto* r = static_cast<ZelkaLocalRenderer*>(JexSharedVoidPtrGet(&renderer));
  EXPECT_NE(r->roomOperations, nullptr);
  EXPECT_FALSE(ZelkaRoomSetDynamicGenerationPosition(&room_, 3, 0, 0, 320, 180, 33333333));
  EXPECT_TRUE(ZelkaRoomSetDynamicGenerationPosition(&room_, 2, 0, 0, 320, 180, 33333333));
  // The effective maximum follows the sinks and reaches the renderer.
  ZelkaRoomVideoSinkCountChangedCallback(&room_, 2);
  EXPECT_EQ(r->maxRemoteVideos, 2u);
  ASSERT_TRUE(ZelkaRoomSetDynamicLocalRenderer(&room_, nullptr));
  EXPECT_EQ(r->maxRemoteVideos, 0u);
  EXPECT_EQ(r->roomOperations, nullptr);
  EXPECT_FALSE(ZelkaRoomSetDynamicGenerationPosition(&room_, 0, 0, 0, 320, 180, 33333333));
  JexSharedVoidPtrDestruct(&renderer);
}

std::vector<uint32_t> maxRemoteHeard;
void OnMaxRemote(const JexSharedVoidPtr*, uint32_t count) { maxRemoteHeard.push_back(count); }

TEST_F(ZelkaRoomDynamicTest, ASinkCountWhileVideoIsOffForLowBandwidthIsKeptQuietly) {
  maxRemoteHeard.clear();
  ASSERT_TRUE(ZelkaRoomRegisterResourceManagerEventListener(&room_, nullptr, &OnMaxRemote));
  ZelkaRoomVideoSinkCountChangedCallback(&room_, 5);
  ZelkaRoomImpl* impl = ZelkaRoomGetImpl_(&room_);
  impl->lowBandwidthState.store(ZELKA_ROOMLOWBANDWIDTH_VideoOff);
  ZelkaRoomVideoSinkCountChangedCallback(&room_, 3);
  EXPECT_EQ(impl->maxVideoSourcesConstrained.load(), 3);
  EXPECT_EQ(impl->maxRemoteSources.load(), 3);
  EXPECT_EQ(maxRemoteHeard, (std::vector<uint32_t>{5}));
  impl->lowBandwidthState.store(ZELKA_ROOMLOWBANDWIDTH_None);
}

// ---- Incoming calls and what rooms read from their user

TEST_F(ZelkaRoomTest, AnAcceptedIncomingCallIsRegisteredAndEnteredARejectedOneEnds) {
  Build();
  ZelkaUser* u = ZelkaUserGet(&user_, "test");
  membership_.joinResult = false;
  EXPECT_FALSE(ZelkaRoomAcceptIncoming(&room_, &OnEntered, &OnExited));
  EXPECT_EQ(State(), ZELKA_ROOMSTATE_Creating);
  membership_.joinResult = true;
  ASSERT_TRUE(ZelkaRoomAcceptIncoming(&room_, &OnEntered, &OnExited));
  EXPECT_EQ(State(), ZELKA_ROOMSTATE_Entering);
  membership_.Joined();
  EXPECT_EQ(State(), ZELKA_ROOMSTATE_Entered);
  EXPECT_EQ(Seen().back(), "entered 0");
  JexSharedVoidPtr found;
  ASSERT_TRUE(ZelkaUserFindRoom_(u, ZelkaRoomGetId(&room_)->text, &found));
  EXPECT_EQ(found.object, room_.object);
  JexSharedVoidPtrDestruct(&found);
  ZelkaRoomRejectIncoming(&room_);
  EXPECT_EQ(State(), ZELKA_ROOMSTATE_Exited);
}

TEST_F(ZelkaRoomTest, RoomsReadTheUsersIdFrameworkUserAndTenantLimits) {
  ZelkaUser* u = ZelkaUserGet(&user_, "test");
  EXPECT_EQ(ZelkaUserGetId(&user_), &u->userId);
  EXPECT_EQ(ZelkaUserGetJexUser_(&user_), &u->clientUser);
  const ZelkaTenantCapabilities* caps = ZelkaUserGetTenantCapabilities_(&user_);
  EXPECT_EQ(caps, u->tenantCapabilities);
  const int32_t send = caps != nullptr ? (int32_t)caps->maxSendBandWidth : -1;
  const int32_t receive = caps != nullptr ? (int32_t)caps->maxReceiveBandWidth : -1;
  EXPECT_EQ(ZelkaUserGetDefaultMaxSendBitRate_(&user_), send);
  EXPECT_EQ(ZelkaUserGetDefaultMaxReceiveBitRate_(&user_), receive);
  // A handle that is no user reads as none.
  JexSharedVoidPtr none{};
  EXPECT_EQ(ZelkaUserGetId(&none), nullptr);
  EXPECT_EQ(ZelkaUserGetDefaultMaxSendBitRate_(&none), -1);
}

// A virtual renderer that records what the room tells it about participants.
const ZelkaLocalRendererVirtualHooks kParticipantRenderer = {
    .onLoudestParticipant =
        [](const JexSharedVoidPtr*, const JexSharedVoidPtr* participant, bool dynamic, void* c) {
          RendererLog(c)->push_back(std::string("loudest ") + ZelkaParticipantGetId(participant) +
                                    (dynamic ? " dynamic" : " static"));
        },
    .onSelectedParticipants =
        [](const JexSharedVoidPtr*, const JexSharedVoidPtr* participants, JexSizeT count, uint32_t,
           void* c) {
          std::string line = "selected";
          for (JexSizeT i = 0; i < count; ++i)
            line += std::string(" ") + ZelkaParticipantGetId(participants + i);
          RendererLog(c)->push_back(line);
        },
    .onAddParticipant = [](const JexSharedVoidPtr*, const JexSharedVoidPtr* participant,
                           void* c) -> void* {
      RendererLog(c)->push_back(std::string("add ") + ZelkaParticipantGetId(participant));
      return nullptr;
    },
    .onRemoveParticipant = [](const JexSharedVoidPtr*, const char* id,
                              void* c) { RendererLog(c)->push_back(std::string("remove ") + id); },
};

TEST_F(ZelkaRoomDynamicTest, TheDynamicRendererHearsMediaTheLoudestAndTheSelection) {
  std::vector<std::string> log;
  JexSharedVoidPtr renderer;
  ASSERT_NE(ZelkaLocalRendererConstructVirtual(&renderer, "view-1", "One", &kParticipantRenderer,
                                               &log, "", Heap()),
            nullptr);
  ASSERT_TRUE(ZelkaRoomSetDynamicLocalRenderer(&room_, &renderer));
  EngineParticipant bob("bob", {JEX_SOURCETYPE_InteractiveVideo});
  ZelkaRoomOnParticipantAdded_(&room_, &bob.handle);
  Raise(&bob, 0, 0);
  ZelkaRoomImpl* impl = ZelkaRoomGetImpl_(&room_);
  // In Lobby mode media brings no tile; in a group it does.
  impl->conferenceMode.store(ZELKA_ROOMCONFERENCEMODE_Lobby);
  Events_()->ParticipantMediaEnabled(Framework(), &bob.handle, nullptr);
  impl->conferenceMode.store(ZELKA_ROOMCONFERENCEMODE_Group);
  Events_()->ParticipantMediaEnabled(Framework(), &bob.handle, nullptr);
  SetShowState(DevicesOf<ZelkaRemoteCamera>(&bob, true)[0], 2);
  Events_()->LoudestParticipantChanged(Framework(), &bob.handle, nullptr);
  Select({&bob});
  Events_()->ParticipantMediaDisabled(Framework(), &bob.handle, nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"add bob", "loudest bob dynamic", "selected bob",
                                           "remove bob"}));
  ASSERT_TRUE(ZelkaRoomSetDynamicLocalRenderer(&room_, nullptr));
  ZelkaRoomOnParticipantRemoved_(&room_, &bob.handle);
  JexSharedVoidPtrDestruct(&renderer);
}

// The room's own low-bandwidth monitor on the virtual clock: the endpoint's
// settings start it, the room's remote video count un-pauses it, the
// sampled estimate of its call turns video off through the endpoint, and
// turning the setting off gives the room its limits back.
std::atomic<uint32_t> g_lowBwSample{0xFFFFFFFFu};
std::atomic<int> g_lowBwStarted{0};

class ZelkaRoomLowBwMemberTest : public ZelkaRoomTest {
 protected:
  void SetUp() override {
    ASSERT_NE(JexTimerManagerConstructExternal(&timers_, 8, 1, Heap()), nullptr);
    ZelkaRoomSetLowBwTimerManager_(&timers_);
    ZelkaRoomSetLowBwSampler_([](const JexSharedVoidPtr*) { return g_lowBwSample.load(); });
    JexTimeTestClockStart(1000LL * kSecond);
    g_lowBwSample.store(0xFFFFFFFFu);
    g_lowBwStarted.store(0);
    ZelkaRoomTest::SetUp();
    e_ = ZelkaEndpointGet(&endpoint_, "test");
    Build();
    ZelkaRoomImpl* impl = ZelkaRoomGetImpl_(&room_);
    ASSERT_TRUE(ZelkaUserAddRoom_(ZelkaUserGet(&user_, "test"), &room_, &impl->id));
    ASSERT_TRUE(ZelkaEndpointRegisterDisableVideoOnLowBwEventListener(
        e_, [](const JexSharedVoidPtr*) { ++g_lowBwStarted; }, nullptr));
  }
  void TearDown() override {
    ZelkaRoomTest::TearDown();
    ZelkaRoomSetLowBwSampler_(nullptr);
    ZelkaRoomSetLowBwTimerManager_(nullptr);
    JexTimerManagerDestructExternal(&timers_);
    JexTimeTestClockStop();
  }
  void Seconds(int n) {
    for (int i = 0; i < n; ++i) {
      JexTimeTestClockAdvance(kSecond);
      JexTimerManagerExecute(&timers_, 0);
    }
  }
  static constexpr int64_t kSecond = 1000000000;
  JexTimerManager timers_;
  ZelkaEndpoint* e_ = nullptr;
};

TEST_F(ZelkaRoomLowBwMemberTest, TheCallsLowEstimateTurnsVideoOffAndTheSettingOffBringsItBack) {
  ZelkaRoomImpl* impl = ZelkaRoomGetImpl_(&room_);
  ASSERT_TRUE(impl->lowBwMonitorBuilt);
  // Without media the call has no estimate yet.
  EXPECT_EQ(ZelkaRoomGetBandwidthEstimate_(&room_), 0xFFFFFFFFu);
  g_lowBwSample.store(100000);  // 100 kbps, below the 200 kbps threshold
  // Off by default: nothing is sampled.
  Seconds(10);
  EXPECT_EQ(g_lowBwStarted.load(), 0);
  ASSERT_TRUE(ZelkaEndpointSetDisableVideoOnLowBandwidthSampleTime(e_, 1));
  ASSERT_TRUE(ZelkaEndpointSetDisableVideoOnLowBandwidthResponseTime(e_, 3));
  ASSERT_TRUE(ZelkaEndpointSetDisableVideoOnLowBandwidth(e_, true));
  // No remote video: the monitor waits paused.
  Seconds(10);
  EXPECT_EQ(g_lowBwStarted.load(), 0);
  ZelkaRoomLowBwRemoteSources_(&room_, 2);
  // The first sample sets 1,000,000, each later one (b + 3 avg) / 4: the
  // average is below 200,000 from the eighth second (190,100, low 1), and
  // the third low period (150,681) on the tenth turns video off.
  Seconds(10);
  EXPECT_EQ(g_lowBwStarted.load(), 0);
  Seconds(1);
  EXPECT_EQ(g_lowBwStarted.load(), 1);
  EXPECT_EQ(impl->lowBandwidthState.load(), ZELKA_ROOMLOWBANDWIDTH_VideoOff);
  EXPECT_EQ(impl->remoteVideosAllowed.load(), 0u);
  EXPECT_TRUE(ZelkaEndpointIsLowBandwidthVideoOff_(e_));
  // Stopped after the event: no second one.
  Seconds(30);
  EXPECT_EQ(g_lowBwStarted.load(), 1);
  ASSERT_TRUE(ZelkaEndpointSetDisableVideoOnLowBandwidth(e_, false));
  EXPECT_EQ(impl->lowBandwidthState.load(), ZELKA_ROOMLOWBANDWIDTH_Stopped);
  EXPECT_EQ(impl->remoteVideosAllowed.load(), e_->remoteParticipants);  // the endpoint's
  // Samples at or above 100,000,000 never count.
  g_lowBwSample.store(100000000);
  ASSERT_TRUE(ZelkaEndpointSetDisableVideoOnLowBandwidth(e_, true));
  Seconds(20);
  EXPECT_EQ(g_lowBwStarted.load(), 1);
}

}  // namespace zelkaroom_test
