// The intra prediction drivers: gather (and, at the picture's limits,
// extend) the edges a mode reads, then call the mode's kernel.
#include "jex/video/vp9/codec/common/jexvp9intra.h"

#include "jex/video/common/jexblockmemory.h"
#include "jex/video/vp9/codec/common/jexvp9codeccommonoptimizedfunctionsauto_.h"

namespace {

// How far each mode reads its edges, in units of N: left, above, and above
// when the above-right flag is set.
struct Extent_ {
  uint8_t left, above, aboveRight;
};
const Extent_ kExtents[10] = {
    {1, 1, 1},  // DC
    {0, 1, 1},  // V
    {1, 0, 0},  // H
    {0, 1, 2},  // D45
    {1, 1, 1},  // D135
    {1, 1, 1},  // D117
    {1, 1, 1},  // D153
    {1, 0, 0},  // D207
    {0, 1, 2},  // D63
    {1, 1, 1},  // TM
};

void PredictIntra_(uint8_t* dst, uint32_t dstStride, uint32_t n, const uint8_t* above,
                   const uint8_t* left, uint32_t leftStride, bool aboveRight, uint8_t mode) {
  const JexVp9CodecCommonOptimizedFunctions& t = JexVp9CodecCommonOptimizedFunctionsJumpTable;
  switch (mode) {
    case 0:
      t.JexVp9IntraGetPredDC_(dst, dstStride, n, above, left, leftStride);
      break;
    case 1:
      JexVp9IntraGetPredV_(dst, dstStride, n, above);
      break;
    case 2:
      JexVp9IntraGetPredH_(dst, dstStride, n, left, leftStride);
      break;
    case 3:
      if (aboveRight)
        t.JexVp9IntraGetPredD45_4x4_AR_(dst, dstStride, above);
      else
        t.JexVp9IntraGetPredD45_(dst, dstStride, n, above);
      break;
    case 4:
      t.JexVp9IntraGetPredD135_(dst, dstStride, n, above, left, leftStride);
      break;
    case 5:
      t.JexVp9IntraGetPredD117_(dst, dstStride, n, above, left, leftStride);
      break;
    case 6:
      t.JexVp9IntraGetPredD153_(dst, dstStride, n, above, left, leftStride);
      break;
    case 7:
      t.JexVp9IntraGetPredD207_(dst, dstStride, n, left, leftStride);
      break;
    case 8:
      if (aboveRight)
        t.JexVp9IntraGetPredD63_4x4_AR_(dst, dstStride, above);
      else
        t.JexVp9IntraGetPredD63_(dst, dstStride, n, above);
      break;
    default:
      t.JexVp9IntraGetPredTM_(dst, dstStride, n, above, left, leftStride);
      break;
  }
}

}  // namespace

void JexVp9PredictIntra_(uint8_t* dst, uint32_t dstStride, const uint8_t* ref, uint32_t refStride,
                         uint8_t log2N, uint32_t aboveCount, uint32_t leftCount, uint8_t aboveRight,
                         uint8_t mode) {
  const uint32_t n = 1u << log2N;
  const Extent_& extent = kExtents[mode < 10 ? mode : 9];
  const uint8_t* above = aboveCount > 0 ? ref - refStride : nullptr;
  const uint8_t* left = leftCount > 0 ? ref - 1 : nullptr;
  uint32_t leftStride = refStride;
  // The above-left byte directly before the row above; room for 32 pixels
  // (8 with the above-right flag, which only 4x4 blocks use).
  uint8_t aboveCopy[1 + 64];
  uint8_t leftCopy[32];
  uint32_t aboveNeed = n * (aboveRight ? extent.aboveRight : extent.above);
  uint32_t leftNeed = n * extent.left;
  if (above != nullptr && aboveCount < aboveNeed) {
    for (uint32_t j = 0; j < aboveNeed; ++j)
      aboveCopy[1 + j] = above[j < aboveCount ? j : aboveCount - 1];
    aboveCopy[0] = leftCount > 0 ? above[-1] : 129;
    above = aboveCopy + 1;
  }
  if (left != nullptr && leftCount < leftNeed) {
    JexCopyBlock(left, refStride, leftCopy, 1, 1, leftCount);
    for (uint32_t i = leftCount; i < leftNeed; ++i) leftCopy[i] = leftCopy[leftCount - 1];
    left = leftCopy;
    leftStride = 1;
  }
  PredictIntra_(dst, dstStride, n, above, left, leftStride, aboveRight != 0 && above != nullptr,
                mode);
}

void JexVp9PredictIntraDirect_(uint8_t* dst, uint32_t dstStride, const uint8_t* ref,
                               uint32_t refStride, uint8_t log2N, uint8_t haveAbove,
                               uint8_t haveLeft, uint8_t aboveRight, uint8_t mode) {
  const uint8_t* above = haveAbove ? ref - refStride : nullptr;
  const uint8_t* left = haveLeft ? ref - 1 : nullptr;
  PredictIntra_(dst, dstStride, 1u << log2N, above, left, refStride,
                aboveRight != 0 && above != nullptr, mode);
}
