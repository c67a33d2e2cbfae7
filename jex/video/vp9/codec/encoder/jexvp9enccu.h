// What mode decision hands the VP9 encoder's block writer: per 8x8 unit
// the coding-unit records (modes, transform size, skip, reference and
// vectors) and the contexts a decided block is written with, per 64x64
// superblock the quantised levels and non-zero counts of every transform
// block, and per unit the quantiser index it was last coded with. Mode
// decision fills them for one superblock at a time; the writer reads them
// afterwards without deciding anything.
//
// Also the residual coding entry points every decision path shares: the
// residual of a prediction transformed, quantised into a level store and
// reconstructed over the prediction, the DCT for chroma and inter blocks,
// the mode's transform type for intra luma.
#ifndef JEX_VIDEO_VP9_CODEC_ENCODER_JEXVP9ENCCU_H
#define JEX_VIDEO_VP9_CODEC_ENCODER_JEXVP9ENCCU_H

#include "jex/os/jextypes.h"
#include "jex/video/vp9/codec/common/jexvp9mvref.h"

// The coding-unit records are the codec's mode and motion records, one
// per 8x8 unit: the vector candidates, the contexts and the loop filter
// read them as a decoder would. A block's record is copied to every unit
// it covers; blockSize tells its size (3 8x8, 6 16x16, 9 32x32, 12 64x64),
// subModes its modes (all four equal for blocks of 8x8 and more),
// refFrame[0] 0 an intra block, 1 one predicted from LAST.
typedef JexVp9BlockModeInfo JexVp9EncCuInfo;
typedef JexVp9BlockMotion JexVp9EncCuMotion;

// The contexts of a decided unit the writer needs and cannot read from the
// records alone, one per 8x8 unit (the top-left unit of a block holds
// them).
typedef struct JexVp9EncCuRefContext {
  uint8_t segmentPredContext;  // segment-id prediction (unused: no temporal prediction)
  uint8_t segmentPredicted;
  uint8_t skipContext;  // 0..2
  uint8_t reserved3;
  uint8_t intraInterContext;  // 0..3
  uint8_t interModeContext;   // 0..6, from the first two candidate neighbours
  uint8_t singleRefContext;   // 0..4
  uint8_t reserved7;
  JexVp9Mv newMvReference;  // what a NEWMV vector is coded against
  JexVp9Mv nearest;         // the nearest candidate
  uint8_t reserved16[2];
} JexVp9EncCuRefContext;

// The levels and non-zero counts of one superblock's transform blocks.
// Each transform block's levels lie in its own pixel rectangle (luma pitch
// 64, chroma 32), in raster order; its count sits at its top-left 4x4
// unit (luma 16 per row, chroma 8). A count of 0: nothing to code.
#define JEX_VP9_ENC_SB_COEFS_VALUES 6528
typedef struct JexVp9EncSbCoefs {
  int16_t luma[64 * 64];
  int16_t u[32 * 32];
  int16_t v[32 * 32];
  int16_t lumaCount[16 * 16];
  int16_t uCount[8 * 8];
  int16_t vCount[8 * 8];
} JexVp9EncSbCoefs;

// The inter decision of a block, kept at its top-left unit in the
// superblock's candidate grid.
typedef struct JexVp9EncInterCandidate {
  uint8_t mode;         // NEARESTMV .. NEWMV
  uint8_t modeContext;  // 0..6
  uint8_t depth;        // planned depth of the block: 0 64x64 .. 3 8x8
  uint8_t still;        // no change expected: the zero vector without a search
  JexVp9Mv mv;          // the chosen vector
  JexVp9Mv best;        // NEWMV's reference
  JexVp9Mv nearest, nearMv;
  uint32_t sse;   // luma prediction error of the chosen vector
  uint32_t rate;  // its mode and vector, 1/512 bit
  uint8_t refFrame;  // the reference it predicts from: 2 GOLDEN (the layer below), else LAST
} JexVp9EncInterCandidate;

// One superblock's planning space, reused for every superblock a thread
// codes: per unit (row * 8 + column) the planned depth of the block whose
// top-left unit it is (0xFF inside a larger block), whether an 8x8 unit is
// coded as four 4x4 blocks (2) or whole (0), and the inter candidates.
typedef struct JexVp9EncSbWorkspace {
  uint8_t depthMap[64];
  uint8_t splitMap[64];
  JexVp9EncInterCandidate candidates[64];
} JexVp9EncSbWorkspace;

// The units of a superblock in Z order (row * 8 + column).
extern const uint8_t kJexVp9EncZOrder[64];

extern "C" {

// Copies a block of luma size n at unit (col, row) of a superblock: the
// n x n luma area, the two n/2 x n/2 chroma areas (each pointer is the
// superblock's origin in its plane) and, when both coefficient records are
// given, the block's levels and non-zero counts. step is the luma count
// step in 4x4 units of the block's transform (1 4x4 .. 8 32x32). Saves a
// candidate (reconstruction to save buffers) and restores it.
void JexVp9EncCopyBlock_(uint32_t col, uint32_t row, uint32_t n, uint32_t step, const uint8_t* srcY,
                         const uint8_t* srcU, const uint8_t* srcV, uint32_t srcPitch,
                         uint32_t srcChromaPitch, uint8_t* dstY, uint8_t* dstU, uint8_t* dstV,
                         uint32_t dstPitch, uint32_t dstChromaPitch,
                         const JexVp9EncSbCoefs* srcCoefs, JexVp9EncSbCoefs* dstCoefs);

// Stores qIndex for the units a block of n8 x n8 units at (miCol, miRow)
// covers inside miCols x miRows; frames above temporal layer 0 keep the map.
void JexVp9EncStoreQIndexMap_(uint8_t* map, uint32_t stride, uint32_t miCol, uint32_t miRow,
                              uint32_t n8, uint32_t miCols, uint32_t miRows, uint8_t qIndex,
                              uint32_t temporalLayer);

// Predicts the square block of side 1 << log2N whose picture position is
// ref into dst, from the picture's edges above and left (aboveCount and
// leftCount pixels inside the picture; 0: no edge).
void JexVp9PredictIntraBlock_(uint8_t* dst, uint32_t dstStride, const uint8_t* ref,
                              uint32_t refStride, uint8_t log2N, uint32_t aboveCount,
                              uint32_t leftCount, uint8_t mode);

// The residual of the prediction, DCT_DCT at size 4, 8, 16 or 32,
// quantised into levels (levelStride apart); with reconstruct set and any
// level, the prediction becomes the reconstruction. A zeroing threshold
// above 0 drops a block whose DC level is at most 1 in magnitude and which
// has at most that many levels. residual and scratch hold size x size
// values. Quantiser index 0 (both) is lossless coding: the Walsh-Hadamard
// transform at size 4.
void JexVp9EncoderCodeBlockDct_(const uint8_t* source, uint32_t sourceStride, uint8_t* prediction,
                                uint32_t predictionStride, int16_t* residual,
                                uint32_t residualStride, int16_t* levels, uint32_t levelStride,
                                int16_t* scratch, uint32_t scratchStride, int32_t size,
                                uint8_t acQIndex, uint8_t dcQIndex, uint8_t reconstruct,
                                uint32_t zeroThreshold, uint32_t* nonZeroCount);
// The same for an intra luma block: the transform type the mode calls for
// (32x32 always DCT).
void JexVp9EncoderCodeBlockIntra_(const uint8_t* source, uint32_t sourceStride, uint8_t* prediction,
                                  uint32_t predictionStride, int16_t* residual,
                                  uint32_t residualStride, int16_t* levels, uint32_t levelStride,
                                  int16_t* scratch, uint32_t scratchStride, int32_t size,
                                  uint8_t acQIndex, uint8_t dcQIndex, uint8_t reconstruct,
                                  uint8_t mode, uint32_t* nonZeroCount);
// The VP9 transform type of an intra mode (0 DCT_DCT, 1 ADST_DCT, 2
// DCT_ADST, 3 ADST_ADST); inter modes are DCT_DCT.
uint32_t JexVp9EncIntraTxType_(uint8_t mode);
// Dequantises levels as a decoder does and adds their inverse transform of
// the type to the prediction (dst).
void JexVp9EncReconstruct_(const int16_t* levels, uint32_t levelStride, uint32_t txSize,
                           uint32_t txType, uint8_t acQIndex, uint8_t dcQIndex, bool lossless,
                           int16_t* scratch, uint8_t* dst, uint32_t stride);

// The luma transform sizes an inter block's rate-distortion choice tries,
// in order, into sizes (codes 0 4x4 .. 3 32x32), and their count: under
// per-block sizes (txMode 4) 4x4, 8x8 and the block's largest size where
// that is larger, as far as the largest allows (withoutEight: without 8x8
// where the largest is larger; byError: 8x8 alone where the prediction's
// error is even over the block, else 4x4 and the largest up to 16x16);
// else the largest alone.
uint32_t JexVp9EncInterTrialSizes_(uint32_t largestTx, uint8_t txMode, bool withoutEight,
                                   bool byError, bool evenError, uint32_t sizes[3]);
// The rate weight of that choice at quantiser index q: the second lambda
// table's entry (lambda2, in 1/512 of a squared-error unit a bit), halved
// in temporal layer 0 (whose frames the others predict from, so its
// distortion weighs more).
uint32_t JexVp9EncInterTrialLambda_(const uint32_t* lambda2Table, uint8_t q,
                                    uint32_t temporalLayer);
// The cost of a size in 1/512 of a squared-error unit: 512 distortion +
// (rate in 1/512 bit x lambda) / 512, rounded.
uint64_t JexVp9EncInterTrialCost_(uint32_t distortion, uint32_t rate, uint32_t lambda);
}

#endif
