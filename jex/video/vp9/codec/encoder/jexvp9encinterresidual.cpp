// The sizes and weights of an inter block's transform-size
// choice (the choice itself runs in the encoder's mode decision).
#include "jex/video/vp9/codec/encoder/jexvp9enccu.h"

extern "C" {

uint32_t JexVp9EncInterTrialSizes_(uint32_t largestTx, uint8_t txMode, bool withoutEight,
                                   uint32_t sizes[3]) {
  if (txMode != 4 || largestTx == 0) {
    sizes[0] = largestTx;
    return 1;
  }
  sizes[0] = 0;
  sizes[1] = 1;
  // The largest size as well where it is above 8x8: smooth textures
  // moving under a pan code 17 to 34 % fewer bytes with it when the layers
  // above the base predict from one another.
  if (largestTx <= 1) return 2;
  // Leaving 8x8 out between them (the fastest level does): 7.5-8.6 %
  // fewer instructions at +0.03 % mean BD-rate.
  if (withoutEight) {
    sizes[1] = largestTx;
    return 2;
  }
  sizes[2] = largestTx;
  return 3;
}

uint32_t JexVp9EncInterTrialLambda_(const uint32_t* lambda2Table, uint8_t q,
                                    uint32_t temporalLayer) {
  return lambda2Table[q] >> (temporalLayer == 0 ? 1 : 0);
}

uint64_t JexVp9EncInterTrialCost_(uint32_t distortion, uint32_t rate, uint32_t lambda) {
  return (uint64_t)distortion * 512 + (((uint64_t)rate * lambda + 256) >> 9);
}
}
