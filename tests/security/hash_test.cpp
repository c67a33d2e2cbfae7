// MD5, SHA-1, SHA-256 and HMAC: published vectors, edge cases, and every
// variant against OpenSSL.
#include <gtest/gtest.h>

#include <cstring>

#include "jex/security/jexhash.h"
#include "openssl_oracle.h"
#include "securitytest_util.h"

using namespace jextest;

namespace {

// Computes MD5, SHA-1, SHA-256 and HMAC values, compares them with published hex strings and with
// OpenSSL, then drives the states past their allowed use. HashApi holds one algorithm's functions
// and its OpenSSL name, so CheckAgainstOpenSsl and CheckSplits are written once and serve the
// tables kMd5, kSha1 and kSha256. The order is construct, any number of updates, then final; a
// finished state takes no more data. The last test stops the module that the whole process shares
// and must start it again for whatever runs next.
template <typename State, int D>
struct HashApi {
  // The tables below fill these members by position, so a change of order here needs the same
  // change in each table.
  State* (*construct)(State*);
  bool (*update)(State*, const void*, JexSizeT);
  bool (*final)(State*, uint8_t*);
  void (*destruct)(State*);
  const char* opensslName;

  // Each call works on a fresh state, so digests do not influence one another. D must equal the
  // number of bytes final writes, because final is given no length.
  Bytes Digest(const Bytes& data) const {
    State s;
    EXPECT_NE(construct(&s), nullptr);
    EXPECT_TRUE(update(&s, data.data(), data.size()));
    Bytes out(D);
    EXPECT_TRUE(final(&s, out.data()));
    return out;
  }
};

const HashApi<JexMd5, 16> kMd5 = {JexMd5Construct, JexMd5Update, JexMd5Final, JexMd5Destruct,
                                  "MD5"};
const HashApi<JexSha1, 20> kSha1 = {JexSha1Construct, JexSha1Update, JexSha1Final, JexSha1Destruct,
                                    "SHA1"};
const HashApi<JexSha256, 32> kSha256 = {JexSha256Construct, JexSha256Update, JexSha256Final,
                                        JexSha256Destruct, "SHA256"};

// The length comes from strlen, so the terminating zero is not hashed and "" gives an empty
// message.
Bytes Text(const char* s) { return Bytes(s, s + strlen(s)); }

template <typename Api>
void CheckAgainstOpenSsl(const Api& api, std::mt19937_64& rng) {
  // Lengths 0 to 300 pass every position in the 64-byte block several times. The padding needs one
  // byte and an 8-byte length: 55 + 1 + 8 = 64 still fits one block, while 56 bytes need a second.
  for (size_t length = 0; length <= 300; ++length) {
    Bytes data = RandomBytes(rng, length);
    // A failed ASSERT leaves only this helper, so the calling test goes on with its next hash.
    ASSERT_EQ(ToHex(api.Digest(data)), ToHex(OsslDigest(api.opensslName, data))) << length;
  }
  for (size_t length : {1000u, 4096u, 5000u}) {
    Bytes data = RandomBytes(rng, length + 1);
    Bytes sub(data.begin() + 1, data.end());  // unaligned source
    ASSERT_EQ(ToHex(api.Digest(sub)), ToHex(OsslDigest(api.opensslName, sub))) << length;
  }
}

template <typename State, int D>
void CheckSplits(const HashApi<State, D>& api, std::mt19937_64& rng) {
  Bytes data = RandomBytes(rng, 200);
  Bytes whole = api.Digest(data);
  // Both ends are included, so the first update is empty at cut 0 and the second at cut 200. Cut
  // 64 ends on a block edge, and cut 65 leaves one byte that must be kept for the next call.
  for (size_t cut = 0; cut <= data.size(); ++cut) {
    State s;
    api.construct(&s);
    ASSERT_TRUE(api.update(&s, data.data(), cut));
    ASSERT_TRUE(api.update(&s, data.data() + cut, data.size() - cut));
    Bytes out(D);
    ASSERT_TRUE(api.final(&s, out.data()));
    ASSERT_EQ(out, whole) << cut;
  }
}

}  // namespace

class HashVariant : public VariantTest {};
JEX_INSTANTIATE_VARIANTS(HashVariant);

TEST_P(HashVariant, Fips180Examples) {
  Bytes million;
  EXPECT_EQ(ToHex(kSha1.Digest(Text("abc"))), "a9993e364706816aba3e25717850c26c9cd0d89d");
  // The 56 characters fill most of a block but leave no room for the padding (56 + 1 + 8 = 65), so
  // a second block is hashed.
  EXPECT_EQ(ToHex(kSha1.Digest(Text("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"))),
            "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
  EXPECT_EQ(ToHex(kSha256.Digest(Text("abc"))),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(ToHex(kSha256.Digest(Text("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"))),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  // A million bytes are exactly 15,625 blocks of 64, so the padding makes up a block of its own.
  EXPECT_EQ(ToHex(kSha1.Digest(Bytes(1000000, 'a'))), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
  EXPECT_EQ(ToHex(kSha256.Digest(Bytes(1000000, 'a'))),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST_P(HashVariant, RandomMessagesMatchOpenSsl) {
  std::mt19937_64 rng(21);
  CheckAgainstOpenSsl(kMd5, rng);
  CheckAgainstOpenSsl(kSha1, rng);
  CheckAgainstOpenSsl(kSha256, rng);
}

TEST_P(HashVariant, EverySplitGivesTheSameDigest) {
  std::mt19937_64 rng(22);
  CheckSplits(kMd5, rng);
  CheckSplits(kSha1, rng);
  CheckSplits(kSha256, rng);
}

TEST_P(HashVariant, HmacMatchesOpenSsl) {
  std::mt19937_64 rng(23);
  // HMAC pads a key with zeros to the 64-byte block and hashes a longer key first. 63, 64 and 65
  // surround that switch, and 0 covers the empty key.
  for (size_t keyLength : {0u, 1u, 20u, 63u, 64u, 65u, 131u}) {
    for (size_t length : {0u, 1u, 55u, 56u, 64u, 1200u}) {
      Bytes key = RandomBytes(rng, keyLength), data = RandomBytes(rng, length);
      JexHmacSha1 h1;
      ASSERT_NE(JexHmacSha1Construct(&h1, key.data(), key.size()), nullptr);
      ASSERT_TRUE(JexHmacSha1Update(&h1, data.data(), data.size()));
      uint8_t mac1[20];
      ASSERT_TRUE(JexHmacSha1Final(&h1, mac1, 20));
      EXPECT_EQ(ToHex(mac1, 20), ToHex(OsslHmac("SHA1", key, data))) << keyLength << "/" << length;
      JexHmacSha256 h2;
      ASSERT_NE(JexHmacSha256Construct(&h2, key.data(), key.size()), nullptr);
      ASSERT_TRUE(JexHmacSha256Update(&h2, data.data(), data.size()));
      uint8_t mac2[32];
      ASSERT_TRUE(JexHmacSha256Final(&h2, mac2, 32));
      EXPECT_EQ(ToHex(mac2, 32), ToHex(OsslHmac("SHA256", key, data)))
          << keyLength << "/" << length;
    }
  }
}

TEST_P(HashVariant, HmacSelfTestsPass) {
  // RFC 2202 and RFC 4231, as run at start-up.
  EXPECT_TRUE(JexHmacSha1SelfTest());
  EXPECT_TRUE(JexHmacSha256SelfTest());
}

TEST(Md5, Rfc1321Suite) {
  // The first five messages fit one block with their padding. The 62-character one needs a second
  // block for the padding alone, and the 80-digit one has text in the second block as well.
  const std::pair<const char*, const char*> cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (auto& c : cases) EXPECT_EQ(ToHex(kMd5.Digest(Text(c.first))), c.second) << c.first;
}

TEST(Hash, FinishedAndClearedStatesRefuse) {
  JexSha1 s;
  uint8_t out[20];
  JexSha1Construct(&s);
  // An update of zero bytes succeeds on a running state and does not finish it.
  EXPECT_TRUE(JexSha1Update(&s, "x", 0));
  EXPECT_TRUE(JexSha1Final(&s, out));
  // A fill of -1 marks a state that was finished or destructed; update and final both refuse it.
  EXPECT_EQ(s.fill, -1);
  EXPECT_FALSE(JexSha1Update(&s, "x", 1));
  EXPECT_FALSE(JexSha1Final(&s, out));
  JexSha1Construct(&s);
  JexSha1Destruct(&s);
  EXPECT_EQ(s.fill, -1);
  EXPECT_FALSE(JexSha1Update(&s, "x", 1));
  EXPECT_FALSE(JexSha1Final(&s, out));
  // Assign copies a running state.
  JexSha256 a, b;
  JexSha256Construct(&a);
  JexSha256Update(&a, "ab", 2);
  JexSha256Assign(&b, &a);
  // Only b receives the "c", so it can reach the digest of "abc" only if the two bytes held in a
  // came over with the copy.
  JexSha256Update(&b, "c", 1);
  uint8_t d[32];
  JexSha256Final(&b, d);
  EXPECT_EQ(ToHex(d, 32), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Hash, BitCountOverflowIsRefused) {
  JexMd5 s;
  JexMd5Construct(&s);
  // The count is in bits and now stands at 2^64 - 16. Two bytes add 16 and would wrap it to 0, so
  // they are refused and the count stays. One byte adds 8, reaching 2^64 - 8, which still fits.
  s.bitCount = UINT64_MAX - 15;
  EXPECT_FALSE(JexMd5Update(&s, "ab", 2));
  EXPECT_EQ(s.bitCount, UINT64_MAX - 15);
  EXPECT_TRUE(JexMd5Update(&s, "a", 1));
}

TEST(Hmac, TruncationResetAndFinishedState) {
  const char* key = "key";
  JexHmacSha1 h;
  ASSERT_NE(JexHmacSha1Construct(&h, key, 3), nullptr);
  uint8_t mac[21];
  memset(mac, 0xAA, sizeof(mac));
  // SHA-1 yields 20 bytes, so 21 is refused. The refusal does not finish the record, as the update
  // that follows still succeeds.
  EXPECT_FALSE(JexHmacSha1Final(&h, mac, 21));
  EXPECT_EQ(mac[0], 0xAA);  // untouched
  ASSERT_TRUE(JexHmacSha1Update(&h, "first", 5));
  // A length of 0 is accepted and still finishes the record, so the next update fails until a
  // reset.
  EXPECT_TRUE(JexHmacSha1Final(&h, mac, 0));
  EXPECT_FALSE(JexHmacSha1Update(&h, "more", 4));
  // Reset keeps the key and drops "first": the MAC below is that of "second" alone.
  JexHmacSha1Reset(&h);
  ASSERT_TRUE(JexHmacSha1Update(&h, "second", 6));
  ASSERT_TRUE(JexHmacSha1Final(&h, mac, 10));
  // Ten MAC bytes are 20 hex digits, so the truncated MAC must equal the first 20 digits of the
  // full one.
  EXPECT_EQ(ToHex(mac, 10), ToHex(OsslHmac("SHA1", Text(key), Text("second"))).substr(0, 20));
  JexHmacSha1Destruct(&h);
  EXPECT_FALSE(JexHmacSha1Update(&h, "x", 1));
  JexHmacSha256 h2;
  ASSERT_NE(JexHmacSha256Construct(&h2, key, 3), nullptr);
  uint8_t mac2[33];
  EXPECT_FALSE(JexHmacSha256Final(&h2, mac2, 33));
  EXPECT_TRUE(JexHmacSha256Final(&h2, mac2, 32));
}

TEST(Hash, StoppedModuleRefusesService) {
  // The count may be above one, so the loop after this call stops the module as often as needed to
  // reach 0.
  JexSecurityUnload();
  while (JexSecurityGetStartCount() > 0) JexSecurityUninitialize();
  JexSha1 s;
  JexSha1Construct(&s);
  EXPECT_FALSE(JexSha1Update(&s, "abc", 3));
  uint8_t out[20];
  EXPECT_FALSE(JexSha1Final(&s, out));
  JexHmacSha256 h;
  // HMAC reports the stopped module at construction, whereas SHA-1 above shows it at the first
  // update.
  EXPECT_EQ(JexHmacSha256Construct(&h, "k", 1), nullptr);
  // MD5 needs no selection and keeps working.
  JexMd5 m;
  JexMd5Construct(&m);
  EXPECT_TRUE(JexMd5Update(&m, "abc", 3));
  JexSecuritySetFeatureMask(JEX_SECURITY_FEATURE_ALL);
  // Without this start, later tests in the same process would find the module stopped.
  ASSERT_TRUE(JexSecurityInitialize());
}
