/*
 * Recycles video frames through a pool core, which is given a record size and a callback that ends
 * a record's frame. JexVideoFramePoolGetFrame takes a record from the core, builds it or resets
 * its layout, and only then hands it out through the caller's handle. A record must hold a
 * constructed impl by the time it is handed out.
 */
#include "jex/video/common/jexvideoframepool.h"

#include <string.h>

#include "jex/utils/jexmediaframepool.h"
#include "jex/video/common/jexvideoformat.h"

namespace {

// A pooled frame's object, with the layout it was built with: a frame's
// user may reshape its records, and the next user gets them as built.
struct PooledVideoFrame {
  // Must stay first: the frame accessors cast the object pointer to JexVideoFrameImpl.
  JexVideoFrameImpl impl;
  JexMediaFormat format;
  JexSizeT width;
  JexSizeT height;
  JexSizeT planeCount;
  JexVideoPlane planes[JEX_VIDEOFRAME_MAX_PLANES];
};

void DestroyPooledVideoFrame(void* object) {
  // Ends the frame only, not the record's memory, which GetFrame builds in again after a size
  // change.
  JexVideoFrameImplDestruct(&((PooledVideoFrame*)object)->impl);
}

bool BuildPooledVideoFrame(PooledVideoFrame* p, const JexVideoFramePool* pool, JexSizeT width,
                           JexSizeT height) {
  JexVideoPlane planes[JEX_VIDEOFRAME_MAX_PLANES];
  JexSizeT count = JexVideoPlaneConstructArrayFromFormatWithMargins(
      planes, JEX_VIDEOFRAME_MAX_PLANES, pool->format, nullptr, 0, width, height, nullptr, false);
  if (count == 0 ||
      JexVideoFrameImplConstruct(&p->impl, pool->format, width, height, planes, count, nullptr,
                                 pool->allocator, pool->allocator) == nullptr)
    return false;
  p->format = pool->format;
  p->width = width;
  p->height = height;
  p->planeCount = p->impl.planeCount;
  // Saved from the impl and not from the local array, which was laid out over a null buffer.
  memcpy(p->planes, p->impl.planes, sizeof p->planes);
  return true;
}

}  // namespace

JexVideoFramePool* JexVideoFramePoolConstruct(JexVideoFramePool* pool, JexMediaFormat format,
                                              uint64_t capacity, JexAllocator* allocator) {
  JexVideoPlane planes[JEX_VIDEOFRAME_MAX_PLANES];
  // A trial layout of 16 x 16 over no buffer, which rejects an unsupported format before the core
  // is made.
  if (JexVideoPlaneConstructArrayFromFormatWithMargins(planes, JEX_VIDEOFRAME_MAX_PLANES, format,
                                                       nullptr, 0, 16, 16, nullptr, false) == 0)
    return nullptr;
  if (JexMediaFramePoolCoreConstruct(&pool->core, sizeof(PooledVideoFrame), capacity,
                                     &DestroyPooledVideoFrame, allocator) == nullptr)
    return nullptr;
  pool->format = format;
  pool->allocator = allocator;
  return pool;
}

void JexVideoFramePoolDestruct(JexVideoFramePool* pool) { JexSharedPtrDestruct(&pool->core); }

bool JexVideoFramePoolGetFrame(JexVideoFramePool* pool, JexSizeT width, JexSizeT height,
                               JexVideoFrame* frame) {
  if (width == 0 || height == 0) return false;
  bool fresh = false;
  auto* p = (PooledVideoFrame*)JexMediaFramePoolCoreTake(&pool->core, &fresh);
  if (p == nullptr) return false;
  if (!fresh && (p->width != width || p->height != height)) {
    // Built for another size: its buffer does not fit.
    DestroyPooledVideoFrame(p);
    fresh = true;
  }
  if (fresh) {
    if (!BuildPooledVideoFrame(p, pool, width, height)) {
      // The record holds no constructed impl here, either because it was new or because the old
      // one was just destroyed.
      JexMediaFramePoolCoreDiscard(&pool->core, p, false);
      return false;
    }
  } else {
    // Size and format matched, so the buffer is kept and only the records a user may have changed
    // are written back.
    JexVideoFrameImpl* o = &p->impl;
    o->base.format = p->format;
    o->width = p->width;
    o->height = p->height;
    o->planeCount = p->planeCount;
    memcpy(o->planes, p->planes, sizeof o->planes);
  }
  JexMediaFramePoolCoreHandOut(&pool->core, p, frame);
  return true;
}

uint64_t JexVideoFramePoolGetIdleCount(const JexVideoFramePool* pool) {
  return JexMediaFramePoolCoreGetIdleCount(&pool->core);
}
