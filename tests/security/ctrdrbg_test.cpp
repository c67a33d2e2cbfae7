// CTR_DRBG: a published vector, OpenSSL's CTR-DRBG with a test entropy
// parent as the reference (instantiate, reseed, additional input), and the
// generator's limits.
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <cstring>

#include "jex/security/jexctrdrbg.h"
#include "securitytest_util.h"

using namespace jextest;

namespace {

// OpenSSL's CTR-DRBG (AES-128, derivation function) fed by a TEST-RAND
// parent whose entropy and nonce the test sets before each seeding.
class OsslDrbg {
 public:
  // The parent has to be instantiated before the child context can draw seed material from it. The
  // OSSL_PARAM entries hold pointers to the local variables, which therefore must live until the
  // set_params call has read them.
  OsslDrbg() {
    testRand_ = EVP_RAND_fetch(nullptr, "TEST-RAND", nullptr);
    parent_ = EVP_RAND_CTX_new(testRand_, nullptr);
    // The parent declares a strength of 256 bits, which covers the 128 bits that Instantiate
    // requests from the child.
    unsigned int strength = 256;
    OSSL_PARAM sp[2] = {OSSL_PARAM_construct_uint(OSSL_RAND_PARAM_STRENGTH, &strength),
                        OSSL_PARAM_construct_end()};
    EVP_RAND_CTX_set_params(parent_, sp);
    EVP_RAND_instantiate(parent_, 256, 0, nullptr, 0, nullptr);
    ctrDrbg_ = EVP_RAND_fetch(nullptr, "CTR-DRBG", nullptr);
    ctx_ = EVP_RAND_CTX_new(ctrDrbg_, parent_);
    int df = 1;
    // The parameter constructor takes a non-const char pointer, hence the array; a size of 0 makes
    // OpenSSL measure the string itself.
    char cipher[] = "AES-128-CTR";
    OSSL_PARAM dp[3] = {OSSL_PARAM_construct_utf8_string(OSSL_DRBG_PARAM_CIPHER, cipher, 0),
                        OSSL_PARAM_construct_int(OSSL_DRBG_PARAM_USE_DF, &df),
                        OSSL_PARAM_construct_end()};
    EXPECT_EQ(EVP_RAND_CTX_set_params(ctx_, dp), 1);
  }
  // The child context is released before the parent it draws from, and the fetched algorithms
  // after the contexts.
  ~OsslDrbg() {
    EVP_RAND_CTX_free(ctx_);
    EVP_RAND_CTX_free(parent_);
    EVP_RAND_free(ctrDrbg_);
    EVP_RAND_free(testRand_);
  }
  // Sets what the parent hands out at the next seeding, so it has to come before Instantiate and
  // Reseed. The bytes are moved into members because the parameters point at them rather than hold
  // a copy. With an empty nonce, no nonce parameter is sent.
  void SetEntropy(Bytes entropy, Bytes nonce) {
    entropy_ = std::move(entropy);
    nonce_ = std::move(nonce);
    // Three slots suffice for the entropy, the optional nonce and the end marker.
    OSSL_PARAM p[3];
    int i = 0;
    p[i++] = OSSL_PARAM_construct_octet_string(OSSL_RAND_PARAM_TEST_ENTROPY, entropy_.data(),
                                               entropy_.size());
    if (!nonce_.empty())
      p[i++] = OSSL_PARAM_construct_octet_string(OSSL_RAND_PARAM_TEST_NONCE, nonce_.data(),
                                                 nonce_.size());
    p[i] = OSSL_PARAM_construct_end();
    EXPECT_EQ(EVP_RAND_CTX_set_params(parent_, p), 1);
  }
  // An empty personalization is passed as a zero-length string: a null one
  // would make OpenSSL use its own default string.
  bool Instantiate(const Bytes& personalization) {
    static const unsigned char empty = 0;
    return EVP_RAND_instantiate(ctx_, 128, 0,
                                personalization.empty() ? &empty : personalization.data(),
                                personalization.size(), nullptr) == 1;
  }
  // The entropy argument is null, so OpenSSL fetches the entropy from the parent.
  bool Reseed(const Bytes& additional) {
    return EVP_RAND_reseed(ctx_, 0, nullptr, 0, additional.empty() ? nullptr : additional.data(),
                           additional.size()) == 1;
  }
  // Each call advances the generator, so the two sides stay comparable only while both receive the
  // same requests in the same order.
  Bytes Generate(size_t n, const Bytes& additional) {
    Bytes out(n);
    EXPECT_EQ(
        EVP_RAND_generate(ctx_, out.data(), n, 128, 0,
                          additional.empty() ? nullptr : additional.data(), additional.size()),
        1);
    return out;
  }

 private:
  EVP_RAND* testRand_;
  EVP_RAND* ctrDrbg_;
  EVP_RAND_CTX* parent_;
  EVP_RAND_CTX* ctx_;
  Bytes entropy_, nonce_;
};

}  // namespace

TEST(CtrDrbg, NistVector) {
  // CTR_DRBG AES-128 with derivation function, no prediction resistance,
  // no personalization or additional input: the second 64-byte output.
  Bytes entropy = Hex("890eb067acf7382eff80b0c73bc872c6"), nonce = Hex("aad471ef3ef1d203");
  JexCtrDrbg d;
  // The record is zeroed before entropy is injected. The injection takes the place of the system's
  // entropy, and it is what lets Instantiate accept a nonce from the caller.
  memset(&d, 0, sizeof(d));
  ASSERT_TRUE(JexCtrDrbgInjectEntropy(&d, entropy.data(), entropy.size()));
  ASSERT_TRUE(JexCtrDrbgInstantiate(&d, nullptr, 0, nonce.data(), nonce.size()));
  uint8_t out[64];
  // reseed starts as true, so the check below proves that Generate itself wrote false.
  bool reseed = true;
  ASSERT_TRUE(JexCtrDrbgGenerate(&d, out, 64, nullptr, 0, &reseed, false));
  EXPECT_FALSE(reseed);
  // The second request overwrites the first output, which is made only to advance the state.
  ASSERT_TRUE(JexCtrDrbgGenerate(&d, out, 64, nullptr, 0, &reseed, false));
  EXPECT_EQ(ToHex(out, 64),
            "a5514ed7095f64f3d0d3a5760394ab42062f373a25072a6ea6bcfd8489e94af6"
            "cf18659fea22ed1ca0a9e33f718b115ee536b12809c31b72b08ddd8be1910fa3");
  EXPECT_TRUE(JexCtrDrbgSelfTest());
}

TEST(CtrDrbg, MatchesOpenSslWithReseedAndAdditionalInput) {
  std::mt19937_64 rng(31);
  for (int round = 0; round < 40; ++round) {
    // The entropy is 16 to 125 bytes long, so the derivation function sees input that ends at many
    // different places within a block.
    Bytes entropy = RandomBytes(rng, 16 + rng() % 110);
    Bytes nonce = RandomBytes(rng, 8);
    // About a third of the rounds are forced to an empty string; the others use 0 to 100 bytes, up
    // to the longest that is accepted.
    Bytes personalization = RandomBytes(rng, rng() % 3 == 0 ? 0 : rng() % 101);
    OsslDrbg ossl;
    ossl.SetEntropy(entropy, nonce);
    ASSERT_TRUE(ossl.Instantiate(personalization));
    JexCtrDrbg d;
    memset(&d, 0, sizeof(d));
    ASSERT_TRUE(JexCtrDrbgInjectEntropy(&d, entropy.data(), entropy.size()));
    ASSERT_TRUE(JexCtrDrbgInstantiate(&d, personalization.data(), personalization.size(),
                                      nonce.data(), nonce.size()));
    for (int step = 0; step < 6; ++step) {
      Bytes additional = RandomBytes(rng, rng() % 2 ? 0 : 1 + rng() % 100);
      // Steps 2 and 5 of each round reseed first, so there are requests before, between and after
      // reseeds.
      if (step % 3 == 2) {
        Bytes reseedEntropy = RandomBytes(rng, 16 + rng() % 110);
        // A reseed uses entropy and additional input but no nonce, so the nonce is left empty.
        ossl.SetEntropy(reseedEntropy, {});
        ASSERT_TRUE(ossl.Reseed(additional));
        ASSERT_TRUE(JexCtrDrbgInjectEntropy(&d, reseedEntropy.data(), reseedEntropy.size()));
        ASSERT_TRUE(JexCtrDrbgReseed(&d, additional.data(), additional.size()));
        // The reseed has used up the first additional input; the request that follows gets a fresh
        // one of 0 to 39 bytes.
        additional = RandomBytes(rng, rng() % 40);
      }
      // OpenSSL advances V on a request of 0 bytes, which SP 800-90A does
      // not; requests here are 1 to 1,200 bytes, past the 512 bytes the
      // generator makes at once.
      size_t n = 1 + rng() % 1200;
      Bytes out(n);
      bool reseed = false;
      ASSERT_TRUE(JexCtrDrbgGenerate(&d, out.data(), n, additional.data(), additional.size(),
                                     &reseed, false));
      ASSERT_EQ(ToHex(out), ToHex(ossl.Generate(n, additional)))
          << "round " << round << " step " << step << " n " << n;
    }
    JexCtrDrbgDestruct(&d);
  }
}

TEST(CtrDrbg, DeriveLimits) {
  // Both buffers are one byte larger than the limits under test, 247 bytes of input and 64 of
  // output, so the refused sizes still describe real memory.
  uint8_t in[248] = {0}, out[65];
  EXPECT_TRUE(JexCtrDrbgDerive(in, 247, out, 64));
  EXPECT_FALSE(JexCtrDrbgDerive(in, 248, out, 64));
  EXPECT_FALSE(JexCtrDrbgDerive(in, 10, out, 65));
}

TEST(CtrDrbg, NoncesFollowEachOther) {
  // With the same injected entropy, two instantiations differ only in the
  // nonce, which the test can reproduce with caller nonces n and n + 1.
  Bytes entropy(32, 0x5A);
  JexCtrDrbg a, b;
  memset(&a, 0, sizeof(a));
  memset(&b, 0, sizeof(b));
  ASSERT_TRUE(JexCtrDrbgInjectEntropy(&a, entropy.data(), 32));
  // Without a caller nonce the generator supplies its own, even though the entropy was injected.
  ASSERT_TRUE(JexCtrDrbgInstantiate(&a, nullptr, 0, nullptr, 0));
  ASSERT_TRUE(JexCtrDrbgInjectEntropy(&b, entropy.data(), 32));
  ASSERT_TRUE(JexCtrDrbgInstantiate(&b, nullptr, 0, nullptr, 0));
  uint8_t outA[16], outB[16];
  bool reseed;
  ASSERT_TRUE(JexCtrDrbgGenerate(&a, outA, 16, nullptr, 0, &reseed, false));
  ASSERT_TRUE(JexCtrDrbgGenerate(&b, outB, 16, nullptr, 0, &reseed, false));
  bool found = false;
  // Tries nonces until one reproduces the output of a. The search covers 0 to 999, so it succeeds
  // only while the internal nonce is still in that range.
  for (uint64_t n = 0; n < 1000 && !found; ++n) {
    uint8_t nonce[8], nonce1[8], x[16], y[16];
    for (int i = 0; i < 8; ++i) {
      // The nonce is written with the high byte first: for n = 258, byte 6 becomes 1, byte 7
      // becomes 2 and the others 0.
      nonce[i] = (uint8_t)(n >> (56 - 8 * i));
      nonce1[i] = (uint8_t)((n + 1) >> (56 - 8 * i));
    }
    JexCtrDrbg c;
    memset(&c, 0, sizeof(c));
    JexCtrDrbgInjectEntropy(&c, entropy.data(), 32);
    JexCtrDrbgInstantiate(&c, nullptr, 0, nonce, 8);
    JexCtrDrbgGenerate(&c, x, 16, nullptr, 0, &reseed, false);
    if (memcmp(x, outA, 16) != 0) continue;
    // The record is started afresh with the following nonce, which must give the output of b,
    // since b was instantiated directly after a.
    memset(&c, 0, sizeof(c));
    JexCtrDrbgInjectEntropy(&c, entropy.data(), 32);
    JexCtrDrbgInstantiate(&c, nullptr, 0, nonce1, 8);
    JexCtrDrbgGenerate(&c, y, 16, nullptr, 0, &reseed, false);
    EXPECT_EQ(ToHex(y, 16), ToHex(outB, 16));
    found = true;
  }
  EXPECT_TRUE(found);
}

TEST(CtrDrbg, RequestLimitsAndReseedInterval) {
  JexCtrDrbg d;
  ASSERT_NE(JexCtrDrbgConstruct(&d, nullptr, 0), nullptr);
  EXPECT_EQ(d.reseedCounter, 2u);  // primed
  uint8_t out[501];
  EXPECT_TRUE(JexCtrDrbgGetBytes(&d, out, 500));
  EXPECT_FALSE(JexCtrDrbgGetBytes(&d, out, 501));
  // The counter is read after the refused request of 501 bytes, so the next check measures the
  // empty request alone.
  uint64_t before = d.reseedCounter;
  EXPECT_TRUE(JexCtrDrbgGetBytes(&d, out, 0));
  EXPECT_EQ(d.reseedCounter, before + 1);  // a request of 0 bytes still counts
  // Past the interval a request asks for a reseed, which GetBytes does.
  d.reseedCounter = JEX_CTRDRBG_RESEED_INTERVAL;
  EXPECT_TRUE(JexCtrDrbgGetBytes(&d, out, 16));
  EXPECT_EQ(d.reseedCounter, JEX_CTRDRBG_RESEED_INTERVAL + 1);
  bool reseed = false;
  // Generate does not reseed by itself: it fails and reports the need through the flag, which
  // tells this apart from other failures.
  EXPECT_FALSE(JexCtrDrbgGenerate(&d, out, 16, nullptr, 0, &reseed, false));
  EXPECT_TRUE(reseed);
  EXPECT_TRUE(JexCtrDrbgGetBytes(&d, out, 16));
  // Reseeding sets the counter to 1 and the request raises it to 2, the same value as after
  // construction.
  EXPECT_EQ(d.reseedCounter, 2u);
  JexCtrDrbgDestruct(&d);
  EXPECT_FALSE(JexCtrDrbgGetBytes(&d, out, 16));
}

TEST(CtrDrbg, PersonalizationAndNonceRules) {
  uint8_t p[101] = {0}, nonce[8] = {0};
  JexCtrDrbg d;
  EXPECT_NE(JexCtrDrbgConstruct(&d, p, 100), nullptr);
  EXPECT_EQ(JexCtrDrbgConstruct(&d, p, 101), nullptr);
  // A null pointer is refused when the length is not 0, whereas null with length 0 means no
  // personalization.
  EXPECT_EQ(JexCtrDrbgConstruct(&d, nullptr, 5), nullptr);
  memset(&d, 0, sizeof(d));
  EXPECT_FALSE(JexCtrDrbgInstantiate(&d, nullptr, 0, nonce, 8));  // not in test mode
  uint8_t zero[sizeof(JexCtrDrbg)] = {0};
  // The refused call must leave the whole record zero, so no half-made state remains.
  EXPECT_EQ(memcmp(&d, zero, sizeof(d)), 0);
}

TEST(CtrDrbg, ContinuousTestKillsTheGenerator) {
  JexCtrDrbg d;
  ASSERT_NE(JexCtrDrbgConstruct(&d, nullptr, 0), nullptr);
  // Make the next block equal to the previous one: the previous block is
  // set to what the generator is about to produce.
  uint8_t v[16], next[16];
  memcpy(v, d.v, 16);
  // Adds 1 to the copied counter as a 128-bit number with the high byte first. A byte that wraps
  // from ff to 00 passes the carry to the byte before it, and the first byte that does not wrap
  // ends the loop.
  for (int i = 15; i >= 0; --i)
    if (++v[i] != 0) break;
  // The generator increments V before it encrypts, so its next output block is the encryption of V
  // + 1 under the current key.
  ASSERT_TRUE(JexAesEncryptBlock(&d.key, v, next));
  memcpy(d.previousBlock, next, 16);
  uint8_t out[16];
  EXPECT_FALSE(JexCtrDrbgGetBytes(&d, out, 16));
  EXPECT_EQ(d.instantiated, 0);
  // Only the first block was made to repeat, so this second refusal comes from the generator
  // having been shut down.
  EXPECT_FALSE(JexCtrDrbgGetBytes(&d, out, 16));
}

TEST(CtrDrbg, FailingEntropyFailsConstruct) {
  JexSecurityEntropySource failing = {
      .read = [](void*, uint8_t*, JexSizeT) { return false; },
  };
  // The entropy source is shared by the whole process. It has to be reset before the test ends,
  // both for later tests and because the failing source is a local variable.
  JexSecuritySetEntropySource(&failing);
  JexCtrDrbg d;
  // The nonzero fill shows that a failed construction clears the record and does not just leave it
  // alone.
  memset(&d, 0x77, sizeof(d));
  EXPECT_EQ(JexCtrDrbgConstruct(&d, nullptr, 0), nullptr);
  uint8_t zero[sizeof(JexCtrDrbg)] = {0};
  EXPECT_EQ(memcmp(&d, zero, sizeof(d)), 0);
  uint8_t buffer[125];
  memset(buffer, 0x77, sizeof(buffer));
  // Failure is reported as 0 bytes, and the buffer is zeroed, so a caller who ignores the result
  // does not find old contents there.
  EXPECT_EQ(JexSecurityGetEntropy(buffer, sizeof(buffer)), 0u);
  EXPECT_EQ(memcmp(buffer, zero, sizeof(buffer)), 0);
  JexSecuritySetEntropySource(nullptr);
}
