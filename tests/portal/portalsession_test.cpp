// The portal session's requests: URLs per service, headers and the forms
// of credentials, and the request builders against the portal stand-in, a
// table row per operation and answer with its result code; the requests
// written are validated by xmllint.
#include <gtest/gtest.h>

#include <string>

#include "common/logcapture.h"
#include "jex/portal/jexportalresult.h"
#include "jex/portal/jexportalsession.h"
#include "jex/portal/jexportaluserprotocol_gen.h"
#include "portal/portalstandin.h"
#include "portal/portaltestutil.h"

namespace {


using portaltest::Envelope;
using portaltest::Fault;
using portaltest::Guest;
using portaltest::User;

std::string Decoded(const char* header) {
  if (header == nullptr || strncmp(header, "Basic ", 6) != 0) return "<none>";
  JexString out;
  JexStringConstructDefault(&out, JexMemoryGetAllocator());
  JexBase64DecodeToString(header + 6, strlen(header + 6), &out);
  std::string text(out.text, out.length);
  JexStringDestruct(&out);
  return text;
}

class PortalSessionTest : public PortalStandInTest {
 protected:
  void SetUp() override {
    PortalStandInTest::SetUp();
    ASSERT_NE(JexPortalSessionImplConstruct_(&session_, &timers_, "127.0.0.1", "EP-1",
                                             allocator_.Get()),
              nullptr);
    session_.securePort = (uint32_t)securePort_;
    session_.plainPort = (uint32_t)port_;
    session_.portalPort = (uint32_t)securePort_;
    ASSERT_TRUE(JexPortalHttpClientSetCertificateAuthority(&session_.httpClient, ca_.c_str()));
    JexStringAssignCStr(&session_.userName, "ann");
    JexStringAssignCStr(&session_.password, "pw");
  }
  void TearDown() override {
    JexPortalSessionImplDestruct_(&session_);
    PortalStandInTest::TearDown();
  }
  // The request the stand-in saw, checked against the schemas.
  JexTestPortalSeen Checked() {
    JexTestPortalSeen seen = NextRequest();
    EXPECT_EQ(seen.action, "ok") << seen.body;
    EXPECT_EQ(seen.Header("QGUID"), "EP-1");
    EXPECT_EQ(seen.Header("User-Agent"), "ZelkaConnect");
    EXPECT_EQ(seen.Header("Content-Type"), "<absent>");
    EXPECT_TRUE(portaltest::Lint(seen.body, "jexportalsoap.xsd")) << seen.body;
    const size_t start = seen.body.find("<", seen.body.find("<Body>") + 1);
    const size_t end = seen.body.find("</Body>");
    if (start != std::string::npos && end != std::string::npos) {
      EXPECT_TRUE(portaltest::Lint(seen.body.substr(start, end - start),
                                   "jexportaluserprotocol.xsd"))
          << seen.body;
    }
    return seen;
  }
  JexPortalSessionImpl session_;
};

TEST_F(PortalSessionTest, UrlsPerService) {
  const struct {
    const char* address;
    bool guest;
    const char* service;
    uint32_t port;
    const char* url;
  } cases[] = {
      {"portal.test", false, "v1_1/ZelkaPortalUserService", 80,
       "http://portal.test/services/v1_1/ZelkaPortalUserService"},
      {"portal.test/", false, "anything", 80,
       "http://portal.test/services/v1_1/ZelkaPortalUserService"},
      {"portal.test", true, "v1_1/ZelkaPortalUserService", 80,
       "http://portal.test/services/ZelkaPortalGuestService"},
      {"portal.test", true, "ZelkaPortalGeneralService", 80,
       "http://portal.test/services/ZelkaPortalGeneralService"},
      {"portal.test", false, "ZelkaPortalCACService", 8080,
       "http://portal.test:8080/services/ZelkaPortalCACService"},
  };
  for (const auto& c : cases) {
    JexPortalSessionImpl s;
    ASSERT_NE(JexPortalSessionImplConstruct_(&s, &timers_, c.address, "", allocator_.Get()),
              nullptr);
    s.guest = c.guest;
    s.portalPort = c.port;
    s.plainPort = 80;
    GeneratePortalUrl_(&s, c.service);
    EXPECT_STREQ(s.requestUrl.text, c.url);
    JexPortalSessionImplDestruct_(&s);
  }
  // Over TLS on its own port.
  session_.portalPort = 443;
  ASSERT_TRUE(JexPortalHttpClientSetSecure(&session_.httpClient, true));
  GeneratePortalUrl_(&session_, "v1_1/ZelkaPortalUserService");
  EXPECT_STREQ(session_.requestUrl.text, "https://127.0.0.1/services/v1_1/ZelkaPortalUserService");
}

TEST_F(PortalSessionTest, CredentialForms) {
  const struct {
    const char* token;
    bool reusable;
    int32_t loginKind;
    const char* action;
    const char* expected;
  } cases[] = {
      {"", false, 0, "logIn", "ann:pw"},
      {"T0", false, 0, "logIn", "EP-1:T0"},
      {"T0", true, 0, "logIn", "T0"},
      {"", false, 5, "myAccount", "ann:K2"},
      {"", false, 5, "logIn", "ann:pw"},
  };
  JexStringAssignCStr(&session_.pak2, "K2");
  for (const auto& c : cases) {
    JexStringAssignCStr(&session_.authToken, c.token);
    session_.authTokenReusable = c.reusable;
    session_.loginKind = c.loginKind;
    JexHttpRequest r;
    ASSERT_NE(JexHttpRequestConstruct(&r, "https://p/s", "POST", allocator_.Get()), nullptr);
    JexPortalHttpRequestSetHeaders_(&r, &session_, c.action, "App", true);
    EXPECT_EQ(Decoded(JexHttpRequestGetHeader(&r, "Authorization")), c.expected) << c.action;
    // One Authorization header only.
    JexPortalHttpRequestSetAuthHeader(&session_, &r, false);
    size_t count = 0;
    for (const JexStringPair* p = r.headers.begin; p != r.headers.end; ++p)
      count += JexStringEqualCStr(&p->first, "Authorization") ? 1 : 0;
    EXPECT_EQ(count, 1u);
    EXPECT_STREQ(JexHttpRequestGetHeader(&r, "SOAPAction"), c.action);
    JexHttpRequestDestruct(&r);
  }
  JexStringAssignCStr(&session_.endpointId, "");
  JexHttpRequest r;
  ASSERT_NE(JexHttpRequestConstruct(&r, "https://p/s", "POST", allocator_.Get()), nullptr);
  JexPortalHttpRequestSetHeaders_(&r, &session_, "x", nullptr, false);
  EXPECT_EQ(JexHttpRequestGetHeader(&r, "QGUID"), nullptr);
  EXPECT_EQ(JexHttpRequestGetHeader(&r, "Authorization"), nullptr);
  JexHttpRequestDestruct(&r);
}

TEST_F(PortalSessionTest, OperationsAndTheirResults) {
  const std::string version = Envelope(User("GetPortalVersionResponse",
                                            "<portalVersion>23.4.1</portalVersion>"));
  const std::string name = Envelope(User("GetUserNameResponse", "<realUserName>Ann B</realUserName>"));
  const std::string banner = Envelope(User(
      "getLoginAndWelcomeBannerResponse",
      "<loginBannerText>Be nice</loginBannerText><WelcomeBannerContent><welcomeBannerText>Hi"
      "</welcomeBannerText></WelcomeBannerContent>"));
  const std::string junk = Envelope(User("LockRoomResponse", "<OK>OK</OK>"));
  enum Op { kVersion, kUserName, kBanner };
  const struct {
    Op op;
    const char* action;
    int status;
    std::string body;
    uint32_t result;
  } cases[] = {
      {kVersion, "getPortalVersion", 200, version, 200},
      {kVersion, "getPortalVersion", 200, junk, 1004},  // does not read: not a success
      {kVersion, "getPortalVersion", 401, "", 1006},
      {kVersion, "getPortalVersion", 503, "", 1050},
      {kVersion, "getPortalVersion", 500, Fault("Wrong PIN", "WrongPINFault"), 1004},
      {kUserName, "getUserNameRequest", 200, name, 200},
      {kUserName, "getUserNameRequest", 200, junk, 1004},
      {kUserName, "getUserNameRequest", 500, Fault("Room is full", "GeneralFault"), 1041},
      {kUserName, "getUserNameRequest", 401, "", 1006},
      {kBanner, "getLoginAndWelcomeBanner", 200, banner, 200},
      {kBanner, "getLoginAndWelcomeBanner", 200, junk, 1004},
      {kBanner, "getLoginAndWelcomeBanner", 500, Fault("x", "ConferenceLockedFault"), 1016},
  };
  session_.loginBannerEnabled = true;
  for (const auto& c : cases) {
    Answer(c.action, c.status, c.body);
    uint32_t result = 0;
    switch (c.op) {
      case kVersion: result = JexPortalSessionDoGetPortalVersion_(&session_); break;
      case kUserName: result = JexPortalSessionDoGetUserName_(&session_); break;
      case kBanner: result = JexPortalSessionDoGetLoginAndWelcomeBanner_(&session_); break;
    }
    EXPECT_EQ(result, c.result) << c.action << " " << c.status;
    JexTestPortalSeen seen = Checked();
    EXPECT_EQ(seen.line, std::string("POST /services/v1_1/ZelkaPortalUserService"));
    EXPECT_EQ(seen.Header("SOAPAction"), c.action);
    EXPECT_EQ(Decoded(seen.Header("Authorization").c_str()), "ann:pw") << c.action;
    JexStringAssignCStr(&session_.userName, "ann");
    // A 401 to a request that carried the credentials is the answer: it is
    // not sent again. (The stand-in reports a request before it answers,
    // so a second one would be waiting here already; reading for it with
    // the usual bound sat through a 20 s time-out.)
    if (c.status == 401) {
      std::string more;
      EXPECT_FALSE(peer_->ReadLine(&more, 0)) << c.action << " sent again: " << more;
    }
  }
  EXPECT_STREQ(session_.portalVersion.text, "23.4.1");
  EXPECT_STREQ(JexPortalSessionGetTenantCapability_(&session_, "LoginBannerData"), "Be nice");
  EXPECT_STREQ(JexPortalSessionGetTenantCapability_(&session_, "WelcomeBannerData"), "Hi");
  // Both banners off: nothing is sent.
  session_.loginBannerEnabled = session_.welcomeBannerEnabled = false;
  EXPECT_EQ(JexPortalSessionDoGetLoginAndWelcomeBanner_(&session_), 200u);
}

TEST_F(PortalSessionTest, TheProbeNeverLeavesTls) {
  Answer("getPortalVersion", 200,
         Envelope(User("GetPortalVersionResponse", "<portalVersion>1</portalVersion>")));
  // No TLS listener where TLS is expected: no retry over plain HTTP.
  session_.securePort = (uint32_t)jextest::FreeLoopbackPort();
  EXPECT_EQ(JexPortalSessionDoGetPortalVersion_(&session_), JEX_PORTALRESULT_HTTPSendFailure);
  // The application's setting allows it: the retry goes without credentials.
  session_.allowPlainHttp = true;
  EXPECT_EQ(JexPortalSessionDoGetPortalVersion_(&session_), 200u);
  JexTestPortalSeen seen = NextRequest();
  EXPECT_EQ(seen.Header("Authorization"), "<absent>");
  session_.allowPlainHttp = false;
  // A redirect from TLS to plain HTTP is not followed.
  session_.securePort = (uint32_t)securePort_;
  Answer("getPortalVersion", 302, "http://127.0.0.1:" + std::to_string(port_) + "/x");
  JexStringAssignCStr(&session_.portalScheme, "https");
  EXPECT_EQ(JexPortalSessionDoGetPortalVersion_(&session_), JEX_PORTALRESULT_ParseFailureForResponse);
  NextRequest();
  // The application's URL names http: plain first, then TLS after a 503.
  JexStringAssignCStr(&session_.portalScheme, "http");
  Answer("getPortalVersion", 503, "");
  EXPECT_EQ(JexPortalSessionDoGetPortalVersion_(&session_), JEX_PORTALRESULT_ServiceUnavailable);
  EXPECT_EQ(NextRequest().Header("Authorization"), "<absent>");  // plain: none
  EXPECT_EQ(Decoded(NextRequest().Header("Authorization").c_str()), "ann:pw");  // TLS
}

}  // namespace

namespace {

TEST_F(PortalSessionTest, ConstructionRollsBack) {
  JexTestForEachAllocationFailure([&](JexAllocator* a) {
    JexPortalSessionImpl s;
    if (JexPortalSessionImplConstruct_(&s, &timers_, "portal.test", "EP", a) == nullptr)
      return false;
    const bool ok = JexPortalSessionSetTenantCapability_(&s, "a", "1") &&
                    JexPortalSessionSetTenantCapability_(&s, "a", "2");
    JexPortalSessionImplDestruct_(&s);
    return ok;
  });
}

}  // namespace

namespace {


// The guest's requests go to the guest service without credentials.
TEST_F(PortalSessionTest, GuestVersionAndLogIn) {
  const std::string version =
      Envelope(Guest("GetPortalVersionResponse", "<portalVersion>23.4.1</portalVersion>"));
  const std::string login = Envelope(Guest(
      "LogInAsGuestResponse",
      "<guestID>4711</guestID><isLocked>false</isLocked><hasPin>true</hasPin><zmaddress>"
      "cm.example.net:17992</zmaddress><loctag>eu</loctag><un>guest4711</un><pak>p-1</pak>"
      "<portal>https://portal.example.net</portal><portalVersion>23.4.1</portalVersion>"
      "<roomName>team</roomName><roomDisplayName>Team &amp; friends</roomDisplayName>"
      "<jwtToken>j-1</jwtToken><refreshToken>r-1</refreshToken>"));
  const std::string junk = Envelope(Guest("GetPortalVersionResponse", ""));
  const struct {
    bool login;
    int status;
    std::string body;
    uint32_t result;
  } cases[] = {
      {false, 200, version, 200},
      {false, 200, junk, 1004},
      {false, 503, "", 1050},
      {false, 500, Fault("Room is full", "GeneralFault"), 1041},
      {true, 200, login, 200},
      {true, 200, version, 1004},
      {true, 401, "", 1006},
      {true, 500, Fault("Room not found for roomKey = k", "GeneralFault"), 1045},
  };
  for (const auto& c : cases) {
    Answer(c.login ? "logInAsGuest" : "getPortalVersion", c.status, c.body);
    ASSERT_TRUE(JexPortalHttpClientSetSecure(&session_.httpClient, true));
    const uint32_t result = c.login
                                ? JexPortalSessionDoLogInAsGuest_(&session_, "ROOMKEY1", "Gus")
                                : JexPortalSessionDoGetPortalVersionGuest_(&session_);
    EXPECT_EQ(result, c.result) << c.status << " " << c.body;
    JexTestPortalSeen seen = NextRequest();
    EXPECT_EQ(seen.line, "POST /services/ZelkaPortalGuestService");
    EXPECT_EQ(seen.action, "ok") << seen.body;
    EXPECT_EQ(seen.Header("Authorization"), "<absent>");
    EXPECT_TRUE(portaltest::Lint(seen.body, "jexportalsoap.xsd")) << seen.body;
    const size_t start = seen.body.find("<", seen.body.find("<Body>") + 1);
    EXPECT_TRUE(portaltest::Lint(seen.body.substr(start, seen.body.find("</Body>") - start),
                                 "jexportalguestprotocol.xsd"))
        << seen.body;
    if (c.login) {
      EXPECT_NE(seen.body.find("<roomKey>ROOMKEY1</roomKey><guestName>Gus</guestName>"),
                std::string::npos)
          << seen.body;
      EXPECT_NE(seen.body.find("<endpointGuid>EP-1</endpointGuid>"), std::string::npos);
    }
  }
  EXPECT_EQ(session_.guestId, 4711);
  EXPECT_TRUE(session_.roomHasPin);
  EXPECT_FALSE(session_.roomIsLocked);
  EXPECT_STREQ(session_.userName.text, "guest4711");
  EXPECT_STREQ(session_.zmAddress.text, "cm.example.net:17992");
  EXPECT_STREQ(session_.roomDisplayName.text, "Team & friends");
  EXPECT_STREQ(session_.jwtToken.text, "j-1");
  EXPECT_STREQ(session_.portalVersion.text, "23.4.1");
  EXPECT_TRUE(session_.guest);
  EXPECT_EQ(JexPortalSessionDoLogInAsGuest_(&session_, "", "Gus"), 1001u);  // nothing sent
}

}  // namespace

namespace {

TEST_F(PortalSessionTest, GuestLinkNamesTheSystem) {
  Answer("LinkEndpointToGuestRequest", 200, "");
  ASSERT_TRUE(JexPortalHttpClientSetSecure(&session_.httpClient, true));
  session_.guest = true;
  session_.guestId = 4711;
  GeneratePortalUrl_(&session_, "ZelkaPortalGuestService");
  EXPECT_EQ(JexPortalSessionDoLinkEndpointGuest_(&session_), 200u);
  JexTestPortalSeen seen = NextRequest();
  EXPECT_EQ(seen.action, "ok") << seen.body;
  EXPECT_NE(seen.body.find("<guestID>4711</guestID><EID>EP-1</EID>"), std::string::npos)
      << seen.body;
  // Without the application's word, the system names itself (never another system).
  EXPECT_NE(seen.body.find("<applicationOs>Linux "), std::string::npos) << seen.body;
  const size_t start = seen.body.find("<", seen.body.find("<Body>") + 1);
  EXPECT_TRUE(portaltest::Lint(seen.body.substr(start, seen.body.find("</Body>") - start),
                               "jexportalguestprotocol.xsd"))
      << seen.body;
  // The application's own pairs.
  JexStringPair pair;
  JexStringConstructCStr(&pair.first, "ApplicationOS", allocator_.Get());
  JexStringConstructCStr(&pair.second, "Kiosk 2", allocator_.Get());
  ASSERT_TRUE(JexVectorStringPairPushBack(&session_.applicationProperties, &pair));
  JexStringAssignCStr(&pair.first, "DeviceModel");
  JexStringAssignCStr(&pair.second, "Box");
  ASSERT_TRUE(JexVectorStringPairPushBack(&session_.applicationProperties, &pair));
  JexStringDestruct(&pair.first);
  JexStringDestruct(&pair.second);
  Answer("LinkEndpointToGuestRequest", 500, Fault("Invalid User", "GeneralFault"));
  EXPECT_EQ(JexPortalSessionDoLinkEndpointGuest_(&session_), 1037u);
  seen = NextRequest();
  EXPECT_NE(seen.body.find("<applicationOs>Kiosk 2</applicationOs><deviceModel>Box</deviceModel>"),
            std::string::npos)
      << seen.body;
}

}  // namespace

namespace {

TEST_F(PortalSessionTest, GuestFeaturesBecomeCapabilities) {
  ASSERT_TRUE(JexPortalHttpClientSetSecure(&session_.httpClient, true));
  session_.guest = true;
  GeneratePortalUrl_(&session_, "ZelkaPortalGuestService");
  const struct {
    int status;
    std::string body;
    uint32_t result;
    const char* chat;      // capability "PublicChat" afterwards
    const char* gateway;   // "ZelkaWebsocketGatewayMicroserviceAddress"
  } cases[] = {
      {200,
       Envelope(Guest("GetPortalFeaturesResponse",
                      "<PortalFeature><feature>PublicChat</feature><enable>true</enable>"
                      "</PortalFeature><PortalFeature><feature>ZelkaWebsocketGatewayMicroservice"
                      "</feature><enable>true</enable><value>wss://gw.example.net</value>"
                      "</PortalFeature>")),
       200, "enabled", "wss://gw.example.net"},
      {200,
       Envelope(Guest("GetPortalFeaturesResponse",
                      "<PortalFeature><feature>PublicChat</feature><enable>false</enable>"
                      "</PortalFeature>")),
       200, "disabled", ""},
      {200, Envelope(Guest("GetPortalVersionResponse", "<portalVersion>1</portalVersion>")), 200,
       "disabled", ""},  // does not read: capabilities as they were
      {500, Fault("Room is full", "GeneralFault"), 1041, "disabled", ""},
  };
  for (const auto& c : cases) {
    Answer("getPortalFeatures", c.status, c.body);
    EXPECT_EQ(JexPortalSessionDoGetPortalFeaturesGuest_(&session_), c.result) << c.body;
    JexTestPortalSeen seen = NextRequest();
    EXPECT_EQ(seen.action, "ok");
    EXPECT_EQ(seen.Header("Authorization"), "<absent>");
    EXPECT_STREQ(JexPortalSessionGetTenantCapability_(&session_, "PublicChat"), c.chat);
    EXPECT_STREQ(
        JexPortalSessionGetTenantCapability_(&session_, "ZelkaWebsocketGatewayMicroserviceAddress"),
        c.gateway);
  }
}

}  // namespace
