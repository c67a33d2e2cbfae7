#include "jex/video/common/jexpackedyuvtoi420.h"

#include <string.h>

#include "jex/video/common/jexpackedyuvtoi420_impl.h"

namespace {

// Byte offsets of the samples within a four-byte pixel pair.
struct PairOrder_ {
  int y0, cb, y1, cr;
};
constexpr PairOrder_ kYuy2 = {0, 1, 2, 3};
constexpr PairOrder_ kUyvy = {1, 0, 3, 2};

inline uint32_t Avg_(uint32_t a, uint32_t b) { return (a + b + 1) >> 1; }

inline const uint8_t* SourceRow_(const uint8_t* src, JexSizeT stride, JexSizeT rows, JexSizeT y,
                                 bool flip) {
  return src + (flip ? rows - 1 - y : y) * stride;
}

struct Identity_ {
  uint8_t Luma(uint8_t y) const { return y; }
  uint8_t Chroma(uint8_t c) const { return c; }
};

// Full-range luma and signed chroma to studio range.
struct Yuv2Range_ {
  uint8_t Luma(uint8_t y) const { return (uint8_t)(((uint32_t)y * 220 >> 8) + 16); }
  uint8_t Chroma(uint8_t c) const { return (uint8_t)((((int32_t)(int8_t)c * 113) >> 7) + 128); }
};

// Walks a 4:2:2 picture in row pairs and hands every luma sample (y, x) and
// chroma block (p, q) of the I420 result to the store functions. An odd
// last row gives its own chroma; an odd last column takes its luma from the
// row's trailing partial pair and repeats the chroma column to its left
// (neutral grey for a one-pixel-wide picture).
template <typename Range, typename StoreLuma, typename StoreChroma>
void Walk422_(const uint8_t* src, JexSizeT srcStride, JexSizeT width, JexSizeT height, bool flip,
              const PairOrder_& o, const Range& range, StoreLuma storeLuma,
              StoreChroma storeChroma) {
  if (width == 0 || height == 0) return;
  JexSizeT pairs = width / 2;
  for (JexSizeT i = 0; i < (height + 1) / 2; ++i) {
    JexSizeT y0 = 2 * i, y1 = y0 + 1 < height ? y0 + 1 : y0;
    bool two = y1 != y0;
    const uint8_t* row0 = SourceRow_(src, srcStride, height, y0, flip);
    const uint8_t* row1 = SourceRow_(src, srcStride, height, y1, flip);
    uint8_t cb = 128, cr = 128;
    for (JexSizeT j = 0; j < pairs; ++j) {
      const uint8_t* a = row0 + 4 * j;
      const uint8_t* b = row1 + 4 * j;
      storeLuma(y0, 2 * j, range.Luma(a[o.y0]));
      storeLuma(y0, 2 * j + 1, range.Luma(a[o.y1]));
      cb = range.Chroma(a[o.cb]);
      cr = range.Chroma(a[o.cr]);
      if (two) {
        storeLuma(y1, 2 * j, range.Luma(b[o.y0]));
        storeLuma(y1, 2 * j + 1, range.Luma(b[o.y1]));
        cb = (uint8_t)Avg_(cb, range.Chroma(b[o.cb]));
        cr = (uint8_t)Avg_(cr, range.Chroma(b[o.cr]));
      }
      storeChroma(i, j, cb, cr);
    }
    if ((width & 1) != 0) {
      // The partial pair holds the last pixel's luma at the pair's first luma
      // offset (0 or 1), inside the row's 2 * width bytes.
      storeLuma(y0, width - 1, range.Luma(row0[4 * pairs + o.y0]));
      if (two) storeLuma(y1, width - 1, range.Luma(row1[4 * pairs + o.y0]));
      storeChroma(i, pairs, cb, cr);
    }
  }
}

template <typename Range>
void Plain422_(JEX_RGBTOI420_ARGS, const PairOrder_& o, const Range& range) {
  Walk422_(
      src, srcStride, width, height, flip, o, range,
      [&](JexSizeT y, JexSizeT x, uint8_t v) { dstY[y * strideY + x] = v; },
      [&](JexSizeT p, JexSizeT q, uint8_t cb, uint8_t cr) {
        dstU[p * strideU + q] = cb;
        dstV[p * strideV + q] = cr;
      });
}

void Rotated422_(JEX_RGBTOI420_ARGS, uint32_t angle, const PairOrder_& o) {
  const JexSizeT W = width, H = height, CW = (width + 1) / 2, CH = (height + 1) / 2;
  auto chroma = [&](JexSizeT r, JexSizeT c, uint8_t cb, uint8_t cr) {
    dstU[r * strideU + c] = cb;
    dstV[r * strideV + c] = cr;
  };
  switch (angle) {
    case 0:
      Plain422_(dstY, strideY, dstU, strideU, dstV, strideV, src, srcStride, width, height, flip, o,
                Identity_());
      return;
    case 90:
      Walk422_(
          src, srcStride, width, height, flip, o, Identity_(),
          [&](JexSizeT y, JexSizeT x, uint8_t v) { dstY[x * strideY + (H - 1 - y)] = v; },
          [&](JexSizeT p, JexSizeT q, uint8_t cb, uint8_t cr) { chroma(q, CH - 1 - p, cb, cr); });
      return;
    case 180:
      Walk422_(
          src, srcStride, width, height, flip, o, Identity_(),
          [&](JexSizeT y, JexSizeT x, uint8_t v) { dstY[(H - 1 - y) * strideY + (W - 1 - x)] = v; },
          [&](JexSizeT p, JexSizeT q, uint8_t cb, uint8_t cr) {
            chroma(CH - 1 - p, CW - 1 - q, cb, cr);
          });
      return;
    case 270:
      Walk422_(
          src, srcStride, width, height, flip, o, Identity_(),
          [&](JexSizeT y, JexSizeT x, uint8_t v) { dstY[(W - 1 - x) * strideY + y] = v; },
          [&](JexSizeT p, JexSizeT q, uint8_t cb, uint8_t cr) { chroma(CW - 1 - q, p, cb, cr); });
      return;
    default:
      return;
  }
}

#define JEX_PACKED_PASS_ \
  dstY, strideY, dstU, strideU, dstV, strideV, src, srcStride, width, height, flip

}  // namespace

void JexYUY2ToI420Portable_(JEX_RGBTOI420_ARGS) { Plain422_(JEX_PACKED_PASS_, kYuy2, Identity_()); }
void JexUYVYToI420Portable_(JEX_RGBTOI420_ARGS) { Plain422_(JEX_PACKED_PASS_, kUyvy, Identity_()); }
void JexYuv2ToI420_(JEX_RGBTOI420_ARGS) { Plain422_(JEX_PACKED_PASS_, kYuy2, Yuv2Range_()); }

void JexYUY2ToI420WithRotation_(JEX_RGBTOI420_ARGS, uint32_t angle) {
  Rotated422_(JEX_PACKED_PASS_, angle, kYuy2);
}
void JexUYVYToI420WithRotation_(JEX_RGBTOI420_ARGS, uint32_t angle) {
  Rotated422_(JEX_PACKED_PASS_, angle, kUyvy);
}

void JexM420ToI420Portable_(JEX_RGBTOI420_ARGS) {
  if (width == 0 || height == 0) return;
  JexSizeT groups = (height + 1) / 2, pairs = width / 2;
  for (JexSizeT k = 0; k < groups; ++k) {
    const uint8_t* group = SourceRow_(src, srcStride, groups, k, flip);
    memcpy(dstY + 2 * k * strideY, group, width);
    // An odd last group holds one luma line of the picture; its second line
    // lies outside it.
    if (2 * k + 1 < height) memcpy(dstY + (2 * k + 1) * strideY, group + width, width);
    const uint8_t* chroma = group + 2 * width;
    uint8_t* u = dstU + k * strideU;
    uint8_t* v = dstV + k * strideV;
    for (JexSizeT j = 0; j < pairs; ++j) {
      u[j] = chroma[2 * j];
      v[j] = chroma[2 * j + 1];
    }
    if ((width & 1) != 0) {
      // The unpaired last column repeats the chroma to its left.
      u[pairs] = pairs != 0 ? u[pairs - 1] : 128;
      v[pairs] = pairs != 0 ? v[pairs - 1] : 128;
    }
  }
}

#undef JEX_PACKED_PASS_
