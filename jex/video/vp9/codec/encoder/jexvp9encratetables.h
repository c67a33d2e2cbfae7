// Rate tables of the VP9 encoder: what each symbol of a frame costs, in
// 1/512 bit, under the probabilities the frame will be coded with. Mode
// decision prices partitions, modes, motion vectors and coefficient tokens
// from them instead of walking the probability trees for every candidate.
//
// A JexVp9EncRateTables is built from one frame context
// (JexVp9EncRateTablesBuild) on the thread that sets up the layer's frame
// and is then read, never written, by every tile worker of that frame.
// Everything is an integer sum of the probability cost table
// (JexVp9EncBitCosts): no floating point once that table exists.
//
// Motion vectors: one convention throughout. A component difference is
// the coded one, candidate minus predicted (as the bitstream carries it,
// so the sign bit is priced right), in 1/8 pixel; mvRowRate prices the
// vertical component (the format's component 0), mvColumnRate the
// horizontal one (component 1). The high-precision bit is never coded by
// this encoder and is not priced.
#ifndef JEX_VIDEO_VP9_CODEC_ENCODER_JEXVP9ENCRATETABLES_H
#define JEX_VIDEO_VP9_CODEC_ENCODER_JEXVP9ENCRATETABLES_H

#include "jex/os/jextypes.h"
#include "jex/video/vp9/codec/common/jexvp9probadaptation.h"

// Reach of the component tables: every difference of -16384..16384
// eighths of a pixel (the format's whole range) has its entry.
#define JEX_VP9_MV_RATE_REACH 16384
// Tokens of the coefficient rate tables, in the format's order.
#define JEX_VP9_TOKEN_EOB 11
#define JEX_VP9_TOKEN_COUNT 12
// Entries of one token rate block: band (6) x after-zero flag (2) x
// context (6) x token (12).
#define JEX_VP9_TOKEN_BLOCK 864

typedef struct JexVp9EncRateTables {
  // 16 blocks ordered by transform size (4x4 first), plane type (luma
  // first), reference (intra first): block (t - 2) * 4 + chroma * 2 +
  // inter; entry band * 144 + afterZero * 72 + context * 12 + token.
  uint32_t tokenRate[16][JEX_VP9_TOKEN_BLOCK];
  uint32_t partitionRate[16][4];      // NONE, HORZ, VERT, SPLIT per partition context
  uint32_t kfYModeRate[10][10][10];   // key frames: [above][left][mode]
  uint32_t yModeRate[4][10];          // other frames: [size group][mode]
  uint32_t interModeRate[7][4];       // NEARESTMV, NEARMV, ZEROMV, NEWMV per context
  uint32_t mvJointRate[4];            // ZERO, HNZVZ (column only), HZVNZ (row only), both
  uint32_t mvRate[2][2 * JEX_VP9_MV_RATE_REACH + 1];  // [0] row, [1] column, centred
  const uint32_t* mvRowRate;     // &mvRate[0][JEX_VP9_MV_RATE_REACH]
  const uint32_t* mvColumnRate;  // &mvRate[1][JEX_VP9_MV_RATE_REACH]
} JexVp9EncRateTables;

extern "C" {

// Tree costs: every leaf reachable from node gets cost plus the costs of
// the branches on its path (probs[n / 2] the probability of the 0 branch of
// node pair n); leaves not reachable from node keep what costs held. A
// tree entry above 0 is the next pair, an entry v <= 0 the leaf -v.
void JexVp9CostTokens_(uint32_t* costs, const int8_t* tree, const uint8_t* probs, int32_t node,
                       uint32_t cost);
// Every table from the probabilities of fc; the key-frame luma mode rates
// come from the format's fixed key-frame probabilities.
void JexVp9EncRateTablesBuild(JexVp9EncRateTables* tables, const JexVp9FrameContext* fc);
// The tables of the format's default probabilities, built once for the
// process (thread-safe on first use; never freed): every frame of this
// encoder is decided with the defaults.
const JexVp9EncRateTables* JexVp9EncDefaultRateTables(void);
// Only the key-frame luma mode rates ([above][left][mode]).
void JexVp9EncKfYModeRatesBuild(uint32_t rates[10][10][10]);

// The rate of a quantised transform block's tokens, as the token writer
// codes them: levels at raster positions with levelStride between rows,
// nonZeroCount of them not zero, tokenCache scratch of at least the
// block's coefficient count, bandTable the format's band table of the size,
// ctx the starting context 0..2, t the transform size code (2 = 4x4 ..
// 5 = 32x32), planeType 0 luma (else chroma), ref 0 intra (else inter),
// scanSelector the intra mode choosing the scan (0 for inter blocks).
// Magnitudes beyond the format's largest token value are priced as it.
uint32_t JexVp9EncCoefTokenRate_(const int16_t* levels, uint32_t levelStride,
                                 uint16_t nonZeroCount, uint8_t* tokenCache,
                                 const uint8_t* bandTable, uint32_t ctx, uint32_t t,
                                 uint32_t planeType, uint32_t ref, uint32_t scanSelector,
                                 const JexVp9EncRateTables* tables);

// The same rate for a block whose coded tokens end at scan position end
// (one past the last non-zero level; 0 for none), walked as the token
// writer walks it: scan and neighbours the block's scan order (row << 8 |
// column per position, two raster neighbours per raster position), ctx
// the starting context. Category magnitudes keep the 14 extra bits the
// writer codes, as it does.
uint32_t JexVp9EncTokenRateToEnd_(const int16_t* levels, uint32_t levelStride, uint32_t end,
                                  const uint16_t* scan, const uint16_t* neighbours, uint32_t ctx,
                                  uint32_t t, uint32_t planeType, uint32_t ref,
                                  const JexVp9EncRateTables* tables);
// The same rate walked to the last of the block's count non-zero levels
// (its end found on the way, not before): what a walk to that end gives.
uint32_t JexVp9EncTokenRateToCount_(const int16_t* levels, uint32_t levelStride, uint32_t count,
                                    const uint16_t* scan, const uint16_t* neighbours,
                                    uint32_t ctx, uint32_t t, uint32_t planeType, uint32_t ref,
                                    const JexVp9EncRateTables* tables);

}

// The rate of coding vector difference (row, column) in 1/8 pixel, joint
// included; differences beyond the reach are priced at its end.
static inline uint32_t JexVp9EncMvDifferenceRate(const JexVp9EncRateTables* tables, int32_t row,
                                                 int32_t column) {
  const int32_t reach = JEX_VP9_MV_RATE_REACH;
  row = row < -reach ? -reach : row > reach ? reach : row;
  column = column < -reach ? -reach : column > reach ? reach : column;
  return tables->mvJointRate[(row != 0 ? 2 : 0) | (column != 0 ? 1 : 0)] +
         tables->mvRowRate[row] + tables->mvColumnRate[column];
}

#endif
