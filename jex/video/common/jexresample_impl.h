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

#endif  // JEX_VIDEO_COMMON_JEXRESAMPLE_IMPL_H
