// The resize kernels' reference. The vertical kernels keep an 8-row window
// of the current column and slide it down as the position advances, so each
// source sample is loaded once per column.
#include "jex/video/vp9/codec/common/jexvp9resize_impl.h"
#include "jex/video/vp9/codec/common/jexvp9tables_gen.h"

namespace {

// s holds eight samples with the sample at the position in s[3]. VP9's taps sum to 128, so the 64
// rounds to nearest and the shift restores the scale: eight samples of 100 give (12800 + 64) >> 7
// = 100. Negative taps can push the result outside 0 .. 255, hence the clamp.
inline uint8_t ResizeFilter_(const int* s, const int16_t* taps) {
  int sum = 0;
  for (int j = 0; j < 8; ++j) sum += taps[j] * s[j];
  int p = (sum + 64) >> 7;
  return (uint8_t)(p < 0 ? 0 : (p > 255 ? 255 : p));
}

// The averaging form reads the old pixel, so the destination must already hold the first
// prediction. Halves round up: p = 10 over an old 13 gives 24 >> 1 = 12.
inline void ResizePut_(uint8_t* d, uint8_t p, bool average) {
  *d = average ? (uint8_t)((p + *d + 1) >> 1) : p;
}

void ResizeHorizontal_(JEX_VP9_RESIZE_ARGS, bool average) {
  const int16_t(*taps)[8] = JexVp9SubPelFilters[kind & 3];
  for (JexSizeT r = 0; r < height; ++r) {
    const uint8_t* s = src + (ptrdiff_t)r * srcStride;
    uint8_t* d = dst + (ptrdiff_t)r * dstStride;
    // With start 5 and step 20 the positions run 5, 25, 45, 65: source samples 0, 1, 2, 4 at
    // phases 5, 9, 13, 1.
    uint32_t p = start;
    for (JexSizeT k = 0; k < width; ++k, p += (uint32_t)step) {
      const uint8_t* at = s + (p >> 4) - 3;
      int w[8];
      for (int j = 0; j < 8; ++j) w[j] = at[j];
      ResizePut_(d + k, ResizeFilter_(w, taps[p & 15]), average);
    }
  }
}

void ResizeVertical_(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst, ptrdiff_t dstStride,
                     uint32_t start, int32_t step, JexSizeT width, JexSizeT height,
                     const int16_t (*taps)[8], bool average) {
  for (JexSizeT c = 0; c < width; ++c) {
    uint32_t p = start;
    // The row number is made signed before the 3 is taken off, so a start in rows 0 .. 2 reaches
    // back into the margin above src instead of wrapping.
    const uint8_t* at = src + c + ((ptrdiff_t)(p >> 4) - 3) * srcStride;
    int w[8];
    for (int j = 0; j < 8; ++j) w[j] = at[j * srcStride];
    for (JexSizeT k = 0; k < height; ++k) {
      ResizePut_(dst + (ptrdiff_t)k * dstStride + c, ResizeFilter_(w, taps[p & 15]), average);
      uint32_t next = p + (uint32_t)step;
      // Counts the whole rows crossed, not the phase change: step 8 from position 0 gives 0 and
      // then 1, step 32 gives 2 each time.
      uint32_t move = (next >> 4) - (p >> 4);
      p = next;
      // Leaving before the slide keeps the last output from loading rows that no output uses,
      // which could lie past the caller's margin.
      if (k + 1 == height) break;
      // Slide the window down by move rows, loading only the rows that enter.
      if (move >= 8) {
        // No row of the old window survives a move of eight or more, so the whole window is
        // reloaded.
        at += (ptrdiff_t)move * srcStride;
        for (int j = 0; j < 8; ++j) w[j] = at[j * srcStride];
      } else {
        // The shift is in place and must run upwards, since each entry is read before it is
        // overwritten. A move of 0 leaves the window as it is.
        for (uint32_t j = 0; j + move < 8; ++j) w[j] = w[j + move];
        at += (ptrdiff_t)move * srcStride;
        for (uint32_t j = 8 - move; j < 8; ++j) w[j] = at[(ptrdiff_t)j * srcStride];
      }
    }
  }
}

// Phase 8 is the half-pel row of the filter table. The result matches the general kernel at start
// 0 and step 8, whose phases alternate between 0 (a plain copy) and 8.
void Horizontal1to2_(JEX_VP9_RESIZE_1TO2_ARGS, bool average) {
  const int16_t* h = JexVp9SubPelFilters[kind & 3][8];
  for (JexSizeT r = 0; r < height; ++r) {
    const uint8_t* s = src + (ptrdiff_t)r * srcStride;
    uint8_t* d = dst + (ptrdiff_t)r * dstStride;
    for (JexSizeT j = 0; j < width / 2; ++j) {
      int w[8];
      for (int t = 0; t < 8; ++t) w[t] = s[(ptrdiff_t)j + t - 3];
      ResizePut_(d + 2 * j, s[j], average);
      ResizePut_(d + 2 * j + 1, ResizeFilter_(w, h), average);
    }
  }
}

// Works on pairs of output rows: source row j fills rows 2j and 2j + 1. An odd height would leave
// its last row unwritten.
void Vertical1to2_(JEX_VP9_RESIZE_1TO2_ARGS, bool average) {
  const int16_t* h = JexVp9SubPelFilters[kind & 3][8];
  for (JexSizeT j = 0; j < height / 2; ++j) {
    const uint8_t* s = src + (ptrdiff_t)j * srcStride;
    uint8_t* even = dst + (ptrdiff_t)(2 * j) * dstStride;
    uint8_t* odd = even + dstStride;
    for (JexSizeT c = 0; c < width; ++c) {
      int w[8];
      for (int t = 0; t < 8; ++t) w[t] = s[(ptrdiff_t)c + (t - 3) * srcStride];
      ResizePut_(even + c, s[c], average);
      ResizePut_(odd + c, ResizeFilter_(w, h), average);
    }
  }
}

}  // namespace

void JexVp9ResizeBlockHorizontal_(JEX_VP9_RESIZE_ARGS) {
  ResizeHorizontal_(src, srcStride, dst, dstStride, start, step, width, height, kind, false);
}
void JexVp9ResizeBlockHorizontalAddUint8_(JEX_VP9_RESIZE_ARGS) {
  ResizeHorizontal_(src, srcStride, dst, dstStride, start, step, width, height, kind, true);
}
void JexVp9ResizeBlockVertical_(JEX_VP9_RESIZE_ARGS) {
  ResizeVertical_(src, srcStride, dst, dstStride, start, step, width, height,
                  JexVp9SubPelFilters[kind & 3], false);
}
void JexVp9ResizeBlockVerticalAddUint8_(JEX_VP9_RESIZE_ARGS) {
  ResizeVertical_(src, srcStride, dst, dstStride, start, step, width, height,
                  JexVp9SubPelFilters[kind & 3], true);
}
// The taps table is indexed by phase, so it needs the same 16-row layout as one kind of the
// built-in table.
void JexVp9ResizeBlockVerticalWithTaps_(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst,
                                        ptrdiff_t dstStride, uint32_t start, int32_t step,
                                        JexSizeT width, JexSizeT height, const int16_t (*taps)[8]) {
  ResizeVertical_(src, srcStride, dst, dstStride, start, step, width, height, taps, false);
}
void JexVp9ResizeBlockHorizontal1to2Portable_(JEX_VP9_RESIZE_1TO2_ARGS) {
  Horizontal1to2_(src, srcStride, dst, dstStride, width, height, kind, false);
}
void JexVp9ResizeBlockVertical1to2Portable_(JEX_VP9_RESIZE_1TO2_ARGS) {
  Vertical1to2_(src, srcStride, dst, dstStride, width, height, kind, false);
}
void JexVp9ResizeBlockHorizontal1to2AddUint8_(JEX_VP9_RESIZE_1TO2_ARGS) {
  Horizontal1to2_(src, srcStride, dst, dstStride, width, height, kind, true);
}
void JexVp9ResizeBlockVertical1to2AddUint8_(JEX_VP9_RESIZE_1TO2_ARGS) {
  Vertical1to2_(src, srcStride, dst, dstStride, width, height, kind, true);
}
