// The connector over scripted user and room fakes: the connect road, its
// failure tables, the disconnect engine (with the forced end on a driven
// timer manager and the test clock), teardown and the tokens.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <list>
#include <string>
#include <thread>
#include <vector>

#include "jex/os/jexmemory.h"
#include "jex/os/jextime.h"
#include "jex/os/jextimermanager.h"
#include "jex/zelkaclient/core/zelkaclient.h"
#include "jex/zelkaclient/connector/zelkaconnector.h"
#include "jex/zelkaclient/connector/zelkaconnectorsandbox.h"
#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/core/zelkalog.h"
#include "tests/common/connectorfakes.h"
#include "tests/common/failingallocator.h"
#include "tests/common/logcapture.h"
#include "tests/common/tempfolder.h"

namespace {

using namespace connectorfakes;

class ZelkaConnectorTest : public ConnectorTest {
 protected:
  // A failure job holds the connector until it ends: waits until the last
  // has let go, so that the fixture's end destructs the connector on this
  // thread, before the timer manager its timer is on.
  void WaitForTheJobsToLetGo() {
    for (int i = 0; i < 1000 && __atomic_load_n(&handle_.refCount->useCount, __ATOMIC_ACQUIRE) > 1;
         ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(__atomic_load_n(&handle_.refCount->useCount, __ATOMIC_ACQUIRE), 1);
  }
};

// The endpoint a connector makes without a log filter of its own takes the
// connector's default on the file and console logs: warning everywhere and
// info for the named categories, also those that register only later, in
// use (or never, here).
TEST_F(ZelkaConnectorTest, TheEndpointLogsAtTheDefaultFiltersLevels) {
  constexpr uint32_t kWarning = 0x07, kInfo = 0x0F;
  {
    JexTestLogCapture log("warning");
    JexSharedVoidPtr second;
    ASSERT_NE(ZelkaConnectorConstruct(&second, nullptr, 0, 8, nullptr, 8), nullptr);
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "logger filter"), 0) << log.Dump();
    JexSharedVoidPtrDestruct(&second);
  }
  ZelkaLogger* loggers[] = {ZelkaLogGetFileLogger(), ZelkaLogGetConsoleLogger()};
  ASSERT_NE(loggers[0], nullptr);
  JexLogCategory late = JexLogRegisterCategory("JexZelkaWinrtCapturer", "registered by the test");
  JexLogCategory portal = JexLogRegisterCategory("JexPortalSession", "Client Portal Session");
  JexLogCategory unnamed = JexLogRegisterCategory("ConnectorTestUnnamed", "not in the filter");
  for (ZelkaLogger* logger : loggers) {
    if (logger == nullptr) continue;
    EXPECT_EQ(JexLogSinkGetLevels(logger->sink, JexLogFindCategory("ZelkaConnector")), kInfo);
    EXPECT_EQ(JexLogSinkGetLevels(logger->sink, JexLogFindCategory("ZelkaClient")), kInfo);
    EXPECT_EQ(JexLogSinkGetLevels(logger->sink, portal), kInfo);
    EXPECT_EQ(JexLogSinkGetLevels(logger->sink, late), kInfo);
    EXPECT_EQ(JexLogSinkGetLevels(logger->sink, unnamed), kWarning);
  }
  EXPECT_TRUE(JexLogIsEnabled(JEX_LOGLEVEL_INFO, late));
}

// A room that answers its media enable and disable from another thread
// while the request is still running (as the layers below do when they wait
// for their own event deliveries): the connector is asked with its lock let
// go, so the answer gets through, and the request that returns afterwards
// leaves the unwind to that answer.
TEST_F(ZelkaConnectorTest, TheRoomsAnswersFromOtherThreadsGetThroughWhileItIsAsked) {
  // Runs the answer on a thread of its own and waits for it, bounded.
  auto answerFromAnotherThread = [](std::function<void()> answer) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread t([answer, done] {
      answer();
      done->store(true);
    });
    for (int i = 0; i < 500 && !done->load(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(done->load()) << "the answer waits for the connector's lock";
    if (done->load())
      t.join();
    else
      t.detach();
  };
  ASSERT_TRUE(ConnectWithToken());
  user_->callbacks.loginComplete(&c_->user, 0);
  user_->created(&c_->user, &room_, 0);
  room()->entered(&room_, 0);
  room()->onEnable = [&] { answerFromAnotherThread([&] { room()->enabled(&room_); }); };
  room()->acquired(&room_);
  EXPECT_EQ(State(), ZELKA_CONNECTORSTATE_Connected);
  EXPECT_EQ(reports_.successes, 1);

  room()->onDisable = [&] { answerFromAnotherThread([&] { room()->disabled(&room_, 0); }); };
  EXPECT_TRUE(ZelkaConnectorDisconnect(c_));
  EXPECT_EQ(room()->disableCalls, 1);
  EXPECT_EQ(room()->leaveCalls, 1) << "the answer went on to leave, once";
  EXPECT_EQ(c_->transientState, ZELKA_CONNECTORSTATE_ConnectingToResource);
  room()->exited(&room_, 0);
  user_->callbacks.loggedOut(&c_->user, 0);
  EXPECT_EQ(State(), ZELKA_CONNECTORSTATE_Ready);
  EXPECT_EQ(reports_.disconnects, std::vector<int32_t>{ZELKA_CONNECTORDISCONNECTREASON_Disconnected});
  EXPECT_TRUE(reports_.failures.empty());
}

TEST_F(ZelkaConnectorTest, SuccessRoadThenGracefulDisconnect) {
  ASSERT_TRUE(ConnectWithToken());
  EXPECT_EQ(State(), ZELKA_CONNECTORSTATE_EstablishingConnection);
  EXPECT_EQ(user_->scheme, "wss");
  EXPECT_EQ(user_->port, 0u);
  EXPECT_EQ(user_->displayName, "Alice");
  EXPECT_EQ(user_->login.rfind("tenant:", 0), 0u);

  user_->callbacks.loginComplete(&c_->user, 0);
  EXPECT_EQ(State(), ZELKA_CONNECTORSTATE_FindingResource);
  EXPECT_EQ(user_->createdWith, "id:room1_tenant.test");

  user_->created(&c_->user, &room_, 0);
  EXPECT_EQ(State(), ZELKA_CONNECTORSTATE_ConnectingToResource);
  EXPECT_TRUE(room()->enterCalled);
  EXPECT_NE(room()->userData, nullptr);

  room()->entered(&room_, 0);
  room()->acquired(&room_);
  EXPECT_EQ(State(), ZELKA_CONNECTORSTATE_EnablingMedia);
  room()->enabled(&room_);
  EXPECT_EQ(State(), ZELKA_CONNECTORSTATE_Connected);
  EXPECT_EQ(reports_.successes, 1);

  c_->oneShot[3].store(reinterpret_cast<void*>(&OnSuccess));
  EXPECT_TRUE(ZelkaConnectorDisconnect(c_));
  EXPECT_EQ(State(), ZELKA_CONNECTORSTATE_Disconnecting);
  EXPECT_EQ(c_->transientState, ZELKA_CONNECTORSTATE_EnablingMedia);
  EXPECT_EQ(room()->disableCalls, 1);
  {
    JexTestLogCapture log("warning@ZelkaConnector");
    EXPECT_TRUE(ZelkaConnectorDisconnect(c_));
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "disconnect already in progress"), 1);
  }
  room()->disabled(&room_, 0);
  EXPECT_EQ(c_->transientState, ZELKA_CONNECTORSTATE_ConnectingToResource);
  EXPECT_EQ(room()->leaveCalls, 1);
  room()->exited(&room_, 0);
  EXPECT_EQ(c_->transientState, ZELKA_CONNECTORSTATE_EstablishingConnection);
  EXPECT_EQ(room()->terminateCalls, 1);
  EXPECT_EQ(room()->userData, nullptr);
  EXPECT_EQ(user_->logoutCalls, 1);
  EXPECT_TRUE(reports_.disconnects.empty());
  user_->callbacks.loggedOut(&c_->user, 0);
  EXPECT_EQ(State(), ZELKA_CONNECTORSTATE_Ready);
  EXPECT_EQ(reports_.disconnects, std::vector<int32_t>{ZELKA_CONNECTORDISCONNECTREASON_Disconnected});
  EXPECT_TRUE(reports_.failures.empty());
  // A result lost with the room no longer holds its slot.
  EXPECT_EQ(c_->oneShot[3].load(), nullptr);
  // Ready again: a new connect starts.
  EXPECT_TRUE(ConnectWithToken());
}

// Every way a started connect fails, from the login to the media; each is
// reported once, unwinds to Ready and reports no disconnection.
TEST_F(ZelkaConnectorTest, FailureTables) {
  enum Stage { kLogin, kCreate, kEnter, kMedia };
  struct Case {
    Stage stage;
    int32_t value;
    int32_t reason;
  };
  const Case cases[] = {
      {kLogin, 1, ZELKA_CONNECTORFAILREASON_ConnectionFailed},
      {kLogin, 2, ZELKA_CONNECTORFAILREASON_ConnectionLost},
      {kLogin, 3, ZELKA_CONNECTORFAILREASON_ConnectionTimeout},
      {kLogin, 4, ZELKA_CONNECTORFAILREASON_NoResponse},
      {kLogin, 5, ZELKA_CONNECTORFAILREASON_Terminated},
      {kLogin, 6, ZELKA_CONNECTORFAILREASON_ConnectionFailed},
      {kLogin, 7, ZELKA_CONNECTORFAILREASON_ConnectionFailed},
      {kLogin, 8, ZELKA_CONNECTORFAILREASON_ConnectionFailed},
      {kLogin, 13, ZELKA_CONNECTORFAILREASON_ResourceFull},
      {kLogin, 15, ZELKA_CONNECTORFAILREASON_MiscError},
      {kCreate, 1, ZELKA_CONNECTORFAILREASON_NoResponseFromResource},
      {kCreate, 3, ZELKA_CONNECTORFAILREASON_InvalidResourceId},
      {kCreate, 4, ZELKA_CONNECTORFAILREASON_MiscLocalError},
      {kCreate, 5, ZELKA_CONNECTORFAILREASON_MiscRemoteError},
      {kCreate, 2, ZELKA_CONNECTORFAILREASON_MiscError},
      {kEnter, 1, ZELKA_CONNECTORFAILREASON_MiscError},
      {kEnter, 2, ZELKA_CONNECTORFAILREASON_NoResponseFromResource},
      {kEnter, 3, ZELKA_CONNECTORFAILREASON_InvalidResourceId},
      {kEnter, 4, ZELKA_CONNECTORFAILREASON_InvalidResourceId},
      {kEnter, 5, ZELKA_CONNECTORFAILREASON_ResourceFull},
      {kEnter, 6, ZELKA_CONNECTORFAILREASON_MiscError},
      {kEnter, 7, ZELKA_CONNECTORFAILREASON_NotMember},
      {kEnter, 8, ZELKA_CONNECTORFAILREASON_Banned},
      {kEnter, 9, ZELKA_CONNECTORFAILREASON_MiscLocalError},
      {kEnter, 10, ZELKA_CONNECTORFAILREASON_MiscRemoteError},
      {kEnter, 11, ZELKA_CONNECTORFAILREASON_MiscError},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "stage " << k.stage << " value " << k.value);
    reports_.failures.clear();
    ASSERT_TRUE(ConnectWithToken());
    if (k.stage == kLogin) {
      user_->callbacks.loginComplete(&c_->user, k.value);
    } else {
      user_->callbacks.loginComplete(&c_->user, 0);
      if (k.stage == kCreate) {
        user_->created(&c_->user, nullptr, k.value);
      } else {
        user_->created(&c_->user, &room_, 0);
        room()->entered(&room_, k.value);
      }
      // The unwind waits for the logout, then ends in Ready.
      EXPECT_NE(State(), ZELKA_CONNECTORSTATE_Ready);
      user_->callbacks.loggedOut(&c_->user, 0);
    }
    EXPECT_EQ(reports_.failures, std::vector<int32_t>{k.reason});
    EXPECT_EQ(State(), ZELKA_CONNECTORSTATE_Ready);
    EXPECT_FALSE(JexTimerIsPending(&c_->disconnectTimer));
  }
  EXPECT_TRUE(reports_.disconnects.empty());
  EXPECT_EQ(reports_.successes, 0);
}

TEST_F(ZelkaConnectorTest, MediaFailureTableAfterSuccess) {
  for (int32_t value = 0; value <= 21; ++value) {
    SCOPED_TRACE(value);
    reports_.failures.clear();
    ConnectFully();
    room()->failed(&room_, value);
    // The unwind: media disabled, room exited, logged out.
    room()->disabled(&room_, 0);
    room()->exited(&room_, 0);
    user_->callbacks.loggedOut(&c_->user, 0);
    EXPECT_EQ(State(), ZELKA_CONNECTORSTATE_Ready);
    EXPECT_EQ(reports_.failures,
              std::vector<int32_t>{ZelkaConnectorMediaFailReasonToFailReason(value)});
  }
  EXPECT_TRUE(reports_.disconnects.empty());
  EXPECT_EQ(ZelkaConnectorMediaFailReasonToFailReason(0), ZELKA_CONNECTORFAILREASON_MediaFailed);
  EXPECT_EQ(ZelkaConnectorMediaFailReasonToFailReason(13), ZELKA_CONNECTORFAILREASON_RoomLocked);
  EXPECT_EQ(ZelkaConnectorMediaFailReasonToFailReason(16), ZELKA_CONNECTORFAILREASON_Rejected);
  EXPECT_EQ(ZelkaConnectorMediaFailReasonToFailReason(20), ZELKA_CONNECTORFAILREASON_MiscError);
}

// Failures found before the login report on the endpoint's worker; the
// connect call itself returned true.
TEST_F(ZelkaConnectorTest, EarlyFailuresReportOnTheWorker) {
  struct Case {
    const char* token;
    const char* resource;
    const char* name;
    bool acceptLogin;
    int32_t reason;
  };
  std::string noAt = TenantToken("alice.tenant.test");
  std::string good = TenantToken("alice@tenant.test");
  std::string longName(257, 'n');
  const Case cases[] = {
      {noAt.c_str(), "room1", "A", true, ZELKA_CONNECTORFAILREASON_InvalidToken},
      {good.c_str(), "", "A", true, ZELKA_CONNECTORFAILREASON_InvalidToken},
      {"not base64!", "room1", "A", true, ZELKA_CONNECTORFAILREASON_InvalidToken},
      {good.c_str(), "room1", longName.c_str(), true,
       ZELKA_CONNECTORFAILREASON_InvalidDisplayNameLength},
      {good.c_str(), "room1", "A", false, ZELKA_CONNECTORFAILREASON_ConnectionFailed},
  };
  size_t n = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(n);
    user_->acceptLogin = k.acceptLogin;
    JexTestLogCapture log("error@ZelkaConnector");
    ASSERT_TRUE(ZelkaConnectorConnect(c_, "conf.test", k.token, k.name, k.resource, &OnSuccess,
                                      &OnFailure, &OnDisconnected));
    EXPECT_EQ(State(), ZELKA_CONNECTORSTATE_Ready);
    ASSERT_TRUE(reports_.WaitFailures(++n));
    EXPECT_EQ(reports_.failures.back(), k.reason);
    EXPECT_NE(reports_.failureThread, std::this_thread::get_id());
    if (k.token == noAt.c_str()) {
      EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "user jid missing @ in token: alice.tenant.test"), 1);
    }
  }
  WaitForTheJobsToLetGo();
}

TEST_F(ZelkaConnectorTest, RefusalsReportNothing) {
  EXPECT_FALSE(ZelkaConnectorConnect(c_, "h", "", "A", "r", &OnSuccess, &OnFailure, nullptr));
  // A failure that cannot be posted is no started connect.
  ZelkaEndpointDisable(static_cast<ZelkaEndpoint*>(c_->endpoint.object));
  EXPECT_FALSE(ZelkaConnectorConnect(c_, "h", TenantToken("noat").c_str(), "A", "r", &OnSuccess,
                                     &OnFailure, &OnDisconnected));
  EXPECT_EQ(c_->onFailure, nullptr);
  // A token that does not decode builds no access token.
  EXPECT_FALSE(ZelkaConnectorConnectToRoomWithTokenAndKey(
      c_, "h", "bob", "%%%", "key", nullptr, &OnSuccess, &OnFailure, &OnDisconnected));
  // Disconnect outside Connected.
  EXPECT_FALSE(ZelkaConnectorDisconnect(c_));
  ASSERT_TRUE(ConnectWithToken());
  user_->callbacks.loginComplete(&c_->user, 0);
  {
    JexTestLogCapture log("warning@ZelkaConnector");
    EXPECT_FALSE(ZelkaConnectorDisconnect(c_));
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "called while in state ZELKA_CONNECTORSTATE_FindingResource"), 1);
  }
  // A second connect while one runs.
  EXPECT_FALSE(ConnectWithToken());
  EXPECT_TRUE(reports_.failures.empty());
}

TEST_F(ZelkaConnectorTest, RoomVariantsChooseLoginAndLookup) {
  std::string token = TenantToken("bob@tenant.test");
  struct Case {
    int variant;
    const char* login;
    const char* lookup;
  };
  const Case cases[] = {
      {0, "guest:Guest:KEY1", "key:KEY1"},
      {1, "password:bob", "roomid:ID2"},
      {2, "password:bob", "key:KEY3"},
      {3, "access:", "roomid:ID4"},
      {4, "access:", "key:KEY5"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.variant);
    bool ok = false;
    switch (k.variant) {
      case 0: ok = ZelkaConnectorConnectToRoomAsGuest(c_, "h", "Guest", "KEY1", "42", &OnSuccess, &OnFailure, &OnDisconnected); break;
      case 1: ok = ZelkaConnectorConnectToRoomWithId(c_, "h", "bob", "pw", "ID2", nullptr, &OnSuccess, &OnFailure, &OnDisconnected); break;
      case 2: ok = ZelkaConnectorConnectToRoomWithKey(c_, "h", "bob", "pw", "KEY3", nullptr, &OnSuccess, &OnFailure, &OnDisconnected); break;
      case 3: ok = ZelkaConnectorConnectToRoomWithTokenAndId(c_, "h", "bob", token.c_str(), "ID4", nullptr, &OnSuccess, &OnFailure, &OnDisconnected); break;
      case 4: ok = ZelkaConnectorConnectToRoomWithTokenAndKey(c_, "h", "bob", token.c_str(), "KEY5", nullptr, &OnSuccess, &OnFailure, &OnDisconnected); break;
    }
    ASSERT_TRUE(ok);
    EXPECT_EQ(user_->scheme, "v");
    EXPECT_EQ(user_->login.rfind(k.login, 0), 0u) << user_->login;
    user_->callbacks.loginComplete(&c_->user, 0);
    EXPECT_EQ(user_->createdWith, k.lookup);
    if (k.variant == 0) {
      user_->created(&c_->user, &room_, 0);
      EXPECT_EQ(room()->pin, "42");
      room()->entered(&room_, 5);
    } else {
      user_->created(&c_->user, nullptr, 1);
    }
    user_->callbacks.loggedOut(&c_->user, 0);
    ASSERT_EQ(State(), ZELKA_CONNECTORSTATE_Ready);
  }
}

// A connect by room key, as a guest or with an account: the user is asked
// for the room that key names, and the road goes on to Connected.
TEST_F(ZelkaConnectorTest, AConnectByRoomKeyReachesConnected) {
  struct Case {
    const char* name;
    const char* login;
    const char* lookup;
  };
  const Case cases[] = {
      {"guest", "guest:Guest:KEY1", "key:KEY1"},
      {"account", "password:bob", "key:KEY2"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const bool guest = strcmp(k.name, "guest") == 0;
    ASSERT_TRUE(guest
                    ? ZelkaConnectorConnectToRoomAsGuest(c_, "h", "Guest", "KEY1", nullptr,
                                                         &OnSuccess, &OnFailure, &OnDisconnected)
                    : ZelkaConnectorConnectToRoomWithKey(c_, "h", "bob", "pw", "KEY2", nullptr,
                                                         &OnSuccess, &OnFailure, &OnDisconnected));
    EXPECT_EQ(user_->login.rfind(k.login, 0), 0u) << user_->login;
    user_->callbacks.loginComplete(&c_->user, 0);
    EXPECT_EQ(State(), ZELKA_CONNECTORSTATE_FindingResource);
    EXPECT_EQ(user_->createdWith, k.lookup);
    ASSERT_NE(user_->created, nullptr);
    user_->created(&c_->user, &room_, 0);
    room()->entered(&room_, 0);
    room()->acquired(&room_);
    room()->enabled(&room_);
    EXPECT_EQ(State(), ZELKA_CONNECTORSTATE_Connected);
    EXPECT_TRUE(reports_.failures.empty());
    // Back to Ready for the next case.
    ASSERT_TRUE(ZelkaConnectorDisconnect(c_));
    room()->disabled(&room_, 0);
    room()->exited(&room_, 0);
    user_->callbacks.loggedOut(&c_->user, 0);
    ASSERT_EQ(State(), ZELKA_CONNECTORSTATE_Ready);
  }
  EXPECT_EQ(reports_.successes, 2);
  EXPECT_EQ(reports_.disconnects,
            (std::vector<int32_t>{ZELKA_CONNECTORDISCONNECTREASON_Disconnected,
                                  ZELKA_CONNECTORDISCONNECTREASON_Disconnected}));
}

// A leave that never answers is ended by the 10-second timer.
TEST_F(ZelkaConnectorTest, LeaveWithoutAnswerEndsByTheTimer) {
  JexTimeTestClockStart(1000LL * 1000 * 1000 * 1000);
  ConnectFully();
  room()->acceptDisable = false;  // straight on to the leave
  ASSERT_TRUE(ZelkaConnectorDisconnect(c_));
  EXPECT_EQ(room()->leaveCalls, 1);
  EXPECT_TRUE(JexTimerIsPending(&c_->disconnectTimer));
  JexTimeTestClockAdvance(9LL * 1000 * 1000 * 1000);
  JexTimerManagerExecute(&timers_, 0);
  EXPECT_TRUE(reports_.disconnects.empty());
  JexTimeTestClockAdvance(1LL * 1000 * 1000 * 1000 + 1);
  JexTimerManagerExecute(&timers_, 0);
  EXPECT_EQ(reports_.disconnects, std::vector<int32_t>{ZELKA_CONNECTORDISCONNECTREASON_Disconnected});
  EXPECT_EQ(State(), ZELKA_CONNECTORSTATE_Ready);
  EXPECT_EQ(room()->terminateCalls, 1);
  // The room's late answer finds no connector.
  room()->exited(&room_, 0);
  EXPECT_EQ(reports_.disconnects.size(), 1u);
  JexTimeTestClockStop();
}

TEST_F(ZelkaConnectorTest, LostConnectionEndsAtOnce) {
  ConnectFully();
  room()->disabled(&room_, 1);  // the room's own media-disable: connection lost
  EXPECT_EQ(State(), ZELKA_CONNECTORSTATE_Ready);
  EXPECT_EQ(reports_.disconnects,
            std::vector<int32_t>{ZELKA_CONNECTORDISCONNECTREASON_ConnectionLost});
  EXPECT_FALSE(JexTimerIsPending(&c_->disconnectTimer));
}

// The application's disconnect ends with Disconnected whatever the layers
// it unwinds report, and in whichever order their reports come: the
// server's answer to the logout may come late and end as a lost stream,
// the user's logout may overtake the room's media-disabled report, and the
// room may report its own loss while it is left.
TEST_F(ZelkaConnectorTest, TheApplicationsDisconnectEndsAsDisconnectedWhateverTheReports) {
  struct Row {
    const char* name;
    int32_t disabled, exited, loggedOut;  // -1: the report never comes
    bool logoutFirst;                     // the user's report overtakes the room's
  };
  const Row rows[] = {
      {"in order, all graceful", 0, 0, 0, false},
      {"the logout's answer is a lost stream", 0, 0, 1, false},
      {"the logout's answer times out", 0, 0, 2, false},
      {"the server ends the stream", 0, 0, 4, false},
      {"the room's media is lost as it is disabled", 1, 0, 0, false},
      {"the room's exit is a lost connection", 0, 1, 0, false},
      {"the logout overtakes the media-disabled report", 0, 0, 1, true},
      {"the logout overtakes it with an unknown reason", 0, 0, 9, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    reports_.disconnects.clear();
    ASSERT_NO_FATAL_FAILURE(ConnectFully());
    ASSERT_TRUE(ZelkaConnectorDisconnect(c_));
    if (row.logoutFirst) user_->callbacks.loggedOut(&c_->user, row.loggedOut);
    if (c_->transientState == ZELKA_CONNECTORSTATE_EnablingMedia)
      room()->disabled(&room_, row.disabled);
    if (c_->transientState == ZELKA_CONNECTORSTATE_ConnectingToResource)
      room()->exited(&room_, row.exited);
    if (!row.logoutFirst && c_->transientState == ZELKA_CONNECTORSTATE_EstablishingConnection)
      user_->callbacks.loggedOut(&c_->user, row.loggedOut);
    EXPECT_EQ(State(), ZELKA_CONNECTORSTATE_Ready);
    EXPECT_EQ(reports_.disconnects,
              std::vector<int32_t>{ZELKA_CONNECTORDISCONNECTREASON_Disconnected});
    EXPECT_FALSE(JexTimerIsPending(&c_->disconnectTimer));
  }
}

// A report that comes when nothing is left to unwind (the last one of an
// unwind forced to its end, say) leaves no reason behind: neither the next
// conference's disconnect of the application's nor its lost connection
// reports it.
TEST_F(ZelkaConnectorTest, AReportAfterTheUnwindLeavesNoReasonForTheNextConference) {
  ConnectFully();
  room()->disabled(&room_, 1);
  ASSERT_EQ(State(), ZELKA_CONNECTORSTATE_Ready);
  {
    JexTestLogCapture log("error@ZelkaConnector");
    EXPECT_FALSE(ZelkaConnectorDisconnect_(c_, true, ZELKA_CONNECTORDISCONNECTREASON_Terminated));
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "Disconnect called when already in Ready state"), 1);
  }
  ConnectFully();
  ASSERT_TRUE(ZelkaConnectorDisconnect(c_));
  room()->disabled(&room_, 0);
  room()->exited(&room_, 0);
  user_->callbacks.loggedOut(&c_->user, 0);
  ASSERT_EQ(State(), ZELKA_CONNECTORSTATE_Ready);

  EXPECT_FALSE(ZelkaConnectorDisconnect_(c_, true, ZELKA_CONNECTORDISCONNECTREASON_Booted));
  ConnectFully();
  user_->callbacks.loggedOut(&c_->user, 1);
  EXPECT_EQ(State(), ZELKA_CONNECTORSTATE_Ready);
  EXPECT_EQ(reports_.disconnects,
            (std::vector<int32_t>{ZELKA_CONNECTORDISCONNECTREASON_ConnectionLost,
                                  ZELKA_CONNECTORDISCONNECTREASON_Disconnected,
                                  ZELKA_CONNECTORDISCONNECTREASON_ConnectionLost}));
}

// A login whose transport fails at once answers inside the login call (its
// completion, a lost connection) and the call then refuses or accepts: the
// connect is answered once, by onFailure on the worker, and stays Ready.
TEST_F(ZelkaConnectorTest, ALoginThatFailsWhileItStartsIsAnsweredOnce) {
  bool accepts = false;
  user_->afterLogin = [&] {
    user_->callbacks.loginComplete(&c_->user, 2);
    return accepts;
  };
  for (const bool accepted : {false, true}) {
    SCOPED_TRACE(accepted ? "the call accepts" : "the call refuses");
    accepts = accepted;
    reports_.failures.clear();
    ASSERT_TRUE(ConnectWithToken());
    ASSERT_TRUE(reports_.WaitFailures(1));
    EXPECT_EQ(reports_.failures, std::vector<int32_t>{ZELKA_CONNECTORFAILREASON_ConnectionFailed});
    EXPECT_NE(reports_.failureThread, std::this_thread::get_id());
    EXPECT_EQ(State(), ZELKA_CONNECTORSTATE_Ready);
  }
  WaitForTheJobsToLetGo();
  user_->afterLogin = nullptr;
  ConnectFully();
}

TEST_F(ZelkaConnectorTest, LateCallbacksAfterDisableAreDropped) {
  ASSERT_TRUE(ConnectWithToken());
  ZelkaConnectorLoginCallbacks callbacks = user_->callbacks;
  EXPECT_TRUE(ZelkaConnectorDisable(c_));
  EXPECT_EQ(State(), ZELKA_CONNECTORSTATE_Dead);
  EXPECT_EQ(c_->onSuccess, nullptr);
  {
    JexTestLogCapture log("error@ZelkaConnector");
    callbacks.loginComplete(&c_->user, 0);
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "Invalid connector handle."), 1);
  }
  EXPECT_EQ(user_->createdWith, "");
  EXPECT_FALSE(ZelkaConnectorDisable(c_));
  EXPECT_FALSE(ConnectWithToken());
  EXPECT_TRUE(reports_.failures.empty());
  EXPECT_EQ(reports_.successes, 0);
}

TEST_F(ZelkaConnectorTest, LateRoomCallbacksAfterDestructionAreDropped) {
  ASSERT_TRUE(ConnectWithToken());
  user_->callbacks.loginComplete(&c_->user, 0);
  user_->created(&c_->user, &room_, 0);
  ZelkaConnectorRoomEntered entered = room()->entered;
  ZelkaConnectorResetHandle_(&handle_);
  EXPECT_EQ(room()->userData, nullptr);
  entered(&room_, 0);
  EXPECT_EQ(room()->acquired, nullptr);
  EXPECT_TRUE(reports_.failures.empty());
}

// A disable that comes while the unwind terminates the room (the connector
// lock let go) ends the connector for good: the rest of the unwind neither
// brings it back to Ready nor reports.
TEST_F(ZelkaConnectorTest, ADisableDuringTheUnwindStaysDead) {
  // A connect whose media route fails unwinds from its progress state.
  ASSERT_TRUE(ConnectWithToken());
  user_->callbacks.loginComplete(&handle_user(), 0);
  user_->created(&handle_user(), &room_, 0);
  room()->entered(&room_, 0);
  room()->onTerminate = [this] { EXPECT_TRUE(ZelkaConnectorDisable(c_)); };
  room()->failed(&room_, 1);
  EXPECT_EQ(reports_.failures.size(), 1u);
  if (room()->terminateCalls == 0) room()->exited(&room_, 0);
  EXPECT_EQ(room()->terminateCalls, 1);
  EXPECT_EQ(State(), ZELKA_CONNECTORSTATE_Dead);
  if (user_->callbacks.loggedOut != nullptr) user_->callbacks.loggedOut(&c_->user, 0);
  EXPECT_EQ(State(), ZELKA_CONNECTORSTATE_Dead);
  EXPECT_TRUE(reports_.disconnects.empty());
}

// An onFailure that connects again at once, as an application that retries
// does: the answer of that call, and what it was refused for.
ZelkaConnector* g_retrying = nullptr;
std::atomic<int> g_retryAnswer{-1};
bool g_retryTwice = false;
std::atomic<int> g_secondRetryAnswer{-1};

void OnFailureConnectsAgain(const JexSharedVoidPtr* self, int32_t reason) {
  OnFailure(self, reason);
  g_retryAnswer = ZelkaConnectorConnectToRoomAsGuest(g_retrying, "conf.test", "Bob", "key9",
                                                     nullptr, &OnSuccess, &OnFailure,
                                                     &OnDisconnected);
  if (g_retryTwice)
    g_secondRetryAnswer = ZelkaConnectorConnect(g_retrying, "conf.test", "", "Bob", "room2",
                                                &OnSuccess, &OnFailure, &OnDisconnected);
}

// A connect started inside onFailure, while the failed connect still
// unwinds, is kept and starts once the unwind has reached Ready, whatever
// the stage that failed; where nothing is left to unwind (a failure found
// before the login) it starts at once. A second one there is refused.
TEST_F(ZelkaConnectorTest, AConnectStartedInsideOnFailureStartsOnceTheUnwindEnds) {
  enum Stage { kEarly, kLogin, kCreate, kEnter, kMedia };
  struct Case {
    Stage stage;
    int32_t reason;
  };
  const Case cases[] = {
      {kEarly, ZELKA_CONNECTORFAILREASON_InvalidToken},
      {kLogin, ZELKA_CONNECTORFAILREASON_ConnectionFailed},
      {kCreate, ZELKA_CONNECTORFAILREASON_InvalidResourceId},
      {kEnter, ZELKA_CONNECTORFAILREASON_ResourceFull},
      {kMedia, ZelkaConnectorMediaFailReasonToFailReason(7)},
  };
  g_retrying = c_;
  const std::string token = TenantToken("alice@tenant.test");
  const std::string noAt = TenantToken("alice.tenant.test");
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "stage " << k.stage);
    {
      std::lock_guard<std::mutex> lock(reports_.mutex);
      reports_.failures.clear();
    }
    g_retryAnswer = -1;
    g_retryTwice = k.stage == kLogin;
    g_secondRetryAnswer = -1;
    JexTestLogCapture log("error@ZelkaConnector");
    ASSERT_TRUE(ZelkaConnectorConnect(c_, "conf.test",
                                      k.stage == kEarly ? noAt.c_str() : token.c_str(), "Alice",
                                      "room1", &OnSuccess, &OnFailureConnectsAgain,
                                      &OnDisconnected));
    if (k.stage == kLogin) {
      user_->callbacks.loginComplete(&c_->user, 1);
    } else if (k.stage != kEarly) {
      user_->callbacks.loginComplete(&c_->user, 0);
      if (k.stage == kCreate) {
        user_->created(&c_->user, nullptr, 3);
      } else {
        user_->created(&c_->user, &room_, 0);
        if (k.stage == kEnter) {
          room()->entered(&room_, 5);
        } else {
          room()->entered(&room_, 0);
          room()->acquired(&room_);
          room()->enabled(&room_);
          room()->failed(&room_, 7);
          room()->disabled(&room_, 0);
          room()->exited(&room_, 0);
        }
      }
      // Answered true, and waiting for the unwind's last step.
      EXPECT_EQ(g_retryAnswer.load(), 1);
      EXPECT_EQ(user_->login.rfind("tenant:", 0), 0u);
      EXPECT_NE(State(), ZELKA_CONNECTORSTATE_Ready);
      user_->callbacks.loggedOut(&c_->user, 0);
    }
    ASSERT_TRUE(reports_.WaitFailures(1));
    for (int i = 0; i < 1000 && State() != ZELKA_CONNECTORSTATE_EstablishingConnection; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(g_retryAnswer.load(), 1);
    ASSERT_EQ(State(), ZELKA_CONNECTORSTATE_EstablishingConnection);
    EXPECT_EQ(user_->login, "guest:Bob:key9");
    if (k.stage == kLogin) {
      EXPECT_EQ(g_secondRetryAnswer.load(), 0);
      EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "a connect is queued already"), 1) << log.Dump();
    }
    // The retry answers through its own callbacks.
    user_->callbacks.loginComplete(&c_->user, 1);
    ASSERT_TRUE(reports_.WaitFailures(2));
    EXPECT_EQ(reports_.failures,
              (std::vector<int32_t>{k.reason, ZELKA_CONNECTORFAILREASON_ConnectionFailed}));
    EXPECT_EQ(State(), ZELKA_CONNECTORSTATE_Ready);
  }
  WaitForTheJobsToLetGo();
  EXPECT_TRUE(reports_.disconnects.empty());
  EXPECT_EQ(reports_.successes, 1);  // the media stage's connect, before its media failed
}

// A connect queued inside onFailure goes with the connector when it is
// disabled before the unwind ends.
TEST_F(ZelkaConnectorTest, AConnectQueuedInsideOnFailureGoesWithADisable) {
  g_retrying = c_;
  g_retryTwice = false;
  g_retryAnswer = -1;
  ASSERT_TRUE(ZelkaConnectorConnect(c_, "conf.test", TenantToken("alice@tenant.test").c_str(),
                                    "Alice", "room1", &OnSuccess, &OnFailureConnectsAgain,
                                    &OnDisconnected));
  user_->callbacks.loginComplete(&c_->user, 0);
  user_->created(&c_->user, nullptr, 3);
  EXPECT_EQ(g_retryAnswer.load(), 1);
  EXPECT_NE(c_->queuedConnect, nullptr);
  EXPECT_TRUE(ZelkaConnectorDisable(c_));
  EXPECT_EQ(c_->queuedConnect, nullptr);
  EXPECT_EQ(State(), ZELKA_CONNECTORSTATE_Dead);
  EXPECT_EQ(user_->login.rfind("tenant:", 0), 0u);
}

// Room events raised on other threads while the application disconnects.
TEST_F(ZelkaConnectorTest, UnwindFromFrameworkThreads) {
  ConnectFully();
  ASSERT_TRUE(ZelkaConnectorDisconnect(c_));
  std::thread t1([&] { room()->disabled(&room_, 0); });
  t1.join();
  std::thread t2([&] { room()->exited(&room_, 0); });
  t2.join();
  std::thread t3([&] { user_->callbacks.loggedOut(&c_->user, 0); });
  t3.join();
  EXPECT_EQ(State(), ZELKA_CONNECTORSTATE_Ready);
  EXPECT_EQ(reports_.disconnects.size(), 1u);
}

// ---------------------------------------------------------------------------
// Tokens.

TEST(ZelkaConnectorTokens, TenantResourceIdAndPort) {
  std::string token = TenantToken("carol@sub@tenant.test");
  JexString out;
  JexStringConstructDefault(&out, JexMemoryGetAllocator());
  ASSERT_TRUE(ZelkaConnectorTenantResourceId_(token.c_str(), "demo", &out));
  EXPECT_STREQ(out.text, "demo_tenant.test");
  JexString jid;
  JexStringConstructDefault(&jid, JexMemoryGetAllocator());
  uint64_t number = 0;
  ASSERT_TRUE(ZelkaConnectorParseTenantToken_(token.c_str(), &jid, &number));
  EXPECT_STREQ(jid.text, "carol@sub@tenant.test");
  EXPECT_EQ(number, 1700000000u);
  EXPECT_FALSE(ZelkaConnectorParseTenantToken_("eA==", &jid, &number));  // "x": one field
  JexStringDestruct(&jid);
  JexStringDestruct(&out);
  EXPECT_EQ(ZelkaConnectorDefaultHostPort_("HTTP://conf.test"), 80u);
  EXPECT_EQ(ZelkaConnectorDefaultHostPort_("hTtP://conf.test"), 80u);
  EXPECT_EQ(ZelkaConnectorDefaultHostPort_("https://conf.test"), 0u);
  EXPECT_EQ(ZelkaConnectorDefaultHostPort_("conf.test"), 0u);
}

// A host text may end in the service's port; what is not a port is refused.
TEST(ZelkaConnectorTokens, HostAndNamedPort) {
  struct Case {
    const char* host;
    bool ok;
    const char* name;
    uint32_t port;
  };
  const Case cases[] = {
      {"conf.test", true, "conf.test", 0},
      {"conf.test:5443", true, "conf.test", 5443},
      {"localhost:1", true, "localhost", 1},
      {"conf.test:65535", true, "conf.test", 65535},
      {"HTTP://conf.test", true, "HTTP://conf.test", 80},
      {"http://conf.test:8080", true, "http://conf.test", 8080},
      {"https://conf.test", true, "https://conf.test", 0},
      {"[::1]:5443", true, "[::1]", 5443},
      {"::1", true, "::1", 0},  // a bare IPv6 address names no port
      {"", true, "", 0},
      {"conf.test:", false, "", 0},
      {"conf.test:0", false, "", 0},
      {"conf.test:65536", false, "", 0},
      {"conf.test:99999999999999999999", false, "", 0},
      {"conf.test:44a", false, "", 0},
      {"conf.test:-1", false, "", 0},
  };
  JexString name;
  JexStringConstructDefault(&name, JexMemoryGetAllocator());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    uint32_t port = 7;
    JexStringAssignCStr(&name, "old");
    EXPECT_EQ(ZelkaConnectorSplitHostPort_(c.host, &name, &port), c.ok);
    EXPECT_STREQ(JexStringGetCStr(&name), c.name);
    EXPECT_EQ(port, c.port);
  }
  JexStringDestruct(&name);
}

// The access token read back by python3's json: keys in order, values, and
// the portal without a doubled scheme.
TEST(ZelkaConnectorTokens, AccessTokenJson) {
  struct Case {
    const char* host;
    const char* portal;
  };
  const Case cases[] = {
      {"HTTP://conf.test", "http://conf.test"},
      {"Http://conf.test", "http://conf.test"},
      {"https://conf.test", "https://conf.test"},
      {"conf.test", "https://conf.test"},
  };
  std::string token = TenantToken("dave@tenant.test");
  std::string secret = std::string("x") + '\0' + "dave@tenant.test" + '\0' + "1700000000";
  for (const Case& k : cases) {
    SCOPED_TRACE(k.host);
    JexString out;
    JexStringConstructDefault(&out, JexMemoryGetAllocator());
    ASSERT_TRUE(ZelkaConnectorSerializeAccessToken_("d\"ave", token.c_str(), "ep-1", k.host, &out));
    std::string path = JexTestTempPath("access.json");
    std::ofstream(path) << out.text;
    JexStringDestruct(&out);
    std::string command =
        "/usr/bin/python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); "
        "print(list(d.keys())); print(d[\"username\"], d[\"reusable\"], d[\"endpointId\"], "
        "repr(d[\"authToken\"]), d[\"portal\"])' " + path;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string text;
    char buffer[512];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) text.append(buffer, n);
    ASSERT_EQ(pclose(pipe), 0);
    EXPECT_EQ(text, std::string("['username', 'reusable', 'endpointId', 'authToken', 'portal']\n"
                                "d\"ave True ep-1 'x\\x00dave@tenant.test\\x001700000000' ") +
                        k.portal + "\n");
  }
  (void)secret;
}

}  // namespace

namespace {

// A construction failing at any member leaves nothing behind (checked by
// the failing allocator's bookkeeping) and gives the library's start back.
// The allocators live until the library has stopped: a worker of the
// connector's executor may still be finishing with a block after the
// construction has returned.
// A released endpoint may still be held for a moment by a worker that was
// delivering it an event (the network-interface manager, for one): its last
// release, and the library stop that goes with it, then happen on that thread.
bool StartCountReturnsTo(int32_t starts) {
  for (int i = 0; i < 500 && ZelkaClientGetStartCount() != starts; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return ZelkaClientGetStartCount() == starts;
}

TEST(ZelkaConnectorConstruction, EveryFailingStepIsUndone) {
  ZelkaConnectorSetPeerOps(&connectorfakes::kOps);
  ASSERT_TRUE(ZelkaClientInitialize(nullptr));
  int32_t starts = ZelkaClientGetStartCount();
  std::list<JexTestFailingAllocator> allocators;
  for (int32_t step = 1; step <= ZELKA_CONNECTOR_CONSTRUCT_STEPS + 1; ++step) {
    SCOPED_TRACE(step);
    JexTestFailingAllocator& fa = allocators.emplace_back();
    ZelkaConnectorSetAllocator_(fa.Get());
    ZelkaConnectorSetFailingStep_(step);
    JexSharedVoidPtr handle;
    bool built = ZelkaConnectorConstruct(&handle, nullptr, 1, 4, nullptr, 0) != nullptr;
    ZelkaConnectorSetFailingStep_(0);
    ZelkaConnectorSetAllocator_(nullptr);
    EXPECT_EQ(built, step > ZELKA_CONNECTOR_CONSTRUCT_STEPS);
    if (built) JexSharedVoidPtrDestruct(&handle);
    EXPECT_TRUE(StartCountReturnsTo(starts)) << ZelkaClientGetStartCount() << " starts, " << starts
                                             << " before";
  }
  // Allocation failures inside the connector's own members.
  for (int n = 1; n <= 3; ++n) {
    JexTestFailingAllocator& fa = allocators.emplace_back();
    fa.FailAt(n);
    ZelkaConnectorSetAllocator_(fa.Get());
    JexSharedVoidPtr handle;
    bool built = ZelkaConnectorConstruct(&handle, nullptr, 1, 4, nullptr, 0) != nullptr;
    ZelkaConnectorSetAllocator_(nullptr);
    if (built) JexSharedVoidPtrDestruct(&handle);
    EXPECT_TRUE(StartCountReturnsTo(starts)) << ZelkaClientGetStartCount() << " starts, " << starts
                                             << " before";
  }
  ZelkaClientUninitialize();
  int index = 0;
  for (JexTestFailingAllocator& fa : allocators) {
    SCOPED_TRACE(index++);
    EXPECT_EQ(fa.Problems(), "");
  }
}

TEST(ZelkaConnectorConstruction, RefusedViewStyles) {
  ZelkaConnectorSetPeerOps(&connectorfakes::kOps);
  JexTestLogCapture log({.filter = "error@ZelkaConnector", .category = "ZelkaConnector"});
  for (int32_t style : {2, 3}) {
    JexSharedVoidPtr handle;
    EXPECT_EQ(ZelkaConnectorConstruct(&handle, nullptr, style, 4, nullptr, 0), nullptr);
  }
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "style : NGR-Grid"), 1);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "style : NGR-Speaker"), 1);
}

}  // namespace

namespace {

// A connect without a token logs into the sandbox and hands the endpoint
// the sandbox picture: transparent but for its label band.
TEST_F(ZelkaConnectorTest, SandboxLoginShowsThePicture) {
  ASSERT_TRUE(ZelkaConnectorConnect(c_, "conf.test", "", "Guest", "room1", &OnSuccess, &OnFailure,
                                    &OnDisconnected));
  EXPECT_EQ(user_->login, "guest:Guest:");
  auto* e = static_cast<ZelkaEndpoint*>(c_->endpoint.object);
  EXPECT_EQ(e->overlayImage.object, c_->sandboxPicture.object);
  user_->callbacks.loginComplete(&c_->user, 0);
  EXPECT_EQ(user_->createdWith, "id:room1");
  const uint8_t* pixels = ZelkaSandboxPicturePixels();
  ASSERT_NE(pixels, nullptr);
  size_t opaque = 0;
  size_t total = size_t{kZelkaSandboxPictureWidth} * kZelkaSandboxPictureHeight;
  for (size_t i = 0; i < total; ++i) opaque += pixels[i * 4 + 3] != 0;
  EXPECT_GT(opaque, 0u);
  EXPECT_LT(opaque, total / 20);  // mostly transparent
  EXPECT_EQ(pixels[3], 0);        // the top left corner
}

}  // namespace
