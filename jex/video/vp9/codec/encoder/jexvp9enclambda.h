// The rate weights of mode decision, by base quantiser index (0..255).
//
// lambda, one of four tables chosen per frame, weighs rate against sums of
// absolute differences (the vector costs of the motion searches and the
// split costs of the fast merges). lambda2 weighs rate against sums of
// squared differences, in 1/512 of a squared-error unit a bit, so that it
// can follow the squared quantiser step down to the smallest steps: a
// cost in 1/512 of a unit is 512 D + ((rate in 1/512 bit) x lambda2 +
// 256) >> 9, and frames of temporal layer 0, which every later frame
// predicts from, take half of it.
#ifndef JEX_VIDEO_VP9_CODEC_ENCODER_JEXVP9ENCLAMBDA_H
#define JEX_VIDEO_VP9_CODEC_ENCODER_JEXVP9ENCLAMBDA_H

#include <stdint.h>

// The four lambda tables.
#define JEX_VP9_ENC_LAMBDA_KEY 0u        // key frames
#define JEX_VP9_ENC_LAMBDA_FAST 1u       // inter frames at speed levels above 0
#define JEX_VP9_ENC_LAMBDA_TL0 2u        // inter frames at speed level 0, temporal layer 0
#define JEX_VP9_ENC_LAMBDA_UPPER 3u      // inter frames at speed level 0, higher temporal layers

extern "C" {

// lambda of a table at a quantiser index (table and index held in range).
uint32_t JexVp9EncLambda_(uint32_t table, uint32_t q);
// lambda2 (in 1/512) at a quantiser index, halved when temporalLayer0 is
// set.
uint32_t JexVp9EncLambda2_(uint32_t q, bool temporalLayer0);
// The 256 entries of a lambda table (held in range), and of lambda2 (in
// 1/512, not halved), for code that indexes them itself.
const uint32_t* JexVp9EncLambdaTable_(uint32_t table);
const uint32_t* JexVp9EncLambda2Table_(void);
// The table a frame uses: key frames the key table, inter frames by speed
// level and temporal layer.
uint32_t JexVp9EncLambdaTableOf_(bool interFrame, uint32_t speedLevel, uint32_t temporalLayer);

}

#endif  // JEX_VIDEO_VP9_CODEC_ENCODER_JEXVP9ENCLAMBDA_H
