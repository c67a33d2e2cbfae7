// Signing in again: a tenant-token conference whose server logs the user
// out, with automatic reconnection on, over the connector's fake user and
// room (tests/common/connectorfakes.h) and its own timer manager, run by
// hand. The unwind reports reconnecting instead of onDisconnected, each
// attempt goes the connect road again, and the end is reconnected, or the
// conference lost and onDisconnected once the attempts run out; the
// application's disconnect ends the road while it waits.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "jex/os/jextimermanager.h"
#include "jex/zelkaclient/connector/zelkaconnector.h"
#include "jex/zelkaclient/exports/zelkaconnectorexports_gen.h"
#include "tests/common/connectorfakes.h"
#include "tests/common/heardlines.h"

namespace connectoragain_test {

using namespace connectorfakes;

using Lines = std::vector<std::string>;

using heardlines::Heard;

class ZelkaConnectorAgainTest : public ConnectorTest {
 protected:
  void SetUp() override {
    ConnectorTest::SetUp();
    heardlines::ClearHeard();
    ASSERT_TRUE(ZelkaConnectorSetAutoReconnect(c_, true));
    ASSERT_TRUE(ZelkaConnectorSetAutoReconnectAttemptBackOff(c_, 0));
    ASSERT_TRUE(ZelkaConnectorSetAutoReconnectMaxAttempts(c_, 2));
    ASSERT_TRUE(ZelkaConnectorRegisterReconnectEventListener(
        c_, &heardlines::HearReconnecting, &heardlines::HearReconnected,
        &heardlines::HearConferenceLost));
  }
  // The server logs the user out (the stream was lost) and the room's
  // media and membership end with it.
  void ServerLogsOut() {
    user_->callbacks.loggedOut(&c_->user, 1);
    if (room()->disabled != nullptr && c_->transientState == ZELKA_CONNECTORSTATE_EnablingMedia)
      room()->disabled(&room_, 0);
    if (room()->exited != nullptr && c_->transientState == ZELKA_CONNECTORSTATE_ConnectingToResource)
      room()->exited(&room_, 0);
  }
  // Runs the connector's timer once `seconds` have passed.
  void RunTimer(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds + 0.01));
    JexTimerManagerExecute(&timers_, 0);
  }
  // The road from the login's answer to Connected.
  void Answer() {
    user_->callbacks.loginComplete(&c_->user, 0);
    user_->created(&c_->user, &room_, 0);
    room()->entered(&room_, 0);
    room()->acquired(&room_);
    room()->enabled(&room_);
  }
};

TEST_F(ZelkaConnectorAgainTest, AServerLogoutSignsInAgainUntilTheAttemptsRunOut) {
  ASSERT_NO_FATAL_FAILURE(ConnectFully());
  const std::string login = user_->login;
  ServerLogsOut();
  EXPECT_EQ(State(), ZELKA_CONNECTORSTATE_Ready);
  EXPECT_TRUE(reports_.disconnects.empty()) << "the road ends the conference, not the logout";
  EXPECT_EQ(Heard(), (Lines{"reconnecting 1 0 1"}));
  user_->login.clear();
  RunTimer(0);
  EXPECT_EQ(State(), ZELKA_CONNECTORSTATE_EstablishingConnection);
  EXPECT_EQ(user_->login, login) << "the same token again";
  Answer();
  EXPECT_EQ(State(), ZELKA_CONNECTORSTATE_Connected);
  EXPECT_EQ(Heard(), (Lines{"reconnecting 1 0 1", "reconnected"}));
  EXPECT_EQ(reports_.successes, 1) << "reconnected, not connected again";

  // Lost again; both attempts fail at their login.
  ServerLogsOut();
  RunTimer(0);
  user_->callbacks.loginComplete(&c_->user, 1);
  EXPECT_EQ(State(), ZELKA_CONNECTORSTATE_Ready);
  RunTimer(1);
  EXPECT_EQ(State(), ZELKA_CONNECTORSTATE_EstablishingConnection);
  user_->callbacks.loginComplete(&c_->user, 1);
  EXPECT_EQ(State(), ZELKA_CONNECTORSTATE_Ready);
  EXPECT_EQ(Heard(), (Lines{"reconnecting 1 0 1", "reconnected", "reconnecting 1 0 1",
                            "reconnecting 2 1 1", "lost 1"}));
  EXPECT_EQ(reports_.disconnects,
            std::vector<int32_t>{ZELKA_CONNECTORDISCONNECTREASON_ConnectionLost});
  EXPECT_TRUE(reports_.failures.empty()) << "attempts answer through the road";
  // The road is over: the next connect is the application's own.
  RunTimer(2);
  EXPECT_EQ(State(), ZELKA_CONNECTORSTATE_Ready);
  EXPECT_TRUE(ConnectWithToken());
}

TEST_F(ZelkaConnectorAgainTest, ADisconnectWhileTheRoadWaitsEndsIt) {
  ASSERT_TRUE(ZelkaConnectorSetAutoReconnectAttemptBackOff(c_, 3600));
  ASSERT_NO_FATAL_FAILURE(ConnectFully());
  ServerLogsOut();
  EXPECT_EQ(Heard(), (Lines{"reconnecting 1 3600 1"}));
  EXPECT_FALSE(ConnectWithToken()) << "no connect of the application's while the road runs";
  EXPECT_TRUE(ZelkaConnectorDisconnect(c_));
  EXPECT_EQ(reports_.disconnects,
            std::vector<int32_t>{ZELKA_CONNECTORDISCONNECTREASON_Disconnected});
  EXPECT_TRUE(ConnectWithToken());
}

// Signed in again after a lost stream and a first attempt that failed, the
// conference is left by the application: the end is Disconnected, although
// the road's unwinds reported their losses, a report came once nothing was
// left to unwind, and the logout's answer is a lost stream (the server
// answered late) that overtakes the room's media-disabled report.
TEST_F(ZelkaConnectorAgainTest, TheApplicationsDisconnectAfterReconnectingEndsAsDisconnected) {
  for (const bool logoutFirst : {false, true}) {
    SCOPED_TRACE(logoutFirst ? "the logout overtakes the room" : "the reports in order");
    heardlines::ClearHeard();
    reports_.disconnects.clear();
    ASSERT_NO_FATAL_FAILURE(ConnectFully());
    ServerLogsOut();
    ZelkaConnectorDisconnect_(c_, true, ZELKA_CONNECTORDISCONNECTREASON_ConnectionLost);
    RunTimer(0);
    user_->callbacks.loginComplete(&c_->user, 4);  // the link is still down
    ZelkaConnectorDisconnect_(c_, true, ZELKA_CONNECTORDISCONNECTREASON_NoResponse);
    RunTimer(1);
    Answer();
    ASSERT_EQ(State(), ZELKA_CONNECTORSTATE_Connected);
    EXPECT_EQ(Heard(), (Lines{"reconnecting 1 0 1", "reconnecting 2 1 1", "reconnected"}));

    ASSERT_TRUE(ZelkaConnectorDisconnect(c_));
    if (logoutFirst) user_->callbacks.loggedOut(&c_->user, 1);
    if (c_->transientState == ZELKA_CONNECTORSTATE_EnablingMedia) room()->disabled(&room_, 0);
    if (c_->transientState == ZELKA_CONNECTORSTATE_ConnectingToResource) room()->exited(&room_, 0);
    if (c_->transientState == ZELKA_CONNECTORSTATE_EstablishingConnection)
      user_->callbacks.loggedOut(&c_->user, 1);
    EXPECT_EQ(State(), ZELKA_CONNECTORSTATE_Ready);
    EXPECT_EQ(reports_.disconnects,
              std::vector<int32_t>{ZELKA_CONNECTORDISCONNECTREASON_Disconnected});
    EXPECT_EQ(Heard(), (Lines{"reconnecting 1 0 1", "reconnecting 2 1 1", "reconnected"}))
        << "the application's disconnect does not sign in again";
  }
}

// An attempt made while the link is still down fails inside its login call
// (the transport refuses at once, the login answers a lost connection, and
// the call refuses): one step of the road, and the next attempt connects.
TEST_F(ZelkaConnectorAgainTest, AnAttemptWhoseLoginFailsAsItStartsIsOneStep) {
  ASSERT_NO_FATAL_FAILURE(ConnectFully());
  ServerLogsOut();
  user_->afterLogin = [this] {
    user_->callbacks.loginComplete(&c_->user, 2);
    return false;
  };
  RunTimer(0);
  EXPECT_EQ(heardlines::WaitHeard(2), (Lines{"reconnecting 1 0 1", "reconnecting 2 1 1"}));
  EXPECT_EQ(State(), ZELKA_CONNECTORSTATE_Ready);
  // The step times the next attempt on the worker, just after its report.
  for (int i = 0; i < 1000 && !JexTimerIsPending(&c_->disconnectTimer); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(JexTimerIsPending(&c_->disconnectTimer));
  user_->afterLogin = nullptr;
  RunTimer(1);
  Answer();
  EXPECT_EQ(State(), ZELKA_CONNECTORSTATE_Connected);
  EXPECT_EQ(Heard(), (Lines{"reconnecting 1 0 1", "reconnecting 2 1 1", "reconnected"}));
  EXPECT_TRUE(reports_.failures.empty()) << "attempts answer through the road";
}

// The road follows the server rather than its back-off: the first try of
// an attempt goes at once, the next ones after short pauses (well under a
// second at first) for as long as the attempt's window (the back-off, 5 s
// here) lasts, without further reports, and the try made once the server
// is back reconnects.
TEST_F(ZelkaConnectorAgainTest, TriesFollowTheServerWithinTheAttemptsWindow) {
  ASSERT_TRUE(ZelkaConnectorSetAutoReconnectAttemptBackOff(c_, 5));
  ASSERT_TRUE(ZelkaConnectorSetAutoReconnectMaxAttempts(c_, 4));
  ASSERT_NO_FATAL_FAILURE(ConnectFully());
  ServerLogsOut();
  EXPECT_EQ(Heard(), (Lines{"reconnecting 1 5 1"}));
  RunTimer(0);
  ASSERT_EQ(State(), ZELKA_CONNECTORSTATE_EstablishingConnection) << "the first try at once";
  // The server is still away: each try fails, the next follows shortly.
  const auto start = std::chrono::steady_clock::now();
  int tries = 1;
  while (tries < 4) {
    user_->callbacks.loginComplete(&c_->user, 1);
    ASSERT_EQ(State(), ZELKA_CONNECTORSTATE_Ready);
    for (int i = 0; i < 300 && State() == ZELKA_CONNECTORSTATE_Ready; ++i) RunTimer(0.01);
    ASSERT_EQ(State(), ZELKA_CONNECTORSTATE_EstablishingConnection) << "try " << tries + 1;
    ++tries;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(seconds, 4.5) << "four tries within the first attempt's 5 s";
  EXPECT_EQ(Heard(), (Lines{"reconnecting 1 5 1"})) << "tries of one attempt";
  // The server is back: this try reconnects.
  Answer();
  EXPECT_EQ(State(), ZELKA_CONNECTORSTATE_Connected);
  EXPECT_EQ(Heard(), (Lines{"reconnecting 1 5 1", "reconnected"}));
  EXPECT_EQ(reports_.successes, 1) << "reconnected, not connected again";
}

TEST_F(ZelkaConnectorAgainTest, OffOrWithoutAttemptsTheLogoutEndsTheConference) {
  for (int row = 0; row < 2; ++row) {
    SCOPED_TRACE(row);
    if (row == 0) {
      ASSERT_TRUE(ZelkaConnectorSetAutoReconnect(c_, false));
    }
    if (row == 1) {
      ASSERT_TRUE(ZelkaConnectorSetAutoReconnect(c_, true));
      ASSERT_TRUE(ZelkaConnectorSetAutoReconnectMaxAttempts(c_, 0));
    }
    ASSERT_NO_FATAL_FAILURE(ConnectFully());
    ServerLogsOut();
    EXPECT_EQ(State(), ZELKA_CONNECTORSTATE_Ready);
    EXPECT_EQ(reports_.disconnects.size(), (size_t)row + 1);
    EXPECT_EQ(reports_.disconnects.back(), ZELKA_CONNECTORDISCONNECTREASON_ConnectionLost);
    EXPECT_TRUE(Heard().empty());
  }
}

}  // namespace connectoragain_test
