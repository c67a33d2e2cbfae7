// The user's portal road ("v"): a login builds the portal service, binds it
// to the framework user and signs in through its connection against the
// portal stand-in and the conference-manager stand-in (a guest with a room
// key becomes "Guest_" and its number, a registered user "User_" and its
// id); the endpoint's product information reaches the portal; logout stops
// the service; tinyproxy demanding credentials gives
// WebProxyAuthenticationRequired with the proxy the session used.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "common/tinyproxy.h"
#include "conferenceserver/emcpmanager.h"
#include "jex/conferenceserver/epclient/jexcsepclient.h"
#include "jex/os/jexmemory.h"
#include "jex/os/jexthread.h"
#include "jex/portal/jexportalgeneralprotocol_gen.h"
#include "jex/portal/jexportalservice.h"
#include "jex/zelkaclient/room/zelkacall.h"
#include "jex/zelkaclient/room/zelkaroom.h"
#include "jex/utils/jexbase64.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/zelkaclient/endpoint/zelkaendpointanalytics.h"
#include "jex/zelkaclient/user/zelkauser.h"
#include "portal/portalstandin.h"
#include "portal/portaltestutil.h"
#include "tests/common/logcapture.h"
#include "tests/common/zelkaendpointfixture.h"
#include "zelkaclient/zelkauserportalfixture.h"

namespace zelkauserportal_test {
namespace {

using portaltest::Envelope;
using portaltest::Guest;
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
void OnProxy(JexSharedVoidPtr*, const JexString* address) {
  g_heard.Add(std::string("proxy ") + JexStringGetCStr(address));
}
void OnResetUrl(JexSharedVoidPtr*, const JexString* url) {
  g_heard.Add(std::string("reset ") + JexStringGetCStr(url));
}
// The result and the first type ("-" for none).
void OnAuthTypes(JexSharedVoidPtr*, ZelkaUserGetAuthTypesResult r,
                 const JexVector<ZelkaUserAuthenticationInfo>* types) {
  g_heard.Add("auth types " + std::to_string(r) + " " +
              (JexVectorGetSize(types) != 0 ? std::to_string(types->begin->authType) : "-"));
}
void OnAuthProxy(JexSharedVoidPtr*, const JexString* address) {
  g_heard.Add(std::string("auth proxy ") + JexStringGetCStr(address));
}
const ZelkaUserLoginCallbacks kCallbacks = {.onLoginComplete = &OnComplete,
                                            .onLoggedOut = &OnLoggedOut,
                                            .onWebProxyCredentialsRequest = &OnProxy};

class ZelkaUserPortalTest : public zelkauserportaltest::ZelkaUserPortalFixture {
 public:
  ZelkaUserPortalTest() : ZelkaUserPortalFixture("zelkauserportal", &g_heard) {}
};

// A guest with a room key: the guest service's requests carry the
// endpoint's product information, the manager binds the guest, the user is
// "Guest_" and its number; logout ends at the portal and stops the service.
TEST_F(ZelkaUserPortalTest, GuestWithRoomKeyLogsInAndOut) {
  JexTestEmcpManager zm;
  Answer("getPortalVersion", 200,
         Envelope(Guest("GetPortalVersionResponse", "<portalVersion>build-22.4.9(17)</portalVersion>")));
  Answer("logInAsGuest", 200,
         Envelope(Guest("LogInAsGuestResponse",
                        "<guestID>4711</guestID><isLocked>false</isLocked><hasPin>false</hasPin>"
                        "<zmaddress>zm-1@" + zm.Address() +
                            "</zmaddress><un>guest4711</un><pak>K1</pak>")));
  Answer("getPortalFeatures", 200, Envelope(Guest("GetPortalFeaturesResponse", "")));
  Answer("LinkEndpointToGuestRequest", 200,
         Envelope(Guest("LinkEndpointToGuestResponse", "<OK>OK</OK>")));
  Answer("logOut", 200, Envelope(User("LogOutResponse", "<OK>OK</OK>")));
  ASSERT_TRUE(ZelkaUserLoginAsGuest(user_, "Ann", "R00mKey", "127.0.0.1", (uint32_t)securePort_,
                                    "V", &kCallbacks));
  EXPECT_EQ(factoryCalls_, 1);
  ASSERT_NE(portal_, nullptr);
  EXPECT_TRUE(HasPortalService());
  EXPECT_EQ(ZelkaUserGetState(user_), ZELKA_USERSTATE_LoggingIn);
  // A second login while this one runs is refused and builds nothing.
  EXPECT_FALSE(ZelkaUserLoginAsGuest(user_, "Ann", "R00mKey", "127.0.0.1",
                                     (uint32_t)securePort_, "v", &kCallbacks));
  EXPECT_EQ(factoryCalls_, 1);
  std::string link;
  for (const char* word : {"getPortalVersion", "logInAsGuest", "getPortalFeatures",
                           "LinkEndpointToGuestRequest"}) {
    JexTestPortalSeen seen = NextRequest();
    EXPECT_EQ(seen.Header("SOAPAction"), word);
    EXPECT_NE(seen.line.find("ZelkaPortalGuestService"), std::string::npos) << seen.line;
    if (seen.Header("SOAPAction") == "logInAsGuest") {
      EXPECT_NE(seen.body.find("R00mKey"), std::string::npos);
      EXPECT_NE(seen.body.find("Ann"), std::string::npos);
    }
    if (seen.Header("SOAPAction") == "LinkEndpointToGuestRequest") link = seen.body;
  }
  EXPECT_NE(link.find("Zelka Desktop 5.2"), std::string::npos) << link;
  BindThroughManager(zm);
  EXPECT_EQ(g_heard.All(), (std::vector<std::string>{"complete 0"}));
  EXPECT_EQ(ZelkaUserGetState(user_), ZELKA_USERSTATE_LoggedIn);
  EXPECT_EQ(UserId(), "Guest_4711");
  EXPECT_STREQ(portal_->connection.session->roomKey.text, "R00mKey");

  // Product information set while logged in reaches the session.
  SetApplicationName("Zelka Desktop 6.0");
  ASSERT_TRUE(Until([&] {
    JexPortalSessionImpl* s = portal_->connection.session;
    JexCriticalSectionEnter(&s->sessionLock);
    bool found = false;
    for (const JexStringPair* p = s->applicationProperties.begin;
         p != s->applicationProperties.end; ++p)
      found = found || JexStringEqualCStr(&p->second, "Zelka Desktop 6.0");
    JexCriticalSectionLeave(&s->sessionLock);
    return found;
  }));

  ASSERT_TRUE(ZelkaUserLogout(&handle_));
  ASSERT_TRUE(Until([&] { return g_heard.Count("logged out ") != 0; })) << g_heard.All().size();
  EXPECT_EQ(g_heard.All().back(), "logged out 0");
  EXPECT_EQ(ZelkaUserGetState(user_), ZELKA_USERSTATE_Idle);
  EXPECT_FALSE(HasPortalService());
  EXPECT_EQ(UserId(), "");
}

// A registered user: "User_" and the portal's id; a refused password
// completes once and leaves no service behind.
TEST_F(ZelkaUserPortalTest, PasswordLoginNamesTheUserAndARefusalCompletesOnce) {
  Answer("getPortalVersion", 200,
         Envelope(User("GetPortalVersionResponse", "<portalVersion>build-22.4.9(17)</portalVersion>")));
  Answer("logIn", 401, "");
  ASSERT_TRUE(ZelkaUserLogin(user_, "ann", "wrong", "127.0.0.1", (uint32_t)securePort_, "v",
                             &kCallbacks));
  ASSERT_TRUE(Until([&] { return g_heard.Count("complete ") != 0; }));
  JexThreadSleep(100000000);
  EXPECT_EQ(g_heard.All(), (std::vector<std::string>{"complete 7"}));
  EXPECT_EQ(ZelkaUserGetState(user_), ZELKA_USERSTATE_Idle);
  EXPECT_FALSE(HasPortalService());

  g_heard.Clear();
  JexTestEmcpManager zm;
  Answer("getPortalFeatures", 200, Envelope(User("GetPortalFeaturesResponse", "")));
  Answer("linkEndpoint", 200, Envelope(User("LinkEndpointResponse", kSelf)));
  Answer("myAccount", 200, Envelope(User("MyAccountResponse", kSelf)));
  Answer("generateAuthToken", 200,
         Envelope(User("GenerateAuthTokenResponse", "<authToken>tok-2</authToken>")));
  Answer("logIn", 200,
         Envelope(User("LogInResponse", "<pak>K1</pak><zmaddress>zm-1@" + zm.Address() +
                                            "</zmaddress><pak2>K2</pak2>")));
  ASSERT_TRUE(ZelkaUserLogin(user_, "ann", "pw", "127.0.0.1", (uint32_t)securePort_, "v",
                             &kCallbacks));
  BindThroughManager(zm);
  EXPECT_EQ(g_heard.All(), (std::vector<std::string>{"complete 0"}));
  EXPECT_EQ(UserId(), "User_7");
  EXPECT_EQ(factoryCalls_, 2);

  // The password-reset page of the tenant, asked of the portal.
  g_heard.Clear();
  Answer("getChangePasswordHtmlUrlWithToken", 200,
         Envelope(User("GetChangePasswordHtmlUrlWithTokenResponse",
                       "<changePasswordHtmlUrlWithToken>https://reset.test/t=1"
                       "</changePasswordHtmlUrlWithToken>")));
  ASSERT_TRUE(ZelkaUserGetPasswordResetUrl(user_, &OnResetUrl));
  ASSERT_TRUE(Until([&] { return g_heard.Count("reset ") != 0; }));
  EXPECT_EQ(g_heard.All(), (std::vector<std::string>{"reset https://reset.test/t=1"}));
}

// The tenant's authentication type before a login: a portal service only
// for the query, stopped when its answer came; a refused query reports
// its result with no types.
TEST_F(ZelkaUserPortalTest, AuthenticationTypesOfThePortal) {
  const std::string general = JEX_PORTALGENERALPROTOCOL_NAMESPACE;
  Answer("getLogInType", 200,
         Envelope("<LogInTypeResponse xmlns=\"" + general +
                  "\"><LogInType>SAML_BROWSER</LogInType><url>https://idp.test/</url>"
                  "</LogInTypeResponse>"));
  Answer("getPortalVersion", 200,
         Envelope(Guest("GetPortalVersionResponse", "<portalVersion>build-22.4.9(17)</portalVersion>")));
  ASSERT_TRUE(ZelkaUserGetAuthTypes(user_, "127.0.0.1", (uint32_t)securePort_, "v", &OnAuthTypes,
                                    &OnAuthProxy));
  EXPECT_EQ(factoryCalls_, 1);
  ASSERT_TRUE(Until([&] { return g_heard.Count("auth types ") != 0; }));
  // SAML: the session's type 2, the application's 3.
  EXPECT_EQ(g_heard.All(), (std::vector<std::string>{"auth types 0 3"}));
  EXPECT_EQ(ZelkaUserGetState(user_), ZELKA_USERSTATE_Idle);
  EXPECT_FALSE(HasPortalService());

  g_heard.Clear();
  Answer("getLogInType", 503, "");
  ASSERT_TRUE(ZelkaUserGetAuthTypes(user_, "127.0.0.1", (uint32_t)securePort_, "v", &OnAuthTypes,
                                    &OnAuthProxy));
  ASSERT_TRUE(Until([&] { return g_heard.Count("auth types ") != 0; }));
  ASSERT_EQ(g_heard.All().size(), 1u);
  EXPECT_NE(g_heard.All()[0], "auth types 0 3");
  EXPECT_EQ(g_heard.All()[0].substr(g_heard.All()[0].size() - 2), " -");
  EXPECT_FALSE(HasPortalService());
}

// The portal behind tinyproxy, which wants credentials the user has not
// given: WebProxyAuthenticationRequired, and the proxy callback with the
// address the session went through.
TEST_F(ZelkaUserPortalTest, AProxyDemandingCredentials) {
  JexTestTinyproxy proxy(temp_);
  if (!proxy.up) GTEST_SKIP() << "tinyproxy did not start";
  Answer("getPortalVersion", 200,
         Envelope(User("GetPortalVersionResponse", "<portalVersion>build-22.4.9(17)</portalVersion>")));
  ASSERT_TRUE(ZelkaUserSetWebProxyTransportAddress(user_, "127.0.0.1", (uint32_t)proxy.port));
  ASSERT_TRUE(ZelkaUserLogin(user_, "ann", "pw", "127.0.0.1", (uint32_t)securePort_, "v",
                             &kCallbacks));
  ASSERT_TRUE(Until([&] { return g_heard.Count("complete ") != 0; }));
  EXPECT_EQ(g_heard.All(), (std::vector<std::string>{"proxy 127.0.0.1",
                                                     "complete " + std::to_string(
                                                         ZELKA_USERLOGINRESULT_WebProxyAuthenticationRequired)}));
  EXPECT_FALSE(HasPortalService());

  // With the proxy's credentials the portal answers through it; no log line
  // carries the proxy's password.
  g_heard.Clear();
  Answer("logIn", 401, "");
  JexTestLogCapture log({.filter = "all@all"});
  ASSERT_TRUE(ZelkaUserSetWebProxyAddressCredentials(user_, nullptr, "alice", "secret"));
  ASSERT_TRUE(ZelkaUserLogin(user_, "ann", "pw", "127.0.0.1", (uint32_t)securePort_, "v",
                             &kCallbacks));
  ASSERT_TRUE(Until([&] { return g_heard.Count("complete ") != 0; }));
  EXPECT_EQ(g_heard.All(), (std::vector<std::string>{"complete 7"}));
  const std::string proxyLog = JexTestTempFolder::ReadFile(temp_ / "tinyproxy.log");
  EXPECT_NE(proxyLog.find("CONNECT"), std::string::npos) << proxyLog;
  EXPECT_EQ(log.Dump().find("secret"), std::string::npos);
}

// Two users of one portal, each bound through its own conference manager.
// Ann calls Bob: the portal is asked for a direct call to Bob's entity;
// the portal's manager rings Bob ("Call: " and the caller), the ring
// becomes an invitation into the direct call's room on Bob's room
// listener; Bob rejects it and his manager hears that the ring ended as
// rejected. A second ring that the caller withdraws (StopRing) reaches
// Bob's listener as a cancelled invitation.
// The last room an invitation handed over (a strong copy), under its lock.
std::mutex g_roomLock;
JexSharedVoidPtr g_invitedRoom{};
void DropInvitedRoom() {
  std::lock_guard<std::mutex> l(g_roomLock);
  if (g_invitedRoom.refCount != nullptr) JexSharedVoidPtrDestruct(&g_invitedRoom);
  JexSharedVoidPtrConstructDefault(&g_invitedRoom);
}
void OnRoomInvited(JexSharedVoidPtr*, JexSharedVoidPtr* room, const ZelkaContact*, int32_t) {
  const JexString* id = ZelkaRoomGetId(room);
  DropInvitedRoom();
  {
    std::lock_guard<std::mutex> l(g_roomLock);
    JexSharedVoidPtrConstructCopy(&g_invitedRoom, room);
  }
  g_heard.Add("invited " + std::string(JexStringGetCStr(id)).substr(0, 17));
}
JexSharedVoidPtr InvitedRoom() {
  std::lock_guard<std::mutex> l(g_roomLock);
  JexSharedVoidPtr copy;
  JexSharedVoidPtrConstructCopy(&copy, &g_invitedRoom);
  return copy;
}
void OnRoomInviteCancelled(JexSharedVoidPtr*, const ZelkaRoomInfo*, int32_t) {
  g_heard.Add("invite cancelled");
}

TEST_F(ZelkaUserPortalTest, ACallBetweenTwoUsersRingsTheCalleeWhoRejects) {
  JexTestEmcpManager zmAnn, zmBob;
  // Ann.
  PrepareLogin(kSelf, zmAnn, kBob);
  ASSERT_TRUE(ZelkaUserLogin(user_, "ann", "pw", "127.0.0.1", (uint32_t)securePort_, "v",
                             &kCallbacks));
  JexPortalService* ann = portal_;
  BindThroughManager(zmAnn, ann, 1);
  // Ann's contact list names Bob (asked for once she is in).
  ASSERT_TRUE(Until([&] {
    JexPortalEntity e;
    bool found = JexPortalContactManagementFindEntity(&ann->contacts, "User_8", &e) != nullptr;
    if (found) JexPortalEntityDestruct(&e);
    return found;
  }));
  // Bob, a second user of the same endpoint.
  JexSharedVoidPtr bobHandle;
  ASSERT_NE(ZelkaUserConstruct(&bobHandle, &endpoint_, JexMemoryGetAllocator()), nullptr);
  ZelkaUser* bob = ZelkaUserGet(&bobHandle, "test");
  ASSERT_TRUE(ZelkaUserSetCA(bob, ca_.c_str(), nullptr, nullptr));
  ASSERT_TRUE(ZelkaUserRegisterRoomEventListener(bob, &OnRoomInvited, &OnRoomInviteCancelled));
  PrepareLogin(kBob, zmBob, kAnnContact);
  ASSERT_TRUE(ZelkaUserLogin(bob, "bob", "pw", "127.0.0.1", (uint32_t)securePort_, "v",
                             &kCallbacks));
  JexPortalService* bobPortal = portal_;
  ASSERT_NE(bobPortal, ann);
  BindThroughManager(zmBob, bobPortal, 2);
  EXPECT_EQ(g_heard.All(), (std::vector<std::string>{"complete 0", "complete 0"}));

  // Ann's call asks the portal for a direct call to Bob's entity (the call
  // object, released at once, is tested in zelkauserportalcall_test.cpp).
  Answer("directCall", 200, Envelope(User("DirectCallResponse", "<OK>OK</OK>")));
  EXPECT_TRUE(ZelkaUserCreateCall(&handle_, "User_8", "call-1", nullptr));
  JexTestPortalSeen direct = NextRequestOf("directCall");
  EXPECT_NE(direct.body.find(">8<"), std::string::npos) << direct.body;

  // The portal rings Bob for Ann's call.
  g_heard.Clear();
  Answer("getEntityByEntityId", 200,
         Envelope(User("GetEntityByEntityIDResponse", std::string("<total>1</total>") + kSelf)));
  zmBob.Send(20, "<Command><StartRing><Source>Call: Ann</Source><Duration>30</Duration>"
                 "<RingInfo>&lt;inviterEntityID&gt;7&lt;/inviterEntityID&gt;</RingInfo>"
                 "</StartRing></Command>");
  ASSERT_TRUE(zmBob.Expect("got Response StartRing 20"));
  ASSERT_TRUE(Until([&] { return g_heard.Count("invited ") != 0; })) << g_heard.All().size();
  EXPECT_EQ(g_heard.All(), (std::vector<std::string>{"invited LegacyDirectCall_"}));
  // Bob rejects: his manager hears the ring ended, rejected.
  JexSharedVoidPtr room = InvitedRoom();
  ASSERT_TRUE(ZelkaRoomRejectIncoming(&room));
  ASSERT_TRUE(zmBob.Expect("got Notification EndpointChanged"));
  JexSharedVoidPtrDestruct(&room);
  DropInvitedRoom();

  // A ring the caller withdraws reaches Bob as a cancelled invitation.
  g_heard.Clear();
  zmBob.Send(21, "<Command><StartRing><Source>Call: Ann</Source>"
                 "<RingInfo>&lt;inviterEntityID&gt;7&lt;/inviterEntityID&gt;</RingInfo>"
                 "</StartRing></Command>");
  ASSERT_TRUE(zmBob.Expect("got Response StartRing 21"));
  ASSERT_TRUE(Until([&] { return g_heard.Count("invited ") != 0; }));
  zmBob.Send(22, "<Command><StopRing/></Command>");
  ASSERT_TRUE(zmBob.Expect("got Response StopRing 22"));
  ASSERT_TRUE(Until([&] { return g_heard.Count("invite cancelled") != 0; })) << g_heard.All().size();
  EXPECT_EQ(g_heard.All(),
            (std::vector<std::string>{"invited LegacyDirectCall_", "invite cancelled"}));
  DropInvitedRoom();
  JexSharedVoidPtrDestruct(&bobHandle);
}

}  // namespace
}  // namespace zelkauserportal_test
