// Shared helpers of the crypto tests: restarting the module with a chosen
// implementation variant, hex text and random buffers.
#ifndef TESTS_SECURITY_SECURITYTEST_UTIL_H
#define TESTS_SECURITY_SECURITYTEST_UTIL_H

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "jex/security/jexsecurity.h"
#include "jex/security/jexsecuritytesting.h"

namespace jextest {

using Bytes = std::vector<uint8_t>;

inline Bytes Hex(const std::string& text) {
  Bytes out;
  for (size_t i = 0; i + 1 < text.size(); i += 2)
    out.push_back((uint8_t)std::stoi(text.substr(i, 2), nullptr, 16));
  return out;
}

inline std::string ToHex(const uint8_t* p, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}
inline std::string ToHex(const Bytes& b) { return ToHex(b.data(), b.size()); }

inline Bytes RandomBytes(std::mt19937_64& rng, size_t n) {
  Bytes b(n);
  for (auto& x : b) x = (uint8_t)rng();
  return b;
}

// One implementation variant: the feature mask that selects it and the
// variant names the module must then report.
struct Variant {
  const char* label;
  uint32_t mask;
  const char* aes;
  const char* ghash;
  const char* sha1;
  const char* sha256;
};

inline const std::vector<Variant>& AllVariants() {
  static const std::vector<Variant> v = {
      {"instructions", JEX_SECURITY_FEATURE_ALL, "aesni", "clmul", "shani", "shani"},
      {"aesni_table_ssse3", JEX_SECURITY_FEATURE_AES | JEX_SECURITY_FEATURE_SSSE3, "aesni", "table",
       "ssse3", "portable"},
      {"table_clmul", JEX_SECURITY_FEATURE_CLMUL, "table", "clmul", "portable", "portable"},
      {"portable", 0, "table", "table", "portable", "portable"},
  };
  return v;
}

// Restarts the module (dropping the load-time start) with the variant's
// mask; skips the test when this processor cannot run the variant.
inline void RestartWith(const Variant& v) {
  JexSecurityUnload();
  while (JexSecurityGetStartCount() > 0) JexSecurityUninitialize();
  JexSecuritySetFeatureMask(v.mask);
  ASSERT_TRUE(JexSecurityInitialize());
  bool available = std::string(JexSecurityGetAesVariant()) == v.aes &&
                   std::string(JexSecurityGetGhashVariant()) == v.ghash &&
                   std::string(JexSecurityGetSha1Variant()) == v.sha1 &&
                   std::string(JexSecurityGetSha256Variant()) == v.sha256;
  if (!available)
    GTEST_SKIP() << "this processor lacks the instructions of variant " << v.label << " (got "
                 << JexSecurityGetAesVariant() << "/" << JexSecurityGetGhashVariant() << "/"
                 << JexSecurityGetSha1Variant() << "/" << JexSecurityGetSha256Variant() << ")";
}

class VariantTest : public ::testing::TestWithParam<Variant> {
 protected:
  void SetUp() override { RestartWith(GetParam()); }
};

inline std::string VariantName(const ::testing::TestParamInfo<Variant>& info) {
  return info.param.label;
}

}  // namespace jextest

#define JEX_INSTANTIATE_VARIANTS(suite)                                                  \
  INSTANTIATE_TEST_SUITE_P(Variants, suite, ::testing::ValuesIn(jextest::AllVariants()), \
                           jextest::VariantName)

#include <ostream>
namespace jextest {
inline void PrintTo(const Variant& v, std::ostream* os) { *os << v.label; }
}  // namespace jextest

#endif
