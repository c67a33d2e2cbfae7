// Value types that run the one-dimensional DCTs of jexvp9fwdtransform1d.h
// on 16-bit lanes while every product and its sum keeps 32 bits: a sum or
// difference of two values stays unevaluated until it is stored or
// multiplied, and a product (or a sum of two products) is formed 32 bits
// wide and comes back to 16 bits only after its rounding. The DCTs write
// every product inside a rounding, so the results are the 32-bit forms'
// own wherever each stored value fits in 16 bits; the lane operations
// come from a back end (SIMD registers, or the bound analysis of the
// tests that shows which inputs keep every stored value in range).
#ifndef JEX_VIDEO_VP9_CODEC_ENCODER_JEXVP9FWDLANES16_H
#define JEX_VIDEO_VP9_CODEC_ENCODER_JEXVP9FWDLANES16_H

#include "jex/os/jextypes.h"

namespace jexvp9fwd {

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

}  // namespace jexvp9fwd

#endif
