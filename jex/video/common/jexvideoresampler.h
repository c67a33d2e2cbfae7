// Scales one 8-bit plane between two sizes with separable polyphase
// filters: 8 (or 4) taps of 6-bit coefficients per output sample, derived
// from a windowed sinc, applied by the resampling kernels. Frame scaling
// builds one resampler for the luma sizes and runs it on the luma plane and
// on both chroma planes at half the sizes. One thread at a time.
#ifndef JEX_VIDEO_COMMON_JEXVIDEORESAMPLER_H
#define JEX_VIDEO_COMMON_JEXVIDEORESAMPLER_H

#include "jex/video/common/jexvideocommon.h"

#define JEX_VIDEORESAMPLER_MAX_PHASES 1024u

typedef struct JexVideoResamplerFilter {
  JexAllocator* allocator;
  uint32_t phaseCount;
  int8_t* taps;  // phaseCount rows of 2 x halfTaps coefficients summing to 64
} JexVideoResamplerFilter;

typedef struct JexVideoResampler {
  JexAllocator* allocator;
  JexAlignedAllocator aligned;  // 16-byte aligned filter tables
  int64_t srcWidth, srcHeight, dstWidth, dstHeight;
  int64_t halfTaps;       // 4: 8-tap kernels; 2: 4-tap kernels
  uint8_t* intermediate;  // the plane between the two passes, or null
  JexSizeT intermediateSize;
  JexVideoResamplerFilter horizontal;
  JexVideoResamplerFilter vertical;
} JexVideoResampler;

// Null, with nothing left allocated, when a direction needs more than 1024
// phases (for example 1021 to 1025 samples) or an allocation fails.
JexVideoResampler* JexVideoResamplerConstruct(JexVideoResampler* r, JexSizeT srcWidth,
                                              JexSizeT srcHeight, JexSizeT dstWidth,
                                              JexSizeT dstHeight, JexAllocator* allocator);
void JexVideoResamplerDestruct(JexVideoResampler* r);
// The sizes may be the construction sizes or smaller ones of the same ratios
// (the chroma planes). False only for sizes larger than the construction's.
bool JexVideoResamplerProcess(JexVideoResampler* r, const uint8_t* src, JexSizeT srcStride,
                              JexSizeT srcWidth, JexSizeT srcHeight, uint8_t* dst,
                              JexSizeT dstStride, JexSizeT dstWidth, JexSizeT dstHeight);
// One direction's filter for S to D samples with halfTaps taps on each
// side; false when it needs more than 1024 phases or memory fails.
bool JexVideoResamplerBuildFilter_(JexVideoResamplerFilter* f, JexSizeT S, JexSizeT D,
                                   int64_t halfTaps, JexAllocator* allocator);

#endif  // JEX_VIDEO_COMMON_JEXVIDEORESAMPLER_H
