// Dequantisation, inverse transforms and reconstruction of VP9 transform
// blocks. A block is n x n signed 16-bit values, row-major, element (i, j)
// at i x stride + j (strides in elements; the row index is the vertical
// frequency, (0, 0) the DC coefficient). Kernel names list the two
// one-dimensional transforms in the order they run: first along every row,
// then down every column (InvAdstInvDct: ADST rows, DCT columns). Element
// (0, 0) is dequantised with dc_qlookup[dcQIndex], every other element with
// ac_qlookup[acQIndex]; kernels take dcQIndex first, the reconstruction
// dispatchers acQIndex first.
//
// Every intermediate value is 16-bit: rotations round by 14 bits and
// saturate, sums and differences wrap. The x86-64 build binds every kernel
// name to its SSE2 form; the portable forms give the same results for every
// block whose intermediate values stay within 16 bits. All kernels are
// stateless and reentrant, check nothing, and run in place (output equal
// to input with the same stride).
#ifndef JEX_VIDEO_VP9_CODEC_COMMON_JEXVP9TRANSFORM_H
#define JEX_VIDEO_VP9_CODEC_COMMON_JEXVP9TRANSFORM_H

#include "jex/os/jextypes.h"

#define JEX_VP9_INVQUANT_ARGS                                                                      \
  const int16_t *coefficients, uint64_t coefficientStride, int16_t *output, uint64_t outputStride, \
      uint32_t dcQIndex, uint32_t acQIndex
#define JEX_VP9_INVTX_ARGS \
  const int16_t *input, uint64_t inputStride, int16_t *residual, uint64_t residualStride
#define JEX_VP9_INVTX_ADD_ARGS \
  const int16_t *input, uint64_t inputStride, uint8_t *destination, uint64_t destinationStride
#define JEX_VP9_INVQUANT_ADD_ARGS                                                \
  const int16_t *coefficients, uint64_t coefficientStride, uint8_t *destination, \
      uint64_t destinationStride, uint32_t dcQIndex, uint32_t acQIndex
#define JEX_VP9_DISPATCH_ARGS                                                              \
  const int16_t *coefficients, uint64_t coefficientStride, int16_t *residual,              \
      uint64_t residualStride, int16_t *scratch, uint64_t scratchStride, uint8_t acQIndex, \
      uint8_t dcQIndex, int32_t size
#define JEX_VP9_DISPATCH_ADD_ARGS                                                             \
  const int16_t *coefficients, uint64_t coefficientStride, uint8_t *destination,              \
      uint64_t destinationStride, int16_t *scratch, uint64_t scratchStride, uint8_t acQIndex, \
      uint8_t dcQIndex, int32_t size

extern "C" {

// Dequantisation; the 32x32 form halves the exact product toward zero and
// saturates.
void JexVp9InvQuant4x4_(JEX_VP9_INVQUANT_ARGS);
void JexVp9InvQuant8x8_(JEX_VP9_INVQUANT_ARGS);
void JexVp9InvQuant16x16_(JEX_VP9_INVQUANT_ARGS);
void JexVp9InvQuant32x32_(JEX_VP9_INVQUANT_ARGS);
// Dequantisation and inverse DCT in one pass.
void JexVp9InvQuantDct4x4_(JEX_VP9_INVQUANT_ARGS);
void JexVp9InvQuantDct8x8_(JEX_VP9_INVQUANT_ARGS);

// Inverse transforms with the final rounding shift (4, 5, 6, 6 by size).
void JexVp9InvDct4x4_(JEX_VP9_INVTX_ARGS);
void JexVp9InvDct8x8_(JEX_VP9_INVTX_ARGS);
void JexVp9InvDct16x16_(JEX_VP9_INVTX_ARGS);
void JexVp9InvDct32x32_(JEX_VP9_INVTX_ARGS);
void JexVp9InvAdst4x4_(JEX_VP9_INVTX_ARGS);
void JexVp9InvAdst8x8_(JEX_VP9_INVTX_ARGS);
void JexVp9InvAdst16x16_(JEX_VP9_INVTX_ARGS);
void JexVp9InvAdstInvDct4x4_(JEX_VP9_INVTX_ARGS);
void JexVp9InvAdstInvDct8x8_(JEX_VP9_INVTX_ARGS);
void JexVp9InvAdstInvDct16x16_(JEX_VP9_INVTX_ARGS);
void JexVp9InvDctInvAdst4x4_(JEX_VP9_INVTX_ARGS);
void JexVp9InvDctInvAdst8x8_(JEX_VP9_INVTX_ARGS);
void JexVp9InvDctInvAdst16x16_(JEX_VP9_INVTX_ARGS);
// The inverse Walsh-Hadamard transform of lossless blocks (input already
// multiplied by 4); no final shift.
void JexVp9InvWht4x4_(JEX_VP9_INVTX_ARGS);

// The same transforms added into the prediction at destination, each pixel
// clamped to 0 .. 255.
void JexVp9InvQuantDctAdd4x4_(JEX_VP9_INVQUANT_ADD_ARGS);
void JexVp9InvQuantDctAdd8x8_(JEX_VP9_INVQUANT_ADD_ARGS);
void JexVp9InvDctAdd4x4_(JEX_VP9_INVTX_ADD_ARGS);
void JexVp9InvDctAdd8x8_(JEX_VP9_INVTX_ADD_ARGS);
void JexVp9InvDctAdd16x16_(JEX_VP9_INVTX_ADD_ARGS);
void JexVp9InvDctAdd32x32_(JEX_VP9_INVTX_ADD_ARGS);
void JexVp9InvAdstAdd4x4_(JEX_VP9_INVTX_ADD_ARGS);
void JexVp9InvAdstAdd8x8_(JEX_VP9_INVTX_ADD_ARGS);
void JexVp9InvAdstAdd16x16_(JEX_VP9_INVTX_ADD_ARGS);
void JexVp9InvAdstInvDctAdd4x4_(JEX_VP9_INVTX_ADD_ARGS);
void JexVp9InvAdstInvDctAdd8x8_(JEX_VP9_INVTX_ADD_ARGS);
void JexVp9InvAdstInvDctAdd16x16_(JEX_VP9_INVTX_ADD_ARGS);
void JexVp9InvDctInvAdstAdd4x4_(JEX_VP9_INVTX_ADD_ARGS);
void JexVp9InvDctInvAdstAdd8x8_(JEX_VP9_INVTX_ADD_ARGS);
void JexVp9InvDctInvAdstAdd16x16_(JEX_VP9_INVTX_ADD_ARGS);
void JexVp9InvWhtAdd4x4_(JEX_VP9_INVTX_ADD_ARGS);

// The 2-D DCT added into the prediction for a block whose coefficients were
// placed in the default scan order of its size and are zero from scan
// position eob on: the same pixels as JexVp9InvDctAddNxN_, with less work
// when eob is small (the coefficients then lie in the top-left 4 x 4, 8 x 8
// or 16 x 16: 8x8 up to eob 12; 16x16 up to 10 and 38; 32x32 up to 9, 34
// and 135). The decoder calls them for DCT_DCT blocks with the eob it read.
// (JexVp9InvDctAdd16x16_ and JexVp9InvDctAdd32x32_ find that square by
// reading the block; these take it from eob.) Unlike the names above, the
// 16x16 and 32x32 forms run their column pass in AVX2 where the processor
// has it, with the same results.
void JexVp9InvDctAddEob8x8_(JEX_VP9_INVTX_ADD_ARGS, uint32_t eob);
void JexVp9InvDctAddEob16x16_(JEX_VP9_INVTX_ADD_ARGS, uint32_t eob);
void JexVp9InvDctAddEob32x32_(JEX_VP9_INVTX_ADD_ARGS, uint32_t eob);

// Dispatchers by size: 4, 8, 16, and any other value the 32x32 path, which
// is the DCT for every type. The scratch block receives the dequantised
// coefficients and may be the coefficient block itself.
void JexVp9InvQuantInvDct_(JEX_VP9_DISPATCH_ARGS);
void JexVp9InvQuantInvAdst_(JEX_VP9_DISPATCH_ARGS);
void JexVp9InvQuantInvAdstInvDct_(JEX_VP9_DISPATCH_ARGS);
void JexVp9InvQuantInvDctInvAdst_(JEX_VP9_DISPATCH_ARGS);
void JexVp9InvQuantInvDctAdd_(JEX_VP9_DISPATCH_ADD_ARGS);
void JexVp9InvQuantInvAdstAdd_(JEX_VP9_DISPATCH_ADD_ARGS);
void JexVp9InvQuantInvAdstInvDctAdd_(JEX_VP9_DISPATCH_ADD_ARGS);
void JexVp9InvQuantInvDctInvAdstAdd_(JEX_VP9_DISPATCH_ADD_ARGS);
// The inverse transform of a dequantised block added into the prediction,
// by transform size (0 .. 3: 4x4 .. 32x32) and type (0 DCT both ways, 1
// ADST columns, 2 ADST rows, 3 ADST both ways; 32x32 is always the DCT);
// lossless blocks take the Walsh-Hadamard transform (4x4 only).
void JexVp9InvTxAdd_(JEX_VP9_INVTX_ADD_ARGS, uint32_t txSize, uint32_t txType, bool lossless);

// One-dimensional portable kernels: row forms map n contiguous values,
// column forms n values spaced by the strides. The output must not overlap
// the input.
void JexVp9InvDct1x4_(const int16_t* input, uint64_t inputStride, int16_t* output,
                      uint64_t outputStride);
void JexVp9InvDct8x1_(const int16_t* input, int16_t* output);
void JexVp9InvDct1x8_(const int16_t* input, uint64_t inputStride, int16_t* output,
                      uint64_t outputStride);
void JexVp9InvDct16x1_(const int16_t* input, int16_t* output);
void JexVp9InvDct1x16_(const int16_t* input, uint64_t inputStride, int16_t* output,
                       uint64_t outputStride);
void JexVp9InvDct32x1_(const int16_t* input, int16_t* output);
void JexVp9InvDct1x32_(const int16_t* input, uint64_t inputStride, int16_t* output,
                       uint64_t outputStride);
void JexVp9InvAdst8x1_(const int16_t* input, int16_t* output);
void JexVp9InvAdst1x8_(const int16_t* input, uint64_t inputStride, int16_t* output,
                       uint64_t outputStride);
void JexVp9InvAdst16x1_(const int16_t* input, int16_t* output);
void JexVp9InvAdst1x16_(const int16_t* input, uint64_t inputStride, int16_t* output,
                        uint64_t outputStride);
}

#endif
