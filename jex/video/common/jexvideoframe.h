// Video frames: reference-counted handles to a picture of up to four planes
// in one buffer, with the picture's properties.
//
// A JexVideoFrame is a shared pointer to a JexVideoFrameImpl. Copying the
// handle adds a use and never copies pixels; the last release destroys the
// object, which first gives its buffer back through the release callback
// (an own buffer to the buffer allocator that made it, an external buffer
// to its maker's callback), then destroys the properties and frees itself.
// Handles may be copied and released on any thread. The object has no lock:
// only the one holder that has just built it, or made it unique, writes its
// pixels; any number of holders read it afterwards. A constructed handle is
// never null: the empty frame has the format "NULL".
#ifndef JEX_VIDEO_COMMON_JEXVIDEOFRAME_H
#define JEX_VIDEO_COMMON_JEXVIDEOFRAME_H

#include "jex/os/jexsharedptr.h"
#include "jex/utils/jexmediaframe.h"

#define JEX_VIDEOFRAME_MAX_PLANES 4

// One plane of a frame.
struct JexVideoPlane {
  uint8_t* buffer;  // start of the plane's block (null in a layout that only describes sizes)
  JexSizeT size;    // bytes of the block
  JexSizeT width;   // samples per visible row (pairs for an interleaved chroma plane)
  JexSizeT height;  // visible rows
  JexSizeT pitch;   // bytes from one row to the next; 0 for compressed data
  JexSizeT step;    // 1: contiguous samples; 2: alternating with the partner chroma plane
  JexSizeT offset;  // bytes from buffer to the first visible sample
};

// The frame object.
struct JexVideoFrameImpl {
  JexMediaFrame base;   // media type video, format, buffer, properties
  JexSizeT width;       // pixels of the visible picture
  JexSizeT height;      // rows of the visible picture
  JexSizeT planeCount;  // 0 to 4
  JexVideoPlane planes[JEX_VIDEOFRAME_MAX_PLANES];
};

typedef JexSharedPtr JexVideoFrame;

// Constructors: each returns f, or null with nothing built and f holding
// nothing.

// Own buffer laid out from the plane records; records with a buffer have
// their visible rows copied in. Own "I420" buffers are re-pitched to
// multiples of 16 (luma) and 8 (chroma) with 16-byte aligned planes.
JexVideoFrame* JexVideoFrameConstruct(JexVideoFrame* f, JexMediaFormat fourcc, JexSizeT width,
                                      JexSizeT height, const JexVideoPlane* planes,
                                      JexSizeT planeCount, const JexProperties* properties,
                                      JexAllocator* bufferAllocator, JexAllocator* allocator);
// Over a caller buffer; the records (pointing into it) are copied verbatim.
JexVideoFrame* JexVideoFrameConstructWithExternalBuffer(
    JexVideoFrame* f, JexMediaFormat fourcc, void* buffer, JexSizeT size, void* owner,
    JexMediaFrameRelease release, JexSizeT width, JexSizeT height, const JexVideoPlane* planes,
    JexSizeT planeCount, const JexProperties* properties, JexAllocator* allocator);
// Own buffer with the format's plain layout, filled from data (left unfilled
// when data is null).
JexVideoFrame* JexVideoFrameConstructFromKnownFormat(JexVideoFrame* f, JexMediaFormat fourcc,
                                                     JexSizeT width, JexSizeT height,
                                                     const void* data, JexSizeT dataSize,
                                                     const JexProperties* properties,
                                                     JexAllocator* bufferAllocator,
                                                     JexAllocator* allocator);
// The format's plain layout over data, kept in an external buffer.
JexVideoFrame* JexVideoFrameConstructFromKnownFormatWithExternalBuffer(
    JexVideoFrame* f, JexMediaFormat fourcc, void* buffer, JexSizeT bufferSize, void* owner,
    JexMediaFrameRelease release, JexSizeT width, JexSizeT height, void* data, JexSizeT dataSize,
    const JexProperties* properties, JexAllocator* allocator);
// The empty frame: "NULL", no buffer, no planes.
JexVideoFrame* JexVideoFrameConstructDefault(JexVideoFrame* f, JexAllocator* allocator);
JexVideoFrame* JexVideoFrameConstructCopy(JexVideoFrame* f, const JexVideoFrame* g);
// Shares m's object when it is a video media frame; otherwise null.
JexVideoFrame* JexVideoFrameConstructFromMediaFrame(JexVideoFrame* f, const JexSharedPtr* m);
// f releases its object and shares g's; null on failure.
JexVideoFrame* JexVideoFrameAssign(JexVideoFrame* f, const JexVideoFrame* g);
void JexVideoFrameDestruct(JexVideoFrame* f);

// Copy on write: true at once for the only holder; otherwise f moves to a
// new object with the same layout and properties and a copy of the pixels
// (NoCopy: pixels left unfilled). False, with f unchanged, when the copy
// cannot be built.
bool JexVideoFrameMakeUnique(JexVideoFrame* f);
bool JexVideoFrameMakeUniqueNoCopy(JexVideoFrame* f);

// Object-level operations for code that builds objects before any handle
// exists. Each construct returns o or null with nothing left allocated.
JexVideoFrameImpl* JexVideoFrameImplConstruct(JexVideoFrameImpl* o, JexMediaFormat fourcc,
                                              JexSizeT width, JexSizeT height,
                                              const JexVideoPlane* planes, JexSizeT planeCount,
                                              const JexProperties* properties,
                                              JexAllocator* bufferAllocator,
                                              JexAllocator* allocator);
JexVideoFrameImpl* JexVideoFrameImplConstructWithExternalBuffer(
    JexVideoFrameImpl* o, JexMediaFormat fourcc, void* buffer, JexSizeT size, void* owner,
    JexMediaFrameRelease release, JexSizeT width, JexSizeT height, const JexVideoPlane* planes,
    JexSizeT planeCount, const JexProperties* properties, JexAllocator* allocator);
// The layout and properties of source over a fresh own buffer, unfilled.
JexVideoFrameImpl* JexVideoFrameImplConstructWithLayout(JexVideoFrameImpl* o,
                                                        const JexVideoFrameImpl* source);
// The layout and properties of source over a fresh own buffer with its pixels.
JexVideoFrameImpl* JexVideoFrameImplConstructCopy(JexVideoFrameImpl* o,
                                                  const JexVideoFrameImpl* source);
void JexVideoFrameImplDestruct(JexVideoFrameImpl* o);
// The handles' deleter: destroys the object and frees it through allocator.
void JexVideoFrameDeleter(void* object, JexAllocator* allocator);
// Wraps an object allocated from allocator in f; on failure the object is
// destroyed and freed and null returned.
JexVideoFrame* JexVideoFrameConstructFromImpl(JexVideoFrame* f, JexVideoFrameImpl* o,
                                              JexAllocator* allocator);

#endif
