// The portal HTTP client against the portal stand-in (python3's http.server
// and ssl, certificates by openssl) and tinyproxy: statuses and transport
// failures mapped to result codes, TLS with the right and a wrong CA, the
// time-out, a reset connection, the web proxy with and without credentials,
// and the masking of secrets in the log.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "common/failingallocator.h"
#include "common/heap.h"
#include "common/logcapture.h"
#include "common/tempfolder.h"
#include "common/tinyproxy.h"
#include "jex/transport/tls/jexcstlstransport.h"
#include "jex/http/jexweb.h"
#include "jex/os/jexmemory.h"
#include "jex/os/jexrandom.h"
#include "jex/portal/jexhttpstack.h"
#include "jex/portal/jexportalresult.h"
#include "jex/transport/jexsockettimerloop.h"
#include "jex/transport/jextcptransport.h"
#include "jex/transport/jextransportmanager.h"
#include "jex/utils/jexbase64.h"
#include "portal/portalstandin.h"

namespace {

using PortalHttpClientTest = PortalStandInTest;

struct Exchange {
  uint32_t result = 0;
  uint32_t status = 0;
  std::string body, location;
};

Exchange Send(JexPortalHttpClient* client, int port, const char* path, const char* action,
              JexAllocator* a, JexTime timeout = JEX_PORTALHTTPCLIENT_TIMEOUT_NS,
              const char* authorization = "Bearer dG9rZW4tc2VjcmV0",
              const char* host = "127.0.0.1", const char* method = "POST") {
  JexHttpRequest request;
  const std::string url = std::string(port == g_portalStandInSecurePort ? "https" : "http") + "://" + host +
                          ":" + std::to_string(port) + path;
  EXPECT_NE(JexHttpRequestConstruct(&request, url.c_str(), method, a), nullptr);
  const std::string body =
      "<Envelope><Body><LogInRequest><password>hunter2</password></LogInRequest></Body>"
      "</Envelope>";
  JexHttpRequestAddHeader(&request, "Content-Type", "text/xml; charset=utf-8");
  JexHttpRequestAddHeader(&request, "Authorization", authorization);
  if (action != nullptr) JexHttpRequestAddHeader(&request, "SOAPAction", action);
  JexHttpRequestSetBodyData(&request, body.data(), body.size());
  JexHttpResponse response;
  JexHttpResponseConstruct(&response, a);
  Exchange e;
  e.result = JexPortalHttpClientSendRequestSyncFor_(client, host, (uint32_t)port, &request,
                                                    &response, timeout, a);
  e.status = response.status;
  e.body.assign((const char*)response.body.data, response.body.length);
  const char* location = JexHttpResponseGetHeader(&response, "Location");
  if (location != nullptr) e.location = location;
  JexHttpResponseDestruct(&response);
  JexHttpRequestDestruct(&request);
  return e;
}

TEST_F(PortalHttpClientTest, StatusesAndFailuresBecomeResultCodes) {
  Answer("ok", 200, "<Envelope/>");
  Answer("fault", 500, "<Envelope><Body><Fault/></Body></Envelope>");
  Answer("unauthorized", 401, "");
  Answer("unavailable", 503, "");
  Answer("moved", 302, "https://portal.test/elsewhere");
  Command("SET reset reset");
  JexPortalHttpClient client;
  ASSERT_NE(JexPortalHttpClientConstruct(&client, &timers_, nullptr, nullptr, false,
                                         allocator_.Get()),
            nullptr);
  const struct {
    const char* action;
    uint32_t result;
    uint32_t status;
  } cases[] = {
      {"ok", 200, 200},          {"fault", 200, 500},       {"unauthorized", 200, 401},
      {"unavailable", 200, 503}, {"moved", 200, 302},       {"reset", 1002, 0},
      {"unknown", 200, 404},
  };
  for (const auto& c : cases) {
    Exchange e = Send(&client, port_, "/services/v1_1/ZelkaPortalUserService", c.action,
                      allocator_.Get());
    EXPECT_EQ(e.result, c.result) << c.action;
    if (c.result == 200) {
      EXPECT_EQ(e.status, c.status) << c.action;
    }
    NextRequest();
  }
  // The fault stays in the body for the SOAP layer.
  Exchange fault = Send(&client, port_, "/s", "fault", allocator_.Get());
  EXPECT_EQ(fault.body, "<Envelope><Body><Fault/></Body></Envelope>");
  Exchange moved = Send(&client, port_, "/s", "moved", allocator_.Get());
  EXPECT_EQ(moved.location, "https://portal.test/elsewhere");
  // A password never goes out over plain HTTP.
  EXPECT_EQ(Send(&client, port_, "/s", "ok", allocator_.Get(), JEX_PORTALHTTPCLIENT_TIMEOUT_NS,
                 "Basic YWxpY2U6c2VjcmV0")
                .result,
            JEX_PORTALRESULT_HTTPSendFailure);
  JexPortalHttpClientDestruct(&client);
}

TEST_F(PortalHttpClientTest, TlsTrustsOnlyItsAuthorities) {
  Answer("ok", 200, "<Envelope/>");
  JexPortalHttpClient client;
  ASSERT_NE(JexPortalHttpClientConstruct(&client, &timers_, nullptr, otherCa_.c_str(), true,
                                         allocator_.Get()),
            nullptr);
  // A chain the client does not trust fails the handshake.
  const uint32_t untrusted = Send(&client, securePort_, "/s", "ok", allocator_.Get()).result;
  EXPECT_TRUE(untrusted == JEX_PORTALRESULT_CertificateVerificationError ||
              untrusted == JEX_PORTALRESULT_TlsFailure)
      << untrusted;
  // The login's CA list replaces the construction's text.
  ASSERT_TRUE(JexPortalHttpClientSetCertificateAuthority(&client, ca_.c_str()));
  Exchange e = Send(&client, securePort_, "/s", "ok", allocator_.Get());
  EXPECT_EQ(e.result, 200u);
  EXPECT_EQ(e.status, 200u);
  EXPECT_EQ(NextRequest().line, "POST /s");
  // A trusted certificate for another name.
  EXPECT_EQ(Send(&client, securePort_, "/s", "ok", allocator_.Get(), JEX_PORTALHTTPCLIENT_TIMEOUT_NS,
                 "Bearer x", "localhost")
                .result,
            JEX_PORTALRESULT_CertificateVerificationError);
  // Plain HTTP to the TLS port gets no HTTP answer.
  ASSERT_TRUE(JexPortalHttpClientSetSecure(&client, false));
  EXPECT_TRUE(JexPortalHttpClientSetSecure(&client, false));  // unchanged
  EXPECT_NE(Send(&client, securePort_, "/s", "ok", allocator_.Get()).result, 200u);
  JexPortalHttpClientDestruct(&client);
}

TEST_F(PortalHttpClientTest, SilenceTimesOutAndALateAnswerChangesNothing) {
  Command("SET silent silent");
  Answer("ok", 200, "<Envelope/>");
  JexTestLogCapture log({.filter = "all@all", .category = "JexPortalSession", .onlyCategory = true});
  JexPortalHttpClient client;
  ASSERT_NE(JexPortalHttpClientConstruct(&client, &timers_, nullptr, nullptr, false,
                                         allocator_.Get()),
            nullptr);
  EXPECT_EQ(Send(&client, port_, "/s", "silent", allocator_.Get(), 500000000).result,
            JEX_PORTALRESULT_HTTPRequestTimedOut);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "SOAP request timedout: "), 1) << log.Dump();
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "hunter2"), 0) << log.Dump();
  // The next request on the same client is answered normally.
  EXPECT_EQ(Send(&client, port_, "/s", "ok", allocator_.Get()).status, 200u);
  JexPortalHttpClientDestruct(&client);
}

TEST_F(PortalHttpClientTest, ErrorAnswersAreLoggedWithSecretsMasked) {
  Answer("fault", 500, "<Envelope><Body><Fault><token>abc</token></Fault></Body></Envelope>");
  // Without the SENT level, an error answer logs the exchange at ERROR.
  JexTestLogCapture log(
      {.filter = "error@JexPortalSession", .category = "JexPortalSession", .onlyCategory = true});
  JexPortalHttpClient client;
  ASSERT_NE(JexPortalHttpClientConstruct(&client, &timers_, nullptr, nullptr, false,
                                         allocator_.Get()),
            nullptr);
  EXPECT_EQ(Send(&client, port_, "/s", "fault", allocator_.Get()).result, 200u);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "SOAP request error message:"), 1) << log.Dump();
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "<password>****</password>"), 1) << log.Dump();
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "Authorization: ****"), 1) << log.Dump();
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "<token>****</token>"), 1) << log.Dump();
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "hunter2"), 0);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "dG9rZW4tc2VjcmV0"), 0);
  JexPortalHttpClientDestruct(&client);
}

TEST_F(PortalHttpClientTest, ThroughTinyproxy) {
  JexTestTinyproxy proxy(temp_);
  if (!proxy.up) GTEST_SKIP() << "tinyproxy did not start";
  Answer("ok", 200, "<Envelope/>");
  JexPortalHttpClient client;
  ASSERT_NE(JexPortalHttpClientConstruct(&client, &timers_, nullptr, ca_.c_str(), false,
                                         allocator_.Get()),
            nullptr);
  JexPortalHttpClientProxy settings = {"127.0.0.1", (uint16_t)proxy.port, "alice", nullptr};
  JexTestLogCapture log({.filter = "all@all", .category = "JexPortalSession", .onlyCategory = true});
  EXPECT_FALSE(JexPortalHttpClientSetWebProxy(&client, &settings));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "Webproxy - have username, but password is missing"), 1);
  // The direct stack is still in place.
  EXPECT_EQ(Send(&client, port_, "/s", "ok", allocator_.Get()).status, 200u);
  NextRequest();
  settings.userName = nullptr;
  ASSERT_TRUE(JexPortalHttpClientSetWebProxy(&client, &settings));
  EXPECT_EQ(Send(&client, port_, "/s", "ok", allocator_.Get()).result,
            JEX_PORTALRESULT_WebProxyAuthenticationRequired);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR,
                      "WebProxy authentication failed, code : WebProxyAuthenticationRequired"),
            1)
      << log.Dump();
  settings.userName = "alice";
  settings.password = "secret";
  ASSERT_TRUE(JexPortalHttpClientSetWebProxy(&client, &settings));
  EXPECT_EQ(Send(&client, port_, "/p", "ok", allocator_.Get()).status, 200u);
  EXPECT_EQ(NextRequest().line, "POST /p");
  ASSERT_TRUE(JexPortalHttpClientSetSecure(&client, true));
  EXPECT_EQ(Send(&client, securePort_, "/q", "ok", allocator_.Get()).status, 200u);
  EXPECT_EQ(NextRequest().line, "POST /q");
  JexPortalHttpClientDestruct(&client);
}

// Connections kept alive: the next requests to the same host and port go
// on the connection of the first (plain and TLS), a server that closes
// after every answer gets a new one each time, a kept connection the server
// broke is replaced and the request sent again only for an idempotent
// method, and TLS still checks the name of every new connection.
TEST_F(PortalHttpClientTest, KeptAliveConnectionsCarryTheNextRequests) {
  Answer("ok", 200, "<Envelope/>");
  for (const bool secure : {false, true}) {
    SCOPED_TRACE(secure ? "TLS" : "TCP");
    const int port = secure ? securePort_ : port_;
    JexPortalHttpClient client;
    ASSERT_NE(JexPortalHttpClientConstruct(&client, &timers_, nullptr, ca_.c_str(), secure,
                                           allocator_.Get()),
              nullptr);
    int before = Connections();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Send(&client, port, "/s", "ok", allocator_.Get()).status, 200u);
    EXPECT_EQ(Connections() - before, 1);
    EXPECT_EQ(JexPortalHttpClientGetConnectionsMade(&client), 1u);
    EXPECT_EQ(JexPortalHttpClientGetKeptConnections(&client), 1u);
    // A server that closes after each answer: the first goes on the kept
    // connection, each later one on a new one.
    Command("SET close 1");
    before = Connections();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Send(&client, port, "/s", "ok", allocator_.Get()).status, 200u);
    EXPECT_EQ(Connections() - before, 2);
    EXPECT_EQ(JexPortalHttpClientGetKeptConnections(&client), 0u);
    Command("SET close 0");
    // A kept connection the server resets on the next request: a GET goes
    // again on a new connection, a POST fails as on a new one (its second
    // try would have been answered).
    EXPECT_EQ(Send(&client, port, "/s", "ok", allocator_.Get()).status, 200u);
    JexString coded;
    JexStringConstructDefault(&coded, StandInHeap());
    JexBase64EncodeToString("<Envelope>again</Envelope>", 26, &coded, false);
    Command(std::string("SET resetget resetonce 200 ") + coded.text);
    Command(std::string("SET resetpost resetonce 200 ") + coded.text);
    JexStringDestruct(&coded);
    before = Connections();
    Exchange again = Send(&client, port, "/s", "resetget", allocator_.Get(),
                          JEX_PORTALHTTPCLIENT_TIMEOUT_NS, "Bearer x", "127.0.0.1", "GET");
    EXPECT_EQ(again.result, 200u);
    EXPECT_EQ(again.body, "<Envelope>again</Envelope>");
    EXPECT_EQ(Connections() - before, 1);
    EXPECT_EQ(Send(&client, port, "/s", "resetpost", allocator_.Get()).result,
              JEX_PORTALRESULT_HTTPSendFailure);
    EXPECT_EQ(Send(&client, port, "/s", "resetpost", allocator_.Get()).body,
              "<Envelope>again</Envelope>");
    if (secure) {
      // A kept connection to one name is no connection to another.
      EXPECT_EQ(JexPortalHttpClientGetKeptConnections(&client), 1u);
      EXPECT_EQ(Send(&client, port, "/s", "ok", allocator_.Get(), JEX_PORTALHTTPCLIENT_TIMEOUT_NS,
                     "Bearer x", "localhost")
                    .result,
                JEX_PORTALRESULT_CertificateVerificationError);
    }
    // Log-out and session stop close what is kept.
    JexPortalHttpClientCloseIdleConnections(&client);
    EXPECT_EQ(JexPortalHttpClientGetKeptConnections(&client), 0u);
    JexPortalHttpClientDestruct(&client);
  }
}

TEST(PortalHttpClientMask, SecretsAreMasked) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"POST / HTTP/1.1\r\nAuthorization: Basic abc\r\nHost: h\r\n",
       "POST / HTTP/1.1\r\nAuthorization: ****\r\nHost: h\r\n"},
      {"<a><userName>ann</userName><password>pw</password></a>",
       "<a><userName>ann</userName><password>****</password></a>"},
      {"<n:roomPIN x=\"1\">1234</n:roomPIN><pin/>", "<n:roomPIN x=\"1\">****</n:roomPIN><pin/>"},
      {"{\"token\": \"t\\\"x\", \"user\":\"u\", \"refreshToken\":12}",
       "{\"token\": \"****\", \"user\":\"u\", \"refreshToken\":\"****\"}"},
      {"<accessKey>k", "<accessKey>****"},
      {"<unterminated", "<unterminated"},
      {"\"open", "\"open"},
  };
  for (const auto& c : cases) {
    JexString out;
    JexStringConstructDefault(&out, Heap());
    EXPECT_TRUE(JexPortalHttpClientAppendMasked(&out, c.in, strlen(c.in)));
    EXPECT_STREQ(out.text, c.out) << c.in;
    JexStringDestruct(&out);
  }
}

TEST(PortalHttpClientMask, StatusMap) {
  const struct {
    uint32_t in, out;
  } cases[] = {{200, 200},         {500, 500},         {0x100000B, 1052}, {0x100000D, 1047},
               {0x100000E, 1047},  {0x100000F, 1051},  {0x1000001, 1002}, {0x4000006, 1056},
               {0x4000008, 1056},  {0x4000007, 1055},  {0x4000001, 1002}, {7, 1002}};
  for (const auto& c : cases) EXPECT_EQ(JexPortalHttpClientMapStatus(c.in), c.out) << c.in;
}

}  // namespace
