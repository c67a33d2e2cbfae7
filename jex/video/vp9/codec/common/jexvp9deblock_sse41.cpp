// The edge kernels in 128-bit vectors: one vector per tap position (p7 ..
// q7), one lane per column (row) of a group of up to 16, and all-ones or
// all-zero lanes in place of the per-column branches. Lanes that the group
// does not fill are masked off and never stored.
#include <smmintrin.h>

#include "jex/video/vp9/codec/common/jexvp9deblock_impl.h"

namespace {

struct Params_ {
  __m128i limit, blimit, thresh;
};

inline Params_ Broadcast_(uint8_t limit0, uint8_t blimit0, uint8_t thresh0, uint8_t limit1,
                          uint8_t blimit1, uint8_t thresh1) {
  Params_ p;
  p.limit = _mm_unpacklo_epi64(_mm_set1_epi8((char)limit0), _mm_set1_epi8((char)limit1));
  p.blimit = _mm_unpacklo_epi64(_mm_set1_epi8((char)blimit0), _mm_set1_epi8((char)blimit1));
  p.thresh = _mm_unpacklo_epi64(_mm_set1_epi8((char)thresh0), _mm_set1_epi8((char)thresh1));
  return p;
}

inline __m128i Abd_(__m128i a, __m128i b) {
  return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
}
// All-ones where a <= b (unsigned bytes).
inline __m128i AtMost_(__m128i a, __m128i b) {
  return _mm_cmpeq_epi8(_mm_subs_epu8(a, b), _mm_setzero_si128());
}
// Arithmetic shift right of signed bytes.
inline __m128i SraBytes_(__m128i v, int n) {
  __m128i lo = _mm_sra_epi16(_mm_unpacklo_epi8(v, v), _mm_cvtsi32_si128(8 + n));
  __m128i hi = _mm_sra_epi16(_mm_unpackhi_epi8(v, v), _mm_cvtsi32_si128(8 + n));
  return _mm_packs_epi16(lo, hi);
}

// The wide filter over 2h tap vectors x (p(h-1) .. q(h-1)) into out[1 ..
// 2h-2], as running sums in 16-bit lanes, low and high eight lanes apart.
inline void Wide_(const __m128i* x, int h, int shift, __m128i* out) {
  const int last = 2 * h - 1;
  const __m128i zero = _mm_setzero_si128();
  __m128i lo[16], hi[16];
  for (int k = 0; k <= last; ++k) {
    lo[k] = _mm_unpacklo_epi8(x[k], zero);
    hi[k] = _mm_unpackhi_epi8(x[k], zero);
  }
  auto at = [&](int k) { return k < 0 ? 0 : (k > last ? last : k); };
  __m128i sumLo = _mm_set1_epi16((short)(1 << (shift - 1))), sumHi = sumLo;
  for (int k = 1 - (h - 1); k <= 1 + (h - 1); ++k) {
    sumLo = _mm_add_epi16(sumLo, lo[at(k)]);
    sumHi = _mm_add_epi16(sumHi, hi[at(k)]);
  }
  sumLo = _mm_add_epi16(sumLo, lo[1]);
  sumHi = _mm_add_epi16(sumHi, hi[1]);
  const __m128i count = _mm_cvtsi32_si128(shift);
  for (int i = 1; i <= last - 1; ++i) {
    out[i] = _mm_packus_epi16(_mm_srl_epi16(sumLo, count), _mm_srl_epi16(sumHi, count));
    sumLo = _mm_add_epi16(sumLo, _mm_add_epi16(lo[at(i + h)], lo[i + 1]));
    sumLo = _mm_sub_epi16(sumLo, _mm_add_epi16(lo[at(i - (h - 1))], lo[i]));
    sumHi = _mm_add_epi16(sumHi, _mm_add_epi16(hi[at(i + h)], hi[i + 1]));
    sumHi = _mm_sub_epi16(sumHi, _mm_add_epi16(hi[at(i - (h - 1))], hi[i]));
  }
}

// Filters the group held in t[0..15] (p7 .. q7; t[4..11] = p3 .. q3 loaded,
// the outer eight loaded by loadOuter on demand). Lanes outside active take
// no part. Returns false, changing nothing, when no lane passes the mask.
template <typename LoadOuter>
inline bool Filter_(__m128i* t, const Params_& prm, int sizeCode, __m128i active,
                    LoadOuter loadOuter) {
  __m128i &p3 = t[4], &p2 = t[5], &p1 = t[6], &p0 = t[7];
  __m128i &q0 = t[8], &q1 = t[9], &q2 = t[10], &q3 = t[11];
  const __m128i zero = _mm_setzero_si128();
  __m128i ap1p0 = Abd_(p1, p0), aq1q0 = Abd_(q1, q0);
  __m128i m = _mm_max_epu8(_mm_max_epu8(Abd_(p3, p2), Abd_(p2, p1)),
                           _mm_max_epu8(Abd_(q2, q1), Abd_(q3, q2)));
  m = _mm_max_epu8(m, _mm_max_epu8(ap1p0, aq1q0));
  __m128i a0 = Abd_(p0, q0);
  __m128i half = _mm_srli_epi16(_mm_and_si128(Abd_(p1, q1), _mm_set1_epi8((char)0xFE)), 1);
  __m128i edge = _mm_adds_epu8(_mm_adds_epu8(a0, a0), half);
  __m128i mask =
      _mm_and_si128(_mm_and_si128(AtMost_(m, prm.limit), AtMost_(edge, prm.blimit)), active);
  if (_mm_testz_si128(mask, mask)) return false;

  // Narrow filter.
  __m128i hev =
      _mm_xor_si128(AtMost_(_mm_max_epu8(ap1p0, aq1q0), prm.thresh), _mm_set1_epi8((char)0xFF));
  const __m128i sign = _mm_set1_epi8((char)0x80);
  __m128i ps1 = _mm_xor_si128(p1, sign), ps0 = _mm_xor_si128(p0, sign);
  __m128i qs0 = _mm_xor_si128(q0, sign), qs1 = _mm_xor_si128(q1, sign);
  __m128i f = _mm_and_si128(_mm_subs_epi8(ps1, qs1), hev);
  __m128i d = _mm_subs_epi8(qs0, ps0);
  f = _mm_adds_epi8(_mm_adds_epi8(_mm_adds_epi8(f, d), d), d);
  f = _mm_and_si128(f, mask);
  __m128i filter1 = SraBytes_(_mm_adds_epi8(f, _mm_set1_epi8(4)), 3);
  __m128i filter2 = SraBytes_(_mm_adds_epi8(f, _mm_set1_epi8(3)), 3);
  __m128i outer = _mm_andnot_si128(hev, SraBytes_(_mm_adds_epi8(filter1, _mm_set1_epi8(1)), 1));
  __m128i n[8];  // p3 .. q3 after the narrow filter
  n[0] = p3;
  n[1] = p2;
  n[2] = _mm_xor_si128(_mm_adds_epi8(ps1, outer), sign);
  n[3] = _mm_xor_si128(_mm_adds_epi8(ps0, filter2), sign);
  n[4] = _mm_xor_si128(_mm_subs_epi8(qs0, filter1), sign);
  n[5] = _mm_xor_si128(_mm_subs_epi8(qs1, outer), sign);
  n[6] = q2;
  n[7] = q3;

  __m128i flat = zero;
  if (sizeCode != 1) {
    __m128i fm = _mm_max_epu8(_mm_max_epu8(ap1p0, aq1q0),
                              _mm_max_epu8(_mm_max_epu8(Abd_(p2, p0), Abd_(q2, q0)),
                                           _mm_max_epu8(Abd_(p3, p0), Abd_(q3, q0))));
    flat = _mm_and_si128(AtMost_(fm, _mm_set1_epi8(1)), mask);
  }
  if (!_mm_testz_si128(flat, flat)) {
    __m128i seven[8];
    Wide_(&t[4], 4, 3, seven);
    for (int k = 1; k <= 6; ++k) n[k] = _mm_blendv_epi8(n[k], seven[k], flat);
    __m128i flat2 = zero;
    if (sizeCode == 3) {
      loadOuter(t);
      __m128i fm2 = _mm_max_epu8(_mm_max_epu8(Abd_(t[0], p0), Abd_(t[1], p0)),
                                 _mm_max_epu8(Abd_(t[2], p0), Abd_(t[3], p0)));
      fm2 = _mm_max_epu8(fm2, _mm_max_epu8(_mm_max_epu8(Abd_(t[12], q0), Abd_(t[13], q0)),
                                           _mm_max_epu8(Abd_(t[14], q0), Abd_(t[15], q0))));
      flat2 = _mm_and_si128(AtMost_(fm2, _mm_set1_epi8(1)), flat);
    }
    if (!_mm_testz_si128(flat2, flat2)) {
      __m128i fifteen[16];
      Wide_(t, 8, 4, fifteen);
      for (int k = 1; k <= 4; ++k) t[k] = _mm_blendv_epi8(t[k], fifteen[k], flat2);
      for (int k = 11; k <= 14; ++k) t[k] = _mm_blendv_epi8(t[k], fifteen[k], flat2);
      for (int k = 1; k <= 6; ++k) n[k] = _mm_blendv_epi8(n[k], fifteen[k + 4], flat2);
    }
  }
  for (int k = 1; k <= 6; ++k) t[k + 4] = n[k];
  return true;
}

inline __m128i Load_(const uint8_t* p, int bytes) {
  if (bytes == 16) return _mm_loadu_si128((const __m128i*)p);
  if (bytes == 8) return _mm_loadl_epi64((const __m128i*)p);
  int32_t v;
  __builtin_memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(v);
}
inline void Store_(uint8_t* p, __m128i v, int bytes) {
  if (bytes == 16) {
    _mm_storeu_si128((__m128i*)p, v);
  } else if (bytes == 8) {
    _mm_storel_epi64((__m128i*)p, v);
  } else {
    int32_t w = _mm_cvtsi128_si32(v);
    __builtin_memcpy(p, &w, 4);
  }
}

inline __m128i Active_(int lanes) {
  alignas(16) uint8_t m[16];
  for (int i = 0; i < 16; ++i) m[i] = i < lanes ? 0xFF : 0;
  return _mm_load_si128((const __m128i*)m);
}

// Rows of a horizontal edge: lanes 0..lanes-1 from pixels0 and, for a dual
// group, lanes 8..15 from pixels1.
void Horizontal_(uint8_t* pixels0, uint8_t* pixels1, int64_t stride, int lanes, const Params_& prm,
                 int sizeCode) {
  const int bytes = pixels1 != nullptr ? 8 : lanes;
  auto load = [&](int k) {
    __m128i v = Load_(pixels0 + (k - 8) * stride, bytes);
    if (pixels1 != nullptr) v = _mm_unpacklo_epi64(v, Load_(pixels1 + (k - 8) * stride, 8));
    return v;
  };
  auto store = [&](int k, __m128i v) {
    Store_(pixels0 + (k - 8) * stride, v, bytes);
    if (pixels1 != nullptr) Store_(pixels1 + (k - 8) * stride, _mm_unpackhi_epi64(v, v), 8);
  };
  __m128i t[16];
  for (int k = 4; k < 12; ++k) t[k] = load(k);
  bool outerLoaded = false;
  auto loadOuter = [&](__m128i* v) {
    for (int k = 0; k < 4; ++k) v[k] = load(k);
    for (int k = 12; k < 16; ++k) v[k] = load(k);
    outerLoaded = true;
  };
  __m128i active = Active_(pixels1 != nullptr ? 16 : lanes);
  if (!Filter_(t, prm, sizeCode, active, loadOuter)) return;
  // Size code 1 changes p1 .. q1, 2 changes p2 .. q2; 3 changes p6 .. q6
  // once a lane was flat (the outer rows are loaded then) and p1 .. q1 else.
  int from = 6, to = 9;
  if (sizeCode == 2) from = 5, to = 10;
  if (sizeCode == 3 && outerLoaded) from = 1, to = 14;
  for (int k = from; k <= to; ++k) store(k, t[k]);
}

// 16 row vectors into 16 column vectors (self-inverse).
inline void Transpose16_(const __m128i* in, __m128i* out) {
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
inline void Transpose16x8_(const __m128i* in, __m128i* out) {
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
inline void Transpose8x16_(const __m128i* in, __m128i* rows) {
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

// Rows across a vertical edge: lanes 0..lanes-1 from the rows at pixels0
// and, for a dual group, lanes 8..15 from the rows at pixels1. Size code 3
// reads p7 .. q7 of each row at once, the others p3 .. q3.
void Vertical_(uint8_t* pixels0, uint8_t* pixels1, int64_t stride, int lanes, const Params_& prm,
               int sizeCode) {
  const bool wide = sizeCode == 3;
  const int offset = wide ? -8 : -4, bytes = wide ? 16 : 8;
  __m128i rows[16], t[16];
  for (int r = 0; r < 16; ++r) {
    uint8_t* row = nullptr;
    if (pixels1 != nullptr)
      row = r < 8 ? pixels0 + r * stride : pixels1 + (r - 8) * stride;
    else if (r < lanes)
      row = pixels0 + r * stride;
    rows[r] = row != nullptr ? Load_(row + offset, bytes) : _mm_setzero_si128();
  }
  if (wide) {
    Transpose16_(rows, t);
  } else {
    Transpose16x8_(rows, t + 4);
    for (int k = 0; k < 4; ++k) t[k] = t[k + 12] = _mm_setzero_si128();
  }
  __m128i active = Active_(pixels1 != nullptr ? 16 : lanes);
  if (!Filter_(t, prm, sizeCode, active, [](__m128i*) {})) return;
  if (wide)
    Transpose16_(t, rows);
  else
    Transpose8x16_(t + 4, rows);
  for (int r = 0; r < 16; ++r) {
    uint8_t* row = nullptr;
    if (pixels1 != nullptr)
      row = r < 8 ? pixels0 + r * stride : pixels1 + (r - 8) * stride;
    else if (r < lanes)
      row = pixels0 + r * stride;
    if (row == nullptr) continue;
    if (sizeCode == 1)
      Store_(row - 2, _mm_srli_si128(rows[r], 2), 4);
    else
      Store_(row + offset, rows[r], bytes);
  }
}

}  // namespace

#define JEX_N16_(name, dir, code)                                              \
  void name(JEX_VP9_DEBLOCK_N16_ARGS) {                                        \
    dir(pixels, nullptr, stride, 16,                                           \
        Broadcast_(limit0, blimit0, thresh0, limit1, blimit1, thresh1), code); \
  }
#define JEX_N_(name, dir, code, lanes)                                                            \
  void name(JEX_VP9_DEBLOCK_N_ARGS) {                                                             \
    dir(pixels, nullptr, stride, lanes, Broadcast_(limit, blimit, thresh, limit, blimit, thresh), \
        code);                                                                                    \
  }
#define JEX_DUAL8_(name, dir, code)                                                            \
  void name(JEX_VP9_DEBLOCK_SUBDUAL8_ARGS) {                                                   \
    dir(pixels0, pixels1, stride, 8, Broadcast_(limit, blimit, thresh, limit, blimit, thresh), \
        code);                                                                                 \
  }

JEX_N16_(JexVp9DeblockHorizontalEdgeS1N16_, Horizontal_, 1)
JEX_N_(JexVp9DeblockHorizontalEdgeS1N8_, Horizontal_, 1, 8)
JEX_N_(JexVp9DeblockHorizontalEdgeS1N4_, Horizontal_, 1, 4)
JEX_DUAL8_(JexVp9DeblockHorizontalEdgeS1Dual8_, Horizontal_, 1)
JEX_N16_(JexVp9DeblockHorizontalEdgeS2N16_, Horizontal_, 2)
JEX_N_(JexVp9DeblockHorizontalEdgeS2N8_, Horizontal_, 2, 8)
JEX_N_(JexVp9DeblockHorizontalEdgeS2N4_, Horizontal_, 2, 4)
JEX_DUAL8_(JexVp9DeblockHorizontalEdgeS2Dual8_, Horizontal_, 2)
JEX_N16_(JexVp9DeblockHorizontalEdgeS3N16_, Horizontal_, 3)
JEX_N_(JexVp9DeblockHorizontalEdgeS3N8_, Horizontal_, 3, 8)
JEX_N_(JexVp9DeblockHorizontalEdgeS3N4_, Horizontal_, 3, 4)
JEX_DUAL8_(JexVp9DeblockHorizontalEdgeS3Dual8_, Horizontal_, 3)
JEX_N16_(JexVp9DeblockVerticalEdgeS1N16_, Vertical_, 1)
JEX_N_(JexVp9DeblockVerticalEdgeS1N8_, Vertical_, 1, 8)
JEX_N_(JexVp9DeblockVerticalEdgeS1N4_, Vertical_, 1, 4)
JEX_DUAL8_(JexVp9DeblockVerticalEdgeS1Dual8_, Vertical_, 1)
JEX_N16_(JexVp9DeblockVerticalEdgeS2N16_, Vertical_, 2)
JEX_N_(JexVp9DeblockVerticalEdgeS2N8_, Vertical_, 2, 8)
JEX_N_(JexVp9DeblockVerticalEdgeS2N4_, Vertical_, 2, 4)
JEX_DUAL8_(JexVp9DeblockVerticalEdgeS2Dual8_, Vertical_, 2)
JEX_N_(JexVp9DeblockVerticalEdgeS3N8_, Vertical_, 3, 8)
JEX_N_(JexVp9DeblockVerticalEdgeS3N4_, Vertical_, 3, 4)

namespace {

typedef void (*N16Func_)(JEX_VP9_DEBLOCK_N16_ARGS);
typedef void (*NFunc_)(JEX_VP9_DEBLOCK_N_ARGS);

struct Family_ {
  N16Func_ n16;  // null: two N8 calls
  NFunc_ n8, n4;
};

const Family_ kHorizontal[3] = {
    {JexVp9DeblockHorizontalEdgeS1N16_, JexVp9DeblockHorizontalEdgeS1N8_,
     JexVp9DeblockHorizontalEdgeS1N4_},
    {JexVp9DeblockHorizontalEdgeS2N16_, JexVp9DeblockHorizontalEdgeS2N8_,
     JexVp9DeblockHorizontalEdgeS2N4_},
    {JexVp9DeblockHorizontalEdgeS3N16_, JexVp9DeblockHorizontalEdgeS3N8_,
     JexVp9DeblockHorizontalEdgeS3N4_},
};
const Family_ kVertical[3] = {
    {JexVp9DeblockVerticalEdgeS1N16_, JexVp9DeblockVerticalEdgeS1N8_,
     JexVp9DeblockVerticalEdgeS1N4_},
    {JexVp9DeblockVerticalEdgeS2N16_, JexVp9DeblockVerticalEdgeS2N8_,
     JexVp9DeblockVerticalEdgeS2N4_},
    {nullptr, JexVp9DeblockVerticalEdgeS3N8_, JexVp9DeblockVerticalEdgeS3N4_},
};

inline int FamilyIndex_(int32_t filterSizeCode) {
  return filterSizeCode == 1 ? 0 : (filterSizeCode == 2 ? 1 : 2);
}

// step: bytes from one column (row) of the edge to the next.
void Edge_(const Family_& f, JexVp9DeblockEdgeFunc portable, JexSizeT step,
           JEX_VP9_DEBLOCK_EDGE_ARGS) {
  if (count == 16) {
    if (f.n16 != nullptr) {
      f.n16(pixels, stride, limit0, blimit0, thresh0, limit1, blimit1, thresh1);
    } else {
      f.n8(pixels, stride, limit0, blimit0, thresh0);
      f.n8(pixels + 8 * step, stride, limit1, blimit1, thresh1);
    }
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

void JexVp9DeblockHorizontalEdgeSse41_(JEX_VP9_DEBLOCK_EDGE_ARGS) {
  Edge_(kHorizontal[FamilyIndex_(filterSizeCode)], JexVp9DeblockHorizontalEdgePortable_, 1, count,
        pixels, stride, filterSizeCode, limit0, blimit0, thresh0, limit1, blimit1, thresh1);
}

void JexVp9DeblockVerticalEdgeSse41_(JEX_VP9_DEBLOCK_EDGE_ARGS) {
  Edge_(kVertical[FamilyIndex_(filterSizeCode)], JexVp9DeblockVerticalEdgePortable_, stride, count,
        pixels, stride, filterSizeCode, limit0, blimit0, thresh0, limit1, blimit1, thresh1);
}

void JexVp9DeblockHorizontalEdgeDual8Sse41_(JEX_VP9_DEBLOCK_DUAL8_ARGS) {
  switch (FamilyIndex_(filterSizeCode)) {
    case 0:
      JexVp9DeblockHorizontalEdgeS1Dual8_(pixels0, pixels1, stride, limit, blimit, thresh);
      break;
    case 1:
      JexVp9DeblockHorizontalEdgeS2Dual8_(pixels0, pixels1, stride, limit, blimit, thresh);
      break;
    default:
      JexVp9DeblockHorizontalEdgeS3Dual8_(pixels0, pixels1, stride, limit, blimit, thresh);
      break;
  }
}

void JexVp9DeblockVerticalEdgeDual8Sse41_(JEX_VP9_DEBLOCK_DUAL8_ARGS) {
  switch (FamilyIndex_(filterSizeCode)) {
    case 0:
      JexVp9DeblockVerticalEdgeS1Dual8_(pixels0, pixels1, stride, limit, blimit, thresh);
      break;
    case 1:
      JexVp9DeblockVerticalEdgeS2Dual8_(pixels0, pixels1, stride, limit, blimit, thresh);
      break;
    default:
      JexVp9DeblockVerticalEdgeS3N8_(pixels0, stride, limit, blimit, thresh);
      JexVp9DeblockVerticalEdgeS3N8_(pixels1, stride, limit, blimit, thresh);
      break;
  }
}
