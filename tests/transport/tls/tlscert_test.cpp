// Certificates and trust of the TLS transport: host-name matching, the
// verify callback over real chains, PEM text and the platform bundle.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/failingallocator.h"
#include "common/logcapture.h"
#include "common/tempfolder.h"
#include "transport/tls/tlstestutil.h"
#include "jex/transport/tls/jexcstlscert.h"
#include "jex/transport/tls/jexcsutils.h"

namespace {

using namespace tlstest;

// Checks the certificate functions against certificates made in memory, largely through tables
// that pair an input with the expected verdict. The fixture starts the TLS utility module before a
// test body and stops it afterwards. Chain tests go through Verify_, which lets the transport's
// own verify callback judge a chain, while the loading tests count what PEM text adds to the store
// of an SSL_CTX. The last test does without the fixture, because the fixture's own start would
// shift the count it checks.
class TlsCertTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(JexCsUtilsInitialize()); }
  void TearDown() override { JexCsUtilsUninitialize(); }
};

TEST_F(TlsCertTest, CompareHostNameTable) {
  struct Case {
    const char* host;
    const char* name;
    bool match;
  } cases[] = {
      {"www.example.com", "www.example.com", true},
      {"www.example.com", "WWW.Example.COM", true},
      {"www.example.com.", "www.example.com", true},
      {"www.example.com", "www.example.com.", true},
      {"www.example.com", "*.example.com", true},
      {"www.example.com", "*.EXAMPLE.COM", true},
      {"www.example.com", "w*.example.com", true},
      {"www.example.com", "*w.example.com", true},
      {"www.example.com", "w*w.example.com", true},
      {"ww.example.com", "w*w.example.com", false},  // the "*" covers at least one character
      {"www.example.com", "*", false},
      {"www.example.com", "*.*.com", false},
      {"www.example.com", "www.*.com", false},       // not the leftmost label
      {"www.example.com", "**.example.com", false},  // one "*" only
      {"example.com", "*.example.com", false},
      {".example.com", "*.example.com", false},     // empty label
      {"a.b.example.com", "*.example.com", false},  // one label only
      {"example.com", "*.com", false},              // a whole zone
      {"xn--bcher-kva.example.com", "xn--*.example.com", false},
      // A partial wildcard never covers an A-label of the host; a whole-label one does.
      {"xn--bcher-kva.example.test", "x*.example.test", false},
      {"xn--bcher-kva.example.test", "xn*.example.test", false},
      {"XN--bcher-kva.example.test", "*a.example.test", false},
      {"xn--bcher-kva.example.test", "*.example.test", true},
      {"xnbcher.example.test", "xn*.example.test", true},
      {"www.example.com", "www.example.co", false},
      {"www.example.co", "www.example.com", false},
      {"www.example.com", "", false},
  };
  for (const Case& c : cases) {
    Str host(c.host);
    EXPECT_EQ(JexCsTlsCertCompareHostName(&host, c.name, strlen(c.name)), c.match)
        << c.host << " vs " << c.name;
  }
  Str host("www.example.com");
  EXPECT_FALSE(JexCsTlsCertCompareHostName(&host, nullptr, 3));
  // The length 25 spans the 15 characters of the host, the NUL and the 9 characters after it. A
  // compare that stopped at the NUL would see two equal names, so the length passed in has to
  // decide.
  EXPECT_FALSE(
      JexCsTlsCertCompareHostName(&host, "www.example.com\0.evil.org", 25));  // embedded NUL
}

TEST_F(TlsCertTest, VerifyHostNameTable) {
  // No row depends on the key, so one serves every certificate of this test.
  Key key;
  struct Case {
    CertSpec spec;
    const char* host;
    bool match;
  } cases[] = {
      {{"host.test", {}}, "host.test", true},                   // CN only
      {{"host.test", {"IP:10.0.0.1"}}, "host.test", true},      // no DNS name: CN counts
      {{"host.test", {"DNS:other.test"}}, "host.test", false},  // DNS names hide the CN
      {{"other.test", {"DNS:a.test", "DNS:host.test"}}, "host.test", true},  // a later entry
      {{"x", {"DNS:*.wild.test"}}, "a.wild.test", true},
      {{"x", {"DNS:*.wild.test"}}, "wild.test", false},
      {{"", {"IP:127.0.0.1"}}, "127.0.0.1", true},
      {{"127.0.0.1", {}}, "127.0.0.1", false},  // an IP host needs an IP entry
      {{"", {"IP:::1"}}, "[::1]", true},
      {{"", {"IP:::1"}}, "::2", false},
      {{"", {}}, "host.test", false},
  };
  for (const Case& c : cases) {
    X509* x = MakeCert_(c.spec, key.key, nullptr, nullptr);
    Str host(c.host);
    EXPECT_EQ(JexCsTlsCertVerifyHostName(x, &host), c.match)
        << c.spec.commonName << " / " << c.host;
    X509_free(x);
  }
  X509* x = MakeCert_({"host.test", {}}, key.key, nullptr, nullptr);
  Str empty("");
  Str host("host.test");
  // An empty host, a null host and a null certificate each count as a mismatch, although x does
  // carry host.test: a missing input must not pass as a match.
  EXPECT_FALSE(JexCsTlsCertVerifyHostName(x, &empty));
  EXPECT_FALSE(JexCsTlsCertVerifyHostName(x, nullptr));
  EXPECT_FALSE(JexCsTlsCertVerifyHostName(nullptr, &host));
  X509_free(x);
}

// Runs chain verification the way a connection does: store, verify callback
// and depth limit; returns the verify result.
long Verify_(X509_STORE* store, X509* leaf, STACK_OF(X509) * chain) {
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  X509_STORE_CTX_init(ctx, store, leaf, chain);
  X509_STORE_CTX_set_verify_cb(ctx, &JexCsTlsTransportOpenSslVerifyCb);
  // The limit given to OpenSSL lies five above JEX_CSTLS_VERIFY_DEPTH, which leaves it room to
  // build a chain longer than that constant and hand it to the callback.
  X509_VERIFY_PARAM_set_depth(X509_STORE_CTX_get0_param(ctx), JEX_CSTLS_VERIFY_DEPTH + 5);
  int ok = X509_verify_cert(ctx);
  // The error has to be read before the context is freed. Freeing the context leaves store, leaf
  // and chain alone; they stay with the caller.
  long result = X509_STORE_CTX_get_error(ctx);
  X509_STORE_CTX_free(ctx);
  // Success wins over an error code still stored in the context. A failure without a code becomes
  // -1, so that it cannot be taken for X509_V_OK, which is 0.
  return ok == 1 ? X509_V_OK : (result == X509_V_OK ? -1 : result);
}

TEST_F(TlsCertTest, ChainVerdictsTable) {
  Key rootKey, interKey, leafKey, otherKey;
  X509* root = MakeCert_({"Test Root", {}, true}, rootKey.key, nullptr, nullptr);
  X509* inter = MakeCert_({"Test Intermediate", {}, true}, interKey.key, root, rootKey.key);
  X509* otherRoot = MakeCert_({"Other Root", {}, true}, otherKey.key, nullptr, nullptr);
  X509* valid = MakeCert_({"leaf", {"DNS:host.test"}}, leafKey.key, inter, interKey.key);
  // The offsets are seconds from now: valid from two hours ago until one hour ago. Issuer and
  // names equal those of the valid leaf, so only the dates can cause the different verdict.
  X509* expired =
      MakeCert_({"leaf", {"DNS:host.test"}, false, -7200, -3600}, leafKey.key, inter, interKey.key);
  X509* selfSigned = MakeCert_({"host.test", {"DNS:host.test"}}, leafKey.key, nullptr, nullptr);
  // Its issuer, Other Root, is neither in the store nor in the chain handed over, so the search
  // for an issuer ends at the leaf.
  X509* untrusted = MakeCert_({"leaf", {"DNS:host.test"}}, leafKey.key, otherRoot, otherKey.key);

  Str pem(Pem_(root));
  SSL_CTX* context = SSL_CTX_new_ex(nullptr, nullptr, TLS_method());
  ASSERT_TRUE(JexCsTlsTransportEnumerateCertificates(&pem, context, true));
  // The store still belongs to the context: no reference is added here, so it must not be freed on
  // its own or used after SSL_CTX_free.
  X509_STORE* store = SSL_CTX_get_cert_store(context);
  STACK_OF(X509)* chain = sk_X509_new_null();
  // The intermediate is only offered as a link, as a peer would send it; trust comes from the root
  // in the store. The push takes no reference, so sk_X509_free below drops the list alone and
  // inter is freed with the other certificates.
  sk_X509_push(chain, inter);

  JexTestLogCapture log({.filter = "all@JexCsTls", .category = "JexCsTls", .onlyCategory = true});
  struct Case {
    const char* what;
    X509* leaf;
    long verdict;
  } cases[] = {
      {"valid", valid, X509_V_OK},
      {"expired", expired, X509_V_ERR_CERT_HAS_EXPIRED},
      {"self-signed", selfSigned, X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT},
      {"untrusted chain", untrusted, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
  };
  for (const Case& c : cases) EXPECT_EQ(Verify_(store, c.leaf, chain), c.verdict) << c.what;
  // Without verification required (no SSL), the failure is logged at INFO.
  EXPECT_GE(
      log.Count(JEX_LOGLEVEL_INFO, "Certificate verification failed: certificate has expired"), 1)
      << log.Dump();

  sk_X509_free(chain);
  SSL_CTX_free(context);
  for (X509* x : {root, inter, otherRoot, valid, expired, selfSigned, untrusted}) X509_free(x);
}

TEST_F(TlsCertTest, ChainAtDepthTenFails) {
  // root -> 9 intermediates -> leaf: the root sits at depth 10.
  std::vector<std::unique_ptr<Key>> keys;
  // The index is the level: certs[0] is the root, 1 to 9 are the intermediates and 10 is the leaf.
  // keys runs in step, so certificate i is signed with keys[i - 1].
  std::vector<X509*> certs;
  keys.emplace_back(new Key);
  certs.push_back(MakeCert_({"Root", {}, true}, keys[0]->key, nullptr, nullptr));
  for (int i = 1; i <= 10; ++i) {
    keys.emplace_back(new Key);
    // Levels 1 to 9 must be CA certificates to be accepted as issuers; only level 10 is a plain
    // leaf.
    CertSpec spec{"Level " + std::to_string(i), {}, i < 10};
    certs.push_back(MakeCert_(spec, keys[i]->key, certs[i - 1], keys[i - 1]->key));
  }
  X509_STORE* store = X509_STORE_new();
  X509_STORE_add_cert(store, certs[0]);
  STACK_OF(X509)* chain = sk_X509_new_null();
  for (int i = 1; i < 10; ++i) sk_X509_push(chain, certs[i]);
  // Depth counts up from the leaf at 0: certs[9] is at depth 1, certs[1] at 9 and the root at 10.
  EXPECT_EQ(Verify_(store, certs[10], chain), X509_V_ERR_CERT_CHAIN_TOO_LONG);
  // One level less is accepted.
  sk_X509_pop(chain);
  X509_STORE* store2 = X509_STORE_new();
  X509_STORE_add_cert(store2, certs[0]);
  // The pop took certs[9] off the list, and it is now the certificate being verified. With
  // certs[1] to certs[8] between, the root sits at depth 9.
  EXPECT_EQ(Verify_(store2, certs[9], chain), X509_V_OK);
  sk_X509_free(chain);
  // A store holds references of its own to the certificates added, so freeing both stores and then
  // every entry of certs releases each reference once.
  X509_STORE_free(store);
  X509_STORE_free(store2);
  for (X509* x : certs) X509_free(x);
}

TEST_F(TlsCertTest, EnumerateCertificatesSplitsOnTheFirstMarker) {
  Key key;
  // Both certificates share a key but differ in subject and serial number, so the store keeps them
  // as two objects.
  X509* a = MakeCert_({"A", {}, true}, key.key, nullptr, nullptr);
  X509* b = MakeCert_({"B", {}, true}, key.key, nullptr, nullptr);
  std::string pa = Pem_(a), pb = Pem_(b);
  auto crlf = [](std::string s) {
    std::string out;
    for (char c : s) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
  };
  auto count = [](SSL_CTX* ctx) {
    return sk_X509_OBJECT_num(X509_STORE_get0_objects(SSL_CTX_get_cert_store(ctx)));
  };
  // The result and the number loaded are separate checks. With one bad block the call returns
  // false, yet the good certificate after it is still loaded. In the mixed row a block with plain
  // line feeds follows one with CRLF, and the count stays at 1 instead of 2.
  struct Case {
    const char* what;
    std::string text;
    bool result;
    int loaded;
  } cases[] = {
      {"two blocks", pa + pb, true, 2},
      {"crlf", crlf(pa) + crlf(pb), true, 2},
      {"no marker", "no certificates here", true, 0},
      {"empty", "", true, 0},
      {"one bad block", "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n" + pa,
       false, 1},
      {"mixed line ends: only the first of a block", crlf(pa) + pb + "\r\n", true, 1},
  };
  for (const Case& c : cases) {
    SSL_CTX* ctx = SSL_CTX_new_ex(nullptr, nullptr, TLS_method());
    Str text(c.text);
    EXPECT_EQ(JexCsTlsTransportEnumerateCertificates(&text, ctx, true), c.result) << c.what;
    EXPECT_EQ(count(ctx), c.loaded) << c.what;
    // The same text with false as the last argument must leave the store empty, whatever the text
    // holds.
    SSL_CTX* none = SSL_CTX_new_ex(nullptr, nullptr, TLS_method());
    JexCsTlsTransportEnumerateCertificates(&text, none, false);
    EXPECT_EQ(count(none), 0) << c.what;
    SSL_CTX_free(none);
    SSL_CTX_free(ctx);
  }
  X509_free(a);
  X509_free(b);
}

TEST_F(TlsCertTest, PlatformStoreLoadsTheBundleAndSkipsBadCertificates) {
  JexTestTempFolder temp("tlscert");
  Key key;
  X509* a = MakeCert_({"A", {}, true}, key.key, nullptr, nullptr);
  X509* b = MakeCert_({"B", {}, true}, key.key, nullptr, nullptr);
  std::string path = temp / "bundle.crt";
  {
    // The inner scope closes the file, so that its whole content is on disk before the loader
    // opens it.
    std::ofstream out(path);
    out << Pem_(a) << "-----BEGIN CERTIFICATE-----\nMAMCAQA=\n-----END CERTIFICATE-----\n"
        << Pem_(b) << Pem_(b);
  }
  JexTestLogCapture log({.filter = "all@JexCsTls", .category = "JexCsTls", .onlyCategory = true});
  // The path is set without a context, so it outlasts this one. The null passed near the end
  // brings the default path back for whatever runs later.
  JexCsTlsTransportSetPlatformCAFile(path.c_str());
  SSL_CTX* ctx = SSL_CTX_new_ex(nullptr, nullptr, TLS_method());
  EXPECT_TRUE(JexCsTlsTransportLoadPlatformCA(ctx));
  // The file holds four blocks: A, one that is no certificate, B and B again. The store ends with
  // two, since OpenSSL keeps a single object for a repeated certificate.
  EXPECT_EQ(sk_X509_OBJECT_num(X509_STORE_get0_objects(SSL_CTX_get_cert_store(ctx))), 2);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "Failed to process certificate structure"), 1)
      << log.Dump();
  // The total counts blocks met, not certificates stored: the bad block and the second B are
  // included.
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_DEBUG, "No more certificate left, total=4"), 1) << log.Dump();
  SSL_CTX_free(ctx);

  std::string missing = temp / "missing.crt";
  JexCsTlsTransportSetPlatformCAFile(missing.c_str());
  ctx = SSL_CTX_new_ex(nullptr, nullptr, TLS_method());
  EXPECT_FALSE(JexCsTlsTransportLoadPlatformCA(ctx));
  SSL_CTX_free(ctx);
  EXPECT_FALSE(JexCsTlsTransportLoadPlatformCA(nullptr));

  JexCsTlsTransportSetPlatformCAFile(nullptr);
  EXPECT_STREQ(JexCsTlsTransportGetPlatformCAFile(), "/etc/ssl/certs/ca-certificates.crt");
  X509_free(a);
  X509_free(b);
}

TEST_F(TlsCertTest, ModulesAndTexts) {
  EXPECT_NE(JexCsUtilsGetBuildLabel(), nullptr);
  EXPECT_STREQ(JexStringGetCStr(JexCsUtilsGetBuildLabel()), "");
  EXPECT_NE(JexCsUtilsGetLogCategory(), JEX_LOGCATEGORY_INVALID);
  // rfind with position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(std::string(JexCsOpenSslGetVersionText()).rfind("OpenSSL 3", 0), 0u);
  EXPECT_STREQ(JexCsTlsCertVerifyErrorString(X509_V_ERR_CERT_HAS_EXPIRED),
               "certificate has expired");
  // Slot 49 is the last with a name; the index after it gives null instead of a read past the end.
  ASSERT_NE(JexCsWatchdogGetSlotName(49), nullptr);
  EXPECT_EQ(JexCsWatchdogGetSlotName(50), nullptr);
  JexCsTlsCertFree(nullptr);
  struct Case {
    const char* keyword;
    const char* label;
  } cases[] = {{"$Name:  $", ""}, {"$Name: R1_2 $", "R1_2"}, {"", ""}, {"$Name: $", ""}};
  for (const Case& c : cases) {
    JexString label;
    // The label is constructed only when the call returns non-null, so the test has to stop here
    // before it reads or destructs it.
    ASSERT_NE(JexCsUtilsBuildLabelFromKeyword(&label, c.keyword, JexAllocatorGetDefault()),
              nullptr);
    EXPECT_STREQ(JexStringGetCStr(&label), c.label) << c.keyword;
    JexStringDestruct(&label);
  }
}

TEST_F(TlsCertTest, BuildLabelUnderFailingAllocations) {
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexString label;
    // A null return means the build failed and left no label to destruct; false passes that on to
    // the helper. With true the label was complete and has been released.
    if (JexCsUtilsBuildLabelFromKeyword(&label, "$Name: Release_7 $", a) == nullptr) return false;
    EXPECT_STREQ(JexStringGetCStr(&label), "Release_7");
    JexStringDestruct(&label);
    return true;
  });
}

TEST(TlsModulesTest, CountedStartAndStop) {
  ASSERT_TRUE(JexCsUtilsInitialize());
  ASSERT_TRUE(JexCsUtilsInitialize());
  // Two starts need two stops: after the first stop the label is still there, and only the second
  // takes label, log category and slot names away.
  JexCsUtilsUninitialize();
  EXPECT_NE(JexCsUtilsGetBuildLabel(), nullptr);
  JexCsUtilsUninitialize();
  EXPECT_EQ(JexCsUtilsGetBuildLabel(), nullptr);
  EXPECT_EQ(JexCsUtilsGetLogCategory(), JEX_LOGCATEGORY_INVALID);
  EXPECT_EQ(JexCsWatchdogGetSlotName(0), nullptr);
}

}  // namespace
