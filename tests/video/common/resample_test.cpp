// The resampling and resizing kernels and the general resampler: the
// filter taps, the fixed-ratio weights, every processor-specific form bit
// for bit against its portable form, and libyuv's scaler as a quality
// reference.
#include <gtest/gtest.h>
#include <libyuv/scale.h>

#include <random>
#include <vector>

#include "common/failingallocator.h"
#include "jex/os/jexcpufeatures.h"
#include "jex/os/jexmemory.h"
#include "jex/video/common/jexplanar.h"
#include "jex/video/common/jexresample_impl.h"
#include "jex/video/common/jexvideoresampler.h"

namespace {

// Returns one phase's taps. Phases lie one after another in f.taps, each 2 * halfTaps long, so
// phase 1 with halfTaps 4 is entries 8 to 15. The row is copied out before the table is freed, and
// phase must be below the filter's phase count.
std::vector<int> Taps(JexSizeT S, JexSizeT D, int64_t halfTaps, uint32_t phase) {
  JexVideoResamplerFilter f;
  EXPECT_TRUE(JexVideoResamplerBuildFilter_(&f, S, D, halfTaps, JexMemoryGetAllocator()));
  std::vector<int> row(f.taps + phase * 2 * halfTaps, f.taps + (phase + 1) * 2 * halfTaps);
  JexAllocatorDeallocate(f.allocator, f.taps, f.phaseCount * 2 * halfTaps);
  return row;
}

TEST(Resampler, FilterTapsOfKnownRatios) {
  // Each of the rows expected here sums to 64. Halving has a single phase, while doubling needs
  // two, which is why phase 1 is checked for 640 to 1280.
  EXPECT_EQ(Taps(1280, 640, 4, 0), (std::vector<int>{-4, -4, 5, 17, 28, 21, 5, -4}));
  EXPECT_EQ(Taps(640, 1280, 4, 0), (std::vector<int>{-4, 5, -10, 8, 59, 11, -10, 5}));
  EXPECT_EQ(Taps(640, 1280, 4, 1), (std::vector<int>{0, 0, -10, 41, 43, -10, 0, 0}));
  EXPECT_EQ(Taps(1280, 320, 4, 0), (std::vector<int>{2, 5, 9, 11, 12, 11, 9, 5}));
  EXPECT_EQ(Taps(1280, 640, 2, 0), (std::vector<int>{5, 17, 24, 18}));
  EXPECT_EQ(Taps(640, 1280, 2, 0), (std::vector<int>{-9, 9, 54, 10}));
  EXPECT_EQ(Taps(640, 1280, 2, 1), (std::vector<int>{-10, 41, 43, -10}));
}

TEST(Resampler, PhaseCountsAndBounds) {
  // The phase count is D divided by the greatest common divisor of S and D: 640 to 320 gives 320 /
  // 320 = 1, and 2 to 3 gives 3. A count of 1024 still builds, but 1021 to 1025 have no common
  // divisor and would need 1025, which is refused.
  struct {
    JexSizeT S, D;
    bool builds;
    uint32_t phases;
  } cases[] = {{640, 320, true, 1},      {3, 2, true, 2},          {2, 3, true, 3},
               {1024, 1023, true, 1023}, {1023, 1024, true, 1024}, {1021, 1025, false, 0}};
  for (auto k : cases) {
    JexVideoResamplerFilter f;
    bool ok = JexVideoResamplerBuildFilter_(&f, k.S, k.D, 4, JexMemoryGetAllocator());
    EXPECT_EQ(ok, k.builds) << k.S << "->" << k.D;
    // A refused build returns no table, so there is nothing to inspect or free.
    if (!ok) continue;
    EXPECT_EQ(f.phaseCount, k.phases);
    int maxPositive = 0, minNegative = 0;
    for (uint32_t p = 0; p < f.phaseCount; ++p) {
      int sum = 0, positive = 0, negative = 0;
      for (int t = 0; t < 8; ++t) {
        int c = f.taps[p * 8 + t];
        sum += c;
        (c > 0 ? positive : negative) += c;
      }
      // The sum of 64 matches the shift by 6 that the kernels are given, so a flat area keeps its
      // value.
      EXPECT_EQ(sum, 64);
      maxPositive = std::max(maxPositive, positive);
      minNegative = std::min(minNegative, negative);
    }
    // The bounds belong together, as 90 - 26 = 64. With samples up to 255, the products of one
    // phase add up to between -26 * 255 = -6630 and 90 * 255 = 22950 in whatever order they are
    // summed, which fits signed sixteen bits even with 32 added for rounding.
    EXPECT_LE(maxPositive, 90);
    EXPECT_GE(minNegative, -26);
    JexAllocatorDeallocate(f.allocator, f.taps, f.phaseCount * 8);
  }
}

TEST(Resampler, ConstructionUndoesItselfAndPlanesScale) {
  // The callback reports whether construction succeeded under the given allocator. After a failure
  // it does not call the destructor, so the constructor itself has to give back what it had
  // already obtained.
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexVideoResampler r;
    if (JexVideoResamplerConstruct(&r, 640, 480, 320, 240, a) == nullptr) return false;
    JexVideoResamplerDestruct(&r);
    return true;
  });
  JexVideoResampler r;
  // The width alone would need 1025 phases, so construction fails although the height does not
  // change. No destructor call follows a null result.
  EXPECT_EQ(JexVideoResamplerConstruct(&r, 1021, 10, 1025, 10, JexMemoryGetAllocator()), nullptr);
  ASSERT_NE(JexVideoResamplerConstruct(&r, 640, 480, 640, 240, JexMemoryGetAllocator()), nullptr);
  EXPECT_EQ(r.intermediate, nullptr);  // one direction only
  JexVideoResamplerDestruct(&r);
  // A flat plane stays flat; a larger size than built is refused.
  std::vector<uint8_t> src(64 * 48, 77), dst(50 * 30, 0);
  // The same object is constructed again, which is allowed because it was destructed just before.
  ASSERT_NE(JexVideoResamplerConstruct(&r, 64, 48, 50, 30, JexMemoryGetAllocator()), nullptr);
  ASSERT_TRUE(JexVideoResamplerProcess(&r, src.data(), 64, 64, 48, dst.data(), 50, 50, 30));
  // With taps that sum to 64, a flat 77 gives (77 * 64 + 32) >> 6 = 77.
  for (uint8_t v : dst) ASSERT_EQ(v, 77);
  // A smaller picture may go through the same resampler when the ratio is kept: 32 to 25 equals 64
  // to 50, and 24 to 15 equals 48 to 30.
  ASSERT_TRUE(JexVideoResamplerProcess(&r, src.data(), 64, 32, 24, dst.data(), 50, 25, 15));
  EXPECT_FALSE(JexVideoResamplerProcess(&r, src.data(), 64, 64, 48, dst.data(), 50, 51, 30));
  JexVideoResamplerDestruct(&r);
}

// A smooth picture scaled by us and by libyuv's box/bilinear-free filter
// stays within a small difference: the two filters differ, the picture not.
TEST(Resampler, CloseToLibyuvOnASmoothPicture) {
  // Both directions scale by 5/8, so five phases serve each of them.
  const int sw = 320, sh = 240, dw = 200, dh = 150;
  std::vector<uint8_t> src(sw * sh), ours(dw * dh), theirs(dw * dh);
  // The values stay within 128 plus or minus 100, so the source never clips, and the waves are
  // many samples long, so the choice of filter matters little.
  for (int y = 0; y < sh; ++y)
    for (int x = 0; x < sw; ++x)
      src[y * sw + x] = (uint8_t)(128 + 100 * sin(x / 17.0) * cos(y / 23.0));
  JexVideoResampler r;
  ASSERT_NE(JexVideoResamplerConstruct(&r, sw, sh, dw, dh, JexMemoryGetAllocator()), nullptr);
  ASSERT_TRUE(JexVideoResamplerProcess(&r, src.data(), sw, sw, sh, ours.data(), dw, dw, dh));
  JexVideoResamplerDestruct(&r);
  libyuv::ScalePlane(src.data(), sw, sw, sh, theirs.data(), dw, dw, dh, libyuv::kFilterBox);
  double total = 0;
  // The measure is the mean absolute difference over all samples, which tolerates a few larger
  // deviations as long as the average stays below 3 levels.
  for (size_t i = 0; i < ours.size(); ++i) total += std::abs((int)ours[i] - (int)theirs[i]);
  EXPECT_LT(total / ours.size(), 3.0);
}

TEST(ResizeKernels, WeightsAndEdges) {
  // 16:9 on a block whose only bright sample is s(0,0).
  uint8_t block[4 * 4] = {255};
  uint8_t out[3 * 3];
  JexResizeBlk16To9Portable_(block, 4, out, 3, 3, 3);
  EXPECT_EQ(out[0], 176);
  // 9:4 with a bright centre: 8, 12, 12, 8 sixty-fourths.
  uint8_t nine[9] = {0, 0, 0, 0, 64, 0, 0, 0, 0};
  uint8_t four[4];
  JexResizeBlk9To4Portable_(nine, 3, four, 2, 2, 2);
  EXPECT_EQ((std::vector<int>{four[0], four[1], four[2], four[3]}),
            (std::vector<int>{8, 12, 12, 8}));
  // The centred low-pass spreads s(2,2) with 11/64 onto out(1,1), 1/64 onto out(0,0).
  std::vector<uint8_t> plane(8 * 8, 0), half(4 * 4);
  plane[2 * 8 + 2] = 64;
  // Both row flags are 0 here, as the plane has no rows above or below it. The calls that pass 1
  // have such rows in their buffers.
  JexLpfResizeBlk4To1Portable_(plane.data(), 8, half.data(), 4, 4, 4, 0, 0);
  EXPECT_EQ(half[1 * 4 + 1], 11);
  EXPECT_EQ(half[0], 1);
  // Phase 0 below 4 outputs decimates.
  std::vector<uint8_t> small(6 * 6), three(3 * 3);
  // The values i * 7 reach at most 35 * 7 = 245, so they do not wrap and all differ. A sample
  // taken from the wrong place is therefore noticed.
  for (size_t i = 0; i < small.size(); ++i) small[i] = (uint8_t)(i * 7);
  JexLpfResizeBlk4To1Phase0Portable_(small.data(), 6, three.data(), 3, 3, 3, 0, 0);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(three[y * 3 + x], small[2 * y * 6 + 2 * x]);
  // Flat planes stay flat through every kernel.
  std::vector<uint8_t> flat(64 * 64 + 256, 200), o(32 * 32, 0);
  // Skips 128 bytes, two rows of 64. The 256 extra bytes thus leave two rows above the plane and
  // two below it for the call that sets both flags.
  const uint8_t* f = flat.data() + 128;
  JexLpfResizeBlk4To1Phase0Portable_(f, 64, o.data(), 32, 32, 32, 1, 1);
  for (uint8_t v : o) ASSERT_EQ(v, 200);
  JexResizeBlk16To1Portable_(f, 64, o.data(), 16, 16, 16);
  for (int i = 0; i < 16 * 16; ++i) ASSERT_EQ(o[i], 200);
}

// Every processor-specific form equals its portable form on random planes,
// odd sizes and misaligned rows.
TEST(ResizeKernels, VariantsMatchPortable) {
  // The processor-specific forms may run only where the processor has their instructions, so each
  // group below is guarded by these bits. The SSE2 forms need no guard, as SSE2 belongs to the
  // x86-64 baseline.
  uint32_t features = JexCpuReadFeatures();
  std::mt19937 random(4242);
  auto fill = [&](std::vector<uint8_t>& v) {
    for (uint8_t& b : v) b = (uint8_t)random();
  };
  const JexSizeT sizes[][2] = {{24, 4},  {25, 5},   {33, 7}, {64, 2},
                               {100, 9}, {300, 17}, {1, 1},  {5, 3}};
  for (const auto& size : sizes) {
    // These are output sizes; the source of the two-to-one kernels is 2 * w by 2 * h.
    JexSizeT w = size[0], h = size[1];
    // The source pitch is always odd, so successive rows start at different alignments.
    JexSizeT sp = 2 * w + 3, dp = w + 5;
    // Two rows of margin above and below for the row flags.
    std::vector<uint8_t> src(sp * (2 * h + 8) + 64);
    fill(src);
    // Steps over the two margin rows and one byte more, so the first row does not begin at the
    // start of the allocation.
    const uint8_t* s = src.data() + sp * 2 + 1;
    // Both outputs start out zeroed and are compared whole, so a write into the padding behind a
    // row by just one form also shows.
    std::vector<uint8_t> a(dp * h + 8, 0), b(dp * h + 8, 0);
    for (uint32_t flags : {0u, 1u}) {
      JexResizeBlk4To1Portable_(s, sp, a.data(), dp, w, h);
      JexResizeBlk4To1Sse2_(s, sp, b.data(), dp, w, h);
      EXPECT_EQ(a, b) << "4To1 " << w << "x" << h;
      JexLpfResizeBlk4To1Portable_(s, sp, a.data(), dp, w, h, flags, flags);
      JexLpfResizeBlk4To1Sse2_(s, sp, b.data(), dp, w, h, flags, flags);
      EXPECT_EQ(a, b) << "Lpf " << w << "x" << h << " flags " << flags;
      // This moves on to the next flag value, not the next size, so the SSE2 comparisons still run
      // for both flags.
      if ((features & JEX_CPU_SSSE3) == 0) continue;
      // Of the sizes listed, 64 by 2 is the one left out.
      if (h >= 4 || w < 24) {  // the SSSE3 form filters where the portable one decimates
        JexLpfResizeBlk4To1Phase0Portable_(s, sp, a.data(), dp, w, h, flags, flags);
        JexLpfResizeBlk4To1Phase0Ssse3_(s, sp, b.data(), dp, w, h, flags, flags);
        EXPECT_EQ(a, b) << "Phase0 " << w << "x" << h << " flags " << flags;
      }
    }
    if ((features & JEX_CPU_SSSE3) != 0 && 4 * w <= sp * 2) {
      // The source is four times the output in each direction, so half the width keeps 4 * q
      // within the doubled pitch. For w = 1 the result would be 0 and is raised to 1. Since q
      // never exceeds w, a and b are large enough to be used again.
      JexSizeT q = w / 2 > 0 ? w / 2 : 1;
      std::vector<uint8_t> big(sp * 2 * (4 * h + 4) + 64);
      fill(big);
      JexResizeBlk16To1Portable_(big.data(), sp * 2, a.data(), dp, q, h);
      JexResizeBlk16To1Ssse3_(big.data(), sp * 2, b.data(), dp, q, h);
      EXPECT_EQ(a, b) << "16To1 " << q << "x" << h;
    }
  }
  if ((features & JEX_CPU_SSSE3) == 0) return;
  // The polyphase forms with the resampler's own tables.
  const JexSizeT ratios[][2] = {{100, 64}, {64, 100}, {300, 200}, {200, 300},
                                {17, 96},  {96, 17},  {640, 360}, {9, 70}};
  for (const auto& r : ratios) {
    JexSizeT S = r[0], D = r[1];
    JexVideoResamplerFilter f;
    // The second argument pair aside, the filters differ in length: half length 4 gives the eight
    // taps of the first two kernels, and 2 gives the four taps of the Vertical4 forms.
    ASSERT_TRUE(JexVideoResamplerBuildFilter_(&f, S, D, 4, JexMemoryGetAllocator()));
    JexVideoResamplerFilter f4;
    ASSERT_TRUE(JexVideoResamplerBuildFilter_(&f4, S, D, 2, JexMemoryGetAllocator()));
    // 37 is no multiple of 8 or 16, so a form working in such steps has a remainder to handle:
    // rows in the horizontal pass, columns in the vertical ones.
    JexSizeT across = 37;
    std::vector<uint8_t> src(S * (across + 1) + 7), a(D * (across + 1) + 7), b(a.size());
    fill(src);
    // The final 32 and 6 are the rounding term and the shift, which divide by the taps' sum of 64
    // and round to nearest.
    JexResampleGeneralHorizontalPortable_(src.data(), S, S, across, a.data(), D, D, f.taps,
                                          f.phaseCount, 32, 6);
    JexResampleGeneralHorizontalSsse3_(src.data(), S, S, across, b.data(), D, D, f.taps,
                                       f.phaseCount, 32, 6);
    EXPECT_EQ(a, b) << "H " << S << "->" << D;
    std::vector<uint8_t> vs(across * S + 7), va(across * D + 7), vb(va.size());
    fill(vs);
    // The roles swap for the vertical pass: S and D now count rows, and across is both the row
    // width and the pitch.
    JexResampleGeneralVerticalPortable_(vs.data(), across, S, across, va.data(), across, D, f.taps,
                                        f.phaseCount, 32, 6);
    JexResampleGeneralVerticalSsse3_(vs.data(), across, S, across, vb.data(), across, D, f.taps,
                                     f.phaseCount, 32, 6);
    EXPECT_EQ(va, vb) << "V " << S << "->" << D;
    JexResampleGeneralVertical4Portable_(vs.data(), across, S, across, va.data(), across, D,
                                         f4.taps, f4.phaseCount, 32, 6);
    JexResampleGeneralVertical4Ssse3_(vs.data(), across, S, across, vb.data(), across, D, f4.taps,
                                      f4.phaseCount, 32, 6);
    EXPECT_EQ(va, vb) << "V4 " << S << "->" << D;
    // The deallocation size must repeat the number of taps, eight per phase for the first filter
    // and four for the second.
    JexAllocatorDeallocate(f.allocator, f.taps, f.phaseCount * 8);
    JexAllocatorDeallocate(f4.allocator, f4.taps, f4.phaseCount * 4);
  }
}

// The polyphase forms on the frame scaler's ratios and on ratios whose
// column groups need one, two or no shuffle windows (alone or paired with a
// neighbour of another kind in the AVX2 form), with few rows,
// misaligned planes and padded pitches: every byte, the padding included,
// equals the portable form's.
TEST(ResizeKernels, PolyphaseFormsMatchPortableOnEveryShape) {
  if ((JexCpuReadFeatures() & JEX_CPU_SSSE3) == 0) GTEST_SKIP() << "no SSSE3";
  std::mt19937 random(777);
  // The phase counts range from 1 (1280 to 640) to 99 (301 to 99), with 75 for 64 to 600, so both
  // short and long tap tables are used.
  const JexSizeT ratios[][2] = {{1280, 1920}, {1920, 1280}, {640, 1280}, {1280, 640},
                                {100, 250},   {250, 100},   {600, 64},   {64, 600},
                                {8, 64},      {9, 71},      {301, 99},   {33, 63}};
  // For the vertical forms these are widths: thirty-two-, sixteen- and
  // eight-column steps and a tail.
  const JexSizeT acrossCounts[] = {0, 1, 2, 3, 4, 17, 27, 40, 71};
  // One entry pairs a kernel with its portable counterpart. The halfTaps field must suit the
  // kernel's tap count, because the filter is built from it, and vertical decides how S, D and
  // across map to rows and columns.
  struct Form {
    const char* name;
    JexResampleGeneralFunc portable, variant;
    bool vertical;
    int64_t halfTaps;
    uint32_t feature;
  } forms[] = {
      {"H", JexResampleGeneralHorizontalPortable_, JexResampleGeneralHorizontalSsse3_, false, 4,
       JEX_CPU_SSSE3},
      {"V", JexResampleGeneralVerticalPortable_, JexResampleGeneralVerticalSsse3_, true, 4,
       JEX_CPU_SSSE3},
      {"V4", JexResampleGeneralVertical4Portable_, JexResampleGeneralVertical4Ssse3_, true, 2,
       JEX_CPU_SSSE3},
      {"H AVX2", JexResampleGeneralHorizontalPortable_, JexResampleGeneralHorizontalAvx2_, false,
       4, JEX_CPU_AVX2},
      {"V AVX2", JexResampleGeneralVerticalPortable_, JexResampleGeneralVerticalAvx2_, true, 4,
       JEX_CPU_AVX2},
      {"V4 AVX2", JexResampleGeneralVertical4Portable_, JexResampleGeneralVertical4Avx2_, true, 2,
       JEX_CPU_AVX2},
  };
  uint32_t features = JexCpuReadFeatures();
  for (const auto& r : ratios)
    for (const Form& form : forms) {
      // Forms the processor cannot run are passed over silently, so a machine without AVX2 still
      // checks the SSSE3 ones.
      if ((features & form.feature) == 0) continue;
      JexSizeT S = r[0], D = r[1];
      JexVideoResamplerFilter f;
      // One filter serves all shapes of this ratio and form and is freed after the last of them.
      ASSERT_TRUE(
          JexVideoResamplerBuildFilter_(&f, S, D, form.halfTaps, JexMemoryGetAllocator()));
      for (JexSizeT across : acrossCounts)
        for (JexSizeT misalign : {0, 3}) {
          // Horizontal: rows of S samples in, D out; vertical: S rows in, D
          // out, each `across` wide.
          JexSizeT srcRows = form.vertical ? S : across, srcWidth = form.vertical ? across : S;
          JexSizeT dstRows = form.vertical ? D : across, dstWidth = form.vertical ? across : D;
          // The two pitches get different padding, so a kernel that mixed them up would read or
          // write the wrong rows.
          JexSizeT srcPitch = srcWidth + misalign + 5, dstPitch = dstWidth + misalign + 7;
          std::vector<uint8_t> src(srcPitch * srcRows + misalign + 1);
          for (uint8_t& b : src) b = (uint8_t)random();
          std::vector<uint8_t> out[2];
          JexResampleGeneralFunc kernels[2] = {form.portable, form.variant};
          for (int k = 0; k < 2; ++k) {
            // Both outputs start as 0xAB, including the row padding, the bytes skipped for
            // misalignment and the tail, so a stray write by one form makes the vectors differ.
            out[k].assign(dstPitch * dstRows + misalign + 16, 0xAB);
            kernels[k](src.data() + misalign, srcPitch, S, across, out[k].data() + misalign,
                       dstPitch, D, f.taps, f.phaseCount, 32, 6);
          }
          ASSERT_EQ(out[0], out[1]) << form.name << " " << S << "->" << D << " across " << across
                                    << " misalign " << misalign;
        }
      JexAllocatorDeallocate(f.allocator, f.taps, f.phaseCount * 2 * form.halfTaps);
    }
}

}  // namespace

namespace {

TEST(I420Scale, HalvesCopiesAndResamples) {
  const int sw = 64, sh = 48;
  // Each plane is flat with a value of its own, so a plane written from the wrong source would
  // show at once.
  std::vector<uint8_t> y(sw * sh, 50), u(sw / 2 * sh / 2, 90), v(sw / 2 * sh / 2, 160);
  struct {
    // 32 by 24 is exactly half the source and 64 by 48 the same size; 40 by 30 and 100 by 76 need
    // the general resampler. The odd width 33 and the width 0 must be refused.
    int dw, dh;
    bool ok;
  } cases[] = {{32, 24, true},  {64, 48, true},  {40, 30, true},
               {100, 76, true}, {33, 24, false}, {0, 24, false}};
  for (auto k : cases) {
    // The chroma size is kept at 1 or more so that the refused width of 0 still passes a usable
    // stride. The extra byte in each buffer below gives oy[0] something to read in that case too.
    int cw = k.dw / 2 > 0 ? k.dw / 2 : 1, ch = k.dh / 2 > 0 ? k.dh / 2 : 1;
    std::vector<uint8_t> oy(k.dw * k.dh + 1, 0), ou(cw * ch + 1, 0), ov(cw * ch + 1, 0);
    bool ok = JexI420Scale_(y.data(), sw, u.data(), sw / 2, v.data(), sw / 2, sw, sh, oy.data(),
                            k.dw, ou.data(), cw, ov.data(), cw, k.dw, k.dh,
                            JexMemoryGetAllocator());
    EXPECT_EQ(ok, k.ok) << k.dw << "x" << k.dh;
    if (!ok) {
      EXPECT_EQ(oy[0], 0);  // nothing written
      continue;
    }
    // Neither halving, copying nor resampling may alter a flat plane, so the exact value is
    // expected at every size.
    for (int i = 0; i < k.dw * k.dh; ++i) ASSERT_EQ(oy[i], 50) << k.dw;
    for (int i = 0; i < cw * ch; ++i) ASSERT_EQ(ov[i], 160) << k.dw;
  }
  // A source of odd width is refused without writing.
  std::vector<uint8_t> o(32 * 24, 7);
  EXPECT_FALSE(JexI420Scale_(y.data(), sw, u.data(), sw / 2, v.data(), sw / 2, 63, 48, o.data(), 32,
                             o.data(), 16, o.data(), 16, 32, 24, JexMemoryGetAllocator()));
  EXPECT_EQ(o[0], 7);
}

}  // namespace
