// Four-byte RGB to I420 with AVX2, thirty-two pixels of each row of a pair
// per step, on the SSSE3 form's arithmetic (multiply-add of unsigned pixel
// bytes with signed weight bytes, rounded averages for the 2x2 blocks), so
// it gives the reference's bytes bit for bit. The in-lane packs leave the
// four-pixel groups of the two lanes interleaved; one dword permute per
// result puts them back in order.
#include <immintrin.h>

#include "jex/video/common/jexrgbtoi420_impl.h"

namespace {

// Weight bytes for one pixel repeated eight times; offsets are r, g, b.
inline __m256i Weights_(int r, int g, int b, int8_t wr, int8_t wg, int8_t wb) {
  int8_t w[32];
  JexRgbToI420WeightBytes_(w, 8, r, g, b, wr, wg, wb);
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w));
}

// The four-byte sum of each pixel as a 32-bit lane.
inline __m256i PixelSums_(__m256i pixels, __m256i w) {
  return _mm256_madd_epi16(_mm256_maddubs_epi16(pixels, w), _mm256_set1_epi16(1));
}

// Four-pixel groups 0, 2, 4, 6 | 1, 3, 5, 7 back to 0..7.
inline __m256i Groups_(__m256i v) {
  return _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

inline __m256i Luma32_(const __m256i (&p)[4], __m256i w, __m256i offset) {
  __m256i low = _mm256_packs_epi32(PixelSums_(p[0], w), PixelSums_(p[1], w));
  __m256i high = _mm256_packs_epi32(PixelSums_(p[2], w), PixelSums_(p[3], w));
  low = _mm256_add_epi16(_mm256_srli_epi16(low, 7), offset);
  high = _mm256_add_epi16(_mm256_srli_epi16(high, 7), offset);
  return Groups_(_mm256_packus_epi16(low, high));
}

// The 2x2 block pixels of sixteen row-averaged pixels (two registers), in
// order: the even and odd pixels of each lane averaged, then the lanes'
// pairs of blocks put in order.
inline __m256i Block8_(__m256i c0, __m256i c1) {
  __m256i even = _mm256_castps_si256(
      _mm256_shuffle_ps(_mm256_castsi256_ps(c0), _mm256_castsi256_ps(c1), _MM_SHUFFLE(2, 0, 2, 0)));
  __m256i odd = _mm256_castps_si256(
      _mm256_shuffle_ps(_mm256_castsi256_ps(c0), _mm256_castsi256_ps(c1), _MM_SHUFFLE(3, 1, 3, 1)));
  return _mm256_permutevar8x32_epi32(_mm256_avg_epu8(even, odd),
                                     _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7));
}

void Convert_(JEX_RGBTOI420_ARGS, int r, int g, int b, JexRgbToI420Func narrower) {
  if (width == 0 || height == 0) return;
  const __m256i wy = Weights_(r, g, b, 33, 64, 13);
  const __m256i wu = Weights_(r, g, b, -19, -37, 56);
  const __m256i wv = Weights_(r, g, b, 56, -47, -9);
  const __m256i lumaOffset = _mm256_set1_epi16(16);
  const __m256i chromaOffset = _mm256_set1_epi16(128);
  JexSizeT vectorWidth = width / 32 * 32;
  JexSizeT pairHeight = height / 2 * 2;
  for (JexSizeT i = 0; i < pairHeight / 2 && vectorWidth != 0; ++i) {
    JexSizeT y0 = 2 * i, y1 = y0 + 1;
    const uint8_t* row0 = src + (flip ? height - 1 - y0 : y0) * srcStride;
    const uint8_t* row1 = src + (flip ? height - 1 - y1 : y1) * srcStride;
    uint8_t* luma0 = dstY + y0 * strideY;
    uint8_t* luma1 = dstY + y1 * strideY;
    uint8_t* u = dstU + i * strideU;
    uint8_t* v = dstV + i * strideV;
    for (JexSizeT x = 0; x < vectorWidth; x += 32) {
      const __m256i* p0 = reinterpret_cast<const __m256i*>(row0 + x * 4);
      const __m256i* p1 = reinterpret_cast<const __m256i*>(row1 + x * 4);
      __m256i a[4], c[4];
      for (int k = 0; k < 4; ++k) a[k] = _mm256_loadu_si256(p0 + k);
      for (int k = 0; k < 4; ++k) c[k] = _mm256_loadu_si256(p1 + k);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(luma0 + x), Luma32_(a, wy, lumaOffset));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(luma1 + x), Luma32_(c, wy, lumaOffset));
      __m256i c0 = Block8_(_mm256_avg_epu8(a[0], c[0]), _mm256_avg_epu8(a[1], c[1]));
      __m256i c1 = Block8_(_mm256_avg_epu8(a[2], c[2]), _mm256_avg_epu8(a[3], c[3]));
      __m256i us = _mm256_packs_epi32(PixelSums_(c0, wu), PixelSums_(c1, wu));
      __m256i vs = _mm256_packs_epi32(PixelSums_(c0, wv), PixelSums_(c1, wv));
      us = _mm256_add_epi16(_mm256_srai_epi16(us, 7), chromaOffset);
      vs = _mm256_add_epi16(_mm256_srai_epi16(vs, 7), chromaOffset);
      // Sixteen U bytes in the low lane, sixteen V bytes in the high one.
      __m256i uv = Groups_(_mm256_packus_epi16(us, vs));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(u + x / 2), _mm256_castsi256_si128(uv));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(v + x / 2), _mm256_extracti128_si256(uv, 1));
    }
  }
  JexRgbToI420Rest_(dstY, strideY, dstU, strideU, dstV, strideV, src, srcStride, width, height,
                    flip, vectorWidth, narrower);
}

}  // namespace

JEX_RGBTOI420_BYTE_ORDERS_(Convert_, Avx2, Ssse3)
