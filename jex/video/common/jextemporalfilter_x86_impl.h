// The vector plane step of the temporal filter, included by its SSE2 and
// SSE4.1 compile units only (the latter selects with the byte blend). A row
// of 16 luma or 8 chroma samples per step; the chroma rows load into the low
// half with zeros above, which give d = 0 and are never stored.
//
// Thresholds are compared in full: a threshold above 255 is exceeded by no
// difference, so it is held as 255, and "d > T" is taken as max(d, T) != T
// on unsigned bytes.
#ifndef JEX_VIDEO_COMMON_JEXTEMPORALFILTER_X86_IMPL_H
#define JEX_VIDEO_COMMON_JEXTEMPORALFILTER_X86_IMPL_H

#include <emmintrin.h>
#if defined(__SSE4_1__)
#include <smmintrin.h>
#endif

#include "jex/video/common/jextemporalfilter_impl.h"

namespace {

inline __m128i TFilterLoad_(const uint8_t* p, uint32_t size) {
  return size == 16 ? _mm_loadu_si128((const __m128i*)p) : _mm_loadl_epi64((const __m128i*)p);
}

inline void TFilterStore_(uint8_t* p, __m128i v, uint32_t size) {
  if (size == 16) {
    _mm_storeu_si128((__m128i*)p, v);
  } else {
    _mm_storel_epi64((__m128i*)p, v);
  }
}

// mask ? chosen : other, byte by byte.
inline __m128i TFilterSelect_(__m128i mask, __m128i chosen, __m128i other) {
#if defined(__SSE4_1__)
  return _mm_blendv_epi8(other, chosen, mask);
#else
  return _mm_or_si128(_mm_and_si128(mask, chosen), _mm_andnot_si128(mask, other));
#endif
}

inline __m128i TFilterBlend_(__m128i s, __m128i q) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i nine = _mm_set1_epi16(9), seven = _mm_set1_epi16(7), eight = _mm_set1_epi16(8);
  __m128i lo = _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(q, zero), nine),
                             _mm_mullo_epi16(_mm_unpacklo_epi8(s, zero), seven));
  __m128i hi = _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(q, zero), nine),
                             _mm_mullo_epi16(_mm_unpackhi_epi8(s, zero), seven));
  lo = _mm_srli_epi16(_mm_add_epi16(lo, eight), 4);
  hi = _mm_srli_epi16(_mm_add_epi16(hi, eight), 4);
  return _mm_packus_epi16(lo, hi);
}

inline uint32_t TFilterFold_(__m128i v) {
  return (uint32_t)(_mm_cvtsi128_si32(v) + _mm_cvtsi128_si32(_mm_srli_si128(v, 8)));
}

template <uint32_t kMode>
void TFilterRows_(const uint8_t* cur, JexSizeT curPitch, const uint8_t* ref, JexSizeT refPitch,
                  uint8_t* out, JexSizeT outPitch, uint32_t size, uint32_t blendT, uint32_t countC,
                  uint32_t* count, uint32_t* sumD) {
  const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi8(1);
  const __m128i tB = _mm_set1_epi8((char)(uint8_t)(blendT < 255 ? blendT : 255));
  const __m128i tC = _mm_set1_epi8((char)(uint8_t)(countC < 255 ? countC : 255));
  __m128i n = zero, sum = zero;
  for (uint32_t r = 0; r < size; ++r, cur += curPitch, ref += refPitch, out += outPitch) {
    __m128i s = TFilterLoad_(cur, size), q = TFilterLoad_(ref, size);
    __m128i d = _mm_or_si128(_mm_subs_epu8(s, q), _mm_subs_epu8(q, s));
    __m128i v = s;
    if constexpr (kMode != JEX_TFILTER_COPY) {
      __m128i within = _mm_cmpeq_epi8(_mm_max_epu8(d, tB), tB);  // d <= blendT
      __m128i f;
      if constexpr (kMode == JEX_TFILTER_BLEND) {
        f = TFilterBlend_(s, q);
      } else if constexpr (kMode == JEX_TFILTER_AVERAGE) {
        f = _mm_avg_epu8(s, q);
      } else {
        f = q;
      }
      v = TFilterSelect_(within, f, s);
    }
    TFilterStore_(out, v, size);
    __m128i over = _mm_andnot_si128(_mm_cmpeq_epi8(_mm_max_epu8(d, tC), tC), one);
    n = _mm_add_epi64(n, _mm_sad_epu8(over, zero));
    sum = _mm_add_epi64(sum, _mm_sad_epu8(d, zero));
  }
  *count += TFilterFold_(n);
  *sumD += TFilterFold_(sum);
}

inline void TFilterPlane_(const uint8_t* cur, JexSizeT curPitch, const uint8_t* ref,
                          JexSizeT refPitch, uint8_t* out, JexSizeT outPitch, uint32_t size,
                          uint32_t mode, uint32_t blendT, uint32_t countC, uint32_t* count,
                          uint32_t* sumD) {
  switch (mode) {
    case JEX_TFILTER_BLEND:
      TFilterRows_<JEX_TFILTER_BLEND>(cur, curPitch, ref, refPitch, out, outPitch, size, blendT,
                                      countC, count, sumD);
      break;
    case JEX_TFILTER_AVERAGE:
      TFilterRows_<JEX_TFILTER_AVERAGE>(cur, curPitch, ref, refPitch, out, outPitch, size, blendT,
                                        countC, count, sumD);
      break;
    case JEX_TFILTER_COPY:
      TFilterRows_<JEX_TFILTER_COPY>(cur, curPitch, ref, refPitch, out, outPitch, size, blendT,
                                     countC, count, sumD);
      break;
    default:
      TFilterRows_<JEX_TFILTER_REPLACE>(cur, curPitch, ref, refPitch, out, outPitch, size, blendT,
                                        countC, count, sumD);
      break;
  }
}

}  // namespace

#endif
