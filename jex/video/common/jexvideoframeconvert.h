// Frame format conversion: every capture or screen format into I420 and I420
// into the formats renderers and the application draw, one pixel kernel per
// format pair; I420 is always on one side. Also the rebuild of an "MJPG"
// camera frame into a self-contained "JPEG" frame.
//
// Constructors return f, or null with nothing built and f holding nothing.
// A new frame takes its buffer and record from the given allocator; its
// whole buffer is written (pixels, margins and pitch padding), so no heap
// byte of an earlier owner reaches a caller.
#ifndef JEX_VIDEO_COMMON_JEXVIDEOFRAMECONVERT_H
#define JEX_VIDEO_COMMON_JEXVIDEOFRAMECONVERT_H

#include "jex/video/common/jexvideoframe.h"

extern "C" {

// True when the codes differ, one is "I420", both are convertible and the
// target is not "JPEG", "MJPG" or "dmb1".
bool JexVideoFormatNeedsConversion(JexMediaFormat target, JexMediaFormat source);
// The formats converted to I420 with a vertical flip.
bool JexVideoFormatCanFlipToI420(JexMediaFormat fourcc);
// The formats produced from I420 with dithering.
bool JexVideoFormatCanDitherFromI420(JexMediaFormat fourcc);
// The formats converted to I420 with a rotation.
bool JexVideoFormatCanRotateToI420(JexMediaFormat fourcc);

JexVideoFrame* JexVideoFrameConstructConverted(JexVideoFrame* f, JexMediaFormat target,
                                               const JexVideoFrame* source,
                                               JexAllocator* allocator);
// A new target frame with source's pixels (upside down when flip is set,
// for conversions to I420) and a copy of its properties; a share of source
// when target is its format.
JexVideoFrame* JexVideoFrameConstructConvertedWithFlip(JexVideoFrame* f, JexMediaFormat target,
                                                       const JexVideoFrame* source, bool flip,
                                                       JexAllocator* allocator);
// An I420 source shared unchanged (flip not applied); any other converted
// with the source object's allocator.
JexVideoFrame* JexVideoFrameConstructI420(JexVideoFrame* f, const JexVideoFrame* source);
JexVideoFrame* JexVideoFrameConstructI420WithFlip(JexVideoFrame* f, const JexVideoFrame* source,
                                                  bool flip);
// Converts source to target (0: destination's own format) into the
// destination's buffer when its layout fits and it is the only holder of
// its object, else re-points destination at a newly converted frame. False
// on any failure; after a failed in-place conversion the pixels are
// undefined but the handle stays valid.
bool JexVideoFrameConvertInto(JexVideoFrame* destination, const JexVideoFrame* source,
                              JexMediaFormat target);
// The "JPEG" file of an "MJPG" frame: its lead (start marker and any APP0
// segment) replaced by a standard header with the Huffman tables.
JexVideoFrame* JexVideoFrameConstructJpegFromMjpg(JexVideoFrame* f, const JexVideoFrame* source,
                                                  JexAllocator* allocator);

// The pixel steps on laid-out objects of equal size. Convert: to I420 with
// flip (dither 0), or from I420 with a dither level (flip false). False for
// a pair without a kernel, an interleaved plane or a kernel's failure.
bool JexVideoFrameImplConvert(JexVideoFrameImpl* destination, const JexVideoFrameImpl* source,
                              bool flip, int32_t ditherLevel);
// To I420 turned by rotation degrees (0, 90, 180 or 270; for 90 and 270 the
// destination is the source's height by its width).
bool JexVideoFrameImplConvertWithRotation(JexVideoFrameImpl* destination,
                                          const JexVideoFrameImpl* source, uint32_t rotation);
// Same size and format: the visible rows of each plane.
bool JexVideoFrameImplCopyPixels(JexVideoFrameImpl* destination, const JexVideoFrameImpl* source);
}

#endif
