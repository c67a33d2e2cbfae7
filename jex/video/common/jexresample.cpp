// Portable forms of the resampling and resizing kernels, and the direct
// bindings of the kernels without a jump-table slot.
#include "jex/video/common/jexresample.h"

#include "jex/video/common/jexresample_impl.h"

namespace {

// Goes column by column because the tap positions and coefficients depend on x alone: they are
// worked out once and then reused for all rows.
template <int kTaps>
void Horizontal_(JEX_RESAMPLE_GENERAL_ARGS) {
  JexResampleWalk w;
  JexResampleWalkStart(&w, srcLength, dstLength, phaseCount);
  for (JexSizeT x = 0; x < dstLength; ++x) {
    JexSizeT i;
    uint32_t c;
    JexResampleWalkNext(&w, &i, &c);
    // The table holds kTaps coefficients per phase, one phase after another, so the tap count of
    // this instance must match the table's.
    const int8_t* k = coefficients + (JexSizeT)c * kTaps;
    JexSizeT columns[kTaps];
    // The taps run from i - kTaps / 2 to i + kTaps / 2 - 1, in signed arithmetic because they can
    // start below zero. With 8 taps and i = 1 they are -3 to 4, and the first four all read column
    // 0.
    for (int j = 0; j < kTaps; ++j)
      columns[j] = JexResampleClamp((int64_t)i - kTaps / 2 + j, srcLength);
    for (JexSizeT y = 0; y < across; ++y) {
      const uint8_t* row = src + y * srcPitch;
      int32_t v = roundOffset;
      for (int j = 0; j < kTaps; ++j) v += k[j] * row[columns[j]];
      // Coefficients are signed, so the sum can leave the range of a byte on either side; clipping
      // comes after the shift, when the value is back on the sample scale.
      dst[y * dstPitch + x] = JexResampleClip(v >> shift);
    }
  }
}

// The same filter turned by a quarter: the walk moves on once per output row, inside
// JexResampleNextRows, which also fills the row pointers, so the inner loop has no clamping to do.
template <int kTaps>
void Vertical_(JEX_RESAMPLE_GENERAL_ARGS) {
  JexResampleWalk w;
  JexResampleWalkStart(&w, srcLength, dstLength, phaseCount);
  for (JexSizeT y = 0; y < dstLength; ++y) {
    const uint8_t* rows[kTaps];
    const int8_t* k =
        JexResampleNextRows<kTaps>(&w, src, srcPitch, srcLength, coefficients, rows);
    uint8_t* out = dst + y * dstPitch;
    for (JexSizeT x = 0; x < across; ++x) {
      int32_t v = roundOffset;
      for (int j = 0; j < kTaps; ++j) v += k[j] * rows[j][x];
      out[x] = JexResampleClip(v >> shift);
    }
  }
}

// The source row of a filter tap: rows outside the rectangle fold onto its
// edge unless the caller says they may be read.
const uint8_t* ResampleRow_(const uint8_t* src, JexSizeT pitch, int64_t r, JexSizeT height,
                            bool above, bool below) {
  // r is signed so that rows above the rectangle can be expressed. With above set, r = -1 yields
  // src - pitch, which the caller must have made readable; otherwise row 0 is repeated.
  if (r < 0 && !above) r = 0;
  if (r >= (int64_t)height && !below) r = (int64_t)height - 1;
  return src + r * (int64_t)pitch;
}

}  // namespace

void JexResampleGeneralHorizontalPortable_(JEX_RESAMPLE_GENERAL_ARGS) {
  Horizontal_<8>(JEX_RESAMPLE_GENERAL_PASS);
}
void JexResampleGeneralHorizontal4Portable_(JEX_RESAMPLE_GENERAL_ARGS) {
  Horizontal_<4>(JEX_RESAMPLE_GENERAL_PASS);
}
void JexResampleGeneralVerticalPortable_(JEX_RESAMPLE_GENERAL_ARGS) {
  Vertical_<8>(JEX_RESAMPLE_GENERAL_PASS);
}
void JexResampleGeneralVertical4Portable_(JEX_RESAMPLE_GENERAL_ARGS) {
  Vertical_<4>(JEX_RESAMPLE_GENERAL_PASS);
}

void JexLpfResizeBlk4To1Phase0Portable_(JEX_LPF_RESIZE_ARGS) {
  static const int kB[5] = {1, 4, 6, 4, 1};
  // Only the low byte of each flag counts, so a value such as 256 reads as not available.
  bool above = (rowsAboveAvailable & 0xff) != 0, below = (rowsBelowAvailable & 0xff) != 0;
  JexSizeT srcWidth = 2 * dstWidth, srcHeight = 2 * dstHeight;
  for (JexSizeT y = 0; y < dstHeight; ++y) {
    uint8_t* out = dst + y * dstPitch;
    // The test depends on the destination size alone, so either every row is decimated or none is.
    // Decimation keeps the even samples, the same positions the filter is centred on.
    if (dstWidth < 4 || dstHeight < 4) {  // too small to filter: decimation
      for (JexSizeT x = 0; x < dstWidth; ++x) out[x] = src[2 * y * srcPitch + 2 * x];
      continue;
    }
    const uint8_t* rows[5];
    for (int dr = -2; dr <= 2; ++dr)
      rows[dr + 2] = ResampleRow_(src, srcPitch, (int64_t)(2 * y) + dr, srcHeight, above, below);
    for (JexSizeT x = 0; x < dstWidth; ++x) {
      // The weights add up to 16 in each direction, 256 together, and 128 is half of that for
      // rounding. The largest result is (255 * 256 + 128) >> 8 = 255, so no clip is needed.
      int32_t sum = 128;
      for (int dc = -2; dc <= 2; ++dc) {
        // Columns are clamped whatever the flags say; these open up rows only.
        JexSizeT col = JexResampleClamp((int64_t)(2 * x) + dc, srcWidth);
        int32_t v = 0;
        for (int dr = 0; dr < 5; ++dr) v += kB[dr] * rows[dr][col];
        sum += kB[dc + 2] * v;
      }
      out[x] = (uint8_t)(sum >> 8);
    }
  }
}

void JexLpfResizeBlk4To1Portable_(JEX_LPF_RESIZE_ARGS) {
  // The weights add up to 64, matching the start value 32 and the shift by 6. The taps run from 2x
  // - 1 to 2x + 2, which centres the result between source samples 2x and 2x + 1.
  static const int kK[4][4] = {{1, 2, 2, 1}, {2, 11, 11, 2}, {2, 11, 11, 2}, {1, 2, 2, 1}};
  bool above = (rowsAboveAvailable & 0xff) != 0, below = (rowsBelowAvailable & 0xff) != 0;
  JexSizeT srcWidth = 2 * dstWidth, srcHeight = 2 * dstHeight;
  for (JexSizeT y = 0; y < dstHeight; ++y) {
    const uint8_t* rows[4];
    // With the flags set, the top output row reads one row above the rectangle and the last one,
    // at 2y + 2 = srcHeight, one row below.
    for (int dr = -1; dr <= 2; ++dr)
      rows[dr + 1] = ResampleRow_(src, srcPitch, (int64_t)(2 * y) + dr, srcHeight, above, below);
    uint8_t* out = dst + y * dstPitch;
    for (JexSizeT x = 0; x < dstWidth; ++x) {
      int32_t sum = 32;
      for (int dc = -1; dc <= 2; ++dc) {
        JexSizeT col = JexResampleClamp((int64_t)(2 * x) + dc, srcWidth);
        for (int dr = 0; dr < 4; ++dr) sum += kK[dr][dc + 1] * rows[dr][col];
      }
      out[x] = (uint8_t)(sum >> 6);
    }
  }
}

// Reads no sample outside its own 2x2 block, so it needs no clamping. The added 2 rounds to
// nearest: 1, 2, 2, 2 give 9 >> 2 = 2.
void JexResizeBlk4To1Portable_(JEX_RESIZE_BLOCK_ARGS) {
  for (JexSizeT y = 0; y < dstHeight; ++y) {
    const uint8_t* a = src + 2 * y * srcPitch;
    const uint8_t* b = a + srcPitch;
    for (JexSizeT x = 0; x < dstWidth; ++x)
      dst[y * dstPitch + x] =
          (uint8_t)((a[2 * x] + a[2 * x + 1] + b[2 * x] + b[2 * x + 1] + 2) >> 2);
  }
}

void JexResizeBlk16To1Portable_(JEX_RESIZE_BLOCK_ARGS) {
  // Applied in both directions the weights total 8 * 8 = 64, which the start value 32 and the
  // shift by 6 round and undo. The 4x4 blocks do not overlap.
  static const int kW[4] = {1, 3, 3, 1};
  for (JexSizeT y = 0; y < dstHeight; ++y) {
    for (JexSizeT x = 0; x < dstWidth; ++x) {
      int32_t sum = 32;
      for (int r = 0; r < 4; ++r) {
        const uint8_t* row = src + (4 * y + r) * srcPitch + 4 * x;
        for (int c = 0; c < 4; ++c) sum += kW[r] * kW[c] * row[c];
      }
      dst[y * dstPitch + x] = (uint8_t)(sum >> 6);
    }
  }
}

void JexResizeBlk16To9Portable_(JEX_RESIZE_BLOCK_ARGS) {
  // Only whole blocks are produced: with dstHeight 7, rows 0 to 5 are written and row 6 is left
  // alone.
  for (JexSizeT by = 0; by + 3 <= dstHeight; by += 3) {
    for (JexSizeT bx = 0; bx + 3 <= dstWidth; bx += 3) {
      // Three output samples stand for four source samples, so bx = 3 starts at source column 4.
      const uint8_t* b = src + (by / 3 * 4) * srcPitch + bx / 3 * 4;
      auto s = [&](int r, int c) { return (int32_t)b[r * srcPitch + c]; };
      uint8_t* o = dst + by * dstPitch + bx;
      auto put = [&](int r, int c, int32_t v) { o[r * dstPitch + c] = (uint8_t)v; };
      // Corner weights 177 + 36 + 36 + 7 and edge weights 107 + 107 + 21 + 21 both make 256, so a
      // flat block keeps its value and the results fit a byte without clipping. The centre is a
      // plain mean of four.
      put(0, 0, (177 * s(0, 0) + 36 * s(0, 1) + 36 * s(1, 0) + 7 * s(1, 1) + 128) >> 8);
      put(0, 1, (107 * s(0, 1) + 107 * s(0, 2) + 21 * s(1, 1) + 21 * s(1, 2) + 128) >> 8);
      put(0, 2, (36 * s(0, 2) + 177 * s(0, 3) + 7 * s(1, 2) + 36 * s(1, 3) + 128) >> 8);
      put(1, 0, (107 * s(1, 0) + 21 * s(1, 1) + 107 * s(2, 0) + 21 * s(2, 1) + 128) >> 8);
      put(1, 1, (s(1, 1) + s(1, 2) + s(2, 1) + s(2, 2) + 2) >> 2);
      put(1, 2, (21 * s(1, 2) + 107 * s(1, 3) + 21 * s(2, 2) + 107 * s(2, 3) + 128) >> 8);
      put(2, 0, (36 * s(2, 0) + 7 * s(2, 1) + 177 * s(3, 0) + 36 * s(3, 1) + 128) >> 8);
      put(2, 1, (21 * s(2, 1) + 21 * s(2, 2) + 107 * s(3, 1) + 107 * s(3, 2) + 128) >> 8);
      put(2, 2, (7 * s(2, 2) + 36 * s(2, 3) + 36 * s(3, 2) + 177 * s(3, 3) + 128) >> 8);
    }
  }
}

void JexResizeBlk9To4Portable_(JEX_RESIZE_BLOCK_ARGS) {
  // As in the 4:3 case, an incomplete block at the right or bottom edge is not written; by = 2
  // starts at source row 3.
  for (JexSizeT by = 0; by + 2 <= dstHeight; by += 2) {
    for (JexSizeT bx = 0; bx + 2 <= dstWidth; bx += 2) {
      const uint8_t* b = src + (by / 2 * 3) * srcPitch + bx / 2 * 3;
      auto s = [&](int r, int c) { return (int32_t)b[r * srcPitch + c]; };
      uint8_t* o = dst + by * dstPitch + bx;
      // Each of the four weight sets adds up to 64, so flat areas pass through unchanged and no
      // clip is needed.
      o[0] = (uint8_t)((32 * s(0, 0) + 12 * s(0, 1) + 12 * s(1, 0) + 8 * s(1, 1) + 32) >> 6);
      o[1] = (uint8_t)((32 * s(0, 1) + 12 * s(0, 2) + 12 * s(1, 1) + 8 * s(1, 2) + 32) >> 6);
      o[dstPitch] = (uint8_t)((8 * s(1, 0) + 12 * s(1, 1) + 12 * s(2, 0) + 32 * s(2, 1) + 32) >> 6);
      o[dstPitch + 1] =
          (uint8_t)((8 * s(1, 1) + 12 * s(1, 2) + 12 * s(2, 1) + 32 * s(2, 2) + 32) >> 6);
    }
  }
}

// Kernels bound when the library is built.
void JexResampleGeneralHorizontal4_(JEX_RESAMPLE_GENERAL_ARGS) {
  JexResampleGeneralHorizontal4Portable_(JEX_RESAMPLE_GENERAL_PASS);
}
void JexResizeBlk9To4_(JEX_RESIZE_BLOCK_ARGS) { JexResizeBlk9To4Portable_(JEX_RESIZE_BLOCK_PASS); }
// Bound straight to the SSE2 form, with no choice at run time; the portable form has to be called
// by its own name.
void JexResizeBlk4To1_(JEX_RESIZE_BLOCK_ARGS) { JexResizeBlk4To1Sse2_(JEX_RESIZE_BLOCK_PASS); }
// JexI420Scale_ reaches the SSE2 kernel through this binding when it halves a picture.
void JexLpfResizeBlk4To1_(JEX_LPF_RESIZE_ARGS) { JexLpfResizeBlk4To1Sse2_(JEX_LPF_RESIZE_PASS); }
