// Inter-layer motion projection: see jexvp9encinterlayer.h.
#include "jex/video/vp9/codec/encoder/jexvp9encinterlayer.h"

#include <algorithm>

#include "jex/video/common/jexblockmetric.h"

extern "C" {

void JexVp9EncProjectMotionToUpperLayer_(const JexVp9EncProjectionSource* lower,
                                         const JexVp9EncProjectionTarget* upper, uint32_t sbCol,
                                         uint32_t sbRow) {
  // A null lower layer or statistics array also ends the call, with nothing written.
  if (lower == nullptr || upper == nullptr || upper->stats == nullptr) return;
  // The grid need not be a multiple of eight: with 45 columns, superblock 5 covers columns 40 to
  // 44, and one wholly outside runs no iteration.
  const uint32_t colEnd = std::min(8 * sbCol + 8, upper->mb16Cols);
  const uint32_t rowEnd = std::min(8 * sbRow + 8, upper->mb16Rows);
  for (uint32_t i = 8 * sbRow; i < rowEnd; ++i)
    for (uint32_t j = 8 * sbCol; j < colEnd; ++j) {
      int32_t mvx = 0, mvy = 0;
      if (lower->key) {
        // One lower statistic serves four higher blocks, and its quarter-pixel vector doubles with
        // the picture: 6 (1.5 pixels) becomes 12 (3 pixels). Outside the lower grid a zero vector
        // is still stored, whereas the other branch skips such blocks and leaves their old
        // statistic.
        const uint32_t lj = j / 2, li = i / 2;
        if (lower->stats != nullptr && lj < lower->mb16Cols && li < lower->mb16Rows) {
          const JexVp9EncBlockStat& s = lower->stats[(size_t)li * lower->mb16Cols + lj];
          mvx = 2 * s.mvx;
          mvy = 2 * s.mvy;
        }
      } else {
        // A lower unit's 1/8-pixel vector is the same number in quarter
        // pixels of the layer twice its size.
        if (j >= lower->miCols || i >= lower->miRows) continue;
        const JexVp9BlockMotion& m = lower->motion[(size_t)i * lower->motionStride + j];
        if (m.refFrame[0] != 0) {
          mvx = m.mv[0][0].col;
          mvy = m.mv[0][0].row;
        }
      }
      JexVp9EncBlockStat& out = upper->stats[(size_t)i * upper->mb16Cols + j];
      // Doubling can leave the 16-bit range, so the value is limited before it is narrowed.
      out.mvx = (int16_t)std::clamp(mvx, -32768, 32767);
      out.mvy = (int16_t)std::clamp(mvy, -32768, 32767);
      if (upper->vectorsOnly || j >= upper->costCols || i >= upper->costRows) continue;
      // In 1/8 pixel of the layer, the block kept between 21 pixels before
      // and 5 past the picture.
      const int32_t x = 16 * (int32_t)j, y = 16 * (int32_t)i;
      // At x = 624 in a width of 640 the upper limit is 16 * 8 + 40 = 168, or 21 pixels: the block
      // then starts at 645 and ends 21 pixels past the picture, just inside the border.
      const int32_t x8 = std::clamp(2 * mvx, -(x + 21) * 8, (upper->width - x) * 8 + 40);
      const int32_t y8 = std::clamp(2 * mvy, -(y + 21) * 8, (upper->height - y) * 8 + 40);
      const uint8_t* s = upper->source + (size_t)y * upper->sourcePitch + x;
      // The shift drops the fraction towards minus infinity, so -9 gives -2 whole pixels; no
      // interpolation is done.
      const uint8_t* r = upper->reference + (ptrdiff_t)(y + (y8 >> 3)) * upper->referencePitch +
                         (x + (x8 >> 3));
      out.cost = 2 * JexSad16x8_(s, 2 * upper->sourcePitch, r, 2 * upper->referencePitch);
    }
}
}
