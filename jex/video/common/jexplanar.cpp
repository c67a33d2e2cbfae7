/*
 * Rearranges 8-bit planes by computing, for each source sample, where it lands in the destination,
 * and builds the NV12, NV21 and I420 conversions on that. Rotations send their coordinates through
 * one quarter-turn mapping, while flips are done by choosing the source row from the bottom up.
 * The two-plane conversions meet in one function that takes the angle and the chroma order; the
 * upright case leaves it for a faster path of row copies and the deinterlace kernel. Scaling picks
 * between a fixed 2:1 filter, a plain copy and a resampler object that lives for one call. Nothing
 * is kept between calls.
 */
#include "jex/video/common/jexplanar.h"

#include <string.h>

#include <initializer_list>

#include "jex/video/common/jexblockmemory.h"
#include "jex/video/common/jexplanar_impl.h"
#include "jex/video/common/jexresample.h"
#include "jex/video/common/jexvideoresampler.h"

namespace {

// Where sample (x, y) of a w x h plane goes when the plane is turned; false
// for an angle that is not a quarter turn.
inline bool Turn_(uint32_t angle, JexSizeT w, JexSizeT h, JexSizeT x, JexSizeT y, JexSizeT* ox,
                  JexSizeT* oy) {
  // w and h are the source's size. For 90 and 270 the destination is h wide and w tall: with w = 4
  // and h = 2, sample (3, 0) turned by 90 goes to column 2 - 1 - 0 = 1, row 3. For an unknown
  // angle ox and oy stay unset, so callers must test the result or rule such angles out first.
  switch (angle) {
    case 0:
      *ox = x, *oy = y;
      return true;
    case 90:
      *ox = h - 1 - y, *oy = x;
      return true;
    case 180:
      *ox = w - 1 - x, *oy = h - 1 - y;
      return true;
    case 270:
      *ox = y, *oy = w - 1 - x;
      return true;
    default:
      return false;
  }
}

// rows must be the row count of the plane being read, not of the picture: chroma callers pass
// their halved height, or a flipped read would start past the plane's end. y must be below rows.
inline const uint8_t* Row_(const uint8_t* base, JexSizeT stride, JexSizeT rows, JexSizeT y,
                           bool flip) {
  return base + (flip ? rows - 1 - y : y) * stride;
}

// Splits an interleaved plane of `columns` chroma samples per row (the last
// pair of an odd-width row holding its first byte only) and stores each
// pair through store(x, y, first, second).
template <typename Store>
void Split_(const uint8_t* src, JexSizeT stride, JexSizeT columns, JexSizeT rows, bool lastPairHalf,
            bool flip, Store store) {
  for (JexSizeT y = 0; y < rows; ++y) {
    const uint8_t* row = Row_(src, stride, rows, y, flip);
    // Starts afresh in each row, so a row that consists of a lone first byte stores the neutral
    // chroma value 128 as its second component.
    uint8_t second = 128;
    for (JexSizeT x = 0; x < columns; ++x) {
      uint8_t first = row[2 * x];
      // Skipping the read keeps the previous pair's second byte. For a 5-pixel row there are 3
      // columns; at x = 2 first is row[4] and second is still row[3], so row[5], which lies past
      // the picture's width, is never touched.
      if (!(lastPairHalf && x + 1 == columns)) second = row[2 * x + 1];
      store(x, y, first, second);
    }
  }
}

// One row of pairs split into two rows: sixteen pairs per step as the
// compiler's generic 16-byte vectors (element order is memory order on every
// target, and each target lowers the even/odd gather to its own
// instructions), the rest pair by pair.
#if defined(__GNUC__) || defined(__clang__)
typedef uint8_t Bytes16_ __attribute__((vector_size(16)));
// Reads exactly 32 bytes and writes 16 to each output. The memcpy calls serve as loads and stores
// without any alignment demand on the pointers.
inline void SplitSixteen_(const uint8_t* row, uint8_t* first, uint8_t* second) {
  Bytes16_ lo, hi;
  memcpy(&lo, row, sizeof lo);
  memcpy(&hi, row + 16, sizeof hi);
#if defined(__clang__)
  // Indices 0 to 15 select from lo and 16 to 31 from hi, so the even ones gather the first bytes
  // of all sixteen pairs in order.
  Bytes16_ even = __builtin_shufflevector(lo, hi, 0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26,
                                          28, 30);
  Bytes16_ odd = __builtin_shufflevector(lo, hi, 1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27,
                                         29, 31);
#else
  Bytes16_ even =
      __builtin_shuffle(lo, hi, (Bytes16_){0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30});
  Bytes16_ odd =
      __builtin_shuffle(lo, hi, (Bytes16_){1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31});
#endif
  memcpy(first, &even, sizeof even);
  memcpy(second, &odd, sizeof odd);
}
constexpr bool kSplitSixteen_ = true;
#else
// Gives SplitRow_ something to compile against; the false constant below stops its vector loop
// before the first call.
inline void SplitSixteen_(const uint8_t*, uint8_t*, uint8_t*) {}
constexpr bool kSplitSixteen_ = false;
#endif

inline void SplitRow_(const uint8_t* row, uint8_t* first, uint8_t* second, JexSizeT pairs) {
  JexSizeT x = 0;
  // The bound keeps the 32-byte load inside the row: with 20 pairs one step runs, x becomes 16,
  // and the loop below handles the last 4 pairs.
  for (; kSplitSixteen_ && x + 16 <= pairs; x += 16)
    SplitSixteen_(row + 2 * x, first + x, second + x);
  for (; x < pairs; ++x) {
    first[x] = row[2 * x];
    second[x] = row[2 * x + 1];
  }
}

// The unrotated conversion: luma rows copied, the chroma pairs split by the
// deinterlace kernel (in one call over the plane, or row by row when the
// source is read bottom-up), and an odd last column from its lone first byte
// and the second byte of the pair to its left.
void NvToI420Upright_(JEX_NVTOI420_ARGS, bool uFirst) {
  // Each luma row is copied by width alone, so the bytes between width and strideY in the
  // destination keep their old content.
  for (JexSizeT y = 0; y < height; ++y)
    memcpy(dstY + y * strideY, Row_(srcY, srcStride, height, y, flip), width);
  JexSizeT pairs = width / 2, ch = (height + 1) / 2;
  // The chroma order is settled once by naming the destinations after the byte position in the
  // pair; the rest of the function needs no further test of uFirst.
  uint8_t* first = uFirst ? dstU : dstV;
  uint8_t* second = uFirst ? dstV : dstU;
  JexSizeT firstStride = uFirst ? strideU : strideV, secondStride = uFirst ? strideV : strideU;
  // A picture one pixel wide has no full pair, so the kernel is not called and the odd-column code
  // below does all the chroma.
  if (pairs != 0) {
    // The kernel walks its source rows downwards, so a flipped source is handed over as separate
    // one-row calls, each with its row already chosen from the bottom.
    if (!flip)
      JexPlanarUVDeinterlace_(srcUV, srcStride, first, firstStride, second, secondStride, pairs, ch);
    else
      for (JexSizeT y = 0; y < ch; ++y)
        JexPlanarUVDeinterlace_(Row_(srcUV, srcStride, ch, y, true), srcStride,
                                first + y * firstStride, firstStride, second + y * secondStride,
                                secondStride, pairs, 1);
  }
  // For width 5, pairs is 2: first takes the lone byte row[4] and second repeats row[3]. This
  // gives the same values as Split_ does on the rotated path, so both paths agree on odd widths.
  if ((width & 1) != 0)
    for (JexSizeT y = 0; y < ch; ++y) {
      const uint8_t* row = Row_(srcUV, srcStride, ch, y, flip);
      first[y * firstStride + pairs] = row[2 * pairs];
      second[y * secondStride + pairs] = pairs != 0 ? row[2 * pairs - 1] : 128;
    }
}

void NvToI420_(JEX_NVTOI420_ARGS, uint32_t angle, bool uFirst) {
  if (width == 0 || height == 0) return;
  // Must come before any write: the loops below ignore the result of Turn_, and with an unknown
  // angle would store every sample at (0, 0).
  if (angle != 0 && angle != 90 && angle != 180 && angle != 270) return;
  if (angle == 0) {
    NvToI420Upright_(dstY, strideY, dstU, strideU, dstV, strideV, srcY, srcUV, srcStride, width,
                     height, flip, uFirst);
    return;
  }
  for (JexSizeT y = 0; y < height; ++y) {
    const uint8_t* row = Row_(srcY, srcStride, height, y, flip);
    for (JexSizeT x = 0; x < width; ++x) {
      JexSizeT ox = 0, oy = 0;
      Turn_(angle, width, height, x, y, &ox, &oy);
      dstY[oy * strideY + ox] = row[x];
    }
  }
  // Chroma is turned within its own rounded-up size, not by halving turned luma coordinates. A 5 x
  // 3 picture has 3 x 2 chroma, which becomes 2 x 3 at 90 degrees, just what the 3 x 5 result
  // needs.
  JexSizeT cw = (width + 1) / 2, ch = (height + 1) / 2;
  Split_(srcUV, srcStride, cw, ch, (width & 1) != 0, flip,
         [&](JexSizeT x, JexSizeT y, uint8_t a, uint8_t b) {
           JexSizeT ox = 0, oy = 0;
           Turn_(angle, cw, ch, x, y, &ox, &oy);
           dstU[oy * strideU + ox] = uFirst ? a : b;
           dstV[oy * strideV + ox] = uFirst ? b : a;
         });
}

}  // namespace

// Works one byte at a time, so it suits single-component planes; on interleaved chroma it would
// also swap the two bytes of each pair.
void JexPlanarMirror_(const uint8_t* src, JexSizeT srcStride, uint8_t* dst, JexSizeT dstStride,
                      JexSizeT width, JexSizeT height) {
  for (JexSizeT y = 0; y < height; ++y)
    for (JexSizeT x = 0; x < width; ++x)
      dst[y * dstStride + width - 1 - x] = src[y * srcStride + x];
}

void JexPlanarRotationPortable_(const uint8_t* src, JexSizeT srcStride, uint8_t* dst,
                                JexSizeT dstStride, JexSizeT width, JexSizeT height,
                                uint32_t angle) {
  if (angle == 0) {
    // Equal pointers mean the plane is already in place; the strides are not compared, so they
    // should be equal too.
    if (src != dst) JexCopyWxH_(src, srcStride, dst, dstStride, width, height);
    return;
  }
  for (JexSizeT y = 0; y < height; ++y)
    for (JexSizeT x = 0; x < width; ++x) {
      JexSizeT ox, oy;
      // An unknown angle fails at the very first sample, so the function leaves before writing
      // anything.
      if (!Turn_(angle, width, height, x, y, &ox, &oy)) return;
      dst[oy * dstStride + ox] = src[y * srcStride + x];
    }
}

// Reads 2 * height source rows for height output rows. The sum is formed in int, so it cannot
// overflow a byte, and the added 1 rounds halves up: 10 and 13 give 24 >> 1 = 12.
void JexPlanarUV422To420Portable_(const uint8_t* src, JexSizeT srcStride, uint8_t* dst,
                                  JexSizeT dstStride, JexSizeT width, JexSizeT height) {
  for (JexSizeT y = 0; y < height; ++y)
    for (JexSizeT x = 0; x < width; ++x)
      dst[y * dstStride + x] =
          (uint8_t)((src[2 * y * srcStride + x] + src[(2 * y + 1) * srcStride + x] + 1) >> 1);
}

void JexPlanarUVDeinterlacePortable_(const uint8_t* src, JexSizeT srcStride, uint8_t* first,
                                     JexSizeT firstStride, uint8_t* second, JexSizeT secondStride,
                                     JexSizeT pairs, JexSizeT rows) {
  for (JexSizeT y = 0; y < rows; ++y)
    SplitRow_(src + y * srcStride, first + y * firstStride, second + y * secondStride, pairs);
}

// Every pair is complete here, so Split_ is told there is no half pair. Reversing the index by
// pair keeps each first and second byte in its own plane.
void JexPlanarUVDeinterlaceMirror_(const uint8_t* src, JexSizeT srcStride, uint8_t* first,
                                   JexSizeT firstStride, uint8_t* second, JexSizeT secondStride,
                                   JexSizeT pairs, JexSizeT rows) {
  Split_(src, srcStride, pairs, rows, false, false,
         [&](JexSizeT x, JexSizeT y, uint8_t a, uint8_t b) {
           first[y * firstStride + pairs - 1 - x] = a;
           second[y * secondStride + pairs - 1 - x] = b;
         });
}

void JexPlanarUVDeinterlaceRotationPortable_(const uint8_t* src, JexSizeT srcStride, uint8_t* first,
                                             JexSizeT firstStride, uint8_t* second,
                                             JexSizeT secondStride, JexSizeT pairs, JexSizeT rows,
                                             uint32_t angle) {
  if (pairs == 0 || rows == 0) return;
  // Folding every other value to 270 means Turn_ always succeeds, which the callback relies on
  // because its ox and oy have no initial value.
  if (angle != 0 && angle != 90 && angle != 180) angle = 270;
  Split_(src, srcStride, pairs, rows, false, false,
         [&](JexSizeT x, JexSizeT y, uint8_t a, uint8_t b) {
           JexSizeT ox, oy;
           Turn_(angle, pairs, rows, x, y, &ox, &oy);
           first[oy * firstStride + ox] = a;
           second[oy * secondStride + ox] = b;
         });
}

void JexI420FlipVertical_(uint8_t* y, JexSizeT strideY, uint8_t* u, JexSizeT strideU, uint8_t* v,
                          JexSizeT strideV, JexSizeT width, JexSizeT height) {
  auto flip = [](uint8_t* plane, JexSizeT stride, JexSizeT w, JexSizeT h) {
    // Swapping only the upper half with its mirror row turns the plane over once; running to h
    // would undo it. With 5 rows, 0 trades with 4 and 1 with 3, while row 2 stays.
    for (JexSizeT r = 0; r < h / 2; ++r) {
      uint8_t* a = plane + r * stride;
      uint8_t* b = plane + (h - 1 - r) * stride;
      for (JexSizeT x = 0; x < w; ++x) {
        uint8_t t = a[x];
        a[x] = b[x];
        b[x] = t;
      }
    }
  };
  flip(y, strideY, width, height);
  flip(u, strideU, (width + 1) / 2, (height + 1) / 2);
  flip(v, strideV, (width + 1) / 2, (height + 1) / 2);
}

// srcRow must lie outside the rows being written, since memcpy does not allow overlap.
void JexImagePadTopOrBottom_(const uint8_t* srcRow, uint8_t* dst, JexSizeT stride, JexSizeT width,
                             JexSizeT rows) {
  for (JexSizeT r = 0; r < rows; ++r) memcpy(dst + r * stride, srcRow, width);
}

// edge and dst advance by the same stride, so both point into one plane. For a left border, edge
// is the first picture sample of the top row and dst lies width bytes before it.
void JexImagePadLeftOrRight_(const uint8_t* edge, uint8_t* dst, JexSizeT stride, JexSizeT width,
                             JexSizeT rows) {
  if (width == 0) return;
  for (JexSizeT r = 0; r < rows; ++r) memset(dst + r * stride, edge[r * stride], width);
}

void JexI420Copy_(const uint8_t* srcY, JexSizeT srcStrideY, const uint8_t* srcU,
                  JexSizeT srcStrideU, const uint8_t* srcV, JexSizeT srcStrideV, uint8_t* dstY,
                  JexSizeT dstStrideY, uint8_t* dstU, JexSizeT dstStrideU, uint8_t* dstV,
                  JexSizeT dstStrideV, JexSizeT width, JexSizeT height, bool flip) {
  // Flipping is done per plane against its own row count h, so the rounded-up chroma height lines
  // up with luma for odd heights as well.
  auto copy = [flip](const uint8_t* s, JexSizeT ss, uint8_t* d, JexSizeT ds, JexSizeT w,
                     JexSizeT h) {
    for (JexSizeT r = 0; r < h; ++r) memcpy(d + r * ds, Row_(s, ss, h, r, flip), w);
  };
  copy(srcY, srcStrideY, dstY, dstStrideY, width, height);
  copy(srcU, srcStrideU, dstU, dstStrideU, (width + 1) / 2, (height + 1) / 2);
  copy(srcV, srcStrideV, dstV, dstStrideV, (width + 1) / 2, (height + 1) / 2);
}

// Forwards the parameters by name, so it works only inside functions declared with
// JEX_NVTOI420_ARGS and must keep the same order as that list.
#define JEX_NV_PASS_ \
  dstY, strideY, dstU, strideU, dstV, strideV, srcY, srcUV, srcStride, width, height, flip

void JexNV12ToI420_(JEX_NVTOI420_ARGS) { NvToI420_(JEX_NV_PASS_, 0, true); }
void JexNV21ToI420_(JEX_NVTOI420_ARGS) { NvToI420_(JEX_NV_PASS_, 0, false); }
void JexNV12ToI420WithRotation_(JEX_NVTOI420_ARGS, uint32_t angle) {
  NvToI420_(JEX_NV_PASS_, angle, true);
}
void JexNV21ToI420WithRotation_(JEX_NVTOI420_ARGS, uint32_t angle) {
  NvToI420_(JEX_NV_PASS_, angle, false);
}

bool JexI420Scale_(const uint8_t* srcY, JexSizeT srcStrideY, const uint8_t* srcU,
                   JexSizeT srcStrideU, const uint8_t* srcV, JexSizeT srcStrideV, JexSizeT srcWidth,
                   JexSizeT srcHeight, uint8_t* dstY, JexSizeT dstStrideY, uint8_t* dstU,
                   JexSizeT dstStrideU, uint8_t* dstV, JexSizeT dstStrideV, JexSizeT dstWidth,
                   JexSizeT dstHeight, JexAllocator* allocator) {
  // Even sizes make every chroma size an exact half, so the shifts below lose nothing and both
  // planes keep the luma ratio.
  for (JexSizeT size : {srcWidth, srcHeight, dstWidth, dstHeight})
    if (size == 0 || size % 2 != 0) return false;
  const uint8_t* src[3] = {srcY, srcU, srcV};
  const JexSizeT srcStride[3] = {srcStrideY, srcStrideU, srcStrideV};
  uint8_t* dst[3] = {dstY, dstU, dstV};
  const JexSizeT dstStride[3] = {dstStrideY, dstStrideU, dstStrideV};
  // Both directions must halve exactly; 640 x 480 to 320 x 240 comes here, to 320 x 480 does not.
  // The two zero arguments forbid reading rows outside the plane, so the filter repeats the edge
  // rows instead.
  if (srcWidth == 2 * dstWidth && srcHeight == 2 * dstHeight) {
    for (int p = 0; p < 3; ++p) {
      JexSizeT shift = p == 0 ? 0 : 1;
      JexLpfResizeBlk4To1_(src[p], srcStride[p], dst[p], dstStride[p], dstWidth >> shift,
                           dstHeight >> shift, 0, 0);
    }
    return true;
  }
  if (srcWidth == dstWidth && srcHeight == dstHeight) {
    for (int p = 0; p < 3; ++p) {
      JexSizeT shift = p == 0 ? 0 : 1;
      for (JexSizeT y = 0; y < dstHeight >> shift; ++y)
        memcpy(dst[p] + y * dstStride[p], src[p] + y * srcStride[p], dstWidth >> shift);
    }
    return true;
  }
  // One resampler built for the luma sizes serves all three planes, as halving both source and
  // destination leaves the ratio unchanged. If construction fails, the function returns without
  // destructing r.
  JexVideoResampler r;
  if (JexVideoResamplerConstruct(&r, srcWidth, srcHeight, dstWidth, dstHeight, allocator) ==
      nullptr)
    return false;
  bool ok = true;
  for (int p = 0; p < 3; ++p) {
    JexSizeT shift = p == 0 ? 0 : 1;
    // The call stands before && ok, so the remaining planes are still processed after one fails,
    // and a failure once recorded is not overwritten by a later success.
    ok = JexVideoResamplerProcess(&r, src[p], srcStride[p], srcWidth >> shift, srcHeight >> shift,
                                  dst[p], dstStride[p], dstWidth >> shift, dstHeight >> shift) &&
         ok;
  }
  JexVideoResamplerDestruct(&r);
  return ok;
}

#undef JEX_NV_PASS_
