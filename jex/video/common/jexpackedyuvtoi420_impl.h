// Private to the packed YCbCr unit, its dispatch and its tests: the
// reference forms of the kernels reached through the jump table.
#ifndef JEX_VIDEO_COMMON_JEXPACKEDYUVTOI420_IMPL_H
#define JEX_VIDEO_COMMON_JEXPACKEDYUVTOI420_IMPL_H

#include "jex/video/common/jexrgbtoi420_impl.h"

void JexYUY2ToI420Portable_(JEX_RGBTOI420_ARGS);
void JexUYVYToI420Portable_(JEX_RGBTOI420_ARGS);
void JexM420ToI420Portable_(JEX_RGBTOI420_ARGS);

#endif
