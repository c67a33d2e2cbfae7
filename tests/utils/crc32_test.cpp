#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "jex/utils/jexcrc32.h"
#include "jex/utils/jexcrc32_impl.h"

TEST(Crc32, StandardCheckValueAndEmptyInput) {
  EXPECT_EQ(JexCrc32Update(0, "123456789", 9), 0xCBF43926u);
  EXPECT_EQ(JexCrc32Update(0, "", 0), 0u);
  EXPECT_EQ(JexCrc32Update(0, nullptr, 0), 0u);
  // An empty update continues a running value unchanged.
  EXPECT_EQ(JexCrc32Update(0xCBF43926u, nullptr, 0), 0xCBF43926u);
}

// Random data of random lengths, in one call and chained over random split
// points, against zlib's crc32.
TEST(Crc32, MatchesZlibOnRandomData) {
  std::mt19937_64 random(20240611);
  for (int round = 0; round < 300; ++round) {
    size_t length = random() % (round < 100 ? 64 : 70000);
    std::vector<unsigned char> data(length);
    for (auto& b : data) b = static_cast<unsigned char>(random());
    uLong expected = crc32(0L, data.data(), static_cast<uInt>(length));
    ASSERT_EQ(JexCrc32Update(0, data.data(), length), expected) << "length " << length;
    uint32_t chained = 0;
    size_t pos = 0;
    while (pos < length) {
      size_t step = 1 + random() % (length - pos);
      chained = JexCrc32Update(chained, data.data() + pos, step);
      pos += step;
    }
    ASSERT_EQ(chained, expected);
    // Continuing from an arbitrary start value matches zlib too (zlib
    // answers a null buffer with its initial value instead).
    if (length == 0) continue;
    uint32_t start = static_cast<uint32_t>(random());
    ASSERT_EQ(JexCrc32Update(start, data.data(), length),
              crc32(start, data.data(), static_cast<uInt>(length)));
  }
}

// Every variant the processor has, forced in turn, against the portable
// routine bit for bit: every length up to 300 and random longer ones, at
// every alignment of a 16-byte boundary, from random start values.
TEST(Crc32, EveryVariantMatchesThePortableOne) {
  const JexCrc32Routine* variants[] = {&g_jexCrc32Portable, &g_jexCrc32Pclmul};
  std::mt19937_64 random(20261217);
  std::vector<unsigned char> buffer(9000 + 16);
  for (auto& b : buffer) b = static_cast<unsigned char>(random());
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 300; ++n) lengths.push_back(n);
  for (int i = 0; i < 60; ++i) lengths.push_back(301 + random() % 8699);
  int tested = 0;
  for (const JexCrc32Routine* variant : variants) {
    if (!JexCrc32ForceVariant_(variant->name)) {
      RecordProperty(std::string("missing_") + variant->name, "processor lacks it");
      continue;
    }
    ASSERT_STREQ(JexCrc32GetVariant_(), variant->name);
    ++tested;
    for (size_t length : lengths) {
      for (size_t offset = 0; offset < 16; ++offset) {
        const unsigned char* data = buffer.data() + offset;
        uint32_t start = static_cast<uint32_t>(random());
        ASSERT_EQ(variant->update(start, data, length), JexCrc32Portable(start, data, length))
            << variant->name << " length " << length << " offset " << offset;
        ASSERT_EQ(JexCrc32Update(start, data, length), ~JexCrc32Portable(~start, data, length))
            << variant->name << " length " << length << " offset " << offset;
      }
    }
  }
  EXPECT_GE(tested, 1);
  EXPECT_FALSE(JexCrc32ForceVariant_("no such variant"));
  EXPECT_TRUE(JexCrc32ForceVariant_(nullptr));
}
