// The portal membership's join end to end through the three stand-ins,
// with nothing set by hand: the portal service logs in against the portal
// stand-in and the conference manager (over TLS) binds it; the room's Join,
// GetReflector (the portal's joinConference through the signed-in session)
// and StartMedia; the manager's JoinConf with the router's address and its
// application data; the SCIP session over certificate-checked TLS and the
// CMCP member accepted by the media-router stand-in; MediaEnabled, the
// router's participant list and roster merged. Then media ends from each
// side: the room leaves, the manager asks to leave, the router ends the
// conference or terminates the session.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <atomic>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "common/logcapture.h"
#include "common/madeonce.h"
#include "conferenceserver/emcpmanager.h"
#include "jex/cmcp/plugin/jexcmcpplugin.h"
#include "jex/conferenceserver/confclient/jexcsconfclient.h"
#include "jex/conferenceserver/confdata/jexcsconfdatamessage.h"
#include "jex/os/jexmemory.h"
#include "jex/os/jexthread.h"
#include "jex/portal/jexportalmembership.h"
#include "jex/portal/jexportalservice.h"
#include "jex/utils/jexbase64.h"
#include "portal/portalrouterstandin.h"
#include "portal/portalstandin.h"
#include "portal/portaltestutil.h"

namespace portaljoinlogin_test {
namespace {

using portaltest::Envelope;
using portaltest::User;

const char kSelfEntity[] =
    "<Entity><entityID>7</entityID><EntityType>Member</EntityType><displayName>Ann</displayName>"
    "<extension>1007</extension></Entity>";

// Every state the membership passes through, in order.
struct StateTrail {
  std::mutex mutex;
  std::vector<uint32_t> states;
  static void Watch(JexPortalMembership*, uint32_t, uint32_t to, void* user) {
    auto* t = static_cast<StateTrail*>(user);
    std::lock_guard<std::mutex> g(t->mutex);
    t->states.push_back(to);
  }
  std::vector<uint32_t> Take() {
    std::lock_guard<std::mutex> g(mutex);
    std::vector<uint32_t> out;
    out.swap(states);
    return out;
  }
};

// The manager's JoinConf towards the router, its application data as the
// manager sends it (escaped XML, well under 512 bytes).
std::string JoinConfCommand(const std::string& routerUri) {
  return "<Command><JoinConf><ConferenceId>c-1@zelka.test</ConferenceId><DisplayName>Room One"
         "</DisplayName><Resume>false</Resume><RouterId>r-1</RouterId><RouterAddress>" +
         routerUri +
         "</RouterAddress><AppInfo>&lt;minMediaPort&gt;51000&lt;/minMediaPort&gt;&lt;"
         "maxMediaPort&gt;51100&lt;/maxMediaPort&gt;&lt;conferenceId&gt;1234&lt;/conferenceId"
         "&gt;&lt;zrProxyConfig&gt;AUTO&lt;/zrProxyConfig&gt;</AppInfo></JoinConf></Command>";
}

// The router's URI with its transport parameter in lower case, as the
// manager writes it.
std::string LowerTransport(std::string uri) {
  const size_t at = uri.find(";transport=");
  if (at != std::string::npos)
    for (size_t i = at; i < uri.size(); ++i) uri[i] = (char)tolower((unsigned char)uri[i]);
  return uri;
}

class PortalJoinLoginTest : public PortalStandInTest {
 protected:
  static void SetUpTestSuite() {
    PortalStandInTest::SetUpTestSuite();
    ASSERT_TRUE(JexCsEpClientInitialize());
    ASSERT_TRUE(JexWebProxyResolverInitialize());
    ASSERT_TRUE(JexScipPlugInInitialize());
    ASSERT_TRUE(JexCmcpPlugInInitialize());
    ASSERT_TRUE(JexCsConfClientInitialize());
  }
  static void TearDownTestSuite() {
    JexCsConfClientUninitialize();
    JexCmcpPlugInUninitialize();
    JexScipPlugInUninitialize();
    JexWebProxyResolverUninitialize();
    JexCsEpClientUninitialize();
    PortalStandInTest::TearDownTestSuite();
  }
  void SetUp() override {
    PortalStandInTest::SetUp();
    // The router's network brings its own "TCP" and "TLS": every endpoint
    // connection of the test goes through those.
    JexTransportManager* tm = JexTransportManagerGetDefault();
    JexTransportManagerUnregisterTransport(tm, JexCsTlsTransportGetPlugIn(&tls_));
    JexTransportManagerUnregisterTransport(tm, JexTcpTransportGetPlugIn(&tcp_));
    router_ = new PortalRouterStandIn();
    // The manager speaks TLS with a certificate of its own for 127.0.0.1
    // (made once for the process, copied here).
    const std::string dir = temp_.Path();
    ASSERT_TRUE(JexTestFilesMadeOnce(
        "portal-manager",
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=zm "
        "-addext subjectAltName=IP:127.0.0.1 -days 2 -keyout zm.key -out zm.pem >/dev/null 2>&1",
        dir));
    zm_ = new JexTestEmcpManager({dir + "/zm.pem", dir + "/zm.key"});
    ASSERT_FALSE(zm_->Port().empty()) << "the manager stand-in did not start";
    // One authority text for the portal, the manager and the router.
    const std::string authorities = ca_ + JexTestReadFile(dir + "/zm.pem") + router_->CaPem();
    JexLoginCredentials credentials;
    JexLoginCredentialsConstruct(&credentials, "ann", "pw", JEX_LOGINTYPE_Password, "EP-1",
                                 JexMemoryGetAllocator());
    service_ = JexPortalServiceCreate("https://127.0.0.1", (uint32_t)securePort_, &credentials,
                                      nullptr, nullptr, nullptr, "", authorities.c_str(), &timers_,
                                      0, 0, nullptr, "EP-1", nullptr, false, nullptr, nullptr,
                                      JexMemoryGetAllocator());
    JexLoginCredentialsDestruct(&credentials);
    ASSERT_NE(service_, nullptr);
    s_ = service_->connection.session;
    JexPortalSessionStopInterfaceWatch_(s_);  // the test decides the interfaces
    SetInterfaces(true);
    s_->plainPort = (uint32_t)port_;
    iface_ = JexPortalServiceGetInterface(service_);
  }
  void TearDown() override {
    if (h_ != nullptr) JexPortalMembershipRelease(M());
    if (service_ != nullptr) {
      JexPortalServiceStop(service_);
      JexPortalServiceRelease(service_);
    }
    delete zm_;
    delete router_;
    PortalStandInTest::TearDown();
  }
  template <typename F>
  bool Until(F f) {
    for (int i = 0; i < 2000; ++i) {
      if (f()) return true;
      JexThreadSleep(10000000);
    }
    return f();
  }
  JexCsEpClientState ClientState() {
    JexCriticalSectionEnter(&s_->epClientLock);
    JexCsEpClientState state = -1;
    if (s_->epClient != nullptr) JexCsEpClientGetStatus(s_->epClient, &state);
    JexCriticalSectionLeave(&s_->epClientLock);
    return state;
  }
  // The signalling connection's login: the portal's answers, then the
  // manager's registration and bind, to the session's Active.
  void LogIn() {
    Answer("getPortalVersion", 200,
           Envelope(User("GetPortalVersionResponse",
                         "<portalVersion>build-22.4.9(17)</portalVersion>")));
    Answer("getPortalFeatures", 200, Envelope(User("GetPortalFeaturesResponse", "")));
    Answer("linkEndpoint", 200, Envelope(User("LinkEndpointResponse", kSelfEntity)));
    Answer("myAccount", 200, Envelope(User("MyAccountResponse", kSelfEntity)));
    Answer("generateAuthToken", 200,
           Envelope(User("GenerateAuthTokenResponse", "<authToken>tok-2</authToken>")));
    Answer("logOut", 200, Envelope(User("LogOutResponse", "<OK>OK</OK>")));
    Answer("joinConference", 200, Envelope(User("JoinConferenceResponse", "<OK>OK</OK>")));
    Answer("logIn", 200,
           Envelope(User("LogInResponse", "<pak>K1</pak><zmaddress>zm-1@" + zm_->Address() +
                                              ";transport=TLS</zmaddress><pak2>K2</pak2>")));
    JexUserConnection* c = iface_->table->GetConnection(iface_);
    ASSERT_EQ(c->table->Login(c), 0);
    ASSERT_NO_FATAL_FAILURE(
        JexTestPortalBindThroughManager(*zm_, [&] { return ClientState(); }));
    ASSERT_TRUE(Until([&] {
      return JexPortalSessionGetState(&service_->connection.session) ==
             JEX_PORTALSESSION_STATE_Active;
    }));
  }
  JexPortalMembership* M() { return JexPortalMembershipFromHandle(h_); }
  // Whether the session sees a usable network interface.
  void SetInterfaces(bool valid) {
    if (s_->interfaceLockBuilt) JexCriticalSectionEnter(&s_->interfaceLock);
    s_->hasValidInterfaces = valid;
    if (s_->interfaceLockBuilt) JexCriticalSectionLeave(&s_->interfaceLock);
  }
  template <typename T>
  T Locked(T JexPortalMembership::*field) {
    JexCriticalSectionEnter(&M()->lock);
    const T v = M()->*field;
    JexCriticalSectionLeave(&M()->lock);
    return v;
  }
  const JexRoomMembership* Ops() { return h_->table; }

  // The room's way in: the membership through the service, Join,
  // GetReflector, the manager's JoinConf and StartMedia, to MediaEnabled.
  // plainManager: the session believes its manager is reached over plain
  // TCP (the router's URI still names its own transport).
  void JoinToMedia(const std::string& routerUri, bool plainManager = false) {
    LogIn();
    if (plainManager) {
      JexCriticalSectionEnter(&s_->sessionLock);
      s_->zmSecure = false;
      JexCriticalSectionLeave(&s_->sessionLock);
    }
    JexTestLogCapture debug("warning@all");
    JexString key;
    JexStringConstructCStr(&key, "room-1", JexMemoryGetAllocator());
    h_ = iface_->table->OpenMembership(iface_, &key, nullptr, nullptr);
    JexStringDestruct(&key);
    ASSERT_NE(h_, nullptr);
    JexPortalMembershipWatchState(M(), &StateTrail::Watch, &trail_);
    Ops()->AttachListener(h_, reinterpret_cast<JexRoomMembershipListenerPtr*>(&room_));
    ASSERT_TRUE(Ops()->Join(h_, nullptr));
    ASSERT_TRUE(room_.WaitFor("joined 0"));
    // The portal's joinConference, through the signed-in session.
    ASSERT_TRUE(Ops()->GetReflector(h_, nullptr, nullptr));
    ASSERT_TRUE(Until([&] {
      return JexPortalMembershipGetState(M()) ==
             JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_MEDIA_ROUTER_SETUP_COMPLETED;
    }));
    ASSERT_TRUE(Until([&] {
      return JexPortalSessionGetState(&service_->connection.session) ==
             JEX_PORTALSESSION_STATE_InConference;
    }));
    // The manager asks the endpoint into the conference on the router.
    zm_->Send(10, JoinConfCommand(routerUri));
    ASSERT_TRUE(zm_->Expect("got Response JoinConf 10"));
    ASSERT_TRUE(room_.WaitFor("route 1234")) << testing::PrintToString(room_.Events());
    // The room starts media with its capabilities.
    sciptest::Capabilities caps(1500);
    ASSERT_TRUE(Ops()->StartMedia(h_, caps.Get(), nullptr));
    ASSERT_TRUE(room_.WaitFor("enabled")) << testing::PrintToString(room_.Events()) << debug.Dump();
  }

  PortalRouterStandIn* router_ = nullptr;
  JexTestEmcpManager* zm_ = nullptr;
  JexPortalService* service_ = nullptr;
  JexPortalSessionImpl* s_ = nullptr;
  JexUserService* iface_ = nullptr;
  JexRoomMembershipHandle* h_ = nullptr;
  JexTestRoomHeard room_;
  StateTrail trail_;
};

TEST_F(PortalJoinLoginTest, SignedInJoinReachesMediaEnabled) {
  JexTestLogCapture log({.filter = "all@all", .category = "JexPortalMembership", .onlyCategory = true});
  JoinToMedia(LowerTransport(router_->Uri()));
  EXPECT_EQ(trail_.Take(), (std::vector<uint32_t>{1, 2, 3, 4, 5, 6}));
  const std::vector<std::string> heard = room_.Heard();
  ASSERT_GE(heard.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(heard.begin(), heard.begin() + 4),
            (std::vector<std::string>{"joined 0", "route 1234", "remote 4000", "enabled"}));
  EXPECT_EQ(router_->Joins(), std::vector<std::string>{"c-1@zelka.test"});
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, "SCIP session initiated"), 1);
  // The room's key became the conference number the manager gave.
  JexPortalMembership* found = JexPortalServiceGetMembership(service_, "1234");
  EXPECT_EQ(found, M());
  if (found != nullptr) JexPortalMembershipRelease(found);
  // The router's participant list and its roster, merged by URI.
  ASSERT_TRUE(router_->SendGenericData("ConfData", JexTestConfDataTwoParticipants()));
  EXPECT_TRUE(room_.WaitFor("participants User_11,User_12")) << testing::PrintToString(room_.Events());
  EXPECT_TRUE(room_.WaitFor("roster User_11,User_12")) << testing::PrintToString(room_.Events());
  EXPECT_EQ(zm_->Invalid(), 0);
}

// A manager reached without TLS hands out a TLS router: the endpoint's
// SCIP listeners speak the router's transport, so the session to the
// router goes out and media is enabled.
TEST_F(PortalJoinLoginTest, ATlsRouterOfAPlainManagerIsReached) {
  JexTestLogCapture log({.filter = "all@all", .category = "JexProtocolStack", .onlyCategory = true});
  JoinToMedia(router_->Uri(), true);
  EXPECT_EQ(router_->Joins(), std::vector<std::string>{"c-1@zelka.test"});
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "not registered with"), 0) << log.Dump();
}

// A router stand-in made where "TCP" and "TLS" are registered already (as
// in a process whose library is started; here the first stand-in's)
// leaves them registered, serves on its own transports, and the endpoint
// reaches it through the registered ones.
TEST_F(PortalJoinLoginTest, ARouterStandInKeepsTheTransportsRegisteredBeforeIt) {
  JexTransportManager* tm = JexTransportManagerGetDefault();
  JexTransportPlugIn** before = JexTransportManagerGetTransport(tm, "TLS");
  ASSERT_EQ(before, router_->Net().Tls());
  auto* second = new PortalRouterStandIn();
  EXPECT_FALSE(HasFailure());
  EXPECT_EQ(JexTransportManagerGetTransport(tm, "TLS"), before);
  // The endpoint trusts the second router's certificate too.
  JexString* trusted = &service_->connection.caCertificate;
  const std::string both = std::string(trusted->text != nullptr ? trusted->text : "") + second->CaPem();
  ASSERT_NE(JexStringAssignCStr(trusted, both.c_str()), nullptr);
  JoinToMedia(second->Uri());
  EXPECT_EQ(second->Joins(), std::vector<std::string>{"c-1@zelka.test"});
  EXPECT_TRUE(router_->Joins().empty());
  ASSERT_TRUE(Ops()->Leave(h_));
  ASSERT_TRUE(room_.WaitFor("left")) << testing::PrintToString(room_.Events());
  EXPECT_TRUE(second->WaitLeft());
  delete second;
  EXPECT_EQ(JexTransportManagerGetTransport(tm, "TLS"), before);
  EXPECT_EQ(JexTransportManagerGetTransport(tm, "TCP"), router_->Net().Tcp());
}

// The room leaves: media and the room end, the router's member leaves and
// the session is Active again for the next call.
TEST_F(PortalJoinLoginTest, TheRoomLeaves) {
  JoinToMedia(router_->Uri());
  trail_.Take();
  ASSERT_TRUE(Ops()->Leave(h_));
  ASSERT_TRUE(room_.WaitFor("left")) << testing::PrintToString(room_.Events());
  EXPECT_TRUE(router_->WaitLeft());
  EXPECT_EQ(JexPortalMembershipGetState(M()), JEX_PORTALMEMBERSHIPSTATE_IDLE);
  EXPECT_TRUE(Until([&] {
    return JexPortalSessionGetState(&service_->connection.session) == JEX_PORTALSESSION_STATE_Active;
  }));
}

// The manager's LeaveConf removes the endpoint from media (the manager
// tells the router itself: the endpoint drops its session and member) and
// the session waits for the next call.
TEST_F(PortalJoinLoginTest, TheManagerAsksToLeave) {
  JoinToMedia(router_->Uri());
  trail_.Take();
  zm_->Send(20, "<Command><LeaveConf/></Command>");
  ASSERT_TRUE(zm_->Expect("got Response LeaveConf 20"));
  ASSERT_TRUE(room_.WaitFor("disabled 2")) << testing::PrintToString(room_.Events());
  EXPECT_EQ(trail_.Take(), std::vector<uint32_t>{JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_NO_MEDIA});
  EXPECT_EQ(Locked(&JexPortalMembership::session), nullptr);
  EXPECT_EQ(Locked(&JexPortalMembership::membership), nullptr);
  EXPECT_TRUE(Until([&] {
    return JexPortalSessionGetState(&service_->connection.session) == JEX_PORTALSESSION_STATE_Active;
  }));
}

TEST_F(PortalJoinLoginTest, TheRouterEndsTheConference) {
  JoinToMedia(router_->Uri());
  ASSERT_TRUE(router_->EndConference(0));
  ASSERT_TRUE(room_.WaitFor("disabled 4")) << testing::PrintToString(room_.Events());
  EXPECT_EQ(JexPortalMembershipGetState(M()), JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_NO_MEDIA);
}

TEST_F(PortalJoinLoginTest, TheRouterTerminatesTheSession) {
  JoinToMedia(router_->Uri());
  ASSERT_TRUE(router_->TerminateSession());
  ASSERT_TRUE(room_.WaitFor("disabled 1")) << testing::PrintToString(room_.Events());
  EXPECT_EQ(JexPortalMembershipGetState(M()), JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_NO_MEDIA);
}

}  // namespace
}  // namespace portaljoinlogin_test

namespace portaljoinlogin_test {
namespace {

// The portal's join faults through the signed-in session, one login for the
// table: each fault answer to joinConference reaches the room as its media
// failure; the wrong PIN sends the membership back to IDLE (the room joins
// again), every other fault leaves it in the room without media.
TEST_F(PortalJoinLoginTest, PortalJoinFaultsReachTheRoom) {
  LogIn();
  JexString key;
  JexStringConstructCStr(&key, "room-1", JexMemoryGetAllocator());
  h_ = iface_->table->OpenMembership(iface_, &key, nullptr, nullptr);
  JexStringDestruct(&key);
  ASSERT_NE(h_, nullptr);
  Ops()->AttachListener(h_, reinterpret_cast<JexRoomMembershipListenerPtr*>(&room_));
  using portaltest::Fault;
  const struct Row {
    int status;
    std::string body;
    int32_t reason;
  } rows[] = {
      {500, Fault("x", "WrongPINFault"), 2},
      {500, Fault("Room is full", "GeneralFault"), 3},
      {500, Fault("Room not found for roomKey = room-1", "GeneralFault"), 4},
      {500, Fault("Room is disabled", "GeneralFault"), 5},
      {500, Fault("All Lines in use", "GeneralFault"), 6},
      {-1, "", 7},          // no usable network interface: nothing is asked
      {0, "reset", 19},     // the connection closes without an answer
      {500, Fault("Invalid room", "GeneralFault"), 8},
      {500, Fault("x", "ConferenceLockedFault"), 9},
      {500, Fault("nothing known", "WrongPinFault"), 12},
      {500, Fault("something else", "GeneralFault"), 19},
      // Refused credentials: the portal has signed the user out, so the
      // session logs out and the membership is dead after its report.
      {401, "", 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.reason);
    if (JexPortalMembershipGetState(M()) == JEX_PORTALMEMBERSHIPSTATE_IDLE) {
      ASSERT_TRUE(Ops()->Join(h_, nullptr));
    }
    if (r.status == 0)
      Command("SET joinConference " + r.body);
    else if (r.status > 0)
      Answer("joinConference", r.status, r.body);
    ASSERT_TRUE(Until([&] {
      return JexPortalSessionGetState(&service_->connection.session) ==
             JEX_PORTALSESSION_STATE_Active;
    }));
    room_.Take();
    SetInterfaces(r.status >= 0);
    EXPECT_EQ(Ops()->GetReflector(h_, nullptr, nullptr), r.status >= 0);
    SetInterfaces(true);
    const std::string failed = "failed " + std::to_string(r.reason);
    ASSERT_TRUE(room_.WaitFor(failed)) << testing::PrintToString(room_.Events());
    EXPECT_EQ(room_.Heard(), std::vector<std::string>{failed});
    const uint32_t after = r.reason == 2   ? JEX_PORTALMEMBERSHIPSTATE_IDLE
                           : r.reason == 1 ? JEX_PORTALMEMBERSHIPSTATE_DEAD
                                           : JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_NO_MEDIA;
    EXPECT_TRUE(Until([&] { return JexPortalMembershipGetState(M()) == after; }))
        << JexPortalMembershipGetState(M());
  }
}

}  // namespace
}  // namespace portaljoinlogin_test

namespace portaljoinlogin_test {
namespace {

// The room lets go of its membership while media runs and the router and
// the manager still talk to it: conference data, roster changes, the
// conference's end and the manager's leave race the last release. Nothing
// is used after it is freed, and the service stops cleanly afterwards.
TEST_F(PortalJoinLoginTest, TheLastReleaseRacesTheRouterAndTheManager) {
  JoinToMedia(router_->Uri());
  const std::string table = JexTestConfDataTwoParticipants();
  std::atomic<bool> done{false};
  std::thread router([&] {
    for (int i = 0; i < 40 && !done.load(); ++i) {
      router_->SendGenericData("ConfData", table);
      router_->NotifyJoined({"scip:carol@127.0.0.1"});
    }
    router_->EndConference(0);
  });
  zm_->Send(30, "<Command><LeaveConf/></Command>");
  JexThreadSleep(2 * JEX_TIME_NANOSECONDS_PER_MILLISECOND);
  JexPortalMembershipRelease(M());  // the room's reference: the last one
  h_ = nullptr;
  done.store(true);
  router.join();
  EXPECT_TRUE(zm_->Expect("got Response LeaveConf 30"));
  // The room's key is free again.
  EXPECT_EQ(JexPortalServiceGetMembership(service_, "1234"), nullptr);
  EXPECT_EQ(JexPortalServiceGetMembership(service_, "room-1"), nullptr);
}

}  // namespace
}  // namespace portaljoinlogin_test

namespace portaljoinlogin_test {
namespace {

// The room's last act: Terminate while media runs ends the router's session
// (the router hears the termination) and the room hears nothing more.
TEST_F(PortalJoinLoginTest, TheRoomTerminates) {
  JoinToMedia(router_->Uri());
  room_.Take();
  Ops()->Terminate(h_);
  bool ended = Until([&] {
    for (const std::string& e : router_->SessionEvents().Events())
      if (e.rfind("terminated", 0) == 0) return true;
    return false;
  });
  EXPECT_TRUE(ended) << testing::PrintToString(router_->SessionEvents().Events());
  JexThreadSleep(100 * JEX_TIME_NANOSECONDS_PER_MILLISECOND);
  EXPECT_EQ(room_.Heard(), std::vector<std::string>{});
}

// The user logs out while media runs: media ends as a lost signalling
// connection and the membership is dead.
TEST_F(PortalJoinLoginTest, TheUserLogsOutDuringMedia) {
  JoinToMedia(router_->Uri());
  JexUserConnection* c = iface_->table->GetConnection(iface_);
  ASSERT_EQ(c->table->Logout(c), 0);
  ASSERT_TRUE(room_.WaitFor("disabled 1")) << testing::PrintToString(room_.Events());
  EXPECT_TRUE(Until(
      [&] { return JexPortalMembershipGetState(M()) == JEX_PORTALMEMBERSHIPSTATE_DEAD; }));
  EXPECT_FALSE(Ops()->Join(h_, nullptr));  // a dead membership refuses
  // The router's session ended with the SCIP stack.
  EXPECT_EQ(JexPortalServiceGetScipStack(service_), nullptr);
  EXPECT_EQ(Locked(&JexPortalMembership::session), nullptr);
}

// A lost network interface reported by the session leaves the service's
// reference count as it found it.
TEST_F(PortalJoinLoginTest, ALostInterfaceKeepsTheServicesCount) {
  const int32_t before = __atomic_load_n(&service_->ref.count, __ATOMIC_ACQUIRE);
  JexPortalServiceSessionStateChanged_(&service_->connection.session,
                                       JEX_PORTALSESSION_STATUS_NoValidInterface, service_);
  EXPECT_EQ(__atomic_load_n(&service_->ref.count, __ATOMIC_ACQUIRE), before);
}

}  // namespace
}  // namespace portaljoinlogin_test

namespace portaljoinlogin_test {
namespace {

// The service stops while media runs and the room lets go of its
// membership only afterwards: the membership is dead, and its session to
// the router ended before the SCIP stack it ran on.
TEST_F(PortalJoinLoginTest, TheServiceStopsDuringMedia) {
  JoinToMedia(router_->Uri());
  JexPortalServiceStop(service_);
  EXPECT_EQ(JexPortalMembershipGetState(M()), JEX_PORTALMEMBERSHIPSTATE_DEAD);
  EXPECT_FALSE(Ops()->Join(h_, nullptr));
  JexPortalMembershipRelease(M());
  h_ = nullptr;
}

}  // namespace
}  // namespace portaljoinlogin_test

namespace portaljoinlogin_test {
namespace {

// What the session tells its owner about the direct call it placed.
struct DirectCallHeard {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::string> events;
  void Add(const std::string& e) {
    std::lock_guard<std::mutex> g(mutex);
    events.push_back(e);
    cv.notify_all();
  }
  bool WaitFor(const std::string& e) {
    std::unique_lock<std::mutex> l(mutex);
    return cv.wait_for(l, std::chrono::seconds(20), [&] {
      return std::find(events.begin(), events.end(), e) != events.end();
    });
  }
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> g(mutex);
    return events;
  }
  static void Answered(JexPortalSessionImpl*, const JexPortalSessionCommand*, uint32_t result,
                       void* data) {
    static_cast<DirectCallHeard*>(data)->Add("answered " + std::to_string(result));
  }
  // The session's user data stays the service's: the test's record is
  // found through this.
  static DirectCallHeard*& Current() {
    static DirectCallHeard* current = nullptr;
    return current;
  }
  static bool Joined(JexPortalSession*, const char* conference, void*) {
    Current()->Add(std::string("joined ") + conference);
    return Current()->take.load();
  }
  std::atomic<bool> take{true};
};

class PortalDirectCallJoinTest : public PortalJoinLoginTest {
 protected:
  void SetUp() override {
    PortalJoinLoginTest::SetUp();
    if (HasFatalFailure()) return;
    // The test hears the join of the call placed in the service's stead.
    DirectCallHeard::Current() = &heard_;
    s_->callbacks.directCallJoinedCallback = &DirectCallHeard::Joined;
  }
  // Ann calls entity 8; the portal rings it.
  void Dial() {
    Answer("directCall", 200, Envelope(User("DirectCallResponse", "<OK>OK</OK>")));
    JexPortalSession session = s_;
    ASSERT_TRUE(JexPortalSessionCallDirect(&session, "8", &DirectCallHeard::Answered, &heard_));
    ASSERT_TRUE(heard_.WaitFor("answered 200")) << testing::PrintToString(heard_.Events());
  }
  std::string CurrentRoom() {
    JexString room;
    JexStringConstructDefault(&room, JexMemoryGetAllocator());
    JexPortalSession session = s_;
    JexPortalSessionGetCurrentRoomId(&session, &room);
    std::string out = room.text != nullptr ? room.text : "";
    JexStringDestruct(&room);
    return out;
  }
  DirectCallHeard heard_;
};

// The callee answers the call Ann placed: the manager's join is the call's
// conference (not refused as a join nobody asked for), the owner hears the
// conference number, the route to the router is decided and reported, and
// the session waits for media; the manager's leave ends the call and the
// next join is nobody's.
TEST_F(PortalDirectCallJoinTest, TheManagerJoinsTheCallPlaced) {
  LogIn();
  Dial();
  JexTestLogCapture log({.filter = "all@all", .category = "JexPortalSession", .onlyCategory = true});
  zm_->Send(10, JoinConfCommand(router_->Uri()));
  ASSERT_TRUE(zm_->Expect("got Response JoinConf 10"));
  ASSERT_TRUE(heard_.WaitFor("joined 1234")) << testing::PrintToString(heard_.Events());
  EXPECT_EQ(CurrentRoom(), "1234");
  // The route waits for the call's membership to ask for the conference.
  EXPECT_TRUE(Until([&] {
    return log.Count(JEX_LOGLEVEL_INFO, "The direct call's join waits for its membership") == 1;
  })) << log.Dump();
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, "Path to be tried to connect to ZR for media"), 0);
  EXPECT_EQ(JexPortalSessionGetState(&service_->connection.session),
            JEX_PORTALSESSION_STATE_WaitJoinResponse);
  // It asks: no portal request, the completion at once, the session in the
  // conference and the route decided and reported.
  JexPortalEntity room;
  ASSERT_NE(JexPortalEntityConstruct(&room, "1234", JEX_PORTALENTITY_TYPE_ROOM, nullptr, nullptr,
                                     JexMemoryGetAllocator()),
            nullptr);
  JexPortalSession session = s_;
  EXPECT_EQ(JexPortalSessionJoinEntityAsync(&session, &room, "", 0, &DirectCallHeard::Answered,
                                            &heard_),
            JEX_PORTALRESULT_OK);
  JexPortalEntityDestruct(&room);
  EXPECT_EQ(heard_.Events(),
            (std::vector<std::string>{"answered 200", "joined 1234", "answered 200"}));
  EXPECT_EQ(JexPortalSessionGetState(&service_->connection.session),
            JEX_PORTALSESSION_STATE_InConference);
  EXPECT_TRUE(Until([&] {
    return log.Count(JEX_LOGLEVEL_INFO, "Path to be tried to connect to ZR for media") == 1;
  })) << log.Dump();
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, "Join request for the direct call placed, conference : 1234"), 1);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, "Received request to join for conference at"), 0);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "Join request received from ZelkaManager, but state is"), 0);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, "Leave conference call requested"), 0);
  zm_->Send(11, "<Command><LeaveConf/></Command>");
  ASSERT_TRUE(zm_->Expect("got Response LeaveConf 11"));
  EXPECT_TRUE(Until([&] {
    return JexPortalSessionGetState(&service_->connection.session) == JEX_PORTALSESSION_STATE_Active;
  }));
  // The call's wait ended with its join: a second join is nobody's.
  zm_->Send(12, JoinConfCommand(router_->Uri()));
  ASSERT_TRUE(zm_->Expect("got Response JoinConf 12"));
  EXPECT_TRUE(Until([&] {
    return log.Count(JEX_LOGLEVEL_ERROR, "Join request received from ZelkaManager, but state is Active") == 1;
  })) << log.Dump();
  EXPECT_EQ(heard_.Events(),
            (std::vector<std::string>{"answered 200", "joined 1234", "answered 200"}));
}

// A direct call's conference that the owner does not take fails as a join
// that cannot be completed: media failure 18 and a leave, the session
// Active again rather than waiting for media that never comes.
TEST_F(PortalDirectCallJoinTest, AConferenceNobodyTakesIsLeft) {
  LogIn();
  heard_.take = false;
  Dial();
  JexTestLogCapture log({.filter = "all@all", .category = "JexPortalSession", .onlyCategory = true});
  zm_->Send(10, JoinConfCommand(router_->Uri()));
  ASSERT_TRUE(zm_->Expect("got Response JoinConf 10"));
  ASSERT_TRUE(heard_.WaitFor("joined 1234")) << testing::PrintToString(heard_.Events());
  EXPECT_TRUE(Until([&] {
    return log.Count(JEX_LOGLEVEL_INFO, "Leave conference call requested") == 1;
  })) << log.Dump();
  EXPECT_TRUE(Until([&] {
    return JexPortalSessionGetState(&service_->connection.session) == JEX_PORTALSESSION_STATE_Active;
  }));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "Nobody takes the conference 1234 of the direct call placed"), 1);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, "Path to be tried to connect to ZR for media"), 0);
}

// A join with no call placed, a call the portal could not place, and a
// call the callee refused (the manager's stop alert): none of them makes
// the next join the call's.
TEST_F(PortalDirectCallJoinTest, OnlyAPlacedCallStillWaitingTakesTheJoin) {
  LogIn();
  JexTestLogCapture log({.filter = "all@all", .category = "JexPortalSession", .onlyCategory = true});
  int refused = 0;
  auto refusedJoin = [&](int id) {
    zm_->Send(id, JoinConfCommand(router_->Uri()));
    ASSERT_TRUE(zm_->Expect("got Response JoinConf " + std::to_string(id)));
    ++refused;
    EXPECT_TRUE(Until([&] {
      return log.Count(JEX_LOGLEVEL_ERROR, "Join request received from ZelkaManager, but state is Active") == refused;
    })) << log.Dump();
  };
  refusedJoin(10);
  // The portal refuses to ring.
  Answer("directCall", 500, Envelope(User("DirectCallResponse", "")));
  JexPortalSession session = s_;
  ASSERT_TRUE(JexPortalSessionCallDirect(&session, "8", &DirectCallHeard::Answered, &heard_));
  ASSERT_TRUE(Until([&] { return heard_.Events().size() == 1; }));
  EXPECT_NE(heard_.Events()[0], "answered 200");
  refusedJoin(11);
  // Rung, then refused by the callee.
  Dial();
  zm_->Send(12, "<Command><StopAlert><ReasonCode>Rejected</ReasonCode></StopAlert></Command>");
  ASSERT_TRUE(zm_->Expect("got Response StopAlert 12"));
  EXPECT_TRUE(Until([&] { return log.Count(JEX_LOGLEVEL_DEBUG, "Received stop alert event") == 1; }))
      << log.Dump();
  refusedJoin(13);
  for (const std::string& e : heard_.Events()) EXPECT_EQ(e.rfind("joined", 0), std::string::npos);
}

}  // namespace
}  // namespace portaljoinlogin_test
