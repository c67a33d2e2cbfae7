// Backlight compensation: watches the luma of every captured frame, keeps
// smoothed brightness means of five areas (top, left, centre, right,
// bottom) and a long-running luma histogram, decides per frame whether the
// picture is backlit, and if so brightens the luma through a tone curve.
//
// The state is plain data inside its owner (the local camera), used by one
// thread at a time; nothing is allocated per frame.
#ifndef JEX_VIDEO_COMMON_JEXBLC_H
#define JEX_VIDEO_COMMON_JEXBLC_H

#include "jex/os/jexallocator.h"
#include "jex/os/jextypes.h"
#include "jex/video/common/jexvideoframe.h"

struct JexBlc {
  uint32_t histogram[64];        // accumulated over frames; bin i counts 4i..4i+3
  uint32_t centreHistogram[64];  // the centre area of the latest frame
  uint32_t midToneLow;           // mid-tone band, luma
  uint32_t midToneHigh;
  uint64_t histogramCount;  // the sum of histogram's bins
  uint64_t centreCount;     // the sum of centreHistogram's bins
  uint64_t histogramLimit;  // width x height x 32: histogram halves beyond it
  uint64_t width, height;   // the size the bounds below are for
  uint64_t rowTop, rowBottom, colLeft, colRight;
  uint32_t meanTop, meanLeft, meanRight, meanCentre, meanBottom;  // smoothed area means
  bool detected;  // the latest verdict
};

extern "C" {

// The initial state; cannot fail (the allocator is not used).
JexBlc* JexBlcConstruct(JexBlc* blc, JexAllocator* allocator);
void JexBlcDestruct(JexBlc* blc);
// Runs the detector on a width x height 8-bit plane and, when it finds
// backlight, writes the compensated plane to dst (dst may be src with the
// same pitch); returns the verdict, dst untouched when false. A plane
// narrower than 4 or lower than 2 has no centre area: false, nothing
// measured.
bool JexBlcProcessPlane(JexBlc* blc, const uint8_t* src, JexSizeT srcPitch, uint8_t* dst,
                        JexSizeT dstPitch, JexSizeT width, JexSizeT height);
// The luma of an "I420" frame in place (chroma untouched); false, nothing
// done, for any other format. The caller holds the only reference.
bool JexBlcProcessFrameInPlace(JexBlc* blc, JexVideoFrame* frame);
}

#endif
