/*
 * Moves a frame's probabilities towards the symbol statistics counted in it, and supplies the
 * defaults a context starts from. JexVp9AdaptProbabilities drives the work: it blends the saved
 * context with the counts, writes the result to the current context and finally copies that over
 * the saved one. Binary decisions go directly to Merge_, while multi-symbol trees are first folded
 * into one pair of counts per node. The saved context is the base of every blend, so it must stay
 * unchanged until the closing copy.
 */
#include "jex/video/vp9/codec/common/jexvp9probadaptation.h"

#include <string.h>

#include "jex/video/vp9/codec/common/jexvp9entropytables_gen.h"
#include "jex/video/vp9/codec/common/jexvp9probtables_gen.h"

namespace {

// A saturation is the number of observations from which the counts get their full weight; a factor
// is that weight in 256ths.
constexpr uint32_t kCoefSaturation = 24;
constexpr uint32_t kCoefFactorKey = 112, kCoefFactorAfterKey = 128, kCoefFactor = 112;
constexpr uint32_t kModeSaturation = 20, kModeFactor = 128;

// Blends pre with the observed share of n0, trusting the counts more the more there are. With pre
// 128, counts 30 and 10, saturation 20 and factor 128, the share is 192, the weight 128 and the
// result 160. Five observations would get a weight of only 32.
uint8_t Merge_(uint8_t pre, uint32_t n0, uint32_t n1, uint32_t saturation, uint32_t factor) {
  uint64_t n = (uint64_t)n0 + n1;
  // Nothing was observed, so the old probability stays; this also keeps the division below from
  // dividing by zero.
  if (n == 0) return pre;
  uint64_t p = ((uint64_t)n0 * 256 + n / 2) / n;
  // A one-sided count would give 0 or 256, neither of which is a usable 8-bit probability. Since
  // both inputs of the blend are at least 1, the result cannot drop to 0 either.
  if (p < 1) p = 1;
  if (p > 255) p = 255;
  uint64_t f = factor * (n < saturation ? n : saturation) / saturation;
  return (uint8_t)(((uint64_t)pre * (256 - f) + p * f + 128) >> 8);
}

uint8_t MergeMode_(uint8_t pre, const uint32_t ct[2]) {
  return Merge_(pre, ct[0], ct[1], kModeSaturation, kModeFactor);
}

void MergeTree_(const int8_t* tree, uint8_t* probs, const uint8_t* pre, const uint32_t* counts) {
  JexVp9TreeMergeProbabilities_(tree, 0, probs, pre, counts, kModeSaturation, kModeFactor);
}

// Every blend starts from pre, so the value fc held for an adapted entry is overwritten. Entries
// behind a header condition that does not hold keep what fc already contains.
void AdaptModes_(const JexVp9FrameContext* pre, JexVp9FrameContext* fc, const JexVp9Counts* c,
                 const JexVp9FrameHeader* header) {
  for (int i = 0; i < 4; ++i) fc->intraInter[i] = MergeMode_(pre->intraInter[i], c->intraInter[i]);
  for (int i = 0; i < 5; ++i) {
    fc->compInter[i] = MergeMode_(pre->compInter[i], c->compInter[i]);
    fc->compRef[i] = MergeMode_(pre->compRef[i], c->compRef[i]);
    for (int j = 0; j < 2; ++j) fc->singleRef[i][j] = MergeMode_(pre->singleRef[i][j], c->singleRef[i][j]);
  }
  for (int i = 0; i < 7; ++i) MergeTree_(JexVp9InterModeTree, fc->interMode[i], pre->interMode[i], c->interMode[i]);
  for (int i = 0; i < 4; ++i) MergeTree_(JexVp9IntraModeTree, fc->yMode[i], pre->yMode[i], c->yMode[i]);
  for (int i = 0; i < 10; ++i) MergeTree_(JexVp9IntraModeTree, fc->uvMode[i], pre->uvMode[i], c->uvMode[i]);
  for (int i = 0; i < 16; ++i) MergeTree_(JexVp9PartitionTree, fc->partition[i], pre->partition[i], c->partition[i]);
  for (int i = 0; i < 3; ++i) fc->skip[i] = MergeMode_(pre->skip[i], c->skip[i]);
  // The filter is counted per block only when it is switchable; with a filter fixed for the frame
  // there is nothing to learn from.
  if (header->interpFilter == JEX_VP9_INTERP_SWITCHABLE) {
    for (int i = 0; i < 4; ++i) {
      MergeTree_(JexVp9SwitchableInterpTree, fc->switchableInterp[i], pre->switchableInterp[i],
                 c->switchableInterp[i]);
    }
  }
  if (header->txMode == JEX_VP9_TX_MODE_SELECT) {
    for (int i = 0; i < 2; ++i) {
      const uint32_t* t8 = c->tx8x8[i];
      const uint32_t* t16 = c->tx16x16[i];
      const uint32_t* t32 = c->tx32x32[i];
      const uint32_t b8[2] = {t8[0], t8[1]};
      fc->tx8x8[i][0] = MergeMode_(pre->tx8x8[i][0], b8);
      // The size is coded as a chain of yes/no steps, so each step sets one size against all
      // larger ones. Counts {6, 3, 1} become 6 against 4, then 3 against 1.
      const uint32_t b16[2][2] = {{t16[0], t16[1] + t16[2]}, {t16[1], t16[2]}};
      for (int j = 0; j < 2; ++j) fc->tx16x16[i][j] = MergeMode_(pre->tx16x16[i][j], b16[j]);
      const uint32_t b32[3][2] = {
          {t32[0], t32[1] + t32[2] + t32[3]}, {t32[1], t32[2] + t32[3]}, {t32[2], t32[3]}};
      for (int j = 0; j < 3; ++j) fc->tx32x32[i][j] = MergeMode_(pre->tx32x32[i][j], b32[j]);
    }
  }
  MergeTree_(JexVp9MvJointTree, fc->mvJoints, pre->mvJoints, c->mvJoints);
  for (int i = 0; i < 2; ++i) {
    fc->mvSign[i] = MergeMode_(pre->mvSign[i], c->mvSign[i]);
    MergeTree_(JexVp9MvClassTree, fc->mvClasses[i], pre->mvClasses[i], c->mvClasses[i]);
    MergeTree_(JexVp9MvClass0Tree, fc->mvClass0[i], pre->mvClass0[i], c->mvClass0[i]);
    for (int j = 0; j < 10; ++j) fc->mvBits[i][j] = MergeMode_(pre->mvBits[i][j], c->mvBits[i][j]);
    for (int j = 0; j < 2; ++j) {
      MergeTree_(JexVp9MvFpTree, fc->mvClass0Fp[i][j], pre->mvClass0Fp[i][j], c->mvClass0Fp[i][j]);
    }
    MergeTree_(JexVp9MvFpTree, fc->mvFp[i], pre->mvFp[i], c->mvFp[i]);
    // Without high-precision vectors the last bit is not coded, so its probabilities are left
    // alone.
    if (header->allowHighPrecisionMv) {
      fc->mvClass0Hp[i] = MergeMode_(pre->mvClass0Hp[i], c->mvClass0Hp[i]);
      fc->mvHp[i] = MergeMode_(pre->mvHp[i], c->mvHp[i]);
    }
  }
}

}  // namespace

extern "C" {

void JexVp9DecSetDefaultProbs(JexVp9FrameContext* c) {
  // The copy length comes from the destination, so each default table must have exactly the layout
  // of its field. The first index is the transform size, from 4x4 to 32x32.
  memcpy(c->coef[0], JexVp9DefaultCoefProbs4x4, sizeof(c->coef[0]));
  memcpy(c->coef[1], JexVp9DefaultCoefProbs8x8, sizeof(c->coef[1]));
  memcpy(c->coef[2], JexVp9DefaultCoefProbs16x16, sizeof(c->coef[2]));
  memcpy(c->coef[3], JexVp9DefaultCoefProbs32x32, sizeof(c->coef[3]));
  memcpy(c->partition, JexVp9DefaultPartitionProbs, sizeof(c->partition));
  static const uint8_t kSkip[3] = {192, 128, 64};
  memcpy(c->skip, kSkip, sizeof(kSkip));
  c->tx8x8[0][0] = 100;
  c->tx8x8[1][0] = 66;
  static const uint8_t kTx16[2][2] = {{20, 152}, {15, 101}};
  static const uint8_t kTx32[2][3] = {{3, 136, 37}, {5, 52, 13}};
  memcpy(c->tx16x16, kTx16, sizeof(kTx16));
  memcpy(c->tx32x32, kTx32, sizeof(kTx32));
  memcpy(c->yMode, JexVp9DefaultIfYProbs, sizeof(c->yMode));
  memcpy(c->uvMode, JexVp9DefaultIfUvProbs, sizeof(c->uvMode));
  static const uint8_t kIntraInter[4] = {9, 102, 187, 225};
  memcpy(c->intraInter, kIntraInter, sizeof(kIntraInter));
  memcpy(c->switchableInterp, JexVp9DefaultSwitchableInterpProb, sizeof(c->switchableInterp));
  memcpy(c->interMode, JexVp9DefaultInterModeProbs, sizeof(c->interMode));
  static const uint8_t kCompInter[5] = {239, 183, 119, 96, 41};
  static const uint8_t kCompRef[5] = {50, 126, 123, 221, 226};
  memcpy(c->compInter, kCompInter, sizeof(kCompInter));
  memcpy(c->compRef, kCompRef, sizeof(kCompRef));
  memcpy(c->singleRef, JexVp9DefaultSingleRefP, sizeof(c->singleRef));
  static const uint8_t kJoints[3] = {32, 64, 96};
  memcpy(c->mvJoints, kJoints, sizeof(kJoints));
  static const uint8_t kClasses[2][10] = {{224, 144, 192, 168, 192, 176, 192, 198, 198, 245},
                                          {216, 128, 176, 160, 176, 176, 192, 198, 198, 208}};
  static const uint8_t kBits[10] = {136, 140, 148, 160, 176, 192, 224, 234, 234, 240};
  static const uint8_t kClass0Fp[2][2][3] = {{{128, 128, 64}, {96, 112, 64}},
                                             {{128, 128, 64}, {96, 112, 64}}};
  memcpy(c->mvClasses, kClasses, sizeof(kClasses));
  memcpy(c->mvClass0Fp, kClass0Fp, sizeof(kClass0Fp));
  c->mvClass0[0][0] = 216;
  c->mvClass0[1][0] = 208;
  // These values are the same for both vector components, unlike the class probabilities above.
  for (int i = 0; i < 2; ++i) {
    c->mvSign[i] = 128;
    memcpy(c->mvBits[i], kBits, sizeof(kBits));
    c->mvFp[i][0] = 64;
    c->mvFp[i][1] = 96;
    c->mvFp[i][2] = 64;
    c->mvClass0Hp[i] = 160;
    c->mvHp[i] = 128;
  }
}

// A context that is never counted afterwards keeps its old probability, because Merge_ returns pre
// when both counts are zero.
void JexVp9CountsReset(JexVp9Counts* counts) { memset(counts, 0, sizeof(*counts)); }

// Works from the leaves up: each call merges one node and returns the number of symbols below it,
// which its parent uses as a branch count. For a tree {0, 2, -1, -2} with counts {5, 3, 2}, node 2
// merges 3 against 2 into probs[1] and returns 5, then the root merges 5 against 5 into probs[0].
uint32_t JexVp9TreeMergeProbabilities_(const int8_t* tree, int32_t node, uint8_t* probs,
                                       const uint8_t* preProbs, const uint32_t* counts,
                                       uint32_t countSaturation, uint32_t updateFactor) {
  // A positive entry is the index of another node, and zero or less is a negated symbol number.
  // Zero can mean symbol 0 because the root is never a child. Nodes take two entries each, hence
  // node >> 1 for the probability.
  int32_t l = tree[node], r = tree[node + 1];
  uint32_t left = l <= 0 ? counts[-l]
                         : JexVp9TreeMergeProbabilities_(tree, l, probs, preProbs, counts,
                                                         countSaturation, updateFactor);
  uint32_t right = r <= 0 ? counts[-r]
                          : JexVp9TreeMergeProbabilities_(tree, r, probs, preProbs, counts,
                                                          countSaturation, updateFactor);
  probs[node >> 1] = Merge_(preProbs[node >> 1], left, right, countSaturation, updateFactor);
  return left + right;
}

void JexVp9AdaptCoefficientProbabilities_(uint8_t* probs, const uint8_t* preProbs,
                                          const uint32_t counts[4], uint32_t eobChecks,
                                          uint32_t updateFactor) {
  // Limiting counts[3] to eobChecks keeps the subtraction below from wrapping. Counts {10, 6, 2,
  // 15} with 18 checks give the pairs 15 and 3, 10 and 8, 6 and 2.
  uint32_t more = counts[3] < eobChecks ? counts[3] : eobChecks;
  probs[0] = Merge_(preProbs[0], more, eobChecks - more, kCoefSaturation, updateFactor);
  probs[1] = Merge_(preProbs[1], counts[0], counts[1] + counts[2], kCoefSaturation, updateFactor);
  probs[2] = Merge_(preProbs[2], counts[1], counts[2], kCoefSaturation, updateFactor);
}

void JexVp9AdaptProbabilities(JexVp9FrameContext* saved, JexVp9FrameContext* current,
                              const JexVp9Counts* counts, const JexVp9FrameHeader* header,
                              bool previousNotKey) {
  // Without a refresh both contexts stay exactly as they are.
  if (!header->refreshFrameContext) return;
  bool intra = JexVp9FrameHeaderIsIntra(header);
  if (intra) memcpy(current->partition, JexVp9DefaultPartitionProbs, sizeof(current->partition));
  // In these two modes no counts are used, but the current context is still stored by the copy at
  // the end.
  if (!header->errorResilientMode && !header->frameParallelDecodingMode) {
    // The frame right after a key frame learns faster, at 128 instead of 112. An intra frame uses
    // the key factor whatever came before it.
    uint32_t factor = intra ? kCoefFactorKey : (!previousNotKey ? kCoefFactorAfterKey : kCoefFactor);
    // Band 0 has only 3 contexts where the others have 6, so its remaining entries are not
    // touched.
    for (int t = 0; t < 4; ++t)
      for (int p = 0; p < 2; ++p)
        for (int r = 0; r < 2; ++r)
          for (int b = 0; b < 6; ++b)
            for (int k = 0; k < (b == 0 ? 3 : 6); ++k) {
              JexVp9AdaptCoefficientProbabilities_(current->coef[t][p][r][b][k],
                                                   saved->coef[t][p][r][b][k],
                                                   counts->coef[t][p][r][b][k],
                                                   counts->eobChecks[t][p][r][b][k], factor);
            }
    // An intra frame adapts only its coefficient probabilities; its mode and vector probabilities
    // are stored unadapted.
    if (!intra) AdaptModes_(saved, current, counts, header);
  }
  memcpy(saved, current, sizeof(*saved));
}
}
