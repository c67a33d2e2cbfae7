/*
 * Turns the probabilities of a frame context into summed bit costs, and prices a quantised block
 * by walking its scan order over those sums. The build follows each probability tree once per
 * context, so a later price is a few table reads and additions. A block walk adds two parts per
 * coefficient: the token's rate from the caller's tables, which follows the frame context, and the
 * sign and extra-bit rate from a process-wide table that does not. The context of each position
 * comes from neighbours already priced, so a walk cannot skip or reorder positions. Tables must be
 * built before a walk reads them; the walks never write them.
 */
#include "jex/video/vp9/codec/encoder/jexvp9encratetables.h"

#include <string.h>

#include <array>

#include "jex/video/vp9/codec/common/jexvp9codingcontext.h"
#include "jex/video/vp9/codec/common/jexvp9entropytables_gen.h"
#include "jex/video/vp9/codec/common/jexvp9probadaptation.h"
#include "jex/video/vp9/codec/common/jexvp9probtables_gen.h"
#include "jex/video/vp9/codec/encoder/jexvp9encprobupdate.h"

namespace jexvp9encratetables {

// The coefficient token tree with the tokens numbered as the rate tables
// number them (ZERO 0 .. CAT6 10, EOB 11): node 0 is the end-of-block
// decision, node 2 ZERO against the rest, node 4 ONE against the larger
// tokens, whose nodes 6..20 take the Pareto probabilities.
constexpr int8_t kCoefTree[22] = {-JEX_VP9_TOKEN_EOB, 2, 0, 4, -1, 6, 8, 12, -2, 10, -3,
                                  -4, 14, 16, -5, -6, 18, 20, -7, -8, -9, -10};

// Category tokens 5..10: the smallest magnitude and the extra bits.
constexpr uint16_t kCategoryBase[6] = {5, 7, 11, 19, 35, 67};
constexpr uint8_t kCategoryBits[6] = {1, 2, 3, 4, 5, 14};

// p is the chance of a 0 bit out of 256, so a 1 bit is looked up at the complement: with p = 200 a
// 0 reads entry 200 and a 1 reads entry 56.
inline uint32_t Cost(uint32_t bit, uint8_t p) {
  return JexVp9EncBitCosts()[bit != 0 ? 256 - p : p];
}

// Token, and sign plus extra-bit rate, of every magnitude below 67; and
// the two halves of the 14 extra bits of CAT6.
struct ExtraRates {
  uint8_t token[67];
  // Includes the sign bit, so a walk adds this one value to the token's rate.
  uint32_t small[67];
  // By the upper six of the 14 extra bits, without the sign.
  uint32_t cat6High[64];
  // By the lower eight bits, with the sign, so that high plus low counts it once.
  uint32_t cat6Low[256];
};

// Built by the first caller and shared from then on; the language makes this initialisation
// thread-safe.
const ExtraRates& Extra() {
  static const ExtraRates kExtra = [] {
    const uint8_t* const probs[6] = {JexVp9Cat1Prob, JexVp9Cat2Prob, JexVp9Cat3Prob,
                                     JexVp9Cat4Prob, JexVp9Cat5Prob, JexVp9Cat6Prob};
    ExtraRates e{};
    for (uint32_t a = 0; a < 67; ++a) {
      if (a <= 4) {
        e.token[a] = (uint8_t)a;
        // 512 is one whole bit in 1/512 bit units: the sign, which a zero does not have.
        e.small[a] = a == 0 ? 0 : 512;
        continue;
      }
      // The search ends at k = 4 at the latest, since a stays below 67, the base of the last
      // category. For a = 20 it stops at k = 3 (base 19): token 8, extra value 1, coded in four
      // bits as 0001.
      uint32_t k = 0;
      while (a >= kCategoryBase[k + 1]) ++k;
      e.token[a] = (uint8_t)(5 + k);
      const uint32_t extra = a - kCategoryBase[k];
      uint32_t rate = 512;
      // The extra bits go highest first, each with its own probability, so the shift and the index
      // i must stay paired.
      for (uint32_t i = 0; i < kCategoryBits[k]; ++i)
        rate += Cost((extra >> (kCategoryBits[k] - 1 - i)) & 1, probs[k][i]);
      e.small[a] = rate;
    }
    // Splitting the 14 bits into 6 and 8 needs 64 + 256 entries instead of 16384; the bits are
    // priced independently, so the two sums simply add.
    for (uint32_t h = 0; h < 64; ++h) {
      uint32_t rate = 0;
      for (uint32_t i = 0; i < 6; ++i) rate += Cost((h >> (5 - i)) & 1, JexVp9Cat6Prob[i]);
      e.cat6High[h] = rate;
    }
    for (uint32_t l = 0; l < 256; ++l) {
      uint32_t rate = 512;
      for (uint32_t i = 0; i < 8; ++i) rate += Cost((l >> (7 - i)) & 1, JexVp9Cat6Prob[6 + i]);
      e.cat6Low[l] = rate;
    }
    return e;
  }();
  return kExtra;
}

// Energy class of each token, as the token contexts read it.
constexpr uint8_t kEnergy[JEX_VP9_TOKEN_COUNT] = {0, 1, 2, 3, 3, 4, 4, 5, 5, 5, 5, 5};

// One component's table, centred: entry v is the rate of the coded
// difference v (1/8 pixel), entry 0 nothing (the joint says the component
// is zero).
void BuildComponent(uint32_t* centre, const JexVp9FrameContext* fc, uint32_t comp) {
  uint32_t classCost[11] = {0};
  JexVp9CostTokens_(classCost, JexVp9MvClassTree, fc->mvClasses[comp], 0, 0);
  uint32_t class0Fp[2][4] = {{0}}, fp[4] = {0};
  JexVp9CostTokens_(class0Fp[0], JexVp9MvFpTree, fc->mvClass0Fp[comp][0], 0, 0);
  JexVp9CostTokens_(class0Fp[1], JexVp9MvFpTree, fc->mvClass0Fp[comp][1], 0, 0);
  JexVp9CostTokens_(fp, JexVp9MvFpTree, fc->mvFp[comp], 0, 0);
  const uint32_t sign[2] = {Cost(0, fc->mvSign[comp]), Cost(1, fc->mvSign[comp])};
  // k: the quarter-pixel offset within the format's classes (the
  // difference's magnitude less one eighth, halved: the eighth bit is the
  // high-precision one, not coded here).
  auto rateOf = [&](uint32_t k) {
    // d is the whole-pixel part and f the quarter. For v = 20 (2.5 pixels) k is 9, so d = 2 and f
    // = 1: class 1, with one offset bit of value 0.
    const uint32_t d = k >> 2, f = k & 3;
    // Class 0 covers d = 0 and 1 with its own bit and a fraction table chosen by d. Returning here
    // also keeps d = 0 away from __builtin_clz, which is undefined for zero.
    if (d < 2) return classCost[0] + Cost(d, fc->mvClass0[comp][0]) + class0Fp[d][f];
    const uint32_t c = 31 - (uint32_t)__builtin_clz(d);  // class: 2^c <= d < 2^(c+1)
    uint32_t rate = classCost[c] + fp[f];
    // Offset bits go lowest first. The top bit of d is implied by the class and is not priced. At
    // the reach, v = 16384 gives d = 2047 and class 10, the last one.
    for (uint32_t j = 0; j < c; ++j) rate += Cost((d >> j) & 1, fc->mvBits[comp][j]);
    return rate;
  };
  centre[0] = 0;
  for (uint32_t v = 1; v <= JEX_VP9_MV_RATE_REACH; ++v) {
    // Differences 1 and 2 share a rate, as do 3 and 4, because the eighth-pixel bit is dropped.
    const uint32_t rate = rateOf((v - 1) >> 1);
    centre[v] = rate + sign[0];
    centre[-(int32_t)v] = rate + sign[1];
  }
}

// The walk of JexVp9EncTokenRateToEnd_ for transform size code T: each
// position's raster index is formed once, when it is next. With kToCount
// the walk takes limit non-zero levels and ends after the last of them
// (JexVp9EncTokenRateToCount_), else limit positions.
template <uint32_t T, bool kToCount>
uint32_t RateToEnd(const int16_t* levels, uint32_t levelStride, uint32_t limit,
                   const uint16_t* scan, const uint16_t* neighbours, uint32_t ctx,
                   const uint32_t* table, const ExtraRates& extra) {
  // 16, 64, 256 or 1024 coefficients for T = 2 to 5.
  constexpr uint32_t n = 16u << (2 * (T - 2));
  const uint8_t* bands = T == 2 ? JexVp9CoefbandTrans4x4 : JexVp9CoefbandTrans8x8Plus;
  uint8_t cache[n];
  uint32_t rate = 0, afterZero = 0, remaining = limit;
  uint32_t pos = scan[0];
  uint32_t c = 0;
  // Counting mode is also bounded by the block size, so a count above the levels present stops at
  // the block's end. The other mode is bounded by limit alone.
  for (; kToCount ? remaining != 0 && c < n : c < limit; ++c) {
    const uint32_t row = pos >> 8, column = pos & 0xFF;
    const int32_t level = levels[row * levelStride + column];
    const uint32_t a = (uint32_t)(level < 0 ? -level : level);
    uint32_t token, bits;
    if (a < 67) {
      token = extra.token[a];
      bits = extra.small[a];
    } else {
      // Keeps the low 14 bits, so larger values wrap here, whereas JexVp9EncCoefTokenRate_ clamps
      // them.
      const uint32_t x = (a - 67) & 16383;
      token = 10;
      bits = extra.cat6High[x >> 8] + extra.cat6Low[x & 255];
    }
    // afterZero already holds the offset 0 or 72. Band 1, after a zero, context 2, token 1 reads
    // entry 144 + 72 + 24 + 1 = 241.
    rate += table[bands[c] * 144 + afterZero + ctx * 12 + token] + bits;
    // Must be stored before the next context is formed, which may read this position as a
    // neighbour.
    cache[(row << T) + column] = kEnergy[token];
    afterZero = token == 0 ? 72 : 0;
    if (kToCount) remaining -= token != 0;
    // The last position has no successor, so the scan is not read past its end.
    if (c + 1 < n) {
      pos = scan[c + 1];
      const uint32_t next = ((pos >> 8) << T) + (pos & 0xFF);
      // Rounded mean of the two neighbours' energy classes: 3 and 4 give 4, and the result stays
      // within 0..5.
      ctx = (1 + cache[neighbours[2 * next]] + cache[neighbours[2 * next + 1]]) >> 1;
    }
  }
  // The writer codes the end of block at the position's band and context
  // whenever the block is not full.
  return c < n ? rate + table[bands[c] * 144 + ctx * 12 + JEX_VP9_TOKEN_EOB] : rate;
}

template <bool kToCount>
uint32_t RateToEndOfSize(const int16_t* levels, uint32_t levelStride, uint32_t limit,
                         const uint16_t* scan, const uint16_t* neighbours, uint32_t ctx,
                         uint32_t t, uint32_t planeType, uint32_t ref,
                         const JexVp9EncRateTables* tables) {
  // Size first, then plane, then reference: an inter chroma 8x8 block (t = 3) uses block 4 + 2 + 1
  // = 7.
  const uint32_t* table =
      tables->tokenRate[(t - 2) * 4 + (planeType != 0 ? 2 : 0) + (ref != 0 ? 1 : 0)];
  static const ExtraRates& extra = Extra();
  // Turns the run-time size into a template constant, which fixes the cache size and shifts of
  // each walk. Any t other than 2, 3 or 4 is walked as 32x32.
  switch (t) {
    case 2:
      return RateToEnd<2, kToCount>(levels, levelStride, limit, scan, neighbours, ctx, table,
                                    extra);
    case 3:
      return RateToEnd<3, kToCount>(levels, levelStride, limit, scan, neighbours, ctx, table,
                                    extra);
    case 4:
      return RateToEnd<4, kToCount>(levels, levelStride, limit, scan, neighbours, ctx, table,
                                    extra);
    default:
      return RateToEnd<5, kToCount>(levels, levelStride, limit, scan, neighbours, ctx, table,
                                    extra);
  }
}

}  // namespace jexvp9encratetables

extern "C" {

// Recurses with the cost so far and writes it at each leaf. In the coefficient tree, ONE is
// reached by 1, 1, 0 from node 0, so it costs Cost(1, probs[0]) + Cost(1, probs[1]) + Cost(0,
// probs[2]).
void JexVp9CostTokens_(uint32_t* costs, const int8_t* tree, const uint8_t* probs, int32_t node,
                       uint32_t cost) {
  const uint8_t p = probs[node >> 1];
  for (uint32_t b = 0; b < 2; ++b) {
    const int32_t next = tree[node + (int32_t)b];
    const uint32_t c = cost + jexvp9encratetables::Cost(b, p);
    if (next <= 0)
      costs[-next] = c;
    else
      JexVp9CostTokens_(costs, tree, probs, next, c);
  }
}

void JexVp9EncKfYModeRatesBuild(uint32_t rates[10][10][10]) {
  for (uint32_t above = 0; above < 10; ++above)
    for (uint32_t left = 0; left < 10; ++left)
      JexVp9CostTokens_(rates[above][left], JexVp9IntraModeTree, JexVp9KfYModeProb[above][left],
                        0, 0);
}

void JexVp9EncRateTablesBuild(JexVp9EncRateTables* tables, const JexVp9FrameContext* fc) {
  using jexvp9encratetables::Cost;
  // Band 0 has only three contexts, so its entries for contexts 3 to 5 are not filled below and
  // stay zero.
  memset(tables->tokenRate, 0, sizeof tables->tokenRate);
  for (uint32_t tx = 0; tx < 4; ++tx)
    for (uint32_t plane = 0; plane < 2; ++plane)
      for (uint32_t ref = 0; ref < 2; ++ref) {
        uint32_t* block = tables->tokenRate[tx * 4 + plane * 2 + ref];
        for (uint32_t band = 0; band < 6; ++band)
          for (uint32_t x = 0; x < (band == 0 ? 3u : 6u); ++x) {
            const uint8_t* model = fc->coef[tx][plane][ref][band][x];
            uint8_t probs[11];
            probs[0] = model[0];
            probs[1] = model[1];
            probs[2] = model[2];
            // The eight larger-token probabilities follow from the third model probability alone.
            // It must be at least 1, since it indexes the table less one.
            memcpy(probs + 3, JexVp9Pareto8Full[model[2] - 1], 8);
            uint32_t* z0 = block + band * 144 + x * 12;
            uint32_t* z1 = z0 + 72;
            JexVp9CostTokens_(z0, jexvp9encratetables::kCoefTree, probs, 0, 0);
            // The walk from node 2 does not reach the end-of-block leaf, so that entry is set by
            // hand to the value it has in z0.
            z1[JEX_VP9_TOKEN_EOB] = Cost(0, probs[0]);
            // After a zero no end-of-block decision is coded, so the walk starts one decision
            // later and every token is cheaper by Cost(1, probs[0]).
            JexVp9CostTokens_(z1, jexvp9encratetables::kCoefTree, probs, 2, 0);
          }
      }
  for (uint32_t c = 0; c < 16; ++c)
    JexVp9CostTokens_(tables->partitionRate[c], JexVp9PartitionTree, fc->partition[c], 0, 0);
  JexVp9EncKfYModeRatesBuild(tables->kfYModeRate);
  for (uint32_t g = 0; g < 4; ++g)
    JexVp9CostTokens_(tables->yModeRate[g], JexVp9IntraModeTree, fc->yMode[g], 0, 0);
  // The inter mode tree's leaves are the modes less NEARESTMV: NEARESTMV
  // 0, NEARMV 1, ZEROMV 2, NEWMV 3, the order of the table.
  for (uint32_t c = 0; c < 7; ++c)
    JexVp9CostTokens_(tables->interModeRate[c], JexVp9InterModeTree, fc->interMode[c], 0, 0);
  JexVp9CostTokens_(tables->mvJointRate, JexVp9MvJointTree, fc->mvJoints, 0, 0);
  for (uint32_t comp = 0; comp < 2; ++comp)
    jexvp9encratetables::BuildComponent(&tables->mvRate[comp][JEX_VP9_MV_RATE_REACH], fc, comp);
  // These point into this same object at the zero difference, so negative indexes are valid. A
  // plain copy of the struct would still point into its source.
  tables->mvRowRate = &tables->mvRate[0][JEX_VP9_MV_RATE_REACH];
  tables->mvColumnRate = &tables->mvRate[1][JEX_VP9_MV_RATE_REACH];
}

const JexVp9EncRateTables* JexVp9EncDefaultRateTables(void) {
  static const JexVp9EncRateTables* const kTables = [] {
    // Static storage, because the motion vector rates alone take over 256 KB and the returned
    // pointer must outlive the call. The frame context is needed only during the build.
    static JexVp9EncRateTables tables;
    JexVp9FrameContext fc;
    JexVp9DecSetDefaultProbs(&fc);
    JexVp9EncRateTablesBuild(&tables, &fc);
    return &tables;
  }();
  return kTables;
}

uint32_t JexVp9EncCoefTokenRate_(const int16_t* levels, uint32_t levelStride,
                                 uint16_t nonZeroCount, uint8_t* tokenCache,
                                 const uint8_t* bandTable, uint32_t ctx, uint32_t t,
                                 uint32_t planeType, uint32_t ref, uint32_t scanSelector,
                                 const JexVp9EncRateTables* tables) {
  const jexvp9encratetables::ExtraRates& extra = jexvp9encratetables::Extra();
  const uint32_t* table =
      tables->tokenRate[(t - 2) * 4 + (planeType != 0 ? 2 : 0) + (ref != 0 ? 1 : 0)];
  const uint16_t* scan;
  const uint16_t* neighbours;
  JexVp9GetScanOrder_(t - 2, scanSelector, &scan, &neighbours);
  const uint32_t n = 16u << (2 * (t - 2));
  uint32_t i = 0, band = bandTable[0], z = 0, remaining = nonZeroCount, rate = 0;
  while (i < n && remaining != 0) {
    const uint32_t row = scan[i] >> 8, column = scan[i] & 0xFF;
    const int32_t level = levels[row * levelStride + column];
    uint32_t a = (uint32_t)(level < 0 ? -level : level);
    uint32_t token, bits;
    if (a < 67) {
      token = extra.token[a];
      bits = extra.small[a];
    } else {
      // Clamped to the largest 14-bit value, so any magnitude from 16450 up costs the same.
      a = (a - 67) > 16383 ? 16383 : a - 67;
      token = 10;
      bits = extra.cat6High[a >> 8] + extra.cat6Low[a & 255];
    }
    rate += table[band * 144 + z * 72 + ctx * 12 + token] + bits;
    tokenCache[(row << t) + column] = jexvp9encratetables::kEnergy[token];
    z = token == 0;
    // A full block carries no end-of-block token. Leaving here also keeps the scan and band reads
    // below inside the block.
    if (++i == n) return rate;
    const uint32_t next = ((uint32_t)(scan[i] >> 8) << t) + (scan[i] & 0xFF);
    ctx = (1 + tokenCache[neighbours[2 * next]] + tokenCache[neighbours[2 * next + 1]]) >> 1;
    band = bandTable[i];
    if (token != 0) --remaining;
  }
  // Reached only right after a non-zero level or with nonZeroCount 0, so z is 0; an empty block
  // costs just the end-of-block token at the starting context.
  return rate + table[band * 144 + z * 72 + ctx * 12 + JEX_VP9_TOKEN_EOB];
}

// end must not exceed the block's coefficient count (16 for t = 2, 1024 for t = 5), as nothing
// else bounds this walk.
uint32_t JexVp9EncTokenRateToEnd_(const int16_t* levels, uint32_t levelStride, uint32_t end,
                                  const uint16_t* scan, const uint16_t* neighbours, uint32_t ctx,
                                  uint32_t t, uint32_t planeType, uint32_t ref,
                                  const JexVp9EncRateTables* tables) {
  return jexvp9encratetables::RateToEndOfSize<false>(levels, levelStride, end, scan, neighbours,
                                                     ctx, t, planeType, ref, tables);
}

// With count 0 no level is read and the result is the end-of-block rate at the first band and ctx.
uint32_t JexVp9EncTokenRateToCount_(const int16_t* levels, uint32_t levelStride, uint32_t count,
                                    const uint16_t* scan, const uint16_t* neighbours,
                                    uint32_t ctx, uint32_t t, uint32_t planeType, uint32_t ref,
                                    const JexVp9EncRateTables* tables) {
  return jexvp9encratetables::RateToEndOfSize<true>(levels, levelStride, count, scan, neighbours,
                                                    ctx, t, planeType, ref, tables);
}

}
