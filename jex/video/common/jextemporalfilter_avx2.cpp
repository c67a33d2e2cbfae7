// AVX2 forms of the temporal filter's blend kernel (the full step of
// jextemporalfilter.cpp). The block form holds two luma rows per vector,
// and the two chroma blocks side by side (a Cb row in the low eight bytes
// of a half, the Cr row beside it), two rows per vector. The pair form
// takes two horizontally adjacent blocks at once: a vector is one 32-byte
// luma row of both, or a 16-byte Cb row of both beside their Cr row, each
// block and plane with its own thresholds. Both take the shared form's
// decisions in its order, so that their results equal the portable form's;
// the saving is the part of a 16-byte vector the other forms leave empty
// on an 8-byte chroma row, and the loads and calls of one block at a time.
#include <immintrin.h>

#include "jex/video/common/jexspatialfilter.h"
#include "jex/video/common/jextemporalfilter_impl.h"

namespace {

typedef JexTemporalFilterContentRecord Config_;

const Config_* Content_(const JexTemporalFilter* h) {
  const JexTemporalFilterContent* c = &((const JexTemporalFilterRecord*)h->object)->content;
  return (const Config_*)c->object;
}

inline __m256i Load32_(const uint8_t* p) { return _mm256_loadu_si256((const __m256i*)p); }
inline __m256i Load16x2_(const uint8_t* a, const uint8_t* b) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128((const __m128i*)a)),
                                 _mm_loadu_si128((const __m128i*)b), 1);
}
inline __m128i Load8x2_(const uint8_t* a, const uint8_t* b) {
  return _mm_unpacklo_epi64(_mm_loadl_epi64((const __m128i*)a), _mm_loadl_epi64((const __m128i*)b));
}
inline void Store16x2_(uint8_t* a, uint8_t* b, __m256i v) {
  _mm_storeu_si128((__m128i*)a, _mm256_castsi256_si128(v));
  _mm_storeu_si128((__m128i*)b, _mm256_extracti128_si256(v, 1));
}
inline void Store8x2_(uint8_t* a, uint8_t* b, __m128i v) {
  _mm_storel_epi64((__m128i*)a, v);
  _mm_storel_epi64((__m128i*)b, _mm_unpackhi_epi64(v, v));
}

// A threshold above 255 is exceeded by no difference: held as 255, "d > T"
// is taken as max(d, T) != T on unsigned bytes. Eight bytes of it.
inline long long Bytes_(uint32_t t) {
  return (long long)(0x0101010101010101ull * (t < 255 ? t : 255));
}

// The blend of a whole vector against per-byte thresholds: the output
// bytes; per byte the steps in which d stayed within countC (the all-ones
// mask subtracted, which adds one), and per 64-bit lane the sum of d. The
// counts feed only the background decision: kCount false leaves them out
// (a quarter of a step's work) for a caller that takes the blend alone.
struct Accumulators_ {
  __m256i within = _mm256_setzero_si256();  // bytes: the count of d <= countC
  __m256i sum = _mm256_setzero_si256();     // lanes: sum of d
};
template <bool kCount = true>
inline __m256i Step_(__m256i s, __m256i q, __m256i tB, __m256i tC, Accumulators_* a) {
  const __m256i weights = _mm256_set1_epi16(0x0907);  // 7 cur + 9 ref
  const __m256i eight = _mm256_set1_epi16(8);
  __m256i d = _mm256_or_si256(_mm256_subs_epu8(s, q), _mm256_subs_epu8(q, s));
  __m256i blendMask = _mm256_cmpeq_epi8(_mm256_max_epu8(d, tB), tB);  // d <= blendT
  // (9 ref + 7 cur + 8) >> 4 in 16 bits, lane by lane as the pack packs.
  __m256i lo = _mm256_maddubs_epi16(_mm256_unpacklo_epi8(s, q), weights);
  __m256i hi = _mm256_maddubs_epi16(_mm256_unpackhi_epi8(s, q), weights);
  lo = _mm256_srli_epi16(_mm256_add_epi16(lo, eight), 4);
  hi = _mm256_srli_epi16(_mm256_add_epi16(hi, eight), 4);
  __m256i v = _mm256_blendv_epi8(s, _mm256_packus_epi16(lo, hi), blendMask);
  if constexpr (kCount) {
    a->within = _mm256_sub_epi8(a->within, _mm256_cmpeq_epi8(_mm256_max_epu8(d, tC), tC));
    a->sum = _mm256_add_epi64(a->sum, _mm256_sad_epu8(d, _mm256_setzero_si256()));
  }
  return v;
}

// Per 64-bit lane, the samples over countC after steps steps.
inline __m256i Over_(const Accumulators_& a, uint32_t steps) {
  return _mm256_sub_epi64(_mm256_set1_epi64x(8 * steps),
                          _mm256_sad_epu8(a.within, _mm256_setzero_si256()));
}

struct Lanes_ {
  uint64_t v[4];
  explicit Lanes_(__m256i x) { _mm256_storeu_si256((__m256i*)v, x); }
  uint32_t operator[](int i) const { return (uint32_t)v[i]; }
};
inline uint32_t Distance_(uint32_t a, uint32_t b) { return a > b ? a - b : b - a; }
inline uint32_t BlendT_(const Config_* c, bool moving, bool luma) {
  return luma ? (moving ? c->lumaThresholdNonBackground : c->lumaThresholdBackground)
              : (moving ? c->chromaThresholdNonBackground : c->chromaThresholdBackground);
}
inline uint32_t CountC_(const Config_* c, bool moving) {
  return moving ? c->backgroundDetectionThresholdNonBackground
                : c->backgroundDetectionThresholdBackground;
}
inline bool LumaBackground_(const Config_* c, uint32_t over, uint32_t sum) {
  return over <= c->maxNonBackgroundPixelsAllowedForBackgroundY &&
         sum <= c->sadAllowedForBackgroundY;
}

// The pair form; kDecide false writes the same samples and statistics and
// returns 0, without the background decision's counts.
template <bool kDecide>
uint16_t Pair_(JEX_TFILTER_PAIR_ARGS);

}  // namespace

extern "C" uint8_t JexTFilterProcessYuv420Blk16x16Avx2_(JEX_TFILTER_ARGS) {
  const Config_* c = Content_(config);
  const __m256i zero = _mm256_setzero_si256();
  // The luma the filter reads: range-mapped into scratch when the slope's
  // low byte is not 0.
  JexSizeT sp = curLumaPitch;
  const uint8_t* src = curY;
  if ((base128SlopeY & 0xFF) != 0) {
    JexAdjustDynamicRange16x16_(curY, curLumaPitch, scratch, 16, minY, maxY, offsetY,
                                base128SlopeY);
    src = scratch;
    sp = 16;
  }
  const JexSizeT rp = refLumaPitch, op = outLumaPitch;
  __m256i sc = zero, sr = zero;
  for (int r = 0; r < 16; r += 2) {
    sc = _mm256_add_epi64(sc, _mm256_sad_epu8(Load16x2_(src + r * sp, src + (r + 1) * sp), zero));
    sr = _mm256_add_epi64(sr, _mm256_sad_epu8(Load16x2_(refY + r * rp, refY + (r + 1) * rp), zero));
  }
  Lanes_ lc(sc), lr(sr);
  uint32_t dY = Distance_(lc[0] + lc[1] + lc[2] + lc[3], lr[0] + lr[1] + lr[2] + lr[3]);
  *statistic = dY;
  bool moving = dY > c->lumaBlockThreshold;
  __m256i tB = _mm256_set1_epi64x(Bytes_(BlendT_(c, moving, true)));
  __m256i tC = _mm256_set1_epi64x(Bytes_(CountC_(c, moving)));
  Accumulators_ a;
  for (int r = 0; r < 16; r += 2)
    Store16x2_(outY + r * op, outY + (r + 1) * op,
               Step_(Load16x2_(src + r * sp, src + (r + 1) * sp),
                     Load16x2_(refY + r * rp, refY + (r + 1) * rp), tB, tC, &a));
  Lanes_ over(Over_(a, 8)), sum(a.sum);
  uint8_t result = LumaBackground_(c, over[0] + over[1] + over[2] + over[3],
                                   sum[0] + sum[1] + sum[2] + sum[3])
                       ? 1
                       : 0;
  // Chroma: a half is a Cb row and the Cr row; lanes 0 and 2 hold Cb, 1 and 3 Cr.
  const JexSizeT cp = curChromaPitch, rcp = refChromaPitch, ocp = outChromaPitch;
  auto cur = [&](int r) {
    return _mm256_inserti128_si256(
        _mm256_castsi128_si256(Load8x2_(curU + r * cp, curV + r * cp)),
        Load8x2_(curU + (r + 1) * cp, curV + (r + 1) * cp), 1);
  };
  auto ref = [&](int r) {
    return _mm256_inserti128_si256(
        _mm256_castsi128_si256(Load8x2_(refU + r * rcp, refV + r * rcp)),
        Load8x2_(refU + (r + 1) * rcp, refV + (r + 1) * rcp), 1);
  };
  sc = sr = zero;
  for (int r = 0; r < 8; r += 2) {
    sc = _mm256_add_epi64(sc, _mm256_sad_epu8(cur(r), zero));
    sr = _mm256_add_epi64(sr, _mm256_sad_epu8(ref(r), zero));
  }
  Lanes_ cc(sc), cr(sr);
  long long blend[2], count[2];
  for (int p = 0; p < 2; ++p) {
    bool m = Distance_(cc[p] + cc[p + 2], cr[p] + cr[p + 2]) > c->chromaBlockThreshold;
    blend[p] = Bytes_(BlendT_(c, m, false));
    count[p] = Bytes_(CountC_(c, m));
  }
  tB = _mm256_set_epi64x(blend[1], blend[0], blend[1], blend[0]);
  tC = _mm256_set_epi64x(count[1], count[0], count[1], count[0]);
  Accumulators_ b;
  for (int r = 0; r < 8; r += 2) {
    __m256i v = Step_(cur(r), ref(r), tB, tC, &b);
    Store8x2_(outU + r * ocp, outV + r * ocp, _mm256_castsi256_si128(v));
    Store8x2_(outU + (r + 1) * ocp, outV + (r + 1) * ocp, _mm256_extracti128_si256(v, 1));
  }
  Lanes_ chromaOver(Over_(b, 4));
  if (chromaOver[0] + chromaOver[2] <= c->maxNonBackgroundPixelsAllowedForBackgroundCb)
    result |= 2;
  if (chromaOver[1] + chromaOver[3] <= c->maxNonBackgroundPixelsAllowedForBackgroundCr)
    result |= 4;
  return result;
}

extern "C" uint16_t JexTFilterProcessYuv420Blk32x16Avx2_(JEX_TFILTER_PAIR_ARGS) {
  return Pair_<true>(JEX_TFILTER_PAIR_PASS);
}

extern "C" uint16_t JexTFilterBlendYuv420Blk32x16Avx2_(JEX_TFILTER_PAIR_ARGS) {
  return Pair_<false>(JEX_TFILTER_PAIR_PASS);
}

namespace {

template <bool kDecide>
uint16_t Pair_(JEX_TFILTER_PAIR_ARGS) {
  const Config_* c = Content_(config);
  const __m256i zero = _mm256_setzero_si256();
  const JexSizeT lp = curLumaPitch, rp = refLumaPitch, op = outLumaPitch;
  // Luma: lanes 0 and 1 hold the first block, 2 and 3 the second.
  __m256i sc = zero, sr = zero;
  for (int r = 0; r < 16; ++r) {
    sc = _mm256_add_epi64(sc, _mm256_sad_epu8(Load32_(curY + r * lp), zero));
    sr = _mm256_add_epi64(sr, _mm256_sad_epu8(Load32_(refY + r * rp), zero));
  }
  Lanes_ lc(sc), lr(sr);
  long long blend[4], count[4];
  for (int k = 0; k < 2; ++k) {
    uint32_t d = Distance_(lc[2 * k] + lc[2 * k + 1], lr[2 * k] + lr[2 * k + 1]);
    statistics[k] = d;
    bool moving = d > c->lumaBlockThreshold;
    blend[2 * k] = blend[2 * k + 1] = Bytes_(BlendT_(c, moving, true));
    count[2 * k] = count[2 * k + 1] = Bytes_(CountC_(c, moving));
  }
  __m256i tB = _mm256_set_epi64x(blend[3], blend[2], blend[1], blend[0]);
  __m256i tC = _mm256_set_epi64x(count[3], count[2], count[1], count[0]);
  Accumulators_ a;
  for (int r = 0; r < 16; ++r)
    _mm256_storeu_si256((__m256i*)(outY + r * op),
                        Step_<kDecide>(Load32_(curY + r * lp), Load32_(refY + r * rp), tB, tC, &a));
  uint16_t result = 0;
  if constexpr (kDecide) {
    Lanes_ over(Over_(a, 16)), sum(a.sum);
    for (int k = 0; k < 2; ++k)
      if (LumaBackground_(c, over[2 * k] + over[2 * k + 1], sum[2 * k] + sum[2 * k + 1]))
        result |= (uint16_t)(1u << (8 * k));
  }
  // Chroma: the low half a Cb row of both blocks, the high half their Cr
  // row; lanes 0 and 1 hold the blocks' Cb, 2 and 3 their Cr.
  const JexSizeT cp = curChromaPitch, rcp = refChromaPitch, ocp = outChromaPitch;
  sc = sr = zero;
  for (int r = 0; r < 8; ++r) {
    sc = _mm256_add_epi64(sc, _mm256_sad_epu8(Load16x2_(curU + r * cp, curV + r * cp), zero));
    sr = _mm256_add_epi64(sr, _mm256_sad_epu8(Load16x2_(refU + r * rcp, refV + r * rcp), zero));
  }
  Lanes_ cc(sc), cr(sr);
  for (int i = 0; i < 4; ++i) {
    bool m = Distance_(cc[i], cr[i]) > c->chromaBlockThreshold;
    blend[i] = Bytes_(BlendT_(c, m, false));
    count[i] = Bytes_(CountC_(c, m));
  }
  tB = _mm256_set_epi64x(blend[3], blend[2], blend[1], blend[0]);
  tC = _mm256_set_epi64x(count[3], count[2], count[1], count[0]);
  Accumulators_ b;
  for (int r = 0; r < 8; ++r)
    Store16x2_(outU + r * ocp, outV + r * ocp,
               Step_<kDecide>(Load16x2_(curU + r * cp, curV + r * cp),
                              Load16x2_(refU + r * rcp, refV + r * rcp), tB, tC, &b));
  if constexpr (kDecide) {
    Lanes_ chromaOver(Over_(b, 8));
    for (int k = 0; k < 2; ++k) {
      if (chromaOver[k] <= c->maxNonBackgroundPixelsAllowedForBackgroundCb)
        result |= (uint16_t)(2u << (8 * k));
      if (chromaOver[2 + k] <= c->maxNonBackgroundPixelsAllowedForBackgroundCr)
        result |= (uint16_t)(4u << (8 * k));
    }
  }
  return result;
}

}  // namespace
