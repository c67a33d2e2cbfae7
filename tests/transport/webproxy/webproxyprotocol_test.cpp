// The proxy's answers: finding a header across reads, the status line, the
// Proxy-Authenticate walk, a 407 body skipped by its length; the CONNECT
// request and the split of the credentials text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/failingallocator.h"
#include "common/logcapture.h"
#include "jex/transport/webproxy/jexcswebproxy.h"
#include "jex/transport/webproxy/jexcswebproxyprotocol.h"

namespace {

class WebProxyProtocolTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(JexCsWebProxyInitialize()); }
  static void TearDownTestSuite() { JexCsWebProxyUninitialize(); }

  // Feeds the stream in reads of `step` bytes; collects the headers found and
  // the bytes after the last one.
  struct Scan {
    std::vector<std::string> headers;
    std::string rest;
    int result = 0;
    uint32_t status = 0;
  };
  static Scan Run(const std::string& stream, size_t step, JexSizeT skipFirst = 0) {
    Scan out;
    JexCsWebProxyResponseScanner scanner;
    EXPECT_NE(JexCsWebProxyResponseScannerConstruct(&scanner, JexAllocatorGetDefault()), nullptr);
    scanner.bodyToSkip = skipFirst;
    for (size_t at = 0; at < stream.size();) {
      size_t n = std::min(step, stream.size() - at);
      JexSizeT consumed = 0;
      JexString header;
      int r = JexCsWebProxyTransportRecvConnectResponse(
          &scanner, (const uint8_t*)stream.data() + at, n, &consumed, &header, &out.status);
      if (r < 0) {
        out.result = r;
        break;
      }
      if (r == 1) {
        out.headers.emplace_back(JexStringGetCStr(&header), JexStringGetLength(&header));
        JexStringDestruct(&header);
        out.rest = stream.substr(at + consumed);
        at += consumed;
        continue;
      }
      at += n;
    }
    JexCsWebProxyResponseScannerDestruct(&scanner);
    return out;
  }

  static uint32_t Parse(const std::string& header, uint32_t offered, int* scheme = nullptr,
                        std::string* challenge = nullptr, JexSizeT* contentLength = nullptr) {
    JexCsWebProxyResponse response;
    uint32_t status = JexCsWebProxyTransportParseConnectResponse(
        header.data(), header.size(), offered, &response, JexAllocatorGetDefault());
    if (status == 0) {
      if (scheme) *scheme = response.scheme;
      if (challenge)
        *challenge = std::string(JexStringGetCStr(&response.challenge),
                                 JexStringGetLength(&response.challenge));
      if (contentLength) *contentLength = response.contentLength;
      JexCsWebProxyResponseDestruct(&response);
    }
    return status;
  }
};

const uint32_t kAll = JEX_CSWEBPROXY_OFFER_BASIC | JEX_CSWEBPROXY_OFFER_NTLM |
                      JEX_CSWEBPROXY_OFFER_NEGOTIATE;
const uint32_t kCredentials = JEX_CSWEBPROXY_OFFER_BASIC | JEX_CSWEBPROXY_OFFER_NTLM;

TEST_F(WebProxyProtocolTest, HeaderFoundWholeOrByteByByteWithApplicationBytes) {
  const std::string stream = "junkHTTP/1.1 200 Connection established\r\nX: y\r\n\r\nAPP";
  for (size_t step : {stream.size(), (size_t)1, (size_t)3}) {
    Scan s = Run(stream, step);
    ASSERT_EQ(s.headers.size(), 1u) << step;
    EXPECT_EQ(s.headers[0], "HTTP/1.1 200 Connection established\r\nX: y\r\n\r\n");
    EXPECT_EQ(s.rest, "APP");
  }
}

TEST_F(WebProxyProtocolTest, TooMuchDataWithoutHeaderEnd) {
  std::string stream = "HTTP/1.1 200 OK\r\n" + std::string(JEX_CSWEBPROXY_MAX_RESPONSE, 'a');
  Scan s = Run(stream, 4096);
  EXPECT_EQ(s.result, -1);
  EXPECT_EQ(s.status, JEX_CSWEBPROXY_STATUS_RECEIVE);
  // Exactly at the limit is still fine.
  std::string fits = "HTTP" + std::string(JEX_CSWEBPROXY_MAX_RESPONSE - 8, 'a') + "\r\n\r\n";
  EXPECT_EQ(Run(fits, 1000).headers.size(), 1u);
}

TEST_F(WebProxyProtocolTest, BodyOfA407IsSkippedByItsLength) {
  // The body holds a text that looks like a success answer; skipped by its
  // length it is never taken for one.
  const std::string body = "HTTP/1.1 200 OK\r\n\r\n";
  Scan s = Run(body + "HTTP/1.1 403 Forbidden\r\n\r\n", 2, body.size());
  ASSERT_EQ(s.headers.size(), 1u);
  EXPECT_EQ(s.headers[0], "HTTP/1.1 403 Forbidden\r\n\r\n");
  JexSizeT length = 0;
  int scheme = 0;
  EXPECT_EQ(
      Parse("HTTP/1.1 407 Auth\r\nContent-Length: 19\r\nProxy-Authenticate: Basic realm=x\r\n\r\n",
            kAll, &scheme, nullptr, &length),
      0u);
  EXPECT_EQ(length, 19u);
  EXPECT_EQ(
      Parse("HTTP/1.1 407 Auth\r\nContent-Length: 9999999999\r\nProxy-Authenticate: Basic\r\n\r\n",
            kAll),
      JEX_CSWEBPROXY_STATUS_MALFORMED);
  EXPECT_EQ(
      Parse("HTTP/1.1 407 Auth\r\nContent-Length: 1x\r\nProxy-Authenticate: Basic\r\n\r\n", kAll),
      JEX_CSWEBPROXY_STATUS_MALFORMED);
}

TEST_F(WebProxyProtocolTest, StatusLines) {
  struct Case {
    const char* header;
    uint32_t status;
  } cases[] = {
      {"HTTP/1.1 200 Connection established\r\n\r\n", 0},
      {"HTTP/1.0 200\r\n\r\n", 0},
      {"HTTP/1.1 403 Forbidden 200\r\n\r\n", JEX_CSWEBPROXY_STATUS_UNEXPECTED},
      {"HTTP/1.1 502 Bad Gateway (port 200)\r\n\r\n", JEX_CSWEBPROXY_STATUS_UNEXPECTED},
      {"HTTP/1.1 2000 OK\r\n\r\n", JEX_CSWEBPROXY_STATUS_MALFORMED},
      {"HTTP/1.1 401 Unauthorized\r\n\r\n", JEX_CSWEBPROXY_STATUS_AUTH_FAILED},
      {"HTTP/1.1 403 Forbidden\r\n\r\n", JEX_CSWEBPROXY_STATUS_UNEXPECTED},
      {"HTTPS 200\r\n\r\n", JEX_CSWEBPROXY_STATUS_MALFORMED},
      {"HTTP/1.1 200 OK", JEX_CSWEBPROXY_STATUS_MALFORMED},
      {"HTTP/1.1 407 Auth\r\n\r\n", JEX_CSWEBPROXY_STATUS_NO_SCHEME},
  };
  for (const Case& c : cases) EXPECT_EQ(Parse(c.header, kAll), c.status) << c.header;
}

TEST_F(WebProxyProtocolTest, ProxyAuthenticateWalk) {
  struct Case {
    const char* header;
    uint32_t offered;
    uint32_t status;
    int scheme;
    std::string challenge;
  } cases[] = {
      {"HTTP/1.1 407 A\r\nProxy-Authenticate: Negotiate\r\nProxy-Authenticate: NTLM\r\n\r\n",
       kCredentials, 0, JEX_CSWEBPROXY_SCHEME_NTLM, ""},
      {"HTTP/1.1 407 A\r\nProxy-Authenticate: Negotiate\r\nProxy-Authenticate: NTLM\r\n\r\n", kAll,
       0, JEX_CSWEBPROXY_SCHEME_NEGOTIATE, ""},
      {"HTTP/1.1 407 A\r\nProxy-Authenticate: NTLM TlRMTVNTUAA=\r\n\r\n", kCredentials, 0,
       JEX_CSWEBPROXY_SCHEME_NTLM, std::string("NTLMSSP\0", 8)},
      {"HTTP/1.1 407 A\r\nproxy-authenticate:\tbasic realm=\"p\"\r\n\r\n", kCredentials, 0,
       JEX_CSWEBPROXY_SCHEME_BASIC, ""},
      {"HTTP/1.1 407 A\r\nProxy-Authenticate: Basic realm=x\r\n\r\n",
       JEX_CSWEBPROXY_OFFER_NEGOTIATE, JEX_CSWEBPROXY_STATUS_AUTH_REQUIRED, 0, ""},
      {"HTTP/1.1 407 A\r\nProxy-Authenticate: Digest realm=x\r\n\r\n", kAll,
       JEX_CSWEBPROXY_STATUS_NO_SCHEME, 0, ""},
      {"HTTP/1.1 407 A\r\nProxy-Authenticate: NTLM ***\r\n\r\n", kAll,
       JEX_CSWEBPROXY_STATUS_MALFORMED, 0, ""},
      {"HTTP/1.1 407 A\r\nProxy-Authenticate:  \r\n\r\n", kAll, JEX_CSWEBPROXY_STATUS_MALFORMED, 0,
       ""},
      {"HTTP/1.1 407 A\r\nProxy-Authenticate NTLM\r\n\r\n", kAll, JEX_CSWEBPROXY_STATUS_MALFORMED,
       0, ""},
      {"HTTP/1.1 407 A\r\nProxy-Authenticated: NTLM\r\n\r\n", kAll, JEX_CSWEBPROXY_STATUS_NO_SCHEME,
       0, ""},
      {"HTTP/1.1 407 A\r\nProxy-Authenticate: NTLMv2\r\n\r\n", kAll,
       JEX_CSWEBPROXY_STATUS_NO_SCHEME, 0, ""},
  };
  for (const Case& c : cases) {
    int scheme = 0;
    std::string challenge;
    EXPECT_EQ(Parse(c.header, c.offered, &scheme, &challenge), c.status) << c.header;
    if (c.status == 0) {
      EXPECT_EQ(scheme, c.scheme) << c.header;
      EXPECT_EQ(challenge, c.challenge) << c.header;
    }
  }
}

TEST_F(WebProxyProtocolTest, ConnectRequestHidesTheAuthorization) {
  JexString request, logText, token;
  JexStringWrapCStrLen(&token, "alice:secret", 12, nullptr);
  ASSERT_EQ(JexCsWebProxyTransportBuildConnectRequest(&request, &logText, "example.test:443",
                                                      "Basic", &token, JexAllocatorGetDefault()),
            0u);
  EXPECT_STREQ(JexStringGetCStr(&request),
               "CONNECT example.test:443 HTTP/1.0\r\nProxy-Connection: keep-alive\r\n"
               "Proxy-Authorization: Basic YWxpY2U6c2VjcmV0\r\n\r\n");
  EXPECT_EQ(std::string(JexStringGetCStr(&logText)).find("YWxp"), std::string::npos);
  JexStringDestruct(&request);
  JexStringDestruct(&logText);
  ASSERT_EQ(JexCsWebProxyTransportBuildConnectRequest(&request, &logText, "h:1", nullptr, nullptr,
                                                      JexAllocatorGetDefault()),
            0u);
  EXPECT_STREQ(JexStringGetCStr(&request),
               "CONNECT h:1 HTTP/1.0\r\nProxy-Connection: keep-alive\r\n\r\n");
  JexStringDestruct(&request);
  JexStringDestruct(&logText);
  EXPECT_EQ(JexCsWebProxyTransportBuildConnectRequest(&request, &logText, "h:1\r\nX-Evil: 1",
                                                      nullptr, nullptr, JexAllocatorGetDefault()),
            JEX_CSWEBPROXY_STATUS_STRING);
}

TEST_F(WebProxyProtocolTest, AuthInfoSplit) {
  struct Case {
    const char* text;
    bool ok;
    const char* domain;
    const char* user;
    const char* password;
  } cases[] = {{"corp\\alice:pa:ss", true, "corp", "alice", "pa:ss"},
               {"alice:secret", true, "", "alice", "secret"},
               {"alice", false, nullptr, nullptr, nullptr}};
  for (const Case& c : cases) {
    JexTestLogCapture log({.filter = "all@JexCsWebProxy", .category = "JexCsWebProxy"});
    JexString d, u, p;
    ASSERT_EQ(JexCsWebProxyTransportSplitAuthInfo(c.text, &d, &u, &p, JexAllocatorGetDefault()),
              c.ok)
        << c.text;
    if (!c.ok) {
      EXPECT_EQ(log.Dump().find(c.text), std::string::npos);  // never logged
      continue;
    }
    EXPECT_STREQ(JexStringGetCStr(&d), c.domain);
    EXPECT_STREQ(JexStringGetCStr(&u), c.user);
    EXPECT_STREQ(JexStringGetCStr(&p), c.password);
    JexStringDestruct(&d);
    JexStringDestruct(&u);
    JexStringDestruct(&p);
  }
}

TEST_F(WebProxyProtocolTest, ConstructorsUnderFailingAllocator) {
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexCsWebProxyResponseScanner scanner;
    if (JexCsWebProxyResponseScannerConstruct(&scanner, a) == nullptr) return false;
    const std::string stream = "HTTP/1.1 407 A\r\nProxy-Authenticate: NTLM TlRMTVNTUAA=\r\n\r\n";
    JexSizeT consumed = 0;
    JexString header;
    uint32_t status = 0;
    bool ok = true;
    for (size_t i = 0; i < stream.size() && ok; i += 8) {
      int r = JexCsWebProxyTransportRecvConnectResponse(&scanner, (const uint8_t*)stream.data() + i,
                                                        std::min<size_t>(8, stream.size() - i),
                                                        &consumed, &header, &status);
      ok = r >= 0;
      if (r == 1) {
        JexCsWebProxyResponse response;
        ok = JexCsWebProxyTransportParseConnectResponse(
                 JexStringGetCStr(&header), JexStringGetLength(&header), kAll, &response, a) == 0;
        if (ok) JexCsWebProxyResponseDestruct(&response);
        JexStringDestruct(&header);
      }
    }
    JexCsWebProxyResponseScannerDestruct(&scanner);
    return ok;
  });
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexString request, logText, token, d, u, p;
    JexStringWrapCStrLen(&token, "tok", 3, nullptr);
    if (JexCsWebProxyTransportBuildConnectRequest(&request, &logText, "h:1", "NTLM", &token, a) !=
        0)
      return false;
    JexStringDestruct(&request);
    JexStringDestruct(&logText);
    if (!JexCsWebProxyTransportSplitAuthInfo("d\\u:p", &d, &u, &p, a)) return false;
    JexStringDestruct(&d);
    JexStringDestruct(&u);
    JexStringDestruct(&p);
    return true;
  });
}

}  // namespace
