/*
 * Tests the record that holds a room's secret: a password becomes a 32-byte key through PBKDF2
 * with HMAC-SHA1, challenges are answered with HMAC-SHA256 under that key, and tokens are made
 * under a separate random key. Expected values come from published vectors, from OpenSSL, or from
 * running the derivation again in the test. The fixture builds a new secret_ for each test and
 * checks its allocator's report at the end. Strings that the record's calls fill in belong to the
 * test, which destructs them.
 */
#include "jex/signaling/jexroomsecret.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <string.h>

#include <string>
#include <vector>

#include "jex/os/jexos.h"
#include "jex/security/jexsecurity.h"
#include "jex/signaling/jexsignaling.h"
#include "jex/utils/jexbase64.h"
#include "tests/common/failingallocator.h"

namespace {

// Writes two digits per byte, high half first, so 0xAB becomes "ab" and a 32-byte key becomes 64
// characters. Comparing texts instead of raw bytes makes a failed check readable.
std::string Hex(const uint8_t* bytes, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[bytes[i] >> 4];
    s += digits[bytes[i] & 15];
  }
  return s;
}

std::string Base64(const uint8_t* bytes, size_t n) {
  std::vector<char> text(JEX_BASE64_ENCODED_SIZE(n));
  JexBase64Encode(bytes, n, text.data(), false);
  // The buffer is read as a C string here, so the encoder has to end its output with a zero and
  // the size macro has to leave room for it.
  return text.data();
}

std::vector<uint8_t> Decode(const std::string& text) {
  // Four characters of Base64 give at most three bytes, so a buffer as long as the text is large
  // enough. It is cut to the real length n afterwards.
  std::vector<uint8_t> out(text.size());
  JexSizeT n = 0;
  EXPECT_TRUE(JexBase64Decode(text.c_str(), out.data(), &n));
  out.resize(n);
  return out;
}

class RoomSecretTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(JexOsInitialize());
    ASSERT_TRUE(JexSecurityInitialize());
    ASSERT_TRUE(JexSignalingInitialize());
  }
  static void TearDownTestSuite() {
    JexSignalingUninitialize();
    JexSecurityUninitialize();
    JexOsUninitialize();
  }
  void SetUp() override { ASSERT_NE(JexRoomSecretConstruct(&secret_, fa_.Get()), nullptr); }
  void TearDown() override {
    JexRoomSecretDestruct(&secret_);
    EXPECT_EQ(fa_.Problems(), "");
  }
  std::string DerivedKey() { return Hex(secret_.derivedKey, sizeof secret_.derivedKey); }

  JexTestFailingAllocator fa_;
  JexRoomSecret secret_;
};

TEST_F(RoomSecretTest, Pbkdf2MatchesPublishedVectors) {
  struct Case {
    const char* password;
    const char* salt;
    uint32_t count;
    size_t length;
    const char* expected;
  };
  // SHA-1 yields 20 bytes per block. The cases of 20 bytes need one block, and the one of 25 needs
  // a second block cut to 5 bytes.
  const Case cases[] = {
      {"password", "salt", 1, 20, "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6"},
      {"password", "salt", 2, 20, "ea600e44311f192490414fa62d3027f05da0c066"},
      {"password", "salt", 4096, 20, "4b26e5f19ecd8cad1b1bff6b7839d8b12183b633"},
      {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096, 25,
       "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
  };
  for (const Case& c : cases) {
    uint8_t out[32];
    JexPbkdf2HmacSha1(c.password, strlen(c.password), c.salt, strlen(c.salt), c.count, out, c.length);
    EXPECT_EQ(Hex(out, c.length), c.expected) << c.password << " " << c.count;
  }
}

TEST_F(RoomSecretTest, Pbkdf2GivesThirtyTwoBytesAsTheReferenceLibraryDoes) {
  const char* passwords[] = {"", "p", "password", "a much longer password than a block of sha1 is wide, 64+"};
  for (const char* p : passwords) {
    for (uint32_t count : {1u, 2u, 1000u}) {
      uint8_t ours[32], theirs[32];
      // 32 bytes take two SHA-1 blocks, the second cut to 12 bytes. The salt has 14 bytes, the
      // same length as in a new secret.
      JexPbkdf2HmacSha1(p, strlen(p), "NaCl-salt-14!!", 14, count, ours, 32);
      // OpenSSL returns 1 on success. Anything else ends the test here, before theirs is compared
      // without having been filled.
      ASSERT_EQ(PKCS5_PBKDF2_HMAC_SHA1(p, (int)strlen(p), (const unsigned char*)"NaCl-salt-14!!", 14,
                                       (int)count, 32, theirs),
                1);
      EXPECT_EQ(Hex(ours, 32), Hex(theirs, 32)) << p << " " << count;
    }
  }
}

TEST_F(RoomSecretTest, NewSecretHoldsOnlyARandomTokenKey) {
  JexRoomSecret other;
  ASSERT_NE(JexRoomSecretConstruct(&other, fa_.Get()), nullptr);
  // Two new records must differ in their token keys, because each constructor draws its own.
  EXPECT_NE(Hex(secret_.tokenKey, 32), Hex(other.tokenKey, 32));
  EXPECT_EQ(secret_.saltLength, 14u);
  EXPECT_EQ(secret_.keyLength, 32u);
  EXPECT_EQ(secret_.iterationCount, 0u);
  EXPECT_FALSE(secret_.hasDerivedKey);
  EXPECT_EQ(DerivedKey(), std::string(64, '0'));
  JexRoomSecretDestruct(&other);
  // The record lies on the stack, so its bytes can still be read after Destruct, which has to wipe
  // the key in place. 64 zero digits stand for 32 zero bytes.
  EXPECT_EQ(Hex(other.tokenKey, 32), std::string(64, '0'));
}

TEST_F(RoomSecretTest, PasswordBecomesOnlyItsDerivedKey) {
  JexString password;
  JexStringWrapCStrLen(&password, "open sesame", 11, nullptr);
  ASSERT_TRUE(JexRoomSecretSetPassword(&secret_, &password));
  // Setting a password also raises the iteration count, which is 0 in a new record, to 1000.
  EXPECT_EQ(secret_.iterationCount, 1000u);
  EXPECT_EQ(secret_.saltLength, 14u);
  EXPECT_TRUE(secret_.hasDerivedKey);
  uint8_t expected[32];
  // The salt is read back from the record since the test did not choose it. The same password,
  // salt and count must give the same key.
  JexPbkdf2HmacSha1("open sesame", 11, secret_.salt, 14, 1000, expected, 32);
  EXPECT_EQ(DerivedKey(), Hex(expected, 32));
  EXPECT_EQ(memmem(&secret_, sizeof secret_, "open sesame", 11), nullptr);

  // A salt of another length set before is kept for the next password.
  ASSERT_TRUE(JexRoomSecretSetSaltText(&secret_, "AAECAwQFBgc="));  // 8 bytes
  ASSERT_TRUE(JexRoomSecretSetPassword(&secret_, &password));
  EXPECT_EQ(secret_.saltLength, 8u);
}

TEST_F(RoomSecretTest, SaltAndIterationsDeriveTheKeyAgainFromItself) {
  // The 32 characters are taken as 32 raw key bytes, not as hex digits.
  ASSERT_TRUE(JexRoomSecretSetDerivedKeyBytes(&secret_, "0123456789abcdef0123456789abcdef", 32));
  const std::string before = DerivedKey();
  // Count 0 is stored and leaves the key alone.
  EXPECT_FALSE(JexRoomSecretSetSaltAndIterations(&secret_, nullptr, 0));
  // The call above returns false because no key was derived, yet the count it was given is stored.
  EXPECT_EQ(secret_.iterationCount, 0u);
  EXPECT_EQ(DerivedKey(), before);
  // Only the low 32 bits count.
  EXPECT_FALSE(JexRoomSecretSetSaltAndIterations(&secret_, nullptr, 0x100000000ull));
  // 0x100000000 is 2 to the power 32. Its low 32 bits are 0, so the call acts like the one with
  // count 0.
  EXPECT_EQ(DerivedKey(), before);

  // The current key takes the place of the password: new key = PBKDF2(old key, "salt", 2).
  // Repeating the call would therefore derive a further key instead of giving the same one.
  ASSERT_TRUE(JexRoomSecretSetSaltAndIterations(&secret_, "c2FsdA==", 2));  // "salt"
  EXPECT_EQ(secret_.saltLength, 4u);
  uint8_t expected[32];
  JexPbkdf2HmacSha1("0123456789abcdef0123456789abcdef", 32, "salt", 4, 2, expected, 32);
  EXPECT_EQ(DerivedKey(), Hex(expected, 32));

  // A refused salt text refuses the whole call and leaves the record alone.
  const std::string derived = DerivedKey();
  EXPECT_FALSE(JexRoomSecretSetSaltAndIterations(&secret_, "not base64!", 5));
  // The count is still 2 and not 5, so the salt text has to be checked before the count is stored.
  EXPECT_EQ(secret_.iterationCount, 2u);
  EXPECT_EQ(DerivedKey(), derived);

  JexRoomSecret fresh;
  ASSERT_NE(JexRoomSecretConstruct(&fresh, fa_.Get()), nullptr);
  EXPECT_FALSE(JexRoomSecretSetSaltAndIterations(&fresh, nullptr, 7));  // no key to derive from
  // False does not always mean an unchanged record: without a key nothing is derived, but the
  // count of 7 is kept. Only a refused salt text leaves everything as it was.
  EXPECT_EQ(fresh.iterationCount, 7u);
  JexRoomSecretDestruct(&fresh);
}

TEST_F(RoomSecretTest, RefusedTextsLeaveThePreviousValues) {
  ASSERT_TRUE(JexRoomSecretSetDerivedKeyBytes(&secret_, "0123456789abcdef0123456789abcdef", 32));
  ASSERT_TRUE(JexRoomSecretSetSaltText(&secret_, "AAXJHhBBTgyDSWcUGS6I"));  // 15 bytes
  const std::string key = DerivedKey();
  // Takes 16 bytes, one more than the 15 in use, so that a write just past the salt would show as
  // well.
  const std::string salt = Hex(secret_.salt, 16);
  // 32 key bytes and a few more for the texts that are too long.
  const uint8_t k32[40] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                           17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
  const std::string good = Base64(k32, 32);  // 44 characters
  ASSERT_EQ(good.size(), 44u);

  struct Case {
    const char* what;
    std::string text;
  };
  // The length of the text alone does not decide: 31, 32 and 33 bytes all encode to 44 characters.
  // Only decoding shows that the first and last have the wrong size, while 36 bytes already give
  // 48 characters.
  const Case keyCases[] = {
      {"31 bytes", Base64(k32, 31)},
      {"33 bytes", Base64(k32, 33)},
      {"48 characters", Base64(k32, 36)},
      {"malformed", "****************************************===="},
      {"empty", ""},
  };
  for (const Case& c : keyCases) {
    EXPECT_FALSE(JexRoomSecretSetDerivedKeyText(&secret_, c.text.c_str())) << c.what;
    EXPECT_EQ(DerivedKey(), key) << c.what;
    // The address passed as auxiliary data only has to be non-null. If the pointer is still null
    // afterwards, the refused call has stored neither part.
    EXPECT_FALSE(JexRoomSecretSetAuxiliaryKeyText(&secret_, c.text.c_str(), &secret_)) << c.what;
    EXPECT_EQ(secret_.auxiliaryData, nullptr) << c.what;
  }
  EXPECT_FALSE(JexRoomSecretSetDerivedKeyText(&secret_, nullptr));
  // Raw keys may have 1 to 32 bytes, so 33 and 0 are both refused. The array has 40 bytes, which
  // keeps the longer test inputs within its bounds.
  EXPECT_FALSE(JexRoomSecretSetDerivedKeyBytes(&secret_, k32, 33));
  EXPECT_FALSE(JexRoomSecretSetDerivedKeyBytes(&secret_, k32, 0));
  EXPECT_EQ(DerivedKey(), key);

  // 15 bytes encode to 20 characters and are accepted, as above. 16 and 17 bytes both need 24
  // characters and are refused.
  const Case saltCases[] = {
      {"16 bytes", Base64(k32, 16)},  // 24 characters: too long a text
      {"17 bytes", Base64(k32, 17)},
      {"malformed", "AA*="},
      {"too long", std::string(400, 'A')},
  };
  for (const Case& c : saltCases) {
    EXPECT_FALSE(JexRoomSecretSetSaltText(&secret_, c.text.c_str())) << c.what;
    EXPECT_EQ(secret_.saltLength, 15u) << c.what;
    EXPECT_EQ(Hex(secret_.salt, 16), salt) << c.what;
  }

  ASSERT_TRUE(JexRoomSecretSetDerivedKeyText(&secret_, good.c_str()));
  EXPECT_EQ(DerivedKey(), Hex(k32, 32));
  int marker = 0;
  // The pointer is kept as it was given, next to the key, and is stored only when the key text is
  // accepted.
  ASSERT_TRUE(JexRoomSecretSetAuxiliaryKeyText(&secret_, good.c_str(), &marker));
  EXPECT_EQ(Hex(secret_.auxiliaryKey, 32), Hex(k32, 32));
  EXPECT_EQ(secret_.auxiliaryData, &marker);

  // Fewer than 32 bytes: the rest of the key is zero.
  ASSERT_TRUE(JexRoomSecretSetDerivedKeyBytes(&secret_, k32, 4));
  EXPECT_EQ(DerivedKey(), "01020304" + std::string(56, '0'));
}

TEST_F(RoomSecretTest, TextsOfKeyAndSaltRoundTrip) {
  ASSERT_TRUE(JexRoomSecretSetDerivedKeyBytes(&secret_, "0123456789abcdef0123456789abcdef", 32));
  ASSERT_TRUE(JexRoomSecretSetSaltText(&secret_, "c2FsdHk="));
  JexString text;
  // The call constructs text, which is uninitialized until then. Each success therefore needs a
  // Destruct before text is used again.
  ASSERT_NE(JexRoomSecretGetDerivedKeyText(&secret_, &text), nullptr);
  EXPECT_STREQ(JexStringGetCStr(&text), "MDEyMzQ1Njc4OWFiY2RlZjAxMjM0NTY3ODlhYmNkZWY=");
  JexStringDestruct(&text);
  ASSERT_NE(JexRoomSecretGetSaltText(&secret_, &text), nullptr);
  EXPECT_STREQ(JexStringGetCStr(&text), "c2FsdHk=");
  JexStringDestruct(&text);
  fa_.FailAt(1, true);
  // On failure null is returned and text is not constructed, so no Destruct follows.
  EXPECT_EQ(JexRoomSecretGetDerivedKeyText(&secret_, &text), nullptr);
  EXPECT_EQ(JexRoomSecretGetSaltText(&secret_, &text), nullptr);
  fa_.NeverFail();
}

TEST_F(RoomSecretTest, RespondNeverSendsTheKeyItself) {
  JexString out;
  EXPECT_FALSE(JexRoomSecretRespond(&secret_, "AAAA", &out));  // no key yet
  ASSERT_TRUE(JexRoomSecretSetDerivedKeyBytes(&secret_, "0123456789abcdef0123456789abcdef", 32));

  EXPECT_FALSE(JexRoomSecretRespond(&secret_, nullptr, &out));
  EXPECT_FALSE(JexRoomSecretRespond(&secret_, "", &out));

  // One byte over the limit of 32, a text far too long, a character outside the alphabet, and a
  // group of two characters without padding. None of them may produce an answer.
  const uint8_t long33[33] = {0};
  const std::string refused[] = {Base64(long33, 33), std::string(4000, 'A'), "no*base64", "AA"};
  for (const std::string& c : refused) EXPECT_FALSE(JexRoomSecretRespond(&secret_, c.c_str(), &out)) << c;

  const uint8_t challenge[32] = {9, 8, 7, 6, 5, 4, 3, 2, 1};
  // 1 and 32 are the two ends of the accepted length.
  for (size_t n : {1u, 16u, 32u}) {
    const std::string text = Base64(challenge, n);
    ASSERT_TRUE(JexRoomSecretRespond(&secret_, text.c_str(), &out)) << n;
    unsigned char mac[32];
    unsigned int macLength = 0;
    // The MAC covers the n decoded bytes of the challenge, not its text. The answer is the Base64
    // text of the 32 result bytes.
    HMAC(EVP_sha256(), "0123456789abcdef0123456789abcdef", 32, challenge, n, mac, &macLength);
    EXPECT_EQ(JexStringGetCStr(&out), Base64(mac, 32)) << n;
    JexStringDestruct(&out);
  }
}

TEST_F(RoomSecretTest, TokensAreKeyedTimeStamps) {
  JexString a, b;
  JexTime ta = JexRoomSecretMakeToken(&secret_, &a);
  JexTime tb = JexRoomSecretMakeToken(&secret_, &b);
  // The token depends only on the key and the time, so two calls within one clock step give the
  // same text. b is destructed before each new try because every successful call constructs it
  // again.
  while (tb == ta) {  // the clock may not have moved yet
    JexStringDestruct(&b);
    tb = JexRoomSecretMakeToken(&secret_, &b);
  }
  // 0 is the failure value, so a real time stamp must not be 0.
  ASSERT_NE(ta, 0);
  EXPECT_STRNE(JexStringGetCStr(&a), JexStringGetCStr(&b));
  EXPECT_EQ(Decode(JexStringGetCStr(&a)).size(), 32u);
  EXPECT_EQ(Decode(JexStringGetCStr(&b)).size(), 32u);
  uint8_t bytes[8];
  // The time is laid out low byte first: 0x0102 becomes 02 01 followed by six zero bytes.
  for (int i = 0; i < 8; ++i) bytes[i] = (uint8_t)((uint64_t)ta >> (8 * i));
  unsigned char mac[32];
  unsigned int macLength = 0;
  // Tokens use tokenKey and not the derived key, so they work before any password is set.
  HMAC(EVP_sha256(), secret_.tokenKey, 32, bytes, 8, mac, &macLength);
  EXPECT_EQ(JexStringGetCStr(&a), Base64(mac, 32));
  JexStringDestruct(&a);
  JexStringDestruct(&b);
  fa_.FailAt(1, true);
  EXPECT_EQ(JexRoomSecretMakeToken(&secret_, &a), 0);
  fa_.NeverFail();
}

TEST_F(RoomSecretTest, CopyAndAssignRefuseUnsoundRecords) {
  ASSERT_TRUE(JexRoomSecretSetDerivedKeyBytes(&secret_, "0123456789abcdef0123456789abcdef", 32));
  // An unusual count, written directly into the field, shows that the copy carries the value over.
  secret_.iterationCount = 1234;
  JexRoomSecret copy;
  ASSERT_NE(JexRoomSecretConstructCopy(&copy, &secret_), nullptr);
  EXPECT_EQ(Hex(copy.derivedKey, 32), DerivedKey());
  EXPECT_EQ(Hex(copy.tokenKey, 32), Hex(secret_.tokenKey, 32));
  EXPECT_EQ(copy.iterationCount, 1234u);
  EXPECT_TRUE(copy.hasDerivedKey);

  // A plain struct copy that serves only to carry broken lengths. It is not destructed, and
  // secret_ remains the one that is.
  JexRoomSecret bad = secret_;
  bad.saltLength = 17;
  EXPECT_EQ(JexRoomSecretAssign(&copy, &bad), nullptr);
  // 14 is the old value: a refused assignment must leave its target unchanged.
  EXPECT_EQ(copy.saltLength, 14u);
  JexRoomSecret other;
  EXPECT_EQ(JexRoomSecretConstructCopy(&other, &bad), nullptr);
  // The salt length is made valid again so that the key length of 16 is the only reason for the
  // next refusal.
  bad.saltLength = 14;
  bad.keyLength = 16;
  EXPECT_EQ(JexRoomSecretConstructCopy(&other, &bad), nullptr);

  JexRoomSecret fresh;
  ASSERT_NE(JexRoomSecretConstruct(&fresh, fa_.Get()), nullptr);
  // Returns its target on success and null when it refuses the source.
  ASSERT_EQ(JexRoomSecretAssign(&fresh, &secret_), &fresh);
  EXPECT_EQ(Hex(fresh.derivedKey, 32), DerivedKey());
  JexRoomSecretDestruct(&fresh);
  JexRoomSecretDestruct(&copy);
}

}  // namespace
