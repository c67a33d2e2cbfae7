// Two small routines of the codec library: the copy of an I420 video frame
// into a picture of the same size, and the per-unit flag maps of a square
// block whose units are numbered in Z order (Morton order: the bits of x at
// even positions, those of y at odd ones). Each map byte holds four flags
// (8, 4, 2, 1).
#ifndef JEX_VIDEO_VP9_CODEC_COMMON_JEXFRAMEIMPORT_H
#define JEX_VIDEO_VP9_CODEC_COMMON_JEXFRAMEIMPORT_H

#include "jex/os/jextypes.h"
#include "jex/video/common/jexvideoframe.h"
#include "jex/video/vp9/codec/common/jexvp9framebuffer.h"

extern "C" {

// Copies height / 2 pairs of luma rows with one U and one V row each when
// the frame's size is the picture's and it has three planes; otherwise
// copies nothing.
void JexPictureCopyFromVideoFrame(JexVp9FrameBuffer* picture, const JexVideoFrame* frame);
// Builds the a x a map (a = 2, 4, 8 or 16; any other side leaves the map
// untouched, since Z-order indexes of other sides run past the map).
void JexNeighbourFlagMapBuild(uint8_t* map, uint32_t a, uint32_t flags);
// Two maps of sides a and b from the same flags.
void JexNeighbourFlagMapBuildPair(uint8_t* map, uint32_t a, uint8_t* map2, uint32_t b,
                                  uint32_t flags);
}

#endif
