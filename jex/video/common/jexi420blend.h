// Whole-picture I420 operations: blending an overlay into a picture with one
// opacity or opacity planes, adding dither noise, and averaging two frames.
#ifndef JEX_VIDEO_COMMON_JEXI420BLEND_H
#define JEX_VIDEO_COMMON_JEXI420BLEND_H

#include "jex/video/common/jexvideoframe.h"

#define JEX_I420BLEND_ARGS                                                                         \
  uint8_t *bgY, JexSizeT bgStrideY, uint8_t *bgU, JexSizeT bgStrideU, uint8_t *bgV,                \
      JexSizeT bgStrideV, const uint8_t *ovY, JexSizeT ovStrideY, const uint8_t *ovU,              \
      JexSizeT ovStrideU, const uint8_t *ovV, JexSizeT ovStrideV, JexSizeT width, JexSizeT height, \
      JexSizeT x, JexSizeT y

// Blends the overlay (width x height, chroma ceil of half) into the
// background at (x, y) with opacity alpha (low byte: 0 invisible, 255
// opaque). The caller keeps the overlay inside the background.
void JexI420AlphaBlend_(JEX_I420BLEND_ARGS, uint32_t alpha);
// The same with one opacity sample per overlay sample.
void JexI420AlphaArrayBlend_(JEX_I420BLEND_ARGS, const uint8_t* alphaY, JexSizeT alphaStrideY,
                             const uint8_t* alphaU, JexSizeT alphaStrideU, const uint8_t* alphaV,
                             JexSizeT alphaStrideV);
// Adds table noise of a level (0 to 3; higher acts as 3) to every sample of
// an I420 picture, at random table offsets when random is set, else at
// fixed ones. False, with nothing written, when the offsets cannot be drawn.
bool JexI420Dither_(const uint8_t* srcY, JexSizeT srcStrideY, const uint8_t* srcU,
                    JexSizeT srcStrideU, const uint8_t* srcV, JexSizeT srcStrideV, uint8_t* dstY,
                    JexSizeT dstStrideY, uint8_t* dstU, JexSizeT dstStrideU, uint8_t* dstV,
                    JexSizeT dstStrideV, JexSizeT width, JexSizeT height, int32_t level,
                    bool random);
// output = rounded average of first and second, sample by sample over the
// output's size. False, with nothing written, unless all three are "I420"
// with three planes and the inputs are at least as large as the output.
bool JexVideoFrameAverageI420Frames_(const JexVideoFrame* first, const JexVideoFrame* second,
                                     JexVideoFrame* output);
// output = current x (6 - strength) + history x strength, over 6 and
// rounded, sample by sample: strength 1 keeps most of the current picture,
// 6 shows the history alone. False, with nothing written, for a strength
// outside 1 to 6, unless all three are "I420" with three planes, or when
// their sizes differ.
bool JexVideoFrameBlend(const JexVideoFrame* current, const JexVideoFrame* history,
                        JexVideoFrame* output, uint32_t strength);

#endif
