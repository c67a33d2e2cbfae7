/*
 * Builds a transformed copy of a video frame as a chain of numbered steps, each reading a working
 * frame and writing a new one. The frame is first brought to I420, then cropped, scaled, rotated,
 * mirrored and sharpened as requested, and last converted to the target format. Two handles carry
 * the chain: a step fills "next", and Replace_ turns it into "work". The highest step that runs
 * owns the outcome, so which step is last must be known before its frame is made. The properties
 * are adjusted beside the pixels, from the same transform.
 */
#include "jex/video/common/jexvideoframetransform.h"

#include <string.h>

#include "jex/video/common/jexblockmemory.h"
#include "jex/video/common/jexplanar.h"
#include "jex/video/common/jexspatialfilter.h"
#include "jex/video/common/jexvideoframeconvert.h"
#include "jex/video/common/jexvideoframeinline.h"

namespace {

constexpr JexMediaFormat kTransformI420 = JexVideoFourcc("I420");

// Sources of these formats get their right and bottom margins widened to whole 16-sample blocks in
// step 1, and JexVideoFrameTransformInto refuses them as targets.
bool IsCompressedFormat_(JexMediaFormat f) {
  return f == JexVideoFourcc("JPEG") || f == JexVideoFourcc("MJPG") || f == JexVideoFourcc("dmb1");
}

// A step above 1 means neighbouring samples of a plane are not adjacent bytes. The row copies and
// plane filters here work on runs of adjacent bytes, so callers turn such frames away.
bool HasInterleavedPlane_(const JexVideoFrameImpl* o) {
  for (JexSizeT i = 0; i < o->planeCount; ++i)
    if (o->planes[i].step > 1) return true;
  return false;
}

// Two I420 frames with three contiguous planes each.
bool BothI420_(const JexVideoFrameImpl* d, const JexVideoFrameImpl* s) {
  return d->base.format == kTransformI420 && s->base.format == kTransformI420 &&
         d->planeCount == 3 && s->planeCount == 3 && !HasInterleavedPlane_(d) &&
         !HasInterleavedPlane_(s);
}

uint8_t* PlaneStart_(const JexVideoPlane& p) { return p.buffer + p.offset; }

// The quarter turn nearest to degrees.
uint32_t Quadrant_(int32_t degrees) {
  // The double modulo brings negative angles into 0 to 359, since % keeps the sign in C++: -90
  // gives -90 + 360 = 270. The borders then fall so that 44 gives 0, 45 gives 90, 134 gives 90,
  // 135 and 224 give 180, 225 gives 270 and 315 gives 0.
  int32_t r = ((degrees % 360) + 360) % 360;
  if (r < 45 || r >= 315) return 0;
  if (r < 135) return 90;
  if (r <= 224) return 180;
  return 270;
}

// Hands out a mutable pointer even for a const frame, because the property getters are called with
// one; the callers here only read through it.
JexProperties* FrameProperties_(const JexVideoFrame* f) {
  return &JexVideoFrameGetImpl(f)->base.properties;
}

// Zeroes what a new frame's buffer holds outside the planes' visible rows
// (margins, row padding, the gaps that align the planes), for a step that
// writes every visible sample itself: the buffer ends up as a full clear
// followed by the step would leave it, with the picture written once.
// Planes that are interleaved or overlap are cleared whole.
void ClearOutsidePictures_(JexVideoFrameImpl* o) {
  uint8_t* data = (uint8_t*)o->base.data;
  if (data == nullptr || o->base.size == 0) return;
  uint8_t* const end = data + o->base.size;
  const JexVideoPlane* order[JEX_VIDEOFRAME_MAX_PLANES];
  JexSizeT n = 0;
  // Insertion sort of the planes by the address of their first sample, since their index order
  // need not be their order in memory. The sweep below moves forward only and needs them
  // ascending.
  for (JexSizeT i = 0; i < o->planeCount && i < JEX_VIDEOFRAME_MAX_PLANES; ++i) {
    const JexVideoPlane* p = &o->planes[i];
    JexSizeT k = n++;
    while (k > 0 && order[k - 1]->buffer + order[k - 1]->offset > p->buffer + p->offset) {
      order[k] = order[k - 1];
      --k;
    }
    order[k] = p;
  }
  // cursor is the first byte not yet accounted for. For each row the gap before it is zeroed and
  // the cursor jumps past its visible bytes: with width 6 and pitch 8, row 0 ends at byte 6, row 1
  // starts at byte 8, and bytes 6 and 7 are cleared.
  uint8_t* cursor = data;
  for (JexSizeT i = 0; i < n; ++i) {
    const JexVideoPlane& p = *order[i];
    // A pitch below the width would make rows overlap, so the gap arithmetic cannot hold. Clearing
    // everything is still correct, as the step writes its picture afterwards.
    if (p.buffer == nullptr || p.step != 1 || p.pitch < p.width) {
      memset(data, 0, o->base.size);
      return;
    }
    for (JexSizeT r = 0; r < p.height; ++r) {
      uint8_t* row = p.buffer + p.offset + r * p.pitch;
      // A row starting before the cursor overlaps one already passed, and one reaching beyond the
      // end does not fit the buffer. Testing row > end first keeps end - row from going negative
      // before the cast to an unsigned size.
      if (row < cursor || row > end || (JexSizeT)(end - row) < p.width) {
        memset(data, 0, o->base.size);
        return;
      }
      memset(cursor, 0, (JexSizeT)(row - cursor));
      cursor = row + p.width;
    }
  }
  // What follows the last visible row, such as a bottom margin, is cleared here.
  memset(cursor, 0, (JexSizeT)(end - cursor));
}

// With pictureWritten the visible rows are left uninitialised, so the caller must write every one
// of them before the frame is used. Without it the whole buffer is zeroed, which suits steps not
// known to cover the full picture. The handle is made empty first, so the early failure on a zero
// plane count leaves f empty.
JexVideoFrame* ConstructI420_(JexVideoFrame* f, JexSizeT width, JexSizeT height,
                              const JexVideoMargins* margins, const JexProperties* properties,
                              JexAllocator* bufferAllocator, JexAllocator* allocator,
                              bool pictureWritten) {
  JexSharedPtrConstructDefault(f);
  JexVideoPlane planes[JEX_VIDEOFRAME_MAX_PLANES];
  JexSizeT n = JexVideoPlaneConstructArrayFromFormatWithMargins(
      planes, JEX_VIDEOFRAME_MAX_PLANES, kTransformI420, nullptr, 0, width, height, margins, true);
  if (n == 0 || JexVideoFrameConstruct(f, kTransformI420, width, height, planes, n, properties,
                                       bufferAllocator, allocator) == nullptr)
    return nullptr;
  JexVideoFrameImpl* o = JexVideoFrameGetImpl(f);
  if (pictureWritten) {
    ClearOutsidePictures_(o);
  } else if (o->base.data != nullptr) {
    memset(o->base.data, 0, o->base.size);
  }
  return f;
}

// The camera formats whose conversion to I420 works on 2x2 blocks, so that
// converting an even-aligned rectangle of the source gives the same samples
// as converting all of it and cropping.
bool BlockLocalToI420_(JexMediaFormat f) {
  constexpr JexMediaFormat kFormats[] = {
      JexVideoFourcc("YUY2"), JexVideoFourcc("YUYV"), JexVideoFourcc("yuvs"),
      JexVideoFourcc("UYVY"), JexVideoFourcc("HDYC"), JexVideoFourcc("2vuy"),
      JexVideoFourcc("NV12"), JexVideoFourcc("NV21"), JexVideoFourcc("420f"),
      JexVideoFourcc("420v")};
  for (JexMediaFormat known : kFormats)
    if (f == known) return true;
  return false;
}

// A view of the even-aligned rectangle (x, y, w, h) of such a source: the
// same buffer, each plane's first sample moved to the rectangle's corner.
bool CropView_(const JexVideoFrameImpl* s, JexSizeT x, JexSizeT y, JexSizeT w, JexSizeT h,
               JexVideoFrameImpl* view) {
  // Or-ing the four values tests them all for evenness at once. An odd corner or size would split
  // a 2x2 block, whose chroma is shared, and the converted samples would differ from those of a
  // full conversion.
  if (!BlockLocalToI420_(s->base.format) || (x | y | w | h) % 2 != 0 || w == 0 || h == 0 ||
      (s->planeCount != 1 && s->planeCount != 2))
    return false;
  *view = *s;
  // The view borrows the source's buffer and takes no reference of its own, so it may be used only
  // while the source is alive and must not be destructed. On a false return it may be half changed
  // and must be ignored.
  view->width = w;
  view->height = h;
  for (JexSizeT i = 0; i < s->planeCount; ++i) {
    JexVideoPlane& p = view->planes[i];
    // Packed 4:2:2: two bytes a pixel; NV12's planes: a byte a pixel
    // across (luma, or chroma pairs of two bytes for two pixels), chroma
    // rows halved.
    const JexSizeT across = s->planeCount == 1 ? 2 * x : x;
    // For x = 4, y = 6 in NV12 with pitch 640, luma moves by 6 * 640 + 4 = 3844 bytes and chroma
    // by 3 * 640 + 4 = 1924. In packed 4:2:2 with pitch 1280 the single plane moves by 6 * 1280 +
    // 8 = 7688.
    const JexSizeT down = i == 0 ? y : y / 2;
    const JexSizeT move = down * p.pitch + across;
    // The offset is compared with the size before the subtraction, which would otherwise wrap
    // around in unsigned arithmetic. The new first sample must lie inside the plane.
    if (p.pitch == 0 || p.offset > p.size || p.size - p.offset <= move) return false;
    p.offset += move;
    // Scales each plane's own dimensions by the share of the frame that is kept, multiplying
    // before dividing so that the fraction is not lost: a 240-row chroma plane of a 480-row frame
    // cropped to 100 rows gives 240 * 100 / 480 = 50.
    p.width = p.width * w / s->width;
    p.height = p.height * h / s->height;
  }
  return true;
}

// Moves the working frame to next, releasing the one it held.
void Replace_(JexVideoFrame* work, JexVideoFrame* next) {
  // After the swap next holds the old working frame, which is released. It is then made empty
  // again, because the next step constructs into it without releasing anything first.
  JexSharedPtrSwap(work, next);
  JexVideoFrameDestruct(next);
  JexSharedPtrConstructDefault(next);
}

}  // namespace

extern "C" {

// All zero is the "nothing requested" state. The struct owns no memory, so copying is plain
// assignment and destruction has nothing to do.
JexVideoFrameTransform* JexVideoFrameTransformConstructDefault(JexVideoFrameTransform* t) {
  memset(t, 0, sizeof *t);
  return t;
}
JexVideoFrameTransform* JexVideoFrameTransformConstructCopy(JexVideoFrameTransform* t,
                                                            const JexVideoFrameTransform* other) {
  *t = *other;
  return t;
}
JexVideoFrameTransform* JexVideoFrameTransformAssign(JexVideoFrameTransform* t,
                                                     const JexVideoFrameTransform* other) {
  *t = *other;
  return t;
}
void JexVideoFrameTransformDestruct(JexVideoFrameTransform* t) { (void)t; }

JexVideoFrame* JexVideoFrameConstructI420WithMargins(JexVideoFrame* f, JexSizeT width,
                                                     JexSizeT height,
                                                     const JexVideoMargins* margins,
                                                     const JexProperties* properties,
                                                     JexAllocator* bufferAllocator,
                                                     JexAllocator* allocator) {
  return ConstructI420_(f, width, height, margins, properties, bufferAllocator, allocator, false);
}

bool JexVideoFrameImplCrop(JexVideoFrameImpl* d, const JexVideoFrameImpl* s, JexSizeT x,
                           JexSizeT y) {
  // The destination's size decides how much is taken, and the rectangle must lie within the
  // source.
  if (!BothI420_(d, s) || s->width < x + d->width || s->height < y + d->height) return false;
  for (int i = 0; i < 3; ++i) {
    const JexVideoPlane& from = s->planes[i];
    JexVideoPlane& to = d->planes[i];
    // Chroma starts at the halved corner, rounded down: x = 5 reads luma from column 5 and chroma
    // from column 2. Each plane is then checked against its own size; a failure on a later plane
    // leaves the earlier ones already written.
    JexSizeT px = i == 0 ? x : x / 2, py = i == 0 ? y : y / 2;
    if (px + to.width > from.width || py + to.height > from.height) return false;
    JexCopyWxH_(PlaneStart_(from) + py * from.pitch + px, from.pitch, PlaneStart_(to), to.pitch,
                to.width, to.height);
  }
  return true;
}

bool JexVideoFrameScale(JexVideoFrame* destination, const JexVideoFrame* source) {
  JexVideoFrameImpl* d = JexVideoFrameGetImpl(destination);
  const JexVideoFrameImpl* s = JexVideoFrameGetImpl(source);
  // Both sizes come from the frames themselves and need not be related, so the destination must be
  // made in the wanted size beforehand.
  if (!BothI420_(d, s)) return false;
  return JexI420Scale_(PlaneStart_(s->planes[0]), s->planes[0].pitch, PlaneStart_(s->planes[1]),
                       s->planes[1].pitch, PlaneStart_(s->planes[2]), s->planes[2].pitch, s->width,
                       s->height, PlaneStart_(d->planes[0]), d->planes[0].pitch,
                       PlaneStart_(d->planes[1]), d->planes[1].pitch, PlaneStart_(d->planes[2]),
                       d->planes[2].pitch, d->width, d->height, d->base.allocator);
}

bool JexVideoFrameRotate(JexVideoFrame* destination, const JexVideoFrame* source,
                         int32_t degrees) {
  JexVideoFrameImpl* d = JexVideoFrameGetImpl(destination);
  const JexVideoFrameImpl* s = JexVideoFrameGetImpl(source);
  uint32_t q = Quadrant_(degrees);
  bool swap = q == 90 || q == 270;
  // A quarter turn to either side exchanges width and height, so the destination must already have
  // the exchanged size: 640x480 turned by 90 needs 480x640. The angle is rounded by Quadrant_
  // first, so 100 is handled as 90.
  if (!BothI420_(d, s) || d->width != (swap ? s->height : s->width) ||
      d->height != (swap ? s->width : s->height))
    return false;
  // Chroma at half the size rounded up, so that the last odd column and row
  // are written too.
  for (int i = 0; i < 3; ++i) {
    // These are the source's dimensions, before the turn: a 5x3 picture has 3x2 chroma, which
    // lands as 2x3 after 90 degrees.
    JexSizeT w = i == 0 ? s->width : (s->width + 1) / 2, h = i == 0 ? s->height : (s->height + 1) / 2;
    JexPlanarRotation_(PlaneStart_(s->planes[i]), s->planes[i].pitch, PlaneStart_(d->planes[i]),
                       d->planes[i].pitch, w, h, q);
  }
  return true;
}

bool JexVideoFrameMirror(JexVideoFrame* destination, const JexVideoFrame* source) {
  JexVideoFrameImpl* d = JexVideoFrameGetImpl(destination);
  const JexVideoFrameImpl* s = JexVideoFrameGetImpl(source);
  if (!BothI420_(d, s) || d->width != s->width || d->height != s->height) return false;
  for (int i = 0; i < 3; ++i) {
    // The odd last chroma column counts as a full one, so a width of 5 mirrors 3 chroma samples
    // per row.
    JexSizeT w = i == 0 ? s->width : (s->width + 1) / 2, h = i == 0 ? s->height : (s->height + 1) / 2;
    JexPlanarMirror_(PlaneStart_(s->planes[i]), s->planes[i].pitch, PlaneStart_(d->planes[i]),
                     d->planes[i].pitch, w, h);
  }
  return true;
}

bool JexVideoFrameSharpen(JexVideoFrame* destination, const JexVideoFrame* source,
                          JexVideoFrame* scratch, int32_t strength) {
  JexVideoFrameImpl* d = JexVideoFrameGetImpl(destination);
  const JexVideoFrameImpl* s = JexVideoFrameGetImpl(source);
  // Unlike the other steps this one does not ask for I420, only for equal sizes, planes without
  // interleaving and a source with at least as many planes as the destination.
  if (strength < 1 || strength > 6 || d->width != s->width || d->height != s->height ||
      d->planeCount == 0 || s->planeCount < d->planeCount || HasInterleavedPlane_(d) ||
      HasInterleavedPlane_(s))
    return false;
  JexVideoFrame own;
  JexSharedPtrConstructDefault(&own);
  if (scratch == nullptr) {
    // The scratch is one plane of a byte per sample with no padding, the size of plane 0. If the
    // caller brings a scratch, own stays empty and destructing it at the end releases nothing.
    JexVideoPlane plane = {nullptr, s->width * s->height, s->width, s->height, s->width, 1, 0};
    if (JexVideoFrameConstruct(&own, JexVideoFourcc("Y8  "), s->width, s->height, &plane, 1,
                               nullptr, d->base.allocator, d->base.allocator) == nullptr)
      return false;
    scratch = &own;
  }
  const JexVideoFrameImpl* k = JexVideoFrameGetImpl(scratch);
  // A scratch from the caller may be larger than the picture but not smaller, as a full plane of
  // intermediate samples must fit.
  bool ok = k->planeCount >= 1 && k->planes[0].pitch >= s->width &&
            k->planes[0].height >= s->height;
  if (ok) {
    // The filter's parameter runs against the strength: 6, the strongest, passes 0, and 1 passes
    // 5.
    JexSharpen_(PlaneStart_(s->planes[0]), s->planes[0].pitch, s->width, s->height,
                PlaneStart_(k->planes[0]), k->planes[0].pitch, PlaneStart_(d->planes[0]),
                d->planes[0].pitch, (uint32_t)(6 - strength));
    for (JexSizeT i = 1; i < d->planeCount; ++i)
      JexCopyWxH_(PlaneStart_(s->planes[i]), s->planes[i].pitch, PlaneStart_(d->planes[i]),
                  d->planes[i].pitch, d->planes[i].width, d->planes[i].height);
  }
  JexVideoFrameDestruct(&own);
  return ok;
}

void JexVideoFrameTransformRotateCrop(JexVideoFrameTransform* t, JexSizeT W, JexSizeT H,
                                      int32_t r) {
  // The old values are read out first because the fields are overwritten one by one. W and H are
  // the picture's size before turning. In a 640x480 picture, a 100x50 crop at (10, 20) becomes
  // 50x100 at (410, 10) for 90, 100x50 at (530, 410) for 180, and 50x100 at (20, 530) for 270. Any
  // other angle changes nothing.
  JexSizeT w = t->cropWidth, h = t->cropHeight, x = t->cropX, y = t->cropY;
  if (r == 90) {
    t->cropWidth = h;
    t->cropHeight = w;
    t->cropX = H - y - h;
    t->cropY = x;
  } else if (r == 180) {
    t->cropX = W - x - w;
    t->cropY = H - y - h;
  } else if (r == 270) {
    t->cropWidth = h;
    t->cropHeight = w;
    t->cropX = y;
    t->cropY = W - x - w;
  } else {
    return;
  }
  // Scaling now happens on the turned picture, so its target size is exchanged too; 0 and 0 stay
  // "no scaling".
  if (r != 180) {
    JexSizeT sw = t->scaleWidth;
    t->scaleWidth = t->scaleHeight;
    t->scaleHeight = sw;
  }
}

bool JexVideoFramePropertiesApplyTransform(JexProperties* out, const JexProperties* source,
                                           const JexVideoFrameTransform* t) {
  // Old values are read from source while out is edited, so removing a key from out does not drop
  // a value still needed. The cast is there because the getters take a non-const pointer.
  JexProperties* q = (JexProperties*)source;
  if (JexPropertiesAssign(out, source) == nullptr) return false;
  if (t == nullptr) return true;
  if (t->mirror) {
    // Mirroring twice cancels out: a frame already marked as mirrored loses the key, and one
    // without it gains it. The key is removed rather than stored as false.
    bool* m = JexPropertiesGetBool(q, "mirrored");
    bool was = m != nullptr && *m;
    JexPropertiesRemove(out, "mirrored");
    if (!was && !JexPropertiesSetBool(out, "mirrored", true, true)) return false;
  }
  if (t->rotation != 0) {
    int32_t a = t->rotation;
    // Mirroring reverses the sense of a turn, so the angle is negated before it is added. A stored
    // rotation of 90 turned by 90 becomes 180, but with mirror it is 270 + 90 = 360, which reduces
    // to 0 and leaves no key.
    if (t->mirror) a = 360 - (((a % 360) + 360) % 360);
    uint32_t* old = JexPropertiesGetUint(q, "rotation");
    // The sum is taken in 64 bits because the stored value is a full unsigned 32-bit number, and
    // reduced so that a negative angle also ends in 0 to 359.
    int64_t sum = (int64_t)a + (old != nullptr ? *old : 0);
    uint32_t v = (uint32_t)(((sum % 360) + 360) % 360);
    JexPropertiesRemove(out, "rotation");
    if (v != 0 && !JexPropertiesSetUint(out, "rotation", v, true)) return false;
  }
  // A sideways turn exchanges the display size: 1920x1080 becomes 1080x1920. If only one of the
  // two keys is present, both are dropped, as half a size cannot be turned.
  if (t->rotation == 90 || t->rotation == 270) {
    JexSizeT* w = JexPropertiesGetSizeT(q, "pixelWidth");
    JexSizeT* h = JexPropertiesGetSizeT(q, "pixelHeight");
    JexPropertiesRemove(out, "pixelWidth");
    JexPropertiesRemove(out, "pixelHeight");
    if (w != nullptr && h != nullptr &&
        (!JexPropertiesSetSizeT(out, "pixelWidth", *h, true) ||
         !JexPropertiesSetSizeT(out, "pixelHeight", *w, true)))
      return false;
  }
  return true;
}

bool JexVideoFrameTransformSetFromOrientation(const JexVideoFrame* frame,
                                              JexVideoFrameTransform* t) {
  uint32_t* r = JexPropertiesGetUint(FrameProperties_(frame), "rotation");
  bool* m = JexPropertiesGetBool(FrameProperties_(frame), "mirrored");
  uint32_t rotation = r != nullptr ? *r : 0;
  bool mirrored = m != nullptr && *m;
  if (rotation != 0) {
    // Undoing a clockwise rotation takes the rest of the full circle: 90 gives 270. On a mirrored
    // frame the sense is reversed, so the same angle is used. In both cases
    // JexVideoFramePropertiesApplyTransform then arrives at rotation 0.
    uint32_t angle = mirrored ? rotation : 360 - rotation;
    // Rejection comes before the first write to t. Without a rotation property t's rotation is
    // left as the caller set it, and mirror is only ever switched on here.
    if (angle != 0 && angle != 90 && angle != 180 && angle != 270) return false;
    t->rotation = (int32_t)angle;
  }
  if (mirrored) t->mirror = true;
  return true;
}

JexVideoFrame* JexVideoFrameConstructTransformed(JexVideoFrame* f, JexMediaFormat target,
                                                 const JexVideoFrameTransform* transform,
                                                 const JexVideoFrame* source,
                                                 JexAllocator* bufferAllocator,
                                                 JexAllocator* allocator) {
  // f starts empty and is filled only at the very end, so every failure leaves it empty. The
  // transform is copied because step 1 may rewrite its crop and scale.
  JexSharedPtrConstructDefault(f);
  JexVideoFrameTransform t;
  if (transform != nullptr) {
    t = *transform;
  } else {
    JexVideoFrameTransformConstructDefault(&t);
  }
  const JexVideoFrameImpl* s = JexVideoFrameGetImpl(source);
  const JexMediaFormat from = s->base.format;
  if ((t.scaleWidth == 0) != (t.scaleHeight == 0) || s->width == 0 || s->height == 0) return nullptr;
  bool crop = t.cropWidth != 0 && t.cropHeight != 0, scale = t.scaleWidth != 0;
  bool rotate = t.rotation != 0, mirror = t.mirror, dither = t.dither != 0,
       sharpen = t.sharpen != 0;
  const bool any = crop || scale || rotate || mirror || dither || sharpen;
  bool flip = false;
  // Turning by 180 reverses rows and columns, and mirroring puts the columns back, so together
  // they only reverse the rows. That is done in a single conversion in step 1. The local flags are
  // cleared but t keeps both requests, so the properties are still adjusted for them.
  if (any && mirror && t.rotation == 180 && from == kTransformI420 &&
      JexVideoFormatCanFlipToI420(target)) {
    flip = true;
    mirror = false;
    rotate = false;
  }
  if (HasInterleavedPlane_(s)) return nullptr;
  // With nothing requested and format, margins and allocators already matching, a copy of the
  // handle is the result and no step runs.
  if (!any && target == from && JexVideoFrameHasLayout(source, s->width, s->height, &t.margins) &&
      bufferAllocator == allocator)
    return JexVideoFrameConstructCopy(f, source);
  if (target != kTransformI420 && !JexVideoFormatNeedsConversion(target, kTransformI420))
    return nullptr;
  if (dither && !JexVideoFormatCanDitherFromI420(target)) return nullptr;
  if (sharpen && (t.sharpen < 1 || t.sharpen > 6)) return nullptr;
  if (crop && (t.cropX + t.cropWidth > s->width || t.cropY + t.cropHeight > s->height)) return nullptr;

  JexProperties result;
  if (JexPropertiesConstruct(&result, allocator) == nullptr) return nullptr;
  JexVideoFrame work, next;
  JexSharedPtrConstructDefault(&work);
  JexSharedPtrConstructDefault(&next);
  bool ok = JexVideoFramePropertiesApplyTransform(&result, &s->base.properties, &t);
  // The number of the highest requested step. A crop and a mirror to I420 run steps 1, 2 and 5,
  // and 5 is last; any other target makes the final conversion, 7, the last one.
  int last = target != kTransformI420 ? 7
             : sharpen                ? 6
             : mirror                 ? 5
             : rotate                 ? 4
             : scale                  ? 3
             : crop                   ? 2
                                      : 1;
  // The frame of the last step takes the result properties and its buffer
  // from the buffer allocator; the others are intermediate.
  // pictureWritten: the step writes every visible sample, so only the rest
  // of the buffer is cleared.
  auto make = [&](int step, JexSizeT w, JexSizeT h, const JexVideoMargins* m,
                  bool pictureWritten = false) {
    // last is captured by reference, so when step 1 absorbs a later step and lowers last, the
    // frames made afterwards follow the new value.
    bool final = step == last;
    return ConstructI420_(&next, w, h, m, final ? &result : nullptr,
                          final ? bufferAllocator : allocator, allocator,
                          pictureWritten) != nullptr;
  };

  // Step 1: the working frame in I420.
  if (ok && from == kTransformI420) {
    if (flip) {
      ok = make(1, s->width, s->height, &t.margins) &&
           JexVideoFrameImplConvert(JexVideoFrameGetImpl(&next), s, true, 0);
      if (ok) Replace_(&work, &next);
    } else if (last == 1 && !JexVideoFrameHasLayout(source, s->width, s->height, &t.margins)) {
      ok = make(1, s->width, s->height, &t.margins) &&
           JexVideoFrameImplCopyPixels(JexVideoFrameGetImpl(&next), s);
      if (ok) Replace_(&work, &next);
    } else {
      // The steps only read the working frame, so the source can serve as it through a copied
      // handle, without copying pixels.
      ok = JexVideoFrameConstructCopy(&work, source) != nullptr;
    }
  } else if (ok) {
    ok = JexVideoFormatIsConvertible(from);
    JexVideoMargins m = t.margins;
    if (IsCompressedFormat_(from)) {
      // Distance to the next multiple of 16: a width of 1366 leaves 6, so 10 are added, and the
      // outer modulo turns 16 into 0 for 1360. JPEG codes blocks of up to 16x16 samples, and this
      // leaves room for whole ones. A larger margin from the caller is kept.
      JexSizeT right = (16 - s->width % 16) % 16, bottom = (16 - s->height % 16) % 16;
      if (m.right < right) m.right = right;
      if (m.bottom < bottom) m.bottom = bottom;
    }
    const bool quarter = t.rotation == 90 || t.rotation == 180 || t.rotation == 270;
    // Converting and turning in one pass saves the separate frame of step 4. The turn now precedes
    // crop and scale, so both must be restated for the turned picture before they run.
    if (ok && rotate && quarter && JexVideoFormatCanRotateToI420(from)) {
      bool swap = t.rotation != 180;
      bool final = last == 4 && !crop && !scale;
      ok = JexVideoFrameConstructI420WithMargins(&next, swap ? s->height : s->width,
                                                 swap ? s->width : s->height, &m,
                                                 final ? &result : nullptr, allocator,
                                                 allocator) != nullptr &&
           JexVideoFrameImplConvertWithRotation(JexVideoFrameGetImpl(&next), s,
                                                (uint32_t)t.rotation);
      if (ok) {
        Replace_(&work, &next);
        // Needs the source's size, not the turned one. With step 4 gone, the last step becomes
        // scaling or, without it, cropping; otherwise this frame was already made as the final
        // one.
        JexVideoFrameTransformRotateCrop(&t, s->width, s->height, t.rotation);
        rotate = false;
        if (last == 4 && (scale || crop)) last = scale ? 3 : 2;
      }
    } else if (ok) {
      // A camera frame's crop is converted alone: the rest of the picture
      // is never converted, copied or cleared.
      JexVideoFrameImpl view;
      // When the crop cannot be expressed as a view, for instance at an odd corner, the whole
      // picture is converted and step 2 crops it.
      if (crop && CropView_(s, t.cropX, t.cropY, t.cropWidth, t.cropHeight, &view)) {
        crop = false;
        // Step 2 no longer runs, so if it was to be the last, this frame must take the result
        // properties.
        if (last == 2) last = 1;
        ok = make(1, view.width, view.height, &m, true) &&
             JexVideoFrameImplConvert(JexVideoFrameGetImpl(&next), &view, false, 0);
      } else {
        ok = make(1, s->width, s->height, &m) &&
             JexVideoFrameImplConvert(JexVideoFrameGetImpl(&next), s, false, 0);
      }
      if (ok) Replace_(&work, &next);
    }
  }
  // The steps, each into a new frame.
  if (ok && crop) {
    // Cropping fills every visible sample, so only margins and padding are cleared; the same holds
    // for scaling below.
    ok = make(2, t.cropWidth, t.cropHeight, &t.margins, true) &&
         JexVideoFrameImplCrop(JexVideoFrameGetImpl(&next), JexVideoFrameGetImpl(&work), t.cropX,
                               t.cropY);
    if (ok) Replace_(&work, &next);
  }
  if (ok && scale) {
    ok = make(3, t.scaleWidth, t.scaleHeight, &t.margins, true) &&
         JexVideoFrameScale(&next, &work);
    if (ok) Replace_(&work, &next);
  }
  if (ok && rotate) {
    // w points into the working frame and stays valid until Replace_ releases that frame.
    const JexVideoFrameImpl* w = JexVideoFrameGetImpl(&work);
    bool swap = t.rotation == 90 || t.rotation == 270;
    ok = make(4, swap ? w->height : w->width, swap ? w->width : w->height, &t.margins) &&
         JexVideoFrameRotate(&next, &work, t.rotation);
    if (ok) Replace_(&work, &next);
  }
  if (ok && mirror) {
    const JexVideoFrameImpl* w = JexVideoFrameGetImpl(&work);
    ok = make(5, w->width, w->height, &t.margins) && JexVideoFrameMirror(&next, &work);
    if (ok) Replace_(&work, &next);
  }
  if (ok && sharpen) {
    const JexVideoFrameImpl* w = JexVideoFrameGetImpl(&work);
    ok = make(6, w->width, w->height, &t.margins) &&
         JexVideoFrameSharpen(&next, &work, nullptr, t.sharpen);
    if (ok) Replace_(&work, &next);
  }
  if (ok && target != kTransformI420) {
    // The final conversion takes its size from the working frame, which by now reflects crop,
    // scale and rotation. This is also where dithering is applied.
    const JexVideoFrameImpl* w = JexVideoFrameGetImpl(&work);
    JexVideoPlane planes[JEX_VIDEOFRAME_MAX_PLANES];
    JexSizeT n = JexVideoPlaneConstructArrayFromFormatWithMargins(
        planes, JEX_VIDEOFRAME_MAX_PLANES, target, nullptr, 0, w->width, w->height, &t.margins,
        true);
    ok = n != 0 && JexVideoFrameConstruct(&next, target, w->width, w->height, planes, n, &result,
                                          bufferAllocator, allocator) != nullptr;
    if (ok) {
      JexVideoFrameImpl* o = JexVideoFrameGetImpl(&next);
      if (o->base.data != nullptr) memset(o->base.data, 0, o->base.size);
      ok = JexVideoFrameImplConvert(o, w, false, t.dither);
      if (ok) Replace_(&work, &next);
    }
  }
  // next is empty after a completed step, but holds the unfinished frame when a step failed after
  // making it.
  JexVideoFrameDestruct(&next);
  JexPropertiesDestruct(&result);
  if (!ok) {
    JexVideoFrameDestruct(&work);
    return nullptr;
  }
  JexSharedPtrSwap(f, &work);
  JexVideoFrameDestruct(&work);  // the empty handle f held
  return f;
}

bool JexVideoFrameTransformInto(JexVideoFrame* destination, const JexVideoFrame* source,
                                JexMediaFormat target, const JexVideoFrameTransform* t) {
  JexVideoFrameImpl* d = JexVideoFrameGetImpl(destination);
  const JexVideoFrameImpl* s = JexVideoFrameGetImpl(source);
  if (target == 0) target = d->base.format;
  if (s->width == 0 || s->height == 0 || d->width == 0 || d->height == 0 ||
      HasInterleavedPlane_(s) || HasInterleavedPlane_(d))
    return false;
  if (target != kTransformI420 &&
      (!JexVideoFormatIsConvertible(target) || IsCompressedFormat_(target)))
    return false;
  JexVideoFrame result;
  // The result is built completely before the destination is touched, so a failure in the
  // transform leaves the destination as it was.
  if (JexVideoFrameConstructTransformed(&result, target, t, source, d->base.allocator,
                                        d->base.allocator) == nullptr)
    return false;
  const JexVideoFrameImpl* r = JexVideoFrameGetImpl(&result);
  JexVideoMargins none = {0, 0, 0, 0};
  // Writing in place would change the picture under other holders of the frame, so it is allowed
  // only with a use count of 1. The acquire load makes writes that another thread did before
  // giving up its reference visible here.
  bool only = destination->refCount != nullptr &&
              __atomic_load_n(&destination->refCount->useCount, __ATOMIC_ACQUIRE) == 1;
  bool ok;
  if (only && d->base.format == target &&
      JexVideoFrameHasLayout(destination, r->width, r->height, t != nullptr ? &t->margins : &none)) {
    ok = JexVideoFrameImplCopyPixels(d, r) &&
         JexPropertiesAssign(&d->base.properties, &r->base.properties) != nullptr;
  } else {
    ok = JexVideoFrameAssign(destination, &result) != nullptr;
  }
  JexVideoFrameDestruct(&result);
  return ok;
}
}
