// Geometry on 8-bit planes: mirroring, quarter-turn rotation, vertical flip
// of I420 pictures, splitting interleaved chroma pairs (NV12, NV21), halving
// a chroma plane vertically and extending plane borders; and the NV12, NV21
// and I420 copies built on them.
//
// Planes are a pointer to the first sample and a stride in bytes. Angles are
// 0, 90, 180 and 270 degrees clockwise; 90 and 270 swap width and height.
// Source and destination must not overlap, except for the in-place flip.
// The I420 entries serve odd sizes with chroma planes of ceil(W/2) by
// ceil(H/2) samples, writing every sample of the picture.
#ifndef JEX_VIDEO_COMMON_JEXPLANAR_H
#define JEX_VIDEO_COMMON_JEXPLANAR_H

#include "jex/os/jexallocator.h"
#include "jex/os/jextypes.h"

// dst(width - 1 - x, y) = src(x, y).
void JexPlanarMirror_(const uint8_t* src, JexSizeT srcStride, uint8_t* dst, JexSizeT dstStride,
                      JexSizeT width, JexSizeT height);
// Rotates a width x height plane; angle 0 with src == dst does nothing; any
// other angle than the four writes nothing.
void JexPlanarRotation_(const uint8_t* src, JexSizeT srcStride, uint8_t* dst, JexSizeT dstStride,
                        JexSizeT width, JexSizeT height, uint32_t angle);
// dst(x, y) = rounded average of src(x, 2y) and src(x, 2y + 1).
void JexPlanarUV422To420_(const uint8_t* src, JexSizeT srcStride, uint8_t* dst, JexSizeT dstStride,
                          JexSizeT width, JexSizeT height);
// Splits pairs: first(x, y) = byte 2x of row y, second(x, y) = byte 2x + 1.
void JexPlanarUVDeinterlace_(const uint8_t* src, JexSizeT srcStride, uint8_t* first,
                             JexSizeT firstStride, uint8_t* second, JexSizeT secondStride,
                             JexSizeT pairs, JexSizeT rows);
// As the split, mirrored horizontally.
void JexPlanarUVDeinterlaceMirror_(const uint8_t* src, JexSizeT srcStride, uint8_t* first,
                                   JexSizeT firstStride, uint8_t* second, JexSizeT secondStride,
                                   JexSizeT pairs, JexSizeT rows);
// As the split, rotated; angles other than 0, 90 and 180 act as 270.
void JexPlanarUVDeinterlaceRotation_(const uint8_t* src, JexSizeT srcStride, uint8_t* first,
                                     JexSizeT firstStride, uint8_t* second, JexSizeT secondStride,
                                     JexSizeT pairs, JexSizeT rows, uint32_t angle);
// Flips the three planes of an I420 picture upside down in place.
void JexI420FlipVertical_(uint8_t* y, JexSizeT strideY, uint8_t* u, JexSizeT strideU, uint8_t* v,
                          JexSizeT strideV, JexSizeT width, JexSizeT height);
// Copies the width bytes of srcRow into rows dst, dst + stride, ...
void JexImagePadTopOrBottom_(const uint8_t* srcRow, uint8_t* dst, JexSizeT stride, JexSizeT width,
                             JexSizeT rows);
// Fills width bytes at dst + r * stride with the byte at edge + r * stride.
void JexImagePadLeftOrRight_(const uint8_t* edge, uint8_t* dst, JexSizeT stride, JexSizeT width,
                             JexSizeT rows);

// Copies an I420 picture, upside down when flip is set.
void JexI420Copy_(const uint8_t* srcY, JexSizeT srcStrideY, const uint8_t* srcU,
                  JexSizeT srcStrideU, const uint8_t* srcV, JexSizeT srcStrideV, uint8_t* dstY,
                  JexSizeT dstStrideY, uint8_t* dstU, JexSizeT dstStrideU, uint8_t* dstV,
                  JexSizeT dstStrideV, JexSizeT width, JexSizeT height, bool flip);

// Scales an I420 picture: halving with the centred low-pass, equal sizes
// by copy, any other ratio through a general resampler made with the
// allocator. False when a size is zero or odd, or the resampler cannot be
// made.
bool JexI420Scale_(const uint8_t* srcY, JexSizeT srcStrideY, const uint8_t* srcU,
                   JexSizeT srcStrideU, const uint8_t* srcV, JexSizeT srcStrideV, JexSizeT srcWidth,
                   JexSizeT srcHeight, uint8_t* dstY, JexSizeT dstStrideY, uint8_t* dstU,
                   JexSizeT dstStrideU, uint8_t* dstV, JexSizeT dstStrideV, JexSizeT dstWidth,
                   JexSizeT dstHeight, JexAllocator* allocator);

// Two-plane pictures to I420; the source stride serves both source planes.
// A row of odd width ends with a lone first byte: the last chroma column
// takes it and repeats the other component from its left neighbour.
#define JEX_NVTOI420_ARGS                                                              \
  uint8_t *dstY, JexSizeT strideY, uint8_t *dstU, JexSizeT strideU, uint8_t *dstV,     \
      JexSizeT strideV, const uint8_t *srcY, const uint8_t *srcUV, JexSizeT srcStride, \
      JexSizeT width, JexSizeT height, bool flip
void JexNV12ToI420_(JEX_NVTOI420_ARGS);
void JexNV21ToI420_(JEX_NVTOI420_ARGS);
// Rotated by angle (0, 90, 180, 270); the destination of 90 and 270 is
// height wide and width tall. Any other angle writes nothing.
void JexNV12ToI420WithRotation_(JEX_NVTOI420_ARGS, uint32_t angle);
void JexNV21ToI420WithRotation_(JEX_NVTOI420_ARGS, uint32_t angle);

#endif
