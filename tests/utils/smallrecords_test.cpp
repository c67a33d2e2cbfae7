/*
 * Exercises several small helpers that share no state: media format codes, name tables for source
 * and media types, rectangles, text buffers, common multiples and the assertion report. The tests
 * build their records on the stack, so none depends on another having run. Where a conversion
 * exists in both directions, the tests run it both ways, so that a code and its text must agree.
 */
#include <gtest/gtest.h>

#include <string>

#include "jex/utils/jexassert.h"
#include "jex/utils/jexmediaformat.h"
#include "jex/utils/jexmediatype.h"
#include "jex/utils/jexnumeric.h"
#include "jex/utils/jexrectangle.h"
#include "jex/utils/jexstrbuffer.h"

// Small decimal numbers, here up to 39, are stored as such; other text packs up to four
// characters, the first in the low byte. So "40" becomes 0x3034 and "0" becomes 48, while "NV12x"
// loses its fifth character.
TEST(MediaFormat, TextForms) {
  struct Case {
    const char* text;
    JexMediaFormat code;
    const char* back;
  } cases[] = {
      {"12", 12, "12"},       {"39", 39, "39"},     {"1", 1, "1"},
      {"40", 0x3034, "40"},   {"0", 48, "0"},       {"I420", 0x30323449, "I420"},
      {"NV12x", 0x3231564E, "NV12"}, {"", 0, "0"},  {"12a", 0x613231, "12a"},
      {"H", 'H', "H"},
  };
  for (const Case& c : cases) {
    // The preset bits show up if short text leaves part of the code unwritten.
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

TEST(NameTables, LookupsBothWays) {
  // The name of each enumerator must lead back to the same enumerator, so two entries cannot share
  // a name.
  for (int i = 0; i < JEX_SOURCETYPE_COUNT; ++i) {
    JexSourceType t;
    ASSERT_TRUE(JexSourceTypeFromName(JexSourceTypeGetName((JexSourceType)i), &t));
    EXPECT_EQ(t, i);
  }
  JexSourceType t;
  ASSERT_TRUE(JexSourceTypeFromName("Interactive Video", &t));
  EXPECT_EQ(t, JEX_SOURCETYPE_InteractiveVideo);
  EXPECT_STREQ(JexSourceTypeGetName(JEX_SOURCETYPE_NoninteractiveOther), "non-interactive other");
  // The leading part of a name is no match.
  EXPECT_FALSE(JexSourceTypeFromName("interactive", &t));
  EXPECT_FALSE(JexSourceTypeFromName(nullptr, &t));

  JexProtocolSourceType p;
  ASSERT_TRUE(JexProtocolSourceTypeFromName("STREAMING AUDIO", &p));
  EXPECT_EQ(p, JEX_PROTOCOLSOURCETYPE_StreamingAudio);
  EXPECT_STREQ(JexProtocolSourceTypeGetName(JEX_PROTOCOLSOURCETYPE_Other2), "other2");
  EXPECT_FALSE(JexProtocolSourceTypeFromName("other3", &p));

  JexMediaType m;
  ASSERT_TRUE(JexMediaTypeFromName("Text", &m));
  EXPECT_EQ(m, JEX_MEDIATYPE_Text);
  EXPECT_STREQ(JexMediaTypeGetName(JEX_MEDIATYPE_Application), "application");
  EXPECT_FALSE(JexMediaTypeFromName("", &m));

  // Indexed by code + 1, since the codes start at -1: 0 and 1 map to media type 0, 2 and 3 to
  // media type 1, and the rest fail.
  const int expected[] = {-1, 0, 0, 1, 1, -1, -1};
  for (int code = -1; code <= 5; ++code) {
    // The value 99 matches no expected type, so a success that writes nothing is noticed.
    JexMediaType mt = (JexMediaType)99;
    bool ok = JexSourceTypeGetMediaType(code, &mt);
    EXPECT_EQ(ok, expected[code + 1] >= 0) << code;
    if (ok) {
      EXPECT_EQ(mt, expected[code + 1]) << code;
    }
  }
}

TEST(Rectangle, UnionScaleAndAspect) {
  JexRectangle a = {-5, 2, 10, 8}, b = {0, -3, 4, 20}, u;
  JexRectangleUnion(&a, &b, &u);
  EXPECT_EQ(u.left, -5);
  EXPECT_EQ(u.top, -3);
  EXPECT_EQ(u.right, 10);
  EXPECT_EQ(u.bottom, 20);

  // Ties move away from zero: 1 * 0.5 becomes 1 and 3 * 0.5 becomes 2, with the negative edges
  // mirrored.
  JexRectangle r = {1, -1, 3, -3};
  JexRectangleScale(&r, 0.5f);
  EXPECT_EQ(r.left, 1);
  EXPECT_EQ(r.top, -1);
  EXPECT_EQ(r.right, 2);
  EXPECT_EQ(r.bottom, -2);
  JexRectangle s = {10, 20, 30, 40}, t;
  JexRectangleScaleTo(&s, &t, 1.5f);
  EXPECT_EQ(t.left, 15);
  EXPECT_EQ(t.bottom, 60);
  EXPECT_EQ(s.left, 10);

  JexRectangle in = {0, 0, 1920, 1200};
  EXPECT_EQ(JexRectangleFitAspectRatio(&in, 16, 9, true), 1140);
  EXPECT_EQ(in.left, 0);
  EXPECT_EQ(in.top, 60);
  EXPECT_EQ(in.right, 1920);
  EXPECT_EQ(in.bottom, 1140);
  // With false the rectangle grows to cover: the height stays and the width rises from 1920 to
  // 2133.
  JexRectangle out = {0, 0, 1920, 1200};
  EXPECT_EQ(JexRectangleFitAspectRatio(&out, 16, 9, false), 2027);
  EXPECT_EQ(out.left, -106);
  EXPECT_EQ(out.top, 0);
  EXPECT_EQ(out.right, 2027);
  EXPECT_EQ(out.bottom, 1200);
  // A portrait rectangle fitted inside 16:9 keeps its width.
  JexRectangle tall = {0, 0, 160, 900};
  EXPECT_EQ(JexRectangleFitAspectRatio(&tall, 16, 9, true), 495);
  EXPECT_EQ(tall.top, 405);
  JexRectangle same = {1, 2, 3, 4};
  JexRectangleFitAspectRatio(&same, 0, 9, true);
  EXPECT_EQ(same.left, 1);
  EXPECT_EQ(same.bottom, 4);
}

TEST(StrBuffer, CutTextAdvancesPastTheSize) {
  char buffer[4];
  JexStrBuffer b;
  JexStrBufferConstruct(&b);
  EXPECT_EQ(b.buffer, nullptr);
  b.buffer = buffer;
  b.size = sizeof(buffer);
  // The return value and the position count the full five characters, though only three and the
  // closing zero fit in four bytes.
  EXPECT_EQ(JexStrBufferAppendFormatted(&b, "%s", "hello"), 5);
  EXPECT_STREQ(buffer, "hel");
  EXPECT_EQ(b.position, 5u);
  // Position 5 already lies past size 4, so the text is counted but not stored.
  EXPECT_EQ(JexStrBufferAppendFormatted(&b, "%d", 42), 2);
  EXPECT_EQ(b.position, 7u);
  EXPECT_STREQ(buffer, "hel");
  JexStrBuffer c;
  JexStrBufferConstructCopy(&c, &b);
  EXPECT_EQ(c.position, 7u);

  char big[16];
  JexStrBuffer d = {big, sizeof(big), 0};
  JexStrBufferAppendFormatted(&d, "%s-", "ab");
  JexStrBufferAppendFormatted(&d, "%u", 7u);
  EXPECT_STREQ(big, "ab-7");
  EXPECT_EQ(d.position, 4u);
}

TEST(Numeric, LeastCommonMultiple) {
  struct Case {
    uint32_t a, b;
    uint64_t lcm;
  } cases[] = {
      {1, 1, 1},         {48000, 44100, 7056000},   {90000, 30, 90000},
      {4294967295u, 4294967294u, 18446744060824649730ull}, {7, 13, 91},
      {4294967291u, 1, 4294967291u}, {0, 5, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JexLeastCommonMultiple(c.a, c.b), c.lcm) << c.a << " " << c.b;
    EXPECT_EQ(JexLeastCommonMultiple(c.b, c.a), c.lcm) << c.a << " " << c.b;
  }
  EXPECT_EQ(JexGreatestCommonDivisor(1071, 462), 21u);
  EXPECT_EQ(JexGreatestCommonDivisor(0, 9), 9u);
  JexDouble3 v;
  EXPECT_EQ(JexDouble3Construct(&v, 1, 2, 3), &v);
  EXPECT_EQ(v.y, 2);
}

TEST(AssertFail, ReportsAndAborts) {
  // EXPECT_DEATH runs the call in a child process and matches its error output as a regular
  // expression, hence the escaped parentheses.
  EXPECT_DEATH(JexAssertFail("x > 0", "Layout", "tile.cpp", 12),
               "Assertion failed: \\(x > 0\\), function Layout, file tile.cpp, line 12\\.");
  // An empty function name drops the function part of the message, and so does a null one.
  EXPECT_DEATH(JexAssertFail("y", "", "a.cpp", 3), "Assertion failed: \\(y\\), file a.cpp, line 3\\.");
  EXPECT_DEATH(JexAssertFail("z", nullptr, "b.cpp", 4), "Assertion failed: \\(z\\), file b.cpp, line 4\\.");
}
