/*
 * Averages neighbouring decoded I420 pictures into an extra one, drawn from a pool of
 * reference-counted frames. The first PutFrame makes the pool and a change of picture size remakes
 * it. PutFrame compares the new picture with the stored previous one, may fill a pool frame, and
 * then stores the new picture as the previous one. GetFrame shares the filled frame with the
 * caller, and the use count later shows when that frame is free again.
 */
#include "jex/video/codeccommon/jexvideoframeinterpolator.h"

#include <string.h>

#include "jex/video/common/jexi420blend.h"
#include "jex/video/common/jexvideoformat.h"
#include "jex/video/common/jexvideoframeinline.h"

namespace {

// A count of 1 means that only the pool holds the frame; an empty handle gives 0. The acquire load
// keeps later writes to the samples from moving ahead of this check.
uint32_t UseCount_(const JexVideoFrame* f) {
  return f->refCount == nullptr ? 0 : __atomic_load_n(&f->refCount->useCount, __ATOMIC_ACQUIRE);
}

// An I420 frame of the allocation size with the margin around every plane,
// narrowed to the visible size.
bool MakePoolFrame_(JexVideoFrameInterpolator* fi, JexVideoFrameInterpolatorEntry* e) {
  const JexSizeT w = fi->allocationWidth, h = fi->allocationHeight, m = fi->margin;
  const JexSizeT cw = (w + 1) / 2, ch = (h + 1) / 2;
  JexVideoPlane planes[3];
  // The last value is the offset of the first sample, past the top and left margins: w 640 and m
  // 16 give a pitch of 672 and an offset of 16 * 672 + 16 = 10768.
  planes[0] = {nullptr, (w + 2 * m) * (h + 2 * m), w, h, w + 2 * m, 1, m * (w + 2 * m) + m};
  for (int i = 1; i < 3; ++i)
    planes[i] = {nullptr, (cw + 2 * m) * (ch + 2 * m), cw, ch, cw + 2 * m, 1, m * (cw + 2 * m) + m};
  if (JexVideoFrameConstruct(&e->frame, JexVideoFourcc("I420"), w, h, planes, 3, nullptr,
                             fi->bufferAllocator, fi->allocator) == nullptr) {
    // An empty handle lets the destructor run over this entry like any other.
    JexSharedPtrConstructDefault(&e->frame);
    return false;
  }
  JexVideoFrameSetVisibleArea(&e->frame, fi->visibleWidth, fi->visibleHeight, 0, 0);
  e->info.timestamp = 0;
  e->info.interpolated = 0;
  e->info.concealed = 0;
  e->inUse = 0;
  return true;
}

void EmptyPool_(JexVideoFrameInterpolator* fi) {
  for (uint32_t i = 0; i < fi->poolCount; ++i) {
    JexVideoFrameDestruct(&fi->pool[i].frame);
    JexSharedPtrConstructDefault(&fi->pool[i].frame);
    fi->pool[i].inUse = 0;
  }
  // A count of 0 makes PutFrame take the new size and build frames again; pending must drop with
  // it because current refers to an emptied entry.
  fi->poolCount = 0;
  fi->pending = 0;
}

// The entry the next interpolated picture goes to, or -1.
int32_t Choose_(JexVideoFrameInterpolator* fi) {
  for (uint32_t i = 0; i < fi->poolCount; ++i)
    if (UseCount_(&fi->pool[i].frame) == 1) return (int32_t)i;
  uint32_t chosen;
  if (fi->poolCount == JEX_INTERPOLATOR_POOL) {
    // With all ten frames held by consumers, the last entry gives up its frame.
    chosen = fi->poolCount - 1;
  } else if (MakePoolFrame_(fi, &fi->pool[fi->poolCount])) {
    ++fi->poolCount;
    // A new entry is stamped 0, so it normally has the lowest stamp and is the one chosen.
    chosen = 0;
    for (uint32_t i = 1; i < fi->poolCount; ++i)
      if (fi->pool[i].info.timestamp < fi->pool[chosen].info.timestamp) chosen = i;
  } else {
    if (fi->poolCount == 0) return -1;
    chosen = fi->poolCount - 1;
  }
  // Writing into a shared frame would alter a picture that a consumer still holds, so the handle
  // must be made unique first.
  if (UseCount_(&fi->pool[chosen].frame) != 1 && !JexVideoFrameMakeUniqueNoCopy(&fi->pool[chosen].frame))
    return -1;
  return (int32_t)chosen;
}

}  // namespace

extern "C" {

JexVideoFrameInterpolator* JexVideoFrameInterpolatorConstruct(JexVideoFrameInterpolator* fi,
                                                              JexAllocator* bufferAllocator,
                                                              JexAllocator* allocator,
                                                              JexSizeT margin) {
  memset(fi, 0, sizeof *fi);
  fi->pool = (JexVideoFrameInterpolatorEntry*)JexAllocatorAllocate(
      allocator, sizeof(JexVideoFrameInterpolatorEntry) * JEX_INTERPOLATOR_POOL);
  if (fi->pool == nullptr) return nullptr;
  for (int i = 0; i < JEX_INTERPOLATOR_POOL; ++i) {
    JexDecodedImageInfoConstructDefault(&fi->pool[i].info);
    JexSharedPtrConstructDefault(&fi->pool[i].frame);
    fi->pool[i].inUse = 0;
  }
  JexDecodedImageInfoConstructDefault(&fi->previousInfo);
  JexSharedPtrConstructDefault(&fi->previousFrame);
  fi->margin = margin;
  fi->bufferAllocator = bufferAllocator;
  fi->allocator = allocator;
  return fi;
}

void JexVideoFrameInterpolatorDestruct(JexVideoFrameInterpolator* fi) {
  if (fi->pool != nullptr) {
    // Covers all ten entries, not just poolCount, as unused ones hold empty handles.
    for (int i = 0; i < JEX_INTERPOLATOR_POOL; ++i) JexVideoFrameDestruct(&fi->pool[i].frame);
    JexAllocatorDeallocate(fi->allocator, fi->pool,
                           sizeof(JexVideoFrameInterpolatorEntry) * JEX_INTERPOLATOR_POOL);
    fi->pool = nullptr;
  }
  JexVideoFrameDestruct(&fi->previousFrame);
  JexSharedPtrConstructDefault(&fi->previousFrame);
}

void JexVideoFrameInterpolatorPutFrame(JexVideoFrameInterpolator* fi, const JexVideoFrame* frame,
                                       const JexDecodedImageInfo* info) {
  const JexSizeT w = JexVideoFrameGetWidth(frame), h = JexVideoFrameGetHeight(frame);
  if (fi->poolCount != 0 && (w != fi->allocationWidth || h != fi->allocationHeight)) {
    EmptyPool_(fi);
    fi->havePrevious = false;
  }
  if (fi->poolCount == 0) {
    fi->allocationWidth = fi->visibleWidth = w;
    fi->allocationHeight = fi->visibleHeight = h;
    uint32_t made = 0;
    while (made < 4 && MakePoolFrame_(fi, &fi->pool[made])) ++made;
    fi->poolCount = made;
    if (made == 0) return;
  }
  // Unsigned subtraction survives the wrap of the 32-bit stamp: from 4294965296 to 1000 is a gap
  // of 3000. A stamp that steps slightly backwards gives a huge gap and fails the range test.
  const uint32_t t = info->timestamp, tp = fi->previousInfo.timestamp;
  const uint32_t gap = t - tp;
  if (fi->havePrevious && gap >= 2340 && gap <= 3599) {
    int32_t k = Choose_(fi);
    if (k >= 0 &&
        JexVideoFrameAverageI420Frames_(&fi->previousFrame, frame, &fi->pool[k].frame)) {
      JexDecodedImageInfo* e = &fi->pool[k].info;
      // Half the gap, rounded up: 2999 gives tp + 1500.
      e->timestamp = tp + ((gap + 1) >> 1);
      e->interpolated = 1;
      e->concealed = 0;
      e->reserved16 = info->reserved16 < fi->previousInfo.reserved16 ? info->reserved16
                                                                      : fi->previousInfo.reserved16;
      fi->current = (uint32_t)k;
      // Set, not incremented: a new picture replaces one that was not fetched.
      fi->pending = 1;
    }
  }
  // Runs whether or not a picture was made, so the next gap is measured from this frame.
  JexVideoFrameAssign(&fi->previousFrame, frame);
  fi->previousInfo = *info;
  fi->havePrevious = true;
}

int32_t JexVideoFrameInterpolatorGetPendingCount(const JexVideoFrameInterpolator* fi) {
  return fi->pending;
}

void JexVideoFrameInterpolatorGetFrame(JexVideoFrameInterpolator* fi, JexVideoFrame* out,
                                       JexDecodedImageInfo* outInfo) {
  if (fi->pending == 0) return;
  JexVideoFrameAssign(out, &fi->pool[fi->current].frame);
  *outInfo = fi->pool[fi->current].info;
  --fi->pending;
}

// A pending picture stays fetchable, and previousFrame keeps its reference until the next PutFrame
// or the destructor.
void JexVideoFrameInterpolatorReset(JexVideoFrameInterpolator* fi) { fi->havePrevious = false; }
}
