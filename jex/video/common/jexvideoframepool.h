// Video frame pool: hands out frames of one format over own buffers of the
// format's plain layout, and takes each back when its last reference goes,
// so that a decoder delivering pictures of one size allocates nothing per
// picture. A frame taken again reads as a new one (no properties, the
// layout of its size); its old pixels stay. Frames are taken and released
// on any thread and outlive the pool handle.
#ifndef JEX_VIDEO_COMMON_JEXVIDEOFRAMEPOOL_H
#define JEX_VIDEO_COMMON_JEXVIDEOFRAMEPOOL_H

#include "jex/video/common/jexvideoframe.h"

// Pool handle, kept by value by its owner.
struct JexVideoFramePool {
  JexSharedPtr core;  // freed when the handle and the last frame are gone
  JexMediaFormat format;
  JexAllocator* allocator;  // frame objects, buffers and properties
};

extern "C" {

// At most capacity idle frames kept. Null, nothing held, when the format
// has no plain layout or memory runs out.
JexVideoFramePool* JexVideoFramePoolConstruct(JexVideoFramePool* pool, JexMediaFormat format,
                                              uint64_t capacity, JexAllocator* allocator);
void JexVideoFramePoolDestruct(JexVideoFramePool* pool);
// Assigns to frame (a constructed handle) a frame of width x height; an idle
// frame of another size is dropped for a new one. False, frame unchanged,
// for an empty size, one without a layout, or when memory runs out.
bool JexVideoFramePoolGetFrame(JexVideoFramePool* pool, JexSizeT width, JexSizeT height,
                               JexVideoFrame* frame);
// Idle frames held by the pool now (for tests and statistics).
uint64_t JexVideoFramePoolGetIdleCount(const JexVideoFramePool* pool);

}  // extern "C"

#endif
