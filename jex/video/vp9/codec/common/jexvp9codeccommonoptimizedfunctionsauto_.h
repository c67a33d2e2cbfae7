// The VP9 kernels' jump table: one process-wide function pointer per kernel
// that has a portable and a SIMD form, filled once when the module starts
// from the processor record, and the catalogue of every kernel of the
// folder with the form it runs in, written into the log.
//
// The slots are written only while the module starts and are read without
// a lock afterwards; callers read a slot at each call.
#ifndef JEX_VIDEO_VP9_CODEC_COMMON_JEXVP9CODECCOMMONOPTIMIZEDFUNCTIONSAUTO__H
#define JEX_VIDEO_VP9_CODEC_COMMON_JEXVP9CODECCOMMONOPTIMIZEDFUNCTIONSAUTO__H

#include <stddef.h>

#include "jex/os/jexlog.h"
#include "jex/os/jexprocessor.h"
#include "jex/os/jextypes.h"
#include "jex/video/vp9/codec/common/jexvp9deblock.h"

// Sub-pixel interpolation: source, its stride, destination (the second
// block for the SAD forms), its stride, position in sixteenths, width,
// height, filter kind.
typedef void (*JexVp9InterpolateFunc)(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst,
                                      ptrdiff_t dstStride, uint8_t position, JexSizeT width,
                                      JexSizeT height, uint32_t kind);
typedef uint32_t (*JexVp9InterpolateWithSadFunc)(const uint8_t* src, ptrdiff_t srcStride,
                                                 const uint8_t* other, ptrdiff_t otherStride,
                                                 uint8_t position, JexSizeT width, JexSizeT height,
                                                 uint32_t kind);
// The eight half-pel SADs around a whole-sample candidate.
typedef void (*JexVp9HalfPelMultiSadFunc)(uint32_t* sads, const uint8_t* block,
                                          uint32_t blockStride, const uint8_t* ref,
                                          ptrdiff_t refStride, uint32_t kind);
// Intra predictors: with both edges, with the row above, with the left
// column, and the 4x4 forms that read the pixels above and to the right.
typedef void (*JexVp9IntraPredFunc)(uint8_t* dst, uint32_t dstStride, uint32_t n,
                                    const uint8_t* above, const uint8_t* left, uint32_t leftStride);
typedef void (*JexVp9IntraPredAboveFunc)(uint8_t* dst, uint32_t dstStride, uint32_t n,
                                         const uint8_t* above);
typedef void (*JexVp9IntraPredLeftFunc)(uint8_t* dst, uint32_t dstStride, uint32_t n,
                                        const uint8_t* left, uint32_t leftStride);
typedef void (*JexVp9IntraPred4x4ARFunc)(uint8_t* dst, uint32_t dstStride, const uint8_t* above);
typedef void (*JexVp9IntraMultiPredSadFunc)(uint32_t* sads, const uint8_t* src, uint32_t srcStride,
                                            const uint8_t* above, uint8_t aboveRight,
                                            const uint8_t* left, uint32_t leftStride);
typedef void (*JexVp9IntraMultiPredWithSadFunc)(uint8_t* preds, uint32_t* sads, const uint8_t* src,
                                                uint32_t srcStride, const uint8_t* above,
                                                uint8_t aboveRight, const uint8_t* left,
                                                uint32_t leftStride);
// Exact 2:1 upsampling of a block.
typedef void (*JexVp9Resize1to2Func)(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst,
                                     ptrdiff_t dstStride, JexSizeT width, JexSizeT height,
                                     uint32_t kind);

// The 26 slots, in the byte-wise order of the kernels' names. Null until the
// module's first start.
typedef struct JexVp9CodecCommonOptimizedFunctions {
  JexVp9DeblockEdgeDual8Func JexVp9DeblockHorizontalEdgeDual8_;        // 0
  JexVp9DeblockEdgeFunc JexVp9DeblockHorizontalEdge_;                  // 1
  JexVp9DeblockEdgeDual8Func JexVp9DeblockVerticalEdgeDual8_;          // 2
  JexVp9DeblockEdgeFunc JexVp9DeblockVerticalEdge_;                    // 3
  JexVp9HalfPelMultiSadFunc JexVp9InterpolateHalfPelMultiSad4x4_;      // 4
  JexVp9HalfPelMultiSadFunc JexVp9InterpolateHalfPelMultiSad8x8_;      // 5
  JexVp9InterpolateFunc JexVp9InterpolateHorizontalAddUint8_;          // 6
  JexVp9InterpolateWithSadFunc JexVp9InterpolateHorizontalWithSad_;    // 7
  JexVp9InterpolateFunc JexVp9InterpolateHorizontal_;                  // 8
  JexVp9InterpolateFunc JexVp9InterpolateVerticalAddUint8_;            // 9
  JexVp9InterpolateWithSadFunc JexVp9InterpolateVerticalWithSad_;      // 10
  JexVp9InterpolateFunc JexVp9InterpolateVertical_;                    // 11
  JexVp9IntraMultiPredSadFunc JexVp9IntraGetMultiPredSad4x4_;          // 12
  JexVp9IntraMultiPredWithSadFunc JexVp9IntraGetMultiPredWithSad4x4_;  // 13
  JexVp9IntraPredFunc JexVp9IntraGetPredD117_;                         // 14
  JexVp9IntraPredFunc JexVp9IntraGetPredD135_;                         // 15
  JexVp9IntraPredFunc JexVp9IntraGetPredD153_;                         // 16
  JexVp9IntraPredLeftFunc JexVp9IntraGetPredD207_;                     // 17
  JexVp9IntraPredAboveFunc JexVp9IntraGetPredD45_;                     // 18
  JexVp9IntraPred4x4ARFunc JexVp9IntraGetPredD45_4x4_AR_;              // 19
  JexVp9IntraPredAboveFunc JexVp9IntraGetPredD63_;                     // 20
  JexVp9IntraPred4x4ARFunc JexVp9IntraGetPredD63_4x4_AR_;              // 21
  JexVp9IntraPredFunc JexVp9IntraGetPredDC_;                           // 22
  JexVp9IntraPredFunc JexVp9IntraGetPredTM_;                           // 23
  JexVp9Resize1to2Func JexVp9ResizeBlockHorizontal1to2_;               // 24
  JexVp9Resize1to2Func JexVp9ResizeBlockVertical1to2_;                 // 25
} JexVp9CodecCommonOptimizedFunctions;

extern "C" {

extern JexVp9CodecCommonOptimizedFunctions JexVp9CodecCommonOptimizedFunctionsJumpTable;

// Fills every slot: the portable form, then the SIMD form when the record's
// kind is x86 (1 or 2) and it has the slot's set (SSE4.1 for the four
// deblocking slots, SSSE3 for the others), and for the four storing and
// averaging interpolation slots the AVX2 form when it has AVX2 as well.
void JexVp9CodecCommonOptimizedFunctionsJumpTablesInitialize(const JexProcessorInfo* info);

// Writes "*** JexVp9CodecCommonOptimizedFunctions:" and one line per kernel
// in byte-wise order of the names, "<name>: <form> (function pointer) " or
// "<name>: <form> (direct call)", each with the list of its forms, at INFO
// in category. A slot not filled yet has no line.
void JexVp9CodecCommonOptimizedFunctionsJumpTablesGetInfo(JexLogCategory category);
}

// For tests and benchmarks: installs the form tagged tag ("C", "SSSE3i",
// "SSE4_1i", "AVX2i") in the slot of kernel, or with a null kernel fills the whole
// table for this processor. False, changing nothing, for an unknown kernel
// or tag or a form this processor cannot run.
bool JexVp9CodecCommonForceVariant_(const char* kernel, const char* tag);
// The tag of the form a slot holds; null for an unknown kernel or an empty
// slot.
const char* JexVp9CodecCommonGetVariant_(const char* kernel);

#endif
