// The resize kernels: libvpx's scaled convolutions on the same blocks, the
// 1to2 kernels against the general ones and their SSSE3 forms against the
// portable ones, and the half-pel multi-SAD kernels against SADs of libvpx's
// half-pel predictions.
#include <gtest/gtest.h>

#include <stddef.h>
#include <string.h>

#include <random>
#include <vector>

#include "jex/os/jexcpufeatures.h"
#include "jex/video/vp9/codec/common/jexvp9interpolate_impl.h"
#include "jex/video/vp9/codec/common/jexvp9resize_impl.h"
#include "jex/video/vp9/codec/common/jexvp9tables_gen.h"

namespace vp9resize_test {

extern "C" {
// One filter is eight 16-bit taps. The convolutions take a pointer to the row for phase 0 and pick
// a row by the low four bits of the position.
typedef int16_t VpxKernel[8];
// Positions and steps count sixteenths of a sample: step 16 keeps the scale, 32 halves the width
// and 8 doubles it.
void vpx_convolve8_horiz_c(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst,
                           ptrdiff_t dstStride, const VpxKernel* filter, int x0, int xStep, int y0,
                           int yStep, int w, int h);
void vpx_convolve8_vert_c(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst,
                          ptrdiff_t dstStride, const VpxKernel* filter, int x0, int xStep, int y0,
                          int yStep, int w, int h);
// This one reads the destination and stores the rounded-up mean of it and the filtered value, so
// the destination must be filled first.
void vpx_convolve8_avg_vert_c(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst,
                              ptrdiff_t dstStride, const VpxKernel* filter, int x0, int xStep,
                              int y0, int yStep, int w, int h);
// Runs the horizontal pass and then the vertical one. An axis at phase 0 with step 16 passes its
// samples through unchanged.
void vpx_convolve8_c(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst, ptrdiff_t dstStride,
                     const VpxKernel* filter, int x0, int xStep, int y0, int yStep, int w, int h);
}

namespace {

// A source large enough for a 64-wide block at step 32 with its margin.
struct Source {
  // At phase 15 and step 32 the last of 64 outputs starts at sample (15 + 63 x 32) >> 4 = 126.
  // With four more taps and an origin at 8 it reaches column 138, inside 192.
  static constexpr int kStride = 192;
  std::vector<uint8_t> px = std::vector<uint8_t>(kStride * 192);
  const uint8_t* At(int r, int c) const { return px.data() + r * kStride + c; }
};

// Through a plain pointer: the test code is unoptimised, and each step of
// a vector's iterator would be a call.
Source RandomSource(std::mt19937& rng) {
  Source s;
  // Three kinds of picture: full-range noise, only 0 and 255 to push the filter sums past both
  // clamps, and a nearly flat 90 to 98.
  int mode = (int)(rng() % 3);
  uint8_t* px = s.px.data();
  for (size_t i = 0; i < s.px.size(); ++i)
    px[i] = mode == 0 ? (uint8_t)rng()
                      : (mode == 1 ? ((rng() % 2) ? 255 : 0) : (uint8_t)(90 + rng() % 9));
  return s;
}

const VpxKernel* Kind(uint32_t kind) {
  // The cast holds only while each kind is stored as consecutive rows of eight 16-bit taps. Both
  // sides then filter with the same numbers, so the comparisons below test the arithmetic and not
  // the table.
  return reinterpret_cast<const VpxKernel*>(JexVp9SubPelFilters[kind]);
}

TEST(Vp9Resize, GeneralKernelsMatchLibvpx) {
  std::mt19937 rng(43);
  const int kSizes[] = {4, 8, 16, 32, 64};
  for (int n = 0; n < 2000; ++n) {
    Source s = RandomSource(rng);
    uint32_t kind = rng() % 4;
    // Steps run from 1 to 32, a sixteenth of a sample to two samples per output. With step 20 and
    // phase 5, output 3 sits at 5 + 60 = 65, which is sample 4 at phase 1.
    int32_t step = 1 + (int32_t)(rng() % 32);
    uint32_t phase = rng() % 16;
    int w = kSizes[rng() % 5], h = kSizes[rng() % 5];
    std::vector<uint8_t> ours(w * h), theirs(w * h), prior(w * h);
    for (uint8_t& b : prior) b = (uint8_t)rng();
    // Starting eight rows and columns in leaves room for the three samples the filter reads before
    // its position.
    const uint8_t* src = s.At(8, 8);
    JexVp9ResizeBlockHorizontal_(src, Source::kStride, ours.data(), w, phase, step, w, h, kind);
    // The axis that is not filtered gets start 0 and step 16. The output stride is w, so the
    // buffers have no padding.
    vpx_convolve8_horiz_c(src, Source::kStride, theirs.data(), w, Kind(kind), (int)phase, step, 0,
                          16, w, h);
    ASSERT_EQ(ours, theirs) << n << " step " << step << " phase " << phase;
    JexVp9ResizeBlockVertical_(src, Source::kStride, ours.data(), w, phase, step, w, h, kind);
    vpx_convolve8_vert_c(src, Source::kStride, theirs.data(), w, Kind(kind), 0, 16, (int)phase,
                         step, w, h);
    ASSERT_EQ(ours, theirs) << n << " step " << step << " phase " << phase;
    // The same vertical resize with the taps passed directly instead of by kind, so the libvpx
    // result from above still serves as the reference.
    JexVp9ResizeBlockVerticalWithTaps_(src, Source::kStride, ours.data(), w, phase, step, w, h,
                                       JexVp9SubPelFilters[kind]);
    ASSERT_EQ(ours, theirs) << n;
    // The averaging forms read what is already in the destination, so both sides must start from
    // the same bytes.
    ours = prior;
    theirs = prior;
    JexVp9ResizeBlockVerticalAddUint8_(src, Source::kStride, ours.data(), w, phase, step, w, h,
                                       kind);
    vpx_convolve8_avg_vert_c(src, Source::kStride, theirs.data(), w, Kind(kind), 0, 16, (int)phase,
                             step, w, h);
    ASSERT_EQ(ours, theirs) << n;
    // The horizontal averaging form: the stored form averaged in.
    std::vector<uint8_t> plain(w * h);
    JexVp9ResizeBlockHorizontal_(src, Source::kStride, plain.data(), w, phase, step, w, h, kind);
    ours = prior;
    JexVp9ResizeBlockHorizontalAddUint8_(src, Source::kStride, ours.data(), w, phase, step, w, h,
                                         kind);
    // The mean rounds up at a half: a filtered 13 over a prior 10 gives (13 + 10 + 1) >> 1 = 12.
    for (int i = 0; i < w * h; ++i) ASSERT_EQ(ours[i], (plain[i] + prior[i] + 1) >> 1);
  }
}

TEST(Vp9Resize, StartsAndSteps) {
  std::mt19937 rng(47);
  Source s = RandomSource(rng);
  const uint8_t* src = s.At(8, 8);
  for (uint32_t kind = 0; kind < 4; ++kind) {
    std::vector<uint8_t> out(16 * 16);
    // With phase 0 and step 16 every output falls on a whole sample, so each filter kind must
    // reduce to a copy.
    JexVp9ResizeBlockHorizontal_(src, Source::kStride, out.data(), 16, 0, 16, 16, 16, kind);
    for (int r = 0; r < 16; ++r) EXPECT_EQ(memcmp(out.data() + r * 16, s.At(8 + r, 8), 16), 0);
    std::vector<uint8_t> half(16 * 16);
    // At step 16 the phase never changes, so each row uses the half-pel filter and must equal the
    // fixed-phase interpolator.
    JexVp9ResizeBlockVertical_(src, Source::kStride, out.data(), 16, 8, 16, 16, 16, kind);
    JexVp9InterpolateVerticalPortable_(src, Source::kStride, half.data(), 16, 8, 16, 16, kind);
    EXPECT_EQ(out, half);
    // Step 32 with a start of 2 samples and phase 5.
    JexVp9ResizeBlockHorizontal_(src, Source::kStride, out.data(), 16, 2 * 16 + 5, 32, 16, 1, kind);
    // The start is 37 sixteenths, so its whole part has to move the source position. Output k sits
    // at 37 + 32k: for k = 3 that is 133, sample 8 at phase 5, the same as 2k + 2.
    for (int k = 0; k < 16; ++k) {
      uint8_t one;
      JexVp9InterpolateHorizontalPortable_(src + 2 * k + 2, Source::kStride, &one, 1, 5, 1, 1,
                                           kind);
      EXPECT_EQ(out[k], one) << k;
    }
  }
}

typedef void (*Resize1to2)(JEX_VP9_RESIZE_1TO2_ARGS);

TEST(Vp9Resize, OneToTwoEqualsTheGeneralKernelsAndSsse3) {
  std::mt19937 rng(53);
  // The SSSE3 kernels are called directly, so this check is what keeps them from running on a
  // processor without those instructions.
  bool ssse3 = (JexCpuReadFeatures() & JEX_CPU_SSSE3) != 0;
  const int kWidths[] = {4, 8, 16, 32, 64};
  for (int n = 0; n < 2000; ++n) {
    Source s = RandomSource(rng);
    uint32_t kind = rng() % 4;
    // Heights are even, from 2 to 64. At step 8 the outputs sit at 0, 8, 16, 24, so they alternate
    // between whole samples and half-pel ones.
    int w = kWidths[rng() % 5], h = 2 * (1 + (int)(rng() % 32));
    const uint8_t* src = s.At(8, 8);
    std::vector<uint8_t> general(w * h), ours(w * h), simd(w * h);
    // Horizontal.
    JexVp9ResizeBlockHorizontal_(src, Source::kStride, general.data(), w, 0, 8, w, h, kind);
    JexVp9ResizeBlockHorizontal1to2Portable_(src, Source::kStride, ours.data(), w, w, h, kind);
    ASSERT_EQ(ours, general) << n;
    if (ssse3) {
      JexVp9ResizeBlockHorizontal1to2Ssse3_(src, Source::kStride, simd.data(), w, w, h, kind);
      ASSERT_EQ(simd, general) << n << " w " << w << " kind " << kind;
    }
    // Vertical.
    JexVp9ResizeBlockVertical_(src, Source::kStride, general.data(), w, 0, 8, w, h, kind);
    JexVp9ResizeBlockVertical1to2Portable_(src, Source::kStride, ours.data(), w, w, h, kind);
    ASSERT_EQ(ours, general) << n;
    if (ssse3) {
      JexVp9ResizeBlockVertical1to2Ssse3_(src, Source::kStride, simd.data(), w, w, h, kind);
      ASSERT_EQ(simd, general) << n << " w " << w << " kind " << kind;
    }
    // The averaging forms.
    std::vector<uint8_t> prior(w * h);
    for (uint8_t& b : prior) b = (uint8_t)rng();
    ours = prior;
    JexVp9ResizeBlockVertical1to2AddUint8_(src, Source::kStride, ours.data(), w, w, h, kind);
    for (int i = 0; i < w * h; ++i) ASSERT_EQ(ours[i], (general[i] + prior[i] + 1) >> 1);
    // Until here general held the vertical result, which the vertical averaging check needed. It
    // is refilled because the next check averages the horizontal one.
    JexVp9ResizeBlockHorizontal_(src, Source::kStride, general.data(), w, 0, 8, w, h, kind);
    ours = prior;
    JexVp9ResizeBlockHorizontal1to2AddUint8_(src, Source::kStride, ours.data(), w, w, h, kind);
    for (int i = 0; i < w * h; ++i) ASSERT_EQ(ours[i], (general[i] + prior[i] + 1) >> 1);
  }
}

// Exact-size buffers: the sanitizer sees any read past the footprint.
TEST(Vp9Resize, OneToTwoReadsOnlyTheFootprint) {
  std::vector<Resize1to2> forms = {JexVp9ResizeBlockHorizontal1to2Portable_};
  std::vector<Resize1to2> vforms = {JexVp9ResizeBlockVertical1to2Portable_};
  if (JexCpuReadFeatures() & JEX_CPU_SSSE3) {
    forms.push_back(JexVp9ResizeBlockHorizontal1to2Ssse3_);
    vforms.push_back(JexVp9ResizeBlockVertical1to2Ssse3_);
  }
  for (int w : {4, 8, 16, 32, 64})
    for (uint32_t kind = 0; kind < 4; ++kind) {
      // Doubling to w outputs starts from w / 2 samples, and eight taps add three before and four
      // after. A width of 16 therefore needs 8 + 7 = 15 bytes a row.
      int h = 6, stride = w / 2 + 7;
      // The columns buffer has the same margin in rows: six output rows need 3 + 7 = 10. The calls
      // start three samples or three rows in, and the output is not compared, as only the reads
      // matter here.
      std::vector<uint8_t> rows((size_t)stride * h), cols((size_t)w * (h / 2 + 7)), out(w * h);
      for (Resize1to2 f : forms) f(rows.data() + 3, stride, out.data(), w, w, h, kind);
      for (Resize1to2 f : vforms) f(cols.data() + 3 * w, w, out.data(), w, w, h, kind);
    }
}

typedef void (*HalfPel)(JEX_VP9_HALFPEL_ARGS);

TEST(Vp9HalfPel, MatchesLibvpxPredictions) {
  std::mt19937 rng(59);
  std::vector<HalfPel> f4 = {JexVp9InterpolateHalfPelMultiSad4x4Portable_};
  std::vector<HalfPel> f8 = {JexVp9InterpolateHalfPelMultiSad8x8Portable_};
  if (JexCpuReadFeatures() & JEX_CPU_SSSE3) {
    f4.push_back(JexVp9InterpolateHalfPelMultiSad4x4Ssse3_);
    f8.push_back(JexVp9InterpolateHalfPelMultiSad8x8Ssse3_);
  }
  // The eight neighbours in row order with the centre left out. This order is also the order of
  // the SADs the kernels must return.
  const int dx[8] = {-1, 0, 1, -1, 1, -1, 0, 1}, dy[8] = {-1, -1, -1, 0, 0, 1, 1, 1};
  for (int n = 0; n < 1500; ++n) {
    Source s = RandomSource(rng);
    uint32_t kind = rng() % 4;
    int size = n % 2 ? 8 : 4;
    uint8_t block[64];
    for (uint8_t& b : block) b = (uint8_t)rng();
    const uint8_t* ref = s.At(16, 16);
    uint32_t expect[8];
    for (int k = 0; k < 8; ++k) {
      // The half-pel offset as a whole-sample step back and position 8.
      const uint8_t* at = ref + (dy[k] < 0 ? -Source::kStride : 0) + (dx[k] < 0 ? -1 : 0);
      uint8_t pred[64];
      // An offset of -1/2 becomes one sample back plus 8/16, and +1/2 is 8/16 from the same
      // sample. A zero offset uses phase 0, which leaves that axis unfiltered.
      vpx_convolve8_c(at, Source::kStride, pred, size, Kind(kind), dx[k] ? 8 : 0, 16, dy[k] ? 8 : 0,
                      16, size, size);
      uint32_t sad = 0;
      // The block keeps a stride of 8 even at size 4, while the prediction is packed. At size 4, i
      // = 5 is row 1, column 1: block[9] against pred[5].
      for (int i = 0; i < size * size; ++i)
        sad += (uint32_t)abs(block[(i / size) * 8 + i % size] - pred[i]);
      expect[k] = sad;
    }
    for (HalfPel f : size == 4 ? f4 : f8) {
      uint32_t sads[9];
      // A marker behind the eight results shows whether a kernel stores a ninth one.
      sads[8] = 0xDEADBEEF;
      f(sads, block, 8, ref, Source::kStride, kind);
      ASSERT_EQ(memcmp(sads, expect, sizeof expect), 0)
          << n << " kind " << kind << " size " << size;
      ASSERT_EQ(sads[8], 0xDEADBEEFu);
    }
  }
}

}  // namespace

}  // namespace vp9resize_test
