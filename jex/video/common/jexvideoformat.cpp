/*
 * Maps four-character codes to plane geometry, then checks or narrows that geometry in frames. The
 * layout, cropping and room checks find a format in kFormatInfo through
 * JexVideoFormatGetPlaneInfo, while JexVideoFrameHasLayout names its multi-plane formats itself,
 * so a new planar code needs both places. A plane's offset is the byte distance from its buffer to
 * the first visible sample, with margins lying around the picture. Functions that narrow a frame
 * edit the object its handles share, so a caller that must not disturb other holders first makes
 * the frame unique.
 */
#include "jex/video/common/jexvideoformat.h"

#include <string.h>

#include "jex/os/jexlog.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/video/common/jexvideoframeinline.h"

// The adjacent literals join into one string in which position alone separates the codes, so
// shorter names are padded with spaces, as in "raw ". A code listed here need not have a layout:
// I422 and hvc1 are absent from kFormatInfo.
const char JexVideoFormatFourccTable[] =
    "NULLI420YU12YUYVYUY2yuvs2vuyUYVYHDYCyuv2yuvuNV12NV2124BGraw BGRARGBAARGB"
    "BYR1BYR2M420420f420vY8  I422I444PRGBPRGAJPEGMJPGdmb1H264avc1hvc1in16fl32";

// The index is the rank that JexVideoFormatGetPreferenceIndex returns, so moving an entry changes
// the preference. With fewer entries than the declared count the tail would be zero-filled, and
// code zero would pass as convertible.
const JexMediaFormat JexVideoFormatConversionList[JEX_VIDEOFORMAT_CONVERSION_COUNT] = {
    JexVideoFourcc("MJPG"), JexVideoFourcc("dmb1"), JexVideoFourcc("JPEG"), JexVideoFourcc("I420"),
    JexVideoFourcc("YU12"), JexVideoFourcc("M420"), JexVideoFourcc("YUYV"), JexVideoFourcc("YUY2"),
    JexVideoFourcc("2vuy"), JexVideoFourcc("yuvs"), JexVideoFourcc("UYVY"), JexVideoFourcc("HDYC"),
    JexVideoFourcc("yuv2"), JexVideoFourcc("yuvu"), JexVideoFourcc("420f"), JexVideoFourcc("420v"),
    JexVideoFourcc("NV12"), JexVideoFourcc("NV21"), JexVideoFourcc("BYR1"), JexVideoFourcc("BYR2"),
    JexVideoFourcc("24BG"), JexVideoFourcc("raw "), JexVideoFourcc("BGRA"), JexVideoFourcc("RGBA"),
    JexVideoFourcc("ARGB")};

namespace {

JexLogCategory g_category = JEX_LOGCATEGORY_INVALID;

JexLogCategory VideoFormatCategory_() {
  if (g_category == JEX_LOGCATEGORY_INVALID)
    g_category = JexLogRegisterCategory("JexVideoCommon", "Video common");
  return g_category;
}

struct FormatInfo_ {
  const char* codes;  // four characters each
  JexSizeT planes;
  JexSizeT bytesPerPixel;
  bool compressed;
};

// Each codes string must be a multiple of four characters long, because the lookup advances by
// four and looks for the terminator only there. In rows with two or three planes bytesPerPixel is
// 1, and the functions below choose the chroma sample size themselves. Compressed data has no
// fixed size per pixel, hence the 0.
const FormatInfo_ kFormatInfo[] = {
    {"I420YU12", 3, 1, false},
    {"NV12NV21420f420v", 2, 1, false},
    {"YUY2YUYVyuvsUYVYHDYC2vuyyuv2", 1, 2, false},
    {"24BGraw M420", 1, 3, false},
    {"BGRARGBAARGBBYR1BYR2", 1, 4, false},
    {"JPEGMJPGdmb1H264avc1", 1, 0, true},
};

// The first character lands in the lowest byte, as in JexVideoFourcc, so "I420" becomes
// 0x30323449. The casts through uint8_t keep a char with its top bit set from spreading sign bits
// over the other bytes.
JexMediaFormat CodeAt_(const char* text) {
  return (JexMediaFormat)(uint8_t)text[0] | (JexMediaFormat)(uint8_t)text[1] << 8 |
         (JexMediaFormat)(uint8_t)text[2] << 16 | (JexMediaFormat)(uint8_t)text[3] << 24;
}

JexSizeT RoundUp_(JexSizeT value, JexSizeT multiple) {
  return (value + multiple - 1) / multiple * multiple;
}

bool IsM420_(JexMediaFormat fourcc) { return fourcc == JexVideoFourcc("M420"); }

// a * b + c without wrapping.
bool MulAdd_(JexSizeT a, JexSizeT b, JexSizeT c, JexSizeT* out) {
  JexSizeT product;
  if (__builtin_mul_overflow(a, b, &product)) return false;
  return !__builtin_add_overflow(product, c, out);
}

}  // namespace

bool JexVideoFormatGetPlaneInfo(JexMediaFormat fourcc, JexSizeT* planes, JexSizeT* bytesPerPixel,
                                bool* compressed) {
  for (const FormatInfo_& info : kFormatInfo) {
    for (const char* c = info.codes; *c != '\0'; c += 4) {
      if (CodeAt_(c) != fourcc) continue;
      if (planes != nullptr) *planes = info.planes;
      if (bytesPerPixel != nullptr) *bytesPerPixel = info.bytesPerPixel;
      if (compressed != nullptr) *compressed = info.compressed;
      return true;
    }
  }
  return false;
}

// Each plane is worked out in the local array p and copied to planes only after the checks have
// passed, so a failure leaves the caller's array untouched. With null data the size is not checked
// and the buffers stay null, which yields the geometry alone. Only the three-plane layout uses
// roundPitches.
JexSizeT JexVideoPlaneConstructArrayFromFormatWithMargins(
    JexVideoPlane* planes, JexSizeT maximumPlanes, JexMediaFormat fourcc, void* data,
    JexSizeT dataSize, JexSizeT width, JexSizeT height, const JexVideoMargins* margins,
    bool roundPitches) {
  JexSizeT count = 0, bytesPerPixel = 0;
  bool compressed = false;
  if (!JexVideoFormatGetPlaneInfo(fourcc, &count, &bytesPerPixel, &compressed)) return 0;
  if (count > maximumPlanes) return 0;
  JexVideoMargins m = margins != nullptr ? *margins : JexVideoMargins{0, 0, 0, 0};
  bool hasMargins = m.left != 0 || m.right != 0 || m.top != 0 || m.bottom != 0;
  // Margins are bounded so that no sum below can wrap.
  const JexSizeT kLimit = (JexSizeT)1 << 28;
  if (width > kLimit || height > kLimit || m.left > kLimit || m.right > kLimit || m.top > kLimit ||
      m.bottom > kLimit)
    return 0;
  if (compressed && hasMargins) return 0;
  // An M420 picture is stored as groups of three lines (two luma, one chroma)
  // per pair of rows, so it has no place for margins.
  if (IsM420_(fourcc) && hasMargins) return 0;

  JexVideoPlane p[3];
  memset(p, 0, sizeof p);
  JexSizeT expected = 0;
  uint8_t* base = (uint8_t*)data;
  if (count == 3) {
    JexSizeT P = m.left + m.right + width, rows = m.top + m.bottom + height;
    // Each part is halved and rounded up on its own so that the margin and the picture both cover
    // whole chroma samples. With left 3, right 3 and width 5 that is 2 + 2 + 3 = 7, whereas
    // halving the sum 11 would give only 6.
    JexSizeT C = (m.left + 1) / 2 + (m.right + 1) / 2 + (width + 1) / 2;
    JexSizeT chromaRows = (m.top + 1) / 2 + (m.bottom + 1) / 2 + (height + 1) / 2;
    if (roundPitches) {
      P = RoundUp_(P, 16);
      C = RoundUp_(C, 8);
    }
    p[0] = {nullptr, P * rows, width, height, P, 1, m.top * P + m.left};
    p[1] = {nullptr,
            C * chromaRows,
            (width + 1) / 2,
            (height + 1) / 2,
            C,
            1,
            ((m.top + 1) / 2) * C + (m.left + 1) / 2};
    p[2] = p[1];
    expected = p[0].size + 2 * p[1].size;
  } else if (count == 2) {
    JexSizeT P = m.left + m.right + width;
    p[0] = {nullptr, P * (m.top + m.bottom + height), width, height, P, 1, m.top * P + m.left};
    // The interleaved plane shares the luma pitch, and its width counts chroma pairs. Its margins
    // are not halved, and JexVideoFrameHasLayout checks it against the same full margins. Without
    // margins, 640 x 480 takes 307200 + 153600 = 460800 bytes.
    p[1] = {nullptr,
            P * (m.top + m.bottom + (height + 1) / 2),
            (width + 1) / 2,
            (height + 1) / 2,
            P,
            1,
            m.top * P + m.left};
    expected = p[0].size + p[1].size;
  } else if (compressed) {
    // A pitch of 0 marks data without rows, which PlaneFits_ and CopyPlane_ handle as a case of
    // its own. The size is the one passed in, so the comparison with expected below always
    // matches.
    p[0] = {nullptr, dataSize, width, height, 0, 1, 0};
    expected = dataSize;
  } else if (IsM420_(fourcc)) {
    // One pitch holds two luma lines and one chroma line, hence three bytes per pixel. 640 x 480
    // gives a pitch of 1920 and 240 groups, 460800 bytes; a height of 481 needs 241 groups.
    JexSizeT P = width * bytesPerPixel, groups = (height + 1) / 2;
    p[0] = {nullptr, P * groups, width, groups, P, 1, 0};
    expected = p[0].size;
  } else {
    // Margins count pixels, so the left one is scaled to bytes for the offset. BGRA at 100 x 50
    // with left 2 and top 1 has a pitch of 408, a size of 408 * 51 = 20808 and an offset of 8 +
    // 408 = 416.
    JexSizeT P = (m.left + m.right + width) * bytesPerPixel;
    p[0] = {nullptr, P * (m.top + m.bottom + height),   width, height, P,
            1,       m.left * bytesPerPixel + m.top * P};
    expected = p[0].size;
  }
  if (data != nullptr) {
    char text[8];
    if (dataSize < expected) {
      JEX_LOG_ERROR(VideoFormatCategory_(),
                    "Video frame buffer too small: %zu x %zu %s frame is %zu bytes, expected %zu",
                    (size_t)width, (size_t)height, JexMediaFormatGetCStr(&fourcc, text),
                    (size_t)dataSize, (size_t)expected);
      return 0;
    }
    if (dataSize > expected) {
      JEX_LOG_WARNING(VideoFormatCategory_(),
                      "Video frame buffer too large: %zu x %zu %s frame is %zu bytes, expected %zu",
                      (size_t)width, (size_t)height, JexMediaFormatGetCStr(&fourcc, text),
                      (size_t)dataSize, (size_t)expected);
    }
    uint8_t* cursor = base;
    for (JexSizeT i = 0; i < count; ++i) {
      p[i].buffer = cursor;
      cursor += p[i].size;
    }
  }
  for (JexSizeT i = 0; i < count; ++i) planes[i] = p[i];
  return count;
}

namespace {

// The margins are minimums: the visible start may lie further in than asked, as long as the
// picture and the right and bottom margins still fit after it. The offset is split by the pitch to
// find that start, so 1320 with a pitch of 656 is row 2, column 8.
bool PlaneFits_(const JexVideoPlane* plane, JexSizeT width, JexSizeT height, JexSizeT alignment,
                const JexVideoMargins* m) {
  if (plane->width != width || plane->height != height) return false;
  if (plane->pitch == 0) {
    // Compressed data has no rows: it fits only a layout without margins.
    return plane->offset == 0 && m->left == 0 && m->right == 0 && m->top == 0 && m->bottom == 0;
  }
  if (plane->pitch % alignment != 0) return false;
  JexSizeT row = plane->offset / plane->pitch, column = plane->offset % plane->pitch;
  JexSizeT need;
  if (row < m->top || column < m->left) return false;
  if (!MulAdd_(1, column + m->right, width, &need) || plane->pitch < need) return false;
  return plane->size / plane->pitch >= row + m->bottom + height;
}

}  // namespace

bool JexVideoFrameHasLayout(const JexVideoFrame* f, JexSizeT width, JexSizeT height,
                            const JexVideoMargins* margins) {
  const JexVideoFrameImpl* o = JexVideoFrameGetImpl(f);
  JexVideoMargins m = margins != nullptr ? *margins : JexVideoMargins{0, 0, 0, 0};
  JexMediaFormat fourcc = o->base.format;
  JexSizeT planes = 1, alignment = 1;
  if (fourcc == JexVideoFourcc("I420") || fourcc == JexVideoFourcc("YU12")) {
    planes = 3;
    alignment = 16;
  } else if (fourcc == JexVideoFourcc("NV12") || fourcc == JexVideoFourcc("NV21") ||
             fourcc == JexVideoFourcc("420f") || fourcc == JexVideoFourcc("420v")) {
    planes = 2;
  }
  if (o->width != width || o->height != height || o->planeCount != planes) return false;
  JexSizeT planeHeight = IsM420_(fourcc) ? (height + 1) / 2 : height;
  if (!PlaneFits_(&o->planes[0], width, planeHeight, alignment, &m)) return false;
  if (planes == 3) {
    // The chroma planes were laid out with their margins halved (rounding
    // up), so they are checked against those.
    JexVideoMargins half{(m.left + 1) / 2, (m.right + 1) / 2, (m.top + 1) / 2, (m.bottom + 1) / 2};
    for (JexSizeT i = 1; i < 3; ++i)
      if (!PlaneFits_(&o->planes[i], (width + 1) / 2, (height + 1) / 2, (alignment + 1) / 2, &half))
        return false;
  } else if (planes == 2) {
    if (!PlaneFits_(&o->planes[1], (width + 1) / 2, (height + 1) / 2, 1, &m)) return false;
  }
  return true;
}

namespace {

// A rectangle in samples of one plane; bytesPerSample turns x and width into bytes. In an
// interleaved chroma plane a sample is a pair of two bytes.
struct SubRect_ {
  JexSizeT width, height, x, y, bytesPerSample;
};

// The new offset of the sub-rectangle's first sample, or false when the plane
// does not contain it.
bool SubRectStart_(const JexVideoPlane* plane, const SubRect_& r, JexSizeT* start) {
  // An empty rectangle is refused first because height - 1 below would wrap at zero.
  if (r.width == 0 || r.height == 0) return false;
  JexSizeT s, rows, end, widthBytes;
  if (!MulAdd_(r.x, r.bytesPerSample, 0, &s) || !MulAdd_(r.y, plane->pitch, s, &s) ||
      __builtin_add_overflow(s, plane->offset, &s))
    return false;
  if (!MulAdd_(r.width, r.bytesPerSample, 0, &widthBytes)) return false;
  // The last row counts only its visible bytes, so a plane whose final row stops short of a full
  // pitch can still pass.
  if (!MulAdd_(plane->pitch, r.height - 1, widthBytes, &rows) ||
      __builtin_add_overflow(s, rows, &end))
    return false;
  if (plane->size < end || plane->pitch < r.width) return false;
  *start = s;
  return true;
}

}  // namespace

// x and y count from the current visible start, because the old offset is added to the new one.
// Repeated calls therefore narrow further and cannot move back left or up, for which
// JexVideoFrameCrop takes negative shifts.
bool JexVideoFrameSetVisibleArea(JexVideoFrame* f, JexSizeT width, JexSizeT height, JexSizeT x,
                                 JexSizeT y) {
  JexVideoFrameImpl* o = JexVideoFrameGetImpl(f);
  JexSizeT planes = 0, bytesPerPixel = 0;
  bool compressed = false;
  if (!JexVideoFormatGetPlaneInfo(o->base.format, &planes, &bytesPerPixel, &compressed))
    return false;
  if (compressed || bytesPerPixel == 0 || o->planeCount != planes) return false;
  // Rows of an M420 plane are groups of three lines: no sub-rectangle maps onto them.
  if (IsM420_(o->base.format)) return false;
  if (planes > 1) {
    // One chroma sample covers two columns and two rows, so the start is rounded down to even to
    // keep the planes in step: x 5 becomes 4 for luma and 2 for chroma.
    x &= ~(JexSizeT)1;
    y &= ~(JexSizeT)1;
  }
  SubRect_ rects[3];
  if (planes == 1) {
    rects[0] = {width, height, x, y, bytesPerPixel};
  } else {
    rects[0] = {width, height, x, y, 1};
    rects[1] = {(width + 1) / 2, (height + 1) / 2, x / 2, y / 2, planes == 2 ? (JexSizeT)2 : 1};
    rects[2] = rects[1];
  }
  JexSizeT starts[3];
  for (JexSizeT i = 0; i < planes; ++i)
    if (!SubRectStart_(&o->planes[i], rects[i], &starts[i])) return false;
  // Planes change only after all starts are known, so a rectangle that fits luma but not chroma
  // leaves the frame as it was.
  for (JexSizeT i = 0; i < planes; ++i) {
    o->planes[i].offset = starts[i];
    o->planes[i].width = rects[i].width;
    o->planes[i].height = rects[i].height;
  }
  o->width = width;
  o->height = height;
  return true;
}

bool JexVideoFrameCrop(JexVideoFrame* f, JexSizeT width, JexSizeT height, int64_t xShift,
                       int64_t yShift) {
  JexVideoFrameImpl* o = JexVideoFrameGetImpl(f);
  JexSizeT planes = 0, bytesPerPixel = 0;
  bool compressed = false;
  if (o == nullptr || !JexVideoFormatGetPlaneInfo(o->base.format, &planes, &bytesPerPixel, &compressed))
    return false;
  if (compressed || bytesPerPixel == 0 || o->planeCount != planes || width == 0 || height == 0)
    return false;
  if (IsM420_(o->base.format)) return false;
  JexSizeT offsets[3] = {0, 0, 0}, widths[3], heights[3];
  for (JexSizeT i = 0; i < planes && i < 3; ++i) {
    const JexVideoPlane* p = &o->planes[i];
    bool chroma = planes > 1 && i > 0;
    int64_t step = planes == 1 ? (int64_t)bytesPerPixel : (planes == 2 && i == 1 ? 2 : 1);
    // The remainder takes the sign of the shift, so an odd shift is cut toward zero: 3 moves
    // chroma by 1 sample and -3 by -1, while luma moves by the full shift.
    int64_t sx = chroma ? (xShift - xShift % 2) / 2 : xShift;
    int64_t sy = chroma ? (yShift - yShift % 2) / 2 : yShift;
    widths[i] = chroma ? (width + 1) / 2 : width;
    heights[i] = chroma ? (height + 1) / 2 : height;
    int64_t pitch = (int64_t)p->pitch;
    if (pitch <= 0) return false;
    // Row and column move separately so that a shift past the left edge shows as a negative
    // column. With pitch 640 and offset 1290 (row 2, column 10), a shift of -12 one-byte samples
    // gives column -2 and is refused, although byte 1278 still lies in the plane.
    int64_t row = (int64_t)(p->offset / p->pitch) + sy;
    int64_t column = (int64_t)(p->offset % p->pitch) + sx * step;
    int64_t bytes = (int64_t)widths[i] * step;
    if (row < 0 || column < 0 || column + bytes > pitch ||
        (row + (int64_t)heights[i] - 1) * pitch + column + bytes > (int64_t)p->size) {
      return false;
    }
    offsets[i] = (JexSizeT)(row * pitch + column);
  }
  for (JexSizeT i = 0; i < planes && i < 3; ++i) {
    o->planes[i].offset = offsets[i];
    o->planes[i].width = widths[i];
    o->planes[i].height = heights[i];
  }
  o->width = width;
  o->height = height;
  return true;
}

bool JexVideoFrameHasRoomFor(const JexVideoFrame* f, JexSizeT width, JexSizeT height) {
  const JexVideoFrameImpl* o = JexVideoFrameGetImpl(f);
  JexSizeT planes = 0, bytesPerPixel = 0;
  bool compressed = false;
  if (!JexVideoFormatGetPlaneInfo(o->base.format, &planes, &bytesPerPixel, &compressed))
    return false;
  if (compressed || bytesPerPixel == 0 || o->planeCount != planes) return false;
  // Space to the right of and below the picture counts as room, since the limits are the pitch and
  // the whole rows in size. totalRows >= row is tested before the subtraction, which would
  // otherwise wrap.
  auto room = [](const JexVideoPlane* p, JexSizeT columns, JexSizeT rows) {
    if (p->pitch == 0) return false;
    JexSizeT row = p->offset / p->pitch, column = p->offset % p->pitch;
    JexSizeT totalRows = p->size / p->pitch;
    return p->pitch - column >= columns && totalRows >= row && totalRows - row >= rows;
  };
  if (planes == 1) {
    JexSizeT columns;
    if (!MulAdd_(width, bytesPerPixel, 0, &columns)) return false;
    return room(&o->planes[0], columns, IsM420_(o->base.format) ? (height + 1) / 2 : height);
  }
  if (!room(&o->planes[0], width, height)) return false;
  if (planes == 3)
    return room(&o->planes[1], width / 2, height / 2) && room(&o->planes[2], width / 2, height / 2);
  return room(&o->planes[1], width, height / 2);
}

bool JexVideoFrameNormalizeSemiPlanar(JexVideoFrame* f) {
  JexVideoFrameImpl* o = JexVideoFrameGetImpl(f);
  bool stepped = false;
  for (JexSizeT i = 0; i < o->planeCount; ++i) stepped |= o->planes[i].step > 1;
  if (!stepped) return true;
  if (o->base.format != JexVideoFourcc("I420") || o->planeCount != 3) return false;
  JexVideoPlane* p = o->planes;
  if (p[0].step != 1 || p[1].step != 2 || p[2].step != 2) return false;
  if (p[1].pitch != p[2].pitch || p[1].width != p[2].width || p[1].height != p[2].height)
    return false;
  // The two planes may split the same address differently into buffer and offset, so absolute
  // addresses are compared. U one byte before V is the NV12 order, and V one byte before U is
  // NV21.
  uintptr_t u = (uintptr_t)p[1].buffer + p[1].offset, v = (uintptr_t)p[2].buffer + p[2].offset;
  if (v == u + 1) {
    o->base.format = JexVideoFourcc("NV12");
    p[1].step = 1;
    p[1].size = p[2].size > p[1].size + 1 ? p[2].size : p[1].size + 1;
  } else if (u == v + 1) {
    o->base.format = JexVideoFourcc("NV21");
    // The merged plane has to start at V, one byte before U. An offset of 0 leaves nothing to
    // subtract from, so the start of plane 2 is taken over instead.
    if (p[1].offset == 0) {
      p[1].buffer = p[2].buffer;
      p[1].offset = p[2].offset;
    } else {
      p[1].offset -= 1;
    }
    p[1].step = 1;
    p[1].size = p[1].size > p[2].size + 1 ? p[1].size : p[2].size + 1;
  } else {
    return false;
  }
  memset(&p[2], 0, sizeof p[2]);
  o->planeCount = 2;
  return true;
}

bool JexVideoFormatIsConvertible(JexMediaFormat fourcc) {
  return JexVideoFormatGetPreferenceIndex(fourcc) != (JexSizeT)-1;
}

JexSizeT JexVideoFormatGetPreferenceIndex(JexMediaFormat fourcc) {
  for (JexSizeT i = 0; i < JEX_VIDEOFORMAT_CONVERSION_COUNT; ++i)
    if (JexVideoFormatConversionList[i] == fourcc) return i;
  // This is larger than any valid index, so an unlisted format ranks behind the listed ones when
  // indices are compared.
  return (JexSizeT)-1;
}

bool JexVideoFormatInsertConvertible(JexVector<JexMediaFormat>* formats) {
  return JexVectorUint32InsertRange(
      formats, formats->begin, JexVideoFormatConversionList,
      JexVideoFormatConversionList + JEX_VIDEOFORMAT_CONVERSION_COUNT);
}
