#include "jex/video/vp9/codec/common/jexvp9probadaptation.h"

#include <string.h>

#include "jex/video/vp9/codec/common/jexvp9entropytables_gen.h"

namespace {

constexpr uint32_t kCoefSaturation = 24;
constexpr uint32_t kCoefFactorKey = 112, kCoefFactorAfterKey = 128, kCoefFactor = 112;
constexpr uint32_t kModeSaturation = 20, kModeFactor = 128;

uint8_t Merge_(uint8_t pre, uint32_t n0, uint32_t n1, uint32_t saturation, uint32_t factor) {
  uint64_t n = (uint64_t)n0 + n1;
  if (n == 0) return pre;
  uint64_t p = ((uint64_t)n0 * 256 + n / 2) / n;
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
    if (header->allowHighPrecisionMv) {
      fc->mvClass0Hp[i] = MergeMode_(pre->mvClass0Hp[i], c->mvClass0Hp[i]);
      fc->mvHp[i] = MergeMode_(pre->mvHp[i], c->mvHp[i]);
    }
  }
}

}  // namespace

extern "C" {

void JexVp9CountsReset(JexVp9Counts* counts) { memset(counts, 0, sizeof(*counts)); }

uint32_t JexVp9TreeMergeProbabilities_(const int8_t* tree, int32_t node, uint8_t* probs,
                                       const uint8_t* preProbs, const uint32_t* counts,
                                       uint32_t countSaturation, uint32_t updateFactor) {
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
  uint32_t more = counts[3] < eobChecks ? counts[3] : eobChecks;
  probs[0] = Merge_(preProbs[0], more, eobChecks - more, kCoefSaturation, updateFactor);
  probs[1] = Merge_(preProbs[1], counts[0], counts[1] + counts[2], kCoefSaturation, updateFactor);
  probs[2] = Merge_(preProbs[2], counts[1], counts[2], kCoefSaturation, updateFactor);
}

void JexVp9AdaptProbabilities(JexVp9FrameContext* saved, JexVp9FrameContext* current,
                              const JexVp9Counts* counts, const JexVp9FrameHeader* header,
                              bool previousNotKey) {
  if (!header->refreshFrameContext) return;
  bool intra = JexVp9FrameHeaderIsIntra(header);
  if (intra) memcpy(current->partition, JexVp9DefaultPartitionProbs, sizeof(current->partition));
  if (!header->errorResilientMode && !header->frameParallelDecodingMode) {
    uint32_t factor = intra ? kCoefFactorKey : (!previousNotKey ? kCoefFactorAfterKey : kCoefFactor);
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
    if (!intra) AdaptModes_(saved, current, counts, header);
  }
  memcpy(saved, current, sizeof(*saved));
}
}
