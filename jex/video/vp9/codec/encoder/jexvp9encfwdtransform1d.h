// The one-dimensional forward transforms of the encoder, written once for
// any value type with +, -, unary -, int32_t x value and >> by a constant:
// int32_t for the scalar forms, four 32-bit lanes for the SSE2 forms, so
// that both give the same results by construction. The two products of
// the outputs that share a pair of values are written in the same order
// (a * k1 + b * k2), so that lane forms pairing them once share the pair.
#ifndef JEX_VIDEO_VP9_CODEC_ENCODER_JEXVP9ENCFWDTRANSFORM1D_H
#define JEX_VIDEO_VP9_CODEC_ENCODER_JEXVP9ENCFWDTRANSFORM1D_H

#include "jex/os/jextypes.h"

namespace jexvp9encfwd {

// round(16384 cos(k pi / 64)), k = 0..31.
constexpr int32_t K[32] = {16384, 16364, 16305, 16207, 16069, 15893, 15679, 15426,
                           15137, 14811, 14449, 14053, 13623, 13160, 12665, 12140,
                           11585, 11003, 10394, 9760,  9102,  8423,  7723,  7005,
                           6270,  5520,  4756,  3981,  3196,  2404,  1606,  804};
// S1 + S2 equals S4 exactly (5283 + 9929 = 15212). Adst4 relies on this for its last output, so
// the constants can't be adjusted one at a time.
constexpr int32_t S1 = 5283, S2 = 9929, S3 = 13377, S4 = 15212;

// Takes the 14-bit scale of K and S back out, rounding to nearest with halves going up: 24576
// (1.5) gives 2, and -24576 gives -1. The shift has to be arithmetic for negative values, and v +
// 8192 has to fit the value type.
template <class T>
inline T R(T v) {
  return (v + 8192) >> 14;
}

// The even outputs come from the mirrored sums, the odd ones from the mirrored differences. Four
// samples of 100 give s0 + s1 = 400, and 400 * 11585 / 16384 = 282.8, so y[0] = 283 and the other
// outputs are 0.
template <class T>
[[gnu::always_inline]] inline void Dct4(const T* x, T* y) {
  const T s0 = x[0] + x[3], s1 = x[1] + x[2], s2 = x[1] - x[2], s3 = x[0] - x[3];
  y[0] = R((s0 + s1) * K[16]);
  y[2] = R((s0 - s1) * K[16]);
  // The two indices into K add up to 32, which makes the constants the cosine and sine of one
  // angle and the pair of outputs a rotation. The longer DCTs keep to the same rule in their odd
  // outputs.
  y[1] = R(s2 * K[24] + s3 * K[8]);
  y[3] = R(s2 * -K[8] + s3 * K[24]);
}

// Splits the input into mirrored sums, whose 4-point DCT gives the even outputs, and mirrored
// differences, which give the odd ones. The differences lie innermost first: a[4] = x[3] - x[4],
// up to a[7] = x[0] - x[7].
template <class T>
[[gnu::always_inline]] inline void Dct8(const T* x, T* y) {
  T a[8];
  for (int k = 0; k < 4; ++k) {
    a[k] = x[k] + x[7 - k];
    a[7 - k] = x[k] - x[7 - k];
  }
  T even[4];
  // Dct4 reads just the first four entries, the sums; the differences in a[4..7] wait for the odd
  // half.
  Dct4(a, even);
  for (int m = 0; m < 4; ++m) y[2 * m] = even[m];
  // These products are rounded here and their results rounded again in the outputs. Folding both
  // steps into one multiplication would change low bits, and forms that must match would no longer
  // agree.
  const T t5 = R((a[6] - a[5]) * K[16]), t6 = R((a[6] + a[5]) * K[16]);
  const T b4 = a[4] + t5, b5 = a[4] - t5, b6 = a[7] - t6, b7 = a[7] + t6;
  // A check for the odd outputs: y[j] weights its second operand by K[4 * j], here K[4] for y[1]
  // and K[28] for y[7]. In Dct16 the index is 2 * j, in Dct32 it is j.
  y[1] = R(b4 * K[28] + b7 * K[4]);
  y[3] = R(b5 * -K[20] + b6 * K[12]);
  y[5] = R(b5 * K[12] + b6 * K[20]);
  y[7] = R(b4 * -K[4] + b7 * K[28]);
}

// Same split as Dct8, with the differences in an array of their own, again innermost first: b[0] =
// x[7] - x[8] and b[7] = x[0] - x[15]. Three stages of rotations and sums then prepare the odd
// outputs.
template <class T>
[[gnu::always_inline]] inline void Dct16(const T* x, T* y) {
  T a[8], b[8];
  for (int k = 0; k < 8; ++k) {
    a[k] = x[k] + x[15 - k];
    b[k] = x[7 - k] - x[8 + k];
  }
  T even[8];
  Dct8(a, even);
  for (int m = 0; m < 8; ++m) y[2 * m] = even[m];
  const T c2 = R((b[5] - b[2]) * K[16]), c3 = R((b[4] - b[3]) * K[16]);
  const T c4 = R((b[4] + b[3]) * K[16]), c5 = R((b[5] + b[2]) * K[16]);
  const T d0 = b[0] + c3, d1 = b[1] + c2, d2 = b[1] - c2, d3 = b[0] - c3;
  const T d4 = b[7] - c4, d5 = b[6] - c5, d6 = b[6] + c5, d7 = b[7] + c4;
  const T e1 = R(d1 * -K[8] + d6 * K[24]), e2 = R(d2 * K[24] + d5 * K[8]);
  // The sign of e5 is tied to the next stage, where f4 subtracts it and f5 adds it; turning it
  // round alone would swap those two values.
  const T e5 = R(d2 * K[8] - d5 * K[24]), e6 = R(d1 * K[24] + d6 * K[8]);
  const T f0 = d0 + e1, f1 = d0 - e1, f2 = d3 + e2, f3 = d3 - e2;
  const T f4 = d4 - e5, f5 = d4 + e5, f6 = d7 - e6, f7 = d7 + e6;
  // Each pair of f values feeds two outputs whose indices add up to 16: f0 and f7 give y[1] and
  // y[15], f1 and f6 give y[9] and y[7].
  y[1] = R(f0 * K[30] + f7 * K[2]);
  y[9] = R(f1 * K[14] + f6 * K[18]);
  y[5] = R(f2 * K[22] + f5 * K[10]);
  y[13] = R(f3 * K[6] + f4 * K[26]);
  y[3] = R(f3 * -K[26] + f4 * K[6]);
  y[11] = R(f2 * -K[10] + f5 * K[22]);
  y[7] = R(f1 * -K[18] + f6 * K[14]);
  y[15] = R(f0 * -K[2] + f7 * K[30]);
}

// Runs as a chain of stages, A to G, each reading the one before. Entries 0..15 hold the sums and
// lead to the even outputs, entries 16..31 hold the differences and lead to the odd ones. The even
// half is written out instead of calling Dct16, because some terms here carry their minus sign
// inside the rounding.
template <class T>
[[gnu::always_inline]] inline void Dct32(const T* x, T* y) {
  T A[32], B[32], C[32], D[32], E[32], F[32], G[32];
  for (int k = 0; k < 16; ++k) {
    A[k] = x[k] + x[31 - k];
    A[31 - k] = x[k] - x[31 - k];
  }
  for (int k = 0; k < 8; ++k) {
    B[k] = A[k] + A[15 - k];
    B[15 - k] = A[k] - A[15 - k];
  }
  for (int k = 16; k < 20; ++k) B[k] = A[k];
  for (int k = 28; k < 32; ++k) B[k] = A[k];
  // The middle eight differences are rotated in pairs whose indices add up to 47 (20 with 27, 23
  // with 24); the outer eight pass through unchanged.
  for (int k = 20; k < 24; ++k) {
    B[k] = R((A[47 - k] - A[k]) * K[16]);
    B[47 - k] = R((A[47 - k] + A[k]) * K[16]);
  }
  for (int k = 0; k < 4; ++k) {
    C[k] = B[k] + B[7 - k];
    C[7 - k] = B[k] - B[7 - k];
  }
  C[8] = B[8];
  C[9] = B[9];
  C[10] = R((B[13] - B[10]) * K[16]);
  C[11] = R((B[12] - B[11]) * K[16]);
  C[12] = R((B[12] + B[11]) * K[16]);
  C[13] = R((B[13] + B[10]) * K[16]);
  C[14] = B[14];
  C[15] = B[15];
  // The upper group mirrors the lower one, so its differences are taken the other way round: C[23]
  // = B[16] - B[23], but C[24] = B[31] - B[24].
  for (int k = 0; k < 4; ++k) {
    C[16 + k] = B[16 + k] + B[23 - k];
    C[23 - k] = B[16 + k] - B[23 - k];
    C[24 + k] = B[31 - k] - B[24 + k];
    C[31 - k] = B[31 - k] + B[24 + k];
  }
  D[0] = C[0] + C[3];
  D[1] = C[1] + C[2];
  D[2] = C[1] - C[2];
  D[3] = C[0] - C[3];
  D[4] = C[4];
  D[5] = R((C[6] - C[5]) * K[16]);
  D[6] = R((C[6] + C[5]) * K[16]);
  D[7] = C[7];
  D[8] = C[8] + C[11];
  D[9] = C[9] + C[10];
  D[10] = C[9] - C[10];
  D[11] = C[8] - C[11];
  D[12] = C[15] - C[12];
  D[13] = C[14] - C[13];
  D[14] = C[14] + C[13];
  D[15] = C[15] + C[12];
  D[16] = C[16];
  D[17] = C[17];
  D[18] = R(C[29] * K[24] - C[18] * K[8]);
  D[19] = R(C[28] * K[24] - C[19] * K[8]);
  // The minus signs belong inside the rounding. R(-v) and -R(v) differ on halves: for v = 8192 the
  // first is 0 and the second -1. The next stage allows for the sign by subtracting D[20] and
  // D[21] where it forms E[20] and E[21].
  D[20] = R(-C[20] * K[24] - C[27] * K[8]);
  D[21] = R(-C[21] * K[24] - C[26] * K[8]);
  D[22] = C[22];
  D[23] = C[23];
  D[24] = C[24];
  D[25] = C[25];
  D[26] = R(C[26] * K[24] - C[21] * K[8]);
  D[27] = R(C[27] * K[24] - C[20] * K[8]);
  D[28] = R(C[28] * K[8] + C[19] * K[24]);
  D[29] = R(C[29] * K[8] + C[18] * K[24]);
  D[30] = C[30];
  D[31] = C[31];
  E[0] = R((D[0] + D[1]) * K[16]);
  E[1] = R((D[0] - D[1]) * K[16]);
  E[2] = R(D[2] * K[24] + D[3] * K[8]);
  E[3] = R(D[2] * -K[8] + D[3] * K[24]);
  E[4] = D[4] + D[5];
  E[5] = D[4] - D[5];
  E[6] = D[7] - D[6];
  E[7] = D[7] + D[6];
  E[8] = D[8];
  E[9] = R(D[14] * K[24] - D[9] * K[8]);
  E[10] = R(-D[10] * K[24] - D[13] * K[8]);
  E[11] = D[11];
  E[12] = D[12];
  E[13] = R(D[13] * K[24] - D[10] * K[8]);
  E[14] = R(D[14] * K[8] + D[9] * K[24]);
  E[15] = D[15];
  E[16] = D[16] + D[19];
  E[17] = D[17] + D[18];
  E[18] = D[17] - D[18];
  E[19] = D[16] - D[19];
  E[20] = D[23] - D[20];
  E[21] = D[22] - D[21];
  E[22] = D[22] + D[21];
  E[23] = D[23] + D[20];
  E[24] = D[24] + D[27];
  E[25] = D[25] + D[26];
  E[26] = D[25] - D[26];
  E[27] = D[24] - D[27];
  E[28] = D[31] - D[28];
  E[29] = D[30] - D[29];
  E[30] = D[30] + D[29];
  E[31] = D[31] + D[28];
  for (int k = 0; k < 4; ++k) F[k] = E[k];
  F[4] = R(E[4] * K[28] + E[7] * K[4]);
  F[5] = R(E[5] * K[12] + E[6] * K[20]);
  F[6] = R(E[5] * -K[20] + E[6] * K[12]);
  F[7] = R(E[4] * -K[4] + E[7] * K[28]);
  F[8] = E[8] + E[9];
  F[9] = E[8] - E[9];
  F[10] = E[11] - E[10];
  F[11] = E[11] + E[10];
  F[12] = E[12] + E[13];
  F[13] = E[12] - E[13];
  F[14] = E[15] - E[14];
  F[15] = E[15] + E[14];
  F[16] = E[16];
  // Partners again add up to 47 (17 with 30, 18 with 29, 21 with 26, 22 with 25), while the
  // entries at both ends of each group of four are copied.
  F[17] = R(E[30] * K[28] - E[17] * K[4]);
  F[18] = R(-E[18] * K[28] - E[29] * K[4]);
  F[19] = E[19];
  F[20] = E[20];
  F[21] = R(E[26] * K[12] - E[21] * K[20]);
  F[22] = R(-E[22] * K[12] - E[25] * K[20]);
  F[23] = E[23];
  F[24] = E[24];
  F[25] = R(E[25] * K[12] - E[22] * K[20]);
  F[26] = R(E[26] * K[20] + E[21] * K[12]);
  F[27] = E[27];
  F[28] = E[28];
  F[29] = R(E[29] * K[28] - E[18] * K[4]);
  F[30] = R(E[30] * K[4] + E[17] * K[28]);
  F[31] = E[31];
  for (int k = 0; k < 8; ++k) G[k] = F[k];
  G[8] = R(F[8] * K[30] + F[15] * K[2]);
  G[9] = R(F[9] * K[14] + F[14] * K[18]);
  G[10] = R(F[10] * K[22] + F[13] * K[10]);
  G[11] = R(F[11] * K[6] + F[12] * K[26]);
  G[12] = R(F[11] * -K[26] + F[12] * K[6]);
  G[13] = R(F[10] * -K[10] + F[13] * K[22]);
  G[14] = R(F[9] * -K[18] + F[14] * K[14]);
  G[15] = R(F[8] * -K[2] + F[15] * K[30]);
  for (int k = 16; k < 32; k += 4) {
    G[k] = F[k] + F[k + 1];
    G[k + 1] = F[k] - F[k + 1];
    G[k + 2] = F[k + 3] - F[k + 2];
    G[k + 3] = F[k + 3] + F[k + 2];
  }
  // The stages leave the outputs in bit-reversed order: the entry for k is k with its five bits
  // reversed, so 5 (00101) goes to 20 (10100). G[16..31] follow the same order in the assignments
  // below, G[17] leading to y[17] and G[18] to y[9].
  static constexpr uint8_t kEven[16] = {0, 16, 8, 24, 4, 20, 12, 28, 2, 18, 10, 26, 6, 22, 14, 30};
  for (int k = 0; k < 16; ++k) y[kEven[k]] = G[k];
  y[1] = R(G[16] * K[31] + G[31] * K[1]);
  y[17] = R(G[17] * K[15] + G[30] * K[17]);
  y[9] = R(G[18] * K[23] + G[29] * K[9]);
  y[25] = R(G[19] * K[7] + G[28] * K[25]);
  y[5] = R(G[20] * K[27] + G[27] * K[5]);
  y[21] = R(G[21] * K[11] + G[26] * K[21]);
  y[13] = R(G[22] * K[19] + G[25] * K[13]);
  y[29] = R(G[23] * K[3] + G[24] * K[29]);
  y[3] = R(G[23] * -K[29] + G[24] * K[3]);
  y[19] = R(G[22] * -K[13] + G[25] * K[19]);
  y[11] = R(G[21] * -K[21] + G[26] * K[11]);
  y[27] = R(G[20] * -K[5] + G[27] * K[27]);
  y[7] = R(G[19] * -K[25] + G[28] * K[7]);
  y[23] = R(G[18] * -K[9] + G[29] * K[23]);
  y[15] = R(G[17] * -K[17] + G[30] * K[15]);
  y[31] = R(G[16] * -K[1] + G[31] * K[31]);
}

// The sums stay unrounded until the outputs, so y[3] must be built from a, d and e and not from
// y[0] and y[2]. For the input 100, 0, 0, 0 the outputs are 32, 82, 93 and 61.
template <class T>
[[gnu::always_inline]] inline void Adst4(const T* x, T* y) {
  const T a = S1 * x[0] + S2 * x[1] + S4 * x[3];
  const T b = S3 * (x[0] + x[1] - x[3]);
  const T d = S4 * x[0] - S1 * x[1] + S2 * x[3];
  const T e = S3 * x[2];
  y[0] = R(a + e);
  y[1] = R(b);
  y[2] = R(d - e);
  // As S1 + S2 = S4, this equals S2 * x[0] - S4 * x[1] + S3 * x[2] - S1 * x[3].
  y[3] = R(d - a + e);
}

// Pairs samples from opposite ends (indices adding up to 7), rotates each pair, then combines the
// results in butterflies. The products in p are kept at full scale and rounded once after the sum
// or difference.
template <class T>
[[gnu::always_inline]] inline void Adst8(const T* x, T* y) {
  static constexpr uint8_t kIn[4][2] = {{7, 0}, {5, 2}, {3, 4}, {1, 6}};
  static constexpr uint8_t kK[4][2] = {{2, 30}, {10, 22}, {18, 14}, {26, 6}};
  T p[8], a[8];
  for (int m = 0; m < 4; ++m) {
    const T u = x[kIn[m][0]], w = x[kIn[m][1]];
    const int32_t ka = K[kK[m][0]], kb = K[kK[m][1]];
    p[2 * m] = ka * u + kb * w;
    p[2 * m + 1] = kb * u - ka * w;
  }
  for (int k = 0; k < 4; ++k) {
    a[k] = R(p[k] + p[k + 4]);
    a[k + 4] = R(p[k] - p[k + 4]);
  }
  const T b0 = a[0] + a[2], b1 = a[1] + a[3], b2 = a[0] - a[2], b3 = a[1] - a[3];
  const T q4 = K[8] * a[4] + K[24] * a[5], q5 = K[24] * a[4] - K[8] * a[5];
  const T q6 = K[8] * a[7] - K[24] * a[6], q7 = K[8] * a[6] + K[24] * a[7];
  const T b4 = R(q4 + q6), b5 = R(q5 + q7), b6 = R(q4 - q6), b7 = R(q5 - q7);
  const T d2 = R(K[16] * (b2 + b3)), d3 = R(K[16] * (b2 - b3));
  const T d6 = R(K[16] * (b6 + b7)), d7 = R(K[16] * (b6 - b7));
  // The odd outputs are negated after rounding; moving the minus into R would shift results that
  // fall on a half.
  y[0] = b0;
  y[1] = -b4;
  y[2] = d6;
  y[3] = -d2;
  y[4] = d3;
  y[5] = -d7;
  y[6] = b5;
  y[7] = -b1;
}

// The 16-point counterpart of Adst8, with input indices adding up to 15 and constant indices to
// 32. Only the upper halves of q and of b's second stage need rotations at this point; the lower
// half of b is plain sums and differences.
template <class T>
[[gnu::always_inline]] inline void Adst16(const T* x, T* y) {
  static constexpr uint8_t kIn[8][2] = {{15, 0}, {13, 2}, {11, 4}, {9, 6},
                                        {7, 8},  {5, 10}, {3, 12}, {1, 14}};
  static constexpr uint8_t kK[8][2] = {{1, 31},  {5, 27},  {9, 23}, {13, 19},
                                       {17, 15}, {21, 11}, {25, 7}, {29, 3}};
  T p[16], a[16], b[16], d[16], q[16], t[16];
  for (int m = 0; m < 8; ++m) {
    const T u = x[kIn[m][0]], w = x[kIn[m][1]];
    const int32_t ka = K[kK[m][0]], kb = K[kK[m][1]];
    p[2 * m] = ka * u + kb * w;
    p[2 * m + 1] = kb * u - ka * w;
  }
  for (int k = 0; k < 8; ++k) {
    a[k] = R(p[k] + p[k + 8]);
    a[k + 8] = R(p[k] - p[k + 8]);
  }
  for (int k = 0; k < 4; ++k) {
    b[k] = a[k] + a[k + 4];
    b[k + 4] = a[k] - a[k + 4];
  }
  q[8] = K[4] * a[8] + K[28] * a[9];
  q[9] = K[28] * a[8] - K[4] * a[9];
  q[10] = K[20] * a[10] + K[12] * a[11];
  q[11] = K[12] * a[10] - K[20] * a[11];
  q[12] = K[4] * a[13] - K[28] * a[12];
  q[13] = K[4] * a[12] + K[28] * a[13];
  q[14] = K[20] * a[15] - K[12] * a[14];
  q[15] = K[20] * a[14] + K[12] * a[15];
  for (int k = 8; k < 12; ++k) {
    b[k] = R(q[k] + q[k + 4]);
    b[k + 4] = R(q[k] - q[k + 4]);
  }
  d[0] = b[0] + b[2];
  d[1] = b[1] + b[3];
  d[2] = b[0] - b[2];
  d[3] = b[1] - b[3];
  d[8] = b[8] + b[10];
  d[9] = b[9] + b[11];
  d[10] = b[8] - b[10];
  d[11] = b[9] - b[11];
  // One rotation serves both b[4..7] and b[12..15], hence the step of 8. The other entries of t
  // are never set or read.
  for (int j = 4; j <= 12; j += 8) {
    t[j] = K[8] * b[j] + K[24] * b[j + 1];
    t[j + 1] = K[24] * b[j] - K[8] * b[j + 1];
    t[j + 2] = K[8] * b[j + 3] - K[24] * b[j + 2];
    t[j + 3] = K[8] * b[j + 2] + K[24] * b[j + 3];
    d[j] = R(t[j] + t[j + 2]);
    d[j + 1] = R(t[j + 1] + t[j + 3]);
    d[j + 2] = R(t[j] - t[j + 2]);
    d[j + 3] = R(t[j + 1] - t[j + 3]);
  }
  // Here the minus of e2 and e14 is applied before rounding, unlike the negations in out. With
  // d[2] + d[3] = 8192 the product is 5792.5 * 16384, so e2 is -5792, where negating afterwards
  // would give -5793.
  const T e2 = R(-K[16] * (d[2] + d[3])), e3 = R(K[16] * (d[2] - d[3]));
  const T e6 = R(K[16] * (d[6] + d[7])), e7 = R(K[16] * (d[7] - d[6]));
  const T e10 = R(K[16] * (d[10] + d[11])), e11 = R(K[16] * (d[11] - d[10]));
  const T e14 = R(-K[16] * (d[14] + d[15])), e15 = R(K[16] * (d[14] - d[15]));
  const T out[16] = {d[0], -d[8], d[12], -d[4], e6,   e14,    e10,  e2,
                     e3,   e11,   e15,   e7,    d[5], -d[13], d[9], -d[1]};
  for (int k = 0; k < 16; ++k) y[k] = out[k];
}

// One pass of the 4x4 Walsh-Hadamard transform: a lifting of four values
// that the inverse undoes exactly.
template <class T>
[[gnu::always_inline]] inline void WhtLift(T a, T b, T c, T d, T* out) {
  a = a + b;
  d = d - c;
  const T e = (a - d) >> 1;
  b = e - b;
  c = e - c;
  a = a - c;
  d = d + b;
  out[0] = a;
  out[1] = c;
  out[2] = d;
  out[3] = b;
}

// Pass-1 input scale, the rounding between the passes and after pass 2.
enum Scaling { k4x4, k8x8, k16x16Dct, k16x16Hybrid, k32x32 };

}  // namespace jexvp9encfwd

#endif
