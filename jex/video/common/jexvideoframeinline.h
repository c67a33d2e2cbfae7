// Inline accessors of video frames.
#ifndef JEX_VIDEO_COMMON_JEXVIDEOFRAMEINLINE_H
#define JEX_VIDEO_COMMON_JEXVIDEOFRAMEINLINE_H

#include "jex/utils/jexassert.h"
#include "jex/utils/jexmediatype.h"
#include "jex/video/common/jexvideoframe.h"

// Reads the fields of a video frame object through its shared handle. The other accessors all go
// through JexVideoFrameGetImpl, which asserts that the object is a video frame, so the handle must
// hold one. The plane and property accessors return pointers into the object itself, even from a
// const handle: writing through them changes the frame for every holder.
inline JexVideoFrameImpl* JexVideoFrameGetImpl(const JexVideoFrame* f) {
  JexVideoFrameImpl* o = (JexVideoFrameImpl*)f->object;
  JEX_ASSERT(JexMediaFrameGetType(&o->base) == JEX_MEDIA_TYPE_VIDEO);
  return o;
}
inline JexMediaFormat JexVideoFrameGetFormat(const JexVideoFrame* f) {
  return JexVideoFrameGetImpl(f)->base.format;
}
inline JexSizeT JexVideoFrameGetWidth(const JexVideoFrame* f) {
  return JexVideoFrameGetImpl(f)->width;
}
inline JexSizeT JexVideoFrameGetHeight(const JexVideoFrame* f) {
  return JexVideoFrameGetImpl(f)->height;
}
inline JexSizeT JexVideoFrameGetPlaneCount(const JexVideoFrame* f) {
  return JexVideoFrameGetImpl(f)->planeCount;
}
// Null for an index at or above the plane count.
inline JexVideoPlane* JexVideoFrameGetPlane(const JexVideoFrame* f, JexSizeT index) {
  JexVideoFrameImpl* o = JexVideoFrameGetImpl(f);
  return index < o->planeCount ? &o->planes[index] : nullptr;
}
inline JexProperties* JexVideoFrameGetProperties(const JexVideoFrame* f) {
  return &JexVideoFrameGetImpl(f)->base.properties;
}

#endif
