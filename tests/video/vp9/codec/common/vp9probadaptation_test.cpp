// Probability adaptation: the merge rule against libvpx's tree merge, the
// coefficient update factors and what the header switches off.
#include "jex/video/vp9/codec/common/jexvp9probadaptation.h"

#include <gtest/gtest.h>
#include <string.h>

#include <random>

#include "jex/video/vp9/codec/common/jexvp9entropytables_gen.h"

extern "C" void vpx_tree_merge_probs(const int8_t* tree, const uint8_t* preProbs,
                                     const unsigned int* counts, uint8_t* probs);

namespace {

void Fill(JexVp9FrameContext* fc, std::mt19937& random) {
  uint8_t* p = (uint8_t*)fc;
  for (size_t i = 0; i < sizeof(*fc); ++i) p[i] = (uint8_t)(1 + random() % 255);
}

TEST(Vp9ProbAdaptation, TreeMergeMatchesLibvpx) {
  std::mt19937 random(11);
  struct Tree {
    const int8_t* tree;
    int leaves;
  } trees[] = {{JexVp9IntraModeTree, 10}, {JexVp9InterModeTree, 4}, {JexVp9PartitionTree, 4},
               {JexVp9SwitchableInterpTree, 3}, {JexVp9MvJointTree, 4},
               {JexVp9MvClassTree, 11}, {JexVp9MvFpTree, 4}};
  for (const Tree& t : trees) {
    for (int round = 0; round < 200; ++round) {
      uint8_t pre[10], ours[10], theirs[10];
      uint32_t counts[11];
      for (auto& v : pre) v = (uint8_t)(1 + random() % 255);
      for (int i = 0; i < t.leaves; ++i) counts[i] = round % 3 == 0 ? random() % 4 : random() % 100;
      JexVp9TreeMergeProbabilities_(t.tree, 0, ours, pre, counts, 20, 128);
      vpx_tree_merge_probs(t.tree, pre, counts, theirs);
      for (int i = 0; i < t.leaves - 1; ++i) ASSERT_EQ(ours[i], theirs[i]) << i;
    }
  }
}

TEST(Vp9ProbAdaptation, CoefficientFactorFollowsThePreviousFrame) {
  JexVp9FrameContext saved, current;
  memset(&saved, 128, sizeof(saved));
  memset(&current, 128, sizeof(current));
  static JexVp9Counts counts;
  JexVp9CountsReset(&counts);
  counts.coef[0][0][0][1][0][0] = 30;  // all ZERO tokens
  counts.eobChecks[0][0][0][1][0] = 30;
  counts.coef[0][0][0][1][0][3] = 30;
  counts.coef[0][0][0][1][1][0] = 12;
  counts.eobChecks[0][0][0][1][1] = 12;
  JexVp9FrameHeader header = {};
  header.frameType = 1;
  header.refreshFrameContext = 1;
  JexVp9FrameContext s1 = saved, c1 = current;
  JexVp9AdaptProbabilities(&s1, &c1, &counts, &header, false);  // after a key frame: 128
  // p = 255, factor 128: (128 x 128 + 255 x 128 + 128) >> 8 = 192.
  EXPECT_EQ(c1.coef[0][0][0][1][0][1], 192);
  EXPECT_EQ(c1.coef[0][0][0][1][0][0], 192);
  EXPECT_EQ(memcmp(&s1, &c1, sizeof(s1)), 0);
  JexVp9FrameContext s2 = saved, c2 = current;
  JexVp9AdaptProbabilities(&s2, &c2, &counts, &header, true);  // 112
  EXPECT_EQ(c2.coef[0][0][0][1][0][1], (128 * 144 + 255 * 112 + 128) >> 8);
  // 12 checks: half the factor.
  EXPECT_EQ(c2.coef[0][0][0][1][1][1], (128 * 200 + 255 * 56 + 128) >> 8);
  // Band 0 has three contexts only.
  counts.coef[0][0][0][0][3][0] = 30;
  JexVp9FrameContext s3 = saved, c3 = current;
  JexVp9AdaptProbabilities(&s3, &c3, &counts, &header, true);
  EXPECT_EQ(c3.coef[0][0][0][0][3][1], 128);
}

TEST(Vp9ProbAdaptation, HeaderSwitches) {
  std::mt19937 random(5);
  JexVp9FrameContext saved, current;
  Fill(&saved, random);
  Fill(&current, random);
  static JexVp9Counts counts;
  uint32_t* c = (uint32_t*)&counts;
  for (size_t i = 0; i < sizeof(counts) / 4; ++i) c[i] = random() % 50;
  JexVp9FrameHeader header = {};
  header.frameType = 0;
  // No refresh: nothing changes, even on an intra frame.
  JexVp9FrameContext s = saved, k = current;
  JexVp9AdaptProbabilities(&s, &k, &counts, &header, true);
  EXPECT_EQ(memcmp(&s, &saved, sizeof(s)), 0);
  EXPECT_EQ(memcmp(&k, &current, sizeof(k)), 0);
  // Error resilient: defaults restored on the intra frame and saved, no
  // adaptation.
  header.refreshFrameContext = 1;
  header.errorResilientMode = 1;
  JexVp9AdaptProbabilities(&s, &k, &counts, &header, true);
  EXPECT_EQ(memcmp(k.partition, JexVp9DefaultPartitionProbs, sizeof(k.partition)), 0);
  EXPECT_EQ(memcmp(k.coef, current.coef, sizeof(k.coef)), 0);
  EXPECT_EQ(memcmp(&s, &k, sizeof(s)), 0);
  // An inter frame without switchable filters keeps the filter
  // probabilities; with tx mode select off, the transform ones too.
  header = {};
  header.frameType = 1;
  header.refreshFrameContext = 1;
  header.interpFilter = 1;
  header.txMode = 2;
  s = saved;
  k = current;
  JexVp9AdaptProbabilities(&s, &k, &counts, &header, true);
  EXPECT_EQ(memcmp(k.switchableInterp, current.switchableInterp, sizeof(k.switchableInterp)), 0);
  EXPECT_EQ(memcmp(k.tx16x16, current.tx16x16, sizeof(k.tx16x16)), 0);
  EXPECT_EQ(memcmp(k.mvHp, current.mvHp, sizeof(k.mvHp)), 0);
  EXPECT_NE(memcmp(k.interMode, current.interMode, sizeof(k.interMode)), 0);
  uint8_t expected[3];
  vpx_tree_merge_probs(JexVp9InterModeTree, saved.interMode[2], counts.interMode[2], expected);
  EXPECT_EQ(memcmp(k.interMode[2], expected, 3), 0);
}

TEST(Vp9ProbAdaptation, TablesHoldTheFormatsValues) {
  // The default inter-frame partition probabilities of the first and last
  // contexts, and the intra mode tree's first leaf (DC).
  EXPECT_EQ(JexVp9DefaultPartitionProbs[0][0], 199);
  EXPECT_EQ(JexVp9DefaultPartitionProbs[15][2], 6);
  EXPECT_EQ(JexVp9IntraModeTree[0], 0);
  EXPECT_EQ(JexVp9IntraModeTree[2], -9);  // TM
}

}  // namespace
