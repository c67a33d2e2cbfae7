// SSE2 forms of the 3x3 and variable-strength 5x5 low-pass filters and the
// luma range mappings. Every sum stays within 16 bits (the 5x5 filter's
// largest is 255 x 256 + 128, unsigned), so the results equal the portable
// forms bit for bit.
#include <emmintrin.h>

#include "jex/video/common/jexspatialfilter_impl.h"

namespace {

inline __m128i Load8_(const uint8_t* p) {
  return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                           _mm_setzero_si128());
}
inline void Store8_(uint8_t* p, __m128i v) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(v, v));
}

}  // namespace

void JexLpf3x3Sse2_(JEX_LPF3X3_ARGS) {
  if (width <= 8 || height < 2) {
    JexLpf3x3Portable_(JEX_LPF3X3_PASS);
    return;
  }
  // The edge rows and columns with the portable arithmetic, then the
  // interior of the middle rows eight samples at a time.
  JexLpf3x3Portable_(JEX_LPF3X3_PASS);
  const __m128i eight = _mm_set1_epi16(8);
  for (JexSizeT r = 1; r + 1 < height; ++r) {
    const uint8_t* row = src + r * srcPitch;
    const uint8_t* a = row - srcPitch;
    const uint8_t* b = row + srcPitch;
    uint8_t* out = dst + r * dstPitch;
    JexSizeT c = 1;
    for (; c + 8 < width; c += 8) {
      __m128i n = _mm_add_epi16(_mm_add_epi16(Load8_(a + c - 1), Load8_(a + c)),
                                _mm_add_epi16(Load8_(a + c + 1), Load8_(row + c - 1)));
      n = _mm_add_epi16(n, _mm_add_epi16(Load8_(row + c + 1), Load8_(b + c - 1)));
      n = _mm_add_epi16(n, _mm_add_epi16(Load8_(b + c), Load8_(b + c + 1)));
      __m128i v = _mm_add_epi16(_mm_slli_epi16(Load8_(row + c), 3), _mm_add_epi16(n, eight));
      Store8_(out + c, _mm_srli_epi16(v, 4));
    }
  }
}

void JexLpf5x5VariableStrengthSse2_(JEX_LPF5X5_ARGS) {
  (void)scratch;
  if (height < 2 || width == 0) {
    JexLpf5x5VariableStrengthPortable_(JEX_LPF5X5_PASS);
    return;
  }
  uint32_t g = strength > 10 ? 10 : strength;
  JexSizeT left = (hasLeft & 0xff) != 0 ? 0 : 2, right = (hasRight & 0xff) != 0 ? 0 : 2;
  JexSizeT top = (hasAbove & 0xff) != 0 ? 0 : 2, bottom = (hasBelow & 0xff) != 0 ? 0 : 2;
  if (width <= left + right + 8) {
    JexLpf5x5VariableStrengthPortable_(JEX_LPF5X5_PASS);
    return;
  }
  // The bands and columns that are copied, and the columns after the last
  // group of eight, with the portable form; the groups here.
  JexLpf5x5VariableStrengthPortable_(JEX_LPF5X5_PASS);
  const __m128i weight = _mm_set1_epi16((int16_t)g);
  const __m128i centre = _mm_set1_epi16((int16_t)(256 - 25 * g));
  const __m128i round = _mm_set1_epi16(128);
  for (JexSizeT r = top; r + bottom < height; ++r) {
    const uint8_t* row = src + r * srcPitch;
    uint8_t* out = dst + r * dstPitch;
    for (JexSizeT c = left; c + 8 + right <= width; c += 8) {
      __m128i s25 = _mm_setzero_si128();
      for (int dr = -2; dr <= 2; ++dr) {
        const uint8_t* w = row + dr * (int64_t)srcPitch + c;
        s25 = _mm_add_epi16(s25, _mm_add_epi16(_mm_add_epi16(Load8_(w - 2), Load8_(w - 1)),
                                               _mm_add_epi16(Load8_(w), Load8_(w + 1))));
        s25 = _mm_add_epi16(s25, Load8_(w + 2));
      }
      __m128i v =
          _mm_add_epi16(_mm_mullo_epi16(s25, weight), _mm_mullo_epi16(Load8_(row + c), centre));
      Store8_(out + c, _mm_srli_epi16(_mm_add_epi16(v, round), 8));
    }
  }
}

void JexAdjustDynamicRange16x16Sse2_(const uint8_t* src, JexSizeT srcPitch, uint8_t* dst,
                                     JexSizeT dstPitch, JEX_DYNAMICRANGE_ARGS) {
  uint32_t slope = base128SlopeY & 0xff;
  if (slope == 0) {
    JexAdjustDynamicRange16x16Portable_(src, srcPitch, dst, dstPitch, minY, maxY, offsetY,
                                        base128SlopeY);
    return;
  }
  const __m128i s = _mm_set1_epi16((int16_t)slope), off = _mm_set1_epi16((int16_t)(offsetY & 0xff));
  const __m128i lo = _mm_set1_epi16((int16_t)(minY & 0xff)),
                hi = _mm_set1_epi16((int16_t)(maxY & 0xff));
  for (int r = 0; r < 16; ++r)
    for (int c = 0; c < 16; c += 8) {
      __m128i v =
          _mm_add_epi16(off, _mm_srli_epi16(_mm_mullo_epi16(Load8_(src + r * srcPitch + c), s), 7));
      v = _mm_max_epi16(_mm_min_epi16(v, hi), lo);
      Store8_(dst + r * dstPitch + c, v);
    }
}
