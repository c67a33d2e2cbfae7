// The intra search's candidate costs and the luma coefficient rate of a
// kept partition, against costs worked out by hand from the default
// probabilities: the mode tree's paths, and the end-of-block decision of
// every transform block in its non-zero context.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "jex/video/vp9/codec/common/jexvp9probtables_gen.h"
#include "jex/video/vp9/codec/decoder/jexvp9dechdr.h"
#include "jex/video/vp9/codec/encoder/jexvp9enccu.h"
#include "jex/video/vp9/codec/encoder/jexvp9encintrasearch.h"
#include "jex/video/vp9/codec/encoder/jexvp9encprobupdate.h"
#include "jex/video/vp9/codec/encoder/jexvp9encratetables.h"

namespace {

JexVp9FrameContext IntraRateDefaults() {
  JexVp9FrameContext fc;
  JexVp9DecSetDefaultProbs(&fc);
  return fc;
}

// The cost of a bit b whose 0 has probability p / 256, 1/512 bit.
uint32_t IntraRateBit(uint32_t b, uint8_t p) { return JexVp9EncBitCosts()[b ? 256 - p : p]; }

// The intra mode tree's paths as (node, bit) pairs: DC_PRED 0 at node 0;
// TM_PRED 1, 0 at 1; V_PRED 1, 1, 0 at 2; H_PRED 1, 1, 1, 0, 0 at nodes 0,
// 1, 2, 3, 4; D135_PRED ..., 0 at 3, 1 at 4, 0 at 5; D45_PRED ..., 1 at 3,
// 0 at 6; D207_PRED ..., 1 at 3, 1 at 6, 1 at 7, 1 at 8.
struct IntraRateModeCase {
  uint8_t mode;
  uint32_t group;
  std::vector<std::pair<uint32_t, uint32_t>> path;
};

TEST(Vp9IntraSearchCosts, ModeRatesFollowTheTreesPaths) {
  const JexVp9FrameContext fc = IntraRateDefaults();
  const JexVp9EncRateTables* tables = JexVp9EncDefaultRateTables();
  const IntraRateModeCase cases[] = {
      {0, 0, {{0, 0}}},
      {9, 0, {{0, 1}, {1, 0}}},
      {1, 1, {{0, 1}, {1, 1}, {2, 0}}},
      {2, 2, {{0, 1}, {1, 1}, {2, 1}, {3, 0}, {4, 0}}},
      {4, 3, {{0, 1}, {1, 1}, {2, 1}, {3, 0}, {4, 1}, {5, 0}}},
      {3, 0, {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {6, 0}}},
      {7, 1, {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {6, 1}, {7, 1}, {8, 1}}},
  };
  for (const IntraRateModeCase& c : cases) {
    uint32_t expected = 0;
    for (const auto& [node, bit] : c.path) expected += IntraRateBit(bit, fc.yMode[c.group][node]);
    uint32_t rate = 0;
    // Rate-distortion: squared error x 262144 + lambda x rate.
    EXPECT_EQ(JexVp9EncIntraCandidateCost_(true, 100, c.mode, c.group, 3000, tables, &rate),
              100ull * 262144 + 3000ull * expected)
        << "mode " << (int)c.mode << " group " << c.group;
    EXPECT_EQ(rate, expected);
  }
  // Simple: SAD + the mode's weight x lambda, the weight as its rate.
  const uint32_t weights[10] = {1, 3, 5, 5, 6, 6, 7, 7, 6, 2};
  for (uint8_t m = 0; m < 10; ++m) {
    uint32_t rate = 0;
    EXPECT_EQ(JexVp9EncIntraCandidateCost_(false, 77, m, 2, 9, tables, &rate), 77u + weights[m] * 9);
    EXPECT_EQ(rate, weights[m]);
  }
  // Four children cost half a bit more in rate-distortion mode, nothing
  // more in simple mode.
  EXPECT_EQ(JexVp9EncIntraSplitCost_(true, 3000), 3000ull * 256);
  EXPECT_EQ(JexVp9EncIntraSplitCost_(false, 3000), 0u);
}

// A superblock's coefficient record with every count zero but those set.
struct IntraRateStore {
  JexVp9EncSbCoefs coefs;
  IntraRateStore() { memset(&coefs, 0, sizeof coefs); }
};

// The end of block at the first position of a transform block of size
// code t (0 4x4 .. 3 32x32) in context ctx: the cost of "no more
// coefficients" at band 0.
uint32_t IntraRateEmpty(const JexVp9FrameContext& fc, uint32_t t, uint32_t ctx) {
  return IntraRateBit(0, fc.coef[t][0][0][0][ctx][0]);
}

struct IntraRateLeafCase {
  const char* name;
  uint32_t bsl;
  bool split;
  uint8_t txSize;
  std::vector<uint8_t> above, left;  // the flags before, per 4x4 column / row
  std::vector<uint32_t> contexts;    // each transform block's context, in raster order
};

TEST(Vp9IntraSearchCosts, EmptyLeavesCostTheirEndsOfBlockInTheirContexts) {
  const JexVp9FrameContext fc = IntraRateDefaults();
  const JexVp9EncRateTables* tables = JexVp9EncDefaultRateTables();
  const IntraRateLeafCase cases[] = {
      // Four 4x4 blocks: each reads the flags the one before left (0).
      {"split", 0, true, 0, {1, 0}, {0, 1}, {1, 0, 1, 0}},
      {"split_both", 0, true, 0, {1, 1}, {1, 1}, {2, 1, 1, 0}},
      // 8x8: the OR of two flags on each side.
      {"whole8", 0, false, 1, {0, 1}, {0, 0}, {1}},
      {"whole8_both", 0, false, 1, {1, 0}, {0, 1}, {2}},
      // 16x16 of four; a 16x16 leaf with an 8x8 transform: four blocks.
      {"whole16", 1, false, 2, {0, 0, 0, 1}, {1, 0, 0, 0}, {2}},
      {"whole16_tx8", 1, false, 1, {0, 0, 1, 0}, {0, 0, 0, 1}, {0, 1, 1, 0}},
      // 32x32 of eight.
      {"whole32", 2, false, 3, {0, 0, 0, 0, 0, 0, 0, 1}, {0, 0, 0, 0, 0, 0, 0, 0}, {1}},
  };
  for (const IntraRateLeafCase& c : cases) {
    IntraRateStore store;
    JexVp9EncIntraUnit unit = {(uint8_t)(3 - c.bsl), (uint8_t)c.split, {0, 1, 2, 9}, c.txSize, 1};
    std::vector<uint8_t> above = c.above, left = c.left;
    const uint32_t t = c.split ? 0 : c.txSize;
    uint32_t expected = 0;
    for (uint32_t ctx : c.contexts) expected += IntraRateEmpty(fc, t, ctx);
    EXPECT_EQ(JexVp9EncIntraLumaRate_(&store.coefs, &unit, 0, 0, c.bsl, false, above.data(),
                                      left.data(), tables),
              expected)
        << c.name;
    // The flags the leaf leaves: nothing coded.
    for (uint8_t f : above) EXPECT_EQ(f, 0) << c.name;
    for (uint8_t f : left) EXPECT_EQ(f, 0) << c.name;
  }
}

// A coded 4x4 block sets its flags, which the next block's context reads;
// its own rate is the token rate of its levels.
TEST(Vp9IntraSearchCosts, CodedBlocksSetTheFlagsTheNextBlocksRead) {
  const JexVp9FrameContext fc = IntraRateDefaults();
  const JexVp9EncRateTables* tables = JexVp9EncDefaultRateTables();
  IntraRateStore store;
  store.coefs.luma[0] = 3;  // block 0 (top left): DC level 3
  store.coefs.lumaCount[0] = 1;
  JexVp9EncIntraUnit unit = {3, 1, {0, 0, 0, 0}, 0, 0};
  uint8_t above[2] = {0, 0}, left[2] = {0, 0}, cache[16];
  const uint32_t first = JexVp9EncCoefTokenRate_(store.coefs.luma, 64, 1, cache,
                                                 JexVp9CoefbandTrans4x4, 0, 2, 0, 0, 0, tables);
  // Block 1 reads block 0's flag on its left, block 2 above it, block 3
  // neither.
  const uint32_t expected =
      first + IntraRateEmpty(fc, 0, 1) + IntraRateEmpty(fc, 0, 1) + IntraRateEmpty(fc, 0, 0);
  EXPECT_EQ(JexVp9EncIntraLumaRate_(&store.coefs, &unit, 0, 0, 0, false, above, left, tables),
            expected);
  EXPECT_EQ(above[0], 0);  // block 2 (empty) below it left the flag 0
  EXPECT_EQ(left[0], 0);
}

// The kept partition of a 32x32 block: one 16x16 leaf and three 16x16
// blocks of 8x8 units (one of them split), walked in Z order with the
// flags flowing between leaves; a 64x64 block sums its four quarters.
TEST(Vp9IntraSearchCosts, PartitionRateWalksTheKeptLeavesInZOrder) {
  const JexVp9FrameContext fc = IntraRateDefaults();
  const JexVp9EncRateTables* tables = JexVp9EncDefaultRateTables();
  IntraRateStore store;
  JexVp9EncIntraSearch search;
  memset(&search, 0, sizeof search);
  for (JexVp9EncIntraUnit& u : search.units) u = {3, 0, {1, 1, 1, 1}, 1, 1};
  // Top-left quarter: one 16x16 block (its other units inside it).
  search.units[0] = {2, 0, {2, 2, 2, 2}, 2, 1};
  search.units[1].depth = search.units[8].depth = search.units[9].depth = 0xFF;
  // Unit (2, 0), in the top-right quarter: four 4x4 blocks.
  search.units[2] = {3, 1, {0, 9, 1, 2}, 0, 1};
  std::vector<uint8_t> above(8, 0), left(8, 0);
  above[0] = 1;  // above the 16x16 leaf
  left[7] = 1;   // left of the bottom 8x8 units
  uint32_t expected = IntraRateEmpty(fc, 2, 1);            // the 16x16 leaf
  expected += 4 * IntraRateEmpty(fc, 0, 0);                // the split unit
  expected += 3 * IntraRateEmpty(fc, 1, 0);                // the rest of the top-right quarter
  expected += 3 * IntraRateEmpty(fc, 1, 0) + IntraRateEmpty(fc, 1, 1);  // bottom left
  expected += 3 * IntraRateEmpty(fc, 1, 0) + IntraRateEmpty(fc, 1, 0);  // bottom right
  EXPECT_EQ(JexVp9EncIntraPartitionRate_(&search, &store.coefs, 0, 0, 2, false, above.data(),
                                         left.data(), tables),
            expected);
  // Four such 32x32 quarters (all 8x8 units now) of a 64x64 block.
  for (JexVp9EncIntraUnit& u : search.units) u = {3, 0, {1, 1, 1, 1}, 1, 1};
  std::vector<uint8_t> above64(16, 0), left64(16, 0);
  EXPECT_EQ(JexVp9EncIntraPartitionRate_(&search, &store.coefs, 0, 0, 3, false, above64.data(),
                                         left64.data(), tables),
            64 * IntraRateEmpty(fc, 1, 0));
}

}  // namespace
