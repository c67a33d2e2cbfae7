// The portable forms of the dequantisation, inverse transform and
// reconstruction kernels: plain scalar integer arithmetic, the row pass into
// a work block on the stack, then the column pass.
#include "jex/video/vp9/codec/common/jexvp9tables_gen.h"
#include "jex/video/vp9/codec/common/jexvp9transform_impl.h"

namespace {

// One 16-bit value; 32-bit products with two's-complement wrap.
struct ScalarOps_ {
  typedef int16_t V;
  typedef int32_t P;
  static V Zero() { return 0; }
  // The sum is formed in unsigned arithmetic and cut to 16 bits, so overflow wraps without signed
  // overflow: 32767 + 1 gives -32768. Sub and Neg work the same way, and Neg(-32768) stays -32768.
  static V Add(V a, V b) { return (V)(uint16_t)((uint32_t)(uint16_t)a + (uint16_t)b); }
  static V Sub(V a, V b) { return (V)(uint16_t)((uint32_t)(uint16_t)a - (uint16_t)b); }
  static V Neg(V a) { return (V)(uint16_t)(0u - (uint16_t)a); }
  // With the 14-bit constants a product is at most 32768 * 16384 = 2^29 in magnitude, so it fits
  // an int. The sum is taken unsigned, as in AddP and SubP, where adding two such sums can wrap.
  static P Mul2(V a, int ca, V b, int cb) { return (P)((uint32_t)(a * ca) + (uint32_t)(b * cb)); }
  static P AddP(P a, P b) { return (P)((uint32_t)a + (uint32_t)b); }
  static P SubP(P a, P b) { return (P)((uint32_t)a - (uint32_t)b); }
  static V Round(P p) {
    // The 8192 is half of 1 << 14, so this rounds to nearest before the clamp. For Mul2(100,
    // 11585, 100, 11585) = 2317000 the result is 2325192 >> 14 = 141.
    int32_t r = ((int32_t)((uint32_t)p + 8192u)) >> 14;
    return (V)(r < -32768 ? -32768 : (r > 32767 ? 32767 : r));
  }
};

typedef JexVp9Tx<ScalarOps_> ScalarTx_;
typedef void (*ScalarOneD_)(const int16_t* in, int16_t* out);

// Gives the transforms one signature that fits ScalarOneD_, so the two-dimensional code can take
// the row and column passes as arguments. N outside 4, 8, 16 and 32 matches no branch and would
// leave out unwritten.
template <int N>
void ScalarIdct_(const int16_t* in, int16_t* out) {
  if (N == 4) ScalarTx_::Idct4(in, out);
  if (N == 8) ScalarTx_::Idct8(in, out);
  if (N == 16) ScalarTx_::Idct16(in, out);
  if (N == 32) ScalarTx_::Idct32(in, out);
}
// There is no 32-point branch here: instantiated with 32 it would compile but write nothing to
// out.
template <int N>
void ScalarIadst_(const int16_t* in, int16_t* out) {
  if (N == 4) ScalarTx_::Iadst4(in, out);
  if (N == 8) ScalarTx_::Iadst8(in, out);
  if (N == 16) ScalarTx_::Iadst16(in, out);
}

// The final shift of the column pass grows with the block, from 4 for 4x4 to 5 for 8x8 and 6 for
// both 16x16 and 32x32.
constexpr int ScalarShift_(int n) { return n == 4 ? 4 : (n == 8 ? 5 : 6); }

// Rows into the work block, columns out with the final rounding, computed
// in 32 bits.
template <int N>
void ScalarTwoD_(const int16_t* in, uint64_t inStride, int16_t* out, uint64_t outStride,
                 ScalarOneD_ row, ScalarOneD_ col) {
  // All input is consumed into work before the first output is written, so in and out may overlap.
  // In a 4x4 DCT with only a DC of 64, the row pass gives 45 across the first row, the column pass
  // gives 32 everywhere, and (32 + 8) >> 4 leaves a residual of 2 in all 16 places.
  int16_t work[N * N], v[N], w[N];
  for (int r = 0; r < N; ++r) {
    for (int k = 0; k < N; ++k) v[k] = in[r * inStride + k];
    row(v, work + r * N);
  }
  const int s = ScalarShift_(N);
  for (int c = 0; c < N; ++c) {
    for (int i = 0; i < N; ++i) v[i] = work[i * N + c];
    col(v, w);
    // w[i] is promoted to int before half of the divisor is added, so a value near 32767 does not
    // wrap. The shift is arithmetic: with s = 4, -8 becomes 0 and -9 becomes -1.
    for (int i = 0; i < N; ++i) out[i * outStride + c] = (int16_t)((w[i] + (1 << (s - 1))) >> s);
  }
}

// The residual is packed, N values a row, while stride applies to the pixels only.
template <int N>
void Add_(const int16_t* residual, uint8_t* dst, uint64_t stride) {
  for (int i = 0; i < N; ++i)
    for (int j = 0; j < N; ++j) {
      // The sum is held in an int so that it can leave the pixel range before clamping: 250 + 10
      // is stored as 255 and 3 - 10 as 0.
      int v = dst[i * stride + j] + residual[i * N + j];
      dst[i * stride + j] = (uint8_t)(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
}

template <int N>
void ScalarTwoDAdd_(const int16_t* in, uint64_t inStride, uint8_t* dst, uint64_t dstStride,
                    ScalarOneD_ row, ScalarOneD_ col) {
  // The residual is completed in a local block first, because the prediction already in dst is
  // still needed for the addition.
  int16_t residual[N * N];
  ScalarTwoD_<N>(in, inStride, residual, N, row, col);
  Add_<N>(residual, dst, dstStride);
}

template <int N>
void ScalarDequant_(const int16_t* in, uint64_t inStride, int16_t* out, uint64_t outStride,
                    uint32_t dcQIndex, uint32_t acQIndex) {
  // The mask keeps both table indices within 0 to 255 whatever the caller passes.
  const int dc = JexVp9DcQLookup[dcQIndex & 255], ac = JexVp9AcQLookup[acQIndex & 255];
  for (int i = 0; i < N; ++i) {
    // The whole row is read before it is written, so the kernel runs in place.
    int16_t row[N];
    for (int j = 0; j < N; ++j) row[j] = in[i * inStride + j];
    for (int j = 0; j < N; ++j) {
      // Only the top left coefficient uses the DC step. A 16-bit coefficient times a 16-bit step
      // fits in 32 bits.
      int32_t p = (int32_t)row[j] * (i == 0 && j == 0 ? dc : ac);
      // Division truncates toward zero where a right shift would round down: -15 becomes -7, not
      // -8. The halving has to come before the cut to 16 bits, or the high bits would already be
      // lost.
      if (N == 32) p /= 2;
      // Keeps the low 16 bits instead of saturating, so a product of 80000 is stored as 14464.
      out[i * outStride + j] = (int16_t)(uint16_t)(uint32_t)p;
    }
  }
}

// One lossless Walsh-Hadamard pass made of additions and one halving. The inputs arrive in the
// order a, c, d, b, and the steps depend on their order, since b and c are replaced before a and d
// use them. With shift 2, {16, 0, 0, 0} starts as a = 4, gives e = 2 and ends as {2, 2, 2, 2}.
void Wht1_(const int16_t* in, int16_t* out, int shift) {
  typedef ScalarOps_ O;
  int16_t a = (int16_t)(in[0] >> shift), c = (int16_t)(in[1] >> shift);
  int16_t d = (int16_t)(in[2] >> shift), b = (int16_t)(in[3] >> shift);
  a = O::Add(a, c);
  d = O::Sub(d, b);
  int16_t e = (int16_t)(O::Sub(a, d) >> 1);
  b = O::Sub(e, b);
  c = O::Sub(e, c);
  a = O::Sub(a, b);
  d = O::Add(d, c);
  out[0] = a;
  out[1] = b;
  out[2] = c;
  out[3] = d;
}

// Only the row pass removes the two extra low bits of the coefficients; shifting again in the
// column pass would lose residual precision.
void ScalarWhtRow_(const int16_t* in, int16_t* out) { Wht1_(in, out, 2); }
void ScalarWhtCol_(const int16_t* in, int16_t* out) { Wht1_(in, out, 0); }

// Unlike ScalarTwoD_, the column results are stored without a final rounding shift. A lone DC of
// 16 becomes a first row of 2s and then a residual of 1 in all 16 places.
void Wht_(const int16_t* in, uint64_t inStride, int16_t* out, uint64_t outStride) {
  int16_t work[16], v[4], w[4];
  for (int r = 0; r < 4; ++r) {
    for (int k = 0; k < 4; ++k) v[k] = in[r * inStride + k];
    ScalarWhtRow_(v, work + r * 4);
  }
  for (int c = 0; c < 4; ++c) {
    for (int i = 0; i < 4; ++i) v[i] = work[i * 4 + c];
    ScalarWhtCol_(v, w);
    for (int i = 0; i < 4; ++i) out[i * outStride + c] = w[i];
  }
}

// Column forms over strided values.
template <int N>
void Column_(ScalarOneD_ f, const int16_t* in, uint64_t inStride, int16_t* out,
             uint64_t outStride) {
  // Strided values are gathered into v and scattered from w, because the transforms index
  // contiguous arrays. Reading everything first also lets in and out be the same column.
  int16_t v[N], w[N];
  for (int i = 0; i < N; ++i) v[i] = in[i * inStride];
  f(v, w);
  for (int i = 0; i < N; ++i) out[i * outStride] = w[i];
}

}  // namespace

// One-dimensional kernels.
void JexVp9InvDct1x4_(const int16_t* in, uint64_t inStride, int16_t* out, uint64_t outStride) {
  Column_<4>(ScalarIdct_<4>, in, inStride, out, outStride);
}
// The row form needs no gathering: its eight inputs and eight outputs are contiguous. The
// transform reads its inputs before it writes, so it can run in place.
void JexVp9InvDct8x1_(const int16_t* in, int16_t* out) { ScalarIdct_<8>(in, out); }
void JexVp9InvDct1x8_(const int16_t* in, uint64_t inStride, int16_t* out, uint64_t outStride) {
  Column_<8>(ScalarIdct_<8>, in, inStride, out, outStride);
}
void JexVp9InvDct16x1_(const int16_t* in, int16_t* out) { ScalarIdct_<16>(in, out); }
void JexVp9InvDct1x16_(const int16_t* in, uint64_t inStride, int16_t* out, uint64_t outStride) {
  Column_<16>(ScalarIdct_<16>, in, inStride, out, outStride);
}
void JexVp9InvDct32x1_(const int16_t* in, int16_t* out) { ScalarIdct_<32>(in, out); }
void JexVp9InvDct1x32_(const int16_t* in, uint64_t inStride, int16_t* out, uint64_t outStride) {
  Column_<32>(ScalarIdct_<32>, in, inStride, out, outStride);
}
void JexVp9InvAdst8x1_(const int16_t* in, int16_t* out) { ScalarIadst_<8>(in, out); }
void JexVp9InvAdst1x8_(const int16_t* in, uint64_t inStride, int16_t* out, uint64_t outStride) {
  Column_<8>(ScalarIadst_<8>, in, inStride, out, outStride);
}
void JexVp9InvAdst16x1_(const int16_t* in, int16_t* out) { ScalarIadst_<16>(in, out); }
void JexVp9InvAdst1x16_(const int16_t* in, uint64_t inStride, int16_t* out, uint64_t outStride) {
  Column_<16>(ScalarIadst_<16>, in, inStride, out, outStride);
}

// Dequantisation.
void JexVp9InvQuant4x4Portable_(JEX_VP9_INVQUANT_ARGS) {
  ScalarDequant_<4>(coefficients, coefficientStride, output, outputStride, dcQIndex, acQIndex);
}
void JexVp9InvQuant8x8Portable_(JEX_VP9_INVQUANT_ARGS) {
  ScalarDequant_<8>(coefficients, coefficientStride, output, outputStride, dcQIndex, acQIndex);
}
void JexVp9InvQuant16x16Portable_(JEX_VP9_INVQUANT_ARGS) {
  ScalarDequant_<16>(coefficients, coefficientStride, output, outputStride, dcQIndex, acQIndex);
}
void JexVp9InvQuant32x32Portable_(JEX_VP9_INVQUANT_ARGS) {
  ScalarDequant_<32>(coefficients, coefficientStride, output, outputStride, dcQIndex, acQIndex);
}
void JexVp9InvQuantDct4x4Portable_(JEX_VP9_INVQUANT_ARGS) {
  // Dequantised values go to a packed local block, hence the stride of 4 in both calls, and the
  // caller's coefficients stay unchanged.
  int16_t work[16];
  ScalarDequant_<4>(coefficients, coefficientStride, work, 4, dcQIndex, acQIndex);
  ScalarTwoD_<4>(work, 4, output, outputStride, ScalarIdct_<4>, ScalarIdct_<4>);
}
void JexVp9InvQuantDct8x8Portable_(JEX_VP9_INVQUANT_ARGS) {
  int16_t work[64];
  ScalarDequant_<8>(coefficients, coefficientStride, work, 8, dcQIndex, acQIndex);
  ScalarTwoD_<8>(work, 8, output, outputStride, ScalarIdct_<8>, ScalarIdct_<8>);
}

// Transforms.
// The add forms are named by inserting Add before the size.
#define JEX_TX_PAIR_(base, size, n, row, col)                                              \
  void base##size##Portable_(JEX_VP9_INVTX_ARGS) {                                         \
    ScalarTwoD_<n>(input, inputStride, residual, residualStride, row<n>, col<n>);          \
  }                                                                                        \
  void base##Add##size##Portable_(JEX_VP9_INVTX_ADD_ARGS) {                                \
    ScalarTwoDAdd_<n>(input, inputStride, destination, destinationStride, row<n>, col<n>); \
  }
// The fourth argument is the row pass and the fifth the column pass, so JexVp9InvAdstInvDct runs
// the ADST along rows and the DCT down columns, and JexVp9InvDctInvAdst does the reverse. Swapping
// them would still compile but give wrong residuals. The 32x32 size has the DCT only.
JEX_TX_PAIR_(JexVp9InvDct, 4x4, 4, ScalarIdct_, ScalarIdct_)
JEX_TX_PAIR_(JexVp9InvDct, 8x8, 8, ScalarIdct_, ScalarIdct_)
JEX_TX_PAIR_(JexVp9InvDct, 16x16, 16, ScalarIdct_, ScalarIdct_)
JEX_TX_PAIR_(JexVp9InvDct, 32x32, 32, ScalarIdct_, ScalarIdct_)
JEX_TX_PAIR_(JexVp9InvAdst, 4x4, 4, ScalarIadst_, ScalarIadst_)
JEX_TX_PAIR_(JexVp9InvAdst, 8x8, 8, ScalarIadst_, ScalarIadst_)
JEX_TX_PAIR_(JexVp9InvAdst, 16x16, 16, ScalarIadst_, ScalarIadst_)
JEX_TX_PAIR_(JexVp9InvAdstInvDct, 4x4, 4, ScalarIadst_, ScalarIdct_)
JEX_TX_PAIR_(JexVp9InvAdstInvDct, 8x8, 8, ScalarIadst_, ScalarIdct_)
JEX_TX_PAIR_(JexVp9InvAdstInvDct, 16x16, 16, ScalarIadst_, ScalarIdct_)
JEX_TX_PAIR_(JexVp9InvDctInvAdst, 4x4, 4, ScalarIdct_, ScalarIadst_)
JEX_TX_PAIR_(JexVp9InvDctInvAdst, 8x8, 8, ScalarIdct_, ScalarIadst_)
JEX_TX_PAIR_(JexVp9InvDctInvAdst, 16x16, 16, ScalarIdct_, ScalarIadst_)
#undef JEX_TX_PAIR_

void JexVp9InvQuantDctAdd4x4Portable_(JEX_VP9_INVQUANT_ADD_ARGS) {
  int16_t work[16];
  ScalarDequant_<4>(coefficients, coefficientStride, work, 4, dcQIndex, acQIndex);
  ScalarTwoDAdd_<4>(work, 4, destination, destinationStride, ScalarIdct_<4>, ScalarIdct_<4>);
}
void JexVp9InvQuantDctAdd8x8Portable_(JEX_VP9_INVQUANT_ADD_ARGS) {
  int16_t work[64];
  ScalarDequant_<8>(coefficients, coefficientStride, work, 8, dcQIndex, acQIndex);
  ScalarTwoDAdd_<8>(work, 8, destination, destinationStride, ScalarIdct_<8>, ScalarIdct_<8>);
}

void JexVp9InvWht4x4Portable_(JEX_VP9_INVTX_ARGS) {
  Wht_(input, inputStride, residual, residualStride);
}
void JexVp9InvWhtAdd4x4Portable_(JEX_VP9_INVTX_ADD_ARGS) {
  // This local residual is packed with a stride of 4, the layout that Add_<4> expects.
  int16_t residual[16];
  Wht_(input, inputStride, residual, 4);
  Add_<4>(residual, destination, destinationStride);
}
