/*
 * Checks that the numbers in a label are packed into a 32-bit version, one byte each with the
 * first number on top, and that the value turns back into dotted text. Each table row runs the
 * whole path: the parsed value feeds both the buffer writer and the JexString writer.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/failingallocator.h"
#include "jex/utils/jexstring.h"
#include "jex/utils/jexversion.h"

namespace {

TEST(JexVersion, ParseAndText) {
  struct Case {
    const char* label;
    // The numbers are added at their byte places, so a large one carries upwards: x_1_2_300_4
    // gives 0x01020000 + 300 * 256 + 4 = 0x01032C04.
    uint32_t value;
    const char* text;
  } cases[] = {
      {"HEAD", 0, "0.0.0.0"},
      {"ZelkaClient_26_1_3_2", 0x1A010302, "26.1.3.2"},
      {"x_1$2 3_4", 0x01020304, "1.2.3.4"},
      {"x_1_2", 0x01020000, "1.2.0.0"},
      {"x__7", 0x07000000, "7.0.0.0"},
      {"x_300_1_2_3", (44u << 24) | 0x00010203, "44.1.2.3"},
      // patch above 255 spills into the minor byte
      {"x_1_2_300_4", 0x01032C04, "1.3.44.4"},
      {"x_1_2_3_4_5", 0x01020304, "1.2.3.4"},
      {"x_12abc_3", 0x0C030000, "12.3.0.0"},
      {"", 0, "0.0.0.0"},
      {"_255_255_255_255", 0xFFFFFFFF, "255.255.255.255"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A start value other than 0 shows that the output is written even for a label without
    // numbers.
    uint32_t version = 12345;
    EXPECT_EQ(JexVersionParse(&version, c.label), c.value);
    EXPECT_EQ(version, c.value);
    char buffer[32];
    EXPECT_EQ(JexVersionToCStr(version, buffer, sizeof buffer), buffer);
    EXPECT_STREQ(buffer, c.text);
    JexTestFailingAllocator fa;
    JexString s;
    JexStringConstructDefault(&s, fa);
    EXPECT_EQ(JexVersionToString(version, &s), &s);
    EXPECT_EQ(std::string(s.text, s.length), c.text);
    JexStringDestruct(&s);
    EXPECT_EQ(fa.Problems(), "");
  }
  // The output pointer may be null; the value still comes back as the result.
  EXPECT_EQ(JexVersionParse(nullptr, "a_9"), 0x09000000u);
}

TEST(JexVersion, TextNeedsRoom) {
  char buffer[8];
  EXPECT_EQ(JexVersionToCStr(0x01020304, buffer, 8), buffer);  // "1.2.3.4" + NUL
  // Seven characters and the terminator need 8 bytes, so 7 is refused whole, not cut short.
  EXPECT_EQ(JexVersionToCStr(0x01020304, buffer, 7), nullptr);
  EXPECT_EQ(JexVersionToCStr(0x01020304, buffer, 0), nullptr);
  JexTestFailingAllocator fa;
  JexString s;
  JexStringConstructDefault(&s, fa);
  fa.FailAt(1);
  EXPECT_EQ(JexVersionToString(1, &s), nullptr);
  JexStringDestruct(&s);
}

}  // namespace
