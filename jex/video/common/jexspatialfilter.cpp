// Portable forms of the spatial filters and the direct bindings.
#include "jex/video/common/jexspatialfilter.h"

#include <string.h>

#include "jex/video/common/jexblockmemory.h"
#include "jex/video/common/jexspatialfilter_impl.h"

namespace {

// Copies width bytes per row and leaves any padding alone. A row whose source and destination are
// the same address is skipped, so callers can use this for in-place work; memmove allows a partial
// overlap within a row.
void CopyRows_(const uint8_t* src, JexSizeT srcPitch, uint8_t* dst, JexSizeT dstPitch,
               JexSizeT width, JexSizeT height) {
  for (JexSizeT y = 0; y < height; ++y) {
    if (dst + y * dstPitch != src + y * srcPitch)
      memmove(dst + y * dstPitch, src + y * srcPitch, width);
  }
}

// One row of the 3x3 low-pass whose neighbours above and below are given.
void Lpf3x3Row_(const uint8_t* above, const uint8_t* row, const uint8_t* below, uint8_t* out,
                JexSizeT width) {
  // Needs width of at least 2, since the end columns read one neighbour inwards. out must not be
  // the source row: column 0 is computed last and still reads row[1].
  for (JexSizeT c = 1; c + 1 < width; ++c) out[c] = JexLpf3x3Interior(above, row, below, c);
  JexSizeT l = width - 1;
  // With no column to the left, the centre weighs 3 and the five remaining neighbours 1 each. The
  // weights still add up to 8, so a flat area keeps its value: (8 * 100 + 4) >> 3 = 100.
  out[0] = (uint8_t)((3u * row[0] + above[0] + above[1] + row[1] + below[1] + below[0] + 4) >> 3);
  out[l] = (uint8_t)((3u * row[l] + above[l] + above[l - 1] + row[l - 1] + below[l - 1] + below[l] +
                      4) >>
                     3);
}

// The first row without a row above (other is the row below), or the last
// without one below (other is the row above).
void Lpf3x3EdgeRow_(const uint8_t* row, const uint8_t* other, uint8_t* out, JexSizeT width) {
  // The missing row's share goes to the rows that exist: 1, 4, 1 along the row and 2 for the
  // sample in other, again 8 in total.
  for (JexSizeT c = 1; c + 1 < width; ++c)
    out[c] = (uint8_t)((row[c - 1] + 4u * row[c] + row[c + 1] + 2u * other[c] + 4) >> 3);
  JexSizeT l = width - 1;
  // Corners use weights 2, 1, 1 over 4. A corner of 10 beside 20 with 30 in the other row gives
  // (20 + 20 + 30 + 2) >> 2 = 18.
  out[0] = (uint8_t)((2u * row[0] + row[1] + other[0] + 2) >> 2);
  out[l] = (uint8_t)((2u * row[l] + row[l - 1] + other[l] + 2) >> 2);
}

// Has one entry for every 8-bit value, so a sample can index it without a range check.
constexpr uint8_t kBlcCurve[256] = {
    0,   8,   12,  15,  17,  20,  22,  24,  27,  28,  30,  32,  34,  35,  37,  39,  40,  42,  43,
    45,  46,  47,  49,  50,  51,  53,  54,  55,  56,  57,  59,  60,  61,  62,  63,  64,  65,  66,
    68,  69,  70,  71,  72,  73,  74,  75,  76,  77,  78,  79,  80,  81,  82,  82,  83,  84,  85,
    86,  87,  88,  89,  90,  91,  91,  92,  93,  94,  95,  96,  97,  97,  98,  99,  100, 101, 102,
    102, 103, 104, 105, 106, 106, 107, 108, 109, 109, 110, 111, 112, 113, 113, 114, 115, 116, 116,
    117, 118, 118, 119, 120, 121, 121, 122, 123, 124, 124, 125, 126, 126, 127, 128, 128, 129, 130,
    131, 131, 132, 133, 133, 134, 135, 135, 136, 137, 137, 138, 139, 139, 140, 141, 141, 142, 143,
    143, 144, 144, 145, 146, 146, 147, 148, 148, 149, 150, 150, 151, 151, 152, 153, 153, 154, 155,
    155, 156, 156, 157, 158, 158, 159, 159, 160, 160, 160, 160, 160, 161, 161, 161, 162, 162, 162,
    163, 163, 163, 164, 164, 165, 165, 166, 166, 167, 168, 168, 169, 170, 170, 171, 172, 172, 173,
    174, 175, 175, 176, 177, 178, 179, 180, 181, 182, 182, 183, 184, 185, 186, 187, 188, 189, 190,
    192, 193, 194, 195, 196, 197, 198, 199, 201, 202, 203, 204, 205, 207, 208, 209, 210, 212, 213,
    214, 216, 217, 218, 220, 221, 223, 224, 225, 227, 228, 230, 231, 233, 234, 236, 237, 239, 240,
    242, 244, 245, 247, 248, 250, 252, 253, 255};

}  // namespace

// When a flag says rows exist above or below, the row just outside the plane is read through src,
// so that memory must be valid. dst must not be src, because each row still needs its unfiltered
// neighbours.
void JexLpf3x3Portable_(JEX_LPF3X3_ARGS) {
  // A plane of one row or column has no neighbourhood to filter.
  if (height < 2 || width < 2) {
    CopyRows_(src, srcPitch, dst, dstPitch, width, height);
    return;
  }
  // Only the low byte of each flag counts: 0x100 is taken as not available.
  bool above = (rowsAboveAvailable & 0xff) != 0, below = (rowsBelowAvailable & 0xff) != 0;
  for (JexSizeT r = 0; r < height; ++r) {
    const uint8_t* row = src + r * srcPitch;
    uint8_t* out = dst + r * dstPitch;
    bool first = r == 0, last = r + 1 == height;
    // With at least two rows the first is never also the last, so the other row handed to the edge
    // filter lies inside the plane.
    if (first && !above)
      Lpf3x3EdgeRow_(row, row + srcPitch, out, width);
    else if (last && !below)
      Lpf3x3EdgeRow_(row, row - srcPitch, out, width);
    else
      Lpf3x3Row_(row - srcPitch, row, row + srcPitch, out, width);
  }
}

// Differs from JexLpf3x3Portable_ at the borders: the outer columns, and the outer rows without a
// neighbour, are copied instead of filtered with reduced weights.
void JexLpf3x3WholeFramePortable_(JEX_LPF3X3_ARGS) {
  if (height < 2 || width < 2) {
    CopyRows_(src, srcPitch, dst, dstPitch, width, height);
    return;
  }
  bool above = (rowsAboveAvailable & 0xff) != 0, below = (rowsBelowAvailable & 0xff) != 0;
  for (JexSizeT r = 0; r < height; ++r) {
    const uint8_t* row = src + r * srcPitch;
    uint8_t* out = dst + r * dstPitch;
    if ((r == 0 && !above) || (r + 1 == height && !below)) {
      memcpy(out, row, width);
      continue;
    }
    out[0] = row[0];
    out[width - 1] = row[width - 1];
    for (JexSizeT c = 1; c + 1 < width; ++c)
      out[c] = JexLpf3x3Interior(row - srcPitch, row, row + srcPitch, c);
  }
}

// Adds detail measured on a low-passed copy: eight times the smoothed centre minus its eight
// smoothed neighbours, shifted right by level, so a larger level sharpens less. With a sample of
// 100, a smoothed centre of 102, neighbours summing to 800 and level 2, it adds 16 >> 2 = 4 and
// gives 104.
void JexSharpenPortable_(JEX_SHARPEN_ARGS) {
  if (height < 3 || width < 2) {
    CopyRows_(src, srcPitch, dst, dstPitch, width, height);
    return;
  }
  // Fills the whole scratch plane before dst is touched, so scratch needs height rows. The zero
  // flags say that nothing exists outside the frame. Rows 0 and height - 1 of scratch matter too,
  // as neighbours of the first and last sharpened rows.
  JexLpf3x3WholeFrame_(src, srcPitch, width, height, scratch, scratchPitch, 0, 0);
  CopyRows_(src, srcPitch, dst, dstPitch, width, 1);
  CopyRows_(src + (height - 1) * srcPitch, srcPitch, dst + (height - 1) * dstPitch, dstPitch, width,
            1);
  for (JexSizeT r = 1; r + 1 < height; ++r) {
    const uint8_t* s = src + r * srcPitch;
    const uint8_t* a = scratch + (r - 1) * scratchPitch;
    const uint8_t* l = scratch + r * scratchPitch;
    const uint8_t* b = scratch + (r + 1) * scratchPitch;
    uint8_t* out = dst + r * dstPitch;
    // From the source, the loop reads only the sample it is about to replace; neighbours come from
    // scratch. That lets dst be src when the pitches match.
    uint8_t first = s[0], lastValue = s[width - 1];
    for (JexSizeT c = 1; c + 1 < width; ++c) {
      int32_t n = a[c - 1] + a[c] + a[c + 1] + l[c - 1] + l[c + 1] + b[c - 1] + b[c] + b[c + 1];
      int32_t v = s[c] + ((8 * l[c] - n) >> level);
      out[c] = (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v);
    }
    out[0] = first;
    out[width - 1] = lastValue;
  }
}

// Each of the 24 neighbours weighs g and the centre 256 - 24 * g, so the weights always add up to
// 256 and strength 0 returns the source unchanged. dst must differ from src, as later samples read
// source rows above and columns to the left.
void JexLpf5x5VariableStrengthPortable_(JEX_LPF5X5_ARGS) {
  (void)scratch;
  if (height == 0 || width == 0) return;
  if (height == 1) {
    CopyRows_(src, srcPitch, dst, dstPitch, width, 1);
    return;
  }
  int32_t g =
      (int32_t)(strength > 10 ? 10 : strength);  // above 10 the centre weight turns negative
  // A side without neighbours keeps a margin of two copied rows or columns. A side marked
  // available has no margin, and the filter then reads two samples beyond the plane there.
  JexSizeT left = (hasLeft & 0xff) != 0 ? 0 : 2, right = (hasRight & 0xff) != 0 ? 0 : 2;
  JexSizeT top = (hasAbove & 0xff) != 0 ? 0 : 2, bottom = (hasBelow & 0xff) != 0 ? 0 : 2;
  for (JexSizeT r = 0; r < height; ++r) {
    const uint8_t* row = src + r * srcPitch;
    uint8_t* out = dst + r * dstPitch;
    // The margin is added to r rather than subtracted from height, which could wrap below zero on
    // a very small plane.
    bool band = r < top || r + bottom >= height;
    for (JexSizeT c = 0; c < width; ++c) {
      if (band || c < left || c + right >= width) {
        out[c] = row[c];
        continue;
      }
      int32_t total = 0;
      for (int dr = -2; dr <= 2; ++dr) {
        // The signed cast keeps the offset negative for the rows above.
        const uint8_t* w = row + dr * (int64_t)srcPitch;
        for (int dc = -2; dc <= 2; ++dc) total += w[(int64_t)c + dc];
      }
      // The 5x5 sum included the centre, which has a weight of its own.
      total -= row[c];
      // With g = 5, neighbours of 100 and a centre of 180: 5 * 2400 + 136 * 180 + 128 = 36608, and
      // >> 8 gives 143.
      out[c] = (uint8_t)((g * total + (256 - 24 * g) * row[c] + 128) >> 8);
    }
  }
}

// The slope is fixed point with 128 as 1.0. With slope 110 and offset 16, a sample of 200 gives 16
// + (22000 >> 7) = 187. Slope 0 means a plain copy, with neither offset nor limits applied.
void JexAdjustDynamicRange16x16Portable_(const uint8_t* src, JexSizeT srcPitch, uint8_t* dst,
                                         JexSizeT dstPitch, JEX_DYNAMICRANGE_ARGS) {
  uint32_t slope = base128SlopeY & 0xff, lo = minY & 0xff, hi = maxY & 0xff, off = offsetY & 0xff;
  if (slope == 0) {
    JexCopyBlock(src, (uint32_t)srcPitch, dst, (uint32_t)dstPitch, 16, 16);
    return;
  }
  for (int r = 0; r < 16; ++r)
    for (int c = 0; c < 16; ++c) {
      uint32_t v = off + ((src[r * srcPitch + c] * slope) >> 7);
      // The lower limit is applied last, so it wins if minY exceeds maxY. Both limits are below
      // 256, so the result fits a byte.
      if (v > hi) v = hi;
      if (v < lo) v = lo;
      dst[r * dstPitch + c] = (uint8_t)v;
    }
}

// Undoes the offset and slope with truncating division, so a round trip can lose a little: 187
// with offset 16 and slope 110 gives 171 * 128 / 110 = 198, where the forward example began with
// 200. The early return for slope 0 also keeps the division valid.
void JexReverseAdjustDynamicRangePortable_(const uint8_t* src, JexSizeT srcPitch, uint8_t* dst,
                                           JexSizeT dstPitch, JexSizeT width, JexSizeT height,
                                           JEX_DYNAMICRANGE_ARGS) {
  uint32_t slope = base128SlopeY & 0xff, lo = minY & 0xff, hi = maxY & 0xff, off = offsetY & 0xff;
  if (slope == 0) {
    JexCopyBlock(src, (uint32_t)srcPitch, dst, (uint32_t)dstPitch, (uint32_t)width,
                 (uint32_t)height);
    return;
  }
  for (JexSizeT r = 0; r < height; ++r)
    for (JexSizeT c = 0; c < width; ++c) {
      // Signed, because a sample may lie below the offset; such samples count as 0 before scaling.
      int32_t s = src[r * srcPitch + c] - (int32_t)off;
      uint32_t v = (uint32_t)(s > 0 ? s : 0) * 128 / slope;
      if (v < lo) v = lo;
      if (v > hi) v = hi;
      dst[r * dstPitch + c] = (uint8_t)v;
    }
}

// The histogram is added to, while sum and count are overwritten. Sections can therefore share one
// histogram, which the caller must clear first, but their sums and counts have to be added up
// outside.
void JexBlcDetectSection_(const uint8_t* src, JexSizeT width, JexSizeT height, JexSizeT pitch,
                          int64_t* sum, int64_t* count, uint32_t* histogram) {
  int64_t total = 0;
  for (JexSizeT r = 0; r < height; ++r)
    for (JexSizeT c = 0; c < width; ++c) {
      uint8_t v = src[r * pitch + c];
      // Four neighbouring values share a bin, and 255 falls in bin 63, so the histogram needs 64
      // entries.
      ++histogram[v >> 2];
      total += v;
    }
  *sum = total;
  *count = (int64_t)(width * height);
}

// Each output depends only on the sample at its own position, so dst may be src with the same
// pitch.
void JexBlcCompensate_(const uint8_t* src, JexSizeT srcPitch, uint8_t* dst, JexSizeT dstPitch,
                       JexSizeT width, JexSizeT height) {
  for (JexSizeT r = 0; r < height; ++r)
    for (JexSizeT c = 0; c < width; ++c) dst[r * dstPitch + c] = kBlcCurve[src[r * srcPitch + c]];
}

// Kernels bound when the library is built.
void JexLpf3x3_(JEX_LPF3X3_ARGS) { JexLpf3x3Sse2_(JEX_LPF3X3_PASS); }
void JexLpf5x5VariableStrength_(JEX_LPF5X5_ARGS) {
  JexLpf5x5VariableStrengthSse2_(JEX_LPF5X5_PASS);
}
void JexAdjustDynamicRange16x16_(const uint8_t* src, JexSizeT srcPitch, uint8_t* dst,
                                 JexSizeT dstPitch, JEX_DYNAMICRANGE_ARGS) {
  JexAdjustDynamicRange16x16Sse2_(src, srcPitch, dst, dstPitch, minY, maxY, offsetY, base128SlopeY);
}
// Slope 0 needs no check here: the portable form turns it into a copy before it divides.
void JexReverseAdjustDynamicRange_(const uint8_t* src, JexSizeT srcPitch, uint8_t* dst,
                                   JexSizeT dstPitch, JexSizeT width, JexSizeT height,
                                   JEX_DYNAMICRANGE_ARGS) {
  // Division per sample: the portable form is the one this build carries.
  JexReverseAdjustDynamicRangePortable_(src, srcPitch, dst, dstPitch, width, height, minY, maxY,
                                        offsetY, base128SlopeY);
}
