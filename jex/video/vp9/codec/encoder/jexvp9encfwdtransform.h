// The encoder's forward transforms and quantiser: the VP9 forward DCT at
// 4x4 to 32x32, the hybrid ADST/DCT at 4x4 to 16x16, the quantiser of each
// size and the kernels that run transform and quantiser in one call. A
// residual is the difference of two 8-bit pictures (-255..255), but every
// transform is exact for any 16-bit residual, a coefficient beyond 16 bits
// saturated to the nearest one 16 bits hold; blocks are
// row-major with strides in elements; coefficient (v, h) is vertical
// frequency v, horizontal frequency h, in natural order (no scan). All are
// pure functions that cannot fail; a transform may run in place.
#ifndef JEX_VIDEO_VP9_CODEC_ENCODER_JEXVP9ENCFWDTRANSFORM_H
#define JEX_VIDEO_VP9_CODEC_ENCODER_JEXVP9ENCFWDTRANSFORM_H

#include "jex/os/jextypes.h"

#define JEX_VP9_FWDTX_ARGS \
  const int16_t *residual, uint64_t residualStride, int16_t *coefficients, uint64_t coefficientStride
#define JEX_VP9_QUANT_ARGS                                                                \
  const int16_t *coefficients, uint64_t coefficientStride, int16_t *levels,               \
      uint64_t levelStride, uint8_t dcQIndex, uint8_t acQIndex, uint32_t *nonZeroCount
#define JEX_VP9_DIFFQUANT_ARGS                                                             \
  const uint8_t *source, uint64_t sourceStride, const uint8_t *prediction,                 \
      uint64_t predictionStride, int16_t *levels, uint64_t levelStride, uint8_t dcQIndex, \
      uint8_t acQIndex, uint32_t *nonZeroCount

// Multiplier, shift and rounding by quantiser index: level = ((|c| +
// rounding) x multiplier) >> shift equals floor((|c| + rounding) / step).
typedef struct JexVp9QuantTableRecord {
  uint16_t dcMultiplier[256];
  uint16_t dcShift[256];
  uint16_t dcRounding[256];
  uint16_t acMultiplier[256];
  uint16_t acShift[256];
  uint16_t acRounding[256];
} JexVp9QuantTableRecord;

extern "C" {

extern const JexVp9QuantTableRecord JexVp9QuantTable;

// The same with the AC rounding of every index above 0 at the given
// sixteenths of the step (1 to 8; any other value gives JexVp9QuantTable,
// whose rounding is 6 sixteenths), the DC rounding JexVp9QuantTable's.
const JexVp9QuantTableRecord* JexVp9QuantTableOfRounding_(uint32_t sixteenths);

// The table the calling thread's quantisers read (scalar and SSE2 alike):
// JexVp9QuantTable unless a coder set another for the blocks it codes, and
// set back. Constant-initialised, so the quantisers read it without a
// call to a thread-local initialiser.
extern thread_local constinit const JexVp9QuantTableRecord* JexVp9ActiveQuantTable;

// The transforms (SSE2, four columns or rows a step).
void JexVp9Dct4x4_(JEX_VP9_FWDTX_ARGS);
void JexVp9Dct8x8_(JEX_VP9_FWDTX_ARGS);
void JexVp9Dct16x16_(JEX_VP9_FWDTX_ARGS);
void JexVp9Dct32x32_(JEX_VP9_FWDTX_ARGS);
// Hybrids: the first name is the vertical transform (down the columns).
void JexVp9Adst4x4_(JEX_VP9_FWDTX_ARGS);
void JexVp9AdstDct4x4_(JEX_VP9_FWDTX_ARGS);
void JexVp9DctAdst4x4_(JEX_VP9_FWDTX_ARGS);
void JexVp9Adst8x8_(JEX_VP9_FWDTX_ARGS);
void JexVp9AdstDct8x8_(JEX_VP9_FWDTX_ARGS);
void JexVp9DctAdst8x8_(JEX_VP9_FWDTX_ARGS);
void JexVp9Adst16x16_(JEX_VP9_FWDTX_ARGS);
void JexVp9AdstDct16x16_(JEX_VP9_FWDTX_ARGS);
void JexVp9DctAdst16x16_(JEX_VP9_FWDTX_ARGS);
// Their scalar forms, with the same results, by size (0 4x4 .. 3 32x32) and
// VP9 transform type (0 DCT_DCT, 1 ADST_DCT, 2 DCT_ADST, 3 ADST_ADST; 32x32
// is always the DCT).
void JexVp9FwdTransformScalar_(JEX_VP9_FWDTX_ARGS, uint32_t size, uint32_t type);

// The 4x4 Walsh-Hadamard transform of lossless coding, scaled by 4 so that
// quantiser index 0 (step 4) keeps every coefficient exactly.
void JexVp9Wht4x4_(JEX_VP9_FWDTX_ARGS);
void JexVp9Wht4x4Scalar_(JEX_VP9_FWDTX_ARGS);
// The Walsh-Hadamard transform then the 4x4 quantiser.
void JexVp9WhtQuant4x4_(JEX_VP9_QUANT_ARGS);
// ADST both ways then the quantiser of the same size.
void JexVp9AdstQuant4x4_(JEX_VP9_QUANT_ARGS);
void JexVp9AdstQuant8x8_(JEX_VP9_QUANT_ARGS);
void JexVp9AdstQuant16x16_(JEX_VP9_QUANT_ARGS);
// source - prediction, Walsh-Hadamard, quantiser index 0.
void JexVp9DiffWhtQuant4x4_(const uint8_t* source, uint64_t sourceStride,
                            const uint8_t* prediction, uint64_t predictionStride, int16_t* levels,
                            uint64_t levelStride, uint32_t* nonZeroCount);

// Quantisers (SSE2); the 32x32 form quantises against half the step. The
// levels may be the coefficients (same stride).
void JexVp9Quant4x4_(JEX_VP9_QUANT_ARGS);
void JexVp9Quant8x8_(JEX_VP9_QUANT_ARGS);
void JexVp9Quant16x16_(JEX_VP9_QUANT_ARGS);
void JexVp9Quant32x32_(JEX_VP9_QUANT_ARGS);
// Their scalar forms, with the same results: n x n for n = 4, 8 or 16.
void JexVp9QuantScalar_(JEX_VP9_QUANT_ARGS, uint32_t n);
void JexVp9Quant32x32Scalar_(JEX_VP9_QUANT_ARGS);

// Transform and quantiser in one call, from a residual or from source and
// prediction pixels.
void JexVp9DctQuant4x4_(JEX_VP9_QUANT_ARGS);
void JexVp9DctQuant8x8_(JEX_VP9_QUANT_ARGS);
void JexVp9DiffDctQuant4x4_(JEX_VP9_DIFFQUANT_ARGS);
void JexVp9DiffDctQuant8x8_(JEX_VP9_DIFFQUANT_ARGS);

// Dispatch by transform size (0 4x4 .. 3 32x32) and VP9 transform type (0
// DCT_DCT, 1 ADST_DCT, 2 DCT_ADST, 3 ADST_ADST; 32x32 is always DCT):
// residual = source - prediction, transform, quantise. scratch holds
// (4 << size)^2 values.
void JexVp9DiffTransformQuant_(const uint8_t* source, uint64_t sourceStride,
                               const uint8_t* prediction, uint64_t predictionStride,
                               int16_t* levels, uint64_t levelStride, int16_t* scratch,
                               uint32_t size, uint32_t type, uint8_t dcQIndex, uint8_t acQIndex,
                               uint32_t* nonZeroCount);
// The same for one transform type each (size 3 is always the DCT).
#define JEX_VP9_DIFF_DISPATCH_ARGS                                                           \
  const uint8_t *source, uint64_t sourceStride, const uint8_t *prediction,                   \
      uint64_t predictionStride, int16_t *levels, uint64_t levelStride, int16_t *scratch,    \
      uint32_t size, uint8_t dcQIndex, uint8_t acQIndex, uint32_t *nonZeroCount
void JexVp9DiffDctQuant_(JEX_VP9_DIFF_DISPATCH_ARGS);
void JexVp9DiffAdstDctQuant_(JEX_VP9_DIFF_DISPATCH_ARGS);
void JexVp9DiffDctAdstQuant_(JEX_VP9_DIFF_DISPATCH_ARGS);
void JexVp9DiffAdstQuant_(JEX_VP9_DIFF_DISPATCH_ARGS);
// The same from a residual, by size (0 4x4 .. 3 32x32); scratch holds
// (4 << size)^2 values; the hybrids take sizes 0 to 2.
void JexVp9AdstDctQuant_(const int16_t* residual, uint64_t residualStride, int16_t* levels,
                         uint64_t levelStride, int16_t* scratch, uint32_t size, uint8_t dcQIndex,
                         uint8_t acQIndex, uint32_t* nonZeroCount);
void JexVp9DctAdstQuant_(const int16_t* residual, uint64_t residualStride, int16_t* levels,
                         uint64_t levelStride, int16_t* scratch, uint32_t size, uint8_t dcQIndex,
                         uint8_t acQIndex, uint32_t* nonZeroCount);
void JexVp9AdstQuant_(const int16_t* residual, uint64_t residualStride, int16_t* levels,
                      uint64_t levelStride, int16_t* scratch, uint32_t size, uint8_t dcQIndex,
                      uint8_t acQIndex, uint32_t* nonZeroCount);
void JexVp9DctQuant_(const int16_t* residual, uint64_t residualStride, int16_t* levels,
                     uint64_t levelStride, int16_t* scratch, uint32_t size, uint8_t dcQIndex,
                     uint8_t acQIndex, uint32_t* nonZeroCount);
}

#endif
