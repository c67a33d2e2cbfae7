// Private to the packed YCbCr unit, its dispatch and its tests: the
// reference forms of the kernels reached through the jump table.
#ifndef JEX_VIDEO_COMMON_JEXPACKEDYUVTOI420_IMPL_H
#define JEX_VIDEO_COMMON_JEXPACKEDYUVTOI420_IMPL_H

#include "jex/video/common/jexrgbtoi420_impl.h"

void JexYUY2ToI420Portable_(JEX_RGBTOI420_ARGS);
void JexUYVYToI420Portable_(JEX_RGBTOI420_ARGS);
void JexM420ToI420Portable_(JEX_RGBTOI420_ARGS);

// 16 pixels of two rows per step (M420: 16 luma bytes per line and 8 Cb and
// 8 Cr), the rest as the reference (jexpackedyuvtoi420_sse2.cpp and
// jexpackedyuvtoi420_ssse3.cpp).
void JexYUY2ToI420Sse2_(JEX_RGBTOI420_ARGS);
void JexUYVYToI420Sse2_(JEX_RGBTOI420_ARGS);
void JexM420ToI420Sse2_(JEX_RGBTOI420_ARGS);
void JexYUY2ToI420Ssse3_(JEX_RGBTOI420_ARGS);
void JexUYVYToI420Ssse3_(JEX_RGBTOI420_ARGS);
void JexM420ToI420Ssse3_(JEX_RGBTOI420_ARGS);

#endif
