// RGB to I420 and I444: the matrices' reference colours, the block averaging
// of both chroma methods, odd sizes, flipping, the Bayer interpolation and
// its failed scratch allocation.
#include <gtest/gtest.h>

#include <string.h>

#include <random>
#include <vector>

#include "jex/os/jexmemory.h"
#include "jex/video/common/jexrgbtoi420.h"

namespace rgbtoi420_test {

namespace {

// A destination picture whose planes carry one extra row and column, so plane strides are width +
// 1 and cw + 1. Subsampled chroma rounds up: a width of 3 gives cw 2. With full set, chroma has
// the luma size, as the I444 kernels need.
struct I420 {
  // Declared ahead of the planes because members are initialised in declaration order and u and v
  // are sized from cw and ch.
  JexSizeT width, height, cw, ch;
  std::vector<uint8_t> y, u, v;  // each with a guard row and column of 0xAB
  I420(JexSizeT w, JexSizeT h, bool full = false)
      : width(w),
        height(h),
        cw(full ? w : (w + 1) / 2),
        ch(full ? h : (h + 1) / 2),
        y((w + 1) * (h + 1), 0xAB),
        u((cw + 1) * (ch + 1), 0xAB),
        v((cw + 1) * (ch + 1), 0xAB) {}
  // Row and column may equal height and width here; that reaches the guard samples, which
  // GuardsIntact relies on.
  uint8_t Y(JexSizeT r, JexSizeT c) const { return y[r * (width + 1) + c]; }
  uint8_t U(JexSizeT r, JexSizeT c) const { return u[r * (cw + 1) + c]; }
  uint8_t V(JexSizeT r, JexSizeT c) const { return v[r * (cw + 1) + c]; }
  // The loops run one past the picture on purpose and look only at the extra row and column. A
  // stray write of 0xAB itself would go unnoticed.
  bool GuardsIntact() const {
    for (JexSizeT r = 0; r <= height; ++r)
      for (JexSizeT c = 0; c <= width; ++c)
        if ((r == height || c == width) && Y(r, c) != 0xAB) return false;
    for (JexSizeT r = 0; r <= ch; ++r)
      for (JexSizeT c = 0; c <= cw; ++c)
        if ((r == ch || c == cw) && (U(r, c) != 0xAB || V(r, c) != 0xAB)) return false;
    return true;
  }
  // Takes 0xAB (171) as "not written", so it suits only sources whose converted samples cannot be
  // 171. The random-source test compares two different fills instead.
  bool AllWritten() const {
    for (JexSizeT r = 0; r < height; ++r)
      for (JexSizeT c = 0; c < width; ++c)
        if (Y(r, c) == 0xAB) return false;
    for (JexSizeT r = 0; r < ch; ++r)
      for (JexSizeT c = 0; c < cw; ++c)
        if (U(r, c) == 0xAB || V(r, c) == 0xAB) return false;
    return true;
  }
};

using Kernel = void (*)(JEX_RGBTOI420_ARGS);

void Convert(Kernel k, I420& out, const std::vector<uint8_t>& src, JexSizeT stride,
             bool flip = false) {
  // Passing width + 1 and cw + 1 as strides turns the guard column into row padding, so a kernel
  // that writes past the end of a row hits it.
  k(out.y.data(), out.width + 1, out.u.data(), out.cw + 1, out.v.data(), out.cw + 1, src.data(),
    stride, out.width, out.height, flip);
}

// One pixel of the given colour in the kernel's byte order.
std::vector<uint8_t> Pixel(const char* order, uint8_t r, uint8_t g, uint8_t b) {
  std::vector<uint8_t> p;
  // A letter other than R, G or B yields 0x55, so a kernel that mixed the alpha byte into a colour
  // would miss the expected values. The length of the order string is also the pixel size in
  // bytes.
  for (const char* c = order; *c; ++c)
    p.push_back(*c == 'R' ? r : *c == 'G' ? g : *c == 'B' ? b : 0x55);
  return p;
}

struct KernelCase {
  // More than a label: the tests compare the first four characters with "I444" to decide whether
  // the chroma planes are full size.
  const char* name;
  Kernel kernel;
  const char* order;
  int set;  // 0: BT.601 7-bit, 1: BT.601 8-bit, 2: BT.709 8-bit
};

const KernelCase kKernels[] = {
    {"ABGR", &JexABGRToI420_, "ABGR", 0},
    {"ARGB", &JexARGBToI420_, "ARGB", 0},
    {"BGRA", &JexBGRAToI420_, "BGRA", 0},
    {"RGBA", &JexRGBAToI420_, "RGBA", 0},
    {"BGRA709", &JexBGRAToI420UsingBT709_, "BGRA", 2},
    {"raw", &JexRawToI420_, "RGB", 1},
    {"24BG", &Jex24BGToI420_, "BGR", 1},
    {"I444", &JexBGRAToI444_, "BGRA", 0},
    {"I444709", &JexBGRAToI444UsingBT709_, "BGRA", 2},
};

TEST(RgbToI420, ReferenceColours) {
  struct Colour {
    uint8_t r, g, b;
    // Indexed by KernelCase::set. An entry of -1 means that the value is not checked for that set.
    int y[3], u[3], v[3];
  };  // per set
  // Set 0 can be followed by hand with the luma weights 33, 64, 13: white gives (110 * 255 >> 7) +
  // 16 = 219 + 16 = 235, and red gives (33 * 255 >> 7) + 16 = 65 + 16 = 81.
  const Colour colours[] = {
      {255, 255, 255, {235, 235, 235}, {128, 128, 127}, {128, 128, 128}},
      {0, 0, 0, {16, 16, 16}, {128, 128, 128}, {128, 128, 128}},
      {255, 0, 0, {81, 81, 62}, {90, 90, 102}, {239, 239, 239}},
      {0, 255, 0, {143, 144, -1}, {-1, 54, -1}, {-1, 34, -1}},
      {0, 0, 255, {41, 40, -1}, {239, 239, -1}, {110, 110, -1}},
      {255, 255, 0, {-1, -1, -1}, {16, 16, 15}, {-1, -1, -1}},
  };
  for (const KernelCase& k : kKernels) {
    for (const Colour& c : colours) {
      // Size 1 has no full 2x2 block, 2 is exactly one block, and 3 adds an odd last row and
      // column to a block.
      for (JexSizeT size : {1u, 2u, 3u}) {
        bool full = strncmp(k.name, "I444", 4) == 0;
        std::vector<uint8_t> src;
        std::vector<uint8_t> p = Pixel(k.order, c.r, c.g, c.b);
        for (JexSizeT i = 0; i < size * size; ++i) src.insert(src.end(), p.begin(), p.end());
        I420 out(size, size, full);
        Convert(k.kernel, out, src, size * p.size());
        ASSERT_TRUE(out.AllWritten()) << k.name << " " << size;
        ASSERT_TRUE(out.GuardsIntact()) << k.name << " " << size;
        if (c.y[k.set] >= 0) {
          // The last luma sample is the one handled by the odd-edge path at sizes 1 and 3. A
          // uniform source makes the expected value the same wherever it is read.
          EXPECT_EQ(out.Y(size - 1, size - 1), c.y[k.set])
              << k.name << " " << (int)c.r << (int)c.g << (int)c.b;
        }
        if (c.u[k.set] >= 0) {
          EXPECT_EQ(out.U(0, 0), c.u[k.set]) << k.name << " " << (int)c.r << (int)c.g << (int)c.b;
        }
        if (c.v[k.set] >= 0) {
          EXPECT_EQ(out.V(0, 0), c.v[k.set]) << k.name << " " << (int)c.r << (int)c.g << (int)c.b;
        }
      }
    }
  }
  std::vector<uint8_t> grey = Pixel("BGRA", 128, 128, 128);
  I420 out(1, 1);
  Convert(&JexBGRAToI420_, out, grey, 4);
  // (110 * 128 >> 7) + 16 = 110 + 16 = 126.
  EXPECT_EQ(out.Y(0, 0), 126);
}

TEST(RgbToI420, BlockAveragingOrder) {
  // Four different pixels: average then convert, or convert then average.
  const uint8_t rgb[4][3] = {{10, 200, 30}, {250, 7, 99}, {3, 3, 180}, {77, 140, 220}};
  std::vector<uint8_t> bgra, raw;
  for (auto& p : rgb) {
    bgra.insert(bgra.end(), {p[2], p[1], p[0], 0});
    raw.insert(raw.end(), {p[0], p[1], p[2]});
  }
  I420 a(2, 2), b(2, 2);
  Convert(&JexBGRAToI420_, a, bgra, 8);
  Convert(&JexRawToI420_, b, raw, 6);
  // Rounds halves up, and is applied down the columns first and then across. For red, 10 and 3
  // give 7, 250 and 77 give 164, and those give 86, while the exact mean is 85. Changing the order
  // or the rounding changes the expected chroma.
  auto avg = [](int x, int y) { return (x + y + 1) >> 1; };
  int c[3];
  for (int n = 0; n < 3; ++n) c[n] = avg(avg(rgb[0][n], rgb[2][n]), avg(rgb[1][n], rgb[3][n]));
  // With the averages 86, 88 and 133 the sum is 2558, and 2558 >> 7 is 19, so U is 147. The 24-bit
  // path below gives 148 for the same four pixels, which is how the test tells the two methods
  // apart.
  EXPECT_EQ(a.U(0, 0), ((-19 * c[0] - 37 * c[1] + 56 * c[2]) >> 7) + 128);
  EXPECT_EQ(a.V(0, 0), ((56 * c[0] - 47 * c[1] - 9 * c[2]) >> 7) + 128);
  int u = 0, v = 0;
  for (auto& p : rgb) {
    // The shift happens per pixel, before summing, and rounds towards minus infinity: the first
    // pixel gives -11820 >> 8 = -47. Summing first and shifting once could give another result.
    u += (-38 * p[0] - 74 * p[1] + 112 * p[2]) >> 8;
    v += (112 * p[0] - 94 * p[1] - 18 * p[2]) >> 8;
  }
  // 514 is 4 * 128 + 2: the offset of 128 for four samples plus half the divisor for rounding.
  // Here u is -47 + 4 + 77 + 44 = 78, so (78 + 514) >> 2 = 148.
  EXPECT_EQ(b.U(0, 0), (u + 514) >> 2);
  EXPECT_EQ(b.V(0, 0), (v + 514) >> 2);
  EXPECT_EQ(a.Y(1, 0), ((33 * 3 + 64 * 3 + 13 * 180) >> 7) + 16);
}

TEST(RgbToI420, OddSizesWriteEverySampleAndNothingElse) {
  std::mt19937 random(5);
  for (const KernelCase& k : kKernels) {
    bool full = strncmp(k.name, "I444", 4) == 0;
    JexSizeT bytes = strlen(k.order);
    for (JexSizeT w = 1; w <= 9; ++w) {
      for (JexSizeT h = 1; h <= 5; ++h) {
        // The three spare bytes keep a four-byte load at the last 24-bit pixel inside the vector.
        std::vector<uint8_t> src(w * bytes * h + 3);
        for (auto& x : src) x = (uint8_t)random();
        I420 out(w, h, full);
        Convert(k.kernel, out, src, w * bytes);
        // A sample that happens to be 0xAB is recomputed with another fill below.
        I420 again(w, h, full);
        // The fill covers the guards of this second picture too, so only the first one can be
        // passed to GuardsIntact.
        std::fill(again.y.begin(), again.y.end(), 0xCD);
        std::fill(again.u.begin(), again.u.end(), 0xCD);
        std::fill(again.v.begin(), again.v.end(), 0xCD);
        Convert(k.kernel, again, src, w * bytes);
        // A sample the kernel skips holds 0xAB in one picture and 0xCD in the other, so equality
        // proves that it was written as well as that the result is repeatable.
        for (JexSizeT r = 0; r < h; ++r)
          for (JexSizeT c = 0; c < w; ++c)
            ASSERT_EQ(out.Y(r, c), again.Y(r, c)) << k.name << " " << w << "x" << h;
        for (JexSizeT r = 0; r < out.ch; ++r)
          for (JexSizeT c = 0; c < out.cw; ++c) {
            ASSERT_EQ(out.U(r, c), again.U(r, c)) << k.name << " " << w << "x" << h;
            ASSERT_EQ(out.V(r, c), again.V(r, c)) << k.name << " " << w << "x" << h;
          }
        ASSERT_TRUE(out.GuardsIntact()) << k.name << " " << w << "x" << h;
      }
    }
  }
}

TEST(RgbToI420, Odd24BitCornerRepeatsItsNeighbours) {
  std::mt19937 random(9);
  std::vector<uint8_t> src(3 * 3 * 3);
  for (auto& x : src) x = (uint8_t)random();
  I420 out(3, 3);
  Convert(&Jex24BGToI420_, out, src, 9);
  // At an odd corner the 24-bit kernel repeats the luma sample above instead of converting the
  // last pixel. Random input is needed to see this, as the uniform colours of ReferenceColours
  // would hide it.
  EXPECT_EQ(out.Y(2, 2), out.Y(1, 2));
  // The corner chroma is the rounded mean of the samples to its left and above it, so both must be
  // written before it.
  EXPECT_EQ(out.U(1, 1), (out.U(1, 0) + out.U(0, 1) + 1) >> 1);
  EXPECT_EQ(out.V(1, 1), (out.V(1, 0) + out.V(0, 1) + 1) >> 1);
}

TEST(RgbToI420, FlipReadsBottomUp) {
  std::vector<uint8_t> src = {10, 20, 30, 0, 40, 50, 60, 0, 200, 100, 0, 0, 90, 80, 70, 0};
  I420 plain(2, 2), flipped(2, 2);
  Convert(&JexBGRAToI420_, plain, src, 8);
  // The source pointer stays at the first row in memory when flipping; the kernel itself finds the
  // last row.
  Convert(&JexBGRAToI420_, flipped, src, 8, true);
  // The first pixel is B 10, G 20, R 30, so its luma is (2400 >> 7) + 16 = 34; flipping moves it
  // to the lower row.
  EXPECT_EQ(plain.Y(0, 0), flipped.Y(1, 0));
  EXPECT_EQ(plain.Y(1, 1), flipped.Y(0, 1));
  // Both rows fall into one chroma block, and the vertical average does not depend on their order,
  // so chroma is unchanged.
  EXPECT_EQ(plain.U(0, 0), flipped.U(0, 0));
  EXPECT_EQ(plain.V(0, 0), flipped.V(0, 0));
}

TEST(RgbToI420, GeneralCoefficientsWeighBytesTwoOneZero) {
  // Three triples, for Y, U and V, each listed from the weight of byte 2 down to byte 0. With byte
  // 2 at 255, Y is (66 * 255 >> 8) + 16 = 81 and V is (112 * 255 >> 8) + 128 = 239.
  JexRgbToYuvCoefficients k = {{66, 129, 25, -38, -74, 112, 112, -94, -18}};
  std::vector<uint8_t> src = {0, 0, 255, 0};  // byte 2 full: red under these weights
  I420 out(1, 1);
  JexARGBToI420General_(out.y.data(), 2, out.u.data(), 2, out.v.data(), 2, src.data(), 4, 1, 1,
                        false, &k);
  EXPECT_EQ(out.Y(0, 0), 81);
  EXPECT_EQ(out.V(0, 0), 239);
  JexRgbToYuvCoefficients big = {{512, 0, 0, 0, 0, 0, 0, 0, 0}};
  JexARGBToI420General_(out.y.data(), 2, out.u.data(), 2, out.v.data(), 2, src.data(), 4, 1, 1,
                        false, &big);
  // 512 * 255 >> 8 is 510, and 526 modulo 256 is 14: the kernel wraps and does not clamp to 255.
  EXPECT_EQ(out.Y(0, 0), (uint8_t)(510 + 16));  // stored modulo 256
}

TEST(RgbToI420, BayerMosaic) {
  for (uint8_t value : {0, 77, 255}) {
    std::vector<uint8_t> mosaic(5 * 3, value);
    I420 out(5, 3);
    ASSERT_TRUE(JexBYR1ToI420_(out.y.data(), 6, out.u.data(), 4, out.v.data(), 4, mosaic.data(), 5,
                               5, 3, false));
    // A flat mosaic interpolates to equal R, G and B, so luma uses the weight sum 33 + 64 + 13 =
    // 110; 77 gives 66 + 16 = 82. The chroma weights sum to 0, which leaves 128.
    EXPECT_EQ(out.Y(2, 4), ((110 * value) >> 7) + 16);
    EXPECT_EQ(out.U(1, 2), 128);
    EXPECT_EQ(out.V(0, 0), 128);
    EXPECT_TRUE(out.GuardsIntact());
  }
  // B 100, G 50 / G 60, R 200: the interpolated B site is (100, 77, 102).
  std::vector<uint8_t> cell = {100, 50, 60, 200};
  I420 out(2, 2);
  ASSERT_TRUE(JexBYR1ToI420_(out.y.data(), 3, out.u.data(), 2, out.v.data(), 2, cell.data(), 2, 2,
                             2, false));
  // The weights go red, green, blue, the reverse of the order in the note above: 3366 + 4928 +
  // 1300 = 9594, and (9594 >> 7) + 16 = 90.
  EXPECT_EQ(out.Y(0, 0), ((33 * 102 + 64 * 77 + 13 * 100) >> 7) + 16);
}

void* RefuseAllocation(JexAllocator*, JexSizeT) { return nullptr; }

TEST(RgbToI420, BayerFailsWhenItsScratchCannotBeAllocated) {
  std::vector<uint8_t> mosaic(4 * 4, 9);
  I420 out(4, 4);
  JexAllocator* heap = JexMemoryGetAllocator();
  // The allocator is shared, so the whole structure is saved and put back straight after the call,
  // before any check. A hook left in place would refuse later allocations too.
  JexAllocator saved = *heap;
  heap->allocate = &RefuseAllocation;
  bool ok = JexBYR1ToI420_(out.y.data(), 5, out.u.data(), 3, out.v.data(), 3, mosaic.data(), 4, 4,
                           4, false);
  *heap = saved;
  EXPECT_FALSE(ok);
  EXPECT_EQ(out.Y(0, 0), 0xAB);  // nothing written
  // The real allocator is back, so this refusal comes from the size: 2^40 by 2^40 is 2^80 samples,
  // more than a 64-bit size can hold. It has to come before any sample is touched, since these
  // buffers suit only a 4x4 picture.
  EXPECT_FALSE(JexBYR1ToI420_(out.y.data(), 5, out.u.data(), 3, out.v.data(), 3, mosaic.data(), 4,
                              (JexSizeT)1 << 40, (JexSizeT)1 << 40, false));
}

}  // namespace

}  // namespace rgbtoi420_test
