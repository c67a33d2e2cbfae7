// Conversion of packed RGB pictures (three or four bytes per pixel) to
// planar I420 and I444 with the BT.601 and BT.709 studio-range matrices.
//
// Every kernel takes the Y, Cb and Cr planes with their strides, the source
// and its stride, the picture's width and height in pixels and a flip flag
// (read the source bottom-up). I420 chroma planes hold ceil(W/2) by
// ceil(H/2) samples. The caller guarantees planes and source of those sizes;
// the kernels write only inside them, also for odd sizes, and keep no state.
// The alpha byte of four-byte pixels is never read.
#ifndef JEX_VIDEO_COMMON_JEXRGBTOI420_H
#define JEX_VIDEO_COMMON_JEXRGBTOI420_H

#include "jex/os/jextypes.h"

#define JEX_RGBTOI420_ARGS                                                                       \
  uint8_t *dstY, JexSizeT strideY, uint8_t *dstU, JexSizeT strideU, uint8_t *dstV,               \
      JexSizeT strideV, const uint8_t *src, JexSizeT srcStride, JexSizeT width, JexSizeT height, \
      bool flip

// Four-byte pixels, BT.601 with 7-bit coefficients, chroma from the rounded
// average of each 2x2 block. The names give the byte order in memory.
void JexABGRToI420_(JEX_RGBTOI420_ARGS);
void JexARGBToI420_(JEX_RGBTOI420_ARGS);
void JexBGRAToI420_(JEX_RGBTOI420_ARGS);
void JexRGBAToI420_(JEX_RGBTOI420_ARGS);
// B, G, R, A pixels, BT.709 with 8-bit coefficients.
void JexBGRAToI420UsingBT709_(JEX_RGBTOI420_ARGS);

// The caller's coefficients: rows luma, Cb, Cr; within a row the weights of
// bytes 2, 1 and 0 of a pixel; applied with shift 8 and stored modulo 256.
struct JexRgbToYuvCoefficients {
  int32_t k[9];
};
void JexARGBToI420General_(JEX_RGBTOI420_ARGS, const JexRgbToYuvCoefficients* coefficients);

// Three-byte pixels (R, G, B and B, G, R), BT.601 with 8-bit coefficients;
// chroma converted per pixel, then averaged.
void JexRawToI420_(JEX_RGBTOI420_ARGS);
void Jex24BGToI420_(JEX_RGBTOI420_ARGS);

// B, G, R, A pixels to three full-size planes.
void JexBGRAToI444_(JEX_RGBTOI420_ARGS);
void JexBGRAToI444UsingBT709_(JEX_RGBTOI420_ARGS);

// A Bayer mosaic of one byte per pixel (B, G / G, R cells), interpolated to a
// scratch B, G, R, A picture and converted as BGRA. False, with nothing
// written, when the scratch picture cannot be allocated.
bool JexBYR1ToI420_(JEX_RGBTOI420_ARGS);

#endif
