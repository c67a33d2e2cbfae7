// Rectangles: union, scaling and aspect-ratio fitting.
#include <gtest/gtest.h>

#include "jex/utils/jexrectangle.h"

TEST(Rectangle, UnionScaleAndAspect) {
  JexRectangle a = {-5, 2, 10, 8}, b = {0, -3, 4, 20}, u;
  JexRectangleUnion(&a, &b, &u);
  EXPECT_EQ(u.left, -5);
  EXPECT_EQ(u.top, -3);
  EXPECT_EQ(u.right, 10);
  EXPECT_EQ(u.bottom, 20);

  // Halves round away from zero: 0.5 becomes 1 and -1.5 becomes -2.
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

  // Width 1920 allows a height of 1920 * 9 / 16 = 1080; the spare 120 splits into 60 above and 60
  // below. The call returns the far edge it moved, here the bottom.
  JexRectangle in = {0, 0, 1920, 1200};
  EXPECT_EQ(JexRectangleFitAspectRatio(&in, 16, 9, true), 1140);
  EXPECT_EQ(in.left, 0);
  EXPECT_EQ(in.top, 60);
  EXPECT_EQ(in.right, 1920);
  EXPECT_EQ(in.bottom, 1140);
  // Growing instead: 1200 * 16 / 9 is 2133, 213 more than 1920, so left moves to -106 and right to
  // 2027.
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
  // A zero aspect term leaves the rectangle as it was.
  JexRectangle same = {1, 2, 3, 4};
  JexRectangleFitAspectRatio(&same, 0, 9, true);
  EXPECT_EQ(same.left, 1);
  EXPECT_EQ(same.bottom, 4);
}
