// The rate weights of mode decision: every table keeps its given entries
// and never falls with the quantiser; the fast searches' table holds each
// given entry up to the next one, the other tables lie on the straight
// lines between them; lambda2 follows the squared quantiser step below its
// given entries, down to index 1.
#include <gtest/gtest.h>

#include <cmath>

#include "jex/video/vp9/codec/common/jexvp9tables_gen.h"
#include "jex/video/vp9/codec/encoder/jexvp9enclambda.h"

namespace vp9enclambda_test {

constexpr uint32_t kGivenAt[5] = {0, 60, 120, 200, 252};

struct GivenTable {
  uint32_t table;
  uint32_t values[5];
};

constexpr GivenTable kGiven[4] = {
    {JEX_VP9_ENC_LAMBDA_KEY, {1, 8, 16, 74, 974}},
    {JEX_VP9_ENC_LAMBDA_FAST, {6, 12, 12, 32, 50}},
    {JEX_VP9_ENC_LAMBDA_TL0, {7, 8, 10, 26, 26}},
    {JEX_VP9_ENC_LAMBDA_UPPER, {8, 10, 20, 42, 44}},
};

TEST(Vp9EncLambda, EveryTableKeepsItsGivenEntriesAndRisesWithTheQuantiser) {
  for (const GivenTable& g : kGiven) {
    for (uint32_t k = 0; k < 5; ++k)
      EXPECT_EQ(JexVp9EncLambda_(g.table, kGivenAt[k]), g.values[k]) << g.table << " at " << kGivenAt[k];
    for (uint32_t q = 1; q < 256; ++q)
      EXPECT_GE(JexVp9EncLambda_(g.table, q), JexVp9EncLambda_(g.table, q - 1)) << g.table << " at " << q;
    EXPECT_EQ(JexVp9EncLambda_(g.table, 255), g.values[4]);
  }
}

TEST(Vp9EncLambda, TheFastTableHoldsEachEntryUpToTheNext) {
  const uint32_t* fast = JexVp9EncLambdaTable_(JEX_VP9_ENC_LAMBDA_FAST);
  struct Case {
    uint32_t q, lambda;
  };
  const Case cases[] = {{1, 6}, {59, 6}, {61, 12}, {160, 12}, {199, 12}, {200, 32}, {251, 32}, {252, 50}};
  for (const Case& c : cases) {
    EXPECT_EQ(fast[c.q], c.lambda) << "at " << c.q;
    EXPECT_EQ(JexVp9EncLambda_(JEX_VP9_ENC_LAMBDA_FAST, c.q), c.lambda) << "at " << c.q;
  }
  // The others are filled linearly: halfway between 120 and 200.
  EXPECT_EQ(JexVp9EncLambda_(JEX_VP9_ENC_LAMBDA_KEY, 160), 45u);
  EXPECT_EQ(JexVp9EncLambda_(JEX_VP9_ENC_LAMBDA_UPPER, 160), 31u);
}

// lambda2 is held in 1/512 of a squared-error unit a bit: 70, 1200 and
// 4000 units at 120, 200 and 252 and the straight lines between them;
// below 120 it keeps the share of the squared step it has at 120, so that
// at index 1 (step 8) a bit weighs about a fifth of a unit, not 15 units
// (with which a camera's grain was never coded and quality stopped near
// 41 dB whatever the quantiser). Temporal layer 0 takes half.
TEST(Vp9EncLambda, Lambda2FollowsTheSquaredStepDownToIndexOne) {
  const uint32_t* table = JexVp9EncLambda2Table_();
  struct Given {
    uint32_t q, units;
  };
  for (const Given& g : {Given{120, 70}, Given{200, 1200}, Given{252, 4000}, Given{255, 4000}})
    EXPECT_EQ(table[g.q], g.units * 512) << "at " << g.q;
  EXPECT_EQ(table[160], (70 + 1200) / 2 * 512);
  const double step120 = JexVp9AcQLookup[120];
  for (uint32_t q = 0; q < 120; ++q) {
    const double step = JexVp9AcQLookup[q];
    EXPECT_NEAR(table[q], 512 * 70 * step * step / (step120 * step120), 0.5) << "at " << q;
  }
  EXPECT_GE(table[1], 64u);
  EXPECT_LT(table[1], 128u);
  EXPECT_LT(table[60], 14u * 512);
  EXPECT_GT(table[60], 13u * 512);
  for (uint32_t q = 1; q < 256; ++q) EXPECT_GE(table[q], table[q - 1]) << "at " << q;
  for (uint32_t q : {1u, 2u, 40u, 119u, 120u, 200u, 255u}) {
    EXPECT_EQ(JexVp9EncLambda2_(q, false), table[q]) << "at " << q;
    EXPECT_EQ(JexVp9EncLambda2_(q, true), table[q] >> 1) << "at " << q;
  }
  EXPECT_EQ(JexVp9EncLambda2_(300, false), table[255]);
}

TEST(Vp9EncLambda, FramesChooseTheirTable) {
  EXPECT_EQ(JexVp9EncLambdaTableOf_(false, 2, 0), JEX_VP9_ENC_LAMBDA_KEY);
  for (uint32_t speed = 1; speed < 4; ++speed)
    for (uint32_t t = 0; t < 3; ++t) EXPECT_EQ(JexVp9EncLambdaTableOf_(true, speed, t), JEX_VP9_ENC_LAMBDA_FAST);
  EXPECT_EQ(JexVp9EncLambdaTableOf_(true, 0, 0), JEX_VP9_ENC_LAMBDA_TL0);
  EXPECT_EQ(JexVp9EncLambdaTableOf_(true, 0, 2), JEX_VP9_ENC_LAMBDA_UPPER);
}

}  // namespace vp9enclambda_test
