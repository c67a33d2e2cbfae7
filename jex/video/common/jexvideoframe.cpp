/*
 * Builds reference-counted video frames: a JexVideoFrame is a shared handle to a
 * JexVideoFrameImpl, which holds the media frame base and the plane descriptions. The public
 * constructors go through Make_, which allocates the object, lets a builder fill it and wraps it
 * in the handle. Own buffers are laid out by BuildOwn_, which may widen I420 pitches, while
 * external buffers keep the planes they are given. Since handles share one object, a holder calls
 * one of the MakeUnique functions before writing, and gets a separate object only if others still
 * hold the old one.
 */
#include "jex/video/common/jexvideoframe.h"

#include <string.h>

#include "jex/utils/jexmediatype.h"
#include "jex/video/common/jexvideoformat.h"
#include "jex/video/common/jexvideoframeinline.h"

namespace {

// Own I420 buffers keep this much beyond their planes for the alignment gaps.
constexpr JexSizeT kI420Reserve = 64;

// YU12 does not count here, so its planes keep their given pitches and get no alignment gaps.
bool IsI420_(JexMediaFormat fourcc) { return fourcc == JexVideoFourcc("I420"); }

// Gives an I420 plane set the pitches of an own buffer: luma a multiple of 16,
// chroma a multiple of 8, each plane keeping its rows and its visible column.
void Repitch_(JexVideoPlane* planes, JexSizeT count) {
  if (count == 0 || planes[0].pitch == 0) return;
  JexSizeT P = (planes[0].pitch + 15) / 16 * 16;
  for (JexSizeT i = 0; i < count && i < 3; ++i) {
    JexVideoPlane* p = &planes[i];
    JexSizeT alignment = i == 0 ? 16 : 8;
    // A plane whose pitch is already a suitable multiple is left alone, even if the luma pitch has
    // changed.
    if (p->pitch == 0 || p->pitch % alignment == 0) continue;
    // Chroma normally takes half the new luma pitch: a 642 byte luma row becomes 656 and a 321
    // byte chroma row 328. The pitch must not shrink below the old one, so with luma 32 and chroma
    // 20 the half, 16, is replaced by 20 rounded up to 24.
    JexSizeT N = i == 0 ? P : P / 2;
    JexSizeT O = p->pitch;
    if (N < O) N = (O + alignment - 1) / alignment * alignment;
    // A partial last row is counted as a whole one. The offset keeps its row and column under the
    // new pitch: 1290 at pitch 642 is row 2, column 6, and becomes 2 * 656 + 6 = 1318.
    p->size = (p->size + O - 1) / O * N;
    p->offset = p->offset / O * N + p->offset % O;
    p->step = 1;
    p->pitch = N;
  }
}

// Copies a plane's visible rows, each one source pitch long from its first
// visible sample, never past the end of either plane.
void CopyPlane_(const JexVideoPlane* from, JexVideoPlane* to) {
  if (from->buffer == nullptr || to->buffer == nullptr) return;
  // Without a pitch there are no rows to step through, so everything after the offset is copied as
  // one block, cut to the smaller remainder.
  if (to->pitch == 0 || from->pitch == 0) {
    if (from->offset >= from->size || to->offset >= to->size) return;
    JexSizeT n = to->size - to->offset;
    if (from->size - from->offset < n) n = from->size - from->offset;
    memcpy(to->buffer + to->offset, from->buffer + from->offset, n);
    return;
  }
  for (JexSizeT row = 0; row < from->height; ++row) {
    JexSizeT src = from->offset + row * from->pitch, dst = to->offset + row * to->pitch;
    if (src >= from->size || dst >= to->size) break;
    // A full pitch from the first visible sample also takes in the right margin and runs into the
    // next row's left margin. On the last row that can pass the end of the plane, which is why the
    // length is cut to what remains on both sides.
    JexSizeT n = from->pitch;
    if (from->size - src < n) n = from->size - src;
    if (to->size - dst < n) n = to->size - dst;
    memcpy(to->buffer + dst, from->buffer + src, n);
  }
}

// planes describes the source and is read for the pixels, while layout is the copy that may be
// repitched and decides the new buffer. A null return means the base was not constructed, so the
// caller only has to free the memory of o.
JexVideoFrameImpl* BuildOwn_(JexVideoFrameImpl* o, JexMediaFormat fourcc, JexSizeT width,
                             JexSizeT height, const JexVideoPlane* planes, JexSizeT count,
                             const JexProperties* properties, JexAllocator* bufferAllocator,
                             JexAllocator* allocator, bool copyPixels) {
  memset(o, 0, sizeof *o);
  if (count > JEX_VIDEOFRAME_MAX_PLANES) return nullptr;
  JexVideoPlane layout[JEX_VIDEOFRAME_MAX_PLANES];
  memset(layout, 0, sizeof layout);
  if (count != 0) memcpy(layout, planes, count * sizeof *planes);
  bool i420 = IsI420_(fourcc);
  if (i420) Repitch_(layout, count);
  // Aligning a plane start to 16 skips at most 15 bytes, so three planes need no more than 45 of
  // the 64 reserved. I420 at 640 x 480 asks for 460800 + 64 bytes.
  JexSizeT total = i420 ? kI420Reserve : 0;
  for (JexSizeT i = 0; i < count; ++i)
    if (__builtin_add_overflow(total, layout[i].size, &total)) return nullptr;
  if (total == kI420Reserve && i420 && count == 0) total = 0;
  if (!JexMediaFrameConstruct(&o->base, nullptr, total, fourcc, JEX_MEDIA_TYPE_VIDEO, properties,
                              bufferAllocator, allocator))
    return nullptr;
  o->width = width;
  o->height = height;
  o->planeCount = count;
  uint8_t* cursor = o->base.data;
  uint8_t* end = o->base.data + total;
  for (JexSizeT i = 0; i < count; ++i) {
    if (i420) {
      uint8_t* aligned = (uint8_t*)(((uintptr_t)cursor + 15) & ~(uintptr_t)15);
      // The gap before an aligned plane is cleared so that no stale heap byte
      // lies inside the buffer.
      memset(cursor, 0, (JexSizeT)(aligned - cursor));
      cursor = aligned;
    }
    o->planes[i] = layout[i];
    o->planes[i].buffer = cursor;
    if (copyPixels) CopyPlane_(&planes[i], &o->planes[i]);
    cursor += layout[i].size;
  }
  // For I420 this clears what the gaps left of the reserve. In other formats the planes fill the
  // buffer exactly and nothing remains.
  if (cursor != nullptr && cursor < end) memset(cursor, 0, (JexSizeT)(end - cursor));
  return o;
}

}  // namespace

JexVideoFrameImpl* JexVideoFrameImplConstruct(JexVideoFrameImpl* o, JexMediaFormat fourcc,
                                              JexSizeT width, JexSizeT height,
                                              const JexVideoPlane* planes, JexSizeT planeCount,
                                              const JexProperties* properties,
                                              JexAllocator* bufferAllocator,
                                              JexAllocator* allocator) {
  return BuildOwn_(o, fourcc, width, height, planes, planeCount, properties, bufferAllocator,
                   allocator, true);
}

// The plane descriptions are stored as given, including pitches and buffer pointers, and no pixel
// is copied. The memory they point to therefore has to stay valid as long as the object uses it.
JexVideoFrameImpl* JexVideoFrameImplConstructWithExternalBuffer(
    JexVideoFrameImpl* o, JexMediaFormat fourcc, void* buffer, JexSizeT size, void* owner,
    JexMediaFrameRelease release, JexSizeT width, JexSizeT height, const JexVideoPlane* planes,
    JexSizeT planeCount, const JexProperties* properties, JexAllocator* allocator) {
  memset(o, 0, sizeof *o);
  if (planeCount > JEX_VIDEOFRAME_MAX_PLANES) return nullptr;
  if (!JexMediaFrameConstructWithExternalBuffer(&o->base, buffer, size, owner, release, fourcc,
                                                JEX_MEDIA_TYPE_VIDEO, properties, allocator))
    return nullptr;
  o->width = width;
  o->height = height;
  o->planeCount = planeCount;
  if (planeCount != 0) memcpy(o->planes, planes, planeCount * sizeof *planes);
  return o;
}

namespace {

// The allocator a copy of source takes its buffer from: the buffer allocator
// of an own buffer; for an external buffer, whose owner is its maker's own
// context, the object's allocator.
JexAllocator* BufferAllocatorOf_(const JexVideoFrameImpl* source) {
  if (JexMediaFrameHasOwnBuffer(&source->base) && source->base.releaseContext != nullptr)
    return (JexAllocator*)source->base.releaseContext;
  return source->base.allocator;
}

}  // namespace

// The pixels are left for the caller to write. An I420 source with unaligned pitches gets wider
// ones here, so the caller must read pitch and offset from the new frame and not reuse those of
// the source.
JexVideoFrameImpl* JexVideoFrameImplConstructWithLayout(JexVideoFrameImpl* o,
                                                        const JexVideoFrameImpl* source) {
  return BuildOwn_(o, source->base.format, source->width, source->height, source->planes,
                   source->planeCount, &source->base.properties, BufferAllocatorOf_(source),
                   source->base.allocator, false);
}

JexVideoFrameImpl* JexVideoFrameImplConstructCopy(JexVideoFrameImpl* o,
                                                  const JexVideoFrameImpl* source) {
  return BuildOwn_(o, source->base.format, source->width, source->height, source->planes,
                   source->planeCount, &source->base.properties, BufferAllocatorOf_(source),
                   source->base.allocator, true);
}

void JexVideoFrameImplDestruct(JexVideoFrameImpl* o) { JexMediaFrameDestruct(&o->base); }

// The object must have come from this allocator with exactly this size, as Make_ allocates it. The
// base is destructed first, while the object's memory is still there.
void JexVideoFrameDeleter(void* object, JexAllocator* allocator) {
  JexVideoFrameImpl* o = (JexVideoFrameImpl*)object;
  JexVideoFrameImplDestruct(o);
  JexAllocatorDeallocate(allocator, o, sizeof *o);
}

// Takes over o even on failure: if the handle cannot be built, o is destroyed here and f is left
// empty. The caller must not free o afterwards.
JexVideoFrame* JexVideoFrameConstructFromImpl(JexVideoFrame* f, JexVideoFrameImpl* o,
                                              JexAllocator* allocator) {
  if (JexSharedPtrConstruct(f, o, allocator, &JexVideoFrameDeleter) == nullptr) {
    JexVideoFrameDeleter(o, allocator);
    JexSharedPtrConstructDefault(f);
    return nullptr;
  }
  return f;
}

namespace {

// Allocates an object, lets build fill it and wraps it in f.
template <typename Build>
JexVideoFrame* Make_(JexVideoFrame* f, JexAllocator* allocator, Build build) {
  // f becomes a valid empty handle before anything can fail, so the caller may destruct it
  // whatever the result.
  JexSharedPtrConstructDefault(f);
  JexVideoFrameImpl* o =
      (JexVideoFrameImpl*)JexAllocatorAllocate(allocator, sizeof(JexVideoFrameImpl));
  if (o == nullptr) return nullptr;
  // Only the memory is returned, without a destructor call, because the builders fail before or
  // while constructing the base and never after it.
  if (build(o) == nullptr) {
    JexAllocatorDeallocate(allocator, o, sizeof *o);
    return nullptr;
  }
  return JexVideoFrameConstructFromImpl(f, o, allocator);
}

}  // namespace

JexVideoFrame* JexVideoFrameConstruct(JexVideoFrame* f, JexMediaFormat fourcc, JexSizeT width,
                                      JexSizeT height, const JexVideoPlane* planes,
                                      JexSizeT planeCount, const JexProperties* properties,
                                      JexAllocator* bufferAllocator, JexAllocator* allocator) {
  return Make_(f, allocator, [&](JexVideoFrameImpl* o) {
    return JexVideoFrameImplConstruct(o, fourcc, width, height, planes, planeCount, properties,
                                      bufferAllocator, allocator);
  });
}

JexVideoFrame* JexVideoFrameConstructWithExternalBuffer(
    JexVideoFrame* f, JexMediaFormat fourcc, void* buffer, JexSizeT size, void* owner,
    JexMediaFrameRelease release, JexSizeT width, JexSizeT height, const JexVideoPlane* planes,
    JexSizeT planeCount, const JexProperties* properties, JexAllocator* allocator) {
  return Make_(f, allocator, [&](JexVideoFrameImpl* o) {
    return JexVideoFrameImplConstructWithExternalBuffer(o, fourcc, buffer, size, owner, release,
                                                        width, height, planes, planeCount,
                                                        properties, allocator);
  });
}

// The const cast serves only to compute plane addresses; the pixels are then read and copied into
// an own buffer. With null data the planes have no source, so the frame gets its layout and buffer
// but no pixels are copied in.
JexVideoFrame* JexVideoFrameConstructFromKnownFormat(JexVideoFrame* f, JexMediaFormat fourcc,
                                                     JexSizeT width, JexSizeT height,
                                                     const void* data, JexSizeT dataSize,
                                                     const JexProperties* properties,
                                                     JexAllocator* bufferAllocator,
                                                     JexAllocator* allocator) {
  JexSharedPtrConstructDefault(f);
  JexVideoPlane planes[JEX_VIDEOFRAME_MAX_PLANES];
  JexSizeT count = JexVideoPlaneConstructArrayFromFormatWithMargins(
      planes, JEX_VIDEOFRAME_MAX_PLANES, fourcc, (void*)data, dataSize, width, height, nullptr,
      false);
  if (count == 0) return nullptr;
  return JexVideoFrameConstruct(f, fourcc, width, height, planes, count, properties,
                                bufferAllocator, allocator);
}

// The planes are laid out in data, while buffer, owner and release describe the memory as a whole.
// Both early returns come before owner and release are passed on, so the buffer is then still the
// caller's.
JexVideoFrame* JexVideoFrameConstructFromKnownFormatWithExternalBuffer(
    JexVideoFrame* f, JexMediaFormat fourcc, void* buffer, JexSizeT bufferSize, void* owner,
    JexMediaFrameRelease release, JexSizeT width, JexSizeT height, void* data, JexSizeT dataSize,
    const JexProperties* properties, JexAllocator* allocator) {
  JexSharedPtrConstructDefault(f);
  if (data == nullptr) return nullptr;
  JexVideoPlane planes[JEX_VIDEOFRAME_MAX_PLANES];
  JexSizeT count = JexVideoPlaneConstructArrayFromFormatWithMargins(
      planes, JEX_VIDEOFRAME_MAX_PLANES, fourcc, data, dataSize, width, height, nullptr, false);
  if (count == 0) return nullptr;
  return JexVideoFrameConstructWithExternalBuffer(f, fourcc, buffer, bufferSize, owner, release,
                                                  width, height, planes, count, properties,
                                                  allocator);
}

// The result is a real object with the code "NULL" and no planes, unlike an empty handle, so its
// creation needs an allocation and can fail.
JexVideoFrame* JexVideoFrameConstructDefault(JexVideoFrame* f, JexAllocator* allocator) {
  return JexVideoFrameConstructWithExternalBuffer(f, JexVideoFourcc("NULL"), nullptr, 0, nullptr,
                                                  nullptr, 0, 0, nullptr, 0, nullptr, allocator);
}

JexVideoFrame* JexVideoFrameConstructCopy(JexVideoFrame* f, const JexVideoFrame* g) {
  return JexSharedPtrConstructCopy(f, g);
}

JexVideoFrame* JexVideoFrameConstructFromMediaFrame(JexVideoFrame* f, const JexSharedPtr* m) {
  const JexMediaFrame* base = (const JexMediaFrame*)JexSharedPtrGet(m);
  // The type is tested before the handle is shared as a video frame, since the other functions
  // read its object as a JexVideoFrameImpl.
  if (base == nullptr || JexMediaFrameGetType(base) != JEX_MEDIA_TYPE_VIDEO) {
    JexSharedPtrConstructDefault(f);
    return nullptr;
  }
  return JexSharedPtrConstructCopy(f, m);
}

JexVideoFrame* JexVideoFrameAssign(JexVideoFrame* f, const JexVideoFrame* g) {
  return JexSharedPtrAssign(f, g);
}

void JexVideoFrameDestruct(JexVideoFrame* f) { JexSharedPtrDestruct(f); }

namespace {

bool MakeUnique_(JexVideoFrame* f, bool copyPixels) {
  if (f->refCount == nullptr) return false;
  // A count of one means that no other handle refers to the object, so it can be written in place.
  // The acquire order keeps later pixel accesses from moving ahead of this read.
  if (__atomic_load_n(&f->refCount->useCount, __ATOMIC_ACQUIRE) == 1) return true;
  const JexVideoFrameImpl* old = JexVideoFrameGetImpl(f);
  JexVideoFrame fresh;
  if (!Make_(&fresh, f->allocator, [&](JexVideoFrameImpl* o) {
        return copyPixels ? JexVideoFrameImplConstructCopy(o, old)
                          : JexVideoFrameImplConstructWithLayout(o, old);
      }))
    return false;
  // The copy was made while f still held the old object, so a failure above leaves f unchanged.
  // After the swap fresh carries the old reference, and destructing it gives up only this handle's
  // share.
  JexSharedPtrSwap(f, &fresh);
  JexSharedPtrDestruct(&fresh);
  return true;
}

}  // namespace

bool JexVideoFrameMakeUnique(JexVideoFrame* f) { return MakeUnique_(f, true); }

// Suits a caller that will overwrite the whole picture. The old pixels remain if the frame was
// already unique, so their presence or absence must not be relied on.
bool JexVideoFrameMakeUniqueNoCopy(JexVideoFrame* f) { return MakeUnique_(f, false); }
