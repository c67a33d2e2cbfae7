// Text runs and labels: bidirectional layout, fitting, alignment, caret and
// hits (the drawing is checked by pixels in openglrenderer_test).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jex/ui/jexfont.h"
#include "jex/ui/jexscenelabel.h"
#include "jex/ui/jexui.h"
#include "tests/common/failingallocator.h"

namespace {

// Gives each test a fresh label whose memory comes from fa_, so TearDown can report what the label
// or its runs failed to give back.
class Label : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(JexUiInitialize());
    // The font takes the default allocator, which keeps its memory out of what fa_ reports on.
    ASSERT_TRUE(JexFontConstruct(&font_, "DejaVu Sans", 0, JexAllocatorGetDefault()));
    ASSERT_TRUE(JexSceneLabelConstruct(&label_, fa_));
  }
  void TearDown() override {
    // Undoes SetUp in reverse: the label goes before the font its runs share, and the library is
    // shut down after both. The allocator is checked last, when the label should hold nothing.
    JexSceneLabelDestruct(&label_);
    JexSharedPtrDestruct(&font_);
    JexUiUninitialize();
    EXPECT_EQ(fa_.Problems(), "");
  }
  // Replaces the label's runs and lays them out at once, so fields such as multiline or caretIndex
  // must be set before the call to show in the result. Runs take the two colours in turn.
  void SetText(std::vector<std::string> texts) {
    std::vector<JexSceneTextRun> runs(texts.size());
    const uint8_t colors[2][3] = {{255, 0, 0}, {255, 255, 255}};
    for (size_t i = 0; i < texts.size(); ++i)
      ASSERT_TRUE(JexSceneTextRunConstruct(&runs[i], texts[i].c_str(), &font_, colors[i % 2], fa_));
    ASSERT_TRUE(JexSceneLabelSetRuns(&label_, runs.data(), (uint32_t)runs.size()));
    // The local runs are gone before the layout starts, so the label has to work from its own
    // copies.
    for (auto& run : runs) JexSceneTextRunDestruct(&run);
    JexSceneLabelUpdate(&label_);
  }
  // Returns the line as it stands from left to right on screen, which for Hebrew is the reverse of
  // the order typed. The end entry behind the last code point is not part of count and is left
  // out.
  std::u32string Visual(uint32_t line) {
    const JexSceneLabelLine& l = label_.lines[line];
    return std::u32string(l.codePoints, l.codePoints + l.count);
  }
  // In the font's own units, the same as the pen and caret positions; label_.scale is not applied.
  double Advance(uint32_t c) {
    return JexFontGetGlyph(static_cast<const JexFont*>(JexSharedPtrGet(&font_)), c)->advance;
  }
  JexTestFailingAllocator fa_;
  JexSharedPtr font_;
  JexSceneLabel label_;
};

}  // namespace

TEST(TextRun, RepresentationsAndCopies) {
  ASSERT_TRUE(JexUiInitialize());
  JexSceneTextRun run;
  const uint8_t rgb[3] = {1, 2, 3};
  ASSERT_TRUE(JexSceneTextRunConstruct(&run, "a\xd7\x90", nullptr, rgb, JexAllocatorGetDefault()));
  EXPECT_EQ(run.alpha, 255);
  EXPECT_FALSE(JexSharedPtrIsNull(&run.font));  // the default font
  // The length counts code points, not bytes: the text has three bytes, but the last two encode
  // one Hebrew letter, U+05D0.
  ASSERT_EQ(JexSceneTextRunGetLength(&run), 2u);
  EXPECT_EQ(JexSceneTextRunGetCodePoints(&run)[1], 0x5D0u);
  EXPECT_TRUE(JexSceneTextRunPrintf(&run, "%d-%s", 42, "x"));
  // New text makes the decoded form stale; the length call below decodes "42-x" again and gets 4.
  EXPECT_FALSE(run.codePointsValid);
  EXPECT_EQ(JexSceneTextRunGetLength(&run), 4u);
  // A run holding only code points: its copy rebuilds the text from them.
  run.textValid = false;
  JexSceneTextRun copy;
  ASSERT_TRUE(JexSceneTextRunConstructCopy(&copy, &run));
  EXPECT_EQ(copy.b, 3);
  // The copy starts without text as its source did, and the text is built when it is first asked
  // for.
  EXPECT_FALSE(copy.textValid);
  EXPECT_STREQ(JexSceneTextRunGetText(&copy), "42-x");
  // Both runs point to one font object; copying a run shares the font instead of loading it again.
  EXPECT_EQ(JexSharedPtrGet(&copy.font), JexSharedPtrGet(&run.font));
  JexSceneTextRunDestruct(&copy);
  JexSceneTextRunDestruct(&run);
  JexUiUninitialize();
}

TEST(TextRun, ConstructAndCopyRollBack) {
  ASSERT_TRUE(JexUiInitialize());
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexSceneTextRun run, copy;
    if (!JexSceneTextRunConstruct(&run, "abc", nullptr, nullptr, a)) return false;
    // The source run stays valid when the copy fails, so it is destroyed on both paths, the copy
    // just when it was built.
    bool copied = JexSceneTextRunConstructCopy(&copy, &run) != nullptr;
    if (copied) JexSceneTextRunDestruct(&copy);
    JexSceneTextRunDestruct(&run);
    return copied;
  });
  JexUiUninitialize();
}

// Hebrew alef, bet, gimel.
#define HE "\xd7\x90\xd7\x91\xd7\x92"

TEST_F(Label, BidirectionalLines) {
  // Lines are given in visual order; direction is 0 for left to right and 1 for right to left, set
  // by the line's first letter. "abc" before or after the Hebrew therefore looks the same on
  // screen and differs in direction alone. Without multiline a line break turns into a space; with
  // it, a trailing break opens an empty last line.
  struct Case {
    std::vector<std::string> runs;
    int32_t multiline;
    std::vector<std::u32string> lines;
    std::vector<int32_t> directions;
  } cases[] = {
      {{"abc"}, 0, {U"abc"}, {0}},
      {{HE}, 0, {U"\u05d2\u05d1\u05d0"}, {1}},
      {{"abc " HE}, 0, {U"abc \u05d2\u05d1\u05d0"}, {0}},
      {{HE " abc"}, 0, {U"abc \u05d2\u05d1\u05d0"}, {1}},
      // The number after right-to-left letters joins their run (rules W7, N1).
      {{"ab " HE " 12"}, 0, {U"ab 12 \u05d2\u05d1\u05d0"}, {0}},
      {{"a\nb"}, 0, {U"a b"}, {0}},
      {{"a\nb"}, 1, {U"a", U"b"}, {0, 0}},
      {{"ab", "\n" HE}, 1, {U"ab", U"\u05d2\u05d1\u05d0"}, {0, 1}},
      {{"x\n"}, 1, {U"x", U""}, {0, 0}},
  };
  for (const Case& c : cases) {
    label_.multiline = c.multiline;
    SetText(c.runs);
    // Stops the test on a wrong count, since the loop below indexes both lists up to lineCount.
    ASSERT_EQ(label_.lineCount, c.lines.size()) << c.runs[0];
    for (uint32_t i = 0; i < label_.lineCount; ++i) {
      EXPECT_EQ(Visual(i), c.lines[i]) << c.runs[0] << " line " << i;
      EXPECT_EQ(label_.lines[i].direction, c.directions[i]) << c.runs[0] << " line " << i;
    }
  }
}

TEST_F(Label, LogicalIndicesRunsAndEndEntries) {
  label_.multiline = 1;
  SetText({"ab", "\n" HE});
  ASSERT_EQ(label_.lineCount, 2u);
  const JexSceneLabelLine& first = label_.lines[0];
  // One entry more than the line has letters: 0 and 1 are "ab", and 2 is the end, where the line
  // break stands. That break belongs to the second run, so the end entry's run is 1.
  EXPECT_EQ(std::vector<uint32_t>(first.logical, first.logical + 3), (std::vector<uint32_t>{0, 1, 2}));
  EXPECT_EQ(std::vector<uint32_t>(first.runs, first.runs + 3), (std::vector<uint32_t>{0, 0, 1}));
  const JexSceneLabelLine& second = label_.lines[1];
  // Visual order of the right-to-left line: gimel (5), bet (4), alef (3); end 6.
  EXPECT_EQ(std::vector<uint32_t>(second.logical, second.logical + 4),
            (std::vector<uint32_t>{5, 4, 3, 6}));
  EXPECT_EQ(second.runs[0], 1u);
  EXPECT_EQ(label_.rightToLeftLines, 1u);
  // The first line is the upper one.
  EXPECT_GT(first.yOffset, second.yOffset);
}

TEST_F(Label, FittingAndAlignment) {
  const double a = 0.1;  // margin of the unit square
  // A short line is height-bound and placed by its direction.
  SetText({"ab"});
  // Width of the laid-out text in label units: its extent in font units times the scale. It has to
  // be worked out again after each SetText, as both factors depend on the text.
  double m = label_.scale * (label_.metrics.maxX - label_.metrics.minX);
  EXPECT_NEAR(label_.originX, a, 1e-9);
  EXPECT_NEAR(label_.originY, a, 1e-9);
  SetText({HE});
  m = label_.scale * (label_.metrics.maxX - label_.metrics.minX);
  EXPECT_NEAR(label_.originX, 1 - a - m, 1e-9);  // all right-to-left: right
  label_.multiline = 1;
  SetText({"ab\n" HE});
  m = label_.scale * (label_.metrics.maxX - label_.metrics.minX);
  EXPECT_NEAR(label_.originX, (1 - m) / 2, 1e-9);  // mixed: centred
  // Box mode changes the placement of the same mixed text from centred to the left margin, and the
  // box spans the full unit square.
  label_.boxMode = 1;
  SetText({"ab\n" HE});
  EXPECT_NEAR(label_.originX, a, 1e-9);  // box mode: left over the usable width
  EXPECT_EQ(label_.boxX0, 0);
  EXPECT_EQ(label_.boxY1, 1);
  label_.boxMode = 0;
  label_.multiline = 0;
  // An explicit alignment overrides the direction: "ab" alone stood at the left margin above and
  // is centred now.
  JexSceneLabelSetAlignment(&label_, JEX_SCENELABEL_ALIGN_CENTRE);
  SetText({"ab"});
  m = label_.scale * (label_.metrics.maxX - label_.metrics.minX);
  EXPECT_NEAR(label_.originX, (1 - m) / 2, 1e-9);
  // A long line is width-bound and centred vertically.
  JexSceneLabelSetAlignment(&label_, JEX_SCENELABEL_ALIGN_DIRECTION);
  SetText({"a rather long participant name"});
  double tw = label_.metrics.maxX - label_.metrics.minX;
  // The usable width is 1 less a margin of 0.1 on both sides, so the scale is 0.8 divided by the
  // text's width.
  EXPECT_NEAR(label_.scale, 0.8 / tw, 1e-9);
  EXPECT_NEAR(label_.originX, a, 1e-9);
  // Taking both margins off the box leaves the height of the text, and equal space below and above
  // it makes the offset (1 - height) / 2.
  double blockHeight = label_.boxY1 - label_.boxY0 - 2 * a;
  EXPECT_NEAR(label_.originY - label_.y0, (1 - blockHeight) / 2, 1e-9);
  EXPECT_NEAR(label_.boxX1 - label_.boxX0, 1.0, 1e-9);
}

TEST_F(Label, MaskedTextMeasuresAsterisks) {
  label_.masked = true;
  SetText({"WWW"});
  EXPECT_NEAR(label_.lines[0].metrics.pen, 3 * Advance('*'), 1e-6);
  label_.masked = false;
  // Writing the field does not tell the label that its layout is out of date; this call does, so
  // that the update measures the letters instead of the asterisks.
  JexSceneLabelInvalidate(&label_);
  JexSceneLabelUpdate(&label_);
  EXPECT_NEAR(label_.lines[0].metrics.pen, 3 * Advance('W'), 1e-6);
}

TEST_F(Label, CaretAtTheEndAndInside) {
  label_.caretStyle = 1;
  label_.caretIndex = 2;
  SetText({"ab"});
  double pen = Advance('a') + Advance('b');
  // Behind the last letter there is nothing to underline, so the caret starts at the pen and is as
  // wide as an underscore. At index 1 it takes the width of the "b" it stands under.
  EXPECT_NEAR(label_.caretX0, pen, 1e-6);
  EXPECT_NEAR(label_.caretX1, pen + Advance('_'), 1e-6);
  label_.caretIndex = 1;
  JexSceneLabelInvalidate(&label_);
  JexSceneLabelUpdate(&label_);
  EXPECT_NEAR(label_.caretX0, Advance('a'), 1e-6);
  EXPECT_NEAR(label_.caretX1, pen, 1e-6);
  // At the end of a right-to-left line the underscore stands on the left.
  label_.caretIndex = 3;
  SetText({HE});
  // The line's end is at x = 0 on the left, so the caret reaches from minus one underscore width
  // up to 0.
  EXPECT_NEAR(label_.caretX0, -Advance('_'), 1e-6);
  EXPECT_EQ(label_.caretX1, 0);
}

TEST_F(Label, CaretBlinksBetweenItsColours) {
  uint8_t rgba[4];
  JexSceneLabelGetCaretColor(&label_, 0, rgba);
  EXPECT_EQ(std::vector<int>(rgba, rgba + 4), (std::vector<int>{128, 128, 128, 64}));
  JexSceneLabelGetCaretColor(&label_, 375, rgba);
  // Halfway between the alphas 64 and 255 is 159.5, and the conversion to an integer cuts it to
  // 159.
  EXPECT_EQ(rgba[3], 159);  // int(64 * 0.5 + 255 * 0.5)
  JexSceneLabelGetCaretColor(&label_, 750 + 375, rgba);
  EXPECT_EQ(rgba[3], 159);
  // A period of 0 turns blinking off: the caret keeps the alpha of 255, and the time must not be
  // divided by the period.
  label_.blinkPeriod = 0;
  JexSceneLabelGetCaretColor(&label_, 375, rgba);
  EXPECT_EQ(rgba[3], 255);
}

TEST_F(Label, HitsInsideTheBoxWithoutBackground) {
  SetText({"ab"});
  ASSERT_EQ(label_.backgroundAlpha, 0);
  // The points are a corner of the box, which counts as inside, its middle, and one point just
  // past the right and the upper side.
  struct Case {
    float x, y;
    bool hit;
  } cases[] = {{(float)label_.boxX0, (float)label_.boxY0, true},
               {(float)((label_.boxX0 + label_.boxX1) / 2), 0.5f, true},
               {(float)label_.boxX1 + 0.01f, 0.5f, false},
               {0.5f, (float)label_.boxY1 + 0.01f, false}};
  for (const Case& c : cases) {
    const float p0[3] = {c.x, c.y, 1}, p1[3] = {c.x, c.y, -1};
    // A limit of 2 lies beyond the ray's end at 1, so it rules nothing out. The sevens are markers
    // that show whether the pick wrote to the record.
    float t = 2, hit[4] = {7, 7, 7, 7};
    int32_t path[4], end = 0;
    EXPECT_EQ(label_.node.nodeClass->pick(&label_.node, p0, p1, &t, path, &end, hit), c.hit)
        << c.x << "," << c.y;
    EXPECT_EQ(hit[0], 7);  // the hit record is left alone
  }
}

TEST_F(Label, PrintfIntoTheLastRun) {
  // There is no run to print into yet, so the call reports failure instead of making one.
  EXPECT_FALSE(JexSceneLabelPrintf(&label_, "x"));
  SetText({"a", "b"});
  // Replaces the text of the last run and leaves the others: "b" becomes "cd", and the line reads
  // "acd".
  EXPECT_TRUE(JexSceneLabelPrintf(&label_, "%s", "cd"));
  JexSceneLabelUpdate(&label_);
  EXPECT_EQ(Visual(0), U"acd");
  JexSceneLabelClearRuns(&label_);
  JexSceneLabelUpdate(&label_);
  EXPECT_EQ(label_.lineCount, 0u);
}

TEST(LabelLayout, AllocationFailuresLeaveNoLeaks) {
  ASSERT_TRUE(JexUiInitialize());
  JexSharedPtr font;
  // Built outside the repeated part with the default allocator, so the failures hit the label, the
  // run and the layout but not the font.
  ASSERT_TRUE(JexFontConstruct(&font, "DejaVu Sans", 0, JexAllocatorGetDefault()));
  JexTestForEachAllocationFailure([&](JexAllocator* a) {
    JexSceneLabel label;
    if (!JexSceneLabelConstruct(&label, a)) return false;
    label.multiline = 1;
    JexSceneTextRun run;
    bool ok = JexSceneTextRunConstruct(&run, "ab \xd7\x90\xd7\x91\ncd", &font, nullptr, a);
    if (ok) {
      // The run is destroyed whether or not the label took it, since the label keeps a copy and
      // not the run itself.
      ok = JexSceneLabelAddRun(&label, &run);
      JexSceneTextRunDestruct(&run);
    }
    if (ok) {
      // Layout keeps the lines it could build; all of them when memory lasts.
      JexSceneLabelUpdate(&label);
      // The update's outcome is read from the line count: the text has one break, so fewer than
      // two lines means that memory ran out on the way.
      ok = label.lineCount == 2;
    }
    JexSceneLabelDestruct(&label);
    return ok;
  });
  JexSharedPtrDestruct(&font);
  JexUiUninitialize();
}
