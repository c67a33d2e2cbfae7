// Media format codes and their four-character texts.
#include <gtest/gtest.h>

#include "jex/utils/jexmediaformat.h"

TEST(MediaFormat, TextForms) {
  struct Case {
    const char* text;
    JexMediaFormat code;
    const char* back;
  } cases[] = {
      {"12", 12, "12"},
      {"39", 39, "39"},
      {"1", 1, "1"},
      {"40", 0x3034, "40"},
      {"0", 48, "0"},
      {"I420", 0x30323449, "I420"},
      {"NV12x", 0x3231564E, "NV12"},
      {"", 0, "0"},
      {"12a", 0x613231, "12a"},
      {"H", 'H', "H"},
  };
  for (const Case& c : cases) {
    JexMediaFormat f = 0xFFFFFFFF;
    JexMediaFormatConstructFromCStr(&f, c.text);
    EXPECT_EQ(f, c.code) << c.text;
    char buffer[5];
    EXPECT_STREQ(JexMediaFormatGetCStr(&f, buffer), c.back) << c.text;
  }
  JexMediaFormat a = 1, b = 0x30323449;
  EXPECT_TRUE(JexMediaFormatLess(&a, &b));
  EXPECT_FALSE(JexMediaFormatLess(&b, &a));
  EXPECT_FALSE(JexMediaFormatLess(&a, &a));
  EXPECT_TRUE(JexMediaFormatSwap(&a, &b));
  EXPECT_EQ(a, 0x30323449u);
  EXPECT_EQ(b, 1u);
}
