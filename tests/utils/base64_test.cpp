// Base64 text: encoding, strict decoding and the string forms.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "common/failingallocator.h"
#include "jex/utils/jexbase64.h"
#include "jex/utils/jexstring.h"

namespace {

std::string Encode(const std::string& data, bool urlSafe = false) {
  std::vector<char> out(JEX_BASE64_ENCODED_SIZE(data.size()), '\x7f');
  JexSizeT n = JexBase64Encode(data.data(), data.size(), out.data(), urlSafe);
  EXPECT_EQ(n + 1, out.size());
  EXPECT_EQ(out[n], '\0');
  return std::string(out.data(), n);
}

// Decodes into a buffer of exactly the documented size, with a guard byte.
bool Decode(const std::string& text, std::string* out) {
  std::vector<uint8_t> buffer(text.size() / 4 * 3 + 1, 0xEE);
  JexSizeT n = 12345;
  bool ok = JexBase64Decode(text.c_str(), buffer.data(), &n);
  EXPECT_EQ(buffer.back(), 0xEE) << "wrote past the documented size for " << text;
  if (ok) *out = std::string((const char*)buffer.data(), n);
  return ok;
}

}  // namespace

// RFC 4648 section 10.
TEST(Base64, Rfc4648Vectors) {
  const char* vectors[][2] = {{"", ""},
                              {"f", "Zg=="},
                              {"fo", "Zm8="},
                              {"foo", "Zm9v"},
                              {"foob", "Zm9vYg=="},
                              {"fooba", "Zm9vYmE="},
                              {"foobar", "Zm9vYmFy"}};
  for (auto& v : vectors) {
    EXPECT_EQ(Encode(v[0]), v[1]);
    EXPECT_EQ(Encode(v[0], true), v[1]);
    std::string decoded;
    ASSERT_TRUE(Decode(v[1], &decoded)) << v[1];
    EXPECT_EQ(decoded, v[0]);
  }
}

TEST(Base64, UrlSafeAlphabetKeepsPadding) {
  const std::string data("\xfb\xff\xbf\xfe", 4);
  EXPECT_EQ(Encode(data), "+/+//g==");
  EXPECT_EQ(Encode(data, true), "-_-__g==");
  std::string decoded;
  EXPECT_FALSE(Decode("-_-__g==", &decoded));  // only the standard alphabet decodes
}

TEST(Base64, StrictDecoding) {
  struct Case {
    const char* text;
    bool ok;
    const char* bytes;
    size_t length;
  } cases[] = {
      {"Zg==Zm9v", false, "", 0},      // "==" group not last
      {"Zm8=Zm9v", true, "fofoo", 5},  // one pad, then a whole group: 2 + 3
      {"Zm8=Zg==", true, "fof", 3},    // 2 + 1
      {"Zm9", false, "", 0},           // length not a multiple of 4
      {"Zm9vY", false, "", 0},        {"Zm9v\nYmFy", false, "", 0},  // line break
      {"Zm9v YmFy", false, "", 0},                                   // space
      {"Zm-v", false, "", 0},         {"Zm_v", false, "", 0},
      {"Z===", false, "", 0},                                  // pad in the second place
      {"=m9v", false, "", 0},         {"Zg=v", false, "", 0},  // pad then data
      {"Zm9v\x80xyz", false, "", 0},  {"AAAA", true, "\0\0\0", 3},
  };
  for (const Case& c : cases) {
    std::string decoded;
    EXPECT_EQ(Decode(c.text, &decoded), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(decoded, std::string(c.bytes, c.length)) << c.text;
    }
  }
  JexSizeT n;
  uint8_t out[4];
  EXPECT_TRUE(JexBase64Decode("", out, &n));
  EXPECT_EQ(n, 0u);
  EXPECT_TRUE(JexBase64Decode("Zm9v", out, nullptr));
}

// Round trips of random data against OpenSSL's block coder.
TEST(Base64, MatchesOpenSslOnRandomData) {
  std::mt19937 rng(12345);
  for (int round = 0; round < 400; ++round) {
    size_t length = round < 64 ? round : rng() % 5000;
    std::string data(length, '\0');
    for (auto& c : data) c = (char)rng();
    std::string ours = Encode(data);
    std::vector<unsigned char> ssl(JEX_BASE64_ENCODED_SIZE(length));
    int sslLength = EVP_EncodeBlock(ssl.data(), (const unsigned char*)data.data(), (int)length);
    ASSERT_EQ(ours, std::string((const char*)ssl.data(), sslLength)) << length;
    std::string decoded;
    ASSERT_TRUE(Decode(ours, &decoded));
    ASSERT_EQ(decoded, data);
    std::vector<unsigned char> back(ours.size() / 4 * 3 + 1);
    int backLength =
        EVP_DecodeBlock(back.data(), (const unsigned char*)ours.data(), (int)ours.size());
    ASSERT_GE(backLength, 0);
    size_t pads = length % 3 == 0 ? 0 : 3 - length % 3;
    ASSERT_EQ(std::string((const char*)back.data(), backLength - pads), decoded);
  }
}

TEST(Base64, StringFormsAppend) {
  JexTestFailingAllocator fa;
  JexString s;
  ASSERT_TRUE(JexStringConstructCStr(&s, "key=", fa));
  EXPECT_TRUE(JexBase64EncodeToString("", 0, &s, false));
  EXPECT_STREQ(s.text, "key=");
  ASSERT_TRUE(JexBase64EncodeToString("foob", 4, &s, false));
  EXPECT_STREQ(s.text, "key=Zm9vYg==");
  EXPECT_EQ(s.length, 12u);
  fa.FailAt(1);
  EXPECT_FALSE(JexBase64EncodeToString("foo", 3, &s, false));
  EXPECT_STREQ(s.text, "key=Zm9vYg==");
  fa.NeverFail();

  JexString d;
  ASSERT_TRUE(JexStringConstructCStr(&d, ">", fa));
  ASSERT_TRUE(JexBase64DecodeToString("Zm9vYmFy", 8, &d));
  EXPECT_EQ(std::string(d.text, d.length), ">foobar");
  ASSERT_TRUE(JexBase64DecodeToString("AA==", 4, &d));
  EXPECT_EQ(std::string(d.text, d.length), std::string(">foobar\0", 8));
  EXPECT_FALSE(JexBase64DecodeToString("Zm9v!!!!", 8, &d));
  EXPECT_EQ(d.length, 8u);
  EXPECT_EQ(d.text[8], '\0');
  EXPECT_FALSE(JexBase64DecodeToString("Zm", 2, &d));
  EXPECT_EQ(d.length, 8u);
  // Only the given length is read: a caller's short length cannot make the
  // decoder run past the room it reserved.
  JexSizeT before = d.length;
  EXPECT_TRUE(JexBase64DecodeToString("Zm9vYmFy", 4, &d));
  EXPECT_EQ(d.length, before + 3);
  // A length that is not a multiple of 4 ends inside a group: refused, even
  // where the text goes on (reading the group whole would write past the
  // room reserved for the given length).
  const struct {
    const char* text;
    JexSizeT length;
  } kCut[] = {{"Zm9vYmFy", 6}, {"Zm9vYmFy", 5}, {"Zm9vYmFy", 7},
              {"Zm9vYg==", 6}, {"Zm9v", 3},     {"Zm9v", 1}};
  for (const auto& c : kCut) {
    before = d.length;
    EXPECT_FALSE(JexBase64DecodeToString(c.text, c.length, &d)) << c.text << " " << c.length;
    EXPECT_EQ(d.length, before) << c.text << " " << c.length;
    EXPECT_EQ(d.text[d.length], '\0');
  }
  JexStringDestruct(&s);
  JexStringDestruct(&d);
  EXPECT_EQ(fa.Problems(), "");
}
