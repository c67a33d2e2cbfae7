/*
 * Prices intra candidates, and then the luma coefficients of the partition kept from them.
 * Candidate and split costs share one scale per mode, so costs are comparable only when taken with
 * the same rdMode and lambda. The partition rate walks down the recorded units to the kept leaves
 * and sums their transform blocks' token rates. The above and left flags are both input and output
 * of that walk, so pricing the same block again needs them restored first.
 */
#include "jex/video/vp9/codec/encoder/jexvp9encintrasearch.h"

#include <string.h>

#include <algorithm>

#include "jex/video/vp9/codec/common/jexvp9probtables_gen.h"
#include "jex/video/vp9/codec/encoder/jexvp9enccu.h"
#include "jex/video/vp9/codec/encoder/jexvp9encratetables.h"

namespace {

// DC_PRED, V_PRED, H_PRED, D45_PRED, D135_PRED, D117_PRED, D153_PRED,
// D207_PRED, D63_PRED, TM_PRED: the cheap modes first.
constexpr uint8_t kIntraModeWeight[10] = {1, 3, 5, 5, 6, 6, 7, 7, 6, 2};

// The flags of n 4x4 columns or rows ORed.
uint8_t AnyFlag(const uint8_t* flags, uint32_t n) {
  uint8_t any = 0;
  for (uint32_t i = 0; i < n; ++i) any |= flags[i];
  return any != 0 ? 1 : 0;
}

}  // namespace

// An index past the ten intra modes weighs nothing instead of reading beyond the table.
uint32_t JexVp9EncIntraModeWeight_(uint8_t mode) { return mode < 10 ? kIntraModeWeight[mode] : 0; }

uint64_t JexVp9EncIntraCandidateCost_(bool rdMode, uint32_t distortion, uint8_t mode,
                                      uint32_t sizeGroup, uint64_t lambda,
                                      const JexVp9EncRateTables* tables, uint32_t* rate) {
  if (!rdMode) {
    *rate = JexVp9EncIntraModeWeight_(mode);
    // With distortion 100, mode 1 (weight 3) and lambda 20 the cost is 160.
    return (uint64_t)distortion + *rate * lambda;
  }
  *rate = tables->yModeRate[std::min(sizeGroup, 3u)][mode];
  // The distortion is widened before the multiplication, as from 16384 up the product no longer
  // fits 32 bits.
  return (uint64_t)distortion * 262144 + lambda * *rate;
}

uint64_t JexVp9EncIntraSplitCost_(bool rdMode, uint64_t lambda) {
  return rdMode ? lambda * 256 : 0;
}

uint32_t JexVp9EncIntraLumaRate_(const JexVp9EncSbCoefs* coefs, const JexVp9EncIntraUnit* unit,
                                 uint32_t col, uint32_t row, uint32_t bsl, bool lossless,
                                 uint8_t* above, uint8_t* left, const JexVp9EncRateTables* tables) {
  // The transform is held to the leaf's own size: an 8x8 leaf (bsl 0) allows at most 1, a 32x32
  // leaf (bsl 2) at most 3.
  const uint32_t txSize = unit->split ? 0 : std::min<uint32_t>(unit->txSize, bsl + 1);
  // Both count 4x4 columns: a 16x16 leaf has n4 = 4, which 8x8 transforms cross in steps of 2.
  const uint32_t step = 1u << txSize, n4 = 2u << bsl;
  const uint32_t x4 = col * 2, y4 = row * 2;
  const uint8_t* bands = txSize == 0 ? JexVp9CoefbandTrans4x4 : JexVp9CoefbandTrans8x8Plus;
  uint8_t cache[32 * 32];
  uint32_t rate = 0;
  for (uint32_t r = 0; r < n4; r += step)
    for (uint32_t c = 0; c < n4; c += step) {
      // The mode of the quarter the transform block lies in (4x4 blocks
      // of a split unit have their own).
      const uint8_t mode = unit->split ? unit->modes[r * 2 + c] : unit->modes[0];
      // Each side adds 0 or 1 however many of its flags are set, so the context is 0, 1 or 2.
      const uint32_t ctx = AnyFlag(above + c, step) + AnyFlag(left + r, step);
      // Levels lie at their sample position in a plane 64 wide, counts in a grid 16 wide: 4x4
      // column 3, row 2 reads levels from 8 * 64 + 12 = 524 and count 35.
      const int16_t* levels = coefs->luma + (size_t)(y4 + r) * 4 * 64 + (x4 + c) * 4;
      const int16_t count = coefs->lumaCount[(y4 + r) * 16 + x4 + c];
      rate += JexVp9EncCoefTokenRate_(levels, 64, (uint16_t)count, cache, bands, ctx, txSize + 2,
                                      0, 0, lossless ? 0 : mode, tables);
      // Written only after the block is priced, since the next blocks to the right and below take
      // their contexts from these flags. The whole width is set even if a single level is
      // non-zero.
      memset(above + c, count != 0, step);
      memset(left + r, count != 0, step);
    }
  return rate;
}

uint32_t JexVp9EncIntraPartitionRate_(const JexVp9EncIntraSearch* search,
                                      const JexVp9EncSbCoefs* coefs, uint32_t col, uint32_t row,
                                      uint32_t bsl, bool lossless, uint8_t* above, uint8_t* left,
                                      const JexVp9EncRateTables* tables) {
  const JexVp9EncIntraUnit* unit = &search->units[row * 8 + col];
  // Depth counts down as size goes up: a 32x32 block (bsl 2) is a leaf at depth 1, a 16x16 at
  // depth 2. An 8x8 block ends the recursion whatever its depth.
  if (bsl == 0 || unit->depth == 3 - bsl)
    return JexVp9EncIntraLumaRate_(coefs, unit, col, row, bsl, lossless, above, left, tables);
  // half is in 8x8 units for the position, h4 in 4x4 columns for the flags: 2 and 4 for a 32x32
  // block.
  const uint32_t half = 1u << (bsl - 1), h4 = half * 2;
  return JexVp9EncIntraPartitionRate_(search, coefs, col, row, bsl - 1, lossless, above, left,
                                      tables) +
         JexVp9EncIntraPartitionRate_(search, coefs, col + half, row, bsl - 1, lossless,
                                      above + h4, left, tables) +
         JexVp9EncIntraPartitionRate_(search, coefs, col, row + half, bsl - 1, lossless, above,
                                      left + h4, tables) +
         JexVp9EncIntraPartitionRate_(search, coefs, col + half, row + half, bsl - 1, lossless,
                                      above + h4, left + h4, tables);
}
