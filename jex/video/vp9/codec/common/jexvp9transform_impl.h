// Private to the dequantisation, inverse transform and reconstruction
// kernels and their tests: the one-dimensional transforms written once over
// an arithmetic model, which the portable forms instantiate with scalar
// 16-bit values and the SSE2 forms with eight 16-bit lanes, so that both
// forms follow the same 16-bit rules:
//   - a rotation forms its products and their sum exactly in 32 bits, adds
//     8192, shifts right by 14 and saturates to 16 bits;
//   - butterflies (sums, differences, negations of 16-bit values) keep the
//     low 16 bits.
// And the portable forms of every kernel under names ending in Portable_.
#ifndef JEX_VIDEO_VP9_CODEC_COMMON_JEXVP9TRANSFORM_IMPL_H
#define JEX_VIDEO_VP9_CODEC_COMMON_JEXVP9TRANSFORM_IMPL_H

#include <utility>

#include "jex/os/jextypes.h"
#include "jex/video/vp9/codec/common/jexvp9transform.h"

// round(16384 * cos(k * pi / 64)), k = 0 .. 32.
static const int16_t kJexVp9Cospi[33] = {
    16384, 16364, 16305, 16207, 16069, 15893, 15679, 15426, 15137, 14811, 14449,
    14053, 13623, 13160, 12665, 12140, 11585, 11003, 10394, 9760,  9102,  8423,
    7723,  7005,  6270,  5520,  4756,  3981,  3196,  2404,  1606,  804,   0};
// sin(k * pi / 9) * 2 * sqrt(2) / 3 in 14 bits, k = 1 .. 4.
static const int16_t kJexVp9Sinpi[5] = {0, 5283, 9929, 13377, 15212};

// O provides: V (a 16-bit value or lanes), P (its 32-bit products), and
// Add, Sub, Neg (16-bit wrap), Mul2(a, ca, b, cb) = a*ca + b*cb in 32 bits,
// AddP, SubP (32-bit wrap) and Round(p) = saturate((p + 8192) >> 14).
template <class O>
struct JexVp9Tx {
  typedef typename O::V V;
  typedef typename O::P P;

#define JEX_C_(k) kJexVp9Cospi[k]
  static void Idct4(const V* in, V* out) {
    const int c8 = kJexVp9Cospi[8], c16 = kJexVp9Cospi[16], c24 = kJexVp9Cospi[24];
    V s0 = O::Round(O::Mul2(in[0], c16, in[2], c16));
    V s1 = O::Round(O::Mul2(in[0], c16, in[2], -c16));
    V s2 = O::Round(O::Mul2(in[1], c24, in[3], -c8));
    V s3 = O::Round(O::Mul2(in[1], c8, in[3], c24));
    out[0] = O::Add(s0, s3);
    out[1] = O::Add(s1, s2);
    out[2] = O::Sub(s1, s2);
    out[3] = O::Sub(s0, s3);
  }

  static void Idct8(const V* in, V* out) {
    V e[4] = {in[0], in[2], in[4], in[6]}, even[4];
    Idct4(e, even);
    V s4 = O::Round(O::Mul2(in[1], JEX_C_(28), in[7], -JEX_C_(4)));
    V s7 = O::Round(O::Mul2(in[1], JEX_C_(4), in[7], JEX_C_(28)));
    V s5 = O::Round(O::Mul2(in[5], JEX_C_(12), in[3], -JEX_C_(20)));
    V s6 = O::Round(O::Mul2(in[5], JEX_C_(20), in[3], JEX_C_(12)));
    V t4 = O::Add(s4, s5), t5 = O::Sub(s4, s5), t6 = O::Sub(s7, s6), t7 = O::Add(s6, s7);
    V u5 = O::Round(O::Mul2(t6, JEX_C_(16), t5, -JEX_C_(16)));
    V u6 = O::Round(O::Mul2(t5, JEX_C_(16), t6, JEX_C_(16)));
    V odd[4] = {t4, u5, u6, t7};
    for (int i = 0; i < 4; ++i) {
      out[i] = O::Add(even[i], odd[3 - i]);
      out[7 - i] = O::Sub(even[i], odd[3 - i]);
    }
  }

  static void Idct16(const V* in, V* out) {
    V e[8] = {in[0], in[2], in[4], in[6], in[8], in[10], in[12], in[14]}, even[8];
    Idct8(e, even);
    V s[16];
    // stage 2 (odd part)
    s[8] = O::Round(O::Mul2(in[1], JEX_C_(30), in[15], -JEX_C_(2)));
    s[15] = O::Round(O::Mul2(in[1], JEX_C_(2), in[15], JEX_C_(30)));
    s[9] = O::Round(O::Mul2(in[9], JEX_C_(14), in[7], -JEX_C_(18)));
    s[14] = O::Round(O::Mul2(in[9], JEX_C_(18), in[7], JEX_C_(14)));
    s[10] = O::Round(O::Mul2(in[5], JEX_C_(22), in[11], -JEX_C_(10)));
    s[13] = O::Round(O::Mul2(in[5], JEX_C_(10), in[11], JEX_C_(22)));
    s[11] = O::Round(O::Mul2(in[13], JEX_C_(6), in[3], -JEX_C_(26)));
    s[12] = O::Round(O::Mul2(in[13], JEX_C_(26), in[3], JEX_C_(6)));
    // stage 3
    V t[16];
    t[8] = O::Add(s[8], s[9]);
    t[9] = O::Sub(s[8], s[9]);
    t[10] = O::Sub(s[11], s[10]);
    t[11] = O::Add(s[10], s[11]);
    t[12] = O::Add(s[12], s[13]);
    t[13] = O::Sub(s[12], s[13]);
    t[14] = O::Sub(s[15], s[14]);
    t[15] = O::Add(s[14], s[15]);
    // stage 4
    s[8] = t[8];
    s[15] = t[15];
    s[9] = O::Round(O::Mul2(t[9], -JEX_C_(8), t[14], JEX_C_(24)));
    s[14] = O::Round(O::Mul2(t[9], JEX_C_(24), t[14], JEX_C_(8)));
    s[10] = O::Round(O::Mul2(t[10], -JEX_C_(24), t[13], -JEX_C_(8)));
    s[13] = O::Round(O::Mul2(t[10], -JEX_C_(8), t[13], JEX_C_(24)));
    s[11] = t[11];
    s[12] = t[12];
    // stage 5
    t[8] = O::Add(s[8], s[11]);
    t[9] = O::Add(s[9], s[10]);
    t[10] = O::Sub(s[9], s[10]);
    t[11] = O::Sub(s[8], s[11]);
    t[12] = O::Sub(s[15], s[12]);
    t[13] = O::Sub(s[14], s[13]);
    t[14] = O::Add(s[13], s[14]);
    t[15] = O::Add(s[12], s[15]);
    // stage 6
    s[8] = t[8];
    s[9] = t[9];
    s[10] = O::Round(O::Mul2(t[10], -JEX_C_(16), t[13], JEX_C_(16)));
    s[13] = O::Round(O::Mul2(t[10], JEX_C_(16), t[13], JEX_C_(16)));
    s[11] = O::Round(O::Mul2(t[11], -JEX_C_(16), t[12], JEX_C_(16)));
    s[12] = O::Round(O::Mul2(t[11], JEX_C_(16), t[12], JEX_C_(16)));
    s[14] = t[14];
    s[15] = t[15];
    for (int i = 0; i < 8; ++i) {
      out[i] = O::Add(even[i], s[15 - i]);
      out[15 - i] = O::Sub(even[i], s[15 - i]);
    }
  }

  // The first stage of the odd half of the 32-point DCT: rotation i takes
  // inputs kIdct32In[i] by angle kIdct32Angle[i] into a[16 + i] and
  // a[31 - i].
  static constexpr int kIdct32In[8][2] = {{1, 31}, {17, 15}, {9, 23},  {25, 7},
                                          {5, 27}, {21, 11}, {13, 19}, {29, 3}};
  static constexpr int kIdct32Angle[8] = {31, 15, 23, 7, 27, 11, 19, 3};

  static void Idct32(const V* in, V* out) {
    V e[16], even[16];
    for (int i = 0; i < 16; ++i) e[i] = in[2 * i];
    Idct16(e, even);
    V a[32];
    // stage 1 (odd part): the eight first rotations.
    for (int i = 0; i < 8; ++i) {
      int th = kIdct32Angle[i];
      V x = in[kIdct32In[i][0]], y = in[kIdct32In[i][1]];
      a[16 + i] = O::Round(O::Mul2(x, JEX_C_(th), y, -JEX_C_(32 - th)));
      a[31 - i] = O::Round(O::Mul2(x, JEX_C_(32 - th), y, JEX_C_(th)));
    }
    Idct32Rest(even, a, out);
  }

  // The 32-point DCT from the 16-point DCT of its even inputs and the first
  // stage of its odd half (a[16 .. 31], overwritten).
  static void Idct32Rest(const V* even, V* a, V* out) {
    V b[32];
    // stage 2
    for (int i = 16; i < 32; i += 4) {
      b[i] = O::Add(a[i], a[i + 1]);
      b[i + 1] = O::Sub(a[i], a[i + 1]);
      b[i + 2] = O::Sub(a[i + 3], a[i + 2]);
      b[i + 3] = O::Add(a[i + 2], a[i + 3]);
    }
    // stage 3
    a[16] = b[16];
    a[31] = b[31];
    a[17] = O::Round(O::Mul2(b[17], -JEX_C_(4), b[30], JEX_C_(28)));
    a[30] = O::Round(O::Mul2(b[17], JEX_C_(28), b[30], JEX_C_(4)));
    a[18] = O::Round(O::Mul2(b[18], -JEX_C_(28), b[29], -JEX_C_(4)));
    a[29] = O::Round(O::Mul2(b[18], -JEX_C_(4), b[29], JEX_C_(28)));
    a[19] = b[19];
    a[20] = b[20];
    a[21] = O::Round(O::Mul2(b[21], -JEX_C_(20), b[26], JEX_C_(12)));
    a[26] = O::Round(O::Mul2(b[21], JEX_C_(12), b[26], JEX_C_(20)));
    a[22] = O::Round(O::Mul2(b[22], -JEX_C_(12), b[25], -JEX_C_(20)));
    a[25] = O::Round(O::Mul2(b[22], -JEX_C_(20), b[25], JEX_C_(12)));
    a[23] = b[23];
    a[24] = b[24];
    a[27] = b[27];
    a[28] = b[28];
    // stage 4
    for (int i = 16; i < 32; i += 8) {
      b[i] = O::Add(a[i], a[i + 3]);
      b[i + 1] = O::Add(a[i + 1], a[i + 2]);
      b[i + 2] = O::Sub(a[i + 1], a[i + 2]);
      b[i + 3] = O::Sub(a[i], a[i + 3]);
      b[i + 4] = O::Sub(a[i + 7], a[i + 4]);
      b[i + 5] = O::Sub(a[i + 6], a[i + 5]);
      b[i + 6] = O::Add(a[i + 5], a[i + 6]);
      b[i + 7] = O::Add(a[i + 4], a[i + 7]);
    }
    // stage 5
    a[16] = b[16];
    a[17] = b[17];
    a[18] = O::Round(O::Mul2(b[18], -JEX_C_(8), b[29], JEX_C_(24)));
    a[29] = O::Round(O::Mul2(b[18], JEX_C_(24), b[29], JEX_C_(8)));
    a[19] = O::Round(O::Mul2(b[19], -JEX_C_(8), b[28], JEX_C_(24)));
    a[28] = O::Round(O::Mul2(b[19], JEX_C_(24), b[28], JEX_C_(8)));
    a[20] = O::Round(O::Mul2(b[20], -JEX_C_(24), b[27], -JEX_C_(8)));
    a[27] = O::Round(O::Mul2(b[20], -JEX_C_(8), b[27], JEX_C_(24)));
    a[21] = O::Round(O::Mul2(b[21], -JEX_C_(24), b[26], -JEX_C_(8)));
    a[26] = O::Round(O::Mul2(b[21], -JEX_C_(8), b[26], JEX_C_(24)));
    a[22] = b[22];
    a[23] = b[23];
    a[24] = b[24];
    a[25] = b[25];
    a[30] = b[30];
    a[31] = b[31];
    // stage 6
    for (int i = 0; i < 4; ++i) {
      b[16 + i] = O::Add(a[16 + i], a[23 - i]);
      b[23 - i] = O::Sub(a[16 + i], a[23 - i]);
      b[24 + i] = O::Sub(a[31 - i], a[24 + i]);
      b[31 - i] = O::Add(a[24 + i], a[31 - i]);
    }
    // stage 7
    for (int i = 16; i < 20; ++i) a[i] = b[i];
    for (int i = 28; i < 32; ++i) a[i] = b[i];
    for (int i = 0; i < 4; ++i) {
      V x = b[20 + i], y = b[27 - i];
      a[20 + i] = O::Round(O::Mul2(x, -JEX_C_(16), y, JEX_C_(16)));
      a[27 - i] = O::Round(O::Mul2(x, JEX_C_(16), y, JEX_C_(16)));
    }
    for (int i = 0; i < 16; ++i) {
      out[i] = O::Add(even[i], a[31 - i]);
      out[31 - i] = O::Sub(even[i], a[31 - i]);
    }
  }

  static void Iadst4(const V* in, V* out) {
    const int s1 = kJexVp9Sinpi[1], s2 = kJexVp9Sinpi[2], s3 = kJexVp9Sinpi[3],
              s4 = kJexVp9Sinpi[4];
    V x0 = in[0], x1 = in[1], x2 = in[2], x3 = in[3];
    V zero = O::Zero();
    // s0 + s3 + s5 = s1*x0 + s4*x2 + s2*x3; s1 - s4 - s6 = s2*x0 - s1*x2 - s4*x3;
    // s3 (old s2) = s3*x1; s2 = s3*(x0 - x2 + x3).
    P a = O::AddP(O::Mul2(x0, s1, x2, s4), O::Mul2(x3, s2, zero, 0));
    P b = O::AddP(O::Mul2(x0, s2, x2, -s1), O::Mul2(x3, -s4, zero, 0));
    P c = O::Mul2(x1, s3, zero, 0);
    P d = O::AddP(O::Mul2(x0, s3, x2, -s3), O::Mul2(x3, s3, zero, 0));
    out[0] = O::Round(O::AddP(a, c));
    out[1] = O::Round(O::AddP(b, c));
    out[2] = O::Round(d);
    out[3] = O::Round(O::SubP(O::AddP(a, b), c));
  }

  static void Iadst8(const V* in, V* out) {
    V x0 = in[7], x1 = in[0], x2 = in[5], x3 = in[2], x4 = in[3], x5 = in[4], x6 = in[1],
      x7 = in[6];
    P s0 = O::Mul2(x0, JEX_C_(2), x1, JEX_C_(30)), s1 = O::Mul2(x0, JEX_C_(30), x1, -JEX_C_(2));
    P s2 = O::Mul2(x2, JEX_C_(10), x3, JEX_C_(22)), s3 = O::Mul2(x2, JEX_C_(22), x3, -JEX_C_(10));
    P s4 = O::Mul2(x4, JEX_C_(18), x5, JEX_C_(14)), s5 = O::Mul2(x4, JEX_C_(14), x5, -JEX_C_(18));
    P s6 = O::Mul2(x6, JEX_C_(26), x7, JEX_C_(6)), s7 = O::Mul2(x6, JEX_C_(6), x7, -JEX_C_(26));
    x0 = O::Round(O::AddP(s0, s4));
    x1 = O::Round(O::AddP(s1, s5));
    x2 = O::Round(O::AddP(s2, s6));
    x3 = O::Round(O::AddP(s3, s7));
    x4 = O::Round(O::SubP(s0, s4));
    x5 = O::Round(O::SubP(s1, s5));
    x6 = O::Round(O::SubP(s2, s6));
    x7 = O::Round(O::SubP(s3, s7));
    s4 = O::Mul2(x4, JEX_C_(8), x5, JEX_C_(24));
    s5 = O::Mul2(x4, JEX_C_(24), x5, -JEX_C_(8));
    s6 = O::Mul2(x6, -JEX_C_(24), x7, JEX_C_(8));
    s7 = O::Mul2(x6, JEX_C_(8), x7, JEX_C_(24));
    V y0 = O::Add(x0, x2), y1 = O::Add(x1, x3), y2 = O::Sub(x0, x2), y3 = O::Sub(x1, x3);
    V y4 = O::Round(O::AddP(s4, s6)), y5 = O::Round(O::AddP(s5, s7));
    V y6 = O::Round(O::SubP(s4, s6)), y7 = O::Round(O::SubP(s5, s7));
    V z2 = O::Round(O::Mul2(y2, JEX_C_(16), y3, JEX_C_(16)));
    V z3 = O::Round(O::Mul2(y2, JEX_C_(16), y3, -JEX_C_(16)));
    V z6 = O::Round(O::Mul2(y6, JEX_C_(16), y7, JEX_C_(16)));
    V z7 = O::Round(O::Mul2(y6, JEX_C_(16), y7, -JEX_C_(16)));
    out[0] = y0;
    out[1] = O::Neg(y4);
    out[2] = z6;
    out[3] = O::Neg(z2);
    out[4] = z3;
    out[5] = O::Neg(z7);
    out[6] = y5;
    out[7] = O::Neg(y1);
  }

  static void Iadst16(const V* in, V* out) {
    static const int kOrder[16] = {15, 0, 13, 2, 11, 4, 9, 6, 7, 8, 5, 10, 3, 12, 1, 14};
    V x[16];
    for (int i = 0; i < 16; ++i) x[i] = in[kOrder[i]];
    // stage 1
    static const int kA[8] = {1, 5, 9, 13, 17, 21, 25, 29};
    P s[16];
    for (int i = 0; i < 8; ++i) {
      int k = kA[i];
      s[2 * i] = O::Mul2(x[2 * i], JEX_C_(k), x[2 * i + 1], JEX_C_(32 - k));
      s[2 * i + 1] = O::Mul2(x[2 * i], JEX_C_(32 - k), x[2 * i + 1], -JEX_C_(k));
    }
    for (int i = 0; i < 8; ++i) {
      x[i] = O::Round(O::AddP(s[i], s[i + 8]));
      x[i + 8] = O::Round(O::SubP(s[i], s[i + 8]));
    }
    // stage 2
    s[8] = O::Mul2(x[8], JEX_C_(4), x[9], JEX_C_(28));
    s[9] = O::Mul2(x[8], JEX_C_(28), x[9], -JEX_C_(4));
    s[10] = O::Mul2(x[10], JEX_C_(20), x[11], JEX_C_(12));
    s[11] = O::Mul2(x[10], JEX_C_(12), x[11], -JEX_C_(20));
    s[12] = O::Mul2(x[12], -JEX_C_(28), x[13], JEX_C_(4));
    s[13] = O::Mul2(x[12], JEX_C_(4), x[13], JEX_C_(28));
    s[14] = O::Mul2(x[14], -JEX_C_(12), x[15], JEX_C_(20));
    s[15] = O::Mul2(x[14], JEX_C_(20), x[15], JEX_C_(12));
    V y[16];
    for (int i = 0; i < 4; ++i) {
      y[i] = O::Add(x[i], x[i + 4]);
      y[i + 4] = O::Sub(x[i], x[i + 4]);
      y[i + 8] = O::Round(O::AddP(s[i + 8], s[i + 12]));
      y[i + 12] = O::Round(O::SubP(s[i + 8], s[i + 12]));
    }
    // stage 3
    for (int g = 0; g < 16; g += 8) {
      s[g + 4] = O::Mul2(y[g + 4], JEX_C_(8), y[g + 5], JEX_C_(24));
      s[g + 5] = O::Mul2(y[g + 4], JEX_C_(24), y[g + 5], -JEX_C_(8));
      s[g + 6] = O::Mul2(y[g + 6], -JEX_C_(24), y[g + 7], JEX_C_(8));
      s[g + 7] = O::Mul2(y[g + 6], JEX_C_(8), y[g + 7], JEX_C_(24));
      x[g] = O::Add(y[g], y[g + 2]);
      x[g + 1] = O::Add(y[g + 1], y[g + 3]);
      x[g + 2] = O::Sub(y[g], y[g + 2]);
      x[g + 3] = O::Sub(y[g + 1], y[g + 3]);
      x[g + 4] = O::Round(O::AddP(s[g + 4], s[g + 6]));
      x[g + 5] = O::Round(O::AddP(s[g + 5], s[g + 7]));
      x[g + 6] = O::Round(O::SubP(s[g + 4], s[g + 6]));
      x[g + 7] = O::Round(O::SubP(s[g + 5], s[g + 7]));
    }
    // stage 4
    const int c16 = JEX_C_(16);
    V x2 = O::Round(O::Mul2(x[2], -c16, x[3], -c16));
    V x3 = O::Round(O::Mul2(x[2], c16, x[3], -c16));
    V x6 = O::Round(O::Mul2(x[6], c16, x[7], c16));
    V x7 = O::Round(O::Mul2(x[6], -c16, x[7], c16));
    V x10 = O::Round(O::Mul2(x[10], c16, x[11], c16));
    V x11 = O::Round(O::Mul2(x[10], -c16, x[11], c16));
    V x14 = O::Round(O::Mul2(x[14], -c16, x[15], -c16));
    V x15 = O::Round(O::Mul2(x[14], c16, x[15], -c16));
    out[0] = x[0];
    out[1] = O::Neg(x[8]);
    out[2] = x[12];
    out[3] = O::Neg(x[4]);
    out[4] = x6;
    out[5] = x14;
    out[6] = x10;
    out[7] = x2;
    out[8] = x3;
    out[9] = x11;
    out[10] = x15;
    out[11] = x7;
    out[12] = x[5];
    out[13] = O::Neg(x[13]);
    out[14] = x[9];
    out[15] = O::Neg(x[1]);
#undef JEX_C_
  }
};

// The model O with a flag per value that marks it zero. The flags are
// known when a transform over this model is compiled whole, so that work on
// inputs known to be zero (the high frequencies of a block whose
// coefficients end early in the scan) drops out, leaving the 16-bit results
// of O.
template <class O>
struct JexVp9ZeroAwareOps {
  struct V {
    typename O::V v;
    bool zero;
  };
  struct P {
    typename O::P p;
    bool zero;
  };
  static V Zero() { return {O::Zero(), true}; }
  static V Add(V a, V b) {
    if (a.zero) return b;
    if (b.zero) return a;
    return {O::Add(a.v, b.v), false};
  }
  static V Sub(V a, V b) {
    if (b.zero) return a;
    if (a.zero) return {O::Neg(b.v), false};
    return {O::Sub(a.v, b.v), false};
  }
  static V Neg(V a) { return a.zero ? a : V{O::Neg(a.v), false}; }
  static P Mul2(V a, int ca, V b, int cb) {
    if (a.zero && b.zero) return {typename O::P{}, true};
    return {O::Mul2(a.v, a.zero ? 0 : ca, b.v, b.zero ? 0 : cb), false};
  }
  static P AddP(P a, P b) {
    if (a.zero) return b;
    if (b.zero) return a;
    return {O::AddP(a.p, b.p), false};
  }
  static P SubP(P a, P b) {
    if (b.zero) return a;
    if (a.zero) return {O::SubP(typename O::P{}, b.p), false};
    return {O::SubP(a.p, b.p), false};
  }
  static V Round(P p) { return p.zero ? Zero() : V{O::Round(p.p), false}; }
};

// The N-point inverse DCT (N = 8, 16) of values of O whose inputs K .. N-1
// are zero.
template <class O, int N, int K>
[[gnu::flatten]] void JexVp9IdctFirstSmall(const typename O::V* in, typename O::V* out) {
  typedef JexVp9ZeroAwareOps<O> Z;
  typename Z::V x[N], y[N];
  for (int i = 0; i < N; ++i) x[i] = i < K ? typename Z::V{in[i], false} : Z::Zero();
  if constexpr (N == 8) JexVp9Tx<Z>::Idct8(x, y);
  if constexpr (N == 16) JexVp9Tx<Z>::Idct16(x, y);
  for (int i = 0; i < N; ++i) out[i] = y[i].v;
}

// The 32-point inverse DCT with inputs K .. 31 zero: the even half as
// above, the first odd stage without the rotations of two zero inputs, the
// rest in full (too large to be compiled whole).
template <class O, int K, int... I>
void JexVp9IdctFirst32(const typename O::V* in, typename O::V* out,
                       std::integer_sequence<int, I...>) {
  typedef JexVp9Tx<O> Tx;
  typename O::V e[16], even[16], a[32];
  for (int i = 0; i < 16; ++i) e[i] = 2 * i < K ? in[2 * i] : O::Zero();
  JexVp9IdctFirstSmall<O, 16, (K + 1) / 2>(e, even);
  auto rotate = [&](auto index) {
    constexpr int i = decltype(index)::value;
    constexpr int xi = Tx::kIdct32In[i][0], yi = Tx::kIdct32In[i][1];
    constexpr int th = Tx::kIdct32Angle[i];
    if constexpr (xi >= K && yi >= K) {
      a[16 + i] = a[31 - i] = O::Zero();
    } else {
      typename O::V x = xi < K ? in[xi] : O::Zero(), y = yi < K ? in[yi] : O::Zero();
      a[16 + i] = O::Round(O::Mul2(x, kJexVp9Cospi[th], y, yi < K ? -kJexVp9Cospi[32 - th] : 0));
      a[31 - i] = O::Round(O::Mul2(x, kJexVp9Cospi[32 - th], y, yi < K ? kJexVp9Cospi[th] : 0));
    }
  };
  (rotate(std::integral_constant<int, I>()), ...);
  Tx::Idct32Rest(even, a, out);
}

// The N-point inverse DCT (N = 8, 16, 32) with inputs K .. N-1 zero.
template <class O, int N, int K>
void JexVp9IdctFirst(const typename O::V* in, typename O::V* out) {
  if constexpr (K >= N) {
    if constexpr (N == 8) JexVp9Tx<O>::Idct8(in, out);
    if constexpr (N == 16) JexVp9Tx<O>::Idct16(in, out);
    if constexpr (N == 32) JexVp9Tx<O>::Idct32(in, out);
  } else if constexpr (N == 32) {
    JexVp9IdctFirst32<O, K>(in, out, std::make_integer_sequence<int, 8>());
  } else {
    JexVp9IdctFirstSmall<O, N, K>(in, out);
  }
}

extern "C" {

// The column pass of the 16x16 and 32x32 inverse DCT in AVX2
// (jexvp9transform_avx2.cpp): work holds the row pass's result, N values a
// row, of which rows `rows` .. N-1 are zero (any rows value at least the
// rows in use); the rounded, shifted results are added with saturation into
// the pixels at destination.
void JexVp9InvDctColumnsAdd16x16Avx2_(const int16_t* work, uint32_t rows, uint8_t* destination,
                                      uint64_t destinationStride);
void JexVp9InvDctColumnsAdd32x32Avx2_(const int16_t* work, uint32_t rows, uint8_t* destination,
                                      uint64_t destinationStride);

// For tests and benchmarks: the eob forms of the 16x16 and 32x32 DCT run
// their column pass in AVX2 (on, where the processor has it: the default)
// or in SSE2. False, changing nothing, when asked for AVX2 the processor
// lacks.
bool JexVp9TransformUseAvx2_(bool on);

// The portable forms (jexvp9transform_portable.cpp) of the kernels that the
// x86-64 build binds to SSE2.
void JexVp9InvQuant4x4Portable_(JEX_VP9_INVQUANT_ARGS);
void JexVp9InvQuant8x8Portable_(JEX_VP9_INVQUANT_ARGS);
void JexVp9InvQuant16x16Portable_(JEX_VP9_INVQUANT_ARGS);
void JexVp9InvQuant32x32Portable_(JEX_VP9_INVQUANT_ARGS);
void JexVp9InvQuantDct4x4Portable_(JEX_VP9_INVQUANT_ARGS);
void JexVp9InvQuantDct8x8Portable_(JEX_VP9_INVQUANT_ARGS);
void JexVp9InvDct4x4Portable_(JEX_VP9_INVTX_ARGS);
void JexVp9InvDct8x8Portable_(JEX_VP9_INVTX_ARGS);
void JexVp9InvDct16x16Portable_(JEX_VP9_INVTX_ARGS);
void JexVp9InvDct32x32Portable_(JEX_VP9_INVTX_ARGS);
void JexVp9InvAdst4x4Portable_(JEX_VP9_INVTX_ARGS);
void JexVp9InvAdst8x8Portable_(JEX_VP9_INVTX_ARGS);
void JexVp9InvAdst16x16Portable_(JEX_VP9_INVTX_ARGS);
void JexVp9InvAdstInvDct4x4Portable_(JEX_VP9_INVTX_ARGS);
void JexVp9InvAdstInvDct8x8Portable_(JEX_VP9_INVTX_ARGS);
void JexVp9InvAdstInvDct16x16Portable_(JEX_VP9_INVTX_ARGS);
void JexVp9InvDctInvAdst4x4Portable_(JEX_VP9_INVTX_ARGS);
void JexVp9InvDctInvAdst8x8Portable_(JEX_VP9_INVTX_ARGS);
void JexVp9InvDctInvAdst16x16Portable_(JEX_VP9_INVTX_ARGS);
void JexVp9InvWht4x4Portable_(JEX_VP9_INVTX_ARGS);
void JexVp9InvQuantDctAdd4x4Portable_(JEX_VP9_INVQUANT_ADD_ARGS);
void JexVp9InvQuantDctAdd8x8Portable_(JEX_VP9_INVQUANT_ADD_ARGS);
void JexVp9InvDctAdd4x4Portable_(JEX_VP9_INVTX_ADD_ARGS);
void JexVp9InvDctAdd8x8Portable_(JEX_VP9_INVTX_ADD_ARGS);
void JexVp9InvDctAdd16x16Portable_(JEX_VP9_INVTX_ADD_ARGS);
void JexVp9InvDctAdd32x32Portable_(JEX_VP9_INVTX_ADD_ARGS);
void JexVp9InvAdstAdd4x4Portable_(JEX_VP9_INVTX_ADD_ARGS);
void JexVp9InvAdstAdd8x8Portable_(JEX_VP9_INVTX_ADD_ARGS);
void JexVp9InvAdstAdd16x16Portable_(JEX_VP9_INVTX_ADD_ARGS);
void JexVp9InvAdstInvDctAdd4x4Portable_(JEX_VP9_INVTX_ADD_ARGS);
void JexVp9InvAdstInvDctAdd8x8Portable_(JEX_VP9_INVTX_ADD_ARGS);
void JexVp9InvAdstInvDctAdd16x16Portable_(JEX_VP9_INVTX_ADD_ARGS);
void JexVp9InvDctInvAdstAdd4x4Portable_(JEX_VP9_INVTX_ADD_ARGS);
void JexVp9InvDctInvAdstAdd8x8Portable_(JEX_VP9_INVTX_ADD_ARGS);
void JexVp9InvDctInvAdstAdd16x16Portable_(JEX_VP9_INVTX_ADD_ARGS);
void JexVp9InvWhtAdd4x4Portable_(JEX_VP9_INVTX_ADD_ARGS);
}

#endif
