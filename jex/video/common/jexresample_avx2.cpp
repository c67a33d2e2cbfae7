// AVX2 forms of the polyphase resampling kernels. They run the SSSE3 forms'
// arithmetic (unsigned samples times signed 6-bit coefficients, pairwise
// into 16-bit sums that the resampler's tables keep in range) twice as wide:
// the horizontal pass takes two groups of eight columns per step, one in
// each 128-bit lane, and the vertical pass thirty-two columns. The results
// equal the portable forms bit for bit.
#include <immintrin.h>

#include "jex/video/common/jexresample_impl.h"

namespace {

inline __m128i Load16_(const void* p) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(p));
}
inline __m128i LoadU16_(const void* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
// Lane 0 from a, lane 1 from b.
inline __m256i Lanes_(__m128i a, __m128i b) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(a), b, 1);
}

inline __m128i Sum4_(const __m128i p[4], const __m128i w[4]) {
  return _mm_add_epi16(_mm_add_epi16(_mm_maddubs_epi16(p[0], w[0]), _mm_maddubs_epi16(p[1], w[1])),
                       _mm_add_epi16(_mm_maddubs_epi16(p[2], w[2]), _mm_maddubs_epi16(p[3], w[3])));
}

// (round + sums) >> shift, limited to 0..255, eight lanes to eight bytes.
inline void Store8_(uint8_t* out, __m128i sums, __m128i round, __m128i shift) {
  __m128i v = _mm_sra_epi16(_mm_add_epi16(sums, round), shift);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(v, v));
}

// One group, one row: the SSSE3 form's step.
inline void Group_(const JexResampleGroup& g, const uint8_t* row, JexSizeT srcLength, uint8_t* out,
                   __m128i round, __m128i shift) {
  __m128i p[4], w[4];
  for (int j = 0; j < 4; ++j) w[j] = Load16_(g.weights[j]);
  if (g.windowed) {
    for (int j = 0; j < 4; ++j)
      p[j] = _mm_shuffle_epi8(LoadU16_(row + g.starts[j]), Load16_(g.shuffles[j]));
  } else {
    alignas(16) uint8_t taps[4][16];
    JexResampleGatherGroup(g, row, srcLength, taps);
    for (int j = 0; j < 4; ++j) p[j] = Load16_(taps[j]);
  }
  Store8_(out, Sum4_(p, w), round, shift);
}

// Two windowed groups side by side (sixteen destination columns) for kRows
// rows, their shuffles and weights held in registers across the rows.
template <int kRows>
inline void PairRows_(const JexResampleGroup& g0, const JexResampleGroup& g1, const uint8_t* row,
                      JexSizeT srcPitch, uint8_t* out, JexSizeT dstPitch, __m256i round,
                      __m128i shift) {
  __m256i shuffles[4], weights[4];
  for (int j = 0; j < 4; ++j) {
    shuffles[j] = Lanes_(Load16_(g0.shuffles[j]), Load16_(g1.shuffles[j]));
    weights[j] = Lanes_(Load16_(g0.weights[j]), Load16_(g1.weights[j]));
  }
  for (int r = 0; r < kRows; ++r) {
    const uint8_t* at = row + r * srcPitch;
    __m256i p[4];
    for (int j = 0; j < 4; ++j)
      p[j] = _mm256_shuffle_epi8(Lanes_(LoadU16_(at + g0.starts[j]), LoadU16_(at + g1.starts[j])),
                                 shuffles[j]);
    __m256i sums = _mm256_add_epi16(_mm256_add_epi16(_mm256_maddubs_epi16(p[0], weights[0]),
                                                     _mm256_maddubs_epi16(p[1], weights[1])),
                                    _mm256_add_epi16(_mm256_maddubs_epi16(p[2], weights[2]),
                                                     _mm256_maddubs_epi16(p[3], weights[3])));
    __m256i v = _mm256_sra_epi16(_mm256_add_epi16(sums, round), shift);
    // Each lane packs its eight words into its low eight bytes; the two
    // quadwords then sit side by side.
    __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(v, v), 0x08);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + r * dstPitch),
                     _mm256_castsi256_si128(packed));
  }
}

template <int kRows>
void Strip_(const JexResampleGroup* groups, JexSizeT n, const uint8_t* row, JexSizeT srcPitch,
            JexSizeT srcLength, uint8_t* out, JexSizeT dstPitch, __m256i round, __m128i shift) {
  JexSizeT g = 0;
  for (; g + 2 <= n; g += 2) {
    if (groups[g].windowed && groups[g + 1].windowed) {
      PairRows_<kRows>(groups[g], groups[g + 1], row, srcPitch, out + 8 * g, dstPitch, round,
                       shift);
      continue;
    }
    for (int r = 0; r < kRows; ++r)
      for (JexSizeT k = g; k < g + 2; ++k)
        Group_(groups[k], row + r * srcPitch, srcLength, out + r * dstPitch + 8 * k,
               _mm256_castsi256_si128(round), shift);
  }
  for (; g < n; ++g)
    for (int r = 0; r < kRows; ++r)
      Group_(groups[g], row + r * srcPitch, srcLength, out + r * dstPitch + 8 * g,
             _mm256_castsi256_si128(round), shift);
}

// The first across / 32 x 32 columns; the caller hands the rest to the
// SSSE3 form.
template <int kTaps>
void Vertical_(JEX_RESAMPLE_GENERAL_ARGS) {
  int sh = (int)(shift < 15 ? shift : 15);
  __m128i shiftBy = _mm_cvtsi32_si128(sh);
  __m256i round = _mm256_set1_epi16((int16_t)roundOffset);
  JexResampleWalk w;
  JexResampleWalkStart(&w, srcLength, dstLength, phaseCount);
  JexSizeT full = across / 32 * 32;
  for (JexSizeT y = 0; y < dstLength; ++y) {
    const uint8_t* rows[kTaps];
    const int8_t* k = JexResampleNextRows<kTaps>(&w, src, srcPitch, srcLength, coefficients, rows);
    __m256i pairs[kTaps / 2];
    for (int j = 0; j < kTaps; j += 2)
      pairs[j / 2] =
          _mm256_set1_epi16((int16_t)((uint8_t)k[j] | ((uint16_t)(uint8_t)k[j + 1] << 8)));
    uint8_t* out = dst + y * dstPitch;
    // The unpacks work within each lane, so the low sums hold columns 0-7
    // and 16-23, the high ones 8-15 and 24-31, and the lane-wise pack puts
    // all thirty-two back in order.
    for (JexSizeT x = 0; x < full; x += 32) {
      __m256i low = _mm256_setzero_si256(), high = _mm256_setzero_si256();
      for (int j = 0; j < kTaps; j += 2) {
        __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[j] + x));
        __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[j + 1] + x));
        low = _mm256_add_epi16(low, _mm256_maddubs_epi16(_mm256_unpacklo_epi8(a, b), pairs[j / 2]));
        high =
            _mm256_add_epi16(high, _mm256_maddubs_epi16(_mm256_unpackhi_epi8(a, b), pairs[j / 2]));
      }
      low = _mm256_sra_epi16(_mm256_add_epi16(low, round), shiftBy);
      high = _mm256_sra_epi16(_mm256_add_epi16(high, round), shiftBy);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_packus_epi16(low, high));
    }
  }
}

}  // namespace

void JexResampleGeneralHorizontalAvx2_(JEX_RESAMPLE_GENERAL_ARGS) {
  if (srcLength < 8 || dstLength < 64) {
    JexResampleGeneralHorizontalPortable_(JEX_RESAMPLE_GENERAL_PASS);
    return;
  }
  int sh = (int)(shift < 15 ? shift : 15);
  __m128i shiftBy = _mm_cvtsi32_si128(sh);
  __m256i round = _mm256_set1_epi16((int16_t)roundOffset);
  JexResampleHorizontalStrips(
      JEX_RESAMPLE_GENERAL_PASS,
      [&](const JexResampleGroup* groups, JexSizeT n, const uint8_t* row, int count, uint8_t* out) {
        if (count == 4)
          Strip_<4>(groups, n, row, srcPitch, srcLength, out, dstPitch, round, shiftBy);
        else
          Strip_<1>(groups, n, row, srcPitch, srcLength, out, dstPitch, round, shiftBy);
      });
}

void JexResampleGeneralVerticalAvx2_(JEX_RESAMPLE_GENERAL_ARGS) {
  Vertical_<8>(JEX_RESAMPLE_GENERAL_PASS);
  JexSizeT done = across / 32 * 32;
  if (done < across)
    JexResampleGeneralVerticalSsse3_(src + done, srcPitch, srcLength, across - done, dst + done,
                                     dstPitch, dstLength, coefficients, phaseCount, roundOffset,
                                     shift);
}

void JexResampleGeneralVertical4Avx2_(JEX_RESAMPLE_GENERAL_ARGS) {
  Vertical_<4>(JEX_RESAMPLE_GENERAL_PASS);
  JexSizeT done = across / 32 * 32;
  if (done < across)
    JexResampleGeneralVertical4Ssse3_(src + done, srcPitch, srcLength, across - done, dst + done,
                                      dstPitch, dstLength, coefficients, phaseCount, roundOffset,
                                      shift);
}
