// Value types that run the one-dimensional DCTs of jexvp9encfwdtransform1d.h
// on 16-bit lanes while every product and its sum keeps 32 bits: a sum or
// difference of two values stays unevaluated until it is stored or
// multiplied, and a product (or a sum of two products) is formed 32 bits
// wide and comes back to 16 bits only after its rounding. The DCTs write
// every product inside a rounding, so the results are the 32-bit forms'
// own wherever each stored value fits in 16 bits; the lane operations
// come from a back end (SIMD registers, or the bound analysis of the
// tests that shows which inputs keep every stored value in range).
#ifndef JEX_VIDEO_VP9_CODEC_ENCODER_JEXVP9ENCFWDLANES16_H
#define JEX_VIDEO_VP9_CODEC_ENCODER_JEXVP9ENCFWDLANES16_H

#include "jex/os/jextypes.h"
#include "jex/video/vp9/codec/encoder/jexvp9encfwdtransform1d.h"

namespace jexvp9encfwd {

// A stored value: B::N holds 16-bit lanes, B::W the 32-bit lanes of a
// product sum.
template <class B>
struct Narrow16;

template <class B>
struct Wide16 {
  typename B::W w;
};

// a * ka + b * kb, not yet formed (kb 0: a single product).
template <class B>
struct Prod16 {
  typename B::N a, b;
  int32_t ka, kb;
};

// a + b (sign 1) or a - b (sign -1), not yet formed.
template <class B>
struct Sum16 {
  typename B::N a, b;
  int32_t sign;
};

template <class B>
struct Narrow16 {
  typename B::N v;
  Narrow16() = default;
  explicit Narrow16(typename B::N n) : v(n) {}
  Narrow16(const Sum16<B>& s) : v(s.sign > 0 ? B::Add(s.a, s.b) : B::Sub(s.a, s.b)) {}
  Narrow16(const Wide16<B>& w) : v(B::Pack(w.w)) {}
};

template <class B>
inline Sum16<B> operator+(Narrow16<B> a, Narrow16<B> b) {
  return {a.v, b.v, 1};
}
template <class B>
inline Sum16<B> operator-(Narrow16<B> a, Narrow16<B> b) {
  return {a.v, b.v, -1};
}
template <class B>
inline Narrow16<B> operator-(Narrow16<B> a) {
  return Narrow16<B>(B::Neg(a.v));
}
template <class B>
inline Prod16<B> operator*(Narrow16<B> a, int32_t k) {
  return {a.v, B::Zero(), k, 0};
}
template <class B>
inline Prod16<B> operator*(int32_t k, Narrow16<B> a) {
  return a * k;
}
template <class B>
inline Prod16<B> operator*(const Sum16<B>& s, int32_t k) {
  return {s.a, s.b, k, s.sign * k};
}
template <class B>
inline Prod16<B> operator*(int32_t k, const Sum16<B>& s) {
  return s * k;
}
// Two single products make one pair.
template <class B>
inline Prod16<B> operator+(const Prod16<B>& p, const Prod16<B>& q) {
  return {p.a, q.a, p.ka, q.ka};
}
template <class B>
inline Prod16<B> operator-(const Prod16<B>& p, const Prod16<B>& q) {
  return {p.a, q.a, p.ka, -q.ka};
}

// The rounding of the DCTs, (v + 8192) >> 14, of a product pair.
template <class B>
inline Narrow16<B> R(const Prod16<B>& p) {
  return Wide16<B>{B::RoundShift14(B::Madd(p.a, p.b, p.ka, p.kb))};
}

// The ADSTs keep sums of products unrounded between their stages, which a
// single lane type cannot hold, so their lane forms are written out here
// on the back end's operations (AddW and SubW add and subtract product
// sums): the stages, sums and roundings of Adst8 and Adst16 of
// jexvp9encfwdtransform1d.h, each product pair formed at once.
template <class B>
inline typename B::N RoundPack(const typename B::W& w) {
  return B::Pack(B::RoundShift14(w));
}

template <class B>
[[gnu::always_inline]] inline void Adst8Lanes(const Narrow16<B>* x, Narrow16<B>* y) {
  using W = typename B::W;
  using N = typename B::N;
  static constexpr uint8_t kIn[4][2] = {{7, 0}, {5, 2}, {3, 4}, {1, 6}};
  static constexpr uint8_t kK[4][2] = {{2, 30}, {10, 22}, {18, 14}, {26, 6}};
  W p[8];
  for (int m = 0; m < 4; ++m) {
    const N u = x[kIn[m][0]].v, w = x[kIn[m][1]].v;
    const int32_t ka = K[kK[m][0]], kb = K[kK[m][1]];
    p[2 * m] = B::Madd(u, w, ka, kb);
    p[2 * m + 1] = B::Madd(u, w, kb, -ka);
  }
  N a[8];
  for (int k = 0; k < 4; ++k) {
    a[k] = RoundPack<B>(B::AddW(p[k], p[k + 4]));
    a[k + 4] = RoundPack<B>(B::SubW(p[k], p[k + 4]));
  }
  const N b0 = B::Add(a[0], a[2]), b1 = B::Add(a[1], a[3]);
  const N b2 = B::Sub(a[0], a[2]), b3 = B::Sub(a[1], a[3]);
  const W q4 = B::Madd(a[4], a[5], K[8], K[24]), q5 = B::Madd(a[4], a[5], K[24], -K[8]);
  const W q6 = B::Madd(a[6], a[7], -K[24], K[8]), q7 = B::Madd(a[6], a[7], K[8], K[24]);
  const N b4 = RoundPack<B>(B::AddW(q4, q6)), b5 = RoundPack<B>(B::AddW(q5, q7));
  const N b6 = RoundPack<B>(B::SubW(q4, q6)), b7 = RoundPack<B>(B::SubW(q5, q7));
  y[0].v = b0;
  y[1].v = B::Neg(b4);
  y[2].v = RoundPack<B>(B::Madd(b6, b7, K[16], K[16]));
  y[3].v = B::Neg(RoundPack<B>(B::Madd(b2, b3, K[16], K[16])));
  y[4].v = RoundPack<B>(B::Madd(b2, b3, K[16], -K[16]));
  y[5].v = B::Neg(RoundPack<B>(B::Madd(b6, b7, K[16], -K[16])));
  y[6].v = b5;
  y[7].v = B::Neg(b1);
}

template <class B>
[[gnu::always_inline]] inline void Adst16Lanes(const Narrow16<B>* x, Narrow16<B>* y) {
  using W = typename B::W;
  using N = typename B::N;
  static constexpr uint8_t kIn[8][2] = {{15, 0}, {13, 2}, {11, 4}, {9, 6},
                                        {7, 8},  {5, 10}, {3, 12}, {1, 14}};
  static constexpr uint8_t kK[8][2] = {{1, 31},  {5, 27},  {9, 23}, {13, 19},
                                       {17, 15}, {21, 11}, {25, 7}, {29, 3}};
  W p[16];
  for (int m = 0; m < 8; ++m) {
    const N u = x[kIn[m][0]].v, w = x[kIn[m][1]].v;
    const int32_t ka = K[kK[m][0]], kb = K[kK[m][1]];
    p[2 * m] = B::Madd(u, w, ka, kb);
    p[2 * m + 1] = B::Madd(u, w, kb, -ka);
  }
  N a[16], b[16], d[16];
  for (int k = 0; k < 8; ++k) {
    a[k] = RoundPack<B>(B::AddW(p[k], p[k + 8]));
    a[k + 8] = RoundPack<B>(B::SubW(p[k], p[k + 8]));
  }
  for (int k = 0; k < 4; ++k) {
    b[k] = B::Add(a[k], a[k + 4]);
    b[k + 4] = B::Sub(a[k], a[k + 4]);
  }
  W q[16];
  q[8] = B::Madd(a[8], a[9], K[4], K[28]);
  q[9] = B::Madd(a[8], a[9], K[28], -K[4]);
  q[10] = B::Madd(a[10], a[11], K[20], K[12]);
  q[11] = B::Madd(a[10], a[11], K[12], -K[20]);
  q[12] = B::Madd(a[12], a[13], -K[28], K[4]);
  q[13] = B::Madd(a[12], a[13], K[4], K[28]);
  q[14] = B::Madd(a[14], a[15], -K[12], K[20]);
  q[15] = B::Madd(a[14], a[15], K[20], K[12]);
  for (int k = 8; k < 12; ++k) {
    b[k] = RoundPack<B>(B::AddW(q[k], q[k + 4]));
    b[k + 4] = RoundPack<B>(B::SubW(q[k], q[k + 4]));
  }
  d[0] = B::Add(b[0], b[2]);
  d[1] = B::Add(b[1], b[3]);
  d[2] = B::Sub(b[0], b[2]);
  d[3] = B::Sub(b[1], b[3]);
  d[8] = B::Add(b[8], b[10]);
  d[9] = B::Add(b[9], b[11]);
  d[10] = B::Sub(b[8], b[10]);
  d[11] = B::Sub(b[9], b[11]);
  for (int j = 4; j <= 12; j += 8) {
    const W t0 = B::Madd(b[j], b[j + 1], K[8], K[24]);
    const W t1 = B::Madd(b[j], b[j + 1], K[24], -K[8]);
    const W t2 = B::Madd(b[j + 2], b[j + 3], -K[24], K[8]);
    const W t3 = B::Madd(b[j + 2], b[j + 3], K[8], K[24]);
    d[j] = RoundPack<B>(B::AddW(t0, t2));
    d[j + 1] = RoundPack<B>(B::AddW(t1, t3));
    d[j + 2] = RoundPack<B>(B::SubW(t0, t2));
    d[j + 3] = RoundPack<B>(B::SubW(t1, t3));
  }
  const N e2 = RoundPack<B>(B::Madd(d[2], d[3], -K[16], -K[16]));
  const N e3 = RoundPack<B>(B::Madd(d[2], d[3], K[16], -K[16]));
  const N e6 = RoundPack<B>(B::Madd(d[6], d[7], K[16], K[16]));
  const N e7 = RoundPack<B>(B::Madd(d[6], d[7], -K[16], K[16]));
  const N e10 = RoundPack<B>(B::Madd(d[10], d[11], K[16], K[16]));
  const N e11 = RoundPack<B>(B::Madd(d[10], d[11], -K[16], K[16]));
  const N e14 = RoundPack<B>(B::Madd(d[14], d[15], -K[16], -K[16]));
  const N e15 = RoundPack<B>(B::Madd(d[14], d[15], K[16], -K[16]));
  const N out[16] = {d[0],        B::Neg(d[8]), d[12], B::Neg(d[4]), e6, e14, e10, e2,
                     e3,          e11,          e15,   e7,           d[5], B::Neg(d[13]),
                     d[9],        B::Neg(d[1])};
  for (int k = 0; k < 16; ++k) y[k].v = out[k];
}

}  // namespace jexvp9encfwd

#endif
