// SSE2 forms of the quantisers: eight coefficients a step. The 32-bit
// product of a magnitude and a multiplier above 32767 comes from the low
// and the unsigned high halves of the 16-bit products.
#include <emmintrin.h>

#include "jex/video/vp9/codec/encoder/jexvp9fwdtransform.h"

namespace {

template <int N, bool kHalfStep>
void QuantiseSse2(const int16_t* c, uint64_t cStride, int16_t* levels, uint64_t lStride,
                  uint8_t dcQ, uint8_t acQ, uint32_t* nonZeroCount) {
  const JexVp9QuantTableRecord& t = JexVp9QuantTable;
  uint32_t acRounding = t.acRounding[acQ], acShift = t.acShift[acQ];
  uint32_t dcRounding = t.dcRounding[dcQ], dcShift = t.dcShift[dcQ];
  if (kHalfStep) {
    acRounding = (acRounding + 1) >> 1;
    dcRounding = (dcRounding + 1) >> 1;
    acShift -= 1;
    dcShift -= 1;
  }
  const __m128i acRound = _mm_set1_epi16((int16_t)acRounding);
  const __m128i acMul = _mm_set1_epi16((int16_t)t.acMultiplier[acQ]);
  const __m128i acCount = _mm_cvtsi32_si128((int)acShift);
  // Lane 0 of the first vector is the DC coefficient.
  const __m128i dcRound = _mm_insert_epi16(acRound, (int)dcRounding, 0);
  const __m128i dcMul = _mm_insert_epi16(acMul, t.dcMultiplier[dcQ], 0);
  const __m128i dcCount = _mm_cvtsi32_si128((int)dcShift);
  const __m128i zero = _mm_setzero_si128();
  __m128i zeros = zero;  // per lane, the count of zero levels
  for (int v = 0; v < N; ++v) {
    for (int h = 0; h < N; h += (N == 4 ? 4 : 8)) {
      __m128i x = N == 4 ? _mm_loadl_epi64((const __m128i*)(c + v * cStride + h))
                         : _mm_loadu_si128((const __m128i*)(c + v * cStride + h));
      const bool first = v == 0 && h == 0;
      const __m128i sign = _mm_srai_epi16(x, 15);
      __m128i a = _mm_sub_epi16(_mm_xor_si128(x, sign), sign);  // |c|
      a = _mm_adds_epi16(a, first ? dcRound : acRound);         // saturates at 32767
      const __m128i mul = first ? dcMul : acMul;
      const __m128i lo = _mm_mullo_epi16(a, mul), hi = _mm_mulhi_epu16(a, mul);
      __m128i p0 = _mm_unpacklo_epi16(lo, hi), p1 = _mm_unpackhi_epi16(lo, hi);
      p0 = _mm_srl_epi32(p0, acCount);
      p1 = _mm_srl_epi32(p1, acCount);
      __m128i m = _mm_packs_epi32(p0, p1);
      if (first) {
        // The DC lane with its own shift.
        const __m128i d = _mm_srl_epi32(_mm_unpacklo_epi16(lo, hi), dcCount);
        m = _mm_insert_epi16(m, _mm_cvtsi128_si32(d), 0);
      }
      // Zero coefficients give zero levels; the sign comes back.
      m = _mm_andnot_si128(_mm_cmpeq_epi16(x, zero), m);
      m = _mm_sub_epi16(_mm_xor_si128(m, sign), sign);
      zeros = _mm_sub_epi16(zeros, _mm_cmpeq_epi16(m, zero));
      if (N == 4)
        _mm_storel_epi64((__m128i*)(levels + v * lStride + h), m);
      else
        _mm_storeu_si128((__m128i*)(levels + v * lStride + h), m);
    }
  }
  if (N == 4) zeros = _mm_unpacklo_epi64(zeros, zero);
  // Sum the eight lane counts.
  __m128i s = _mm_madd_epi16(zeros, _mm_set1_epi16(1));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1));
  *nonZeroCount = (uint32_t)(N * N - _mm_cvtsi128_si32(s));
}

}  // namespace

extern "C" {

void JexVp9Quant4x4_(JEX_VP9_QUANT_ARGS) {
  QuantiseSse2<4, false>(coefficients, coefficientStride, levels, levelStride, dcQIndex, acQIndex,
                         nonZeroCount);
}
void JexVp9Quant8x8_(JEX_VP9_QUANT_ARGS) {
  QuantiseSse2<8, false>(coefficients, coefficientStride, levels, levelStride, dcQIndex, acQIndex,
                         nonZeroCount);
}
void JexVp9Quant16x16_(JEX_VP9_QUANT_ARGS) {
  QuantiseSse2<16, false>(coefficients, coefficientStride, levels, levelStride, dcQIndex,
                          acQIndex, nonZeroCount);
}
void JexVp9Quant32x32_(JEX_VP9_QUANT_ARGS) {
  QuantiseSse2<32, true>(coefficients, coefficientStride, levels, levelStride, dcQIndex, acQIndex,
                         nonZeroCount);
}
}
