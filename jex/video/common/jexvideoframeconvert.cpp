/*
 * Fills one frame object with another's picture in a different format, choosing a pixel kernel by
 * format code and plane count. The constructors check the format pair, lay out and clear a new
 * frame, then pass both objects to JexVideoFrameImplConvert, which takes ToI420_ or FromI420_
 * according to the destination's format. JexVideoFrameConvertInto reuses the destination's buffer
 * when it can and otherwise swaps in a newly built frame. The rebuild of "MJPG" as "JPEG" goes
 * round the kernels and rewrites bytes instead. No state is kept between calls, so the results
 * depend on the two frames and the arguments alone.
 */
#include "jex/video/common/jexvideoframeconvert.h"

#include <string.h>

#include <initializer_list>

#include "jex/os/jexlog.h"
#include "jex/video/common/jexblockmemory.h"
#include "jex/video/common/jexi420torgb.h"
#include "jex/video/common/jexjpeg_.h"
#include "jex/video/common/jexpackedyuvtoi420.h"
#include "jex/video/common/jexplanar.h"
#include "jex/video/common/jexrgbtoi420.h"
#include "jex/video/common/jexvideocommon.h"
#include "jex/video/common/jexvideoformat.h"
#include "jex/video/common/jexvideoframeinline.h"

namespace {

constexpr JexMediaFormat kI420 = JexVideoFourcc("I420");
constexpr JexMediaFormat kYU12 = JexVideoFourcc("YU12");
constexpr JexMediaFormat kJPEG = JexVideoFourcc("JPEG");
constexpr JexMediaFormat kMJPG = JexVideoFourcc("MJPG");
constexpr JexMediaFormat kDmb1 = JexVideoFourcc("dmb1");

// Packs each four-character code with its first character in the lowest byte, so "I420" becomes
// 0x30323449, and compares it with fourcc. Four characters are read without a length check: a
// shorter code needs padding, as in "raw ". Letter case counts. The cast through uint8_t keeps a
// negative char from spreading its sign into the higher bytes.
bool In_(JexMediaFormat fourcc, std::initializer_list<const char*> codes) {
  for (const char* c : codes) {
    JexMediaFormat f = (JexMediaFormat)(uint8_t)c[0] | (JexMediaFormat)(uint8_t)c[1] << 8 |
                       (JexMediaFormat)(uint8_t)c[2] << 16 | (JexMediaFormat)(uint8_t)c[3] << 24;
    if (f == fourcc) return true;
  }
  return false;
}

bool IsCompressed_(JexMediaFormat f) { return f == kJPEG || f == kMJPG || f == kDmb1; }

// Points at the first visible sample, past any margin counted in offset. The plane must have a
// buffer; nothing is checked here.
uint8_t* At_(const JexVideoPlane& p) { return p.buffer + p.offset; }

// The kernels receive a pitch but no step, so they would read or write a plane with step 2 as
// contiguous samples. The callers therefore refuse such frames before any kernel runs.
bool Interleaved_(const JexVideoFrameImpl* o) {
  for (JexSizeT i = 0; i < o->planeCount; ++i)
    if (o->planes[i].step > 1) return true;
  return false;
}

// Pads the picture of a compressed source to whole 16x16 blocks for the
// decoder; no margins otherwise.
JexVideoMargins Margins_(JexMediaFormat target, JexMediaFormat source, JexSizeT width,
                         JexSizeT height) {
  JexVideoMargins m = {0, 0, 0, 0};
  if (target == kI420 && IsCompressed_(source)) {
    // The outer remainder turns a full 16 back into 0. For 1920x1080 the width needs nothing,
    // while 1080 leaves 8 over and gets 8 more rows, 1088 in all.
    m.right = (16 - width % 16) % 16;
    m.bottom = (16 - height % 16) % 16;
  }
  return m;
}

// Chooses by plane count before format code, so a known code with an unexpected number of planes
// ends in false. The picture size is read from s alone; the caller must have checked that d has
// the same size.
bool ToI420_(JexVideoFrameImpl* d, const JexVideoFrameImpl* s, bool flip) {
  if (d->planeCount != 3) return false;
  uint8_t *y = At_(d->planes[0]), *u = At_(d->planes[1]), *v = At_(d->planes[2]);
  const JexSizeT py = d->planes[0].pitch, pu = d->planes[1].pitch, pv = d->planes[2].pitch;
  const JexSizeT w = s->width, h = s->height;
  const JexMediaFormat f = s->base.format;
  if (s->planeCount == 1) {
    const uint8_t* src = At_(s->planes[0]);
    const JexSizeT sp = s->planes[0].pitch;
    // Holds the kernels that share one signature and return nothing; reaching the call below
    // counts as success. "BYR1" and the compressed formats return from their own branches because
    // they can report failure.
    void (*kernel)(JEX_RGBTOI420_ARGS) = nullptr;
    if (In_(f, {"raw "})) {
      kernel = JexRawToI420_;
    } else if (In_(f, {"M420"})) {
      kernel = JexM420ToI420_;
    } else if (In_(f, {"BYR1"})) {
      return JexBYR1ToI420_(y, py, u, pu, v, pv, src, sp, w, h, flip);
    } else if (In_(f, {"BGRA", "BYR2"})) {
      kernel = JexBGRAToI420_;
    } else if (In_(f, {"RGBA"})) {
      kernel = JexRGBAToI420_;
    } else if (In_(f, {"ARGB"})) {
      kernel = JexARGBToI420_;
    } else if (In_(f, {"YUY2", "YUYV", "yuvs"})) {
      kernel = JexYUY2ToI420_;
    } else if (In_(f, {"UYVY", "HDYC", "2vuy"})) {
      kernel = JexUYVYToI420_;
    } else if (In_(f, {"yuv2"})) {
      kernel = JexYuv2ToI420_;
    } else if (In_(f, {"24BG"})) {
      kernel = Jex24BGToI420_;
    } else if (IsCompressed_(f)) {
      const JexVideoPlane& p = s->planes[0];
      // Compressed data runs from offset to the end of the plane, and its pitch is not used.
      // Testing offset first keeps the subtraction from wrapping. The upper limit is the largest
      // int32_t, the type in which the second decoder takes its length.
      if (p.offset >= p.size || p.size - p.offset > 0x7FFFFFFF) return false;
      JexJpegRawOutcome raw = JexJpegRawToI420_(src, p.size - p.offset, y, py, u, pu, v, pv, w, h);
      // Only the "other layout" outcome moves on to the general decoder. Any other result of the
      // raw decoder is final, so a failed decode is not tried a second time.
      if (raw != JEX_JPEG_RAW_OTHER_LAYOUT) return raw == JEX_JPEG_RAW_DECODED;
      return JexJpegToI420_(src, (int32_t)(p.size - p.offset), y, py, u, pu, v, pv, w, h);
    }
    if (kernel == nullptr) return false;
    kernel(y, py, u, pu, v, pv, src, sp, w, h, flip);
    return true;
  }
  if (s->planeCount == 2) {
    const uint8_t *sy = At_(s->planes[0]), *suv = At_(s->planes[1]);
    // One pitch, the luma plane's, serves both planes in these kernels, so the chroma rows must be
    // spaced like the luma rows.
    const JexSizeT sp = s->planes[0].pitch;
    if (In_(f, {"NV12", "420f", "420v"})) {
      JexNV12ToI420_(y, py, u, pu, v, pv, sy, suv, sp, w, h, flip);
    } else if (In_(f, {"NV21"})) {
      JexNV21ToI420_(y, py, u, pu, v, pv, sy, suv, sp, w, h, flip);
    } else {
      return false;
    }
    return true;
  }
  // Both codes use the same plane order here, so this is a plain copy between two sets of pitches.
  // The constructors bring only "YU12" this far, since they share an "I420" source; a direct call
  // of JexVideoFrameImplConvert can bring either.
  if (s->planeCount == 3 && (f == kI420 || f == kYU12)) {
    JexI420Copy_(At_(s->planes[0]), s->planes[0].pitch, At_(s->planes[1]), s->planes[1].pitch,
                 At_(s->planes[2]), s->planes[2].pitch, y, py, u, pu, v, pv, w, h, flip);
    return true;
  }
  return false;
}

// Accepts three-plane "I420" or "YU12" and writes a one-plane format or "YU12". A two-plane
// destination is refused, so the NV12 and NV21 families are sources only.
bool FromI420_(JexVideoFrameImpl* d, const JexVideoFrameImpl* s, int32_t dither) {
  if (s->planeCount != 3 || (s->base.format != kI420 && s->base.format != kYU12)) return false;
  const uint8_t *y = At_(s->planes[0]), *u = At_(s->planes[1]), *v = At_(s->planes[2]);
  const JexSizeT py = s->planes[0].pitch, pu = s->planes[1].pitch, pv = s->planes[2].pitch;
  const JexSizeT w = s->width, h = s->height;
  const JexMediaFormat f = d->base.format;
  if (d->planeCount == 3) {
    // A plane copy cannot dither, so a nonzero level is refused before anything is written.
    if (f != kYU12 || dither != 0) return false;
    JexI420Copy_(y, py, u, pu, v, pv, At_(d->planes[0]), d->planes[0].pitch, At_(d->planes[1]),
                 d->planes[1].pitch, At_(d->planes[2]), d->planes[2].pitch, w, h, false);
    return true;
  }
  if (d->planeCount != 1) return false;
  uint8_t* dst = At_(d->planes[0]);
  const JexSizeT dp = d->planes[0].pitch;
  // Unlike the kernels towards I420, these take the dither level and report success themselves;
  // their result is returned unchanged.
  bool (*kernel)(JEX_I420TORGB_ARGS, int32_t) = nullptr;
  if (In_(f, {"BGRA", "BYR2"})) {
    kernel = JexI420ToBGRA_;
  } else if (In_(f, {"RGBA"})) {
    kernel = JexI420ToRGBA_;
  } else if (In_(f, {"ARGB"})) {
    kernel = JexI420ToARGB_;
  } else if (In_(f, {"YUY2", "YUYV", "yuvs"})) {
    kernel = JexI420ToYUY2_;
  } else if (In_(f, {"UYVY", "HDYC", "2vuy"})) {
    kernel = JexI420ToUYVY_;
  } else if (In_(f, {"24BG"})) {
    kernel = JexI420To24BG_;
  } else if (In_(f, {"yuv2"})) {
    JexI420toYuv2_(y, py, u, pu, v, pv, dst, dp, w, h);
    return dither == 0;  // converted, but the asked dithering was not applied
  }
  if (kernel == nullptr) return false;
  return kernel(y, py, u, pu, v, pv, dst, dp, w, h, dither);
}

// Every byte of a new frame's buffer is written: cleared first, then the
// conversion fills the picture.
void Clear_(JexVideoFrameImpl* o) {
  if (o->base.data != nullptr && o->base.size != 0) memset(o->base.data, 0, o->base.size);
}

}  // namespace

extern "C" {

// Judges the pair of codes only. "BGRA" to "NV12" is false because neither side is "I420", and
// "I420" to "MJPG" is false because the target is compressed. True does not promise a kernel: the
// conversion can still fail on the plane count or on a code without one.
bool JexVideoFormatNeedsConversion(JexMediaFormat target, JexMediaFormat source) {
  if (target == source || (target != kI420 && source != kI420)) return false;
  if (!JexVideoFormatIsConvertible(target) || !JexVideoFormatIsConvertible(source)) return false;
  return !IsCompressed_(target);
}

// Must match the uncompressed branches of ToI420_. The compressed formats are left out because
// their decoder calls take no flip.
bool JexVideoFormatCanFlipToI420(JexMediaFormat f) {
  return In_(f, {"BGRA", "ARGB", "HDYC", "24BG", "YUYV", "UYVY", "420f", "yuvs", "420v", "2vuy",
                 "RGBA", "NV12", "BYR2", "YUY2", "yuv2", "raw ", "I420", "M420", "NV21", "YU12",
                 "BYR1"});
}

// Must match the branches of FromI420_ that set a kernel. "yuv2" and "YU12" are absent because
// their converters take no dither level.
bool JexVideoFormatCanDitherFromI420(JexMediaFormat f) {
  return In_(f, {"BYR2", "YUY2", "RGBA", "BGRA", "ARGB", "HDYC", "24BG", "YUYV", "UYVY", "yuvs",
                 "2vuy"});
}

// Must match the branches of JexVideoFrameImplConvertWithRotation: the packed 4:2:2 codes and the
// two-plane formats.
bool JexVideoFormatCanRotateToI420(JexMediaFormat f) {
  return In_(f, {"NV21", "NV12", "YUY2", "HDYC", "YUYV", "UYVY", "420f", "yuvs", "420v", "2vuy"});
}

// Converts without scaling, so both sizes must be equal and not zero. A false result can come
// before or after pixels were written, so the caller must not rely on the destination's old or new
// picture.
bool JexVideoFrameImplConvert(JexVideoFrameImpl* d, const JexVideoFrameImpl* s, bool flip,
                              int32_t ditherLevel) {
  if (d->width == 0 || d->height == 0 || d->width != s->width || d->height != s->height) {
    JEX_LOG_WARNING(JexVideoCommonGetLogCategory(), "Cannot convert %zux%zu into %zux%zu",
                    (size_t)s->width, (size_t)s->height, (size_t)d->width, (size_t)d->height);
    return false;
  }
  if (Interleaved_(s) || Interleaved_(d)) return false;
  bool done;
  if (d->base.format == kI420) {
    // The test of the unsupported option stands before the call, so asking for dithering towards
    // I420, or for a flip away from it, fails without touching a pixel.
    done = ditherLevel == 0 && ToI420_(d, s, flip);
  } else {
    done = !flip && FromI420_(d, s, ditherLevel);
  }
  if (!done)
    JEX_LOG_DEBUG(JexVideoCommonGetLogCategory(),
                  "No conversion from 0x%08x to 0x%08x (flip %d, dither %d)",
                  (unsigned)s->base.format, (unsigned)d->base.format, (int)flip, (int)ditherLevel);
  return done;
}

bool JexVideoFrameImplConvertWithRotation(JexVideoFrameImpl* d, const JexVideoFrameImpl* s,
                                          uint32_t rotation) {
  if (d->base.format != kI420 || d->planeCount != 3 || s->width == 0 || s->height == 0) return false;
  if (rotation != 0 && rotation != 90 && rotation != 180 && rotation != 270) return false;
  const bool swap = rotation == 90 || rotation == 270;
  // A quarter turn swaps the sides: a 640x480 source turned by 90 needs a 480x640 destination, and
  // turned by 180 a 640x480 one. The source was checked for zero sides above, so this equality
  // also rules out an empty destination.
  if (d->width != (swap ? s->height : s->width) || d->height != (swap ? s->width : s->height))
    return false;
  if (Interleaved_(s) || Interleaved_(d)) return false;
  uint8_t *y = At_(d->planes[0]), *u = At_(d->planes[1]), *v = At_(d->planes[2]);
  const JexSizeT py = d->planes[0].pitch, pu = d->planes[1].pitch, pv = d->planes[2].pitch;
  const JexMediaFormat f = s->base.format;
  if (s->planeCount == 1) {
    const uint8_t* src = At_(s->planes[0]);
    if (In_(f, {"YUY2", "YUYV", "yuvs"})) {
      // The size passed on is the source's, before the turn; the kernel gets the destination
      // through its pitches only.
      JexYUY2ToI420WithRotation_(y, py, u, pu, v, pv, src, s->planes[0].pitch, s->width,
                                 s->height, false, rotation);
      return true;
    }
    if (In_(f, {"UYVY", "HDYC", "2vuy"})) {
      JexUYVYToI420WithRotation_(y, py, u, pu, v, pv, src, s->planes[0].pitch, s->width,
                                 s->height, false, rotation);
      return true;
    }
  } else if (s->planeCount == 2) {
    const uint8_t *sy = At_(s->planes[0]), *suv = At_(s->planes[1]);
    if (In_(f, {"NV12", "420f", "420v"})) {
      JexNV12ToI420WithRotation_(y, py, u, pu, v, pv, sy, suv, s->planes[0].pitch, s->width,
                                 s->height, false, rotation);
      return true;
    }
    if (In_(f, {"NV21"})) {
      JexNV21ToI420WithRotation_(y, py, u, pu, v, pv, sy, suv, s->planes[0].pitch, s->width,
                                 s->height, false, rotation);
      return true;
    }
  }
  return false;
}

// Planes are checked one at a time as they are copied, so false for a later plane leaves the
// earlier ones already written.
bool JexVideoFrameImplCopyPixels(JexVideoFrameImpl* d, const JexVideoFrameImpl* s) {
  if (d->width != s->width || d->height != s->height || d->base.format != s->base.format ||
      d->planeCount != s->planeCount || Interleaved_(s))
    return false;
  for (JexSizeT i = 0; i < d->planeCount; ++i) {
    const JexVideoPlane& from = s->planes[i];
    JexVideoPlane& to = d->planes[i];
    if (from.buffer == nullptr || to.buffer == nullptr || from.offset > from.size ||
        to.offset > to.size)
      return false;
    // A zero pitch marks compressed data, copied as one block of the shorter remaining length.
    // With 900 source bytes and room for 1000, 900 are copied and the last 100 stay as they were.
    if (to.pitch == 0 || from.pitch == 0) {
      JexSizeT n = to.size - to.offset;
      if (from.size - from.offset < n) n = from.size - from.offset;
      memcpy(At_(to), At_(from), n);
      continue;
    }
    for (JexSizeT row = 0; row < to.height; ++row) {
      JexSizeT src = from.offset + row * from.pitch, dst = to.offset + row * to.pitch;
      if (src >= from.size || dst >= to.size) break;
      // Starts from the whole destination pitch and cuts it at the end of either plane. With
      // source pitch 640, destination pitch 656 and two rows, row 0 copies 656 bytes, the last 16
      // of them from source row 1 into padding; row 1 has only 640 bytes left and copies those.
      JexSizeT n = to.pitch;
      if (from.size - src < n) n = from.size - src;
      if (to.size - dst < n) n = to.size - dst;
      JexCopyWxH_(from.buffer + src, from.pitch, to.buffer + dst, to.pitch, n, 1);
    }
  }
  return true;
}

JexVideoFrame* JexVideoFrameConstructJpegFromMjpg(JexVideoFrame* f, const JexVideoFrame* source,
                                                  JexAllocator* allocator) {
  // Set before the first return so that each refusal leaves f holding nothing. An object already
  // held by f is not released, and f must not be the same handle as source, which is read
  // afterwards.
  JexSharedPtrConstructDefault(f);
  const JexVideoFrameImpl* s = JexVideoFrameGetImpl(source);
  if (s->base.format != kMJPG || s->width == 0 || s->height == 0 || s->planeCount != 1 ||
      Interleaved_(s))
    return nullptr;
  const JexVideoPlane& p = s->planes[0];
  if (p.buffer == nullptr || p.offset >= p.size) return nullptr;
  // The bytes run from the first sample to the end of the plane, never
  // past it.
  const uint8_t* data = At_(p);
  const JexSizeT length = p.size - p.offset;
  // Two passes over the same bytes: this one gives the exact output size for the buffer, the
  // second one writes it. Both must get the same data and length.
  const JexSizeT size = JexJpegMjpegToJpegSize_(data, length);
  if (size == 0) {
    JEX_LOG_WARNING(JexVideoCommonGetLogCategory(), "MJPG frame of %zu bytes has no usable lead",
                    (size_t)length);
    return nullptr;
  }
  // The null buffer makes this a pure size description, so the constructor allocates without
  // copying; pitch 0 marks compressed data.
  JexVideoPlane plane = {nullptr, size, s->width, s->height, 0, 1, 0};
  if (JexVideoFrameConstruct(f, kJPEG, s->width, s->height, &plane, 1, nullptr, allocator,
                             allocator) == nullptr)
    return nullptr;
  JexVideoFrameImpl* o = JexVideoFrameGetImpl(f);
  if (!JexJpegMjpegToJpeg_(At_(o->planes[0]), size, data, length)) {
    // Gives up the half-built frame, then resets the handle so that f does not keep pointing at a
    // released object.
    JexVideoFrameDestruct(f);
    JexSharedPtrConstructDefault(f);
    return nullptr;
  }
  return f;
}

JexVideoFrame* JexVideoFrameConstructConvertedWithFlip(JexVideoFrame* f, JexMediaFormat target,
                                                       const JexVideoFrame* source, bool flip,
                                                       JexAllocator* allocator) {
  JexSharedPtrConstructDefault(f);
  const JexVideoFrameImpl* s = JexVideoFrameGetImpl(source);
  if (s->width == 0 || s->height == 0 || Interleaved_(s)) return nullptr;
  // This shortcut and the next must come before the pair test, which refuses equal codes and pairs
  // without "I420". Neither applies flip. Here f shares source's object, so a later writer must
  // first make it unique.
  if (target == s->base.format) return JexVideoFrameConstructCopy(f, source);
  if (s->base.format == kMJPG && target == kJPEG)
    return JexVideoFrameConstructJpegFromMjpg(f, source, allocator);
  if (!JexVideoFormatNeedsConversion(target, s->base.format)) {
    JEX_LOG_DEBUG(JexVideoCommonGetLogCategory(), "No conversion from 0x%08x to 0x%08x",
                  (unsigned)s->base.format, (unsigned)target);
    return nullptr;
  }
  JexVideoMargins margins = Margins_(target, s->base.format, s->width, s->height);
  JexVideoPlane planes[JEX_VIDEOFRAME_MAX_PLANES];
  // Only the layout is computed, from a null buffer of size 0. The margins give a decoder that
  // writes whole 16x16 blocks room beyond the visible edge.
  JexSizeT count = JexVideoPlaneConstructArrayFromFormatWithMargins(
      planes, JEX_VIDEOFRAME_MAX_PLANES, target, nullptr, 0, s->width, s->height, &margins, true);
  if (count == 0) return nullptr;
  if (JexVideoFrameConstruct(f, target, s->width, s->height, planes, count, nullptr, allocator,
                             allocator) == nullptr)
    return nullptr;
  // Positions must be taken from the built object, not from the planes array: the constructor may
  // change the pitches of an own "I420" buffer.
  JexVideoFrameImpl* o = JexVideoFrameGetImpl(f);
  Clear_(o);
  // Properties are copied only after the pixels succeed, and a failure of either drops the whole
  // frame.
  if (!JexVideoFrameImplConvert(o, s, flip, 0) ||
      JexPropertiesAssign(&o->base.properties, &s->base.properties) == nullptr) {
    JexVideoFrameDestruct(f);
    JexSharedPtrConstructDefault(f);
    return nullptr;
  }
  return f;
}

JexVideoFrame* JexVideoFrameConstructConverted(JexVideoFrame* f, JexMediaFormat target,
                                               const JexVideoFrame* source,
                                               JexAllocator* allocator) {
  return JexVideoFrameConstructConvertedWithFlip(f, target, source, false, allocator);
}

JexVideoFrame* JexVideoFrameConstructI420WithFlip(JexVideoFrame* f, const JexVideoFrame* source,
                                                  bool flip) {
  const JexVideoFrameImpl* s = JexVideoFrameGetImpl(source);
  // Shares any "I420" source, even one with zero size or interleaved planes, which the general
  // constructor would refuse.
  if (s->base.format == kI420) return JexVideoFrameConstructCopy(f, source);
  return JexVideoFrameConstructConvertedWithFlip(f, kI420, source, flip, s->base.allocator);
}

JexVideoFrame* JexVideoFrameConstructI420(JexVideoFrame* f, const JexVideoFrame* source) {
  return JexVideoFrameConstructI420WithFlip(f, source, false);
}

bool JexVideoFrameConvertInto(JexVideoFrame* destination, const JexVideoFrame* source,
                              JexMediaFormat target) {
  JexVideoFrameImpl* d = JexVideoFrameGetImpl(destination);
  const JexVideoFrameImpl* s = JexVideoFrameGetImpl(source);
  if (target == 0) target = d->base.format;
  if (s->width == 0 || s->height == 0 || d->width == 0 || d->height == 0 ||
      !JexVideoFormatNeedsConversion(target, s->base.format) || Interleaved_(s) ||
      Interleaved_(d))
    return false;
  JexVideoMargins margins = Margins_(target, s->base.format, s->width, s->height);
  // Written in place only by the one holder: other holders keep what they
  // were given.
  bool only = destination->refCount != nullptr &&
              __atomic_load_n(&destination->refCount->useCount, __ATOMIC_ACQUIRE) == 1;
  // The in-place path never reads and writes one object: the pair test has refused a target equal
  // to the source's format, and here the destination has the target format. No other thread may
  // copy or release the destination handle during the call, or the holder count could change after
  // this test.
  if (only && d->base.format == target &&
      JexVideoFrameHasLayout(destination, s->width, s->height, &margins)) {
    // Clear_ is not run here, so bytes that the kernel does not write keep their earlier contents.
    if (!JexVideoFrameImplConvert(d, s, false, 0)) return false;
    return JexPropertiesAssign(&d->base.properties, &s->base.properties) != nullptr;
  }
  JexVideoFrame fresh;
  // Built completely before destination is touched, so a failure leaves the old frame in place.
  if (JexVideoFrameConstructConvertedWithFlip(&fresh, target, source, false,
                                              d->base.allocator) == nullptr)
    return false;
  // After this d may point at a destroyed object and must not be used. Assigning adds a use and
  // destructing fresh drops one, which leaves destination as the one holder; if the assignment
  // fails, the destruct frees the new frame.
  bool ok = JexVideoFrameAssign(destination, &fresh) != nullptr;
  JexVideoFrameDestruct(&fresh);
  return ok;
}
}
