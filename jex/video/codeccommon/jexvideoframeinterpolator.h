// Frame interpolator: between two decoded pictures whose time stamps lie
// 2340 to 3599 units apart (a typical camera rate at 90 kHz) it averages
// them into a picture stamped half-way, for the decoder to deliver in
// between. Pool frames are reused once their consumers release them, so the
// steady state allocates nothing.
//
// An interpolator belongs to one decoder and is used under that decoder's
// lock; the frames it hands out may travel to other threads.
#ifndef JEX_VIDEO_CODECCOMMON_JEXVIDEOFRAMEINTERPOLATOR_H
#define JEX_VIDEO_CODECCOMMON_JEXVIDEOFRAMEINTERPOLATOR_H

#include "jex/os/jexallocator.h"
#include "jex/video/codeccommon/jexdecodedimageinfo.h"
#include "jex/video/common/jexvideoframe.h"

#define JEX_INTERPOLATOR_POOL 10

struct JexVideoFrameInterpolatorEntry {
  JexDecodedImageInfo info;
  JexVideoFrame frame;
  uint8_t inUse;
};

struct JexVideoFrameInterpolator {
  uint32_t poolCount;                    // entries in use, 0 to 10
  JexVideoFrameInterpolatorEntry* pool;  // 10 entries, allocated with the interpolator
  uint32_t current;                      // the entry chosen last
  JexDecodedImageInfo previousInfo;
  JexVideoFrame previousFrame;
  bool havePrevious;
  JexSizeT allocationWidth, allocationHeight;  // the size the pool frames were made for
  JexSizeT visibleWidth, visibleHeight;
  JexSizeT margin;  // samples around every plane of the pool frames
  int32_t pending;  // interpolated pictures ready (0 or 1)
  JexAllocator* bufferAllocator;
  JexAllocator* allocator;
};

extern "C" {

// Null, nothing allocated, when the pool cannot be allocated.
JexVideoFrameInterpolator* JexVideoFrameInterpolatorConstruct(JexVideoFrameInterpolator* fi,
                                                              JexAllocator* bufferAllocator,
                                                              JexAllocator* allocator,
                                                              JexSizeT margin);
void JexVideoFrameInterpolatorDestruct(JexVideoFrameInterpolator* fi);
// Offers the next decoded I420 picture; may make one interpolated picture
// pending. Allocation failures only skip interpolation.
void JexVideoFrameInterpolatorPutFrame(JexVideoFrameInterpolator* fi, const JexVideoFrame* frame,
                                       const JexDecodedImageInfo* info);
int32_t JexVideoFrameInterpolatorGetPendingCount(const JexVideoFrameInterpolator* fi);
// When one is pending: out shares it (out must be a constructed handle),
// outInfo gets its info. Otherwise nothing happens.
void JexVideoFrameInterpolatorGetFrame(JexVideoFrameInterpolator* fi, JexVideoFrame* out,
                                       JexDecodedImageInfo* outInfo);
// Forgets the previous picture.
void JexVideoFrameInterpolatorReset(JexVideoFrameInterpolator* fi);
}

#endif
