// The storing and averaging interpolation kernels in 256-bit registers,
// with the arithmetic of the SSSE3 forms (pairs of taps times pairs of
// samples, the four 16-bit sums added with saturation outer pair first,
// then the smaller and the larger inner one) on sixteen outputs at a time:
// - widths 4 and 8: two rows per register, one in each 128-bit lane (at
//   width 4 two pairs of taps share each half);
// - widths that are multiples of 16: strips of 16 columns, two rows per
//   register.
// The vertical passes keep their interleaved sample pairs from one pair of
// rows to the next, so that each pair of output rows loads and interleaves
// only two new rows; a last odd row is stored as the second row of a pair
// that overlaps the one before. Other widths of at least 4 store two such
// runs that overlap. Position 0, narrower blocks, and the averaging of other
// widths and of a last odd vertical row go to the SSSE3 forms. Loads stay
// inside the 8-tap footprint.
#include <immintrin.h>

#include "jex/video/vp9/codec/common/jexvp9interpolate_impl.h"
#include "jex/video/vp9/codec/common/jexvp9tables_gen.h"

namespace {

struct Taps_ {
  __m256i t01, t23, t45, t67, t34;
  bool bilinear;
};

inline __m256i Pair_(const int8_t* t, int j) {
  return _mm256_set1_epi16((short)(uint16_t)((uint8_t)t[j] | ((uint8_t)t[j + 1] << 8)));
}

inline Taps_ MakeTaps_(uint32_t kind, uint8_t position) {
  const int8_t* t = JexVp9SubPelFilters8[kind & 3][position & 15];
  return {Pair_(t, 0), Pair_(t, 2), Pair_(t, 4), Pair_(t, 6), Pair_(t, 3), (kind & 3) == 3};
}

// (sum + 64) >> 7 in one rounding multiply: ((sum >> 6) + 1) >> 1 is the
// same number, and where the saturating add of the SSSE3 forms would clamp
// (sums above 32703) both give at least 255, which the packing to bytes
// makes 255.
inline __m256i Round_(__m256i sum) { return _mm256_mulhrs_epi16(sum, _mm256_set1_epi16(256)); }

// Sixteen filtered samples (16-bit) from the interleaved sample pairs.
inline __m256i Combine_(const Taps_& t, __m256i p01, __m256i p23, __m256i p45, __m256i p67) {
  __m256i s01 = _mm256_maddubs_epi16(p01, t.t01), s23 = _mm256_maddubs_epi16(p23, t.t23);
  __m256i s45 = _mm256_maddubs_epi16(p45, t.t45), s67 = _mm256_maddubs_epi16(p67, t.t67);
  __m256i sum = _mm256_adds_epi16(s01, s67);
  sum = _mm256_adds_epi16(sum, _mm256_min_epi16(s23, s45));
  sum = _mm256_adds_epi16(sum, _mm256_max_epi16(s23, s45));
  return Round_(sum);
}

inline __m256i Lanes_(__m128i lo, __m128i hi) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
}

// Eight horizontal outputs per lane from samples -3 .. 11 of the lane's
// outputs, which start at byte `skew` (0 or 1) of the lane; the shuffles
// for the pairs of taps are in q (0-1, 2-3, 4-5, 6-7; the bilinear kind
// uses 3-4 in q[0]).
template <bool bilinear>
inline __m256i Horizontal_(__m256i v, const Taps_& t, const __m256i* q) {
  if (bilinear) return Round_(_mm256_maddubs_epi16(_mm256_shuffle_epi8(v, q[0]), t.t34));
  return Combine_(t, _mm256_shuffle_epi8(v, q[0]), _mm256_shuffle_epi8(v, q[1]),
                  _mm256_shuffle_epi8(v, q[2]), _mm256_shuffle_epi8(v, q[3]));
}

// Samples -3 .. 11 of eight outputs in bytes 0 .. 14, read without passing
// sample 11.
inline __m128i Row8_(const uint8_t* s) {
  __m128i lo = _mm_loadl_epi64((const __m128i*)(s - 3));
  __m128i hi = _mm_loadl_epi64((const __m128i*)(s + 4));
  return _mm_unpacklo_epi64(lo, _mm_srli_si128(hi, 1));
}

// The sample pairs (k, k+1) of one lane, k = 0 .. 7, plus skew, for the
// four pairs of taps from tap 0 on, or (bilinear) for taps 3-4.
template <bool bilinear>
inline void PairIndex_(int skew0, int skew1, __m256i* q) {
  const __m256i base = _mm256_setr_epi8(0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 0, 1, 1, 2,
                                        2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8);
  const __m256i first =
      _mm256_add_epi8(base, Lanes_(_mm_set1_epi8((char)skew0), _mm_set1_epi8((char)skew1)));
  if (bilinear) {
    q[0] = _mm256_add_epi8(first, _mm256_set1_epi8(3));
    return;
  }
  for (int k = 0; k < 4; ++k) q[k] = _mm256_add_epi8(first, _mm256_set1_epi8((char)(2 * k)));
}

enum Op_ { kStore_, kAverage_ };

inline void Put16_(uint8_t* d, __m128i v, Op_ op) {
  if (op == kAverage_) v = _mm_avg_epu8(v, _mm_loadu_si128((const __m128i*)d));
  _mm_storeu_si128((__m128i*)d, v);
}
inline void Put8_(uint8_t* d, __m128i v, Op_ op) {
  if (op == kAverage_) v = _mm_avg_epu8(v, _mm_loadl_epi64((const __m128i*)d));
  _mm_storel_epi64((__m128i*)d, v);
}

// Two rows at a time (a last odd row is filtered twice and stored once):
// for width 8 each lane holds one row; for 16 columns the lanes hold the
// halves of both rows.
template <Op_ op, bool bilinear>
[[gnu::always_inline]] inline void HorizontalRows_(const uint8_t* src, ptrdiff_t srcStride,
                                                   uint8_t* dst, ptrdiff_t dstStride,
                                                   JexSizeT width, JexSizeT rows, const Taps_& t) {
  __m256i q[4];
  if (width == 8) {
    PairIndex_<bilinear>(0, 0, q);
    auto put = [&](const uint8_t* s0, const uint8_t* s1, uint8_t* d, bool two) {
      __m256i f = Horizontal_<bilinear>(Lanes_(Row8_(s0), Row8_(s1)), t, q);
      __m256i p = _mm256_packus_epi16(f, f);
      Put8_(d, _mm256_castsi256_si128(p), op);
      if (two) Put8_(d + dstStride, _mm256_extracti128_si256(p, 1), op);
    };
    const uint8_t* s = src;
    uint8_t* d = dst;
    for (JexSizeT r = 1; r < rows; r += 2, s += 2 * srcStride, d += 2 * dstStride)
      put(s, s + srcStride, d, true);
    if (rows & 1) put(s, s, d, false);
    return;
  }
  // Sixteen outputs per lane, the even and the odd ones apart: the pairs of
  // samples of the even outputs are the byte pairs of loads at samples -3,
  // -1, 1 and 3 as they stand, those of the odd ones of loads one sample
  // further on, so that no pair is shuffled into place; one shuffle per
  // lane interleaves the results again. Columns 32 at a time, one row per
  // register.
  const __m256i interleave = _mm256_setr_epi8(0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15,
                                              0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15);
  auto outputs = [&](auto load) {
    __m256i even, odd;
    if (bilinear) {
      even = Round_(_mm256_maddubs_epi16(load(3), t.t34));
      odd = Round_(_mm256_maddubs_epi16(load(4), t.t34));
    } else {
      even = Combine_(t, load(0), load(2), load(4), load(6));
      odd = Combine_(t, load(1), load(3), load(5), load(7));
    }
    return _mm256_shuffle_epi8(_mm256_packus_epi16(even, odd), interleave);
  };
  JexSizeT c = 0;
  for (; c + 32 <= width; c += 32) {
    const uint8_t* s = src + c - 3;
    uint8_t* d = dst + c;
    for (JexSizeT r = 0; r < rows; ++r, s += srcStride, d += dstStride) {
      __m256i p = outputs([s](int k) { return _mm256_loadu_si256((const __m256i*)(s + k)); });
      if (op == kAverage_) p = _mm256_avg_epu8(p, _mm256_loadu_si256((const __m256i*)d));
      _mm256_storeu_si256((__m256i*)d, p);
    }
  }
  if (c == width) return;
  // The last 16 columns: lane 0 from sample -3, lane 1 (outputs 8 .. 15)
  // from sample 4, each lane's pairs shuffled into place, two rows a step.
  PairIndex_<bilinear>(0, 1, q);
  auto row = [](const uint8_t* s) {
    return Lanes_(_mm_loadu_si128((const __m128i*)(s - 3)), _mm_loadu_si128((const __m128i*)(s + 4)));
  };
  auto put = [&](const uint8_t* s0, const uint8_t* s1, uint8_t* d, bool two) {
    __m256i p = _mm256_permute4x64_epi64(
        _mm256_packus_epi16(Horizontal_<bilinear>(row(s0), t, q), Horizontal_<bilinear>(row(s1), t, q)),
        0xD8);
    Put16_(d, _mm256_castsi256_si128(p), op);
    if (two) Put16_(d + dstStride, _mm256_extracti128_si256(p, 1), op);
  };
  const uint8_t* s = src + c;
  uint8_t* d = dst + c;
  for (JexSizeT r = 1; r < rows; r += 2, s += 2 * srcStride, d += 2 * dstStride)
    put(s, s + srcStride, d, true);
  if (rows & 1) put(s, s, d, false);
}

// Vertical outputs of rows r (lane 0) and r + 1 (lane 1) from the
// interleaved pairs p[0..3] (lane 0 rows (r-3, r-2) .. (r+3, r+4), lane 1 one
// row further down).
template <Op_ op>
[[gnu::always_inline]] inline void VerticalRows_(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst, ptrdiff_t dstStride,
                   JexSizeT width, JexSizeT rows, const Taps_& t) {
  if (width == 8) {
    // Q(j) holds q(j) in lane 0 and q(j + 1) in lane 1, q(j) interleaving
    // rows j and j + 1; the pair of output rows r, r + 1 takes Q(r - 3),
    // Q(r - 1), Q(r + 1) and Q(r + 3), so each pair loads two new rows.
    auto row = [&](ptrdiff_t k) { return _mm_loadl_epi64((const __m128i*)(src + k * srcStride)); };
    if (t.bilinear) {
      __m128i last = row(0);
      for (JexSizeT r = 0; r < rows; r += 2) {
        __m128i a = row((ptrdiff_t)r + 1), b = row((ptrdiff_t)r + 2);
        __m256i f = Round_(
            _mm256_maddubs_epi16(Lanes_(_mm_unpacklo_epi8(last, a), _mm_unpacklo_epi8(a, b)), t.t34));
        __m256i p = _mm256_packus_epi16(f, f);
        uint8_t* d = dst + (ptrdiff_t)r * dstStride;
        Put8_(d, _mm256_castsi256_si128(p), op);
        Put8_(d + dstStride, _mm256_extracti128_si256(p, 1), op);
        last = b;
      }
      return;
    }
    auto pairOf = [](__m128i x, __m128i y, __m128i z) {
      return Lanes_(_mm_unpacklo_epi8(x, y), _mm_unpacklo_epi8(y, z));
    };
    __m128i r1 = row(-1), r3 = row(1), last = row(3);
    __m256i qA = pairOf(row(-3), row(-2), r1);
    __m256i qB = pairOf(r1, row(0), r3);
    __m256i qC = pairOf(r3, row(2), last);
    for (JexSizeT r = 0; r < rows; r += 2) {
      __m128i a = row((ptrdiff_t)r + 4), b = row((ptrdiff_t)r + 5);
      __m256i qD = pairOf(last, a, b);
      last = b;
      __m256i f = Combine_(t, qA, qB, qC, qD);
      __m256i p = _mm256_packus_epi16(f, f);
      uint8_t* d = dst + (ptrdiff_t)r * dstStride;
      Put8_(d, _mm256_castsi256_si128(p), op);
      Put8_(d + dstStride, _mm256_extracti128_si256(p, 1), op);
      qA = qB;
      qB = qC;
      qC = qD;
    }
    return;
  }
  for (JexSizeT c = 0; c < width; c += 16) {
    const uint8_t* s = src + c;
    uint8_t* d = dst + c;
    auto row = [&](ptrdiff_t k) { return _mm_loadu_si128((const __m128i*)(s + k * srcStride)); };
    if (t.bilinear) {
      __m128i cur = row(0);
      for (JexSizeT r = 0; r < rows; r += 2) {
        __m128i b = row((ptrdiff_t)r + 1), n = row((ptrdiff_t)r + 2);
        __m256i x = Lanes_(cur, b), y = Lanes_(b, n);
        __m256i lo = Round_(_mm256_maddubs_epi16(_mm256_unpacklo_epi8(x, y), t.t34));
        __m256i hi = Round_(_mm256_maddubs_epi16(_mm256_unpackhi_epi8(x, y), t.t34));
        __m256i p = _mm256_packus_epi16(lo, hi);
        Put16_(d + (ptrdiff_t)r * dstStride, _mm256_castsi256_si128(p), op);
        Put16_(d + (ptrdiff_t)(r + 1) * dstStride, _mm256_extracti128_si256(p, 1), op);
        cur = n;
      }
      continue;
    }
    // R(k) holds rows r - 3 + k and r - 2 + k; pairs (R(2i), R(2i+1)).
    __m128i last = row(-3);
    __m256i lo[4], hi[4];
    for (int i = 0; i < 3; ++i) {
      __m128i a = row(-2 + 2 * i), b = row(-1 + 2 * i);
      __m256i x = Lanes_(last, a), y = Lanes_(a, b);
      lo[i + 1] = _mm256_unpacklo_epi8(x, y);
      hi[i + 1] = _mm256_unpackhi_epi8(x, y);
      last = b;
    }
    for (JexSizeT r = 0; r < rows; r += 2) {
      for (int i = 0; i < 3; ++i) {
        lo[i] = lo[i + 1];
        hi[i] = hi[i + 1];
      }
      __m128i a = row((ptrdiff_t)r + 4), b = row((ptrdiff_t)r + 5);
      __m256i x = Lanes_(last, a), y = Lanes_(a, b);
      lo[3] = _mm256_unpacklo_epi8(x, y);
      hi[3] = _mm256_unpackhi_epi8(x, y);
      last = b;
      __m256i p = _mm256_packus_epi16(Combine_(t, lo[0], lo[1], lo[2], lo[3]),
                                      Combine_(t, hi[0], hi[1], hi[2], hi[3]));
      Put16_(d + (ptrdiff_t)r * dstStride, _mm256_castsi256_si128(p), op);
      Put16_(d + (ptrdiff_t)(r + 1) * dstStride, _mm256_extracti128_si256(p, 1), op);
    }
  }
}

inline __m128i Load4_(const uint8_t* p) {
  int32_t v;
  __builtin_memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(v);
}
inline void Put4_(uint8_t* d, __m128i v, Op_ op) {
  if (op == kAverage_) v = _mm_avg_epu8(v, Load4_(d));
  int32_t w = _mm_cvtsi128_si32(v);
  __builtin_memcpy(d, &w, 4);
}

// Width 4, one row per lane: the pairs of taps 0-1 and 2-3 of the four
// outputs share one register, those of 6-7 and 4-5 another, so that one
// sum and a minimum and maximum across the two give the SSSE3 order of
// additions in their low halves.
inline __m256i Four_(__m256i x, __m256i y) {
  __m256i s = _mm256_adds_epi16(x, y);
  __m256i lo = _mm256_min_epi16(x, y), hi = _mm256_max_epi16(x, y);
  s = _mm256_adds_epi16(s, _mm256_srli_si256(lo, 8));
  return Round_(_mm256_adds_epi16(s, _mm256_srli_si256(hi, 8)));
}

inline __m256i TapHalves_(__m256i a, __m256i b) { return _mm256_unpacklo_epi64(a, b); }

template <Op_ op, bool bilinear>
[[gnu::always_inline]] inline void Horizontal4_(const uint8_t* src, ptrdiff_t srcStride,
                                                uint8_t* dst, ptrdiff_t dstStride, JexSizeT rows,
                                                const Taps_& t) {
  auto row = [](const uint8_t* s) {
    return _mm_unpacklo_epi64(_mm_loadl_epi64((const __m128i*)(s - 3)),
                              _mm_srli_si128(Load4_(s + 4), 1));
  };
  const __m256i first = _mm256_setr_epi8(0, 1, 1, 2, 2, 3, 3, 4, 2, 3, 3, 4, 4, 5, 5, 6, 0, 1, 1, 2,
                                         2, 3, 3, 4, 2, 3, 3, 4, 4, 5, 5, 6);
  const __m256i second = _mm256_setr_epi8(6, 7, 7, 8, 8, 9, 9, 10, 4, 5, 5, 6, 6, 7, 7, 8, 6, 7, 7,
                                          8, 8, 9, 9, 10, 4, 5, 5, 6, 6, 7, 7, 8);
  const __m256i pairs34 = _mm256_setr_epi8(3, 4, 4, 5, 5, 6, 6, 7, 3, 4, 4, 5, 5, 6, 6, 7, 3, 4, 4,
                                           5, 5, 6, 6, 7, 3, 4, 4, 5, 5, 6, 6, 7);
  const __m256i t0123 = TapHalves_(t.t01, t.t23), t6745 = TapHalves_(t.t67, t.t45);
  auto put = [&](const uint8_t* s0, const uint8_t* s1, uint8_t* d, bool two) {
    __m256i v = Lanes_(row(s0), row(s1)), f;
    if (bilinear)
      f = Round_(_mm256_maddubs_epi16(_mm256_shuffle_epi8(v, pairs34), t.t34));
    else
      f = Four_(_mm256_maddubs_epi16(_mm256_shuffle_epi8(v, first), t0123),
                _mm256_maddubs_epi16(_mm256_shuffle_epi8(v, second), t6745));
    __m256i p = _mm256_packus_epi16(f, f);
    Put4_(d, _mm256_castsi256_si128(p), op);
    if (two) Put4_(d + dstStride, _mm256_extracti128_si256(p, 1), op);
  };
  const uint8_t* s = src;
  uint8_t* d = dst;
  for (JexSizeT r = 1; r < rows; r += 2, s += 2 * srcStride, d += 2 * dstStride)
    put(s, s + srcStride, d, true);
  if (rows & 1) put(s, s, d, false);
}

// Width 4, rows r (lane 0) and r + 1 (lane 1): q(j) interleaves rows j and
// j + 1; each lane pairs q for taps 0-1 with q for taps 2-3, and q for 6-7
// with q for 4-5.
template <Op_ op>
[[gnu::always_inline]] inline void Vertical4_(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst, ptrdiff_t dstStride,
                JexSizeT rows, const Taps_& t) {
  auto row = [&](ptrdiff_t k) { return Load4_(src + k * srcStride); };
  const __m256i t0123 = TapHalves_(t.t01, t.t23), t6745 = TapHalves_(t.t67, t.t45);
  // q[k] = q(r - 3 + k), k = 0 .. 7.
  __m128i q[8], last = row(-3);
  for (int k = 0; k < 6; ++k) {
    __m128i next = row(-2 + k);
    q[k + 2] = _mm_unpacklo_epi8(last, next);
    last = next;
  }
  for (JexSizeT r = 0; r < rows; r += 2) {
    for (int k = 0; k < 6; ++k) q[k] = q[k + 2];
    for (int k = 6; k < 8; ++k) {
      __m128i next = row((ptrdiff_t)r - 2 + k);
      q[k] = _mm_unpacklo_epi8(last, next);
      last = next;
    }
    __m256i f;
    if (t.bilinear) {
      f = Round_(_mm256_maddubs_epi16(Lanes_(q[3], q[4]), t.t34));
    } else {
      __m256i x = Lanes_(_mm_unpacklo_epi64(q[0], q[2]), _mm_unpacklo_epi64(q[1], q[3]));
      __m256i y = Lanes_(_mm_unpacklo_epi64(q[6], q[4]), _mm_unpacklo_epi64(q[7], q[5]));
      f = Four_(_mm256_maddubs_epi16(x, t0123), _mm256_maddubs_epi16(y, t6745));
    }
    __m256i p = _mm256_packus_epi16(f, f);
    Put4_(dst + (ptrdiff_t)r * dstStride, _mm256_castsi256_si128(p), op);
    Put4_(dst + (ptrdiff_t)(r + 1) * dstStride, _mm256_extracti128_si256(p, 1), op);
  }
}

typedef void (*Ssse3Func_)(JEX_VP9_INTERPOLATE_ARGS);

// One run of columns of width 4, 8 or a multiple of 16.
template <bool vertical, Op_ op>
[[gnu::always_inline]] inline void Columns_(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst, ptrdiff_t dstStride,
              uint8_t position, JexSizeT width, JexSizeT height, uint32_t kind, const Taps_& t,
              Ssse3Func_ ssse3) {
  if (!vertical) {
    if (t.bilinear) {
      if (width == 4)
        Horizontal4_<op, true>(src, srcStride, dst, dstStride, height, t);
      else
        HorizontalRows_<op, true>(src, srcStride, dst, dstStride, width, height, t);
    } else if (width == 4) {
      Horizontal4_<op, false>(src, srcStride, dst, dstStride, height, t);
    } else {
      HorizontalRows_<op, false>(src, srcStride, dst, dstStride, width, height, t);
    }
    return;
  }
  JexSizeT pairs = height & ~(JexSizeT)1;
  if (width == 4)
    Vertical4_<op>(src, srcStride, dst, dstStride, pairs, t);
  else
    VerticalRows_<op>(src, srcStride, dst, dstStride, width, pairs, t);
  if (pairs == height) return;
  // A last odd row: stored as the second of the pair that ends on it (the
  // row before it gets the same samples again); averaged through SSSE3.
  if (op == kStore_ && height >= 2) {
    const ptrdiff_t from = (ptrdiff_t)(height - 2);
    if (width == 4)
      Vertical4_<op>(src + from * srcStride, srcStride, dst + from * dstStride, dstStride, 2, t);
    else
      VerticalRows_<op>(src + from * srcStride, srcStride, dst + from * dstStride, dstStride, width,
                        2, t);
    return;
  }
  ssse3(src + (ptrdiff_t)pairs * srcStride, srcStride, dst + (ptrdiff_t)pairs * dstStride,
        dstStride, position, width, 1, kind);
}

template <bool vertical, Op_ op>
void Run_(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst, ptrdiff_t dstStride,
          uint8_t position, JexSizeT width, JexSizeT height, uint32_t kind, Ssse3Func_ ssse3) {
  const bool whole = width == 4 || width == 8 || (width != 0 && width % 16 == 0);
  // Other widths of at least 4 are stored as two runs that overlap: the
  // columns both cover get the same samples twice (averaging them twice
  // would not, so those go to the SSSE3 forms).
  if ((position & 15) == 0 || height < 2 || width < 4 || (!whole && op != kStore_)) {
    ssse3(src, srcStride, dst, dstStride, position, width, height, kind);
    return;
  }
  Taps_ t = MakeTaps_(kind, position);
  if (whole) {
    Columns_<vertical, op>(src, srcStride, dst, dstStride, position, width, height, kind, t, ssse3);
    return;
  }
  // The widest run that fits, then the narrowest that covers the rest and
  // ends at the last column (never wider than the first).
  const JexSizeT run = width < 8 ? 4 : (width < 16 ? 8 : width & ~(JexSizeT)15);
  const JexSizeT rest = width - run;
  const JexSizeT tail = rest <= 4 ? 4 : (rest <= 8 ? 8 : 16);
  Columns_<vertical, op>(src, srcStride, dst, dstStride, position, run, height, kind, t, ssse3);
  Columns_<vertical, op>(src + (width - tail), srcStride, dst + (width - tail), dstStride, position,
                         tail, height, kind, t, ssse3);
}

}  // namespace

void JexVp9InterpolateHorizontalAvx2_(JEX_VP9_INTERPOLATE_ARGS) {
  Run_<false, kStore_>(src, srcStride, dst, dstStride, position, width, height, kind,
                       JexVp9InterpolateHorizontalSsse3_);
}
void JexVp9InterpolateVerticalAvx2_(JEX_VP9_INTERPOLATE_ARGS) {
  Run_<true, kStore_>(src, srcStride, dst, dstStride, position, width, height, kind,
                      JexVp9InterpolateVerticalSsse3_);
}
void JexVp9InterpolateHorizontalAddUint8Avx2_(JEX_VP9_INTERPOLATE_ARGS) {
  Run_<false, kAverage_>(src, srcStride, dst, dstStride, position, width, height, kind,
                         JexVp9InterpolateHorizontalAddUint8Ssse3_);
}
void JexVp9InterpolateVerticalAddUint8Avx2_(JEX_VP9_INTERPOLATE_ARGS) {
  Run_<true, kAverage_>(src, srcStride, dst, dstStride, position, width, height, kind,
                        JexVp9InterpolateVerticalAddUint8Ssse3_);
}
