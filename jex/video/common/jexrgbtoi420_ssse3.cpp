// Four-byte RGB to I420 with SSSE3: luma and chroma sums by multiply-add of
// unsigned pixel bytes with signed weight bytes. No pair sum reaches the
// 16-bit limit (the largest is 112 x 255), so the results equal the
// reference's 32-bit arithmetic bit for bit.
#include <tmmintrin.h>

#include "jex/video/common/jexrgbtoi420_impl.h"

namespace {

// Weight bytes for one pixel repeated four times; offsets are r, g, b.
inline __m128i Weights_(int r, int g, int b, int8_t wr, int8_t wg, int8_t wb) {
  int8_t w[16];
  JexRgbToI420WeightBytes_(w, 4, r, g, b, wr, wg, wb);
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(w));
}

// Luma of eight pixels (two registers of four) as bytes in the low half.
inline __m128i Luma8_(__m128i a, __m128i b, __m128i w, __m128i offset) {
  __m128i sums = _mm_hadd_epi16(_mm_maddubs_epi16(a, w), _mm_maddubs_epi16(b, w));
  sums = _mm_add_epi16(_mm_srli_epi16(sums, 7), offset);
  return _mm_packus_epi16(sums, sums);
}

// Luma of sixteen pixels (four registers of four) as sixteen bytes.
// The four-byte sum of each pixel as a 32-bit lane: the two pair sums
// added by a multiply-add with ones (the same exact sum as a horizontal
// add, without its shuffles).
inline __m128i PixelSums_(__m128i pixels, __m128i w) {
  return _mm_madd_epi16(_mm_maddubs_epi16(pixels, w), _mm_set1_epi16(1));
}

inline __m128i Luma16_(__m128i a, __m128i b, __m128i c, __m128i d, __m128i w, __m128i offset) {
  __m128i low = _mm_packs_epi32(PixelSums_(a, w), PixelSums_(b, w));
  __m128i high = _mm_packs_epi32(PixelSums_(c, w), PixelSums_(d, w));
  low = _mm_add_epi16(_mm_srli_epi16(low, 7), offset);
  high = _mm_add_epi16(_mm_srli_epi16(high, 7), offset);
  return _mm_packus_epi16(low, high);
}

// The rounded average of the even and odd pixels of eight row-averaged
// pixels: the four block pixels of a 2x2 step.
inline __m128i Block4_(__m128i c0, __m128i c1) {
  __m128i even = _mm_castps_si128(
      _mm_shuffle_ps(_mm_castsi128_ps(c0), _mm_castsi128_ps(c1), _MM_SHUFFLE(2, 0, 2, 0)));
  __m128i odd = _mm_castps_si128(
      _mm_shuffle_ps(_mm_castsi128_ps(c0), _mm_castsi128_ps(c1), _MM_SHUFFLE(3, 1, 3, 1)));
  return _mm_avg_epu8(even, odd);
}

void Convert_(JEX_RGBTOI420_ARGS, int r, int g, int b, JexRgbToI420Func portable) {
  if (width == 0 || height == 0) return;
  const __m128i wy = Weights_(r, g, b, 33, 64, 13);
  const __m128i wu = Weights_(r, g, b, -19, -37, 56);
  const __m128i wv = Weights_(r, g, b, 56, -47, -9);
  const __m128i lumaOffset = _mm_set1_epi16(16);
  const __m128i chromaOffset = _mm_set1_epi16(128);
  JexSizeT vectorWidth = width / 8 * 8;
  JexSizeT pairHeight = height / 2 * 2;
  for (JexSizeT i = 0; i < pairHeight / 2; ++i) {
    JexSizeT y0 = 2 * i, y1 = y0 + 1;
    const uint8_t* row0 = src + (flip ? height - 1 - y0 : y0) * srcStride;
    const uint8_t* row1 = src + (flip ? height - 1 - y1 : y1) * srcStride;
    uint8_t* luma0 = dstY + y0 * strideY;
    uint8_t* luma1 = dstY + y1 * strideY;
    uint8_t* u = dstU + i * strideU;
    uint8_t* v = dstV + i * strideV;
    JexSizeT x = 0;
    // Sixteen pixels of each row per step, then a last group of eight.
    for (; x + 16 <= vectorWidth; x += 16) {
      const __m128i* p0 = reinterpret_cast<const __m128i*>(row0 + x * 4);
      const __m128i* p1 = reinterpret_cast<const __m128i*>(row1 + x * 4);
      __m128i a0 = _mm_loadu_si128(p0), a1 = _mm_loadu_si128(p0 + 1);
      __m128i a2 = _mm_loadu_si128(p0 + 2), a3 = _mm_loadu_si128(p0 + 3);
      __m128i b0 = _mm_loadu_si128(p1), b1 = _mm_loadu_si128(p1 + 1);
      __m128i b2 = _mm_loadu_si128(p1 + 2), b3 = _mm_loadu_si128(p1 + 3);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(luma0 + x),
                       Luma16_(a0, a1, a2, a3, wy, lumaOffset));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(luma1 + x),
                       Luma16_(b0, b1, b2, b3, wy, lumaOffset));
      __m128i c0 = Block4_(_mm_avg_epu8(a0, b0), _mm_avg_epu8(a1, b1));
      __m128i c1 = Block4_(_mm_avg_epu8(a2, b2), _mm_avg_epu8(a3, b3));
      __m128i us = _mm_packs_epi32(PixelSums_(c0, wu), PixelSums_(c1, wu));
      __m128i vs = _mm_packs_epi32(PixelSums_(c0, wv), PixelSums_(c1, wv));
      us = _mm_add_epi16(_mm_srai_epi16(us, 7), chromaOffset);
      vs = _mm_add_epi16(_mm_srai_epi16(vs, 7), chromaOffset);
      __m128i uv = _mm_packus_epi16(us, vs);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(u + x / 2), uv);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(v + x / 2), _mm_srli_si128(uv, 8));
    }
    for (; x < vectorWidth; x += 8) {
      __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row0 + x * 4));
      __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row0 + x * 4 + 16));
      __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row1 + x * 4));
      __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row1 + x * 4 + 16));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(luma0 + x), Luma8_(a0, a1, wy, lumaOffset));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(luma1 + x), Luma8_(b0, b1, wy, lumaOffset));
      // Vertical pairs first, then the even and odd pixels of each row.
      __m128i c0 = _mm_avg_epu8(a0, b0);
      __m128i c1 = _mm_avg_epu8(a1, b1);
      __m128i even = _mm_castps_si128(
          _mm_shuffle_ps(_mm_castsi128_ps(c0), _mm_castsi128_ps(c1), _MM_SHUFFLE(2, 0, 2, 0)));
      __m128i odd = _mm_castps_si128(
          _mm_shuffle_ps(_mm_castsi128_ps(c0), _mm_castsi128_ps(c1), _MM_SHUFFLE(3, 1, 3, 1)));
      __m128i c = _mm_avg_epu8(even, odd);
      __m128i uv = _mm_hadd_epi16(_mm_maddubs_epi16(c, wu), _mm_maddubs_epi16(c, wv));
      uv = _mm_add_epi16(_mm_srai_epi16(uv, 7), chromaOffset);
      uv = _mm_packus_epi16(uv, uv);
      int32_t uWord = _mm_cvtsi128_si32(uv);
      int32_t vWord = _mm_cvtsi128_si32(_mm_srli_si128(uv, 4));
      __builtin_memcpy(u + x / 2, &uWord, 4);
      __builtin_memcpy(v + x / 2, &vWord, 4);
    }
  }
  JexRgbToI420Rest_(dstY, strideY, dstU, strideU, dstV, strideV, src, srcStride, width, height,
                    flip, vectorWidth, portable);
}

}  // namespace

JEX_RGBTOI420_BYTE_ORDERS_(Convert_, Ssse3, Portable)
