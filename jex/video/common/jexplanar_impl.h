// Private to the planar unit, its dispatch and its tests: the reference
// forms of the kernels reached through the jump table.
#ifndef JEX_VIDEO_COMMON_JEXPLANAR_IMPL_H
#define JEX_VIDEO_COMMON_JEXPLANAR_IMPL_H

#include "jex/os/jextypes.h"

// width and height describe the source; for 90 and 270 degrees dstStride must span at least height
// bytes.
void JexPlanarRotationPortable_(const uint8_t* src, JexSizeT srcStride, uint8_t* dst,
                                JexSizeT dstStride, JexSizeT width, JexSizeT height,
                                uint32_t angle);
// width counts bytes, so an interleaved chroma row passes twice its number of pairs; height counts
// destination rows.
void JexPlanarUV422To420Portable_(const uint8_t* src, JexSizeT srcStride, uint8_t* dst,
                                  JexSizeT dstStride, JexSizeT width, JexSizeT height);
// Each row reads 2 * pairs bytes and writes pairs bytes to each output.
void JexPlanarUVDeinterlacePortable_(const uint8_t* src, JexSizeT srcStride, uint8_t* first,
                                     JexSizeT firstStride, uint8_t* second, JexSizeT secondStride,
                                     JexSizeT pairs, JexSizeT rows);
// At 90 and 270 degrees each output plane is rows wide and pairs tall.
void JexPlanarUVDeinterlaceRotationPortable_(const uint8_t* src, JexSizeT srcStride, uint8_t* first,
                                             JexSizeT firstStride, uint8_t* second,
                                             JexSizeT secondStride, JexSizeT pairs, JexSizeT rows,
                                             uint32_t angle);

#endif
