// A connected connector with automatic reconnection on, over the real user
// and room: a scripted signalling service behind the user, a scripted
// membership behind the room, the reconnection's timer on a virtual clock.
// What an outage does depends on which side of the conference hears of it
// first: a lost media connection is the room's and is reconnected while the
// connector stays connected; a lost signalling connection is a logout of
// the user, which ends the conference (and a reconnection under way).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "jex/client/jexclientroom_impl.h"
#include "jex/os/jexmemory.h"
#include "jex/os/jextime.h"
#include "jex/os/jextimermanager.h"
#include "jex/zelkaclient/core/zelkaclient.h"
#include "jex/zelkaclient/connector/zelkaconnector.h"
#include "jex/zelkaclient/exports/zelkaconnectorexports_gen.h"
#include "jex/zelkaclient/connector/zelkaconnectorlisteners.h"
#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/core/zelkaexecutor.h"
#include "jex/zelkaclient/core/zelkaidentity.h"
#include "jex/zelkaclient/endpoint/zelkareconnect.h"
#include "jex/zelkaclient/room/zelkaroom.h"
#include "jex/zelkaclient/user/zelkauser.h"
#include "tests/common/heardlines.h"
#include "tests/common/scriptedmembership.h"
#include "tests/common/scriptedsignalling.h"
#include "tests/common/tempfolder.h"
#include "tests/common/zelkaendpointfixture.h"

namespace connectoroutage_test {

using Lines = heardlines::HeardLines;
using heardlines::ClearHeard;
using heardlines::Hear;
using heardlines::WaitHeard;

void OnSuccess(const JexSharedVoidPtr*) { Hear("success"); }
void OnFailure(const JexSharedVoidPtr*, int32_t reason) {
  Hear("failure " + std::to_string(reason));
}
void OnDisconnected(const JexSharedVoidPtr*, int32_t reason) {
  Hear("disconnected " + std::to_string(reason));
}

void OnError(const JexSharedVoidPtr*, int32_t error, const JexString* apiName) {
  Hear("error " + std::to_string(error) + " " + JexStringGetCStr(apiName));
}

constexpr int64_t kSecond = 1000000000;

class ZelkaConnectorOutageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearHeard();
    setenv("TMPDIR", temp_.Path().c_str(), 1);
    machineIdPath_ = temp_ / "machine-id";
    std::ofstream(machineIdPath_) << "00112233445566778899aabbccddeeff\n";
    ZelkaIdentitySetMachineIdPath_(machineIdPath_.c_str());
    ZelkaEndpointSetWatchInterfaces_(false);
    ZelkaConnectorSetPeerOps(nullptr);  // the real user and room
    ZelkaUserSetServiceFactory_(&Factory, this);
    service_.membership = membership_.Handle();
    ASSERT_NE(JexTimerManagerConstructExternal(&timers_, 8, 1, JexMemoryGetAllocator()), nullptr);
    ZelkaReconnectSetTimerManager_(&timers_);
    JexTimeTestClockStart(1000LL * kSecond);
    ASSERT_NE(ZelkaConnectorConstruct(&handle_, nullptr, 0, 8, nullptr, 0), nullptr);
    c_ = static_cast<ZelkaConnector*>(handle_.object);
    ASSERT_TRUE(ZelkaConnectorSetAutoReconnect(c_, true));
    ASSERT_TRUE(ZelkaConnectorRegisterReconnectEventListener(
        c_, &heardlines::HearReconnecting, &heardlines::HearReconnected,
        &heardlines::HearConferenceLost));
  }
  void TearDown() override {
    membership_.ForgetConnections();
    ZelkaConnectorDisable(c_);
    JexSharedVoidPtrDestruct(&handle_);
    EXPECT_TRUE(ZelkaTestAwaitLibraryStop());
    ZelkaReconnectSetTimerManager_(nullptr);
    JexTimerManagerDestructExternal(&timers_);
    JexTimeTestClockStop();
    ZelkaUserSetServiceFactory_(nullptr, nullptr);
    ZelkaEndpointSetWatchInterfaces_(true);
    ZelkaIdentitySetMachineIdPath_(nullptr);
  }
  static JexUserService* Factory(const ZelkaUserServiceRequest*, void* context) {
    auto* self = static_cast<ZelkaConnectorOutageTest*>(context);
    JexRefCountAddRef(self->service_.Service()->refCount);
    return self->service_.Service();
  }
  void Connect() {
    ASSERT_TRUE(ZelkaConnectorConnectToRoomWithId(c_, "chat.test", "alice", "pw", "room1",
                                                  nullptr, &OnSuccess, &OnFailure,
                                                  &OnDisconnected));
    service_.LoginResult(0, "alice");
    ASSERT_TRUE(membership_.AnswerRead(0));
    membership_.Joined();
    membership_.ReflectorAcquired();
    membership_.MediaStarted();
    ASSERT_EQ(WaitHeard(1), Lines{"success"});
    ASSERT_EQ(ZelkaConnectorGetState(c_), ZELKA_CONNECTORSTATE_Connected);
    ClearHeard();
  }
  // The membership ends the room's media because its path to the router
  // broke (its reason 1: the room's SignalingConnectionLost).
  void LoseMedia() { membership_.MediaStopped(1); }
  void Advance(int64_t nanoseconds) {
    JexTimeTestClockAdvance(nanoseconds);
    JexTimerManagerExecute(&timers_, 0);
  }
  int32_t RoomState() { return ZelkaRoomGetState_(&c_->room); }

  JexTestTempFolder temp_{"zelkaconnectoroutage"};
  std::string machineIdPath_;
  JexTestScriptedService service_;
  ScriptedMembership membership_;
  JexTimerManager timers_;
  JexSharedVoidPtr handle_;
  ZelkaConnector* c_ = nullptr;
};

// The room's lost media path is the reconnection's: the connector is
// not told (the room parks its media-disabled callback), stays connected,
// and the application hears only the reconnect family.
TEST_F(ZelkaConnectorOutageTest, ALostMediaPathIsReconnectedWhileTheConnectorStaysConnected) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  LoseMedia();
  EXPECT_EQ(WaitHeard(1), (Lines{"reconnecting 1 5 1"}));  // ConnectionLost
  EXPECT_EQ(ZelkaConnectorGetState(c_), ZELKA_CONNECTORSTATE_Connected);
  Advance(5 * kSecond);
  ASSERT_EQ(RoomState(), ZELKA_ROOMSTATE_MediaRouteAcquiring);
  membership_.ReflectorAcquired();
  membership_.MediaStarted();
  EXPECT_EQ(WaitHeard(2), (Lines{"reconnecting 1 5 1", "reconnected"}));
  EXPECT_EQ(RoomState(), ZELKA_ROOMSTATE_MediaEnabled);
  EXPECT_EQ(ZelkaConnectorGetState(c_), ZELKA_CONNECTORSTATE_Connected);
  // The connector's own media-disabled relay is back with the room: a
  // disconnect of the application's starts with the room's media.
  ASSERT_TRUE(ZelkaConnectorDisconnect(c_));
  EXPECT_EQ(RoomState(), ZELKA_ROOMSTATE_MediaDisabling);
  EXPECT_EQ(ZelkaConnectorGetState(c_), ZELKA_CONNECTORSTATE_Disconnecting);
}

// The signalling connection's state changes while logged in make the user
// Reconnecting and back; its return brings the waiting attempt forward
// (a wait of 0, the same attempt number).
TEST_F(ZelkaConnectorOutageTest, TheSignallingsReturnBringsTheWaitingAttemptForward) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  LoseMedia();
  EXPECT_EQ(WaitHeard(1), (Lines{"reconnecting 1 5 1"}));
  ZelkaUser* user = ZelkaUserGet(&c_->user, "test");
  ASSERT_NE(user, nullptr);
  service_.ConnectionStatus(3);  // no valid network interfaces
  EXPECT_EQ(ZelkaUserGetState(user), ZELKA_USERSTATE_Reconnecting);
  service_.ConnectionStatus(0);
  EXPECT_EQ(ZelkaUserGetState(user), ZELKA_USERSTATE_LoggedIn);
  EXPECT_EQ(WaitHeard(2), (Lines{"reconnecting 1 5 1", "reconnecting 1 0 1"}));
  Advance(1);
  EXPECT_EQ(RoomState(), ZELKA_ROOMSTATE_MediaRouteAcquiring);
  membership_.ReflectorAcquired();
  membership_.MediaStarted();
  EXPECT_EQ(WaitHeard(3).back(), "reconnected");
  EXPECT_EQ(ZelkaConnectorGetState(c_), ZELKA_CONNECTORSTATE_Connected);
}

// A lost signalling connection logs the user out (ConnectionLost): the
// connector ends the conference at once, and a reconnection the room had
// begun ends as conference lost (cancelled). Nothing logs in again.
TEST_F(ZelkaConnectorOutageTest, ALostSignallingConnectionEndsTheConferenceAndItsReconnection) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  LoseMedia();
  EXPECT_EQ(WaitHeard(1), (Lines{"reconnecting 1 5 1"}));
  service_.LoggedOut(1);  // the service's stream went away
  // onDisconnected comes on the logout's thread, the loss on the endpoint's
  // worker: in either order.
  Lines got = WaitHeard(3);
  std::sort(got.begin() + 1, got.end());
  EXPECT_EQ(got, (Lines{"reconnecting 1 5 1", "disconnected 1", "lost 14"}));
  EXPECT_EQ(ZelkaConnectorGetState(c_), ZELKA_CONNECTORSTATE_Ready);
  Advance(60 * kSecond);  // no attempt is left to run
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(WaitHeard(3).size(), 3u);
  Lines calls = service_.Calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "Login"), 1);  // nothing logged in again
}

// Without a reconnection under way the same logout is a plain lost
// connection: onDisconnected (ConnectionLost) and no reconnect report.
TEST_F(ZelkaConnectorOutageTest, ALostSignallingConnectionWithoutAReconnectionIsOnlyDisconnected) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  service_.LoggedOut(1);
  EXPECT_EQ(WaitHeard(1), (Lines{"disconnected 1"}));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(WaitHeard(1), (Lines{"disconnected 1"}));
  EXPECT_EQ(ZelkaConnectorGetState(c_), ZELKA_CONNECTORSTATE_Ready);
}

// A server that closes the stream (shutting down: Terminated) has logged
// the user out for good: the conference ends at once with that reason,
// without a logout of the connector's own whose answer would never come
// (the unwind would otherwise wait for its forced end).
TEST_F(ZelkaConnectorOutageTest, AServerThatClosesTheStreamEndsTheConferenceAtOnce) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  service_.ClearCalls();
  service_.LoggedOut(4);
  // The room's media and its membership end with the stream.
  membership_.MediaStopped(0);
  if (ZelkaConnectorGetState(c_) != ZELKA_CONNECTORSTATE_Ready) membership_.Left();
  EXPECT_EQ(WaitHeard(1), (Lines{"disconnected 4"}));
  EXPECT_EQ(ZelkaConnectorGetState(c_), ZELKA_CONNECTORSTATE_Ready);
  Lines calls = service_.Calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "Logout"), 0);
  // Ready again: the next connect goes the whole road.
  ClearHeard();
  ASSERT_NO_FATAL_FAILURE(Connect());
}

// A chat line the membership took and could not deliver (the room was
// left or lost for good first) reaches the application's error listener
// as a refused send of a chat message, once per line.
TEST_F(ZelkaConnectorOutageTest, AChatLineNotDeliveredReachesTheErrorListener) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  ASSERT_TRUE(ZelkaConnectorRegisterErrorEventListener(c_, &OnError));
  JexString text;
  JexStringConstructCStr(&text, "hello", JexMemoryGetAllocator());
  membership_.L()->MessageNotDelivered(membership_.listener, &text);
  membership_.L()->MessageNotDelivered(membership_.listener, &text);
  JexStringDestruct(&text);
  EXPECT_EQ(WaitHeard(2), (Lines{"error 1 ZelkaConnectorSendChatMessage",
                                 "error 1 ZelkaConnectorSendChatMessage"}));
}

}  // namespace connectoroutage_test
