/*
 * Covers fingerprints, setup role names, master keys, and the authentication and encryption
 * descriptions. Objects are built by a Construct call on a given allocator, copied, assigned or
 * compared, and released by the matching Destruct; a constructor that returns null leaves nothing
 * to release. Fingerprints also go through text in both directions. The rollback tests run such
 * sequences with failing allocations, and several others end by asking a test allocator for
 * problems once everything is freed.
 */
#include "jex/rtp/jexcryptodescription.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "common/failingallocator.h"
#include "jex/os/jexmemory.h"

namespace {

// Copies by length, not up to a terminator, because a digest may contain zero bytes.
std::string Digest(const JexFingerprint& f) {
  return std::string(JexStringGetCStr(&f.digest), JexStringGetLength(&f.digest));
}

TEST(FingerprintTest, TextOfThirtyTwoBytes) {
  JexTestFailingAllocator fa;
  unsigned char digest[32];
  for (int i = 0; i < 32; ++i) digest[i] = (unsigned char)(0xA0 + i);
  JexFingerprint f;
  ASSERT_NE(JexFingerprintConstruct(&f, "sha-256", digest, sizeof digest, fa), nullptr);
  // Two hex digits for each of the 32 bytes plus 31 colons make 95, the terminator not counted. A
  // null buffer of size 0 asks for the length alone.
  EXPECT_EQ(JexFingerprintToString(&f, nullptr, 0), 95u);
  char small[10];
  // The fill makes a missing terminator visible in the comparison below.
  memset(small, 'x', sizeof small);
  EXPECT_EQ(JexFingerprintToString(&f, small, sizeof small), 95u);
  // Ten characters would still hold a colon after A2 and the terminator, yet the text ends at A2:
  // output is cut at whole bytes. The call returned the full 95 all the same, so a result not
  // below the buffer size means that the text was cut.
  EXPECT_STREQ(small, "A0:A1:A2");
  char full[96];
  EXPECT_EQ(JexFingerprintToString(&f, full, sizeof full), 95u);
  EXPECT_EQ(strlen(full), 95u);
  EXPECT_EQ(std::string(full, 11), "A0:A1:A2:A3");
  // The text reads back as the same fingerprint.
  JexFingerprint g;
  ASSERT_NE(JexFingerprintConstructFromString(&g, "SHA-256", full, fa), nullptr);
  EXPECT_TRUE(JexFingerprintEqual(&f, &g));
  JexFingerprintDestruct(&g);
  JexFingerprintDestruct(&f);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(FingerprintTest, EmptyDigestText) {
  JexFingerprint f;
  ASSERT_NE(JexFingerprintConstruct(&f, "sha-1", nullptr, 0, JexMemoryGetAllocator()), nullptr);
  char buffer[4] = "xyz";
  EXPECT_EQ(JexFingerprintToString(&f, nullptr, 0), 0u);
  EXPECT_EQ(JexFingerprintToString(&f, buffer, sizeof buffer), 0u);
  // The buffer is terminated even with no bytes to print, so the old xyz does not remain.
  EXPECT_STREQ(buffer, "");
  JexFingerprintDestruct(&f);
}

// Accepted text is one or more pairs of hex digits in either case, with a single colon between
// pairs. The rows with a blank, a sign or 0x are forms that strtoul would take at least in part;
// here both characters of a pair have to be hex digits.
TEST(FingerprintTest, ParseTable) {
  struct Case {
    const char* text;
    bool ok;
    // Needs an explicit length in a row with a zero byte, since a plain literal would end there.
    std::string bytes;
  } cases[] = {
      {"0a:FF", true, std::string("\x0a\xff", 2)},
      {"00", true, std::string("\0", 1)},
      {"ab:cd:EF:01", true, "\xab\xcd\xef\x01"},
      {"", false, ""},
      {"0a:", false, ""},
      {"a:FF", false, ""},
      {"0a:F", false, ""},
      {"0aF", false, ""},
      {"0a;FF", false, ""},
      {" a:FF", false, ""},
      {"+a:FF", false, ""},
      {"-1", false, ""},
      {"0x:01", false, ""},
      {"0g", false, ""},
      {":0a", false, ""},
      {"0a::0b", false, ""},
  };
  JexTestFailingAllocator fa;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    JexFingerprint f;
    JexFingerprint* r = JexFingerprintConstructFromString(&f, "sha-1", c.text, fa);
    EXPECT_EQ(r != nullptr, c.ok);
    // A refused text constructs nothing, so f is destructed only on success. The problem check
    // after the loop covers both kinds of row.
    if (r != nullptr) {
      EXPECT_EQ(Digest(f), c.bytes);
      EXPECT_STREQ(JexStringGetCStr(&f.hashFunction), "sha-1");
      JexFingerprintDestruct(&f);
    }
  }
  EXPECT_EQ(fa.Problems(), "");
}

TEST(FingerprintTest, EqualityIgnoresHashNameCase) {
  JexTestFailingAllocator fa;
  const unsigned char d1[] = {1, 2, 3};
  const unsigned char d2[] = {1, 2, 4};
  JexFingerprint a, b, c;
  ASSERT_NE(JexFingerprintConstruct(&a, "SHA-256", d1, 3, fa), nullptr);
  ASSERT_NE(JexFingerprintConstruct(&b, "sha-256", d1, 3, fa), nullptr);
  ASSERT_NE(JexFingerprintConstruct(&c, "sha-256", d2, 3, fa), nullptr);
  EXPECT_TRUE(JexFingerprintEqual(&a, &b));
  EXPECT_FALSE(JexFingerprintEqual(&b, &c));

  JexVector<JexFingerprint> v1, v2;
  ASSERT_NE(JexVectorFingerprintConstructN(&v1, 2, &a, fa), nullptr);
  ASSERT_NE(JexVectorFingerprintConstructN(&v2, 2, &b, fa), nullptr);
  EXPECT_TRUE(JexFingerprintVectorEqual(&v1, &v2));
  ASSERT_TRUE(JexVectorFingerprintPushBack(&v2, &c));
  EXPECT_FALSE(JexFingerprintVectorEqual(&v1, &v2));
  // Both vectors have three elements now, so the result no longer rests on their lengths but on
  // the last pair, whose digests end in 3 and 4.
  ASSERT_TRUE(JexVectorFingerprintPushBack(&v1, &a));
  EXPECT_FALSE(JexFingerprintVectorEqual(&v1, &v2));
  JexVectorFingerprintDestruct(&v1);
  JexVectorFingerprintDestruct(&v2);
  JexFingerprintDestruct(&a);
  JexFingerprintDestruct(&b);
  JexFingerprintDestruct(&c);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(FingerprintTest, ConstructorsRollBack) {
  const unsigned char d[] = {9, 8, 7, 6};
  JexTestForEachAllocationFailure([&](JexAllocator* a) {
    JexFingerprint f;
    if (!JexFingerprintConstruct(&f, "sha-1", d, sizeof d, a)) return false;
    JexFingerprint g;
    // A failed copy cleans up after itself, which leaves only f to release before the failure is
    // reported.
    if (!JexFingerprintConstructCopy(&g, &f)) {
      JexFingerprintDestruct(&f);
      return false;
    }
    JexFingerprintDestruct(&g);
    JexFingerprintDestruct(&f);
    return true;
  });
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexFingerprint f;
    if (!JexFingerprintConstructFromString(&f, "sha-1",
                                           "01:02:03:04:05:06:07:08:09:0a:0b:0c:0d:0e:0f:10:11", a))
      return false;
    JexFingerprintDestruct(&f);
    return true;
  });
}

// A value without a name gives null, not an empty string, so callers have to check the result
// before using it as text.
TEST(DtlsSetupRoleTest, Names) {
  EXPECT_STREQ(JexDtlsSetupRoleGetName(JEX_DTLS_SETUP_ACTIVE), "active");
  EXPECT_STREQ(JexDtlsSetupRoleGetName(JEX_DTLS_SETUP_PASSIVE), "passive");
  EXPECT_STREQ(JexDtlsSetupRoleGetName(JEX_DTLS_SETUP_ACTPASS), "actpass");
  EXPECT_STREQ(JexDtlsSetupRoleGetName(JEX_DTLS_SETUP_HOLDCONN), "holdconn");
  EXPECT_EQ(JexDtlsSetupRoleGetName(4), nullptr);
  EXPECT_EQ(JexDtlsSetupRoleGetName(-1), nullptr);
}

TEST(MasterKeyTest, ConstructedKeyHasNoOptions) {
  JexTestFailingAllocator fa;
  unsigned char salt[14], key[16];
  // The salt begins with a zero byte, so the checks below go by stored length and memcmp; C string
  // functions would see it as empty.
  for (int i = 0; i < 14; ++i) salt[i] = (unsigned char)i;
  for (int i = 0; i < 16; ++i) key[i] = (unsigned char)(0xF0 ^ i);
  JexMasterKey k;
  ASSERT_NE(JexMasterKeyConstruct(&k, salt, 14, key, 16, fa), nullptr);
  EXPECT_EQ(k.saltLength, 14u);
  EXPECT_EQ(k.keyLength, 16u);
  EXPECT_EQ(JexStringGetLength(&k.salt), 14u);
  EXPECT_EQ(memcmp(JexStringGetCStr(&k.salt), salt, 14), 0);
  EXPECT_EQ(memcmp(JexStringGetCStr(&k.key), key, 16), 0);
  EXPECT_FALSE(k.mkiPresent);
  EXPECT_TRUE(JexStringIsEmpty(&k.mki));
  EXPECT_EQ(k.keyDerivationRate, 0u);
  EXPECT_EQ(k.mkiLength, 0u);
  EXPECT_EQ(k.replayWindowSize, 0u);
  EXPECT_EQ(k.lifeTime, 0u);

  JexMasterKeyList list, copy;
  JexMasterKeyListConstruct(&list, fa);
  ASSERT_TRUE(JexMasterKeyListReserve(&list, 2));
  // The flag, length and text of mki are separate fields, set together here before the push copies
  // the key into the list.
  k.mkiPresent = true;
  k.mkiLength = 1;
  ASSERT_TRUE(JexStringAssignCStr(&k.mki, "7"));
  ASSERT_TRUE(JexVectorMasterKeyPushBack(&list.keys, &k));
  ASSERT_NE(JexMasterKeyListConstructCopy(&copy, &list), nullptr);
  ASSERT_EQ(JexVectorGetSize(&copy.keys), 1u);
  EXPECT_TRUE(copy.keys.begin->mkiPresent);
  EXPECT_STREQ(JexStringGetCStr(&copy.keys.begin->mki), "7");
  // Clearing the source must leave copy intact, because the list is refilled from it next.
  JexMasterKeyListClear(&list);
  EXPECT_TRUE(JexVectorIsEmpty(&list.keys));
  ASSERT_NE(JexMasterKeyListAssign(&list, &copy), nullptr);
  EXPECT_EQ(JexVectorGetSize(&list.keys), 1u);
  JexMasterKeyListDestruct(&copy);
  JexMasterKeyListDestruct(&list);

  JexMasterKeyDestruct(&k);
  // Destruct also resets the plain fields, so the struct no longer claims a length or an option.
  EXPECT_EQ(k.saltLength, 0u);
  EXPECT_FALSE(k.mkiPresent);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(MasterKeyTest, ConstructorsRollBack) {
  const unsigned char salt[14] = {1}, key[16] = {2};
  JexTestForEachAllocationFailure([&](JexAllocator* a) {
    JexMasterKey k;
    if (!JexMasterKeyConstruct(&k, salt, 14, key, 16, a)) return false;
    bool ok = JexStringAssignCStr(&k.mki, "12") != nullptr;
    JexMasterKey c;
    if (ok) ok = JexMasterKeyConstructCopy(&c, &k) != nullptr;
    if (ok) {
      JexMasterKey d;
      // Salt and key are swapped here, so d starts with a 16-byte salt and a 14-byte key, and the
      // assignment has to replace both with contents of another length.
      if (JexMasterKeyConstruct(&d, key, 16, salt, 14, a) == nullptr) {
        ok = false;
      } else {
        ok = JexMasterKeyAssign(&d, &c) != nullptr;
        if (ok) {
          EXPECT_STREQ(JexStringGetCStr(&d.mki), "12");
        }
        // d exists whether or not the assignment worked, so it is released on both paths; the same
        // holds for c and k further out.
        JexMasterKeyDestruct(&d);
      }
      JexMasterKeyDestruct(&c);
    }
    JexMasterKeyDestruct(&k);
    return ok;
  });
  JexTestForEachAllocationFailure([&](JexAllocator* a) {
    JexMasterKeyList list, copy;
    JexMasterKeyListConstruct(&list, a);
    JexMasterKey k;
    bool ok = JexMasterKeyConstruct(&k, salt, 14, key, 16, a) != nullptr;
    if (ok) {
      ok = JexVectorMasterKeyPushBack(&list.keys, &k) && JexVectorMasterKeyPushBack(&list.keys, &k);
      // The list holds copies, so k can go here, and does so even when a push failed.
      JexMasterKeyDestruct(&k);
    }
    if (ok && JexMasterKeyListConstructCopy(&copy, &list) != nullptr) {
      JexMasterKeyListDestruct(&copy);
    } else {
      ok = false;
    }
    JexMasterKeyListDestruct(&list);
    return ok;
  });
}

TEST(SrtpDescriptionTest, CopyAssignDestruct) {
  JexTestFailingAllocator fa;
  JexAuthDescription auth, authCopy;
  ASSERT_NE(JexAuthDescriptionConstruct(&auth, "SHA-1", fa), nullptr);
  EXPECT_FALSE(auth.modePresent);
  EXPECT_TRUE(JexStringIsEmpty(&auth.mode));
  EXPECT_EQ(auth.keyLength, 0u);
  ASSERT_TRUE(JexStringAssignCStr(&auth.mode, "HMAC"));
  auth.modePresent = true;
  auth.keyLength = 160;
  auth.tagLength = 80;
  ASSERT_NE(JexAuthDescriptionConstructCopy(&authCopy, &auth), nullptr);
  EXPECT_STREQ(JexStringGetCStr(&authCopy.method), "SHA-1");
  EXPECT_STREQ(JexStringGetCStr(&authCopy.mode), "HMAC");
  EXPECT_TRUE(authCopy.modePresent);
  EXPECT_EQ(authCopy.keyLength, 160u);
  EXPECT_EQ(authCopy.tagLength, 80u);
  // authCopy must not depend on auth, since it is the source of the assignment below, after auth
  // has been released.
  JexAuthDescriptionDestruct(&auth);
  EXPECT_EQ(auth.tagLength, 0u);
  EXPECT_FALSE(auth.modePresent);
  // The same storage is constructed again after its Destruct, with another method name, so the
  // assignment has an old value to replace.
  ASSERT_NE(JexAuthDescriptionConstruct(&auth, "AES", fa), nullptr);
  ASSERT_NE(JexAuthDescriptionAssign(&auth, &authCopy), nullptr);
  EXPECT_STREQ(JexStringGetCStr(&auth.method), "SHA-1");
  EXPECT_EQ(auth.tagLength, 80u);
  JexAuthDescriptionDestruct(&auth);
  JexAuthDescriptionDestruct(&authCopy);

  JexEncryptDescription enc, encCopy;
  ASSERT_NE(JexEncryptDescriptionConstruct(&enc, "AES", fa), nullptr);
  ASSERT_TRUE(JexStringAssignCStr(&enc.mode, "GCM"));
  enc.modePresent = true;
  enc.keyLength = 256;
  ASSERT_NE(JexEncryptDescriptionConstructCopy(&encCopy, &enc), nullptr);
  EXPECT_STREQ(JexStringGetCStr(&encCopy.mode), "GCM");
  EXPECT_EQ(encCopy.keyLength, 256u);
  JexEncryptDescriptionDestruct(&enc);
  // The key length is reset here as it was for the authentication description, while encCopy stays
  // valid until its own Destruct.
  EXPECT_EQ(enc.keyLength, 0u);
  JexEncryptDescriptionDestruct(&encCopy);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(SrtpDescriptionTest, ConstructorsRollBack) {
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexAuthDescription d, c;
    if (!JexAuthDescriptionConstruct(&d, "SHA-1", a)) return false;
    // The order matters: if the mode can't be stored, the copy is not attempted, and a failed copy
    // leaves nothing behind. In both cases d alone has to be destructed.
    if (!JexStringAssignCStr(&d.mode, "HMAC") || !JexAuthDescriptionConstructCopy(&c, &d)) {
      JexAuthDescriptionDestruct(&d);
      return false;
    }
    JexAuthDescriptionDestruct(&c);
    JexAuthDescriptionDestruct(&d);
    return true;
  });
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexEncryptDescription d, c;
    if (!JexEncryptDescriptionConstruct(&d, "AES", a)) return false;
    // As above, c exists only if both calls succeed, so the failure path releases d alone.
    if (!JexStringAssignCStr(&d.mode, "CM") || !JexEncryptDescriptionConstructCopy(&c, &d)) {
      JexEncryptDescriptionDestruct(&d);
      return false;
    }
    JexEncryptDescriptionDestruct(&c);
    JexEncryptDescriptionDestruct(&d);
    return true;
  });
}

}  // namespace
