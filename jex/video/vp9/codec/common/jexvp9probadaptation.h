// Backward adaptation of the entropy coder's probabilities: after a frame,
// the probabilities it was coded with move towards the symbol counts of the
// frame, weighted by how many symbols were counted, and are saved into the
// frame-context slot the header names. The caller owns the four saved
// slots, the current probabilities and the counts; nothing here keeps state.
// It runs on the thread that finishes the frame, after the tile threads
// have merged their counts.
#ifndef JEX_VIDEO_VP9_CODEC_COMMON_JEXVP9PROBADAPTATION_H
#define JEX_VIDEO_VP9_CODEC_COMMON_JEXVP9PROBADAPTATION_H

#include "jex/os/jextypes.h"
#include "jex/video/vp9/codec/common/jexvp9frameheader.h"

// Probabilities (1..255) of one frame context, 2039 bytes.
typedef struct JexVp9FrameContext {
  uint8_t coef[4][2][2][6][6][3];  // [tx size][plane type][ref type][band][context][node]
  uint8_t partition[16][3];
  uint8_t skip[3];
  uint8_t tx8x8[2][1];
  uint8_t tx16x16[2][2];
  uint8_t tx32x32[2][3];
  uint8_t yMode[4][9];  // by size group
  uint8_t uvMode[10][9];  // by luma mode
  uint8_t intraInter[4];
  uint8_t switchableInterp[4][2];
  uint8_t interMode[7][3];
  uint8_t compInter[5];
  uint8_t compRef[5];
  uint8_t singleRef[5][2];
  uint8_t mvJoints[3];
  uint8_t mvSign[2];
  uint8_t mvClasses[2][10];
  uint8_t mvClass0[2][1];
  uint8_t mvBits[2][10];
  uint8_t mvClass0Fp[2][2][3];
  uint8_t mvFp[2][3];
  uint8_t mvClass0Hp[2];
  uint8_t mvHp[2];
} JexVp9FrameContext;

// Symbol counts of one frame, 10240 counters. A binary probability's pair
// is {0 branch, 1 branch}; a tree's counters are indexed by symbol.
typedef struct JexVp9Counts {
  // {ZERO token, ONE token, larger tokens, more coefficients at an
  // end-of-block check} per coefficient context.
  uint32_t coef[4][2][2][6][6][4];
  uint32_t reserved0[6912];  // kept by the coefficient counting code
  uint32_t eobChecks[4][2][2][6][6];
  uint32_t reserved1[22];
  uint32_t partition[16][4];
  uint32_t skip[3][2];
  uint32_t yMode[4][10];
  uint32_t uvMode[10][10];
  uint32_t tx32x32[2][4];
  uint32_t tx16x16[2][3];
  uint32_t tx8x8[2][2];
  uint32_t reserved2[4];
  uint32_t intraInter[4][2];
  uint32_t switchableInterp[4][3];
  uint32_t interMode[7][4];
  uint32_t compInter[5][2];
  uint32_t compRef[5][2];
  uint32_t singleRef[5][2][2];
  uint32_t mvJoints[4];
  uint32_t mvSign[2][2];
  uint32_t mvClasses[2][11];
  uint32_t mvClass0[2][2];
  uint32_t mvBits[2][10][2];
  uint32_t mvClass0Fp[2][2][4];
  uint32_t mvFp[2][4];
  uint32_t mvClass0Hp[2][2];
  uint32_t mvHp[2][2];
} JexVp9Counts;

static_assert(sizeof(JexVp9FrameContext) == 2039, "frame context layout");
static_assert(sizeof(JexVp9Counts) == 10240 * 4, "counts layout");

extern "C" {

// The format's default probabilities.
void JexVp9DecSetDefaultProbs(JexVp9FrameContext* context);

void JexVp9CountsReset(JexVp9Counts* counts);
// Adapts current from the saved slot's probabilities and the counts (when
// the header allows) and stores it into the slot; nothing when the header
// does not refresh the frame context.
void JexVp9AdaptProbabilities(JexVp9FrameContext* saved, JexVp9FrameContext* current,
                              const JexVp9Counts* counts, const JexVp9FrameHeader* header,
                              bool previousNotKey);
// The three probabilities of one coefficient context.
void JexVp9AdaptCoefficientProbabilities_(uint8_t* probs, const uint8_t* preProbs,
                                          const uint32_t counts[4], uint32_t eobChecks,
                                          uint32_t updateFactor);
// Merges the probabilities of the subtree at node; returns its total count.
// Leaves are values <= 0 (symbol = -value).
uint32_t JexVp9TreeMergeProbabilities_(const int8_t* tree, int32_t node, uint8_t* probs,
                                       const uint8_t* preProbs, const uint32_t* counts,
                                       uint32_t countSaturation, uint32_t updateFactor);
}

#endif
