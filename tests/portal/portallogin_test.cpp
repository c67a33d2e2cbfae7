// The session's logins: the version check as a table, then each login kind
// posted as a command against the portal stand-in (and, for the logins
// that reach the bind, the conference-manager stand-in): the requests in
// order with their credentials, the login's result reported once, and a
// password login and a token login (with the access token the first
// login's callback handed out) through the manager's bind to Active.
#include <gtest/gtest.h>

#include <string.h>

#include <atomic>
#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "common/logcapture.h"
#include "conferenceserver/emcpmanager.h"
#include "jex/os/jexmemory.h"
#include "jex/os/jexthread.h"
#include "jex/portal/jexportalgeneralprotocol_gen.h"
#include "jex/portal/jexportalresult.h"
#include "jex/portal/jexportalsession.h"
#include "jex/portal/jexportalsessionutils.h"
#include "jex/utils/jexbase64.h"
#include "portal/portalstandin.h"
#include "portal/portaltestutil.h"

namespace {

using portaltest::Envelope;
using portaltest::Fault;
using portaltest::User;

struct LoginSeen {
  std::mutex lock;
  std::vector<uint32_t> results, loggedOut;
  std::string accessToken;
};

LoginSeen* LoginSeenOf(void* u) { return (LoginSeen*)u; }

std::string BasicOf(const std::string& header) {
  if (header.rfind("Basic ", 0) != 0) return "<none>";
  JexString out;
  JexStringConstructDefault(&out, JexMemoryGetAllocator());
  JexBase64DecodeToString(header.c_str() + 6, header.size() - 6, &out);
  std::string text(out.text, out.length);
  JexStringDestruct(&out);
  return text;
}

std::string Base64(const std::string& text) {
  JexString coded;
  JexStringConstructDefault(&coded, JexMemoryGetAllocator());
  JexBase64EncodeToString(text.data(), text.size(), &coded, false);
  std::string out(coded.text, coded.length);
  JexStringDestruct(&coded);
  return out;
}

const char kVersion[] = "build-22.4.9(17)";
const char kEntityText[] =
    "<Entity><entityID>7</entityID><EntityType>Member</EntityType><displayName>Ann</displayName>"
    "<extension>1007</extension></Entity>";

std::string LogInAnswer(const std::string& zm) {
  return Envelope(User("LogInResponse", "<pak>K1</pak><zmaddress>" + zm +
                                            "</zmaddress><pak2>K2</pak2><authToken>tok-1"
                                            "</authToken><jwtToken>jwt-1</jwtToken>"));
}

class PortalLoginTest : public PortalStandInTest {
 protected:
  static void SetUpTestSuite() {
    PortalStandInTest::SetUpTestSuite();
    ASSERT_TRUE(JexCsEpClientInitialize());
    ASSERT_TRUE(JexWebProxyResolverInitialize());
  }
  static void TearDownTestSuite() {
    JexWebProxyResolverUninitialize();
    JexCsEpClientUninitialize();
    PortalStandInTest::TearDownTestSuite();
  }
  void SetUp() override {
    PortalStandInTest::SetUp();
    ASSERT_NE(JexPortalSessionConstruct(&session_, &timers_, "", "EP-1", &seen_, nullptr, false,
                                        nullptr, nullptr, JexMemoryGetAllocator()),
              nullptr);
    s_ = session_;
    JexPortalSessionStopInterfaceWatch_(s_);  // the tests decide the interfaces
    s_->hasValidInterfaces = true;
    s_->plainPort = (uint32_t)port_;
    s_->callbacks.loginResultCallback = [](JexPortalSession*, uint32_t r, JexProperties*,
                                           void* u) {
      std::lock_guard<std::mutex> l(LoginSeenOf(u)->lock);
      LoginSeenOf(u)->results.push_back(r);
    };
    s_->callbacks.loggedOutCallback = [](JexPortalSession*, uint32_t reason, void* u) {
      std::lock_guard<std::mutex> l(LoginSeenOf(u)->lock);
      LoginSeenOf(u)->loggedOut.push_back(reason);
    };
    s_->callbacks.tokensReceivedCallback = [](JexPortalSession*, const JexLoginCredentials* t,
                                              JexSizeT count, void* u) {
      std::lock_guard<std::mutex> l(LoginSeenOf(u)->lock);
      for (JexSizeT i = 0; i < count; ++i)
        if (t[i].type == JEX_LOGINTYPE_AccessToken) LoginSeenOf(u)->accessToken = t[i].secret.text;
    };
    Answer("getPortalVersion", 200,
           Envelope(User("GetPortalVersionResponse",
                         std::string("<portalVersion>") + kVersion + "</portalVersion>")));
    Answer("getPortalFeatures", 200,
           Envelope(User("GetPortalFeaturesResponse",
                         "<PortalFeature><feature>LoginBanner</feature><enable>false</enable>"
                         "</PortalFeature><PortalFeature><feature>PersonalRoom</feature><enable>"
                         "true</enable></PortalFeature>")));
    Answer("linkEndpoint", 200, Envelope(User("LinkEndpointResponse", kEntityText)));
    Answer("logOut", 200, Envelope(User("LogOutResponse", "<OK>OK</OK>")));
    Answer("myAccount", 200, Envelope(User("MyAccountResponse", kEntityText)));
    Answer("generateAuthToken", 200,
           Envelope(User("GenerateAuthTokenResponse", "<authToken>tok-2</authToken>")));
  }
  void TearDown() override {
    if (session_ != nullptr) JexPortalSessionStop(&session_);
    PortalStandInTest::TearDown();
  }
  template <typename F>
  bool Until(F f) {
    for (int i = 0; i < 2000; ++i) {
      if (f()) return true;
      JexThreadSleep(10000000);
    }
    return false;
  }
  std::vector<uint32_t> Results() {
    std::lock_guard<std::mutex> l(seen_.lock);
    return seen_.results;
  }
  // The next request: its action word, its schema checks and its
  // credentials ("<none>" without).
  std::string Next(std::string* credentials = nullptr) {
    JexTestPortalSeen seen = NextRequest();
    EXPECT_EQ(seen.action, "ok") << seen.body;
    EXPECT_NE(seen.Header("QGUID"), "<absent>");
    EXPECT_TRUE(portaltest::Lint(seen.body, "jexportalsoap.xsd")) << seen.body;
    const size_t start = seen.body.find("<", seen.body.find("<Body>") + 1);
    const size_t end = seen.body.find("</Body>");
    if (start != std::string::npos && end != std::string::npos) {
      EXPECT_TRUE(portaltest::Lint(seen.body.substr(start, end - start),
                                   "jexportaluserprotocol.xsd"))
          << seen.body;
    }
    if (credentials != nullptr) *credentials = BasicOf(seen.Header("Authorization"));
    last_ = seen;
    return seen.Header("SOAPAction");
  }
  bool HasClient() {
    JexCriticalSectionEnter(&s_->epClientLock);
    const bool has = s_->epClient != nullptr;
    JexCriticalSectionLeave(&s_->epClientLock);
    return has;
  }
  JexCsEpClientState ClientState() {
    JexCriticalSectionEnter(&s_->epClientLock);
    JexCsEpClientState state = -1;
    if (s_->epClient != nullptr) JexCsEpClientGetStatus(s_->epClient, &state);
    JexCriticalSectionLeave(&s_->epClientLock);
    return state;
  }
  // The manager's side of a login: the client registers and runs, the
  // manager binds the user with a challenge and acknowledges the answer.
  void BindThroughManager(JexTestEmcpManager& zm, unsigned id) {
    ASSERT_NO_FATAL_FAILURE(
        JexTestPortalBindThroughManager(zm, [&] { return ClientState(); }, id));
    ASSERT_TRUE(Until([&] { return !Results().empty(); }));
  }
  LoginSeen seen_;
  JexPortalSession session_ = nullptr;
  JexPortalSessionImpl* s_ = nullptr;
  JexTestPortalSeen last_;
};

TEST_F(PortalLoginTest, VersionCheckAndItsFlags) {
  struct Row {
    const char* version;
    int32_t code;
    int32_t loginKind;
    bool supported;
    bool behaviour, token, additional, jwt;
  } rows[] = {
      {"x-3.4.4(1)", 1, 1, true, false, false, false, false},
      {"x-3.4.4(1)", 7, 1, false, false, false, false, false},
      {"x-3.4.7(1)", 1, 1, true, true, false, false, false},
      {"x-3.4.8(1)", 1, 1, true, true, true, false, false},
      {"x-3.4.8(1)", 7, 5, true, true, false, false, false},
      {"x-4.0.12(1)", 1, 1, true, true, true, false, false},
      {"x-3.5.10(1)", 1, 1, true, true, true, true, false},
      {"x-22.3.20(1)", 1, 1, true, true, true, false, false},
      {"x-22.4.9(1)", 1, 1, true, true, true, false, true},
      {"x-21.6.5(1)", 1, 1, true, true, true, false, true},
      {"x-23.0.0(1)", 1, 1, true, true, true, false, true},
      {"x-21.5.9(1)", 1, 1, true, true, true, false, false},
      {"x-3.3.99(1)", 1, 1, false, false, false, false, false},
      {"x-3.4.10(1)", 1, 1, true, true, true, true, false},
      {"x-22.4.9", 1, 1, false, false, false, false, false},  // no ")": never
      {"22.4.9()", 1, 1, true, true, true, false, true},       // no "-": from the start
      {"x-.(", 1, 1, false, false, false, false, false},      // no ")" either
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.version);
    // Flags are only ever set (JWT follows each check): a fresh record.
    s_->portalSupportsEndpointBehavior = s_->portalSupportsAuthToken =
        s_->portalSupportsAdditionalInfo = s_->portalSupportsJwt = false;
    s_->loginKind = r.loginKind;
    EXPECT_EQ(JexPortalSessionIsVersionSupported(r.version, s_, r.code), r.supported);
    EXPECT_EQ(s_->portalSupportsEndpointBehavior, r.behaviour);
    EXPECT_EQ(s_->portalSupportsHtmlContent || !r.behaviour, true);
    EXPECT_EQ(s_->portalSupportsAuthToken, r.token);
    EXPECT_EQ(s_->portalSupportsAdditionalInfo, r.additional);
    EXPECT_EQ(s_->portalSupportsJwt, r.jwt);
  }
  EXPECT_FALSE(JexPortalSessionIsVersionSupported(nullptr, s_, 1));
}

// A password login to Active through both stand-ins, then a token login
// with the access token that login's callback handed out.
TEST_F(PortalLoginTest, PasswordThenTokenLoginToActive) {
  JexTestEmcpManager zm;
  Answer("logIn", 200, LogInAnswer("zm-1@" + zm.Address()));
  ASSERT_EQ(JexPortalSessionLogIn(&session_, "127.0.0.1", (uint32_t)securePort_, "ann", "pw",
                                  ca_.c_str()),
            200u);
  std::string credentials;
  EXPECT_EQ(Next(&credentials), "getPortalVersion");
  EXPECT_EQ(credentials, "ann:pw");
  EXPECT_EQ(Next(&credentials), "logIn");
  EXPECT_EQ(credentials, "ann:pw");
  // The JWT portal is asked for JWTs with the endpoint's id; a token is
  // not asked for (the version check left it to a later one).
  EXPECT_NE(last_.body.find("<returnJwtTokens>true</returnJwtTokens>"), std::string::npos);
  EXPECT_NE(last_.body.find("<endpointGuid>EP-1</endpointGuid>"), std::string::npos);
  EXPECT_NE(last_.body.find("<returnEndpointBehavior>true"), std::string::npos);
  EXPECT_EQ(Next(&credentials), "getPortalFeatures");
  // From the log-in on, the portal's reusable token.
  EXPECT_EQ(credentials, "tok-1");
  EXPECT_EQ(Next(), "linkEndpoint");
  EXPECT_NE(last_.body.find("<EID>EP-1</EID>"), std::string::npos);
  EXPECT_NE(last_.body.find("<clientType>W</clientType>"), std::string::npos);
  EXPECT_NE(last_.body.find("<applicationOs>Linux"), std::string::npos) << last_.body;
  EXPECT_EQ(last_.body.find("Windows"), std::string::npos);
  BindThroughManager(zm, 100);
  // The login's worker is done with the record once the login reported.
  EXPECT_STREQ(s_->zmUserPart.text, "zm-1");
  EXPECT_TRUE(JexPortalSessionIsPortalFeatureEnabled(&session_, "personalroom"));
  EXPECT_FALSE(JexPortalSessionIsPortalFeatureEnabled(&session_, "LoginBanner"));
  EXPECT_EQ(Results(), std::vector<uint32_t>{200});
  EXPECT_EQ(JexPortalSessionGetState(&session_), JEX_PORTALSESSION_STATE_Active);
  EXPECT_EQ(Next(), "myAccount");
  ASSERT_TRUE(Until([&] {
    std::lock_guard<std::mutex> l(seen_.lock);
    return !seen_.accessToken.empty();
  }));
  const std::string accessToken = seen_.accessToken;
  EXPECT_EQ(accessToken.find("pw"), std::string::npos);

  // Log out (the portal's log-out request), then in again with the token.
  JexPortalSessionSetLogOutFromPortal(&session_, true);
  JexPortalSessionCommand* out =
      JexPortalSessionCommandCreate_(JEX_PORTALSESSION_COMMANDTYPE_Logout, s_->allocator);
  static std::atomic<bool> loggedOut;
  loggedOut = false;
  out->request.done = [](JexPortalSessionImpl*, const JexPortalSessionCommand*, uint32_t,
                         void*) { loggedOut = true; };
  ASSERT_TRUE(PostPortalCmd_(s_, out));
  ASSERT_TRUE(zm.Expect("got Notification Exit"));
  std::string word;
  do word = Next(); while (word != "logOut" && !word.empty() && word != "<absent>");
  EXPECT_EQ(word, "logOut");
  ASSERT_TRUE(Until([&] { return loggedOut.load(); }));  // the worker is done with the record
  ASSERT_EQ(JexPortalSessionGetState(&session_), JEX_PORTALSESSION_STATE_Idle);
  EXPECT_EQ(s_->password.length, 0u);  // wiped once the tokens were delivered
  {
    std::lock_guard<std::mutex> l(seen_.lock);
    seen_.results.clear();
  }
  JexStringClear(&s_->authToken);
  JexStringAssignCStr(&s_->userName, "somebody else");
  ASSERT_EQ(JexPortalSessionLogInWithToken(&session_, "127.0.0.1", (uint32_t)securePort_,
                                           accessToken.c_str(), ca_.c_str()),
            200u);
  EXPECT_EQ(Next(&credentials), "getPortalVersion");
  EXPECT_EQ(credentials, "tok-2");  // the reusable token, alone
  EXPECT_EQ(Next(), "logIn");
  EXPECT_EQ(Next(), "getPortalFeatures");
  EXPECT_EQ(Next(), "linkEndpoint");
  BindThroughManager(zm, 200);
  EXPECT_STREQ(s_->userName.text, "ann");
  EXPECT_STREQ(s_->portalScheme.text, "https");
  EXPECT_EQ(Results(), std::vector<uint32_t>{200});
  EXPECT_EQ(JexPortalSessionGetState(&session_), JEX_PORTALSESSION_STATE_Active);
  EXPECT_EQ(zm.Invalid(), 0);
}

// Failures of the portal phase: one result each, with its code; the
// log-out request only where the login had signed in.
TEST_F(PortalLoginTest, PortalPhaseFailures) {
  struct Row {
    const char* name;
    const char* key;
    int status;
    std::string body;
    bool otherCa;
    uint32_t result;
    std::vector<std::string> sent;
  };
  const std::string version = Envelope(User(
      "GetPortalVersionResponse", std::string("<portalVersion>") + kVersion + "</portalVersion>"));
  const Row rows[] = {
      {"old portal", "getPortalVersion", 200,
       Envelope(User("GetPortalVersionResponse", "<portalVersion>x-3.3.0(1)</portalVersion>")),
       false, JEX_PORTALRESULT_PortalVersionNotSupported, {"getPortalVersion"}},
      {"wrong password", "logIn", 401, "", false, JEX_PORTALRESULT_IncorrectUserNamePassword,
       {"getPortalVersion", "logIn"}},
      {"log-in unreadable", "logIn", 200, Envelope(User("LogOutResponse", "<OK>OK</OK>")), false,
       JEX_PORTALRESULT_ParseFailureForResponse, {"getPortalVersion", "logIn"}},
      {"link refused", "linkEndpoint", 500, Fault("no", "EndpointNotBoundFault"), false,
       JEX_PORTALRESULT_EndpointNotBoundFault,
       {"getPortalVersion", "logIn", "getPortalFeatures", "linkEndpoint", "logOut"}},
      {"features unavailable", "getPortalFeatures", 503, "", false,
       JEX_PORTALRESULT_ParseFailureForResponse,
       {"getPortalVersion", "logIn", "getPortalFeatures", "logOut"}},
      // The TLS layer reports an untrusted chain as a failed handshake.
      {"untrusted portal", "getPortalVersion", 200, version, true, JEX_PORTALRESULT_TlsFailure,
       {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    {
      std::lock_guard<std::mutex> l(seen_.lock);
      seen_.results.clear();
    }
    Answer("getPortalVersion", 200, version);
    Answer("logIn", 200, LogInAnswer("zm-1@127.0.0.1:1"));
    Answer("getPortalFeatures", 200,
           Envelope(User("GetPortalFeaturesResponse",
                         "<PortalFeature><feature>A</feature><enable>true</enable>"
                         "</PortalFeature>")));
    Answer("linkEndpoint", 200, Envelope(User("LinkEndpointResponse", kEntityText)));
    Answer(r.key, r.status, r.body);
    JexStringClear(&s_->authToken);
    ASSERT_EQ(JexPortalSessionLogIn(&session_, "127.0.0.1", (uint32_t)securePort_, "ann", "pw",
                                    r.otherCa ? otherCa_.c_str() : ca_.c_str()),
              200u);
    ASSERT_TRUE(Until([&] { return !Results().empty(); }));
    for (const std::string& word : r.sent) EXPECT_EQ(Next(), word);
    JexThreadSleep(200000000);
    EXPECT_EQ(Results(), std::vector<uint32_t>{r.result});
    EXPECT_FALSE(HasClient());
  }
}

TEST_F(PortalLoginTest, AccessTokensThatCannotBeUsed) {
  struct Row {
    const char* token;
    const char* userName;  // what the session holds afterwards
  } rows[] = {
      {"[]", "before"},
      {"not json", "before"},
      {"{\"username\":\"zoe\",\"authToken\":\"t\",\"portal\":\"https://p\"}", "zoe"},
      {"{\"username\":\"zoe\",\"endpointId\":\"E\",\"portal\":\"https://p\"}", "zoe"},
      {"{\"username\":\"zoe\",\"endpointId\":\"E\",\"authToken\":\"t\"}", "zoe"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.token);
    {
      std::lock_guard<std::mutex> l(seen_.lock);
      seen_.results.clear();
    }
    JexStringAssignCStr(&s_->userName, "before");
    JexTestLogCapture log({.filter = "all@all", .category = "JexPortalSession",
                           .onlyCategory = true});
    ASSERT_EQ(JexPortalSessionLogInWithToken(&session_, "127.0.0.1", (uint32_t)securePort_,
                                             r.token, ca_.c_str()),
              200u);
    ASSERT_TRUE(Until([&] { return !Results().empty(); }));
    EXPECT_EQ(Results(), std::vector<uint32_t>{JEX_PORTALRESULT_MiscellaneousError});
    EXPECT_STREQ(s_->userName.text, r.userName);
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "Login will fail"), 1) << log.Dump();
  }
  // "reusable" counts only as the literal true.
  Answer("logIn", 500, "");
  {
    std::lock_guard<std::mutex> l(seen_.lock);
    seen_.results.clear();
  }
  ASSERT_EQ(JexPortalSessionLogInWithToken(
                &session_, "127.0.0.1", (uint32_t)securePort_,
                "{\"username\":\"zoe\",\"endpointId\":\"E\",\"authToken\":\"t\",\"reusable\":"
                "\"true\",\"portal\":\"https://p:8443/x\"}",
                ca_.c_str()),
            200u);
  std::string credentials;
  EXPECT_EQ(Next(&credentials), "getPortalVersion");
  EXPECT_EQ(credentials, "E:t");
  EXPECT_EQ(Next(), "logIn");
  ASSERT_TRUE(Until([&] { return !Results().empty(); }));
  EXPECT_FALSE(s_->authTokenReusable);
  EXPECT_STREQ(s_->portalScheme.text, "https");
  EXPECT_EQ(Results(), std::vector<uint32_t>{JEX_PORTALRESULT_ParseFailureForResponse});
  // Nothing was sent for the refused tokens: the next request seen is this
  // login's only.
}

// A guest login: the guest service's version, log-in, features and link,
// then the way to the manager (no credentials anywhere).
TEST_F(PortalLoginTest, GuestLoginReachesTheManager) {
  JexTestEmcpManager zm;
  auto G = [&](const char* e, const std::string& c) { return portaltest::Guest(e, c); };
  Answer("getPortalVersion", 200,
         Envelope(G("GetPortalVersionResponse",
                    std::string("<portalVersion>") + kVersion + "</portalVersion>")));
  Answer("logInAsGuest", 200,
         Envelope(G("LogInAsGuestResponse",
                    "<guestID>4711</guestID><isLocked>false</isLocked><hasPin>false</hasPin>"
                    "<zmaddress>zm-1@" + zm.Address() +
                        "</zmaddress><un>guest4711</un><pak>K1</pak>")));
  Answer("getPortalFeatures", 200,
         Envelope(G("GetPortalFeaturesResponse",
                    "<PortalFeature><feature>A</feature><enable>true</enable></PortalFeature>")));
  Answer("LinkEndpointToGuestRequest", 200,
         Envelope(G("LinkEndpointToGuestResponse", "<OK>OK</OK>")));
  ASSERT_EQ(JexPortalSessionLogInAsGuest(&session_, "127.0.0.1", (uint32_t)securePort_, "Ann",
                                         "R00mKey", ca_.c_str()),
            200u);
  for (const char* word : {"getPortalVersion", "logInAsGuest", "getPortalFeatures",
                           "LinkEndpointToGuestRequest"}) {
    JexTestPortalSeen seen = NextRequest();
    EXPECT_EQ(seen.Header("SOAPAction"), word);
    EXPECT_EQ(seen.Header("Authorization"), "<absent>");
    EXPECT_NE(seen.line.find("ZelkaPortalGuestService"), std::string::npos) << seen.line;
  }
  ASSERT_TRUE(zm.Expect("got Notification Join")) << Results().size();
  // Connecting is stored after the login's last write to the record.
  ASSERT_TRUE(Until(
      [&] { return JexPortalSessionGetState(&session_) == JEX_PORTALSESSION_STATE_Connecting; }));
  EXPECT_TRUE(s_->guest);
  EXPECT_STREQ(s_->zmUserPart.text, "zm-1");
  EXPECT_EQ(s_->guestId, 4711);
  EXPECT_EQ(JexPortalSessionGetState(&session_), JEX_PORTALSESSION_STATE_Connecting);
  EXPECT_TRUE(Results().empty());  // the bind reports
}

// A single-sign-on login: the key's user and access key sign the
// features and link requests; a key that cannot be used is refused once,
// with nothing sent.
TEST_F(PortalLoginTest, SingleSignOnKey) {
  struct Bad {
    const char* name;
    std::string key;
  } bad[] = {
      {"not base64", "%%%"},
      {"not JSON", Base64("hello")},
      {"no user", Base64("{\"zmAddr\":\"zm:1\",\"accessKey\":\"K\"}")},
      {"no access key", Base64("{\"username\":\"ann\",\"zmAddr\":\"zm:1\"}")},
      {"empty", ""},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.name);
    {
      std::lock_guard<std::mutex> l(seen_.lock);
      seen_.results.clear();
    }
    ASSERT_EQ(JexPortalSessionLogInWithSAML(&session_, "127.0.0.1", (uint32_t)securePort_,
                                            b.key.c_str(), ca_.c_str()),
              200u);
    ASSERT_TRUE(Until([&] { return !Results().empty(); }));
    JexThreadSleep(100000000);
    EXPECT_EQ(Results(), std::vector<uint32_t>{JEX_PORTALRESULT_MiscellaneousError});
  }
  JexTestEmcpManager zm;
  const std::string key =
      "{\"username\":\"ann\",\"zmAddr\":\"zm-1@" + zm.Address() +
      "\",\"tlsProxy\":\"true\",\"proxyAddr\":\"zp.test:8443\",\"loctag\":\"eu\","
      "\"portalVersion\":\"x-22.4.9(1)\",\"accessKey\":\"K2\",\"minPinLen\":4,"
      "\"maxPinLen\":10,\"minMediaPort\":50000,\"maxMediaPort\":50100,\"zrProxyConfig\":"
      "\"AUTO\",\"portalURL\":\"https://127.0.0.1\"}";
  {
    std::lock_guard<std::mutex> l(seen_.lock);
    seen_.results.clear();
  }
  ASSERT_EQ(JexPortalSessionLogInWithSAML(&session_, "127.0.0.1", (uint32_t)securePort_,
                                          Base64(key).c_str(), ca_.c_str()),
            200u);
  std::string credentials;
  // Nothing of the refused keys was sent: the version request comes first.
  EXPECT_EQ(Next(), "getPortalVersion");
  EXPECT_EQ(Next(&credentials), "getPortalFeatures");
  EXPECT_EQ(credentials, "ann:K2");
  EXPECT_EQ(Next(&credentials), "linkEndpoint");
  EXPECT_EQ(credentials, "ann:K2");
  ASSERT_TRUE(zm.Expect("got Notification Join"));
  ASSERT_TRUE(Until(
      [&] { return JexPortalSessionGetState(&session_) == JEX_PORTALSESSION_STATE_Connecting; }));
  EXPECT_STREQ(JexPortalSessionGetTenantCapability_(s_, "MaximumPinLength"), "10");
  EXPECT_STREQ(JexPortalSessionGetTenantCapability_(s_, "ZelkaRouterProxyConfig"), "AUTO");
  EXPECT_STREQ(s_->proxyAddress.text, "zp.test");
  EXPECT_EQ(s_->zelkaProxyPort, 8443);
  EXPECT_TRUE(s_->zelkaProxyTls);
  EXPECT_STREQ(s_->portalScheme.text, "https");
  EXPECT_FALSE(s_->portalSupportsAuthToken);
  EXPECT_TRUE(Results().empty());  // the bind reports
}

// The REST log-in with external data: JSON to /api/v1/user/login with the
// external data as its authorization, then the SOAP follow-ups signed with
// the answer's token; failures once each.
TEST_F(PortalLoginTest, ExternalDataLogin) {
  JexTestEmcpManager zm;
  const struct {
    const char* name;
    int status;
    std::string body;
    uint32_t result;
  } failures[] = {
      {"refused", 401, "{}", JEX_PORTALRESULT_IncorrectUserNamePassword},
      {"not JSON", 200, "<html/>", JEX_PORTALRESULT_ParseFailureForResponse},
      {"no manager", 200, "{\"status\":\"success\",\"data\":{\"loginResponse\":{\"pak\":\"K1\"}}}",
       JEX_PORTALRESULT_ParseFailureForResponse},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.name);
    {
      std::lock_guard<std::mutex> l(seen_.lock);
      seen_.results.clear();
    }
    Answer("/api/v1/user/login", f.status, f.body);
    ASSERT_EQ(JexPortalSessionLogInWithExtData(&session_, "127.0.0.1", (uint32_t)securePort_,
                                               "ext-1", ca_.c_str()),
              200u);
    EXPECT_EQ(Next(), "getPortalVersion");
    JexTestPortalSeen rest = NextRequest();
    EXPECT_EQ(rest.line, "POST /api/v1/user/login");
    ASSERT_TRUE(Until([&] { return !Results().empty(); }));
    JexThreadSleep(100000000);
    EXPECT_EQ(Results(), std::vector<uint32_t>{f.result});
    if (f.result == JEX_PORTALRESULT_ParseFailureForResponse && f.status == 200 &&
        f.body[0] == '{') {
      EXPECT_EQ(Next(), "logOut");  // read, then refused: logged out at the portal
    }
  }
  {
    std::lock_guard<std::mutex> l(seen_.lock);
    seen_.results.clear();
  }
  Answer("/api/v1/user/login", 200,
         "{\"status\":\"success\",\"data\":{\"loginResponse\":{\"pak\":\"K1\",\"zmaddress\":"
         "\"zm-1@" + zm.Address() +
             "\",\"authToken\":\"tok-3\",\"username\":\"ext-user\",\"minMediaPort\":50010}}}");
  ASSERT_EQ(JexPortalSessionLogInWithExtData(&session_, "127.0.0.1", (uint32_t)securePort_,
                                             "ext-1", ca_.c_str()),
            200u);
  EXPECT_EQ(Next(), "getPortalVersion");
  JexTestPortalSeen rest = NextRequest();
  EXPECT_EQ(rest.line, "POST /api/v1/user/login");
  EXPECT_EQ(rest.Header("Authorization"), "ZelkaExtData1 ext-1");
  EXPECT_EQ(rest.Header("Content-Type"), "application/json");
  EXPECT_EQ(rest.Header("QGUID"), "EP-1");
  EXPECT_NE(rest.body.find("\"loginRequest\""), std::string::npos) << rest.body;
  EXPECT_NE(rest.body.find("\"endpointGuid\":\"EP-1\""), std::string::npos) << rest.body;
  std::string credentials;
  EXPECT_EQ(Next(&credentials), "getPortalFeatures");
  EXPECT_EQ(credentials, "tok-3");
  EXPECT_EQ(Next(), "linkEndpoint");
  ASSERT_TRUE(zm.Expect("got Notification Join"));
  ASSERT_TRUE(Until(
      [&] { return JexPortalSessionGetState(&session_) == JEX_PORTALSESSION_STATE_Connecting; }));
  EXPECT_STREQ(s_->userName.text, "ext-user");
  EXPECT_STREQ(JexPortalSessionGetTenantCapability_(s_, "MinMediaPort"), "50010");
  EXPECT_EQ(s_->loginKind, JEX_PORTALSESSION_LOGINKIND_EXTDATA);
  EXPECT_TRUE(Results().empty());
}

// The log-in type query: no credentials, the general service; the guest
// service's version checked with the type's code.
struct AuthTypeSeen {
  std::mutex lock;
  std::vector<std::pair<uint32_t, int32_t>> answers;
};

TEST_F(PortalLoginTest, LogInTypeQuery) {
  AuthTypeSeen seen;
  // The query names no trust of its own: the session's (a login's) holds.
  ASSERT_TRUE(JexPortalHttpClientSetCertificateAuthority(&s_->httpClient, ca_.c_str()));
  auto done = [](JexPortalSessionImpl*, const JexPortalSessionCommand* c, uint32_t result,
                 void* u) {
    auto* a = (AuthTypeSeen*)u;
    std::lock_guard<std::mutex> l(a->lock);
    a->answers.push_back({result, c->arguments.login.authType});
  };
  const std::string general = JEX_PORTALGENERALPROTOCOL_NAMESPACE;
  auto answer = [&](const char* type) {
    return Envelope("<LogInTypeResponse xmlns=\"" + general + "\"><LogInType>" + type +
                    "</LogInType><url>https://idp.test/</url></LogInTypeResponse>");
  };
  const struct {
    const char* name;
    int status;
    std::string body;
    const char* version;
    uint32_t result;
    int32_t type;
  } rows[] = {
      {"SAML portal", 200, answer("SAML_BROWSER"), kVersion, 200, 2},
      {"CAC portal, old version", 200, answer("CAC"), "x-3.3.9(1)",
       JEX_PORTALRESULT_PortalVersionNotSupported, 3},
      {"refused", 401, "", kVersion, JEX_PORTALRESULT_IncorrectUserNamePassword, -1},
      {"unreadable", 200, Envelope(User("LogOutResponse", "<OK>OK</OK>")), kVersion,
       JEX_PORTALRESULT_ParseFailureForResponse, -1},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    {
      std::lock_guard<std::mutex> l(seen.lock);
      seen.answers.clear();
    }
    Answer("getLogInType", r.status, r.body);
    Answer("getPortalVersion", 200,
           Envelope(portaltest::Guest("GetPortalVersionResponse",
                                      std::string("<portalVersion>") + r.version +
                                          "</portalVersion>")));
    ASSERT_EQ(JexPortalSessionGetAuthType(&session_, "127.0.0.1", (uint32_t)securePort_, done,
                                          &seen),
              200u);
    JexTestPortalSeen query = NextRequest();
    EXPECT_EQ(query.Header("SOAPAction"), "getLogInType");
    EXPECT_EQ(query.Header("Authorization"), "<absent>");
    EXPECT_NE(query.line.find("ZelkaPortalGeneralService"), std::string::npos) << query.line;
    ASSERT_TRUE(Until([&] {
      std::lock_guard<std::mutex> l(seen.lock);
      return !seen.answers.empty();
    }));
    std::lock_guard<std::mutex> l(seen.lock);
    EXPECT_EQ(seen.answers[0].first, r.result);
    EXPECT_EQ(seen.answers[0].second, r.type);
  }
}

}  // namespace

namespace {

// What the owner hears of the manager's calls, one line each.
struct ManagerCalls {
  std::mutex lock;
  std::vector<std::string> heard;
  void Add(const std::string& line) {
    std::lock_guard<std::mutex> l(lock);
    heard.push_back(line);
  }
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> l(lock);
    std::vector<std::string> out;
    out.swap(heard);
    return out;
  }
};
ManagerCalls gManagerCalls;

std::string RingCommand(const std::string& source, const std::string& ringInfo) {
  return "<Command><StartRing><Source>" + source + "</Source><Duration>30</Duration><RingInfo>" +
         ringInfo + "</RingInfo></StartRing></Command>";
}

}  // namespace

// The manager rings and joins through the session: rings reach the owner's
// ring callback from the event thread (direct calls and conference
// invitations told apart, other sources not offered), a stopped ring and
// stopped alerts reach the cancel and leave callbacks, a join outside a call
// is left without a media failure, and a join after an accepted ring
// becomes the router's join data and the route's discovery result.
TEST_F(PortalLoginTest, ManagerRingsAndJoinsReachTheOwner) {
  JexTestLogCapture log({.filter = "all@all", .category = "JexPortalSession", .onlyCategory = true});
  gManagerCalls.Take();
  s_->callbacks.ringCallback = [](JexPortalSession*, const char* source, uint32_t duration,
                                  const char* conference, bool recurring, const char* inviter,
                                  bool direct, void*) {
    gManagerCalls.Add("ring " + std::string(source) + " " + std::to_string(duration) + " " +
                      conference + " " + (recurring ? "recurring " : "") + inviter +
                      (direct ? " direct" : " invite"));
  };
  s_->callbacks.cancelRingCallback = [](JexPortalSession*, void*) { gManagerCalls.Add("cancel"); };
  s_->callbacks.leaveRequestCallback = [](JexPortalSession*, uint32_t reason, void*) {
    gManagerCalls.Add("leave " + std::to_string(reason));
  };
  s_->callbacks.mediaEnableFailedCallback = [](JexPortalSession*, uint32_t reason, void*) {
    gManagerCalls.Add("media failed " + std::to_string(reason));
  };
  s_->callbacks.mediaControlCallback = [](JexPortalSession*, int32_t command, int32_t mediaType,
                                          void*) {
    gManagerCalls.Add("media control " + std::to_string(command) + " " +
                      std::to_string(mediaType));
  };
  s_->callbacks.routerDiscoveryCompletedCallback = [](JexPortalSession*, uint32_t result,
                                                      const void*, void*) {
    gManagerCalls.Add("router route " + std::to_string(result));
  };
  JexTestEmcpManager zm;
  Answer("logIn", 200, LogInAnswer("zm-1@" + zm.Address()));
  ASSERT_EQ(JexPortalSessionLogIn(&session_, "127.0.0.1", (uint32_t)securePort_, "ann", "pw",
                                  ca_.c_str()),
            200u);
  for (const char* word : {"getPortalVersion", "logIn", "getPortalFeatures", "linkEndpoint"})
    EXPECT_EQ(Next(), word);
  BindThroughManager(zm, 100);
  ASSERT_EQ(JexPortalSessionGetState(&session_), JEX_PORTALSESSION_STATE_Active);
  auto until = [&](size_t n) {
    Until([&] {
      std::lock_guard<std::mutex> l(gManagerCalls.lock);
      return gManagerCalls.heard.size() >= n;
    });
    return gManagerCalls.Take();
  };
  std::string line;

  // A join while no call is accepted: answered, then left; no media failure.
  const std::string join =
      "<Command><JoinConf><ConferenceId>c-1@zelka.test</ConferenceId><DisplayName>Room"
      "</DisplayName><Resume>false</Resume><RouterId>r-1</RouterId><RouterAddress>"
      "scip:zr@127.0.0.1:17990;transport=TLS</RouterAddress><AppInfo>&lt;minMediaPort&gt;"
      "51000&lt;/minMediaPort&gt;&lt;maxMediaPort&gt;51100&lt;/maxMediaPort&gt;&lt;"
      "conferenceId&gt;1234&lt;/conferenceId&gt;&lt;zrProxyConfig&gt;AUTO&lt;/zrProxyConfig"
      "&gt;</AppInfo></JoinConf></Command>";
  zm.Send(300, join);
  ASSERT_TRUE(zm.Expect("got Response JoinConf 300", &line));
  EXPECT_EQ(line, "got Response JoinConf 300");
  ASSERT_TRUE(Until(
      [&] { return log.Count(JEX_LOGLEVEL_ERROR, "Join Conference request is failed - cleaning up") == 1; }));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING,
                      "Media enable failed will not be reported because of incorrect state."),
            1);
  EXPECT_EQ(JexPortalSessionGetState(&session_), JEX_PORTALSESSION_STATE_Active);
  // The application data's ports became tenant capabilities.
  std::string ports;
  for (const JexStringPair* p = s_->tenantCapabilities.begin; p != s_->tenantCapabilities.end; ++p)
    if (strstr(p->first.text, "MediaPort") != nullptr || strstr(p->first.text, "Proxy") != nullptr)
      ports += std::string(p->first.text) + "=" + p->second.text + " ";
  EXPECT_EQ(ports, "MinMediaPort=51000 MaxMediaPort=51100 ZelkaRouterProxyConfig=AUTO ");

  // Rings: a conference invitation with its application data, a direct call
  // (prefix in any case), a source with neither prefix (answered, not
  // offered).
  const std::string info =
      "&lt;conferenceId&gt;1234&lt;/conferenceId&gt;&lt;inviterEntityID&gt;77&lt;/"
      "inviterEntityID&gt;&lt;recurring&gt;1&lt;/recurring&gt;";
  zm.Send(301, RingCommand("Conf: 42", info));
  ASSERT_TRUE(zm.Expect("got Response StartRing 301", &line));
  EXPECT_EQ(line, "got Response StartRing 301");
  EXPECT_EQ(until(1), std::vector<std::string>{"ring 42 30 1234 recurring 77 invite"});
  JexCriticalSectionEnter(&s_->sessionLock);
  EXPECT_TRUE(s_->ringing);
  EXPECT_TRUE(s_->pendingInvite.present);
  EXPECT_STREQ(s_->pendingInvite.conferenceId.text, "1234");
  EXPECT_STREQ(s_->pendingInvite.inviter.text, "77");
  JexCriticalSectionLeave(&s_->sessionLock);
  zm.Send(302, RingCommand("nobody", ""));
  ASSERT_TRUE(zm.Expect("got Response StartRing 302"));
  zm.Send(303, RingCommand("call: 1234", ""));
  ASSERT_TRUE(zm.Expect("got Response StartRing 303"));
  EXPECT_EQ(until(1), std::vector<std::string>{"ring 1234 30 0 0 direct"});
  // A ring nobody answers: when its minute is up the manager hears it ended
  // (last ring 4), then that nothing rings, and the pending call is gone.
  JexPortalSessionRingTimerExpired_(&s_->ringTimer, s_);
  ASSERT_TRUE(zm.Expect("got Notification EndpointChanged"));
  ASSERT_TRUE(zm.Expect("got Notification EndpointChanged"));
  JexCriticalSectionEnter(&s_->sessionLock);
  EXPECT_FALSE(s_->ringing);
  EXPECT_FALSE(s_->pendingInvite.present);
  JexCriticalSectionLeave(&s_->sessionLock);

  // The ring stopped, then alerts stopped with the manager's reasons.
  zm.Send(304, "<Command><StopRing/></Command>");
  ASSERT_TRUE(zm.Expect("got Response StopRing 304"));
  EXPECT_EQ(until(1), std::vector<std::string>{"cancel"});
  JexCriticalSectionEnter(&s_->sessionLock);
  EXPECT_FALSE(s_->ringing);
  JexCriticalSectionLeave(&s_->sessionLock);
  const char* reasons[] = {"NotAnswered", "Busy", "Rejected", "System"};
  for (unsigned i = 0; i < 4; ++i) {
    zm.Send(305 + i, std::string("<Command><StopAlert><ReasonCode>") + reasons[i] +
                         "</ReasonCode></StopAlert></Command>");
    ASSERT_TRUE(zm.Expect("got Response StopAlert " + std::to_string(305 + i)));
  }
  EXPECT_EQ(until(4), (std::vector<std::string>{"leave 101", "leave 103", "leave 102",
                                                "leave 106"}));

  // A ring accepted, then the join: the router's join data from the
  // request, the endpoint's own URI from the manager's participant id, and
  // the router route decided (its result is the conference number).
  zm.Send(310, RingCommand("Conf: 42", info));
  ASSERT_TRUE(zm.Expect("got Response StartRing 310"));
  EXPECT_EQ(until(1).size(), 1u);
  ASSERT_TRUE(JexPortalSessionAcceptCall(&session_));
  ASSERT_EQ(JexPortalSessionGetState(&session_), JEX_PORTALSESSION_STATE_RingAccepted);
  // Media controls kept while the ring was pending reach the owner, in
  // their order, once the conference's join has come.
  JexCriticalSectionEnter(&s_->sessionLock);
  ASSERT_TRUE(JexPortalSessionMediaControlListAppend(&s_->pendingMediaControls, 1, 0));
  ASSERT_TRUE(JexPortalSessionMediaControlListAppend(&s_->pendingMediaControls, 2, 1));
  JexCriticalSectionLeave(&s_->sessionLock);
  zm.Send(311, join);
  ASSERT_TRUE(zm.Expect("got Response JoinConf 311", &line));
  EXPECT_EQ(line, "got Response JoinConf 311");
  // (The router route is decided on the event worker meanwhile.)
  std::vector<std::string> calls = until(3);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "router route 1234"), 1);
  calls.erase(std::remove(calls.begin(), calls.end(), "router route 1234"), calls.end());
  EXPECT_EQ(calls, (std::vector<std::string>{"media control 1 0", "media control 2 1"}));
  EXPECT_EQ(s_->pendingMediaControls.end - s_->pendingMediaControls.begin, 0);
  ASSERT_TRUE(s_->routerJoinData.present);
  EXPECT_STREQ(s_->routerJoinData.conferenceId.text, "c-1@zelka.test");
  EXPECT_STREQ(s_->routerJoinData.displayName.text, "Room");
  EXPECT_STREQ(s_->routerJoinData.routerUri.host.text, "127.0.0.1");
  EXPECT_STREQ(s_->routerJoinData.participantUri.uri.text.text, "scip:p-1;transport=TLS");
  EXPECT_EQ(s_->routerJoinData.minMediaPort, 51000);
  EXPECT_EQ(s_->routerJoinData.maxMediaPort, 51100);
  EXPECT_EQ(s_->routerJoinData.conferenceNumber, 1234);
  EXPECT_EQ(s_->routerJoinData.zrProxyAlways, 0);
  EXPECT_EQ(zm.Invalid(), 0);
}

namespace {

std::atomic<uint32_t> gJoinDone{0};

std::string JoinConfCommand(const std::string& conference, const std::string& appInfo) {
  return "<Command><JoinConf><ConferenceId>" + conference +
         "</ConferenceId><DisplayName>Room</DisplayName><Resume>false</Resume><RouterId>r-1"
         "</RouterId><RouterAddress>scip:zr@127.0.0.1:17990;transport=TLS</RouterAddress>"
         "<AppInfo>" +
         appInfo + "</AppInfo></JoinConf></Command>";
}

}  // namespace

// The room being joined: a join copies the room's entity into the session,
// and the manager's JoinConf renames it to the conference's number (the key
// its membership is found by) unless it is a scheduled room's own
// conference, the number is missing or the session is a guest's; a pending
// legacy direct call names it instead.
TEST_F(PortalLoginTest, ManagerJoinConfRenamesTheRoomBeingJoined) {
  JexTestEmcpManager zm;
  Answer("logIn", 200, LogInAnswer("zm-1@" + zm.Address()));
  const int connections = Connections();
  ASSERT_EQ(JexPortalSessionLogIn(&session_, "127.0.0.1", (uint32_t)securePort_, "ann", "pw",
                                  ca_.c_str()),
            200u);
  BindThroughManager(zm, 100);
  ASSERT_EQ(JexPortalSessionGetState(&session_), JEX_PORTALSESSION_STATE_Active);
  // The login's requests went over one kept-alive TLS connection.
  EXPECT_EQ(Connections() - connections, 1);
  EXPECT_EQ(JexPortalHttpClientGetConnectionsMade(&s_->httpClient), 1u);

  // A join from Active: the room's entity is the session's until the
  // manager names the conference (the portal refuses this one: 404).
  JexPortalEntity room;
  ASSERT_NE(JexPortalEntityConstruct(&room, "room-5", JEX_PORTALENTITY_TYPE_ROOM, "5", "Five",
                                     JexMemoryGetAllocator()),
            nullptr);
  room.isLocked = true;
  room.hasPin = true;
  gJoinDone = 0;
  ASSERT_EQ(JexPortalSessionJoinEntityAsync(
                &session_, &room, "1234", 1,
                [](JexPortalSessionImpl*, const JexPortalSessionCommand*, uint32_t, void*) {
                  gJoinDone = 1;
                },
                nullptr),
            200u);
  JexPortalEntityDestruct(&room);
  ASSERT_TRUE(Until([] { return gJoinDone.load() == 1; }));
  ASSERT_TRUE(Until([&] {
    return JexPortalSessionGetState(&session_) == JEX_PORTALSESSION_STATE_Active;
  }));
  JexPortalEntity seen;
  ASSERT_NE(JexPortalEntityConstructDefault(&seen, JexMemoryGetAllocator()), nullptr);
  ASSERT_TRUE(JexPortalSessionGetJoinEntity(&session_, &seen));
  EXPECT_STREQ(seen.entityId.text, "room-5");
  EXPECT_STREQ(seen.extension.text, "5");
  EXPECT_STREQ(seen.displayName.text, "Five");
  EXPECT_TRUE(seen.isLocked);
  EXPECT_TRUE(seen.hasPin);
  JexPortalEntityDestruct(&seen);

  const std::string number = "&lt;conferenceId&gt;1234&lt;/conferenceId&gt;";
  struct Case {
    const char* before;
    const char* extension;
    const char* conference;  // the request's conference id
    std::string appInfo;
    bool guest;
    const char* legacyInvite;  // a pending direct call's id, or null
    const char* after;
  } cases[] = {
      {"room-5", "5", "c-1@zelka.test", number, false, nullptr, "1234"},
      // A scheduled room's own conference keeps the room's key.
      {"Scheduled__AB12", "88", "88@zelka.test", number, false, nullptr, "Scheduled__AB12"},
      {"Scheduled__AB12", "88", "c-1@zelka.test", number, false, nullptr, "1234"},
      // No number ("0"): the key stays, or a pending direct call names it.
      {"room-5", "5", "c-1@zelka.test", "", false, nullptr, "room-5"},
      {"room-5", "5", "c-1@zelka.test", "", false, "LegacyDirectCall_1F", "LegacyDirectCall_1F"},
      // A guest's room keeps its key.
      {"room-5", "5", "c-1@zelka.test", number, true, nullptr, "room-5"},
  };
  unsigned id = 400;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.before) + " " + c.conference + " " + c.appInfo);
    JexCriticalSectionEnter(&s_->sessionLock);
    JexStringAssignCStr(&s_->joinEntity.entityId, c.before);
    JexStringAssignCStr(&s_->joinEntity.extension, c.extension);
    s_->guest = c.guest;
    if (c.legacyInvite != nullptr) {
      JexStringAssignCStr(&s_->pendingInvite.conferenceId, c.legacyInvite);
      JexStringAssignCStr(&s_->pendingInvite.inviter, "0");
      s_->pendingInvite.present = true;
    }
    JexCriticalSectionLeave(&s_->sessionLock);
    zm.Send(++id, JoinConfCommand(c.conference, c.appInfo));
    ASSERT_TRUE(zm.Expect("got Response JoinConf " + std::to_string(id)));
    JexString current;
    JexStringConstructDefault(&current, JexMemoryGetAllocator());
    ASSERT_TRUE(JexPortalSessionGetCurrentRoomId(&session_, &current));
    EXPECT_STREQ(current.text, c.after);
    JexStringDestruct(&current);
    JexCriticalSectionEnter(&s_->sessionLock);
    if (c.legacyInvite != nullptr) {
      EXPECT_FALSE(s_->pendingInvite.present);
    }
    s_->guest = false;
    JexCriticalSectionLeave(&s_->sessionLock);
  }
  // A join after an accepted ring: no request, the room is the session's
  // at once and the completion comes once, before the call returns.
  zm.Send(++id, RingCommand("Conf: 42", ""));
  ASSERT_TRUE(zm.Expect("got Response StartRing " + std::to_string(id)));
  ASSERT_TRUE(JexPortalSessionAcceptCall(&session_));
  ASSERT_NE(JexPortalEntityConstruct(&room, "room-7", JEX_PORTALENTITY_TYPE_ROOM, "7", "Seven",
                                     JexMemoryGetAllocator()),
            nullptr);
  gJoinDone = 0;
  EXPECT_EQ(JexPortalSessionJoinEntityAsync(
                &session_, &room, nullptr, 1,
                [](JexPortalSessionImpl*, const JexPortalSessionCommand* c, uint32_t result,
                   void*) { gJoinDone += c == nullptr && result == 200 ? 1 : 100; },
                nullptr),
            200u);
  JexPortalEntityDestruct(&room);
  EXPECT_EQ(gJoinDone.load(), 1u);
  EXPECT_EQ(JexPortalSessionGetState(&session_), JEX_PORTALSESSION_STATE_InConference);
  {
    JexString current;
    JexStringConstructDefault(&current, JexMemoryGetAllocator());
    ASSERT_TRUE(JexPortalSessionGetCurrentRoomId(&session_, &current));
    EXPECT_STREQ(current.text, "room-7");
    JexStringDestruct(&current);
  }
  // Router discovery and a legacy call rename it through the session.
  ASSERT_TRUE(JexPortalSessionSetCurrentRoomId(&session_, "room-9"));
  JexString current;
  JexStringConstructDefault(&current, JexMemoryGetAllocator());
  ASSERT_TRUE(JexPortalSessionGetCurrentRoomId(&session_, &current));
  EXPECT_STREQ(current.text, "room-9");
  JexStringDestruct(&current);
  EXPECT_EQ(zm.Invalid(), 0);
}
