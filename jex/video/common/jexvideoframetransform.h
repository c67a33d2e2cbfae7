// Frame transforms: a source frame into a new frame of a requested format,
// cropped, scaled, rotated, mirrored and sharpened, optionally dithered on
// its way out of I420, with margins around every frame made. Every step
// works on I420; another source format is converted first and the result
// converted to the target last. The orientation and pixel-size properties
// are carried along and adjusted so that they stay true for the result.
//
// Each requested step makes one frame; a failure releases every frame made
// so far.
#ifndef JEX_VIDEO_COMMON_JEXVIDEOFRAMETRANSFORM_H
#define JEX_VIDEO_COMMON_JEXVIDEOFRAMETRANSFORM_H

#include "jex/video/common/jexvideoformat.h"
#include "jex/video/common/jexvideoframe.h"

// What to do to a frame; all zero requests nothing.
struct JexVideoFrameTransform {
  JexSizeT cropWidth;   // crop is requested when width and height are non-zero
  JexSizeT cropHeight;
  JexSizeT cropX;
  JexSizeT cropY;
  JexSizeT scaleWidth;  // both zero: no scaling; exactly one zero is invalid
  JexSizeT scaleHeight;
  int32_t rotation;     // degrees clockwise; 0 none
  bool mirror;          // left to right, after rotating
  JexVideoMargins margins;  // of every frame the transform makes
  int32_t dither;       // level of the final conversion out of I420; 0 none
  int32_t sharpen;      // 0 none, 1 to 6 (strongest)
};

extern "C" {

JexVideoFrameTransform* JexVideoFrameTransformConstructDefault(JexVideoFrameTransform* t);
JexVideoFrameTransform* JexVideoFrameTransformConstructCopy(JexVideoFrameTransform* t,
                                                            const JexVideoFrameTransform* other);
JexVideoFrameTransform* JexVideoFrameTransformAssign(JexVideoFrameTransform* t,
                                                     const JexVideoFrameTransform* other);
void JexVideoFrameTransformDestruct(JexVideoFrameTransform* t);

// The transformed frame of target format (t null: nothing requested); its
// buffer from bufferAllocator, every other frame and buffer from allocator.
// Null on any failure.
JexVideoFrame* JexVideoFrameConstructTransformed(JexVideoFrame* f, JexMediaFormat target,
                                                 const JexVideoFrameTransform* t,
                                                 const JexVideoFrame* source,
                                                 JexAllocator* bufferAllocator,
                                                 JexAllocator* allocator);
// The same result (target 0: the destination's format) written into the
// destination when it is the only holder, has that format and is laid out
// for the result, else the destination re-pointed at a new frame. False on
// failure; the destination then still refers to a valid frame.
bool JexVideoFrameTransformInto(JexVideoFrame* destination, const JexVideoFrame* source,
                                JexMediaFormat target, const JexVideoFrameTransform* t);
// Rotation and mirror that show the frame upright and unmirrored; false,
// with t unchanged, for a rotation that is not a quarter turn.
bool JexVideoFrameTransformSetFromOrientation(const JexVideoFrame* frame,
                                              JexVideoFrameTransform* t);
// Moves the crop rectangle and swaps the scale size as rotating a width x
// height picture by rotation degrees would.
void JexVideoFrameTransformRotateCrop(JexVideoFrameTransform* t, JexSizeT width, JexSizeT height,
                                      int32_t rotation);
// out becomes a copy of source adjusted for t ("mirrored", "rotation",
// "pixelWidth"/"pixelHeight"); false when a value cannot be stored.
bool JexVideoFramePropertiesApplyTransform(JexProperties* out, const JexProperties* source,
                                           const JexVideoFrameTransform* t);

// An I420 frame with its own cleared buffer, laid out with the margins.
JexVideoFrame* JexVideoFrameConstructI420WithMargins(JexVideoFrame* f, JexSizeT width,
                                                     JexSizeT height,
                                                     const JexVideoMargins* margins,
                                                     const JexProperties* properties,
                                                     JexAllocator* bufferAllocator,
                                                     JexAllocator* allocator);

// Single steps on I420 frames of prepared sizes; false when the sizes are
// not as each step needs.
bool JexVideoFrameScale(JexVideoFrame* destination, const JexVideoFrame* source);
bool JexVideoFrameRotate(JexVideoFrame* destination, const JexVideoFrame* source,
                         int32_t degrees);
bool JexVideoFrameMirror(JexVideoFrame* destination, const JexVideoFrame* source);
// Strength 1 to 6; plane 0 sharpened, the others copied; scratch null: one
// is made for the call.
bool JexVideoFrameSharpen(JexVideoFrame* destination, const JexVideoFrame* source,
                          JexVideoFrame* scratch, int32_t strength);
// destination's size from source at (x, y) (chroma at half).
bool JexVideoFrameImplCrop(JexVideoFrameImpl* destination, const JexVideoFrameImpl* source,
                           JexSizeT x, JexSizeT y);
}

#endif
