// AES-GCM: the published test cases, every variant against OpenSSL, the
// record's state rules and tag verification.
#include <gtest/gtest.h>

#include <cstring>

#include "jex/security/jexaes.h"
#include "openssl_oracle.h"
#include "securitytest_util.h"

using namespace jextest;

namespace {

// Seals messages with AES-GCM and compares ciphertext and tag with published hex strings and with
// OpenSSL, then checks which call orders, tag lengths and altered inputs are refused. JexSeal is
// the one-shot path that yields the expected ciphertext and tag; other tests replay a message in
// pieces, in place or through JexAesGcmDecryptVerify. TEST_P cases repeat for each parameter of
// their fixture, TEST cases run once. The piecewise path needs a fixed order: construct, AAD,
// text, then the tag.
struct Sealed {
  Bytes ciphertext;
  Bytes tag;
};

// Both buffers are sized before the call: GCM adds no padding, so the ciphertext is as long as pt,
// and the tag has tagLength bytes. EXPECT is used because ASSERT needs a void function, so a
// failed seal still returns a result for the caller to compare.
Sealed JexSeal(const Bytes& key, const Bytes& iv, const Bytes& aad, const Bytes& pt,
               size_t tagLength = 16) {
  JexAesKey k;
  EXPECT_NE(JexAesKeyConstruct(&k, key.data(), key.size()), nullptr);
  Sealed s{Bytes(pt.size()), Bytes(tagLength)};
  EXPECT_TRUE(JexAesGcmEncryptTag(&k, iv.data(), iv.size(), aad.data(), aad.size(), pt.data(),
                                  s.ciphertext.data(), pt.size(), s.tag.data(), tagLength));
  JexAesKeyDestruct(&k);
  return s;
}

const char* kKey128 = "feffe9928665731c6d6a8f9467308308";
// The 120 hex digits make 60 bytes, three full AES blocks and 12 bytes, so the cases that use it
// also cover a partial last block.
const char* kPlain60 =
    "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
    "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39";
// These are 20 bytes: one full block and 4 more, which GHASH pads with 12 zero bytes before the
// text begins.
const char* kAad = "feedfacedeadbeeffeedfacedeadbeefabaddad2";

}  // namespace

class GcmVariant : public VariantTest {};
JEX_INSTANTIATE_VARIANTS(GcmVariant);

TEST_P(GcmVariant, PublishedTestCasesPass) {
  // The start-up test runs all 18 cases on the installed routines.
  EXPECT_TRUE(JexAesGcmSelfTest());
  // Test cases 1, 4, 5 and 6 spelled out: tag alone, 12-, 8- and 60-byte IVs.
  Sealed s = JexSeal(Hex("00000000000000000000000000000000"), Hex("000000000000000000000000"), {}, {});
  // With neither AAD nor text, GHASH sees only the zero length block, so the tag is just the
  // encrypted initial counter block.
  EXPECT_EQ(ToHex(s.tag), "58e2fccefa7e3061367f1d57a4e7455a");
  s = JexSeal(Hex(kKey128), Hex("cafebabefacedbaddecaf888"), Hex(kAad), Hex(kPlain60));
  EXPECT_EQ(ToHex(s.tag), "5bc94fbc3221a5db94fae95ae7121a47");
  // A 12-byte IV is used directly with a 32-bit counter of 1 appended; an IV of another length
  // goes through GHASH to form the initial counter block. That is why the same key, AAD and text
  // give a different tag here.
  s = JexSeal(Hex(kKey128), Hex("cafebabefacedbad"), Hex(kAad), Hex(kPlain60));
  EXPECT_EQ(ToHex(s.tag), "3612d2e79e3b0785561be14aaca2fccb");
  s = JexSeal(Hex(kKey128),
              Hex("9313225df88406e555909c5aff5269aa6a7a9538534f7da1e4c303d2a318a728"
                  "c3c0c95156809539fcf0e2429a6b525416aedbf5a0de6a57a637b39b"),
              Hex(kAad), Hex(kPlain60));
  EXPECT_EQ(ToHex(s.tag), "619cc5aefffe0bfa462af43c1699d050");
  EXPECT_EQ(ToHex(s.ciphertext),
            "8ce24998625615b603a033aca13fb894be9112a5c3a211a8ba262a3cca7e2ca7"
            "01e4a9a4fba43c90ccdcb281d48c7c6fd62875d2aca417034c34aee5");
}

TEST_P(GcmVariant, RandomMessagesMatchOpenSsl) {
  // The fixed seed starts the generator at the same point in each run, so a failing combination
  // can be reproduced.
  std::mt19937_64 rng(11);
  for (size_t keyLength : {16u, 24u, 32u}) {
    for (size_t ivLength : {12u, 1u, 8u, 13u, 16u, 60u, 128u}) {  // OpenSSL takes IVs up to 128 bytes
      // The lengths sit at block edges: 31 is one byte short of two blocks, 127, 128 and 129
      // surround eight blocks, and 4097 is 256 blocks and one byte.
      for (size_t length : {0u, 1u, 16u, 31u, 127u, 128u, 129u, 1200u, 4097u}) {
        Bytes key = RandomBytes(rng, keyLength), iv = RandomBytes(rng, ivLength);
        // The remainder gives 0 to 69 bytes of AAD, so it may be empty, end on a block edge, or
        // reach four blocks and 5 bytes.
        Bytes aad = RandomBytes(rng, rng() % 70), pt = RandomBytes(rng, length);
        Bytes osslTag;
        Bytes osslCt = OsslGcmEncrypt(key, iv, aad, pt, osslTag);
        Sealed s = JexSeal(key, iv, aad, pt);
        ASSERT_EQ(ToHex(s.ciphertext), ToHex(osslCt)) << keyLength << "/" << ivLength << "/" << length;
        ASSERT_EQ(ToHex(s.tag), ToHex(osslTag)) << keyLength << "/" << ivLength << "/" << length;
        // Decrypt and verify, from an unaligned buffer into an unaligned one.
        JexAesKey k;
        ASSERT_NE(JexAesKeyConstruct(&k, key.data(), key.size()), nullptr);
        // One spare byte before the input and three before the output put the two at different
        // offsets, so the call can rely on neither alignment. They also keep both vectors
        // non-empty when length is 0.
        Bytes in(length + 1), out(length + 3);
        // An empty vector's data() may be null, and memcpy must not get a null pointer even for
        // zero bytes.
        if (length) memcpy(in.data() + 1, s.ciphertext.data(), length);
        ASSERT_TRUE(JexAesGcmDecryptVerify(&k, iv.data(), iv.size(), aad.data(), aad.size(),
                                           in.data() + 1, out.data() + 3, length, s.tag.data(), 16));
        EXPECT_EQ(ToHex(out.data() + 3, length), ToHex(pt));
      }
    }
  }
}

TEST_P(GcmVariant, PiecesAndInPlaceGiveTheSameTag) {
  std::mt19937_64 rng(12);
  Bytes key = RandomBytes(rng, 16), iv = RandomBytes(rng, 12);
  Bytes aad = RandomBytes(rng, 53), pt = RandomBytes(rng, 301);
  Sealed whole = JexSeal(key, iv, aad, pt);
  JexAesKey k;
  ASSERT_NE(JexAesKeyConstruct(&k, key.data(), key.size()), nullptr);
  // Sizes that do not divide 16 force partial blocks to be carried between calls. With piece 5 the
  // 53 AAD bytes go in as ten calls of 5 and one of 3, and the fourth call, bytes 15 to 19,
  // crosses a block edge.
  for (size_t piece : {1u, 5u, 16u, 17u, 100u}) {
    JexAesGcm gcm;
    ASSERT_NE(JexAesGcmConstruct(&gcm, JEX_AESGCM_ENCRYPT, &k, iv.data(), 12, 16), nullptr);
    for (size_t off = 0; off < aad.size(); off += piece)
      ASSERT_TRUE(JexAesGcmUpdateAad(&gcm, aad.data() + off, std::min(piece, aad.size() - off)));
    Bytes ct(pt.size());
    // The first text call also ends the AAD, whose 53 bytes leave 5 in an unfinished fourth block.
    // That block must be padded and hashed before any ciphertext, or the tag would differ from the
    // one-shot result.
    for (size_t off = 0; off < pt.size(); off += piece)
      ASSERT_TRUE(JexAesGcmEncrypt(&gcm, pt.data() + off, ct.data() + off,
                                   std::min(piece, pt.size() - off)));
    uint8_t tag[16];
    ASSERT_TRUE(JexAesGcmGetTag(&gcm, tag, 16));
    EXPECT_EQ(ToHex(ct), ToHex(whole.ciphertext)) << piece;
    EXPECT_EQ(ToHex(tag, 16), ToHex(whole.tag)) << piece;
    JexAesGcmDestruct(&gcm);
  }
  // In-place decryption hashes the ciphertext before overwriting it.
  Bytes buffer = whole.ciphertext;
  JexAesGcm gcm;
  ASSERT_NE(JexAesGcmConstruct(&gcm, JEX_AESGCM_DECRYPT, &k, iv.data(), 12, 16), nullptr);
  ASSERT_TRUE(JexAesGcmUpdateAad(&gcm, aad.data(), aad.size()));
  ASSERT_TRUE(JexAesGcmDecrypt(&gcm, buffer.data(), buffer.data(), buffer.size()));
  EXPECT_TRUE(JexAesGcmVerifyTag(&gcm, whole.tag.data(), 16));
  EXPECT_EQ(ToHex(buffer), ToHex(pt));
  // The tag can be read again with the same result.
  uint8_t again[16];
  ASSERT_TRUE(JexAesGcmGetTag(&gcm, again, 16));
  EXPECT_EQ(ToHex(again, 16), ToHex(whole.tag));
}

TEST_P(GcmVariant, ForgedTagsAndMessagesAreRejected) {
  std::mt19937_64 rng(13);
  Bytes key = RandomBytes(rng, 16), iv = RandomBytes(rng, 12);
  Bytes aad = RandomBytes(rng, 20), pt = RandomBytes(rng, 64);
  Sealed s = JexSeal(key, iv, aad, pt);
  JexAesKey k;
  ASSERT_NE(JexAesKeyConstruct(&k, key.data(), key.size()), nullptr);
  Bytes out(pt.size());
  auto open = [&](Bytes ivX, Bytes aadX, Bytes ctX, Bytes tagX) {
    // Refilling with 0xEE before each call means that zeros found after a rejection were written
    // by that call and not left by an earlier one.
    std::fill(out.begin(), out.end(), 0xEE);
    bool ok = JexAesGcmDecryptVerify(&k, ivX.data(), ivX.size(), aadX.data(), aadX.size(),
                                     ctX.data(), out.data(), ctX.size(), tagX.data(), tagX.size());
    return ok;
  };
  // The unaltered message must open first, or the rejections below could come from a wrong setup.
  ASSERT_TRUE(open(iv, aad, s.ciphertext, s.tag));
  // Steps of 7 give 19 single-bit changes, bits 0 to 126, which touch each of the 16 tag bytes.
  // Bit 21, for example, is bit 5 of byte 2.
  for (size_t bit = 0; bit < 128; bit += 7) {
    Bytes tag = s.tag;
    tag[bit / 8] ^= (uint8_t)(1u << (bit % 8));
    EXPECT_FALSE(open(iv, aad, s.ciphertext, tag));
    EXPECT_EQ(out, Bytes(out.size(), 0)) << "no plaintext escapes a rejected message";
  }
  Bytes ct = s.ciphertext;
  // Byte 63 is the last of the 64-byte message, so this checks that authentication reaches the end
  // of the text.
  ct[63] ^= 1;
  EXPECT_FALSE(open(iv, aad, ct, s.tag));
  Bytes aad2 = aad;
  aad2[0] ^= 0x80;
  EXPECT_FALSE(open(iv, aad2, s.ciphertext, s.tag));
  Bytes iv2 = iv;
  // A changed IV gives another initial counter block, so the tag no longer fits although
  // ciphertext and AAD are intact.
  iv2[11] ^= 1;
  EXPECT_FALSE(open(iv2, aad, s.ciphertext, s.tag));
  // A truncated tag is not accepted by a record built for 16-byte tags.
  JexAesGcm gcm;
  ASSERT_NE(JexAesGcmConstruct(&gcm, JEX_AESGCM_DECRYPT, &k, iv.data(), 12, 16), nullptr);
  ASSERT_TRUE(JexAesGcmUpdateAad(&gcm, aad.data(), aad.size()));
  // This path writes the text to out before any tag is checked, so a caller must hold it back
  // until JexAesGcmVerifyTag returns true.
  ASSERT_TRUE(JexAesGcmDecrypt(&gcm, s.ciphertext.data(), out.data(), out.size()));
  EXPECT_FALSE(JexAesGcmVerifyTag(&gcm, s.tag.data(), 12));
  EXPECT_EQ(gcm.state, 0);
}

TEST(Gcm, TagLengthsAndLimits) {
  Bytes key(16, 1), iv(12, 2), data(1025, 3), out(1025);
  JexAesKey k;
  ASSERT_NE(JexAesKeyConstruct(&k, key.data(), 16), nullptr);
  JexAesGcm gcm;
  // GCM tags may have 4, 8 or 12 to 16 bytes. The list probes the gaps: 3 and 5 lie around 4, 9
  // and 11 lie between 8 and 12, and 17 is above the top.
  for (size_t bad : {0u, 1u, 3u, 5u, 9u, 11u, 17u})
    EXPECT_EQ(JexAesGcmConstruct(&gcm, 0, &k, iv.data(), 12, bad), nullptr) << bad;
  EXPECT_EQ(JexAesGcmConstruct(&gcm, 2, &k, iv.data(), 12, 16), nullptr);
  EXPECT_EQ(JexAesGcmConstruct(&gcm, 0, &k, iv.data(), 0, 16), nullptr);
  // A 4-byte tag covers at most 1,024 bytes of AAD plus text.
  ASSERT_NE(JexAesGcmConstruct(&gcm, 0, &k, iv.data(), 12, 4), nullptr);
  // AAD and text count together: 24 + 1000 = 1,024 is exactly the limit, so the tag is still
  // given.
  ASSERT_TRUE(JexAesGcmUpdateAad(&gcm, data.data(), 24));
  ASSERT_TRUE(JexAesGcmEncrypt(&gcm, data.data(), out.data(), 1000));
  uint8_t tag[16];
  EXPECT_TRUE(JexAesGcmGetTag(&gcm, tag, 4));
  ASSERT_NE(JexAesGcmConstruct(&gcm, 0, &k, iv.data(), 12, 4), nullptr);
  // This is one byte past the limit, all of it text. The encryption itself succeeds; the refusal
  // comes only when the tag is requested.
  ASSERT_TRUE(JexAesGcmEncrypt(&gcm, data.data(), out.data(), 1025));
  EXPECT_FALSE(JexAesGcmGetTag(&gcm, tag, 4));
  EXPECT_EQ(gcm.state, 0);
  // Asking 12 bytes from a 16-byte construction fails and clears the record.
  ASSERT_NE(JexAesGcmConstruct(&gcm, 0, &k, iv.data(), 12, 16), nullptr);
  EXPECT_FALSE(JexAesGcmGetTag(&gcm, tag, 12));
  EXPECT_EQ(gcm.state, 0);
  // 16 is the length the record was built for, yet the call fails because the wrong request before
  // it already cleared the record.
  EXPECT_FALSE(JexAesGcmGetTag(&gcm, tag, 16));
}

TEST(Gcm, StateRules) {
  Bytes key(16, 1), iv(12, 2), data(32, 3), out(32);
  JexAesKey k;
  ASSERT_NE(JexAesKeyConstruct(&k, key.data(), 16), nullptr);
  JexAesGcm gcm;
  // AAD after text fails and clears the record.
  ASSERT_NE(JexAesGcmConstruct(&gcm, 0, &k, iv.data(), 12, 16), nullptr);
  ASSERT_TRUE(JexAesGcmEncrypt(&gcm, data.data(), out.data(), 16));
  EXPECT_FALSE(JexAesGcmUpdateAad(&gcm, data.data(), 4));
  EXPECT_EQ(gcm.state, 0);
  // The same call succeeded before the error; once cleared, the record must be constructed again
  // before it takes more text.
  EXPECT_FALSE(JexAesGcmEncrypt(&gcm, data.data(), out.data(), 16));
  // Text in the other direction fails.
  ASSERT_NE(JexAesGcmConstruct(&gcm, 1, &k, iv.data(), 12, 16), nullptr);
  EXPECT_FALSE(JexAesGcmEncrypt(&gcm, data.data(), out.data(), 16));
  EXPECT_EQ(gcm.state, 0);
  // A zero-length text call closes the AAD.
  ASSERT_NE(JexAesGcmConstruct(&gcm, 0, &k, iv.data(), 12, 16), nullptr);
  ASSERT_TRUE(JexAesGcmUpdateAad(&gcm, data.data(), 5));
  ASSERT_TRUE(JexAesGcmEncrypt(&gcm, data.data(), out.data(), 0));
  EXPECT_EQ(gcm.state, 2);
  EXPECT_FALSE(JexAesGcmUpdateAad(&gcm, data.data(), 1));
  // After destruct the schedule is unusable for construction.
  JexAesKeyDestruct(&k);
  EXPECT_EQ(JexAesGcmConstruct(&gcm, 0, &k, iv.data(), 12, 16), nullptr);
}
