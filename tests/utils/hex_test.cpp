// Hexadecimal text of bytes and the digit test.
#include <gtest/gtest.h>

#include <string>

#include "jex/utils/jexhex.h"

TEST(Hex, EncodesBothCases) {
  const uint8_t bytes[] = {0x0A, 0xFF, 0x00, 0x9c};
  char out[9];
  JexHexEncode(bytes, 4, out, false);
  EXPECT_STREQ(out, "0AFF009C");
  JexHexEncode(bytes, 4, out, true);
  EXPECT_STREQ(out, "0aff009c");
  JexHexEncode(bytes, 0, out, true);
  EXPECT_STREQ(out, "");
}

TEST(Hex, IsHexDigit) {
  std::string accepted;
  for (int c = 0; c < 256; ++c)
    if (JexIsHexDigit(c)) accepted += (char)c;
  EXPECT_EQ(accepted, "0123456789ABCDEFabcdef");
  EXPECT_FALSE(JexIsHexDigit(-1));
}
