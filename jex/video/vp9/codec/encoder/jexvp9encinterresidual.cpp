// The sizes and weights of an inter block's transform-size
// choice (the choice itself runs in the encoder's mode decision).
#include "jex/video/vp9/codec/encoder/jexvp9enccu.h"

#include <algorithm>

extern "C" {

uint32_t JexVp9EncInterTrialSizes_(uint32_t largestTx, uint8_t txMode, bool withoutEight,
                                   bool byError, bool evenError, uint32_t sizes[3]) {
  if (txMode != 4 || largestTx == 0) {
    sizes[0] = largestTx;
    return 1;
  }
  // By the error's spread: where it is even over the block (a camera's
  // grain) 8x8 alone codes fewer bits than the trial's choice of 4x4 or
  // the largest and spares a second coding of the block; where it gathers
  // (edges, text) 4x4 against the largest up to 16x16, whose 32x32 the
  // trials chose too often on both (at speed level 3 BD-rate on a
  // camera-like clip -5 % at 360p in two spatial layers, +2 % at 720p in
  // three layers of each kind; a moving test card 0.3 dB better at one
  // quantiser; 8x8 alone everywhere lost it 0.8 dB).
  if (byError) {
    if (evenError) {
      sizes[0] = 1;
      return 1;
    }
    sizes[0] = 0;
    sizes[1] = std::min<uint32_t>(largestTx, 2);
    return 2;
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
