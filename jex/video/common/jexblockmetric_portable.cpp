// Portable forms of the block metric kernels: the reference of every other
// form.
#include <stdlib.h>

#include "jex/video/common/jexblockmetric_impl.h"

namespace {

template <uint32_t W, uint32_t H>
uint32_t Sad_(JEX_BLOCKMETRIC_IMPL_ARGS) {
  return JexSadWxHPortable_(a, aStride, b, bStride, W, H);
}

template <uint32_t W, uint32_t H>
uint32_t Ssd_(JEX_BLOCKMETRIC_IMPL_ARGS) {
  return JexSsdWxHPortable_(a, aStride, b, bStride, W, H);
}

// Sum of absolute values of the n x n Hadamard transform of the differences.
template <int N>
uint32_t HadamardSum_(JEX_BLOCKMETRIC_IMPL_ARGS) {
  int32_t m[N][N];
  for (int i = 0; i < N; ++i)
    for (int j = 0; j < N; ++j) m[i][j] = (int32_t)a[i * aStride + j] - (int32_t)b[i * bStride + j];
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = 0; i < N; ++i) {
      for (int len = 1; len < N; len <<= 1)
        for (int k = 0; k < N; k += 2 * len)
          for (int j = k; j < k + len; ++j) {
            int32_t& x = pass == 0 ? m[i][j] : m[j][i];
            int32_t& y = pass == 0 ? m[i][j + len] : m[j + len][i];
            int32_t s = x + y, d = x - y;
            x = s;
            y = d;
          }
    }
  }
  uint32_t sum = 0;
  for (int i = 0; i < N; ++i)
    for (int j = 0; j < N; ++j) sum += (uint32_t)abs(m[i][j]);
  return sum;
}

}  // namespace

extern "C" {

uint32_t JexSadWxHPortable_(const uint8_t* a, uint32_t aStride, const uint8_t* b,
                            uint32_t bStride, uint32_t width, uint32_t height) {
  uint32_t sum = 0;
  for (uint32_t r = 0; r < height; ++r, a += aStride, b += bStride)
    for (uint32_t c = 0; c < width; ++c) sum += (uint32_t)abs((int)a[c] - (int)b[c]);
  return sum;
}

uint32_t JexSsdWxHPortable_(const uint8_t* a, uint32_t aStride, const uint8_t* b,
                            uint32_t bStride, uint32_t width, uint32_t height) {
  uint32_t sum = 0;
  for (uint32_t r = 0; r < height; ++r, a += aStride, b += bStride)
    for (uint32_t c = 0; c < width; ++c) {
      int32_t d = (int16_t)((int)a[c] - (int)b[c]);
      sum += (uint32_t)(d * d);
    }
  return sum;
}

uint32_t JexHad4x4Portable_(JEX_BLOCKMETRIC_IMPL_ARGS) {
  return (HadamardSum_<4>(a, aStride, b, bStride) + 1) >> 1;
}

uint32_t JexHad8x8Portable_(JEX_BLOCKMETRIC_IMPL_ARGS) {
  return (HadamardSum_<8>(a, aStride, b, bStride) + 2) >> 2;
}

uint32_t JexSad4x1Portable_(const uint8_t* a, const uint8_t* b) {
  return JexSadWxHPortable_(a, 4, b, 4, 4, 1);
}

uint32_t JexSad16x1_x16Portable_(const uint8_t* row, const uint8_t* candidates, uint32_t* out) {
  for (int k = 0; k < 16; ++k) out[k] = JexSadWxHPortable_(row, 16, candidates + 16 * k, 16, 16, 1);
  return 0;
}

uint32_t JexSad16x1_x9Portable_(const uint8_t* row, const uint8_t* candidates, uint32_t* out) {
  for (int k = 0; k < 9; ++k) out[k] = JexSadWxHPortable_(row, 16, candidates + 16 * k, 16, 16, 1);
  return 0;
}

uint32_t JexSad16x16Uint8WithUint8Int16Portable_(JEX_BLOCKMETRIC_RESIDUAL_ARGS) {
  uint32_t sum = 0;
  for (int r = 0; r < 16; ++r, a += aStride, b += bStride, s += sStride)
    for (int c = 0; c < 16; ++c) sum += (uint32_t)abs((int32_t)b[c] + s[c] - (int32_t)a[c]);
  return sum;
}

uint32_t JexSsdWxHInt16Portable_(const int16_t* a, uint32_t aStride, const int16_t* b,
                                 uint32_t bStride, uint32_t width, uint32_t height) {
  uint32_t sum = 0;
  for (uint32_t r = 0; r < height; ++r, a += aStride, b += bStride)
    for (uint32_t c = 0; c < width; ++c) {
      int32_t d = (int32_t)a[c] - (int32_t)b[c];
      if (d < -4096) d = -4096;
      if (d > 4095) d = 4095;
      sum += (uint32_t)(d * d);
    }
  return sum;
}

void JexAveragePortable_(const uint8_t* a, const uint8_t* b, uint32_t stride, uint8_t* dst,
                         uint32_t dstStride, uint32_t width, uint32_t height) {
  for (uint32_t r = 0; r < height; ++r, a += stride, b += stride, dst += dstStride)
    for (uint32_t c = 0; c < width; ++c) dst[c] = (uint8_t)((a[c] + b[c] + 1) >> 1);
}

uint32_t JexAverageThenSadPortable_(const uint8_t* a, uint32_t aStride, const uint8_t* b,
                                    uint32_t bStride, const uint8_t* c, uint32_t cStride,
                                    uint32_t width, uint32_t height) {
  uint32_t sum = 0;
  for (uint32_t r = 0; r < height; ++r, a += aStride, b += bStride, c += cStride)
    for (uint32_t x = 0; x < width; ++x) sum += (uint32_t)abs(((a[x] + b[x] + 1) >> 1) - c[x]);
  return sum;
}

uint32_t JexAbsDiffSumPortable_(const uint8_t* a, uint64_t aStride, const uint8_t* b,
                                uint64_t bStride, uint64_t width, uint64_t height) {
  uint32_t sumA = 0, sumB = 0;
  for (uint64_t r = 0; r < height; ++r, a += aStride, b += bStride)
    for (uint64_t c = 0; c < width; ++c) {
      sumA += a[c];
      sumB += b[c];
    }
  return sumA > sumB ? sumA - sumB : sumB - sumA;
}

#define JEX_BLOCKMETRIC_DEFINE(w, h)                                \
  uint32_t JexSad##w##x##h##Portable_(JEX_BLOCKMETRIC_IMPL_ARGS) { \
    return Sad_<w, h>(a, aStride, b, bStride);                      \
  }                                                                 \
  uint32_t JexSsd##w##x##h##Portable_(JEX_BLOCKMETRIC_IMPL_ARGS) { \
    return Ssd_<w, h>(a, aStride, b, bStride);                      \
  }
JEX_BLOCKMETRIC_SIZE_LIST(JEX_BLOCKMETRIC_DEFINE)
#undef JEX_BLOCKMETRIC_DEFINE
}
