// The encoder's kernel set: the listing of its kernels with the form each
// is called in, and the small scalar kernels that go with the set: the
// depth-range maps of a superblock and the averages and gradients of 4x4
// pixel units. The transform and quantiser kernels themselves are declared
// in jexvp9encfwdtransform.h; on x86-64 their SSE2 forms are called directly.
#ifndef JEX_VIDEO_VP9_CODEC_ENCODER_JEXVP9ENCODEROPTIMIZEDFUNCTIONSAUTO__H
#define JEX_VIDEO_VP9_CODEC_ENCODER_JEXVP9ENCODEROPTIMIZEDFUNCTIONSAUTO__H

#include "jex/os/jexlog.h"
#include "jex/os/jextypes.h"

extern "C" {

// Writes the kernel set to the log at INFO in the given category: a heading
// line, then one line per kernel in byte-wise order of the names: the name,
// the form called, and the forms the kernel is written in.
void JexVp9EncoderOptimizedFunctionsJumpTablesGetInfo(JexLogCategory category);

// The depth-range maps of one 64x64 area are 8x8 bytes each (row stride 8),
// one entry per 8x8 unit; a block at pixel offset (x, y) of size 8..64
// covers size/8 x size/8 entries from row y/8, column x/8.
// The smallest minimum-map entry of the block (from 100) and the largest
// maximum-map entry (from 0).
void JexVp9FindMinMaxDepthCU_(const uint8_t* minimumMap, const uint8_t* maximumMap, uint32_t x,
                              uint32_t y, uint32_t size, uint32_t* minimum, uint32_t* maximum);
// Raises every minimum-map entry of the block to at least minimum and
// lowers every maximum-map entry to at most maximum.
void JexVp9SetCUDepth_(uint8_t* minimumMap, uint8_t* maximumMap, uint32_t x, uint32_t y,
                       uint32_t size, uint32_t minimum, uint32_t maximum);

// For count 4x4 units side by side from pixels: each unit's average
// (rounded to nearest) and its gradient, the sum of the absolute
// differences of horizontally and of vertically adjacent samples inside the
// unit (0 for a flat unit, at most 24 x 255).
void JexVp9JexAvgAndGrad4x4_(const uint8_t* pixels, uint64_t stride, uint32_t count,
                             uint8_t* averages, uint16_t* gradients);
}

#endif
