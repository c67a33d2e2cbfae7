// Private to the JPEG unit, its dispatch and its tests.
#ifndef JEX_VIDEO_COMMON_JEXJPEG_IMPL_H
#define JEX_VIDEO_COMMON_JEXJPEG_IMPL_H

#include "jex/video/common/jexjpeg_.h"

void JexJpegDequantizeAndInverseTransformPortable_(uint8_t* out, const int16_t* coefficients,
                                                   const int16_t* quant);
void JexJpegDequantizeAndInverseTransformSse41_(uint8_t* out, const int16_t* coefficients,
                                                const int16_t* quant);

// The standard's typical Huffman table of index class x 2 + id (0 DC luma,
// 1 DC chroma, 2 AC luma, 3 AC chroma): its 16 code counts and its values.
void JexJpegGetTypicalHuffmanTable_(int index, const uint8_t** counts, const uint8_t** values,
                                    JexSizeT* valueCount);

// The one-dimensional inverse transform's constants: 256 C(u) cos((2x+1)u
// pi/16) magnitudes for u = 0..7.
#define JEX_JPEG_C4 181
#define JEX_JPEG_C1 251
#define JEX_JPEG_C2 237
#define JEX_JPEG_C3 213
#define JEX_JPEG_C5 142
#define JEX_JPEG_C6 98
#define JEX_JPEG_C7 50

#endif  // JEX_VIDEO_COMMON_JEXJPEG_IMPL_H
