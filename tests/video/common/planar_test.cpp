// Plane geometry: rotations, mirroring, chroma splitting, flips, border
// extension and the NV12, NV21 and I420 copies, including odd sizes.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "jex/video/common/jexplanar.h"

namespace {

// Planes built from letters can be compared as strings, which keeps the expected layouts readable.
std::string Text(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

TEST(Planar, RotationsOfASmallPlane) {
  const std::vector<uint8_t> src = {'a', 'b', 'c', 'd', 'e', 'f'};
  std::vector<uint8_t> out(6, '.');
  // The size passed is the source's, 3 wide and 2 high, while the output stride of 2 is the turned
  // width. Rows abc and def become da, eb and fc.
  JexPlanarRotation_(src.data(), 3, out.data(), 2, 3, 2, 90);
  EXPECT_EQ(Text(out), "daebfc");
  JexPlanarRotation_(src.data(), 3, out.data(), 2, 3, 2, 270);
  EXPECT_EQ(Text(out), "cfbead");
  JexPlanarRotation_(src.data(), 3, out.data(), 3, 3, 2, 180);
  EXPECT_EQ(Text(out), "fedcba");
  std::vector<uint8_t> same = src;
  // With angle 0 the source and destination may be the same plane, which must come out unchanged.
  JexPlanarRotation_(same.data(), 3, same.data(), 3, 3, 2, 0);
  EXPECT_EQ(same, src);
  std::vector<uint8_t> untouched(6, '.');
  // An angle that is not a quarter-turn multiple leaves the output alone here, unlike the chroma
  // rotation in the next test.
  JexPlanarRotation_(src.data(), 3, untouched.data(), 3, 3, 2, 45);
  EXPECT_EQ(Text(untouched), "......");
  // Mirroring reverses the samples within each row and keeps the row order.
  JexPlanarMirror_(src.data(), 3, out.data(), 3, 3, 2);
  EXPECT_EQ(Text(out), "cbafed");
}

TEST(Planar, ChromaSplitting) {
  const std::vector<uint8_t> src = {'u', 'U', 'v', 'V', 'w', 'W', 'x', 'X'};  // 2 pairs x 2 rows
  std::vector<uint8_t> a(4, '.'), b(4, '.');
  // The width counts pairs, not bytes: two pairs per row with a source stride of 4 bytes.
  JexPlanarUVDeinterlace_(src.data(), 4, a.data(), 2, b.data(), 2, 2, 2);
  EXPECT_EQ(Text(a), "uvwx");
  EXPECT_EQ(Text(b), "UVWX");
  JexPlanarUVDeinterlaceMirror_(src.data(), 4, a.data(), 2, b.data(), 2, 2, 2);
  // Whole pairs change places, so both outputs are reversed row by row and no sample moves from
  // one plane to the other.
  EXPECT_EQ(Text(a), "vuxw");
  JexPlanarUVDeinterlaceRotation_(src.data(), 4, a.data(), 2, b.data(), 2, 2, 2,
                                  45);  // acts as 270
  // The first plane is uv over wx before the turn. At 270 its right column, v then x, becomes the
  // top row; at 90 below, its left column read upwards does, giving w then u.
  EXPECT_EQ(Text(a), "vxuw");
  JexPlanarUVDeinterlaceRotation_(src.data(), 4, a.data(), 2, b.data(), 2, 2, 2, 90);
  EXPECT_EQ(Text(a), "wuxv");
  const std::vector<uint8_t> rows = {10, 20, 11, 40};
  std::vector<uint8_t> half(2);
  // The height counts output rows, so a height of 1 consumes two input rows. 10 and 11 average to
  // 10.5, rounded up to 11, and 20 and 40 give 30.
  JexPlanarUV422To420_(rows.data(), 2, half.data(), 2, 2, 1);
  EXPECT_EQ(half[0], 11);
  EXPECT_EQ(half[1], 30);
}

TEST(Planar, FlipVerticalServesOddHeights) {
  std::vector<uint8_t> y = {0, 1, 2, 3, 4}, u = {10, 11, 12}, v = {20, 21, 22};
  // The planes are flipped in place. Five luma rows swap 0 with 4 and 1 with 3 and leave row 2,
  // while chroma has (5 + 1) / 2 = 3 rows.
  JexI420FlipVertical_(y.data(), 1, u.data(), 1, v.data(), 1, 1, 5);
  EXPECT_EQ(y, (std::vector<uint8_t>{4, 3, 2, 1, 0}));
  EXPECT_EQ(u, (std::vector<uint8_t>{12, 11, 10}));  // chroma row 2 belongs to luma row 4
  EXPECT_EQ(v, (std::vector<uint8_t>{22, 21, 20}));
  std::vector<uint8_t> one = {7};
  JexI420FlipVertical_(one.data(), 1, u.data(), 1, v.data(), 1, 1, 1);
  EXPECT_EQ(one[0], 7);
}

TEST(Planar, BorderExtension) {
  // A plane of 4 by 3 whose picture is the middle two columns of the first two rows; the dots are
  // the border to be filled.
  std::vector<uint8_t> plane = {'.', 'a', 'b', '.', '.', 'c', 'd', '.', '.', '.', '.', '.'};
  JexImagePadLeftOrRight_(plane.data() + 1, plane.data(), 4, 1, 2);
  JexImagePadLeftOrRight_(plane.data() + 2, plane.data() + 3, 4, 1, 2);
  JexImagePadLeftOrRight_(plane.data(), plane.data() + 8, 4, 0, 1);
  // The bottom border is copied after the sides, since it takes the whole of row 1, corners
  // included. Copied earlier, it would carry the dots at both ends of that row along.
  JexImagePadTopOrBottom_(plane.data() + 4, plane.data() + 8, 4, 4, 1);
  EXPECT_EQ(Text(plane), "aabbccddccdd");
}

TEST(Planar, Nv21PairsAndOddSizes) {
  const std::vector<uint8_t> luma = {1, 2, 3, 4}, pairs = {10, 20};
  std::vector<uint8_t> y(4), u(1), v(1);
  JexNV21ToI420_(y.data(), 2, u.data(), 1, v.data(), 1, luma.data(), pairs.data(), 2, 2, 2, false);
  // In NV21 the first byte of a pair is V, so 10 goes to v and 20 to u. The NV12 call below reads
  // the same bytes the other way round.
  EXPECT_EQ(v[0], 10);
  EXPECT_EQ(u[0], 20);
  JexNV12ToI420_(y.data(), 2, u.data(), 1, v.data(), 1, luma.data(), pairs.data(), 2, 2, 2, true);
  EXPECT_EQ(y, (std::vector<uint8_t>{3, 4, 1, 2}));
  EXPECT_EQ(u[0], 10);
  // 3 x 3: stride 3 for both planes; the chroma rows hold one pair and a lone byte.
  const std::vector<uint8_t> l3 = {1, 2, 3, 4, 5, 6, 7, 8, 9}, c3 = {10, 20, 30, 11, 21, 31};
  std::vector<uint8_t> y3(9, 0xAB), u3(4, 0xAB), v3(4, 0xAB);
  JexNV12ToI420_(y3.data(), 3, u3.data(), 2, v3.data(), 2, l3.data(), c3.data(), 3, 3, 3, false);
  EXPECT_EQ(y3, l3);
  // The lone third byte goes to the plane of first bytes. The other plane has no sample for that
  // column and repeats the one before it, hence 20 20 and 21 21.
  EXPECT_EQ(u3, (std::vector<uint8_t>{10, 30, 11, 31}));
  EXPECT_EQ(v3, (std::vector<uint8_t>{20, 20, 21, 21}));
  // Rotated by 90: 3 wide and 3 tall, every sample written.
  std::vector<uint8_t> yr(9, 0xAB), ur(4, 0xAB), vr(4, 0xAB);
  JexNV12ToI420WithRotation_(yr.data(), 3, ur.data(), 2, vr.data(), 2, l3.data(), c3.data(), 3, 3,
                             3, false, 90);
  EXPECT_EQ(yr, (std::vector<uint8_t>{7, 4, 1, 8, 5, 2, 9, 6, 3}));
  // The unrotated u plane is 10 30 over 11 31, and its left column read upwards becomes the top
  // row.
  EXPECT_EQ(ur, (std::vector<uint8_t>{11, 10, 31, 30}));
  std::vector<uint8_t> none(9, 0xAB);
  JexNV21ToI420WithRotation_(none.data(), 3, ur.data(), 2, vr.data(), 2, l3.data(), c3.data(), 3, 3,
                             3, false, 45);
  EXPECT_EQ(none, std::vector<uint8_t>(9, 0xAB));
}

TEST(Planar, I420CopyWithFlip) {
  const std::vector<uint8_t> y = {1, 2, 3, 4, 5, 6}, u = {10, 11}, v = {20, 21};  // 2 x 3
  std::vector<uint8_t> dy(6), du(2), dv(2);
  JexI420Copy_(y.data(), 2, u.data(), 1, v.data(), 1, dy.data(), 2, du.data(), 1, dv.data(), 1, 2,
               3, true);
  // Luma has three rows and chroma two, and each plane is flipped by its own row count: the middle
  // luma row stays and the two chroma rows swap.
  EXPECT_EQ(dy, (std::vector<uint8_t>{5, 6, 3, 4, 1, 2}));
  EXPECT_EQ(du, (std::vector<uint8_t>{11, 10}));
  JexI420Copy_(y.data(), 2, u.data(), 1, v.data(), 1, dy.data(), 2, du.data(), 1, dv.data(), 1, 2,
               3, false);
  EXPECT_EQ(dy, y);
  EXPECT_EQ(dv, v);
}

// The unrotated NV12 and NV21 conversions and the chroma split against a
// sample-by-sample model, for widths around the sixteen-pair step, odd
// heights, flipped or not, with misaligned planes; nothing around the
// planes is touched.
TEST(Planar, NvToI420MatchesSampleModel) {
  std::mt19937 random(31);
  for (size_t w = 0; w <= 70; ++w)
    for (size_t h : {0, 1, 2, 3, 5, 8}) {
      // The offset of 0 to 3 bytes is applied to the source and destination planes alike. Width or
      // height 0 gives no samples, so those cases check that nothing is written.
      size_t off = random() % 4, cw = (w + 1) / 2, ch = (h + 1) / 2;
      bool flip = (random() & 1) != 0;
      // Luma and chroma share one stride, so it must hold whole pairs: w is rounded up to even
      // before the padding is added.
      size_t stride = w + (w & 1) + off + 2;
      std::vector<uint8_t> luma(stride * h + off + 1), chroma(stride * ch + off + 1);
      for (uint8_t& b : luma) b = (uint8_t)random();
      for (uint8_t& b : chroma) b = (uint8_t)random();
      size_t sy = w + off + 1, sc = cw + off + 3;
      for (bool nv21 : {false, true}) {
        // The planes start at 0xAB and the expected ones are copied from them, so comparing whole
        // vectors also covers the bytes before, between and after the rows.
        std::vector<uint8_t> y(sy * h + off + 2, 0xAB), u(sc * ch + off + 2, 0xAB), v(u);
        std::vector<uint8_t> ey(y), eu(u), ev(v);
        for (size_t r = 0; r < h; ++r)
          for (size_t x = 0; x < w; ++x)
            ey[off + r * sy + x] = luma[off + (flip ? h - 1 - r : r) * stride + x];
        for (size_t r = 0; r < ch; ++r) {
          // A flip reverses the chroma rows among themselves: at height 5 there are three, and
          // output row 0 reads row 2.
          const uint8_t* row = chroma.data() + off + (flip ? ch - 1 - r : r) * stride;
          // The value used when a row has no second byte at all, which is width 1. For wider odd
          // rows the variable still holds the previous pair's second byte, so the last column
          // repeats it.
          uint8_t second = 128;
          for (size_t x = 0; x < cw; ++x) {
            if (2 * x + 1 < w) second = row[2 * x + 1];
            (nv21 ? ev : eu)[off + r * sc + x] = row[2 * x];
            (nv21 ? eu : ev)[off + r * sc + x] = second;
          }
        }
        (nv21 ? JexNV21ToI420_ : JexNV12ToI420_)(y.data() + off, sy, u.data() + off, sc,
                                                 v.data() + off, sc, luma.data() + off,
                                                 chroma.data() + off, stride, w, h, flip);
        std::string what = std::to_string(w) + "x" + std::to_string(h) +
                           (nv21 ? " NV21" : " NV12") + (flip ? " flipped" : "");
        EXPECT_EQ(y, ey) << what;
        EXPECT_EQ(u, eu) << what;
        EXPECT_EQ(v, ev) << what;
      }
    }
}

}  // namespace
