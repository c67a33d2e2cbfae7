// The video kernels' jump table: one process-wide function pointer per
// kernel that has processor-specific variants chosen at start-up, the fill
// that picks them from the processor's features, and the catalogue of every
// kernel with its variants written into the log.
//
// Callers call the slot kernels by their names (JexARGBToI420_, ...), which
// go through the table; the first such call fills it from this processor's
// features when the module start has not.
#ifndef JEX_VIDEO_COMMON_JEXVIDEOCOMMONOPTIMIZEDFUNCTIONS_H
#define JEX_VIDEO_COMMON_JEXVIDEOCOMMONOPTIMIZEDFUNCTIONS_H

#include "jex/os/jexlog.h"
#include "jex/os/jextypes.h"
#include "jex/video/common/jexblockmetric.h"
#include "jex/video/common/jexi420torgb.h"
#include "jex/video/common/jexjpeg_.h"
#include "jex/video/common/jexresample.h"
#include "jex/video/common/jexrgbtoi420.h"
#include "jex/video/common/jexspatialfilter.h"
#include "jex/video/common/jextemporalfilter.h"

// What the fill reads of the processor: its kind (1 and 2 are the x86
// kinds; this library records 2) and one flag per instruction set.
typedef struct JexVideoCommonProcessorRecord {
  uint32_t kind;
  uint8_t sse2, ssse3, sse41, avx2;
} JexVideoCommonProcessorRecord;

typedef void (*JexVideoRgbToI420Func)(JEX_RGBTOI420_ARGS);
typedef bool (*JexVideoI420ToRgbFunc)(JEX_I420TORGB_ARGS, int32_t ditherLevel);
typedef void (*JexVideoPlanarRotationFunc)(const uint8_t* src, JexSizeT srcStride, uint8_t* dst,
                                           JexSizeT dstStride, JexSizeT width, JexSizeT height,
                                           uint32_t angle);
typedef void (*JexVideoPlanarUV422To420Func)(const uint8_t* src, JexSizeT srcStride, uint8_t* dst,
                                             JexSizeT dstStride, JexSizeT width, JexSizeT height);
typedef void (*JexVideoPlanarUVDeinterlaceFunc)(const uint8_t* src, JexSizeT srcStride,
                                                uint8_t* first, JexSizeT firstStride,
                                                uint8_t* second, JexSizeT secondStride,
                                                JexSizeT pairs, JexSizeT rows);
typedef void (*JexVideoPlanarUVDeinterlaceRotationFunc)(const uint8_t* src, JexSizeT srcStride,
                                                        uint8_t* first, JexSizeT firstStride,
                                                        uint8_t* second, JexSizeT secondStride,
                                                        JexSizeT pairs, JexSizeT rows,
                                                        uint32_t angle);

// The slots, in the byte-wise order of the kernels' names. Zero until filled.
typedef struct JexVideoCommonOptimizedFunctions {
  JexVideoRgbToI420Func JexABGRToI420_;
  JexVideoRgbToI420Func JexARGBToI420_;
  JexVideoRgbToI420Func JexBGRAToI420_;
  JexBlockMetricFunc JexHad4x4_;
  JexBlockMetricFunc JexHad8x8_;
  JexVideoI420ToRgbFunc JexI420ToBGRA_;
  JexVideoI420ToRgbFunc JexI420ToUYVY_;
  JexVideoI420ToRgbFunc JexI420ToYUY2_;
  JexJpegIdctFunc JexJpegDequantizeAndInverseTransform_;
  JexLpf3x3Func JexLpf3x3WholeFrame_;
  JexLpfResizeFunc JexLpfResizeBlk4To1Phase0_;
  JexVideoRgbToI420Func JexM420ToI420_;
  JexVideoPlanarRotationFunc JexPlanarRotation_;
  JexVideoPlanarUV422To420Func JexPlanarUV422To420_;
  JexVideoPlanarUVDeinterlaceRotationFunc JexPlanarUVDeinterlaceRotation_;
  JexVideoPlanarUVDeinterlaceFunc JexPlanarUVDeinterlace_;
  JexVideoRgbToI420Func JexRGBAToI420_;
  JexResampleGeneralFunc JexResampleGeneralHorizontal_;
  JexResampleGeneralFunc JexResampleGeneralVertical4_;
  JexResampleGeneralFunc JexResampleGeneralVertical_;
  JexResizeBlockFunc JexResizeBlk16To1_;
  JexResizeBlockFunc JexResizeBlk16To9_;
  JexBlockMetricFunc JexSad32x16_;
  JexBlockMetricFunc JexSad32x32_;
  JexBlockMetricFunc JexSad32x64_;
  JexBlockMetricFunc JexSad64x32_;
  JexBlockMetricFunc JexSad64x64_;
  JexSharpenFunc JexSharpen_;
  JexTFilterFastFunc JexTFilterProcessYuv420Blk16x16FastFilter_;
  JexTFilterFunc JexTFilterProcessYuv420Blk16x16_;
  JexTFilterPairFunc JexTFilterProcessYuv420Blk32x16_;
  JexVideoRgbToI420Func JexUYVYToI420_;
  JexVideoRgbToI420Func JexYUY2ToI420_;
} JexVideoCommonOptimizedFunctions;

extern "C" {

extern JexVideoCommonOptimizedFunctions JexVideoCommonOptimizedFunctionsJumpTable;

// The record of this processor, from the shared feature reader.
JexVideoCommonProcessorRecord JexVideoCommonReadProcessorRecord(void);

// Fills every slot: the portable variant, then the SSE2 one when the kind
// is x86 and the record has SSE2, then the higher one when it has that set.
void JexVideoCommonOptimizedFunctionsJumpTablesInit(const JexVideoCommonProcessorRecord* record);

// Writes a header line and one line per kernel, "<name>: <variant>
// (direct call)" or "... (function pointer) ", each with the kernel's
// variant list, at INFO in category.
void JexVideoCommonOptimizedFunctionsJumpTablesGetInfo(JexLogCategory category);
}

// For tests and benchmarks: installs the variant tagged tag ("C", "SSSE3i",
// ...) in the slot of kernel, or with a null tag fills the whole table for
// this processor. False, changing nothing, for an unknown kernel or tag or a
// variant this processor cannot run.
bool JexVideoCommonForceVariant_(const char* kernel, const char* tag);
// The tag of the variant a slot holds, or null for an unknown kernel.
const char* JexVideoCommonGetVariant_(const char* kernel);

#endif
