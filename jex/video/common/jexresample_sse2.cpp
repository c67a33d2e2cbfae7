// SSE2 forms of the 2:1 mean and the centred 2:1 low-pass resizers. Their
// sums stay within 16 bits, so the results equal the portable forms.
#include <emmintrin.h>

#include "jex/video/common/jexresample_impl.h"

// Averages each 2x2 block as (sum + 2) >> 2: samples 10, 11 above 12, 14 sum to 47, and 49 >> 2
// gives 12. The largest rounded sum, 4 x 255 + 2 = 1022, fits a 16-bit lane. Widths under 16 leave
// full at 0, so the scalar tail does the whole row.
void JexResizeBlk4To1Sse2_(JEX_RESIZE_BLOCK_ARGS) {
  const __m128i low = _mm_set1_epi16(0xff), two = _mm_set1_epi16(2);
  JexSizeT full = dstWidth / 16 * 16;
  for (JexSizeT y = 0; y < dstHeight; ++y) {
    const uint8_t* a = src + 2 * y * srcPitch;
    const uint8_t* b = a + srcPitch;
    uint8_t* out = dst + y * dstPitch;
    for (JexSizeT x = 0; x < full; x += 16) {
      __m128i half[2];
      for (int h = 0; h < 2; ++h) {
        __m128i ra = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 2 * x + 16 * h));
        __m128i rb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 2 * x + 16 * h));
        // The mask keeps the even columns and the shift brings down the odd ones, so each 16-bit
        // lane sums one horizontal pair without unpacking.
        __m128i sum = _mm_add_epi16(_mm_add_epi16(_mm_and_si128(ra, low), _mm_srli_epi16(ra, 8)),
                                    _mm_add_epi16(_mm_and_si128(rb, low), _mm_srli_epi16(rb, 8)));
        half[h] = _mm_srli_epi16(_mm_add_epi16(sum, two), 2);
      }
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(half[0], half[1]));
    }
    for (JexSizeT x = full; x < dstWidth; ++x)
      out[x] = (uint8_t)((a[2 * x] + a[2 * x + 1] + b[2 * x] + b[2 * x + 1] + 2) >> 2);
  }
}

// Each output is centred between source columns 2x and 2x + 1 and rows 2y and 2y + 1. The 4x4
// weights total 2 x 6 + 2 x 26 = 64, hence + 32 and >> 6; full-scale input gives 16352 >> 6 = 255,
// so no clipping is needed.
void JexLpfResizeBlk4To1Sse2_(JEX_LPF_RESIZE_ARGS) {
  if (dstWidth < 24) {
    JexLpfResizeBlk4To1Portable_(JEX_LPF_RESIZE_PASS);
    return;
  }
  bool above = (rowsAboveAvailable & 0xff) != 0, below = (rowsBelowAvailable & 0xff) != 0;
  JexSizeT srcWidth = 2 * dstWidth, srcHeight = 2 * dstHeight;
  constexpr JexSizeT kChunk = 256;
  // Outer rows (weights 1 2 2 1) and inner rows (2 11 11 2), summed per
  // source column; one replicated column on the left, two on the right.
  uint16_t outer[2 * kChunk + 3], inner[2 * kChunk + 3];
  const __m128i zero = _mm_setzero_si128();
  for (JexSizeT y = 0; y < dstHeight; ++y) {
    const uint8_t* rows[4];
    for (int dr = -1; dr <= 2; ++dr) {
      int64_t r = (int64_t)(2 * y) + dr;
      // Without rows above, row 0 stands in. With them, r stays -1 and the row before src is read,
      // so it must be readable; the bottom edge works alike.
      if (r < 0 && !above) r = 0;
      if (r >= (int64_t)srcHeight && !below) r = (int64_t)srcHeight - 1;
      rows[dr + 1] = src + r * (int64_t)srcPitch;
    }
    uint8_t* out = dst + y * dstPitch;
    for (JexSizeT x0 = 0; x0 < dstWidth; x0 += kChunk) {
      JexSizeT n = dstWidth - x0 < kChunk ? dstWidth - x0 : kChunk;
      JexSizeT c0 = 2 * x0, cn = 2 * n;
      uint16_t* o = outer + 1;
      uint16_t* i = inner + 1;
      JexSizeT k = 0;
      for (; k + 8 <= cn; k += 8) {
        auto row = [&](int r) {
          return _mm_unpacklo_epi8(
              _mm_loadl_epi64(reinterpret_cast<const __m128i*>(rows[r] + c0 + k)), zero);
        };
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + k), _mm_add_epi16(row(0), row(3)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(i + k), _mm_add_epi16(row(1), row(2)));
      }
      for (; k < cn; ++k) {
        o[k] = (uint16_t)(rows[0][c0 + k] + rows[3][c0 + k]);
        i[k] = (uint16_t)(rows[1][c0 + k] + rows[2][c0 + k]);
      }
      // The clamp acts only at the plane's edge. A later chunk takes its true neighbour, column
      // 511 when x0 is 256, so chunk seams do not alter the output.
      JexSizeT left = JexResampleClamp((int64_t)c0 - 1, srcWidth);
      o[-1] = (uint16_t)(rows[0][left] + rows[3][left]);
      i[-1] = (uint16_t)(rows[1][left] + rows[2][left]);
      for (int e = 1; e <= 2; ++e) {
        JexSizeT right = JexResampleClamp((int64_t)(c0 + cn - 1) + e, srcWidth);
        o[cn - 1 + e] = (uint16_t)(rows[0][right] + rows[3][right]);
        i[cn - 1 + e] = (uint16_t)(rows[1][right] + rows[2][right]);
      }
      for (JexSizeT x = 0; x < n; ++x) {
        const uint16_t* a = o + 2 * x;
        const uint16_t* b = i + 2 * x;
        uint32_t sum = a[-1] + 2u * a[0] + 2u * a[1] + a[2] + 2u * b[-1] + 11u * b[0] + 11u * b[1] +
                       2u * b[2] + 32;
        out[x0 + x] = (uint8_t)(sum >> 6);
      }
    }
  }
}
