// The session's routes to the conference manager and the router (a table
// per decision, with their paths), the direct test of the manager against
// the conference-manager stand-in, the failure counter, and the session's
// endpoint client against the stand-in: started on a decided route,
// registered, a control message run, and the exit handshake on Reset and
// Stop.
#include <gtest/gtest.h>

#include <string.h>

#include <thread>
#include <sys/wait.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <pthread.h>
#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "common/logcapture.h"
#include "common/tempfolder.h"
#include "common/peerprocess.h"
#include "conferenceserver/emcpmanager.h"
#include "jex/os/jexmemory.h"
#include "jex/os/jexrandom.h"
#include "jex/os/jexthread.h"
#include "jex/portal/jexportalresult.h"
#include "jex/portal/jexportalsession.h"
#include "jex/portal/jexportalsessionutils.h"
#include "jex/transport/tls/jexcstlstransport.h"
#include "jex/utils/jexbase64.h"
#include "jex/transport/jexhost.h"
#include "jex/transport/jextransportmanager.h"
#include "portal/portalstandin.h"
#include "jex/http/jexweb.h"

namespace {

// What the session reported through its two result callbacks, in order of arrival. Both callbacks
// can run on a session thread while the test thread polls the vectors, so every writer and the
// polling readers take the lock.
struct RouteSeen {
  std::mutex lock;
  std::vector<uint32_t> loginResults, loggedOut;
};

RouteSeen* SeenOf(void* u) { return (RouteSeen*)u; }

// Fixture for tests that drive a session from the inside. Make builds one, and the test then
// writes the addresses and flags that a login's answer would bring straight into the
// implementation struct before it calls a decision or start function. A test may stop its session
// and call Make again; TearDown stops whatever is left.
class PortalRouteTest : public PortalStandInTest {
 protected:
  static void SetUpTestSuite() {
    PortalStandInTest::SetUpTestSuite();
    // The endpoint client and the web proxy resolver are set up once for the whole suite, on top
    // of what the base suite prepares, and TearDownTestSuite undoes the steps in the opposite
    // order.
    ASSERT_TRUE(JexCsEpClientInitialize());
    ASSERT_TRUE(JexWebProxyResolverInitialize());
  }
  static void TearDownTestSuite() {
    JexWebProxyResolverUninitialize();
    JexCsEpClientUninitialize();
    PortalStandInTest::TearDownTestSuite();
  }
  // A session with the configured web proxy (with credentials) or none.
  void Make(bool webProxy) {
    // This local proxy is destructed as soon as the session is built. The path tests still read
    // proxy.test and pu:ppw from the session afterwards, so a session must not depend on the
    // object it was given here.
    JexWebProxy proxy;
    if (webProxy) {
      ASSERT_NE(
          JexWebProxyConstruct(&proxy, "proxy.test", 8080, "pu", "ppw", JexMemoryGetAllocator()),
          nullptr);
    }
    ASSERT_NE(JexPortalSessionConstruct(&session_, &timers_, "portal.test", "EP-1", &seen_,
                                        webProxy ? &proxy : nullptr, false, nullptr, nullptr,
                                        JexMemoryGetAllocator()),
              nullptr);
    if (webProxy) JexWebProxyDestruct(&proxy);
    // s_ points at the same object as session_ and gives access to its fields. Stop takes the
    // address of session_, and TearDown's null check relies on it being cleared there; s_ keeps
    // its old value, so it may be used again only after the next Make.
    s_ = session_;
    // The machine's own interface reports stay out of these tests; the
    // ones that need reports script them.
    JexPortalSessionStopInterfaceWatch_(s_);
    // With the watch stopped no report would set this flag, so it is set by hand. Otherwise
    // OnNetworkInterfaceChangeReceived keeps it, as InterfaceReportsMoveTheSession shows: false
    // when a report holds just a loopback, true again with a usable address.
    s_->hasValidInterfaces = true;
    s_->callbacks.loginResultCallback = [](JexPortalSession*, uint32_t r, JexProperties*,
                                           void* u) {
      std::lock_guard<std::mutex> l(SeenOf(u)->lock);
      SeenOf(u)->loginResults.push_back(r);
    };
    s_->callbacks.loggedOutCallback = [](JexPortalSession*, uint32_t reason, void* u) {
      std::lock_guard<std::mutex> l(SeenOf(u)->lock);
      SeenOf(u)->loggedOut.push_back(reason);
    };
  }
  void TearDown() override {
    // The session was built on timers_ from the base fixture, so it has to be stopped before the
    // base is torn down.
    if (session_ != nullptr) JexPortalSessionStop(&session_);
    PortalStandInTest::TearDown();
  }
  template <typename F>
  bool Until(F f) {
    // The sleep is given in nanoseconds: 2000 rounds of 10 ms make a limit of about 20 seconds.
    // The condition is tested before the first sleep, so one that already holds costs no time.
    // Running out returns false and fails nothing by itself, which is why callers wrap the call in
    // ASSERT_TRUE.
    for (int i = 0; i < 2000; ++i) {
      if (f()) return true;
      JexThreadSleep(10000000);
    }
    return false;
  }
  // Gives the manager route's type once the decision is final and -1 before that. A test that
  // polls for a type can therefore not be satisfied by a value found in a route that is still
  // being decided. State and type are read under one hold of routeLock so that they belong
  // together.
  JexPortalServerRouteType ZmType() {
    JexCriticalSectionEnter(&s_->routeLock);
    const JexPortalServerRouteType t =
        s_->zmRoute.state == JEX_PORTAL_SERVER_ROUTE_STATE_Finalized ? s_->zmRoute.type : -1;
    JexCriticalSectionLeave(&s_->routeLock);
    return t;
  }
  bool HasClient() {
    JexCriticalSectionEnter(&s_->epClientLock);
    const bool has = s_->epClient != nullptr;
    JexCriticalSectionLeave(&s_->epClientLock);
    return has;
  }
  // The null check and the status call share one hold of epClientLock, because a restart on the
  // event thread may replace the client in between. Without a client the result is -1, which
  // equals none of the states the tests wait for.
  JexCsEpClientState ClientState() {
    JexCriticalSectionEnter(&s_->epClientLock);
    JexCsEpClientState state = -1;
    if (s_->epClient != nullptr) JexCsEpClientGetStatus(s_->epClient, &state);
    JexCriticalSectionLeave(&s_->epClientLock);
    return state;
  }
  RouteSeen seen_;
  JexPortalSession session_ = nullptr;
  JexPortalSessionImpl* s_ = nullptr;
};

// loginPending selects how a failure is reported. While it is true a stalled or unbound session
// gives a login result; once it is false the bind check reports a logout instead, and the stall
// check just resets its count.
void SetPending(JexPortalSessionImpl* s, bool pending) {
  JexCriticalSectionEnter(&s->sessionLock);
  s->loginPending = pending;
  JexCriticalSectionLeave(&s->sessionLock);
}

TEST_F(PortalRouteTest, NamesOfStatesAndTypes) {
  EXPECT_STREQ(JexPortalServerRouteStateName(JEX_PORTAL_SERVER_ROUTE_STATE_Finalized),
               "JEX_PORTAL_SERVER_ROUTE_STATE_Finalized");
  // Values outside the enumerations still give printable text, and the two functions differ in it:
  // a state falls back to plain Unknown, a type to a name with the full prefix.
  EXPECT_STREQ(JexPortalServerRouteStateName(10), "Unknown");
  EXPECT_STREQ(JexPortalServerRouteTypeName(JEX_PORTAL_SERVER_ROUTE_TYPE_WebProxy),
               "JEX_PORTAL_SERVER_ROUTE_TYPE_WebProxy");
  EXPECT_STREQ(JexPortalServerRouteTypeName(-3), "JEX_PORTAL_SERVER_ROUTE_TYPE_Unknown");
}

TEST_F(PortalRouteTest, ManagerRouteAndPathByWhatIsKnown) {
  struct Row {
    bool webProxy;
    const char* zelkaProxy;
    JexPortalServerRouteType type;
    // The checks below show how to read the path: bit 0x1 means the proxyAddress fields are
    // filled, bit 0x4 the webProxy fields. The direct row has neither, and the last row, with both
    // proxies known, has both.
    uint32_t flags;
  } rows[] = {
      {false, "", JEX_PORTAL_SERVER_ROUTE_TYPE_Direct, 0},
      {true, "", JEX_PORTAL_SERVER_ROUTE_TYPE_WebProxy, 0x4 | 0x8},
      {true, "zp.test", JEX_PORTAL_SERVER_ROUTE_TYPE_WebProxyAndZelkaProxy, 0x1 | 0x4 | 0x8},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.zelkaProxy);
    // Each row gets a session of its own, so no decision or address is carried over from the row
    // before. The Stop at the end of the loop body is needed because Make overwrites session_.
    Make(r.webProxy);
    JexStringAssignCStr(&s_->zmAddress, "zm.test:443");
    JexStringAssignCStr(&s_->proxyAddress, r.zelkaProxy);
    EXPECT_EQ(JexPortalServerRouteDetermineZelkaManagerRouteAll(s_),
              JEX_PORTAL_SERVER_ROUTE_STATE_Finalized);
    EXPECT_EQ(ZmType(), r.type);
    JexPortalServerRoutePath path;
    // The path is derived from the finished decision and returns the same type. It holds strings
    // of its own, so each successful call is paired with a destruct at the end of the row.
    EXPECT_EQ(JexPortalServerRouteGetZmPath(s_, &path), r.type);
    EXPECT_EQ(path.flags, r.flags);
    if ((path.flags & 0x1) != 0) {
      EXPECT_STREQ(path.proxyAddress.text, "zp.test");
      // The row gives zp.test without a port and nothing sets one on the session, so 443 with TLS
      // is what the path reports when the port was left open.
      EXPECT_EQ(path.proxyPort, 443);
      EXPECT_TRUE(path.proxyTls);
    }
    if ((path.flags & 0x4) != 0) {
      EXPECT_STREQ(path.webProxyHost.text, "proxy.test");
      EXPECT_EQ(path.webProxyPort, 8080);
      EXPECT_FALSE(path.webProxyTls);  // port 8080 and no scheme
      EXPECT_STREQ(path.webProxyAuth.text, "pu:ppw");  // the configured proxy's own
    }
    JexPortalServerRoutePathDestruct(&path);
    JexPortalSessionStop(&session_);
  }
  // An address without a port leaves the decision where it was.
  Make(false);
  JexStringAssignCStr(&s_->zmAddress, "zm.test");
  EXPECT_EQ(JexPortalServerRouteDetermineZelkaManagerRouteAll(s_),
            JEX_PORTAL_SERVER_ROUTE_STATE_None);
}

TEST_F(PortalRouteTest, RouterRouteNeverWebProxyAlone) {
  struct Row {
    bool webProxy;
    const char* routerProxy;
    int32_t always;
    // The route type and the media path can differ. In the second row the router proxy is known
    // but not forced: the type stays Direct, while the media path already carries the proxy, flag
    // 0x1. Setting alwaysUseZelkaProxy in the third row changes the type to ZelkaProxy and leaves
    // the media flags as they were.
    JexPortalServerRouteType type;
    uint32_t mediaFlags;  // the path for media
  } rows[] = {
      {false, "", 0, JEX_PORTAL_SERVER_ROUTE_TYPE_Direct, 0},
      {false, "zr.test", 0, JEX_PORTAL_SERVER_ROUTE_TYPE_Direct, 0x1},
      {false, "zr.test", 1, JEX_PORTAL_SERVER_ROUTE_TYPE_ZelkaProxy, 0x1},
      {true, "zr.test", 0, JEX_PORTAL_SERVER_ROUTE_TYPE_WebProxyAndZelkaProxy, 0x1 | 0x4 | 0x8},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.routerProxy) + " " + std::to_string(r.always));
    Make(r.webProxy);
    JexStringAssignCStr(&s_->routerProxyAddress, r.routerProxy);
    // The address and the available flag are separate fields. They are kept in step here, so the
    // rows with an empty address also say that no router proxy is available.
    s_->routerProxyAvailable = r.routerProxy[0] != '\0';
    s_->alwaysUseZelkaProxy = r.always;
    EXPECT_EQ(JexPortalServerRouteDetermineZelkaRouterRouteAll(s_),
              JEX_PORTAL_SERVER_ROUTE_STATE_Finalized);
    EXPECT_EQ(s_->zrRoute.type, r.type);
    JexPortalServerRoutePath path;
    // The last argument asks for the path for media. Its return value is still the type of the
    // route, so the second row returns Direct together with the flags 0x1.
    EXPECT_EQ(JexPortalServerRouteGetZrPath(s_, &path, true), r.type);
    EXPECT_EQ(path.flags, r.mediaFlags);
    if ((path.flags & 0x1) != 0) {
      EXPECT_EQ(path.proxyPort, 443);
    }
    JexPortalServerRoutePathDestruct(&path);
    JexPortalSessionStop(&session_);
  }
}

TEST_F(PortalRouteTest, FailureCounterTripsOnTheThirtieth) {
  Make(false);
  // Calls 1 to 29 return false, the thirtieth returns true and sets the count back to 0, so the
  // call after it returns false and leaves the count at 1.
  for (int i = 1; i < 30; ++i) EXPECT_FALSE(JexPortalServerRouteCountFailure(s_)) << i;
  EXPECT_TRUE(JexPortalServerRouteCountFailure(s_));
  EXPECT_FALSE(JexPortalServerRouteCountFailure(s_));  // counts from 0 again
  // Clears that leftover 1. Without the reset the loop below would reach thirty on its last call,
  // i = 29, and the check after it would see a fresh count and get false.
  JexPortalServerRouteResetFailureCount(s_);
  for (int i = 1; i < 30; ++i) JexPortalServerRouteCountFailure(s_);
  EXPECT_TRUE(JexPortalServerRouteCountFailure(s_));
}

// With a ZelkaProxy and no web proxy the manager is tested directly first.
TEST_F(PortalRouteTest, DirectTestDecidesBetweenDirectAndZelkaProxy) {
  JexTestEmcpManager zm;
  Make(false);
  JexStringAssignCStr(&s_->zmAddress, zm.Address().c_str());
  // A ZelkaProxy address without a web proxy is the case that cannot be decided from the addresses
  // alone. The call returns a waiting state, and the type arrives later from the probe, hence the
  // polling below.
  JexStringAssignCStr(&s_->proxyAddress, "127.0.0.1");
  EXPECT_EQ(JexPortalServerRouteDetermineZelkaManagerRouteAll(s_),
            JEX_PORTAL_SERVER_ROUTE_STATE_WaitDirectConnectionTestResultZm);
  ASSERT_TRUE(zm.Expect("got Notification ConnCheck"));
  ASSERT_TRUE(Until([&] { return ZmType() == JEX_PORTAL_SERVER_ROUTE_TYPE_Direct; }));
  // The result is kept: the next decision reuses it.
  EXPECT_EQ(JexPortalServerRouteCheckDirectZmConnectivity(s_), 1);
  JexPortalSessionStop(&session_);

  // A manager that refuses the probe: the ZelkaProxy route.
  Make(false);
  zm.Answer("ConnCheck", "error");
  JexStringAssignCStr(&s_->zmAddress, zm.Address().c_str());
  JexStringAssignCStr(&s_->proxyAddress, "127.0.0.1");
  s_->zelkaProxyPort = 1;  // nothing listens: the started client never registers
  EXPECT_EQ(JexPortalServerRouteDetermineZelkaManagerRouteAll(s_),
            JEX_PORTAL_SERVER_ROUTE_STATE_WaitDirectConnectionTestResultZm);
  ASSERT_TRUE(Until([&] { return ZmType() == JEX_PORTAL_SERVER_ROUTE_TYPE_ZelkaProxy; }));
}

TEST_F(PortalRouteTest, EndpointClientRegistersRunsControlAndExitsOnReset) {
  JexTestEmcpManager zm;
  JexTestLogCapture log({.filter = "all@all", .category = "JexPortalSession",
                         .onlyCategory = true});
  Make(false);
  JexStringAssignCStr(&s_->zmAddress, zm.Address().c_str());
  JexStringAssignCStr(&s_->zmUserPart, "zm-1");
  // A login's start on a decided direct route: the client registers.
  EXPECT_EQ(JexPortalSessionStartManagerRoute_(s_, JEX_PORTAL_SERVER_ROUTE_STARTEDBY_Login),
            JEX_PORTALRESULT_OK);
  // The route was decided within the call above, since a manager address without any proxy needs
  // no probe. That is why the state and the client are checked at once, without polling.
  EXPECT_EQ(JexPortalSessionGetState(&session_), JEX_PORTALSESSION_STATE_Connecting);
  ASSERT_TRUE(HasClient());
  ASSERT_TRUE(zm.Expect("got Notification Join"));
  // The manager seeing the Join does not mean that the client has handled its answer. The state is
  // awaited before StartUpdates is sent, so the command meets a client that is ready for it.
  ASSERT_TRUE(Until([&] { return ClientState() == JEXCSEPCLIENT_State_WaitStartUpdating; }));
  // The first argument is the request's number, and the client repeats it in its response: 100
  // here comes back as StartUpdates 100. After this exchange the client counts as Running.
  zm.Send(100, "<Command><StartUpdates/></Command>");
  ASSERT_TRUE(zm.Expect("got Response StartUpdates 100"));
  ASSERT_TRUE(Until([&] { return ClientState() == JEXCSEPCLIENT_State_Running; }));
  // A control message: the bind acknowledgement runs the bind outcome.
  const std::string ack =
      "<Root xmlns=\"http://xml.zelkaclient.invalid/QRSP20.xsd\"><Request><RequestID>8"
      "</RequestID><BindUserAck><bindSuccess>false</bindSuccess></BindUserAck></Request></Root>";
  JexString encoded;
  JexStringConstructDefault(&encoded, JexMemoryGetAllocator());
  // A control message travels as Base64 text inside the nested AppMsg elements. The encoded string
  // is copied into the command below and can be destructed right after the send.
  ASSERT_TRUE(JexBase64EncodeToString(ack.data(), ack.size(), &encoded, false));
  zm.Send(101, std::string("<Command><AppMsg><AppMsg>") + encoded.text +
                   "</AppMsg></AppMsg></Command>");
  JexStringDestruct(&encoded);
  ASSERT_TRUE(zm.Expect("got Response AppMsg 101"));
  // The response to 101 shows that the message arrived, not what became of it. The outcome of the
  // bind is visible in the session's log, possibly a little later, so the log is polled.
  ASSERT_TRUE(Until([&] { return log.Count(JEX_LOGLEVEL_ERROR, "Bind was not sucessful") == 1; }))
      << log.Dump();
  // Something that is no control message is refused, not run.
  zm.Send(102, "<Command><AppMsg><AppMsg>aGk=</AppMsg></AppMsg></Command>");
  ASSERT_TRUE(zm.Expect("got Response AppMsg 102"));
  // The failed bind left the session Idle; its Reset still runs and closes
  // the manager connection with the exit handshake.
  ASSERT_EQ(JexPortalSessionGetState(&session_), JEX_PORTALSESSION_STATE_Idle);
  JexPortalSessionLogOut(&session_, 0);
  // The Exit notification is sent first and the log line follows when the client has been stopped.
  // HasClient is read right after that line without polling, so the client must be out of the
  // session before the line is written.
  ASSERT_TRUE(zm.Expect("got Notification Exit"));
  ASSERT_TRUE(Until([&] {
    return log.Count(JEX_LOGLEVEL_INFO, "Exit and stop EP client to close ZM connection") == 1;
  }));
  EXPECT_FALSE(HasClient());
  EXPECT_EQ(zm.Invalid(), 0);
}

TEST_F(PortalRouteTest, StopWaitsBoundedForAnUnansweredExit) {
  JexTestEmcpManager zm;
  JexTestLogCapture log({.filter = "all@all", .category = "JexPortalSession",
                         .onlyCategory = true});
  Make(false);
  JexStringAssignCStr(&s_->zmAddress, zm.Address().c_str());
  JexStringAssignCStr(&s_->zmUserPart, "zm-1");
  // Silences the answer to Exit alone, so the Join still completes and the client reaches a normal
  // state. It must be set before Stop, which sends the Exit.
  zm.Answer("Exit", "silence");
  ASSERT_EQ(JexPortalSessionStartManagerRoute_(s_, JEX_PORTAL_SERVER_ROUTE_STARTEDBY_Restart),
            JEX_PORTALRESULT_OK);
  ASSERT_TRUE(zm.Expect("got Notification Join"));
  ASSERT_TRUE(Until([&] { return ClientState() == JEXCSEPCLIENT_State_WaitStartUpdating; }));
  // Stop waits for the acknowledgement that will not come. It has to return by itself, and by then
  // the error is in the log, so the count below needs no polling.
  JexPortalSessionStop(&session_);
  ASSERT_TRUE(zm.Expect("got Notification Exit"));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "Failed to receive EpClient Exit Ack."), 1);
  // A session without a client says so and still stops.
  Make(false);
  JexPortalSessionStop(&session_);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, "No EP client. So no need to exit"), 1);
}

// A client that cannot be built fails the login with 1005 and leaves none.
TEST_F(PortalRouteTest, LoginStartFailureReportsTheCode) {
  Make(false);
  JexStringAssignCStr(&s_->zmAddress, "127.0.0.1:1");
  JexStringAssignCStr(&s_->endpointId, "");  // a client needs an endpoint id
  EXPECT_EQ(JexPortalSessionStartManagerRoute_(s_, JEX_PORTAL_SERVER_ROUTE_STARTEDBY_Login),
            JEX_PORTALRESULT_EMCPClientStartFailure);
  EXPECT_FALSE(HasClient());
  // The login callback has already run when the start call returns its code, so the vector is read
  // without waiting. The result is reported both ways: as the return value and through the
  // callback, with the same code and just once.
  std::lock_guard<std::mutex> l(seen_.lock);
  EXPECT_EQ(seen_.loginResults, std::vector<uint32_t>{JEX_PORTALRESULT_EMCPClientStartFailure});
}

// A manager that never answers: the checks of the login watch report 1046
// once from the fourth on, and the thirtieth restarts the client.
TEST_F(PortalRouteTest, StalledLoginReports1046OnceThenRestarts) {
  JexTestLogCapture log({.filter = "all@all", .category = "JexPortalSession",
                         .onlyCategory = true});
  // Picks a loopback port on which no manager is started, so the client is built and started but
  // its registration is not answered.
  const uint16_t port = jextest::FreeLoopbackPort();
  Make(false);
  JexStringAssignCStr(&s_->zmAddress, ("127.0.0.1:" + std::to_string(port)).c_str());
  JexStringAssignCStr(&s_->zmUserPart, "zm-1");
  // Must be set before the start, because the stall is reported as a login result just while a
  // login is pending.
  SetPending(s_, true);
  ASSERT_EQ(JexPortalSessionStartManagerRoute_(s_, JEX_PORTAL_SERVER_ROUTE_STARTEDBY_Login),
            JEX_PORTALRESULT_OK);
  // Calls the watch's check directly instead of waiting for its timer. Of these eight calls the
  // first three are silent, the fourth reports 1046, and the fifth to eighth stay silent because
  // the failure has been reported.
  for (int i = 0; i < 8; ++i) GetEpClientStateDuringLogin(nullptr, s_);
  {
    std::lock_guard<std::mutex> l(seen_.lock);
    EXPECT_EQ(seen_.loginResults, std::vector<uint32_t>{JEX_PORTALRESULT_ZmConnectionFailure});
  }
  // Jumps the count from 8 to 29, so the next check is the thirtieth. That one asks for the
  // restart and puts the count back to 0.
  s_->epClientCheckCount = 29;
  GetEpClientStateDuringLogin(nullptr, s_);
  EXPECT_EQ(s_->epClientCheckCount.load(), 0u);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, "PortalSession will restart epclient"), 1);
  // The restart runs on the event thread and builds a new client.
  ASSERT_TRUE(Until([&] { return log.Count(JEX_LOGLEVEL_INFO, "EPClient destructed") == 1; }));
  // The old client's destruct line was awaited first. Without that step this check could be met by
  // the client that is about to be replaced.
  ASSERT_TRUE(Until([&] { return HasClient(); }));
  // After the login the same stall only resets the count.
  SetPending(s_, false);
  // The next check is then the fourth, the one that reported 1046 during the login. With no login
  // pending it reports nothing and sets the count to 0, so the vector keeps its single entry.
  s_->epClientCheckCount = 3;
  GetEpClientStateDuringLogin(nullptr, s_);
  EXPECT_EQ(s_->epClientCheckCount.load(), 0u);
  std::lock_guard<std::mutex> l(seen_.lock);
  EXPECT_EQ(seen_.loginResults.size(), 1u);
}

TEST_F(PortalRouteTest, BindWatchesFailTheLoginOrLogOut) {
  JexTestLogCapture log({.filter = "all@all", .category = "JexPortalSession",
                         .onlyCategory = true});
  Make(false);
  SetPending(s_, true);
  // The same expiry is run twice with loginPending switched in between. The first gives the login
  // result EndpointNotBoundFault, the second a logout with reason EndpointNotBound; the monitor
  // further down adds the second logout of the final check.
  JexPortalSessionBindCheckTimerExpired(nullptr, s_);
  SetPending(s_, false);
  JexPortalSessionBindCheckTimerExpired(nullptr, s_);
  EXPECT_EQ(JexPortalSessionGetState(&session_), JEX_PORTALSESSION_STATE_Idle);
  // No bind request: logged out, and the Reset runs although the session
  // is no longer active.
  JexPortalSessionArmBindQrspMonitor_(s_);
  EXPECT_TRUE(s_->bindMonitorArmed.load());
  // Called directly, as its timer would do. The monitor clears its own armed flag when it runs, so
  // it can be armed again later.
  JexPortalSessionBindQrspMonitor(nullptr, s_);
  EXPECT_FALSE(s_->bindMonitorArmed.load());
  ASSERT_TRUE(Until([&] {
    return log.Count(JEX_LOGLEVEL_ERROR, "The session has been logged out already.") == 1;
  }));
  std::lock_guard<std::mutex> l(seen_.lock);
  EXPECT_EQ(seen_.loginResults, std::vector<uint32_t>{JEX_PORTALRESULT_EndpointNotBoundFault});
  EXPECT_EQ(seen_.loggedOut, (std::vector<uint32_t>{JEX_PORTALSESSION_ERRORREASON_EndpointNotBound,
                                                    JEX_PORTALSESSION_ERRORREASON_EndpointNotBound}));
}

}  // namespace

namespace {

// The manager address of a login answer: its user part is the manager's id,
// its parameters the TLS flags; the ZelkaProxy address gives its port.
TEST_F(PortalRouteTest, ManagerAndProxyAddressTexts) {
  // One session takes all the texts in turn, so what a text leaves untouched still holds the value
  // of the row before. The loops therefore preset the fields they want to judge.
  Make(false);
  struct Row {
    const char* text;
    bool taken;
    const char* address;
    const char* user;
    bool noUser, secure, proxyTls;
  } rows[] = {
      {"u1@host1:17992;a=TLS&b=true", true, "host1:17992", "u1", false, true, true},
      {"host2:17992;a=tls", true, "host2:17992", "", true, false, false},
      {"host3:1;a=TLS&b", true, "host3:1", "", true, true, false},
      {"u2@", false, "", "", false, false, false},
      {"host4:2", true, "host4:2", "", true, false, true},  // flags kept
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    // The two flags start with opposite values, which shows who wrote them. For host2 the
    // parameters exist but a=tls is in lower case and b is absent, so both end false. A bare b
    // without =true also counts as false, as host3 shows. host4 has no parameters at all, and both
    // presets survive.
    s_->zmSecure = false;
    s_->zelkaProxyTls = true;
    EXPECT_EQ(JexPortalSessionTakeZmAddress_(s_, r.text, true), r.taken);
    if (!r.taken) continue;
    EXPECT_STREQ(s_->zmAddress.text, r.address);
    EXPECT_STREQ(s_->zmUserPart.text, r.user);
    EXPECT_EQ(s_->noZmAddressPrefix, r.noUser);
    EXPECT_EQ(s_->zmSecure, r.secure);
    EXPECT_EQ(s_->zelkaProxyTls, r.proxyTls);
  }
  const struct {
    const char* text;
    const char* host;
    uint16_t port;
  } proxies[] = {{"zp.test:8443;x", "zp.test", 8443}, {"zp.test:0", "zp.test", 443},
                 {"zp.test", "", 443}};
  for (const auto& p : proxies) {
    SCOPED_TRACE(p.text);
    // Port 1 is a marker that no row expects. zp.test:8443;x gives 8443 and drops the text from
    // the semicolon on, and port 0 is replaced by 443. A text without a colon is accepted but
    // leaves the address empty, so its port is not checked.
    s_->zelkaProxyPort = 1;
    EXPECT_TRUE(JexPortalSessionTakeZelkaProxyAddress_(s_, p.text));
    EXPECT_STREQ(s_->proxyAddress.text, p.host);
    if (p.host[0] != '\0') {
      EXPECT_EQ(s_->zelkaProxyPort, p.port);
    }
  }
}

TEST_F(PortalRouteTest, LocationTagOverrideWins) {
  Make(false);
  EXPECT_TRUE(JexPortalSessionSetLocationTag(s_, "portal-1", false));
  EXPECT_TRUE(JexPortalSessionSetLocationTag(s_, "app", true));
  // The third argument marks a tag as an override. Once one is set, a plain tag is refused with
  // false and the stored text stays app, while a further override may still replace it.
  EXPECT_FALSE(JexPortalSessionSetLocationTag(s_, "portal-2", false));
  EXPECT_STREQ(s_->locationTag.text, "app");
  EXPECT_TRUE(JexPortalSessionSetLocationTag(s_, "app-2", true));
  EXPECT_STREQ(s_->locationTag.text, "app-2");
}

}  // namespace

namespace {

// A wake-up restarts the manager connection of every registered session
// that is logged in; a suspend only logs; a stopped session is not told.
TEST_F(PortalRouteTest, WakeUpRestartsEveryRegisteredSession) {
  JexTestLogCapture log({.filter = "all@all", .category = "JexPortalSession",
                         .onlyCategory = true});
  ASSERT_TRUE(JexPortalSessionSystemPowerInitialize());
  // Initialize is counted. Two calls and one Uninitialize leave the facility running for the whole
  // test; the second Uninitialize at the end stops it, and a post after that returns false.
  ASSERT_TRUE(JexPortalSessionSystemPowerInitialize());
  JexPortalSessionSystemPowerUninitialize();  // still running: counted
  Make(false);
  RouteSeen otherSeen;
  JexPortalSession other = nullptr;
  ASSERT_NE(JexPortalSessionConstruct(&other, &timers_, "portal.test", "EP-2", &otherSeen, nullptr,
                                      false, nullptr, nullptr, JexMemoryGetAllocator()),
            nullptr);
  // Both sessions share the same callback functions. Each call still ends up in the right record,
  // because the functions find it through the userData passed when the session was constructed.
  other->callbacks = s_->callbacks;
  for (JexPortalSessionImpl* s : {s_, other}) {
    s->hasValidInterfaces = true;
    // A wake-up restarts sessions that are logged in, and no real login takes place here, so the
    // state is set by hand.
    UpdateThePortalSessionCurrentState_(s, JEX_PORTALSESSION_STATE_Active);
  }
  ASSERT_TRUE(JexPortalSessionSystemPowerPost(JEX_PORTALSESSION_POWER_Suspend));
  ASSERT_TRUE(Until([&] { return log.Count(JEX_LOGLEVEL_WARNING, "system SLEEP event") == 1; }));
  EXPECT_EQ(JexPortalSessionGetState(&session_), JEX_PORTALSESSION_STATE_Active);
  // Both are told; with no manager address each reports the logout.
  ASSERT_TRUE(JexPortalSessionSystemPowerPost(JEX_PORTALSESSION_POWER_ResumeSuspend));
  auto loggedOut = [](RouteSeen& seen) {
    std::lock_guard<std::mutex> l(seen.lock);
    return seen.loggedOut.size();
  };
  ASSERT_TRUE(Until([&] { return loggedOut(seen_) == 1 && loggedOut(otherSeen) == 1; }));
  EXPECT_EQ(seen_.loggedOut[0], JEX_PORTALSESSION_ERRORREASON_NetworkInterfaceChanged);
  // The restart moved the session from Active to Connecting before it found that there is no
  // manager address to go to.
  EXPECT_EQ(JexPortalSessionGetState(&other), JEX_PORTALSESSION_STATE_Connecting);
  // A stopped session is no longer called.
  JexPortalSessionStop(&other);
  ASSERT_TRUE(JexPortalSessionSystemPowerPost(JEX_PORTALSESSION_POWER_ResumeSuspend));
  // The first session's second logout is the sign that the wake-up has been handled. After it, the
  // unchanged count of the stopped session means that it was passed over, not that the event is
  // still on its way.
  ASSERT_TRUE(Until([&] { return loggedOut(seen_) == 2; }));
  EXPECT_EQ(loggedOut(otherSeen), 1u);
  JexPortalSessionStop(&session_);
  JexPortalSessionSystemPowerUninitialize();
  EXPECT_FALSE(JexPortalSessionSystemPowerPost(JEX_PORTALSESSION_POWER_ResumeSuspend));
}

// The restart's name resolution runs on the resolver pool, never on the
// event worker: an address that never resolves is tried 9 times (the waits
// between them scaled down here) and ends in one logout with reason 2; one
// that resolves at the third attempt goes on to the route decision.
namespace resolvefake {
// Counts down with every lookup. A positive value makes the lookup fail, 0 makes it succeed, and
// below 0 it succeeds without being counted. Starting at 2, the lookups see 2 and 1 and fail, then
// 0 and succeed: three attempts. Later lookups see -1 or less and leave the attempt count alone.
std::atomic<int> failuresLeft{0};
std::atomic<int> attempts{0};
std::mutex threadsLock;
std::vector<std::string> threads;
JexHostResult Resolve(const char*, uint16_t port, int32_t, JexHost* host, char* error,
                      JexSizeT errorSize) {
  if (failuresLeft.load() < 0) {
    // Resolved before: a later lookup of the route's own.
  } else {
    // Linux limits a thread name to 15 characters and the terminating zero, so 16 bytes hold any
    // name. It is recorded to show later which pool the lookup ran on.
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    std::lock_guard<std::mutex> l(threadsLock);
    threads.push_back(name);
    ++attempts;
  }
  // fetch_sub returns the value from before the subtraction, so a start value of 1 still fails
  // this lookup and the next one succeeds.
  if (failuresLeft.fetch_sub(1) > 0) {
    snprintf(error, errorSize, "%s", "no such name here");
    return JEX_HOSTRESULT_UNKNOWNHOST;
  }
  JexSocketAddress a;
  if (!JexHostParseAddressLiteral("127.0.0.1", &a)) return JEX_HOSTRESULT_OTHERFAILURE;
  // The caller's port is put on the literal address, so the result is a complete endpoint for the
  // route decision to go on with.
  a.port = port;
  return JexHostPushBack(host, &a) ? JEX_HOSTRESULT_OK : JEX_HOSTRESULT_OTHERFAILURE;
}
}  // namespace resolvefake

TEST_F(PortalRouteTest, TheRestartResolvesTheManagerOnTheResolverPool) {
  JexTestLogCapture log({.filter = "all@all", .category = "JexPortalSession",
                         .onlyCategory = true});
  // The resolver is replaced for the whole process, not for one session, so the previous one is
  // kept and put back at the end of the test.
  const JexHostResolveFunc previous = JexHostSetResolver(&resolvefake::Resolve);
  JexPortalSessionSetResolveWaitUnit_(5 * JEX_TIME_NANOSECONDS_PER_MILLISECOND);
  auto loggedOut = [&] {
    std::lock_guard<std::mutex> l(seen_.lock);
    return seen_.loggedOut.size();
  };
  // The first row has more failures than the job has attempts: it gives up after 9 and logs out
  // once. The second fails twice and resolves at the third attempt, without a logout.
  struct Row {
    int failures;
    int attempts;
    size_t logouts;
  } rows[] = {{100, 9, 1}, {2, 3, 0}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.failures);
    Make(false);
    JexStringAssignCStr(&s_->zmAddress, "zm.unresolvable.test:443");
    UpdateThePortalSessionCurrentState_(s_, JEX_PORTALSESSION_STATE_Active);
    // Both counters are set before the restart event is queued, because the lookups begin on
    // another thread as soon as the event is handled.
    resolvefake::failuresLeft = r.failures;
    resolvefake::attempts = 0;
    log.Clear();
    ASSERT_TRUE(JexPortalSessionCreateRestartEpClientEvent(
        s_, JEX_PORTALSESSION_EPCLIENTRESTARTREASON_NetworkInterfaceChanged));
    ASSERT_TRUE(Until([&] {
      // The two rows end differently, so each waits for its own sign: the logout when the job
      // gives up, the route's log line when the name was resolved.
      return r.logouts != 0 ? loggedOut() == r.logouts
                            : log.Count(JEX_LOGLEVEL_INFO, "Path to Zelka Manager") > 0;
    })) << log.Dump();
    EXPECT_EQ(resolvefake::attempts.load(), r.attempts);
    // One error line is written per failed attempt: min(100, 9) = 9 in the first row and min(2, 3)
    // = 2 in the second, where the third attempt succeeds.
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "Error resolving address zm.unresolvable.test:443"),
              std::min(r.failures, r.attempts));
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "cannot reach ZM (zm.unresolvable.test:443)"),
              (int)r.logouts);
    // The lookup flag is read under epClientLock, since other threads work on the session. It must
    // be false after both endings, giving up and success.
    JexCriticalSectionEnter(&s_->epClientLock);
    EXPECT_FALSE(s_->dnsLookupInProgress);
    JexCriticalSectionLeave(&s_->epClientLock);
    JexPortalSessionStop(&session_);
    {
      std::lock_guard<std::mutex> l(resolvefake::threadsLock);
      // rfind with start position 0 can match nowhere but at the beginning, so this is a prefix
      // test. A lookup made on the event worker would show up here under another thread name.
      for (const std::string& name : resolvefake::threads)
        EXPECT_EQ(name.rfind("HostService", 0), 0u) << name;
      resolvefake::threads.clear();
    }
    std::lock_guard<std::mutex> l(seen_.lock);
    // The record belongs to the fixture and outlives the row's session, so it is emptied for the
    // next row and for the stop case below.
    seen_.loggedOut.clear();
  }
  // A session stopped while its resolution waits ends the job at once.
  Make(false);
  // With a wait unit of 10 seconds the job is certain to be waiting after its first attempt when
  // Stop is called. A wait that Stop did not end would run past the 5 seconds allowed below.
  JexPortalSessionSetResolveWaitUnit_(10 * JEX_TIME_NANOSECONDS_PER_SECOND);
  JexStringAssignCStr(&s_->zmAddress, "zm.unresolvable.test:443");
  UpdateThePortalSessionCurrentState_(s_, JEX_PORTALSESSION_STATE_Active);
  resolvefake::failuresLeft = 100;
  resolvefake::attempts = 0;
  ASSERT_TRUE(JexPortalSessionCreateRestartEpClientEvent(
      s_, JEX_PORTALSESSION_EPCLIENTRESTARTREASON_NetworkInterfaceChanged));
  ASSERT_TRUE(Until([&] { return resolvefake::attempts.load() == 1; }));
  const auto stopAt = std::chrono::steady_clock::now();
  JexPortalSessionStop(&session_);
  ASSERT_TRUE(Until([&] {
    return log.Count(JEX_LOGLEVEL_ERROR, "Error resolving address") > 0 &&
           resolvefake::attempts.load() == 1;
  }));
  // Gives a job that survived the stop time to try again, which would raise the count above 1. The
  // 200 ms are part of the measured time and fit well into its limit.
  JexThreadSleep(200 * JEX_TIME_NANOSECONDS_PER_MILLISECOND);
  EXPECT_EQ(resolvefake::attempts.load(), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - stopAt, std::chrono::seconds(5));
  // The stopped session reports no logout, although its name was not resolved: ending the job is
  // not the same as giving up after nine attempts.
  EXPECT_EQ(loggedOut(), 0u);
  JexPortalSessionSetResolveWaitUnit_(0);
  JexHostSetResolver(previous);
  resolvefake::threads.clear();
}

// A private system bus with a stand-in login manager: its PrepareForSleep
// signal (true, then false) reaches the facility as a suspend and a wake-up
// and the registered session restarts; the same signal sent by another
// client of the bus is never heard.
TEST_F(PortalRouteTest, TheLoginManagersSleepSignalRestartsTheSessions) {
  // Needs a real bus daemon and Python's dbus module. Where one of them is missing the test is
  // skipped and does not count as failed.
  if (access("/usr/bin/dbus-daemon", X_OK) != 0 ||
      JexTestRunPeer("/usr/bin/python3 -c 'import dbus'", 30).status != 0)
    GTEST_SKIP() << "dbus-daemon or python3-dbus is missing";
  JexTestTempFolder temp("powerbus");
  const std::string socket = temp / "bus", config = temp / "bus.conf", done = temp / "done";
  {
    FILE* f = fopen(config.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fprintf(f,
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
            "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig><type>system</type><listen>unix:path=%s</listen>"
            "<auth>EXTERNAL</auth><policy context=\"default\"><allow user=\"*\"/>"
            "<allow own=\"*\"/><allow send_destination=\"*\"/><allow receive_sender=\"*\"/>"
            "</policy></busconfig>\n",
            socket.c_str());
    fclose(f);
  }
  const pid_t bus = JexTestForkPeer();
  if (bus == 0) {
    execl("/usr/bin/dbus-daemon", "dbus-daemon", "--nofork", "--nopidfile",
          ("--config-file=" + config).c_str(), (char*)nullptr);
    // Reached just when execl fails. _exit ends the child without running the exit handlers or
    // flushing the stdio buffers it inherited from the test process.
    _exit(127);
  }
  ASSERT_GT(bus, 0);
  // Ends the daemon on every way out of the test, including the return of a failed ASSERT, and
  // reaps it so that no zombie stays behind. Locals are destroyed in reverse order, so the daemon
  // is gone before the temporary folder that holds its socket.
  struct Stop {
    pid_t pid;
    ~Stop() {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  } stopBus{bus};
  // The socket file appears when the daemon is listening. Connecting earlier would fail.
  ASSERT_TRUE(Until([&] { return access(socket.c_str(), F_OK) == 0; }));
  const std::string address = "unix:path=" + socket;
  // The variable is read when the connection to the system bus is made, so it must be set before
  // the power facility is initialized below. Otherwise the facility would listen on the machine's
  // own bus.
  setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);

  JexTestLogCapture log({.filter = "all@all", .category = "JexPortalSession",
                         .onlyCategory = true});
  ASSERT_TRUE(JexPortalSessionSystemPowerInitialize());
  Make(false);
  UpdateThePortalSessionCurrentState_(s_, JEX_PORTALSESSION_STATE_Active);
  // The stand-in: a client that is not the login manager announces sleep
  // first, then the login manager sleeps and wakes; it stays on the bus
  // (owning its name) until the test has heard it.
  const std::string script =
      std::string(kJexTestResultsPy) +
      "import dbus, os, time\n"
      "address = '" + address + "'\n"
      "def announce(connection, start):\n"
      "    m = dbus.lowlevel.SignalMessage('/org/freedesktop/login1',\n"
      "        'org.freedesktop.login1.Manager', 'PrepareForSleep')\n"
      "    m.append(dbus.Boolean(start))\n"
      "    connection.send_message(m)\n"
      "    connection.flush()\n"
      "other = dbus.bus.BusConnection(address)\n"
      "login = dbus.bus.BusConnection(address)\n"
      "login.request_name('org.freedesktop.login1')\n"
      "announce(other, True)\n"
      "time.sleep(0.3)\n"
      "announce(login, True)\n"
      "time.sleep(0.3)\n"
      "announce(login, False)\n"
      "print('sent', file=results)\n"
      "for _ in range(200):\n"
      "    if os.path.exists('" + done + "'): break\n"
      "    time.sleep(0.05)\n";
  // The script's last loop looks for the done file 200 times, 0.05 s apart, so it ends by itself
  // after about 10 seconds even if the test does not create the file.
  const std::string scriptPath = temp / "login.py";
  {
    FILE* f = fopen(scriptPath.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs(script.c_str(), f);
    fclose(f);
  }
  JexTestPeerRun run;
  // run is written by this thread alone and read after the join, so it needs no lock.
  std::thread peer([&] { run = JexTestRunPeer("/usr/bin/python3 " + scriptPath, 60); });
  auto loggedOut = [&] {
    std::lock_guard<std::mutex> l(seen_.lock);
    return seen_.loggedOut.size();
  };
  const bool woke = Until([&] { return loggedOut() == 1; });
  // Created whether or not the session woke, since the join below waits for the script to see it.
  // The result is kept in woke and asserted after the join: leaving the test with a joinable
  // std::thread would end the whole process.
  FILE* f = fopen(done.c_str(), "w");
  if (f != nullptr) fclose(f);
  peer.join();
  // The library's own log says which step did not happen (the bus watch,
  // an announcement ignored, the wake-up's walk of the sessions).
  ASSERT_TRUE(woke) << run.log << log.Dump();
  EXPECT_EQ(run.status, 0) << run.log;
  EXPECT_EQ(run.results, "sent\n");
  // The other client announced sleep as well, 0.3 s before the login manager did. A count of 2
  // would mean that its signal had been heard.
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "system SLEEP event"), 1) << log.Dump();
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "system WAKE event"), 1);
  EXPECT_EQ(seen_.loggedOut[0], JEX_PORTALSESSION_ERRORREASON_NetworkInterfaceChanged);
  JexPortalSessionStop(&session_);
  JexPortalSessionSystemPowerUninitialize();
  unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

}  // namespace

namespace {

// The router signalling stack: the plain TCP transport on a direct route,
// the ZelkaProxy transport registered as "PROXY-SIG" on a proxy route, and
// a stale registration replaced after one warning.
TEST_F(PortalRouteTest, SignalingTransportFollowsTheRouterRoute) {
  JexTestLogCapture log({.filter = "all@all", .category = "JexPortalSession",
                         .onlyCategory = true});
  // The default manager is shared by all sessions in the process, so a transport registered by one
  // session is found, and can be replaced, by another.
  JexTransportManager* manager = JexTransportManagerGetDefault();
  Make(false);
  ASSERT_EQ(JexPortalServerRouteDetermineZelkaRouterRouteAll(s_),
            JEX_PORTAL_SERVER_ROUTE_STATE_Finalized);
  ASSERT_TRUE(JexPortalServerTransportCreateTransport(s_));
  // On a direct route the top of the stack is the manager's registered TCP transport itself, with
  // no layer of the session's own above it. CreateTransport follows the router route, so the route
  // has to be final first.
  EXPECT_EQ(s_->serverTransport.top, JexTransportManagerGetTransport(manager, "TCP"));
  EXPECT_FALSE(s_->serverTransport.proxyUsed || s_->serverTransport.webProxyUsed ||
               s_->serverTransport.tlsUsed);
  // The direct stack is taken down before the route is decided anew, so the next create builds the
  // proxy stack from an empty state.
  JexPortalServerTransportDestroyTransport(s_);

  JexStringAssignCStr(&s_->routerProxyAddress, "127.0.0.1");
  s_->routerProxyAvailable = true;
  s_->alwaysUseZelkaProxy = 1;
  ASSERT_EQ(JexPortalServerRouteDetermineZelkaRouterRouteAll(s_),
            JEX_PORTAL_SERVER_ROUTE_STATE_Finalized);
  ASSERT_EQ(s_->zrRoute.type, JEX_PORTAL_SERVER_ROUTE_TYPE_ZelkaProxy);
  ASSERT_TRUE(JexPortalServerTransportCreateTransport(s_));
  EXPECT_TRUE(s_->serverTransport.proxyUsed);
  EXPECT_FALSE(s_->serverTransport.tlsUsed);  // the network is not secure
  EXPECT_EQ(JexTransportManagerGetTransport(manager, "PROXY-SIG"), s_->serverTransport.top);
  // A second session's stack replaces the registration.
  RouteSeen otherSeen;
  JexPortalSession other = nullptr;
  ASSERT_NE(JexPortalSessionConstruct(&other, &timers_, "portal.test", "EP-2", &otherSeen, nullptr,
                                      false, nullptr, nullptr, JexMemoryGetAllocator()),
            nullptr);
  JexStringAssignCStr(&other->routerProxyAddress, "127.0.0.1");
  other->routerProxyAvailable = true;
  other->alwaysUseZelkaProxy = 1;
  // The one setting in which this session differs from the first. It is what turns tlsUsed to true
  // on the same kind of proxy route.
  other->zmSecure = true;
  JexPortalServerRouteDetermineZelkaRouterRouteAll(other);
  ASSERT_TRUE(JexPortalServerTransportCreateTransport(other));
  EXPECT_TRUE(other->serverTransport.tlsUsed);  // secure: TLS over the proxy
  EXPECT_EQ(JexTransportManagerGetTransport(manager, "PROXY-SIG"), other->serverTransport.top);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "Valid signaling transport of type PROXY-SIG"), 1);
  // The newer stack goes first. The first session's stack is destroyed afterwards, although its
  // registration under PROXY-SIG was already replaced, and must still end with created set to
  // false.
  JexPortalServerTransportDestroyTransport(other);
  JexPortalSessionStop(&other);
  JexPortalServerTransportDestroyTransport(s_);
  EXPECT_FALSE(s_->serverTransport.created);
}

}  // namespace

namespace {

// The posting operations build their commands and go through the posting
// rule: refused (1010) while the session is not logged in, queued once it
// is; GenerateAuthToken and the signalling start likewise.
TEST_F(PortalRouteTest, PostingOperationsFollowThePostingRule) {
  Make(false);
  using Op = uint32_t (*)(JexPortalSession*);
  // The lambdas capture nothing, so they convert to plain function pointers and one loop can run
  // them all. The session is fresh from Make and not logged in, so each operation is refused with
  // the same code, including those that are given null texts.
  const Op ops[] = {
      [](JexPortalSession* s) { return JexPortalSessionStartLectureMode(s, "c", "p", "1", nullptr, nullptr); },
      [](JexPortalSession* s) { return JexPortalSessionDismissAllRaisedHandsRequest(s, "c", nullptr, "1", nullptr, nullptr); },
      [](JexPortalSession* s) { return JexPortalSessionMuteAudioRequest(s, "c", "p", "1", true, nullptr, nullptr); },
      [](JexPortalSession* s) { return JexPortalSessionStopVideoRequest(s, "c", "p", nullptr, false, nullptr, nullptr); },
      [](JexPortalSession* s) { return JexPortalSessionCreateRoomPinRequest(s, "r", "1234", nullptr, nullptr); },
      [](JexPortalSession* s) { return JexPortalSessionLockRoom(s, "r", "1", nullptr, nullptr); },
      [](JexPortalSession* s) { return JexPortalSessionStopRecording(s, "c", 7, "1", nullptr, nullptr); },
      [](JexPortalSession* s) { return JexPortalSessionStartRecording(s, "c", nullptr, "1", nullptr, nullptr); },
      [](JexPortalSession* s) { return JexPortalSessionGenerateAuthToken(s); },
      [](JexPortalSession* s) { return JexPortalSessionGetChangePasswordUrl(s, nullptr, nullptr); },
  };
  for (Op op : ops) EXPECT_EQ(op(&session_), JEX_PORTALRESULT_MiscellaneousError);
  EXPECT_EQ(JexPortalSessionStartLectureMode(nullptr, "c", "p", "1", nullptr, nullptr),
            JEX_PORTALRESULT_MiscellaneousError);
  EXPECT_TRUE(JexPortalSessionStartSignalingConnection(&session_));  // an event, always queued
  JexPortalEntity self;
  ASSERT_NE(JexPortalEntityConstructDefault(&self, JexMemoryGetAllocator()), nullptr);
  // The caller constructs the entity, the call fills it and returns the same pointer, and the
  // caller destructs it. Without a self entity the given one comes back as it was.
  EXPECT_EQ(JexPortalSessionGetSelfEntity(&session_, &self), &self);  // none yet: unchanged
  JexPortalEntityDestruct(&self);
}

}  // namespace

namespace {

// Builds an adapter entry with all other fields zero. The number of bytes follows the family, 4
// for IPv4 and 16 for IPv6, in network order as they are written in the address.
JexNetworkInterface Interface(uint32_t up, JexNetworkInterfaceType type, int32_t family,
                              std::vector<uint8_t> bytes) {
  JexNetworkInterface i{};
  i.up = up;
  i.type = type;
  i.address.family = family;
  memcpy(i.address.address, bytes.data(), bytes.size());
  return i;
}

// Up, not loopback, not link local: the addresses the session can use.
TEST_F(PortalRouteTest, UsableAddressesSkipLoopbackDownAndLinkLocal) {
  JexTestLogCapture log({.filter = "all@all", .category = "JexPortalSession",
                         .onlyCategory = true});
  const uint32_t up = JEX_NETWORKINTERFACE_UP;
  std::vector<uint8_t> v6(16, 0);
  // The bytes spell 2001:db8::1, the text expected in the log line below. The second vector is
  // fe80::1, a link local address.
  v6[0] = 0x20, v6[1] = 0x01, v6[2] = 0x0d, v6[3] = 0xb8, v6[15] = 1;
  std::vector<uint8_t> ll(16, 0);
  ll[0] = 0xfe, ll[1] = 0x80, ll[15] = 1;
  JexNetworkInterface all[] = {
      Interface(up, JEX_NETWORKINTERFACETYPE_LOOPBACK, JEX_SOCKETADDRESS_FAMILY_IPV4, {127, 0, 0, 1}),
      Interface(0, 0, JEX_SOCKETADDRESS_FAMILY_IPV4, {10, 0, 0, 9}),
      Interface(up, 0, JEX_SOCKETADDRESS_FAMILY_IPV4, {169, 254, 10, 20}),
      Interface(up, 0, JEX_SOCKETADDRESS_FAMILY_IPV4, {192, 168, 1, 5}),
      Interface(up, 0, JEX_SOCKETADDRESS_FAMILY_IPV6, ll),
      Interface(up, 0, JEX_SOCKETADDRESS_FAMILY_IPV6, v6),
  };
  // The vector borrows the stack array: the pointers are its begin, its end and the end of its
  // storage. It owns nothing, so it is not destructed, and moving the end is enough to shorten the
  // list further down.
  JexVector<JexNetworkInterface> interfaces{JexMemoryGetAllocator(), all, all + 6, all + 6};
  JexSocketAddress found[4];
  JexSizeT count = 9;
  ASSERT_TRUE(JexPortalSessionGetAllValidNetworkInferfaceAddresses(
      JexMemoryGetAllocator(), &interfaces, found, 4, &count));
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(found[0].address[3], 5);
  EXPECT_EQ(found[1].family, JEX_SOCKETADDRESS_FAMILY_IPV6);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO,
                      "Valid network interface addresses of machine are: 192.168.1.5,2001:db8::1"),
            1)
      << log.Dump();
  // Only a loopback and a down adapter: none.
  interfaces.end = all + 2;
  // An empty result is reported as false together with a count of 0, so the 2 from the first call
  // does not linger.
  EXPECT_FALSE(JexPortalSessionGetAllValidNetworkInferfaceAddresses(
      JexMemoryGetAllocator(), &interfaces, found, 4, &count));
  EXPECT_EQ(count, 0u);
  EXPECT_FALSE(JexPortalSessionGetAllValidNetworkInferfaceAddresses(nullptr, &interfaces, found, 4,
                                                                   &count));
}

}  // namespace

namespace {

TEST(PortalJoinParameters, TagsOfTheManagersMessage) {
  struct Row {
    // Covers a full message, missing tags and a missing end tag. A tag that is absent keeps its
    // default, with 50000 to 65535 for the media ports, and a value without its end tag is still
    // read: 12. The empty message counts as read, the null one does not.
    const char* message;
    bool read;
    uint32_t low, high, conference, recurring, inviter;
    bool proxyAlways;
  } rows[] = {
      {"<minMediaPort>40000</minMediaPort><maxMediaPort>40100</maxMediaPort><conferenceId>77"
       "</conferenceId><recurring>1</recurring><inviterEntityID>9</inviterEntityID>"
       "<zrProxyConfig>ALWAYS</zrProxyConfig>",
       true, 40000, 40100, 77, 1, 9, true},
      {"<zrProxyConfig>AUTO</zrProxyConfig>", true, 50000, 65535, 0, 0, 0, false},
      {"<conferenceId>12", true, 50000, 65535, 12, 0, 0, false},
      {"", true, 50000, 65535, 0, 0, 0, false},
      {nullptr, false, 50000, 65535, 0, 0, 0, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.message != nullptr ? r.message : "(none)");
    JexPortalSessionJoinParameters p;
    // Fills the struct with 0xff so that a field the parser skips cannot look like a default. The
    // null row shows that the defaults are written even when the function returns false.
    memset(&p, 0xff, sizeof(p));
    EXPECT_EQ(JexPortalSessionParseJoinParameters_(r.message, &p), r.read);
    EXPECT_EQ(p.minMediaPort, r.low);
    EXPECT_EQ(p.maxMediaPort, r.high);
    EXPECT_EQ(p.conferenceId, r.conference);
    EXPECT_EQ(p.recurring, r.recurring);
    EXPECT_EQ(p.inviterEntityId, r.inviter);
    EXPECT_EQ(p.zrProxyAlways, r.proxyAlways);
  }
  // 600 bytes are not read: the defaults stay.
  const std::string longer = "<conferenceId>5</conferenceId>" + std::string(600, ' ');
  JexPortalSessionJoinParameters p;
  // The text is 630 characters long, 30 for the tag and 600 blanks. The tag stands at the very
  // front and is still not used: the conference id is 0 and not 5.
  EXPECT_FALSE(JexPortalSessionParseJoinParameters_(longer.c_str(), &p));
  EXPECT_EQ(p.conferenceId, 0u);
}

// Record and script of the join callback: joins takes one line per request, and accept is the
// answer the callback gives the session. Count locks because the retried join is polled for while
// it arrives from another thread.
struct JoinSeen {
  std::mutex lock;
  std::vector<std::string> joins;
  bool accept = true;
  size_t Count() {
    std::lock_guard<std::mutex> l(lock);
    return joins.size();
  }
};

TEST_F(PortalRouteTest, JoinDataAndTheRouterConnection) {
  JexTestLogCapture log({.filter = "all@all", .category = "JexPortalSession",
                         .onlyCategory = true});
  Make(false);
  JexPortalSessionJoinConfData* join = &s_->routerJoinData;
  // Addresses that are no SCIP URIs leave no join data.
  EXPECT_EQ(JexPortalSessionJoinConfDataConstruct(join, "http://x", "c-1", "scip:me@1.2.3.4",
                                                  "Ann", 0, 1, 2, 3, JexMemoryGetAllocator()),
            nullptr);
  EXPECT_FALSE(join->present);
  // No callback: nothing is built, the connection fails.
  ASSERT_NE(JexPortalSessionJoinConfDataConstruct(
                join, "scip:zr@10.0.0.1:17990;transport=TLS", "c-1",
                "scip:ep@192.0.2.5:5060;transport=TCP", "Ann", 1, 50000, 50100, 42,
                JexMemoryGetAllocator()),
            nullptr);
  // The numbers before the allocator are the low and the high media port and the conference
  // number, here 50000, 50100 and 42.
  EXPECT_TRUE(join->present);
  EXPECT_EQ(join->conferenceNumber, 42);
  EXPECT_FALSE(JexPortalSessionConnectToZelkaRouter(s_));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "No callback for joinRequest"), 1);
  // The missing callback is noticed before any transport is built, so a failed connection leaves
  // nothing to take down.
  EXPECT_FALSE(s_->serverTransport.created);

  JoinSeen seen;
  // The callback set next casts its last argument to JoinSeen, so the session's userData has to be
  // changed together with it.
  s_->userData = &seen;
  s_->callbacks.joinRequestCallback = [](JexPortalSession*, const char* router,
                                         const char* conference, const char* participant,
                                         const char* name, bool, bool proxy, void* u) {
    auto* j = (JoinSeen*)u;
    std::lock_guard<std::mutex> l(j->lock);
    j->joins.push_back(std::string(router) + " " + conference + " " + participant + " " + name +
                       (proxy ? " proxy" : " direct"));
    return j->accept;
  };
  ASSERT_EQ(JexPortalServerRouteDetermineZelkaRouterRouteAll(s_),
            JEX_PORTAL_SERVER_ROUTE_STATE_Finalized);
  EXPECT_TRUE(JexPortalSessionConnectToZelkaRouter(s_));
  // Through the signalling proxy: the router is addressed over its stack.
  JexStringAssignCStr(&s_->routerProxyAddress, "127.0.0.1");
  s_->routerProxyAvailable = true;
  s_->alwaysUseZelkaProxy = 1;
  ASSERT_EQ(JexPortalServerRouteDetermineZelkaRouterRouteAll(s_),
            JEX_PORTAL_SERVER_ROUTE_STATE_Finalized);
  // The same join data is used again. The new route alone changes the request: the router address
  // now names PROXY-SIG as its transport, and the proxy argument is true.
  EXPECT_TRUE(JexPortalSessionConnectToZelkaRouter(s_));
  ASSERT_EQ(seen.joins.size(), 2u);
  EXPECT_EQ(seen.joins[0],
            "scip:zr@10.0.0.1:17990;transport=TLS c-1 scip:ep@192.0.2.5:5060;transport=TCP Ann "
            "direct");
  EXPECT_NE(seen.joins[1].find("transport=PROXY-SIG"), std::string::npos) << seen.joins[1];
  EXPECT_NE(seen.joins[1].find(" proxy"), std::string::npos);
  // The owner refuses: the stack is torn down.
  seen.accept = false;
  EXPECT_FALSE(JexPortalSessionConnectToZelkaRouter(s_));
  // The stack is built before the owner is asked, so a refusal has to remove it again.
  EXPECT_FALSE(s_->serverTransport.created);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "joinRequestCb failed"), 1);

  // A failed router connection is retried once through the other path;
  // the second failure leaves the conference with media-enable failure 18.
  s_->userData = &seen;
  seen.accept = true;
  // Ending a failed connection is a step out of a conference, so the session is put into one
  // first.
  UpdateThePortalSessionCurrentState_(s_, JEX_PORTALSESSION_STATE_InConference);
  EXPECT_TRUE(JexPortalSessionDoTerminate_(s_, true));
  // The callback records a request before it answers, so the refused one counts too: direct,
  // through the proxy, refused, and now the retry make four. The retry is run later than the call
  // that asked for it, hence the polling.
  ASSERT_TRUE(Until([&] { return seen.Count() == 4; }));
  EXPECT_TRUE(join->retried);
  // The first connection went through the ZelkaProxy, so the retry turned the route to Direct.
  // With retried set, the next failure returns false and moves the session back to Active.
  EXPECT_EQ(s_->zrRoute.type, JEX_PORTAL_SERVER_ROUTE_TYPE_Direct);
  EXPECT_FALSE(JexPortalSessionDoTerminate_(s_, true));
  EXPECT_EQ(JexPortalSessionGetState(&session_), JEX_PORTALSESSION_STATE_Active);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "Will not retry using ZelkaProxy"), 1);
  EXPECT_FALSE(JexPortalSessionRetryZrConnection(s_));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "joinRequestCb failed even after retry"), 1);
  // Leaving released the join data and the router stack.
  EXPECT_FALSE(join->present);
  EXPECT_FALSE(s_->serverTransport.created);
  EXPECT_EQ(JexPortalSessionGetState(&session_), JEX_PORTALSESSION_STATE_Active);
}

}  // namespace

namespace {

// The interface watch, scripted: no usable address takes a signed-in
// session to Connecting (status 3); a changed list after a wake-up restarts
// the endpoint client; an unchanged one changes nothing.
TEST_F(PortalRouteTest, InterfaceReportsMoveTheSession) {
  JexTestLogCapture log({.filter = "all@all", .category = "JexPortalSession",
                         .onlyCategory = true});
  Make(false);
  std::vector<uint32_t> statuses;
  s_->userData = &statuses;
  s_->callbacks.stateChangedCallback = [](JexPortalSession*, uint32_t status, void* u) {
    ((std::vector<uint32_t>*)u)->push_back(status);
  };
  // The fixture's login and logout callbacks cast userData to RouteSeen. It now points at a
  // vector, so both are removed.
  s_->callbacks.loginResultCallback = nullptr;
  s_->callbacks.loggedOutCallback = nullptr;
  const uint32_t up = JEX_NETWORKINTERFACE_UP;
  JexNetworkInterface lo[] = {
      Interface(up, JEX_NETWORKINTERFACETYPE_LOOPBACK, JEX_SOCKETADDRESS_FAMILY_IPV4, {127, 0, 0, 1})};
  JexNetworkInterface one[] = {Interface(up, 0, JEX_SOCKETADDRESS_FAMILY_IPV4, {192, 0, 2, 7})};
  JexNetworkInterface two[] = {Interface(up, 0, JEX_SOCKETADDRESS_FAMILY_IPV4, {198, 51, 100, 7})};
  JexVector<JexNetworkInterface> onlyLoopback{JexMemoryGetAllocator(), lo, lo + 1, lo + 1};
  JexVector<JexNetworkInterface> first{JexMemoryGetAllocator(), one, one + 1, one + 1};
  JexVector<JexNetworkInterface> second{JexMemoryGetAllocator(), two, two + 1, two + 1};

  EXPECT_TRUE(JexPortalSessionUpdateValidIpAddressList(s_, &first));
  // The function returns whether the set of usable addresses changed, not whether there is one.
  // The interface handler builds on this difference.
  EXPECT_FALSE(JexPortalSessionUpdateValidIpAddressList(s_, &first));  // the same addresses
  EXPECT_TRUE(IsConnectionStatusActive(s_) == false);  // Idle
  UpdateThePortalSessionCurrentState_(s_, JEX_PORTALSESSION_STATE_Active);
  EXPECT_TRUE(IsConnectionStatusActive(s_));
  // The first list was handed straight to the address update and not to the handler, so the mark
  // that a list has been seen is set by hand.
  s_->interfaceListSeen = true;
  // Only a loopback: no usable address, the session is not logged in.
  OnNetworkInterfaceChangeReceived(nullptr, &onlyLoopback, s_);
  EXPECT_FALSE(s_->hasValidInterfaces);
  EXPECT_EQ(JexPortalSessionGetState(&session_), JEX_PORTALSESSION_STATE_Connecting);
  EXPECT_EQ(statuses, std::vector<uint32_t>{JEX_PORTALSESSION_STATUS_NoValidInterface});
  EXPECT_FALSE(IsConnectionStatusActive(s_));
  // An address again after a wake-up: the endpoint client is rebuilt.
  s_->forceEpClientRestart = true;
  OnNetworkInterfaceChangeReceived(nullptr, &second, s_);
  EXPECT_TRUE(s_->hasValidInterfaces);
  // The flag is used up by the restart it causes. The repeated report below therefore finds
  // neither a changed list nor a forced restart.
  EXPECT_FALSE(s_->forceEpClientRestart);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, "Restart EpClient due to forceRestart flag"), 1);
  ASSERT_TRUE(Until([&] { return log.Count(JEX_LOGLEVEL_INFO, "Restarting EP client") == 1; }))
      << log.Dump();
  // The same list once more: nothing happens.
  OnNetworkInterfaceChangeReceived(nullptr, &second, s_);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, "Restart EpClient due to forceRestart flag"), 1);
  // An interface event while the route is being found is left to it.
  JexCriticalSectionEnter(&s_->routeLock);
  s_->zmRoute.state = JEX_PORTAL_SERVER_ROUTE_STATE_WaitWPForZm;
  JexCriticalSectionLeave(&s_->routeLock);
  ASSERT_TRUE(JexPortalSessionCreateNetworkInterfaceChangedEvent(
      s_, JEX_PORTALSESSION_ERRORREASON_NetworkInterfaceChanged));
  ASSERT_TRUE(Until([&] {
    // The planted waiting state makes the event leave the route alone. It is removed again
    // afterwards, under the same lock, so that the session is not stopped in the middle of a
    // decision that nobody is making.
    return log.Count(JEX_LOGLEVEL_INFO, "finding right route to ZM is already ongoing") == 1;
  }));
  JexCriticalSectionEnter(&s_->routeLock);
  s_->zmRoute.state = JEX_PORTAL_SERVER_ROUTE_STATE_None;
  JexCriticalSectionLeave(&s_->routeLock);
}

}  // namespace

namespace {

// Copy of one report. The numbers start at 0 and the callback writes -1 for a key that is not
// there, so a missing key can be told from a report that did not come.
struct MediaRouteSeen {
  uint32_t conference = 0;
  std::string id, proxy;
  int low = 0, high = 0, proxyPort = 0;
  bool proxyTls = false;
  int reports = 0;
};

// The media route handed to the owner: the media ports of the join, and
// the router-side proxy when the route goes through it.
TEST_F(PortalRouteTest, MediaRouteReport) {
  Make(false);
  MediaRouteSeen seen;
  s_->userData = &seen;
  s_->callbacks.routerDiscoveryCompletedCallback = [](JexPortalSession*, uint32_t conference,
                                                      const void* data, void* u) {
    auto* m = (MediaRouteSeen*)u;
    // The context arrives as a plain pointer. Its strings are copied, so the checks do not depend
    // on it after the callback has returned. The property getters give a pointer that is null for
    // an unknown key, so each is tested before it is read.
    auto* c = (JexReflectorContext*)data;
    ++m->reports;
    m->conference = conference;
    m->id = c->id.text;
    m->proxy = c->reflector.text;
    const int32_t* low = JexPropertiesGetInt(&c->properties, "MEDIA_LOW_PORT");
    const int32_t* high = JexPropertiesGetInt(&c->properties, "MEDIA_HIGH_PORT");
    const int32_t* port = JexPropertiesGetInt(&c->properties, "PROXY_PORT");
    const bool* tls = JexPropertiesGetBool(&c->properties, "PROXY_ONTLS");
    m->low = low != nullptr ? *low : -1;
    m->high = high != nullptr ? *high : -1;
    m->proxyPort = port != nullptr ? *port : -1;
    m->proxyTls = tls != nullptr && *tls;
  };
  ASSERT_NE(JexPortalSessionJoinConfDataConstruct(&s_->routerJoinData,
                                                  "scip:zr@10.0.0.1:17990;transport=TCP", "c-9",
                                                  "scip:ep@192.0.2.5:5060;transport=TCP", "Ann", 0,
                                                  50010, 50020, 99, JexMemoryGetAllocator()),
            nullptr);
  ASSERT_EQ(JexPortalServerRouteDetermineZelkaRouterRouteAll(s_),
            JEX_PORTAL_SERVER_ROUTE_STATE_Finalized);
  // The callback runs within this call, so the record is complete when it returns. The route must
  // be final before, as it decides whether the proxy keys are added.
  ASSERT_TRUE(JexPortalSessionReportZelkaRouterDiscoveryResult(s_));
  EXPECT_EQ(seen.reports, 1);
  EXPECT_EQ(seen.conference, 99u);
  EXPECT_EQ(seen.id, "c-9");
  EXPECT_EQ(seen.low, 50010);
  EXPECT_EQ(seen.high, 50020);
  EXPECT_EQ(seen.proxyPort, -1);  // direct: no proxy keys
  JexStringAssignCStr(&s_->routerProxyAddress, "127.0.0.1");
  s_->routerProxyAvailable = true;
  s_->alwaysUseZelkaProxy = 1;
  // Port 0 stands for no port given, and the report below carries 443 in its place.
  s_->zelkaProxyPort = 0;
  ASSERT_EQ(JexPortalServerRouteDetermineZelkaRouterRouteAll(s_),
            JEX_PORTAL_SERVER_ROUTE_STATE_Finalized);
  ASSERT_TRUE(JexPortalSessionReportZelkaRouterDiscoveryResult(s_));
  EXPECT_EQ(seen.reports, 2);
  EXPECT_EQ(seen.proxy, "127.0.0.1");
  EXPECT_EQ(seen.proxyPort, 443);
  JexPortalSessionJoinConfDataRelease(&s_->routerJoinData);
}

}  // namespace

