// AES block cipher and counter mode: published vectors, and every variant
// against OpenSSL.
#include <gtest/gtest.h>

#include <cstring>

#include "jex/security/jexaes.h"
#include "openssl_oracle.h"
#include "securitytest_util.h"

using namespace jextest;

namespace {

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

Bytes JexCtr(const Bytes& key, const Bytes& counter, const Bytes& in) {
  JexAesKey k;
  EXPECT_NE(JexAesKeyConstruct(&k, key.data(), key.size()), nullptr);
  Bytes out(in.size());
  EXPECT_TRUE(JexAesCtrEncrypt(&k, counter.data(), in.data(), out.data(), in.size()));
  JexAesKeyDestruct(&k);
  return out;
}

}  // namespace

class AesVariant : public VariantTest {};
JEX_INSTANTIATE_VARIANTS(AesVariant);

TEST_P(AesVariant, Fips197EncryptAndDecrypt) {
  for (const BlockVector& v : kFips197) {
    Bytes key = Hex(v.key), pt = Hex(v.plaintext), ct = Hex(v.ciphertext);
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
    ASSERT_TRUE(JexAesEncryptBlock(&ek, out, out));
    EXPECT_EQ(ToHex(out, 16), v.ciphertext);
  }
}

TEST_P(AesVariant, RandomBlocksMatchOpenSsl) {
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
    Bytes mine(a.roundKeys, a.roundKeys + 16 * a.roundKeyCount);
    RestartWith(AllVariants().back());  // tables
    JexAesKey b;
    ASSERT_NE(JexAesKeyConstruct(&b, key.data(), key.size()), nullptr);
    EXPECT_EQ(ToHex(mine), ToHex(b.roundKeys, 16 * b.roundKeyCount));
    RestartWith(GetParam());
  }
}

TEST_P(AesVariant, Sp80038aCounterMode) {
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
    EXPECT_EQ(ToHex(JexCtr(Hex(v.key), ctr, Hex(v.ciphertext))), v.plaintext);
    EXPECT_EQ(ToHex(ctr), counter);  // the caller's counter is left unchanged
  }
}

TEST_P(AesVariant, CounterModeMatchesOpenSslOnRandomInput) {
  std::mt19937_64 rng(3);
  for (size_t keyLength : {16u, 24u, 32u}) {
    for (size_t length : {0u, 1u, 15u, 16u, 17u, 127u, 128u, 129u, 1200u, 4096u, 4099u}) {
      Bytes key = RandomBytes(rng, keyLength), counter = RandomBytes(rng, 16);
      // Unaligned input and output.
      Bytes in = RandomBytes(rng, length + 3);
      Bytes sub(in.begin() + 3, in.end());
      Bytes out(length + 5);
      JexAesKey k;
      ASSERT_NE(JexAesKeyConstruct(&k, key.data(), key.size()), nullptr);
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
    for (size_t length : {32u, 100u, 200u}) {
      Bytes in = RandomBytes(rng, length);
      EXPECT_EQ(ToHex(JexCtr(key, counter, in)), ToHex(OsslCrypt(key, "ctr", counter.data(), in)))
          << c << " " << length;
    }
  }
  // The second keystream block after ...FFFFFFFF is AES of the counter with
  // the upper 96 bits incremented and the last 32 bits zero.
  Bytes counter = Hex("0102030405060708090a0b0cffffffff");
  Bytes zeros(32, 0);
  Bytes keystream = JexCtr(key, counter, zeros);
  Bytes next = Hex("0102030405060708090a0b0d00000000");
  EXPECT_EQ(ToHex(keystream.data() + 16, 16), ToHex(OsslCrypt(key, "ecb", nullptr, next)));
}

TEST_P(AesVariant, CounterModeInPiecesEqualsOneCall) {
  std::mt19937_64 rng(5);
  Bytes key = RandomBytes(rng, 32);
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
      size_t n = std::min(piece, in.size() - off);
      ASSERT_TRUE(JexAesCtrProcess(&ctr, in.data() + off, out.data() + off, n));
    }
    EXPECT_EQ(ToHex(out), ToHex(whole)) << "piece " << piece;
    JexAesCtrDestruct(&ctr);
  }
}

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
  EXPECT_EQ(ToHex(out.data() + 16, 16), ToHex(OsslCrypt(key, "ecb", nullptr, next)));
}

TEST(Aes, KeyLengths) {
  std::mt19937_64 rng(7);
  Bytes material = RandomBytes(rng, 44);
  JexAesKey a, b;
  // 28 bytes: a 16-byte key and a salt that is not read.
  ASSERT_NE(JexAesKeyConstruct(&a, material.data(), 28), nullptr);
  ASSERT_NE(JexAesKeyConstruct(&b, material.data(), 16), nullptr);
  EXPECT_EQ(a.roundKeyCount, 11);
  EXPECT_EQ(ToHex(a.roundKeys, 176), ToHex(b.roundKeys, 176));
  ASSERT_NE(JexAesKeyConstruct(&a, material.data(), 44), nullptr);
  ASSERT_NE(JexAesKeyConstruct(&b, material.data(), 32), nullptr);
  EXPECT_EQ(a.roundKeyCount, 15);
  EXPECT_EQ(ToHex(a.roundKeys, 240), ToHex(b.roundKeys, 240));
  ASSERT_NE(JexAesKeyConstruct(&a, material.data(), 24), nullptr);
  EXPECT_EQ(a.roundKeyCount, 13);
  for (size_t bad : {0u, 15u, 17u, 20u, 36u, 40u, 64u})
    EXPECT_EQ(JexAesKeyConstruct(&a, material.data(), bad), nullptr) << bad;
}

TEST(Aes, DestructedScheduleRefusesService) {
  Bytes key(16, 7);
  JexAesKey k;
  ASSERT_NE(JexAesKeyConstruct(&k, key.data(), 16), nullptr);
  JexAesKeyDestruct(&k);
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
  EXPECT_FALSE(JexAesCtrProcess(&ctr, block, block, 16));
  ASSERT_TRUE(JexAesCtrSetCounter(&ctr, block));
  EXPECT_TRUE(JexAesCtrProcess(&ctr, block, block, 0));
  JexAesCtrDestruct(&ctr);
  EXPECT_EQ(ctr.counter, nullptr);
}
