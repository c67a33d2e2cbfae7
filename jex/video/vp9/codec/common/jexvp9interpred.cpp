// Inter prediction: each block takes the cheapest route to the standard's
// samples (a copy, one filter pass, the exact 2:1 kernels, or two passes
// through the intermediate), and a block whose reads would leave the
// reference's picture and border reads from an edge-clamped copy instead.
#include "jex/video/vp9/codec/common/jexvp9interpred.h"

#include <stddef.h>
#include <string.h>

#include "jex/video/common/jexblockarithmetic.h"
#include "jex/video/common/jexblockmemory.h"
#include "jex/video/vp9/codec/common/jexvp9codeccommonoptimizedfunctionsauto_.h"
#include "jex/video/vp9/codec/common/jexvp9resize.h"

namespace {

constexpr uint32_t kUnit = 16384;  // scale of a reference of the current size
constexpr uint32_t kHalf = 8192;

// What may be read of a reference plane: its samples and border.
struct Bounds_ {
  bool known;
  int32_t width, height, padding;
};

// Side of the edge-clamped copy: the widest read, 64 outputs at scale 2 and
// the taps, with room to spare.
constexpr int kCopySide = 160;

// The read rectangle [x0, x0 + w) x [y0, y0 + h) of one block's prediction
// copied from ref with every coordinate clamped into the picture; the
// pointer and stride that address its (x0, y0) sample as ref would.
[[gnu::noinline]] const uint8_t* ClampedCopy_(const uint8_t* ref, uint32_t* stride, int32_t x0,
                                              int32_t y0, int32_t w, int32_t h, const Bounds_& b,
                                              uint8_t* copy, int32_t* outX0, int32_t* outY0) {
  const uint32_t from = *stride;
  // Row by row: the columns left of the picture take its first sample, those
  // right of it its last, the ones between are copied whole.
  const int32_t cols = w < kCopySide ? w : kCopySide;
  int32_t lead = -x0;
  lead = lead < 0 ? 0 : (lead > cols ? cols : lead);
  int32_t end = b.width - x0;
  end = end < lead ? lead : (end > cols ? cols : end);
  for (int32_t r = 0; r < h && r < kCopySide; ++r) {
    int32_t sy = y0 + r;
    sy = sy < 0 ? 0 : (sy >= b.height ? b.height - 1 : sy);
    const uint8_t* row = ref + (ptrdiff_t)sy * from;
    uint8_t* out = copy + r * kCopySide;
    if (lead > 0) memset(out, row[0], (size_t)lead);
    if (end > lead) memcpy(out + lead, row + x0 + lead, (size_t)(end - lead));
    if (cols > end) memset(out + end, row[b.width - 1], (size_t)(cols - end));
  }
  *stride = kCopySide;
  *outX0 = 0;
  *outY0 = 0;
  return copy;
}

// The read rectangle of one block's prediction: ref (stride unchanged)
// when it lies inside the bounds, else the clamped copy.
inline const uint8_t* Readable_(const uint8_t* ref, uint32_t* stride, int32_t x0, int32_t y0,
                                int32_t w, int32_t h, const Bounds_& b, uint8_t* copy,
                                int32_t* outX0, int32_t* outY0) {
  *outX0 = x0;
  *outY0 = y0;
  if (!b.known) return ref;
  if (x0 >= -b.padding && y0 >= -b.padding && x0 + w <= b.width + b.padding &&
      y0 + h <= b.height + b.padding)
    return ref;
  return ClampedCopy_(ref, stride, x0, y0, w, h, b, copy, outX0, outY0);
}

// Rows of kBytes samples, each as fixed moves (16-byte moves for 16 and
// more, one move below).
template <uint32_t kBytes>
[[gnu::always_inline]] inline void CopyRows_(const uint8_t* src, uint32_t srcStride, uint8_t* dst,
                                             uint32_t dstStride, uint32_t h) {
  for (uint32_t r = 0; r < h; ++r, src += srcStride, dst += dstStride) memcpy(dst, src, kBytes);
}

// A whole-sample block: one routine for every width of a block, chosen by
// compares rather than through a table of size-specialised copies. The
// table's indirect call missed its prediction on most changes of block
// size, and each size kept code of its own in the instruction cache.
// Other widths (blocks cut at the frame's grid) take the row copy.
void CopyBlock_(const uint8_t* src, uint32_t srcStride, uint8_t* dst, uint32_t dstStride,
                uint32_t w, uint32_t h) {
  if (w == 16) {
    CopyRows_<16>(src, srcStride, dst, dstStride, h);
  } else if (w == 32) {
    CopyRows_<32>(src, srcStride, dst, dstStride, h);
  } else if (w == 8) {
    CopyRows_<8>(src, srcStride, dst, dstStride, h);
  } else if (w == 64) {
    CopyRows_<64>(src, srcStride, dst, dstStride, h);
  } else if (w == 4) {
    CopyRows_<4>(src, srcStride, dst, dstStride, h);
  } else {
    JexCopyWxH_(src, srcStride, dst, dstStride, w, h);
  }
}

// The unscaled prediction from src, the block's first sample in the
// reference, at filter positions fx and fy (sixteenths): a copy, one pass,
// or the horizontal pass over h + 7 rows into the intermediate and the
// vertical one from its row 3.
inline void Unscaled_(const uint8_t* src, uint32_t stride, uint8_t* inter, uint32_t interStride,
                      uint32_t kind, uint8_t fx, uint8_t fy, uint32_t w, uint32_t h, uint8_t* dst,
                      uint32_t dstStride, bool average) {
  const JexVp9CodecCommonOptimizedFunctions& t = JexVp9CodecCommonOptimizedFunctionsJumpTable;
  if (fx == 0 && fy == 0) {
    if (!average) {
      CopyBlock_(src, stride, dst, dstStride, w, h);
    } else {
      CopyBlock_(src, stride, inter, interStride, w, h);
      JexAddWxHUint8_(inter, interStride, dst, dstStride, dst, dstStride, w, h);
    }
  } else if (fx == 0) {
    (average ? t.JexVp9InterpolateVerticalAddUint8_ : t.JexVp9InterpolateVertical_)(
        src, stride, dst, dstStride, fy, w, h, kind);
  } else if (fy == 0) {
    (average ? t.JexVp9InterpolateHorizontalAddUint8_ : t.JexVp9InterpolateHorizontal_)(
        src, stride, dst, dstStride, fx, w, h, kind);
  } else {
    t.JexVp9InterpolateHorizontal_(src - 3 * (ptrdiff_t)stride, stride, inter, interStride, fx, w,
                                   h + 7, kind);
    (average ? t.JexVp9InterpolateVerticalAddUint8_ : t.JexVp9InterpolateVertical_)(
        inter + 3 * (ptrdiff_t)interStride, interStride, dst, dstStride, fy, w, h, kind);
  }
}

// An unscaled block whose read rectangle leaves the reference's picture
// and border: predicted from the edge-clamped copy of that rectangle.
[[gnu::noinline]] void PredictClamped_(const uint8_t* ref, uint32_t refStride, uint8_t* inter,
                                       uint32_t interStride, uint32_t kind, int32_t px, int32_t py,
                                       uint8_t fx, uint8_t fy, uint32_t w, uint32_t h, uint8_t* dst,
                                       uint32_t dstStride, bool average, const Bounds_& bounds) {
  uint8_t copy[kCopySide * kCopySide];
  const int32_t left = fx != 0 ? 3 : 0, top = fy != 0 ? 3 : 0;
  uint32_t stride = refStride;
  int32_t cx, cy;
  const uint8_t* base = ClampedCopy_(ref, &stride, px - left, py - top,
                                     (int32_t)w + (fx != 0 ? 7 : 0), (int32_t)h + (fy != 0 ? 7 : 0),
                                     bounds, copy, &cx, &cy);
  Unscaled_(base + (ptrdiff_t)(cy + top) * stride + (cx + left), stride, inter, interStride, kind,
            fx, fy, w, h, dst, dstStride, average);
}

// The scaled routes of Predict_.
[[gnu::noinline]] void PredictScaled_(const uint8_t* ref, uint32_t refStride, uint8_t* inter,
                                      uint32_t interStride, uint32_t kind, const JexVp9Mv& mv,
                                      int fracBits, int32_t x, int32_t y, uint32_t w, uint32_t h,
                                      uint32_t xScale, uint32_t yScale, uint32_t xPhase,
                                      uint32_t yPhase, uint8_t* dst, uint32_t dstStride,
                                      bool average, const Bounds_& bounds) {
  const JexVp9CodecCommonOptimizedFunctions& t = JexVp9CodecCommonOptimizedFunctionsJumpTable;
  uint8_t copy[kCopySide * kCopySide];
  int32_t cx, cy;
  if (xScale == kHalf && yScale == kHalf && mv.col == 0 && mv.row == 0) {
    // Exact 2:1: the intermediate holds h / 2 + 7 upsampled rows from 3
    // source rows above.
    const int32_t sx = x >> 1, sy = y >> 1;
    const uint32_t rows = h / 2 + 7;
    uint32_t stride = refStride;
    const uint8_t* base = Readable_(ref, &stride, sx - 3, sy - 3, (int32_t)(w / 2) + 7,
                                    (int32_t)rows, bounds, copy, &cx, &cy);
    t.JexVp9ResizeBlockHorizontal1to2_(base + (ptrdiff_t)cy * stride + (cx + 3), stride, inter,
                                       interStride, w, rows, kind);
    (average ? JexVp9ResizeBlockVertical1to2AddUint8_ : t.JexVp9ResizeBlockVertical1to2_)(
        inter + 3 * (ptrdiff_t)interStride, interStride, dst, dstStride, w, h, kind);
    return;
  }
  // Scaled: positions and vectors in sixteenths of the reference.
  const int32_t col16 = fracBits == 3 ? 2 * mv.col : mv.col;
  const int32_t row16 = fracBits == 3 ? 2 * mv.row : mv.row;
  const int32_t dx = (int32_t)xPhase + (int32_t)(((int64_t)xScale * col16) >> 14);
  const int32_t dy = (int32_t)yPhase + (int32_t)(((int64_t)yScale * row16) >> 14);
  const int32_t sx = (int32_t)(((int64_t)x * xScale) >> 14) + (dx >> 4);
  const int32_t sy = (int32_t)(((int64_t)y * yScale) >> 14) + (dy >> 4);
  const uint32_t xStart = (uint32_t)(dx & 15), yStart = (uint32_t)(dy & 15);
  const int32_t xStep = (int32_t)(xScale >> 10), yStep = (int32_t)(yScale >> 10);
  const uint32_t rows = ((((uint32_t)h - 1) * (uint32_t)yStep + yStart) >> 4) + 8;
  const int32_t columns = (int32_t)((((w - 1) * (uint32_t)xStep + xStart) >> 4) + 8);
  uint32_t stride = refStride;
  const uint8_t* base =
      Readable_(ref, &stride, sx - 3, sy - 3, columns, (int32_t)rows, bounds, copy, &cx, &cy);
  JexVp9ResizeBlockHorizontal_(base + (ptrdiff_t)cy * stride + (cx + 3), stride, inter, interStride,
                               xStart, xStep, w, rows, kind);
  (average ? JexVp9ResizeBlockVerticalAddUint8_ : JexVp9ResizeBlockVertical_)(
      inter + 3 * (ptrdiff_t)interStride, interStride, dst, dstStride, yStart, yStep, w, h, kind);
}

// One block of one plane from a reference of the picture's size, at
// whole-sample position (px, py) and filter position (fx, fy): read in
// place unless the read rectangle leaves the picture and border.
[[gnu::always_inline]] inline void PredictUnit_(const uint8_t* ref, uint32_t refStride,
                                                uint8_t* inter, uint32_t interStride, uint32_t kind,
                                                int32_t px, int32_t py, uint8_t fx, uint8_t fy,
                                                uint32_t w, uint32_t h, uint8_t* dst,
                                                uint32_t dstStride, bool average,
                                                const Bounds_& bounds) {
  // Only a direction with a fraction reads the filter taps around the
  // block, so a whole-sample block at the picture's edge stays a copy.
  const int32_t left = fx != 0 ? 3 : 0, top = fy != 0 ? 3 : 0;
  if (bounds.known &&
      !(px - left >= -bounds.padding && py - top >= -bounds.padding &&
        px - left + (int32_t)w + (fx != 0 ? 7 : 0) <= bounds.width + bounds.padding &&
        py - top + (int32_t)h + (fy != 0 ? 7 : 0) <= bounds.height + bounds.padding)) {
    PredictClamped_(ref, refStride, inter, interStride, kind, px, py, fx, fy, w, h, dst, dstStride,
                    average, bounds);
    return;
  }
  Unscaled_(ref + (ptrdiff_t)py * refStride + px, refStride, inter, interStride, kind, fx, fy, w, h,
            dst, dstStride, average);
}

// One block of one plane. fracBits 3 for luma vectors (eighths; the filter
// position is twice the fraction), 4 for chroma (sixteenths).
void Predict_(const uint8_t* ref, uint32_t refStride, uint8_t* inter, uint32_t interStride,
              uint32_t kind, const JexVp9Mv& mv, int fracBits, int32_t x, int32_t y, uint32_t w,
              uint32_t h, uint32_t xScale, uint32_t yScale, uint32_t xPhase, uint32_t yPhase,
              uint8_t* dst, uint32_t dstStride, bool average, const Bounds_& bounds) {
  if (xScale != kUnit || yScale != kUnit) {
    PredictScaled_(ref, refStride, inter, interStride, kind, mv, fracBits, x, y, w, h, xScale,
                   yScale, xPhase, yPhase, dst, dstStride, average, bounds);
    return;
  }
  const int mask = (1 << fracBits) - 1;
  PredictUnit_(ref, refStride, inter, interStride, kind, x + (mv.col >> fracBits),
               y + (mv.row >> fracBits), (uint8_t)((mv.col & mask) << (4 - fracBits)),
               (uint8_t)((mv.row & mask) << (4 - fracBits)), w, h, dst, dstStride, average, bounds);
}

const Bounds_ kUnbounded = {false, 0, 0, 0};

struct Reference_ {
  const JexVp9FrameBuffer* picture;
  uint32_t xScale, yScale;
  bool scaled;
  Bounds_ luma, chroma;
};

// Scales of a reference against the current picture; false when its size
// is outside the allowed ratios.
bool Scale_(const JexVp9FrameBuffer* ref, uint32_t width, uint32_t height, Reference_* out) {
  out->picture = ref;
  uint32_t rw = ref->width, rh = ref->height;
  uint32_t pad = ref->bordersExtended ? ref->lumaPadding : 0;
  uint32_t cpad = ref->bordersExtended ? ref->chromaPadding : 0;
  out->luma = {true, (int32_t)rw, (int32_t)rh, (int32_t)pad};
  out->chroma = {true, (int32_t)((rw + 1) >> 1), (int32_t)((rh + 1) >> 1), (int32_t)cpad};
  out->scaled = false;
  if (rw == width && rh == height) {
    out->xScale = out->yScale = kUnit;
    return true;
  }
  if (width == 2 * rw && height == 2 * rh) {
    out->xScale = out->yScale = kHalf;
    return true;
  }
  if (rw > 2 * (uint64_t)width || rh > 2 * (uint64_t)height || width > 16 * (uint64_t)rw ||
      height > 16 * (uint64_t)rh || width == 0 || height == 0)
    return false;
  out->xScale = (uint32_t)(((uint64_t)rw << 14) / width);
  out->yScale = (uint32_t)(((uint64_t)rh << 14) / height);
  out->scaled = true;
  return true;
}

uint32_t Phase_(int32_t position, uint32_t scale, bool scaled) {
  return scaled ? (uint32_t)((((int64_t)position * scale) >> 10) & 15) : 0;
}

JexVp9Mv Clamp_(JexVp9Mv v, int32_t x, int32_t y, uint32_t bw, uint32_t bh, uint32_t width,
                uint32_t height) {
  auto clamp = [](int32_t c, int32_t low, int32_t high) {
    return (int16_t)(c < low ? low : (c > high ? high : c));
  };
  v.col = clamp(v.col, -8 * (x + (int32_t)bw) - 40, 8 * ((int32_t)width - x) + 40);
  v.row = clamp(v.row, -8 * (y + (int32_t)bh) - 40, 8 * ((int32_t)height - y) + 40);
  return v;
}

// The chroma vector of a block smaller than 8x8: each component averaged
// over the type's sub-blocks, rounded half away from zero.
JexVp9Mv ChromaVector_(const JexVp9BlockMotion& m, int slot, uint32_t subType) {
  static const int kSubs[4][4] = {{3, 3, 3, 3}, {0, 2, -1, -1}, {0, 1, -1, -1}, {0, 1, 2, 3}};
  int sumCol = 0, sumRow = 0, n = 0;
  for (int k = 0; k < 4 && kSubs[subType][k] >= 0; ++k) {
    sumCol += m.mv[kSubs[subType][k]][slot].col;
    sumRow += m.mv[kSubs[subType][k]][slot].row;
    ++n;
  }
  if (subType == 0) return m.mv[3][slot];
  auto avg = [n](int s) { return (int16_t)(s >= 0 ? (s + n / 2) / n : (s - n / 2) / n); };
  return {avg(sumCol), avg(sumRow)};
}

[[gnu::always_inline]] inline void PredictSlot_(
    const Reference_& r, int slot, bool average, uint8_t* dstY, uint8_t* dstU, uint8_t* dstV,
    uint32_t lumaStride, uint32_t chromaStride, uint32_t bw, uint32_t bh, uint32_t width,
    uint32_t height, uint32_t subType, uint8_t* inter, uint32_t interStride, int32_t x, int32_t y,
    uint32_t kind, const JexVp9BlockMotion& m, uint32_t visibleWidth, uint32_t visibleHeight) {
  const JexVp9FrameBuffer* p = r.picture;
  if (subType == 0 && r.xScale == kUnit && r.yScale == kUnit) {
    // A whole block from a reference of the picture's size, the most
    // common case: its three planes through one inlined copy of the
    // unscaled route. Only the part wanted is predicted, chroma in whole
    // 8x8 blocks.
    const JexVp9Mv v = Clamp_(m.mv[3][slot], x, y, bw, bh, width, height);
    const uint32_t w = visibleWidth < bw ? visibleWidth : bw;
    const uint32_t h = visibleHeight < bh ? visibleHeight : bh;
    const uint32_t cw = ((w / 2 + 7) & ~7u) < bw / 2 ? (w / 2 + 7) & ~7u : bw / 2;
    const uint32_t ch = ((h / 2 + 7) & ~7u) < bh / 2 ? (h / 2 + 7) & ~7u : bh / 2;
    struct Plane {
      const uint8_t* ref;
      uint32_t refStride;
      uint8_t* dst;
      uint32_t dstStride;
      int32_t px, py;
      uint8_t fx, fy;
      uint32_t w, h;
      const Bounds_* bounds;
    };
    const int32_t cx = (x >> 1) + (v.col >> 4), cy = (y >> 1) + (v.row >> 4);
    const uint8_t cfx = (uint8_t)(v.col & 15), cfy = (uint8_t)(v.row & 15);
    const Plane planes[3] = {
        {p->y, p->lumaPitch, dstY, lumaStride, x + (v.col >> 3), y + (v.row >> 3),
         (uint8_t)((v.col & 7) << 1), (uint8_t)((v.row & 7) << 1), w, h, &r.luma},
        {p->u, p->chromaPitch, dstU, chromaStride, cx, cy, cfx, cfy, cw, ch, &r.chroma},
        {p->v, p->chromaPitch, dstV, chromaStride, cx, cy, cfx, cfy, cw, ch, &r.chroma}};
#pragma GCC unroll 1
    for (const Plane& q : planes)
      PredictUnit_(q.ref, q.refStride, inter, interStride, kind, q.px, q.py, q.fx, q.fy, q.w, q.h,
                   q.dst, q.dstStride, average, *q.bounds);
    return;
  }
  const uint32_t xPhase = Phase_(x, r.xScale, r.scaled), yPhase = Phase_(y, r.yScale, r.scaled);
  if (subType == 0) {
    JexVp9Mv v = Clamp_(m.mv[3][slot], x, y, bw, bh, width, height);
    // Only the part wanted is predicted from a reference of the current
    // size, chroma in whole 8x8 blocks; the scaled routes keep their whole
    // blocks.
    uint32_t w = bw, h = bh, cw = bw / 2, ch = bh / 2;
    if (r.xScale == kUnit && r.yScale == kUnit) {
      w = visibleWidth < bw ? visibleWidth : bw;
      h = visibleHeight < bh ? visibleHeight : bh;
      cw = ((w / 2 + 7) & ~7u) < bw / 2 ? (w / 2 + 7) & ~7u : bw / 2;
      ch = ((h / 2 + 7) & ~7u) < bh / 2 ? (h / 2 + 7) & ~7u : bh / 2;
    }
    Predict_(p->y, p->lumaPitch, inter, interStride, kind, v, 3, x, y, w, h, r.xScale, r.yScale,
             xPhase, yPhase, dstY, lumaStride, average, r.luma);
    Predict_(p->u, p->chromaPitch, inter, interStride, kind, v, 4, x >> 1, y >> 1, cw, ch,
             r.xScale, r.yScale, xPhase, yPhase, dstU, chromaStride, average, r.chroma);
    Predict_(p->v, p->chromaPitch, inter, interStride, kind, v, 4, x >> 1, y >> 1, cw, ch,
             r.xScale, r.yScale, xPhase, yPhase, dstV, chromaStride, average, r.chroma);
    return;
  }
  JexVp9Mv c = Clamp_(ChromaVector_(m, slot, subType), x, y, bw, bh, width, height);
  Predict_(p->u, p->chromaPitch, inter, interStride, kind, c, 4, x >> 1, y >> 1, 4, 4, r.xScale,
           r.yScale, xPhase, yPhase, dstU, chromaStride, average, r.chroma);
  Predict_(p->v, p->chromaPitch, inter, interStride, kind, c, 4, x >> 1, y >> 1, 4, 4, r.xScale,
           r.yScale, xPhase, yPhase, dstV, chromaStride, average, r.chroma);
  for (int b = 0; b < 4; ++b) {
    int32_t bx = x + 4 * (b & 1), by = y + 4 * (b >> 1);
    JexVp9Mv v = Clamp_(m.mv[b][slot], x, y, bw, bh, width, height);
    Predict_(p->y, p->lumaPitch, inter, interStride, kind, v, 3, bx, by, 4, 4, r.xScale, r.yScale,
             Phase_(bx, r.xScale, r.scaled), Phase_(by, r.yScale, r.scaled),
             dstY + 4 * (b >> 1) * (ptrdiff_t)lumaStride + 4 * (b & 1), lumaStride, average,
             r.luma);
  }
}

}  // namespace

int32_t JexVp9PredictInter_(uint8_t* dstY, uint8_t* dstU, uint8_t* dstV, uint32_t lumaStride,
                            uint32_t chromaStride, uint32_t bw, uint32_t bh, uint32_t width,
                            uint32_t height, uint32_t subType, uint8_t* intermediate,
                            uint32_t intermediateStride, int32_t x, int32_t y,
                            JexVp9FrameBuffer* const* references, const JexVp9BlockModeInfo* mode,
                            const JexVp9BlockMotion* motion) {
  return JexVp9PredictInterVisible_(dstY, dstU, dstV, lumaStride, chromaStride, bw, bh, width, height,
                                    subType, intermediate, intermediateStride, x, y, references, mode,
                                    motion, bw, bh);
}

int32_t JexVp9PredictInterVisible_(uint8_t* dstY, uint8_t* dstU, uint8_t* dstV,
                                   uint32_t lumaStride, uint32_t chromaStride, uint32_t bw,
                                   uint32_t bh, uint32_t width, uint32_t height, uint32_t subType,
                                   uint8_t* intermediate, uint32_t intermediateStride, int32_t x,
                                   int32_t y, JexVp9FrameBuffer* const* references,
                                   const JexVp9BlockModeInfo* mode, const JexVp9BlockMotion* motion,
                                   uint32_t visibleWidth, uint32_t visibleHeight) {
  const uint32_t kind = mode->interpFilter & 3;
  subType &= 3;
  for (int slot = 0; slot < 2; ++slot) {
    uint8_t number = motion->refFrame[slot];
    if (number == 0) return slot == 0 ? JEX_VP9_INTERPRED_MISSING_REFERENCE : JEX_VP9_INTERPRED_OK;
    const JexVp9FrameBuffer* picture = number <= 3 ? references[number - 1] : nullptr;
    if (picture == nullptr) return JEX_VP9_INTERPRED_MISSING_REFERENCE;
    Reference_ r;
    if (!Scale_(picture, width, height, &r)) return JEX_VP9_INTERPRED_BAD_REFERENCE_SIZE;
    PredictSlot_(r, slot, slot == 1, dstY, dstU, dstV, lumaStride, chromaStride, bw, bh, width,
                 height, subType, intermediate, intermediateStride, x, y, kind, *motion,
                 visibleWidth, visibleHeight);
  }
  return JEX_VP9_INTERPRED_OK;
}

void JexVp9InterPredictBlock_(const uint8_t* reference, uint32_t referenceStride,
                              uint8_t* intermediate, uint32_t intermediateStride, uint32_t kind,
                              const JexVp9Mv* mv, int32_t x, int32_t y, uint32_t w, uint32_t h,
                              uint32_t xScale, uint32_t yScale, uint32_t xPhase, uint32_t yPhase,
                              uint8_t* dst, uint32_t dstStride) {
  if (xScale == kUnit && yScale == kUnit) {
    // The caller guarantees the reads: no bounds to check, so the block
    // goes straight to the kernels.
    const JexVp9Mv v = *mv;
    const uint8_t* src =
        reference + (ptrdiff_t)(y + (v.row >> 3)) * referenceStride + (x + (v.col >> 3));
    Unscaled_(src, referenceStride, intermediate, intermediateStride, kind,
              (uint8_t)((v.col & 7) << 1), (uint8_t)((v.row & 7) << 1), w, h, dst, dstStride,
              false);
    return;
  }
  Predict_(reference, referenceStride, intermediate, intermediateStride, kind, *mv, 3, x, y, w, h,
           xScale, yScale, xPhase, yPhase, dst, dstStride, false, kUnbounded);
}

void JexVp9InterPredictChromaBlocks_(const uint8_t* referenceU, const uint8_t* referenceV,
                                     uint32_t referenceStride, uint8_t* intermediate,
                                     uint32_t intermediateStride, uint32_t kind, const JexVp9Mv* mv,
                                     int32_t x, int32_t y, uint32_t w, uint32_t h, uint32_t xScale,
                                     uint32_t yScale, uint32_t xPhase, uint32_t yPhase,
                                     uint8_t* dstU, uint8_t* dstV, uint32_t dstStride) {
  Predict_(referenceU, referenceStride, intermediate, intermediateStride, kind, *mv, 4, x, y, w, h,
           xScale, yScale, xPhase, yPhase, dstU, dstStride, false, kUnbounded);
  Predict_(referenceV, referenceStride, intermediate, intermediateStride, kind, *mv, 4, x, y, w, h,
           xScale, yScale, xPhase, yPhase, dstV, dstStride, false, kUnbounded);
}

void JexVp9InterPredictBlockAverage_(const uint8_t* reference, uint32_t referenceStride,
                                     uint8_t* intermediate, uint32_t intermediateStride,
                                     uint32_t kind, int32_t x, int32_t y, const JexVp9Mv* mv,
                                     uint32_t w, uint32_t h, uint32_t xScale, uint32_t yScale,
                                     uint32_t xPhase, uint32_t yPhase, uint8_t* dst,
                                     uint32_t dstStride) {
  Predict_(reference, referenceStride, intermediate, intermediateStride, kind, *mv, 3, x, y, w, h,
           xScale, yScale, xPhase, yPhase, dst, dstStride, true, kUnbounded);
}

void JexVp9InterPredictChromaBlocksAverage_(const uint8_t* referenceU, const uint8_t* referenceV,
                                            uint32_t referenceStride, uint8_t* intermediate,
                                            uint32_t intermediateStride, uint32_t kind, int32_t x,
                                            int32_t y, const JexVp9Mv* mv, uint32_t w, uint32_t h,
                                            uint32_t xScale, uint32_t yScale, uint32_t xPhase,
                                            uint32_t yPhase, uint8_t* dstU, uint8_t* dstV,
                                            uint32_t dstStride) {
  Predict_(referenceU, referenceStride, intermediate, intermediateStride, kind, *mv, 4, x, y, w, h,
           xScale, yScale, xPhase, yPhase, dstU, dstStride, true, kUnbounded);
  Predict_(referenceV, referenceStride, intermediate, intermediateStride, kind, *mv, 4, x, y, w, h,
           xScale, yScale, xPhase, yPhase, dstV, dstStride, true, kUnbounded);
}
