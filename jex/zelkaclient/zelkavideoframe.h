// Video frames the client makes over pictures the application owns.
#ifndef JEX_ZELKACLIENT_ZELKAVIDEOFRAME_H
#define JEX_ZELKACLIENT_ZELKAVIDEOFRAME_H

#include "jex/video/common/jexvideoframe.h"

// An RGBA picture of the application: width * height pixels of 4 bytes,
// rows without padding.
struct ZelkaRgbaImage {
  uint32_t width;
  uint32_t height;
  uint8_t* pixels;
};

// A frame of the format "RGBA" over the image's pixels, which it neither
// copies nor releases: they must outlive every holder of the frame. Null
// for an empty or oversized image or when memory runs out.
JexVideoFrame* ZelkaVideoFrameConstructFromRgba(JexVideoFrame* frame, const ZelkaRgbaImage* image,
                                                JexAllocator* allocator);

#endif
