// The sub-pixel interpolation kernels: libvpx's convolution on the same
// blocks, the worked samples, the footprint, and the SSSE3 and AVX2 forms
// against the portable ones, bit for bit.
#include <gtest/gtest.h>

#include <stddef.h>
#include <string.h>

#include <random>
#include <vector>

#include "jex/os/jexcpufeatures.h"
#include "jex/video/vp9/codec/common/jexvp9interpolate_impl.h"
#include "jex/video/vp9/codec/common/jexvp9tables_gen.h"

extern "C" {
// libvpx's one-direction convolutions (portable forms): the filter is the
// 16 rows of one kind, positions and steps in sixteenths.
typedef int16_t VpxKernel[8];
// Every function takes start and step for both directions, but the horizontal ones use only x0 and
// xStep and the vertical ones only y0 and yStep. The tests pass the same values for both.
void vpx_convolve8_horiz_c(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst,
                           ptrdiff_t dstStride, const VpxKernel* filter, int x0, int xStep, int y0,
                           int yStep, int w, int h);
void vpx_convolve8_vert_c(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst,
                          ptrdiff_t dstStride, const VpxKernel* filter, int x0, int xStep, int y0,
                          int yStep, int w, int h);
// The averaging forms read the destination and store the mean of old and new sample, rounded up,
// so the destination must be filled before the call.
void vpx_convolve8_avg_horiz_c(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst,
                               ptrdiff_t dstStride, const VpxKernel* filter, int x0, int xStep,
                               int y0, int yStep, int w, int h);
void vpx_convolve8_avg_vert_c(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst,
                              ptrdiff_t dstStride, const VpxKernel* filter, int x0, int xStep,
                              int y0, int yStep, int w, int h);
}

namespace {

// A source with the 8-tap margin around a block of up to 72 x 72.
struct Source {
  // Starting at row 8 and column 8, a block of 72 leaves 96 - 8 - 72 = 16 samples after it; the
  // filter needs only 3 before and 4 after.
  static constexpr int kStride = 96;
  std::vector<uint8_t> px = std::vector<uint8_t>(kStride * 96);
  const uint8_t* Block() const { return px.data() + 8 * kStride + 8; }
};

// Through a plain pointer: the test code is unoptimised, and each element
// access of a vector would be a call.
Source RandomSource(std::mt19937& rng) {
  Source s;
  // Modes 2 and 3 share the last branch, so half of the sources are nearly flat, with values from
  // 118 to 138.
  int mode = (int)(rng() % 4);
  uint8_t* px = s.px.data();
  for (size_t i = 0; i < s.px.size(); ++i) {
    if (mode == 0)
      px[i] = (uint8_t)rng();
    else if (mode == 1)
      px[i] = (rng() % 2) ? 255 : 0;  // the edges of the value range
    else
      px[i] = (uint8_t)(128 + (int)(rng() % 21) - 10);
  }
  return s;
}

const VpxKernel* Kind(uint32_t kind) {
  return reinterpret_cast<const VpxKernel*>(JexVp9SubPelFilters[kind]);
}

TEST(Vp9Interpolate, TableSamples) {
  // The expected coefficients at position 1, one row for each kind.
  const int16_t rows[4][8] = {{-3, -1, 32, 64, 38, 1, -3, 0},
                              {0, 1, -5, 126, 8, -3, 1, 0},
                              {-1, 3, -7, 127, 8, -3, 1, 0},
                              {0, 0, 0, 120, 8, 0, 0, 0}};
  for (int kind = 0; kind < 4; ++kind) {
    EXPECT_EQ(memcmp(JexVp9SubPelFilters[kind][1], rows[kind], sizeof rows[kind]), 0) << kind;
    for (int p = 0; p < 16; ++p) {
      int sum = 0;
      for (int j = 0; j < 8; ++j) {
        sum += JexVp9SubPelFilters[kind][p][j];
        // 128 does not fit in a signed byte, so the 8-bit table holds 1 in its place. Such a row
        // no longer sums to 128 and cannot be used as a filter like the others.
        int8_t byte = JexVp9SubPelFilters8[kind][p][j];
        EXPECT_EQ(byte,
                  JexVp9SubPelFilters[kind][p][j] == 128 ? 1 : JexVp9SubPelFilters[kind][p][j]);
      }
      // Weights that sum to 128 keep a flat area at its value once the result is divided by 128.
      EXPECT_EQ(sum, 128);
      if (kind == 3) {
        // Kind 3 blends just two neighbours linearly: position 5 weighs them 88 and 40.
        EXPECT_EQ(JexVp9SubPelFilters[3][p][3], 128 - 8 * p);
        EXPECT_EQ(JexVp9SubPelFilters[3][p][4], 8 * p);
      }
    }
  }
}

typedef void (*InterpolateFunc)(JEX_VP9_INTERPOLATE_ARGS);
typedef uint32_t (*InterpolateSadFunc)(JEX_VP9_INTERPOLATE_SAD_ARGS);

// One set of kernels. h and v store, hAdd and vAdd average into the destination, hSad and vSad
// return the sum of absolute differences between prediction and destination and leave the
// destination as it is.
struct Forms {
  InterpolateFunc h, v, hAdd, vAdd;
  InterpolateSadFunc hSad, vSad;
};
// The initialisers go by position and the members of a pair have the same type, so the compiler
// would not notice a horizontal and a vertical kernel being swapped.
const Forms kPortable = {
    JexVp9InterpolateHorizontalPortable_,         JexVp9InterpolateVerticalPortable_,
    JexVp9InterpolateHorizontalAddUint8Portable_, JexVp9InterpolateVerticalAddUint8Portable_,
    JexVp9InterpolateHorizontalWithSadPortable_,  JexVp9InterpolateVerticalWithSadPortable_};
const Forms kSsse3 = {
    JexVp9InterpolateHorizontalSsse3_,         JexVp9InterpolateVerticalSsse3_,
    JexVp9InterpolateHorizontalAddUint8Ssse3_, JexVp9InterpolateVerticalAddUint8Ssse3_,
    JexVp9InterpolateHorizontalWithSadSsse3_,  JexVp9InterpolateVerticalWithSadSsse3_};
// The AVX2 forms store and average; their SAD slots keep the SSSE3 forms.
const Forms kAvx2 = {
    JexVp9InterpolateHorizontalAvx2_,         JexVp9InterpolateVerticalAvx2_,
    JexVp9InterpolateHorizontalAddUint8Avx2_, JexVp9InterpolateVerticalAddUint8Avx2_,
    JexVp9InterpolateHorizontalWithSadSsse3_, JexVp9InterpolateVerticalWithSadSsse3_};

// SSSE3 is required as well because the AVX2 set borrows the SSSE3 kernels for its SAD slots.
bool HasAvx2() {
  uint32_t f = JexCpuReadFeatures();
  return (f & JEX_CPU_SSSE3) != 0 && (f & JEX_CPU_AVX2) != 0;
}

// Only sets this processor can run are listed, since calling any other would stop the test with an
// illegal instruction. The portable set is always there, so the loops over the result never run
// empty.
std::vector<const Forms*> AllForms() {
  std::vector<const Forms*> out = {&kPortable};
  if (JexCpuReadFeatures() & JEX_CPU_SSSE3) out.push_back(&kSsse3);
  if (HasAvx2()) out.push_back(&kAvx2);
  return out;
}

uint32_t Sad(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  uint32_t s = 0;
  // The bytes are promoted to int before the subtraction, so the difference may be negative until
  // abs. Both vectors must have the same length.
  for (size_t i = 0; i < a.size(); ++i) s += (uint32_t)abs(a[i] - b[i]);
  return s;
}

// Both forms against libvpx on random blocks of every kind and position.
TEST(Vp9Interpolate, MatchesLibvpx) {
  // The fixed seed makes every run draw the same blocks, so the n in a failure message leads back
  // to the same case.
  std::mt19937 rng(11);
  const int kWidths[] = {4, 8, 16, 32, 64};
  for (const Forms* f : AllForms())
    for (int n = 0; n < 1500; ++n) {
      Source s = RandomSource(rng);
      uint32_t kind = rng() % 4;
      uint8_t pos = (uint8_t)(rng() % 16);
      int w = kWidths[rng() % 5], h = kWidths[rng() % 5];
      bool vertical = rng() % 2;
      std::vector<uint8_t> ours(w * h), theirs(w * h), prior(w * h);
      // The earlier destination content, which the SAD forms compare with and the averaging forms
      // blend into.
      for (uint8_t& b : prior) b = (uint8_t)rng();
      (vertical ? f->v : f->h)(s.Block(), Source::kStride, ours.data(), w, pos, w, h, kind);
      (vertical ? vpx_convolve8_vert_c : vpx_convolve8_horiz_c)(
          s.Block(), Source::kStride, theirs.data(), w, Kind(kind), pos, 16, pos, 16, w, h);
      ASSERT_EQ(ours, theirs) << n << " kind " << kind << " pos " << (int)pos << " " << w << "x"
                              << h;
      uint32_t sad = (vertical ? f->vSad : f->hSad)(s.Block(), Source::kStride, prior.data(), w,
                                                    pos, w, h, kind);
      // The expected SAD is computed from libvpx's stored prediction, so the check does not rest
      // on our own storing form.
      ASSERT_EQ(sad, Sad(theirs, prior)) << n;
      // Averaging changes its destination, so both sides must start again from the same earlier
      // samples.
      ours = prior;
      theirs = prior;
      (vertical ? f->vAdd : f->hAdd)(s.Block(), Source::kStride, ours.data(), w, pos, w, h, kind);
      (vertical ? vpx_convolve8_avg_vert_c : vpx_convolve8_avg_horiz_c)(
          s.Block(), Source::kStride, theirs.data(), w, Kind(kind), pos, 16, pos, 16, w, h);
      ASSERT_EQ(ours, theirs) << n;
    }
}

// The storing forms of simd at every width, odd ones included, against the
// portable form; the averaging and SAD forms at the widths they take.
void MatchesPortable(const Forms& simd, uint32_t seed) {
  std::mt19937 rng(seed);
  for (int n = 0; n < 4000; ++n) {
    Source s = RandomSource(rng);
    uint32_t kind = rng() % 4;
    uint8_t pos = (uint8_t)(rng() % 16);
    // The width stops at 72, the largest block that the margins of Source are laid out for.
    int w = 1 + (int)(rng() % 72), h = 1 + (int)(rng() % 20);
    bool vertical = rng() % 2;
    // Up to 4 spare bytes follow each row. Both buffers start filled with 7, so a kernel that
    // writes past w into the gap makes a and b differ.
    int stride = w + (int)(rng() % 5);
    std::vector<uint8_t> a(stride * h, 7), b(stride * h, 7);
    (vertical ? simd.v : simd.h)(s.Block(), Source::kStride, a.data(), stride, pos, w, h, kind);
    (vertical ? kPortable.v : kPortable.h)(s.Block(), Source::kStride, b.data(), stride, pos, w, h,
                                           kind);
    ASSERT_EQ(a, b) << n << " kind " << kind << " pos " << (int)pos << " " << w << "x" << h;
    const int kOther[] = {4, 8, 16, 32, 48, 64};
    // 48 is tested here as well, a width missing from the comparison with libvpx.
    w = kOther[rng() % 6];
    std::vector<uint8_t> c(w * h), d;
    for (uint8_t& x : c) x = (uint8_t)rng();
    // The copy is taken before the SAD calls. Both of these read c, then each averaging form
    // updates its own copy, so a SAD kernel that wrote to c would also be noticed.
    d = c;
    EXPECT_EQ((vertical ? simd.vSad : simd.hSad)(s.Block(), Source::kStride, c.data(), w, pos, w, h,
                                                 kind),
              (vertical ? kPortable.vSad : kPortable.hSad)(s.Block(), Source::kStride, c.data(), w,
                                                           pos, w, h, kind));
    (vertical ? simd.vAdd : simd.hAdd)(s.Block(), Source::kStride, c.data(), w, pos, w, h, kind);
    (vertical ? kPortable.vAdd : kPortable.hAdd)(s.Block(), Source::kStride, d.data(), w, pos, w, h,
                                                 kind);
    ASSERT_EQ(c, d) << n;
  }
}

TEST(Vp9Interpolate, Ssse3MatchesPortable) {
  // The test is skipped rather than passed on a processor without these instructions, because the
  // kernels cannot run there.
  if ((JexCpuReadFeatures() & JEX_CPU_SSSE3) == 0) GTEST_SKIP() << "no SSSE3";
  MatchesPortable(kSsse3, 13);
}

TEST(Vp9Interpolate, Avx2MatchesPortable) {
  if (!HasAvx2()) GTEST_SKIP() << "no AVX2";
  MatchesPortable(kAvx2, 17);
}

// One sample of the sharp kind at position 8 at the ends of the range.
TEST(Vp9Interpolate, SharpHalfPelClamps) {
  struct Case {
    uint8_t row[8];
    uint8_t expect;
  };
  // The two middle taps together weigh more than 128, so 255 under them alone overshoots and must
  // clamp to 255. The other six sum below zero, so 255 under those alone must clamp to 0.
  const Case cases[] = {{{0, 0, 0, 255, 255, 0, 0, 0}, 255},
                        {{255, 255, 255, 0, 0, 255, 255, 255}, 0}};
  for (const Forms* f : AllForms())
    for (const Case& c : cases) {
      std::vector<uint8_t> src(32, 0);
      memcpy(src.data() + 8, c.row, 8);
      // Continues the row with its last sample. A block one sample wide needs only the eight
      // samples of the row itself.
      for (int i = 0; i < 4; ++i) src[16 + i] = c.row[7];
      uint8_t out[4];
      // The block starts at 11, so the taps cover 8 to 15, exactly the copied row. Height 1 leaves
      // out[0] as the only sample asked for.
      f->h(src.data() + 11, 32, out, 4, 8, 1, 1, 2);
      EXPECT_EQ(out[0], c.expect);
    }
}

TEST(Vp9Interpolate, PositionZeroFlatAndAverage) {
  std::mt19937 rng(3);
  for (const Forms* f : AllForms()) {
    Source s = RandomSource(rng);
    for (uint32_t kind = 0; kind < 4; ++kind) {
      std::vector<uint8_t> out(16 * 16);
      // Position 0 has to be an exact copy for every kind, although the 8-bit table has a 1 where
      // the real weight is 128.
      f->h(s.Block(), Source::kStride, out.data(), 16, 0, 16, 16, kind);
      for (int r = 0; r < 16; ++r)
        EXPECT_EQ(memcmp(out.data() + r * 16, s.Block() + r * Source::kStride, 16), 0);
      f->v(s.Block(), Source::kStride, out.data(), 16, 0, 16, 16, kind);
      for (int r = 0; r < 16; ++r)
        EXPECT_EQ(memcmp(out.data() + r * 16, s.Block() + r * Source::kStride, 16), 0);
      // out now equals the source block, so a SAD at position 0 must be exactly 0.
      EXPECT_EQ(f->hSad(s.Block(), Source::kStride, out.data(), 16, 0, 16, 16, kind), 0u);
    }
    // A flat block stays flat; averaging 10 into 13 gives 12.
    Source flat;
    memset(flat.px.data(), 10, flat.px.size());
    for (uint8_t pos = 0; pos < 16; ++pos) {
      // Averaging rounds up: (10 + 13 + 1) >> 1 = 12, where plain halving of 23 would give 11.
      std::vector<uint8_t> out(8 * 8, 13);
      // The kind changes with the position, so all 16 positions are visited, each with one of the
      // four kinds.
      f->vAdd(flat.Block(), Source::kStride, out.data(), 8, pos, 8, 8, (uint32_t)pos % 4);
      EXPECT_EQ(out, std::vector<uint8_t>(64, 12)) << (int)pos;
    }
  }
}

// A block whose footprint ends where its buffer ends: the sanitizer sees
// any read beyond it.
TEST(Vp9Interpolate, ReadsOnlyTheFootprint) {
  for (const Forms* f : AllForms())
    for (int w : {1, 3, 4, 7, 8, 12, 16, 20, 33, 64})
      for (uint32_t kind = 0; kind < 4; ++kind) {
        // Seven extra samples are what 8 taps need around a block: 3 before and 4 after.
        int h = 5, stride = w + 7;
        std::vector<uint8_t> horizontal((size_t)stride * h - 0);
        std::vector<uint8_t> out((size_t)w * h);
        // Rows of w + 7 samples, the block at column 3.
        f->h(horizontal.data() + 3, stride, out.data(), w, 5, w, h, kind);
        // In the vertical case the extra samples are whole rows, 3 above and 4 below, and each row
        // is just w wide, so reading beyond the last row leaves the buffer.
        std::vector<uint8_t> vertical((size_t)w * (h + 7));
        f->v(vertical.data() + 3 * w, w, out.data(), w, 5, w, h, kind);
        // The averaging and SAD forms take only widths 4, 8 and multiples of 16, so of this list
        // they run at 4, 8, 16 and 64.
        if (w == 4 || w == 8 || w % 16 == 0) {
          f->hAdd(horizontal.data() + 3, stride, out.data(), w, 5, w, h, kind);
          f->vAdd(vertical.data() + 3 * w, w, out.data(), w, 5, w, h, kind);
          (void)f->hSad(horizontal.data() + 3, stride, out.data(), w, 5, w, h, kind);
          (void)f->vSad(vertical.data() + 3 * w, w, out.data(), w, 5, w, h, kind);
        }
      }
}

}  // namespace
