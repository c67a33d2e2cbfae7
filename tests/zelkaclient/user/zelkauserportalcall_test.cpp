// Calls between two of our users on the portal road, each signed in to one
// portal stand-in through a conference-manager stand-in of its own: the
// caller's dial asks the portal to ring the callee's entity and ends with
// the portal's answer (busy, failed) or a hang-up; the callee's ring is a
// call on its call listener, rejected (its manager hears the ring end),
// withdrawn by the caller, accepted into the direct call's room, ended by a
// media failure the application reports, and refused as busy while the
// callee is in a call. Every call reports its end once. In a connected
// call with the endpoint's virtual camera and microphone selected, the
// router stand-ins announce each side's sources to the other and the
// demo's media router carries the media between the two sessions: each
// call meets the peer's camera and microphone as its remote devices, and
// their frames.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "conferenceserver/emcpmanager.h"
#ifdef JEX_TEST_DEMO_ROUTER
#include "demo/host/zelkademojingle.h"
#include "demo/router/zelkademorouter.h"
#endif
#include "jex/client/jexclientroom_impl.h"
#include "jex/cmcp/plugin/jexcmcpplugin.h"
#include "jex/conferenceserver/epclient/jexcsepclient.h"
#include "jex/os/jexmemory.h"
#include "jex/os/jexthread.h"
#include "jex/portal/jexportalservice.h"
#include "jex/transport/jextransportmanager.h"
#include "jex/utils/jexbase64.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/zelkaclient/room/zelkacall.h"
#include "jex/zelkaclient/endpoint/zelkaendpointanalytics.h"
#include "jex/zelkaclient/endpoint/zelkaendpointremote.h"
#include "jex/zelkaclient/endpoint/zelkaendpointvirtual.h"
#include "jex/zelkaclient/room/zelkaparticipant.h"
#include "jex/zelkaclient/devices/zelkaremotecamera.h"
#include "jex/zelkaclient/devices/zelkaremotemicrophone.h"
#include "jex/zelkaclient/room/zelkaroom.h"
#include "jex/zelkaclient/user/zelkauser.h"
#include "jex/zelkaclient/user/zelkauserinvitations.h"
#include "jex/zelkaclient/devices/zelkavirtualaudiosource.h"
#include "jex/zelkaclient/room/zelkavirtualdevicemanager.h"
#include "jex/zelkaclient/devices/zelkavirtualvideosource.h"
#include "portal/portalrouterstandin.h"
#include "portal/portalstandin.h"
#include "portal/portaltestutil.h"
#include "tests/common/logcapture.h"
#include "tests/common/zelkaendpointfixture.h"
#include "zelkaclient/zelkauserportalfixture.h"

namespace zelkauserportalcall_test {
namespace {

using portaltest::Envelope;
using portaltest::Fault;
using portaltest::User;

using zelkauserportaltest::Heard;
using zelkauserportaltest::kAnnContact;
using zelkauserportaltest::kBob;
using zelkauserportaltest::kSelf;
using zelkauserportaltest::Until;

Heard g_heard;

void OnComplete(JexSharedVoidPtr*, ZelkaUserLoginResult r, bool, const ZelkaTenantCapabilities*) {
  g_heard.Add("complete " + std::to_string(r));
}
void OnLoggedOut(JexSharedVoidPtr*, ZelkaUserLogoutReason r) {
  g_heard.Add("logged out " + std::to_string(r));
}
const ZelkaUserLoginCallbacks kCallbacks = {
    .onLoginComplete = &OnComplete,
    .onLoggedOut = &OnLoggedOut,
};

// The last call handed over (a strong copy), under its lock.
std::mutex g_callLock;
JexSharedVoidPtr g_call{};
void KeepCall(JexSharedVoidPtr* call) {
  std::lock_guard<std::mutex> l(g_callLock);
  if (g_call.refCount != nullptr) JexSharedVoidPtrDestruct(&g_call);
  JexSharedVoidPtrConstructCopy(&g_call, call);
}
JexSharedVoidPtr KeptCall() {
  std::lock_guard<std::mutex> l(g_callLock);
  JexSharedVoidPtr copy;
  JexSharedVoidPtrConstructCopy(&copy, &g_call);
  return copy;
}
void DropCall() {
  std::lock_guard<std::mutex> l(g_callLock);
  if (g_call.refCount != nullptr) JexSharedVoidPtrDestruct(&g_call);
  JexSharedVoidPtrConstructDefault(&g_call);
}

void OnPeerJoined(JexSharedVoidPtr*, int32_t reserved, JexSharedVoidPtr* participant) {
  g_heard.Add("peer " + std::to_string(reserved) + (participant != nullptr ? " +" : " -"));
}
void OnEnded(JexSharedVoidPtr*, JexSharedVoidPtr* participant, ZelkaCallEndReason reason) {
  g_heard.Add("ended " + std::to_string(reason) + (participant != nullptr ? " +" : " -"));
}
// The caller initiates its call as soon as it has it.
void OnCreated(JexSharedVoidPtr*, JexSharedVoidPtr* call, int32_t result, const JexString* token) {
  g_heard.Add("created " + std::to_string(result) + " " + JexStringGetCStr(token));
  KeepCall(call);
  ZelkaCallInitiate(call, &OnPeerJoined, &OnEnded);
}
void OnCallInvited(JexSharedVoidPtr*, JexSharedVoidPtr* call, const ZelkaContact*) {
  g_heard.Add("call invited " + std::string(ZelkaCallGetId(call)).substr(0, 17));
  KeepCall(call);
}
void OnRoomInvited(JexSharedVoidPtr*, JexSharedVoidPtr*, const ZelkaContact*, int32_t) {
  g_heard.Add("room invited");
}
void OnRoomInviteCancelled(JexSharedVoidPtr*, const ZelkaRoomInfo*, int32_t) {
  g_heard.Add("room invite cancelled");
}

size_t CallCount(ZelkaUser* u) {
  JexVector<JexSharedPtr> calls;
  JexVectorSharedVoidPtrConstructDefault(&calls, JexMemoryGetAllocator());
  ZelkaUserGetCalls_(u, &calls);
  size_t n = (size_t)(calls.end - calls.begin);
  JexVectorSharedVoidPtrDestruct(&calls);
  return n;
}

int32_t SinkState(const JexSharedVoidPtr* call) {
  ZelkaCallImpl* c = ZelkaCallGet_(call, "test");
  if (c == nullptr) return -1;
  JexCriticalSectionEnter(&c->lock);
  int32_t state = c->sinkState;
  JexCriticalSectionLeave(&c->lock);
  return state;
}

class ZelkaUserPortalCallTest : public zelkauserportaltest::ZelkaUserPortalFixture {
 public:
  ZelkaUserPortalCallTest() : ZelkaUserPortalFixture("zelkauserportalcall", &g_heard) {}

 protected:
  void TearDown() override {
    DropCall();
    if (bobHandle_.refCount != nullptr) JexSharedVoidPtrDestruct(&bobHandle_);
    ZelkaUserPortalFixture::TearDown();
  }
  // Ann, the fixture's user, signed in with Bob as her contact.
  void LogInAnn(JexTestEmcpManager& zm) {
    PrepareLogin(kSelf, zm, kBob);
    ASSERT_TRUE(ZelkaUserLogin(user_, "ann", "pw", "127.0.0.1", (uint32_t)securePort_, "v",
                               &kCallbacks));
    JexPortalService* ann = portal_;
    BindThroughManager(zm, ann, g_heard.Count("complete ") + 1);
    ASSERT_TRUE(Until([&] {
      JexPortalEntity e;
      bool found = JexPortalContactManagementFindEntity(&ann->contacts, "User_8", &e) != nullptr;
      if (found) JexPortalEntityDestruct(&e);
      return found;
    }));
  }
  // Bob, a second user of the endpoint, signed in with a call listener.
  void LogInBob(JexTestEmcpManager& zm) {
    ASSERT_NE(ZelkaUserConstruct(&bobHandle_, &endpoint_, JexMemoryGetAllocator()), nullptr);
    bob_ = ZelkaUserGet(&bobHandle_, "test");
    ASSERT_TRUE(ZelkaUserSetCA(bob_, (ca_ + extraCa_).c_str(), nullptr, nullptr));
    ASSERT_TRUE(ZelkaUserRegisterCallEventListener(bob_, &OnCallInvited));
    ASSERT_TRUE(ZelkaUserRegisterRoomEventListener(bob_, &OnRoomInvited, &OnRoomInviteCancelled));
    PrepareLogin(kBob, zm, kAnnContact);
    ASSERT_TRUE(ZelkaUserLogin(bob_, "bob", "pw", "127.0.0.1", (uint32_t)securePort_, "v",
                               &kCallbacks));
    bobPortal_ = portal_;
    BindThroughManager(zm, bobPortal_, g_heard.Count("complete ") + 1);
  }
  // Bob's manager rings him for Ann's direct call.
  void SendRing(JexTestEmcpManager& zm, unsigned id) {
    Answer("getEntityByEntityId", 200,
           Envelope(User("GetEntityByEntityIDResponse", std::string("<total>1</total>") + kSelf)));
    zm.Send(id, "<Command><StartRing><Source>Call: Ann</Source><Duration>30</Duration>"
                "<RingInfo>&lt;inviterEntityID&gt;7&lt;/inviterEntityID&gt;</RingInfo>"
                "</StartRing></Command>");
  }
  void Ring(JexTestEmcpManager& zm, unsigned id) {
    SendRing(zm, id);
    ASSERT_TRUE(zm.Expect("got Response StartRing " + std::to_string(id)));
  }
  // A ring refused as busy: the ring's answer and the notification that the
  // endpoint stays in its call leave from different threads, in either order.
  void RingRefused(JexTestEmcpManager& zm, unsigned id) {
    SendRing(zm, id);
    const std::string response = "got Response StartRing " + std::to_string(id);
    bool answered = false, notified = false;
    std::string line;
    while (!(answered && notified) && zm.Expect("got ", &line)) {
      answered = answered || line.rfind(response, 0) == 0;
      notified = notified || line.rfind("got Notification EndpointChanged", 0) == 0;
    }
    EXPECT_TRUE(answered);
    EXPECT_TRUE(notified);
  }

  JexSharedVoidPtr bobHandle_{};
  ZelkaUser* bob_ = nullptr;
  std::string extraCa_;  // authorities Bob trusts besides the portal's
  JexPortalService* bobPortal_ = nullptr;
};


// Ann's dial: the portal is asked to ring Bob's entity; its answer ends
// the call busy or failed, once; a ringing dial ends when Ann hangs up.
TEST_F(ZelkaUserPortalCallTest, TheCallersDialEndsWithThePortalsAnswerOrAHangUp) {
  JexTestEmcpManager zm;
  LogInAnn(zm);
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::vector<std::string> heard;  // after the answer
  };
  const Case cases[] = {
      {"busy", 500, Fault("All Lines in use", "GeneralFault"), {"created 0 tok", "ended 3 -"}},
      {"failed", 500, Fault("Failed to place Direct Call", "GeneralFault"),
       {"created 0 tok", "ended 1 -"}},
      {"ringing", 200, Envelope(User("DirectCallResponse", "<OK>OK</OK>")), {"created 0 tok"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_heard.Clear();
    JexTestLogCapture log("info@all");
    Answer("directCall", c.status, c.body);
    ASSERT_TRUE(ZelkaUserCreateCall(&handle_, "User_8", "tok", &OnCreated));
    JexTestPortalSeen direct = NextRequestOf("directCall");
    EXPECT_NE(direct.body.find(">8<"), std::string::npos) << direct.body;
    ASSERT_TRUE(Until([&] {
      return log.Count(JEX_LOGLEVEL_INFO, "The portal rings") + log.Count(JEX_LOGLEVEL_INFO, "The portal did not ring") != 0;
    }));
    ASSERT_TRUE(Until([&] { return g_heard.All().size() >= c.heard.size(); }));
    EXPECT_EQ(g_heard.All(), c.heard);
    JexSharedVoidPtr call = KeptCall();
    EXPECT_STREQ(ZelkaCallGetId(&call), "User_8");
    EXPECT_EQ(CallCount(user_), 1u);
    // A hang-up ends a ringing dial; an ended call stays ended.
    EXPECT_EQ(ZelkaCallHangUp(&call), c.heard.size() == 1);
    EXPECT_FALSE(ZelkaCallHangUp(&call));
    EXPECT_FALSE(ZelkaCallSendMessage(&call, "hello"));
    std::vector<std::string> all = c.heard;
    if (c.heard.size() == 1) all.push_back("ended 0 -");
    EXPECT_EQ(g_heard.All(), all);
    JexSharedVoidPtrDestruct(&call);
    DropCall();
    // The portal's thread may still hold the call for the request it is
    // finishing; the registry lets it go with the last reference.
    EXPECT_TRUE(Until([&] { return CallCount(user_) == 0u; }));
  }
  // Two dials to one callee share its id: the user's registry keeps the
  // first, and the second's release leaves the first's entry.
  g_heard.Clear();
  Answer("directCall", 200, Envelope(User("DirectCallResponse", "<OK>OK</OK>")));
  ASSERT_TRUE(ZelkaUserCreateCall(&handle_, "User_8", "first", &OnCreated));
  JexSharedVoidPtr first = KeptCall();
  ASSERT_TRUE(ZelkaUserCreateCall(&handle_, "User_8", "second", &OnCreated));
  EXPECT_EQ(CallCount(user_), 1u);
  DropCall();  // the second call goes
  EXPECT_EQ(CallCount(user_), 1u);
  ASSERT_TRUE(ZelkaCallHangUp(&first));
  JexSharedVoidPtrDestruct(&first);
  EXPECT_TRUE(Until([&] { return CallCount(user_) == 0u; }));
  EXPECT_EQ(g_heard.Count("ended "), 1u);

  // A callee the portal does not know is refused at once, without callback.
  g_heard.Clear();
  EXPECT_FALSE(ZelkaUserCreateCall(&handle_, "User_x", "tok", &OnCreated));
  EXPECT_FALSE(ZelkaUserCreateCall(&handle_, "nobody", "tok", &OnCreated));
  EXPECT_TRUE(g_heard.All().empty());
}

// Bob's ring is a call on his call listener: rejected, his manager hears the
// ring end; a second ring that Ann withdraws ends the ringing call, which
// tells its end when Bob answers it.
TEST_F(ZelkaUserPortalCallTest, TheCalleesRingIsACallThatIsRejectedOrWithdrawn) {
  JexTestEmcpManager zmBob;
  LogInBob(zmBob);
  g_heard.Clear();
  Ring(zmBob, 20);
  ASSERT_TRUE(Until([&] { return g_heard.Count("call invited ") != 0; })) << g_heard.All().size();
  EXPECT_EQ(g_heard.All(), (std::vector<std::string>{"call invited LegacyDirectCall_"}));
  EXPECT_EQ(CallCount(bob_), 1u);
  JexSharedVoidPtr call = KeptCall();
  ASSERT_TRUE(ZelkaCallReject(&call));
  ASSERT_TRUE(zmBob.Expect("got Notification EndpointChanged"));
  EXPECT_FALSE(ZelkaCallReject(&call));
  EXPECT_FALSE(ZelkaCallAccept(&call, &OnPeerJoined, &OnEnded));
  JexSharedVoidPtrDestruct(&call);
  DropCall();
  EXPECT_TRUE(Until([&] { return CallCount(bob_) == 0u; }));

  g_heard.Clear();
  Ring(zmBob, 21);
  ASSERT_TRUE(Until([&] { return g_heard.Count("call invited ") != 0; }));
  zmBob.Send(22, "<Command><StopRing/></Command>");
  ASSERT_TRUE(zmBob.Expect("got Response StopRing 22"));
  call = KeptCall();
  ASSERT_TRUE(Until([&] { return SinkState(&call) == 2; }));
  // The room listener hears no cancellation of a ring that became a call.
  EXPECT_EQ(g_heard.All(), (std::vector<std::string>{"call invited LegacyDirectCall_"}));
  EXPECT_FALSE(ZelkaCallAccept(&call, &OnPeerJoined, &OnEnded));
  EXPECT_FALSE(ZelkaCallAccept(&call, &OnPeerJoined, &OnEnded));
  EXPECT_EQ(g_heard.All(),
            (std::vector<std::string>{"call invited LegacyDirectCall_", "ended 5 -"}));
  JexSharedVoidPtrDestruct(&call);
}

// Bob accepts: the direct call's room enters (his manager hears the ring
// answered) and the call is Entered; while he is in it a second ring is
// refused as busy; a media failure the application reports ends the call
// once, and a hang-up after it changes nothing.
TEST_F(ZelkaUserPortalCallTest, AnAcceptedCallIsBusyForASecondRingAndEndsOnceOnAMediaFailure) {
  JexTestEmcpManager zmBob;
  LogInBob(zmBob);
  g_heard.Clear();
  Ring(zmBob, 20);
  ASSERT_TRUE(Until([&] { return g_heard.Count("call invited ") != 0; }));
  JexSharedVoidPtr call = KeptCall();
  ASSERT_TRUE(ZelkaCallAccept(&call, &OnPeerJoined, &OnEnded));
  ASSERT_TRUE(zmBob.Expect("got Notification EndpointChanged"));
  ASSERT_TRUE(Until([&] { return SinkState(&call) == 1; })) << SinkState(&call);
  EXPECT_FALSE(ZelkaCallAccept(&call, &OnPeerJoined, &OnEnded));
  // A second ring while Bob is in the call: refused, nobody is told.
  g_heard.Clear();
  ASSERT_NO_FATAL_FAILURE(RingRefused(zmBob, 21));
  EXPECT_TRUE(g_heard.All().empty());
  EXPECT_EQ(CallCount(bob_), 1u);
  // The application reports a media failure.
  JexSharedVoidPtr manager;
  ASSERT_NE(ZelkaVirtualDeviceManagerConstruct(&manager, JexMemoryGetAllocator()), nullptr);
  ASSERT_TRUE(
      ZelkaVirtualDeviceManagerMediaFailedEvent(&manager, ZelkaEndpointGet(&endpoint_, "test")));
  ASSERT_TRUE(Until([&] { return g_heard.Count("ended ") != 0; }));
  EXPECT_FALSE(ZelkaCallHangUp(&call));
  EXPECT_EQ(SinkState(&call), 2);
  Drain();
  EXPECT_EQ(g_heard.All(), (std::vector<std::string>{"ended 1 -"}));
  JexSharedVoidPtrDestruct(&manager);
  JexSharedVoidPtrDestruct(&call);
  DropCall();
}

}  // namespace
}  // namespace zelkauserportalcall_test

namespace zelkauserportalcall_test {
namespace {

// Which of the test's calls a callback is about: each call is named when
// the test gets it.
std::mutex g_namesLock;
std::vector<std::pair<const void*, std::string>> g_names;
void NameCall(const JexSharedVoidPtr* call, const std::string& name) {
  std::lock_guard<std::mutex> l(g_namesLock);
  // A new call may take the place of one released earlier.
  const void* object = JexSharedVoidPtrGet(call);
  for (auto it = g_names.begin(); it != g_names.end();)
    it = it->first == object ? g_names.erase(it) : it + 1;
  g_names.emplace_back(object, name);
}
std::string NameOf(const JexSharedVoidPtr* call) {
  std::lock_guard<std::mutex> l(g_namesLock);
  for (const auto& n : g_names)
    if (n.first == JexSharedVoidPtrGet(call)) return n.second;
  return "?";
}
void OnNamedPeerJoined(JexSharedVoidPtr* call, int32_t, JexSharedVoidPtr* participant) {
  g_heard.Add(NameOf(call) + " peer" + (participant != nullptr ? " +" : " -"));
}
void OnNamedEnded(JexSharedVoidPtr* call, JexSharedVoidPtr*, ZelkaCallEndReason reason) {
  g_heard.Add(NameOf(call) + " ended " + std::to_string(reason));
}
void OnDialCreated(JexSharedVoidPtr*, JexSharedVoidPtr* call, int32_t, const JexString*) {
  KeepCall(call);
}

// The manager's join of a conference on the router: its address text
// (which the router's join names), its number and the router.
std::string JoinOf(const std::string& conference, unsigned number, const std::string& router) {
  return "<Command><JoinConf><ConferenceId>" + conference +
         "</ConferenceId><DisplayName>Call</DisplayName><Resume>false</Resume><RouterId>r-1"
         "</RouterId><RouterAddress>" + router +
         "</RouterAddress><AppInfo>&lt;minMediaPort&gt;51000&lt;/minMediaPort&gt;&lt;"
         "maxMediaPort&gt;51100&lt;/maxMediaPort&gt;&lt;conferenceId&gt;" + std::to_string(number) +
         "&lt;/conferenceId&gt;&lt;zrProxyConfig&gt;AUTO&lt;/zrProxyConfig&gt;</AppInfo>"
         "</JoinConf></Command>";
}

class ZelkaUserPortalCallRouterTest : public ZelkaUserPortalCallTest {
 protected:
  void SetUp() override {
    ZelkaUserPortalCallTest::SetUp();
    if (HasFatalFailure()) return;
    {
      std::lock_guard<std::mutex> l(g_namesLock);
      g_names.clear();
    }
    // The router's conference control rides on the SCIP stack.
    ASSERT_TRUE(JexCmcpPlugInInitialize());
    cmcpStarted_ = true;
    // Each user's conference of two on a router of its own (a router tells
    // its members apart by their addresses, which both users of one
    // endpoint share).
    routerAnn_ = new PortalRouterStandIn();
    routerBob_ = new PortalRouterStandIn();
    extraCa_ = routerAnn_->CaPem() + routerBob_->CaPem();
    ASSERT_TRUE(ZelkaUserSetCA(user_, (ca_ + extraCa_).c_str(), nullptr, nullptr));
    ASSERT_NO_FATAL_FAILURE(LogInAnn(zmAnn_));
    annPortal_ = portal_;
    ASSERT_NO_FATAL_FAILURE(LogInBob(zmBob_));
    Answer("directCall", 200, Envelope(User("DirectCallResponse", "<OK>OK</OK>")));
  }
  void TearDown() override {
    for (JexSharedVoidPtr& c : calls_) JexSharedVoidPtrDestruct(&c);
    calls_.clear();
    ZelkaUserPortalCallTest::TearDown();
    delete routerAnn_;
    delete routerBob_;
    if (cmcpStarted_) JexCmcpPlugInUninitialize();
  }
  JexPortalSessionState StateOf(JexPortalService* portal) {
    return JexPortalSessionGetState(&portal->connection.session);
  }
  // Ann dials Bob and the portal rings him: both calls, Ann's first. A ring
  // Bob refuses as busy waits for his manager's notification too.
  void DialAndRing(unsigned ringId, const std::string& annName, bool refused = false) {
    ASSERT_TRUE(ZelkaUserCreateCall(&handle_, "User_8", "tok", &OnDialCreated));
    calls_.push_back(KeptCall());
    NameCall(&calls_.back(), annName);
    ASSERT_TRUE(ZelkaCallInitiate(&calls_.back(), &OnNamedPeerJoined, &OnNamedEnded));
    // The portal's answer: the dial rings.
    ZelkaCallImpl* c = ZelkaCallGet_(&calls_.back(), "test");
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(Until([&] {
      JexCriticalSectionEnter(&c->lock);
      const bool answered = c->dialToken == 0;
      JexCriticalSectionLeave(&c->lock);
      return answered;
    }));
    if (refused)
      RingRefused(zmBob_, ringId);
    else
      Ring(zmBob_, ringId);
  }
  // The call's room has its media (the router took its member).
  static bool MediaEnabled(const JexSharedVoidPtr* call) {
    ZelkaCallImpl* c = ZelkaCallGet_(call, "test");
    if (c == nullptr) return false;
    JexSharedVoidPtr room;
    JexCriticalSectionEnter(&c->lock);
    JexSharedVoidPtrConstructCopy(&room, &c->room);
    JexCriticalSectionLeave(&c->lock);
    const bool enabled = ZelkaRoomGetState_(&room) == ZELKA_ROOMSTATE_MediaEnabled;
    JexSharedVoidPtrDestruct(&room);
    return enabled;
  }
  // Bob's ring became his call.
  void TakeBobsCall() {
    calls_.push_back(KeptCall());
    NameCall(&calls_.back(), "bob");
  }
  JexTestEmcpManager zmAnn_, zmBob_;
  PortalRouterStandIn* routerAnn_ = nullptr;
  PortalRouterStandIn* routerBob_ = nullptr;
  bool cmcpStarted_ = false;
  JexPortalService* annPortal_ = nullptr;
  std::deque<JexSharedVoidPtr> calls_;  // a call's place stays while more come
};

// Ann calls Bob, Bob accepts: both calls are Entered, each side's
// conference of two is on the router, and each sees the other join; a
// second dial of Ann's while they talk finds Bob busy; then one of them
// hangs up and the router ends the other's conference: each call ends
// once, and both sessions are free for the next call.
TEST_F(ZelkaUserPortalCallRouterTest, AnAcceptedCallConnectsBothUsersUntilEitherHangsUp) {
  struct Case {
    const char* name;
    bool annHangsUp;
    bool busyDial;  // Ann dials Bob again while in the call
  };
  const Case cases[] = {{"Ann hangs up", true, false}, {"Bob hangs up", false, true}};
  unsigned number = 1234, id = 20;
  size_t members = 0;  // on each router
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_heard.Clear();
    ASSERT_NO_FATAL_FAILURE(DialAndRing(id++, "ann"));
    ASSERT_TRUE(Until([&] { return g_heard.Count("call invited ") == 1; })) << g_heard.All().size();
    TakeBobsCall();
    JexSharedVoidPtr& ann = calls_[calls_.size() - 2];
    JexSharedVoidPtr& bob = calls_.back();
    ASSERT_TRUE(ZelkaCallAccept(&bob, &OnNamedPeerJoined, &OnNamedEnded));
    ASSERT_TRUE(zmBob_.Expect("got Notification EndpointChanged"));
    // The managers join each side to the conference of two on the router.
    const std::string annConf = "ann-" + std::to_string(number) + "@zelka.test";
    const std::string bobConf = "bob-" + std::to_string(number) + "@zelka.test";
    zmBob_.Send(id, JoinOf(bobConf, number, routerBob_->Uri()));
    ASSERT_TRUE(zmBob_.Expect("got Response JoinConf " + std::to_string(id++)));
    zmAnn_.Send(id, JoinOf(annConf, number, routerAnn_->Uri()));
    ASSERT_TRUE(zmAnn_.Expect("got Response JoinConf " + std::to_string(id++)));
    ++members;
    ASSERT_TRUE(routerAnn_->WaitJoined(members)) << testing::PrintToString(routerAnn_->Joins());
    ASSERT_TRUE(routerBob_->WaitJoined(members)) << testing::PrintToString(routerBob_->Joins());
    EXPECT_EQ(routerAnn_->Joins().back(), annConf);
    EXPECT_EQ(routerBob_->Joins().back(), bobConf);
    ASSERT_TRUE(Until([&] { return SinkState(&ann) == 1 && SinkState(&bob) == 1; }))
        << SinkState(&ann) << " " << SinkState(&bob);
    ASSERT_TRUE(Until([&] { return MediaEnabled(&ann) && MediaEnabled(&bob); }));
    EXPECT_EQ(StateOf(annPortal_), JEX_PORTALSESSION_STATE_InConference);
    EXPECT_EQ(StateOf(bobPortal_), JEX_PORTALSESSION_STATE_InConference);
    // The router's participant table names both users.
    const std::string table = JexTestConfDataParticipants(
        {{"a1", "EP-1", "tenant:1:7", "scip:ann@127.0.0.1"},
         {"a2", "EP-2", "tenant:1:8", "scip:bob@127.0.0.1"}});
    ASSERT_TRUE(routerAnn_->SendGenericDataTo(members - 1, "ConfData", table));
    ASSERT_TRUE(routerBob_->SendGenericDataTo(members - 1, "ConfData", table));
    ASSERT_TRUE(Until([&] { return g_heard.Count("ann peer +") == 1 && g_heard.Count("bob peer +") == 1; }))
        << testing::PrintToString(g_heard.All());
    if (c.busyDial) {
      // Bob is in a call: his user refuses the ring, his manager hears it,
      // and Ann's manager ends her second dial as busy.
      ASSERT_NO_FATAL_FAILURE(DialAndRing(id++, "ann again", true));
      zmAnn_.Send(id, "<Command><StopAlert><ReasonCode>Busy</ReasonCode></StopAlert></Command>");
      ASSERT_TRUE(zmAnn_.Expect("got Response StopAlert " + std::to_string(id++)));
      ASSERT_TRUE(Until([&] { return g_heard.Count("ann again ended ") == 1; }));
      EXPECT_EQ(g_heard.Count("ann again ended 3"), 1u);
      EXPECT_EQ(g_heard.Count("call invited "), 1u);  // no second call for Bob
      EXPECT_EQ(SinkState(&ann), 1);
    }
    // One hangs up; the router ends the other's conference.
    PortalRouterStandIn* hangerRouter = c.annHangsUp ? routerAnn_ : routerBob_;
    const size_t left = hangerRouter->LeftCount();
    ASSERT_TRUE(ZelkaCallHangUp(c.annHangsUp ? &ann : &bob));
    ASSERT_TRUE(hangerRouter->WaitLeft(left + 1)) << c.name;
    ASSERT_TRUE((c.annHangsUp ? routerBob_ : routerAnn_)->EndConferenceOf(members - 1, 0));
    ASSERT_TRUE(Until([&] { return g_heard.Count("ann ended ") == 1 && g_heard.Count("bob ended ") == 1; }))
        << testing::PrintToString(g_heard.All());
    EXPECT_EQ(g_heard.Count(c.annHangsUp ? "ann ended 0" : "bob ended 0"), 1u);
    EXPECT_EQ(g_heard.Count(c.annHangsUp ? "bob ended 5" : "ann ended 5"), 1u);
    EXPECT_EQ(SinkState(&ann), 2);
    EXPECT_EQ(SinkState(&bob), 2);
    EXPECT_FALSE(ZelkaCallHangUp(&ann));
    EXPECT_FALSE(ZelkaCallHangUp(&bob));
    ASSERT_TRUE(Until([&] {
      return StateOf(annPortal_) == JEX_PORTALSESSION_STATE_Active &&
             StateOf(bobPortal_) == JEX_PORTALSESSION_STATE_Active;
    })) << StateOf(annPortal_) << " " << StateOf(bobPortal_);
    Drain();
    EXPECT_EQ(g_heard.Count("ann ended "), 1u);
    EXPECT_EQ(g_heard.Count("bob ended "), 1u);
    for (JexSharedVoidPtr& call : calls_) JexSharedVoidPtrDestruct(&call);
    calls_.clear();
    DropCall();
    ++number;
  }
}

// Bob rejects Ann's call: his manager hears it, Ann's manager ends her
// dial as rejected; each call ends once, and neither session moved. Ann
// hangs up a dial still ringing: the manager's join that comes after it is
// nobody's call (no portal request withdraws a direct call: Bob's ring
// ends when his manager stops it).
TEST_F(ZelkaUserPortalCallRouterTest, ARejectedCallEndsOnBothSides) {
  g_heard.Clear();
  ASSERT_NO_FATAL_FAILURE(DialAndRing(20, "ann"));
  ASSERT_TRUE(Until([&] { return g_heard.Count("call invited ") == 1; }));
  TakeBobsCall();
  ASSERT_TRUE(ZelkaCallReject(&calls_.back()));
  ASSERT_TRUE(zmBob_.Expect("got Notification EndpointChanged"));
  zmAnn_.Send(21, "<Command><StopAlert><ReasonCode>Rejected</ReasonCode></StopAlert></Command>");
  ASSERT_TRUE(zmAnn_.Expect("got Response StopAlert 21"));
  ASSERT_TRUE(Until([&] { return g_heard.Count("ann ended ") == 1; }));
  Drain();
  EXPECT_EQ(g_heard.Count("ann ended 4"), 1u);
  EXPECT_EQ(g_heard.Count("bob ended "), 0u);  // Bob's callbacks were never given
  EXPECT_EQ(SinkState(&calls_[0]), 2);
  EXPECT_EQ(SinkState(&calls_[1]), 2);
  EXPECT_FALSE(ZelkaCallHangUp(&calls_[0]));
  EXPECT_EQ(StateOf(annPortal_), JEX_PORTALSESSION_STATE_Active);
  EXPECT_EQ(StateOf(bobPortal_), JEX_PORTALSESSION_STATE_Active);
  // A join that comes after all is nobody's call now: it is left.
  JexTestLogCapture log("info@all");
  zmAnn_.Send(22, JoinOf("ann-1@zelka.test", 1300, routerAnn_->Uri()));
  ASSERT_TRUE(zmAnn_.Expect("got Response JoinConf 22"));
  EXPECT_TRUE(Until([&] { return log.Count(JEX_LOGLEVEL_ERROR, "Join request received from ZelkaManager, but state is Active") == 1; }));
  EXPECT_EQ(routerAnn_->Joins().size(), 0u);

  for (JexSharedVoidPtr& call : calls_) JexSharedVoidPtrDestruct(&call);
  calls_.clear();
  DropCall();
  g_heard.Clear();
  ASSERT_NO_FATAL_FAILURE(DialAndRing(23, "ann"));
  ASSERT_TRUE(Until([&] { return g_heard.Count("call invited ") == 1; }));
  TakeBobsCall();
  ASSERT_TRUE(ZelkaCallHangUp(&calls_[0]));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, "The direct call placed is no longer waited for"), 1);
  zmAnn_.Send(24, JoinOf("ann-2@zelka.test", 1301, routerAnn_->Uri()));
  ASSERT_TRUE(zmAnn_.Expect("got Response JoinConf 24"));
  EXPECT_TRUE(Until([&] { return log.Count(JEX_LOGLEVEL_ERROR, "Join request received from ZelkaManager, but state is Active") == 2; }));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, "The direct call placed is answered"), 0);
  zmBob_.Send(25, "<Command><StopRing/></Command>");
  ASSERT_TRUE(zmBob_.Expect("got Response StopRing 25"));
  ASSERT_TRUE(Until([&] { return SinkState(&calls_[1]) == 2; }));
  EXPECT_EQ(g_heard.Count("ann ended 0"), 1u);
  EXPECT_EQ(routerAnn_->Joins().size(), 0u);
}

// The endpoint's virtual sources as its Added events hand them out, and
// the remote devices it reports, named by their call.
std::mutex g_sourcesLock;
std::vector<std::pair<std::string, JexSharedVoidPtr>> g_sources;
void KeepSource(const std::string& id, const JexSharedVoidPtr* source) {
  std::lock_guard<std::mutex> l(g_sourcesLock);
  for (const auto& s : g_sources)
    if (s.first == id) return;
  g_sources.emplace_back(id, JexSharedVoidPtr{});
  JexSharedVoidPtrConstructCopy(&g_sources.back().second, source);
}
void OnVirtualVideoAdded(const JexSharedVoidPtr*, const JexSharedVoidPtr* source) {
  KeepSource(ZelkaVirtualVideoSourceGetId(ZelkaVirtualVideoSourceGet(source, "test")), source);
}
void OnVirtualAudioAdded(const JexSharedVoidPtr*, const JexSharedVoidPtr* source) {
  KeepSource(JexStringGetCStr(ZelkaVirtualAudioSourceGetId(ZelkaVirtualAudioSourceGet(source, "test"))),
             source);
}
std::string OfCall(const JexSharedVoidPtr* call) {
  return call != nullptr && !JexSharedPtrIsNull(call) ? NameOf(call) : "no call";
}
// The peer's camera and microphone each call met (strong copies, released
// by the test), and the camera frames each call's side decoded.
std::mutex g_remoteLock;
std::vector<std::pair<std::string, JexSharedVoidPtr>> g_remote;  // "ann camera", ...
std::atomic<int> g_framesOf[2];  // ann, bob
void KeepRemote(const std::string& name, const JexSharedVoidPtr* device) {
  std::lock_guard<std::mutex> l(g_remoteLock);
  g_remote.emplace_back(name, JexSharedVoidPtr{});
  JexSharedVoidPtrConstructCopy(&g_remote.back().second, device);
}
void DropRemotes() {
  std::lock_guard<std::mutex> l(g_remoteLock);
  for (auto& r : g_remote) JexSharedVoidPtrDestruct(&r.second);
  g_remote.clear();
}
// The microphone a call met got frames from its source.
bool MicrophoneHeard(const std::string& call) {
  std::lock_guard<std::mutex> l(g_remoteLock);
  for (auto& r : g_remote)
    if (r.first == call + " microphone")
      return ZelkaRemoteMicrophoneGetLastFrameTime(
                 static_cast<const ZelkaRemoteMicrophone*>(JexSharedVoidPtrGet(&r.second))) > 0;
  return false;
}
void OnRemoteCameraFrame(const JexSharedVoidPtr*, const JexSharedVoidPtr*, const JexSharedVoidPtr*,
                         void* data) {
  ++*static_cast<std::atomic<int>*>(data);
}
void OnRemoteCameraAdded(const JexSharedVoidPtr*, const JexSharedVoidPtr* device,
                         const JexSharedVoidPtr*, const JexSharedVoidPtr* call,
                         const JexSharedVoidPtr*, const JexSharedVoidPtr* participant) {
  const std::string name = OfCall(call);
  g_heard.Add(name + " camera +" + (participant != nullptr ? " peer" : ""));
  if (name != "ann" && name != "bob") return;
  KeepRemote(name + " camera", device);
  ZelkaRemoteCameraRegisterFrameEventListener(
      static_cast<ZelkaRemoteCamera*>(JexSharedVoidPtrGet(device)), &OnRemoteCameraFrame,
      &g_framesOf[name == "ann" ? 0 : 1]);
}
void OnRemoteCameraRemoved(const JexSharedVoidPtr*, const JexSharedVoidPtr*, const JexSharedVoidPtr*,
                           const JexSharedVoidPtr* call, const JexSharedVoidPtr*,
                           const JexSharedVoidPtr*) {
  g_heard.Add(OfCall(call) + " camera -");
}
void OnRemoteMicrophoneAdded(const JexSharedVoidPtr*, const JexSharedVoidPtr* device,
                             const JexSharedVoidPtr*, const JexSharedVoidPtr* call,
                             const JexSharedVoidPtr*, const JexSharedVoidPtr* participant) {
  const std::string name = OfCall(call);
  g_heard.Add(name + " microphone +" + (participant != nullptr ? " peer" : ""));
  if (name == "ann" || name == "bob") KeepRemote(name + " microphone", device);
}
void OnRemoteMicrophoneRemoved(const JexSharedVoidPtr*, const JexSharedVoidPtr*,
                               const JexSharedVoidPtr*, const JexSharedVoidPtr* call,
                               const JexSharedVoidPtr*, const JexSharedVoidPtr*) {
  g_heard.Add(OfCall(call) + " microphone -");
}

// The kinds of a source list, sorted ("audio,video").
std::string SourceKinds(const JexVector<JexSource>* v) {
  std::vector<std::string> all;
  for (const JexSource* s = v->begin; s != v->end; ++s)
    all.push_back(s->type == JEX_SOURCETYPE_InteractiveVideo   ? "video"
                  : s->type == JEX_SOURCETYPE_InteractiveAudio ? "audio"
                                                               : "other");
  std::sort(all.begin(), all.end());
  std::string kinds;
  for (const std::string& k : all) kinds += (kinds.empty() ? "" : ",") + k;
  return kinds;
}

// The first IPv4 address of an interface that is up and not loopback: the
// client gathers its media candidates there (never on loopback), so the
// media router listens there too; its packets stay on this host. Empty
// when the machine has none.
std::string LocalMediaAddress() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return std::string();
  std::string found;
  for (ifaddrs* i = list; i != nullptr && found.empty(); i = i->ifa_next) {
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
    if ((i->ifa_flags & IFF_UP) == 0 || (i->ifa_flags & IFF_LOOPBACK) != 0) continue;
    char text[INET_ADDRSTRLEN];
    const auto* a = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
    if (inet_ntop(AF_INET, &a->sin_addr, text, sizeof text) != nullptr) found = text;
  }
  freeifaddrs(list);
  return found;
}

class ZelkaUserPortalCallMediaTest : public ZelkaUserPortalCallRouterTest {
 protected:
  void SetUp() override {
    ZelkaUserPortalCallRouterTest::SetUp();
    if (HasFatalFailure()) return;
    e_ = ZelkaEndpointGet(&endpoint_, "test");
    g_framesOf[0] = g_framesOf[1] = 0;
    const ZelkaEndpointRemoteCallbacks camera = {
        .onAdded = &OnRemoteCameraAdded,
        .onRemoved = &OnRemoteCameraRemoved,
    };
    const ZelkaEndpointRemoteCallbacks microphone = {
        .onAdded = &OnRemoteMicrophoneAdded,
        .onRemoved = &OnRemoteMicrophoneRemoved,
    };
    ASSERT_TRUE(ZelkaEndpointRegisterRemoteCameraEventListener(e_, &camera));
    ASSERT_TRUE(ZelkaEndpointRegisterRemoteMicrophoneEventListener(e_, &microphone));
    // The endpoint's virtual camera and microphone, selected: every room
    // with media attaches them.
    ZelkaEndpointVirtualVideoCallbacks video = {
        .onAdded = &OnVirtualVideoAdded,
    };
    ZelkaEndpointVirtualAudioCallbacks audio = {
        .onAdded = &OnVirtualAudioAdded,
    };
    ASSERT_TRUE(ZelkaEndpointRegisterVirtualVideoSourceEventListener(e_, &video));
    ASSERT_TRUE(ZelkaEndpointRegisterVirtualAudioSourceEventListener(e_, &audio));
    ASSERT_TRUE(ZelkaEndpointCreateVirtualVideoSource(e_, ZELKA_VIRTUALVIDEOSOURCETYPE_Camera,
                                                      "vcam", "Camera"));
    ASSERT_TRUE(ZelkaEndpointCreateVirtualAudioSource(
        e_, "Microphone", "vmic",
        "{\"format\":\"in16\",\"sampleRate\":48000,\"numberOfChannels\":1,\"frameInterval\":20}"));
    Drain();
    {
      std::lock_guard<std::mutex> l(g_sourcesLock);
      ASSERT_EQ(g_sources.size(), 2u);
      ASSERT_TRUE(ZelkaEndpointSelectVirtualCamera(e_, &g_sources[0].second));
      ASSERT_TRUE(ZelkaEndpointSelectVirtualMicrophone(e_, &g_sources[1].second));
    }
    listening_ = true;
#ifdef JEX_TEST_DEMO_ROUTER
    // Both conferences of two are served by one media router: each user's
    // session is a leg of its own, and the router forwards the media of
    // one leg to the other.
    mediaAddress_ = LocalMediaAddress();
    if (mediaAddress_.empty()) GTEST_SKIP() << "no IPv4 interface but loopback for media";
    ZelkaDemoRouterConfig config = {};
    config.bindAddress = mediaAddress_.c_str();
    media_ = ZelkaDemoRouterCreate(&config);
    ASSERT_NE(media_, nullptr);
    for (auto [router, leg] : {std::pair{routerAnn_, "ann"}, std::pair{routerBob_, "bob"}}) {
      router->answer = [this, leg = std::string(leg)](const JexSessionCapabilities* offer,
                                                      JexSessionCapabilities* answer) {
        JexTransportPlugIn** udp =
            JexTransportManagerGetTransport(JexTransportManagerGetDefault(), "udp");
        return udp != nullptr && ZelkaDemoJingleAnswerSession(media_, leg.c_str(), offer, nullptr, udp,
                                                              JexMemoryGetAllocator(), answer) == 0;
      };
    }
#endif
  }
  void TearDown() override {
    if (listening_) {
      ZelkaEndpointSelectVirtualCamera(e_, nullptr);
      ZelkaEndpointSelectVirtualMicrophone(e_, nullptr);
      ZelkaEndpointUnregisterRemoteCameraEventListener(e_);
      ZelkaEndpointUnregisterRemoteMicrophoneEventListener(e_);
      ZelkaEndpointUnregisterVirtualVideoSourceEventListener(e_);
      ZelkaEndpointUnregisterVirtualAudioSourceEventListener(e_);
    }
    {
      std::lock_guard<std::mutex> l(g_sourcesLock);
      for (auto& s : g_sources) JexSharedVoidPtrDestruct(&s.second);
      g_sources.clear();
    }
    DropRemotes();
    ZelkaUserPortalCallRouterTest::TearDown();
#ifdef JEX_TEST_DEMO_ROUTER
    if (media_ != nullptr) ZelkaDemoRouterDestroy(media_);
#endif
  }
  static JexSizeT Attached(const JexSharedVoidPtr* call, int32_t kind) {
    ZelkaCallImpl* c = ZelkaCallGet_(call, "test");
    if (c == nullptr) return 0;
    JexSharedVoidPtr room;
    JexCriticalSectionEnter(&c->lock);
    JexSharedVoidPtrConstructCopy(&room, &c->room);
    JexCriticalSectionLeave(&c->lock);
    const JexSizeT n = ZelkaRoomGetLocalDeviceCount_(&room, kind);
    JexSharedVoidPtrDestruct(&room);
    return n;
  }
  // The sources a router's session says its client sends, once it sends
  // both a camera and a microphone (empty text when it never does).
  static std::string SentSources(PortalRouterStandIn* router, JexVector<JexSource>* out) {
    std::string kinds;
    Until([&] {
      JexVectorSourceClear(out);
      router->SessionSources(0, out);
      kinds = SourceKinds(out);
      return kinds.find("video") != std::string::npos && kinds.find("audio") != std::string::npos;
    });
    return kinds;
  }
  // Feeds the virtual camera (320x180 at 15 frames a second, a bar that
  // moves) and microphone (a 440 Hz tone in 20 ms frames) in real time for
  // that long; every buffer lives as long as the test.
  void Feed(std::chrono::milliseconds length) {
    JexSharedVoidPtr camera, microphone;
    {
      std::lock_guard<std::mutex> l(g_sourcesLock);
      JexSharedVoidPtrConstructCopy(&camera, &g_sources[0].second);
      JexSharedVoidPtrConstructCopy(&microphone, &g_sources[1].second);
    }
    constexpr uint32_t kWidth = 320, kHeight = 180, kSamples = 960;
    const auto start = std::chrono::steady_clock::now();
    for (uint32_t tick = 0; std::chrono::steady_clock::now() - start < length; ++tick) {
      // Ticks of 20/3 ms: a video frame every 10 ticks, audio every 3.
      std::this_thread::sleep_until(start + std::chrono::microseconds(tick * 20000 / 3));
      if (tick % 10 == 0) {
        video_.emplace_back(kWidth * kHeight * 3 / 2, 128);
        for (uint32_t y = 0; y < kHeight; ++y)
          for (uint32_t x = (tick / 10 * 8) % kWidth, n = 0; n < 16 && x + n < kWidth; ++n)
            video_.back()[y * kWidth + x + n] = 235;
        ZelkaVirtualVideoSourceSendFrameWithExternalData(
            &camera, ZELKA_MEDIAFORMAT_I420, video_.back().data(),
            static_cast<uint32_t>(video_.back().size()), kWidth, kHeight);
      }
      if (tick % 3 == 0) {
        audio_.emplace_back(kSamples);
        for (int16_t& v : audio_.back())
          v = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440.0 * static_cast<double>(sample_++) / 48000));
        ZelkaEndpointSendVirtualAudioSourceFrameWithExternalData(e_, &microphone, audio_.back().data(),
                                                                 kSamples, static_cast<int64_t>(tick * 20 / 3));
      }
    }
    JexSharedVoidPtrDestruct(&camera);
    JexSharedVoidPtrDestruct(&microphone);
  }
  ZelkaEndpoint* e_ = nullptr;
  bool listening_ = false;
  std::deque<std::vector<uint8_t>> video_;
  std::deque<std::vector<int16_t>> audio_;
  uint64_t sample_ = 0;
#ifdef JEX_TEST_DEMO_ROUTER
  ZelkaDemoRouter* media_ = nullptr;
  std::string mediaAddress_;
#endif
};

// Ann calls Bob with the endpoint's virtual camera and microphone
// selected: once both calls are Entered each side's room has them
// attached and its session announces them to the router; the router
// announces each side's sources to the other, and each call meets the
// peer's camera and microphone as its remote devices, with the peer. The
// router asks each side for its sources, and the frames fed to them reach
// the other side's camera listener and microphone through the media
// router. Ann hangs up: the devices go, and each call ends once.
TEST_F(ZelkaUserPortalCallMediaTest, EachSideMeetsThePeersCameraAndMicrophone) {
  g_heard.Clear();
  ASSERT_NO_FATAL_FAILURE(DialAndRing(20, "ann"));
  ASSERT_TRUE(Until([&] { return g_heard.Count("call invited ") == 1; })) << g_heard.All().size();
  TakeBobsCall();
  JexSharedVoidPtr& ann = calls_[0];
  JexSharedVoidPtr& bob = calls_[1];
  ASSERT_TRUE(ZelkaCallAccept(&bob, &OnNamedPeerJoined, &OnNamedEnded));
  ASSERT_TRUE(zmBob_.Expect("got Notification EndpointChanged"));
  zmBob_.Send(21, JoinOf("bob-1@zelka.test", 1234, routerBob_->Uri()));
  ASSERT_TRUE(zmBob_.Expect("got Response JoinConf 21"));
  zmAnn_.Send(22, JoinOf("ann-1@zelka.test", 1234, routerAnn_->Uri()));
  ASSERT_TRUE(zmAnn_.Expect("got Response JoinConf 22"));
  ASSERT_TRUE(routerAnn_->WaitJoined(1));
  ASSERT_TRUE(routerBob_->WaitJoined(1));
  ASSERT_TRUE(Until([&] { return MediaEnabled(&ann) && MediaEnabled(&bob); }));
  const std::string table = JexTestConfDataParticipants(
      {{"a1", "EP-1", "tenant:1:7", "scip:ann@127.0.0.1"},
       {"a2", "EP-2", "tenant:1:8", "scip:bob@127.0.0.1"}});
  ASSERT_TRUE(routerAnn_->SendGenericDataTo(0, "ConfData", table));
  ASSERT_TRUE(routerBob_->SendGenericDataTo(0, "ConfData", table));
  ASSERT_TRUE(Until([&] { return g_heard.Count("ann peer +") == 1 && g_heard.Count("bob peer +") == 1; }))
      << testing::PrintToString(g_heard.All());
  // Each side's room sends the selected virtual sources.
  for (JexSharedVoidPtr* call : {&ann, &bob}) {
    SCOPED_TRACE(NameOf(call));
    EXPECT_TRUE(Until([&] { return Attached(call, ZELKA_ROOMDEVICE_VirtualVideoSource) == 1; }));
    EXPECT_TRUE(Until([&] { return Attached(call, ZELKA_ROOMDEVICE_VirtualAudioSource) == 1; }));
  }
  JexVector<JexSource> annSends, bobSends;
  JexVectorSourceConstructDefault(&annSends, JexMemoryGetAllocator());
  JexVectorSourceConstructDefault(&bobSends, JexMemoryGetAllocator());
  const std::string annKinds = SentSources(routerAnn_, &annSends);
  const std::string bobKinds = SentSources(routerBob_, &bobSends);
  EXPECT_EQ(annKinds, "audio,video");
  EXPECT_EQ(bobKinds, "audio,video");
  // The router announces them to the other side.
  ASSERT_TRUE(routerBob_->AnnounceSources(0, "scip:ann@127.0.0.1", &annSends));
  ASSERT_TRUE(routerAnn_->AnnounceSources(0, "scip:bob@127.0.0.1", &bobSends));
  // Each leg's streams as its session announced them: the primary SSRCs,
  // and the second SSRC of each stream, which carries its resends.
  std::map<std::string, std::pair<std::set<uint32_t>, std::set<uint32_t>>> announced;
  for (auto [leg, sends] : {std::pair{"ann", &annSends}, std::pair{"bob", &bobSends}})
    for (const JexSource* source = sends->begin; source != sends->end; ++source)
      for (const JexSourceStream* k = source->streams.begin; k != source->streams.end; ++k) {
        announced[leg].first.insert(k->ssrc);
        if (k->hasSecondarySsrc) announced[leg].second.insert(k->secondarySsrc);
      }
  JexVectorSourceDestruct(&annSends);
  JexVectorSourceDestruct(&bobSends);
  ASSERT_TRUE(Until([&] {
    return g_heard.Count("ann camera + peer") == 1 && g_heard.Count("ann microphone + peer") == 1 &&
           g_heard.Count("bob camera + peer") == 1 && g_heard.Count("bob microphone + peer") == 1;
  })) << testing::PrintToString(g_heard.All());
  EXPECT_EQ(g_heard.Count("no call "), 0u);
#ifdef JEX_TEST_DEMO_ROUTER
  // The router asks each side for what it announced; fed in real time,
  // each side's sources reach the router, which forwards them to the
  // other, whose call's camera decodes frames and whose microphone hears
  // them.
  EXPECT_TRUE(routerAnn_->ShowSources(0));
  EXPECT_TRUE(routerBob_->ShowSources(0));
  const auto feeding = std::chrono::steady_clock::now();
  while (!(g_framesOf[0] > 2 && g_framesOf[1] > 2 && MicrophoneHeard("ann") && MicrophoneHeard("bob")) &&
         std::chrono::steady_clock::now() - feeding < std::chrono::seconds(8))
    Feed(std::chrono::milliseconds(200));
  EXPECT_GT(g_framesOf[0].load(), 2) << "frames of Bob's camera in Ann's call";
  EXPECT_GT(g_framesOf[1].load(), 2) << "frames of Ann's camera in Bob's call";
  EXPECT_TRUE(MicrophoneHeard("ann"));
  EXPECT_TRUE(MicrophoneHeard("bob"));
  std::vector<ZelkaDemoRouterStreamReport> reports(16);
  reports.resize(std::min<uint32_t>(
      ZelkaDemoRouterGetStreamReports(media_, reports.data(), (uint32_t)reports.size()),
      (uint32_t)reports.size()));
  for (const char* leg : {"ann", "bob"}) {
    SCOPED_TRACE(leg);
    ZelkaDemoRouterLegStats stats = {};
    ASSERT_TRUE(ZelkaDemoRouterGetLegStats(media_, leg, &stats));
    // A camera and a microphone: both announced primaries, and nothing
    // else but resends on a stream's second SSRC (a picture lost on the
    // way under load is asked for again and comes back on it).
    std::set<uint32_t> primaries, resends, others;
    for (const ZelkaDemoRouterStreamReport& k : reports) {
      if (strcmp(k.legId, leg) != 0) continue;
      if (announced[leg].first.count(k.ssrc) != 0) primaries.insert(k.ssrc);
      else if (announced[leg].second.count(k.ssrc) != 0) resends.insert(k.ssrc);
      else others.insert(k.ssrc);
    }
    EXPECT_EQ(primaries, announced[leg].first);
    EXPECT_EQ(primaries.size(), 2u);
    EXPECT_TRUE(others.empty()) << testing::PrintToString(others);
    EXPECT_EQ(stats.ssrcCount, 2u + resends.size());
    EXPECT_GT(stats.rtpIn, 0u);
    EXPECT_GT(stats.rtpOut, 0u);
    EXPECT_EQ(stats.unprotectFailures, 0u);
  }
#endif

  // The peer of a portal call is its room's participant: its static
  // sources count in the room, and their sinks go to the room's resource
  // manager (a camera's keeps at least 15 frames a second); the call's own
  // count stays.
  {
    ZelkaCallImpl* c = ZelkaCallGet_(&ann, "test");
    ASSERT_NE(c, nullptr);
    JexSharedVoidPtr peer, room;
    JexCriticalSectionEnter(&c->lock);
    JexSharedVoidPtrConstructCopy(&peer, &c->peer);
    JexCriticalSectionLeave(&c->lock);
    ASSERT_NE(ZelkaParticipantGetRoom_(&peer, &room), nullptr);
    ZelkaRoomImpl* r = ZelkaRoomGetImpl_(&room);
    JexResourceManager* m = r != nullptr ? JexRoomImplOf(&r->jexRoom)->resourceManager : nullptr;
    JexVector<JexSharedPtr> cameras;
    JexVectorSharedVoidPtrConstructDefault(&cameras, JexMemoryGetAllocator());
    ZelkaParticipantGetRemoteCameras_(&peer, &cameras);
    JexSharedPtr source;
    const bool found = cameras.end - cameras.begin == 1 &&
                       ZelkaParticipantGetSourceOfDevice_(
                           &peer, JexSharedVoidPtrGet(cameras.begin), &source);
    JexVectorSharedVoidPtrDestruct(&cameras);
    EXPECT_TRUE(found);
    EXPECT_NE(m, nullptr);
    std::string sourceId;
    JexSource description;
    if (found && JexRemoteSourceCopyDescription(&source, &description)) {
      sourceId = JexStringGetCStr(&description.id);
      JexSourceDestruct(&description);
    }
    EXPECT_FALSE(sourceId.empty());
    if (!sourceId.empty() && m != nullptr) {
      auto floor = [&]() -> int64_t {  // the camera sink's longest interval, -1 for none
        int64_t value = -1;
        JexCriticalSectionEnter(&m->lock);
        for (const JexVideoSinkConstraints* k = m->constraints.sinkConstraints.begin;
             k != m->constraints.sinkConstraints.end; ++k) {
          const JexConstraint* longest =
              JexConstraintsFindObject(&k->constraints, JexMaxFrameIntervalConstraint, m);
          if (sourceId == JexStringGetCStr(&k->id) && longest != nullptr)
            value = (int64_t)longest->value.u64;
        }
        JexCriticalSectionLeave(&m->lock);
        return value;
      };
      const int32_t before = r->staticVideoStreams.load();
      ZelkaParticipantUpdateStaticSourceCount_(&peer, 1);
      EXPECT_EQ(r->staticVideoStreams.load(), before + 1);
      EXPECT_EQ(ZelkaCallGetStaticSourceCount_(&ann), 0);
      ZelkaParticipantUpdateStaticSourceCount_(&peer, -1);
      EXPECT_EQ(r->staticVideoStreams.load(), before);
      EXPECT_TRUE(ZelkaParticipantUpdateVideoSinkConstraints_(&peer, 640, 360, 33333333, &source));
      EXPECT_EQ(floor(), 66666666);
      ZelkaParticipantRemoveVideoSinkConstraints_(&peer, sourceId.c_str());
      EXPECT_EQ(floor(), -1);
    }
    if (found) JexSharedPtrDestruct(&source);
    JexSharedVoidPtrDestruct(&room);
    JexSharedVoidPtrDestruct(&peer);
  }

  // Ann hangs up; the router ends Bob's conference.
  ASSERT_TRUE(ZelkaCallHangUp(&ann));
  ASSERT_TRUE(routerAnn_->WaitLeft(1));
  ASSERT_TRUE(routerBob_->EndConferenceOf(0, 0));
  ASSERT_TRUE(Until([&] { return g_heard.Count("ann ended ") == 1 && g_heard.Count("bob ended ") == 1; }))
      << testing::PrintToString(g_heard.All());
  Drain();
  EXPECT_EQ(g_heard.Count("ann ended 0"), 1u);
  EXPECT_EQ(g_heard.Count("bob ended 5"), 1u);
  // The peer's devices went with each call, once.
  for (const char* gone : {"ann camera -", "ann microphone -", "bob camera -", "bob microphone -"})
    EXPECT_EQ(g_heard.Count(gone), 1u) << gone;
  EXPECT_EQ(g_heard.Count("ann camera +"), 1u);
  EXPECT_EQ(g_heard.Count("bob camera +"), 1u);
}

}  // namespace
}  // namespace zelkauserportalcall_test
