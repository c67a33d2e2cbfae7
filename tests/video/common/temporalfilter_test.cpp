// Temporal filter kernels: every carried form against the portable one on
// random blocks and thresholds over their whole range (the blend kernel
// also on two blocks at once), and the fixed values of the edge cases.
#include "jex/video/common/jextemporalfilter.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "jex/os/jexcpufeatures.h"
#include "jex/os/jexmemory.h"
#include "jex/video/common/jextemporalfilter_impl.h"
#include "jex/video/common/jexvideocommonoptimizedfunctions.h"

namespace {

// Ties the filter's construction and destruction to a scope, so a test can build one per set of
// thresholds without cleaning up by hand.
struct Config {
  JexTemporalFilter h;
  // Spreads three values over the thirteen thresholds: maxima fills the first three, sad the
  // twelfth, and all the other nine. The order must match the array constructor below.
  Config(uint16_t all, uint16_t maxima, uint16_t sad) {
    JexTemporalFilterConstruct(&h, true, maxima, maxima, maxima, all, all, all, all, all, all, all,
                               all, sad, all, 0, 0, JexMemoryGetAllocator());
  }
  explicit Config(const uint16_t v[13]) {
    JexTemporalFilterConstruct(&h, true, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9],
                               v[10], v[11], v[12], 0, 0, JexMemoryGetAllocator());
  }
  ~Config() { JexTemporalFilterDestruct(&h); }
};

// A frame of three planes: luma pitch 37, chroma pitch 21.
struct Frame {
  // The pitches hold two 16-wide luma blocks and two 8-wide chroma blocks plus 5 padding columns,
  // so one frame serves both the single and the pair kernels.
  std::vector<uint8_t> y, u, v;
  Frame() : y(37 * 16, 0), u(21 * 8, 0), v(21 * 8, 0) {}
  // Without near the samples are random over 0 to 255. With near they follow that frame within
  // plus or minus spread, clamped to a byte; a spread of 0 gives an exact copy.
  void Fill(std::mt19937& random, const Frame* near, int spread) {
    auto fill = [&](std::vector<uint8_t>& p, const std::vector<uint8_t>* base) {
      for (size_t i = 0; i < p.size(); ++i) {
        // The cast comes before spread is subtracted. The generator's values are unsigned, so
        // without it a small draw would wrap instead of going negative.
        int x = base != nullptr ? (*base)[i] + (int)(random() % (2 * spread + 1)) - spread
                                : (int)(random() % 256);
        p[i] = (uint8_t)(x < 0 ? 0 : x > 255 ? 255 : x);
      }
    };
    fill(y, near ? &near->y : nullptr);
    fill(u, near ? &near->u : nullptr);
    fill(v, near ? &near->v : nullptr);
  }
};

// Expands to the plane and pitch arguments shared by the kernels: current, reference, then output.
// The literal pitches 37 and 21 must stay in step with the sizes in Frame's constructor.
#define JEX_TEST_PLANES(cur, ref, out) \
  cur.y.data(), cur.u.data(), cur.v.data(), 37, 21, ref.y.data(), ref.u.data(), ref.v.data(), 37, \
      21, out.y.data(), out.u.data(), out.v.data(), 37, 21

// Compares whole buffers, padding included, so a write outside the block by one form is caught
// when both frames started out equal.
bool Same(const Frame& a, const Frame& b) { return a.y == b.y && a.u == b.u && a.v == b.v; }

// The written blocks only: 16x16 luma, 8x8 chroma.
bool SameBlocks(const Frame& a, const Frame& b) {
  // For comparing an output with its input: the columns outside the block are not written, so Same
  // would fail on them.
  for (int r = 0; r < 16; ++r)
    for (int x = 0; x < 16; ++x)
      if (a.y[r * 37 + x] != b.y[r * 37 + x]) return false;
  for (int r = 0; r < 8; ++r)
    for (int x = 0; x < 8; ++x)
      if (a.u[r * 21 + x] != b.u[r * 21 + x] || a.v[r * 21 + x] != b.v[r * 21 + x]) return false;
  return true;
}

TEST(TemporalFilter, FormsMatchPortable) {
  std::mt19937 random(31);
  // The SSE4.1 and AVX2 forms run only where the processor reports them. The SSE2 forms are called
  // without a check.
  const uint32_t features = JexCpuReadFeatures();
  const bool sse41 = (features & JEX_CPU_SSE41) != 0;
  const bool avx2 = (features & JEX_CPU_AVX2) != 0;
  for (int round = 0; round < 300; ++round) {
    Frame ref, cur;
    ref.Fill(random, nullptr, 0);
    // Cycles through unrelated, moderately different and nearly equal pictures, so that passing,
    // failing and mixed blocks all turn up.
    cur.Fill(random, &ref, round % 3 == 0 ? 255 : (round % 3 == 1 ? 40 : 6));
    uint16_t v[13];
    for (auto& x : v) {
      // Uniform 16-bit thresholds would nearly all exceed any sample difference, so three of the
      // four cases draw from small ranges where the decisions actually vary.
      switch (random() % 4) {
        case 0: x = (uint16_t)(random() % 16); break;
        case 1: x = (uint16_t)(random() % 300); break;  // 127 to 255 and beyond
        case 2: x = (uint16_t)(random() % 4000); break;
        default: x = (uint16_t)random(); break;
      }
    }
    Config config(v);
    // Odd rounds use slope 0, which switches the range mapping off; even rounds use 100 to 159, on
    // both sides of the identity at 128.
    uint32_t slope = round % 2 ? 0 : 100 + random() % 60;
    uint8_t scratch[256];
    Frame want, got;
    uint32_t wantStat = 0, gotStat = 0;
    // The portable form sets the expected result, statistic and samples, and each vector form
    // below must reproduce all three.
    uint8_t r = JexTFilterProcessYuv420Blk16x16Portable_(&config.h, JEX_TEST_PLANES(cur, ref, want),
                                                          &wantStat, 16, 235, 8, slope, scratch);
    typedef uint8_t (*Full)(JEX_TFILTER_ARGS);
    std::vector<Full> full = {JexTFilterProcessYuv420Blk16x16Sse2_};
    if (sse41) full.push_back(JexTFilterProcessYuv420Blk16x16Sse41_);
    if (avx2) full.push_back(JexTFilterProcessYuv420Blk16x16Avx2_);
    for (Full f : full) {
      EXPECT_EQ(f(&config.h, JEX_TEST_PLANES(cur, ref, got), &gotStat, 16, 235, 8, slope, scratch), r);
      EXPECT_EQ(gotStat, wantStat);
      EXPECT_TRUE(Same(got, want)) << "full, round " << round;
    }
    // The pair forms: the 32x16 block at the same place, as two blocks;
    // every other round the first block still and the second moving, so
    // that the two take different thresholds.
    if (round % 2 == 1) {
      // Copies only the first 16 luma and 8 chroma columns from the reference. The change to cur
      // stays in force for the remaining kernels of this round.
      for (int row = 0; row < 16; ++row)
        for (int x = 0; x < 16; ++x) cur.y[row * 37 + x] = ref.y[row * 37 + x];
      for (int row = 0; row < 8; ++row)
        for (int x = 0; x < 8; ++x) {
          cur.u[row * 21 + x] = ref.u[row * 21 + x];
          cur.v[row * 21 + x] = ref.v[row * 21 + x];
        }
    }
    {
      Frame pairWant, pairGot;
      uint32_t wantStats[2] = {0, 0};
      uint16_t pr = JexTFilterProcessYuv420Blk32x16Portable_(
          &config.h, JEX_TEST_PLANES(cur, ref, pairWant), wantStats);
      typedef uint16_t (*Pair)(JEX_TFILTER_PAIR_ARGS);
      std::vector<Pair> pairs;
      if (sse41) pairs.push_back(JexTFilterProcessYuv420Blk32x16Sse41_);
      if (avx2) pairs.push_back(JexTFilterProcessYuv420Blk32x16Avx2_);
      for (Pair f : pairs) {
        uint32_t gotStats[2] = {0, 0};
        // A fresh output for each form, so samples left by the previous one cannot hide a missing
        // write.
        pairGot = Frame();
        EXPECT_EQ(f(&config.h, JEX_TEST_PLANES(cur, ref, pairGot), gotStats), pr);
        EXPECT_EQ(gotStats[0], wantStats[0]);
        EXPECT_EQ(gotStats[1], wantStats[1]);
        EXPECT_TRUE(Same(pairGot, pairWant)) << "pair, round " << round;
      }
      // The blend alone (the AVX2 form's, and through the table): the same
      // samples and statistics; its result says nothing.
      std::vector<Pair> blends = {JexTFilterBlendYuv420Blk32x16_};
      if (avx2) blends.push_back(JexTFilterBlendYuv420Blk32x16Avx2_);
      for (Pair f : blends) {
        uint32_t gotStats[2] = {0, 0};
        pairGot = Frame();
        f(&config.h, JEX_TEST_PLANES(cur, ref, pairGot), gotStats);
        EXPECT_EQ(gotStats[0], wantStats[0]);
        EXPECT_EQ(gotStats[1], wantStats[1]);
        EXPECT_TRUE(Same(pairGot, pairWant)) << "blend, round " << round;
      }
    }
    r = JexTFilterProcessYuv420Blk16x16BkgDetectionOnlyPortable_(
        &config.h, JEX_TEST_PLANES(cur, ref, want), &wantStat, 16, 235, 8, slope, scratch);
    EXPECT_EQ(JexTFilterProcessYuv420Blk16x16BkgDetectionOnlySse2_(
                  &config.h, JEX_TEST_PLANES(cur, ref, got), &gotStat, 16, 235, 8, slope, scratch),
              r);
    EXPECT_EQ(gotStat, wantStat);
    EXPECT_TRUE(Same(got, want)) << "detection, round " << round;
    if (sse41) {
      r = JexTFilterProcessYuv420Blk16x16FastFilterPortable_(&config.h,
                                                             JEX_TEST_PLANES(cur, ref, want), &wantStat);
      EXPECT_EQ(JexTFilterProcessYuv420Blk16x16FastFilterSse41_(
                    &config.h, JEX_TEST_PLANES(cur, ref, got), &gotStat),
                r);
      EXPECT_EQ(gotStat, wantStat);
      EXPECT_TRUE(Same(got, want)) << "fast, round " << round;
    }
    // A mask of three bits, one per plane: the fixed-value test below shows 1 selecting luma and 6
    // both chroma planes. Random masks include 0, which selects nothing.
    uint32_t planes = random() % 8;
    // Planes outside the mask are left alone, so both outputs go back to zero; otherwise they
    // would still hold the previous kernel's samples.
    want = Frame();
    got = Frame();
    JexTFilterProcessYuv420Blk16x16StrongFilterPortable_(v[12], JEX_TEST_PLANES(cur, ref, want), planes);
    JexTFilterProcessYuv420Blk16x16StrongFilterSse2_(v[12], JEX_TEST_PLANES(cur, ref, got), planes);
    EXPECT_TRUE(Same(got, want)) << "strong, round " << round;
  }
}

class TemporalFilterSlots : public ::testing::TestWithParam<const char*> {
 protected:
  // Runs after a skipped or failed test as well, so a forced form does not carry over into the
  // tests that follow.
  void TearDown() override { JexVideoCommonForceVariant_(nullptr, nullptr); }
};

// The blend alone through the table follows the pair form installed: each
// forced form's samples and statistics, still and moving blocks, every
// threshold from none to all.
TEST_P(TemporalFilterSlots, BlendAloneWritesWhatThePairFormWrites) {
  const char* tag = GetParam();
  // Forcing reports false when the form cannot be installed, and the test is then skipped instead
  // of checking another form under this tag.
  if (!JexVideoCommonForceVariant_("JexTFilterProcessYuv420Blk32x16_", tag)) GTEST_SKIP() << tag;
  std::mt19937 random(5);
  const struct {
    uint16_t all, maxima, sad;
    int spread;
  } cases[] = {{0, 0, 0, 255}, {2, 10, 0, 3}, {12, 40, 300, 20}, {255, 255, 4000, 255},
               {300, 300, 65535, 40}, {7, 2, 50, 0}};
  for (const auto& k : cases) {
    Config config(k.all, k.maxima, k.sad);
    for (int round = 0; round < 20; ++round) {
      Frame ref, cur, want, got;
      ref.Fill(random, nullptr, 0);
      cur.Fill(random, &ref, k.spread);
      uint32_t wantStats[2] = {0, 0}, gotStats[2] = {0, 0};
      // Forcing named only the process kernel, yet the blend must match it; this pins the rule
      // that the blend entry follows the installed pair form.
      JexTFilterProcessYuv420Blk32x16_(&config.h, JEX_TEST_PLANES(cur, ref, want), wantStats);
      JexTFilterBlendYuv420Blk32x16_(&config.h, JEX_TEST_PLANES(cur, ref, got), gotStats);
      EXPECT_EQ(gotStats[0], wantStats[0]) << tag << " " << k.all << " round " << round;
      EXPECT_EQ(gotStats[1], wantStats[1]) << tag << " " << k.all << " round " << round;
      EXPECT_TRUE(Same(got, want)) << tag << " " << k.all << " round " << round;
    }
  }
}

TEST_P(TemporalFilterSlots, EdgeValues) {
  const char* tag = GetParam();
  if (!JexVideoCommonForceVariant_("JexTFilterProcessYuv420Blk16x16_", tag)) GTEST_SKIP() << tag;
  // The result is not checked here, so the test goes on even when the tag cannot be installed for
  // the fast filter.
  JexVideoCommonForceVariant_("JexTFilterProcessYuv420Blk16x16FastFilter_", tag);
  uint8_t scratch[256];
  // Starts away from 0 so that the first check proves the kernel stores the statistic instead of
  // leaving or adding to it.
  uint32_t stat = 99;
  Frame ref, cur, out;
  // Every threshold 0: equal samples blend to themselves, others pass and count.
  for (auto* p : {&ref.y, &ref.u, &ref.v, &cur.y, &cur.u, &cur.v}) std::fill(p->begin(), p->end(), 50);
  {
    Config zero(0, 0, 0);
    // All three planes match, so the three low bits of the result are set, giving 7.
    EXPECT_EQ(JexTFilterProcessYuv420Blk16x16_(&zero.h, JEX_TEST_PLANES(cur, ref, out), &stat, 0, 255, 0, 0, scratch), 7);
    EXPECT_EQ(stat, 0u);
    EXPECT_EQ(out.y[0], 50);
    cur.y[37 * 3 + 4] = 53;
    // One luma sample differs by 3, which exceeds the zero threshold: bit 0 clears, giving 6, the
    // sample passes through unblended and the statistic is 3.
    EXPECT_EQ(JexTFilterProcessYuv420Blk16x16_(&zero.h, JEX_TEST_PLANES(cur, ref, out), &stat, 0, 255, 0, 0, scratch), 6);
    EXPECT_EQ(out.y[37 * 3 + 4], 53);
    EXPECT_EQ(stat, 3u);
  }
  // 100 against 110 with a blend threshold of 20 on a still block.
  for (auto* p : {&cur.y, &cur.u, &cur.v}) std::fill(p->begin(), p->end(), 100);
  for (auto* p : {&ref.y, &ref.u, &ref.v}) std::fill(p->begin(), p->end(), 110);
  {
    // Entries 5 to 8 hold the blend threshold of 20, above the difference of 10; the large values
    // keep the block counted as still.
    uint16_t v[13] = {256, 64, 64, 60000, 60000, 20, 20, 20, 20, 5, 5, 60000, 0};
    Config c(v);
    EXPECT_EQ(JexTFilterProcessYuv420Blk16x16_(&c.h, JEX_TEST_PLANES(cur, ref, out), &stat, 0, 255, 0, 0, scratch), 7);
    // The weights are 7 for the current and 9 for the reference sample, in sixteenths: (7 * 100 +
    // 9 * 110 + 8) >> 4 = 1698 >> 4 = 106.
    EXPECT_EQ(out.y[37 + 1], 106);
    EXPECT_EQ(out.u[21 + 1], 106);
    EXPECT_EQ(JexTFilterProcessYuv420Blk16x16FastFilter_(&c.h, JEX_TEST_PLANES(cur, ref, out), &stat), 1);
    // The fast filter takes the even mean instead, (100 + 110) / 2 = 105. Its statistic is the
    // luma difference over the block, 256 * 10 = 2560.
    EXPECT_EQ(out.y[37 + 1], 105);
    EXPECT_EQ(out.v[21 * 7 + 7], 105);
    EXPECT_EQ(stat, 2560u);
  }
  // A blend threshold of 200 blends every difference up to 200 in every form.
  std::fill(cur.y.begin(), cur.y.end(), 0);
  std::fill(ref.y.begin(), ref.y.end(), 200);
  {
    // 200 is above 127, so a form that compared differences as signed bytes would see a negative
    // number and fail to blend.
    uint16_t v[13] = {0, 0, 0, 0, 0, 200, 200, 200, 200, 300, 300, 0, 0};
    Config c(v);
    JexTFilterProcessYuv420Blk16x16_(&c.h, JEX_TEST_PLANES(cur, ref, out), &stat, 0, 255, 0, 0, scratch);
    // The current sample is 0, so only the reference share remains: 1808 >> 4 = 113.
    EXPECT_EQ(out.y[0], (9 * 200 + 8) >> 4);
  }
}

// Each tag becomes its own run of both tests, so an unavailable form shows as skipped without
// hiding the others.
INSTANTIATE_TEST_SUITE_P(Forms, TemporalFilterSlots,
                         ::testing::Values("C", "SSE2i", "SSE4_1i", "AVX2i"));

TEST(TemporalFilter, DetectionAndStrong) {
  uint8_t scratch[256];
  uint32_t stat = 0;
  std::mt19937 random(3);
  Frame ref, cur, out;
  ref.Fill(random, nullptr, 0);
  cur = ref;
  Config quiet(10, 0, 0);
  // Identical pictures pass even with the maxima and the sum threshold at 0, and the kernel then
  // copies the current block.
  EXPECT_EQ(JexTFilterProcessYuv420Blk16x16BkgDetectionOnly_(&quiet.h, JEX_TEST_PLANES(cur, ref, out), &stat, 0, 255, 0, 0, scratch), 7);
  EXPECT_TRUE(SameBlocks(out, cur));
  // A U block whose mean moves fails the block.
  for (auto& x : cur.u) x = (uint8_t)(x / 2);
  out = Frame();
  // The result falls to 0 as a whole, not by a single bit, although luma and V still match. The
  // samples are still copied.
  EXPECT_EQ(JexTFilterProcessYuv420Blk16x16BkgDetectionOnly_(&quiet.h, JEX_TEST_PLANES(cur, ref, out), &stat, 0, 255, 0, 0, scratch), 0);
  EXPECT_EQ(stat, 11u);
  EXPECT_TRUE(SameBlocks(out, cur));
  // With a slope the luma output is the mapped block.
  std::vector<uint8_t> mapped(256);
  // The standalone mapping gets the same range, offset and slope as the call below. Its output is
  // packed at pitch 16, hence the two different indexes in the comparison.
  JexAdjustDynamicRange16x16_(cur.y.data(), 37, mapped.data(), 16, 16, 235, 16, 110);
  JexTFilterProcessYuv420Blk16x16BkgDetectionOnly_(&quiet.h, JEX_TEST_PLANES(cur, ref, out), &stat, 16, 235, 16, 110, scratch);
  for (int r = 0; r < 16; ++r)
    for (int x = 0; x < 16; ++x) ASSERT_EQ(out.y[r * 37 + x], mapped[r * 16 + x]);

  // Strong filter: only the selected planes, d equal to the threshold takes the reference.
  for (auto* p : {&cur.y, &cur.u, &cur.v}) std::fill(p->begin(), p->end(), 30);
  for (auto* p : {&ref.y, &ref.u, &ref.v}) std::fill(p->begin(), p->end(), 40);
  // Gives one sample a difference of the opposite sign, so the threshold is tested at both +10 and
  // -10.
  ref.y[5] = 20;
  out = Frame();
  JexTFilterProcessYuv420Blk16x16StrongFilter_(10, JEX_TEST_PLANES(cur, ref, out), 1);
  EXPECT_EQ(out.y[0], 40);
  EXPECT_EQ(out.y[5], 20);
  EXPECT_EQ(out.u[0], 0);
  EXPECT_EQ(out.v[0], 0);
  // The difference of 10 now exceeds the threshold of 9, so both selected chroma planes keep the
  // current value, 30.
  JexTFilterProcessYuv420Blk16x16StrongFilter_(9, JEX_TEST_PLANES(cur, ref, out), 6);
  EXPECT_EQ(out.u[0], 30);
  EXPECT_EQ(out.v[21 * 7 + 7], 30);
}

}  // namespace
