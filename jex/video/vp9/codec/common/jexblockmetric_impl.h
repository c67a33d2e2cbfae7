// Private to the block metric kernels and their tests: the portable and the
// SSE2 forms of the kernels with processor-specific or build-time forms.
#ifndef JEX_VIDEO_VP9_CODEC_COMMON_JEXBLOCKMETRIC_IMPL_H
#define JEX_VIDEO_VP9_CODEC_COMMON_JEXBLOCKMETRIC_IMPL_H

#include "jex/os/jextypes.h"

#define JEX_BLOCKMETRIC_IMPL_ARGS \
  const uint8_t *a, uint32_t aStride, const uint8_t *b, uint32_t bStride

// Forms of each fixed size, as NAME(width, height).
#define JEX_BLOCKMETRIC_SIZE_LIST(X) \
  X(4, 4) X(4, 8) X(8, 4) X(8, 8) X(8, 16) X(16, 8) X(16, 16) X(16, 32) X(32, 16) X(32, 32) \
      X(32, 64) X(64, 32) X(64, 64)

extern "C" {
#define JEX_BLOCKMETRIC_DECLARE(w, h)                                        \
  uint32_t JexSad##w##x##h##Portable_(JEX_BLOCKMETRIC_IMPL_ARGS);          \
  uint32_t JexSad##w##x##h##Sse2_(JEX_BLOCKMETRIC_IMPL_ARGS);              \
  uint32_t JexSsd##w##x##h##Portable_(JEX_BLOCKMETRIC_IMPL_ARGS);          \
  uint32_t JexSsd##w##x##h##Sse2_(JEX_BLOCKMETRIC_IMPL_ARGS);
JEX_BLOCKMETRIC_SIZE_LIST(JEX_BLOCKMETRIC_DECLARE)
#undef JEX_BLOCKMETRIC_DECLARE

uint32_t JexSadWxHPortable_(const uint8_t* a, uint32_t aStride, const uint8_t* b,
                            uint32_t bStride, uint32_t width, uint32_t height);
uint32_t JexSsdWxHPortable_(const uint8_t* a, uint32_t aStride, const uint8_t* b,
                            uint32_t bStride, uint32_t width, uint32_t height);
uint32_t JexHad4x4Portable_(JEX_BLOCKMETRIC_IMPL_ARGS);
uint32_t JexHad8x8Portable_(JEX_BLOCKMETRIC_IMPL_ARGS);
void JexSad16x1_x16Portable_(const uint8_t* block, const uint8_t* candidates, uint32_t* sads);
void JexSad16x1_x16Sse2_(const uint8_t* block, const uint8_t* candidates, uint32_t* sads);
}

#endif
