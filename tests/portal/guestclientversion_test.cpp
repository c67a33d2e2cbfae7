// The client-version check against the portal stand-in: the request it
// writes (validated by xmllint against the guest and SOAP schemas), the
// answer read, redirects, refusals to leave TLS, and its failure codes.
#include <gtest/gtest.h>

#include <string>

#include "common/logcapture.h"
#include "jex/portal/jexportalguestprotocol_gen.h"
#include "jex/portal/jexportalresult.h"
#include "jex/portal/plugin/jexportalguest.h"
#include "portal/portalstandin.h"
#include "portal/portaltestutil.h"

namespace {

#define SOAP JEX_PORTALSOAP_NAMESPACE
#define GUEST JEX_PORTALGUESTPROTOCOL_NAMESPACE

std::string AnswerText(const char* tag, const char* uri) {
  return std::string("<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"" SOAP "\"><s:Body>"
                     "<ClientVersionResponse xmlns=\"" GUEST "\"><CurrentTag>") +
         tag + "</CurrentTag><InstallerURI>" + uri +
         "</InstallerURI></ClientVersionResponse></s:Body></s:Envelope>";
}

class ClientVersionTest : public PortalStandInTest {
 protected:
  uint32_t Check(const std::string& url, const char* platform = "L") {
    JexString tag, uri;
    JexStringConstructCStr(&tag, "old", allocator_.Get());
    JexStringConstructCStr(&uri, "old", allocator_.Get());
    const uint32_t result = JexPortalGuestClientVersionRequest(
        &timers_, url.c_str(), platform, nullptr, &tag, &uri, nullptr, ca_.c_str(),
        allocator_.Get());
    tag_.assign(tag.text, tag.length);
    uri_.assign(uri.text, uri.length);
    JexStringDestruct(&tag);
    JexStringDestruct(&uri);
    return result;
  }
  std::string Secure() { return "https://127.0.0.1:" + std::to_string(securePort_); }
  std::string Plain() { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string tag_, uri_;
};

TEST_F(ClientVersionTest, AsksTheGuestServiceAndReadsTheAnswer) {
  Answer("getClientVersion", 200, AnswerText("24.1.0", "https://portal.test/install/l.deb"));
  ASSERT_EQ(Check(Secure() + "/some/path"), 200u);
  EXPECT_EQ(tag_, "24.1.0");
  EXPECT_EQ(uri_, "https://portal.test/install/l.deb");
  JexTestPortalSeen seen = NextRequest();
  EXPECT_EQ(seen.line, "POST /services/ZelkaPortalGuestService");  // the URL's path dropped
  EXPECT_EQ(seen.Header("SOAPAction"), "getClientVersion");
  EXPECT_EQ(seen.Header("User-Agent"), "ZelkaConnect");
  EXPECT_EQ(seen.action, "ok");
  EXPECT_NE(seen.body.find("<ClientType>L</ClientType>"), std::string::npos) << seen.body;
  EXPECT_TRUE(portaltest::Lint(seen.body, "jexportalsoap.xsd")) << seen.body;
  EXPECT_TRUE(portaltest::Lint(seen.body.substr(seen.body.find("<ClientVersionRequest")).substr(
                                   0, seen.body.find("</ClientVersionRequest>") -
                                          seen.body.find("<ClientVersionRequest") +
                                          strlen("</ClientVersionRequest>")),
                               "jexportalguestprotocol.xsd"))
      << seen.body;
}

TEST_F(ClientVersionTest, FailuresKeepTheOutputs) {
  Answer("getClientVersion", 200, AnswerText("24.1.0", "http://portal.test/install/l.deb"));
  const struct {
    std::string url;
    const char* platform;
    uint32_t result;
  } cases[] = {
      {"https:/", "L", 1001},            // too short
      {Secure(), "", 1001},              // no platform
      {Secure(), "Linux", 1001},         // unknown platform
      {Secure(), "W64", 1004},           // an installer over plain HTTP
      {Secure() + "x", "L", 1001},       // unreadable port
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Check(c.url, c.platform), c.result) << c.url << " " << c.platform;
    EXPECT_EQ(tag_, "old");
    EXPECT_EQ(uri_, "old");
  }
  NextRequest();  // only the W64 request was sent
  Answer("getClientVersion", 500, "<Envelope/>");
  EXPECT_EQ(Check(Secure()), 1011u);
  Answer("getClientVersion", 200, "<Envelope xmlns=\"" SOAP "\"><Body><Fault><faultcode>c"
                                  "</faultcode><faultstring>s</faultstring></Fault></Body>"
                                  "</Envelope>");
  EXPECT_EQ(Check(Secure()), 1004u);
}

TEST_F(ClientVersionTest, RedirectsAndTls) {
  const std::string answer = AnswerText("24.1.0", "https://portal.test/l.deb");
  // Plain HTTP as the URL asks; a redirect to TLS is followed once.
  Answer("getClientVersion", 302, Secure() + "/x");
  EXPECT_EQ(Check(Plain()), 1011u);  // the TLS side redirects again: not followed
  Answer("getClientVersion", 200, answer);
  EXPECT_EQ(Check(Plain()), 200u);
  // From TLS a redirect to plain HTTP is refused.
  Answer("getClientVersion", 302, Plain());
  JexTestLogCapture log({.filter = "all@all", .category = "ZelkaClient", .onlyCategory = true});
  EXPECT_EQ(Check(Secure()), 1011u);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "redirect from https to plain http refused"), 1)
      << log.Dump();
  // A TLS port that does not answer TLS is not retried over plain HTTP.
  EXPECT_EQ(Check("https://127.0.0.1:" + std::to_string(port_)), 1055u);
}

}  // namespace
