// The edge kernels in 128-bit vectors: one vector per tap position (p7 ..
// q7), one lane per column (row) of a group of up to 16, and all-ones or
// all-zero lanes in place of the per-column branches. Lanes that the group
// does not fill are masked off and never stored.
//
// Each size code, group width and direction has its own straight-line code
// (template arguments, everything inlined into the sub-kernel), so the
// taps stay in registers. The 7-tap path runs only when some lane is flat
// (and not at all when every flat lane takes 15 taps), the outer taps are
// read only then, and only the tap positions the group changed are stored.
// Vertical edges transpose p3 .. q3 into registers, and the outer taps of
// size code 3 only when the 15-tap test needs them.
#include <smmintrin.h>

#include "jex/video/vp9/codec/common/jexvp9deblock_impl.h"

#define JEX_DEBLOCK_INLINE_ inline __attribute__((always_inline))

namespace {

struct Params_ {
  __m128i limit, blimit, thresh;
};

// Lanes 0..7 take the first set, 8..15 the second.
JEX_DEBLOCK_INLINE_ Params_ Broadcast_(uint8_t limit0, uint8_t blimit0, uint8_t thresh0,
                                       uint8_t limit1, uint8_t blimit1, uint8_t thresh1) {
  const uint64_t packed = (uint64_t)limit0 | (uint64_t)blimit0 << 8 | (uint64_t)thresh0 << 16 |
                          (uint64_t)limit1 << 24 | (uint64_t)blimit1 << 32 |
                          (uint64_t)thresh1 << 40;
  const __m128i v = _mm_cvtsi64_si128((long long)packed);
  Params_ p;
  p.limit = _mm_shuffle_epi8(v, _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 3, 3, 3, 3, 3, 3, 3, 3));
  p.blimit = _mm_shuffle_epi8(v, _mm_setr_epi8(1, 1, 1, 1, 1, 1, 1, 1, 4, 4, 4, 4, 4, 4, 4, 4));
  p.thresh = _mm_shuffle_epi8(v, _mm_setr_epi8(2, 2, 2, 2, 2, 2, 2, 2, 5, 5, 5, 5, 5, 5, 5, 5));
  return p;
}

JEX_DEBLOCK_INLINE_ __m128i Abd_(__m128i a, __m128i b) {
  return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
}
// All-ones where a <= b (unsigned bytes).
JEX_DEBLOCK_INLINE_ __m128i AtMost_(__m128i a, __m128i b) {
  return _mm_cmpeq_epi8(_mm_subs_epu8(a, b), _mm_setzero_si128());
}
// Arithmetic shift right of signed bytes.
template <int kShift>
JEX_DEBLOCK_INLINE_ __m128i SraBytes_(__m128i v) {
  const __m128i zero = _mm_setzero_si128();
  __m128i lo = _mm_srai_epi16(_mm_unpacklo_epi8(zero, v), 8 + kShift);
  __m128i hi = _mm_srai_epi16(_mm_unpackhi_epi8(zero, v), 8 + kShift);
  return _mm_packs_epi16(lo, hi);
}

// The wide filter over 2h tap vectors x (p(h-1) .. q(h-1)) into out[1 ..
// 2h-2]: each output is the rounded mean of the 2h-1 taps around it
// (clamped to the ends) plus itself once more, as running sums in 16-bit
// lanes, low and high eight lanes apart.
template <int kHalf, int kShift>
JEX_DEBLOCK_INLINE_ void Wide_(const __m128i* x, __m128i* out) {
  constexpr int kLast = 2 * kHalf - 1;
  const __m128i zero = _mm_setzero_si128();
  auto at = [](int k) { return k < 0 ? 0 : (k > kLast ? kLast : k); };
  __m128i half[2][2 * kHalf - 2];
  for (int h = 0; h < 2; ++h) {
    __m128i w[2 * kHalf];
    for (int k = 0; k <= kLast; ++k)
      w[k] = h == 0 ? _mm_unpacklo_epi8(x[k], zero) : _mm_unpackhi_epi8(x[k], zero);
    __m128i sum = _mm_set1_epi16((short)(1 << (kShift - 1)));
    for (int k = 1 - (kHalf - 1); k <= 1 + (kHalf - 1); ++k) sum = _mm_add_epi16(sum, w[at(k)]);
    sum = _mm_add_epi16(sum, w[1]);
    for (int i = 1; i <= kLast - 1; ++i) {
      half[h][i - 1] = _mm_srli_epi16(sum, kShift);
      if (i == kLast - 1) break;
      sum = _mm_add_epi16(sum, _mm_add_epi16(w[at(i + kHalf)], w[i + 1]));
      sum = _mm_sub_epi16(sum, _mm_add_epi16(w[at(i - (kHalf - 1))], w[i]));
    }
  }
  for (int i = 1; i <= kLast - 1; ++i) out[i] = _mm_packus_epi16(half[0][i - 1], half[1][i - 1]);
}

// What a group's filter changed.
enum Changed_ { kNothing_, kP1Q1_, kP2Q2_, kP6Q6_ };

// Filters the group held in t[0..15] (p7 .. q7; t[4..11] = p3 .. q3
// loaded; loadOuter fills t[0..3] and t[12..15] when they are needed).
// Lanes outside active take no part. Leaves the filtered taps in t.
template <int kCode, typename LoadOuter>
JEX_DEBLOCK_INLINE_ Changed_ Filter_(__m128i* t, const Params_& prm, __m128i active,
                                     LoadOuter loadOuter) {
  const __m128i p3 = t[4], p2 = t[5], p1 = t[6], p0 = t[7];
  const __m128i q0 = t[8], q1 = t[9], q2 = t[10], q3 = t[11];
  const __m128i one = _mm_set1_epi8(1);
  const __m128i ap1p0 = Abd_(p1, p0), aq1q0 = Abd_(q1, q0);
  const __m128i inner = _mm_max_epu8(ap1p0, aq1q0);
  __m128i m = _mm_max_epu8(_mm_max_epu8(Abd_(p3, p2), Abd_(p2, p1)),
                           _mm_max_epu8(Abd_(q2, q1), Abd_(q3, q2)));
  m = _mm_max_epu8(m, inner);
  const __m128i a0 = Abd_(p0, q0);
  const __m128i half = _mm_srli_epi16(_mm_and_si128(Abd_(p1, q1), _mm_set1_epi8((char)0xFE)), 1);
  const __m128i edge = _mm_adds_epu8(_mm_adds_epu8(a0, a0), half);
  const __m128i mask =
      _mm_and_si128(_mm_and_si128(AtMost_(m, prm.limit), AtMost_(edge, prm.blimit)), active);
  if (_mm_testz_si128(mask, mask)) return kNothing_;

  // Narrow filter; notHev is all-ones where the edge variance is low.
  const __m128i notHev = AtMost_(inner, prm.thresh);
  const __m128i sign = _mm_set1_epi8((char)0x80);
  const __m128i ps1 = _mm_xor_si128(p1, sign), ps0 = _mm_xor_si128(p0, sign);
  const __m128i qs0 = _mm_xor_si128(q0, sign), qs1 = _mm_xor_si128(q1, sign);
  __m128i f = _mm_andnot_si128(notHev, _mm_subs_epi8(ps1, qs1));
  const __m128i d = _mm_subs_epi8(qs0, ps0);
  f = _mm_adds_epi8(_mm_adds_epi8(_mm_adds_epi8(f, d), d), d);
  f = _mm_and_si128(f, mask);
  const __m128i filter1 = SraBytes_<3>(_mm_adds_epi8(f, _mm_set1_epi8(4)));
  const __m128i filter2 = SraBytes_<3>(_mm_adds_epi8(f, _mm_set1_epi8(3)));
  const __m128i outer = _mm_and_si128(notHev, SraBytes_<1>(_mm_adds_epi8(filter1, one)));
  const __m128i np1 = _mm_xor_si128(_mm_adds_epi8(ps1, outer), sign);
  const __m128i np0 = _mm_xor_si128(_mm_adds_epi8(ps0, filter2), sign);
  const __m128i nq0 = _mm_xor_si128(_mm_subs_epi8(qs0, filter1), sign);
  const __m128i nq1 = _mm_xor_si128(_mm_subs_epi8(qs1, outer), sign);
  auto narrowOnly = [&]() {
    t[6] = np1;
    t[7] = np0;
    t[8] = nq0;
    t[9] = nq1;
    return kP1Q1_;
  };
  if (kCode == 1) return narrowOnly();

  const __m128i fm = _mm_max_epu8(inner, _mm_max_epu8(_mm_max_epu8(Abd_(p2, p0), Abd_(q2, q0)),
                                                      _mm_max_epu8(Abd_(p3, p0), Abd_(q3, q0))));
  const __m128i flat = _mm_and_si128(AtMost_(fm, one), mask);
  if (_mm_testz_si128(flat, flat)) return narrowOnly();
  auto sevenTap = [&]() {
    __m128i seven[8];
    Wide_<4, 3>(&t[4], seven);
    t[5] = _mm_blendv_epi8(p2, seven[1], flat);
    t[6] = _mm_blendv_epi8(np1, seven[2], flat);
    t[7] = _mm_blendv_epi8(np0, seven[3], flat);
    t[8] = _mm_blendv_epi8(nq0, seven[4], flat);
    t[9] = _mm_blendv_epi8(nq1, seven[5], flat);
    t[10] = _mm_blendv_epi8(q2, seven[6], flat);
  };
  if (kCode == 2) {
    sevenTap();
    return kP2Q2_;
  }

  loadOuter(t);
  __m128i fm2 = _mm_max_epu8(_mm_max_epu8(Abd_(t[0], p0), Abd_(t[1], p0)),
                             _mm_max_epu8(Abd_(t[2], p0), Abd_(t[3], p0)));
  fm2 = _mm_max_epu8(fm2, _mm_max_epu8(_mm_max_epu8(Abd_(t[12], q0), Abd_(t[13], q0)),
                                       _mm_max_epu8(Abd_(t[14], q0), Abd_(t[15], q0))));
  const __m128i flat2 = _mm_and_si128(AtMost_(fm2, one), flat);
  // Where every flat lane is also flat2 (smooth content), the 15-tap
  // outputs replace all 7-tap ones: skip the latter.
  if (_mm_testc_si128(flat2, flat)) {
    narrowOnly();
  } else {
    sevenTap();
    if (_mm_testz_si128(flat2, flat2)) return kP2Q2_;
  }
  // The 15-tap filter reads the unfiltered p3 .. q3.
  __m128i x[16] = {t[0], t[1], t[2], t[3], p3,    p2,    p1,    p0,
                   q0,   q1,   q2,   q3,   t[12], t[13], t[14], t[15]};
  __m128i fifteen[16];
  Wide_<8, 4>(x, fifteen);
  for (int k = 1; k <= 14; ++k) t[k] = _mm_blendv_epi8(t[k], fifteen[k], flat2);
  return kP6Q6_;
}

template <int kBytes>
JEX_DEBLOCK_INLINE_ __m128i Load_(const uint8_t* p) {
  if (kBytes == 16) return _mm_loadu_si128((const __m128i*)p);
  if (kBytes == 8) return _mm_loadl_epi64((const __m128i*)p);
  int32_t v;
  __builtin_memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(v);
}
template <int kBytes>
JEX_DEBLOCK_INLINE_ void Store_(uint8_t* p, __m128i v) {
  if (kBytes == 16) {
    _mm_storeu_si128((__m128i*)p, v);
  } else if (kBytes == 8) {
    _mm_storel_epi64((__m128i*)p, v);
  } else {
    int32_t w = _mm_cvtsi128_si32(v);
    __builtin_memcpy(p, &w, 4);
  }
}

// All-ones in the first lanes lanes.
template <int kLanes>
JEX_DEBLOCK_INLINE_ __m128i Active_() {
  if (kLanes == 16) return _mm_set1_epi8((char)0xFF);
  if (kLanes == 8) return _mm_set_epi64x(0, -1);
  return _mm_set_epi32(0, 0, 0, -1);
}

// Rows of a horizontal edge: kLanes columns from pixels0 or, dual, eight
// from pixels0 (lanes 0..7) and eight from pixels1 (lanes 8..15); only the
// first kActive lanes take part.
template <int kCode, int kLanes, bool kDual, int kActive = kDual ? 16 : kLanes>
JEX_DEBLOCK_INLINE_ Changed_ Horizontal_(uint8_t* pixels0, uint8_t* pixels1, int64_t stride,
                                         const Params_& prm) {
  constexpr int kBytes = kDual ? 8 : kLanes;
  auto load = [&](int k) {
    __m128i v = Load_<kBytes>(pixels0 + (k - 8) * stride);
    if (kDual) v = _mm_unpacklo_epi64(v, Load_<8>(pixels1 + (k - 8) * stride));
    return v;
  };
  auto store = [&](int k, __m128i v) {
    Store_<kBytes>(pixels0 + (k - 8) * stride, v);
    if (kDual) Store_<8>(pixels1 + (k - 8) * stride, _mm_unpackhi_epi64(v, v));
  };
  __m128i t[16];
  for (int k = 4; k < 12; ++k) t[k] = load(k);
  auto loadOuter = [&](__m128i* v) {
    for (int k = 0; k < 4; ++k) v[k] = load(k);
    for (int k = 12; k < 16; ++k) v[k] = load(k);
  };
  const Changed_ changed = Filter_<kCode>(t, prm, Active_<kActive>(), loadOuter);
  switch (changed) {
    case kNothing_:
      break;
    case kP1Q1_:
      for (int k = 6; k <= 9; ++k) store(k, t[k]);
      break;
    case kP2Q2_:
      for (int k = 5; k <= 10; ++k) store(k, t[k]);
      break;
    case kP6Q6_:
      for (int k = 1; k <= 14; ++k) store(k, t[k]);
      break;
  }
  return changed;
}

// 16 row vectors into 16 column vectors (self-inverse).
JEX_DEBLOCK_INLINE_ void Transpose16_(const __m128i* in, __m128i* out) {
  __m128i a[16], b[16], c[16];
  for (int i = 0; i < 8; ++i) {
    a[i] = _mm_unpacklo_epi8(in[2 * i], in[2 * i + 1]);
    a[i + 8] = _mm_unpackhi_epi8(in[2 * i], in[2 * i + 1]);
  }
  for (int h = 0; h < 16; h += 8)
    for (int i = 0; i < 4; ++i) {
      b[h + i] = _mm_unpacklo_epi16(a[h + 2 * i], a[h + 2 * i + 1]);
      b[h + i + 4] = _mm_unpackhi_epi16(a[h + 2 * i], a[h + 2 * i + 1]);
    }
  for (int g = 0; g < 16; g += 4)
    for (int i = 0; i < 2; ++i) {
      c[g + i] = _mm_unpacklo_epi32(b[g + 2 * i], b[g + 2 * i + 1]);
      c[g + i + 2] = _mm_unpackhi_epi32(b[g + 2 * i], b[g + 2 * i + 1]);
    }
  for (int k = 0; k < 16; k += 2) {
    out[k] = _mm_unpacklo_epi64(c[k], c[k + 1]);
    out[k + 1] = _mm_unpackhi_epi64(c[k], c[k + 1]);
  }
}

// 16 rows of 8 samples (the low halves of in) into the 8 column vectors of
// 16 lanes: half the work of the 16 x 16 transposition.
JEX_DEBLOCK_INLINE_ void Transpose16x8_(const __m128i* in, __m128i* out) {
  __m128i a[8], b[8];
  for (int i = 0; i < 8; ++i) a[i] = _mm_unpacklo_epi8(in[2 * i], in[2 * i + 1]);
  for (int i = 0; i < 4; ++i) {
    b[2 * i] = _mm_unpacklo_epi16(a[2 * i], a[2 * i + 1]);      // 4 rows, columns 0..3
    b[2 * i + 1] = _mm_unpackhi_epi16(a[2 * i], a[2 * i + 1]);  // 4 rows, columns 4..7
  }
  for (int half = 0; half < 2; ++half) {
    // Column pairs of 8 rows each: (0, 1), (2, 3), (4, 5), (6, 7).
    __m128i top = half == 0 ? _mm_unpacklo_epi32(b[0], b[2]) : _mm_unpackhi_epi32(b[0], b[2]);
    __m128i bottom = half == 0 ? _mm_unpacklo_epi32(b[4], b[6]) : _mm_unpackhi_epi32(b[4], b[6]);
    out[2 * half] = _mm_unpacklo_epi64(top, bottom);
    out[2 * half + 1] = _mm_unpackhi_epi64(top, bottom);
    top = half == 0 ? _mm_unpacklo_epi32(b[1], b[3]) : _mm_unpackhi_epi32(b[1], b[3]);
    bottom = half == 0 ? _mm_unpacklo_epi32(b[5], b[7]) : _mm_unpackhi_epi32(b[5], b[7]);
    out[4 + 2 * half] = _mm_unpacklo_epi64(top, bottom);
    out[4 + 2 * half + 1] = _mm_unpackhi_epi64(top, bottom);
  }
}

// The inverse: 8 column vectors of 16 lanes into 16 rows of 8 samples (in
// the low half of each row vector).
JEX_DEBLOCK_INLINE_ void Transpose8x16_(const __m128i* in, __m128i* rows) {
  __m128i lo[4], hi[4], b[8];
  for (int i = 0; i < 4; ++i) {
    lo[i] = _mm_unpacklo_epi8(in[2 * i], in[2 * i + 1]);  // rows 0..7, columns 2i, 2i + 1
    hi[i] = _mm_unpackhi_epi8(in[2 * i], in[2 * i + 1]);  // rows 8..15
  }
  b[0] = _mm_unpacklo_epi16(lo[0], lo[1]);  // rows 0..3, columns 0..3
  b[1] = _mm_unpackhi_epi16(lo[0], lo[1]);  // rows 4..7, columns 0..3
  b[2] = _mm_unpacklo_epi16(lo[2], lo[3]);  // rows 0..3, columns 4..7
  b[3] = _mm_unpackhi_epi16(lo[2], lo[3]);  // rows 4..7, columns 4..7
  b[4] = _mm_unpacklo_epi16(hi[0], hi[1]);
  b[5] = _mm_unpackhi_epi16(hi[0], hi[1]);
  b[6] = _mm_unpacklo_epi16(hi[2], hi[3]);
  b[7] = _mm_unpackhi_epi16(hi[2], hi[3]);
  for (int g = 0; g < 4; ++g) {
    const __m128i left = b[(g / 2) * 4 + (g % 2)], right = b[(g / 2) * 4 + (g % 2) + 2];
    const __m128i r01 = _mm_unpacklo_epi32(left, right), r23 = _mm_unpackhi_epi32(left, right);
    rows[4 * g] = r01;
    rows[4 * g + 1] = _mm_srli_si128(r01, 8);
    rows[4 * g + 2] = r23;
    rows[4 * g + 3] = _mm_srli_si128(r23, 8);
  }
}

// Rows across a vertical edge: kLanes rows from pixels0 or, dual, eight
// from pixels0 (lanes 0..7) and eight from pixels1 (lanes 8..15). p3 .. q3
// of each row are transposed into tap vectors, the outer taps of size code
// 3 only once some lane needs the 15-tap test, and only the changed taps
// are transposed back, so an edge left alone or narrowly filtered costs
// half a transposition.
template <int kCode, int kLanes, bool kDual>
JEX_DEBLOCK_INLINE_ void Vertical_(uint8_t* pixels0, uint8_t* pixels1, int64_t stride,
                                   const Params_& prm) {
  constexpr int kRows = kDual ? 16 : kLanes;
  auto row = [&](int r) {
    return kDual && r >= 8 ? pixels1 + (r - 8) * stride : pixels0 + r * stride;
  };
  __m128i mid[16], t[16];
  for (int r = 0; r < 16; ++r) mid[r] = r < kRows ? Load_<8>(row(r) - 4) : _mm_setzero_si128();
  Transpose16x8_(mid, t + 4);
  auto loadOuter = [&](__m128i* v) {
    __m128i rows[16], cols[16];
    for (int r = 0; r < 16; ++r) rows[r] = r < kRows ? Load_<16>(row(r) - 8) : _mm_setzero_si128();
    Transpose16_(rows, cols);
    for (int k = 0; k < 4; ++k) v[k] = cols[k];
    for (int k = 12; k < 16; ++k) v[k] = cols[k];
  };
  switch (Filter_<kCode>(t, prm, Active_<kRows>(), loadOuter)) {
    case kP1Q1_: {
      const __m128i a = _mm_unpacklo_epi8(t[6], t[7]), b = _mm_unpacklo_epi8(t[8], t[9]);
      const __m128i c = _mm_unpackhi_epi8(t[6], t[7]), d = _mm_unpackhi_epi8(t[8], t[9]);
      const __m128i quads[4] = {_mm_unpacklo_epi16(a, b), _mm_unpackhi_epi16(a, b),
                                _mm_unpacklo_epi16(c, d), _mm_unpackhi_epi16(c, d)};
      for (int r = 0; r < kRows; ++r) {
        const __m128i q = quads[r / 4];
        int32_t w = r % 4 == 0   ? _mm_cvtsi128_si32(q)
                    : r % 4 == 1 ? _mm_extract_epi32(q, 1)
                    : r % 4 == 2 ? _mm_extract_epi32(q, 2)
                                 : _mm_extract_epi32(q, 3);
        __builtin_memcpy(row(r) - 2, &w, 4);
      }
      return;
    }
    case kP2Q2_: {
      __m128i rows[16];
      Transpose8x16_(t + 4, rows);
      for (int r = 0; r < kRows; ++r) Store_<8>(row(r) - 4, rows[r]);
      return;
    }
    case kP6Q6_: {
      __m128i rows[16];
      Transpose16_(t, rows);
      for (int r = 0; r < kRows; ++r) Store_<16>(row(r) - 8, rows[r]);
      return;
    }
    default:
      return;
  }
}

template <int kCode, bool kVertical, int kLanes, bool kDual>
JEX_DEBLOCK_INLINE_ void Group_(uint8_t* pixels0, uint8_t* pixels1, int64_t stride,
                                const Params_& prm) {
  if constexpr (kVertical)
    Vertical_<kCode, kLanes, kDual>(pixels0, pixels1, stride, prm);
  else
    Horizontal_<kCode, kLanes, kDual>(pixels0, pixels1, stride, prm);
}

}  // namespace

#define JEX_N16_(name, vertical, code)                                                            \
  void name(JEX_VP9_DEBLOCK_N16_ARGS) {                                                           \
    Group_<code, vertical, 16, false>(                                                            \
        pixels, nullptr, stride, Broadcast_(limit0, blimit0, thresh0, limit1, blimit1, thresh1)); \
  }
#define JEX_N_(name, vertical, code, lanes)                                                 \
  void name(JEX_VP9_DEBLOCK_N_ARGS) {                                                       \
    Group_<code, vertical, lanes, false>(                                                   \
        pixels, nullptr, stride, Broadcast_(limit, blimit, thresh, limit, blimit, thresh)); \
  }
#define JEX_DUAL8_(name, vertical, code)                                                       \
  void name(JEX_VP9_DEBLOCK_SUBDUAL8_ARGS) {                                                   \
    Group_<code, vertical, 8, true>(pixels0, pixels1, stride,                                  \
                                    Broadcast_(limit, blimit, thresh, limit, blimit, thresh)); \
  }

JEX_N16_(JexVp9DeblockHorizontalEdgeS1N16_, false, 1)
JEX_N_(JexVp9DeblockHorizontalEdgeS1N8_, false, 1, 8)
JEX_N_(JexVp9DeblockHorizontalEdgeS1N4_, false, 1, 4)
JEX_DUAL8_(JexVp9DeblockHorizontalEdgeS1Dual8_, false, 1)
JEX_N16_(JexVp9DeblockHorizontalEdgeS2N16_, false, 2)
JEX_N_(JexVp9DeblockHorizontalEdgeS2N8_, false, 2, 8)
JEX_N_(JexVp9DeblockHorizontalEdgeS2N4_, false, 2, 4)
JEX_DUAL8_(JexVp9DeblockHorizontalEdgeS2Dual8_, false, 2)
JEX_N16_(JexVp9DeblockHorizontalEdgeS3N16_, false, 3)
JEX_N_(JexVp9DeblockHorizontalEdgeS3N8_, false, 3, 8)
JEX_N_(JexVp9DeblockHorizontalEdgeS3N4_, false, 3, 4)
JEX_DUAL8_(JexVp9DeblockHorizontalEdgeS3Dual8_, false, 3)
JEX_N16_(JexVp9DeblockVerticalEdgeS1N16_, true, 1)
JEX_N_(JexVp9DeblockVerticalEdgeS1N8_, true, 1, 8)
JEX_N_(JexVp9DeblockVerticalEdgeS1N4_, true, 1, 4)
JEX_DUAL8_(JexVp9DeblockVerticalEdgeS1Dual8_, true, 1)
JEX_N16_(JexVp9DeblockVerticalEdgeS2N16_, true, 2)
JEX_N_(JexVp9DeblockVerticalEdgeS2N8_, true, 2, 8)
JEX_N_(JexVp9DeblockVerticalEdgeS2N4_, true, 2, 4)
JEX_DUAL8_(JexVp9DeblockVerticalEdgeS2Dual8_, true, 2)
JEX_N_(JexVp9DeblockVerticalEdgeS3N8_, true, 3, 8)
JEX_N_(JexVp9DeblockVerticalEdgeS3N4_, true, 3, 4)

namespace {

// Sixteen rows of a vertical edge of size code 3 in one group.
void VerticalS3N16_(JEX_VP9_DEBLOCK_N16_ARGS) {
  Group_<3, true, 16, false>(pixels, nullptr, stride,
                             Broadcast_(limit0, blimit0, thresh0, limit1, blimit1, thresh1));
}

void VerticalS3Dual8_(JEX_VP9_DEBLOCK_SUBDUAL8_ARGS) {
  Group_<3, true, 8, true>(pixels0, pixels1, stride,
                           Broadcast_(limit, blimit, thresh, limit, blimit, thresh));
}

typedef void (*N16Func_)(JEX_VP9_DEBLOCK_N16_ARGS);
typedef void (*NFunc_)(JEX_VP9_DEBLOCK_N_ARGS);
typedef void (*Dual8Func_)(JEX_VP9_DEBLOCK_SUBDUAL8_ARGS);

struct Family_ {
  N16Func_ n16;
  NFunc_ n8, n4;
  Dual8Func_ dual8;
};

// By size code (index 0 unused: code 0 filters nothing).
const Family_ kHorizontal[4] = {
    {nullptr, nullptr, nullptr, nullptr},
    {JexVp9DeblockHorizontalEdgeS1N16_, JexVp9DeblockHorizontalEdgeS1N8_,
     JexVp9DeblockHorizontalEdgeS1N4_, JexVp9DeblockHorizontalEdgeS1Dual8_},
    {JexVp9DeblockHorizontalEdgeS2N16_, JexVp9DeblockHorizontalEdgeS2N8_,
     JexVp9DeblockHorizontalEdgeS2N4_, JexVp9DeblockHorizontalEdgeS2Dual8_},
    {JexVp9DeblockHorizontalEdgeS3N16_, JexVp9DeblockHorizontalEdgeS3N8_,
     JexVp9DeblockHorizontalEdgeS3N4_, JexVp9DeblockHorizontalEdgeS3Dual8_},
};
const Family_ kVertical[4] = {
    {nullptr, nullptr, nullptr, nullptr},
    {JexVp9DeblockVerticalEdgeS1N16_, JexVp9DeblockVerticalEdgeS1N8_,
     JexVp9DeblockVerticalEdgeS1N4_, JexVp9DeblockVerticalEdgeS1Dual8_},
    {JexVp9DeblockVerticalEdgeS2N16_, JexVp9DeblockVerticalEdgeS2N8_,
     JexVp9DeblockVerticalEdgeS2N4_, JexVp9DeblockVerticalEdgeS2Dual8_},
    {VerticalS3N16_, JexVp9DeblockVerticalEdgeS3N8_, JexVp9DeblockVerticalEdgeS3N4_,
     VerticalS3Dual8_},
};

// Codes other than 1 and 3 filter as 2, as the portable form does.
inline int FamilyIndex_(int32_t filterSizeCode) {
  return filterSizeCode == 1 ? 1 : (filterSizeCode == 3 ? 3 : 2);
}

// step: bytes from one column (row) of the edge to the next. Kept out of
// line, so that the entry points reach the sixteen-sample sub-kernels
// without saving registers first.
__attribute__((noinline)) void Edge_(const Family_& f, JexVp9DeblockEdgeFunc portable,
                                     JexSizeT step, JEX_VP9_DEBLOCK_EDGE_ARGS) {
  if (count == 16) {
    f.n16(pixels, stride, limit0, blimit0, thresh0, limit1, blimit1, thresh1);
    return;
  }
  uint32_t done = 0;
  for (; count - done >= 8; done += 8) f.n8(pixels + done * step, stride, limit0, blimit0, thresh0);
  if (count - done >= 4) {
    f.n4(pixels + done * step, stride, limit0, blimit0, thresh0);
    done += 4;
  }
  if (count > done)
    portable(count - done, pixels + done * step, stride, filterSizeCode, limit0, blimit0, thresh0,
             limit1, blimit1, thresh1);
}

}  // namespace

// Sixteen columns (rows), the frame pass's usual call, go straight to
// their sub-kernel.
void JexVp9DeblockHorizontalEdgeSse41_(JEX_VP9_DEBLOCK_EDGE_ARGS) {
  if (count == 16) {
    if (filterSizeCode == 1)
      JexVp9DeblockHorizontalEdgeS1N16_(pixels, stride, limit0, blimit0, thresh0, limit1, blimit1,
                                        thresh1);
    else if (filterSizeCode == 3)
      JexVp9DeblockHorizontalEdgeS3N16_(pixels, stride, limit0, blimit0, thresh0, limit1, blimit1,
                                        thresh1);
    else
      JexVp9DeblockHorizontalEdgeS2N16_(pixels, stride, limit0, blimit0, thresh0, limit1, blimit1,
                                        thresh1);
    return;
  }
  Edge_(kHorizontal[FamilyIndex_(filterSizeCode)], JexVp9DeblockHorizontalEdgePortable_, 1, count,
        pixels, stride, filterSizeCode, limit0, blimit0, thresh0, limit1, blimit1, thresh1);
}

void JexVp9DeblockVerticalEdgeSse41_(JEX_VP9_DEBLOCK_EDGE_ARGS) {
  if (count == 16) {
    if (filterSizeCode == 1)
      JexVp9DeblockVerticalEdgeS1N16_(pixels, stride, limit0, blimit0, thresh0, limit1, blimit1,
                                      thresh1);
    else if (filterSizeCode == 3)
      VerticalS3N16_(pixels, stride, limit0, blimit0, thresh0, limit1, blimit1, thresh1);
    else
      JexVp9DeblockVerticalEdgeS2N16_(pixels, stride, limit0, blimit0, thresh0, limit1, blimit1,
                                      thresh1);
    return;
  }
  Edge_(kVertical[FamilyIndex_(filterSizeCode)], JexVp9DeblockVerticalEdgePortable_, stride, count,
        pixels, stride, filterSizeCode, limit0, blimit0, thresh0, limit1, blimit1, thresh1);
}

void JexVp9DeblockHorizontalEdgeDual8Sse41_(JEX_VP9_DEBLOCK_DUAL8_ARGS) {
  kHorizontal[FamilyIndex_(filterSizeCode)].dual8(pixels0, pixels1, stride, limit, blimit, thresh);
}

void JexVp9DeblockVerticalEdgeDual8Sse41_(JEX_VP9_DEBLOCK_DUAL8_ARGS) {
  kVertical[FamilyIndex_(filterSizeCode)].dual8(pixels0, pixels1, stride, limit, blimit, thresh);
}
