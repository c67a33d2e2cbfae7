// The interpolation kernels' reference: the full 8-tap sum for every sample
// (only taps 3 and 4 for the bilinear kind of the storing kernels, whose
// weights cannot leave 0..255).
#include "jex/video/vp9/codec/common/jexvp9interpolate_impl.h"
#include "jex/video/vp9/codec/common/jexvp9tables_gen.h"

namespace {

inline int Filter_(const uint8_t* s, ptrdiff_t step, const int16_t* taps) {
  int sum = 0;
  for (int j = 0; j < 8; ++j) sum += taps[j] * s[(j - 3) * step];
  int p = (sum + 64) >> 7;
  return p < 0 ? 0 : (p > 255 ? 255 : p);
}

enum Op_ { kStore_, kAverage_ };

// step: from one tap's sample to the next (1 across a row, the stride down a
// column).
void Run_(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst, ptrdiff_t dstStride,
          uint8_t position, JexSizeT width, JexSizeT height, uint32_t kind, bool vertical, Op_ op) {
  const int16_t* taps = JexVp9SubPelFilters[kind & 3][position & 15];
  ptrdiff_t step = vertical ? srcStride : 1;
  for (JexSizeT r = 0; r < height; ++r) {
    const uint8_t* s = src + (ptrdiff_t)r * srcStride;
    uint8_t* d = dst + (ptrdiff_t)r * dstStride;
    for (JexSizeT c = 0; c < width; ++c) {
      int p;
      if (op == kStore_ && kind == 3)
        p = (taps[3] * s[c] + taps[4] * s[(ptrdiff_t)c + step] + 64) >> 7;
      else
        p = Filter_(s + c, step, taps);
      d[c] = (uint8_t)(op == kStore_ ? p : (p + d[c] + 1) >> 1);
    }
  }
}

uint32_t Sad_(const uint8_t* src, ptrdiff_t srcStride, const uint8_t* other, ptrdiff_t otherStride,
              uint8_t position, JexSizeT width, JexSizeT height, uint32_t kind, bool vertical) {
  const int16_t* taps = JexVp9SubPelFilters[kind & 3][position & 15];
  ptrdiff_t step = vertical ? srcStride : 1;
  uint32_t sad = 0;
  for (JexSizeT r = 0; r < height; ++r)
    for (JexSizeT c = 0; c < width; ++c) {
      int p = Filter_(src + (ptrdiff_t)r * srcStride + c, step, taps);
      int o = other[(ptrdiff_t)r * otherStride + c];
      sad += (uint32_t)(p > o ? p - o : o - p);
    }
  return sad;
}

}  // namespace

void JexVp9InterpolateHorizontalPortable_(JEX_VP9_INTERPOLATE_ARGS) {
  Run_(src, srcStride, dst, dstStride, position, width, height, kind, false, kStore_);
}
void JexVp9InterpolateVerticalPortable_(JEX_VP9_INTERPOLATE_ARGS) {
  Run_(src, srcStride, dst, dstStride, position, width, height, kind, true, kStore_);
}
void JexVp9InterpolateHorizontalAddUint8Portable_(JEX_VP9_INTERPOLATE_ARGS) {
  Run_(src, srcStride, dst, dstStride, position, width, height, kind, false, kAverage_);
}
void JexVp9InterpolateVerticalAddUint8Portable_(JEX_VP9_INTERPOLATE_ARGS) {
  Run_(src, srcStride, dst, dstStride, position, width, height, kind, true, kAverage_);
}
uint32_t JexVp9InterpolateHorizontalWithSadPortable_(JEX_VP9_INTERPOLATE_SAD_ARGS) {
  return Sad_(src, srcStride, other, otherStride, position, width, height, kind, false);
}
uint32_t JexVp9InterpolateVerticalWithSadPortable_(JEX_VP9_INTERPOLATE_SAD_ARGS) {
  return Sad_(src, srcStride, other, otherStride, position, width, height, kind, true);
}

namespace {

// The three planes around the candidate at ref and the eight SADs.
template <int N, typename Plane, typename Sad>
void HalfPel_(uint32_t* sads, const uint8_t* block, uint32_t blockStride, const uint8_t* ref,
              ptrdiff_t refStride, uint32_t kind, Plane horizontal, Plane vertical, Sad sad) {
  uint8_t v[N * (N + 1)], h[(N + 1) * (N + 8)], d[(N + 1) * (N + 1)];
  // Vertical plane (y, x): between reference rows y - 1 and y.
  vertical(ref - refStride, refStride, v, N, 8, N, N + 1, kind);
  // Horizontal plane (r, x), reference rows -4 .. N + 3: between columns
  // x - 1 and x.
  horizontal(ref - 4 * refStride - 1, refStride, h, N + 1, 8, N + 1, N + 8, kind);
  // Diagonal plane (y, x): the horizontal plane filtered between reference
  // rows y - 1 and y, that is its rows y + 3 and y + 4.
  vertical(h + 3 * (N + 1), N + 1, d, N + 1, 8, N + 1, N + 1, kind);
  const uint8_t* hRow0 = h + 4 * (N + 1);
  sads[0] = sad(block, blockStride, d, N + 1);
  sads[1] = sad(block, blockStride, v, N);
  sads[2] = sad(block, blockStride, d + 1, N + 1);
  sads[3] = sad(block, blockStride, hRow0, N + 1);
  sads[4] = sad(block, blockStride, hRow0 + 1, N + 1);
  sads[5] = sad(block, blockStride, d + (N + 1), N + 1);
  sads[6] = sad(block, blockStride, v + N, N);
  sads[7] = sad(block, blockStride, d + (N + 1) + 1, N + 1);
}

}  // namespace

namespace {

template <int N>
uint32_t Sad_(const uint8_t* a, uint32_t aStride, const uint8_t* b, int bStride) {
  uint32_t sad = 0;
  for (int r = 0; r < N; ++r)
    for (int c = 0; c < N; ++c) {
      int x = a[(JexSizeT)r * aStride + c], y = b[r * bStride + c];
      sad += (uint32_t)(x > y ? x - y : y - x);
    }
  return sad;
}

}  // namespace

void JexVp9InterpolateHalfPelMultiSad4x4Portable_(JEX_VP9_HALFPEL_ARGS) {
  HalfPel_<4>(sads, block, blockStride, ref, refStride, kind, JexVp9InterpolateHorizontalPortable_,
              JexVp9InterpolateVerticalPortable_, Sad_<4>);
}
void JexVp9InterpolateHalfPelMultiSad8x8Portable_(JEX_VP9_HALFPEL_ARGS) {
  HalfPel_<8>(sads, block, blockStride, ref, refStride, kind, JexVp9InterpolateHorizontalPortable_,
              JexVp9InterpolateVerticalPortable_, Sad_<8>);
}
