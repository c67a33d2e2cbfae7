/*
 * Builds, tracks and releases the picture record the codec works on, in which plane pointers into
 * a reference-counted video frame sit beside flags that describe them. Construction lays out three
 * padded planes in one aligned block, hands the block to the frame with a release callback, then
 * caches origins and pitches through LoadPlanes_, which must run again whenever the frame's
 * storage is replaced. The border state lives both in bordersExtended and in the frame's
 * "lumaPadding" property, and the reset, extend and set functions update the two together. The
 * plane setters store pointers to pixels that the record does not own.
 */
#include "jex/video/vp9/codec/common/jexvp9framebuffer.h"

#include <stdlib.h>
#include <string.h>

#include "jex/os/jexlog.h"
#include "jex/os/jexproperties.h"
#include "jex/video/common/jexplanar.h"
#include "jex/video/common/jexvideoformat.h"
#include "jex/video/common/jexvideoframeinline.h"
#include "jex/video/common/jexvideoframeproperties.h"
#include "jex/video/vp9/codec/common/jexvp9codeccommonlog_impl.h"

namespace {

// Gate in front of the "lumaPadding" accesses: the handle can exist while its object is still
// null, so both are checked before the format is read.
bool HasI420Frame_(const JexVp9FrameBuffer* picture) {
  return picture->frame != nullptr && picture->frame->object != nullptr &&
         JexVideoFrameGetFormat(picture->frame) == JexVideoFourcc("I420");
}

// Covers the per-use flags alone. Size, planes, padding, side records, visible window and
// companion links survive, which lets Reset recycle a picture without rebuilding it.
void ResetFields_(JexVp9FrameBuffer* picture) {
  picture->inUse = 0;
  picture->bordersExtended = 0;
  picture->validReference = 0;
  picture->display = 1;
}

// Origins and pitches back from the frame, which may have widened the
// pitches for alignment.
void LoadPlanes_(JexVp9FrameBuffer* picture) {
  // Reads plane 0 without looking at planeCount, so the frame must have at least one plane. A
  // missing chroma plane becomes a null origin, which ExtendPlane_ later skips.
  const JexVideoFrameImpl* o = JexVideoFrameGetImpl(picture->frame);
  picture->yBuffer = o->planes[0].buffer;
  picture->uBuffer = o->planeCount > 1 ? o->planes[1].buffer : nullptr;
  picture->vBuffer = o->planeCount > 2 ? o->planes[2].buffer : nullptr;
  // The buffer pointer is the border corner and the offset leads to the first visible sample, so y
  // minus yBuffer is the rows above plus the left border.
  picture->y = picture->yBuffer ? picture->yBuffer + o->planes[0].offset : nullptr;
  picture->u = picture->uBuffer ? picture->uBuffer + o->planes[1].offset : nullptr;
  picture->v = picture->vBuffer ? picture->vBuffer + o->planes[2].offset : nullptr;
  picture->lumaPitch = (uint32_t)o->planes[0].pitch;
  picture->chromaPitch = o->planeCount > 1 ? (uint32_t)o->planes[1].pitch : 0;
}

void ExtendPlane_(uint8_t* origin, uint32_t pitch, uint32_t width, uint32_t height, bool top,
                  bool bottom, uint32_t padding) {
  // The unsigned arithmetic below, height - 1 above all, relies on nonzero sizes. A null origin
  // stands for an absent plane.
  if (padding == 0 || width == 0 || height == 0 || origin == nullptr) return;
  // The right border takes every byte up to the next row's left border, so
  // that a pitch the frame widened for alignment holds no stale bytes.
  uint32_t right = pitch - width - padding;
  // For a pitch too small for both borders the subtraction above gives too little or wraps around,
  // so its result is replaced. With pitch 1088, width 640 and padding 160 it stands: right is 288,
  // ending exactly where the next row's 160-byte left border begins.
  if (pitch < width + 2 * padding) right = padding;
  JexImagePadLeftOrRight_(origin, origin - padding, pitch, padding, height);
  JexImagePadLeftOrRight_(origin + width - 1, origin + width, pitch, right, height);
  // The sides must be filled before this point: the rows above and below are copied whole,
  // starting in the left border, and that is what gives the corners their values.
  uint8_t* first = origin - padding;
  if (top) JexImagePadTopOrBottom_(first, first - (JexSizeT)padding * pitch, pitch, pitch, padding);
  // The last row copied below ends left - p bytes past the plane's final full row, the room
  // PaddedPlane_ adds to its size.
  uint8_t* last = first + (JexSizeT)(height - 1) * pitch;
  if (bottom) JexImagePadTopOrBottom_(last, last + pitch, pitch, pitch, padding);
}

// Rows of every plane start their visible samples on a cache-line boundary,
// so that a block copy of prediction or reconstruction touches no more lines
// than its width needs.
constexpr JexSizeT kLineBytes = 64;

// Multiples stay as they are: 0 gives 0, 64 gives 64, 65 gives 128. The addition wraps for values
// within 63 of the type's maximum.
JexSizeT RoundUpToLine_(JexSizeT n) { return (n + kLineBytes - 1) / kLineBytes * kLineBytes; }

// Layout of one padded plane of w x h samples with p border samples: a left
// border widened to a whole number of lines (at least p), a pitch of whole
// lines leaving at least p samples on the right, p rows above and below.
// The border extension copies rows from p samples left of the origin, so
// the plane keeps the widening of the left border after its last row too.
JexVideoPlane PaddedPlane_(JexSizeT w, JexSizeT h, JexSizeT p) {
  JexSizeT left = RoundUpToLine_(p);
  // For 640 x 360 with 160 border samples, left is 192 and the sum 992 rounds to 1024. That is 16
  // lines, an even count, so the pitch becomes 1088 and 256 bytes remain on the right.
  JexSizeT pitch = RoundUpToLine_(left + w + p);
  // An odd number of lines per row spreads the rows of a column over every
  // cache set.
  if ((pitch / kLineBytes) % 2 == 0) pitch += kLineBytes;
  // Continuing the example: 1088 * 680 + 32 = 739872 rounds up to 739904. The whole-line size is
  // what lets the next plane start aligned directly behind this one.
  JexSizeT size = RoundUpToLine_(pitch * (h + 2 * p) + (left - p));
  // The offset skips p full rows and the left border, 160 * 1088 + 192 = 174272 in the example.
  // The buffer stays null until the planes are placed in a block.
  return {nullptr, size, w, h, pitch, 1, p * pitch + left};
}

// Set by the release of a frame's pixels, so that a frame construction that
// failed after taking ownership of them is told apart from one that did not.
thread_local const void* t_releasedPixels = nullptr;

// Gives back the pixel storage of a picture's frame: the 8 bytes before the
// aligned start hold its distance from the allocator's block.
void ReleaseAlignedPixels_(void* data, JexSizeT size, void* context) {
  if (data == nullptr) return;
  // Tells ConstructAlignedFrame_, on the same thread, that this storage is already gone.
  t_releasedPixels = data;
  uint64_t distance;
  memcpy(&distance, (uint8_t*)data - 8, 8);
  // The size must equal the one allocated, so the extra kLineBytes + 8 here and in
  // ConstructAlignedFrame_ have to change together. The context is the allocator the block came
  // from.
  JexAllocatorDeallocate((JexAllocator*)context, (uint8_t*)data - distance, size + kLineBytes + 8);
}

// A frame over new pixel storage starting on a line boundary (left unfilled,
// as the video frame's own buffers are), with the three planes' layouts (buffers ignored) laid out
// one after the other; every plane size is a whole number of lines, so every plane keeps the
// alignment of its layout. False, frame empty and nothing held, on failure.
bool ConstructAlignedFrame_(JexVideoFrame* frame, JexSizeT width, JexSizeT height,
                            JexVideoPlane* planes, const JexProperties* properties,
                            JexAllocator* frameAllocator, JexAllocator* allocator) {
  JexSizeT total = 0;
  // Sizes are added with overflow checks, since a wrapped total would allocate a block smaller
  // than the planes placed in it.
  for (int i = 0; i < 3; ++i)
    if (__builtin_add_overflow(total, planes[i].size, &total)) return false;
  // Keeps the slack added in the next allocation from wrapping.
  if (total > (JexSizeT)-1 - kLineBytes - 8) return false;
  uint8_t* block = (uint8_t*)JexAllocatorAllocate(frameAllocator, total + kLineBytes + 8);
  if (block == nullptr) return false;
  // Adding 8 before rounding guarantees room for the stored distance. The distance lies between 8
  // and 71, so total + 72 bytes always hold the pixels. A block at address 4112 gives 4120,
  // rounded to 4160, distance 48.
  uint8_t* pixels = (uint8_t*)RoundUpToLine_((uintptr_t)block + 8);
  uint64_t distance = (uint64_t)(pixels - block);
  memcpy(pixels - 8, &distance, 8);
  uint8_t* cursor = pixels;
  for (int i = 0; i < 3; ++i) {
    // Whatever buffers the caller's layouts carried are overwritten, so MakeExclusive can pass
    // layouts copied from a live frame.
    planes[i].buffer = cursor;
    cursor += planes[i].size;
  }
  // Cleared first because the allocator may hand out an address that was released earlier on this
  // thread, and a leftover value would then look like a release of this block.
  t_releasedPixels = nullptr;
  if (JexVideoFrameConstructWithExternalBuffer(
          frame, JexVideoFourcc("I420"), pixels, total, frameAllocator, &ReleaseAlignedPixels_,
          width, height, planes, 3, properties, allocator) == nullptr) {
    // Frees the block here if the failed construction did not run the callback. Freeing without
    // the test could release it twice.
    if (t_releasedPixels != pixels) ReleaseAlignedPixels_(pixels, total, frameAllocator);
    t_releasedPixels = nullptr;
    return false;
  }
  return true;
}

}  // namespace

extern "C" {

// Overwrites the record without releasing anything, so it must not be used on a picture that still
// holds a frame, side array or 16-bit planes. The visible window starts as the full picture, and
// the pitches describe an image without borders until planes are attached.
void JexVp9FrameBufferInitialize(JexVp9FrameBuffer* picture, uint32_t width, uint32_t height) {
  memset(picture, 0, sizeof(*picture));
  ResetFields_(picture);
  picture->width = width;
  picture->height = height;
  picture->visibleWidth = width;
  picture->visibleHeight = height;
  picture->lumaPitch = width;
  picture->chromaPitch = width / 2;
}

JexVp9FrameBuffer* JexVp9FrameBufferConstruct(JexVp9FrameBuffer* picture, uint32_t width,
                                              uint32_t height, uint32_t lumaPadding,
                                              uint32_t chromaPadding, uint32_t sideCount,
                                              bool referenceCandidate,
                                              JexAllocator* frameAllocator,
                                              JexAllocator* allocator) {
  JexVp9FrameBufferInitialize(picture, width, height);
  // Both allocators are stored before anything can fail, because Destruct reads them from the
  // record.
  picture->frameAllocator = frameAllocator;
  picture->allocator = allocator;
  picture->referenceCandidate = referenceCandidate ? 1 : 0;
  JexSizeT W = width, H = height;
  JexVideoPlane planes[3];
  planes[0] = PaddedPlane_(W, H, lumaPadding);
  // Chroma sizes round up, so a 641-sample width gives 321 chroma samples. ExtendBorders derives
  // its chroma size the same way, and the two must agree.
  planes[1] = planes[2] = PaddedPlane_((W + 1) / 2, (H + 1) / 2, chromaPadding);
  JexVideoFrame* frame = (JexVideoFrame*)JexAllocatorAllocate(allocator, sizeof(JexVideoFrame));
  if (frame == nullptr) {
    JEX_LOG(JEX_LOGLEVEL_ERROR, JexVp9CodecCommonLogCategory_(), "picture handle allocation failed");
    return nullptr;
  }
  if (!ConstructAlignedFrame_(frame, W, H, planes, nullptr, frameAllocator, allocator)) {
    // The picture does not hold the handle yet, so it is freed directly. Once picture->frame is
    // set, failures go through Destruct instead.
    JexAllocatorDeallocate(allocator, frame, sizeof(JexVideoFrame));
    return nullptr;
  }
  picture->frame = frame;
  LoadPlanes_(picture);
  // A zero "lumaPadding" marks the borders of the unfilled pixels as not extended, matching the
  // cleared flag in the record.
  if (picture->yBuffer == nullptr || picture->y == nullptr ||
      !JexPropertiesSetUint(JexVideoFrameGetProperties(frame), "lumaPadding", 0, true)) {
    JexVp9FrameBufferDestruct(picture);
    return nullptr;
  }
  if (sideCount != 0) {
    picture->sideArray = (uint8_t*)JexAllocatorAllocateArray(allocator, sideCount,
                                                             JEX_VP9_FRAMEBUFFER_SIDE_RECORD_SIZE);
    if (picture->sideArray == nullptr) {
      JexVp9FrameBufferDestruct(picture);
      return nullptr;
    }
    memset(picture->sideArray, 0, (JexSizeT)sideCount * JEX_VP9_FRAMEBUFFER_SIDE_RECORD_SIZE);
    // Stored after the allocation succeeds, so the failure path above reaches Destruct with a null
    // array and a count of zero.
    picture->sideCount = sideCount;
  }
  picture->lumaPadding = (uint16_t)lumaPadding;
  picture->chromaPadding = (uint16_t)chromaPadding;
  return picture;
}

JexVp9FrameBuffer* JexVp9FrameBufferConstructView(JexVp9FrameBuffer* picture, uint32_t width,
                                                  uint32_t height, JexAllocator* frameAllocator,
                                                  JexAllocator* allocator) {
  JexVp9FrameBufferInitialize(picture, width, height);
  picture->frameAllocator = frameAllocator;
  picture->allocator = allocator;
  JexVideoFrame* frame = (JexVideoFrame*)JexAllocatorAllocate(allocator, sizeof(JexVideoFrame));
  if (frame == nullptr) return nullptr;
  if (JexVideoFrameConstructDefault(frame, allocator) == nullptr) {
    // A handle whose construction failed is returned as raw memory, without being destructed.
    JexAllocatorDeallocate(allocator, frame, sizeof(JexVideoFrame));
    return nullptr;
  }
  picture->frame = frame;
  return picture;
}

// Here pitches count samples and include both borders. A 64 x 48 picture with padding 16 and 8 has
// a luma pitch of 96 and 96 * 80 = 7680 luma samples, a chroma pitch of 48 and 48 * 40 = 1920
// samples per chroma plane.
JexVp9FrameBuffer* JexVp9FrameBufferConstructInt16(JexVp9FrameBuffer* picture, uint32_t width,
                                                   uint32_t height, uint32_t lumaPadding,
                                                   uint32_t chromaPadding,
                                                   JexAllocator* frameAllocator,
                                                   JexAllocator* allocator) {
  JexVp9FrameBufferInitialize(picture, width, height);
  picture->frameAllocator = frameAllocator;
  picture->allocator = allocator;
  uint32_t pitch = width + 2 * lumaPadding;
  uint32_t chromaPitch = width / 2 + 2 * chromaPadding;
  JexSizeT lumaCount = (JexSizeT)pitch * (height + 2 * lumaPadding);
  JexSizeT chromaCount = (JexSizeT)chromaPitch * (height / 2 + 2 * chromaPadding);
  picture->yBuffer16 = (int16_t*)JexAllocatorAllocateArray(allocator, lumaCount, sizeof(int16_t));
  picture->uBuffer16 = (int16_t*)JexAllocatorAllocateArray(allocator, chromaCount, sizeof(int16_t));
  picture->vBuffer16 = (int16_t*)JexAllocatorAllocateArray(allocator, chromaCount, sizeof(int16_t));
  // The ownership flag, paddings and pitches are set before the null check, because Destruct
  // recomputes the array sizes from them when one of the three allocations failed.
  picture->ownsInt16Planes = 1;
  picture->lumaPadding = (uint16_t)lumaPadding;
  picture->chromaPadding = (uint16_t)chromaPadding;
  picture->lumaPitch = pitch;
  picture->chromaPitch = chromaPitch;
  if (picture->yBuffer16 == nullptr || picture->uBuffer16 == nullptr ||
      picture->vBuffer16 == nullptr) {
    JexVp9FrameBufferDestruct(picture);
    return nullptr;
  }
  // Skips the rows above and the left border: 16 * 96 + 16 = 1552 samples in the example.
  picture->y16 = picture->yBuffer16 + (JexSizeT)lumaPadding * pitch + lumaPadding;
  picture->u16 = picture->uBuffer16 + (JexSizeT)chromaPadding * chromaPitch + chromaPadding;
  picture->v16 = picture->vBuffer16 + (JexSizeT)chromaPadding * chromaPitch + chromaPadding;
  return picture;
}

// Leaves companion and owner alone: the links are cleared with the record, but the pictures behind
// them are not released.
void JexVp9FrameBufferDestruct(JexVp9FrameBuffer* picture) {
  if (picture == nullptr) return;
  JexAllocator* allocator = picture->allocator;
  if (picture->ownsInt16Planes) {
    // Sizes are derived again rather than stored, so a picture owning 16-bit planes must keep its
    // height, pitches and paddings unchanged from construction until here.
    JexSizeT lumaCount = (JexSizeT)picture->lumaPitch * (picture->height + 2 * picture->lumaPadding);
    JexSizeT chromaCount =
        (JexSizeT)picture->chromaPitch * (picture->height / 2 + 2 * picture->chromaPadding);
    JexAllocatorDeallocateArray(allocator, picture->yBuffer16, lumaCount, sizeof(int16_t));
    JexAllocatorDeallocateArray(allocator, picture->uBuffer16, chromaCount, sizeof(int16_t));
    JexAllocatorDeallocateArray(allocator, picture->vBuffer16, chromaCount, sizeof(int16_t));
  }
  if (picture->frame != nullptr) {
    // Ends this handle's use of the frame first, then frees the handle's own memory.
    JexVideoFrameDestruct(picture->frame);
    JexAllocatorDeallocate(allocator, picture->frame, sizeof(JexVideoFrame));
  }
  JexAllocatorDeallocateArray(allocator, picture->sideArray, picture->sideCount,
                              JEX_VP9_FRAMEBUFFER_SIDE_RECORD_SIZE);
  memset(picture, 0, sizeof(*picture));
}

void JexVp9FrameBufferDelete(JexVp9FrameBuffer* picture) {
  if (picture == nullptr) return;
  // Saved up front, since Destruct zeroes the record together with its allocator pointer. The
  // record itself must have come from this same allocator.
  JexAllocator* allocator = picture->allocator;
  JexVp9FrameBufferDestruct(picture);
  JexAllocatorDeallocate(allocator, picture, sizeof(JexVp9FrameBuffer));
}

// Prepares a picture for its next frame while keeping its storage. Pixels, side records and
// companionCurrent are not touched.
void JexVp9FrameBufferReset(JexVp9FrameBuffer* picture) {
  ResetFields_(picture);
  if (HasI420Frame_(picture)) {
    JexPropertiesSetUint(JexVideoFrameGetProperties(picture->frame), "lumaPadding", 0, true);
  }
}

JexVp9FrameBuffer* JexVp9FrameBufferCreateQuarter(uint32_t width, uint32_t height,
                                                  uint32_t lumaPadding, uint32_t chromaPadding,
                                                  JexAllocator* allocator) {
  JexVp9FrameBuffer* picture =
      (JexVp9FrameBuffer*)JexAllocatorAllocate(allocator, sizeof(JexVp9FrameBuffer));
  if (picture == nullptr) return nullptr;
  // The shifts drop remainders, so 1922 x 1082 gives 480 x 270. One allocator serves both pixels
  // and record, which is what Delete later relies on to free the record.
  if (JexVp9FrameBufferConstruct(picture, width >> 2, height >> 2, lumaPadding, chromaPadding, 0,
                                 false, allocator, allocator) == nullptr) {
    // Construct has already given back what it took, leaving just the record to free.
    JexAllocatorDeallocate(allocator, picture, sizeof(JexVp9FrameBuffer));
    return nullptr;
  }
  return picture;
}

void JexVp9ExtendPlaneBorders(uint8_t* origin, uint32_t pitch, uint32_t width, uint32_t height,
                              bool top, bool bottom, uint32_t padding) {
  ExtendPlane_(origin, pitch, width, height, top, bottom, padding);
}

void JexVp9FrameBufferExtendBorders(JexVp9FrameBuffer* picture) {
  uint32_t wc = (picture->width + 1) / 2, hc = (picture->height + 1) / 2;
  ExtendPlane_(picture->y, picture->lumaPitch, picture->width, picture->height, true, true,
               picture->lumaPadding);
  ExtendPlane_(picture->u, picture->chromaPitch, wc, hc, true, true, picture->chromaPadding);
  ExtendPlane_(picture->v, picture->chromaPitch, wc, hc, true, true, picture->chromaPadding);
  // Passing the luma padding means that a picture with no luma border stays marked as not
  // extended.
  JexVp9FrameBufferSetBordersExtended(picture, picture->lumaPadding);
}

void JexVp9PictureExtendBorders(JexVp9FrameBuffer* picture) {
  // Trusts the flag alone, so code that writes pixels after an extension must clear it, or the
  // borders keep the earlier edge samples.
  if (!picture->bordersExtended) JexVp9FrameBufferExtendBorders(picture);
}

bool JexVp9FrameBufferSetBordersExtended(JexVp9FrameBuffer* picture, uint32_t padding) {
  // The record's flag changes even when the call then returns false for lack of an I420 frame.
  picture->bordersExtended = padding != 0 ? 1 : 0;
  if (!HasI420Frame_(picture)) return false;
  return JexPropertiesSetUint(JexVideoFrameGetProperties(picture->frame), "lumaPadding", padding,
                              true);
}

// The reverse of SetBordersExtended: recovers the flag from the frame. When it returns false the
// record's flag is left as it was.
bool JexVp9FrameBufferReadBordersExtended(JexVp9FrameBuffer* picture) {
  if (!HasI420Frame_(picture)) return false;
  const uint32_t* value = JexPropertiesGetUint(JexVideoFrameGetProperties(picture->frame),
                                               "lumaPadding");
  if (value == nullptr) return false;
  picture->bordersExtended = *value != 0 ? 1 : 0;
  return true;
}

// A count of 1 is the picture's own handle. The acquire load keeps this thread's later pixel
// accesses from being ordered before the check. Without a frame or a count the answer is false.
bool JexVp9FrameBufferIsExclusive(const JexVp9FrameBuffer* picture) {
  return picture->frame != nullptr && picture->frame->refCount != nullptr &&
         __atomic_load_n(&picture->frame->refCount->useCount, __ATOMIC_ACQUIRE) == 1;
}

// Call before writing into a picture whose frame may have been handed out. Pixels survive when the
// frame is already exclusive but are unfilled after a replacement, so callers must not depend on
// them. The record's flags stay as they were, and Reset clears them.
bool JexVp9FrameBufferMakeExclusive(JexVp9FrameBuffer* picture) {
  if (picture->frame == nullptr || picture->frame->refCount == nullptr) return false;
  if (JexVp9FrameBufferIsExclusive(picture)) return true;
  // A new buffer of the same layout, aligned as the first one was.
  const JexVideoFrameImpl* o = JexVideoFrameGetImpl(picture->frame);
  if (!HasI420Frame_(picture) || o->planeCount != 3) {
    // Frames of another format or plane count do not fit the three-plane builder, so the frame
    // replaces its own storage.
    if (!JexVideoFrameMakeUniqueNoCopy(picture->frame)) return false;
    LoadPlanes_(picture);
    return true;
  }
  JexVideoPlane planes[3];
  // Sizes, pitches and offsets are taken over, while the buffer pointers copied with them are
  // replaced during construction.
  memcpy(planes, o->planes, sizeof(planes));
  JexVideoFrame fresh;
  // The old frame stays attached until the new one exists, so a failure leaves the picture usable
  // as before.
  if (!ConstructAlignedFrame_(&fresh, o->width, o->height, planes, &o->base.properties,
                              picture->frameAllocator, picture->allocator)) {
    return false;
  }
  JexVideoFrameAssign(picture->frame, &fresh);
  JexVideoFrameDestruct(&fresh);
  // Until this call the cached origins still point into the previous storage.
  LoadPlanes_(picture);
  return true;
}

// The picture borrows the pixels: its own handle, yBuffer, uBuffer and vBuffer do not change, so
// the source frame's storage must outlive the use of these origins.
void JexVp9FrameBufferSetPlanesFromVideoFrame(JexVp9FrameBuffer* picture,
                                              const JexVideoFrame* frame) {
  const JexVideoFrameImpl* o = JexVideoFrameGetImpl(frame);
  picture->width = (uint32_t)o->width;
  picture->height = (uint32_t)o->height;
  picture->lumaPitch = o->planeCount > 0 ? (uint32_t)o->planes[0].pitch : 0;
  picture->chromaPitch = o->planeCount > 1 ? (uint32_t)o->planes[1].pitch : 0;
  uint8_t** origins[3] = {&picture->y, &picture->u, &picture->v};
  // The index is tested before the plane is read, so entries at or beyond planeCount yield null
  // origins.
  for (JexSizeT i = 0; i < 3; ++i) {
    const JexVideoPlane* p = &o->planes[i];
    *origins[i] = i < o->planeCount && p->buffer != nullptr ? p->buffer + p->offset : nullptr;
  }
}

// Copies pointers, not samples, so both pictures then address the same pixels. Paddings and border
// flags are not carried over, and dst keeps its own.
void JexVp9FrameBufferCopyPlanes(JexVp9FrameBuffer* dst, const JexVp9FrameBuffer* src) {
  dst->y = src->y;
  dst->u = src->u;
  dst->v = src->v;
  dst->width = src->width;
  dst->height = src->height;
  dst->lumaPitch = src->lumaPitch;
  dst->chromaPitch = src->chromaPitch;
}

void JexVp9FrameBufferSetPlanes(JexVp9FrameBuffer* picture, uint8_t* y, uint8_t* u, uint8_t* v) {
  picture->y = y;
  picture->u = u;
  picture->v = v;
}

// Expects even dimensions, where a chroma plane is a quarter of the luma plane. For 64 x 48 luma
// is 3072 bytes, so u starts at 3072 and v at 3840. Pitches are left alone and must be width and
// width / 2, as Initialize sets them.
void JexVp9FrameBufferSetPlanesContiguous(JexVp9FrameBuffer* picture, uint8_t* base) {
  JexSizeT luma = (JexSizeT)picture->width * picture->height;
  picture->y = base;
  picture->u = base + luma;
  picture->v = base + luma + luma / 4;
}

bool JexVp9FrameBufferSetRotation(JexVp9FrameBuffer* picture, uint32_t rotation) {
  if (picture->frame == nullptr || picture->frame->object == nullptr) return false;
  return JexPropertiesSetUint(JexVideoFrameGetProperties(picture->frame), "rotation", rotation,
                              true);
}

bool JexVp9FrameBufferSetVisibleRect(JexVp9FrameBuffer* picture, int64_t width, int64_t height,
                                     int64_t x, int64_t y) {
  if (picture->frame == nullptr || picture->frame->object == nullptr) return false;
  if (width <= 0 || height <= 0 ||
      !JexVideoFrameCrop(picture->frame, (JexSizeT)width, (JexSizeT)height, x - picture->visibleX,
                         y - picture->visibleY)) {
    return false;
  }
  // Updated after a successful crop, because the next call computes its relative position from
  // these fields.
  picture->visibleWidth = width;
  picture->visibleHeight = height;
  picture->visibleX = x;
  picture->visibleY = y;
  return true;
}

bool JexVp9FrameBufferSetVisibleMargins(JexVp9FrameBuffer* picture, uint32_t top, uint32_t bottom,
                                        uint32_t left, uint32_t right) {
  // Margins count from the full picture, not from the current window. For 1920 x 1088 with bottom
  // 4 the height is 1088 - 8 = 1080. Signed 64-bit arithmetic lets oversized margins go negative,
  // and SetVisibleRect then rejects them.
  int64_t width = (int64_t)picture->width - 2 * (int64_t)left - 2 * (int64_t)right;
  int64_t height = (int64_t)picture->height - 2 * (int64_t)top - 2 * (int64_t)bottom;
  int64_t x = 2 * (int64_t)left, y = 2 * (int64_t)top;
  // An unchanged window succeeds without touching the frame, even when none is attached.
  if (width == picture->visibleWidth && height == picture->visibleHeight &&
      x == picture->visibleX && y == picture->visibleY) {
    return true;
  }
  return JexVp9FrameBufferSetVisibleRect(picture, width, height, x, y);
}

void JexVp9FrameBufferSetCompanionsCurrent(JexVp9FrameBuffer* picture, bool flag) {
  // Starts with the picture itself and follows the links until a null one, so the chain must not
  // form a loop.
  for (JexVp9FrameBuffer* p = picture; p != nullptr; p = p->companion) {
    p->companionCurrent = flag ? 1 : 0;
  }
}

// Reads luma alone, each picture with its own pitch. Both inputs must cover at least the output's
// width and height.
void JexVp9FrameBufferAbsDiff(const JexVp9FrameBuffer* a, const JexVp9FrameBuffer* b,
                              JexVp9FrameBuffer* out) {
  for (uint32_t r = 0; r < out->height; ++r) {
    const uint8_t* ra = a->y + (JexSizeT)r * a->lumaPitch;
    const uint8_t* rb = b->y + (JexSizeT)r * b->lumaPitch;
    uint8_t* ro = out->y + (JexSizeT)r * out->lumaPitch;
    // The difference is taken in int so that it can go negative: 10 and 250 give -240, stored as
    // 240. The result is at most 255 and fits a byte.
    for (uint32_t c = 0; c < out->width; ++c) ro[c] = (uint8_t)abs((int)ra[c] - (int)rb[c]);
  }
}

// Needs at least one chroma border sample on every side, since it writes at index -1 and at wc,
// and in the rows just above and below.
void JexVp9FrameBufferExtendInt16ChromaEdges(JexVp9FrameBuffer* picture) {
  uint32_t wc = picture->width / 2, hc = picture->height / 2;
  JexSizeT pitch = picture->chromaPitch;
  if (wc == 0 || hc == 0) return;
  int16_t* planes[2] = {picture->u16, picture->v16};
  for (int16_t* origin : planes) {
    if (origin == nullptr) continue;
    for (uint32_t r = 0; r < hc; ++r) {
      int16_t* row = origin + r * pitch;
      // The sides come first so that the row copies below carry the corner samples too.
      row[-1] = row[0];
      row[wc] = row[wc - 1];
    }
    // Copies wc + 2 samples, from one left of the row to one right of it: for a width of 64, wc is
    // 32 and 34 samples are copied. Rows must not overlap, so the pitch has to be at least wc + 2.
    memcpy(origin - pitch - 1, origin - 1, (wc + 2) * sizeof(int16_t));
    memcpy(origin + hc * pitch - 1, origin + (hc - 1) * pitch - 1, (wc + 2) * sizeof(int16_t));
  }
}
}
