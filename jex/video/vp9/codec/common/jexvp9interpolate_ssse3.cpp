// The interpolation kernels with byte multiply-adds: each pair of adjacent
// taps times the matching pair of samples gives a signed 16-bit sum; the four
// sums are added with saturation, outer pair first, then the smaller and the
// larger inner one, so that no partial sum leaves 16 bits unless the result
// clamps to 255 anyway. Widths 4 and 8 have their own paths; other widths go
// in strips of 16, then 8 and 4, and the storing kernels end on a strip of 4
// that overlaps the one before (blocks narrower than 4 take the portable
// form). Loads stay inside the 8-tap footprint.
#include <tmmintrin.h>

#include "jex/video/vp9/codec/common/jexvp9interpolate_impl.h"
#include "jex/video/vp9/codec/common/jexvp9tables_gen.h"

namespace {

struct Taps_ {
  __m128i t01, t23, t45, t67, t34;
  bool bilinear;
};

inline __m128i Pair_(const int8_t* t, int j) {
  return _mm_set1_epi16((short)(uint16_t)((uint8_t)t[j] | ((uint8_t)t[j + 1] << 8)));
}

inline Taps_ Taps8_(uint32_t kind, uint8_t position) {
  const int8_t* t = JexVp9SubPelFilters8[kind & 3][position & 15];
  Taps_ taps;
  taps.t01 = Pair_(t, 0);
  taps.t23 = Pair_(t, 2);
  taps.t45 = Pair_(t, 4);
  taps.t67 = Pair_(t, 6);
  taps.t34 = Pair_(t, 3);
  taps.bilinear = (kind & 3) == 3;
  return taps;
}

inline __m128i Round_(__m128i sum) {
  return _mm_srai_epi16(_mm_adds_epi16(sum, _mm_set1_epi16(64)), 7);
}

// Eight filtered samples (16-bit) from the interleaved sample pairs.
inline __m128i Combine_(const Taps_& t, __m128i p01, __m128i p23, __m128i p45, __m128i p67,
                        __m128i p34) {
  if (t.bilinear) return Round_(_mm_maddubs_epi16(p34, t.t34));
  __m128i s01 = _mm_maddubs_epi16(p01, t.t01), s23 = _mm_maddubs_epi16(p23, t.t23);
  __m128i s45 = _mm_maddubs_epi16(p45, t.t45), s67 = _mm_maddubs_epi16(p67, t.t67);
  __m128i sum = _mm_adds_epi16(s01, s67);
  sum = _mm_adds_epi16(sum, _mm_min_epi16(s23, s45));
  sum = _mm_adds_epi16(sum, _mm_max_epi16(s23, s45));
  return Round_(sum);
}

inline __m128i Load4_(const uint8_t* p) {
  int32_t v;
  __builtin_memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(v);
}
inline void Store4_(uint8_t* p, __m128i v) {
  int32_t w = _mm_cvtsi128_si32(v);
  __builtin_memcpy(p, &w, 4);
}

// Samples -3 .. n + 3 around a group of n = 4 or 8 outputs in lanes 0 ..
// n + 6, read without passing the footprint.
inline __m128i LoadRow_(const uint8_t* s, int n) {
  __m128i lo = _mm_loadl_epi64((const __m128i*)(s - 3));
  __m128i hi = n == 8 ? _mm_loadl_epi64((const __m128i*)(s + 4)) : Load4_(s + 4);
  return _mm_unpacklo_epi64(lo, _mm_srli_si128(hi, 1));
}

// n = 4 or 8 horizontal outputs (16-bit) of one row.
inline __m128i Horizontal8_(const uint8_t* s, int n, const Taps_& t) {
  const __m128i pairs = _mm_setr_epi8(0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8);
  __m128i v = LoadRow_(s, n);
  auto at = [&](int k) { return _mm_shuffle_epi8(v, _mm_add_epi8(pairs, _mm_set1_epi8((char)k))); };
  if (t.bilinear) return Combine_(t, v, v, v, v, at(3));
  return Combine_(t, at(0), at(2), at(4), at(6), v);
}

// n = 4, 8 or 16 vertical outputs (16-bit, low and high eight) of one row.
inline void Vertical16_(const uint8_t* s, ptrdiff_t stride, int n, const Taps_& t, __m128i* lo,
                        __m128i* hi) {
  auto row = [&](int k) {
    const uint8_t* p = s + (k - 3) * stride;
    return n == 16 ? _mm_loadu_si128((const __m128i*)p)
                   : (n == 8 ? _mm_loadl_epi64((const __m128i*)p) : Load4_(p));
  };
  if (t.bilinear) {
    __m128i a = row(3), b = row(4);
    *lo = Combine_(t, a, a, a, a, _mm_unpacklo_epi8(a, b));
    if (n == 16) *hi = Combine_(t, a, a, a, a, _mm_unpackhi_epi8(a, b));
    return;
  }
  __m128i r[8];
  for (int k = 0; k < 8; ++k) r[k] = row(k);
  *lo = Combine_(t, _mm_unpacklo_epi8(r[0], r[1]), _mm_unpacklo_epi8(r[2], r[3]),
                 _mm_unpacklo_epi8(r[4], r[5]), _mm_unpacklo_epi8(r[6], r[7]), r[0]);
  if (n == 16)
    *hi = Combine_(t, _mm_unpackhi_epi8(r[0], r[1]), _mm_unpackhi_epi8(r[2], r[3]),
                   _mm_unpackhi_epi8(r[4], r[5]), _mm_unpackhi_epi8(r[6], r[7]), r[0]);
}

// The filtered bytes of n = 4, 8 or 16 outputs at s.
inline __m128i Strip_(const uint8_t* s, ptrdiff_t stride, int n, bool vertical, const Taps_& t) {
  if (vertical) {
    __m128i lo, hi = _mm_setzero_si128();
    Vertical16_(s, stride, n, t, &lo, &hi);
    return _mm_packus_epi16(lo, hi);
  }
  if (n == 16) return _mm_packus_epi16(Horizontal8_(s, 8, t), Horizontal8_(s + 8, 8, t));
  __m128i v = Horizontal8_(s, n, t);
  return _mm_packus_epi16(v, v);
}

inline __m128i LoadN_(const uint8_t* p, int n) {
  return n == 16 ? _mm_loadu_si128((const __m128i*)p)
                 : (n == 8 ? _mm_loadl_epi64((const __m128i*)p) : Load4_(p));
}
inline void StoreN_(uint8_t* p, __m128i v, int n) {
  if (n == 16)
    _mm_storeu_si128((__m128i*)p, v);
  else if (n == 8)
    _mm_storel_epi64((__m128i*)p, v);
  else
    Store4_(p, v);
}

// The sample itself: the result at position 0.
inline __m128i Identity_(const uint8_t* s, int n) { return LoadN_(s, n); }

enum Op_ { kStore_, kAverage_, kSad_ };

// Runs one strip width n over all rows; returns the SAD for kSad_. Each
// combination of width, direction, position 0 and operation is compiled
// on its own, so that the loop over the rows holds no choices.
template <int n, bool vertical, bool identity, Op_ op>
uint32_t StripsOf_(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst, ptrdiff_t dstStride,
                   JexSizeT height, const Taps_& t) {
  __m128i sad = _mm_setzero_si128();
  const __m128i keep = n == 16
                           ? _mm_set1_epi8((char)0xFF)
                           : (n == 8 ? _mm_setr_epi32(-1, -1, 0, 0) : _mm_setr_epi32(-1, 0, 0, 0));
  for (JexSizeT r = 0; r < height; ++r) {
    const uint8_t* s = src + (ptrdiff_t)r * srcStride;
    uint8_t* d = dst + (ptrdiff_t)r * dstStride;
    __m128i p = identity ? Identity_(s, n) : Strip_(s, srcStride, n, vertical, t);
    if (op == kStore_) {
      StoreN_(d, p, n);
    } else if (op == kAverage_) {
      StoreN_(d, _mm_avg_epu8(p, LoadN_(d, n)), n);
    } else {
      __m128i o = LoadN_(d, n);
      sad = _mm_add_epi64(sad, _mm_sad_epu8(_mm_and_si128(p, keep), _mm_and_si128(o, keep)));
    }
  }
  return (uint32_t)(_mm_cvtsi128_si32(sad) + _mm_cvtsi128_si32(_mm_srli_si128(sad, 8)));
}

template <int n, bool vertical, bool identity>
uint32_t StripsOp_(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst, ptrdiff_t dstStride,
                   JexSizeT height, const Taps_& t, Op_ op) {
  if (op == kStore_)
    return StripsOf_<n, vertical, identity, kStore_>(src, srcStride, dst, dstStride, height, t);
  if (op == kAverage_)
    return StripsOf_<n, vertical, identity, kAverage_>(src, srcStride, dst, dstStride, height, t);
  return StripsOf_<n, vertical, identity, kSad_>(src, srcStride, dst, dstStride, height, t);
}

template <int n>
uint32_t StripsN_(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst, ptrdiff_t dstStride,
                  JexSizeT height, bool vertical, bool identity, const Taps_& t, Op_ op) {
  if (identity) return StripsOp_<n, false, true>(src, srcStride, dst, dstStride, height, t, op);
  if (vertical) return StripsOp_<n, true, false>(src, srcStride, dst, dstStride, height, t, op);
  return StripsOp_<n, false, false>(src, srcStride, dst, dstStride, height, t, op);
}

uint32_t Strips_(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst, ptrdiff_t dstStride,
                 JexSizeT height, int n, bool vertical, bool identity, const Taps_& t, Op_ op) {
  if (n == 16)
    return StripsN_<16>(src, srcStride, dst, dstStride, height, vertical, identity, t, op);
  if (n == 8) return StripsN_<8>(src, srcStride, dst, dstStride, height, vertical, identity, t, op);
  return StripsN_<4>(src, srcStride, dst, dstStride, height, vertical, identity, t, op);
}

typedef void (*PortableFunc_)(JEX_VP9_INTERPOLATE_ARGS);

// The storing kernels: any width.
void Store_(JEX_VP9_INTERPOLATE_ARGS, bool vertical, PortableFunc_ portable) {
  if (width == 0 || height == 0) return;
  Taps_ t = Taps8_(kind, position);
  bool identity = (position & 15) == 0;
  if (width == 4 || width == 8) {
    Strips_(src, srcStride, dst, dstStride, height, (int)width, vertical, identity, t, kStore_);
    return;
  }
  JexSizeT done = 0;
  for (; width - done >= 16; done += 16)
    Strips_(src + done, srcStride, dst + done, dstStride, height, 16, vertical, identity, t,
            kStore_);
  for (int n = 8; n >= 4; n /= 2)
    if (width & (JexSizeT)n) {
      Strips_(src + done, srcStride, dst + done, dstStride, height, n, vertical, identity, t,
              kStore_);
      done += (JexSizeT)n;
    }
  // The last 1 to 3 columns: a strip of 4 that ends at the last column
  // (it stores the columns before them again, with the same samples).
  if (done < width && width >= 4)
    Strips_(src + (width - 4), srcStride, dst + (width - 4), dstStride, height, 4, vertical,
            identity, t, kStore_);
  else if (done < width)
    portable(src + done, srcStride, dst + done, dstStride, position, width - done, height, kind);
}

// The averaging and SAD kernels: widths 4, 8 and multiples of 16.
uint32_t Other_(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst, ptrdiff_t dstStride,
                uint8_t position, JexSizeT width, JexSizeT height, uint32_t kind, bool vertical,
                Op_ op) {
  if (width == 0 || height == 0) return 0;
  Taps_ t = Taps8_(kind, position);
  bool identity = (position & 15) == 0;
  if (width < 16)
    return Strips_(src, srcStride, dst, dstStride, height, (int)width, vertical, identity, t, op);
  uint32_t sad = 0;
  for (JexSizeT done = 0; done + 16 <= width; done += 16)
    sad += Strips_(src + done, srcStride, dst + done, dstStride, height, 16, vertical, identity, t,
                   op);
  return sad;
}

}  // namespace

void JexVp9InterpolateHorizontalSsse3_(JEX_VP9_INTERPOLATE_ARGS) {
  Store_(src, srcStride, dst, dstStride, position, width, height, kind, false,
         JexVp9InterpolateHorizontalPortable_);
}
void JexVp9InterpolateVerticalSsse3_(JEX_VP9_INTERPOLATE_ARGS) {
  Store_(src, srcStride, dst, dstStride, position, width, height, kind, true,
         JexVp9InterpolateVerticalPortable_);
}
void JexVp9InterpolateHorizontalAddUint8Ssse3_(JEX_VP9_INTERPOLATE_ARGS) {
  Other_(src, srcStride, dst, dstStride, position, width, height, kind, false, kAverage_);
}
void JexVp9InterpolateVerticalAddUint8Ssse3_(JEX_VP9_INTERPOLATE_ARGS) {
  Other_(src, srcStride, dst, dstStride, position, width, height, kind, true, kAverage_);
}
uint32_t JexVp9InterpolateHorizontalWithSadSsse3_(JEX_VP9_INTERPOLATE_SAD_ARGS) {
  return Other_(src, srcStride, const_cast<uint8_t*>(other), otherStride, position, width, height,
                kind, false, kSad_);
}
uint32_t JexVp9InterpolateVerticalWithSadSsse3_(JEX_VP9_INTERPOLATE_SAD_ARGS) {
  return Other_(src, srcStride, const_cast<uint8_t*>(other), otherStride, position, width, height,
                kind, true, kSad_);
}

namespace {

// The three planes around the candidate at ref and the eight SADs.
template <int N, typename Plane, typename Sad>
void HalfPel_(uint32_t* sads, const uint8_t* block, uint32_t blockStride, const uint8_t* ref,
              ptrdiff_t refStride, uint32_t kind, Plane horizontal, Plane vertical, Sad sad) {
  uint8_t v[N * (N + 1)], h[(N + 1) * (N + 8)], d[(N + 1) * (N + 1)];
  // Vertical plane (y, x): between reference rows y - 1 and y.
  vertical(ref - refStride, refStride, v, N, 8, N, N + 1, kind);
  // Horizontal plane (r, x), reference rows -4 .. N + 3: between columns
  // x - 1 and x.
  horizontal(ref - 4 * refStride - 1, refStride, h, N + 1, 8, N + 1, N + 8, kind);
  // Diagonal plane (y, x): the horizontal plane filtered between reference
  // rows y - 1 and y, that is its rows y + 3 and y + 4.
  vertical(h + 3 * (N + 1), N + 1, d, N + 1, 8, N + 1, N + 1, kind);
  const uint8_t* hRow0 = h + 4 * (N + 1);
  sads[0] = sad(block, blockStride, d, N + 1);
  sads[1] = sad(block, blockStride, v, N);
  sads[2] = sad(block, blockStride, d + 1, N + 1);
  sads[3] = sad(block, blockStride, hRow0, N + 1);
  sads[4] = sad(block, blockStride, hRow0 + 1, N + 1);
  sads[5] = sad(block, blockStride, d + (N + 1), N + 1);
  sads[6] = sad(block, blockStride, v + N, N);
  sads[7] = sad(block, blockStride, d + (N + 1) + 1, N + 1);
}

}  // namespace

namespace {

template <int N>
uint32_t Sad_(const uint8_t* a, uint32_t aStride, const uint8_t* b, int bStride) {
  __m128i sum = _mm_setzero_si128();
  for (int r = 0; r < N; ++r) {
    __m128i x = LoadN_(a + (JexSizeT)r * aStride, N), y = LoadN_(b + r * bStride, N);
    sum = _mm_add_epi64(sum, _mm_sad_epu8(x, y));
  }
  return (uint32_t)_mm_cvtsi128_si32(sum);
}

}  // namespace

void JexVp9InterpolateHalfPelMultiSad4x4Ssse3_(JEX_VP9_HALFPEL_ARGS) {
  HalfPel_<4>(sads, block, blockStride, ref, refStride, kind, JexVp9InterpolateHorizontalSsse3_,
              JexVp9InterpolateVerticalSsse3_, Sad_<4>);
}
void JexVp9InterpolateHalfPelMultiSad8x8Ssse3_(JEX_VP9_HALFPEL_ARGS) {
  HalfPel_<8>(sads, block, blockStride, ref, refStride, kind, JexVp9InterpolateHorizontalSsse3_,
              JexVp9InterpolateVerticalSsse3_, Sad_<8>);
}
