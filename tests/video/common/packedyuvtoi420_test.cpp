// Packed 4:2:2 and M420 pictures to I420: sample placement, rounding, the
// studio-range mapping of "yuv2", flipping, rotations, and odd sizes written
// in full and only inside the picture.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "jex/video/common/jexpackedyuvtoi420.h"

namespace packedyuvtoi420_test {

namespace {

// An I420 picture with a guard column and row around each plane.
struct Picture {
  // The chroma sizes round up, so a picture 3 wide has 2 chroma columns. Members are initialised
  // in the order declared, and u and v are sized from cw and ch, so those two must stay ahead of
  // the planes.
  JexSizeT width, height, cw, ch;
  std::vector<uint8_t> y, u, v;
  // Each plane is allocated one column and one row larger than its samples, all set to fill. A 4
  // by 2 picture thus has a luma plane of 5 by 3 bytes, and its row stride is 5.
  Picture(JexSizeT w, JexSizeT h, uint8_t fill = 0xAB)
      : width(w),
        height(h),
        cw((w + 1) / 2),
        ch((h + 1) / 2),
        y((w + 1) * (h + 1), fill),
        u((cw + 1) * (ch + 1), fill),
        v((cw + 1) * (ch + 1), fill) {}
  // The three accessors also accept the index one past the last row or column, which is how
  // GuardsHold reaches the guard bytes.
  uint8_t Y(JexSizeT r, JexSizeT c) const { return y[r * (width + 1) + c]; }
  uint8_t U(JexSizeT r, JexSizeT c) const { return u[r * (cw + 1) + c]; }
  uint8_t V(JexSizeT r, JexSizeT c) const { return v[r * (cw + 1) + c]; }
  // The loops run to height and width inclusive but test just the extra row and column. The value
  // passed must be the fill the picture was built with.
  bool GuardsHold(uint8_t fill) const {
    for (JexSizeT r = 0; r <= height; ++r)
      for (JexSizeT c = 0; c <= width; ++c)
        if ((r == height || c == width) && Y(r, c) != fill) return false;
    for (JexSizeT r = 0; r <= ch; ++r)
      for (JexSizeT c = 0; c <= cw; ++c)
        if ((r == ch || c == cw) && (U(r, c) != fill || V(r, c) != fill)) return false;
    return true;
  }
  // Guards are left out, so two pictures with different fills can still compare equal. The bounds
  // come from this object, so the other picture must be at least as large.
  bool SameInside(const Picture& o) const {
    for (JexSizeT r = 0; r < height; ++r)
      for (JexSizeT c = 0; c < width; ++c)
        if (Y(r, c) != o.Y(r, c)) return false;
    for (JexSizeT r = 0; r < ch; ++r)
      for (JexSizeT c = 0; c < cw; ++c)
        if (U(r, c) != o.U(r, c) || V(r, c) != o.V(r, c)) return false;
    return true;
  }
};

using Kernel = void (*)(JEX_RGBTOI420_ARGS);

// The strides come from the picture, one more than each plane's width, so the guard column lies
// between consecutive rows. The w and h arguments describe the source and must fit the picture.
void Convert(Kernel k, Picture& p, const uint8_t* src, JexSizeT stride, JexSizeT w, JexSizeT h,
             bool flip = false) {
  k(p.y.data(), p.width + 1, p.u.data(), p.cw + 1, p.v.data(), p.cw + 1, src, stride, w, h, flip);
}

TEST(PackedYuvToI420, Yuy2AndUyvyBlock) {
  const uint8_t yuy2[] = {10, 100, 20, 200, 30, 101, 40, 201};
  // These are the same samples as in yuy2 with luma and chroma bytes exchanged within each pair,
  // so both kernels must give the same picture.
  const uint8_t uyvy[] = {100, 10, 200, 20, 101, 30, 201, 40};
  Picture a(2, 2), b(2, 2), f(2, 2);
  Convert(&JexYUY2ToI420_, a, yuy2, 4, 2, 2);
  Convert(&JexUYVYToI420_, b, uyvy, 4, 2, 2);
  EXPECT_EQ(a.Y(0, 0), 10);
  EXPECT_EQ(a.Y(0, 1), 20);
  EXPECT_EQ(a.Y(1, 0), 30);
  EXPECT_EQ(a.Y(1, 1), 40);
  // Chroma is averaged over the two rows and rounded up: (100 + 101) / 2 = 100.5 gives 101, and
  // 200 with 201 gives 201.
  EXPECT_EQ(a.U(0, 0), 101);
  EXPECT_EQ(a.V(0, 0), 201);
  EXPECT_TRUE(a.SameInside(b));
  Convert(&JexYUY2ToI420_, f, yuy2, 4, 2, 2, true);
  // The flip puts the source's bottom row first. Chroma does not change, because both rows still
  // fall into the one averaged pair.
  EXPECT_EQ(f.Y(0, 0), 30);
  EXPECT_EQ(f.Y(1, 1), 20);
  EXPECT_EQ(f.U(0, 0), 101);
}

TEST(PackedYuvToI420, OddHeightKeepsTheLastRowsOwnChroma) {
  // Three rows of Y U Y V. The third has no partner to average with, so its 7 and 9 must arrive
  // unchanged in chroma row 1.
  const uint8_t yuy2[] = {10, 100, 20, 200, 30, 101, 40, 201, 50, 7, 60, 9};
  Picture p(2, 3);
  Convert(&JexYUY2ToI420_, p, yuy2, 4, 2, 3);
  EXPECT_EQ(p.Y(2, 0), 50);
  EXPECT_EQ(p.Y(2, 1), 60);
  EXPECT_EQ(p.U(1, 0), 7);
  EXPECT_EQ(p.V(1, 0), 9);
  EXPECT_TRUE(p.GuardsHold(0xAB));
}

TEST(PackedYuvToI420, Yuv2StudioRange) {
  // Luma runs over the full 0 to 255 and must shrink to 16 to 235. The chroma bytes count as
  // signed: 0x80 is the lowest value and gives 15, 0x7f the highest and gives 240, and 0 in the
  // grey row below gives 128.
  const uint8_t src[] = {0, 0x80, 255, 0x7f, 0, 0x80, 255, 0x7f};
  Picture p(2, 2);
  Convert(&JexYuv2ToI420_, p, src, 4, 2, 2);
  EXPECT_EQ(p.Y(0, 0), 16);
  EXPECT_EQ(p.Y(1, 1), 235);
  EXPECT_EQ(p.U(0, 0), 15);
  EXPECT_EQ(p.V(0, 0), 240);
  const uint8_t grey[] = {128, 0, 128, 0};
  Picture g(2, 1);
  Convert(&JexYuv2ToI420_, g, grey, 4, 2, 1);
  EXPECT_EQ(g.U(0, 0), 128);
  // For 128 this is 28160 >> 8 = 110, plus 16 = 126.
  EXPECT_EQ(g.Y(0, 0), ((128 * 220) >> 8) + 16);
}

TEST(PackedYuvToI420, M420Groups) {
  // One group is two luma lines of four samples followed by one line of interleaved U and V. The
  // stride of 12 spans the whole group, three times the width, not a single line.
  const uint8_t src[] = {1, 2, 3, 4, 5, 6, 7, 8, 100, 200, 101, 201};
  Picture p(4, 2);
  Convert(&JexM420ToI420_, p, src, 12, 4, 2);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(p.Y(0, i), 1 + i);
    EXPECT_EQ(p.Y(1, i), 5 + i);
  }
  EXPECT_EQ(p.U(0, 0), 100);
  EXPECT_EQ(p.U(0, 1), 101);
  EXPECT_EQ(p.V(0, 0), 200);
  EXPECT_EQ(p.V(0, 1), 201);
  // Odd height: the last group's first line and its chroma are written.
  const uint8_t odd[] = {1, 2, 3, 4, 5, 6, 7, 8, 100, 200, 101, 201,
                         9, 9, 9, 9, 0, 0, 0, 0, 50,  60,  70,  80};
  // The second group holds luma 9 9 9 9, a filler line of zeros, then the pairs 50 60 and 70 80.
  // The filler would land on the guard row of this three-row picture, so the guard check at the
  // end shows whether it was written.
  Picture q(4, 3);
  Convert(&JexM420ToI420_, q, odd, 12, 4, 3);
  EXPECT_EQ(q.Y(2, 3), 9);
  EXPECT_EQ(q.U(1, 1), 70);
  EXPECT_EQ(q.V(1, 0), 60);
  EXPECT_TRUE(q.GuardsHold(0xAB));
}

// Every odd and even size: every sample written (two fills give the same
// picture) and no byte outside the picture touched.
TEST(PackedYuvToI420, EverySizeWritesThePictureExactly) {
  // The fixed seed makes the generator yield the same bytes on every run, so a failing size can be
  // reproduced.
  std::mt19937 random(1);
  const Kernel kernels[] = {&JexYUY2ToI420_, &JexUYVYToI420_, &JexYuv2ToI420_, &JexM420ToI420_};
  for (Kernel k : kernels) {
    for (JexSizeT w = 1; w <= 9; ++w)
      for (JexSizeT h = 1; h <= 6; ++h)
        for (bool flip : {false, true}) {
          bool m420 = k == &JexM420ToI420_;
          // For M420 a stride covers a group of two lines, so the row count is the number of
          // groups: height 3 needs 2. With an odd width the packed rows end inside a pair: width 3
          // gives 6 bytes, so the last pair has just two of its four.
          JexSizeT stride = m420 ? 3 * w : 2 * w, rows = m420 ? (h + 1) / 2 : h;
          std::vector<uint8_t> src(stride * rows);
          for (auto& x : src) x = (uint8_t)random();
          // A sample the kernel skips keeps 0xAB in one picture and 0xCD in the other, so the
          // comparison below fails on it.
          Picture a(w, h, 0xAB), b(w, h, 0xCD);
          Convert(k, a, src.data(), stride, w, h, flip);
          Convert(k, b, src.data(), stride, w, h, flip);
          ASSERT_TRUE(a.SameInside(b)) << w << "x" << h;
          ASSERT_TRUE(a.GuardsHold(0xAB)) << w << "x" << h;
          ASSERT_TRUE(b.GuardsHold(0xCD)) << w << "x" << h;
        }
  }
}

using Rotating = void (*)(JEX_RGBTOI420_ARGS, uint32_t);

// The picture must already have the turned size, while w and h stay those of the source, whose
// rows are packed without padding at 2 * w bytes.
void Rotate(Rotating k, Picture& p, const std::vector<uint8_t>& src, JexSizeT w, JexSizeT h,
            uint32_t angle, bool flip = false) {
  k(p.y.data(), p.width + 1, p.u.data(), p.cw + 1, p.v.data(), p.cw + 1, src.data(), 2 * w, w, h,
    flip, angle);
}

TEST(PackedYuvToI420, QuarterTurn) {
  // 4 by 2: rows (Y 1 2 3 4) and (Y 5 6 7 8).
  const std::vector<uint8_t> src = {1, 100, 2, 200, 3, 110, 4, 210, 5, 102, 6, 202, 7, 112, 8, 212};
  Picture p(2, 4);
  Rotate(&JexYUY2ToI420WithRotation_, p, src, 4, 2, 90);
  for (int r = 0; r < 4; ++r) {
    EXPECT_EQ(p.Y(r, 1), 1 + r);  // source row 0 becomes the right column
    EXPECT_EQ(p.Y(r, 0), 5 + r);
  }
  // Chroma is averaged over the rows and then turned: (100 + 102) / 2 = 101 and (110 + 112) / 2 =
  // 111. The left source pair ends up on top.
  EXPECT_EQ(p.U(0, 0), 101);
  EXPECT_EQ(p.U(1, 0), 111);
  Picture h(4, 2);
  Rotate(&JexYUY2ToI420WithRotation_, h, src, 4, 2, 180);
  EXPECT_EQ(h.Y(0, 0), 8);
  EXPECT_EQ(h.Y(1, 3), 1);
  // The half turn brings the right source pair to the left: (210 + 212) / 2 = 211.
  EXPECT_EQ(h.V(0, 0), 211);
  Picture t(2, 4);
  Rotate(&JexYUY2ToI420WithRotation_, t, src, 4, 2, 270);
  // At 270 the source's left column becomes the bottom row, so sample 1 goes to the lower left
  // corner and the left pair's chroma to chroma row 1.
  EXPECT_EQ(t.Y(3, 0), 1);
  EXPECT_EQ(t.Y(0, 1), 8);
  EXPECT_EQ(t.U(1, 0), 101);
}

TEST(PackedYuvToI420, RotationsOfEverySizeStayInsideThePicture) {
  std::mt19937 random(2);
  const Rotating kernels[] = {&JexYUY2ToI420WithRotation_, &JexUYVYToI420WithRotation_};
  for (Rotating k : kernels)
    for (JexSizeT w = 1; w <= 7; ++w)
      for (JexSizeT h = 1; h <= 7; ++h)
        for (uint32_t angle : {0u, 90u, 180u, 270u})
          for (bool flip : {false, true}) {
            std::vector<uint8_t> src(2 * w * h);
            for (auto& x : src) x = (uint8_t)random();
            bool quarter = angle == 90 || angle == 270;
            // Quarter turns swap width and height, so a 3 by 2 source needs a 2 by 3 picture.
            JexSizeT ow = quarter ? h : w, oh = quarter ? w : h;
            Picture a(ow, oh, 0xAB), b(ow, oh, 0xCD), plain(w, h);
            Rotate(k, a, src, w, h, angle, flip);
            Rotate(k, b, src, w, h, angle, flip);
            ASSERT_TRUE(a.SameInside(b)) << w << "x" << h << " " << angle;
            ASSERT_TRUE(a.GuardsHold(0xAB)) << w << "x" << h << " " << angle;
            // Angle 0 with the same flip is the reference for the luma check, so the expected
            // order is flip first, then turn.
            Rotate(k, plain, src, w, h, 0, flip);
            // Luma lands where the turn puts it.
            for (JexSizeT y = 0; y < h; ++y)
              for (JexSizeT x = 0; x < w; ++x) {
                // With w = 3 and h = 2, source sample y = 0, x = 2 goes to row 2, column 1 at 90
                // degrees, to row 1, column 0 at 180 and to row 0, column 0 at 270.
                JexSizeT r = angle == 0     ? y
                             : angle == 90  ? x
                             : angle == 180 ? h - 1 - y
                                            : w - 1 - x;
                JexSizeT c = angle == 0     ? x
                             : angle == 90  ? h - 1 - y
                             : angle == 180 ? w - 1 - x
                                            : y;
                ASSERT_EQ(a.Y(r, c), plain.Y(y, x)) << w << "x" << h << " " << angle;
              }
          }
}

TEST(PackedYuvToI420, UnknownAngleWritesNothing) {
  std::vector<uint8_t> src(2 * 4 * 4, 7);
  Picture p(4, 4);
  Rotate(&JexUYVYToI420WithRotation_, p, src, 4, 4, 45);
  // The fresh picture carries the same default fill, and the source bytes are 7, so any luma
  // copied would differ from it.
  EXPECT_TRUE(p.SameInside(Picture(4, 4)));
}

}  // namespace

}  // namespace packedyuvtoi420_test
