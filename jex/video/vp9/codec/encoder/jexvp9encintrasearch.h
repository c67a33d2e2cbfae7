// The bottom-up intra partition search of inter frames: its record of
// what each 8x8 unit of a superblock chose, the costs it compares and the
// luma coefficient rate of the partition it keeps.
//
// The search (in the encoder's mode decision) lets every 8x8 unit choose
// between one 8x8 intra block and four 4x4 blocks with modes of their own,
// then every 16x16 and 32x32 block between one block, with a mode taken
// from its children, and its four children; never a 64x64 block. Costs
// come in two forms:
//  - rate-distortion: distortion (sum of squared differences) x 262144 +
//    lambda x rate, lambda the layer's rate weight and the rate in 1/512
//    bit from the frame's mode rates (the unit the rest of the decision
//    compares in);
//  - simple: distortion (sum of absolute differences of 4x4 blocks, the
//    layer's block metric for larger ones, as the fast searches price
//    inter candidates) + weight(mode) x lambda, lambda the search's SAD
//    weight; the weight also serves as the rate.
#ifndef JEX_VIDEO_VP9_CODEC_ENCODER_JEXVP9ENCINTRASEARCH_H
#define JEX_VIDEO_VP9_CODEC_ENCODER_JEXVP9ENCINTRASEARCH_H

#include "jex/os/jextypes.h"

struct JexVp9EncRateTables;
struct JexVp9EncSbCoefs;

// What the search chose for one 8x8 unit of the superblock (units[row * 8
// + column]). depth is that of the kept block whose top-left unit this is
// (3 an 8x8 unit, 2 a 16x16 block, 1 a 32x32 block); split an 8x8 unit
// coded as four 4x4 blocks (transform 4x4, modes in raster order); whole
// blocks carry their mode four times. skip: no luma level is non-zero.
typedef struct JexVp9EncIntraUnit {
  uint8_t depth;
  uint8_t split;
  uint8_t modes[4];
  uint8_t txSize;
  uint8_t skip;
} JexVp9EncIntraUnit;

typedef struct JexVp9EncIntraSearch {
  JexVp9EncIntraUnit units[64];
} JexVp9EncIntraSearch;

extern "C" {

// The weight of an intra mode in simple mode (DC_PRED 1 .. TM_PRED 2).
uint32_t JexVp9EncIntraModeWeight_(uint8_t mode);
// The cost of an intra candidate of the given distortion coded with mode
// at VP9 size group sizeGroup (0 4x4 .. 3 32x32): rate-distortion with
// the rates of tables, or simple; its rate goes to *rate.
uint64_t JexVp9EncIntraCandidateCost_(bool rdMode, uint32_t distortion, uint8_t mode,
                                      uint32_t sizeGroup, uint64_t lambda,
                                      const JexVp9EncRateTables* tables, uint32_t* rate);
// What telling four children apart costs on top of their own costs: half
// a bit (rate 256) at lambda in rate-distortion mode, nothing in simple.
uint64_t JexVp9EncIntraSplitCost_(bool rdMode, uint64_t lambda);

// The luma coefficient rate of one kept intra leaf of 8 << bsl at unit
// (col, row) of the superblock (a 4x4-split unit when unit.split): every
// transform block in raster order priced from the levels and counts of
// coefs with the token rates of tables, its context from the above and
// left non-zero flags (per 4x4 column and row, at the leaf's first), which
// then take the block's (count != 0). Intra scans follow the block's mode
// (DCT's in lossless frames).
uint32_t JexVp9EncIntraLumaRate_(const JexVp9EncSbCoefs* coefs, const JexVp9EncIntraUnit* unit,
                                 uint32_t col, uint32_t row, uint32_t bsl, bool lossless,
                                 uint8_t* above, uint8_t* left, const JexVp9EncRateTables* tables);
// The same summed over the leaves of the partition the search kept in the
// block of 8 << bsl at unit (col, row), in Z order; above and left at the
// block's first 4x4 column and row.
uint32_t JexVp9EncIntraPartitionRate_(const JexVp9EncIntraSearch* search,
                                      const JexVp9EncSbCoefs* coefs, uint32_t col, uint32_t row,
                                      uint32_t bsl, bool lossless, uint8_t* above, uint8_t* left,
                                      const JexVp9EncRateTables* tables);
}

#endif
