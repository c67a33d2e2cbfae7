// Calls between two of our users on the portal road, each signed in to one
// portal stand-in through a conference-manager stand-in of its own: the
// caller's dial asks the portal to ring the callee's entity and ends with
// the portal's answer (busy, failed) or a hang-up; the callee's ring is a
// call on its call listener, rejected (its manager hears the ring end),
// withdrawn by the caller, accepted into the direct call's room, ended by a
// media failure the application reports, and refused as busy while the
// callee is in a call. Every call reports its end once.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "conferenceserver/emcpmanager.h"
#include "jex/conferenceserver/epclient/jexcsepclient.h"
#include "jex/os/jexmemory.h"
#include "jex/os/jexthread.h"
#include "jex/portal/jexportalservice.h"
#include "jex/utils/jexbase64.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/zelkaclient/zelkacall.h"
#include "jex/zelkaclient/zelkaendpointanalytics.h"
#include "jex/zelkaclient/zelkauser.h"
#include "jex/zelkaclient/zelkauserinvitations.h"
#include "jex/zelkaclient/zelkavirtualdevicemanager.h"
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
const ZelkaUserLoginCallbacks kCallbacks = {&OnComplete, &OnLoggedOut, nullptr, nullptr, nullptr};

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
    ASSERT_TRUE(ZelkaUserSetCA(bob_, ca_.c_str(), nullptr, nullptr));
    ASSERT_TRUE(ZelkaUserRegisterCallEventListener(bob_, &OnCallInvited));
    ASSERT_TRUE(ZelkaUserRegisterRoomEventListener(bob_, &OnRoomInvited, &OnRoomInviteCancelled));
    PrepareLogin(kBob, zm, kAnnContact);
    ASSERT_TRUE(ZelkaUserLogin(bob_, "bob", "pw", "127.0.0.1", (uint32_t)securePort_, "v",
                               &kCallbacks));
    bobPortal_ = portal_;
    BindThroughManager(zm, bobPortal_, g_heard.Count("complete ") + 1);
  }
  // Bob's manager rings him for Ann's direct call.
  void Ring(JexTestEmcpManager& zm, unsigned id) {
    Answer("getEntityByEntityId", 200,
           Envelope(User("GetEntityByEntityIDResponse", std::string("<total>1</total>") + kSelf)));
    zm.Send(id, "<Command><StartRing><Source>Call: Ann</Source><Duration>30</Duration>"
                "<RingInfo>&lt;inviterEntityID&gt;7&lt;/inviterEntityID&gt;</RingInfo>"
                "</StartRing></Command>");
    ASSERT_TRUE(zm.Expect("got Response StartRing " + std::to_string(id)));
  }

  JexSharedVoidPtr bobHandle_{};
  ZelkaUser* bob_ = nullptr;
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
    EXPECT_EQ(CallCount(user_), 0u);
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
  EXPECT_EQ(CallCount(user_), 0u);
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
  EXPECT_EQ(CallCount(bob_), 0u);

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
  Ring(zmBob, 21);
  ASSERT_TRUE(zmBob.Expect("got Notification EndpointChanged"));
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
