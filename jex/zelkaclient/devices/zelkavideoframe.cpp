/*
 * Wraps reference-counted framework frames in records that an application reads through plain
 * getters, and lays frames over pixels the application owns. Allocate makes an empty record with
 * its handle; the constructors then fill in the geometry and FrameDeleter tears it all down. A
 * wrapper normally owns a reference to its frame, but one lent through ZelkaVideoFrameLender
 * borrows it, so Lend and Return must come in pairs around a delivery. Return either forgets the
 * borrowed frame or, if a listener kept the handle, turns the loan into real ownership. A table at
 * the top maps format values to four-character codes and back.
 */
#include "jex/zelkaclient/devices/zelkavideoframe.h"

#include <stdint.h>
#include <string.h>

#include "jex/os/jextime.h"
#include "jex/utils/jexmediaformat.h"
#include "jex/video/common/jexvideoformat.h"
#include "jex/os/jexmemory.h"
#include "jex/zelkaclient/core/zelkaapi.h"
#include "zelkaapi_virtual.h"

namespace {
// The pixels stay the application's.
void KeepPixels_(void*, JexSizeT, void*) {}
}  // namespace

JexVideoFrame* ZelkaVideoFrameConstructFromRgba(JexVideoFrame* frame, const ZelkaRgbaImage* image,
                                                JexAllocator* allocator) {
  if (frame == nullptr || image == nullptr || image->pixels == nullptr || image->width == 0 ||
      image->height == 0 || allocator == nullptr)
    return nullptr;
  // Rows are packed at 4 bytes a pixel: a 640 x 480 image gets a pitch of 2560 bytes and a size of
  // 1,228,800.
  const uint64_t pitch = (uint64_t)image->width * 4;
  const uint64_t size = pitch * image->height;  // below 2^66 / 2^2: fits 64 bits
  if (size > (uint64_t)(JexSizeT)-1 / 2) return nullptr;
  JexMediaFormat rgba = 0;
  if (JexMediaFormatConstructFromCStr(&rgba, "RGBA") == nullptr) return nullptr;
  JexVideoPlane plane = {};
  plane.buffer = image->pixels;
  plane.size = (JexSizeT)size;
  plane.width = image->width;
  plane.height = image->height;
  plane.pitch = (JexSizeT)pitch;
  plane.step = 1;
  plane.offset = 0;
  return JexVideoFrameConstructWithExternalBuffer(frame, rgba, image->pixels, (JexSizeT)size,
                                                  nullptr, &KeepPixels_, image->width,
                                                  image->height, &plane, 1, nullptr, allocator);
}

// ---------------------------------------------------------------------------
// The application's video frame.

namespace {

// The codes of the ZELKA_MEDIAFORMAT values, in value order.
constexpr JexMediaFormat kFourCCs[] = {
    JexVideoFourcc("in16"), JexVideoFourcc("fl32"), JexVideoFourcc("NULL"), JexVideoFourcc("I420"),
    JexVideoFourcc("YU12"), JexVideoFourcc("YUYV"), JexVideoFourcc("YUY2"), JexVideoFourcc("yuvs"),
    JexVideoFourcc("2vuy"), JexVideoFourcc("UYVY"), JexVideoFourcc("HDYC"), JexVideoFourcc("yuv2"),
    JexVideoFourcc("yuvu"), JexVideoFourcc("NV12"), JexVideoFourcc("NV21"), JexVideoFourcc("24BG"),
    JexVideoFourcc("raw "), JexVideoFourcc("BGRA"), JexVideoFourcc("RGBA"), JexVideoFourcc("ARGB"),
    JexVideoFourcc("BYR1"), JexVideoFourcc("BYR2"), JexVideoFourcc("JPEG"), JexVideoFourcc("MJPG"),
    JexVideoFourcc("dmb1"), JexVideoFourcc("avc1"), JexVideoFourcc("hvc1"), JexVideoFourcc("M420"),
    JexVideoFourcc("420f"), JexVideoFourcc("420v"), JexVideoFourcc("Y8  ")};
constexpr int32_t kFormatCount = sizeof(kFourCCs) / sizeof(kFourCCs[0]);
// The position in the table is the format value, so the order must follow the enum. The assertion
// catches a missing or extra entry, but not two entries that changed places.
static_assert(kFormatCount == ZELKA_MEDIAFORMAT_Y8 + 1, "one code per format value");

// Runs when the last handle to a wrapper goes, and directly from Allocate when no handle could be
// made. It drops the wrapper's frame reference, so x->frame must hold a counted or an empty
// reference by then, not a borrowed one. ZelkaVideoFrameGet passes this same function along to
// recognise a video frame handle.
void FrameDeleter(void* object, JexAllocator* allocator) {
  auto* x = static_cast<ZelkaVideoFrame*>(object);
  JexVideoFrameDestruct(&x->frame);
  JexStringDestruct(&x->format);
  JexAllocatorDeallocate(allocator, x, sizeof(*x));
}

// The record with every field zero and empty, and its handle; null (handle
// empty, nothing left) when memory runs out.
ZelkaVideoFrame* Allocate(JexSharedVoidPtr* handle, JexAllocator* allocator) {
  // Emptied before the first check, so that each early return leaves the caller a handle it can
  // still destruct.
  JexSharedVoidPtrConstructDefault(handle);
  if (allocator == nullptr) return nullptr;
  auto* x = static_cast<ZelkaVideoFrame*>(JexAllocatorAllocate(allocator, sizeof(ZelkaVideoFrame)));
  if (x == nullptr) return nullptr;
  *x = ZelkaVideoFrame{};
  x->allocator = allocator;
  // INT64_MAX marks a clock as unknown until a constructor or ZelkaVideoFrameSetTimeProperties
  // fills it in.
  x->elapsedTime = INT64_MAX;
  x->timestamp = INT64_MAX;
  JexStringConstructDefault(&x->format, allocator);
  JexSharedPtrConstructDefault(&x->frame);
  if (JexSharedVoidPtrConstruct(handle, x, allocator, &FrameDeleter) == nullptr) {
    // No handle took over the record, so the deleter is called by hand.
    FrameDeleter(x, allocator);
    JexSharedVoidPtrConstructDefault(handle);
    return nullptr;
  }
  return x;
}

// A clock field of a lent wrapper: read from the framework frame.
constexpr JexTime kTimeOfFrame = INT64_MIN;

// Saturates instead of wrapping: 5,000,000,000 becomes 4,294,967,295, where a plain cast would
// give 705,032,704.
uint32_t FrameClamp32(JexSizeT value) { return value > UINT32_MAX ? UINT32_MAX : (uint32_t)value; }

// Copies the description of a plane, not its samples: data points into the frame's buffer and is
// good as long as the frame is.
void FillPlane(ZelkaVideoFramePlane* plane, const JexVideoPlane* source) {
  plane->data = source->buffer;
  plane->offset = FrameClamp32(source->offset);
  plane->size = FrameClamp32(source->size);
  plane->pitch = FrameClamp32(source->pitch);
  plane->width = FrameClamp32(source->width);
  plane->height = FrameClamp32(source->height);
}

}  // namespace

ZelkaVideoFrame* ZelkaVideoFrameGet(const JexSharedVoidPtr* handle, const char* api) {
  return static_cast<ZelkaVideoFrame*>(
      ZelkaApiHandleRecord_(handle, &FrameDeleter, api, "video frame"));
}

JexSharedVoidPtr* ZelkaVideoFrameConstructFromFrame_(JexSharedVoidPtr* handle,
                                                     const JexVideoFrame* frame,
                                                     JexAllocator* allocator) {
  const auto* source = static_cast<const JexVideoFrameImpl*>(JexSharedPtrGet(frame));
  if (source == nullptr) {
    JexSharedVoidPtrConstructDefault(handle);
    return nullptr;
  }
  ZelkaVideoFrame* x = Allocate(handle, allocator);
  if (x == nullptr) return nullptr;
  char code[8];
  // Two steps can fail here, the format text and the shared reference that keeps the pixels alive.
  // In both cases dropping the sole handle reference runs FrameDeleter on the half-filled record.
  if (JexStringAssignCStr(&x->format, JexMediaFormatGetCStr(&source->base.format, code)) ==
          nullptr ||
      JexVideoFrameAssign(&x->frame, frame) == nullptr) {
    JexSharedVoidPtrDestruct(handle);
    return nullptr;
  }
  x->data = source->base.data;
  x->size = FrameClamp32(source->base.size);
  x->width = FrameClamp32(source->width);
  x->height = FrameClamp32(source->height);
  // Planes the frame lacks keep the zeros from Allocate; an NV12 frame with two planes leaves cr
  // zero.
  if (source->planeCount >= 1) FillPlane(&x->y, &source->planes[0]);
  if (source->planeCount >= 2) FillPlane(&x->cb, &source->planes[1]);
  if (source->planeCount >= 3) FillPlane(&x->cr, &source->planes[2]);
  // Read once, unlike in a lent wrapper, so the getters later answer from the fields.
  x->elapsedTime = JexMediaFrameGetElapsedTime(&x->frame);
  x->timestamp = JexMediaFrameGetTimestamp(&x->frame);
  return handle;
}

namespace {

// The geometry of source into x (the frame reference is the caller's).
void FillFrom(ZelkaVideoFrame* x, const JexVideoFrameImpl* source) {
  x->data = source->base.data;
  x->size = FrameClamp32(source->base.size);
  x->width = FrameClamp32(source->width);
  x->height = FrameClamp32(source->height);
  ZelkaVideoFramePlane* planes[3] = {&x->y, &x->cb, &x->cr};
  // The wrapper is reused from frame to frame, so missing planes must be cleared: a two-plane
  // frame after a three-plane one would otherwise still show the old cr pointer. Planes past the
  // third are not shown.
  for (JexSizeT p = 0; p < 3; ++p) {
    if (p < source->planeCount)
      FillPlane(planes[p], &source->planes[p]);
    else
      *planes[p] = ZelkaVideoFramePlane{};
  }
}

}  // namespace

void ZelkaVideoFrameLenderConstruct(ZelkaVideoFrameLender* l) {
  JexSharedVoidPtrConstructDefault(&l->handle);
  // 0 means that no format text has been written yet, which makes the first Lend write it.
  l->format = 0;
  l->lent = false;
}

void ZelkaVideoFrameLenderDestruct(ZelkaVideoFrameLender* l) {
  // A loan still open is settled first. Otherwise dropping the handle could run FrameDeleter on a
  // borrowed frame and release a reference the wrapper never took.
  if (l->lent) ZelkaVideoFrameReturn_(l);
  JexSharedVoidPtrDestruct(&l->handle);
  JexSharedVoidPtrConstructDefault(&l->handle);
}

const JexSharedVoidPtr* ZelkaVideoFrameLend_(ZelkaVideoFrameLender* l, const JexVideoFrame* frame,
                                             JexAllocator* allocator) {
  // Fields read directly: this runs for every frame of a stream.
  const auto* source = static_cast<const JexVideoFrameImpl*>(frame->object);
  if (source == nullptr) return nullptr;
  // Empty before the first lend and after a listener kept the previous wrapper; in both cases a
  // new one is built.
  auto* x = static_cast<ZelkaVideoFrame*>(l->handle.object);
  if (x == nullptr) {
    x = Allocate(&l->handle, allocator);
    if (x == nullptr) return nullptr;
    l->format = 0;
  }
  // The text is rewritten just when the code changes, so a stream of one format does no string
  // work per frame. A code of 0 is always written, since it also stands for a fresh wrapper
  // without text.
  if (l->format != source->base.format || l->format == 0) {
    char code[8];
    if (JexStringAssignCStr(&x->format, JexMediaFormatGetCStr(&source->base.format, code)) ==
        nullptr)
      return nullptr;
    l->format = source->base.format;
  }
  // Borrowed: the caller holds the frame until Return.
  x->frame = *frame;
  // The wrapper may have served an earlier frame, whose user data must not show up on this one.
  x->userData = nullptr;
  FillFrom(x, source);
  // The clocks are read from the frame only when asked for: most hooks
  // never ask, and each read is a lookup in the frame's locked properties.
  x->elapsedTime = kTimeOfFrame;
  x->timestamp = kTimeOfFrame;
  // Set after the last step that can fail, so a null result leaves no loan to return.
  l->lent = true;
  return &l->handle;
}

void ZelkaVideoFrameReturn_(ZelkaVideoFrameLender* l) {
  if (!l->lent) return;
  l->lent = false;
  auto* x = static_cast<ZelkaVideoFrame*>(l->handle.object);
  if (x == nullptr) return;
  // A count of 1 is the lender's own reference. The acquire load keeps the reset below from moving
  // ahead of this check.
  if (__atomic_load_n(&l->handle.refCount->useCount, __ATOMIC_ACQUIRE) == 1) {
    // Nobody kept it: the borrowed reference is forgotten, not released.
    x->frame = JexVideoFrame{};
    return;
  }
  // A listener kept the handle (and may read it on another thread now): the
  // wrapper takes a reference of its own to the frame it already names, and
  // is the listener's from now on.
  JexSharedPtr taken;
  // The copy is made for the count it adds and is deliberately not destructed: that count now
  // belongs to x->frame, and FrameDeleter gives it back. It must come before the handle is
  // dropped, because the listener may let go meanwhile and the deleter would then run right here.
  JexSharedPtrConstructCopy(&taken, &x->frame);
  JexSharedVoidPtrDestruct(&l->handle);
  // An empty handle tells the next Lend to build a new wrapper instead of reusing the listener's.
  JexSharedVoidPtrConstructDefault(&l->handle);
}

JexSharedVoidPtr* ZelkaVideoFrameConstructFromKnownFormatWithExternalBuffer(
    JexSharedVoidPtr* handle, int32_t format, uint8_t* buffer, uint32_t size,
    ZelkaVideoFrameReleaseCallback release, void* releaseData, uint32_t width, uint32_t height,
    JexAllocator* allocator) {
  JexSharedVoidPtrConstructDefault(handle);
  // A zero size has no layout; the layout itself refuses a buffer too small
  // for width x height in the format, so nothing past it is ever read.
  if (buffer == nullptr || size == 0 || width == 0 || height == 0) return nullptr;
  const uint32_t fourcc = ZelkaMediaFormatToFourCC(format);
  // ZelkaMediaFormatToFourCC gives "NULL" for the null format and for values outside the table
  // alike, so one test refuses both.
  if (fourcc == JexVideoFourcc("NULL")) return nullptr;
  ZelkaVideoFrame* x = Allocate(handle, allocator);
  if (x == nullptr) return nullptr;
  JexVideoFrame built;
  if (JexVideoFrameConstructFromKnownFormatWithExternalBuffer(&built, fourcc, buffer, size,
                                                              releaseData, release, width, height,
                                                              buffer, size, nullptr,
                                                              allocator) == nullptr) {
    JexSharedVoidPtrDestruct(handle);
    return nullptr;
  }
  // The empty frame from Allocate is destructed before built's reference moves in by plain
  // assignment. built is not destructed afterwards, as that would release the reference twice.
  JexVideoFrameDestruct(&x->frame);
  x->frame = built;
  x->data = buffer;
  x->size = size;
  x->width = width;
  x->height = height;
  if (!ZelkaVideoFrameSetTimeProperties(x, 0, 0)) {
    // The frame owns the buffer now: its release runs with the handle's.
    JexSharedVoidPtrDestruct(handle);
    return nullptr;
  }
  return handle;
}

bool ZelkaVideoFrameSetTimeProperties(ZelkaVideoFrame* frame, JexTime elapsedTime,
                                      JexTime timestamp) {
  // 0 is replaced by the current clock, so a literal 0 cannot be stored.
  if (elapsedTime == 0) elapsedTime = JexTimeGetCurrentMonotonicTime();
  if (timestamp == 0) timestamp = JexTimeGetCurrentSystemTime();
  // The frame's properties are set before the fields, so wrapper and frame still agree after a
  // failure. On a lent wrapper the fields then replace the kTimeOfFrame marker until the next
  // Lend.
  if (!JexMediaFrameSetTimes(&frame->frame, elapsedTime, timestamp)) return false;
  frame->elapsedTime = elapsedTime;
  frame->timestamp = timestamp;
  return true;
}

uint32_t ZelkaVideoFrameGetWidth(const ZelkaVideoFrame* frame) { return frame->width; }
uint32_t ZelkaVideoFrameGetHeight(const ZelkaVideoFrame* frame) { return frame->height; }
uint32_t ZelkaVideoFrameGetSize(const ZelkaVideoFrame* frame) { return frame->size; }
// Borrowed: the pointer is good as long as a handle keeps the wrapper and its frame.
uint8_t* ZelkaVideoFrameGetData(const ZelkaVideoFrame* frame) { return frame->data; }
const JexString* ZelkaVideoFrameGetFormat(const ZelkaVideoFrame* frame) { return &frame->format; }

// Makes six getters per plane. The first argument is pasted onto the function name and the second
// picks the field: (Cb, cb) gives ZelkaVideoFrameGetPitchCb, which reads f->cb.pitch.
#define ZELKA_VIDEOFRAME_PLANE_GETTERS(Plane, field)                                            \
  uint8_t* ZelkaVideoFrameGetData##Plane(const ZelkaVideoFrame* f) { return f->field.data; }    \
  uint32_t ZelkaVideoFrameGetOffset##Plane(const ZelkaVideoFrame* f) { return f->field.offset; } \
  uint32_t ZelkaVideoFrameGetSize##Plane(const ZelkaVideoFrame* f) { return f->field.size; }    \
  uint32_t ZelkaVideoFrameGetPitch##Plane(const ZelkaVideoFrame* f) { return f->field.pitch; }  \
  uint32_t ZelkaVideoFrameGetWidth##Plane(const ZelkaVideoFrame* f) { return f->field.width; }  \
  uint32_t ZelkaVideoFrameGetHeight##Plane(const ZelkaVideoFrame* f) { return f->field.height; }
ZELKA_VIDEOFRAME_PLANE_GETTERS(Y, y)
ZELKA_VIDEOFRAME_PLANE_GETTERS(Cb, cb)
ZELKA_VIDEOFRAME_PLANE_GETTERS(Cr, cr)
#undef ZELKA_VIDEOFRAME_PLANE_GETTERS

JexTime ZelkaVideoFrameGetElapsedTime(const ZelkaVideoFrame* frame) {
  // Just the lent marker INT64_MIN sends the call on to the frame; INT64_MAX, for unknown, is
  // returned as it stands.
  return frame->elapsedTime != kTimeOfFrame
             ? frame->elapsedTime
             : JexMediaFrameGetElapsedTime(const_cast<JexVideoFrame*>(&frame->frame));
}
JexTime ZelkaVideoFrameGetTimestamp(const ZelkaVideoFrame* frame) {
  return frame->timestamp != kTimeOfFrame
             ? frame->timestamp
             : JexMediaFrameGetTimestamp(const_cast<JexVideoFrame*>(&frame->frame));
}
void* ZelkaVideoFrameGetUserData(const ZelkaVideoFrame* frame) { return frame->userData; }
void ZelkaVideoFrameSetUserData(ZelkaVideoFrame* frame, void* userData) {
  frame->userData = userData;
}
const JexVideoFrame* ZelkaVideoFrameGetFrame_(const ZelkaVideoFrame* frame) {
  return &frame->frame;
}

int32_t ZelkaMediaFormatFromFourCC(uint32_t fourcc) {
  // The index found is the format value: "I420" is entry 3, and ZelkaMediaFormatToFourCC(3) gives
  // "I420" back.
  for (int32_t i = 0; i < kFormatCount; ++i) {
    if (kFourCCs[i] == fourcc) return i;
  }
  return ZELKA_MEDIAFORMAT_NULL;
}

uint32_t ZelkaMediaFormatToFourCC(int32_t format) {
  // The value is signed, so both ends are checked: with 31 entries, -1 and 31 both give "NULL".
  return format >= 0 && format < kFormatCount ? kFourCCs[format] : JexVideoFourcc("NULL");
}

ZelkaVideoPlane* ZelkaVideoPlaneConstructDefault(void) {
  // The caller sets the fields; they start zero here all the same.
  void* storage = JexAllocatorAllocate(JexMemoryGetAllocator(), sizeof(ZelkaVideoPlane));
  if (storage != nullptr) memset(storage, 0, sizeof(ZelkaVideoPlane));
  return static_cast<ZelkaVideoPlane*>(storage);
}

ZelkaVideoPlane* ZelkaVideoPlaneConstructCopy(const ZelkaVideoPlane* plane) {
  void* storage = JexAllocatorAllocate(JexMemoryGetAllocator(), sizeof(ZelkaVideoPlane));
  // A bytewise copy: whatever the plane points to is shared with the original, not duplicated.
  if (storage != nullptr) memcpy(storage, plane, sizeof(ZelkaVideoPlane));
  return static_cast<ZelkaVideoPlane*>(storage);
}

void ZelkaVideoPlaneDestruct(ZelkaVideoPlane* plane) {
  // Allocator and size must match those of the two constructors above, so a plane from elsewhere
  // must not be passed in.
  if (plane != nullptr) JexAllocatorDeallocate(JexMemoryGetAllocator(), plane, sizeof *plane);
}
