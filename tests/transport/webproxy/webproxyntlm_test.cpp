// NTLM client messages: layout, the NTLMv1 worked example of the protocol
// documentation (user "User", domain "Domain", password "Password"), the
// extended-session-security form checked against an independent computation
// with OpenSSL, and the failures.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/md5.h>
#include <openssl/provider.h>
#include <string.h>

#include <string>
#include <vector>

#include "common/failingallocator.h"
#include "common/logcapture.h"
#include "jex/transport/webproxy/jexcswebproxy.h"
#include "jex/transport/webproxy/jexcswebproxyntlm.h"
#include "jex/transport/webproxy/jexcswebproxyntlm_impl.h"

namespace {

const uint8_t kServerChallenge[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
const uint8_t kClientChallenge[8] = {0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa};

std::string Hex(const uint8_t* p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

// A constant text wrapped as a JexString.
struct Text {
  std::string keep;
  JexString s;
  explicit Text(const std::string& t) : keep(t) {
    JexStringWrapCStrLen(&s, keep.c_str(), keep.size(), nullptr);
  }
  const JexString* get() const { return &s; }
};

std::string Challenge(uint32_t flags, uint32_t type = 2, size_t size = 48) {
  std::string c(size, '\0');
  memcpy(&c[0], "NTLMSSP", 8 <= size ? 8 : size);
  if (size >= 12) memcpy(&c[8], &type, 4);
  if (size >= 24) memcpy(&c[20], &flags, 4);
  if (size >= 32) memcpy(&c[24], kServerChallenge, 8);
  return c;
}

uint16_t U16(const std::string& m, size_t at) { return (uint8_t)m[at] | ((uint8_t)m[at + 1] << 8); }
uint32_t U32(const std::string& m, size_t at) {
  return U16(m, at) | ((uint32_t)U16(m, at + 2) << 16);
}

bool g_randomFails = false;
bool FixedRandom(void* buffer, JexSizeT count) {
  if (g_randomFails) return false;
  memset(buffer, 0xaa, count);
  return true;
}

class WebProxyNtlmTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(JexCsWebProxyInitialize()); }
  static void TearDownTestSuite() { JexCsWebProxyUninitialize(); }
  void TearDown() override {
    JexCsWebProxyNtlmSetRandomSource(nullptr);
    g_randomFails = false;
  }
  std::string Authenticate(const std::string& challenge, const std::string& user,
                           const std::string& password, const std::string& domain, bool* ok) {
    Text c(challenge), u(user), p(password), d(domain);
    JexString out;
    *ok = JexCsWebProxyNtlmConstructAuthenticate(&out, c.get(), u.get(), p.get(), d.get(),
                                                 JexAllocatorGetDefault());
    if (!*ok) return "";
    std::string m(JexStringGetCStr(&out), JexStringGetLength(&out));
    JexStringDestruct(&out);
    return m;
  }
};

TEST_F(WebProxyNtlmTest, NegotiateMessageIsFixed) {
  JexString out;
  ASSERT_TRUE(JexCsWebProxyNtlmConstructNegotiate(&out, JexAllocatorGetDefault()));
  const uint8_t expected[32] = {'N', 'T',  'L',  'M',  'S', 'S', 'P', 0, 1, 0,  0,
                                0,   0x07, 0x82, 0x08, 0,   0,   0,   0, 0, 32, 0,
                                0,   0,    0,    0,    0,   0,   32,  0, 0, 0};
  ASSERT_EQ(JexStringGetLength(&out), 32u);
  EXPECT_EQ(memcmp(JexStringGetCStr(&out), expected, 32), 0);
  JexStringDestruct(&out);
}

TEST_F(WebProxyNtlmTest, WorkedExampleNtlmV1) {
  Text password("Password");
  uint8_t key[16];
  ASSERT_TRUE(JexCsWebProxyNtlmGetNTOWFv1(password.get(), key));
  EXPECT_EQ(Hex(key, 16), "a4f49c406510bdcab6824ee7c30fd852");
  uint8_t lm[24], nt[24];
  ASSERT_TRUE(JexCsWebProxyNtlmGetLMV1Resp(password.get(), kServerChallenge, lm, nt));
  EXPECT_EQ(Hex(nt, 24), "67c43011f30298a2ad35ece64f16331c44bdbed927841f94");
  EXPECT_EQ(Hex(lm, 24), "98def7b87f88aa5dafe2df779688a172def11c7d5ccdef13");
}

TEST_F(WebProxyNtlmTest, WorkedExampleExtendedSessionSecurity) {
  Text password("Password");
  uint8_t lm[24], nt[24];
  ASSERT_TRUE(JexCsWebProxyNtlmGetV1ExtendedResp(password.get(), kServerChallenge, kClientChallenge,
                                                 lm, nt));
  EXPECT_EQ(Hex(lm, 24), "aaaaaaaaaaaaaaaa00000000000000000000000000000000");
  EXPECT_EQ(Hex(nt, 24), "7537f803ae367128ca458204bde7caf81e97ed2683267232");
}

// The same response computed here with OpenSSL's MD4, MD5 and DES, for a
// password outside the Latin-1 range (the UTF-16LE conversion is checked,
// not a byte widening).
TEST_F(WebProxyNtlmTest, ExtendedResponseMatchesIndependentComputation) {
  OSSL_LIB_CTX* ctx = OSSL_LIB_CTX_new();
  OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(ctx, "legacy");
  OSSL_PROVIDER* base = OSSL_PROVIDER_load(ctx, "default");
  ASSERT_TRUE(legacy != nullptr && base != nullptr);
  EVP_MD* md4 = EVP_MD_fetch(ctx, "MD4", nullptr);
  EVP_CIPHER* des = EVP_CIPHER_fetch(ctx, "DES-ECB", nullptr);
  ASSERT_TRUE(md4 != nullptr && des != nullptr);
  const std::string password =
      "p\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80";  // p, a-umlaut, euro, U+1F600
  const uint8_t utf16[] = {'p', 0, 0xe4, 0, 0xac, 0x20, 0x3d, 0xd8, 0x00, 0xde};
  uint8_t key[21] = {0};
  unsigned int n = 0;
  ASSERT_EQ(EVP_Digest(utf16, sizeof utf16, key, &n, md4, nullptr), 1);
  uint8_t both[16];
  memcpy(both, kServerChallenge, 8);
  memcpy(both + 8, kClientChallenge, 8);
  uint8_t digest[16];
  ASSERT_EQ(EVP_Digest(both, 16, digest, &n, EVP_md5(), nullptr), 1);
  uint8_t expected[24];
  for (int part = 0; part < 3; ++part) {
    const uint8_t* k = key + 7 * part;
    uint8_t k8[8] = {k[0],
                     (uint8_t)(k[0] << 7 | k[1] >> 1),
                     (uint8_t)(k[1] << 6 | k[2] >> 2),
                     (uint8_t)(k[2] << 5 | k[3] >> 3),
                     (uint8_t)(k[3] << 4 | k[4] >> 4),
                     (uint8_t)(k[4] << 3 | k[5] >> 5),
                     (uint8_t)(k[5] << 2 | k[6] >> 6),
                     (uint8_t)(k[6] << 1)};
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    int len = 0;
    ASSERT_EQ(EVP_EncryptInit_ex2(c, des, k8, nullptr, nullptr), 1);
    EVP_CIPHER_CTX_set_padding(c, 0);
    ASSERT_EQ(EVP_EncryptUpdate(c, expected + 8 * part, &len, digest, 8), 1);
    EVP_CIPHER_CTX_free(c);
  }
  EVP_MD_free(md4);
  EVP_CIPHER_free(des);
  OSSL_PROVIDER_unload(legacy);
  OSSL_PROVIDER_unload(base);
  OSSL_LIB_CTX_free(ctx);

  Text p(password);
  uint8_t lm[24], nt[24];
  ASSERT_TRUE(
      JexCsWebProxyNtlmGetV1ExtendedResp(p.get(), kServerChallenge, kClientChallenge, lm, nt));
  EXPECT_EQ(Hex(nt, 24), Hex(expected, 24));
}

TEST_F(WebProxyNtlmTest, AuthenticateMessageLayout) {
  JexCsWebProxyNtlmSetRandomSource(&FixedRandom);
  bool ok = false;
  std::string m = Authenticate(Challenge(JEX_CSWEBPROXY_NTLM_EXTENDED_SESSIONSECURITY), "User",
                               "Password", "Domain", &ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(m.size(), 112u + 12 + 8);
  EXPECT_EQ(m.substr(0, 8), std::string("NTLMSSP\0", 8));
  EXPECT_EQ(U32(m, 8), 3u);
  EXPECT_EQ(U16(m, 12), 24);
  EXPECT_EQ(U16(m, 14), 24);
  EXPECT_EQ(U32(m, 16), 64u);
  EXPECT_EQ(U16(m, 20), 24);
  EXPECT_EQ(U32(m, 24), 88u);
  EXPECT_EQ(U16(m, 28), 12);
  EXPECT_EQ(U32(m, 32), 112u);
  EXPECT_EQ(U16(m, 36), 8);
  EXPECT_EQ(U32(m, 40), 124u);
  EXPECT_EQ(U16(m, 44), 0);
  EXPECT_EQ(U32(m, 48), 132u);
  EXPECT_EQ(U16(m, 52), 0);
  EXPECT_EQ(U32(m, 56), 132u);
  EXPECT_EQ(U32(m, 60), 0x00088205u);
  EXPECT_EQ(Hex((const uint8_t*)m.data() + 64, 24),
            "aaaaaaaaaaaaaaaa00000000000000000000000000000000");
  EXPECT_EQ(Hex((const uint8_t*)m.data() + 88, 24),
            "7537f803ae367128ca458204bde7caf81e97ed2683267232");
  EXPECT_EQ(m.substr(112, 12), std::string("D\0o\0m\0a\0i\0n\0", 12));
  EXPECT_EQ(m.substr(124, 8), std::string("U\0s\0e\0r\0", 8));
}

TEST_F(WebProxyNtlmTest, EmptyDomainPutsUserAt112) {
  bool ok = false;
  std::string m = Authenticate(Challenge(0), "User", "Password", "", &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(U16(m, 28), 0);
  EXPECT_EQ(U32(m, 32), 112u);
  EXPECT_EQ(U32(m, 40), 112u);
  EXPECT_EQ(Hex((const uint8_t*)m.data() + 64, 24),
            "98def7b87f88aa5dafe2df779688a172def11c7d5ccdef13");
  EXPECT_EQ(Hex((const uint8_t*)m.data() + 88, 24),
            "67c43011f30298a2ad35ece64f16331c44bdbed927841f94");
}

TEST_F(WebProxyNtlmTest, ExtendedResponsesDifferBetweenCalls) {
  bool ok1 = false, ok2 = false;
  std::string a =
      Authenticate(Challenge(JEX_CSWEBPROXY_NTLM_EXTENDED_SESSIONSECURITY), "u", "p", "", &ok1);
  std::string b =
      Authenticate(Challenge(JEX_CSWEBPROXY_NTLM_EXTENDED_SESSIONSECURITY), "u", "p", "", &ok2);
  ASSERT_TRUE(ok1 && ok2);
  EXPECT_NE(a.substr(88, 24), b.substr(88, 24));
  EXPECT_EQ(a.substr(72, 16), std::string(16, '\0'));
}

TEST_F(WebProxyNtlmTest, LongUserIsLeftOut) {
  JexTestLogCapture log({.filter = "error@JexCsWebProxy", .category = "JexCsWebProxy"});
  bool ok = false;
  std::string m = Authenticate(Challenge(0), std::string(600, 'u'), "Password", "", &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(m.size(), 112u);
  EXPECT_EQ(U16(m, 36), 0);
  EXPECT_GE(log.Count(JEX_LOGLEVEL_ERROR, "couldn't add"), 1) << log.Dump();
}

TEST_F(WebProxyNtlmTest, Failures) {
  struct Case {
    const char* name;
    std::string challenge;
    std::string password;
    bool ok;
  } cases[] = {
      {"47 bytes", Challenge(0, 2, 47), "Password", false},
      {"type 3", Challenge(0, 3), "Password", false},
      {"bad signature", std::string(48, 'x'), "Password", false},
      {"15-byte password, v1", Challenge(0), "123456789012345", false},
      {"15-byte password, extended", Challenge(JEX_CSWEBPROXY_NTLM_EXTENDED_SESSIONSECURITY),
       "123456789012345", true},
      {"empty password", Challenge(JEX_CSWEBPROXY_NTLM_EXTENDED_SESSIONSECURITY), "", false},
      {"invalid UTF-8 password", Challenge(JEX_CSWEBPROXY_NTLM_EXTENDED_SESSIONSECURITY),
       "\xff\xfe", false},
  };
  for (const Case& c : cases) {
    bool ok = !c.ok;
    Authenticate(c.challenge, "User", c.password, "", &ok);
    EXPECT_EQ(ok, c.ok) << c.name;
  }
}

TEST_F(WebProxyNtlmTest, FailedRandomSourceFailsTheExchange) {
  JexTestLogCapture log({.filter = "error@JexCsWebProxy", .category = "JexCsWebProxy"});
  JexCsWebProxyNtlmSetRandomSource(&FixedRandom);
  g_randomFails = true;
  bool ok = true;
  Authenticate(Challenge(JEX_CSWEBPROXY_NTLM_EXTENDED_SESSIONSECURITY), "User", "Password", "",
               &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "JexRandomGetBytes failed"), 1) << log.Dump();
}

TEST_F(WebProxyNtlmTest, ConstructorsUnderFailingAllocator) {
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexString out;
    if (!JexCsWebProxyNtlmConstructNegotiate(&out, a)) return false;
    JexStringDestruct(&out);
    return true;
  });
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    std::string c = Challenge(0);
    JexString cs, u, p, d;
    JexStringWrapCStrLen(&cs, c.data(), c.size(), nullptr);
    JexStringWrapCStrLen(&u, "User", 4, nullptr);
    JexStringWrapCStrLen(&p, "Password", 8, nullptr);
    JexStringWrapCStrLen(&d, "Domain", 6, nullptr);
    JexString out;
    if (!JexCsWebProxyNtlmConstructAuthenticate(&out, &cs, &u, &p, &d, a)) return false;
    JexStringDestruct(&out);
    return true;
  });
}

}  // namespace
