// Frames from still pictures: a JPEG given as a data URI text or as a file
// stays compressed in a one-plane "JPEG" frame; an uncompressed 24-bit BMP
// file becomes a "24BG" frame, rows top first. Each frame owns its data,
// allocated from the caller's allocator and given back to it at the end.
// Every constructor returns f, or null with nothing built.
#ifndef JEX_VIDEO_COMMON_JEXVIDEOFRAMEIMAGE_H
#define JEX_VIDEO_COMMON_JEXVIDEOFRAMEIMAGE_H

#include "jex/os/jexfile.h"
#include "jex/utils/jexstring.h"
#include "jex/video/common/jexvideoframe.h"

extern "C" {

// "data:image/jpeg;base64," (any letter case) followed by a JPEG in base64.
JexVideoFrame* JexVideoFrameConstructFromDataUri(JexVideoFrame* f, const JexString* uri,
                                                 JexAllocator* allocator);
// The whole file (fourcc must be "JPEG"), with "mirrored" and "rotation"
// from its orientation and the capture time and position when it has them.
// An open file stays open; a closed one is opened and closed again.
JexVideoFrame* JexVideoFrameConstructFromJpegFile(JexVideoFrame* f, JexMediaFormat fourcc,
                                                  JexFile* file, JexAllocator* allocator);
// An uncompressed 24-bit BMP file.
JexVideoFrame* JexVideoFrameConstructFromBmpFile(JexVideoFrame* f, const char* path,
                                                 JexAllocator* allocator);
}

#endif
