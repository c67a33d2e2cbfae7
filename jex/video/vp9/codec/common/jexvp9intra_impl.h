// Private to the intra predictors, the jump table and their tests: the
// portable and SSSE3 forms of the slot kernels.
#ifndef JEX_VIDEO_VP9_CODEC_COMMON_JEXVP9INTRA_IMPL_H
#define JEX_VIDEO_VP9_CODEC_COMMON_JEXVP9INTRA_IMPL_H

#include "jex/os/jextypes.h"

// Spells the kernels' parameter lists once as macros and declares two implementations of each slot
// kernel with them, so both forms of a kernel have the same signature and fit the same function
// pointer. The lists differ by the edges a mode reads: both, the row above alone, or the left
// column alone. The SSSE3 set calls into the portable set for block sizes it has no vector code
// for. V and H have a single form, which the multi-prediction kernels of both sets call.
#define JEX_VP9_INTRA_ARGS                                                                 \
  uint8_t *dst, uint32_t dstStride, uint32_t n, const uint8_t *above, const uint8_t *left, \
      uint32_t leftStride
#define JEX_VP9_INTRA_ABOVE_ARGS uint8_t *dst, uint32_t dstStride, uint32_t n, const uint8_t *above
#define JEX_VP9_INTRA_LEFT_ARGS \
  uint8_t *dst, uint32_t dstStride, uint32_t n, const uint8_t *left, uint32_t leftStride
// There is no n because the block is fixed at 4x4, and above must not be null: these kernels read
// it without testing for a missing edge.
#define JEX_VP9_INTRA_AR_ARGS uint8_t *dst, uint32_t dstStride, const uint8_t *above
// sads receives ten sums, indexed by mode number 0 .. 9. The predictions themselves stay in a
// buffer inside the kernel.
#define JEX_VP9_INTRA_MULTI_ARGS                                                \
  uint32_t *sads, const uint8_t *src, uint32_t srcStride, const uint8_t *above, \
      uint8_t aboveRight, const uint8_t *left, uint32_t leftStride
// preds must hold 10 * 16 = 160 bytes. The block for mode m starts at preds + 16 * m and its rows
// are 4 bytes apart.
#define JEX_VP9_INTRA_MULTI_PRED_ARGS                                                           \
  uint8_t *preds, uint32_t *sads, const uint8_t *src, uint32_t srcStride, const uint8_t *above, \
      uint8_t aboveRight, const uint8_t *left, uint32_t leftStride

extern "C" {

// The reference (jexvp9intra_portable.cpp).
void JexVp9IntraGetPredDCPortable_(JEX_VP9_INTRA_ARGS);
void JexVp9IntraGetPredTMPortable_(JEX_VP9_INTRA_ARGS);
void JexVp9IntraGetPredD117Portable_(JEX_VP9_INTRA_ARGS);
void JexVp9IntraGetPredD135Portable_(JEX_VP9_INTRA_ARGS);
void JexVp9IntraGetPredD153Portable_(JEX_VP9_INTRA_ARGS);
void JexVp9IntraGetPredD45Portable_(JEX_VP9_INTRA_ABOVE_ARGS);
void JexVp9IntraGetPredD63Portable_(JEX_VP9_INTRA_ABOVE_ARGS);
void JexVp9IntraGetPredD207Portable_(JEX_VP9_INTRA_LEFT_ARGS);
void JexVp9IntraGetPredD45_4x4_ARPortable_(JEX_VP9_INTRA_AR_ARGS);
void JexVp9IntraGetPredD63_4x4_ARPortable_(JEX_VP9_INTRA_AR_ARGS);
void JexVp9IntraGetMultiPredSad4x4Portable_(JEX_VP9_INTRA_MULTI_ARGS);
void JexVp9IntraGetMultiPredWithSad4x4Portable_(JEX_VP9_INTRA_MULTI_PRED_ARGS);

// The SSSE3 forms (jexvp9intra_ssse3.cpp); 4x4 D117, D135, D153 and D207
// and sizes other than 4, 8, 16 and 32 use the portable kernels.
void JexVp9IntraGetPredDCSsse3_(JEX_VP9_INTRA_ARGS);
void JexVp9IntraGetPredTMSsse3_(JEX_VP9_INTRA_ARGS);
void JexVp9IntraGetPredD117Ssse3_(JEX_VP9_INTRA_ARGS);
void JexVp9IntraGetPredD135Ssse3_(JEX_VP9_INTRA_ARGS);
void JexVp9IntraGetPredD153Ssse3_(JEX_VP9_INTRA_ARGS);
void JexVp9IntraGetPredD45Ssse3_(JEX_VP9_INTRA_ABOVE_ARGS);
void JexVp9IntraGetPredD63Ssse3_(JEX_VP9_INTRA_ABOVE_ARGS);
void JexVp9IntraGetPredD207Ssse3_(JEX_VP9_INTRA_LEFT_ARGS);
void JexVp9IntraGetPredD45_4x4_ARSsse3_(JEX_VP9_INTRA_AR_ARGS);
void JexVp9IntraGetPredD63_4x4_ARSsse3_(JEX_VP9_INTRA_AR_ARGS);
void JexVp9IntraGetMultiPredSad4x4Ssse3_(JEX_VP9_INTRA_MULTI_ARGS);
void JexVp9IntraGetMultiPredWithSad4x4Ssse3_(JEX_VP9_INTRA_MULTI_PRED_ARGS);

// V and H (jexvp9intra_portable.cpp), for the variant files.
void JexVp9IntraGetPredV_(uint8_t* dst, uint32_t dstStride, uint32_t n, const uint8_t* above);
void JexVp9IntraGetPredH_(uint8_t* dst, uint32_t dstStride, uint32_t n, const uint8_t* left,
                          uint32_t leftStride);
}

#endif
