// Negotiate sessions over a stand-in security package (the flags asked for,
// target names, the token sequence) and the real GSS-API binding (refused
// cleanly where the library or a ticket is missing).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/failingallocator.h"
#include "common/logcapture.h"
#include "jex/transport/webproxy/jexcswebproxy.h"
#include "jex/transport/webproxy/jexcswebproxynegotiate.h"

namespace {

struct Fake {
  std::vector<uint32_t> flags;
  std::vector<std::string> targets;
  std::vector<std::string> inputs;
  int steps = 0;  // steps before completion
  bool credentials = true;
  int outstandingCredentials = 0;
  int outstandingContexts = 0;
};
Fake g_fake;
int g_token = 0;

bool Query() { return true; }
bool Acquire(void** credentials, uint64_t* expiry) {
  if (!g_fake.credentials) return false;
  ++g_fake.outstandingCredentials;
  *credentials = &g_fake;
  *expiry = 3600;
  return true;
}
void FreeCredentials(void*) { --g_fake.outstandingCredentials; }
int Initialize(void*, void** context, const char* target, uint32_t flags, const uint8_t* input,
               JexSizeT length, JexString* output) {
  g_fake.flags.push_back(flags);
  g_fake.targets.push_back(target);
  g_fake.inputs.push_back(input == nullptr ? "<none>" : std::string((const char*)input, length));
  if (*context == nullptr) {
    *context = &g_token;
    ++g_fake.outstandingContexts;
  }
  std::string token = "token" + std::to_string(g_fake.inputs.size());
  if (JexStringAssignCStrLen(output, token.data(), token.size()) == nullptr)
    return JEX_CSWEBPROXY_NEGOTIATE_FAILED;
  return --g_fake.steps > 0 ? JEX_CSWEBPROXY_NEGOTIATE_CONTINUE : JEX_CSWEBPROXY_NEGOTIATE_COMPLETE;
}
void Delete(void*) { --g_fake.outstandingContexts; }

const JexCsWebProxyNegotiateBinding kFake = {.queryPackage = &Query,
                                             .acquireCredentials = &Acquire,
                                             .freeCredentials = &FreeCredentials,
                                             .initializeContext = &Initialize,
                                             .deleteContext = &Delete};

class WebProxyNegotiateTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(JexCsWebProxyInitialize()); }
  static void TearDownTestSuite() { JexCsWebProxyUninitialize(); }
  void SetUp() override {
    g_fake = Fake();
    JexCsWebProxyNegotiateSetBinding(&kFake, nullptr);
  }
  void TearDown() override {
    EXPECT_EQ(g_fake.outstandingCredentials, 0);
    EXPECT_EQ(g_fake.outstandingContexts, 0);
    JexCsWebProxyNegotiateSetBinding(nullptr, nullptr);
  }
};

TEST_F(WebProxyNegotiateTest, TargetNameFromProxyAddress) {
  struct Case {
    const char* address;
    const char* target;
  } cases[] = {{"proxy.example.test:3128", "HTTP/proxy.example.test"},
               {"proxy.example.test", "HTTP/proxy.example.test"},
               {"10.0.0.1:8080", "HTTP/10.0.0.1"}};
  for (const Case& c : cases) {
    JexCsWebProxyNegotiateSession session;
    ASSERT_NE(JexCsWebProxyNegotiateSessionConstruct(&session, c.address, JexAllocatorGetDefault()),
              nullptr);
    EXPECT_STREQ(JexStringGetCStr(&session.targetName), c.target);
    JexCsWebProxyNegotiateSessionDestruct(&session);
  }
}

TEST_F(WebProxyNegotiateTest, BracketedAddressIsRefused) {
  JexTestLogCapture log({.filter = "error@JexCsWebProxy", .category = "JexCsWebProxy"});
  JexCsWebProxyNegotiateSession session;
  EXPECT_EQ(
      JexCsWebProxyNegotiateSessionConstruct(&session, "[::1]:3128", JexAllocatorGetDefault()),
      nullptr);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "webProxyAddress is an IP address, not a name."), 1)
      << log.Dump();
}

TEST_F(WebProxyNegotiateTest, TokensUntilCompleteAndNeverDelegation) {
  g_fake.steps = 2;
  JexCsWebProxyNegotiateSession session;
  ASSERT_NE(JexCsWebProxyNegotiateSessionConstruct(&session, "proxy:80", JexAllocatorGetDefault()),
            nullptr);
  JexString token;
  bool complete = true;
  ASSERT_NE(JexCsWebProxyNegotiateSessionConstructToken(&session, &token, nullptr, &complete),
            nullptr);
  EXPECT_FALSE(complete);
  EXPECT_STREQ(JexStringGetCStr(&token), "token1");
  JexStringDestruct(&token);
  JexString challenge;
  JexStringWrapCStrLen(&challenge, "chal", 4, nullptr);
  ASSERT_NE(JexCsWebProxyNegotiateSessionConstructToken(&session, &token, &challenge, &complete),
            nullptr);
  EXPECT_TRUE(complete);
  JexStringDestruct(&token);
  {
    JexTestLogCapture log({.filter = "error@JexCsWebProxy", .category = "JexCsWebProxy"});
    EXPECT_EQ(JexCsWebProxyNegotiateSessionConstructToken(&session, &token, nullptr, &complete),
              nullptr);
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "continued negotiation requires a challenge string."),
              1)
        << log.Dump();
  }
  JexCsWebProxyNegotiateSessionDestruct(&session);
  EXPECT_EQ(g_fake.inputs, (std::vector<std::string>{"<none>", "chal"}));
  ASSERT_EQ(g_fake.flags.size(), 2u);
  for (uint32_t flags : g_fake.flags) {
    EXPECT_EQ(flags & JEX_CSWEBPROXY_NEGOTIATE_DELEGATE, 0u);
    EXPECT_NE(flags & JEX_CSWEBPROXY_NEGOTIATE_MUTUAL_AUTH, 0u);
  }
}

TEST_F(WebProxyNegotiateTest, MissingCredentialsFailConstruction) {
  g_fake.credentials = false;
  JexCsWebProxyNegotiateSession session;
  EXPECT_EQ(JexCsWebProxyNegotiateSessionConstruct(&session, "proxy:80", JexAllocatorGetDefault()),
            nullptr);
}

TEST_F(WebProxyNegotiateTest, MissingLibraryIsRefusedCleanly) {
  JexTestLogCapture log({.filter = "error@JexCsWebProxy", .category = "JexCsWebProxy"});
  JexCsWebProxyNegotiateSetBinding(nullptr, "libgssapi-absent-for-test.so.0");
  EXPECT_FALSE(JexCsWebProxyNegotiateInit());
  JexCsWebProxyNegotiateSession session;
  EXPECT_EQ(JexCsWebProxyNegotiateSessionConstruct(&session, "proxy:80", JexAllocatorGetDefault()),
            nullptr);
  EXPECT_GE(log.Count(JEX_LOGLEVEL_ERROR, "could not be loaded"), 1) << log.Dump();
}

// The system library, where installed: binding works; without a Kerberos
// ticket a session is refused with a logged reason, never a crash.
TEST_F(WebProxyNegotiateTest, SystemLibraryWithoutTicket) {
  JexCsWebProxyNegotiateSetBinding(nullptr, nullptr);
  if (!JexCsWebProxyNegotiateInit()) GTEST_SKIP() << "libgssapi_krb5 with SPNEGO not installed";
  setenv("KRB5CCNAME", "FILE:/nonexistent/krb5cc-webproxy-test", 1);
  setenv("KRB5_CONFIG", "/dev/null", 1);
  JexCsWebProxyNegotiateSession session;
  if (JexCsWebProxyNegotiateSessionConstruct(&session, "proxy.invalid:3128",
                                             JexAllocatorGetDefault()) != nullptr) {
    JexString token;
    bool complete = false;
    EXPECT_EQ(JexCsWebProxyNegotiateSessionConstructToken(&session, &token, nullptr, &complete),
              nullptr);
    JexCsWebProxyNegotiateSessionDestruct(&session);
  }
}

TEST_F(WebProxyNegotiateTest, ConstructorsUnderFailingAllocator) {
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    g_fake.steps = 1;
    JexCsWebProxyNegotiateSession session;
    if (JexCsWebProxyNegotiateSessionConstruct(&session, "proxy:80", a) == nullptr) return false;
    JexString token;
    bool complete = false;
    bool ok = JexCsWebProxyNegotiateSessionConstructToken(&session, &token, nullptr, &complete) !=
              nullptr;
    if (ok) JexStringDestruct(&token);
    JexCsWebProxyNegotiateSessionDestruct(&session);
    return ok;
  });
}

}  // namespace
