#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "jex/ui/jexdesktopvirtual.h"

namespace desktopvirtual_test {

namespace {

constexpr uint32_t kBack = 0xff000000, kRed = 0xffff0000, kGreen = 0xff00ff00;

JexDesktopVirtualWindow Window(uint64_t id, JexRectangle rect, uint32_t colour) {
  JexDesktopVirtualWindow w = {};
  w.id = id;
  w.pid = 100 + (uint32_t)id;
  w.title = "window";
  w.className = "Class";
  w.app = true;
  w.rect = rect;
  w.colour = colour;
  return w;
}

class DesktopVirtual : public ::testing::Test {
 protected:
  void SetUp() override { JexDesktopVirtualReset(); }
  void TearDown() override { JexDesktopVirtualReset(); }
  // The 8 x 4 desktop as one letter per pixel: . background, r red, g
  // green, b blue, ? anything else.
  std::string Picture(const std::vector<uint64_t>& exclude = {}) {
    JexRectangle area = {0, 0, 8, 4};
    std::vector<uint32_t> pixels(8 * 4 + 3, 7);
    EXPECT_TRUE(JexDesktopVirtualCompose(&area, kBack, pixels.data(), 8 * 4, exclude.data(),
                                         exclude.size()));
    EXPECT_EQ(pixels[32], 7u);  // nothing past the rows
    std::string text;
    for (int i = 0; i < 32; ++i) {
      uint32_t p = pixels[i];
      text += p == kBack ? '.' : p == kRed ? 'r' : p == kGreen ? 'g' : p == 0xff0000ff ? 'b' : '?';
      if (i % 8 == 7) text += '|';
    }
    return text;
  }
};

}  // namespace

// Windows cover one another in Z-order; raising, minimising, moving,
// excluding and removing change the picture.
TEST_F(DesktopVirtual, ComposesInZOrder) {
  JexDesktopVirtualWindow red = Window(1, {0, 0, 4, 3}, kRed);
  ASSERT_TRUE(JexDesktopVirtualAddWindow(&red));
  JexDesktopVirtualWindow green = Window(2, {2, 1, 6, 4}, kGreen);
  ASSERT_TRUE(JexDesktopVirtualAddWindow(&green));
  // Content from pixels: a blue column at the window's left edge.
  uint32_t content[2 * 2] = {0xff0000ff, kRed, 0xff0000ff, kRed};
  JexDesktopVirtualWindow image = Window(3, {6, 2, 8, 4}, 0);
  image.pixels = content;
  ASSERT_TRUE(JexDesktopVirtualAddWindow(&image));

  struct Step {
    const char* what;
    std::function<bool()> change;
    std::vector<uint64_t> exclude;
    const char* expected;
  } steps[] = {
      {"stacked", [] { return true; }, {}, "rrrr....|rrgggg..|rrggggbr|..ggggbr|"},
      {"red raised",
       [] { return JexDesktopVirtualRaiseWindow(1); },
       {},
       "rrrr....|rrrrgg..|rrrrggbr|..ggggbr|"},
      {"green left out", [] { return true; }, {2}, "rrrr....|rrrr....|rrrr..br|......br|"},
      {"red minimised",
       [] {
         JexDesktopVirtualWindow w = Window(1, {0, 0, 4, 3}, kRed);
         w.minimised = true;
         return JexDesktopVirtualUpdateWindow(&w);
       },
       {},
       "........|..gggg..|..ggggbr|..ggggbr|"},
      {"green moved off the edge",
       [] {
         JexDesktopVirtualWindow w = Window(2, {-2, 2, 2, 6}, kGreen);
         return JexDesktopVirtualUpdateWindow(&w);
       },
       {},
       "........|........|gg....br|gg....br|"},
      {"image removed",
       [] { return JexDesktopVirtualRemoveWindow(3); },
       {},
       "........|........|gg......|gg......|"},
  };
  for (Step& s : steps) {
    ASSERT_TRUE(s.change()) << s.what;
    EXPECT_EQ(Picture(s.exclude), s.expected) << s.what;
  }
}

TEST_F(DesktopVirtual, ListsTopDownWithCopiedFactsAndRefusesBadWindows) {
  std::string title = "Editor";
  JexDesktopVirtualWindow editor = Window(7, {0, 0, 10, 10}, kRed);
  editor.title = title.c_str();
  editor.tool = true;
  editor.owner = 9;
  ASSERT_TRUE(JexDesktopVirtualAddWindow(&editor));
  title = "changed by the caller";
  JexDesktopVirtualWindow other = Window(8, {0, 0, 10, 10}, kRed);
  other.title = nullptr;
  ASSERT_TRUE(JexDesktopVirtualAddWindow(&other));

  JexDesktopVirtualWindow bad[] = {Window(0, {0, 0, 1, 1}, 0), Window(7, {0, 0, 1, 1}, 0),
                                   Window(10, {5, 5, 5, 9}, 0)};
  for (const JexDesktopVirtualWindow& w : bad) EXPECT_FALSE(JexDesktopVirtualAddWindow(&w)) << w.id;
  EXPECT_FALSE(JexDesktopVirtualRemoveWindow(99));
  EXPECT_FALSE(JexDesktopVirtualRaiseWindow(99));
  JexDesktopVirtualWindow unknown = Window(99, {0, 0, 1, 1}, 0);
  EXPECT_FALSE(JexDesktopVirtualUpdateWindow(&unknown));
  JexRectangle empty = {3, 3, 3, 5};
  uint32_t pixel = 0;
  EXPECT_FALSE(JexDesktopVirtualCompose(&empty, 0, &pixel, 4, nullptr, 0));
  JexRectangle wide = {0, 0, 2, 1};
  EXPECT_FALSE(JexDesktopVirtualCompose(&wide, 0, &pixel, 4, nullptr, 0));

  JexDesktopVirtualWindow listed[4];
  ASSERT_EQ(JexDesktopVirtualGetWindows(listed, 4), 2u);
  EXPECT_EQ(listed[0].id, 8u);
  EXPECT_STREQ(listed[0].title, "");
  EXPECT_EQ(listed[1].id, 7u);
  EXPECT_STREQ(listed[1].title, "Editor");
  EXPECT_STREQ(listed[1].className, "Class");
  EXPECT_EQ(listed[1].pid, 107u);
  EXPECT_EQ(listed[1].owner, 9u);
  EXPECT_TRUE(listed[1].tool);
  EXPECT_EQ(JexDesktopVirtualGetWindows(nullptr, 0), 2u);
}

}  // namespace desktopvirtual_test
