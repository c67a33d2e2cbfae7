/*
 * Checks the parts that make up a media description: fingerprints in text form, SRTP key and salt
 * lengths, the crypto fields of a transport, and a whole description that is copied and compared.
 * Optional parts are built in place and then marked present by a flag, which readers of the
 * description depend on. Parts kept in vectors are built as locals, pushed, and destructed again,
 * so the vector has to hold its own content. The last test repeats the whole build under
 * allocation failures to see that each partial state unwinds.
 */
#include "jex/rtp/jexmediadescription.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "common/failingallocator.h"
#include "jex/rtp/jexmediapluginmanager.h"

namespace {

class MediaDescriptionTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(JexMediaTransportInitialize()); }
  void TearDown() override {
    JexMediaTransportUninitialize();
    EXPECT_EQ(fa_.Problems(), "");
  }
  JexTestFailingAllocator fa_;
};

// Each byte is two hex digits with one colon between bytes. Parsing takes either case and printing
// gives upper case, so "ab:CD:01" returns as "AB:CD:01". A half byte, another separator, and a
// leading or trailing colon are refused.
TEST_F(MediaDescriptionTest, FingerprintTextIsColonSeparatedHexPairs) {
  struct Case {
    const char* text;
    bool valid;
    const char* printed;
  };
  const Case cases[] = {
      {"ab:CD:01", true, "AB:CD:01"},
      {"0f", true, "0F"},
      {"", false, nullptr},
      {"a", false, nullptr},
      {"abc", false, nullptr},
      {"ab:c", false, nullptr},
      {"ab-cd", false, nullptr},
      {"ab:cd:", false, nullptr},
      {":ab:cd", false, nullptr},
      {"zz:00", false, nullptr},
  };
  for (const Case& c : cases) {
    JexMediaFingerprint f;
    bool built =
        JexMediaFingerprintConstruct(&f, "sha-256", c.text, strlen(c.text), fa_.Get()) != nullptr;
    EXPECT_EQ(built, c.valid) << c.text;
    // A failed construct leaves nothing to destruct.
    if (!built) continue;
    char text[200];
    // With a null buffer the call just measures. The result leaves out the terminator: three bytes
    // give 8, so a caller needs 9 characters.
    EXPECT_EQ(JexMediaFingerprintToString(&f, nullptr, 0), strlen(c.printed));
    EXPECT_EQ(JexMediaFingerprintToString(&f, text, sizeof text), strlen(c.printed));
    EXPECT_STREQ(text, c.printed);
    JexMediaFingerprintDestruct(&f);
  }
  // 64 bytes are the most a fingerprint holds.
  std::string longest;
  // The first byte has no colon before it, so 64 bytes take 64 * 2 + 63 = 191 characters.
  for (int i = 0; i < 64; ++i) longest += i == 0 ? "00" : ":00";
  JexMediaFingerprint f;
  ASSERT_NE(JexMediaFingerprintConstruct(&f, "sha-512", longest.data(), longest.size(), fa_.Get()),
            nullptr);
  EXPECT_EQ(f.length, 64u);
  JexMediaFingerprintDestruct(&f);
  // One byte more than the limit makes the whole text invalid; it is not cut down to 64.
  longest += ":00";
  EXPECT_EQ(JexMediaFingerprintConstruct(&f, "x", longest.data(), longest.size(), fa_.Get()),
            nullptr);
}

TEST_F(MediaDescriptionTest, SrtpKeyAndSaltLengths) {
  // Lengths are in bytes: 16, 24 and 32 are the AES key sizes, and SRTP salts are 14 bytes, or 12
  // with AES-GCM. The loop also covers 0 and the neighbours of each valid length.
  for (JexSizeT n = 0; n < 40; ++n) {
    EXPECT_EQ(JexMediaCryptoIsValidKeyLength(n), n == 16 || n == 24 || n == 32) << n;
    EXPECT_EQ(JexMediaCryptoIsValidSaltLength(n), n == 12 || n == 14) << n;
  }
}

TEST_F(MediaDescriptionTest, SrtpPartsReadAsCryptoSuiteFields) {
  JexMediaTransportDescription t;
  ASSERT_NE(JexMediaTransportDescriptionConstruct(&t, JEX_MEDIATRANSPORT_RTP, nullptr, fa_), nullptr);
  // Absent parts read as null and 0.
  EXPECT_EQ(JexMediaTransportDescriptionGetAuthHash(&t), nullptr);
  EXPECT_EQ(JexMediaTransportDescriptionGetAuthMac(&t), nullptr);
  EXPECT_EQ(JexMediaTransportDescriptionGetAuthTagBits(&t), 0u);
  EXPECT_EQ(JexMediaTransportDescriptionGetCipher(&t), nullptr);
  EXPECT_EQ(JexMediaTransportDescriptionGetCipherMode(&t), nullptr);
  EXPECT_EQ(JexMediaTransportDescriptionGetCipherKeyBits(&t), 0u);
  // AES_CM_128_HMAC_SHA1_80 spelled out.
  ASSERT_NE(JexMediaAuthenticationConstruct(&t.authentication, "SHA-1", fa_), nullptr);
  // Set only after the part has been constructed, so t never claims a part that does not exist.
  t.hasAuthentication = true;
  // The mode is assigned, not constructed, so the string must already be live after the part's
  // constructor. It has a flag of its own.
  ASSERT_TRUE(JexStringAssignCStr(&t.authentication.mode, "HMAC") != nullptr);
  t.authentication.hasMode = true;
  t.authentication.tagLength = 80;
  ASSERT_NE(JexMediaEncryptionConstruct(&t.encryption, "AES", fa_), nullptr);
  t.hasEncryption = true;
  // Bits, like the tag length above, and the getter returns the number unchanged. The master key
  // length of JexMediaCrypto is in bytes instead.
  t.encryption.keyLength = 128;
  // A cipher without a mode reads its mode as null.
  EXPECT_EQ(JexMediaTransportDescriptionGetCipherMode(&t), nullptr);
  ASSERT_TRUE(JexStringAssignCStr(&t.encryption.mode, "CM") != nullptr);
  t.encryption.hasMode = true;
  EXPECT_STREQ(JexMediaTransportDescriptionGetAuthHash(&t), "SHA-1");
  EXPECT_STREQ(JexMediaTransportDescriptionGetAuthMac(&t), "HMAC");
  EXPECT_EQ(JexMediaTransportDescriptionGetAuthTagBits(&t), 80u);
  EXPECT_STREQ(JexMediaTransportDescriptionGetCipher(&t), "AES");
  EXPECT_STREQ(JexMediaTransportDescriptionGetCipherMode(&t), "CM");
  EXPECT_EQ(JexMediaTransportDescriptionGetCipherKeyBits(&t), 128u);
  JexMediaTransportDescriptionDestruct(&t);
}

TEST_F(MediaDescriptionTest, FullDescriptionCopiesAndUndoes) {
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    // d is destructed on every path, so a description holding just some of its parts has to clean
    // up as well.
    JexMediaDescription d;
    JexMediaDescriptionConstruct(&d, 3, JEX_MEDIADESCRIPTION_KIND_Video,
                                 JEX_MEDIADESCRIPTION_PROFILE_Avpf, a);
    bool ok = true;
    JexMediaTransportDescription t;
    if (JexMediaTransportDescriptionConstruct(&t, JEX_MEDIATRANSPORT_RTP, nullptr, a) != nullptr) {
      if (JexMediaAuthenticationConstruct(&t.authentication, "HMAC-SHA1-80", a) != nullptr) {
        t.hasAuthentication = true;
        t.authentication.keyLength = 160;
      } else {
        ok = false;
      }
      // The local is destructed whether or not the push worked, since the vector does not take
      // over its content.
      ok = ok && JexVectorMediaTransportDescriptionPushBack(&d.transports, &t);
      JexMediaTransportDescriptionDestruct(&t);
    } else {
      ok = false;
    }
    JexMediaCrypto c;
    // Built and destructed regardless of ok; the push alone is guarded. The parts that follow are
    // skipped entirely once ok is false.
    JexMediaCryptoConstruct(&c, a);
    c.masterKeyLength = 16;
    memset(c.masterKey, 7, 16);
    ok = ok && JexVectorMediaCryptoPushBack(&d.crypto, &c);
    JexMediaCryptoDestruct(&c);
    JexPayloadBinding b;
    b.payloadType = 100;
    // If an earlier step failed, the && stops before the codec is built, so the else branch has
    // nothing to undo.
    if (ok && JexMediaCodecConstruct(&b.codec, 1, "VP9", a) != nullptr) {
      ok = JexVectorPayloadBindingPushBack(&d.codecs, &b);
      JexSharedPtrDestruct(&b.codec);
    } else {
      ok = false;
    }
    JexMediaFingerprint f;
    if (ok && JexMediaFingerprintConstruct(&f, "sha-256", "01:02", 5, a) != nullptr) {
      ok = JexVectorMediaFingerprintPushBack(&d.fingerprints, &f);
      d.hasFingerprints = true;
      JexMediaFingerprintDestruct(&f);
    } else {
      ok = false;
    }
    JexMediaHeaderExtension h;
    if (ok && JexMediaHeaderExtensionConstruct(&h, "urn:ietf:params:rtp-hdrext:toffset", 2, a) !=
                  nullptr) {
      ok = JexVectorMediaHeaderExtensionPushBack(&d.headerExtensions, &h);
      d.hasHeaderExtensions = true;
      JexMediaHeaderExtensionDestruct(&h);
    } else {
      ok = false;
    }
    if (ok) {
      JexMediaDescription copy;
      ok = JexMediaDescriptionConstructCopy(&copy, &d) != nullptr;
      if (ok) {
        EXPECT_TRUE(JexMediaDescriptionEqual(&copy, &d));
        // The copy is searched with the source's codec handle, and the result is a pointer so that
        // "not found" can be told from a payload type of 0.
        const uint32_t* pt = JexMediaDescriptionGetPayloadType(&copy, &d.codecs.begin[0].codec);
        EXPECT_TRUE(pt != nullptr && *pt == 100);
        // Changes one key byte from 7 to 6 in the copy alone. If both descriptions shared the
        // storage they would still compare equal, so this checks both the depth of the copy and
        // that Equal looks at key bytes.
        copy.crypto.begin[0].masterKey[0] ^= 1;
        EXPECT_FALSE(JexMediaDescriptionEqual(&copy, &d));
        JexMediaDescriptionDestruct(&copy);
      }
    }
    JexMediaDescriptionDestruct(&d);
    return ok;
  });
}

}  // namespace
