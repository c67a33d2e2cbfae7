// Rate tables and the coefficient token rate: every rate is checked
// against a walk of the format's syntax written here from the standard,
// bit by bit, each bit priced by its own probability with
// round(512 log2(256 / p)), on the default probabilities and on random
// frame contexts.
#include <gtest/gtest.h>

#include <string.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "jex/video/vp9/codec/common/jexvp9codingcontext.h"
#include "jex/video/vp9/codec/common/jexvp9entropytables_gen.h"
#include "jex/video/vp9/codec/common/jexvp9probtables_gen.h"
#include "jex/video/vp9/codec/decoder/jexvp9dechdr.h"
#include "jex/video/vp9/codec/encoder/jexvp9encratetables.h"

namespace vp9ratetables_test {

uint32_t C(uint32_t p) { return p == 0 ? 4096 : (uint32_t)std::lround(512.0 * std::log2(256.0 / p)); }
uint32_t Bit(uint32_t b, uint32_t p) { return b ? C(256 - p) : C(p); }

// The cost of leaf of tree by searching its path (no table involved).
bool PathCost(const int8_t* tree, const uint8_t* probs, int32_t node, int32_t leaf, uint32_t* cost) {
  for (uint32_t b = 0; b < 2; ++b) {
    const int32_t next = tree[node + (int32_t)b];
    const uint32_t c = Bit(b, probs[node >> 1]);
    if (next <= 0 ? -next == leaf : PathCost(tree, probs, next, leaf, cost)) {
      *cost += c;
      return true;
    }
  }
  return false;
}
uint32_t LeafCost(const int8_t* tree, const uint8_t* probs, int32_t leaf) {
  uint32_t c = 0;
  EXPECT_TRUE(PathCost(tree, probs, 0, leaf, &c));
  return c;
}

JexVp9FrameContext Defaults() {
  JexVp9FrameContext fc;
  JexVp9DecSetDefaultProbs(&fc);
  return fc;
}

JexVp9FrameContext RandomContext(uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> p(1, 255);
  JexVp9FrameContext fc;
  auto* bytes = (uint8_t*)&fc;
  for (size_t i = 0; i < sizeof fc; ++i) bytes[i] = (uint8_t)p(rng);
  return fc;
}

// The rate of one vector component difference v (1/8 pixel, not 0) as the
// standard's read_mv_component reads it, the high-precision bit absent.
uint32_t ComponentCost(const JexVp9FrameContext& fc, uint32_t comp, int32_t v) {
  uint32_t cost = Bit(v < 0, fc.mvSign[comp]);
  const uint32_t z = (uint32_t)std::abs(v) - 1;
  uint32_t mvClass = 0;
  while (mvClass < 10 && z >= (16u << mvClass)) ++mvClass;  // class c starts at 8 << c
  const uint32_t base = mvClass == 0 ? 0 : 8u << mvClass;
  const uint32_t offset = z - base, integer = offset >> 3, fraction = (offset >> 1) & 3;
  uint8_t classProbs[10];
  memcpy(classProbs, fc.mvClasses[comp], 10);
  cost += LeafCost(JexVp9MvClassTree, classProbs, (int32_t)mvClass);
  if (mvClass == 0) {
    cost += Bit(integer, fc.mvClass0[comp][0]);
    cost += LeafCost(JexVp9MvFpTree, fc.mvClass0Fp[comp][integer], (int32_t)fraction);
  } else {
    for (uint32_t i = 0; i < mvClass; ++i) cost += Bit((integer >> i) & 1, fc.mvBits[comp][i]);
    cost += LeafCost(JexVp9MvFpTree, fc.mvFp[comp], (int32_t)fraction);
  }
  return cost;
}

// The standard's token syntax for one block (the token writer's order):
// more_coefs unless after a ZERO token, the token tree with the Pareto
// tail, the category bits most significant first, the sign.
uint32_t TokenWalk(const JexVp9FrameContext& fc, const int16_t* levels, uint32_t stride,
                   uint32_t t, uint32_t plane, uint32_t ref, uint32_t mode, uint32_t ctx) {
  const uint8_t* bands = t == 2 ? JexVp9CoefbandTrans4x4 : JexVp9CoefbandTrans8x8Plus;
  const uint16_t* scan;
  const uint16_t* neighbours;
  JexVp9GetScanOrder_(t - 2, mode, &scan, &neighbours);
  const uint32_t n = 16u << (2 * (t - 2));
  int32_t last = -1;
  for (uint32_t i = 0; i < n; ++i)
    if (levels[(scan[i] >> 8) * stride + (scan[i] & 255)] != 0) last = (int32_t)i;
  static const uint8_t kEnergy[11] = {0, 1, 2, 3, 3, 4, 4, 5, 5, 5, 5};
  static const int kBase[7] = {5, 7, 11, 19, 35, 67, 1 << 30};
  static const int kBits[6] = {1, 2, 3, 4, 5, 14};
  const uint8_t* catProbs[6] = {JexVp9Cat1Prob, JexVp9Cat2Prob, JexVp9Cat3Prob,
                                JexVp9Cat4Prob, JexVp9Cat5Prob, JexVp9Cat6Prob};
  std::vector<uint8_t> cache(n, 0);
  uint32_t cost = 0;
  bool afterZero = false;
  uint32_t i = 0;
  for (; (int32_t)i <= last; ++i) {
    const uint8_t* p = fc.coef[t - 2][plane][ref][bands[i]][ctx];
    const uint32_t r = scan[i] >> 8, c = scan[i] & 255;
    const int a = std::abs(levels[r * stride + c]);
    if (!afterZero) cost += Bit(1, p[0]);
    uint32_t token;
    if (a == 0) {
      cost += Bit(0, p[1]);
      token = 0;
    } else {
      cost += Bit(1, p[1]);
      if (a == 1) {
        cost += Bit(0, p[2]);
        token = 1;
      } else {
        cost += Bit(1, p[2]);
        const uint8_t* tail = JexVp9Pareto8Full[p[2] - 1];
        if (a <= 4) {
          token = (uint32_t)a;
        } else {
          int k = 0;
          while (a >= kBase[k + 1]) ++k;
          token = 5 + (uint32_t)k;
        }
        // Nodes 3.. of the standard's tree: LOW_VAL (2..4) against the
        // categories, and so on down.
        if (token <= 4) {
          cost += Bit(0, tail[0]);
          if (token == 2) {
            cost += Bit(0, tail[1]);
          } else {
            cost += Bit(1, tail[1]) + Bit(token == 4, tail[2]);
          }
        } else {
          cost += Bit(1, tail[0]);
          if (token <= 6) {
            cost += Bit(0, tail[3]) + Bit(token == 6, tail[4]);
          } else {
            cost += Bit(1, tail[3]);
            if (token <= 8) {
              cost += Bit(0, tail[5]) + Bit(token == 8, tail[6]);
            } else {
              cost += Bit(1, tail[5]) + Bit(token == 10, tail[7]);
            }
          }
          const int k = (int)token - 5;
          const int extra = a - kBase[k];
          for (int b = kBits[k] - 1, j = 0; b >= 0; --b, ++j)
            cost += Bit((extra >> b) & 1, catProbs[k][j]);
        }
      }
      cost += 512;  // sign
    }
    cache[(r << t) + c] = kEnergy[token];
    afterZero = token == 0;
    if (i + 1 < n) {
      const uint32_t next = ((uint32_t)(scan[i + 1] >> 8) << t) + (scan[i + 1] & 255);
      ctx = (1 + cache[neighbours[2 * next]] + cache[neighbours[2 * next + 1]]) >> 1;
    }
  }
  if (i < n) cost += Bit(0, fc.coef[t - 2][plane][ref][bands[i]][ctx][0]);
  return cost;
}

struct Tables {
  std::unique_ptr<JexVp9EncRateTables> t = std::make_unique<JexVp9EncRateTables>();
  explicit Tables(const JexVp9FrameContext& fc) { JexVp9EncRateTablesBuild(t.get(), &fc); }
};

TEST(Vp9RateTables, DefaultPartitionRatesAndOneSidedProbabilities) {
  const JexVp9FrameContext fc = Defaults();
  Tables tables(fc);
  EXPECT_EQ(tables.t->partitionRate[0][0], C(199));
  EXPECT_EQ(tables.t->partitionRate[0][1], C(57) + C(122));
  EXPECT_EQ(C(1), 4096u);
  EXPECT_EQ(C(255), 3u);
  const int8_t tree[2] = {0, -1};
  const uint8_t probs[1] = {1};
  uint32_t costs[2] = {0, 0};
  JexVp9CostTokens_(costs, tree, probs, 0, 0);
  EXPECT_EQ(costs[0], 4096u);
  EXPECT_EQ(costs[1], 3u);
  // Component difference +4 (half a pixel: class 0, integer 0, fraction 1).
  uint32_t classCost[11] = {0}, fp[4] = {0};
  JexVp9CostTokens_(classCost, JexVp9MvClassTree, fc.mvClasses[0], 0, 0);
  JexVp9CostTokens_(fp, JexVp9MvFpTree, fc.mvClass0Fp[0][0], 0, 0);
  EXPECT_EQ(tables.t->mvRowRate[4], C(128) + classCost[0] + C(216) + fp[1]);
  EXPECT_EQ(tables.t->mvRowRate[0], 0u);
  // The process-wide default tables are the same.
  const JexVp9EncRateTables* d = JexVp9EncDefaultRateTables();
  EXPECT_EQ(memcmp(d->tokenRate, tables.t->tokenRate, sizeof d->tokenRate), 0);
  EXPECT_EQ(memcmp(d->mvRate, tables.t->mvRate, sizeof d->mvRate), 0);
  EXPECT_EQ(d->mvRowRate, &d->mvRate[0][JEX_VP9_MV_RATE_REACH]);
}

TEST(Vp9RateTables, EveryRateEqualsTheSyntaxWalkOnRandomContexts) {
  for (uint32_t seed : {0u, 1u, 2u}) {
    const JexVp9FrameContext fc = seed == 0 ? Defaults() : RandomContext(seed);
    Tables tables(fc);
    const JexVp9EncRateTables& r = *tables.t;
    for (uint32_t c = 0; c < 16; ++c)
      for (int32_t leaf = 0; leaf < 4; ++leaf)
        ASSERT_EQ(r.partitionRate[c][leaf], LeafCost(JexVp9PartitionTree, fc.partition[c], leaf));
    for (uint32_t g = 0; g < 4; ++g)
      for (int32_t m = 0; m < 10; ++m)
        ASSERT_EQ(r.yModeRate[g][m], LeafCost(JexVp9IntraModeTree, fc.yMode[g], m));
    for (uint32_t a = 0; a < 10; ++a)
      for (uint32_t l = 0; l < 10; ++l)
        for (int32_t m = 0; m < 10; ++m)
          ASSERT_EQ(r.kfYModeRate[a][l][m], LeafCost(JexVp9IntraModeTree, JexVp9KfYModeProb[a][l], m));
    for (uint32_t c = 0; c < 7; ++c)
      for (int32_t m = 0; m < 4; ++m)
        ASSERT_EQ(r.interModeRate[c][m], LeafCost(JexVp9InterModeTree, fc.interMode[c], m));
    for (int32_t j = 0; j < 4; ++j)
      ASSERT_EQ(r.mvJointRate[j], LeafCost(JexVp9MvJointTree, fc.mvJoints, j));
    for (int32_t v = -JEX_VP9_MV_RATE_REACH; v <= JEX_VP9_MV_RATE_REACH; v += (v > -40 && v < 40) ? 1 : 37) {
      if (v == 0) continue;
      ASSERT_EQ(r.mvRowRate[v], ComponentCost(fc, 0, v)) << "seed " << seed << " v " << v;
      ASSERT_EQ(r.mvColumnRate[v], ComponentCost(fc, 1, v)) << "seed " << seed << " v " << v;
    }
    ASSERT_EQ(r.mvRowRate[JEX_VP9_MV_RATE_REACH], ComponentCost(fc, 0, JEX_VP9_MV_RATE_REACH));
    ASSERT_EQ(r.mvColumnRate[-JEX_VP9_MV_RATE_REACH], ComponentCost(fc, 1, -JEX_VP9_MV_RATE_REACH));
    // A joint and both components, and beyond the reach its end.
    EXPECT_EQ(JexVp9EncMvDifferenceRate(&r, 6, 0), r.mvJointRate[2] + r.mvRowRate[6]);
    EXPECT_EQ(JexVp9EncMvDifferenceRate(&r, -2, 10),
              r.mvJointRate[3] + r.mvRowRate[-2] + r.mvColumnRate[10]);
    EXPECT_EQ(JexVp9EncMvDifferenceRate(&r, 0, 40000),
              r.mvJointRate[1] + r.mvColumnRate[JEX_VP9_MV_RATE_REACH]);
  }
}

// Blocks of every size, plane, reference and scan, with levels from 0 to
// far beyond CAT6's base, sparse and dense.
TEST(Vp9CoefTokenRate, EqualsTheSyntaxWalk) {
  std::mt19937 rng(7);
  for (uint32_t seed : {0u, 5u}) {
    const JexVp9FrameContext fc = seed == 0 ? Defaults() : RandomContext(seed);
    Tables tables(fc);
    for (uint32_t t = 2; t <= 5; ++t)
      for (uint32_t plane = 0; plane < 2; ++plane)
        for (uint32_t ref = 0; ref < 2; ++ref)
          for (uint32_t trial = 0; trial < 12; ++trial) {
            const uint32_t side = 1u << t, stride = 64;
            std::vector<int16_t> levels(64 * 64, 0);
            const uint32_t mode = ref ? 0 : trial % 10;
            const int density = 1 + (int)(trial % 4) * 30;  // percent
            const int big = trial % 3 == 0 ? 3000 : trial % 3 == 1 ? 70 : 5;
            uint16_t nonZero = 0;
            for (uint32_t r = 0; r < side; ++r)
              for (uint32_t c = 0; c < side; ++c)
                if ((int)(rng() % 100) < density && (r + c) < side) {
                  int v = 1 + (int)(rng() % (uint32_t)big);
                  if (rng() & 1) v = -v;
                  levels[r * stride + c] = (int16_t)v;
                  ++nonZero;
                }
            if (trial == 11) {  // the last scan position set: no end of block
              const uint16_t* scan;
              const uint16_t* nb;
              JexVp9GetScanOrder_(t - 2, mode, &scan, &nb);
              const uint32_t last = scan[side * side - 1];
              if (levels[(last >> 8) * stride + (last & 255)] == 0) ++nonZero;
              levels[(last >> 8) * stride + (last & 255)] = 67;
            }
            const uint32_t ctx = trial % 3;
            std::vector<uint8_t> cache(1024, 0xEE);
            const uint8_t* bands = t == 2 ? JexVp9CoefbandTrans4x4 : JexVp9CoefbandTrans8x8Plus;
            const uint32_t rate =
                JexVp9EncCoefTokenRate_(levels.data(), stride, nonZero, cache.data(), bands, ctx,
                                        t, plane, ref, mode, tables.t.get());
            ASSERT_EQ(rate, TokenWalk(fc, levels.data(), stride, t, plane, ref, mode, ctx))
                << "t " << t << " plane " << plane << " ref " << ref << " trial " << trial;
          }
  }
}

// The walk to the end position prices every block as the walk by count
// and as the syntax: random levels and contexts at every size, plane and
// reference, under the default and random probabilities.
TEST(Vp9CoefTokenRate, TheWalkToTheEndEqualsTheWalkByCount) {
  std::mt19937 rng(17);
  for (uint32_t seed : {0u, 9u}) {
    const JexVp9FrameContext fc = seed == 0 ? Defaults() : RandomContext(seed);
    Tables tables(fc);
    for (uint32_t t = 2; t <= 5; ++t)
      for (uint32_t plane = 0; plane < 2; ++plane)
        for (uint32_t ref = 0; ref < 2; ++ref)
          for (uint32_t trial = 0; trial < 16; ++trial) {
            const uint32_t side = 1u << t, stride = 40;
            std::vector<int16_t> levels(side * stride, 0);
            const uint32_t mode = ref ? 0 : trial % 10;
            const int density = (int)(trial % 5) * 25;  // percent; 0: an empty block
            const int big = trial % 3 == 0 ? 16000 : trial % 3 == 1 ? 70 : 4;
            uint16_t nonZero = 0;
            for (uint32_t r = 0; r < side; ++r)
              for (uint32_t c = 0; c < side; ++c)
                if ((int)(rng() % 100) < density) {
                  int v = 1 + (int)(rng() % (uint32_t)big);
                  if (rng() & 1) v = -v;
                  levels[r * stride + c] = (int16_t)v;
                  ++nonZero;
                }
            const uint16_t* scan;
            const uint16_t* nb;
            JexVp9GetScanOrder_(t - 2, mode, &scan, &nb);
            uint32_t end = 0;
            for (uint32_t i = 0; i < side * side; ++i)
              if (levels[(scan[i] >> 8) * stride + (scan[i] & 255)] != 0) end = i + 1;
            const uint32_t ctx = trial % 3;
            std::vector<uint8_t> cache(1024, 0xEE);
            const uint8_t* bands = t == 2 ? JexVp9CoefbandTrans4x4 : JexVp9CoefbandTrans8x8Plus;
            const uint32_t byCount =
                JexVp9EncCoefTokenRate_(levels.data(), stride, nonZero, cache.data(), bands, ctx,
                                        t, plane, ref, mode, tables.t.get());
            const uint32_t toEnd = JexVp9EncTokenRateToEnd_(levels.data(), stride, end, scan, nb,
                                                            ctx, t, plane, ref, tables.t.get());
            ASSERT_EQ(toEnd, byCount) << "t " << t << " plane " << plane << " ref " << ref
                                      << " trial " << trial;
            ASSERT_EQ(JexVp9EncTokenRateToCount_(levels.data(), stride, nonZero, scan, nb, ctx, t,
                                                 plane, ref, tables.t.get()),
                      toEnd)
                << "t " << t << " plane " << plane << " ref " << ref << " trial " << trial;
            ASSERT_EQ(toEnd, TokenWalk(fc, levels.data(), stride, t, plane, ref, mode, ctx));
          }
  }
}

TEST(Vp9CoefTokenRate, EdgeCases) {
  const JexVp9FrameContext fc = Defaults();
  Tables tables(fc);
  const JexVp9EncRateTables* r = tables.t.get();
  std::vector<int16_t> levels(64 * 64, 0);
  std::vector<uint8_t> cache(1024, 0);
  // Nothing to code: the end of block at band 0, the starting context.
  for (uint32_t ctx = 0; ctx < 3; ++ctx)
    EXPECT_EQ(JexVp9EncCoefTokenRate_(levels.data(), 64, 0, cache.data(), JexVp9CoefbandTrans4x4,
                                      ctx, 2, 0, 0, 0, r),
              C(fc.coef[0][0][0][0][ctx][0]));
  // 67 is CAT6 with both halves 0; 66 CAT5 with five ones: a single
  // coefficient at DC, then the end of block.
  auto single = [&](int16_t v) {
    levels[0] = v;
    const uint32_t rate = JexVp9EncCoefTokenRate_(levels.data(), 64, 1, cache.data(),
                                                  JexVp9CoefbandTrans4x4, 0, 2, 0, 0, 0, r);
    levels[0] = 0;
    return rate;
  };
  std::vector<int16_t> one(64 * 64, 0);
  one[0] = 67;
  EXPECT_EQ(single(67), TokenWalk(fc, one.data(), 64, 2, 0, 0, 0, 0));
  // The extra bits, most significant first: CAT6's lowest bit takes its
  // last probability, its ninth its sixth; CAT5's five bits (35 against 66).
  auto flip = [](uint8_t p) { return (int64_t)C(256 - p) - (int64_t)C(p); };
  EXPECT_EQ((int64_t)single(68) - single(67), flip(JexVp9Cat6Prob[13]));
  EXPECT_EQ((int64_t)single(67 + 256) - single(67), flip(JexVp9Cat6Prob[5]));
  int64_t cat5 = 0;
  for (int i = 0; i < 5; ++i) cat5 += flip(JexVp9Cat5Prob[i]);
  EXPECT_EQ((int64_t)single(-66) - single(35), cat5);
  // Magnitudes beyond the largest token value are priced as it.
  EXPECT_EQ(single(32000), single(67 + 16383));
  // After a ZERO token the next one is priced in the after-zero half: a
  // zero at DC, then a one, then the end of block.
  const uint16_t* scan;
  const uint16_t* nb;
  JexVp9GetScanOrder_(0, 0, &scan, &nb);
  auto raster = [&](uint32_t i) { return ((uint32_t)(scan[i] >> 8) << 2) + (scan[i] & 255); };
  levels[(scan[1] >> 8) * 64 + (scan[1] & 255)] = 1;
  const uint32_t rate = JexVp9EncCoefTokenRate_(levels.data(), 64, 1, cache.data(),
                                                JexVp9CoefbandTrans4x4, 0, 2, 0, 0, 0, r);
  uint8_t energy[16] = {0};
  energy[raster(1)] = 1;
  const uint32_t ctx1 = (1 + energy[nb[2 * raster(1)]] + energy[nb[2 * raster(1) + 1]]) >> 1;
  const uint32_t ctx2 = (1 + energy[nb[2 * raster(2)]] + energy[nb[2 * raster(2) + 1]]) >> 1;
  const uint32_t* b = r->tokenRate[0];
  const uint8_t* bands = JexVp9CoefbandTrans4x4;
  EXPECT_EQ(rate, b[bands[0] * 144 + 0 * 72 + 0 * 12 + 0] + b[bands[1] * 144 + 1 * 72 + ctx1 * 12 + 1] +
                      512 + b[bands[2] * 144 + 0 * 72 + ctx2 * 12 + 11]);
  EXPECT_EQ(b[bands[1] * 144 + 1 * 72 + ctx1 * 12 + 1],
            Bit(0, fc.coef[0][0][0][bands[1]][ctx1][2]) + Bit(1, fc.coef[0][0][0][bands[1]][ctx1][1]));
}

}  // namespace vp9ratetables_test
