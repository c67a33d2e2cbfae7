// The picture the sandbox login draws over the video: 640 x 360 RGBA,
// transparent but for a small label band, kept as a run-length table
// (zelkaconnectorsandbox_gen.cpp, made by tools/gensandboxpicture).
#ifndef JEX_ZELKACLIENT_CONNECTOR_ZELKACONNECTORSANDBOX_H
#define JEX_ZELKACLIENT_CONNECTOR_ZELKACONNECTORSANDBOX_H

#include "jex/os/jextypes.h"
#include "jex/video/common/jexvideoframe.h"

struct ZelkaSandboxRun {
  uint32_t count;  // pixels
  uint32_t rgba;   // 0xRRGGBBAA
};

extern const uint32_t kZelkaSandboxPictureWidth;
extern const uint32_t kZelkaSandboxPictureHeight;
extern const JexSizeT kZelkaSandboxPictureRunCount;
extern const ZelkaSandboxRun kZelkaSandboxPictureRuns[];

// The picture's pixels, decoded once for the process (never freed); null
// when the memory cannot be had or the table does not fill the picture.
const uint8_t* ZelkaSandboxPicturePixels(void);
// A frame over those pixels; null on failure.
JexVideoFrame* ZelkaSandboxPictureConstructFrame(JexVideoFrame* frame, JexAllocator* allocator);

#endif
