// The motion-vector search routines on synthetic pictures: known whole and
// sub-pixel shifts are found, the pattern's rounds, pruning, legality and
// final step behave as the searches promise (counted through a distortion
// that reads the candidate's position), out-of-range refinements leave the
// scratch buffers alone, every block a refinement prices is the block
// predictor's own prediction of a vector; then the encoder's inter decisions on a still and
// a shifted picture, read back by the project's decoder, and a panning
// sequence that libvpx decodes to the reconstruction.
#include <gtest/gtest.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "jex/os/jexmemory.h"
#include "jex/video/vp9/codec/common/jexblockmetric.h"
#include "jex/video/vp9/codec/common/jexvp9interpred.h"
#include "jex/video/vp9/codec/decoder/jexvp9decstream.h"
#include "jex/video/vp9/codec/encoder/jexvp9encoder.h"
#include "jex/video/vp9/codec/encoder/jexvp9encmotionsearch.h"
#include "video/vp9/codec/encoder/vp9encoderpicture.h"

namespace vp9motionsearch_test {

// A reference plane with a border as wide as the encoder's.
constexpr int32_t kBorder = 80;
constexpr int32_t kPlane = 128;
constexpr uint32_t kPitch = kPlane + 2 * kBorder;

struct Plane {
  std::vector<uint8_t> storage = std::vector<uint8_t>((size_t)kPitch * kPitch);
  uint8_t* origin() { return storage.data() + (size_t)kBorder * kPitch + kBorder; }
};

// Smooth content, borders included, whose horizontal and vertical
// gradients are independent, so that the SAD falls towards the true vector
// along each axis from every start the tables use.
Plane SmoothPlane() {
  Plane p;
  for (int32_t i = -kBorder; i < kPlane + kBorder; ++i)
    for (int32_t j = -kBorder; j < kPlane + kBorder; ++j)
      p.origin()[(ptrdiff_t)i * kPitch + j] =
          (uint8_t)lrint(128 + 60 * sin(j / 7.0) + 60 * cos(i / 8.0));
  return p;
}

JexVp9EncDistortionFunc Sad(uint32_t log2) {
  return JexVp9BlockDistortionTable[JEX_BLOCKMETRIC_SAD][log2][log2];
}

class Vp9MotionSearch : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(JexVp9EncoderInitialize()); }
  void TearDown() override { JexVp9EncoderUninitialize(); }
};

// The source block: the reference predicted at the true vector with the
// regular filter (a whole-pixel vector copies it).
std::vector<uint8_t> SourceAt(Plane& ref, JexVp9Mv mv, int32_t x0, int32_t y0, uint32_t side) {
  std::vector<uint8_t> block((size_t)side * side);
  std::vector<uint8_t> intermediate(128 * 144);
  JexVp9InterPredictBlock_(ref.origin(), kPitch, intermediate.data(), 128, 1, &mv, x0, y0, side,
                           side, 16384, 16384, 0, 0, block.data(), side);
  return block;
}

struct ShiftCase {
  int16_t x, y;  // the true vector, 1/8 pixel
};

TEST_F(Vp9MotionSearch, WholePixelPatternSearchFindsAKnownShift) {
  Plane ref = SmoothPlane();
  const ShiftCase cases[] = {{0, 0}, {8, 0}, {-16, 8}, {24, -24}, {40, 16}, {-48, -40}, {0, 64}};
  for (const ShiftCase& c : cases) {
    const std::vector<uint8_t> src = SourceAt(ref, {c.x, c.y}, 48, 56, 16);
    JexVp9Mv mv = {0, 0};
    const uint32_t start = Sad(4)(src.data(), 16, ref.origin() + 56 * kPitch + 48, kPitch);
    const uint32_t cost = JexVp9EncFullPelSearch_(ref.origin(), kPitch, src.data(), 16, kPlane,
                                                  kPlane, 16, 16, 48, 56, 15, 15, Sad(4), 0,
                                                  {0, 0}, &mv, start);
    EXPECT_EQ(mv.col, c.x) << c.x << "," << c.y;
    EXPECT_EQ(mv.row, c.y) << c.x << "," << c.y;
    EXPECT_EQ(cost, 0u) << c.x << "," << c.y;
  }
}

TEST_F(Vp9MotionSearch, RefinementsReachAKnownSubPixelShift) {
  Plane ref = SmoothPlane();
  const ShiftCase cases[] = {{4, 0},   {-4, 4},  {2, -6}, {10, 6},
                             {-14, -2}, {20, 12}, {6, 6},  {-2, 14}};
  std::vector<uint8_t> prediction(16 * 17), filter(32 * 24);
  for (const ShiftCase& c : cases) {
    const std::vector<uint8_t> src = SourceAt(ref, {c.x, c.y}, 40, 40, 16);
    // Whole pixels first, then half and quarter.
    JexVp9Mv mv = {0, 0};
    uint32_t cost = Sad(4)(src.data(), 16, ref.origin() + 40 * kPitch + 40, kPitch);
    cost = JexVp9EncFullPelSearch_(ref.origin(), kPitch, src.data(), 16, kPlane, kPlane, 16, 16,
                                   40, 40, 15, 15, Sad(4), 0, {0, 0}, &mv, cost);
    cost = JexVp9EncHalfQuarterPelRefine_(ref.origin(), kPitch, src.data(), 16, kPlane, kPlane, 16,
                                          16, 40, 40, prediction.data(), 16, filter.data(), 32, 1,
                                          Sad(4), 0, nullptr, 0, {0, 0}, &mv, cost);
    EXPECT_EQ(mv.col, c.x) << c.x << "," << c.y;
    EXPECT_EQ(mv.row, c.y) << c.x << "," << c.y;
    EXPECT_EQ(cost, 0u) << c.x << "," << c.y;
    // The rate-distortion form with free vectors gets there too.
    static const uint32_t kZero[4] = {0, 0, 0, 0};
    static const uint32_t kModes[7][4] = {};
    static const uint32_t kComponent[3] = {0, 0, 0};
    const JexVp9EncMvRateView rates = {kModes, kZero, kComponent + 1, kComponent + 1, 1};
    JexVp9Mv rd = {(int16_t)((c.x + 4) & ~7), (int16_t)((c.y + 4) & ~7)};
    uint32_t rdCost = 2 * Sad(4)(src.data(), 16,
                                 ref.origin() + (40 + (rd.row >> 3)) * kPitch + 40 + (rd.col >> 3),
                                 kPitch);
    uint32_t rdRate = 77;
    const bool won = JexVp9EncHalfQuarterPelRefineRd_(
        ref.origin(), kPitch, src.data(), 16, kPlane, kPlane, 16, 16, 40, 40, prediction.data(), 16,
        filter.data(), 32, 1, Sad(4), 100, &rates, 0, {0, 0}, &rd, &rdCost, &rdRate);
    if ((c.x & 7) == 0 && (c.y & 7) == 0) continue;
    EXPECT_TRUE(won) << c.x << "," << c.y;
    EXPECT_EQ(rd.col, c.x) << c.x << "," << c.y;
    EXPECT_EQ(rd.row, c.y) << c.x << "," << c.y;
    EXPECT_EQ(rdCost, 0u);
    EXPECT_EQ(rdRate, 0u);
  }
  // Quarter-pixel steps from a quarter pixel away on each axis.
  // The caller passes the start's own cost.
  const std::vector<uint8_t> src = SourceAt(ref, {6, 10}, 40, 40, 16);
  const std::vector<uint8_t> at = SourceAt(ref, {4, 12}, 40, 40, 16);
  JexVp9Mv mv = {4, 12};
  const uint32_t cost = JexVp9EncQuarterPelRefine_(
      ref.origin(), kPitch, src.data(), 16, kPlane, kPlane, 16, 16, 40, 40, prediction.data(), 16,
      filter.data(), 32, 1, Sad(4), 0, nullptr, 0, {0, 0}, &mv, Sad(4)(src.data(), 16, at.data(), 16));
  EXPECT_EQ(mv.col, 6);
  EXPECT_EQ(mv.row, 10);
  EXPECT_EQ(cost, 0u);
}

// A distortion that checks that the block it is given is, byte for byte,
// the block predictor's own prediction of some vector within a pixel of the
// start (the refinements price planes and shared passes of their own), and
// prices it by its SAD against the source.
struct PricedBlocks {
  const uint8_t* reference;
  int32_t x0, y0;
  uint32_t side;
  JexVp9Mv start;
  uint32_t priced = 0, unmatched = 0;
};
PricedBlocks* gPriced = nullptr;

uint32_t CheckedDistortion(const uint8_t* source, uint32_t sourcePitch, const uint8_t* candidate,
                           uint32_t candidatePitch) {
  PricedBlocks& p = *gPriced;
  std::vector<uint8_t> block((size_t)p.side * p.side), intermediate(128 * 144);
  bool found = false;
  for (int32_t dy = -8; dy <= 8 && !found; dy += 2)
    for (int32_t dx = -8; dx <= 8 && !found; dx += 2) {
      const JexVp9Mv mv = {(int16_t)(p.start.col + dx), (int16_t)(p.start.row + dy)};
      JexVp9InterPredictBlock_(p.reference, kPitch, intermediate.data(), 128, 1, &mv, p.x0, p.y0,
                               p.side, p.side, 16384, 16384, 0, 0, block.data(), p.side);
      found = true;
      for (uint32_t r = 0; r < p.side && found; ++r)
        found = memcmp(block.data() + (size_t)r * p.side, candidate + (size_t)r * candidatePitch,
                       p.side) == 0;
    }
  ++p.priced;
  if (!found) ++p.unmatched;
  uint32_t sad = 0;
  for (uint32_t r = 0; r < p.side; ++r)
    for (uint32_t c = 0; c < p.side; ++c)
      sad += (uint32_t)abs(source[(size_t)r * sourcePitch + c] - candidate[(size_t)r * candidatePitch + c]);
  return sad;
}

TEST_F(Vp9MotionSearch, EveryRefinedCandidateIsTheBlockPredictorsPrediction) {
  // Noise, so that a block is the prediction of its own vector only.
  Plane ref;
  uint32_t seed = 5;
  for (uint8_t& v : ref.storage) v = (uint8_t)((seed = seed * 1103515245u + 12345u) >> 23);
  static const uint32_t kZero[4] = {0, 0, 0, 0};
  static const uint32_t kModes[7][4] = {};
  static const uint32_t kComponent[3] = {0, 0, 0};
  const JexVp9EncMvRateView rates = {kModes, kZero, kComponent + 1, kComponent + 1, 1};
  uint32_t priced = 0;
  for (uint32_t side : {8u, 16u, 32u})
    for (int trial = 0; trial < 24; ++trial) {
      // Half a pixel across on a whole row first: there the two vertical
      // quarter candidates both run, a row apart, and share one pass.
      static const int16_t kFirst[4][2] = {{4, 2}, {-4, 2}, {12, 10}, {-12, -6}};
      const int16_t tx = trial < 4 ? kFirst[trial][0] : (int16_t)((trial * 7) % 13 - 6);
      const int16_t ty = trial < 4 ? kFirst[trial][1] : (int16_t)((trial * 5) % 11 - 5);
      const std::vector<uint8_t> src = SourceAt(ref, {tx, ty}, 40, 40, side);
      std::vector<uint8_t> prediction(side * (side + 1)), filter(128 * (side + 8));
      // Both sub-pixel forms from a whole pixel, and the quarter steps from
      // a quarter-pixel start (their vertical candidates cross rows).
      for (int form = 0; form < 3; ++form) {
        JexVp9Mv mv = form < 2 ? JexVp9Mv{(int16_t)(tx & ~7), (int16_t)(ty & ~7)}
                               : JexVp9Mv{(int16_t)((tx & ~1) | 2), (int16_t)((ty & ~1) | 2)};
        PricedBlocks blocks = {ref.origin(), 40, 40, side, mv};
        gPriced = &blocks;
        uint32_t cost = CheckedDistortion(
                     src.data(), side,
                     ref.origin() + (40 + (mv.row >> 3)) * (ptrdiff_t)kPitch + 40 + (mv.col >> 3),
                     kPitch),
                 rate = 0;
        if (form == 0)
          JexVp9EncHalfQuarterPelRefine_(ref.origin(), kPitch, src.data(), side, kPlane, kPlane,
                                         (int32_t)side, (int32_t)side, 40, 40, prediction.data(),
                                         side, filter.data(), 128, 1, CheckedDistortion, 0, nullptr,
                                         0, {0, 0}, &mv, cost);
        else if (form == 1)
          JexVp9EncHalfQuarterPelRefineRd_(ref.origin(), kPitch, src.data(), side, kPlane, kPlane,
                                           (int32_t)side, (int32_t)side, 40, 40, prediction.data(),
                                           side, filter.data(), 128, 1, CheckedDistortion, 100,
                                           &rates, 0, {0, 0}, &mv, &cost, &rate);
        else
          JexVp9EncQuarterPelRefine_(ref.origin(), kPitch, src.data(), side, kPlane, kPlane,
                                     (int32_t)side, (int32_t)side, 40, 40, prediction.data(), side,
                                     filter.data(), 128, 1, CheckedDistortion, 0, nullptr, 0,
                                     {0, 0}, &mv, cost);
        gPriced = nullptr;
        EXPECT_EQ(blocks.unmatched, 0u) << side << " " << trial << " form " << form;
        if (trial < 4 && form < 2) {
          EXPECT_EQ(mv.col, tx) << side << " " << trial << " form " << form;
          EXPECT_EQ(mv.row, ty) << side << " " << trial << " form " << form;
        }
        priced += blocks.priced;
      }
    }
  EXPECT_GT(priced, 72u * 3u);
}

// A distortion that prices the candidate by its position in the reference
// (a bowl around a target) and records every position it was asked for.
struct Landscape {
  const uint8_t* origin;
  int32_t tx, ty;
  std::vector<std::pair<int32_t, int32_t>> visited;
};
Landscape* gLandscape = nullptr;

uint32_t LandscapeDistortion(const uint8_t*, uint32_t, const uint8_t* candidate, uint32_t pitch) {
  const ptrdiff_t at = candidate - gLandscape->origin + (ptrdiff_t)kBorder * pitch + kBorder;
  const int32_t y = (int32_t)(at / (ptrdiff_t)pitch) - kBorder;
  const int32_t x = (int32_t)(at % (ptrdiff_t)pitch) - kBorder;
  gLandscape->visited.push_back({x, y});
  return (uint32_t)(100 * (std::abs(x - gLandscape->tx) + std::abs(y - gLandscape->ty)));
}

struct LandscapeScope {
  Landscape land;
  LandscapeScope(Plane& ref, int32_t tx, int32_t ty) : land{ref.origin(), tx, ty, {}} {
    gLandscape = &land;
  }
  ~LandscapeScope() { gLandscape = nullptr; }
};

TEST_F(Vp9MotionSearch, RoundLimitsFollowTheRangePairInBothForms) {
  Plane ref = SmoothPlane();
  uint8_t source[64] = {};
  static const uint32_t kZero[4] = {0, 0, 0, 0};
  static const uint32_t kModes[7][4] = {};
  static const uint32_t kComponent[3] = {0, 0, 0};
  const JexVp9EncMvRateView rates = {kModes, kZero, kComponent + 1, kComponent + 1, 1};
  // Far to the left: each round moves two pixels, the final step one.
  {
    LandscapeScope s(ref, 10, 64);
    JexVp9Mv mv = {0, 0};
    JexVp9EncFullPelSearch_(ref.origin(), kPitch, source, 8, kPlane, kPlane, 8, 8, 64, 64, 2, 2,
                            &LandscapeDistortion, 0, {0, 0}, &mv, 0xFFFFFFFFu);
    EXPECT_EQ(mv.col, -24);  // one round: (6 >> 2 = 1) two pixels, then one
    EXPECT_EQ(mv.row, 0);
  }
  {
    LandscapeScope s(ref, 10, 64);
    JexVp9Mv mv = {0, 0};
    uint32_t rate = 99;
    JexVp9EncFullPelSearchRd_(ref.origin(), kPitch, source, 8, kPlane, kPlane, 8, 8, 64, 64, 2, 2,
                              &LandscapeDistortion, 0, &rates, 0, {0, 0}, &mv, 0xFFFFFFFFu, &rate);
    EXPECT_EQ(mv.col, -56);  // three rounds (6 >> 1), then one pixel
    EXPECT_EQ(rate, 0u);
  }
  // No winner: the rate is left alone, the vector too.
  {
    LandscapeScope s(ref, 64, 64);
    JexVp9Mv mv = {0, 0};
    uint32_t rate = 99;
    const uint32_t cost = JexVp9EncFullPelSearchRd_(ref.origin(), kPitch, source, 8, kPlane,
                                                    kPlane, 8, 8, 64, 64, 2, 2,
                                                    &LandscapeDistortion, 0, &rates, 0, {0, 0},
                                                    &mv, 0, &rate);
    EXPECT_EQ(cost, 0u);
    EXPECT_EQ(rate, 99u);
    EXPECT_EQ(mv.col, 0);
    EXPECT_EQ(mv.row, 0);
  }
}

TEST_F(Vp9MotionSearch, RoundsSkipThePointsTheRoundBeforeEvaluated) {
  Plane ref = SmoothPlane();
  uint8_t source[64] = {};
  LandscapeScope s(ref, 0, 64);
  JexVp9Mv mv = {0, 0};
  // Two rounds ((3 + 3 + 2) >> 2): all eight, then five after index 0
  // (left) won; the final step's four.
  JexVp9EncFullPelSearch_(ref.origin(), kPitch, source, 8, kPlane, kPlane, 8, 8, 64, 64, 3, 3,
                          &LandscapeDistortion, 0, {0, 0}, &mv, 0xFFFFFFFFu);
  EXPECT_EQ(s.land.visited.size(), 8u + 5u + 4u);
  std::set<std::pair<int32_t, int32_t>> second(s.land.visited.begin() + 8,
                                               s.land.visited.begin() + 13);
  EXPECT_EQ(second.count({64, 64}), 0u);  // +2 pixels from the new centre
  EXPECT_EQ(second.count({63, 63}), 0u);
  EXPECT_EQ(second.count({63, 65}), 0u);
  EXPECT_EQ(mv.col, -40);
  // In the final step a win on the left makes the right step land back
  // on the earlier centre (evaluated again, and losing).
  EXPECT_EQ(s.land.visited[13], std::make_pair(59, 64));
  EXPECT_EQ(s.land.visited[14], std::make_pair(60, 64));
}

TEST_F(Vp9MotionSearch, CandidatesKeepARowAndAColumnInsideThePicture) {
  Plane ref = SmoothPlane();
  uint8_t source[64] = {};
  LandscapeScope s(ref, -40, 0);
  // Block at x0 = 0, w = 8, whole-pixel column 1 - w + 1 = -6: two pixels
  // left is illegal, one pixel (the diagonals) legal.
  JexVp9Mv mv = {-48, 0};
  JexVp9EncFullPelSearch_(ref.origin(), kPitch, source, 8, kPlane, kPlane, 8, 8, 0, 0, 2, 2,
                          &LandscapeDistortion, 0, {0, 0}, &mv, 0xFFFFFFFFu);
  for (const auto& p : s.land.visited) {
    EXPECT_GE(p.first, -7);
    EXPECT_GE(p.second, -7);
  }
  EXPECT_EQ(mv.col, -56);  // one column inside
  bool diagonal = false;
  for (const auto& p : s.land.visited) diagonal = diagonal || p == std::make_pair(-7, -1);
  EXPECT_TRUE(diagonal);
}

TEST_F(Vp9MotionSearch, RefinementsFarOutsideTouchNoBuffer) {
  Plane ref = SmoothPlane();
  uint8_t source[256] = {};
  std::vector<uint8_t> prediction(16 * 17, 0xAB), filter(32 * 24, 0xAB);
  const struct {
    int16_t x, y;
    bool inRange;
  } cases[] = {{-8 * 64 - 3, 0, false}, {-8 * 60, 0, true},  {8 * 91, 0, true},
               {8 * 92, 0, false},     {0, -8 * 61, false}, {0, 8 * 120, true}};
  for (const auto& c : cases) {
    // A 16x16 block at (40, 0): position x0 + (mv >> 3) within -w - 4 .. width + 3.
    JexVp9Mv mv = {c.x, c.y};
    const uint32_t r = JexVp9EncHalfQuarterPelRefine_(
        ref.origin(), kPitch, source, 16, kPlane, kPlane, 16, 16, 40, 0, prediction.data(), 16,
        filter.data(), 32, 1, Sad(4), 0, nullptr, 0, {0, 0}, &mv, 0);
    EXPECT_EQ(r == JEX_VP9_ENC_SEARCH_OUT_OF_RANGE, !c.inRange) << c.x << "," << c.y;
    EXPECT_EQ(mv.col, c.x & ~7);
    JexVp9Mv q = {c.x, c.y};
    const uint32_t rq = JexVp9EncQuarterPelRefine_(
        ref.origin(), kPitch, source, 16, kPlane, kPlane, 16, 16, 40, 0, prediction.data(), 16,
        filter.data(), 32, 1, Sad(4), 0, nullptr, 0, {0, 0}, &q, 0);
    EXPECT_EQ(rq == JEX_VP9_ENC_SEARCH_OUT_OF_RANGE, !c.inRange);
    if (!c.inRange) {
      for (uint8_t b : prediction) ASSERT_EQ(b, 0xAB);
      for (uint8_t b : filter) ASSERT_EQ(b, 0xAB);
      uint32_t cost = 5, rate = 6;
      JexVp9Mv rd = {c.x, c.y};
      EXPECT_FALSE(JexVp9EncHalfQuarterPelRefineRd_(
          ref.origin(), kPitch, source, 16, kPlane, kPlane, 16, 16, 40, 0, prediction.data(), 16,
          filter.data(), 32, 1, Sad(4), 0, nullptr, 0, {0, 0}, &rd, &cost, &rate));
      EXPECT_EQ(cost, 5u);
      EXPECT_EQ(rate, 6u);
    } else {
      std::fill(prediction.begin(), prediction.end(), 0xAB);
      std::fill(filter.begin(), filter.end(), 0xAB);
    }
  }
}

TEST_F(Vp9MotionSearch, QuarterStepsNeverLandOnAWholePixelVector) {
  Plane ref = SmoothPlane();
  std::vector<uint8_t> prediction(16 * 17), filter(32 * 24);
  // The best match is at (4, -2); from (2, 0) the first horizontal step is
  // whole-pixel, so x stays, and y steps to -2.
  const std::vector<uint8_t> src = SourceAt(ref, {4, -2}, 40, 40, 16);
  JexVp9Mv mv = {2, 0};
  JexVp9EncQuarterPelRefine_(ref.origin(), kPitch, src.data(), 16, kPlane, kPlane, 16, 16, 40, 40,
                             prediction.data(), 16, filter.data(), 32, 1, Sad(4), 0, nullptr, 0,
                             {0, 0}, &mv, 0xFFFFFFFFu);
  EXPECT_EQ(mv.col, 2);
  EXPECT_EQ(mv.row, -2);
}

TEST(Vp9MotionSearchCosts, RatesReadTheCodedDifferenceAndClampTheirReach) {
  // Column rates grow to the right, row rates to the left: the sign shows.
  uint32_t column[9], row[9];
  for (int32_t d = -4; d <= 4; ++d) {
    column[d + 4] = (uint32_t)(100 + 10 * d);
    row[d + 4] = (uint32_t)(500 - 10 * d);
  }
  const uint32_t joints[4] = {1, 2, 3, 4};
  uint32_t modes[7][4] = {};
  modes[5][3] = 1000;
  const JexVp9EncMvRateView rates = {modes, joints, column + 4, row + 4, 4};
  // Candidate minus predicted: (+2, -1), joint 3.
  EXPECT_EQ(JexVp9EncNewMvRate_(&rates, 5, {10, 20}, {12, 19}), 120u + 510u + 4u + 1000u);
  // Beyond the reach: the last entry; an unchanged component costs its 0
  // entry and the joint says so.
  EXPECT_EQ(JexVp9EncNewMvRate_(&rates, 0, {0, 0}, {-100, 0}), 60u + 500u + 2u);
  EXPECT_EQ(JexVp9EncRdCost_(10, 512, 3), 23u);
  EXPECT_EQ(JexVp9EncRdCost_(0, 1, 255), 0u);
  EXPECT_EQ(JexVp9EncRdCost_(0, 1, 256), 1u);
  EXPECT_EQ(JexVp9EncFastMvCost_(4, {0, 0}, {3, -5}), 4u * (2 + 3));
}

TEST(Vp9MotionSearchCosts, ClampKeepsTheBlockWithinFivePixelsOfThePicture) {
  const struct {
    JexVp9Mv in;
    int32_t x, y, side;
    JexVp9Mv out;
  } cases[] = {
      {{0, 0}, 0, 0, 8, {0, 0}},
      {{-1000, -1000}, 0, 0, 8, {-104, -104}},   // 8 (0 + 8) + 40
      {{1000, 1000}, 96, 56, 16, {296, 616}},    // 8 (128 - 96) + 40, 8 (128 - 56) + 40
      {{-2000, 3}, 64, 0, 64, {-1064, 3}},       // 8 (64 + 64) + 40
  };
  for (const auto& c : cases) {
    const JexVp9Mv m = JexVp9ClampMv_(c.in, c.x, c.y, c.side, 128, 128);
    EXPECT_EQ(m.col, c.out.col);
    EXPECT_EQ(m.row, c.out.row);
  }
}

// The encoder's decisions, read back by the project's decoder.
struct BlockCensus {
  uint32_t inter = 0, intra = 0, zeroVector = 0, newMv = 0, shifted = 0, zeroMvMode = 0;
};

BlockCensus Census(const std::vector<std::vector<uint8_t>>& frames, JexVp9Mv shift,
                   uint32_t margin) {
  BlockCensus c;
  JexVp9DecStream* stream = new JexVp9DecStream;
  EXPECT_NE(JexVp9DecStreamConstruct(stream, JexMemoryGetAllocator()), nullptr);
  for (const auto& f : frames)
    EXPECT_EQ(JexVp9DecStreamDecode(stream, f.data(), (uint32_t)f.size()), 0);
  const JexVp9DecSLyrData* L = stream->layer;
  const uint32_t cols = stream->decoded->width / 8, rows = stream->decoded->height / 8;
  const JexVp9BlockMotion* motion = L->motion[L->currentMotion];
  for (uint32_t r = margin; r + margin < rows; ++r)
    for (uint32_t k = margin; k + margin < cols; ++k) {
      const JexVp9BlockModeInfo& m = L->modes[(size_t)r * L->stride + k];
      const JexVp9BlockMotion& v = motion[(size_t)r * L->stride + k];
      if (v.refFrame[0] == 0) {
        ++c.intra;
        continue;
      }
      ++c.inter;
      c.zeroVector += v.mv[3][0].col == 0 && v.mv[3][0].row == 0;
      c.shifted += v.mv[3][0].col == shift.col && v.mv[3][0].row == shift.row;
      c.newMv += m.subModes[3] == JEX_VP9_NEWMV;
      c.zeroMvMode += m.subModes[3] == JEX_VP9_ZEROMV;
    }
  JexVp9DecStreamDestruct(stream);
  delete stream;
  return c;
}

// A window of a larger picture, moved by (dx, dy) whole pixels per frame.
Picture Window(const Picture& big, uint32_t w, uint32_t h, int32_t x, int32_t y) {
  Picture p{w, h, {}, {}, {}};
  const uint32_t cw = w / 2, ch = h / 2, bcw = big.width / 2;
  for (uint32_t i = 0; i < h; ++i)
    for (uint32_t j = 0; j < w; ++j) p.y.push_back(big.y[(size_t)(i + y) * big.width + j + x]);
  for (uint32_t i = 0; i < ch; ++i)
    for (uint32_t j = 0; j < cw; ++j) {
      p.u.push_back(big.u[(size_t)(i + y / 2) * bcw + j + x / 2]);
      p.v.push_back(big.v[(size_t)(i + y / 2) * bcw + j + x / 2]);
    }
  return p;
}

std::vector<std::vector<uint8_t>> EncodeAll(const std::vector<Picture>& pictures,
                                            std::vector<std::vector<uint8_t>>* recons,
                                            double* psnr) {
  std::vector<std::vector<uint8_t>> frames;
  JexVp9EncoderCodingParams config;
  JexVp9EncoderCodingParamsConstructDefault(&config, pictures[0].width, pictures[0].height);
  JexVp9Encoder encoder;
  EXPECT_NE(JexVp9EncoderConstruct(&encoder, &config, nullptr), nullptr);
  double total = 0;
  for (size_t i = 0; i < pictures.size(); ++i) {
    const Picture& p = pictures[i];
    std::vector<uint8_t> out((size_t)p.width * p.height * 4 + 4096);
    uint64_t size = 0;
    EXPECT_EQ(JexVp9EncoderEncode(&encoder, p.y.data(), p.width, p.u.data(), p.v.data(),
                                  p.width / 2, i == 0, out.data(), out.size(), &size, nullptr),
              JEX_VP9_STS_OK);
    out.resize(size);
    frames.push_back(out);
    const JexVp9FrameBuffer* rec = JexVp9EncoderGetReconstruction(&encoder, 0);
    std::vector<uint8_t> snap;
    double sse = 0;
    for (uint32_t r = 0; r < p.height; ++r)
      for (uint32_t k = 0; k < p.width; ++k) {
        const int32_t d = (int32_t)rec->y[(size_t)r * rec->lumaPitch + k] - p.y[(size_t)r * p.width + k];
        sse += d * d;
      }
    for (int plane = 0; plane < 3; ++plane) {
      const uint8_t* base = plane == 0 ? rec->y : plane == 1 ? rec->u : rec->v;
      const uint32_t pitch = plane == 0 ? rec->lumaPitch : rec->chromaPitch;
      const uint32_t w = plane == 0 ? p.width : p.width / 2, h = plane == 0 ? p.height : p.height / 2;
      for (uint32_t r = 0; r < h; ++r) snap.insert(snap.end(), base + r * pitch, base + r * pitch + w);
    }
    if (recons != nullptr) recons->push_back(snap);
    total += 10 * log10(255.0 * 255.0 * p.width * p.height / std::max(sse, 1.0));
  }
  JexVp9EncoderDestruct(&encoder);
  if (psnr != nullptr) *psnr = total / (double)pictures.size();
  return frames;
}

TEST_F(Vp9MotionSearch, AStillPictureKeepsTheZeroVectorAndAShiftedOneFindsTheShift) {
  const Picture big = MakePicture(240, 200, 3);
  const Picture first = Window(big, 176, 144, 24, 24);
  // Still: every inter block keeps the zero vector (NEARESTMV and NEARMV
  // are zero there, so ZEROMV would code the same vector).
  {
    const BlockCensus c = Census(EncodeAll({first, first}, nullptr, nullptr), {0, 0}, 0);
    EXPECT_GT(c.inter, 0u);
    EXPECT_EQ(c.zeroVector, c.inter);
    EXPECT_EQ(c.newMv, 0u);
  }
  // The window moved 3 right and 2 down over the picture: blocks away from
  // the edges predict from 3 pixels right and 2 down of their place.
  {
    const Picture moved = Window(big, 176, 144, 27, 26);
    const std::vector<std::vector<uint8_t>> frames = EncodeAll({first, moved}, nullptr, nullptr);
    // The first blocks code the shift as a new vector, the blocks after
    // them find it among their neighbours' vectors.
    EXPECT_GT(Census(frames, {24, 16}, 0).newMv, 0u);
    const BlockCensus c = Census(frames, {24, 16}, 2);
    EXPECT_GT(c.inter, 0u);
    EXPECT_GE(c.shifted * 10, c.inter * 9) << c.shifted << " of " << c.inter;
    printf("shifted picture: %u of %u inner blocks inter, %u at the shift, %u NEWMV\n", c.inter, c.inter + c.intra, c.shifted, c.newMv);
  }
}

// libvpx decodes a key picture and nine inter pictures of a pan to the
// reconstruction, byte for byte; the inter pictures cost a fraction of the
// key picture.
TEST_F(Vp9MotionSearch, APanDecodesToTheReconstructionAtAFractionOfTheKeyPicture) {
  const Picture big = MakePicture(320, 240, 5);
  std::vector<Picture> pictures;
  for (int32_t i = 0; i < 10; ++i) pictures.push_back(Window(big, 176, 144, 4 + 3 * i, 8 + i));
  std::vector<std::vector<uint8_t>> recons;
  double psnr = 0;
  const std::vector<std::vector<uint8_t>> frames = EncodeAll(pictures, &recons, &psnr);
  ASSERT_EQ(frames.size(), 10u);
  vpx_codec_ctx_t ctx;
  ASSERT_EQ(vpx_codec_dec_init(&ctx, vpx_codec_vp9_dx(), nullptr, 0), VPX_CODEC_OK);
  size_t interBytes = 0;
  for (size_t i = 0; i < frames.size(); ++i) {
    ASSERT_EQ(vpx_codec_decode(&ctx, frames[i].data(), (unsigned)frames[i].size(), nullptr, 0),
              VPX_CODEC_OK)
        << i;
    vpx_codec_iter_t it = nullptr;
    const vpx_image_t* img = vpx_codec_get_frame(&ctx, &it);
    ASSERT_NE(img, nullptr);
    std::vector<uint8_t> theirs;
    for (int plane = 0; plane < 3; ++plane) {
      const uint32_t w = plane == 0 ? 176 : 88, h = plane == 0 ? 144 : 72;
      for (uint32_t r = 0; r < h; ++r)
        theirs.insert(theirs.end(), img->planes[plane] + (size_t)r * img->stride[plane],
                      img->planes[plane] + (size_t)r * img->stride[plane] + w);
    }
    EXPECT_EQ(theirs, recons[i]) << "picture " << i;
    if (i > 0) interBytes += frames[i].size();
  }
  vpx_codec_destroy(&ctx);
  const double meanInter = (double)interBytes / 9;
  EXPECT_LT(meanInter * 3, (double)frames[0].size());
  EXPECT_GT(psnr, 33.0);
  RecordProperty("keyBytes", (int)frames[0].size());
  RecordProperty("meanInterBytes", (int)meanInter);
  RecordProperty("lumaPsnr", std::to_string(psnr));
  printf("pan 176x144 q60: key %zu bytes, inter %.0f bytes on average, luma PSNR %.2f dB\n",
         frames[0].size(), meanInter, psnr);
}

}  // namespace vp9motionsearch_test
