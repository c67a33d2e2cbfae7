// Conversion of camera YCbCr pictures to I420: the packed 4:2:2 formats
// (YUY2, UYVY and the signed-chroma "yuv2"), the line-interleaved 4:2:0
// format M420, and YUY2 and UYVY combined with a clockwise quarter-turn
// rotation.
//
// Arguments as the RGB kernels: Y, Cb and Cr planes with their strides, the
// source and its stride, width and height in pixels, a flip flag (read the
// source bottom-up); the rotating kernels add the angle. The kernels write
// every sample of the I420 picture (ceil(W/2) by ceil(H/2) chroma), also for
// odd sizes, and nothing outside it; they keep no state.
#ifndef JEX_VIDEO_COMMON_JEXPACKEDYUVTOI420_H
#define JEX_VIDEO_COMMON_JEXPACKEDYUVTOI420_H

#include "jex/video/common/jexrgbtoi420.h"

// Y0, Cb, Y1, Cr per pixel pair (a row of odd width ends with Y, Cb).
void JexYUY2ToI420_(JEX_RGBTOI420_ARGS);
// Cb, Y0, Cr, Y1 per pixel pair (a row of odd width ends with Cb, Y).
void JexUYVYToI420_(JEX_RGBTOI420_ARGS);
// YUY2 order, full-range luma and signed chroma, converted to studio range.
void JexYuv2ToI420_(JEX_RGBTOI420_ARGS);
// Groups of three lines of width bytes (luma, luma, Cb Cr pairs), one group
// per pair of rows, srcStride apart; (height + 1) / 2 groups.
void JexM420ToI420_(JEX_RGBTOI420_ARGS);
// As the plain kernels, with the picture turned clockwise by angle (0, 90,
// 180 or 270; 90 and 270 give a picture height wide and width tall). Any
// other angle writes nothing.
void JexYUY2ToI420WithRotation_(JEX_RGBTOI420_ARGS, uint32_t angle);
void JexUYVYToI420WithRotation_(JEX_RGBTOI420_ARGS, uint32_t angle);

#endif
