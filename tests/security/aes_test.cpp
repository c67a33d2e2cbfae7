// AES block cipher, counter mode and GCM: published vectors, every variant
// against OpenSSL, GCM's state rules and tag verification.
#include <gtest/gtest.h>

#include <cstring>

#include "jex/security/jexaes.h"
#include "openssl_oracle.h"
#include "securitytest_util.h"

using namespace jextest;

namespace {

// Keys and data are hex strings that Hex decodes at the point of use, so a vector carries no
// lengths: the key size and the number of blocks follow from the strings. Results are compared as
// text with what ToHex returns, so the expected strings must keep the digit case that ToHex
// writes.
struct BlockVector {
  const char* key;
  const char* plaintext;
  const char* ciphertext;
};

// FIPS 197 Appendix C.
const BlockVector kFips197[] = {
    {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
     "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"000102030405060708090a0b0c0d0e0f1011121314151617", "00112233445566778899aabbccddeeff",
     "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
     "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
};

// Builds a key schedule, uses it once and destructs it. Counter mode XORs a keystream onto the
// data, so the same call encrypts and decrypts. The checks are EXPECT because gtest's ASSERT
// macros need a function returning void; after a failed step the helper still runs on and returns
// out. The counter is passed without a length and must hold 16 bytes.
Bytes JexCtr(const Bytes& key, const Bytes& counter, const Bytes& in) {
  JexAesKey k;
  EXPECT_NE(JexAesKeyConstruct(&k, key.data(), key.size()), nullptr);
  Bytes out(in.size());
  EXPECT_TRUE(JexAesCtrEncrypt(&k, counter.data(), in.data(), out.data(), in.size()));
  JexAesKeyDestruct(&k);
  return out;
}

}  // namespace

// The test parameter is an implementation variant: KeyScheduleEqualsTheOtherImplementation hands
// GetParam() back to RestartWith to return to it.
class AesVariant : public VariantTest {};
JEX_INSTANTIATE_VARIANTS(AesVariant);

// The decryption schedule dk is derived from the finished encryption schedule ek, not from the key
// bytes, so ek has to be constructed first.
TEST_P(AesVariant, Fips197EncryptAndDecrypt) {
  for (const BlockVector& v : kFips197) {
    Bytes key = Hex(v.key), pt = Hex(v.plaintext), ct = Hex(v.ciphertext);
    // OpenSSL is held to the vector before the Jex routines run, so a wrong constant or a broken
    // oracle stops the test here and is not mistaken for a fault in the cipher.
    ASSERT_EQ(ToHex(OsslCrypt(key, "ecb", nullptr, pt)), v.ciphertext);  // the oracle agrees
    JexAesKey ek, dk;
    ASSERT_NE(JexAesKeyConstruct(&ek, key.data(), key.size()), nullptr);
    uint8_t out[16];
    ASSERT_TRUE(JexAesEncryptBlock(&ek, pt.data(), out));
    EXPECT_EQ(ToHex(out, 16), v.ciphertext);
    ASSERT_TRUE(JexAesKeyConstructDecrypt(&dk, &ek));
    ASSERT_TRUE(JexAesDecryptBlock(&dk, ct.data(), out));
    EXPECT_EQ(ToHex(out, 16), v.plaintext);
    // In place.
    memcpy(out, pt.data(), 16);
    // Source and destination are the same 16 bytes, so a routine that stored output before it had
    // loaded the whole input block would fail here.
    ASSERT_TRUE(JexAesEncryptBlock(&ek, out, out));
    EXPECT_EQ(ToHex(out, 16), v.ciphertext);
  }
}

TEST_P(AesVariant, RandomBlocksMatchOpenSsl) {
  // A fixed seed gives the same keys and blocks on each run and for each variant, so a failure can
  // be reproduced.
  std::mt19937_64 rng(1);
  for (size_t keyLength : {16u, 24u, 32u}) {
    for (int i = 0; i < 50; ++i) {
      Bytes key = RandomBytes(rng, keyLength), pt = RandomBytes(rng, 16);
      JexAesKey ek, dk;
      ASSERT_NE(JexAesKeyConstruct(&ek, key.data(), key.size()), nullptr);
      ASSERT_TRUE(JexAesKeyConstructDecrypt(&dk, &ek));
      uint8_t out[16], back[16];
      ASSERT_TRUE(JexAesEncryptBlock(&ek, pt.data(), out));
      EXPECT_EQ(ToHex(out, 16), ToHex(OsslCrypt(key, "ecb", nullptr, pt)));
      // Decryption starts from the block just encrypted, which OpenSSL has already confirmed, so a
      // mismatch here points at dk or the decrypt routine.
      ASSERT_TRUE(JexAesDecryptBlock(&dk, out, back));
      EXPECT_EQ(ToHex(back, 16), ToHex(pt));
    }
  }
}

TEST_P(AesVariant, KeyScheduleEqualsTheOtherImplementation) {
  // The round keys are stored in one byte order by every variant.
  std::mt19937_64 rng(2);
  for (size_t keyLength : {16u, 24u, 32u}) {
    Bytes key = RandomBytes(rng, keyLength);
    JexAesKey a;
    ASSERT_NE(JexAesKeyConstruct(&a, key.data(), key.size()), nullptr);
    // The schedule is copied out before the restart. A round key is 16 bytes, so 11, 13 or 15
    // round keys give 176, 208 or 240 bytes.
    Bytes mine(a.roundKeys, a.roundKeys + 16 * a.roundKeyCount);
    // The reference is whichever variant AllVariants() lists last, so this test depends on the
    // order of that list. When the parameter is that same variant, the schedule is compared with
    // one made by the same code.
    RestartWith(AllVariants().back());  // tables
    JexAesKey b;
    ASSERT_NE(JexAesKeyConstruct(&b, key.data(), key.size()), nullptr);
    EXPECT_EQ(ToHex(mine), ToHex(b.roundKeys, 16 * b.roundKeyCount));
    // The variant under test has to be back before the next key length; otherwise the 24- and
    // 32-byte schedules would both come from the reference.
    RestartWith(GetParam());
  }
}

TEST_P(AesVariant, Sp80038aCounterMode) {
  // The counter ends in ff, so the step to the second block already carries: ...fcfdfeff becomes
  // ...fcfdff00. The 64-byte plaintext takes four counter values.
  const char* counter = "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff";
  const char* pt =
      "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
      "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
  const BlockVector cases[] = {
      {"2b7e151628aed2a6abf7158809cf4f3c", pt,
       "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff"
       "5ae4df3edbd5d35e5b4f09020db03eab1e031dda2fbe03d1792170a0f3009cee"},
      {"8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b", pt,
       "1abc932417521ca24f2b0459fe7e6e0b090339ec0aa6faefd5ccc2c6f4ce8e94"
       "1e36b26bd1ebc670d1bd1d665620abf74f78a7f6d29809585a97daec58c6b050"},
      {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4", pt,
       "601ec313775789a5b7a7f504bbf3d228f443e3ca4d62b59aca84e990cacaf5c5"
       "2b0930daa23de94ce87017ba2d84988ddfc9c58db67aada613c2dd08457941a6"},
  };
  for (const BlockVector& v : cases) {
    Bytes ctr = Hex(counter);
    EXPECT_EQ(ToHex(JexCtr(Hex(v.key), ctr, Hex(v.plaintext))), v.ciphertext);
    // Feeding the ciphertext through the same call with the same counter must give the plaintext
    // back, since XORing the same keystream twice cancels out.
    EXPECT_EQ(ToHex(JexCtr(Hex(v.key), ctr, Hex(v.ciphertext))), v.plaintext);
    EXPECT_EQ(ToHex(ctr), counter);  // the caller's counter is left unchanged
  }
}

TEST_P(AesVariant, CounterModeMatchesOpenSslOnRandomInput) {
  std::mt19937_64 rng(3);
  for (size_t keyLength : {16u, 24u, 32u}) {
    // The lengths sit on and beside one block (15, 16, 17) and eight blocks (127, 128, 129), where
    // a routine that handles several blocks at once would switch to its remainder code. 4099 is
    // 256 blocks and 3 bytes, and 0 must succeed without output.
    for (size_t length : {0u, 1u, 15u, 16u, 17u, 127u, 128u, 129u, 1200u, 4096u, 4099u}) {
      Bytes key = RandomBytes(rng, keyLength), counter = RandomBytes(rng, 16);
      // Unaligned input and output.
      Bytes in = RandomBytes(rng, length + 3);
      // The oracle gets its own copy of the same bytes, without the 3-byte lead that shifts the
      // input for the Jex call.
      Bytes sub(in.begin() + 3, in.end());
      Bytes out(length + 5);
      JexAesKey k;
      ASSERT_NE(JexAesKeyConstruct(&k, key.data(), key.size()), nullptr);
      // The offsets 3 and 1 are odd and differ from each other, so with normally aligned vector
      // storage neither pointer falls on a 16-byte boundary.
      ASSERT_TRUE(JexAesCtrEncrypt(&k, counter.data(), in.data() + 3, out.data() + 1, length));
      EXPECT_EQ(ToHex(out.data() + 1, length), ToHex(OsslCrypt(key, "ctr", counter.data(), sub)))
          << "key " << keyLength << " length " << length;
    }
  }
}

TEST_P(AesVariant, CounterWrapsAcrossTheLast32BitsAndThe128Bits) {
  std::mt19937_64 rng(4);
  Bytes key = RandomBytes(rng, 16);
  const char* counters[] = {"0000000000000000000000fffffffffe", "0102030405060708090a0b0cffffffff",
                            "ffffffffffffffffffffffffffffffff", "000000000000000000000000ffffffff"};
  for (const char* c : counters) {
    Bytes counter = Hex(c);
    // Two blocks are not enough for the counter ending in fffffffe: they use fffffffe and
    // ffffffff, and the carry out of the low 32 bits comes with the third block. 100 bytes take 7
    // blocks and 200 bytes take 13, so both go past it, the longer one beyond eight blocks as
    // well.
    for (size_t length : {32u, 100u, 200u}) {
      Bytes in = RandomBytes(rng, length);
      EXPECT_EQ(ToHex(JexCtr(key, counter, in)), ToHex(OsslCrypt(key, "ctr", counter.data(), in)))
          << c << " " << length;
    }
  }
  // The second keystream block after ...FFFFFFFF is AES of the counter with
  // the upper 96 bits incremented and the last 32 bits zero.
  Bytes counter = Hex("0102030405060708090a0b0cffffffff");
  // Encrypting zeros returns the keystream itself, so a single block of it can be compared with a
  // plain ECB encryption of the expected counter.
  Bytes zeros(32, 0);
  Bytes keystream = JexCtr(key, counter, zeros);
  // The carry out of ffffffff turns 0c into 0d. Inc32WrapsWithoutCarry starts from the same
  // counter and expects 0c to stay.
  Bytes next = Hex("0102030405060708090a0b0d00000000");
  EXPECT_EQ(ToHex(keystream.data() + 16, 16), ToHex(OsslCrypt(key, "ecb", nullptr, next)));
}

// The counter record has to remember how much of the current keystream block is used. With pieces
// of 15 bytes, the second call starts at byte 15: it needs the last byte of the first keystream
// block and then 14 bytes of the second.
TEST_P(AesVariant, CounterModeInPiecesEqualsOneCall) {
  std::mt19937_64 rng(5);
  Bytes key = RandomBytes(rng, 32);
  // The low 32 bits start at fffffffd, so the first three blocks use fffffffd to ffffffff and the
  // carry falls at byte 48. With small pieces the carry therefore happens well after the first
  // call.
  Bytes counter = Hex("00000000000000000000000ffffffffd");
  Bytes in = RandomBytes(rng, 1000);
  Bytes whole = JexCtr(key, counter, in);
  for (size_t piece : {1u, 15u, 16u, 17u, 100u}) {
    JexAesKey k;
    JexAesCtr ctr;
    ASSERT_NE(JexAesKeyConstruct(&k, key.data(), key.size()), nullptr);
    ASSERT_NE(JexAesCtrConstruct(&ctr, &k), nullptr);
    ASSERT_TRUE(JexAesCtrSetCounter(&ctr, counter.data()));
    Bytes out(in.size());
    for (size_t off = 0; off < in.size(); off += piece) {
      // The last piece may be short: 1000 bytes in pieces of 17 are 58 full pieces, or 986 bytes,
      // and a final one of 14.
      size_t n = std::min(piece, in.size() - off);
      ASSERT_TRUE(JexAesCtrProcess(&ctr, in.data() + off, out.data() + off, n));
    }
    EXPECT_EQ(ToHex(out), ToHex(whole)) << "piece " << piece;
    JexAesCtrDestruct(&ctr);
  }
}

// This is the counter step GCM uses: only the last 32 bits count, modulo 2^32, and the upper 96
// bits stay fixed. Using the full 128-bit step in its place would go unnoticed until the low word
// wraps.
TEST_P(AesVariant, Inc32WrapsWithoutCarry) {
  std::mt19937_64 rng(6);
  Bytes key = RandomBytes(rng, 16);
  Bytes counter = Hex("0102030405060708090a0b0cffffffff");
  JexAesKey k;
  JexAesCtr ctr;
  ASSERT_NE(JexAesKeyConstruct(&k, key.data(), key.size()), nullptr);
  ASSERT_NE(JexAesCtrConstruct(&ctr, &k), nullptr);
  ASSERT_TRUE(JexAesCtrSetCounter(&ctr, counter.data()));
  Bytes zeros(32, 0), out(32);
  ASSERT_TRUE(JexAesCtrProcessInc32(&ctr, zeros.data(), out.data(), 32));
  Bytes next = Hex("0102030405060708090a0b0c00000000");
  // The first block is the same under either way of counting, so only the second one, at offset
  // 16, tells them apart.
  EXPECT_EQ(ToHex(out.data() + 16, 16), ToHex(OsslCrypt(key, "ecb", nullptr, next)));
}

// Besides 16, 24 and 32 bytes, the constructor takes 28 and 44, which are a 16- or 32-byte key
// followed by 12 bytes of salt. There is no such form for 24-byte keys: 36 is among the refused
// lengths.
TEST(Aes, KeyLengths) {
  std::mt19937_64 rng(7);
  Bytes material = RandomBytes(rng, 44);
  JexAesKey a, b;
  // 28 bytes: a 16-byte key and a salt that is not read.
  ASSERT_NE(JexAesKeyConstruct(&a, material.data(), 28), nullptr);
  ASSERT_NE(JexAesKeyConstruct(&b, material.data(), 16), nullptr);
  EXPECT_EQ(a.roundKeyCount, 11);
  // 176 bytes are the 11 round keys of 16 bytes; equality with the schedule from 16 bytes shows
  // that the salt had no influence.
  EXPECT_EQ(ToHex(a.roundKeys, 176), ToHex(b.roundKeys, 176));
  ASSERT_NE(JexAesKeyConstruct(&a, material.data(), 44), nullptr);
  ASSERT_NE(JexAesKeyConstruct(&b, material.data(), 32), nullptr);
  EXPECT_EQ(a.roundKeyCount, 15);
  EXPECT_EQ(ToHex(a.roundKeys, 240), ToHex(b.roundKeys, 240));
  ASSERT_NE(JexAesKeyConstruct(&a, material.data(), 24), nullptr);
  EXPECT_EQ(a.roundKeyCount, 13);
  // 64 is more than the 44 bytes of material, so that call has to be refused on the length alone,
  // before key bytes are read.
  for (size_t bad : {0u, 15u, 17u, 20u, 36u, 40u, 64u})
    EXPECT_EQ(JexAesKeyConstruct(&a, material.data(), bad), nullptr) << bad;
}

TEST(Aes, DestructedScheduleRefusesService) {
  Bytes key(16, 7);
  JexAesKey k;
  ASSERT_NE(JexAesKeyConstruct(&k, key.data(), 16), nullptr);
  JexAesKeyDestruct(&k);
  // A round key count of 0 marks a schedule as unusable. The block cipher, the counter record and
  // the one-call counter mode must each refuse it.
  EXPECT_EQ(k.roundKeyCount, 0);
  uint8_t block[16] = {0};
  EXPECT_FALSE(JexAesEncryptBlock(&k, block, block));
  JexAesCtr ctr;
  EXPECT_EQ(JexAesCtrConstruct(&ctr, &k), nullptr);
  EXPECT_FALSE(JexAesCtrEncrypt(&k, block, block, block, 16));
}

TEST(Aes, CounterModeNeedsACounter) {
  Bytes key(16, 7);
  JexAesKey k;
  JexAesCtr ctr;
  ASSERT_NE(JexAesKeyConstruct(&k, key.data(), 16), nullptr);
  ASSERT_NE(JexAesCtrConstruct(&ctr, &k), nullptr);
  uint8_t block[16] = {0};
  // The refusal must not spoil the record: the same one accepts a counter on the next line and
  // then works, without being constructed again.
  EXPECT_FALSE(JexAesCtrProcess(&ctr, block, block, 16));
  ASSERT_TRUE(JexAesCtrSetCounter(&ctr, block));
  // Zero bytes count as success once a counter is set, so callers need no special case for empty
  // data.
  EXPECT_TRUE(JexAesCtrProcess(&ctr, block, block, 0));
  JexAesCtrDestruct(&ctr);
  EXPECT_EQ(ctr.counter, nullptr);
}

// ---------------------------------------------------------------------------
// GCM

namespace {

// The ciphertext is as long as the plaintext, because GCM encrypts in counter mode without
// padding; the tag is kept apart from it.
struct Sealed {
  Bytes ciphertext;
  Bytes tag;
};

// One-call encryption with a schedule of its own, with EXPECT for the same reason as in JexCtr.
// For empty AAD or text, data() may be null, so JexAesGcmEncryptTag is also exercised with a null
// pointer and length 0.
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
// 60 bytes are three full blocks and 12 bytes, so the last block is partial in both the encryption
// and the hash. The 20 bytes of kAad likewise leave a partial block.
const char* kPlain60 =
    "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
    "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39";
const char* kAad = "feedfacedeadbeeffeedfacedeadbeefabaddad2";

}  // namespace

class GcmVariant : public VariantTest {};
JEX_INSTANTIATE_VARIANTS(GcmVariant);

TEST_P(GcmVariant, PublishedTestCasesPass) {
  // The start-up test runs all 18 cases on the installed routines.
  EXPECT_TRUE(JexAesGcmSelfTest());
  // Test cases 1, 4, 5 and 6 spelled out: tag alone, 12-, 8- and 60-byte IVs.
  Sealed s =
      JexSeal(Hex("00000000000000000000000000000000"), Hex("000000000000000000000000"), {}, {});
  // With neither AAD nor text the GHASH value is zero, so the tag is simply the encryption of the
  // first counter block, which is the 12-byte IV followed by the 32-bit number 1.
  EXPECT_EQ(ToHex(s.tag), "58e2fccefa7e3061367f1d57a4e7455a");
  s = JexSeal(Hex(kKey128), Hex("cafebabefacedbaddecaf888"), Hex(kAad), Hex(kPlain60));
  EXPECT_EQ(ToHex(s.tag), "5bc94fbc3221a5db94fae95ae7121a47");
  // An IV that is not 12 bytes long is run through GHASH to form the first counter block. Key, AAD
  // and text are the same as in the call above, so the different tag comes from the IV alone.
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
  std::mt19937_64 rng(11);
  for (size_t keyLength : {16u, 24u, 32u}) {
    // 12 bytes take the direct route to the first counter block and the other lengths the hashed
    // one, with IVs shorter than a block, exactly one block (16) and longer.
    for (size_t ivLength :
         {12u, 1u, 8u, 13u, 16u, 60u, 128u}) {  // OpenSSL takes IVs up to 128 bytes
      for (size_t length : {0u, 1u, 16u, 31u, 127u, 128u, 129u, 1200u, 4097u}) {
        Bytes key = RandomBytes(rng, keyLength), iv = RandomBytes(rng, ivLength);
        // The AAD is 0 to 69 bytes long, so it may be empty, end within a block or fill whole
        // blocks.
        Bytes aad = RandomBytes(rng, rng() % 70), pt = RandomBytes(rng, length);
        Bytes osslTag;
        Bytes osslCt = OsslGcmEncrypt(key, iv, aad, pt, osslTag);
        Sealed s = JexSeal(key, iv, aad, pt);
        ASSERT_EQ(ToHex(s.ciphertext), ToHex(osslCt))
            << keyLength << "/" << ivLength << "/" << length;
        ASSERT_EQ(ToHex(s.tag), ToHex(osslTag)) << keyLength << "/" << ivLength << "/" << length;
        // Decrypt and verify, from an unaligned buffer into an unaligned one.
        JexAesKey k;
        ASSERT_NE(JexAesKeyConstruct(&k, key.data(), key.size()), nullptr);
        Bytes in(length + 1), out(length + 3);
        // For an empty message the source pointer may be null, and memcpy must not be given a null
        // pointer even for 0 bytes.
        if (length) memcpy(in.data() + 1, s.ciphertext.data(), length);
        // Decryption takes the ordinary encryption schedule, since GCM runs AES forwards in both
        // directions; JexAesKeyConstructDecrypt is not needed.
        ASSERT_TRUE(JexAesGcmDecryptVerify(&k, iv.data(), iv.size(), aad.data(), aad.size(),
                                           in.data() + 1, out.data() + 3, length, s.tag.data(),
                                           16));
        EXPECT_EQ(ToHex(out.data() + 3, length), ToHex(pt));
      }
    }
  }
}

// The order is construct, all the AAD, all the text, then the tag. The hash pads the AAD to a full
// block once, where the text begins, and not at the end of each call: 53 bytes in pieces of 17
// arrive as 17, 17, 17 and 2 and must hash like one run. The 301 bytes of text also end in a
// partial block.
TEST_P(GcmVariant, PiecesAndInPlaceGiveTheSameTag) {
  std::mt19937_64 rng(12);
  Bytes key = RandomBytes(rng, 16), iv = RandomBytes(rng, 12);
  Bytes aad = RandomBytes(rng, 53), pt = RandomBytes(rng, 301);
  Sealed whole = JexSeal(key, iv, aad, pt);
  JexAesKey k;
  ASSERT_NE(JexAesKeyConstruct(&k, key.data(), key.size()), nullptr);
  for (size_t piece : {1u, 5u, 16u, 17u, 100u}) {
    JexAesGcm gcm;
    ASSERT_NE(JexAesGcmConstruct(&gcm, JEX_AESGCM_ENCRYPT, &k, iv.data(), 12, 16), nullptr);
    for (size_t off = 0; off < aad.size(); off += piece)
      ASSERT_TRUE(JexAesGcmUpdateAad(&gcm, aad.data() + off, std::min(piece, aad.size() - off)));
    Bytes ct(pt.size());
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
  // Tries one combination of IV, AAD, ciphertext and tag. out is first filled with 0xEE, so zeros
  // found in it afterwards were written by the call and are not left from an earlier one. out has
  // the size of pt, so ctX must not be longer than that.
  auto open = [&](Bytes ivX, Bytes aadX, Bytes ctX, Bytes tagX) {
    std::fill(out.begin(), out.end(), 0xEE);
    bool ok = JexAesGcmDecryptVerify(&k, ivX.data(), ivX.size(), aadX.data(), aadX.size(),
                                     ctX.data(), out.data(), ctX.size(), tagX.data(), tagX.size());
    return ok;
  };
  // The untouched message has to open first; without this the refusals below could have some other
  // cause than the changed bit.
  ASSERT_TRUE(open(iv, aad, s.ciphertext, s.tag));
  // A step of 7 visits 19 bits, from 0 to 126. They touch all 16 tag bytes and each bit position
  // within a byte: bit 7 is the top bit of byte 0, and bit 14 is bit 6 of byte 1.
  for (size_t bit = 0; bit < 128; bit += 7) {
    Bytes tag = s.tag;
    tag[bit / 8] ^= (uint8_t)(1u << (bit % 8));
    EXPECT_FALSE(open(iv, aad, s.ciphertext, tag));
    EXPECT_EQ(out, Bytes(out.size(), 0)) << "no plaintext escapes a rejected message";
  }
  Bytes ct = s.ciphertext;
  // The changed byte is the last one of the text, so the hash has to reach the end of the final
  // block.
  ct[63] ^= 1;
  EXPECT_FALSE(open(iv, aad, ct, s.tag));
  Bytes aad2 = aad;
  aad2[0] ^= 0x80;
  EXPECT_FALSE(open(iv, aad2, s.ciphertext, s.tag));
  Bytes iv2 = iv;
  iv2[11] ^= 1;
  EXPECT_FALSE(open(iv2, aad, s.ciphertext, s.tag));
  // A truncated tag is not accepted by a record built for 16-byte tags.
  JexAesGcm gcm;
  ASSERT_NE(JexAesGcmConstruct(&gcm, JEX_AESGCM_DECRYPT, &k, iv.data(), 12, 16), nullptr);
  ASSERT_TRUE(JexAesGcmUpdateAad(&gcm, aad.data(), aad.size()));
  ASSERT_TRUE(JexAesGcmDecrypt(&gcm, s.ciphertext.data(), out.data(), out.size()));
  // The 12 bytes offered are the true start of the tag, so the refusal rests on the length alone.
  // It also clears the record, which state 0 shows.
  EXPECT_FALSE(JexAesGcmVerifyTag(&gcm, s.tag.data(), 12));
  EXPECT_EQ(gcm.state, 0);
}

TEST(Gcm, TagLengthsAndLimits) {
  Bytes key(16, 1), iv(12, 2), data(1025, 3), out(1025);
  JexAesKey k;
  ASSERT_NE(JexAesKeyConstruct(&k, key.data(), 16), nullptr);
  JexAesGcm gcm;
  // The tag length is fixed at construction, and unsupported values are refused there, before any
  // data is processed.
  for (size_t bad : {0u, 1u, 3u, 5u, 9u, 11u, 17u})
    EXPECT_EQ(JexAesGcmConstruct(&gcm, 0, &k, iv.data(), 12, bad), nullptr) << bad;
  // The direction is 0 for encryption or 1 for decryption; 2 is refused, and so is an empty IV on
  // the next line.
  EXPECT_EQ(JexAesGcmConstruct(&gcm, 2, &k, iv.data(), 12, 16), nullptr);
  EXPECT_EQ(JexAesGcmConstruct(&gcm, 0, &k, iv.data(), 0, 16), nullptr);
  // A 4-byte tag covers at most 1,024 bytes of AAD plus text.
  ASSERT_NE(JexAesGcmConstruct(&gcm, 0, &k, iv.data(), 12, 4), nullptr);
  // 24 bytes of AAD and 1,000 of text make exactly 1,024, the largest total that still gets its
  // 4-byte tag.
  ASSERT_TRUE(JexAesGcmUpdateAad(&gcm, data.data(), 24));
  ASSERT_TRUE(JexAesGcmEncrypt(&gcm, data.data(), out.data(), 1000));
  uint8_t tag[16];
  EXPECT_TRUE(JexAesGcmGetTag(&gcm, tag, 4));
  ASSERT_NE(JexAesGcmConstruct(&gcm, 0, &k, iv.data(), 12, 4), nullptr);
  // Encrypting one byte too many still succeeds. The limit is applied when the tag is requested,
  // so a caller must not use the ciphertext until JexAesGcmGetTag has returned true.
  ASSERT_TRUE(JexAesGcmEncrypt(&gcm, data.data(), out.data(), 1025));
  EXPECT_FALSE(JexAesGcmGetTag(&gcm, tag, 4));
  EXPECT_EQ(gcm.state, 0);
  // Asking 12 bytes from a 16-byte construction fails and clears the record.
  ASSERT_NE(JexAesGcmConstruct(&gcm, 0, &k, iv.data(), 12, 16), nullptr);
  EXPECT_FALSE(JexAesGcmGetTag(&gcm, tag, 12));
  EXPECT_EQ(gcm.state, 0);
  // The right length comes too late: the failed request has cleared the record, and it must be
  // constructed again.
  EXPECT_FALSE(JexAesGcmGetTag(&gcm, tag, 16));
}

// A record in state 0 is cleared and refuses work; state 2 means that text has begun. A call out
// of order does not merely fail but puts the record into state 0, so a caller cannot carry on
// after ignoring an error.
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
  // This call would have been valid before the misplaced AAD, so its refusal shows that the error
  // lasts.
  EXPECT_FALSE(JexAesGcmEncrypt(&gcm, data.data(), out.data(), 16));
  // Text in the other direction fails.
  ASSERT_NE(JexAesGcmConstruct(&gcm, 1, &k, iv.data(), 12, 16), nullptr);
  EXPECT_FALSE(JexAesGcmEncrypt(&gcm, data.data(), out.data(), 16));
  EXPECT_EQ(gcm.state, 0);
  // A zero-length text call closes the AAD.
  ASSERT_NE(JexAesGcmConstruct(&gcm, 0, &k, iv.data(), 12, 16), nullptr);
  ASSERT_TRUE(JexAesGcmUpdateAad(&gcm, data.data(), 5));
  // No bytes are encrypted, yet the record moves to the text state, after which a single further
  // byte of AAD is refused.
  ASSERT_TRUE(JexAesGcmEncrypt(&gcm, data.data(), out.data(), 0));
  EXPECT_EQ(gcm.state, 2);
  EXPECT_FALSE(JexAesGcmUpdateAad(&gcm, data.data(), 1));
  // After destruct the schedule is unusable for construction.
  JexAesKeyDestruct(&k);
  EXPECT_EQ(JexAesGcmConstruct(&gcm, 0, &k, iv.data(), 12, 16), nullptr);
}
