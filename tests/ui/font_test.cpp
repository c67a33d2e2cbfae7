// Glyph metrics fonts over fontconfig and FreeType (DejaVu from
// fonts-dejavu-core).
#include <gtest/gtest.h>

#include "jex/ui/jexfont.h"
#include "jex/ui/jexui.h"
#include "tests/common/failingallocator.h"

namespace font_test {

namespace {

class Font : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(JexUiInitialize()); }
  void TearDown() override { JexUiUninitialize(); }
  static const JexFont* Get(const JexSharedPtr* p) {
    return static_cast<const JexFont*>(JexSharedPtrGet(p));
  }
};

}  // namespace

TEST_F(Font, DefaultFontIsSharedAndNameless) {
  JexSharedPtr a, b;
  ASSERT_TRUE(JexFontConstruct(&a, nullptr, JEX_FONTSTYLE_BOLD, JexAllocatorGetDefault()));
  ASSERT_TRUE(JexFontConstruct(&b, nullptr, 0, JexAllocatorGetDefault()));
  EXPECT_EQ(Get(&a), Get(&b));
  EXPECT_EQ(JexFontGetName(Get(&a)), nullptr);
  EXPECT_EQ(JexFontGetStyle(Get(&a)), 0u);
  const JexFontGlyph* x = JexFontGetGlyph(Get(&a), 'x');
  EXPECT_GT(x->advance, 0.2f);
  EXPECT_GT(Get(&a)->maxTop, x->top);
  EXPECT_LT(Get(&a)->minBottom, 0.0f);
  JexSharedPtrDestruct(&a);
  JexSharedPtrDestruct(&b);
}

// DejaVu Sans: 2048 units per em, ascender 1901, descender -483, so the
// text height is 2384 units; 'A' advances 1401 units and a space 651.
TEST_F(Font, MetricsAreFractionsOfTheTextHeight) {
  JexSharedPtr p;
  ASSERT_TRUE(JexFontConstruct(&p, "DejaVu Sans", 0, JexAllocatorGetDefault()));
  const JexFont* f = Get(&p);
  EXPECT_STREQ(JexFontGetName(f), "DejaVu Sans");
  EXPECT_NEAR(JexFontGetGlyph(f, 'A')->advance, 1401.0f / 2384.0f, 1e-5);
  EXPECT_NEAR(JexFontGetGlyph(f, ' ')->advance, 651.0f / 2384.0f, 1e-5);
  const JexFontGlyph* a = JexFontGetGlyph(f, 'A');
  EXPECT_FLOAT_EQ(a->bottom, 0.0f);  // sits on the base line
  EXPECT_LT(a->left, a->right);
  const JexFontGlyph* g = JexFontGetGlyph(f, 'g');
  EXPECT_LT(g->bottom, 0.0f);  // descends below it
  // Hebrew and Arabic letters are in the face; a private-use code point and
  // anything from 0x10000 on give the default glyph.
  EXPECT_NE(JexFontGetGlyph(f, 0x05D0), &f->defaultGlyph);
  EXPECT_NE(JexFontGetGlyph(f, 0x0627), &f->defaultGlyph);
  EXPECT_EQ(JexFontGetGlyph(f, 0xE123), &f->defaultGlyph);
  EXPECT_EQ(JexFontGetGlyph(f, 0x1F600), &f->defaultGlyph);
  EXPECT_EQ(JexFontGetGlyph(f, 0xFFFFFFFFu), &f->defaultGlyph);
  EXPECT_GT(f->defaultGlyph.advance, 0.0f);
  JexSharedPtrDestruct(&p);
}

TEST_F(Font, StyleAndUnknownFaces) {
  JexSharedPtr plain, bold, unknown;
  ASSERT_TRUE(JexFontConstruct(&plain, "DejaVu Sans", 0, JexAllocatorGetDefault()));
  ASSERT_TRUE(JexFontConstruct(&bold, "DejaVu Sans", JEX_FONTSTYLE_BOLD | JEX_FONTSTYLE_UNDERLINE,
                               JexAllocatorGetDefault()));
  EXPECT_EQ(JexFontGetStyle(Get(&bold)), JEX_FONTSTYLE_BOLD | JEX_FONTSTYLE_UNDERLINE);
  EXPECT_GT(JexFontGetGlyph(Get(&bold), 'm')->advance, JexFontGetGlyph(Get(&plain), 'm')->advance);
  // A face nobody has is substituted; the name stays as given.
  ASSERT_TRUE(JexFontConstruct(&unknown, "No Such Face 7f3a", 0, JexAllocatorGetDefault()));
  EXPECT_STREQ(JexFontGetName(Get(&unknown)), "No Such Face 7f3a");
  EXPECT_GT(JexFontGetGlyph(Get(&unknown), 'A')->advance, 0.0f);
  JexSharedPtrDestruct(&plain);
  JexSharedPtrDestruct(&bold);
  JexSharedPtrDestruct(&unknown);
}

TEST_F(Font, ConstructRollsBack) {
  JexTestForEachAllocationFailure([](JexAllocator* allocator) {
    JexSharedPtr p;
    if (!JexFontConstruct(&p, "DejaVu Sans Mono", JEX_FONTSTYLE_ITALIC, allocator)) {
      EXPECT_TRUE(JexSharedPtrIsNull(&p));
      return false;
    }
    JexSharedPtrDestruct(&p);
    return true;
  });
}

}  // namespace font_test
