// Private to the resampling unit, its dispatch and its tests: every form of
// the resampling and resizing kernels.
#ifndef JEX_VIDEO_COMMON_JEXRESAMPLE_IMPL_H
#define JEX_VIDEO_COMMON_JEXRESAMPLE_IMPL_H

#include "jex/video/common/jexresample.h"

void JexResampleGeneralHorizontalPortable_(JEX_RESAMPLE_GENERAL_ARGS);
void JexResampleGeneralHorizontal4Portable_(JEX_RESAMPLE_GENERAL_ARGS);
void JexResampleGeneralVerticalPortable_(JEX_RESAMPLE_GENERAL_ARGS);
void JexResampleGeneralVertical4Portable_(JEX_RESAMPLE_GENERAL_ARGS);
void JexLpfResizeBlk4To1Phase0Portable_(JEX_LPF_RESIZE_ARGS);
void JexLpfResizeBlk4To1Portable_(JEX_LPF_RESIZE_ARGS);
void JexResizeBlk4To1Portable_(JEX_RESIZE_BLOCK_ARGS);
void JexResizeBlk16To1Portable_(JEX_RESIZE_BLOCK_ARGS);
void JexResizeBlk16To9Portable_(JEX_RESIZE_BLOCK_ARGS);
void JexResizeBlk9To4Portable_(JEX_RESIZE_BLOCK_ARGS);

void JexResampleGeneralHorizontalSsse3_(JEX_RESAMPLE_GENERAL_ARGS);
void JexResampleGeneralVerticalSsse3_(JEX_RESAMPLE_GENERAL_ARGS);
void JexResampleGeneralVertical4Ssse3_(JEX_RESAMPLE_GENERAL_ARGS);
void JexLpfResizeBlk4To1Phase0Ssse3_(JEX_LPF_RESIZE_ARGS);
void JexResizeBlk16To1Ssse3_(JEX_RESIZE_BLOCK_ARGS);
void JexLpfResizeBlk4To1Sse2_(JEX_LPF_RESIZE_ARGS);
void JexResizeBlk4To1Sse2_(JEX_RESIZE_BLOCK_ARGS);
void JexResampleGeneralHorizontalAvx2_(JEX_RESAMPLE_GENERAL_ARGS);
void JexResampleGeneralVerticalAvx2_(JEX_RESAMPLE_GENERAL_ARGS);
void JexResampleGeneralVertical4Avx2_(JEX_RESAMPLE_GENERAL_ARGS);

// Shared by the forms: the source position of each destination sample.
struct JexResampleWalk {
  JexSizeT index;  // ceil(n x srcLength / dstLength)
  JexSizeT accumulator;
  uint32_t phase;
  JexSizeT srcLength, dstLength;
  uint32_t phaseCount;
};
inline void JexResampleWalkStart(JexResampleWalk* w, JexSizeT srcLength, JexSizeT dstLength,
                                 uint32_t phaseCount) {
  *w = {0, dstLength, 0, srcLength, dstLength, phaseCount};
}
// Moves to the next destination sample: index and phase of that sample.
inline void JexResampleWalkNext(JexResampleWalk* w, JexSizeT* index, uint32_t* phase) {
  while (w->accumulator > w->dstLength) {
    ++w->index;
    w->accumulator -= w->dstLength;
  }
  if (w->phase >= w->phaseCount) w->phase = 0;
  *index = w->index;
  *phase = w->phase;
  w->accumulator += w->srcLength;
  ++w->phase;
}
inline JexSizeT JexResampleClamp(int64_t i, JexSizeT length) {
  return i < 0 ? 0 : (JexSizeT)i >= length ? length - 1 : (JexSizeT)i;
}
inline uint8_t JexResampleClip(int32_t v) { return (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v); }

// The vertical pass's next destination row: the kTaps source rows it
// combines, edges replicated, and its coefficient row.
template <int kTaps>
inline const int8_t* JexResampleNextRows(JexResampleWalk* w, const uint8_t* src, JexSizeT srcPitch,
                                         JexSizeT srcLength, const int8_t* coefficients,
                                         const uint8_t* rows[kTaps]) {
  JexSizeT i;
  uint32_t c;
  JexResampleWalkNext(w, &i, &c);
  for (int j = 0; j < kTaps; ++j)
    rows[j] = src + JexResampleClamp((int64_t)i - kTaps / 2 + j, srcLength) * srcPitch;
  return coefficients + (JexSizeT)c * kTaps;
}

// Eight destination columns of the horizontal 8-tap pass, laid out for the
// byte-shuffle forms so that one multiply-add per tap pair serves all eight:
// byte pair t of tap register j holds the samples of taps 2j and 2j + 1 of
// column t, and byte pair t of weights[j] their coefficients. Tap register j
// comes from the 16 samples of the row at starts[j] through shuffles[j],
// which also replicates the edge samples; a group whose tap pairs span more
// than 16 samples (a reduction below about one half) is not windowed and
// gathers its samples one by one.
struct JexResampleGroup {
  alignas(16) int8_t weights[4][16];
  alignas(16) uint8_t shuffles[4][16];
  JexSizeT starts[4];
  JexSizeT index[8];  // each column's source index
  bool windowed;
};

// The next eight columns of the walk.
inline void JexResamplePrepareGroup(JexResampleGroup* g, JexResampleWalk* w,
                                    const int8_t* coefficients, JexSizeT srcLength) {
  uint32_t phase[8];
  for (int t = 0; t < 8; ++t) JexResampleWalkNext(w, &g->index[t], &phase[t]);
  for (int t = 0; t < 8; ++t) {
    const int8_t* k = coefficients + (JexSizeT)phase[t] * 8;
    for (int j = 0; j < 4; ++j) {
      g->weights[j][2 * t] = k[2 * j];
      g->weights[j][2 * t + 1] = k[2 * j + 1];
    }
  }
  g->windowed = srcLength >= 16;
  for (int j = 0; j < 4 && g->windowed; ++j) {
    JexSizeT at[16], lowest = (JexSizeT)-1, highest = 0;
    for (int b = 0; b < 16; ++b) {
      at[b] = JexResampleClamp((int64_t)g->index[b / 2] - 4 + 2 * j + (b & 1), srcLength);
      if (at[b] < lowest) lowest = at[b];
      if (at[b] > highest) highest = at[b];
    }
    g->starts[j] = lowest < srcLength - 16 ? lowest : srcLength - 16;
    if (highest - g->starts[j] >= 16) g->windowed = false;
    for (int b = 0; b < 16; ++b) g->shuffles[j][b] = (uint8_t)(at[b] - g->starts[j]);
  }
}

// The samples of a group's row in the shuffled layout, gathered one by one.
inline void JexResampleGatherGroup(const JexResampleGroup& g, const uint8_t* row,
                                   JexSizeT srcLength, uint8_t taps[4][16]) {
  for (int t = 0; t < 8; ++t)
    for (int j = 0; j < 8; ++j)
      taps[j / 2][2 * t + (j & 1)] = row[JexResampleClamp((int64_t)g.index[t] - 4 + j, srcLength)];
}

// The horizontal 8-tap pass of the byte-shuffle forms: a strip of columns
// at a time, all rows of it, every row read front to back. A strip is up to
// 1536 columns (the whole width of a 1080-line frame's three-quarter
// reduction), whose prepared groups (46 KiB of stack) stay in the
// second-level cache: strips of 256 columns, whose groups fit the first
// level, made the pass about a tenth slower, each row's source being
// fetched in six short runs instead of one. rows(groups, n, first row,
// rows, destination) computes n groups over 4 rows or 1; the last columns
// take the portable arithmetic with the walk continued.
template <class Rows>
void JexResampleHorizontalStrips(JEX_RESAMPLE_GENERAL_ARGS, Rows rows) {
  JexResampleWalk w;
  JexResampleWalkStart(&w, srcLength, dstLength, phaseCount);
  JexSizeT full = dstLength / 8 * 8;
  constexpr JexSizeT kGroups = 192;
  JexResampleGroup groups[kGroups];
  for (JexSizeT x0 = 0; x0 < full; x0 += 8 * kGroups) {
    JexSizeT n = (full - x0) / 8 < kGroups ? (full - x0) / 8 : kGroups;
    for (JexSizeT g = 0; g < n; ++g)
      JexResamplePrepareGroup(&groups[g], &w, coefficients, srcLength);
    JexSizeT y = 0;
    for (; y + 4 <= across; y += 4) rows(groups, n, src + y * srcPitch, 4, dst + y * dstPitch + x0);
    for (; y < across; ++y) rows(groups, n, src + y * srcPitch, 1, dst + y * dstPitch + x0);
  }
  for (JexSizeT x = full; x < dstLength; ++x) {
    JexSizeT i;
    uint32_t c;
    JexResampleWalkNext(&w, &i, &c);
    const int8_t* k = coefficients + (JexSizeT)c * 8;
    for (JexSizeT y = 0; y < across; ++y) {
      const uint8_t* row = src + y * srcPitch;
      int32_t v = roundOffset;
      for (int j = 0; j < 8; ++j) v += k[j] * row[JexResampleClamp((int64_t)i - 4 + j, srcLength)];
      dst[y * dstPitch + x] = JexResampleClip(v >> shift);
    }
  }
}

#endif  // JEX_VIDEO_COMMON_JEXRESAMPLE_IMPL_H
